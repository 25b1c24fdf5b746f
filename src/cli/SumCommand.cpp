// vorn sum: the CRC-32 of files as the core file publishes it (PatcherSum, ClientSum, client<N>_sum).
#include <cstdio>
#include <string>
#include <vector>

#include "cli/ArchiveTool.h"
#include "cli/Commands.h"
#include "platform/File.h"
#include "platform/FileSystem.h"
#include "process/Crc32.h"

namespace vorn::cli {
namespace {

std::vector<std::string>& Files() {
  static std::vector<std::string> files;
  return files;
}

int PrintSums() {
  for (const std::string& path : Files()) {
    // FileCrc32 reads a file it cannot open as empty; a sum of nothing would be published by mistake.
    if (!FileExists(path) || !File::Open(path, FileMode::kRead)) throw ToolInputError("cannot read " + path);
    std::printf("%s  %s\n", FormatCrc32(FileCrc32(path)).c_str(), path.c_str());
  }
  return kExitOk;
}

void Setup(CLI::App& app) {
  CLI::App* sum = app.add_subcommand(
      "sum", "Print the CRC-32 of each file as PatcherSum, ClientSum and client<N>_sum take it");
  sum->add_option("FILE", Files(), "the new patcher, game program or star file")->required();
  sum->callback([] { RunTool(PrintSums); });
}

const CommandRegistrar registrar(Setup);

}  // namespace
}  // namespace vorn::cli
