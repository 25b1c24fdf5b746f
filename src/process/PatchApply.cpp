#include "process/PatchApply.h"

#include <algorithm>
#include <cctype>
#include <memory>
#include <string>

#include "archives/ArchiveError.h"
#include "archives/Ass.h"
#include "archives/ClientFile.h"
#include "archives/Grf.h"
#include "archives/GrfDefragment.h"
#include "archives/GrfJournal.h"
#include "archives/PathGuard.h"
#include "archives/RGZ.h"
#include "archives/ZlibCodec.h"
#include "platform/File.h"
#include "platform/FileSystem.h"
#include "process/Ace.h"
#include "process/PatchRun.h"
#include "process/TextHelpers.h"
#include "startup/CoreOptions.h"
#include "startup/FormatText.h"
#include "startup/Options.h"

namespace vorn {
namespace {

// How an application ended: applied, refused or failed (the patch file goes), or stopped because the game
// archive could not be opened (the patch file stays for the next run).
enum class Applied { kYes, kNo, kTargetFailed };

std::string LowerExtension(const std::string& path) {
  size_t dot = path.rfind('.');
  if (dot == std::string::npos || path.find_first_of("\\/", dot) != std::string::npos) return "";
  std::string extension = path.substr(dot);
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return extension;
}

bool IsBlank(const std::string& text) {
  return std::all_of(text.begin(), text.end(), [](unsigned char c) { return c <= ' '; });
}

void StartWork(TPatchRun& run, uint32_t entries) {
  run.EnableCancel(false);
  run.SetProgressPos(0);
  run.SetProgressMax(entries);
  run.SetStatusText(run.Options.saving_res);
}

void FinishWork(TPatchRun& run) {
  run.SetPatchBusy(false);
  run.EnableCancel(true);
}

// The run is stopping: the patch stays partly merged and is not recorded as applied, so the next run
// merges it again.
Applied StopWork(TPatchRun& run) {
  FinishWork(run);
  return Applied::kNo;
}

// A path in the game directory as the player names the file: relative to the directory.
std::string GameFileName(const TPatchRun& run, const std::string& path) {
  return path.starts_with(run.ExeDir) ? path.substr(run.ExeDir.size()) : path;
}

// The files of the game directory that no patch entry may write or delete: the journals of the game
// archive and of the archive patches are merged into. A planted journal would be rolled into the archive.
std::vector<std::string> PatcherFiles(const TPatchRun& run) {
  std::vector<std::string> kept = {GrfJournal::PathFor(run.Options.grf_file)};
  if (!run.TargetGrfPath.empty()) kept.push_back(GrfJournal::PathFor(GameFileName(run, run.TargetGrfPath)));
  return kept;
}

// Names the damaged entries a defragmenting left out; the first few by name.
std::string LeftOutNotice(const TOptions& options, const std::string& archive,
                          const std::vector<LeftOutEntry>& left_out) {
  constexpr size_t kNamed = 5;
  std::string names;
  for (size_t i = 0; i < left_out.size() && i < kNamed; ++i) names += (i ? ", " : "") + left_out[i].name;
  if (left_out.size() > kNamed) names += ", ...";
  return FormatText(options.defrag_left_out, {static_cast<uint32_t>(left_out.size()), archive, names});
}

void Advance(TPatchRun& run) {
  run.SetProgressPos(run.ProgressPos() + 1);
}

// The open game archive takes the patch about to be merged; always true.
bool FollowTarget(TPatchRun& run) {
  // Saving advances the same progress as merging.
  run.TargetGrf->SetProgressStep(
      [&run](int32_t records) { run.SetProgressPos(run.ProgressPos() + records); });
  run.Commits().NoteUncommittedWork();
  return true;
}

// Files a patch writes lie outside the archive's commit and need none of their own: after a kill, the
// next run writes them again with the uncommitted patches around them. The batch still ends in time.
void CommitIfDue(TPatchRun& run) {
  if (run.Commits().Due()) run.CommitTarget();
}

// A patch that cannot be applied ends the run, with the patches before it committed.
void EndWithFailure(TPatchRun& run, const std::string& message) {
  run.CommitTarget();
  run.EndPatchRun(false, message);
}

// The patch's file table cannot be read, or names an entry whose data it does not hold.
bool PatchDamaged(TGrf& patch, const std::string& path, int& result) {
  try {
    result = patch.Open(path);
  } catch (const ArchiveError&) {
    return true;
  }
  if (result != kGrfOk) return false;
  for (const TLeaf* leaf : patch.Leaves())
    if (patch.Damage(*leaf)) return true;
  return false;
}

Applied MergeGrfPatch(TPatchRun& run, const std::string& path) {
  TGrf patch(false, run.Files());
  if (!run.BeginPatchWork()) return Applied::kNo;
  int result = kGrfOk;
  if (PatchDamaged(patch, path, result)) {
    run.SetPatchBusy(false);
    EndWithFailure(run, FormatText(run.Options.damaged_patch, {path}));
    return Applied::kNo;
  }
  if (result != 0) {
    run.SetPatchBusy(false);
    static const char* const kMessages[] = {nullptr, " is locked.", " is an invalid GRF file.",
                                            " has an unknown encryption.", " has unsupported version."};
    // Results 6 and 7: its file table cannot be read. The run ends as it does for the game archive.
    EndWithFailure(run, path + (result >= 1 && result <= 4 ? kMessages[result] : " is damaged."));
    return Applied::kNo;
  }
  StartWork(run, static_cast<uint32_t>(patch.FileCount()));
  run.TargetGrfPath = run.ExeDir + run.Options.grf_file;
  if (!ReopenTarget(run)) return Applied::kTargetFailed;
  std::string packed;
  for (const TLeaf* leaf : patch.Leaves()) {
    if (run.AbortRequested()) return StopWork(run);
    if (leaf->Flags & 0x01) run.TargetGrf->AddEntryOf(patch, leaf, packed);
    Advance(run);
  }
  FinishWork(run);
  return Applied::kYes;
}

// Raised in place of the reader's ArchiveError while a VORN patch is applied: the patch is damaged (a
// directory or an entry that inflates past its bound, a stream that does not inflate), unlike a failure of
// the game archive it goes into.
struct DamagedVorn {};

template <typename Read>
auto ReadVorn(Read read) {
  try {
    return read();
  } catch (const ArchiveError&) {
    throw DamagedVorn{};
  }
}

std::unique_ptr<File> CreateClientFile(Storage& storage, const std::string& path) {
  ForceFileDir(path, storage);
  std::string error;
  std::unique_ptr<File> out = storage.Open(path, FileMode::kCreate, &error);
  if (!out) throw FileWriteError(path, error);
  return out;
}

// Entries recorded as larger than this are inflated into their file piece by piece instead of in memory.
constexpr size_t kInflatedInMemory = size_t{16} << 20;

// Writes the entry inflated from `packed`, which may not inflate past its `real_size`, to `path`. A small
// entry is inflated first, so a damaged one leaves the file as it was; a larger one goes to the file in
// pieces, and what was written of it is removed when it turns out damaged.
void WriteClientFile(Storage& storage, const std::string& path, const std::string& packed, size_t real_size,
                     std::string& buffer) {
  if (real_size <= kInflatedInMemory) {
    ReadVorn([&] { InflateZlibAtMost(packed, real_size, buffer); });
    std::unique_ptr<File> out = CreateClientFile(storage, path);
    if (!out->Write(buffer.data(), buffer.size())) throw FileWriteError(path);
    out->StartWriteBack(0, buffer.size());
    return;
  }
  std::unique_ptr<File> out = CreateClientFile(storage, path);
  try {
    ReadVorn([&] {
      InflateZlibInPieces(packed, real_size, [&](std::string_view piece) {
        if (!out->Write(piece.data(), piece.size())) throw FileWriteError(path);
        out->StartWriteBack(out->Position() - piece.size(), piece.size());
      });
    });
  } catch (...) {
    out.reset();
    storage.Remove(path);
    throw;
  }
}

Applied ApplyVornEntries(TPatchRun& run, const std::string& path, TAss& archive) {
  int result = ReadVorn([&] { return archive.Open(path); });
  if (result != 0) {
    run.SetPatchBusy(false);
    const char* message = result == 1   ? " is locked."
                          : result == 2 ? " is an invalid VORN file."
                          : result == 3 ? " has an invalid data type."
                          : result == 8 ? " has incorrect version."
                                        : nullptr;
    if (message) EndWithFailure(run, path + message);
    return Applied::kNo;
  }
  archive.Rewind();
  StartWork(run, static_cast<uint32_t>(std::max(archive.EntryCount(), 0)));
  std::string name, data, packed;
  if (archive.DataType() == 1) {
    // Without a target name the patch goes into the archive that is open, if any.
    bool keep_open = run.TargetGrf && IsBlank(archive.TargetName());
    if (!keep_open) {
      // A target archive named by the patch must be a file in the game directory; the operator's own
      // grf_file is taken as it is, as for GRF patches.
      std::optional<std::string> target_path = IsBlank(archive.TargetName())
                                                   ? run.ExeDir + run.Options.grf_file
                                                   : PathInside(run.ExeDir, archive.TargetName());
      if (!target_path) {
        EndWithFailure(run, FormatText(run.Options.target_outside, {path}));
        return Applied::kNo;
      }
      run.TargetGrfPath = *target_path;
    }
    if (!ReopenTarget(run)) return Applied::kTargetFailed;
    for (int32_t i = 0; i < archive.EntryCount(); ++i) {
      if (run.AbortRequested()) return StopWork(run);
      int32_t real_size = 0;
      int entry = ReadVorn([&] { return archive.NextPacked(name, data, real_size); });
      if (entry == 7) break;
      if (entry == 6) run.TargetGrf->DeleteEntry(name);
      if (entry == 0) run.TargetGrf->AddPacked(name, data, real_size);
      Advance(run);
    }
  } else {
    CommitIfDue(run);
    const std::vector<std::string> kept = PatcherFiles(run);
    for (int32_t i = 0; i < archive.EntryCount(); ++i) {
      if (run.AbortRequested()) return StopWork(run);
      int32_t real_size = 0;
      int entry = ReadVorn([&] { return archive.NextPacked(name, packed, real_size); });
      if (entry == 7) break;
      if (entry == 6) DeleteClientFile(run.ExeDir, name, kept, run.Files());
      std::optional<std::string> file = PatchEntryPath(run.ExeDir, name, kept);
      if (entry == 0 && file) {
        WriteClientFile(run.Files(), *file, packed, static_cast<size_t>(real_size), data);
        run.Commits().NoteWrittenFile(*file);
      }
      Advance(run);
    }
  }
  FinishWork(run);
  return Applied::kYes;
}

Applied ApplyVorn(TPatchRun& run, const std::string& path) {
  TAss archive(run.Files());
  if (!run.BeginPatchWork()) return Applied::kNo;
  try {
    return ApplyVornEntries(run, path, archive);
  } catch (const DamagedVorn&) {
    // Nothing of the entry that could not be read was written; the entries before it stay.
    FinishWork(run);
    EndWithFailure(run, path + " is damaged.");
    return Applied::kNo;
  }
}

}  // namespace

bool ApplyPatchFile(TPatchRun& run, const std::string& path) {
  TCommitBatch::ApplyingTime applying(run.Commits());
  std::string extension = LowerExtension(path);
  Applied applied = Applied::kYes;
  if (extension == ".rgz") {
    run.SetStatusText(run.Options.saving_res);
    CommitIfDue(run);
    for (std::string& file : TRGZ::Extract(path, run.ExeDir, PatcherFiles(run), {}, run.Files()))
      run.Commits().NoteWrittenFile(std::move(file));
  } else if (extension == ".grf" || extension == ".gpf") {
    applied = MergeGrfPatch(run, path);
  } else {
    applied = ApplyVorn(run, path);
  }
  if (applied == Applied::kTargetFailed) return false;
  run.RemoveAppliedPatch(path);
  return applied == Applied::kYes;
}

bool ReopenTarget(TPatchRun& run) {
  if (run.TargetGrf) {
    // Patches into the archive that is open share its commit until their work has gone on long enough.
    const bool same_archive = run.TargetGrf->FileName() == run.TargetGrfPath;
    if (!same_archive || run.Commits().Due()) {
      run.TargetGrf->Save();
      OfferDefragment(run, "Vorn Patcher");
      run.CommitTarget();
    }
    if (same_archive) return FollowTarget(run);
    run.TargetGrf.reset();
  }
  run.TargetGrf = std::make_unique<TGrf>(true, run.Files());
  int result;
  try {
    result = run.TargetGrf->Open(run.TargetGrfPath);
  } catch (const ArchiveError&) {
    result = kGrfDirectoryDamaged;  // its header or file table cannot be read
  }
  if (run.TargetGrf->JournalDropped()) {
    const std::string archive = GameFileName(run, run.TargetGrfPath);
    run.SetStatusText(FormatText(run.Options.journal_dropped, {GrfJournal::PathFor(archive), archive}));
  }
  if (result == 0) return FollowTarget(run);
  run.TargetGrf.reset();
  // Results 6 and 7: the archive's file table cannot be read; it is left as it is on disk.
  static const char* const kMessages[] = {nullptr, " is locked.", " is an invalid GRF file.",
                                          " has an unknown encryption.", " version is not suppported."};
  run.EndPatchRun(false, result >= 1 && result <= 4
                             ? run.Options.grf_file + kMessages[result]
                             : FormatText(run.Options.damaged_file_table, {run.Options.grf_file}));
  return false;
}

void OfferDefragment(TPatchRun& run, const std::string& caption) {
  uint32_t fragmentation = run.TargetGrf->Fragmentation();
  // A stopping run asks nothing: nobody may be there to answer.
  if (fragmentation < run.CoreOptions->FragmentLimit || run.AbortRequested()) return;
  run.SetStatusText(run.Options.confirmation);
  if (run.AskYesNo(caption, FormatText(run.Options.need_defrag, {fragmentation})) && !run.AbortRequested()) {
    std::string archive = run.TargetGrf->FileName();
    run.SetStatusText(run.Options.defraging);
    run.SetProgressPos(0);
    run.SetProgressMax(static_cast<uint32_t>(run.TargetGrf->FileCount()));
    // A stop cuts the copy short; the original archive stays as it was.
    struct Stopped {};
    std::vector<LeftOutEntry> left_out;
    try {
      DefragmentGrf(
          run.TargetGrf, archive,
          [&run] {
            if (run.AbortRequested()) throw Stopped{};
            Advance(run);
          },
          &left_out);
    } catch (const Stopped&) {
    }
    if (!left_out.empty())
      run.SetStatusText(LeftOutNotice(run.Options, GameFileName(run, archive), left_out));
  }
}

}  // namespace vorn
