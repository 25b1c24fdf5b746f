// vorn grf: inspect, extract, change, defragment and verify GRF archives. Archives older than version
// 0x200 are read but never changed.
#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "archives/ArchiveError.h"
#include "archives/Grf.h"
#include "archives/GrfCipher.h"
#include "archives/GrfDefragment.h"
#include "archives/PathGuard.h"
#include "cli/ArchiveTool.h"
#include "cli/Commands.h"
#include "platform/File.h"
#include "platform/FileSystem.h"
#include "startup/MemIni.h"

namespace vorn::cli {
namespace {

// One set of options serves every grf action, since a command line runs exactly one of them.
struct GrfOptions {
  std::string archive, dest;
  std::vector<std::string> names;  // entry names, or NAME=FILE for add
};

// CLI11 keeps references to these fields from Setup until it parses the command line, so they need
// static lifetime.
GrfOptions& Options() {
  static GrfOptions options;
  return options;
}

// The texts begin with a blank or read on from the archive's path, which OpenArchive puts in
// front. Results without a case of their own count as a damaged directory.
const char* OpenFailure(int result) {
  switch (result) {
    case kGrfLocked:
      return " is locked.";
    case kGrfNotGrf:
      return " is an invalid GRF file.";
    case kGrfUnknownEncryption:
      return " has an unknown encryption.";
    case kGrfBadVersion:
      return " has unsupported version.";
    default:
      return " has a damaged directory.";
  }
}

// Opens an existing archive; `for_change` refuses versions older than 0x200.
std::unique_ptr<TGrf> OpenArchive(bool for_change) {
  const std::string& path = Options().archive;
  if (!FileExists(path)) throw ToolInputError("no such archive: " + path);
  auto grf = std::make_unique<TGrf>(for_change);
  int result;
  try {
    result = grf->Open(path);
  } catch (const ArchiveError& error) {
    throw ToolInputError(error.what());
  }
  if (result == kGrfBadVersion && for_change)
    throw ToolInputError(path + " is older than version 0x200 and can only be read");
  if (grf->JournalDropped()) PrintError(GrfJournal::DroppedNotice(path));
  if (result != kGrfOk) throw ToolInputError(path + OpenFailure(result));
  return grf;
}

// The count field of archives other tools wrote may disagree with the records; those are read all the same.
bool CountDisagrees(const TGrf& grf) {
  return grf.HeaderCount() != grf.DirectoryRecords();
}

void SaveArchive(TGrf& grf) {
  int result = grf.Save();
  if (result != kGrfOk && result != kGrfNothingToSave)
    throw std::runtime_error("cannot save " + grf.FileName() + " (result " + std::to_string(result) + ")");
}

int Info() {
  std::unique_ptr<TGrf> grf = OpenArchive(false);
  std::printf("version        0x%X\n", grf->Version());
  std::printf("entries        %d\n", grf->FileCount());
  if (CountDisagrees(*grf))
    std::printf(
        "count field    %lld, but the directory holds %lld records; the next change writes the right "
        "count\n",
        static_cast<long long>(grf->HeaderCount()), static_cast<long long>(grf->DirectoryRecords()));
  std::printf("directory      %u bytes (%u packed) at offset %llu\n", grf->DirRealSize(),
              grf->DirPackedSize(), static_cast<unsigned long long>(grf->DirPos()));
  std::printf("fragmentation  %u%%\n", grf->Fragmentation());
  int damaged = 0;
  for (const TLeaf* leaf : grf->Leaves()) damaged += grf->Damage(*leaf) != nullptr;
  if (damaged > 0) std::printf("damaged        %d entries (vorn grf verify names them)\n", damaged);
  return kExitOk;
}

int List() {
  std::unique_ptr<TGrf> grf = OpenArchive(false);
  for (const TLeaf* leaf : grf->Leaves())
    std::printf("%.*s\t%u\t%u\t0x%02X\n", static_cast<int>(leaf->Name.size()), leaf->Name.data(),
                static_cast<uint32_t>(leaf->RealSize), static_cast<uint32_t>(leaf->PackedSize), leaf->Flags);
  return kExitOk;
}

// Names inside archives use "\" between folders; operators may type "/".
std::string EntryName(std::string name) {
  std::replace(name.begin(), name.end(), '/', '\\');
  return name;
}

// The entry a name typed by an operator means: the exact name, else a name that differs only in
// letter case (the game finds its files without regard to case).
const TLeaf* FindEntry(const TGrf& grf, const std::string& typed) {
  const std::string name = EntryName(typed);
  // The exact match goes first because an archive may hold names that differ only in case. With
  // both "A.txt" and "a.txt" present, typing "a.txt" picks the second, while the scan below would
  // take whichever comes first.
  if (const TLeaf* leaf = grf.Leaves().Find(name)) return leaf;
  const std::string lower = AsciiLower(name);
  for (const TLeaf* leaf : grf.Leaves()) {
    if (AsciiLower(leaf->Name) == lower) return leaf;
  }
  return nullptr;
}

// The entries named on the command line, or every entry; a named entry that is absent is an input error.
std::vector<const TLeaf*> SelectEntries(const TGrf& grf) {
  std::vector<const TLeaf*> selected;
  if (Options().names.empty()) {
    for (const TLeaf* leaf : grf.Leaves()) selected.push_back(leaf);
    return selected;
  }
  for (const std::string& name : Options().names) {
    const TLeaf* leaf = FindEntry(grf, name);
    if (!leaf) throw ToolInputError("no entry " + name + " in " + grf.FileName());
    selected.push_back(leaf);
  }
  return selected;
}

// Writes the entry's content to `path` as it inflates, through a temporary name: a damaged entry leaves
// nothing behind.
void ExtractToFile(TGrf& grf, const TLeaf* leaf, const std::string& path) {
  size_t folder_end = path.find_last_of("\\/");
  if (folder_end != std::string::npos && folder_end > 0 && !CreateDirectories(path.substr(0, folder_end)))
    throw std::runtime_error("cannot create the folder of " + path);
  WriteThroughTemp(path, [&](const std::string& temp) {
    std::string error;
    std::unique_ptr<File> file = File::Open(temp, FileMode::kCreate, &error);
    if (!file) throw std::runtime_error("cannot write " + path + ": " + error);
    grf.ExtractTo(leaf, [&](std::string_view piece) {
      if (!file->Write(piece.data(), piece.size())) throw std::runtime_error("cannot write " + path);
    });
    if (!file->Flush()) throw std::runtime_error("cannot write " + path);
  });
}

// Two names that become one path (a "/" where the other has "\", or letter case where the system ignores
// it) would overwrite each other; the first one keeps the path.
std::string PathKey(const std::string& path) {
#ifdef _WIN32
  return AsciiLower(path);
#else
  return path;
#endif
}

// Goes on past every entry it cannot extract, naming it, and fails at the end.
int Extract() {
  std::unique_ptr<TGrf> grf = OpenArchive(false);
  std::vector<const TLeaf*> entries = SelectEntries(*grf);
  int failed = 0;
  std::map<std::string, std::string> taken;  // path key -> entry name
  ToolProgress progress("extracting", entries.size());
  for (const TLeaf* leaf : entries) {
    progress.Step();
    if (!(leaf->Flags & GrfFileEntry)) continue;  // a folder entry
    std::string name(leaf->Name);
    std::optional<std::string> path = PathInside(Options().dest, name);
    if (!path) {
      PrintError("not extracted, the name leaves the destination: " + name);
      ++failed;
      continue;
    }
    const std::string native = NativePath(*path);
    if (auto [earlier, fresh] = taken.emplace(PathKey(native), name); !fresh) {
      PrintError("not extracted, " + name + " becomes " + native + ", which " + earlier->second + " took");
      ++failed;
      continue;
    }
    try {
      ExtractToFile(*grf, leaf, native);
    } catch (const ArchiveError& error) {
      PrintError(std::string("not extracted: ") + error.what());
      ++failed;
    }
  }
  if (failed > 0) PrintError(std::to_string(failed) + " entries were not extracted");
  return failed > 0 ? kExitFailed : kExitOk;
}

int Add() {
  // All pairs are parsed and all files read into memory before the archive is opened, so a bad
  // pair or an unreadable file leaves the archive untouched.
  std::vector<std::pair<std::string, std::string>> additions;
  for (const std::string& pair : Options().names) {
    // The split is at the first "=", so FILE may contain one but NAME cannot: "a.txt=in=1.txt"
    // adds "in=1.txt" as "a.txt".
    size_t equals = pair.find('=');
    if (equals == 0 || equals == std::string::npos) throw ToolInputError("add needs NAME=FILE, got " + pair);
    additions.emplace_back(pair.substr(0, equals), ReadInputFile(pair.substr(equals + 1)));
  }
  std::unique_ptr<TGrf> grf = OpenArchive(true);
  ToolProgress progress("adding", additions.size());
  for (const auto& [typed, content] : additions) {
    // An entry that exists in another letter case is replaced, not doubled.
    const TLeaf* existing = FindEntry(*grf, typed);
    // A replaced entry keeps the spelling stored in the archive; only a new one takes the typed
    // name, with "/" turned into "\".
    grf->AddData(existing ? std::string(existing->Name) : EntryName(typed), content);
    progress.Step();
  }
  SaveArchive(*grf);
  return kExitOk;
}

int Remove() {
  std::unique_ptr<TGrf> grf = OpenArchive(true);
  // Every name must be there before anything changes.
  std::vector<std::string> names;
  // The names are copied out of the entries, so the deletions below do not rely on pointers into a
  // directory that is changing.
  for (const TLeaf* leaf : SelectEntries(*grf)) names.emplace_back(leaf->Name);
  for (const std::string& name : names) grf->DeleteEntry(name);
  SaveArchive(*grf);
  return kExitOk;
}

int Defrag() {
  std::unique_ptr<TGrf> grf = OpenArchive(true);
  ToolProgress progress("defragmenting", static_cast<uint64_t>(grf->FileCount()));
  std::vector<LeftOutEntry> left_out;
  int result = DefragmentGrf(
      grf, Options().archive, [&] { progress.Step(); }, &left_out);
  for (const LeftOutEntry& entry : left_out)
    std::printf("left out\t%s\t%s\n", entry.name.c_str(), entry.reason.c_str());
  if (result != kGrfOk) throw std::runtime_error("cannot reopen the defragmented " + Options().archive);
  if (!left_out.empty()) {
    PrintError(std::to_string(left_out.size()) + " damaged entries were left out of " + Options().archive);
    return kExitFailed;
  }
  return kExitOk;
}

// Inflates every entry (or the named ones) through a small buffer and checks it against its record; a count
// field that disagrees with the directory is reported too.
int Verify() {
  std::unique_ptr<TGrf> grf = OpenArchive(false);
  std::vector<const TLeaf*> entries = SelectEntries(*grf);
  int broken = 0;
  ToolProgress progress("verifying", entries.size());
  for (const TLeaf* leaf : entries) {
    progress.Step();
    if (!(leaf->Flags & GrfFileEntry)) continue;
    try {
      grf->ExtractTo(leaf, [](std::string_view) {});
    } catch (const ArchiveError& error) {
      std::printf("broken\t%.*s\t%s\n", static_cast<int>(leaf->Name.size()), leaf->Name.data(), error.what());
      ++broken;
    }
  }
  const bool count_disagrees = Options().names.empty() && CountDisagrees(*grf);
  if (count_disagrees)
    std::printf("count\tthe header counts %lld entries, the directory holds %lld records\n",
                static_cast<long long>(grf->HeaderCount()), static_cast<long long>(grf->DirectoryRecords()));
  if (broken > 0)
    PrintError(std::to_string(broken) + " of " + std::to_string(entries.size()) + " entries are broken");
  if (count_disagrees)
    PrintError("the entry count of the header is wrong; the next change or defrag mends it");
  return broken > 0 || count_disagrees ? kExitFailed : kExitOk;
}

// Writes a new empty version 0x200 archive; an existing file is never replaced.
int New() {
  const std::string& path = Options().archive;
  if (FileExists(path)) throw ToolInputError(path + " exists; remove it first to make a new archive");
  TGrf grf(true);
  grf.CreateEmpty(path);
  return kExitOk;
}

// Positional arguments are filled in the order they are added here: ARCHIVE, DEST, then NAME,
// which takes all that remain. Without `names_help` the action accepts no names.
void AddAction(CLI::App* grf, const char* name, const char* description, int (*action)(),
               const char* names_help = nullptr, bool names_required = false, bool dest = false) {
  CLI::App* command = grf->add_subcommand(name, description);
  command->add_option("ARCHIVE", Options().archive, "the GRF archive")->required();
  if (dest) command->add_option("DEST", Options().dest, "the folder to extract into")->required();
  if (names_help) {
    CLI::Option* names = command->add_option("NAME", Options().names, names_help);
    if (names_required) names->required();
  }
  // The callback runs during parsing, after AddAction has returned, so it holds the function
  // pointer by value.
  command->callback([action] { RunTool(action); });
}

void Setup(CLI::App& app) {
  CLI::App* grf = app.add_subcommand("grf", "Inspect, extract, change, defragment and verify GRF archives");
  grf->require_subcommand(1);
  AddAction(grf, "new", "write a new empty archive (version 0x200)", New);
  AddAction(grf, "info", "print the header and directory figures", Info);
  AddAction(grf, "list", "one line per entry: name, real size, packed size, flags", List);
  AddAction(grf, "extract", "write file entries (all, or the NAMEs) under DEST", Extract,
            "entries to extract", false, true);
  AddAction(grf, "add", "add or replace entries NAME from FILE and save", Add, "NAME=FILE pairs", true);
  AddAction(grf, "rm", "delete entries and save", Remove, "entries to delete", true);
  AddAction(grf, "defrag", "rewrite the archive without dead space", Defrag);
  AddAction(grf, "verify",
            "inflate every entry (or the NAMEs), check it against its record and report the broken ones",
            Verify, "entries to verify");
}

// Its constructor runs before main and only stores Setup; the subcommand is added when
// RegisterCommands calls it.
const CommandRegistrar registrar(Setup);

}  // namespace
}  // namespace vorn::cli
