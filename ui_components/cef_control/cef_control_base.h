#pragma once
// The base of the browser controls: a kit control that owns its browser
// client and its script bridge, loads addresses (also before the browser
// exists), opens and closes the developer tools, and answers the client's
// events, mostly by running one of twenty settable callbacks.
//
// Threads. The kit, the window and the posted client events call the
// control on thread 0. The client's direct questions (pop-ups, navigation,
// menu commands, downloads, file dialogs, page calls) arrive on the browser
// library's threads; the callbacks they run must be safe there. Set the
// callbacks before the browser exists.

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/control.h"
#include "ui_components/cef_control/browser_handler.h"

namespace qd_comp {

class CefJSBridge;

class CefControlBase : public ui::Control, public BrowserHandler::HandlerDelegate {
 public:
  using ContextMenuCallback =
      std::function<void(CefRefPtr<CefContextMenuParams>, CefRefPtr<CefMenuModel>)>;
  using MenuCommandCallback =
      std::function<bool(CefRefPtr<CefContextMenuParams>, int commandId, uint32_t eventFlags)>;
  using TitleChangeCallback = std::function<void(const std::wstring& title)>;
  using UrlChangeCallback = std::function<void(const std::wstring& url)>;
  using MainUrlChangeCallback =
      std::function<void(const CefString& oldUrl, const CefString& newUrl)>;
  using PopupCallback = std::function<bool(const std::wstring& url)>;
  using LoadingStateCallback =
      std::function<void(bool isLoading, bool canGoBack, bool canGoForward)>;
  using LoadStartCallback = std::function<void()>;
  using LoadEndCallback = std::function<void(int httpStatusCode)>;
  using LoadErrorCallback = std::function<void(cef_errorcode_t, const CefString& errorText,
                                               const CefString& failedUrl)>;
  using AfterCreatedCallback = std::function<void(CefRefPtr<CefBrowser>)>;
  using BeforeCloseCallback = std::function<void(CefRefPtr<CefBrowser>)>;
  using BeforeBrowseCallback = std::function<bool(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>,
                                                  CefRefPtr<CefRequest>, bool isRedirect)>;
  using ExtraEventCallback = std::function<void(CefRefPtr<CefBrowser>, intptr_t, intptr_t)>;
  using BeforeDownloadCallback =
      std::function<void(CefRefPtr<CefBrowser>, CefRefPtr<CefDownloadItem>,
                         const CefString& suggestedName, CefRefPtr<CefBeforeDownloadCallback>)>;
  using DownloadUpdatedCallback = std::function<void(
      CefRefPtr<CefBrowser>, CefRefPtr<CefDownloadItem>, CefRefPtr<CefDownloadItemCallback>)>;
  using FileDialogCallback = std::function<bool(
      cef_file_dialog_mode_t, const CefString& title, const CefString& defaultFilePath,
      const std::vector<CefString>& acceptFilters, int selectedAcceptFilter,
      CefRefPtr<CefFileDialogCallback>)>;
  using DevToolsStateCallback = std::function<void(bool open)>;
  using DraggableRegionsCallback = std::function<void(const std::vector<CefDraggableRegion>&)>;
  using DevToolsKeyCallback = std::function<void()>;

  CefControlBase();
  ~CefControlBase() override;

  // Navigates the main frame now, or once the browser exists (in call order);
  // dropped when the control was never initialised or is gone by then.
  void LoadURL(const CefString& url);
  virtual void RebuildBrowser() { ReCreateBrowser(); }
  // Opens the developer tools (in view, for the off-screen control); true.
  virtual bool ShowDevView(ui::Control* view) = 0;
  virtual void CloseDevView();
  virtual bool IsDevToolsOpened() const { return m_devToolsOpened; }
  // Asks for the browser unless the client has one.
  virtual void ReCreateBrowser() = 0;

  void SetContextMenuCallback(ContextMenuCallback cb) { m_cbContextMenu = std::move(cb); }
  void SetMenuCommandCallback(MenuCommandCallback cb) { m_cbMenuCommand = std::move(cb); }
  void SetTitleChangeCallback(TitleChangeCallback cb) { m_cbTitleChange = std::move(cb); }
  void SetUrlChangeCallback(UrlChangeCallback cb) { m_cbUrlChange = std::move(cb); }
  void SetMainUrlChangeCallback(MainUrlChangeCallback cb) { m_cbMainUrlChange = std::move(cb); }
  void SetPopupCallback(PopupCallback cb) { m_cbPopup = std::move(cb); }
  void SetLoadingStateCallback(LoadingStateCallback cb) { m_cbLoadingState = std::move(cb); }
  void SetLoadStartCallback(LoadStartCallback cb) { m_cbLoadStart = std::move(cb); }
  void SetLoadEndCallback(LoadEndCallback cb) { m_cbLoadEnd = std::move(cb); }
  void SetLoadErrorCallback(LoadErrorCallback cb) { m_cbLoadError = std::move(cb); }
  void SetAfterCreatedCallback(AfterCreatedCallback cb) { m_cbAfterCreated = std::move(cb); }
  void SetBeforeCloseCallback(BeforeCloseCallback cb) { m_cbBeforeClose = std::move(cb); }
  void SetBeforeBrowseCallback(BeforeBrowseCallback cb) { m_cbBeforeBrowse = std::move(cb); }
  void SetExtraEventCallback(ExtraEventCallback cb) { m_cbExtraEvent = std::move(cb); }
  void SetBeforeDownloadCallback(BeforeDownloadCallback cb) { m_cbBeforeDownload = std::move(cb); }
  void SetDownloadUpdatedCallback(DownloadUpdatedCallback cb) {
    m_cbDownloadUpdated = std::move(cb);
  }
  void SetFileDialogCallback(FileDialogCallback cb) { m_cbFileDialog = std::move(cb); }
  void SetDevToolsStateCallback(DevToolsStateCallback cb) { m_cbDevToolsState = std::move(cb); }
  void SetDraggableRegionsCallback(DraggableRegionsCallback cb) {
    m_cbDraggableRegions = std::move(cb);
  }
  void SetDevToolsKeyCallback(DevToolsKeyCallback cb) { m_cbDevToolsKey = std::move(cb); }

  // Pages that get the bridge script also get the grayscale script.
  void SetGrayscale(bool grayscale) { m_grayscale = grayscale; }

  // The kit's visibility, then the browser follows it (FollowVisibility).
  void SetVisible(bool visible) override;
  void SetInheritedVisible(bool visible) override;

  CefRefPtr<BrowserHandler> GetHandler() const { return m_browserHandler; }
  std::shared_ptr<CefJSBridge> GetJSBridge() const { return m_jsBridge; }
  // The main frame's last address.
  const CefString& GetMainUrl() const { return m_mainUrl; }

  // HandlerDelegate.
  void OnPaint(CefRefPtr<CefBrowser>, cef_paint_element_type_t, const CefRenderHandler::RectList&,
               const std::string*, int, int) override {}
  void OnPopupShow(CefRefPtr<CefBrowser>, bool) override {}
  void OnPopupSize(CefRefPtr<CefBrowser>, const CefRect&) override {}
  void ClientToView(POINT&) override {}
  void ReapplyPos() override;
  void OnBeforeContextMenu(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                           CefRefPtr<CefContextMenuParams> params,
                           CefRefPtr<CefMenuModel> model) override;
  bool OnContextMenuCommand(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                            CefRefPtr<CefContextMenuParams> params, int commandId,
                            uint32_t eventFlags) override;
  void OnAddressChange(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                       const CefString& url) override;
  void OnTitleChange(CefRefPtr<CefBrowser> browser, const CefString& title) override;
  void OnLoadingStateChange(CefRefPtr<CefBrowser> browser, bool isLoading, bool canGoBack,
                            bool canGoForward) override;
  void OnLoadStart(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame) override;
  void OnLoadEnd(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                 int httpStatusCode) override;
  void OnLoadError(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                   cef_errorcode_t errorCode, const CefString& errorText,
                   const CefString& failedUrl) override;
  bool OnBeforePopup(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                     const CefString& targetUrl, const CefString& targetFrameName,
                     cef_window_open_disposition_t disposition, bool userGesture,
                     const CefPopupFeatures& features, CefWindowInfo& windowInfo,
                     CefRefPtr<CefClient>& client, CefBrowserSettings& settings,
                     bool* noJavascriptAccess) override;
  void OnAfterCreated(CefRefPtr<CefBrowser> browser) override;
  void OnBeforeClose(CefRefPtr<CefBrowser> browser) override;
  bool OnBeforeBrowse(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                      CefRefPtr<CefRequest> request, bool isRedirect) override;
  void OnExtraEvent(CefRefPtr<CefBrowser> browser, intptr_t arg1, intptr_t arg2) override;
  void OnRenderProcessTerminated(CefRefPtr<CefBrowser>, cef_termination_status_t) override {}
  void OnBeforeDownload(CefRefPtr<CefBrowser> browser, CefRefPtr<CefDownloadItem> item,
                        const CefString& suggestedName,
                        CefRefPtr<CefBeforeDownloadCallback> callback) override;
  void OnDownloadUpdated(CefRefPtr<CefBrowser> browser, CefRefPtr<CefDownloadItem> item,
                         CefRefPtr<CefDownloadItemCallback> callback) override;
  bool OnFileDialog(CefRefPtr<CefBrowser> browser, cef_file_dialog_mode_t mode,
                    const CefString& title, const CefString& defaultFilePath,
                    const std::vector<CefString>& acceptFilters, int selectedAcceptFilter,
                    CefRefPtr<CefFileDialogCallback> callback) override;
  bool OnExecuteCppFunc(const CefString& functionName, const CefString& params, int jsCallbackId,
                        CefRefPtr<CefBrowser> browser) override;
  bool OnExecuteCppCallbackFunc(int cppCallbackId, const CefString& jsonString) override;
  void OnDraggableRegionsChanged(const std::vector<CefDraggableRegion>& regions) override;
  void OnDevToolsKey() override;

 protected:
  // The variants' part of the kit's control initialisation.
  virtual void InitControl() = 0;
  // The control is shown (true) or hidden, by itself or by a parent.
  virtual void FollowVisibility(bool /*visible*/) {}
  HWND HostWindow() const;
  // Opens the tools once the client has a browser (the queued request of
  // ShowDevView), with the same view.
  void ShowDevViewLater(ui::Control* view);
  void DevToolsOpened();

  CefRefPtr<BrowserHandler> m_browserHandler;
  std::shared_ptr<CefJSBridge> m_jsBridge;
  CefString m_mainUrl;
  bool m_devToolsOpened = false;
  bool m_grayscale = false;

  ContextMenuCallback m_cbContextMenu;
  MenuCommandCallback m_cbMenuCommand;
  TitleChangeCallback m_cbTitleChange;
  UrlChangeCallback m_cbUrlChange;
  MainUrlChangeCallback m_cbMainUrlChange;
  PopupCallback m_cbPopup;
  LoadingStateCallback m_cbLoadingState;
  LoadStartCallback m_cbLoadStart;
  LoadEndCallback m_cbLoadEnd;
  LoadErrorCallback m_cbLoadError;
  AfterCreatedCallback m_cbAfterCreated;
  BeforeCloseCallback m_cbBeforeClose;
  BeforeBrowseCallback m_cbBeforeBrowse;
  ExtraEventCallback m_cbExtraEvent;
  BeforeDownloadCallback m_cbBeforeDownload;
  DownloadUpdatedCallback m_cbDownloadUpdated;
  FileDialogCallback m_cbFileDialog;
  DevToolsStateCallback m_cbDevToolsState;
  DraggableRegionsCallback m_cbDraggableRegions;
  DevToolsKeyCallback m_cbDevToolsKey;

  // The framework thread of the last native call from a page; -1: none, or
  // a thread outside the framework.
  std::atomic<int> m_jsCallThread{-1};
};

}  // namespace qd_comp
