#pragma once

#include <string>

namespace vorn {

enum class MessageButtons { kOk, kYesNo };
enum class MessageIcon { kNone, kQuestion, kInformation };

// Shows a modal message box with no owner window and waits until it is dismissed. Returns true for Yes
// (and for OK). Where no window system exists, the text goes to standard error and Yes/No answers No.
bool ShowMessageBox(const std::string& caption, const std::string& text, MessageButtons buttons,
                    MessageIcon icon);

}  // namespace vorn
