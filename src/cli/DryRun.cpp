#include "cli/DryRun.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <thread>

#include "archives/Ass.h"
#include "cli/ArchiveTool.h"
#include "cli/Commands.h"
#include "platform/Storage.h"
#include "platform/Transport.h"
#include "process/Fetcher.h"
#include "process/KeptRelease.h"
#include "process/PListParser.h"
#include "process/SignedRelease.h"
#include "process/Stages.h"
#include "process/TextHelpers.h"
#include "startup/CoreOptions.h"
#include "startup/FormatText.h"
#include "startup/MemIni.h"
#include "startup/Options.h"

namespace vorn::cli {
namespace {

// Fetches as a run does (the same attempts, pauses and, with the operator's key, the signed manifest's
// checks) into memory or a file.
class DryFetcher {
 public:
  DryFetcher(const TOptions& options, const DryRunSetup& setup)
      : options_(options), transport_(CreateTransport(TransportSettings::ForTimeOut(options.TimeOut))) {
    // Nothing is kept: the manifest is judged against the version the game folder holds, read only.
    if (setup.public_key)
      release_.emplace(*setup.public_key, TKeptRelease::PathFor(setup.game_dir + options.status_file),
                       [] { return Storage::System().UnixNow(); });
  }

  // The address of a file the run fetches from base_url (core file, patch list) or by name from
  // file_url (patches), with the FTP login when there is one.
  TransferRequest Request(const std::string& name, bool by_name) const {
    TransferRequest request;
    if (!by_name) {
      request.url = options_.base_url + UrlEncode(name);
    } else if (IsFullAddress(name)) {
      request.url = name;
    } else if (options_.IsFtp) {
      FtpAddress ftp = ParseFtpUrl(options_.file_url);
      std::string directory = ftp.directory == "/" ? "/" : ftp.directory.substr(1) + "/";
      request.url =
          "ftp://" + ftp.host + ":" + std::to_string(ftp.port) + "/%2F" + directory + UrlEncode(name);
      request.user = ftp.user;
      request.password = ftp.password;
    } else {
      request.url = options_.file_url + UrlEncode(name);
    }
    return request;
  }

  // Empty when the file a run asks for as `source` arrived; otherwise why not.
  std::string Fetch(const std::string& source, bool by_name, FetchDestination destination) {
    if (release_) {
      std::optional<FetchCheck> check =
          release_->CheckOf(ListedName(source, by_name, options_.base_url, options_.file_url));
      if (!check) return FormatText(options_.not_listed, {source});
      destination.check = *check;
    }
    return Fetch(Request(source, by_name), destination);
  }

  // Without the operator's key: true. With it: true when the signed manifest is accepted; otherwise false,
  // after saying how the run would end.
  bool FetchManifest() {
    if (!release_) return true;
    std::string text;
    const TransferRequest request = Request(kManifestName, false);
    const std::string failed =
        Fetch(request, FetchDestination{"", &text, false, kManifestLimit, release_->ManifestCheck()});
    const TManifest& manifest = release_->Manifest();
    std::string end;
    if (!failed.empty()) {
      end = failed.find("not signed") == std::string::npos ? options_.failed_to_communicate
                                                           : FormatText(options_.not_signed, {kManifestName});
    } else if (TSignedRelease::Verdict verdict = release_->Accept(text);
               verdict == TSignedRelease::Verdict::kOlder) {
      end = FormatText(options_.release_older,
                       {std::to_string(manifest.Version), std::to_string(release_->KeptVersion())});
    } else if (verdict == TSignedRelease::Verdict::kExpired) {
      end = FormatText(options_.release_expired, {FormatUtcTime(manifest.Expires)});
    } else if (verdict == TSignedRelease::Verdict::kNotSigned) {
      end = FormatText(options_.not_signed, {kManifestName});
    }
    if (end.empty()) return true;
    std::printf("the run would end with \"%s\"%s\n", end.c_str(),
                failed.empty() ? "" : (": " + request.url + ": " + failed).c_str());
    return false;
  }

 private:
  std::string Fetch(const TransferRequest& request, const FetchDestination& destination) {
    TFetcher fetcher(
        *transport_, [] { return false; }, [](uint64_t, uint64_t) {},
        [](int failed_attempts) {
          std::this_thread::sleep_for(RetryPause(failed_attempts, 0.5));
          return true;
        });
    FetchOutcome outcome = fetcher.Fetch(request, destination);
    switch (outcome.result) {
      case FetchResult::kComplete:
        return "";
      case FetchResult::kNotSigned:
        return UrlFileName(request.url) + " is not signed by this server's key";
      default:
        return outcome.response_code > 0 ? "the server answered " + std::to_string(outcome.response_code)
                                         : outcome.error;
    }
  }

  const TOptions& options_;
  std::unique_ptr<Transport> transport_;
  std::optional<TSignedRelease> release_;
};

// The core file or the patch list from base_url; false, after saying how the run would end, when it
// cannot be had.
bool FetchSetting(DryFetcher& fetcher, const TOptions& options, const std::string& name, std::string& text) {
  const std::string failed = fetcher.Fetch(name, false, FetchDestination{"", &text});
  if (failed.empty()) return true;
  std::printf("the run would end with \"%s\": %s: %s\n", options.failed_to_communicate.c_str(),
              fetcher.Request(name, false).url.c_str(), failed.c_str());
  return false;
}

std::string SourceOf(const std::string& path, const std::string& url) {
  return path.empty() ? url : path + " (VORN)";
}

// The kind of a patch and where it goes; a VORN patch names that in its header, so it is fetched into a
// scratch folder to be read.
std::string PatchPlan(DryFetcher& fetcher, const TOptions& options, const ScratchFolder& scratch,
                      const std::string& name) {
  const size_t dot = name.rfind('.');
  const std::string extension = AsciiLower(dot == std::string::npos ? "" : name.substr(dot));
  if (extension == ".gpf" || extension == ".grf") return "GRF patch into " + options.grf_file;
  if (extension == ".rgz") return "RGZ patch: files of the game folder";
  const std::string local = scratch.Path("patch" + extension);
  std::string failed = fetcher.Fetch(name, true, FetchDestination{local});
  if (!failed.empty()) return "VORN patch, cannot be fetched: " + failed;
  TAss archive;
  if (archive.Open(local) != TAss::kOk) return "VORN patch that does not open: the run would fail here";
  if (archive.DataType() == 2) return "VORN patch: files of the game folder";
  const std::string& target = archive.TargetName();
  const bool named = std::any_of(target.begin(), target.end(), [](unsigned char c) { return c > ' '; });
  return "VORN patch into " + (named ? target : options.grf_file);
}

}  // namespace

int PrintDryRun(TOptions& options, const DryRunSetup& setup) {
  DryFetcher fetcher(options, setup);
  if (!fetcher.FetchManifest()) return kExitFailed;
  std::string core_text;
  if (!FetchSetting(fetcher, options, options.core_file, core_text)) return kExitFailed;
  TCoreOptions core(core_text, options);
  if (core.Force_Start) {
    std::printf("the core file sets Force_Start: the run would end at once as a success\n");
    return kExitOk;
  }
  if (!core.allow) {
    std::printf("the core file does not allow patching: the run would end with \"%s\"\n",
                core.policy_msg.c_str());
    return kExitOk;
  }
  std::string list_text;
  if (!FetchSetting(fetcher, options, core.PatchList, list_text)) return kExitFailed;
  TPListParser list;
  list.Parse(list_text);

  // The programs, in the order and by the rules of the run.
  bool check_client = true;
  if (!setup.exe.empty() && !core.PatcherSum.empty() && !SumIsCurrent(core.PatcherSum, setup.exe)) {
    if (!core.PatcherPath.empty() || !core.PatcherURL.empty()) {
      std::printf("update the patcher %s from %s\n", setup.exe.c_str(),
                  SourceOf(core.PatcherPath, core.PatcherURL).c_str());
    } else {
      std::printf(
          "the patcher differs from PatcherSum and no update is published: no client or star check\n");
      check_client = false;
    }
  }
  bool check_stars = check_client && core.ClientSum.empty();
  if (check_client && !core.ClientSum.empty() &&
      !SumIsCurrent(core.ClientSum, setup.game_dir + options.client_file) &&
      (!core.ClientPath.empty() || !core.ClientURL.empty())) {
    std::printf("update the game program %s from %s\n", options.client_file.c_str(),
                SourceOf(core.ClientPath, core.ClientURL).c_str());
    check_stars = true;
  }
  for (const TStar& star : check_stars ? core.Stars : TStars{}) {
    if (star.Sum.empty() || star.Path.empty() || star.Name.empty()) continue;
    if (!SumIsCurrent(star.Sum, setup.game_dir + star.Name))
      std::printf("update the client file %s from %s (VORN)\n", star.Name.c_str(), star.Path.c_str());
  }

  ScratchFolder scratch;
  int planned = 0;
  for (int index = list.FindNext(setup.last_id); index >= 0;
       index = list.FindNext(list.Ids.Get(index)), ++planned) {
    std::printf("apply patch %u %s: %s\n", list.Ids.Get(index), list.Names[index].c_str(),
                PatchPlan(fetcher, options, scratch, list.Names[index]).c_str());
  }
  std::printf("%d patch%s to apply after id %u; nothing was changed\n", planned, planned == 1 ? "" : "es",
              setup.last_id);
  return kExitOk;
}

}  // namespace vorn::cli
