/*
 * Hosts a windowed browser as a child window of the UI window that holds the control. SetWindow
 * attaches the control to a window, and once both window and parent are given, InitControl creates
 * the BrowserHandler and asks for a browser over the control's rectangle. After that, SetPos moves
 * the browser's window, FollowVisibility shows it or shrinks it, and focus events are passed to
 * the browser host. The handler is the shared state: every browser access goes through its
 * GetBrowser, which may return null, so each path checks each link first.
 */
#include "ui_components/cef_control/cef_native_control.h"

#include "platform/ui/window.h"
#include "platform/winsys/winsys.h"
#include "ui_components/cef_control/cef_js_bridge.h"

namespace qd_comp {

namespace {

// Style of the browser's child window: visible inside the host and clipped against its siblings
// and its own children.
constexpr DWORD kBrowserStyle = WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN | WS_CLIPSIBLINGS | 0x00010000;
constexpr DWORD kDevToolsStyle = 0x16CF0000;
constexpr int kUseDefault = static_cast<int>(0x80000000);
constexpr int kDevToolsWidth = 900;
constexpr int kDevToolsHeight = 700;

// Stops the host's painting from drawing over the browser's child window; a null window is left
// alone.
void ClipChildrenOf(HWND hwnd) {
  if (!hwnd) return;
  const LONG_PTR style = winsys::GetWindowLongPtr(hwnd, GWL_STYLE);
  winsys::SetWindowLongPtr(hwnd, GWL_STYLE, style | WS_CLIPSIBLINGS | WS_CLIPCHILDREN);
}

}  // namespace

// Force-closes the browser, then clears the handler's host window and delegate. The handler is
// reference-counted and the browser keeps it as its client, so without this a later callback could
// reach this destroyed control.
CefNativeControl::~CefNativeControl() {
  if (!m_browserHandler) return;
  if (CefRefPtr<CefBrowser> browser = m_browserHandler->GetBrowser()) {
    if (auto host = browser->GetHost()) host->CloseBrowser(true);
  }
  m_browserHandler->SetHostWindow(nullptr);
  m_browserHandler->SetHandlerDelegate(nullptr);
}

// Only the first call with no handler clips the host, creates the handler, links it to the host
// and this control, and asks for the browser. Later calls only make sure the JS bridge exists.
void CefNativeControl::InitControl() {
  if (!m_browserHandler) {
    ClipChildrenOf(HostWindow());
    m_browserHandler = new BrowserHandler;
    m_browserHandler->SetHostWindow(HostWindow());
    m_browserHandler->SetHandlerDelegate(this);
    ReCreateBrowser();
  }
  if (!m_jsBridge) m_jsBridge = std::make_shared<CefJSBridge>();
}

// Does nothing without a handler or when a browser already exists, so repeated calls never make a
// second browser. The control's rectangle becomes the window's place, e.g. rc {10,20,410,320}
// gives x 10, y 20, width 400, height 300.
void CefNativeControl::ReCreateBrowser() {
  if (!m_browserHandler || m_browserHandler->GetBrowser()) return;
  const RECT rc = GetPos();
  CefWindowInfo info;
  info.style = kBrowserStyle;
  info.x = rc.left;
  info.y = rc.top;
  info.width = rc.right - rc.left;
  info.height = rc.bottom - rc.top;
  info.parent_window = HostWindow();
  CefBrowserSettings settings;
  // This call does not return the browser; the handler is what later hands it out through
  // GetBrowser.
  CefBrowserHost::CreateBrowser(info, m_browserHandler.get(), CefString(), settings, nullptr,
                                nullptr);
}

// Walks handler, then browser, then host; any missing link gives null, which callers take as
// nothing to move or show.
HWND CefNativeControl::BrowserWindowHandle() const {
  if (!m_browserHandler) return nullptr;
  CefRefPtr<CefBrowser> browser = m_browserHandler->GetBrowser();
  if (!browser) return nullptr;
  auto host = browser->GetHost();
  return host ? host->GetWindowHandle() : nullptr;
}

// The handler and any existing browser window move to the new host before the base class records
// it. InitControl runs last, only when both window and parent are given, so a null window just
// clears the handler's host.
void CefNativeControl::SetWindow(ui::Window* window, ui::Box* parent) {
  const HWND hwnd = window ? window->GetHWND() : nullptr;
  if (m_browserHandler) m_browserHandler->SetHostWindow(hwnd);
  // With a null new window the browser stays under its old parent.
  if (HWND browserWindow = BrowserWindowHandle(); browserWindow && hwnd) {
    winsys::SetParent(browserWindow, hwnd);
  }
  ClipChildrenOf(hwnd);
  CefControlBase::SetWindow(window, parent);
  if (window && parent) InitControl();
}

// The base class records the rectangle first; any browser window then gets the same rectangle with
// its z-order kept.
void CefNativeControl::SetPos(const RECT& rc) {
  CefControlBase::SetPos(rc);
  if (HWND browserWindow = BrowserWindowHandle()) {
    winsys::SetWindowPos(browserWindow, nullptr, rc.left, rc.top, rc.right - rc.left,
                         rc.bottom - rc.top, SWP_NOZORDER);
  }
}

// Showing does not resize; the window keeps whatever size it last had.
void CefNativeControl::FollowVisibility(bool visible) {
  HWND browserWindow = BrowserWindowHandle();
  if (!browserWindow) return;
  if (visible) {
    winsys::ShowWindow(browserWindow, SW_SHOW);
  } else {
    // Shrunk where it is rather than hidden.
    winsys::SetWindowPos(browserWindow, nullptr, 0, 0, 0, 0,
                         SWP_NOACTIVATE | SWP_NOZORDER | SWP_NOMOVE);
  }
}

// Only focus gain (true) and loss (false) reach the browser host; every event, forwarded or not,
// still goes to the base class.
void CefNativeControl::HandleEvent(ui::EventArgs* args) {
  if (m_browserHandler) {
    if (CefRefPtr<CefBrowser> browser = m_browserHandler->GetBrowser()) {
      if (args->Type == ui::kEventSetFocus || args->Type == ui::kEventKillFocus) {
        if (auto host = browser->GetHost()) host->SetFocus(args->Type == ui::kEventSetFocus);
      }
    }
  }
  CefControlBase::HandleEvent(args);
}

// Always returns true. Does nothing while the tools are open or without a handler. With no browser
// yet, the request goes to ShowDevViewLater. Otherwise the tools get their own BrowserHandler as
// client, and DevToolsOpened records that they are open.
bool CefNativeControl::ShowDevView(ui::Control*) {
  if (m_devToolsOpened) return true;
  if (!m_browserHandler) return true;
  CefRefPtr<CefBrowser> browser = m_browserHandler->GetBrowser();
  if (!browser) {
    ShowDevViewLater(nullptr);
    return true;
  }
  CefWindowInfo info;
  info.window_name = CefString("cef_devtools");
  info.style = kDevToolsStyle;
  info.x = kUseDefault;
  info.y = kUseDefault;
  info.width = kDevToolsWidth;
  info.height = kDevToolsHeight;
  CefBrowserSettings settings;
  CefRefPtr<BrowserHandler> toolsClient = new BrowserHandler;
  if (auto host = browser->GetHost()) {
    host->ShowDevTools(info, toolsClient.get(), settings, CefPoint{0, 0});
  }
  DevToolsOpened();
  return true;
}

}  // namespace qd_comp
