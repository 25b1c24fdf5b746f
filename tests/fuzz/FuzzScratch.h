// A scratch folder per fuzzing process and a helper that puts one input into a file there: the readers
// under test take paths, as they do in the patcher.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace vorn::fuzz {

inline const std::filesystem::path& ScratchDir() {
  // Never destroyed, so that the exit handler below can still use it.
  static const std::filesystem::path* dir = [] {
    auto* path = new std::filesystem::path(std::filesystem::temp_directory_path() /
                                           ("vorn-fuzz-" + std::to_string(getpid())));
    std::filesystem::create_directories(*path);
    // libFuzzer ends with exit() when its time is up, so the folder goes with the process.
    std::atexit([] { std::filesystem::remove_all(ScratchDir()); });
    return path;
  }();
  return *dir;
}

inline std::string WriteInput(const uint8_t* data, size_t size, const char* name) {
  std::string path = (ScratchDir() / name).string();
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data), size);
  return path;
}

}  // namespace vorn::fuzz
