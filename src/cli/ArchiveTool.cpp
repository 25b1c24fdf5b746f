/*
 * Wraps a command's work so that its return value or exception becomes the exit code, and gives
 * that work its inputs, scratch space, output replacement and progress line. Bad input is thrown
 * as ToolInputError from the reading and listing helpers and travels up to RunTool, which tells it
 * apart from other failures. Scratch folders and progress lines clean up in their destructors, so
 * they also end properly when an exception unwinds the work.
 */
#include "cli/ArchiveTool.h"

#include <cstdio>
#include <filesystem>
#include <random>

#include "cli/Commands.h"
#include "platform/Console.h"
#include "platform/File.h"
#include "platform/FileSystem.h"

namespace vorn::cli {
namespace {

// Recurses depth first, pushing a folder before its content so parents precede children; "data"
// inside "site/" yields folder "data", then file "data\a.txt" with path "site/data/a.txt".
void ListFolder(const std::string& dir, const std::string& prefix, SourceTree& tree) {
  for (const DirEntry& item : ListDirectory(dir)) {
    // A folder given with its trailing separator ("site/") names its files without a doubled one.
    const bool separated = dir.ends_with('/') || dir.ends_with('\\');
    std::string path = dir + (separated ? "" : "/") + item.name;
    if (item.is_directory) {
      tree.folders.push_back(prefix + item.name);
      ListFolder(path, prefix + item.name + "\\", tree);
    } else {
      tree.files.push_back({prefix + item.name, path});
    }
  }
}

}  // namespace

ScratchFolder::ScratchFolder() {
  std::random_device random;
  std::filesystem::path root;
  // create_directory returns false when the folder already exists, so a number already in use is
  // drawn again rather than shared.
  do {
    root = std::filesystem::temp_directory_path() / ("vorn-" + std::to_string(random()));
  } while (!std::filesystem::create_directory(root));
  root_ = root.string();
}

ScratchFolder::~ScratchFolder() {
  std::error_code ignored;
  std::filesystem::remove_all(root_, ignored);
}

std::string ScratchFolder::Path(const std::string& name) const {
  return (std::filesystem::path(root_) / name).string();
}

void RunTool(const std::function<int()>& work) {
  try {
    SetExitCode(work());
  } catch (const ToolInputError& error) {
    PrintError(error.what());
    SetExitCode(kExitUsage);
  } catch (const std::exception& error) {
    PrintError(error.what());
    SetExitCode(kExitFailed);
  }
}

std::string ReadInputFile(const std::string& path) {
  std::string error = "not a file";
  auto file = FileExists(path) ? File::Open(path, FileMode::kRead, &error) : nullptr;
  std::string bytes;
  if (!file || !file->ReadAll(bytes)) throw ToolInputError("cannot read " + path + ": " + error);
  return bytes;
}

SourceTree ListSourceTree(const std::string& dir) {
  if (!DirectoryExists(dir)) throw ToolInputError("not a folder: " + dir);
  SourceTree tree;
  ListFolder(dir, "", tree);
  return tree;
}

void WriteThroughTemp(const std::string& out, const std::function<void(const std::string& temp)>& write) {
  const std::string temp = out + ".vorn.tmp";
  try {
    write(temp);
    // Thrown inside the try so that a failed rename also removes the temporary file.
    if (!RenameOver(temp, out)) throw std::runtime_error("cannot replace " + out);
  } catch (...) {
    RemoveFile(temp);
    throw;
  }
}

ToolProgress::ToolProgress(std::string what, uint64_t total)
    : what_(std::move(what)), total_(total), shown_(StderrIsTerminal() && total > 0) {}

ToolProgress::~ToolProgress() {
  if (shown_) std::fputc('\n', stderr);
}

void ToolProgress::Step() {
  ++done_;
  // The carriage return makes each count overwrite the previous one; the destructor ends the line.
  if (shown_)
    std::fprintf(stderr, "\r%s %llu/%llu", what_.c_str(), static_cast<unsigned long long>(done_),
                 static_cast<unsigned long long>(total_));
}

}  // namespace vorn::cli
