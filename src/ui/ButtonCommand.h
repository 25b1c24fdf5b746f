// What a click on a launch or custom button asks the window to do. The window carries the command out:
// it opens documents and addresses through the shell, starts programs, shows the message box, minimises
// or closes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vorn {

enum class ButtonEffect {
  kNothing,
  kOpenAddress,     // shell "open", the window as owner, shown normally (a web address)
  kOpenDocument,    // shell "open", no owner, shown in its current size and position (a file or program)
  kOpenMaximised,   // shell "open", the window as owner, shown maximised (a link of the news box)
  kShowMessage,     // modal message box "Vorn Patcher" with one OK button; `target` is the text
  kMinimise,        // minimise the application
  kClose,           // close the window (the close check decides)
  kLaunchAndClose,  // start `target`, a complete command line, without waiting, then close the window
};

struct TButtonCommand {
  ButtonEffect effect = ButtonEffect::kNothing;
  std::string target;
  bool operator==(const TButtonCommand&) const = default;
};

// The data a custom button of [Skin] carries.
struct TButtonData {
  uint8_t Mode = 0;
  std::string Action;
  std::string Parameter;
};

// The command line that starts `program` with `parameters`: the program quoted, one blank, the parameters.
std::string LaunchCommandLine(std::string_view program, std::string_view parameters);

// Start, a Star Clone button and a custom button of mode 5 launch only after a run ended successfully.
TButtonCommand LaunchCommand(bool ready_to_start, std::string_view program, std::string_view parameters);

// Modes 0 to 5 of a custom button; every other mode does nothing.
TButtonCommand CustomButtonCommand(const TButtonData& data, bool ready_to_start);

// The number after the first "_" of a control's name (Star Clone buttons are "SButton_0", "SButton_1", ...),
// kept in 8 bits; 0 when the name has no "_" or no number follows it.
uint8_t ButtonIndexFromName(std::string_view name);

}  // namespace vorn
