// The self-replacement handshake between the old patcher (O), the downloaded new copy "tmp.exe" (N) and the
// new copy relaunched under the old name (R). The processes meet only through the file system; each side
// retries once a second for about ten seconds instead of waiting on process handles.
#pragma once

#include <functional>
#include <string>

namespace vorn {

struct AppPaths {
  std::string ExePath;  // full path of the running executable
  std::string ExeDir;   // its directory, ending with a separator
  std::string ExeName;  // its file name

  static AppPaths FromExecutable(const std::string& exe_path);
};

inline constexpr const char* kNewCopyName = "tmp.exe";
inline constexpr const char* kReplaceSwitch = "@idunno";
inline constexpr const char* kRelaunchedSwitch = "@ucu";
inline constexpr int kHandshakeAttempts = 11;
inline constexpr int kHandshakeWaitMs = 1000;

using SleepFunction = std::function<void(int milliseconds)>;
void SleepMs(int milliseconds);

// Step A, in O: the command line that starts the downloaded copy so that it replaces O.
std::string ReplaceCommandLine(const AppPaths& paths);

// Step B, in N: puts the running executable in place of `target_name` (a name in ExeDir), retrying while the
// old program still runs, then relaunches the target with the relaunch switch, whether or not a copy
// succeeded. Returns whether the copy succeeded.
bool ReplaceAndRelaunch(const AppPaths& paths, const std::string& target_name,
                        const SleepFunction& sleep = SleepMs);

// Step C, in R: removes the leftover "tmp.exe", retrying while N has not yet ended. Returns whether it is
// gone.
bool RemoveNewCopy(const AppPaths& paths, const SleepFunction& sleep = SleepMs);

}  // namespace vorn
