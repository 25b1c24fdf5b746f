// The most memory this process held at once since the last reset, as the system counts it (resident
// bytes), for tests that bound what a hostile input may cost.
#pragma once

#include <cstdint>
#include <fstream>
#include <optional>
#include <string>

namespace vorn {

// AddressSanitizer maps shadow memory and keeps freed blocks in quarantine: the peak of such a build is not
// the program's own, and is not counted.
#if defined(__SANITIZE_ADDRESS__)
#define VORN_PEAK_UNCOUNTED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VORN_PEAK_UNCOUNTED 1
#endif
#endif

// Starts counting the peak afresh; false where the system cannot.
inline bool ResetPeakMemory() {
#if defined(__linux__) && !defined(VORN_PEAK_UNCOUNTED)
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
