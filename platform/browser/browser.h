#pragma once
// What the browser library hands its clients: browsers with their frames and
// hosts, the objects of single events (requests, menus, drags, downloads) and
// the callbacks that answer them later. All are implemented by the library's
// back end (backend.h); the client only calls them.

#include <vector>

#include "platform/browser/cef_string.h"
#include "platform/browser/ref_counted.h"
#include "platform/browser/types.h"
#include "platform/browser/values.h"

class CefBrowser;
class CefBrowserHost;
class CefClient;
class CefDragData;
// A browser's storage and network context; this client uses the default (none).
class CefRequestContext : public virtual CefBaseRefCounted {};

class CefFrame : public virtual CefBaseRefCounted {
 public:
  virtual bool IsValid() = 0;
  virtual bool IsMain() = 0;
  virtual CefString GetURL() = 0;
  virtual CefString GetName() = 0;
  virtual int64_t GetIdentifier() = 0;
  virtual CefRefPtr<CefBrowser> GetBrowser() = 0;
  virtual void LoadURL(const CefString& url) = 0;
  virtual void ExecuteJavaScript(const CefString& code, const CefString& scriptUrl,
                                 int startLine) = 0;
  // To the frame's page in the given process (the page's half is the
  // renderer, PID_RENDERER).
  virtual void SendProcessMessage(CefProcessId target, CefRefPtr<CefProcessMessage> message) = 0;
};

class CefBrowser : public virtual CefBaseRefCounted {
 public:
  virtual CefRefPtr<CefBrowserHost> GetHost() = 0;
  // Unique among the process's browsers.
  virtual int GetIdentifier() = 0;
  virtual bool IsSame(CefRefPtr<CefBrowser> that) = 0;
  virtual CefRefPtr<CefFrame> GetMainFrame() = 0;
  virtual bool IsLoading() = 0;
  virtual bool CanGoBack() = 0;
  virtual bool CanGoForward() = 0;
  virtual void Reload() = 0;
};

// The browser's side that the embedding window talks to: its window, focus,
// closing and developer tools; for windowless browsers also the size, the
// input and the drags that the client forwards.
class CefBrowserHost : public virtual CefBaseRefCounted {
 public:
  // Asks for a new browser. The answer is asynchronous: the browser arrives
  // through the client's life-span handler, or never. False when the request
  // is refused at once.
  static bool CreateBrowser(const CefWindowInfo& windowInfo, CefRefPtr<CefClient> client,
                            const CefString& url, const CefBrowserSettings& settings,
                            CefRefPtr<CefDictionaryValue> extraInfo,
                            CefRefPtr<CefRequestContext> requestContext);

  virtual CefRefPtr<CefBrowser> GetBrowser() = 0;
  virtual CefRefPtr<CefClient> GetClient() = 0;
  // Closes the browser; forced skips the page's own unload handling. The
  // close is reported later through OnBeforeClose.
  virtual void CloseBrowser(bool forceClose) = 0;
  // The browser's own window (null for a windowless browser).
  virtual HWND GetWindowHandle() = 0;
  virtual void SetFocus(bool focus) = 0;
  virtual void ShowDevTools(const CefWindowInfo& windowInfo, CefRefPtr<CefClient> client,
                            const CefBrowserSettings& settings, const CefPoint& inspectAt) = 0;
  virtual void CloseDevTools() = 0;

  // Windowless browsers.
  virtual void WasResized() = 0;
  virtual void WasHidden(bool hidden) = 0;
  virtual void Invalidate(cef_paint_element_type_t type) = 0;
  virtual void SendKeyEvent(const CefKeyEvent& event) = 0;
  virtual void SendMouseClickEvent(const CefMouseEvent& event, cef_mouse_button_type_t type,
                                   bool mouseUp, int clickCount) = 0;
  virtual void SendMouseMoveEvent(const CefMouseEvent& event, bool mouseLeave) = 0;
  virtual void SendMouseWheelEvent(const CefMouseEvent& event, int deltaX, int deltaY) = 0;
  virtual void SendFocusEvent(bool setFocus) = 0;
  virtual void SendCaptureLostEvent() = 0;
  // Drags over a windowless browser (target) and drags that began in its
  // page (source); points in view coordinates.
  virtual void DragTargetDragEnter(CefRefPtr<CefDragData> dragData, const CefMouseEvent& event,
                                   CefDragOperationsMask allowed) = 0;
  virtual void DragTargetDragOver(const CefMouseEvent& event, CefDragOperationsMask allowed) = 0;
  virtual void DragTargetDragLeave() = 0;
  virtual void DragTargetDrop(const CefMouseEvent& event) = 0;
  virtual void DragSourceEndedAt(int x, int y, CefDragOperationsMask operation) = 0;
  virtual void DragSourceSystemDragEnded() = 0;
};

class CefRequest : public virtual CefBaseRefCounted {
 public:
  virtual CefString GetURL() = 0;
};

class CefContextMenuParams : public virtual CefBaseRefCounted {
 public:
  // cef_context_menu_type_flags_t bits.
  virtual uint32_t GetTypeFlags() = 0;
};

class CefMenuModel : public virtual CefBaseRefCounted {
 public:
  virtual size_t GetCount() = 0;
  virtual bool Clear() = 0;
};

// Where the library writes a stream's bytes; whence is SEEK_SET, SEEK_CUR
// or SEEK_END.
class CefWriteHandler : public virtual CefBaseRefCounted {
 public:
  // Writes n items of size bytes; returns the number of items written.
  virtual size_t Write(const void* ptr, size_t size, size_t n) = 0;
  // 0 when the position was accepted, else -1.
  virtual int Seek(int64_t offset, int whence) = 0;
  virtual int64_t Tell() = 0;
  virtual int Flush() = 0;
  // Whether a call may block on the thread it runs on.
  virtual bool MayBlock() = 0;
};

class CefStreamWriter : public virtual CefBaseRefCounted {
 public:
  // A writer over the handler; null without one.
  static CefRefPtr<CefStreamWriter> CreateForHandler(CefRefPtr<CefWriteHandler> handler);
  virtual size_t Write(const void* ptr, size_t size, size_t n) = 0;
  virtual int Seek(int64_t offset, int whence) = 0;
  virtual int64_t Tell() = 0;
  virtual int Flush() = 0;
  virtual bool MayBlock() = 0;
};

// What a drag carries: a link, a page fragment (text and HTML) or a file
// (its name and contents), or the paths of files from elsewhere. Data the
// library hands out is read-only; Create and Clone give writable data.
class CefDragData : public virtual CefBaseRefCounted {
 public:
  static CefRefPtr<CefDragData> Create();

  virtual bool IsLink() = 0;
  virtual bool IsFragment() = 0;
  virtual bool IsFile() = 0;
  virtual CefString GetLinkURL() = 0;
  virtual CefString GetFragmentText() = 0;
  // The rest answers as data that carries none of it.
  virtual CefRefPtr<CefDragData> Clone() { return nullptr; }
  virtual bool IsReadOnly() { return true; }
  virtual CefString GetLinkTitle() { return {}; }
  virtual CefString GetFragmentHtml() { return {}; }
  virtual CefString GetFragmentBaseURL() { return {}; }
  virtual CefString GetFileName() { return {}; }
  // Writes the file's contents and returns their size; without a writer
  // only the size.
  virtual size_t GetFileContents(CefRefPtr<CefStreamWriter> /*writer*/) { return 0; }
  // The dragged files' display names, and their paths, in the same order.
  virtual bool GetFileNames(std::vector<CefString>& /*names*/) { return false; }
  virtual bool GetFilePaths(std::vector<CefString>& /*paths*/) { return false; }
  virtual void SetLinkURL(const CefString&) {}
  virtual void SetLinkTitle(const CefString&) {}
  virtual void SetFragmentText(const CefString&) {}
  virtual void SetFragmentHtml(const CefString&) {}
  virtual void SetFragmentBaseURL(const CefString&) {}
  virtual void ResetFileContents() {}
  virtual void AddFile(const CefString& /*path*/, const CefString& /*displayName*/) {}
};

class CefDownloadItem : public virtual CefBaseRefCounted {
 public:
  virtual uint32_t GetId() = 0;
  virtual CefString GetURL() = 0;
  virtual bool IsInProgress() = 0;
};

// Answers a download request; a download whose request is never continued
// does not start.
class CefBeforeDownloadCallback : public virtual CefBaseRefCounted {
 public:
  virtual void Continue(const CefString& downloadPath, bool showDialog) = 0;
};

class CefDownloadItemCallback : public virtual CefBaseRefCounted {
 public:
  virtual void Cancel() = 0;
  virtual void Pause() = 0;
  virtual void Resume() = 0;
};

class CefFileDialogCallback : public virtual CefBaseRefCounted {
 public:
  virtual void Continue(int selectedAcceptFilter, const std::vector<CefString>& filePaths) = 0;
  virtual void Cancel() = 0;
};

class CefJSDialogCallback : public virtual CefBaseRefCounted {
 public:
  virtual void Continue(bool success, const CefString& userInput) = 0;
};

// Answers a storage-quota request.
class CefRequestCallback : public virtual CefBaseRefCounted {
 public:
  virtual void Continue(bool allow) = 0;
  virtual void Cancel() = 0;
};

// Work run on one of the library's threads.
class CefTask : public virtual CefBaseRefCounted {
 public:
  virtual void Execute() = 0;
};

// The library's UI thread is the program's thread 0: a task posted there
// runs on thread 0's loop (and is dropped while no thread 0 is registered).
// Other threads take no tasks (false).
bool CefPostTask(CefThreadId threadId, CefRefPtr<CefTask> task);
bool CefCurrentlyOn(CefThreadId threadId);
