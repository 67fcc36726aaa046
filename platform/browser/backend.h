#pragma once
// The browser library's back end: what actually makes browsers. This process
// never starts a browser runtime, so its back end accepts a creation request
// and nothing ever arrives (no browser, no event). Tests install a back end
// of their own that plays the library: it makes browser objects and calls the
// client's handlers, on whatever thread it chooses.

#include "platform/browser/handlers.h"

namespace browser {

class Backend {
 public:
  virtual ~Backend() = default;
  // The request of CefBrowserHost::CreateBrowser; the back end may keep the
  // client for as long as the browser it makes lives.
  virtual bool CreateBrowser(const CefWindowInfo& windowInfo, CefRefPtr<CefClient> client,
                             const CefString& url, const CefBrowserSettings& settings) = 0;
};

// Installs a back end (not owned; null: the program's own, which makes no
// browser). Set before the first browser control is created.
void SetBackend(Backend* backend);

}  // namespace browser
