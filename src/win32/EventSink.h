// The events of an ActiveX control: a dispatch sink attached to the control's connection point for one
// outgoing interface, handing every event to a handler on the thread that fires it (the UI thread for the
// apartment-threaded controls used here).
#pragma once

#include <ocidl.h>
#include <windows.h>

#include <functional>

namespace vorn {

class TEventSink {
 public:
  // `params` holds the event's arguments in reverse order, as dispatch calls do.
  using Handler = std::function<void(DISPID event, DISPPARAMS& params)>;

  TEventSink() = default;
  TEventSink(const TEventSink&) = delete;
  TEventSink& operator=(const TEventSink&) = delete;
  ~TEventSink() { Disconnect(); }

  // Attaches to `source`'s events of interface `events`; false when the control does not offer them.
  bool Connect(IUnknown* source, REFIID events, Handler handler);
  // No event reaches the handler after this.
  void Disconnect();

 private:
  class TDispatch;

  IConnectionPoint* point_ = nullptr;
  TDispatch* sink_ = nullptr;
  DWORD cookie_ = 0;
};

}  // namespace vorn
