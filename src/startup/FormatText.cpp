#include "startup/FormatText.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <optional>

namespace vorn {
namespace {

// Wider fields than any line of the window can show are not a sensible text: the text is shown as written.
constexpr size_t kMaxField = 255;

// One placeholder after its "%": flags "-" and "0", a width, a precision after ".", and the kind.
struct TPlaceholder {
  bool left = false, zeros = false;
  size_t width = 0;
  std::optional<size_t> precision;
  char kind = 0;
};

// Reads digits at `at` into `value`; false when there are more than kMaxField allows.
bool ReadField(std::string_view format, size_t& at, size_t& value) {
  const char* begin = format.data() + at;
  const char* end = format.data() + format.size();
  auto [stop, error] = std::from_chars(begin, end, value);
  if (error == std::errc::invalid_argument) {
    value = 0;
    return true;
  }
  at += static_cast<size_t>(stop - begin);
  return error == std::errc() && value <= kMaxField;
}

std::optional<TPlaceholder> ReadPlaceholder(std::string_view format, size_t& at) {
  TPlaceholder p;
  for (; at < format.size() && (format[at] == '-' || format[at] == '0'); ++at)
    (format[at] == '-' ? p.left : p.zeros) = true;
  if (!ReadField(format, at, p.width)) return std::nullopt;
  if (at < format.size() && format[at] == '.') {
    size_t precision = 0;
    if (!ReadField(format, ++at, precision)) return std::nullopt;
    p.precision = precision;
  }
  if (at == format.size()) return std::nullopt;
  p.kind = format[at];
  return p;
}

// The text of one argument for a placeholder that fits its kind.
std::optional<std::string> Render(const TPlaceholder& p, const TFormatArg& arg) {
  const auto& value = arg.value();
  std::string text;
  bool number = p.kind == 'd' || p.kind == 'u' || p.kind == 'x' || p.kind == 'X';
  if (p.kind == 's' && std::holds_alternative<std::string_view>(value)) {
    std::string_view s = std::get<std::string_view>(value);
    // The precision counts bytes, but never cuts a UTF-8 character in two.
    size_t length = std::min(s.size(), p.precision.value_or(s.size()));
    while (length < s.size() && length > 0 && (static_cast<uint8_t>(s[length]) & 0xC0) == 0x80) --length;
    text = s.substr(0, length);
  } else if (number && std::holds_alternative<uint32_t>(value)) {
    char digits[16];
    int base = p.kind == 'x' || p.kind == 'X' ? 16 : 10;
    char* end = std::to_chars(digits, digits + sizeof digits, std::get<uint32_t>(value), base).ptr;
    text.assign(digits, end);
    if (p.kind == 'X')
      for (char& c : text) c = static_cast<char>(c >= 'a' && c <= 'f' ? c - 'a' + 'A' : c);
    // The precision of a number is its least count of digits.
    if (p.precision && text.size() < *p.precision) text.insert(0, *p.precision - text.size(), '0');
  } else {
    return std::nullopt;
  }
  if (text.size() < p.width) {
    size_t pad = p.width - text.size();
    if (p.left)
      text.append(pad, ' ');
    else
      text.insert(0, pad, number && p.zeros && !p.precision ? '0' : ' ');
  }
  return text;
}

}  // namespace

std::string FormatText(std::string_view format, std::initializer_list<TFormatArg> args) {
  std::string result;
  const TFormatArg* next = args.begin();
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '%') {
      result += format[i];
      continue;
    }
    if (++i == format.size()) return std::string(format);
    if (format[i] == '%') {
      result += '%';
      continue;
    }
    std::optional<TPlaceholder> placeholder = ReadPlaceholder(format, i);
    if (!placeholder || next == args.end()) return std::string(format);
    std::optional<std::string> text = Render(*placeholder, *next++);
    if (!text) return std::string(format);
    result += *text;
  }
  return result;
}

}  // namespace vorn
