/*
 * Turns a click into a TButtonCommand value and performs nothing itself. Launches pass through
 * LaunchCommand, so ready_to_start holds back a custom button of mode 5, while modes 0 to 4 ignore
 * it.
 */
#include "ui/ButtonCommand.h"

#include <charconv>

namespace vorn {

std::string LaunchCommandLine(std::string_view program, std::string_view parameters) {
  // The quotes keep a program path that contains blanks together as one argument.
  std::string line = "\"";
  line.append(program).append("\" ").append(parameters);
  return line;
}

TButtonCommand LaunchCommand(bool ready_to_start, std::string_view program, std::string_view parameters) {
  if (!ready_to_start) return {};
  return {ButtonEffect::kLaunchAndClose, LaunchCommandLine(program, parameters)};
}

TButtonCommand CustomButtonCommand(const TButtonData& data, bool ready_to_start) {
  switch (data.Mode) {
    case 0:
      return {ButtonEffect::kOpenAddress, data.Action};
    case 1:
      return {ButtonEffect::kOpenDocument, data.Action};
    case 2:
      return {ButtonEffect::kShowMessage, data.Action};
    case 3:
      return {ButtonEffect::kMinimise, {}};
    case 4:
      return {ButtonEffect::kClose, {}};
    case 5:
      return LaunchCommand(ready_to_start, data.Action, data.Parameter);
    default:
      return {};
  }
}

// "SButton_12" gives 12, "SButton_1x" gives 0 because the digits must reach the end, and
// "SButton_300" keeps only the low 8 bits, 44.
uint8_t ButtonIndexFromName(std::string_view name) {
  size_t underscore = name.find('_');
  if (underscore == std::string_view::npos) return 0;
  std::string_view digits = name.substr(underscore + 1);
  int32_t index = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), index);
  if (error != std::errc() || end != digits.data() + digits.size()) return 0;
  return static_cast<uint8_t>(index);
}

}  // namespace vorn
