// CreateInstance as the program calls it. The client is in the module
// (module.h), loaded here when the first client is made.

#include "platform/ihttp/ihttp.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>

#include "platform/ihttp/module.h"
#include "platform/log/log.h"
#include "platform/modload/modload.h"

// Defined when the module's code is linked into the process itself.
extern "C" const ihttp::ModuleTable* vesk_http_module() __attribute__((weak));

namespace {

// The hold on the module's load (HoldModuleLoad).
struct LoadHold {
  std::mutex lock;
  std::condition_variable released;
  bool held = false;
  std::chrono::steady_clock::time_point until;
};

LoadHold& loadHold() {
  static LoadHold hold;
  return hold;
}

void waitForLoadHold() {
  LoadHold& h = loadHold();
  std::unique_lock<std::mutex> g(h.lock);
  if (!h.held) return;
  if (!h.released.wait_until(g, h.until, [&h] { return !h.held; })) {
    h.held = false;
    VLOG_WARN("HTTP module load no longer held: its time is up");
  }
}

// The module's table, loaded on the first call; null when it cannot be
// loaded (logged once, and not tried again).
const ihttp::ModuleTable* Module() {
  static const ihttp::ModuleTable* const table = [] {
    if (vesk_http_module) return vesk_http_module();
    waitForLoadHold();
    std::string error;
    const auto* t = modload::Open<ihttp::ModuleTable>(
        ihttp::kModuleFile, VESK_HTTP_MODULE, ihttp::kModuleEntry, ihttp::kModuleVersion, &error);
    if (!t) VLOG_ERROR("no HTTP: the module cannot be loaded (%s)", error.c_str());
    return t;
  }();
  return table;
}

}  // namespace

namespace ihttp {

void HoldModuleLoad(std::chrono::milliseconds longest) {
  LoadHold& h = loadHold();
  std::lock_guard<std::mutex> g(h.lock);
  h.held = true;
  h.until = std::chrono::steady_clock::now() + longest;
}

void ReleaseModuleLoad() {
  LoadHold& h = loadHold();
  {
    std::lock_guard<std::mutex> g(h.lock);
    if (!h.held) return;
    h.held = false;
  }
  h.released.notify_all();
}

}  // namespace ihttp

bool CreateInstance(IHttp** out, int kind) {
  if (out == nullptr) return false;
  *out = nullptr;
  if (kind != kHttpKindBlocking) return false;
  const ihttp::ModuleTable* module = Module();
  if (module == nullptr) return false;
  *out = module->create();
  return *out != nullptr;
}
