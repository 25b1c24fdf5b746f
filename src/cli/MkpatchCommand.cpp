// vorn mkpatch: builds a VORN, GPF or RGZ patch from the files under a folder. Entry names are the files'
// paths relative to the folder with "\" between folders.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "archives/AssWriter.h"
#include "archives/Grf.h"
#include "archives/RgzWriter.h"
#include "cli/ArchiveTool.h"
#include "cli/Commands.h"

namespace vorn::cli {
namespace {

// One set of values serves all three kinds: gpf and rgz use just out and source, while the other
// fields matter to MakeVorn alone.
struct MkpatchOptions {
  std::string out, source, target;
  bool into_grf = false, client_files = false;
  uint16_t version = 48;
  std::vector<std::string> deletes;
};

// The static is built on the first call and lives until exit. Setup binds its fields to the
// command line by reference, and the Make functions, which take no arguments, read the parsed
// values from here.
MkpatchOptions& Options() {
  static MkpatchOptions options;
  return options;
}

int MakeVorn() {
  const MkpatchOptions& options = Options();
  // Equal flags mean neither or both were given: false == false is refused here, so a data type is
  // always chosen explicitly.
  if (options.into_grf == options.client_files) throw ToolInputError("mkpatch vorn needs --grf or --files");
  if (!options.target.empty() && !options.into_grf) throw ToolInputError("--target needs --grf");
  // Versions 16 and 32 pass the option's own check, so they are refused here once a delete is
  // asked for, before anything is written.
  if (!options.deletes.empty() && options.version != 33 && options.version != 48)
    throw ToolInputError("--delete needs version 33 or 48");
  // The folder is listed before the temporary file comes into being, so that file cannot end up in
  // its own patch.
  SourceTree tree = ListSourceTree(options.source);
  WriteThroughTemp(options.out, [&](const std::string& temp) {
    AssWriter writer(temp, options.version, options.into_grf ? kAssIntoGrf : kAssClientFiles, options.target);
    ToolProgress progress("packing", tree.files.size());
    for (const SourceFile& file : tree.files) {
      writer.AddFile(file.name, ReadInputFile(file.path));
      progress.Step();
    }
    // Names inside patches use "\\" between folders; a "/" typed by the operator would match nothing.
    for (std::string name : options.deletes) {
      // The loop variable is a copy, so the parsed options stay as typed: "data/a.txt" is recorded
      // as "data\a.txt".
      std::replace(name.begin(), name.end(), '/', '\\');
      writer.AddDelete(name);
    }
    writer.Finish();
  });
  return kExitOk;
}

int MakeGpf() {
  SourceTree tree = ListSourceTree(Options().source);
  WriteThroughTemp(Options().out, [&](const std::string& temp) {
    TGrf grf(true);
    grf.CreateEmpty(temp);
    ToolProgress progress("packing", tree.files.size());
    for (const SourceFile& file : tree.files) {
      grf.AddData(file.name, ReadInputFile(file.path));
      progress.Step();
    }
    int result = grf.Save();
    // Having nothing to save counts as success; other codes throw inside the callback, so kExitOk
    // is not reached.
    if (result != kGrfOk && result != kGrfNothingToSave)
      throw std::runtime_error("cannot save " + temp + " (result " + std::to_string(result) + ")");
  });
  return kExitOk;
}

int MakeRgz() {
  SourceTree tree = ListSourceTree(Options().source);
  WriteThroughTemp(Options().out, [&](const std::string& temp) {
    RgzWriter writer(temp);
    for (const std::string& folder : tree.folders) writer.AddDirectory(folder);
    ToolProgress progress("packing", tree.files.size());
    for (const SourceFile& file : tree.files) {
      writer.AddFile(file.name, ReadInputFile(file.path));
      progress.Step();
    }
    writer.Finish();
  });
  return kExitOk;
}

// The callback copies the function pointer, because it runs during parsing, long after this call
// has returned. The kinds can share the same out and source fields since just one kind is accepted
// per command line.
CLI::App* AddKind(CLI::App* mkpatch, const char* name, const char* description, int (*make)()) {
  CLI::App* kind = mkpatch->add_subcommand(name, description);
  kind->add_option("--out", Options().out, "the patch file to write")->type_name("FILE")->required();
  kind->add_option("SOURCE_DIR", Options().source, "the folder whose files the patch holds")->required();
  kind->callback([make] { RunTool(make); });
  return kind;
}

void Setup(CLI::App& app) {
  CLI::App* mkpatch =
      app.add_subcommand("mkpatch", "Build a patch (VORN, GPF or RGZ) from the files of a folder");
  mkpatch->require_subcommand(1);
  MkpatchOptions& options = Options();

  CLI::App* vorn = AddKind(mkpatch, "vorn", "a VORN patch archive", MakeVorn);
  CLI::Option* grf = vorn->add_flag("--grf", options.into_grf, "entries go into a GRF archive (data type 1)");
  vorn->add_flag("--files", options.client_files, "entries are client files (data type 2)")->excludes(grf);
  vorn->add_option("--target", options.target, "the GRF archive the entries go into (default: grf_file)")
      ->type_name("NAME");
  // default_str sets just the text shown in the help; the value used without --version is the
  // initializer in MkpatchOptions, so change both together.
  vorn->add_option("--version", options.version, "format version")
      ->check(CLI::IsMember({16, 32, 33, 48}))
      ->default_str("48");
  vorn->add_option("--delete", options.deletes, "a name the patch deletes (repeatable)")->type_name("NAME");

  AddKind(mkpatch, "gpf", "a GRF patch archive (version 0x200)", MakeGpf);
  AddKind(mkpatch, "rgz", "an RGZ bundle", MakeRgz);
}

// Constructing this object at program start hands Setup over; nothing else here calls it.
const CommandRegistrar registrar(Setup);

}  // namespace
}  // namespace vorn::cli
