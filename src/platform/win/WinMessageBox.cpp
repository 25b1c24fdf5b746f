/*
 * Shows a system message box with UTF-8 texts and blocks until the user answers.
 */
#include <windows.h>

#include "platform/MessageBox.h"
#include "platform/win/WinText.h"

namespace vorn {

bool ShowMessageBox(const std::string& caption, const std::string& text, MessageButtons buttons,
                    MessageIcon icon) {
  UINT style = buttons == MessageButtons::kYesNo ? MB_YESNO : MB_OK;
  if (icon == MessageIcon::kQuestion) style |= MB_ICONQUESTION;
  if (icon == MessageIcon::kInformation) style |= MB_ICONINFORMATION;
  int answer = MessageBoxW(nullptr, Utf8ToWide(text).c_str(), Utf8ToWide(caption).c_str(), style);
  // No gives false, and so does the 0 that MessageBoxW returns when it fails.
  return answer == IDYES || answer == IDOK;
}

}  // namespace vorn
