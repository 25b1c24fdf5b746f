// FTP addresses come from the settings and the downloaded core file.
#include <cstdlib>
#include <string>

#include "process/Fetcher.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const vorn::FtpAddress address = vorn::ParseFtpUrl(std::string(reinterpret_cast<const char*>(data), size));
  if (address.directory.empty() || address.directory[0] != '/') std::abort();
  return 0;
}
