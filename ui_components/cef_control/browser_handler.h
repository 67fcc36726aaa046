#pragma once
// The client that a browser control gives the browser library: it keeps the
// browsers made for it (a stack: the newest is current, closing it brings the
// one before back), counts them in CefManager so that the UI loop waits for
// them, answers the library's immediate questions with fixed policies, and
// hands every other event to the owning control, its HandlerDelegate.
//
// Threads. The library calls the handler on its own threads. Events that
// need no answer reach the delegate as calls posted to thread 0 and bound to
// the delegate's weak flag; the few that need an answer call it directly
// ("direct" below), under a lock that the control's detaching also takes, so
// that a detached control is never called again. The browser list, the
// current browser and the browser count change on thread 0 only.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/browser/handlers.h"
#include "platform/nbase/weak_callback.h"
#include "platform/wintypes/wintypes.h"
#include "ui_components/cef_control/osr_dragdrop_events.h"
#include "ui_components/cef_control/unregisted_callback_list.h"

namespace client {
class DropTargetWin;
}

namespace qd_comp {

class BrowserHandler : public virtual nbase::SupportWeakCallback,
                       public CefClient,
                       public CefLifeSpanHandler,
                       public CefRenderHandler,
                       public CefContextMenuHandler,
                       public CefDisplayHandler,
                       public CefDragHandler,
                       public CefJSDialogHandler,
                       public CefKeyboardHandler,
                       public CefLoadHandler,
                       public CefRequestHandler,
                       public CefDownloadHandler,
                       public CefDialogHandler,
                       public client::OsrDragEvents {
 public:
  // The owning control's side. Every call the handler posts is bound to the
  // delegate's weak flag, so it is dropped once the control is gone.
  class HandlerDelegate : public virtual nbase::SupportWeakCallback {
   public:
    // Windowless painting and coordinates (posted, direct for ClientToView).
    virtual void OnPaint(CefRefPtr<CefBrowser> browser, cef_paint_element_type_t type,
                         const CefRenderHandler::RectList& dirtyRects, const std::string* buffer,
                         int width, int height) = 0;
    virtual void OnPopupShow(CefRefPtr<CefBrowser> browser, bool show) = 0;
    virtual void OnPopupSize(CefRefPtr<CefBrowser> browser, const CefRect& rect) = 0;
    virtual void ClientToView(POINT& pt) = 0;
    // Moves a new windowed browser over the control (thread 0).
    virtual void ReapplyPos() = 0;
    virtual void OnBeforeContextMenu(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                     CefRefPtr<CefContextMenuParams> params,
                                     CefRefPtr<CefMenuModel> model) = 0;
    virtual bool OnContextMenuCommand(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                      CefRefPtr<CefContextMenuParams> params, int commandId,
                                      uint32_t eventFlags) = 0;
    virtual void OnAddressChange(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                 const CefString& url) = 0;
    virtual void OnTitleChange(CefRefPtr<CefBrowser> browser, const CefString& title) = 0;
    virtual void OnLoadingStateChange(CefRefPtr<CefBrowser> browser, bool isLoading,
                                      bool canGoBack, bool canGoForward) = 0;
    virtual void OnLoadStart(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame) = 0;
    virtual void OnLoadEnd(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                           int httpStatusCode) = 0;
    virtual void OnLoadError(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                             cef_errorcode_t errorCode, const CefString& errorText,
                             const CefString& failedUrl) = 0;
    virtual bool OnBeforePopup(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                               const CefString& targetUrl, const CefString& targetFrameName,
                               cef_window_open_disposition_t disposition, bool userGesture,
                               const CefPopupFeatures& features, CefWindowInfo& windowInfo,
                               CefRefPtr<CefClient>& client, CefBrowserSettings& settings,
                               bool* noJavascriptAccess) = 0;
    virtual void OnAfterCreated(CefRefPtr<CefBrowser> browser) = 0;
    virtual void OnBeforeClose(CefRefPtr<CefBrowser> browser) = 0;
    virtual bool OnBeforeBrowse(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                CefRefPtr<CefRequest> request, bool isRedirect) = 0;
    virtual void OnExtraEvent(CefRefPtr<CefBrowser> browser, intptr_t arg1, intptr_t arg2) = 0;
    virtual void OnRenderProcessTerminated(CefRefPtr<CefBrowser> browser,
                                           cef_termination_status_t status) = 0;
    virtual void OnBeforeDownload(CefRefPtr<CefBrowser> browser,
                                  CefRefPtr<CefDownloadItem> item, const CefString& suggestedName,
                                  CefRefPtr<CefBeforeDownloadCallback> callback) = 0;
    virtual void OnDownloadUpdated(CefRefPtr<CefBrowser> browser,
                                   CefRefPtr<CefDownloadItem> item,
                                   CefRefPtr<CefDownloadItemCallback> callback) = 0;
    virtual bool OnFileDialog(CefRefPtr<CefBrowser> browser, cef_file_dialog_mode_t mode,
                              const CefString& title, const CefString& defaultFilePath,
                              const std::vector<CefString>& acceptFilters,
                              int selectedAcceptFilter,
                              CefRefPtr<CefFileDialogCallback> callback) = 0;
    virtual bool OnExecuteCppFunc(const CefString& functionName, const CefString& params,
                                  int jsCallbackId, CefRefPtr<CefBrowser> browser) = 0;
    virtual bool OnExecuteCppCallbackFunc(int cppCallbackId, const CefString& jsonString) = 0;
    virtual void OnDraggableRegionsChanged(const std::vector<CefDraggableRegion>& regions) = 0;
    virtual void OnDevToolsKey() = 0;

   protected:
    ~HandlerDelegate() override = default;
  };

  BrowserHandler();

  void SetHostWindow(HWND hwnd);
  // Null detaches the control: once this returns, no direct call is under
  // way and none comes again.
  void SetHandlerDelegate(HandlerDelegate* delegate);
  CefRefPtr<CefBrowser> GetBrowser() const;
  bool IsFocusedNodeEditable() const { return m_focusedNodeEditable; }
  // Work for the moment the next browser exists, run on thread 0 (thread 0
  // only). The result takes it back.
  std::function<void()> AddAfterCreatedCallback(const std::function<void()>& callback);
  // The control's rectangle in the host window's client coordinates.
  void SetViewRect(RECT rc);
  // Detaches the control and closes every browser, forced.
  void CloseAllBrowser();

  // Tests: the browsers listed now (thread 0) and the size of the pixel copy.
  std::vector<CefRefPtr<CefBrowser>> BrowserList() const;
  size_t PixelCopySize() const;

  // CefClient.
  CefRefPtr<CefContextMenuHandler> GetContextMenuHandler() override { return this; }
  CefRefPtr<CefDialogHandler> GetDialogHandler() override { return this; }
  CefRefPtr<CefDisplayHandler> GetDisplayHandler() override { return this; }
  CefRefPtr<CefDownloadHandler> GetDownloadHandler() override { return this; }
  CefRefPtr<CefDragHandler> GetDragHandler() override { return this; }
  CefRefPtr<CefJSDialogHandler> GetJSDialogHandler() override { return this; }
  CefRefPtr<CefKeyboardHandler> GetKeyboardHandler() override { return this; }
  CefRefPtr<CefLifeSpanHandler> GetLifeSpanHandler() override { return this; }
  CefRefPtr<CefLoadHandler> GetLoadHandler() override { return this; }
  CefRefPtr<CefRenderHandler> GetRenderHandler() override { return this; }
  CefRefPtr<CefRequestHandler> GetRequestHandler() override { return this; }
  bool OnProcessMessageReceived(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                CefProcessId source,
                                CefRefPtr<CefProcessMessage> message) override;

  // CefLifeSpanHandler.
  bool OnBeforePopup(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                     const CefString& targetUrl, const CefString& targetFrameName,
                     cef_window_open_disposition_t disposition, bool userGesture,
                     const CefPopupFeatures& features, CefWindowInfo& windowInfo,
                     CefRefPtr<CefClient>& client, CefBrowserSettings& settings,
                     CefRefPtr<CefDictionaryValue>& extraInfo, bool* noJavascriptAccess) override;
  void OnAfterCreated(CefRefPtr<CefBrowser> browser) override;
  void OnBeforeClose(CefRefPtr<CefBrowser> browser) override;

  // CefRenderHandler.
  bool GetRootScreenRect(CefRefPtr<CefBrowser> browser, CefRect& rect) override;
  void GetViewRect(CefRefPtr<CefBrowser> browser, CefRect& rect) override;
  bool GetScreenPoint(CefRefPtr<CefBrowser> browser, int viewX, int viewY, int& screenX,
                      int& screenY) override;
  void OnPopupShow(CefRefPtr<CefBrowser> browser, bool show) override;
  void OnPopupSize(CefRefPtr<CefBrowser> browser, const CefRect& rect) override;
  void OnPaint(CefRefPtr<CefBrowser> browser, cef_paint_element_type_t type,
               const RectList& dirtyRects, const void* buffer, int width, int height) override;
  void OnCursorChange(CefRefPtr<CefBrowser> browser, CefCursorHandle cursor) override;
  bool StartDragging(CefRefPtr<CefBrowser> browser, CefRefPtr<CefDragData> dragData,
                     CefDragOperationsMask allowedOps, int x, int y) override;
  void UpdateDragCursor(CefRefPtr<CefBrowser> browser, CefDragOperationsMask operation) override;

  // CefContextMenuHandler.
  void OnBeforeContextMenu(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                           CefRefPtr<CefContextMenuParams> params,
                           CefRefPtr<CefMenuModel> model) override;
  bool OnContextMenuCommand(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                            CefRefPtr<CefContextMenuParams> params, int commandId,
                            uint32_t eventFlags) override;

  // CefDisplayHandler.
  void OnAddressChange(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                       const CefString& url) override;
  void OnTitleChange(CefRefPtr<CefBrowser> browser, const CefString& title) override;
  bool OnConsoleMessage(CefRefPtr<CefBrowser> browser, cef_log_severity_t level,
                        const CefString& message, const CefString& source, int line) override;

  // CefDragHandler.
  bool OnDragEnter(CefRefPtr<CefBrowser> browser, CefRefPtr<CefDragData> dragData,
                   CefDragOperationsMask mask) override;
  void OnDraggableRegionsChanged(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                 const std::vector<CefDraggableRegion>& regions) override;

  // CefJSDialogHandler.
  bool OnJSDialog(CefRefPtr<CefBrowser> browser, const CefString& originUrl,
                  cef_jsdialog_type_t dialogType, const CefString& messageText,
                  const CefString& defaultPromptText, CefRefPtr<CefJSDialogCallback> callback,
                  bool& suppressMessage) override;

  // CefKeyboardHandler.
  bool OnPreKeyEvent(CefRefPtr<CefBrowser> browser, const CefKeyEvent& event,
                     CefEventHandle osEvent, bool* isKeyboardShortcut) override;

  // CefLoadHandler.
  void OnLoadingStateChange(CefRefPtr<CefBrowser> browser, bool isLoading, bool canGoBack,
                            bool canGoForward) override;
  void OnLoadStart(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                   cef_transition_type_t transitionType) override;
  void OnLoadEnd(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                 int httpStatusCode) override;
  void OnLoadError(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                   cef_errorcode_t errorCode, const CefString& errorText,
                   const CefString& failedUrl) override;

  // CefRequestHandler.
  bool OnBeforeBrowse(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                      CefRefPtr<CefRequest> request, bool userGesture, bool isRedirect) override;
  bool OnQuotaRequest(CefRefPtr<CefBrowser> browser, const CefString& originUrl, int64_t newSize,
                      CefRefPtr<CefRequestCallback> callback) override;
  void OnRenderProcessTerminated(CefRefPtr<CefBrowser> browser,
                                 cef_termination_status_t status) override;

  // CefDownloadHandler.
  void OnBeforeDownload(CefRefPtr<CefBrowser> browser, CefRefPtr<CefDownloadItem> item,
                        const CefString& suggestedName,
                        CefRefPtr<CefBeforeDownloadCallback> callback) override;
  void OnDownloadUpdated(CefRefPtr<CefBrowser> browser, CefRefPtr<CefDownloadItem> item,
                         CefRefPtr<CefDownloadItemCallback> callback) override;

  // CefDialogHandler.
  bool OnFileDialog(CefRefPtr<CefBrowser> browser, cef_file_dialog_mode_t mode,
                    const CefString& title, const CefString& defaultFilePath,
                    const std::vector<CefString>& acceptFilters, int selectedAcceptFilter,
                    CefRefPtr<CefFileDialogCallback> callback) override;

  // client::OsrDragEvents.
  CefDragOperationsMask OnOsrDragEnter(CefRefPtr<CefDragData> dragData,
                                       const CefMouseEvent& event,
                                       CefDragOperationsMask allowed) override;
  CefDragOperationsMask OnOsrDragOver(const CefMouseEvent& event,
                                      CefDragOperationsMask allowed) override;
  void OnOsrDragLeave() override;
  CefDragOperationsMask OnOsrDrop(const CefMouseEvent& event,
                                  CefDragOperationsMask allowed) override;

  // An event of the program's own, passed to the delegate unchanged.
  virtual void OnExtraEvent(CefRefPtr<CefBrowser> browser, intptr_t arg1, intptr_t arg2);

 protected:
  ~BrowserHandler() override;

 private:
  void OnBrowserCreatedOnUI(CefRefPtr<CefBrowser> browser);
  void OnBeforeCloseOnUI(CefRefPtr<CefBrowser> browser);
  // Posts fn(delegate) to thread 0, bound to the delegate's weak flag;
  // nothing while the stop flag is set or without a delegate.
  void PostToDelegate(std::function<void(HandlerDelegate*)> fn);
  HWND HostWindow() const;
  // The current browser's host, with the event's point made a view point in
  // m_dragEvent; null without a browser.
  CefRefPtr<CefBrowserHost> ViewHost(const CefMouseEvent& event);

  // Guards the current browser and the list (written on thread 0, read by
  // the library's threads).
  mutable std::mutex m_browserLock;
  CefRefPtr<CefBrowser> m_browser;
  std::vector<CefRefPtr<CefBrowser>> m_browserList;
  std::atomic<HWND> m_hwnd{nullptr};
  // Held by every direct call and by a change of delegate.
  mutable std::recursive_mutex m_delegateLock;
  HandlerDelegate* m_delegate = nullptr;
  mutable std::mutex m_viewLock;
  RECT m_rcView{0, 0, 0, 0};
  // The last painted pixels; a frame still waiting for thread 0 keeps its
  // buffer, and the next frame goes into a new one.
  mutable std::mutex m_pixelLock;
  std::shared_ptr<std::string> m_pixels = std::make_shared<std::string>();
  std::atomic<bool> m_focusedNodeEditable{false};
  UnregistedCallbackList<std::function<void()>> m_afterCreatedCallbacks;
  std::shared_ptr<client::DropTargetWin> m_dropTarget;
  std::atomic<CefDragOperationsMask> m_currentDragOp{DRAG_OPERATION_NONE};
  CefMouseEvent m_dragEvent;  // the drop target's thread only

  IMPLEMENT_REFCOUNTING(BrowserHandler);
};

}  // namespace qd_comp
