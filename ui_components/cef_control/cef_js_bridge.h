#pragma once
// The native half of the bridge between page scripts and native code. A
// page calls a native function with "CallCppFunction" (name, parameters as
// JSON, script callback id); the function runs on thread 0 and its reply goes
// back to the page as "ExecuteJsCallback" (id, error flag, result[, name]).
// A page answers a native call with "ExecuteCppCallback", which runs the
// native callback waiting under that id once.
//
// Threads. Lookups run on the browser library's threads, registrations on
// thread 0: the maps are guarded by one lock. Native functions, their
// replies and the native callbacks run on thread 0.

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "platform/browser/browser.h"

namespace qd_comp {

class CefJSBridge {
 public:
  // The reply of a native function: error flag and result (UTF-8).
  using CallbackFunc = std::function<void(bool hasError, const std::string& result)>;
  // A native function: parameters (UTF-8, normally JSON) and its reply.
  using CppFunction = std::function<void(const std::string& params, CallbackFunc reply)>;
  // Waits for the page's answer (UTF-8 JSON).
  using CppCallbackFunc = std::function<void(const std::string& json)>;
  // Any browser.
  static constexpr int64_t kAnyBrowser = -1;

  CefJSBridge() = default;

  // Stores a non-empty function under (name, browser id); false, with the
  // first kept, when the key is taken or the function is empty.
  bool RegisterCppFunc(const CefString& name, CppFunction function,
                       int64_t browserId = kAnyBrowser);
  void UnRegisterCppFunc(const CefString& name, int64_t browserId = kAnyBrowser);
  // Stores a callback for the page's answer; returns its id (0 when empty).
  int AddCppCallback(CppCallbackFunc callback);

  // True when a function was found; the page is answered either way.
  bool ExecuteCppFunc(const CefString& functionName, const CefString& params, int jsCallbackId,
                      CefRefPtr<CefBrowser> browser);
  // Always false; the stored callback runs once, on thread 0.
  bool ExecuteCppCallbackFunc(int cppCallbackId, const CefString& jsonString);

 private:
  using FunctionKey = std::pair<CefString, int64_t>;

  std::mutex m_lock;
  int m_jsCallbackId = 0;
  int m_cppCallbackId = 0;
  std::map<int, CppCallbackFunc> m_cppCallbacks;
  std::map<FunctionKey, CppFunction> m_cppFunctions;
};

}  // namespace qd_comp
