// The requests of a terminal to stop a command-line program: Ctrl-C and SIGTERM on POSIX, Ctrl-C, Ctrl-Break
// and closing the console on Windows. The first one calls the handler on a thread of its own, so the
// program can stop in an orderly way; the next one ends the process at once.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace vorn {

class StopSignals {
 public:
  // `why` names the request, e.g. "interrupted (Ctrl-C)".
  using Handler = std::function<void(const std::string& why)>;

  // Catches the requests from now on, in every thread of the process; create it before other threads.
  static std::unique_ptr<StopSignals> Catch(Handler handler);
  // Lets the requests have their usual effect again.
  virtual ~StopSignals() = default;
};

}  // namespace vorn
