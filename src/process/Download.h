// One download of a patch run: what it fetches, and what it hands to its completion routine.
#pragma once

#include <cstdint>
#include <string>

namespace vorn {

class TPatchRun;

// What the fetcher hands to a completion routine.
struct TParameter {
  int32_t Number = 0;
  uint8_t Stage = 0;
  uint8_t Target = 0;
  std::string LocalFile;  // where the bytes are; empty when they are in Data
  std::string Data;
};

using FetchCallback = void (*)(TPatchRun& run, const TParameter& parameter);

struct DownloadJob {
  std::string source;
  uint8_t stage;
  FetchCallback callback;
  int32_t number;
  uint8_t target;
};

// What a download brought: the bytes of the file, kept ones of an earlier attempt or run included, and
// those that came over the network in this run.
struct Received {
  uint64_t file = 0;
  uint64_t network = 0;
};

}  // namespace vorn
