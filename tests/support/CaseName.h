// Names for the cases of a parameterised test. gtest takes only letters, digits and "_" in them, and a
// name must say the case, so that a failure can be looked up and stays the same from one build to the next.
#pragma once

#include <cctype>
#include <string>
#include <string_view>

namespace vorn::test {

// `text` with every run of other characters turned into one "_"; "Empty" for the empty text.
inline std::string CaseName(std::string_view text) {
  std::string name;
  for (char c : text) {
    if (std::isalnum(static_cast<unsigned char>(c)))
      name.push_back(c);
    else if (name.empty() || name.back() != '_')
      name.push_back('_');
  }
  return name.empty() ? "Empty" : name;
}

// The generator for a table whose cases carry their name in a `name` member.
struct NameMember {
  template <typename Info>
  std::string operator()(const Info& info) const {
    return CaseName(info.param.name);
  }
};

}  // namespace vorn::test
