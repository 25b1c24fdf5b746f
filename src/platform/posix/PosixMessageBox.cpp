/*
 * Prints the message to stderr and returns at once: true for kOk, false for other buttons.
 */
#include <cstdio>

#include "platform/MessageBox.h"

namespace vorn {

bool ShowMessageBox(const std::string& caption, const std::string& text, MessageButtons buttons,
                    MessageIcon) {
  std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
  return buttons == MessageButtons::kOk;
}

}  // namespace vorn
