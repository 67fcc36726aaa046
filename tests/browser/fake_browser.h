#pragma once
// A scriptable stand-in for the browser library: it takes creation requests
// and, when the test says so, makes browsers and delivers their events to the
// client, in any order and on the calling thread (OnOtherThread runs a step
// on a thread outside the framework). Browsers, hosts and frames record what
// the client asks of them.

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/browser/backend.h"

namespace fake_cef {

class FakeBrowser;
class FakeLibrary;

// What a frame was asked to do.
class FakeFrame : public CefFrame {
 public:
  FakeFrame(FakeBrowser* browser, bool main, int64_t id) : m_browser(browser), m_main(main), m_id(id) {}

  bool IsValid() override { return m_valid; }
  bool IsMain() override { return m_main; }
  CefString GetURL() override;
  CefString GetName() override { return {}; }
  int64_t GetIdentifier() override { return m_id; }
  CefRefPtr<CefBrowser> GetBrowser() override;
  void LoadURL(const CefString& url) override;
  void ExecuteJavaScript(const CefString& code, const CefString& scriptUrl, int startLine) override;
  void SendProcessMessage(CefProcessId target, CefRefPtr<CefProcessMessage> message) override;

  void SetURL(const std::string& url);
  void Invalidate() { m_valid = false; }

  struct Script {
    std::u16string code;
    std::u16string url;
    int line = 0;
  };
  std::vector<std::string> Loads();
  std::vector<Script> Scripts();
  std::vector<CefRefPtr<CefProcessMessage>> Sent();

 private:
  FakeBrowser* m_browser;
  bool m_main;
  int64_t m_id;
  bool m_valid = true;
  std::mutex m_mutex;
  CefString m_url;
  std::vector<std::string> m_loads;
  std::vector<Script> m_scripts;
  std::vector<CefRefPtr<CefProcessMessage>> m_sent;
  IMPLEMENT_REFCOUNTING(FakeFrame);
};

class FakeHost : public CefBrowserHost {
 public:
  explicit FakeHost(FakeBrowser* browser) : m_browser(browser) {}

  CefRefPtr<CefBrowser> GetBrowser() override;
  CefRefPtr<CefClient> GetClient() override;
  void CloseBrowser(bool force) override;
  HWND GetWindowHandle() override;
  void SetFocus(bool focus) override;
  void ShowDevTools(const CefWindowInfo& info, CefRefPtr<CefClient> client,
                    const CefBrowserSettings&, const CefPoint&) override;
  void CloseDevTools() override;
  void WasResized() override;
  void WasHidden(bool hidden) override;
  void Invalidate(cef_paint_element_type_t) override {}
  void SendKeyEvent(const CefKeyEvent&) override {}
  void SendMouseClickEvent(const CefMouseEvent&, cef_mouse_button_type_t, bool, int) override {}
  void SendMouseMoveEvent(const CefMouseEvent&, bool) override {}
  void SendMouseWheelEvent(const CefMouseEvent&, int, int) override {}
  void SendFocusEvent(bool) override {}
  void SendCaptureLostEvent() override {}
  void DragTargetDragEnter(CefRefPtr<CefDragData>, const CefMouseEvent&, CefDragOperationsMask) override {}
  void DragTargetDragOver(const CefMouseEvent&, CefDragOperationsMask) override {}
  void DragTargetDragLeave() override {}
  void DragTargetDrop(const CefMouseEvent&) override {}
  void DragSourceEndedAt(int, int, CefDragOperationsMask) override {}
  void DragSourceSystemDragEnded() override {}

 private:
  FakeBrowser* m_browser;
  IMPLEMENT_REFCOUNTING(FakeHost);
};

class FakeBrowser : public CefBrowser {
 public:
  FakeBrowser(int id, CefRefPtr<CefClient> client, HWND window);
  ~FakeBrowser() override;

  CefRefPtr<CefBrowserHost> GetHost() override { return m_host; }
  int GetIdentifier() override { return m_id; }
  bool IsSame(CefRefPtr<CefBrowser> that) override { return that && that->GetIdentifier() == m_id; }
  CefRefPtr<CefFrame> GetMainFrame() override { return m_main; }
  bool IsLoading() override { return false; }
  bool CanGoBack() override { return false; }
  bool CanGoForward() override { return false; }
  void Reload() override;

  CefRefPtr<FakeFrame> Main() { return m_main; }
  // A frame of the page that is not the main one.
  CefRefPtr<FakeFrame> SubFrame();
  CefRefPtr<CefClient> Client();
  HWND Window() const { return m_window; }

  // What the client asked (thread-safe).
  struct Record {
    int reloads = 0;
    int resizes = 0;
    std::vector<bool> hidden;
    std::vector<bool> closes;  // force flags
    std::vector<bool> focus;
    int devToolsShown = 0;
    int devToolsClosed = 0;
    CefWindowInfo devToolsInfo;
    CefRefPtr<CefClient> devToolsClient;
  };
  Record Seen();

 private:
  friend class FakeHost;
  friend class FakeFrame;
  friend class FakeLibrary;

  int m_id;
  HWND m_window;
  FakeLibrary* m_library = nullptr;  // the one that made it
  CefRefPtr<FakeHost> m_host;
  CefRefPtr<FakeFrame> m_main;
  CefRefPtr<FakeFrame> m_sub;
  std::mutex m_mutex;
  CefRefPtr<CefClient> m_client;
  Record m_record;
  IMPLEMENT_REFCOUNTING(FakeBrowser);
};

class FakeLibrary : public browser::Backend {
 public:
  struct Request {
    CefWindowInfo info;
    CefRefPtr<CefClient> client;
    std::string url;
  };

  // Installs itself as the library's back end; the destructor takes it out.
  FakeLibrary();
  ~FakeLibrary() override;

  bool CreateBrowser(const CefWindowInfo& info, CefRefPtr<CefClient> client, const CefString& url,
                     const CefBrowserSettings&) override;

  size_t RequestCount();
  Request RequestAt(size_t i);
  // Forgets the requests (and their client references) taken so far.
  void DropRequests();

  // Makes the browser of request i and reports it created. A windowed
  // request whose parent is a window of the window system gets a child
  // window there, as the request asks.
  CefRefPtr<FakeBrowser> Create(size_t request = 0);
  // A browser for any client (the developer tools' one, for instance).
  CefRefPtr<FakeBrowser> CreateFor(CefRefPtr<CefClient> client, HWND window = nullptr);

  // Events from a browser's page.
  static void LoadStart(CefRefPtr<FakeBrowser> b, CefRefPtr<CefFrame> frame);
  static void LoadEnd(CefRefPtr<FakeBrowser> b, CefRefPtr<CefFrame> frame, int status);
  static void LoadError(CefRefPtr<FakeBrowser> b, CefRefPtr<CefFrame> frame, cef_errorcode_t code,
                        const std::string& text, const std::string& url);
  // The frame's address becomes url, and the client hears of it.
  static void AddressChange(CefRefPtr<FakeBrowser> b, CefRefPtr<FakeFrame> frame,
                            const std::string& url);
  static void TitleChange(CefRefPtr<FakeBrowser> b, const std::string& title);
  // The library's answer: true means no pop-up window.
  static bool Popup(CefRefPtr<FakeBrowser> b, const std::string& url);
  static bool PageMessage(CefRefPtr<FakeBrowser> b, CefRefPtr<CefFrame> frame,
                          CefRefPtr<CefProcessMessage> message);
  // The browser is gone: the client hears of it and the library lets go of
  // the client, the window and the browser.
  static void BeforeClose(CefRefPtr<FakeBrowser> b);
  // The library ends (the destructor does it too): it lets go of every
  // browser it made that is still open and of their clients, reporting no
  // close. A client and its browsers hold each other until then.
  void Shutdown();

  // Runs fn on a new thread outside the framework and waits for it.
  static void OnOtherThread(const std::function<void()>& fn);

 private:
  std::mutex m_mutex;
  std::vector<Request> m_requests;
  // Every browser made and not yet closed.
  std::vector<CefRefPtr<FakeBrowser>> m_browsers;
  int m_nextId = 1;
};

// Answers of single events, counting what the client did with them.
class FakeFileDialog : public CefFileDialogCallback {
 public:
  void Continue(int, const std::vector<CefString>&) override { ++continued; }
  void Cancel() override { ++cancelled; }
  int continued = 0;
  int cancelled = 0;
  IMPLEMENT_REFCOUNTING(FakeFileDialog);
};

class FakeDownloadItem : public CefDownloadItem {
 public:
  uint32_t GetId() override { return 1; }
  CefString GetURL() override { return CefString("https://a.example/setup.exe"); }
  bool IsInProgress() override { return true; }
  IMPLEMENT_REFCOUNTING(FakeDownloadItem);
};

class FakeDownloadStart : public CefBeforeDownloadCallback {
 public:
  void Continue(const CefString&, bool) override { ++continued; }
  int continued = 0;
  IMPLEMENT_REFCOUNTING(FakeDownloadStart);
};

class FakeDownloadRunning : public CefDownloadItemCallback {
 public:
  void Cancel() override { ++cancelled; }
  void Pause() override {}
  void Resume() override {}
  int cancelled = 0;
  IMPLEMENT_REFCOUNTING(FakeDownloadRunning);
};

// A process message with the given arguments (bool, int or text each).
struct Arg {
  enum Kind { kBool, kInt, kString } kind;
  bool b = false;
  int i = 0;
  std::string s;
  Arg(bool v) : kind(kBool), b(v) {}
  Arg(int v) : kind(kInt), i(v) {}
  Arg(const char* v) : kind(kString), s(v) {}
  Arg(std::string v) : kind(kString), s(std::move(v)) {}
};
CefRefPtr<CefProcessMessage> Message(const std::string& name, const std::vector<Arg>& args);

}  // namespace fake_cef
