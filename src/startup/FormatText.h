// Formatting of the texts operators may replace (status line, final message, the defragment question).
// Such a text is checked against the arguments the caller passes before anything is substituted, so a
// text with a stray "%" or a placeholder of the wrong kind is shown as written instead of failing.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <variant>

namespace vorn {

// One argument of FormatText: a text (for "%s") or an unsigned number (for "%u" and "%d").
class TFormatArg {
 public:
  TFormatArg(std::string_view text) : value_(text) {}
  TFormatArg(const std::string& text) : value_(std::string_view(text)) {}
  TFormatArg(const char* text) : value_(std::string_view(text)) {}
  TFormatArg(uint32_t number) : value_(number) {}

  const std::variant<std::string_view, uint32_t>& value() const { return value_; }

 private:
  std::variant<std::string_view, uint32_t> value_;
};

// Replaces the placeholders by the arguments in order and "%%" by "%". A placeholder is printf's
// "%[-0][width][.precision]kind" with the kind "s" for a text (the precision cuts it) or "u", "d", "x", "X"
// for a number (the precision is the least count of digits); width and precision are at most 255.
// Arguments beyond the last placeholder are ignored. When any placeholder is of another form, has no
// argument left, or does not fit its argument's kind, `format` is returned unchanged.
std::string FormatText(std::string_view format, std::initializer_list<TFormatArg> args);

}  // namespace vorn
