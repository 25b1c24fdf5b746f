#include "process/Stages.h"

#include <string>

#include "archives/Ass.h"
#include "archives/PathGuard.h"
#include "platform/File.h"
#include "platform/FileSystem.h"
#include "platform/Process.h"
#include "process/Crc32.h"
#include "process/PListParser.h"
#include "process/PatchApply.h"
#include "process/TextHelpers.h"
#include "startup/CoreOptions.h"
#include "startup/FormatText.h"
#include "startup/Handshake.h"
#include "startup/Options.h"

namespace vorn {
namespace {

// The three steps before every update download: its text, Cancel usable, the window may close.
void StartUpdate(TPatchRun& run, const std::string& text, const std::string& source, uint8_t stage,
                 FetchCallback callback, int32_t number, uint8_t target) {
  run.SetStatusText(text);
  run.EnableCancel(true);
  run.SetPatchBusy(false);
  // CheckStars passes a star's index as `number`, and StarArchiveDownloaded reads it back from
  // parameter.Number.
  run.Download(source, stage, callback, number, target);
}

void FetchNext(TPatchRun& run) {
  run.PListParser->FetchNext(run);
}

// A true result from CheckStars means a star download is under way. Its callback goes on to the
// patches later, so fetching one here as well would start a second download.
void CheckStarsThenPatches(TPatchRun& run) {
  if (!CheckStars(run)) FetchNext(run);
}

// Starts the new patcher, which replaces this program and restarts it, and closes the window.
void HandOver(TPatchRun& run) {
  LaunchProgram(ReplaceCommandLine(AppPaths{run.ExePath, run.ExeDir, run.ExeName}));
}

void CheckClient(TPatchRun& run);

// The checked new patcher in `update`, for a front end that is not the patcher program itself: it takes
// the place of the patcher file the run was given, unstarted, so that the settings packed into it are
// those of the next run; this run goes on as the new patcher's would.
void ReplacePatcherFile(TPatchRun& run, const std::string& update) {
  if (!run.Files().Rename(update, run.ExePath)) {
    // The patcher may lie on another disk than the game folder.
    const bool copied = CopyFileOver(update, run.ExePath);
    run.Files().Remove(update);
    if (!copied) throw FileWriteError(run.ExePath);
  }
  CheckClient(run);
}

// A good new patcher: the window hands over to it, a headless run puts it in place of the patcher file.
void InstallPatcher(TPatchRun& run, const std::string& update) {
  if (run.SelfUpdate) {
    HandOver(run);
  } else {
    ReplacePatcherFile(run, update);
  }
}

void CheckPrograms(TPatchRun& run) {
  const TCoreOptions& core = *run.CoreOptions;
  // A headless run without a patcher file has no patcher to check.
  const bool has_patcher = run.SelfUpdate || !run.ExePath.empty();
  if (has_patcher && !core.PatcherSum.empty() && !SumIsCurrent(core.PatcherSum, run.ExePath, run.Files())) {
    if (!core.PatcherPath.empty()) {
      StartUpdate(run, run.Options.update_patcher, core.PatcherPath, kStageProgram, PatcherArchiveDownloaded,
                  0, kTargetPatcherArchive);
    } else if (!core.PatcherURL.empty()) {
      StartUpdate(run, run.Options.update_patcher, core.PatcherURL, kStageProgram, PatcherDownloaded, 0,
                  kTargetPatcher);
    } else {
      FetchNext(run);
    }
    return;
  }
  CheckClient(run);
}

void CheckClient(TPatchRun& run) {
  const TCoreOptions& core = *run.CoreOptions;
  if (core.ClientSum.empty()) {
    CheckStarsThenPatches(run);
  } else if (SumIsCurrent(core.ClientSum, run.ExeDir + run.Options.client_file, run.Files())) {
    FetchNext(run);
  } else if (!core.ClientPath.empty()) {
    StartUpdate(run, run.Options.update_client, core.ClientPath, kStageProgram, ClientArchiveDownloaded, 0,
                kTargetClientArchive);
  } else if (!core.ClientURL.empty()) {
    StartUpdate(run, run.Options.update_client, core.ClientURL, kStageProgram, ClientDownloaded, 0,
                kTargetClient);
  } else {
    FetchNext(run);
  }
}

// The downloaded archive goes on every path, also when reading it raised.
struct RemoveWhenDone {
  Storage& storage;
  std::string path;
  ~RemoveWhenDone() { storage.Remove(path); }
};

// Opens the downloaded archive and saves its first entry as `target`; false when it could not (a message
// was shown for the results that have one). `open_result` receives the archive's open result.
bool SaveFirstEntry(TPatchRun& run, const std::string& archive, const std::string& target, int& open_result) {
  TAss reader(run.Files());
  open_result = reader.Open(archive);
  switch (open_result) {
    case 0:
      break;
    case 1:
      run.EndPatchRun(false, archive + " is locked.");
      return false;
    case 2:
      run.EndPatchRun(false, archive + " is an invalid VORN file.");
      return false;
    case 3:
      run.EndPatchRun(false, archive + " has an invalid data type.");
      return false;
    default:
      return false;
  }
  reader.Rewind();
  std::string name, data;
  reader.NextFile(name, data);
  // Its folder is created as a patch's folders are: a star may name one that a new player has not got.
  ForceFileDir(target, run.Files());
  run.Files().Remove(target);
  std::string error;
  std::unique_ptr<File> file = run.Files().Open(target, FileMode::kCreate, &error);
  if (!file) throw FileWriteError(target, error);
  if (!file->Write(data.data(), data.size()) || !file->Flush()) throw FileWriteError(target);
  return true;
}

}  // namespace

bool SumIsCurrent(const std::string& sum, const std::string& file, Storage& storage) {
  return storage.Exists(file) && CrcMatches(FileCrc32(file, storage), sum);
}

void ReleaseArrived(TPatchRun& run, const TParameter& parameter) {
  const TOptions& options = run.Options;
  switch (run.Release->Accept(parameter.Data)) {
    case TSignedRelease::Verdict::kAccepted:
      run.Release->Keep();
      run.Download(options.core_file, kStageCore, StageCallback, 0, 0);
      return;
    case TSignedRelease::Verdict::kNotSigned:
      // The download checked the signature already; a manifest changed since cannot pass either.
      run.EndPatchRun(false, FormatText(options.not_signed, {kManifestName}));
      return;
    case TSignedRelease::Verdict::kOlder: {
      const std::string offered = std::to_string(run.Release->Manifest().Version);
      const std::string kept = std::to_string(run.Release->KeptVersion());
      run.ExplainFailure(std::string(kManifestName) + ": version " + offered + " is below version " + kept +
                         ", the highest this game folder accepted");
      run.EndPatchRun(false, FormatText(options.release_older, {offered, kept}));
      return;
    }
    case TSignedRelease::Verdict::kExpired: {
      const std::string expired = FormatUtcTime(run.Release->Manifest().Expires);
      run.ExplainFailure(std::string(kManifestName) + ": expired " + expired + "; sign the site again");
      run.EndPatchRun(false, FormatText(options.release_expired, {expired}));
      return;
    }
  }
}

void StageCallback(TPatchRun& run, const TParameter& parameter) {
  switch (parameter.Stage) {
    case kStageCore: {
      run.CoreOptions = std::make_unique<TCoreOptions>(parameter.Data, run.Options);
      if (run.CoreOptions->Force_Start) {
        DebugLog("Remote config wants force start!");
        run.EndPatchRun(true, "");
      } else if (!run.CoreOptions->allow) {
        run.EndPatchRun(false, run.CoreOptions->policy_msg);
      } else {
        run.Download(run.CoreOptions->PatchList, kStageList, StageCallback, 0, 0);
      }
      break;
    }
    case kStageList:
      run.PListParser->Parse(parameter.Data);
      run.PruneKeptDownloads();
      if (run.SelfUpdate && !run.Files().Exists(run.ExePath)) {
        run.EndPatchRun(false, "Unexpected Fatal error. 0x000001");
      } else {
        CheckPrograms(run);
      }
      break;
    case kStagePatch:
      if (ApplyPatchFile(run, parameter.LocalFile)) {
        run.LastPatchId = run.PListParser->CurrentId;
        run.CountAppliedPatch();
        FetchNext(run);
      }
      break;
  }
}

void PatcherDownloaded(TPatchRun& run, const TParameter& parameter) {
  if (SumIsCurrent(run.CoreOptions->PatcherSum, parameter.LocalFile, run.Files())) {
    InstallPatcher(run, parameter.LocalFile);
    if (run.SelfUpdate) run.RequestClose();
  } else {
    run.Files().Remove(parameter.LocalFile);
    run.EndPatchRun(false, run.Options.update_failed);
  }
}

void ClientDownloaded(TPatchRun& run, const TParameter& parameter) {
  if (SumIsCurrent(run.CoreOptions->ClientSum, parameter.LocalFile, run.Files())) {
    CheckStarsThenPatches(run);
  } else {
    run.Files().Remove(parameter.LocalFile);
    run.EndPatchRun(false, run.Options.update_failed);
  }
}

void PatcherArchiveDownloaded(TPatchRun& run, const TParameter& parameter) {
  std::string target = run.ExeDir + "tmp.exe";
  int open_result = 0;
  bool verified = false;
  {
    RemoveWhenDone archive{run.Files(), parameter.LocalFile};
    if (SaveFirstEntry(run, parameter.LocalFile, target, open_result)) {
      verified = SumIsCurrent(run.CoreOptions->PatcherSum, target, run.Files());
      if (verified) {
        InstallPatcher(run, target);
      } else {
        run.Files().Remove(target);
        run.EndPatchRun(false, run.Options.update_failed);
      }
    }
  }
  // An archive newer than this patcher reads also closes the window, without a message.
  if (run.SelfUpdate && (verified || open_result > 3)) run.RequestClose();
}

void ClientArchiveDownloaded(TPatchRun& run, const TParameter& parameter) {
  std::string target = run.ExeDir + run.Options.client_file;
  int open_result;
  {
    RemoveWhenDone archive{run.Files(), parameter.LocalFile};
    if (!SaveFirstEntry(run, parameter.LocalFile, target, open_result)) return;
  }
  if (SumIsCurrent(run.CoreOptions->ClientSum, target, run.Files())) {
    CheckStarsThenPatches(run);
  } else {
    run.Files().Remove(target);
    run.EndPatchRun(false, run.Options.update_failed);
  }
}

void StarArchiveDownloaded(TPatchRun& run, const TParameter& parameter) {
  size_t index = static_cast<size_t>(parameter.Number);
  std::optional<std::string> target = PathInside(run.ExeDir, run.CoreOptions->Stars[index].Name);
  int open_result;
  {
    RemoveWhenDone archive{run.Files(), parameter.LocalFile};
    if (!target || !SaveFirstEntry(run, parameter.LocalFile, *target, open_result)) return;
  }
  if (!CheckStars(run, index + 1)) FetchNext(run);
}

bool CheckStars(TPatchRun& run, size_t first) {
  const TStars& stars = run.CoreOptions->Stars;
  for (size_t i = first; i < stars.size(); ++i) {
    const TStar& star = stars[i];
    if (star.Sum.empty() || star.Path.empty() || star.Name.empty()) continue;
    // A star that would be written outside the game directory is never fetched.
    std::optional<std::string> file = PathInside(run.ExeDir, star.Name);
    if (!file || NameLeavesDirectory(StarSourceName(star.Path)) ||
        NameLeavesDirectory(StarDownloadName(star.Path, static_cast<int32_t>(i)))) {
      run.SetStatusText(FormatText(run.Options.client_file_skipped, {star.Name}));
      continue;
    }
    if (SumIsCurrent(star.Sum, *file, run.Files())) continue;
    StartUpdate(run, run.Options.update_client, star.Path, kStageStar, StarArchiveDownloaded,
                static_cast<int32_t>(i), 0);
    return true;
  }
  return false;
}

}  // namespace vorn
