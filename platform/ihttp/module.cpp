// The HTTP module's one exported symbol: its table.

#include "platform/ihttp/module.h"

extern "C" __attribute__((visibility("default"))) const ihttp::ModuleTable* vesk_http_module() {
  static const ihttp::ModuleTable table = {ihttp::kModuleVersion, &ihttp::NewClient};
  return &table;
}
