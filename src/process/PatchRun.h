// The state of one patch run and the routines that report it: status line, progress, the end of the run
// and the completion step. The front end (window, `vorn patch`, a test) creates one run object, starts it
// and closes it; the download worker drives it in between.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "platform/Signature.h"
#include "platform/Storage.h"
#include "platform/Transport.h"
#include "process/CommitBatch.h"
#include "process/Download.h"
#include "process/DownloadScheduler.h"
#include "process/DownloadWorker.h"
#include "process/Fetcher.h"
#include "process/Mirrors.h"
#include "process/SignedRelease.h"
#include "process/View.h"

namespace vorn {

class TOptions;
class TCoreOptions;
class TPListParser;
class TAce;
class TGrf;
class TPatchRun;

// Stages of a run and the targets of stage 2.
constexpr uint8_t kStageCore = 0, kStageList = 1, kStageProgram = 2, kStageStar = 3, kStagePatch = 4;
// With the operator's key, the signed manifest comes before the core file.
constexpr uint8_t kStageManifest = 5;
constexpr uint8_t kTargetPatcher = 0, kTargetClient = 1, kTargetPatcherArchive = 3, kTargetClientArchive = 4;

// True when a program, star or patch source is a full "http://" or "https://" address (any letter case),
// not a name relative to file_url.
bool IsFullAddress(const std::string& source);
// The name in the game folder that a star's source (a name or a full address) gives, and the name its
// download `number` is written to.
std::string StarSourceName(const std::string& source);
std::string StarDownloadName(const std::string& source, int32_t number);
// The name in the game folder that the download of the patch at list position `number` is written to.
std::string PatchDownloadName(const std::string& source, int32_t number);

struct RunSetup {
  std::string ExePath;  // the patcher program; its directory is the game directory unless game_dir names one
  // False when the front end is not the patcher program (`vorn patch`): a checked new patcher then replaces
  // the file ExePath names, unstarted; without ExePath there is no patcher to check.
  bool self_update = true;
  // The pause between two attempts of a download (see RetryPause); tests shorten it.
  std::chrono::milliseconds (*retry_pause)(int failed_attempts, double jitter) = RetryPause;
  // The game directory, with a trailing separator, when the patcher program lies elsewhere (`vorn patch`).
  std::string game_dir;
  // The clock that bounds how long patches go uncommitted; none: the storage's. Tests drive their own.
  std::function<std::chrono::steady_clock::time_point()> clock = nullptr;
  // The operator's key: the run holds to the signed manifest, and uses only files it lists. None: files
  // are used unsigned.
  std::optional<TPublicKey> public_key;
  // The seconds since 1970 (UTC) by which a signed manifest's expiry is judged; none: the storage's. Tests
  // drive their own.
  std::function<int64_t()> wall_clock = nullptr;
  // The seconds since 1970 by which the transfer rate is measured; none: the storage's. Tests drive their
  // own.
  std::function<int64_t()> unix_now = nullptr;
  // Told the list position of a patch whose download waits, because the downloads ahead of the run before
  // it hold their bound of bytes; tests watch it.
  std::function<void(int32_t number)> download_held_back;
  // Every file and folder operation of the run: the front ends give the system's, tests their own.
  Storage* storage = &Storage::System();
};

class TPatchRun {
 public:
  // `connect` makes the transport of each connection the run opens: one for the downloads it makes
  // itself, and one for each connection of the downloads made ahead.
  TPatchRun(TOptions& options, View& view, const TransportFactory& connect, const RunSetup& setup);
  // Stops the run: downloads are cut, the worker ends, the archive is saved as on closing.
  ~TPatchRun();
  TPatchRun(const TPatchRun&) = delete;
  TPatchRun& operator=(const TPatchRun&) = delete;

  // The window's first show: opens the status file and starts the run with the core file.
  void FormShow();
  // Closing, for a caller the worker never waits on: stops the run, waits for the worker (which stops
  // within moments), saves the archive and the last id, and releases the run's objects. Always true.
  bool FormCloseQuery();
  // Closing without waiting, for the window: stops the run and returns at once; the worker then saves and
  // releases as FormCloseQuery does and calls `closed` on its thread.
  void BeginClose(std::function<void()> closed);
  // Stops the run from any thread without waiting: the transfer in flight is cut, a pause between
  // attempts ends, no question is asked and no patch entry is merged after this point.
  void RequestStop();
  // Blocks until no download is queued or running (the run has ended or stopped).
  void WaitIdle() { worker_.WaitIdle(); }

  // Starts the download of `source` on the worker; `callback` runs there when the file has arrived.
  void Download(const std::string& source, uint8_t stage, FetchCallback callback, int32_t number,
                uint8_t target);

  void SetStatusText(const std::string& text);
  // The status line while a file arrives, renewed as its speed changes.
  void SetTransferText(const std::string& text);
  std::string GetStatusText() const;
  void SetProgressPos(uint32_t position);
  void SetProgressMax(uint32_t maximum);
  uint32_t ProgressPos() const;
  void ShowProgressBar(bool visible);
  void EnableCancel(bool enabled) { view_.EnableButton(RunButton::kCancel, enabled); }
  bool AskYesNo(const std::string& caption, const std::string& text) { return view_.AskYesNo(caption, text); }
  void RequestClose() { view_.RequestClose(); }
  // The reason behind a failure, for a front end that shows one (`vorn patch`).
  void ExplainFailure(const std::string& reason) { view_.ExplainFailure(reason); }

  // Ends the run once with its final message; Start works exactly after a success.
  void EndPatchRun(bool success, const std::string& message);
  // After the last patch: saves the archive and the last id, offers defragmenting, ends as a success.
  void CompletePatching();
  // The commit that consecutive patches share: saves the game archive when it has unsaved changes, then
  // records the last applied id, which the archive now holds, in the status file.
  void CommitTarget();
  // The batch of patches that the next commit records.
  TCommitBatch& Commits() { return commits_; }
  // Where the run's files live.
  Storage& Files() const { return storage_; }

  // The flags. The test-and-set pairs of the patch applier and the close check hold one lock.
  bool PatchBusy() const;
  void SetPatchBusy(bool busy);
  bool ReadyToStart() const;
  bool AbortRequested() const;
  // Tests PatchBusy and AbortRequested and sets PatchBusy when both were clear; false otherwise.
  bool BeginPatchWork();

  // How the run ended: nothing while it has not ended; the success flag of the last EndPatchRun.
  std::optional<bool> Outcome() const;

  // What the run did, for a summary at its end.
  struct Totals {
    uint32_t patches_applied = 0;
    uint64_t bytes_downloaded = 0;
  };
  Totals Done() const;
  void CountAppliedPatch();
  // Removes the parts of downloads kept from earlier attempts that no later run asks for, and bounds the
  // rest (PruneKeptParts), once the patch list is known.
  void PruneKeptDownloads();
  // Deletes a patch file once it has been applied, on a thread of its own: deleting a large download takes
  // a while, which the run spends on its work meanwhile (committing, most often). Closing waits for it.
  void RemoveAppliedPatch(const std::string& path);

  TOptions& Options;
  const std::string ExePath;
  const std::string ExeDir;  // with a trailing separator
  const std::string ExeName;
  const bool SelfUpdate;

  uint32_t LastPatchId = 0;
  std::unique_ptr<TCoreOptions> CoreOptions;
  // With the operator's key: the signed release the run holds to.
  std::unique_ptr<TSignedRelease> Release;
  std::unique_ptr<TPListParser> PListParser;
  std::unique_ptr<TAce> Ace;
  std::unique_ptr<TGrf> TargetGrf;
  std::string TargetGrfPath;

 private:
  using Job = DownloadJob;
  enum class Failure { kNone, kFatal, kInternal };

  void Execute(const Job& job);
  // Fetches over `transport` with the retry rules, from the job's servers in turn; `arrived` is what came
  // and `request` becomes that of the last server asked. A transfer `ahead` of the run holds its reports
  // back until the run reaches it.
  FetchOutcome Transfer(Transport& transport, const Job& job, TransferRequest& request, TParameter& parameter,
                        Received& arrived, TDownloadScheduler::Download* ahead);
  // Takes the result of `job`'s download when it was made ahead, waiting for it to end; false otherwise.
  bool TakePrefetch(const Job& job, TransferRequest& request, TParameter& parameter, FetchOutcome& outcome,
                    Received& arrived);
  // The requests of a download's servers, first to last (see TMirrors): the address, protocol and login.
  std::vector<TransferRequest> Servers(const Job& job);
  // The address and protocol of a download (its first server's), and where its bytes go; false when the
  // run ended instead.
  bool Resolve(const Job& job, TransferRequest& request, TParameter& parameter);
  // `received` counts the file from its start; the attempt continued from `resumed_from`, so only the bytes
  // after it came over the network and count towards the speed.
  void OnProgress(const Job& job, uint64_t received, uint64_t total, uint64_t resumed_from);
  void DownloadFailed(const Job& job, const std::string& url, Failure failure);
  // What the download of `job` must pass; nothing when the signed manifest does not list its file.
  std::optional<FetchCheck> CheckOf(const Job& job) const;
  // The end of closing: saves the archive and the last id and releases the run's objects.
  void SaveAndRelease();
  // Waits between two attempts of a download; false when the run stopped meanwhile.
  bool PauseBeforeRetry(int failed_attempts);

  Storage& storage_;
  View& view_;
  std::unique_ptr<Transport> transport_;  // of the downloads the run makes itself

  mutable std::mutex flags_mutex_;
  std::condition_variable stop_requested_;  // wakes a pause between attempts
  bool patch_busy_ = false;
  bool ready_to_start_ = false;
  bool abort_requested_ = false;
  std::optional<bool> outcome_;

  mutable std::mutex progress_mutex_;
  uint32_t progress_pos_ = 0;
  uint32_t progress_max_ = 0;
  bool progress_bytes_ = false;  // the progress counts the bytes of a transfer
  std::string status_text_;
  int64_t start_time_ = 0;
  Totals totals_;

  std::mutex end_run_lock_;  // EndRunLock
  std::optional<FtpAddress> ftp_address_;
  bool ftp_connected_ = false;  // the last FTP download over transport_ succeeded, so its login is kept
  std::chrono::milliseconds (*retry_pause_)(int, double);
  std::function<int64_t()> unix_now_;
  TCommitBatch commits_;
  TMirrors mirrors_;
  std::minstd_rand jitter_{std::random_device{}()};  // under flags_mutex_: downloads ahead pause at once

  TDownloadScheduler scheduler_;
  TDownloadWorker removals_;

  // Last member: destroyed first, so no job outlives the state it uses.
  TDownloadWorker worker_;
};

}  // namespace vorn
