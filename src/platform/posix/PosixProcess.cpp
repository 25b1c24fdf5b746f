/*
 * Starts a program in its own process group and returns without waiting for it.
 */
#include <spawn.h>
#include <sys/wait.h>

#include <thread>
#include <vector>

#include "platform/FileSystem.h"
#include "platform/Process.h"

extern char** environ;

namespace vorn {

void LaunchProgram(const std::string& command_line) {
  std::vector<std::string> args = SplitCommandLine(command_line);
  if (args.empty()) return;
  args[0] = NativePath(args[0]);
  std::vector<char*> argv;
  // These pointers lead into the strings of args, which must stay unchanged until posix_spawn
  // returns.
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  // Group 0 makes the child leader of a new group, so Ctrl-C in the parent's terminal does not
  // reach it.
  posix_spawnattr_setpgroup(&attributes, 0);
  pid_t pid;
  if (posix_spawn(&pid, argv[0], nullptr, &attributes, argv.data(), environ) == 0) {
    // The caller never waits; a detached reaper keeps the child from lingering as a zombie.
    std::thread([pid] { waitpid(pid, nullptr, 0); }).detach();
  }
  posix_spawnattr_destroy(&attributes);
}

}  // namespace vorn
