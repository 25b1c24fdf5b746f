#include "startup/SettingsText.h"

#include <cstdint>

#include "platform/AnsiText.h"
#include "startup/MemIni.h"

namespace vorn {

bool IsUtf8(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    auto lead = static_cast<uint8_t>(text[i]);
    if (lead < 0x80) {
      ++i;
      continue;
    }
    // The range of the second byte depends on the lead byte; it rules out overlong forms, surrogates and
    // code points above U+10FFFF. Further bytes are plain continuation bytes.
    size_t length = 0;
    uint8_t low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    } else {
      return false;
    }
    if (text.size() - i < length) return false;
    auto second = static_cast<uint8_t>(text[i + 1]);
    if (second < low || second > high) return false;
    for (size_t k = 2; k < length; ++k)
      if ((static_cast<uint8_t>(text[i + k]) & 0xC0) != 0x80) return false;
    i += length;
  }
  return true;
}

std::string DecodeSettingsText(std::string_view text) {
  text = WithoutByteOrderMark(text);
  return IsUtf8(text) ? std::string(text) : AnsiToUtf8(text);
}

}  // namespace vorn
