// vorn show: what a patch holds, read the way the patcher reads it (its extension picks the kind), one
// line per entry like `vorn grf list`.
#include <cstdio>
#include <string>

#include "archives/ArchiveError.h"
#include "archives/Ass.h"
#include "archives/Grf.h"
#include "archives/GrfCipher.h"
#include "archives/RGZ.h"
#include "cli/ArchiveTool.h"
#include "cli/Commands.h"
#include "platform/FileSystem.h"
#include "startup/MemIni.h"

namespace vorn::cli {
namespace {

// The static inside the function is built on the first call and lives until exit, so the reference
// that Setup gives the option parser is still valid when Show reads the parsed path.
std::string& PatchPath() {
  static std::string path;
  return path;
}

// Takes the text from the last dot on, dot included, in lower case: "a/Fix.GRF" gives ".grf". A
// dot before the last separator belongs to a folder, so "v1.2/patch" gives "".
std::string Extension(const std::string& path) {
  size_t dot = path.rfind('.');
  size_t separator = path.find_last_of("\\/");
  if (dot == std::string::npos || (separator != std::string::npos && dot < separator)) return "";
  return AsciiLower(path.substr(dot));
}

void ShowRgz(const std::string& path) {
  // Declared before the loop so that the folder given to List outlives the listing.
  ScratchFolder scratch;
  std::printf("RGZ bundle of loose files\n");
  for (const TRgzRecord& record : TRGZ::List(path, scratch.Path("records"))) {
    if (record.Type == 'd') {
      std::printf("folder\t%s\n", record.Name.c_str());
    } else {
      std::printf("file\t%s\t%u\n", record.Name.c_str(), record.Size);
    }
  }
}

void ShowGrf(const std::string& path) {
  TGrf grf(false);
  if (int result = grf.Open(path); result != kGrfOk)
    throw ToolInputError(path + " is not a GRF archive (result " + std::to_string(result) + ")");
  std::printf("GRF archive version 0x%X, merged into the game archive\n", grf.Version());
  for (const TLeaf* leaf : grf.Leaves()) {
    // Leaves without the file flag get no line.
    if (!(leaf->Flags & GrfFileEntry)) continue;
    // Null means no damage was found; the printf below then gets two empty strings, because %s
    // must not be given a null pointer.
    const char* damage = grf.Damage(*leaf);
    // The name is printed by explicit length, so it needs no terminating zero; the precision
    // argument of %.*s has to be an int.
    std::printf("file\t%.*s\t%u%s%s\n", static_cast<int>(leaf->Name.size()), leaf->Name.data(),
                static_cast<uint32_t>(leaf->RealSize), damage ? "\tdamaged: " : "", damage ? damage : "");
  }
}

void ShowVorn(const std::string& path) {
  TAss archive;
  if (int result = archive.Open(path); result != TAss::kOk)
    throw ToolInputError(path + " is not a VORN archive (result " + std::to_string(result) + ")");
  if (archive.DataType() == 1) {
    // An archive that names no target is shown with "grf_file" in its place.
    std::string target = archive.TargetName().empty() ? "grf_file" : archive.TargetName();
    std::printf("VORN version %u, into the archive %s\n", archive.Version(), target.c_str());
  } else {
    std::printf("VORN version %u, loose files of the game folder\n", archive.Version());
  }
  std::string name, content;
  // NextFile refills name and content on each pass until it reports the end. The size shown is
  // that of the content it returned; a delete entry is shown by name alone.
  for (int result; (result = archive.NextFile(name, content)) != TAss::kNoMoreEntries;) {
    if (result == TAss::kDeleteEntry) {
      std::printf("delete\t%s\n", name.c_str());
    } else {
      std::printf("file\t%s\t%s\n", name.c_str(), std::to_string(content.size()).c_str());
    }
  }
}

// Any extension other than .rgz, .grf and .gpf, including none, is tried as a VORN archive. An
// ArchiveError from a reader is rethrown as a ToolInputError with the path in front.
int Show() {
  const std::string& path = PatchPath();
  if (!FileExists(path)) throw ToolInputError("no such patch: " + path);
  std::string extension = Extension(path);
  try {
    if (extension == ".rgz") {
      ShowRgz(path);
    } else if (extension == ".grf" || extension == ".gpf") {
      ShowGrf(path);
    } else {
      ShowVorn(path);
    }
  } catch (const ArchiveError& error) {
    throw ToolInputError(path + ": " + error.what());
  }
  return kExitOk;
}

void Setup(CLI::App& app) {
  CLI::App* show = app.add_subcommand(
      "show", "List what a patch holds: GPF/GRF entries, VORN kind, target, files and deletes, RGZ records");
  show->add_option("PATCH", PatchPath(), "the patch file; its extension picks the kind as in a run")
      ->required();
  show->callback([] { RunTool(Show); });
}

const CommandRegistrar registrar(Setup);

}  // namespace
}  // namespace vorn::cli
