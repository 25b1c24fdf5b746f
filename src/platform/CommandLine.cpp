/*
 * Splits one command line into arguments by the Windows quoting rules. A single pass builds the
 * current argument and stores it at a space or tab outside quotes, or at the end.
 */
#include "platform/Process.h"

namespace vorn {

std::vector<std::string> SplitCommandLine(const std::string& command_line) {
  std::vector<std::string> args;
  std::string current;
  bool in_token = false, quoted = false;
  size_t i = 0;
  while (i < command_line.size()) {
    char c = command_line[i];
    if (c == '\\') {
      size_t slashes = 0;
      while (i < command_line.size() && command_line[i] == '\\') ++slashes, ++i;
      if (i < command_line.size() && command_line[i] == '"') {
        // Before a quote, backslashes count in pairs: three give one backslash and a literal
        // quote, two give one backslash and leave the quote to open or close a quoted part.
        current.append(slashes / 2, '\\');
        if (slashes % 2 == 1) {
          current += '"';
          ++i;
        }
      } else {
        current.append(slashes, '\\');
      }
      in_token = true;
      continue;
    }
    if (c == '"') {
      // Inside quotes, a doubled quote stands for one literal quote.
      if (quoted && i + 1 < command_line.size() && command_line[i + 1] == '"') {
        current += '"';
        i += 2;
        continue;
      }
      quoted = !quoted;
      // Marks a token even when nothing is between the quotes, so "" yields an empty argument.
      in_token = true;
      ++i;
      continue;
    }
    if ((c == ' ' || c == '\t') && !quoted) {
      if (in_token) args.push_back(current);
      current.clear();
      in_token = false;
      ++i;
      continue;
    }
    current += c;
    in_token = true;
    ++i;
  }
  if (in_token) args.push_back(current);
  return args;
}

}  // namespace vorn
