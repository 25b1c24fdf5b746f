#include "process/PatchRun.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <exception>

#include "archives/Grf.h"
#include "archives/GrfDefragment.h"
#include "platform/Address.h"
#include "platform/File.h"
#include "platform/FileSystem.h"
#include "process/Ace.h"
#include "process/KeptRelease.h"
#include "process/PListParser.h"
#include "process/PartialDownload.h"
#include "process/PatchApply.h"
#include "process/Stages.h"
#include "process/TextHelpers.h"
#include "startup/CoreOptions.h"
#include "startup/FormatText.h"
#include "startup/Options.h"

namespace vorn {
namespace {

std::string DirectoryOf(const std::string& path) {
  size_t separator = path.find_last_of("\\/");
  return separator == std::string::npos ? std::string() : path.substr(0, separator + 1);
}

std::string NameOf(const std::string& path) {
  return path.substr(DirectoryOf(path).size());
}

// The patch's extension, dot included, which picks how it is applied; empty when the last dot is followed
// by anything that would make the temporary file's name a path.
std::string PatchExtension(const std::string& source) {
  size_t dot = source.rfind('.');
  if (dot == std::string::npos) return "";
  std::string extension = source.substr(dot);
  return extension.find_first_of("\\/:") == std::string::npos ? extension : "";
}

// A file that could not be written, in the operator's words: the file layer says "Cannot write FILE:
// REASON." in English, and the run shows it through the text cannot_write.
std::string WriteFailureText(const TOptions& options, const std::string& message) {
  const std::string prefix = "Cannot write ";
  const size_t colon = message.rfind(": ");
  if (!message.starts_with(prefix) || !message.ends_with(".") || colon == std::string::npos ||
      colon < prefix.size())
    return message;
  return FormatText(options.cannot_write, {message.substr(prefix.size(), colon - prefix.size()),
                                           message.substr(colon + 2, message.size() - colon - 3)});
}

// The message that ends a run after `error`: a file that could not be written is named with the reason,
// anything else is a fault of the program.
std::string FailureMessage(const TOptions& options, const std::exception& error) {
  return dynamic_cast<const FileWriteError*>(&error) ? WriteFailureText(options, error.what())
                                                     : "Internal Error [Possible bug]";
}

// Why a download failed, in an operator's words.
std::string DescribeFailure(const std::string& url, const FetchOutcome& outcome) {
  if (url.find("://") == std::string::npos) return "no server address: set base_url and file_url in [URL]";
  if (outcome.response_code > 0)
    return "the server answered " + std::to_string(outcome.response_code) +
           (outcome.error.empty() ? "" : " (" + outcome.error + ")");
  return outcome.error.empty() ? "no answer from the server" : outcome.error;
}

// Programs, stars and patches are fetched by name from file_url; the rest from base_url.
bool IsByName(uint8_t stage) {
  return stage == kStageProgram || stage == kStageStar || stage == kStagePatch;
}

// The request for `name` in the directory of an FTP login. The directory is absolute, not relative to
// where the login lands: "%2F" starts the address's path at the root.
TransferRequest FtpRequest(const FtpAddress& ftp, const std::string& name) {
  const std::string directory = ftp.directory == "/" ? "/" : ftp.directory.substr(1) + "/";
  TransferRequest request;
  request.url = "ftp://" + ftp.host + ":" + std::to_string(ftp.port) + "/%2F" + directory + UrlEncode(name);
  request.user = ftp.user;
  request.password = ftp.password;
  return request;
}

// A program update is kept after the run: the new patcher takes over from it, the client is started from
// it. Every other download is used and deleted within the run.
bool OutlivesRun(const TParameter& parameter) {
  return parameter.Stage == kStageProgram &&
         (parameter.Target == kTargetPatcher || parameter.Target == kTargetClient);
}

}  // namespace

bool IsFullAddress(const std::string& source) {
  std::string scheme;
  for (size_t i = 0; i < source.size() && i < 8; ++i)
    scheme += static_cast<char>(std::tolower(static_cast<unsigned char>(source[i])));
  return (source.size() >= 8 && scheme.compare(0, 7, "http://") == 0) || scheme == "https://";
}

std::string StarSourceName(const std::string& source) {
  return IsFullAddress(source) ? UrlFileName(source) : source;
}

std::string StarDownloadName(const std::string& source, int32_t number) {
  return StarSourceName(source) + std::to_string(number) + ".tmp";
}

std::string PatchDownloadName(const std::string& source, int32_t number) {
  return "tmp" + std::to_string(number) + PatchExtension(source);
}

TPatchRun::TPatchRun(TOptions& options, View& view, const TransportFactory& connect, const RunSetup& setup)
    : Options(options),
      ExePath(setup.ExePath),
      ExeDir(setup.game_dir.empty() ? DirectoryOf(setup.ExePath) : setup.game_dir),
      ExeName(NameOf(setup.ExePath)),
      SelfUpdate(setup.self_update),
      storage_(*setup.storage),
      view_(view),
      transport_(connect()),
      retry_pause_(setup.retry_pause),
      unix_now_(setup.unix_now ? setup.unix_now : [this] { return storage_.UnixNow(); }),
      commits_(setup.clock ? setup.clock : TCommitBatch::Clock([this] { return storage_.Now(); }), storage_,
               ExeDir),
      scheduler_(
          [this](TDownloadScheduler::Download& ahead, Transport& connection, Received& arrived) {
            return Transfer(connection, ahead.job, ahead.request, ahead.parameter, arrived, &ahead);
          },
          connect, [this] { return AbortRequested() || Outcome(); }, unix_now_, setup.download_held_back,
          storage_) {
  if (setup.public_key)
    Release = std::make_unique<TSignedRelease>(
        *setup.public_key, TKeptRelease::PathFor(ExeDir + Options.status_file),
        setup.wall_clock ? setup.wall_clock : [this] { return storage_.UnixNow(); }, storage_);
}

TPatchRun::~TPatchRun() {
  RequestStop();
  worker_.WaitIdle();
}

void TPatchRun::RequestStop() {
  {
    std::lock_guard<std::mutex> lock(flags_mutex_);
    abort_requested_ = true;
  }
  stop_requested_.notify_all();
  scheduler_.Cancel();
  transport_->Cancel();
}

bool TPatchRun::PauseBeforeRetry(int failed_attempts) {
  std::uniform_real_distribution<double> jitter(0.0, 1.0);
  std::unique_lock<std::mutex> lock(flags_mutex_);
  std::chrono::milliseconds pause = retry_pause_(failed_attempts, jitter(jitter_));
  return !stop_requested_.wait_for(lock, pause, [this] { return abort_requested_; });
}

void TPatchRun::FormShow() {
  ChangeDirectory(ExeDir.empty() ? "." : ExeDir);
  view_.ShowButton(RunButton::kStart, false);
  view_.ShowButton(RunButton::kExit, false);
  view_.ShowButton(RunButton::kStarClone, false);
  PListParser = std::make_unique<TPListParser>();
  Ace = std::make_unique<TAce>(storage_);
  uint8_t opened;
  try {
    opened = Ace->Open(ExeDir + Options.status_file);
  } catch (const std::exception& error) {
    // A status file that cannot even be created (a read-only game folder, say) ends the run like one in use.
    if (Options.status_file.empty()) view_.ExplainFailure("the configuration sets no status_file in [Local]");
    EndPatchRun(false, WriteFailureText(Options, error.what()));
    return;
  }
  switch (opened) {
    case 0:
      // The status file is this run's: nothing else works in the game directory now.
      RemoveDefragmentCopy(ExeDir + Options.grf_file, storage_);
      LastPatchId = Ace->LastId;
      if (Release) {
        Download(kManifestName, kStageManifest, ReleaseArrived, 0, 0);
      } else {
        Download(Options.core_file, kStageCore, StageCallback, 0, 0);
      }
      break;
    case 1:
      EndPatchRun(false, "Status file is in use.");
      break;
    case 2:
      EndPatchRun(false, Options.status_file + " is an invalid ACE file.");
      break;
    default:
      EndPatchRun(false, "Version " + Options.status_file + " is not supported");
      break;
  }
}

bool TPatchRun::FormCloseQuery() {
  // Closing stops the run: no download hands anything on and no patch entry is merged after this point,
  // and the worker is idle before the objects below are released. A patch cut short is not recorded as
  // applied, so the next run applies it again (merging an entry twice leaves the same archive).
  RequestStop();
  worker_.WaitIdle();
  SaveAndRelease();
  return true;
}

void TPatchRun::BeginClose(std::function<void()> closed) {
  RequestStop();
  // Runs after the job in flight, which ends within moments of the stop; later jobs do nothing.
  worker_.Post([this, closed = std::move(closed)] {
    SaveAndRelease();
    closed();
  });
}

void TPatchRun::SaveAndRelease() {
  scheduler_.Drop();
  try {
    CommitTarget();
  } catch (const std::exception& error) {
    // Closing goes on: the archive opens next time in its last saved state, and the status file keeps the
    // id of that state.
    DebugLog(error.what());
    if (Outcome()) {
      SetStatusText(FailureMessage(Options, error));
    } else {
      EndPatchRun(false, FailureMessage(Options, error));
    }
  }
  PruneKeptDownloads();
  TargetGrf.reset();
  Ace.reset();
  PListParser.reset();
  CoreOptions.reset();
  removals_.WaitIdle();
}

void TPatchRun::CommitTarget() {
  commits_.Commit(TargetGrf.get(), [this] {
    if (Ace) Ace->SaveLastId(LastPatchId);
  });
}

void TPatchRun::CompletePatching() {
  if (TargetGrf) {
    CommitTarget();
    OfferDefragment(*this, "Vorn Patcher - KVT");
    TargetGrf.reset();
  }
  EndPatchRun(true, Options.LangPatchingComplete);
}

void TPatchRun::Download(const std::string& source, uint8_t stage, FetchCallback callback, int32_t number,
                         uint8_t target) {
  worker_.Post([this, job = Job{source, stage, callback, number, target}] {
    try {
      Execute(job);
    } catch (const std::exception& error) {
      // Nothing a download raises may end the process; the run ends instead, once.
      DebugLog(error.what());
      SetPatchBusy(false);
      if (!Outcome()) EndPatchRun(false, FailureMessage(Options, error));
    }
  });
}

std::vector<TransferRequest> TPatchRun::Servers(const Job& job) {
  const bool by_name = IsByName(job.stage);
  std::vector<TransferRequest> servers;
  auto add = [&servers](std::string url) {
    servers.emplace_back();
    servers.back().url = std::move(url);
  };
  if (by_name && IsFullAddress(job.source)) {
    add(job.source);
    return servers;
  }
  if (!by_name) {
    add(Options.base_url + UrlEncode(job.source));
    for (const std::string& mirror : Options.base_url_mirrors) add(mirror + UrlEncode(job.source));
    return servers;
  }
  if (Options.IsFtp) {
    // The FTP login and directory come from the first FTP download of the run and are kept for the rest.
    // That download is resolved on the worker before any transfer of the run reads them.
    if (!ftp_address_) {
      ftp_address_ = ParseFtpUrl(Options.file_url);
      DebugLog("FTP Hots: " + ftp_address_->host);
      DebugLog("FTP Port: " + std::to_string(ftp_address_->port));
      DebugLog("FTP User: " + ftp_address_->user);
    }
    servers.push_back(FtpRequest(*ftp_address_, job.source));
  } else {
    add(Options.file_url + UrlEncode(job.source));
  }
  // A mirror's protocol is that of its own address, chosen as for the local file_url.
  for (const std::string& mirror : Options.file_url_mirrors) {
    if (IsFtpAddress(mirror, SchemeCase::kLowerOnly)) {
      servers.push_back(FtpRequest(ParseFtpUrl(mirror), job.source));
    } else {
      add(mirror + UrlEncode(job.source));
    }
  }
  return servers;
}

bool TPatchRun::Resolve(const Job& job, TransferRequest& request, TParameter& parameter) {
  request = Servers(job).front();
  DebugLog("Getting File " + UrlFileName(job.source));

  parameter.Number = job.number;
  parameter.Stage = job.stage;
  parameter.Target = job.target;
  if (job.stage == kStageProgram) {
    switch (job.target) {
      case kTargetPatcher:
        parameter.LocalFile = ExeDir + "tmp.exe";
        if (storage_.Exists(parameter.LocalFile) && IsFileLocked(parameter.LocalFile, storage_)) {
          EndPatchRun(false, "Unexpected Fatal error. 0x000002");
          return false;
        }
        break;
      case kTargetClient:
        parameter.LocalFile = ExeDir + Options.client_file;
        if (storage_.Exists(parameter.LocalFile) && IsFileLocked(parameter.LocalFile, storage_)) {
          EndPatchRun(false, Options.client_locked);
          return false;
        }
        break;
      case kTargetPatcherArchive:
        parameter.LocalFile = ExeDir + "tmp.vorn";
        break;
      case kTargetClientArchive:
        parameter.LocalFile = ExeDir + Options.client_file + ".tmp";
        break;
    }
  } else if (job.stage == kStageStar) {
    // CheckStars fetches only stars whose names stay inside the game directory.
    const std::string source_path = ExeDir + StarSourceName(job.source);
    if (storage_.Exists(source_path) && IsFileLocked(source_path, storage_)) {
      EndPatchRun(false, Options.client_locked);
      return false;
    }
    // The download lands beside the star's source, in a folder that a new player may not have yet.
    parameter.LocalFile = ExeDir + StarDownloadName(job.source, job.number);
    ForceFileDir(parameter.LocalFile, storage_);
  } else if (job.stage == kStagePatch) {
    parameter.LocalFile = ExeDir + PatchDownloadName(job.source, job.number);
  }
  return true;
}

void TPatchRun::Execute(const Job& job) {
  if (AbortRequested()) return;
  if (!CheckOf(job)) {
    // No setting lets the run use a file the operator did not sign: nothing is fetched.
    CommitTarget();
    view_.ExplainFailure(job.source + ": not in the signed manifest " + kManifestName);
    EndPatchRun(false, FormatText(Options.not_listed, {job.source}));
    return;
  }
  TransferRequest request;
  TParameter parameter;
  FetchOutcome outcome;
  Received arrived;
  if (!TakePrefetch(job, request, parameter, outcome, arrived)) {
    if (!Resolve(job, request, parameter)) return;
    outcome = Transfer(*transport_, job, request, parameter, arrived, nullptr);
  }
  {
    std::lock_guard<std::mutex> lock(progress_mutex_);
    progress_bytes_ = false;
  }
  if (outcome.result == FetchResult::kAborted) return;
  if (!outcome.write_error.empty()) {
    // A disk that cannot take the download is no connection failure: the run ends whatever the settings,
    // with the patches before it committed.
    CommitTarget();
    EndPatchRun(false, WriteFailureText(Options, outcome.write_error));
    return;
  }
  if (outcome.result == FetchResult::kNotSigned) {
    // Not a connection failure: no setting lets the run go on with a file the operator did not sign.
    CommitTarget();
    EndPatchRun(false, FormatText(Options.not_signed, {UrlFileName(job.source)}));
    return;
  }
  if (outcome.result == FetchResult::kFailed) {
    DebugLog("HTTP returned " + std::to_string(outcome.response_code) + ":" + outcome.error);
    view_.ExplainFailure(request.url + ": " + DescribeFailure(request.url, outcome));
    DownloadFailed(job, request.url, Failure::kFatal);
    return;
  }
  {
    std::lock_guard<std::mutex> lock(progress_mutex_);
    totals_.bytes_downloaded += arrived.network;
  }
  if (job.stage == kStagePatch)
    // Each patch has one successor: the one the list gives once the patch before it is the last applied.
    scheduler_.ScheduleAfter(job.number, [this, &job](int32_t after, TDownloadScheduler::Download& next) {
      const int number = PListParser->FindNext(PListParser->Ids.Get(after));
      if (number < 0) return false;
      next.job = Job{PListParser->Names[number], kStagePatch, job.callback, number, 0};
      // A file the manifest does not list is refused when the run reaches it, never fetched.
      return CheckOf(next.job) && Resolve(next.job, next.request, next.parameter);
    });
  try {
    job.callback(*this, parameter);
  } catch (const std::exception& error) {
    DebugLog(error.what());
    view_.ExplainFailure(UrlFileName(request.url) + ": " + error.what());
    // A patch that cannot be applied is fetched again by the next run; its download is of no use.
    if (job.stage == kStagePatch) storage_.Remove(parameter.LocalFile);
    EndPatchRun(false, FailureMessage(Options, error));
    SetPatchBusy(false);
    DownloadFailed(job, request.url, Failure::kInternal);
  }
}

FetchOutcome TPatchRun::Transfer(Transport& transport, const Job& job, TransferRequest& request,
                                 TParameter& parameter, Received& arrived,
                                 TDownloadScheduler::Download* ahead) {
  std::optional<std::string> before_connect;
  bool from_ftp = false;  // the server asked now is an FTP server
  auto restore_status = [this, &before_connect] {
    if (!before_connect) return;
    SetStatusText(*before_connect);
    before_connect.reset();
  };
  // The attempt under way continued from `resumed_from` and has reached `attempt_end`.
  uint64_t resumed_from = 0, attempt_end = 0;
  auto count_attempt = [&arrived, &resumed_from, &attempt_end] {
    if (attempt_end > resumed_from) arrived.network += attempt_end - resumed_from;
    resumed_from = attempt_end = 0;
  };
  TFetcher fetcher(
      transport,
      // A download ahead also stops when the run ended before it reached it, or when it is of no use.
      [this, ahead] { return AbortRequested() || (ahead && (Outcome() || ahead->cut)); },
      [this, &job, &restore_status, &arrived, &resumed_from, &attempt_end, &count_attempt, ahead](
          uint64_t received, uint64_t total) {
        if (received == 0 && total == 0) {
          count_attempt();
        } else {
          attempt_end = received;
        }
        arrived.file = received;
        if (received > 0) restore_status();
        if (!ahead || !scheduler_.HoldBack(*ahead, received, total, resumed_from))
          OnProgress(job, received, total, resumed_from);
      },
      [this, ahead, &from_ftp, &request](int failed_attempts) {
        // A new FTP connection ahead that fails at a server which has given this run a file may be one
        // login too many for it: it gives way instead of trying again (see
        // TDownloadScheduler::Download::new_connection).
        if (ahead && ahead->new_connection && from_ftp && mirrors_.GaveAFile(request.url)) {
          ahead->refused = true;
          return false;
        }
        return PauseBeforeRetry(failed_attempts);
      });
  fetcher.OnBodyStart(
      [&resumed_from, &attempt_end](uint64_t offset) { resumed_from = attempt_end = offset; });
  // Only the manifest, the core file and the patch list are held in memory.
  const size_t memory_limit = job.stage == kStageCore       ? kCoreFileLimit
                              : job.stage == kStageManifest ? kManifestLimit
                                                            : kPatchListLimit;
  const FetchDestination destination{parameter.LocalFile,
                                     &parameter.Data,
                                     OutlivesRun(parameter),
                                     memory_limit,
                                     CheckOf(job).value_or(FetchCheck{}),
                                     &storage_};
  auto fetch_from = [&](const TransferRequest& server, int max_attempts) {
    from_ftp = IsFtpAddress(server.url);
    const bool own_ftp = from_ftp && !ahead;
    // The first FTP download the run makes itself from a server logs in; the status line says so until
    // bytes arrive. A connection of the downloads ahead logs in unseen: the window shows the patch being
    // applied.
    if (own_ftp && !ftp_connected_) {
      before_connect = GetStatusText();
      SetStatusText(Options.connecting);
    }
    FetchOutcome outcome = fetcher.Fetch(server, destination, max_attempts);
    count_attempt();
    restore_status();
    if (own_ftp) ftp_connected_ = outcome.result == FetchResult::kComplete;
    return outcome;
  };
  return mirrors_.Fetch(Servers(job), fetch_from, request);
}

bool TPatchRun::TakePrefetch(const Job& job, TransferRequest& request, TParameter& parameter,
                             FetchOutcome& outcome, Received& arrived) {
  std::optional<TDownloadScheduler::Fetched> fetched =
      scheduler_.Take(job, [this, &job](const TDownloadScheduler::HeldProgress& held) {
        // The window takes over the transfer where it is: its progress and its speed since the attempt
        // began.
        OnProgress(job, 0, 0, 0);
        {
          std::lock_guard<std::mutex> progress(progress_mutex_);
          start_time_ = held.attempt_start;
        }
        if (held.received > 0 || held.total > 0)
          OnProgress(job, held.received, held.total, held.resumed_from);
      });
  if (!fetched) return false;
  request = fetched->request;
  parameter = std::move(fetched->parameter);
  outcome = fetched->outcome;
  arrived = fetched->arrived;
  return true;
}

std::optional<FetchCheck> TPatchRun::CheckOf(const Job& job) const {
  if (!Release) return FetchCheck{};
  if (job.stage == kStageManifest) return Release->ManifestCheck();
  return Release->CheckOf(ListedName(job.source, IsByName(job.stage), Options.base_url, Options.file_url));
}

void TPatchRun::DownloadFailed(const Job& job, const std::string& url, Failure failure) {
  if (Options.ContinueOnConnectionFail) {
    DebugLog("Failed, force complete patching");
    CompletePatching();
  } else if (job.stage == kStagePatch) {
    CommitTarget();
    if (failure != Failure::kInternal)
      EndPatchRun(false, FormatText(Options.failed_to_get, {UrlFileName(url)}));
  } else {
    EndPatchRun(false, Options.failed_to_communicate);
  }
}

void TPatchRun::OnProgress(const Job& job, uint64_t received, uint64_t total, uint64_t resumed_from) {
  uint32_t count = static_cast<uint32_t>(std::min<uint64_t>(received, UINT32_MAX));
  if (received == 0 && total == 0) {
    {
      std::lock_guard<std::mutex> lock(progress_mutex_);
      start_time_ = unix_now_();
      progress_bytes_ = true;
    }
    SetProgressPos(0);
    return;
  }
  if (total > 0) SetProgressMax(static_cast<uint32_t>(std::min<uint64_t>(total, UINT32_MAX)));
  SetProgressPos(count);
  int64_t elapsed;
  {
    std::lock_guard<std::mutex> lock(progress_mutex_);
    elapsed = unix_now_() - start_time_;
  }
  if (job.stage == kStagePatch && elapsed != 0) {
    const uint64_t network = received > resumed_from ? received - resumed_from : 0;
    uint32_t speed = static_cast<uint32_t>(std::min<uint64_t>(network / elapsed, UINT32_MAX));
    SetTransferText(FormatText(Options.getting_file, {job.source + " [" + FormatSize(speed) + "/S" + "]"}));
  }
}

void TPatchRun::SetStatusText(const std::string& text) {
  {
    std::lock_guard<std::mutex> lock(progress_mutex_);
    status_text_ = text;
  }
  view_.SetStatusText(text);
}

void TPatchRun::SetTransferText(const std::string& text) {
  {
    std::lock_guard<std::mutex> lock(progress_mutex_);
    status_text_ = text;
  }
  view_.SetTransferText(text);
}

std::string TPatchRun::GetStatusText() const {
  std::lock_guard<std::mutex> lock(progress_mutex_);
  return status_text_;
}

void TPatchRun::SetProgressPos(uint32_t position) {
  uint32_t maximum;
  {
    std::lock_guard<std::mutex> lock(progress_mutex_);
    progress_pos_ = std::min(position, progress_max_);
    position = progress_pos_;
    maximum = progress_max_;
  }
  view_.SetProgress(position, maximum, progress_bytes_);
}

void TPatchRun::SetProgressMax(uint32_t maximum) {
  uint32_t position;
  {
    std::lock_guard<std::mutex> lock(progress_mutex_);
    progress_max_ = maximum;
    progress_pos_ = std::min(progress_pos_, maximum);
    position = progress_pos_;
  }
  view_.SetProgress(position, maximum, progress_bytes_);
}

uint32_t TPatchRun::ProgressPos() const {
  std::lock_guard<std::mutex> lock(progress_mutex_);
  return progress_pos_;
}

void TPatchRun::ShowProgressBar(bool visible) {
  view_.ShowProgressBar(visible);
}

void TPatchRun::EndPatchRun(bool success, const std::string& message) {
  std::lock_guard<std::mutex> lock(end_run_lock_);
  ShowProgressBar(false);
  view_.ShowButton(RunButton::kCancel, false);
  view_.ShowButton(RunButton::kStart, true);
  view_.EnableButton(RunButton::kStart, success);
  view_.ShowButton(RunButton::kExit, true);
  view_.EnableButton(RunButton::kExit, true);
  SetStatusText(message);
  {
    std::lock_guard<std::mutex> flags(flags_mutex_);
    patch_busy_ = false;
    ready_to_start_ = success;
    outcome_ = success;
  }
  scheduler_.Wake();  // downloads waiting to start ahead of the run have nothing left to do
  for (RunButton button : {RunButton::kStarClone, RunButton::kLaunch}) {
    view_.ShowButton(button, true);
    view_.EnableButton(button, success);
  }
  view_.RunEnded(success, message);
  view_.FlashIfInactive();
}

bool TPatchRun::PatchBusy() const {
  std::lock_guard<std::mutex> lock(flags_mutex_);
  return patch_busy_;
}

void TPatchRun::SetPatchBusy(bool busy) {
  std::lock_guard<std::mutex> lock(flags_mutex_);
  patch_busy_ = busy;
}

bool TPatchRun::ReadyToStart() const {
  std::lock_guard<std::mutex> lock(flags_mutex_);
  return ready_to_start_;
}

bool TPatchRun::AbortRequested() const {
  std::lock_guard<std::mutex> lock(flags_mutex_);
  return abort_requested_;
}

bool TPatchRun::BeginPatchWork() {
  std::lock_guard<std::mutex> lock(flags_mutex_);
  if (patch_busy_ || abort_requested_) return false;
  patch_busy_ = true;
  return true;
}

TPatchRun::Totals TPatchRun::Done() const {
  std::lock_guard<std::mutex> lock(progress_mutex_);
  return totals_;
}

void TPatchRun::CountAppliedPatch() {
  std::lock_guard<std::mutex> lock(progress_mutex_);
  ++totals_.patches_applied;
}

void TPatchRun::PruneKeptDownloads() {
  if (!PListParser || !PListParser->Parsed()) return;
  // Every patch above the last applied one may still be asked for, the lower ids first.
  const TPListParser& list = *PListParser;
  const PatchDownloadOrder order = [this, &list](const std::string& name) -> std::optional<uint64_t> {
    const size_t digits = std::min(name.find_first_not_of("0123456789", 3), name.size()) - 3;
    if (digits == 0 || digits > 9) return std::nullopt;
    const int position = std::stoi(name.substr(3, digits));
    if (position >= list.Count() || list.Ids.Get(position) <= LastPatchId ||
        PatchDownloadName(list.Names[static_cast<size_t>(position)], position) != name)
      return std::nullopt;
    return 1 + uint64_t{list.Ids.Get(position)};
  };
  PruneKeptParts(ExeDir, order, storage_);
}

void TPatchRun::RemoveAppliedPatch(const std::string& path) {
  removals_.Post([this, path] { storage_.Remove(path); });
}

std::optional<bool> TPatchRun::Outcome() const {
  std::lock_guard<std::mutex> lock(flags_mutex_);
  return outcome_;
}

}  // namespace vorn
