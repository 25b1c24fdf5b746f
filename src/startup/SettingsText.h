// The one decoding of a configuration or language text. Operators save these texts in whatever their
// editor writes: UTF-8, with or without a byte-order mark, or the ANSI code page. Each is decoded once, on
// reading, into the UTF-8 that the window, file names, command lines and the terminal all take.
#pragma once

#include <string>
#include <string_view>

namespace vorn {

// True when `text` is well-formed UTF-8: no stray continuation byte, no overlong form, no surrogate and
// nothing above U+10FFFF.
bool IsUtf8(std::string_view text);

// `text` as UTF-8 without a leading byte-order mark: kept as it is when it is valid UTF-8, otherwise read
// in the ANSI code page.
std::string DecodeSettingsText(std::string_view text);

}  // namespace vorn
