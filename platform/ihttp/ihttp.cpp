// CreateInstance as the program calls it. The client is in the module
// (module.h), loaded here when the first client is made.

#include "platform/ihttp/ihttp.h"

#include <string>

#include "platform/ihttp/module.h"
#include "platform/log/log.h"
#include "platform/modload/modload.h"

// Defined when the module's code is linked into the process itself.
extern "C" const ihttp::ModuleTable* vesk_http_module() __attribute__((weak));

namespace {

// The module's table, loaded on the first call; null when it cannot be
// loaded (logged once, and not tried again).
const ihttp::ModuleTable* Module() {
  static const ihttp::ModuleTable* const table = [] {
    if (vesk_http_module) return vesk_http_module();
    std::string error;
    const auto* t = modload::Open<ihttp::ModuleTable>(
        ihttp::kModuleFile, VESK_HTTP_MODULE, ihttp::kModuleEntry, ihttp::kModuleVersion, &error);
    if (!t) VLOG_ERROR("no HTTP: the module cannot be loaded (%s)", error.c_str());
    return t;
  }();
  return table;
}

}  // namespace

bool CreateInstance(IHttp** out, int kind) {
  if (out == nullptr) return false;
  *out = nullptr;
  if (kind != kHttpKindBlocking) return false;
  const ihttp::ModuleTable* module = Module();
  if (module == nullptr) return false;
  *out = module->create();
  return *out != nullptr;
}
