/*
 * Provides the shared part of the browser controls. This covers navigation that waits for the
 * browser to exist, a browser that follows the kit's visibility, the developer-tools state, and
 * the answers to the browser client's events. Most event handlers return a default when the
 * manager reports it is stopped. Otherwise they pass their arguments to the matching settable
 * callback, or apply a fixed rule when none is set: pop-ups go to shell::OpenUrl, and unrequested
 * downloads and file dialogs are refused. Requests made before the browser exists wait on the
 * handler's after-created callbacks, wrapped as weak callbacks so they drop once the control is
 * gone. Native calls from pages go to the script bridge, and the calling thread is remembered so
 * the page's answers can be posted back to it.
 */
#include "ui_components/cef_control/cef_control_base.h"

#include "VeskScreenSaver/Constants.h"
#include "VeskScreenSaver/LogManager.h"
#include "platform/nbase/thread.h"
#include "platform/shell/url_opener.h"
#include "platform/ui/window.h"
#include "ui_components/cef_control/cef_js_bridge.h"
#include "ui_components/cef_control/cef_manager.h"
#include "ui_components/cef_control/page_hook.h"

namespace qd_comp {

namespace {

// Checked first by most event handlers, so a stopping manager gets the default answer and no
// callback runs.
bool Stopped() { return CefManager::GetInstance()->IsStopped(); }

// The address up to its first '#'.
std::u16string WithoutFragment(const CefString& url) {
  const std::u16string& s = url.ToString16();
  // find returns npos when there is no '#', and substr then keeps the whole string; for example
  // "p/a#top" gives "p/a" and "p/a" stays "p/a".
  return s.substr(0, s.find(u'#'));
}

}  // namespace

CefControlBase::CefControlBase() = default;

CefControlBase::~CefControlBase() = default;

HWND CefControlBase::HostWindow() const { return m_window ? m_window->GetHWND() : nullptr; }

void CefControlBase::LoadURL(const CefString& url) {
  // Without a handler the control was never initialised, so the address is dropped rather than
  // queued.
  if (!m_browserHandler) return;
  if (CefRefPtr<CefBrowser> browser = m_browserHandler->GetBrowser()) {
    // With a browser but no main frame the address is dropped, and nothing is queued.
    if (auto frame = browser->GetMainFrame()) frame->LoadURL(url);
    return;
  }
  // The queued call re-enters LoadURL, which then finds the browser and navigates; the weak
  // callback skips it if this control has been destroyed by then.
  m_browserHandler->AddAfterCreatedCallback(ToWeakCallback([this, url] { LoadURL(url); }));
}

void CefControlBase::SetVisible(bool visible) {
  // The kit's own state is set first because FollowVisibility only mirrors it onto the browser.
  ui::Control::SetVisible(visible);
  FollowVisibility(visible);
}

void CefControlBase::SetInheritedVisible(bool visible) {
  ui::Control::SetInheritedVisible(visible);
  // The browser is shown only when the parents and the control itself are both visible; for
  // example, a shown parent and a control hidden by its own SetVisible(false) give false.
  FollowVisibility(visible && IsInternVisible());
}

void CefControlBase::CloseDevView() {
  // Acts only when the tools were recorded as open; otherwise no state callback fires.
  if (!m_devToolsOpened || !m_browserHandler) return;
  CefRefPtr<CefBrowser> browser = m_browserHandler->GetBrowser();
  if (!browser) return;
  if (auto host = browser->GetHost()) host->CloseDevTools();
  // The flag is cleared and false reported even when the browser has no host to close the tools.
  m_devToolsOpened = false;
  if (m_cbDevToolsState) m_cbDevToolsState(false);
}

void CefControlBase::ShowDevViewLater(ui::Control* view) {
  // Bound to the view's flag as well: a view removed before the browsers
  // arrive drops the request. Without a view ours serves for both.
  std::weak_ptr<nbase::WeakFlag> viewFlag = view ? view->GetWeakFlag() : GetWeakFlag();
  // The request waits on the after-created callbacks and is then posted to the UI thread, so
  // ShowDevView runs there whatever thread runs those callbacks.
  m_browserHandler->AddAfterCreatedCallback(ToWeakCallback([this, view, viewFlag] {
    nbase::ThreadManager::PostTask(
        kThreadUI, nbase::Bind(viewFlag, ToWeakCallback([this, view] { ShowDevView(view); })));
  }));
}

// Called when the tools actually open, so the flag and the state callback report true only after
// that, not at the request.
void CefControlBase::DevToolsOpened() {
  m_devToolsOpened = true;
  if (m_cbDevToolsState) m_cbDevToolsState(true);
}

// ---- The client's events ----

void CefControlBase::ReapplyPos() { SetPos(GetPos()); }

void CefControlBase::OnBeforeContextMenu(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>,
                                         CefRefPtr<CefContextMenuParams> params,
                                         CefRefPtr<CefMenuModel> model) {
  if (Stopped()) return;
  if (m_cbContextMenu) m_cbContextMenu(params, model);
}

bool CefControlBase::OnContextMenuCommand(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>,
                                          CefRefPtr<CefContextMenuParams> params, int commandId,
                                          uint32_t eventFlags) {
  if (Stopped()) return false;
  // False when stopped or when no callback is set, so the command is left unhandled here.
  return m_cbMenuCommand ? m_cbMenuCommand(params, commandId, eventFlags) : false;
}

void CefControlBase::OnAddressChange(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame> frame,
                                     const CefString& url) {
  if (Stopped()) return;
  // Reported for every frame, sub-frames included; only the main frame's address is kept and
  // compared below.
  if (m_cbUrlChange) m_cbUrlChange(url.ToWString());
  if (!frame || !frame->IsMain()) return;
  // The address this event reports: by the time the posted event runs the
  // frame may already be somewhere else.
  const CefString oldUrl = m_mainUrl;
  m_mainUrl = url;
  if (!m_cbMainUrlChange) return;
  // Only a change outside the fragment counts: "p/a#1" to "p/a#2" is ignored, while "p/a" to
  // "p/b#1" reports both full addresses.
  if (WithoutFragment(oldUrl) != WithoutFragment(m_mainUrl)) m_cbMainUrlChange(oldUrl, m_mainUrl);
}

void CefControlBase::OnTitleChange(CefRefPtr<CefBrowser>, const CefString& title) {
  if (Stopped()) return;
  if (m_cbTitleChange) m_cbTitleChange(title.ToWString());
}

void CefControlBase::OnLoadingStateChange(CefRefPtr<CefBrowser>, bool isLoading, bool canGoBack,
                                          bool canGoForward) {
  if (Stopped()) return;
  if (m_cbLoadingState) m_cbLoadingState(isLoading, canGoBack, canGoForward);
}

void CefControlBase::OnLoadStart(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame> frame) {
  if (Stopped()) return;
  // The callback runs before the frame check, so it fires even for a null frame.
  if (m_cbLoadStart) m_cbLoadStart();
  if (!frame) return;
  const CefString url = frame->GetURL();
  // The check uses the frame that started loading, which can be a sub-frame, and its current
  // address.
  if (!QualifiesForBridge(url.ToString(), SettingsBridgeHosts())) return;
  // The script is built with the grayscale setting at each load start, so SetGrayscale affects
  // later loads only.
  frame->ExecuteJavaScript(CefString(BridgeScript(m_grayscale)), url, 0);
}

void CefControlBase::OnLoadEnd(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, int httpStatusCode) {
  if (Stopped()) return;
  if (m_cbLoadEnd) m_cbLoadEnd(httpStatusCode);
}

void CefControlBase::OnLoadError(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>,
                                 cef_errorcode_t errorCode, const CefString& errorText,
                                 const CefString& failedUrl) {
  if (Stopped()) return;
  if (m_cbLoadError) m_cbLoadError(errorCode, errorText, failedUrl);
}

bool CefControlBase::OnBeforePopup(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>,
                                   const CefString& targetUrl, const CefString&,
                                   cef_window_open_disposition_t, bool, const CefPopupFeatures&,
                                   CefWindowInfo&, CefRefPtr<CefClient>&, CefBrowserSettings&,
                                   bool*) {
  // An empty target is answered false before any callback or outside opening.
  if (Stopped() || targetUrl.empty()) return false;
  // The callback's answer is passed back unchanged, and shell::OpenUrl is not called.
  if (m_cbPopup) return m_cbPopup(targetUrl.ToWString());
  // In the user's own browser; anything but a plain web address is refused.
  shell::OpenUrl(targetUrl.ToString());
  return false;
}

void CefControlBase::OnAfterCreated(CefRefPtr<CefBrowser> browser) {
  if (Stopped()) return;
  if (m_cbAfterCreated) m_cbAfterCreated(browser);
}

void CefControlBase::OnBeforeClose(CefRefPtr<CefBrowser> browser) {
  if (Stopped()) return;
  if (m_cbBeforeClose) m_cbBeforeClose(browser);
}

bool CefControlBase::OnBeforeBrowse(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                    CefRefPtr<CefRequest> request, bool isRedirect) {
  if (Stopped()) return false;
  return m_cbBeforeBrowse ? m_cbBeforeBrowse(browser, frame, request, isRedirect) : false;
}

void CefControlBase::OnExtraEvent(CefRefPtr<CefBrowser> browser, intptr_t arg1, intptr_t arg2) {
  if (Stopped()) return;
  if (m_cbExtraEvent) m_cbExtraEvent(browser, arg1, arg2);
}

void CefControlBase::OnBeforeDownload(CefRefPtr<CefBrowser> browser, CefRefPtr<CefDownloadItem> item,
                                      const CefString& suggestedName,
                                      CefRefPtr<CefBeforeDownloadCallback> callback) {
  if (Stopped()) return;
  if (m_cbBeforeDownload) {
    // The callback owns the decision to continue, and this handler logs nothing.
    m_cbBeforeDownload(browser, item, suggestedName, callback);
    return;
  }
  // Not continued: the download never starts.
  LOG_INFO("download refused: %s", item ? item->GetURL().ToString().c_str() : "");
}

void CefControlBase::OnDownloadUpdated(CefRefPtr<CefBrowser> browser, CefRefPtr<CefDownloadItem> item,
                                       CefRefPtr<CefDownloadItemCallback> callback) {
  if (Stopped()) return;
  // A set callback takes over every update, and the cancelling rule below is skipped.
  if (m_cbDownloadUpdated) {
    m_cbDownloadUpdated(browser, item, callback);
    return;
  }
  // A download that nobody here asked for is cancelled.
  if (!m_cbBeforeDownload && callback && item && item->IsInProgress()) {
    LOG_INFO("download cancelled: %s", item->GetURL().ToString().c_str());
    callback->Cancel();
  }
}

bool CefControlBase::OnFileDialog(CefRefPtr<CefBrowser>, cef_file_dialog_mode_t mode,
                                  const CefString& title, const CefString& defaultFilePath,
                                  const std::vector<CefString>& acceptFilters,
                                  int selectedAcceptFilter,
                                  CefRefPtr<CefFileDialogCallback> callback) {
  if (Stopped()) return false;
  if (m_cbFileDialog) {
    return m_cbFileDialog(mode, title, defaultFilePath, acceptFilters, selectedAcceptFilter,
                          callback);
  }
  // No dialog over the screensaver: the page's request is cancelled.
  if (callback) callback->Cancel();
  // Answers true after cancelling, so the request counts as dealt with here.
  return true;
}

bool CefControlBase::OnExecuteCppFunc(const CefString& functionName, const CefString& params,
                                      int jsCallbackId, CefRefPtr<CefBrowser> browser) {
  if (!m_jsBridge) return false;
  // Runs without the Stopped check. It stores the current framework thread, or -1 for one outside
  // the framework, so a later page answer can go back to the thread of the last page call.
  m_jsCallThread.store(nbase::ThreadManager::QueryThreadId());
  return m_jsBridge->ExecuteCppFunc(functionName, params, jsCallbackId, browser);
}

bool CefControlBase::OnExecuteCppCallbackFunc(int cppCallbackId, const CefString& jsonString) {
  if (!m_jsBridge) return false;
  const int thread = m_jsCallThread.load();
  // With no recorded thread the bridge runs here on the calling thread; its answer is always
  // false.
  if (thread == -1) return m_jsBridge->ExecuteCppCallbackFunc(cppCallbackId, jsonString);
  // The posted task holds its own reference, so the bridge outlives a reset of m_jsBridge; the
  // weak callback still drops the task once this control is gone.
  std::shared_ptr<CefJSBridge> bridge = m_jsBridge;
  nbase::ThreadManager::PostTask(thread, ToWeakCallback([bridge, cppCallbackId, jsonString] {
                                   bridge->ExecuteCppCallbackFunc(cppCallbackId, jsonString);
                                 }));
  // False even though the callback is still to run, matching the bridge, which always answers
  // false.
  return false;
}

void CefControlBase::OnDraggableRegionsChanged(const std::vector<CefDraggableRegion>& regions) {
  if (Stopped()) return;
  if (m_cbDraggableRegions) m_cbDraggableRegions(regions);
}

void CefControlBase::OnDevToolsKey() {
  if (Stopped()) return;
  if (m_cbDevToolsKey) m_cbDevToolsKey();
}

}  // namespace qd_comp
