/*
 * Routes the browser library's creation and UI-thread task entry points to a replaceable back end
 * and to the program's thread manager. Each creation request reads the installed back end
 * atomically. With none installed, a function-local NoBrowserBackend logs the request and accepts
 * it without making anything.
 */
#include "platform/browser/backend.h"

#include <atomic>

#include "platform/log/log.h"
#include "platform/nbase/thread.h"

namespace browser {

namespace {

// The thread id in nbase::ThreadManager that the library's UI thread maps to.
constexpr int kUiThread = 0;

// No browser runtime runs in this process: requests are taken and answered
// by nothing.
class NoBrowserBackend : public Backend {
 public:
  bool CreateBrowser(const CefWindowInfo&, CefRefPtr<CefClient>, const CefString& url,
                     const CefBrowserSettings&) override {
    VLOG_DEBUG("browser requested (%s); no browser runtime in this process", url.ToString().c_str());
    // Returns true so the caller treats the request as accepted, although no browser will follow.
    return true;
  }
};

std::atomic<Backend*>& installed() {
  static std::atomic<Backend*> backend{nullptr};
  return backend;
}

// The fallback is a function-local static, so the result is never null.
Backend* current() {
  static NoBrowserBackend none;
  Backend* b = installed().load();
  return b ? b : &none;
}

}  // namespace

void SetBackend(Backend* backend) { installed().store(backend); }

}  // namespace browser

bool CefBrowserHost::CreateBrowser(const CefWindowInfo& windowInfo, CefRefPtr<CefClient> client,
                                   const CefString& url, const CefBrowserSettings& settings,
                                   CefRefPtr<CefDictionaryValue>, CefRefPtr<CefRequestContext>) {
  // A null client is refused before any back end sees it; extraInfo and requestContext are not
  // passed on.
  if (!client) return false;
  return browser::current()->CreateBrowser(windowInfo, std::move(client), url, settings);
}

bool CefPostTask(CefThreadId threadId, CefRefPtr<CefTask> task) {
  if (threadId != TID_UI || !task) return false;
  // The lambda captures the ref-counted pointer, keeping the task alive until it runs on thread
  // 0's loop.
  return nbase::ThreadManager::PostTask(browser::kUiThread, [task] { task->Execute(); });
}

bool CefCurrentlyOn(CefThreadId threadId) {
  return threadId == TID_UI && nbase::ThreadManager::QueryThreadId() == browser::kUiThread;
}
