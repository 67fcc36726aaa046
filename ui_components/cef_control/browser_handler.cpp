/*
 * Library callbacks arrive on the library's threads, and each one goes one of three ways. Some it
 * answers at once with a fixed policy. Some it asks the delegate directly under m_delegateLock.
 * The rest it posts to thread 0 through PostToDelegate. Creation and closing are re-posted to
 * thread 0 with a reference to the handler, so the browser stack and CefManager's count change
 * there in the order the library reported them. Work that must run on the library's UI thread,
 * such as forced closing and resizing, is sent there as a small CefTask that owns its arguments.
 */
#include "ui_components/cef_control/browser_handler.h"

#include <cstring>

#include "VeskScreenSaver/Constants.h"
#include "VeskScreenSaver/LogManager.h"
#include "platform/nbase/thread.h"
#include "platform/winsys/winsys.h"
#include "ui_components/cef_control/cef_manager.h"
#include "ui_components/cef_control/osr_dragdrop_win.h"

namespace qd_comp {

namespace {

// 20 MiB, so a request for 20,971,520 bytes is granted and one byte more is refused.
constexpr int64_t kQuotaLimit = 20LL * 1024 * 1024;
constexpr int kDevToolsKey = 0x7A;  // F11

// CefManager's stop flag; once it is set, most callbacks return early without touching the
// delegate.
bool Stopped() { return CefManager::GetInstance()->IsStopped(); }

// What a page message carries, checked before anything reads it.
bool ArgsAre(const CefRefPtr<CefListValue>& args, std::initializer_list<cef_value_type_t> types) {
  if (!args || args->GetSize() != types.size()) return false;
  size_t i = 0;
  for (cef_value_type_t t : types) {
    if (args->GetType(i++) != t) return false;
  }
  return true;
}

// Owns references to the browsers so they outlive the handler's list until the library's UI thread
// runs the task; null entries and browsers without a host are skipped, and `true` forces the close
// without asking the page.
class CloseAllBrowserTask : public CefTask {
 public:
  explicit CloseAllBrowserTask(std::vector<CefRefPtr<CefBrowser>> browsers)
      : m_browsers(std::move(browsers)) {}
  void Execute() override {
    for (auto& browser : m_browsers) {
      if (!browser) continue;
      if (auto host = browser->GetHost()) host->CloseBrowser(true);
    }
  }

 private:
  std::vector<CefRefPtr<CefBrowser>> m_browsers;
  IMPLEMENT_REFCOUNTING(CloseAllBrowserTask);
};

// Carries a rectangle from another thread to the library's UI thread; its reference keeps the
// handler alive until then.
class SetViewRectTask : public CefTask {
 public:
  SetViewRectTask(CefRefPtr<BrowserHandler> handler, RECT rc) : m_handler(std::move(handler)), m_rc(rc) {}
  void Execute() override { m_handler->SetViewRect(m_rc); }

 private:
  CefRefPtr<BrowserHandler> m_handler;
  RECT m_rc;
  IMPLEMENT_REFCOUNTING(SetViewRectTask);
};

}  // namespace

BrowserHandler::BrowserHandler() = default;

BrowserHandler::~BrowserHandler() = default;

void BrowserHandler::SetHostWindow(HWND hwnd) { m_hwnd.store(hwnd); }

HWND BrowserHandler::HostWindow() const { return m_hwnd.load(); }

// Taking the lock waits out any direct delegate call in progress, which is what lets a null
// delegate mean that no call comes again.
void BrowserHandler::SetHandlerDelegate(HandlerDelegate* delegate) {
  std::lock_guard<std::recursive_mutex> lock(m_delegateLock);
  m_delegate = delegate;
}

// Returns a counted reference, so the caller keeps the browser after the lock is released.
CefRefPtr<CefBrowser> BrowserHandler::GetBrowser() const {
  std::lock_guard<std::mutex> lock(m_browserLock);
  return m_browser;
}

std::vector<CefRefPtr<CefBrowser>> BrowserHandler::BrowserList() const {
  std::lock_guard<std::mutex> lock(m_browserLock);
  return m_browserList;
}

size_t BrowserHandler::PixelCopySize() const {
  std::lock_guard<std::mutex> lock(m_pixelLock);
  return m_pixels->size();
}

std::function<void()> BrowserHandler::AddAfterCreatedCallback(
    const std::function<void()>& callback) {
  // The returned function unregisters the callback if it has not run yet.
  return m_afterCreatedCallbacks.AddCallback(callback);
}

// The delegate pointer is read under the lock, but the call runs later on thread 0 and only while
// the delegate's weak flag is alive, so a control destroyed in between drops the task instead of
// being called.
void BrowserHandler::PostToDelegate(std::function<void(HandlerDelegate*)> fn) {
  if (Stopped()) return;
  std::lock_guard<std::recursive_mutex> lock(m_delegateLock);
  HandlerDelegate* delegate = m_delegate;
  if (!delegate) return;
  nbase::ThreadManager::PostTask(
      kThreadUI, nbase::Bind(delegate->GetWeakFlag(), [delegate, fn] { fn(delegate); }));
}

// ---- Creating and closing browsers ----

void BrowserHandler::OnAfterCreated(CefRefPtr<CefBrowser> browser) {
  // The task holds the handler: a browser once announced is counted and
  // later uncounted, even when the control lets go of the handler first.
  CefRefPtr<BrowserHandler> self(this);
  // The browser's number, list place and delegate notice are all handled on thread 0; this thread
  // only fetches the drop target.
  nbase::ThreadManager::PostTask(kThreadUI, [self, browser] { self->OnBrowserCreatedOnUI(browser); });
  if (HWND hwnd = HostWindow()) {
    auto target = CefManager::GetInstance()->GetDropTarget(hwnd);
    std::lock_guard<std::mutex> lock(m_browserLock);
    // Stored under m_browserLock because StartDragging reads it from the library's threads.
    m_dropTarget = std::move(target);
  }
}

// Pushes the new browser as current and hides the one it covers, so the newest always sits on top
// of the stack.
void BrowserHandler::OnBrowserCreatedOnUI(CefRefPtr<CefBrowser> browser) {
  CefRefPtr<CefBrowser> previous;
  {
    std::lock_guard<std::mutex> lock(m_browserLock);
    m_browserList.push_back(browser);
    previous = m_browser;
    m_browser = browser;
  }
  if (previous) {
    if (auto host = previous->GetHost()) host->WasHidden(true);
  }
  // Counted once per created browser; OnBeforeCloseOnUI uncounts it, and the UI loop waits on this
  // number.
  CefManager::GetInstance()->IncrementBrowserCount();
  {
    std::lock_guard<std::recursive_mutex> lock(m_delegateLock);
    if (m_delegate && !Stopped()) {
      m_delegate->OnAfterCreated(browser);
      // Checked again because the delegate may detach itself or the program may stop during
      // OnAfterCreated; the recursive lock lets that same-thread detach go through. ReapplyPos
      // applies only to windowed browsers.
      if (!CefManager::GetInstance()->IsEnableOffScreenRender() && m_delegate && !Stopped()) {
        m_delegate->ReapplyPos();
      }
    }
  }
  // Take empties the list, so each registered callback runs for exactly one browser; they run
  // outside every lock so they may add new callbacks.
  for (auto& entry : m_afterCreatedCallbacks.Take()) {
    if (entry.second && *entry.second) (*entry.second)();
  }
}

void BrowserHandler::OnBeforeClose(CefRefPtr<CefBrowser> browser) {
  CefRefPtr<BrowserHandler> self(this);
  nbase::ThreadManager::PostTask(kThreadUI, [self, browser] { self->OnBeforeCloseOnUI(browser); });
}

// Pops the closed browser. If it was current, the newest remaining one comes back, is shown and
// reloaded. With [A, B, C] and C current, closing C makes B current. Closing B instead leaves C
// current and reveals nothing.
void BrowserHandler::OnBeforeCloseOnUI(CefRefPtr<CefBrowser> browser) {
  CefManager::GetInstance()->DecrementBrowserCount();
  CefRefPtr<CefBrowser> revealed;
  {
    std::lock_guard<std::mutex> lock(m_browserLock);
    for (auto it = m_browserList.begin(); it != m_browserList.end(); ++it) {
      if (!(*it)->IsSame(browser)) continue;
      m_browserList.erase(it);
      if (m_browser && m_browser->IsSame(browser)) {
        m_browser = m_browserList.empty() ? nullptr : m_browserList.back();
        revealed = m_browser;
      }
      break;
    }
  }
  if (revealed) {
    if (auto host = revealed->GetHost()) host->WasHidden(false);
    revealed->Reload();
  }
  // Direct call, because this already runs on thread 0.
  std::lock_guard<std::recursive_mutex> lock(m_delegateLock);
  if (m_delegate) m_delegate->OnBeforeClose(browser);
}

void BrowserHandler::CloseAllBrowser() {
  // Host window and delegate are cleared first, so events arriving during the close reach no
  // control.
  SetHostWindow(nullptr);
  SetHandlerDelegate(nullptr);
  std::vector<CefRefPtr<CefBrowser>> browsers;
  {
    std::lock_guard<std::mutex> lock(m_browserLock);
    // The current browser is null only when the list is empty, so there is nothing to close.
    if (!m_browser) return;
    browsers = m_browserList;
  }
  // The snapshot goes to the library's UI thread, where closing has to happen. Each close then
  // comes back through OnBeforeClose.
  CefPostTask(TID_UI, new CloseAllBrowserTask(std::move(browsers)));
}

bool BrowserHandler::OnBeforePopup(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                   const CefString& targetUrl, const CefString& targetFrameName,
                                   cef_window_open_disposition_t disposition, bool userGesture,
                                   const CefPopupFeatures& features, CefWindowInfo& windowInfo,
                                   CefRefPtr<CefClient>& client, CefBrowserSettings& settings,
                                   CefRefPtr<CefDictionaryValue>&, bool* noJavascriptAccess) {
  // While stopped it returns false without consulting anyone.
  if (Stopped()) return false;
  CefRefPtr<CefBrowser> current = GetBrowser();
  // The result true cancels the library's popup window. Instead the target URL is loaded into the
  // current browser's main frame, unless the delegate returns false.
  if (!current || targetUrl.empty()) return true;
  bool load = true;
  {
    std::lock_guard<std::recursive_mutex> lock(m_delegateLock);
    if (m_delegate) {
      load = m_delegate->OnBeforePopup(browser, frame, targetUrl, targetFrameName, disposition,
                                       userGesture, features, windowInfo, client, settings,
                                       noJavascriptAccess);
    }
  }
  if (load) {
    if (auto main = current->GetMainFrame()) main->LoadURL(targetUrl);
  }
  return true;
}

// ---- Page messages ----

bool BrowserHandler::OnProcessMessageReceived(CefRefPtr<CefBrowser> browser,
                                              CefRefPtr<CefFrame> frame, CefProcessId,
                                              CefRefPtr<CefProcessMessage> message) {
  // Only three message names are claimed; anything else returns false and is left for other
  // handlers.
  if (!message) return false;
  const std::string name = message->GetName().ToString();
  const bool known =
      name == "FocusedNodeChanged" || name == "CallCppFunction" || name == "ExecuteCppCallback";
  if (!known) return false;
  // A message whose frame is gone is logged and dropped before its arguments are read.
  if (!browser || !frame || !frame->IsValid()) {
    LOG_WARN("page message %s without a live frame dropped", name.c_str());
    return false;
  }
  CefRefPtr<CefListValue> args = message->GetArgumentList();
  if (name == "FocusedNodeChanged") {
    if (!ArgsAre(args, {VTYPE_BOOL})) {
      LOG_WARN("page message %s with unexpected arguments dropped", name.c_str());
      return false;
    }
    // Read later by IsFocusedNodeEditable from any thread, hence the atomic.
    m_focusedNodeEditable.store(args->GetBool(0));
    return true;
  }
  if (name == "CallCppFunction") {
    // Arguments are function name, parameters and the page's callback id, passed on directly under
    // the lock.
    if (!ArgsAre(args, {VTYPE_STRING, VTYPE_STRING, VTYPE_INT})) {
      LOG_WARN("page message %s with unexpected arguments dropped", name.c_str());
      return false;
    }
    std::lock_guard<std::recursive_mutex> lock(m_delegateLock);
    if (m_delegate) {
      m_delegate->OnExecuteCppFunc(args->GetString(0), args->GetString(1), args->GetInt(2), browser);
    }
    return true;
  }
  // ExecuteCppCallback carries the JSON text first and the id second; the delegate takes them the
  // other way round.
  if (!ArgsAre(args, {VTYPE_STRING, VTYPE_INT})) {
    LOG_WARN("page message %s with unexpected arguments dropped", name.c_str());
    return false;
  }
  std::lock_guard<std::recursive_mutex> lock(m_delegateLock);
  if (m_delegate) m_delegate->OnExecuteCppCallbackFunc(args->GetInt(1), args->GetString(0));
  return false;
}

// ---- Windowless view ----

void BrowserHandler::SetViewRect(RECT rc) {
  // Calls from other threads are re-posted to the library's UI thread, where WasResized must be
  // called.
  if (!CefCurrentlyOn(TID_UI)) {
    CefPostTask(TID_UI, new SetViewRectTask(this, rc));
    return;
  }
  {
    std::lock_guard<std::mutex> lock(m_viewLock);
    m_rcView = rc;
  }
  if (auto browser = GetBrowser()) {
    // Makes the library ask GetViewRect again and repaint at the new size.
    if (auto host = browser->GetHost()) host->WasResized();
  }
}

// The library reads the view size here. With a control, the stored rectangle's size is placed at
// the origin: {10, 20, 810, 620} gives 800 by 600. An empty stored rectangle falls back to the
// host's client size. Without a control the client size is used, and if that lookup fails the rect
// is left as the library passed it.
void BrowserHandler::GetViewRect(CefRefPtr<CefBrowser>, CefRect& rect) {
  if (Stopped()) return;
  bool withDelegate;
  {
    std::lock_guard<std::recursive_mutex> lock(m_delegateLock);
    withDelegate = m_delegate != nullptr;
  }
  RECT client{};
  if (withDelegate) {
    RECT view;
    {
      std::lock_guard<std::mutex> lock(m_viewLock);
      view = m_rcView;
    }
    rect.x = rect.y = 0;
    rect.width = view.right - view.left;
    rect.height = view.bottom - view.top;
    if ((rect.width == 0 || rect.height == 0) && winsys::GetClientRect(HostWindow(), &client)) {
      rect.width = client.right - client.left;
      rect.height = client.bottom - client.top;
    }
    return;
  }
  if (winsys::GetClientRect(HostWindow(), &client)) {
    rect = CefRect{0, 0, client.right - client.left, client.bottom - client.top};
  }
}

bool BrowserHandler::GetRootScreenRect(CefRefPtr<CefBrowser>, CefRect& rect) {
  if (Stopped()) return false;
  RECT rc{};
  // The top-level window that holds the host, in screen coordinates.
  if (!winsys::GetWindowRect(winsys::GetAncestor(HostWindow(), GA_ROOT), &rc)) return false;
  rect = CefRect{rc.left, rc.top, rc.right - rc.left, rc.bottom - rc.top};
  return true;
}

bool BrowserHandler::GetScreenPoint(CefRefPtr<CefBrowser>, int viewX, int viewY, int& screenX,
                                    int& screenY) {
  if (Stopped()) return false;
  const HWND hwnd = HostWindow();
  // View points are treated as the host's client points, so a destroyed host window reports
  // failure.
  if (!winsys::IsWindow(hwnd)) return false;
  POINT pt{viewX, viewY};
  winsys::ClientToScreen(hwnd, &pt);
  screenX = pt.x;
  screenY = pt.y;
  return true;
}

void BrowserHandler::OnPopupShow(CefRefPtr<CefBrowser> browser, bool show) {
  // Captured by value because the task runs after the library's call has returned.
  PostToDelegate([browser, show](HandlerDelegate* d) { d->OnPopupShow(browser, show); });
}

void BrowserHandler::OnPopupSize(CefRefPtr<CefBrowser> browser, const CefRect& rect) {
  PostToDelegate([browser, rect](HandlerDelegate* d) {
    CefRect r = rect;
    d->OnPopupSize(browser, r);
  });
}

void BrowserHandler::OnPaint(CefRefPtr<CefBrowser> browser, cef_paint_element_type_t type,
                             const RectList& dirtyRects, const void* buffer, int width,
                             int height) {
  // Empty frames and frames with no control to paint them are skipped before any copying.
  if (Stopped() || !buffer || width <= 0 || height <= 0) return;
  {
    std::lock_guard<std::recursive_mutex> lock(m_delegateLock);
    if (!m_delegate) return;
  }
  // Four bytes per pixel: an 800 by 600 frame is 1,920,000 bytes. The buffer only grows, to n + 1,
  // so a smaller frame reuses it.
  const size_t n = static_cast<size_t>(width) * static_cast<size_t>(height) * 4;
  std::shared_ptr<std::string> pixels;
  {
    std::lock_guard<std::mutex> lock(m_pixelLock);
    // A frame that thread 0 has not drawn yet keeps its buffer.
    if (m_pixels.use_count() > 1) m_pixels = std::make_shared<std::string>(m_pixels->size(), '\0');
    if (n > m_pixels->size()) m_pixels->resize(n + 1, '\0');
    std::memcpy(m_pixels->data(), buffer, n);
    pixels = m_pixels;
  }
  // Holding the shared_ptr keeps the bytes alive until thread 0 paints them.
  PostToDelegate([browser, type, dirtyRects, pixels, width, height](HandlerDelegate* d) {
    d->OnPaint(browser, type, dirtyRects, pixels.get(), width, height);
  });
}

void BrowserHandler::OnCursorChange(CefRefPtr<CefBrowser>, CefCursorHandle) {
  // The window system draws no pointer of its own, so the page's cursor has
  // nowhere to go.
}

bool BrowserHandler::StartDragging(CefRefPtr<CefBrowser> browser, CefRefPtr<CefDragData> dragData,
                                   CefDragOperationsMask allowedOps, int x, int y) {
  // The drop target is read before the delegate check so that m_browserLock and m_delegateLock are
  // never held together.
  if (Stopped()) return false;
  std::shared_ptr<client::DropTargetWin> target;
  {
    std::lock_guard<std::mutex> lock(m_browserLock);
    target = m_dropTarget;
  }
  {
    std::lock_guard<std::recursive_mutex> lock(m_delegateLock);
    if (!m_delegate) return false;
  }
  // Without a drop target for the host window the page's drag is refused.
  if (!target || !browser) return false;
  // Reset before and after, so that an operation left over from another drag never reaches the OSR
  // drag replies.
  m_currentDragOp.store(DRAG_OPERATION_NONE);
  // The handler acts as the target's event sink during the drag, and the mask it returns is the
  // operation the drop performed.
  const CefDragOperationsMask result = target->StartDragging(this, dragData, allowedOps, x, y);
  m_currentDragOp.store(DRAG_OPERATION_NONE);
  POINT pt{};
  // Where the drag ended, in host client coordinates and then in view coordinates, is the point
  // the page is told about.
  winsys::GetCursorPos(&pt);
  winsys::ScreenToClient(HostWindow(), &pt);
  {
    std::lock_guard<std::recursive_mutex> lock(m_delegateLock);
    if (m_delegate) m_delegate->ClientToView(pt);
  }
  if (auto host = browser->GetHost()) {
    host->DragSourceEndedAt(pt.x, pt.y, result);
    host->DragSourceSystemDragEnded();
  }
  return true;
}

void BrowserHandler::UpdateDragCursor(CefRefPtr<CefBrowser>, CefDragOperationsMask operation) {
  if (Stopped()) return;
  // Remembered for the next OnOsrDrag* reply.
  m_currentDragOp.store(operation);
}

// ---- Menus, display, drags, dialogs, keys ----

void BrowserHandler::OnBeforeContextMenu(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>,
                                         CefRefPtr<CefContextMenuParams> params,
                                         CefRefPtr<CefMenuModel> model) {
  if (Stopped() || !params || !model) return;
  // Page and frame menus are emptied so nothing is shown; menus for other targets, such as
  // editable fields or selections, keep their items.
  if ((params->GetTypeFlags() & (CM_TYPEFLAG_PAGE | CM_TYPEFLAG_FRAME)) && model->GetCount() > 0) {
    model->Clear();
  }
}

bool BrowserHandler::OnContextMenuCommand(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                          CefRefPtr<CefContextMenuParams> params, int commandId,
                                          uint32_t eventFlags) {
  if (Stopped()) return false;
  std::lock_guard<std::recursive_mutex> lock(m_delegateLock);
  // Direct, because the library needs the answer; without a control the command goes to default
  // handling.
  return m_delegate &&
         m_delegate->OnContextMenuCommand(browser, frame, params, commandId, eventFlags);
}

void BrowserHandler::OnAddressChange(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                     const CefString& url) {
  PostToDelegate([browser, frame, url](HandlerDelegate* d) { d->OnAddressChange(browser, frame, url); });
}

void BrowserHandler::OnTitleChange(CefRefPtr<CefBrowser> browser, const CefString& title) {
  PostToDelegate([browser, title](HandlerDelegate* d) { d->OnTitleChange(browser, title); });
}

bool BrowserHandler::OnConsoleMessage(CefRefPtr<CefBrowser>, cef_log_severity_t, const CefString&,
                                      const CefString&, int) {
  // True keeps the message out of the library's own console output, except once stopped.
  return !Stopped();
}

bool BrowserHandler::OnDragEnter(CefRefPtr<CefBrowser>, CefRefPtr<CefDragData> dragData,
                                 CefDragOperationsMask mask) {
  if (Stopped()) return false;
  // True cancels the drag: a drag offering a link is refused unless its data is a fragment.
  return (mask & DRAG_OPERATION_LINK) && !(dragData && dragData->IsFragment());
}

void BrowserHandler::OnDraggableRegionsChanged(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>,
                                               const std::vector<CefDraggableRegion>& regions) {
  if (Stopped()) return;
  std::lock_guard<std::recursive_mutex> lock(m_delegateLock);
  if (m_delegate) m_delegate->OnDraggableRegionsChanged(regions);
}

bool BrowserHandler::OnJSDialog(CefRefPtr<CefBrowser>, const CefString&, cef_jsdialog_type_t,
                                const CefString&, const CefString&, CefRefPtr<CefJSDialogCallback>,
                                bool& suppressMessage) {
  // Suppressed and left unhandled, so alert, confirm and prompt dialogs never appear.
  suppressMessage = true;
  return false;
}

bool BrowserHandler::OnPreKeyEvent(CefRefPtr<CefBrowser>, const CefKeyEvent& event, CefEventHandle,
                                   bool*) {
  if (Stopped()) return false;
  // Only the raw key-down counts, so each press posts once. False passes the key on to the page.
  if (event.type == KEYEVENT_RAWKEYDOWN && event.windows_key_code == kDevToolsKey) {
    PostToDelegate([](HandlerDelegate* d) { d->OnDevToolsKey(); });
  }
  return false;
}

// ---- Loading and requests ----

void BrowserHandler::OnLoadingStateChange(CefRefPtr<CefBrowser> browser, bool isLoading,
                                          bool canGoBack, bool canGoForward) {
  // By-value capture copies the browser reference and all three flags into the task.
  PostToDelegate([=](HandlerDelegate* d) {
    d->OnLoadingStateChange(browser, isLoading, canGoBack, canGoForward);
  });
}

void BrowserHandler::OnLoadStart(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                 cef_transition_type_t) {
  PostToDelegate([browser, frame](HandlerDelegate* d) { d->OnLoadStart(browser, frame); });
}

void BrowserHandler::OnLoadEnd(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                               int httpStatusCode) {
  PostToDelegate([=](HandlerDelegate* d) { d->OnLoadEnd(browser, frame, httpStatusCode); });
}

void BrowserHandler::OnLoadError(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                 cef_errorcode_t errorCode, const CefString& errorText,
                                 const CefString& failedUrl) {
  PostToDelegate([=](HandlerDelegate* d) {
    d->OnLoadError(browser, frame, errorCode, errorText, failedUrl);
  });
}

bool BrowserHandler::OnBeforeBrowse(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                    CefRefPtr<CefRequest> request, bool, bool isRedirect) {
  if (Stopped()) return false;
  std::lock_guard<std::recursive_mutex> lock(m_delegateLock);
  // True cancels the navigation; without a control every navigation goes ahead.
  return m_delegate && m_delegate->OnBeforeBrowse(browser, frame, request, isRedirect);
}

bool BrowserHandler::OnQuotaRequest(CefRefPtr<CefBrowser>, const CefString&, int64_t newSize,
                                    CefRefPtr<CefRequestCallback> callback) {
  // True means the answer is given through the callback, granted up to kQuotaLimit.
  if (callback) callback->Continue(newSize <= kQuotaLimit);
  return true;
}

void BrowserHandler::OnRenderProcessTerminated(CefRefPtr<CefBrowser> browser,
                                               cef_termination_status_t status) {
  PostToDelegate([browser, status](HandlerDelegate* d) { d->OnRenderProcessTerminated(browser, status); });
}

void BrowserHandler::OnBeforeDownload(CefRefPtr<CefBrowser> browser, CefRefPtr<CefDownloadItem> item,
                                      const CefString& suggestedName,
                                      CefRefPtr<CefBeforeDownloadCallback> callback) {
  if (Stopped()) return;
  std::lock_guard<std::recursive_mutex> lock(m_delegateLock);
  // Without a control nobody continues the request, so nothing is saved.
  if (m_delegate) m_delegate->OnBeforeDownload(browser, item, suggestedName, callback);
}

void BrowserHandler::OnDownloadUpdated(CefRefPtr<CefBrowser> browser, CefRefPtr<CefDownloadItem> item,
                                       CefRefPtr<CefDownloadItemCallback> callback) {
  if (Stopped()) return;
  std::lock_guard<std::recursive_mutex> lock(m_delegateLock);
  // Without a control, a download still running is cancelled instead of left hanging.
  if (m_delegate) {
    m_delegate->OnDownloadUpdated(browser, item, callback);
  } else if (callback && item && item->IsInProgress()) {
    callback->Cancel();
  }
}

bool BrowserHandler::OnFileDialog(CefRefPtr<CefBrowser> browser, cef_file_dialog_mode_t mode,
                                  const CefString& title, const CefString& defaultFilePath,
                                  const std::vector<CefString>& acceptFilters,
                                  int selectedAcceptFilter,
                                  CefRefPtr<CefFileDialogCallback> callback) {
  if (Stopped()) return false;
  std::lock_guard<std::recursive_mutex> lock(m_delegateLock);
  if (m_delegate) {
    return m_delegate->OnFileDialog(browser, mode, title, defaultFilePath, acceptFilters,
                                    selectedAcceptFilter, callback);
  }
  // Nobody to answer it: the dialog is cancelled rather than shown.
  if (callback) callback->Cancel();
  return true;
}

void BrowserHandler::OnExtraEvent(CefRefPtr<CefBrowser> browser, intptr_t arg1, intptr_t arg2) {
  if (Stopped()) return;
  std::lock_guard<std::recursive_mutex> lock(m_delegateLock);
  if (m_delegate) m_delegate->OnExtraEvent(browser, arg1, arg2);
}

// ---- Drags from an off-screen page over the host window ----

CefDragOperationsMask BrowserHandler::OnOsrDragEnter(CefRefPtr<CefDragData> dragData,
                                                     const CefMouseEvent& event,
                                                     CefDragOperationsMask allowed) {
  // Enter is followed at once by Over, so the page reports an operation through UpdateDragCursor
  // before the reply is read.
  if (CefRefPtr<CefBrowserHost> host = ViewHost(event)) {
    host->DragTargetDragEnter(dragData, m_dragEvent, allowed);
    host->DragTargetDragOver(m_dragEvent, allowed);
  }
  return m_currentDragOp.load();
}

CefDragOperationsMask BrowserHandler::OnOsrDragOver(const CefMouseEvent& event,
                                                    CefDragOperationsMask allowed) {
  if (CefRefPtr<CefBrowserHost> host = ViewHost(event)) host->DragTargetDragOver(m_dragEvent, allowed);
  return m_currentDragOp.load();
}

void BrowserHandler::OnOsrDragLeave() {
  // Unlike the other drag events this one checks the stop flag, since it has no point to convert.
  if (Stopped()) return;
  if (auto browser = GetBrowser()) {
    if (auto host = browser->GetHost()) host->DragTargetDragLeave();
  }
}

CefDragOperationsMask BrowserHandler::OnOsrDrop(const CefMouseEvent& event,
                                                CefDragOperationsMask allowed) {
  // A final Over moves the page to the drop point before the drop itself.
  if (CefRefPtr<CefBrowserHost> host = ViewHost(event)) {
    host->DragTargetDragOver(m_dragEvent, allowed);
    host->DragTargetDrop(m_dragEvent);
  }
  return m_currentDragOp.load();
}

// The converted event is kept in m_dragEvent because the host's drag calls take it by reference
// after this returns.
CefRefPtr<CefBrowserHost> BrowserHandler::ViewHost(const CefMouseEvent& event) {
  CefRefPtr<CefBrowser> browser = GetBrowser();
  if (!browser) return nullptr;
  POINT pt{event.x, event.y};
  {
    std::lock_guard<std::recursive_mutex> lock(m_delegateLock);
    // ClientToView turns a host client point into a page point, such as one offset by the
    // control's position.
    if (m_delegate) m_delegate->ClientToView(pt);
  }
  m_dragEvent = event;
  m_dragEvent.x = pt.x;
  m_dragEvent.y = pt.y;
  return browser->GetHost();
}

}  // namespace qd_comp
