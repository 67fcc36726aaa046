/*
 * Implements the fake browser library that tests drive step by step. FakeLibrary stores each
 * creation request and builds a FakeBrowser only when a test calls Create or CreateFor. Each
 * browser owns a host and two frames that point back at it by raw pointer. The static event
 * helpers fetch the browser's current client and call its handlers on the calling thread. Frames,
 * host and browser log each client call under their own mutex, and tests read copies of those
 * logs. BeforeClose and Shutdown swap the client out of the browser, which ends the mutual
 * references between a client and its browsers.
 */
#include "tests/browser/fake_browser.h"

#include <thread>
#include <utility>

#include "platform/winsys/winsys.h"

namespace fake_cef {

// ---- FakeFrame ----

CefString FakeFrame::GetURL() {
  // The URL is locked because SetURL may run on another thread, for example through AddressChange
  // inside OnOtherThread.
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_url;
}

CefRefPtr<CefBrowser> FakeFrame::GetBrowser() { return m_browser; }

void FakeFrame::LoadURL(const CefString& url) {
  std::lock_guard<std::mutex> lock(m_mutex);
  // Only records the address; the frame's URL stays unchanged until a test calls SetURL or
  // AddressChange.
  m_loads.push_back(url.ToString());
}

void FakeFrame::ExecuteJavaScript(const CefString& code, const CefString& scriptUrl, int line) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_scripts.push_back(Script{code.ToString16(), scriptUrl.ToString16(), line});
}

void FakeFrame::SendProcessMessage(CefProcessId target, CefRefPtr<CefProcessMessage> message) {
  // Messages to any other process are dropped without a record, so Sent() lists renderer-bound
  // messages only.
  if (target != PID_RENDERER) return;
  std::lock_guard<std::mutex> lock(m_mutex);
  m_sent.push_back(message);
}

void FakeFrame::SetURL(const std::string& url) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_url = CefString(url);
}

// Returns a copy taken under the lock, so a test can inspect it while other threads keep
// appending.
std::vector<std::string> FakeFrame::Loads() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_loads;
}

std::vector<FakeFrame::Script> FakeFrame::Scripts() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_scripts;
}

std::vector<CefRefPtr<CefProcessMessage>> FakeFrame::Sent() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_sent;
}

// ---- FakeHost ----

CefRefPtr<CefBrowser> FakeHost::GetBrowser() { return m_browser; }
// Reads the client through the browser's lock, so the result is null once BeforeClose or Shutdown
// has cleared it.
CefRefPtr<CefClient> FakeHost::GetClient() { return m_browser->Client(); }
HWND FakeHost::GetWindowHandle() { return m_browser->m_window; }

// Every host request is logged into the owning browser's Record under that browser's mutex, so
// Seen() returns them in one consistent copy.
void FakeHost::CloseBrowser(bool force) {
  std::lock_guard<std::mutex> lock(m_browser->m_mutex);
  m_browser->m_record.closes.push_back(force);
}

void FakeHost::SetFocus(bool focus) {
  std::lock_guard<std::mutex> lock(m_browser->m_mutex);
  m_browser->m_record.focus.push_back(focus);
}

void FakeHost::ShowDevTools(const CefWindowInfo& info, CefRefPtr<CefClient> client,
                            const CefBrowserSettings&, const CefPoint&) {
  std::lock_guard<std::mutex> lock(m_browser->m_mutex);
  ++m_browser->m_record.devToolsShown;
  m_browser->m_record.devToolsInfo = info;
  m_browser->m_record.devToolsClient = client;
}

void FakeHost::CloseDevTools() {
  std::lock_guard<std::mutex> lock(m_browser->m_mutex);
  ++m_browser->m_record.devToolsClosed;
}

void FakeHost::WasResized() {
  std::lock_guard<std::mutex> lock(m_browser->m_mutex);
  ++m_browser->m_record.resizes;
}

void FakeHost::WasHidden(bool hidden) {
  std::lock_guard<std::mutex> lock(m_browser->m_mutex);
  m_browser->m_record.hidden.push_back(hidden);
}

// ---- FakeBrowser ----

FakeBrowser::FakeBrowser(int id, CefRefPtr<CefClient> client, HWND window)
    : m_id(id), m_window(window), m_client(std::move(client)) {
  // The host and frames point back without a reference; they live as long
  // as the browser does.
  m_host = new FakeHost(this);
  // The main frame has id 1 and the sub-frame id 2 in every browser, so frame ids do not tell
  // browsers apart.
  m_main = new FakeFrame(this, true, 1);
  m_sub = new FakeFrame(this, false, 2);
}

FakeBrowser::~FakeBrowser() {
  // Only a window that still exists is destroyed, so a window already torn down by its parent is
  // skipped.
  if (m_window && winsys::IsWindow(m_window)) winsys::DestroyWindow(m_window);
}

void FakeBrowser::Reload() {
  std::lock_guard<std::mutex> lock(m_mutex);
  ++m_record.reloads;
}

CefRefPtr<FakeFrame> FakeBrowser::SubFrame() { return m_sub; }

CefRefPtr<CefClient> FakeBrowser::Client() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_client;
}

FakeBrowser::Record FakeBrowser::Seen() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_record;
}

// ---- FakeLibrary ----

FakeLibrary::FakeLibrary() { browser::SetBackend(this); }

FakeLibrary::~FakeLibrary() {
  Shutdown();
  browser::SetBackend(nullptr);
}

void FakeLibrary::Shutdown() {
  std::vector<CefRefPtr<FakeBrowser>> browsers;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    // The list is swapped out under the library lock, so the browsers are released only after that
    // lock is dropped, at the end of this function.
    browsers.swap(m_browsers);
  }
  for (auto& b : browsers) {
    // Released outside the browser's lock: the client's end lets go of its
    // browser list.
    CefRefPtr<CefClient> client;
    {
      std::lock_guard<std::mutex> lock(b->m_mutex);
      client.swap(b->m_client);
      // With the library pointer cleared, a later BeforeClose on this browser returns before it
      // touches the library.
      b->m_library = nullptr;
    }
  }
}

bool FakeLibrary::CreateBrowser(const CefWindowInfo& info, CefRefPtr<CefClient> client,
                                const CefString& url, const CefBrowserSettings&) {
  std::lock_guard<std::mutex> lock(m_mutex);
  // Always accepts the request; no browser exists until a test calls Create with this request's
  // index.
  m_requests.push_back(Request{info, std::move(client), url.ToString()});
  return true;
}

size_t FakeLibrary::RequestCount() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_requests.size();
}

FakeLibrary::Request FakeLibrary::RequestAt(size_t i) {
  std::lock_guard<std::mutex> lock(m_mutex);
  // at() throws std::out_of_range for an index that has not been requested, for example any index
  // after DropRequests.
  return m_requests.at(i);
}

void FakeLibrary::DropRequests() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_requests.clear();
}

CefRefPtr<FakeBrowser> FakeLibrary::Create(size_t request) {
  Request r = RequestAt(request);
  HWND window = nullptr;
  // A windowless request, a missing parent, or a parent that is no longer a window gives a browser
  // with no window.
  if (!r.info.windowless_rendering_enabled && r.info.parent_window &&
      winsys::IsWindow(r.info.parent_window)) {
    window = winsys::CreateWindowEx(
        0, u"FakeBrowserWindow", u"", r.info.style, r.info.x, r.info.y, r.info.width,
        r.info.height, r.info.parent_window,
        [](HWND h, UINT m, WPARAM w, LPARAM l) { return winsys::DefWindowProc(h, m, w, l); });
  }
  return CreateFor(r.client, window);
}

CefRefPtr<FakeBrowser> FakeLibrary::CreateFor(CefRefPtr<CefClient> client, HWND window) {
  int id;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Ids start at 1 and only grow, so the third browser made is "3" in the delegate's notes even
    // after others have closed.
    id = m_nextId++;
  }
  CefRefPtr<FakeBrowser> b = new FakeBrowser(id, client, window);
  b->m_library = this;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_browsers.push_back(b);
  }
  // The browser is already in m_browsers when OnAfterCreated runs, and the call happens on the
  // thread that called CreateFor.
  if (auto life = client->GetLifeSpanHandler()) life->OnAfterCreated(b.get());
  return b;
}

void FakeLibrary::LoadStart(CefRefPtr<FakeBrowser> b, CefRefPtr<CefFrame> frame) {
  // Each event helper looks the client up again on every call, so it reaches whichever client the
  // browser holds now.
  if (auto load = b->Client()->GetLoadHandler()) load->OnLoadStart(b.get(), frame, TT_EXPLICIT);
}

void FakeLibrary::LoadEnd(CefRefPtr<FakeBrowser> b, CefRefPtr<CefFrame> frame, int status) {
  if (auto load = b->Client()->GetLoadHandler()) load->OnLoadEnd(b.get(), frame, status);
}

void FakeLibrary::LoadError(CefRefPtr<FakeBrowser> b, CefRefPtr<CefFrame> frame,
                            cef_errorcode_t code, const std::string& text, const std::string& url) {
  if (auto load = b->Client()->GetLoadHandler()) {
    load->OnLoadError(b.get(), frame, code, CefString(text), CefString(url));
  }
}

void FakeLibrary::AddressChange(CefRefPtr<FakeBrowser> b, CefRefPtr<FakeFrame> frame,
                                const std::string& url) {
  // The URL is set before the client is told, so a handler that calls frame->GetURL() sees the new
  // address.
  frame->SetURL(url);
  if (auto display = b->Client()->GetDisplayHandler()) {
    display->OnAddressChange(b.get(), frame.get(), CefString(url));
  }
}

void FakeLibrary::TitleChange(CefRefPtr<FakeBrowser> b, const std::string& title) {
  if (auto display = b->Client()->GetDisplayHandler()) {
    display->OnTitleChange(b.get(), CefString(title));
  }
}

bool FakeLibrary::Popup(CefRefPtr<FakeBrowser> b, const std::string& url) {
  auto life = b->Client()->GetLifeSpanHandler();
  // Without a life-span handler the answer is false; otherwise it is whatever OnBeforePopup
  // returns, with the main frame as opener and a user gesture.
  if (!life) return false;
  CefWindowInfo info;
  CefRefPtr<CefClient> client;
  CefBrowserSettings settings;
  CefRefPtr<CefDictionaryValue> extra;
  bool noScript = false;
  CefPopupFeatures features;
  return life->OnBeforePopup(b.get(), b->Main().get(), CefString(url), CefString(),
                             WOD_NEW_FOREGROUND_TAB, true, features, info, client, settings, extra,
                             &noScript);
}

bool FakeLibrary::PageMessage(CefRefPtr<FakeBrowser> b, CefRefPtr<CefFrame> frame,
                              CefRefPtr<CefProcessMessage> message) {
  return b->Client()->OnProcessMessageReceived(b.get(), frame, PID_RENDERER, message);
}

void FakeLibrary::BeforeClose(CefRefPtr<FakeBrowser> b) {
  CefRefPtr<CefClient> client = b->Client();
  // The handler hears the close while the browser still holds its client; the client is cleared
  // only afterwards.
  if (auto life = client->GetLifeSpanHandler()) life->OnBeforeClose(b.get());
  FakeLibrary* library;
  {
    std::lock_guard<std::mutex> lock(b->m_mutex);
    b->m_client = nullptr;
    // std::exchange clears the library pointer, so a second BeforeClose, or one after Shutdown,
    // stops at the next check.
    library = std::exchange(b->m_library, nullptr);
  }
  if (!library) return;
  std::lock_guard<std::mutex> lock(library->m_mutex);
  auto& list = library->m_browsers;
  // Only the first entry that is this same browser object is erased.
  for (auto it = list.begin(); it != list.end(); ++it) {
    if (it->get() != b.get()) continue;
    list.erase(it);
    break;
  }
}

void FakeLibrary::OnOtherThread(const std::function<void()>& fn) {
  // join() blocks the caller until fn has finished, so the step's effects are complete when this
  // returns.
  std::thread t(fn);
  t.join();
}

CefRefPtr<CefProcessMessage> Message(const std::string& name, const std::vector<Arg>& args) {
  CefRefPtr<CefProcessMessage> m = CefProcessMessage::Create(CefString(name));
  CefRefPtr<CefListValue> list = m->GetArgumentList();
  // Each argument goes to the list index equal to its position in args, so {"f", "{}", 1} fills
  // indexes 0, 1 and 2.
  for (size_t i = 0; i < args.size(); ++i) {
    switch (args[i].kind) {
      case Arg::kBool: list->SetBool(i, args[i].b); break;
      case Arg::kInt: list->SetInt(i, args[i].i); break;
      case Arg::kString: list->SetString(i, CefString(args[i].s)); break;
    }
  }
  return m;
}

}  // namespace fake_cef
