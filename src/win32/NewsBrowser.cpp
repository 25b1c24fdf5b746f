/*
 * Hosts the system's web browser control in a child window by playing the OLE container for it.
 * Create works in a fixed order: host window, site, control, in-place activation, size, and then
 * the event sink. The site answers the control's questions about where it lives, while navigation
 * events travel through the sink to the callbacks in Events. RemoveBorder and ActiveElementHtml
 * ask for the document anew on each call, so they act on the page loaded at that moment.
 */
#include "win32/NewsBrowser.h"

#include <exdisp.h>
#include <exdispid.h>
#include <mshtml.h>
#include <ole2.h>

#include <utility>

#include "platform/win/WinText.h"
#include "win32/ComHandles.h"

namespace vorn {
namespace {

constexpr wchar_t kHostClass[] = L"TNewsBox";

HWND CreateHost(HWND parent, const TRect& bounds) {
  HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSEXW host_class{};
  host_class.cbSize = sizeof(host_class);
  host_class.lpfnWndProc = DefWindowProcW;
  host_class.hInstance = instance;
  host_class.lpszClassName = kHostClass;
  // The result is not checked: a second box finds the class already registered, and a real failure
  // shows up as a null window from the call below.
  RegisterClassExW(&host_class);
  // Without WS_VISIBLE the box stays hidden until Show.
  return CreateWindowExW(0, kHostClass, L"", WS_CHILD | WS_CLIPCHILDREN | WS_CLIPSIBLINGS, bounds.left,
                         bounds.top, bounds.right - bounds.left, bounds.bottom - bounds.top, parent, nullptr,
                         instance, nullptr);
}

// The HTML document the browser holds, if any.
bool DocumentOf(IWebBrowser2* browser, TComRef<IHTMLDocument2>& document) {
  // The call can succeed and still give null while no page is loaded, and a loaded document need
  // not be HTML, so the pointer and the interface are both tested.
  TComRef<IDispatch> dispatch;
  return SUCCEEDED(browser->get_Document(dispatch.Out())) && dispatch &&
         SUCCEEDED(dispatch->QueryInterface(IID_IHTMLDocument2, document.OutVoid())) && document;
}

}  // namespace

// What the browser control asks of its container: the window it lives in and permission to show itself
// there. Menus, toolbars and borders are refused; the box is a plain rectangle.
class TNewsBrowser::TSite final : public IOleClientSite, public IOleInPlaceSite, public IOleInPlaceFrame {
 public:
  explicit TSite(HWND host) : host_(host) {}

  // IUnknown
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    if (!object) return E_POINTER;
    // Each base has its own vtable, so the pointer must be cast to the very base asked for.
    // IUnknown is answered through IOleClientSite each time, since COM compares that pointer to
    // tell objects apart.
    if (iid == IID_IUnknown || iid == IID_IOleClientSite)
      *object = static_cast<IOleClientSite*>(this);
    else if (iid == IID_IOleWindow || iid == IID_IOleInPlaceSite)
      *object = static_cast<IOleInPlaceSite*>(this);
    else if (iid == IID_IOleInPlaceUIWindow || iid == IID_IOleInPlaceFrame)
      *object = static_cast<IOleInPlaceFrame*>(this);
    else {
      *object = nullptr;
      return E_NOINTERFACE;
    }
    // The caller owns this reference and gives it back with Release.
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }

  // IOleClientSite
  HRESULT STDMETHODCALLTYPE SaveObject() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetMoniker(DWORD, DWORD, IMoniker** moniker) override {
    if (moniker) *moniker = nullptr;
    return E_NOTIMPL;
  }
  // The box offers no container object, so the control cannot look for neighbours through it.
  HRESULT STDMETHODCALLTYPE GetContainer(IOleContainer** container) override {
    if (container) *container = nullptr;
    return E_NOINTERFACE;
  }
  HRESULT STDMETHODCALLTYPE ShowObject() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnShowWindow(BOOL) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE RequestNewObjectLayout() override { return E_NOTIMPL; }

  // IOleWindow, for both the in-place site and the frame
  HRESULT STDMETHODCALLTYPE GetWindow(HWND* window) override {
    if (!window) return E_POINTER;
    *window = host_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE ContextSensitiveHelp(BOOL) override { return E_NOTIMPL; }

  // IOleInPlaceSite
  HRESULT STDMETHODCALLTYPE CanInPlaceActivate() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnInPlaceActivate() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnUIActivate() override { return S_OK; }
  // One object serves as site and frame, so the frame handed out is this site with a reference
  // added for the control. Position and clip both cover the whole client area of the host. A null
  // document window tells the control that the frame and the document window are the same.
  HRESULT STDMETHODCALLTYPE GetWindowContext(IOleInPlaceFrame** frame, IOleInPlaceUIWindow** document,
                                             LPRECT position, LPRECT clip,
                                             LPOLEINPLACEFRAMEINFO info) override {
    if (!frame || !document || !position || !clip || !info) return E_POINTER;
    *frame = this;
    AddRef();
    *document = nullptr;
    GetClientRect(host_, position);
    *clip = *position;
    info->fMDIApp = FALSE;
    // The frame window is the host's parent, although GetWindow answers with the host itself.
    info->hwndFrame = GetParent(host_);
    info->haccel = nullptr;
    info->cAccelEntries = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Scroll(SIZE) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE OnUIDeactivate(BOOL) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnInPlaceDeactivate() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE DiscardUndoState() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE DeactivateAndUndo() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE OnPosRectChange(LPCRECT) override { return S_OK; }

  // IOleInPlaceUIWindow and IOleInPlaceFrame
  HRESULT STDMETHODCALLTYPE GetBorder(LPRECT) override { return INPLACE_E_NOTOOLSPACE; }
  HRESULT STDMETHODCALLTYPE RequestBorderSpace(LPCBORDERWIDTHS) override { return INPLACE_E_NOTOOLSPACE; }
  HRESULT STDMETHODCALLTYPE SetBorderSpace(LPCBORDERWIDTHS) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE SetActiveObject(IOleInPlaceActiveObject*, LPCOLESTR) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE InsertMenus(HMENU, LPOLEMENUGROUPWIDTHS) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetMenu(HMENU, HOLEMENU, HWND) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE RemoveMenus(HMENU) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetStatusText(LPCOLESTR) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE EnableModeless(BOOL) override { return S_OK; }
  // S_FALSE says the keystroke was not used here, so it is not swallowed.
  HRESULT STDMETHODCALLTYPE TranslateAccelerator(LPMSG, WORD) override { return S_FALSE; }

 private:
  HWND host_;
  // Starts at one for the reference TNewsBrowser keeps in site_; the control adds and releases its
  // own.
  ULONG references_ = 1;
};

// An early return destroys the half-built object, so the destructor must cope with each pointer
// still being null. That is why a failed call below sets its pointer back to null.
std::unique_ptr<TNewsBrowser> TNewsBrowser::Create(HWND parent, const TRect& bounds, Events events) {
  std::unique_ptr<TNewsBrowser> news(new TNewsBrowser());
  news->events_ = std::move(events);
  news->host_ = CreateHost(parent, bounds);
  if (!news->host_) return nullptr;
  news->site_ = new TSite(news->host_);
  if (FAILED(CoCreateInstance(CLSID_WebBrowser, nullptr, CLSCTX_INPROC_SERVER, IID_IOleObject,
                              reinterpret_cast<void**>(&news->object_)))) {
    news->object_ = nullptr;
    return nullptr;
  }
  IOleClientSite* site = news->site_;
  // The site has to be set before the activation below, during which the control asks it for its
  // window and position.
  news->object_->SetClientSite(site);
  OleSetContainedObject(news->object_, TRUE);
  RECT area;
  GetClientRect(news->host_, &area);
  if (FAILED(news->object_->DoVerb(OLEIVERB_INPLACEACTIVATE, nullptr, site, 0, news->host_, &area)) ||
      FAILED(news->object_->QueryInterface(IID_IWebBrowser2, reinterpret_cast<void**>(&news->browser_)))) {
    news->browser_ = nullptr;
    return nullptr;
  }
  // Position is relative to the host, so the control fills it from corner to corner.
  news->browser_->put_Left(0);
  news->browser_->put_Top(0);
  news->browser_->put_Width(area.right);
  news->browser_->put_Height(area.bottom);

  // The raw pointer stays valid when the unique_ptr is moved, and the destructor disconnects the
  // sink before anything else goes.
  TNewsBrowser* self = news.get();
  news->sink_.Connect(news->browser_, DIID_DWebBrowserEvents2, [self](DISPID event, DISPPARAMS& params) {
    switch (event) {
      case DISPID_NAVIGATECOMPLETE2:
        self->events_.navigate_complete();
        break;
      case DISPID_NAVIGATEERROR:
        self->events_.navigate_error();
        break;
      // NewWindow2 passes two arguments, the new browser object and the cancel flag, so the flag
      // sits at rgvarg[0] and the object at rgvarg[1]. The flag is written through its reference
      // before the callback runs.
      case DISPID_NEWWINDOW2:
        // The arguments come last to first: the cancel flag is the last one.
        if (params.cArgs >= 1 && V_VT(&params.rgvarg[0]) == (VT_BYREF | VT_BOOL))
          *V_BOOLREF(&params.rgvarg[0]) = VARIANT_TRUE;
        self->events_.new_window();
        break;
    }
  });
  return news;
}

// The sink goes first so that no callback fires during the teardown. The control is closed and
// detached while the site is still alive, because closing can call back into it. The host window
// goes last, since the control's own windows are its children.
TNewsBrowser::~TNewsBrowser() {
  sink_.Disconnect();
  if (browser_) {
    browser_->Stop();
    browser_->Release();
  }
  if (object_) {
    object_->Close(OLECLOSE_NOSAVE);
    object_->SetClientSite(nullptr);
    object_->Release();
  }
  if (site_) site_->Release();
  if (host_) DestroyWindow(host_);
}

void TNewsBrowser::Navigate(const std::string& address) {
  TBstr url(address);
  // An empty variant leaves flags, target frame, post data and headers at their defaults.
  VARIANT none;
  VariantInit(&none);
  browser_->Navigate(url.get(), &none, &none, &none, &none);
}

void TNewsBrowser::Show() {
  // SW_SHOWNA shows the box without activating it, so the keyboard focus stays where it was.
  ShowWindow(host_, SW_SHOWNA);
}

// Goes from document to body to inline style, and does nothing when a link of that chain is
// absent. The style belongs to the loaded page, so another page needs the call again.
void TNewsBrowser::RemoveBorder() {
  TComRef<IHTMLDocument2> document;
  TComRef<IHTMLElement> body;
  TComRef<IHTMLStyle> style;
  if (!DocumentOf(browser_, document) || FAILED(document->get_body(body.Out())) || !body ||
      FAILED(body->get_style(style.Out())) || !style)
    return;
  TBstr none("none");
  style->put_border(none.get());
}

std::string TNewsBrowser::ActiveElementHtml() {
  TComRef<IHTMLDocument2> document;
  TComRef<IHTMLElement> element;
  if (!DocumentOf(browser_, document) || FAILED(document->get_activeElement(element.Out())) || !element)
    return {};
  BSTR html = nullptr;
  if (FAILED(element->get_outerHTML(&html)) || !html) return {};
  // The length comes from the BSTR itself, not from a search for a terminating null. The string
  // belongs to the caller and is freed once it has been converted.
  std::string text = WideToUtf8(std::wstring(html, SysStringLen(html)));
  SysFreeString(html);
  return text;
}

}  // namespace vorn
