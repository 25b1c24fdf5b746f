#include "startup/FormatText.h"

namespace vorn {

std::string FormatText(std::string_view format, std::initializer_list<TFormatArg> args) {
  std::string result;
  const TFormatArg* next = args.begin();
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '%') {
      result += format[i];
      continue;
    }
    if (++i == format.size()) return std::string(format);
    char kind = format[i];
    if (kind == '%') {
      result += '%';
      continue;
    }
    if (next == args.end()) return std::string(format);
    const auto& value = (next++)->value();
    if (kind == 's' && std::holds_alternative<std::string_view>(value)) {
      result += std::get<std::string_view>(value);
    } else if ((kind == 'u' || kind == 'd') && std::holds_alternative<uint32_t>(value)) {
      result += std::to_string(std::get<uint32_t>(value));
    } else {
      return std::string(format);
    }
  }
  return result;
}

}  // namespace vorn
