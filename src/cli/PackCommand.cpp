// vorn pack: writes the resource block (configuration, language text, skin images) into a copy of the
// patcher executable, and lists the block of a packed executable.
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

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

// A problem with what the user gave us (exit code 2), as opposed to a failure while writing (exit code 1).
class InputError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

std::string ReadInput(const std::string& path) {
  std::string error = "not a file";
  auto file = FileExists(path) ? File::Open(path, FileMode::kRead, &error) : nullptr;
  int64_t size = file ? file->Size() : -1;
  std::string bytes(size > 0 ? static_cast<size_t>(size) : 0, '\0');
  if (size < 0 || !file->ReadExactAt(0, bytes.data(), bytes.size()))
    throw InputError("cannot read " + path + ": " + error);
  return bytes;
}

void AddEntry(TConfWriter& writer, const std::string& name, const std::string& path) {
  try {
    writer.Add(name, ReadInput(path));
  } catch (const EConfStreamError& error) {
    throw InputError(error.what());
  }
}

// Every file under `dir`, named by its path relative to the skin folder with "/" between folders.
void AddSkinFolder(TConfWriter& writer, const std::string& dir, const std::string& prefix) {
  for (const DirEntry& item : ListDirectory(dir)) {
    const std::string path = dir + "/" + item.name;
    if (item.is_directory) {
      AddSkinFolder(writer, path, prefix + item.name + "/");
    } else {
      AddEntry(writer, prefix + item.name, path);
    }
  }
}

TConfWriter CollectEntries(const PackOptions& options) {
  TConfWriter writer;
  AddEntry(writer, "conf", options.conf);
  if (!options.lang.empty()) AddEntry(writer, "lang", options.lang);
  if (!options.skin.empty()) {
    if (!DirectoryExists(options.skin)) throw InputError("not a folder: " + options.skin);
    AddSkinFolder(writer, options.skin, "");
  }
  // Named images come last, so they replace a skin file of the same name.
  for (const std::string& image : options.images) {
    size_t equals = image.find('=');
    if (equals == 0 || equals == std::string::npos) throw InputError("--image needs NAME=FILE, got " + image);
    AddEntry(writer, image.substr(0, equals), image.substr(equals + 1));
  }
  return writer;
}

// Copies the executable beside the output, replaces its block and renames the copy over the output only
// once it is complete, so a failure never leaves a half-written output behind.
void Pack(const PackOptions& options) {
  const TConfWriter writer = CollectEntries(options);
  try {
    TConfStream input;
    input.OpenReadOnly(options.exe);  // refuses an unreadable executable or a damaged block up front
  } catch (const EConfStreamError& error) {
    throw InputError(error.what());
  }
  const std::string temp = options.out + ".vornpack.tmp";
  try {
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
    file.reset();
    if (!RenameOver(temp, options.out)) throw std::runtime_error("cannot replace " + options.out);
  } catch (...) {
    RemoveFile(temp);
    throw;
  }
}

void List(const std::string& path) {
  TConfStream stream;
  try {
    if (!stream.OpenReadOnly(path)) throw InputError(path + " carries no resource block");
  } catch (const EConfStreamError& error) {
    throw InputError(error.what());
  }
  std::printf("%10s %10s  %s\n", "packed", "size", "name");
  for (const TConfFile& entry : stream.Entries()) {
    std::printf("%10u %10u  %s\n", entry.PackedSize, entry.Size, entry.Name.c_str());
  }
}

void Run() {
  const PackOptions& options = Options();
  try {
    if (!options.list.empty()) {
      List(options.list);
    } else if (options.exe.empty() || options.out.empty() || options.conf.empty()) {
      throw InputError("pack needs --exe, --out and --conf, or --list FILE");
    } else {
      Pack(options);
    }
    SetExitCode(kExitOk);
  } catch (const InputError& error) {
    PrintError(error.what());
    SetExitCode(kExitUsage);
  } catch (const std::exception& error) {
    PrintError(error.what());
    SetExitCode(kExitFailed);
  }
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
  pack->callback(Run);
}

const CommandRegistrar registrar(Setup);

}  // namespace
}  // namespace vorn::cli
