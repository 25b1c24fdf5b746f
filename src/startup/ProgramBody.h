// The process-level start-up shared by the Windows program: find the executable, read the packed settings,
// refuse to run without them, and either serve the self-replacement handshake or hand over to the window.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/Signature.h"
#include "startup/ConfStream.h"
#include "startup/Handshake.h"
#include "startup/Options.h"

namespace vorn {

inline constexpr const char* kMissingConfigurationText =
    "Thank you for using Vorn Patcher but it seems config data is missing.\r\n"
    "Patcher will not function without config data.";

// What a started program holds for its whole life.
struct TProgram {
  AppPaths Paths;
  std::vector<std::string> Arguments;  // the command line without the program itself
  TConfStream Container;               // the block of the running executable
  std::unique_ptr<TOptions> Options;
  std::optional<TPublicKey> PublicKey;  // the operator's, when one is packed
  std::string AppTitle = "Vorn Patcher";
};

// Runs the front end's main window until it closes.
using WindowRunner = std::function<void(TProgram& program)>;

// The program body: reads the configuration of the executable at `exe_path` (or the loose files of the
// current directory), shows the missing-configuration box when there is none, completes the handshake when
// started with "@idunno NAME", and otherwise runs the window. Always returns the exit code 0.
int RunProgramBody(const std::string& exe_path, const std::vector<std::string>& arguments,
                   const WindowRunner& run_window);

}  // namespace vorn
