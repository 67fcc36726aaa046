/*
 * Keeps the native functions that page scripts may call, and the native callbacks waiting for a
 * page's answer. Both maps sit under one lock. Each entry is copied or taken out under that lock,
 * and then run outside it through a task posted to the UI thread. Every page call gets a reply
 * message sent to the calling browser's main frame. When no function matches, the reply carries an
 * error; otherwise the function sends it through the reply it is given.
 */
#include "ui_components/cef_control/cef_js_bridge.h"

#include "VeskScreenSaver/Constants.h"
#include "platform/nbase/thread.h"

namespace qd_comp {

namespace {

// The script side dispatches on this name, so it must match the page's handler.
constexpr const char* kReplyMessage = "ExecuteJsCallback";

// A null browser or one without a main frame drops the reply, so replies reach the main frame even
// when a sub-frame called.
void SendToPage(const CefRefPtr<CefBrowser>& browser, const CefRefPtr<CefProcessMessage>& message) {
  if (!browser) return;
  if (auto frame = browser->GetMainFrame()) frame->SendProcessMessage(PID_RENDERER, message);
}

}  // namespace

bool CefJSBridge::RegisterCppFunc(const CefString& name, CppFunction function, int64_t browserId) {
  if (!function) return false;
  std::lock_guard<std::mutex> lock(m_lock);
  // emplace keeps an existing entry, so .second is false for a duplicate key.
  return m_cppFunctions.emplace(FunctionKey(name, browserId), std::move(function)).second;
}

void CefJSBridge::UnRegisterCppFunc(const CefString& name, int64_t browserId) {
  std::lock_guard<std::mutex> lock(m_lock);
  m_cppFunctions.erase(FunctionKey(name, browserId));
}

int CefJSBridge::AddCppCallback(CppCallbackFunc callback) {
  if (!callback) return 0;
  std::lock_guard<std::mutex> lock(m_lock);
  // Pre-increment starts ids at 1, leaving 0 for the empty callback.
  const int id = ++m_cppCallbackId;
  m_cppCallbacks[id] = std::move(callback);
  return id;
}

bool CefJSBridge::ExecuteCppFunc(const CefString& functionName, const CefString& params,
                                 int jsCallbackId, CefRefPtr<CefBrowser> browser) {
  CefRefPtr<CefProcessMessage> message = CefProcessMessage::Create(kReplyMessage);
  CefRefPtr<CefListValue> args = message->GetArgumentList();
  const int64_t browserId = browser ? browser->GetIdentifier() : kAnyBrowser;

  CppFunction function;
  bool withName = false;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    // A function registered for this browser wins over one registered for any browser, and only
    // such a match adds the name to the reply.
    auto it = m_cppFunctions.find(FunctionKey(functionName, browserId));
    if (it != m_cppFunctions.end()) {
      function = it->second;
      withName = true;
    } else if ((it = m_cppFunctions.find(FunctionKey(functionName, kAnyBrowser))) !=
               m_cppFunctions.end()) {
      function = it->second;
    }
  }

  // An unknown name still answers the page: error flag true, empty result, no name.
  if (!function) {
    nbase::ThreadManager::PostTask(kThreadUI, [args, jsCallbackId, browser, message] {
      args->SetInt(0, jsCallbackId);
      args->SetBool(1, true);
      args->SetString(2, CefString());
      SendToPage(browser, message);
    });
    return false;
  }

  nbase::ThreadManager::PostTask(kThreadUI, [function, params, args, jsCallbackId, functionName,
                                             withName, browser, message] {
    // The page is answered only when the function calls its reply.
    function(params.ToString(), [args, jsCallbackId, functionName, withName, browser,
                                 message](bool hasError, const std::string& result) {
      args->SetInt(0, jsCallbackId);
      args->SetBool(1, hasError);
      args->SetString(2, CefString(result));
      if (withName) args->SetString(3, functionName);
      SendToPage(browser, message);
    });
  });
  return true;
}

bool CefJSBridge::ExecuteCppCallbackFunc(int cppCallbackId, const CefString& jsonString) {
  CppCallbackFunc callback;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    auto it = m_cppCallbacks.find(cppCallbackId);
    if (it == m_cppCallbacks.end()) return false;
    // The entry is removed before it runs, so an id works once and a repeat id returns false.
    callback = std::move(it->second);
    m_cppCallbacks.erase(it);
  }
  if (callback) {
    nbase::ThreadManager::PostTask(kThreadUI,
                                   [callback, jsonString] { callback(jsonString.ToString()); });
  }
  return false;
}

}  // namespace qd_comp
