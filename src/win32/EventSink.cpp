/*
 * Connects a handler to a control's events through a reference-counted dispatch object. Connect
 * finds the connection point and advises it with a new sink; the control then calls Invoke, which
 * passes each event on. Disconnect undoes this in any state, including a half-finished Connect.
 */
#include "win32/EventSink.h"

#include <utility>

namespace vorn {

// The COM object the control calls. Its reference count is the control's business; the handler is
// dropped at disconnection, so a late call from the control finds nothing to run.
class TEventSink::TDispatch final : public IDispatch {
 public:
  TDispatch(REFIID events, Handler handler) : events_(events), handler_(std::move(handler)) {}

  void Detach() { handler_ = nullptr; }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    if (!object) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IDispatch || iid == events_) {
      *object = static_cast<IDispatch*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }

  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
    if (count) *count = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID event, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*,
                                   UINT*) override {
    if (handler_ && params) {
      AddRef();  // the handler may disconnect this sink
      // Detach empties handler_, which could destroy the function while it is still running; the
      // copy lives until the call returns.
      Handler handler = handler_;
      handler(event, *params);
      Release();
    }
    return S_OK;
  }

 private:
  IID events_;
  Handler handler_;
  // Starts at one for the reference that sink_ holds, given up in Disconnect; the control counts
  // its own on top.
  ULONG references_ = 1;
};

bool TEventSink::Connect(IUnknown* source, REFIID events, Handler handler) {
  Disconnect();
  IConnectionPointContainer* container = nullptr;
  if (!source ||
      FAILED(source->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&container))))
    return false;
  HRESULT found = container->FindConnectionPoint(events, &point_);
  // The container is needed only for the lookup; the connection point found carries its own
  // reference.
  container->Release();
  if (FAILED(found)) {
    point_ = nullptr;
    return false;
  }
  sink_ = new TDispatch(events, std::move(handler));
  if (FAILED(point_->Advise(sink_, &cookie_))) {
    // While cookie_ is still 0 this skips Unadvise and just releases the point and the sink.
    Disconnect();
    return false;
  }
  return true;
}

void TEventSink::Disconnect() {
  if (point_ && cookie_) point_->Unadvise(cookie_);
  if (point_) point_->Release();
  if (sink_) {
    sink_->Detach();
    sink_->Release();
  }
  // Clearing the members makes a repeated call harmless, such as the destructor's after an
  // explicit Disconnect.
  point_ = nullptr;
  sink_ = nullptr;
  cookie_ = 0;
}

}  // namespace vorn
