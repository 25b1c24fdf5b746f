// vorn pack: writes the resource block (configuration, language text, skin images) into a copy of the
// patcher executable, lists the block of a packed executable and reads an entry back out.
#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "cli/ArchiveTool.h"
#include "cli/Commands.h"
#include "cli/KeyFiles.h"
#include "cli/PackChecks.h"
#include "platform/File.h"
#include "platform/FileSystem.h"
#include "startup/ConfStream.h"
#include "startup/ConfWriter.h"
#include "startup/PackedKey.h"

namespace vorn::cli {
namespace {

struct PackOptions {
  std::string exe, out, conf, lang, skin, list, public_key;
  std::vector<std::string> images;
  std::vector<std::string> extract;  // FILE NAME OUT
};

PackOptions& Options() {
  static PackOptions options;
  return options;
}

// A name the format cannot hold is bad input like an unreadable file.
void AddEntry(TConfWriter& writer, const std::string& name, std::string_view data) {
  try {
    writer.Add(name, data);
  } catch (const EConfStreamError& error) {
    throw ToolInputError(error.what());
  }
}

// A configuration or language text: refused when it is no settings text, warned about for keys that
// nothing reads.
std::string ReadSettingsText(const std::string& path) {
  std::string text = ReadInputFile(path);
  RequireSettingsText(path, text);
  for (const std::string& warning : UnknownSettingKeys(path, text))
    std::fprintf(stderr, "vorn: warning: %s\n", warning.c_str());
  return text;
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
  const std::string conf = ReadSettingsText(options.conf);
  if (std::vector<std::string> problems = SettingsThatCannotWork(conf); !problems.empty()) {
    std::string text;
    for (const std::string& problem : problems) text += (text.empty() ? "" : "; ") + problem;
    throw ToolInputError(options.conf + ": " + text);
  }
  AddEntry(writer, "conf", conf);
  if (!options.lang.empty()) AddEntry(writer, "lang", ReadSettingsText(options.lang));
  if (!options.public_key.empty())
    AddEntry(writer, kPublicKeyEntry, ReadPublicKey(options.public_key).Text());
  if (!options.skin.empty()) {
    // Skin files are named by their path relative to the folder, with "/" between folders.
    for (SourceFile& file : ListSourceTree(options.skin).files) {
      std::replace(file.name.begin(), file.name.end(), '\\', '/');
      AddEntry(writer, file.name, ReadInputFile(file.path));
    }
  }
  // Named images come last, so they replace a skin file of the same name.
  for (const std::string& image : options.images) {
    size_t equals = image.find('=');
    if (equals == 0 || equals == std::string::npos)
      throw ToolInputError("--image needs NAME=FILE, got " + image);
    AddEntry(writer, image.substr(0, equals), ReadInputFile(image.substr(equals + 1)));
  }
  // The window reads its pictures from the block: one that is named but not packed would be missing.
  std::vector<std::string> missing =
      MissingImages(conf, [&](const std::string& name) { return writer.Has(name); });
  if (!missing.empty()) {
    std::string names;
    for (const std::string& name : missing) names += (names.empty() ? "" : ", ") + name;
    throw ToolInputError(options.conf + " names images that are not packed: " + names +
                         " (add them with --skin or --image NAME=FILE)");
  }
  return writer;
}

// Copies the executable beside the output and replaces the copy's block; the output appears only once the
// copy is complete.
int Pack(const PackOptions& options) {
  RequireWindowsProgram(options.exe, ReadInputFile(options.exe).substr(0, 2));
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

// Writes one entry of a packed executable's block to a file, as it was packed.
int Extract(const std::string& path, const std::string& name, const std::string& out) {
  TConfStream stream;
  std::string data;
  try {
    if (!OpenBlock(stream, path)) throw ToolInputError(path + " carries no resource block");
    if (stream.FindEntry(name) < 0) throw ToolInputError(path + " holds no entry \"" + name + "\"");
    stream.Extract(name, data);
  } catch (const EConfStreamError& error) {
    throw std::runtime_error(error.what());
  }
  WriteThroughTemp(out, [&](const std::string& temp) {
    std::string error;
    auto file = File::Open(temp, FileMode::kCreate, &error);
    if (!file || !file->WriteAt(0, data.data(), data.size()) || !file->Flush())
      throw std::runtime_error("cannot write " + temp + (error.empty() ? "" : ": " + error));
  });
  return kExitOk;
}

int Run() {
  const PackOptions& options = Options();
  const bool packing = !options.exe.empty() || !options.out.empty() || !options.conf.empty() ||
                       !options.lang.empty() || !options.public_key.empty() || !options.images.empty() ||
                       !options.skin.empty();
  if (int(!options.list.empty()) + int(!options.extract.empty()) + int(packing) > 1)
    throw ToolInputError("pack takes one of: the packing options, --list FILE, --extract FILE NAME OUT");
  if (!options.list.empty()) return List(options.list);
  if (!options.extract.empty()) return Extract(options.extract[0], options.extract[1], options.extract[2]);
  std::string missing;
  for (const auto& [name, value] : {std::pair<const char*, const std::string&>{"--exe", options.exe},
                                    {"--out", options.out},
                                    {"--conf", options.conf}})
    if (value.empty()) missing += (missing.empty() ? "" : ", ") + std::string(name);
  if (!missing.empty())
    throw ToolInputError("pack is missing " + missing +
                         " (packing needs --exe, --out and --conf; or give --list "
                         "FILE or --extract FILE NAME OUT)");
  return Pack(options);
}

void Setup(CLI::App& app) {
  CLI::App* pack = app.add_subcommand("pack",
                                      "Pack configuration, language text and skin images into a copy "
                                      "of the patcher executable, or list or read out a packed one");
  pack->footer(
      "Packing takes --exe, --out and --conf with the options after them; --list and --extract "
      "each stand alone.");
  PackOptions& options = Options();
  pack->add_option("--list", options.list, "print the entries of FILE's resource block")->type_name("FILE");
  pack->add_option("--extract", options.extract,
                   "write the entry NAME of FILE's resource block (\"conf\", \"lang\" or an image) to OUT")
      ->type_name("FILE NAME OUT")
      ->expected(3);
  pack->add_option("--exe", options.exe, "the patcher executable to copy")->type_name("IN");
  pack->add_option("--out", options.out, "the packed executable to write")->type_name("OUT");
  pack->add_option("--conf", options.conf, "the configuration (entry \"conf\")")->type_name("FILE");
  pack->add_option("--lang", options.lang, "the language text (entry \"lang\")")->type_name("FILE");
  pack->add_option("--public-key", options.public_key,
                   "the operator's public key (entry \"public_key\"): the patcher then uses only files "
                   "signed with its secret key")
      ->type_name("KEYFILE.pub");
  pack->add_option("--image", options.images, "an image entry NAME read from FILE (repeatable)")
      ->type_name("NAME=FILE");
  pack->add_option("--skin", options.skin, "add every file under DIR, named by its path relative to DIR")
      ->type_name("DIR");
  pack->callback([] { RunTool(Run); });
}

const CommandRegistrar registrar(Setup);

}  // namespace
}  // namespace vorn::cli
