// The most memory this process held at once since the last reset, as the system counts it (resident
// bytes), for tests that bound what a hostile input may cost.
#pragma once

#include <cstdint>
#include <fstream>
#include <optional>
#include <string>

namespace vorn {

// Starts counting the peak afresh; false where the system cannot.
inline bool ResetPeakMemory() {
#ifdef __linux__
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
  return static_cast<bool>(clear.flush());
#else
  return false;
#endif
}

// The peak since ResetPeakMemory, in bytes; nothing where the system does not say.
inline std::optional<uint64_t> PeakMemory() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("VmHWM:")) return std::stoull(line.substr(6)) * 1024;
  return std::nullopt;
}

constexpr uint64_t kMemoryBound = uint64_t{256} << 20;

}  // namespace vorn
