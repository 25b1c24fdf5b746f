// vorn pack: writes the resource block (configuration, language text, skin images) into a copy of the
// patcher executable, and lists the block of a packed executable.
#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "cli/ArchiveTool.h"
#include "cli/Commands.h"
#include "platform/File.h"
#include "platform/FileSystem.h"
#include "startup/ConfStream.h"
#include "startup/ConfWriter.h"

namespace vorn::cli {
namespace {

struct PackOptions {
  std::string exe, out, conf, lang, skin, list;
  std::vector<std::string> images;
};

PackOptions& Options() {
  static PackOptions options;
  return options;
}

// A name the format cannot hold is bad input like an unreadable file.
void AddEntry(TConfWriter& writer, const std::string& name, const std::string& path) {
  try {
    writer.Add(name, ReadInputFile(path));
  } catch (const EConfStreamError& error) {
    throw ToolInputError(error.what());
  }
}

// Opens a block for reading; a missing file or a damaged block is bad input.
bool OpenBlock(TConfStream& stream, const std::string& path) {
  try {
    return stream.OpenReadOnly(path);
  } catch (const EConfStreamError& error) {
    throw ToolInputError(error.what());
  }
}

TConfWriter CollectEntries(const PackOptions& options) {
  TConfWriter writer;
  AddEntry(writer, "conf", options.conf);
  if (!options.lang.empty()) AddEntry(writer, "lang", options.lang);
  if (!options.skin.empty()) {
    // Skin files are named by their path relative to the folder, with "/" between folders.
    for (SourceFile& file : ListSourceTree(options.skin).files) {
      std::replace(file.name.begin(), file.name.end(), '\\', '/');
      AddEntry(writer, file.name, file.path);
    }
  }
  // Named images come last, so they replace a skin file of the same name.
  for (const std::string& image : options.images) {
    size_t equals = image.find('=');
    if (equals == 0 || equals == std::string::npos)
      throw ToolInputError("--image needs NAME=FILE, got " + image);
    AddEntry(writer, image.substr(0, equals), image.substr(equals + 1));
  }
  return writer;
}

// Copies the executable beside the output and replaces the copy's block; the output appears only once the
// copy is complete.
int Pack(const PackOptions& options) {
  const TConfWriter writer = CollectEntries(options);
  TConfStream input;
  OpenBlock(input, options.exe);  // refuses an unreadable executable or a damaged block up front
  WriteThroughTemp(options.out, [&](const std::string& temp) {
    if (!CopyFileOver(options.exe, temp)) throw std::runtime_error("cannot write " + temp);
    uint64_t block_start;
    {
      TConfStream copy;
      copy.Open(temp, true);
      block_start = copy.BlockStart();
    }
    std::string error;
    auto file = File::Open(temp, FileMode::kReadWriteExclusive, &error);
    if (!file || !file->Truncate(block_start))
      throw std::runtime_error("cannot write " + temp + ": " + error);
    writer.AppendTo(*file);
    if (!file->Flush()) throw std::runtime_error("cannot write " + temp);
  });
  return kExitOk;
}

int List(const std::string& path) {
  TConfStream stream;
  if (!OpenBlock(stream, path)) throw ToolInputError(path + " carries no resource block");
  std::printf("%10s %10s  %s\n", "packed", "size", "name");
  for (const TConfFile& entry : stream.Entries()) {
    std::printf("%10u %10u  %s\n", entry.PackedSize, entry.Size, entry.Name.c_str());
  }
  return kExitOk;
}

int Run() {
  const PackOptions& options = Options();
  if (!options.list.empty()) return List(options.list);
  if (options.exe.empty() || options.out.empty() || options.conf.empty())
    throw ToolInputError("pack needs --exe, --out and --conf, or --list FILE");
  return Pack(options);
}

void Setup(CLI::App& app) {
  CLI::App* pack = app.add_subcommand("pack",
                                      "Pack configuration, language text and skin images into a copy "
                                      "of the patcher executable, or list a packed executable");
  PackOptions& options = Options();
  CLI::Option* list = pack->add_option("--list", options.list, "print the entries of FILE's resource block")
                          ->type_name("FILE");
  pack->add_option("--exe", options.exe, "the patcher executable to copy")->type_name("IN")->excludes(list);
  pack->add_option("--out", options.out, "the packed executable to write")->type_name("OUT")->excludes(list);
  pack->add_option("--conf", options.conf, "the configuration (entry \"conf\")")
      ->type_name("FILE")
      ->excludes(list);
  pack->add_option("--lang", options.lang, "the language text (entry \"lang\")")
      ->type_name("FILE")
      ->excludes(list);
  pack->add_option("--image", options.images, "an image entry NAME read from FILE (repeatable)")
      ->type_name("NAME=FILE")
      ->excludes(list);
  pack->add_option("--skin", options.skin, "add every file under DIR, named by its path relative to DIR")
      ->type_name("DIR")
      ->excludes(list);
  pack->callback([] { RunTool(Run); });
}

const CommandRegistrar registrar(Setup);

}  // namespace
}  // namespace vorn::cli
