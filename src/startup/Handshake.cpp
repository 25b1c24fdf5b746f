#include "startup/Handshake.h"

#include <chrono>

#include "platform/FileSystem.h"
#include "platform/Process.h"
#include "platform/Storage.h"

namespace vorn {

AppPaths AppPaths::FromExecutable(const std::string& exe_path) {
  AppPaths paths;
  paths.ExePath = exe_path;
  size_t slash = exe_path.find_last_of("\\/");
  // The separator stays on the directory, so a file name can be appended directly; a path without
  // one gives an empty directory.
  paths.ExeDir = slash == std::string::npos ? "" : exe_path.substr(0, slash + 1);
  paths.ExeName = slash == std::string::npos ? exe_path : exe_path.substr(slash + 1);
  return paths;
}

void SleepMs(int milliseconds) {
  Storage::System().Sleep(std::chrono::milliseconds(milliseconds));
}

std::string ReplaceCommandLine(const AppPaths& paths) {
  return "\"" + paths.ExeDir + kNewCopyName + "\" " + kReplaceSwitch + " \"" + paths.ExeName + "\"";
}

bool ReplaceAndRelaunch(const AppPaths& paths, const std::string& target_name, const SleepFunction& sleep) {
  const std::string target = paths.ExeDir + target_name;
  bool copied = false;
  for (int attempt = 0; attempt < kHandshakeAttempts; ++attempt) {
    RemoveFile(target);
    if (CopyFileOver(paths.ExePath, target)) {
      copied = true;
      break;
    }
    sleep(kHandshakeWaitMs);
  }
  LaunchProgram("\"" + target + "\" " + kRelaunchedSwitch);
  return copied;
}

bool RemoveNewCopy(const AppPaths& paths, const SleepFunction& sleep) {
  const std::string copy = paths.ExeDir + kNewCopyName;
  if (!FileExists(copy)) return true;
  for (int attempt = 0; attempt < kHandshakeAttempts; ++attempt) {
    if (RemoveFile(copy)) return true;
    // No wait follows the last attempt: 11 attempts make 10 waits, about ten seconds.
    if (attempt + 1 < kHandshakeAttempts) sleep(kHandshakeWaitMs);
  }
  return false;
}

}  // namespace vorn
