// What the archive tools (`vorn mkpatch`, `vorn grf`) share: input errors, reading inputs, writing an
// output through a temporary name, and progress on the terminal.
#pragma once

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace vorn::cli {

// Bad usage or unreadable input: exit code 2. Any other exception is a failure of the work: exit code 1.
class ToolInputError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Runs a tool's work and sets the exit code it returns; an exception becomes one "vorn: ..." line and
// exit code 2 (ToolInputError) or 1.
void RunTool(const std::function<int()>& work);

// The whole content of a file; ToolInputError when it cannot be read.
std::string ReadInputFile(const std::string& path);

struct SourceFile {
  std::string name;  // relative to the source folder, "\" between folders
  std::string path;
};
struct SourceTree {
  std::vector<std::string> folders;  // relative names, parents before children
  std::vector<SourceFile> files;     // sorted by folder walk, then name
};
// Every folder and file under `dir`; ToolInputError when it is not a readable folder.
SourceTree ListSourceTree(const std::string& dir);

// Calls `write` with a temporary name beside `out`, then renames it over `out`; on any failure the
// temporary file is removed and `out` stays as it was.
void WriteThroughTemp(const std::string& out, const std::function<void(const std::string& temp)>& write);

// A private folder in the system's temporary folder for files a tool needs only while it runs; removed
// with its content when the object goes.
class ScratchFolder {
 public:
  ScratchFolder();
  ~ScratchFolder();
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  std::string Path(const std::string& name) const;

 private:
  std::string root_;
};

// A progress line on stderr, shown only when stderr is a terminal so that logs stay readable.
class ToolProgress {
 public:
  ToolProgress(std::string what, uint64_t total);
  ~ToolProgress();
  void Step();

 private:
  std::string what_;
  uint64_t total_;
  uint64_t done_ = 0;
  bool shown_;
};

}  // namespace vorn::cli
