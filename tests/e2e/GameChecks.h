// What end-to-end tests read back from a game folder and a site: the status file's id and the CRC-32 text
// the core file publishes for a program.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "support/TempDir.h"

namespace vorn::e2e {

// The CRC-32 of `bytes` as `PatcherSum` and `ClientSum` give it.
inline std::string Sum(const std::string& bytes) {
  char text[9];
  std::snprintf(text, sizeof text, "%08x",
                static_cast<unsigned>(crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), bytes.size())));
  return text;
}

// The id the status file holds (its bytes 11 to 14); UINT32_MAX when it is no status file of 39 bytes.
inline uint32_t StatusId(const TempDir& game) {
  std::string status = game.Read("vorn.ace");
  if (status.size() != 39) return UINT32_MAX;
  uint32_t id = 0;
  for (int i = 14; i >= 11; --i) id = id << 8 | static_cast<uint8_t>(status[i]);
  return id;
}

}  // namespace vorn::e2e
