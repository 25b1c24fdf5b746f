/*
 * Decides when the news box may appear and cuts a link's address out of its HTML by plain text
 * search, without parsing the markup.
 */
#include "ui/NewsBox.h"

#include <algorithm>
#include <cctype>

namespace vorn {
namespace {

// Only `text` is lowered, so `prefix` must be given in lower case.
bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() &&
         std::equal(prefix.begin(), prefix.end(), text.begin(), [](char wanted, char c) {
           return std::tolower(static_cast<unsigned char>(c)) == wanted;
         });
}

}  // namespace

bool TNewsBox::NavigateComplete() {
  // The failure flag is never cleared, but a box already visible stays so even though this returns
  // false.
  if (failed_) return false;
  visible_ = true;
  return true;
}

std::optional<std::string> NewsLinkAddress(std::string_view outer_html) {
  constexpr std::string_view kHref = "href=";
  size_t href = outer_html.find(kHref);
  if (href == std::string_view::npos) return {};
  std::string_view value = outer_html.substr(href + kHref.size());
  size_t close = value.find('>');
  // Without a closing ">" the value becomes empty, fails the prefix test below and yields nothing.
  value = close == std::string_view::npos ? std::string_view() : value.substr(0, close);
  if (value.starts_with('"')) value.remove_prefix(1);
  value = value.substr(0, value.find('"'));
  if (!StartsWithNoCase(value, "http://") && !StartsWithNoCase(value, "https://")) return {};
  return std::string(value);
}

}  // namespace vorn
