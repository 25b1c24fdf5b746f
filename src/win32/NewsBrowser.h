// The news box: a web browser control in a child window of the main window, held by a minimal OLE
// container (client site, in-place site and frame), and the navigation events it reports.
#pragma once

#include <windows.h>

#include <functional>
#include <memory>
#include <string>

#include "ui/WindowRegion.h"
#include "win32/EventSink.h"

struct IOleObject;
struct IWebBrowser2;

namespace vorn {

class TNewsBrowser {
 public:
  struct Events {
    std::function<void()> navigate_complete;  // for every completed navigation, frames included
    std::function<void()> navigate_error;
    std::function<void()> new_window;  // the page asked for a new window, which is always refused
  };

  // A hidden browser at `bounds` of `parent`'s client area; nothing when the system has no browser.
  static std::unique_ptr<TNewsBrowser> Create(HWND parent, const TRect& bounds, Events events);
  ~TNewsBrowser();

  void Navigate(const std::string& address);
  void Show();
  // Takes the border off the loaded document's body, when there is one.
  void RemoveBorder();
  // The outer HTML of the document's active element (the link just clicked), or empty.
  std::string ActiveElementHtml();

 private:
  class TSite;

  TNewsBrowser() = default;

  HWND host_ = nullptr;
  TSite* site_ = nullptr;
  IOleObject* object_ = nullptr;
  IWebBrowser2* browser_ = nullptr;
  Events events_;
  TEventSink sink_;
};

}  // namespace vorn
