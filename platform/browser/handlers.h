#pragma once
// The interfaces that a browser's client implements. The library calls them
// on its own threads; every method has the library's default answer, so a
// client overrides only what it handles.

#include <vector>

#include "platform/browser/browser.h"

class CefAudioHandler : public virtual CefBaseRefCounted {};
class CefFindHandler : public virtual CefBaseRefCounted {};
class CefFocusHandler : public virtual CefBaseRefCounted {};

class CefLifeSpanHandler : public virtual CefBaseRefCounted {
 public:
  // True cancels the pop-up; false lets the library open it.
  virtual bool OnBeforePopup(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>,
                             const CefString& /*targetUrl*/, const CefString& /*targetFrameName*/,
                             cef_window_open_disposition_t, bool /*userGesture*/,
                             const CefPopupFeatures&, CefWindowInfo&, CefRefPtr<CefClient>&,
                             CefBrowserSettings&, CefRefPtr<CefDictionaryValue>& /*extraInfo*/,
                             bool* /*noJavascriptAccess*/) {
    return false;
  }
  virtual void OnAfterCreated(CefRefPtr<CefBrowser>) {}
  virtual bool DoClose(CefRefPtr<CefBrowser>) { return false; }
  virtual void OnBeforeClose(CefRefPtr<CefBrowser>) {}
};

// Windowless browsers: where the view is and what it paints.
class CefRenderHandler : public virtual CefBaseRefCounted {
 public:
  using RectList = std::vector<CefRect>;
  virtual bool GetRootScreenRect(CefRefPtr<CefBrowser>, CefRect&) { return false; }
  virtual void GetViewRect(CefRefPtr<CefBrowser>, CefRect&) {}
  virtual bool GetScreenPoint(CefRefPtr<CefBrowser>, int /*viewX*/, int /*viewY*/,
                              int& /*screenX*/, int& /*screenY*/) {
    return false;
  }
  virtual void OnPopupShow(CefRefPtr<CefBrowser>, bool /*show*/) {}
  virtual void OnPopupSize(CefRefPtr<CefBrowser>, const CefRect&) {}
  // buffer: width * height 32-bit pixels, rows top-down, valid during the call.
  virtual void OnPaint(CefRefPtr<CefBrowser>, cef_paint_element_type_t, const RectList& /*dirty*/,
                       const void* /*buffer*/, int /*width*/, int /*height*/) {}
  virtual void OnCursorChange(CefRefPtr<CefBrowser>, CefCursorHandle) {}
  // True when the client runs the drag; false cancels it.
  virtual bool StartDragging(CefRefPtr<CefBrowser>, CefRefPtr<CefDragData>, CefDragOperationsMask,
                             int /*x*/, int /*y*/) {
    return false;
  }
  virtual void UpdateDragCursor(CefRefPtr<CefBrowser>, CefDragOperationsMask) {}
};

class CefContextMenuHandler : public virtual CefBaseRefCounted {
 public:
  virtual void OnBeforeContextMenu(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>,
                                   CefRefPtr<CefContextMenuParams>, CefRefPtr<CefMenuModel>) {}
  virtual bool OnContextMenuCommand(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>,
                                    CefRefPtr<CefContextMenuParams>, int /*commandId*/,
                                    uint32_t /*eventFlags*/) {
    return false;
  }
};

class CefDisplayHandler : public virtual CefBaseRefCounted {
 public:
  virtual void OnAddressChange(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, const CefString&) {}
  virtual void OnTitleChange(CefRefPtr<CefBrowser>, const CefString&) {}
  // True: not written to the console.
  virtual bool OnConsoleMessage(CefRefPtr<CefBrowser>, cef_log_severity_t, const CefString&,
                                const CefString& /*source*/, int /*line*/) {
    return false;
  }
};

class CefDragHandler : public virtual CefBaseRefCounted {
 public:
  // True refuses the drag.
  virtual bool OnDragEnter(CefRefPtr<CefBrowser>, CefRefPtr<CefDragData>, CefDragOperationsMask) {
    return false;
  }
  virtual void OnDraggableRegionsChanged(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>,
                                         const std::vector<CefDraggableRegion>&) {}
};

class CefJSDialogHandler : public virtual CefBaseRefCounted {
 public:
  virtual bool OnJSDialog(CefRefPtr<CefBrowser>, const CefString& /*originUrl*/,
                          cef_jsdialog_type_t, const CefString& /*messageText*/,
                          const CefString& /*defaultPromptText*/, CefRefPtr<CefJSDialogCallback>,
                          bool& /*suppressMessage*/) {
    return false;
  }
};

class CefKeyboardHandler : public virtual CefBaseRefCounted {
 public:
  // True consumes the key.
  virtual bool OnPreKeyEvent(CefRefPtr<CefBrowser>, const CefKeyEvent&, CefEventHandle,
                             bool* /*isKeyboardShortcut*/) {
    return false;
  }
};

class CefLoadHandler : public virtual CefBaseRefCounted {
 public:
  virtual void OnLoadingStateChange(CefRefPtr<CefBrowser>, bool /*isLoading*/, bool /*canGoBack*/,
                                    bool /*canGoForward*/) {}
  virtual void OnLoadStart(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, cef_transition_type_t) {}
  virtual void OnLoadEnd(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, int /*httpStatusCode*/) {}
  virtual void OnLoadError(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, cef_errorcode_t,
                           const CefString& /*errorText*/, const CefString& /*failedUrl*/) {}
};

class CefRequestHandler : public virtual CefBaseRefCounted {
 public:
  // True cancels the navigation.
  virtual bool OnBeforeBrowse(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, CefRefPtr<CefRequest>,
                              bool /*userGesture*/, bool /*isRedirect*/) {
    return false;
  }
  // True: the callback is answered (now or later).
  virtual bool OnQuotaRequest(CefRefPtr<CefBrowser>, const CefString& /*originUrl*/,
                              int64_t /*newSize*/, CefRefPtr<CefRequestCallback>) {
    return false;
  }
  virtual void OnRenderProcessTerminated(CefRefPtr<CefBrowser>, cef_termination_status_t) {}
};

class CefDownloadHandler : public virtual CefBaseRefCounted {
 public:
  virtual void OnBeforeDownload(CefRefPtr<CefBrowser>, CefRefPtr<CefDownloadItem>,
                                const CefString& /*suggestedName*/,
                                CefRefPtr<CefBeforeDownloadCallback>) {}
  virtual void OnDownloadUpdated(CefRefPtr<CefBrowser>, CefRefPtr<CefDownloadItem>,
                                 CefRefPtr<CefDownloadItemCallback>) {}
};

class CefDialogHandler : public virtual CefBaseRefCounted {
 public:
  // True: the client answers the callback; false shows the library's dialog.
  virtual bool OnFileDialog(CefRefPtr<CefBrowser>, cef_file_dialog_mode_t, const CefString& /*title*/,
                            const CefString& /*defaultFilePath*/,
                            const std::vector<CefString>& /*acceptFilters*/,
                            int /*selectedAcceptFilter*/, CefRefPtr<CefFileDialogCallback>) {
    return false;
  }
};

class CefClient : public virtual CefBaseRefCounted {
 public:
  virtual CefRefPtr<CefAudioHandler> GetAudioHandler() { return nullptr; }
  virtual CefRefPtr<CefContextMenuHandler> GetContextMenuHandler() { return nullptr; }
  virtual CefRefPtr<CefDialogHandler> GetDialogHandler() { return nullptr; }
  virtual CefRefPtr<CefDisplayHandler> GetDisplayHandler() { return nullptr; }
  virtual CefRefPtr<CefDownloadHandler> GetDownloadHandler() { return nullptr; }
  virtual CefRefPtr<CefDragHandler> GetDragHandler() { return nullptr; }
  virtual CefRefPtr<CefFindHandler> GetFindHandler() { return nullptr; }
  virtual CefRefPtr<CefFocusHandler> GetFocusHandler() { return nullptr; }
  virtual CefRefPtr<CefJSDialogHandler> GetJSDialogHandler() { return nullptr; }
  virtual CefRefPtr<CefKeyboardHandler> GetKeyboardHandler() { return nullptr; }
  virtual CefRefPtr<CefLifeSpanHandler> GetLifeSpanHandler() { return nullptr; }
  virtual CefRefPtr<CefLoadHandler> GetLoadHandler() { return nullptr; }
  virtual CefRefPtr<CefRenderHandler> GetRenderHandler() { return nullptr; }
  virtual CefRefPtr<CefRequestHandler> GetRequestHandler() { return nullptr; }
  // A message from the page's half; true when handled.
  virtual bool OnProcessMessageReceived(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, CefProcessId,
                                        CefRefPtr<CefProcessMessage>) {
    return false;
  }
};
