#include "process/KeptRelease.h"

#include <memory>

#include "platform/File.h"

namespace vorn {

uint64_t TKeptRelease::Read() {
  std::unique_ptr<File> file = storage_.Exists(path_) ? storage_.Open(path_, FileMode::kRead) : nullptr;
  std::string text;
  if (!file || !file->ReadAll(text) || text.size() > 21 || text.empty() || text.back() != '\n') return 0;
  uint64_t version = 0;
  for (size_t i = 0; i + 1 < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return 0;
    version = version * 10 + static_cast<uint64_t>(text[i] - '0');
  }
  return version;
}

void TKeptRelease::Save(uint64_t version) {
  WriteWholeFile(storage_, path_, std::to_string(version) + "\n");
}

}  // namespace vorn
