// The news box: a browser showing the operator's page, hidden until its first page has loaded without an
// error, and the address a new-window link of that page asks for.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vorn {

class TNewsBox {
 public:
  // A navigation failed: a box not shown yet is never shown.
  void NavigateError() { failed_ = true; }
  // A navigation completed (frames included). True when the box is to be shown and the page's border
  // removed; once shown the box stays shown.
  bool NavigateComplete();

  bool Visible() const { return visible_; }

 private:
  bool failed_ = false;
  bool visible_ = false;
};

// The address to open in the default browser for the active element of a page asking for a new window,
// taken from its outer HTML: what follows the first "href=" up to the next ">", without the quotes of a
// double-quoted value (an unquoted value keeps everything up to the ">"). The page comes from the network,
// so only web addresses ("http://" or "https://", any letter case) are opened; for anything else, nothing.
std::optional<std::string> NewsLinkAddress(std::string_view outer_html);

}  // namespace vorn
