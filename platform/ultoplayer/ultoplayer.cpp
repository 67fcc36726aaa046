// The library's entry points as the program calls them. The player itself is
// in the module (module.h), loaded here when the first player is made:
// set-up, the log callback and the sink resolver are kept until then and
// handed over at the load. Until a player exists every player call answers
// ULTO_RET_NO_PLAYER, as the module does without a player, so nothing needs
// loading for it.

#include "platform/ultoplayer/ultoplayer.h"

#include <atomic>
#include <mutex>
#include <string>

#include "platform/modload/modload.h"
#include "platform/ultoplayer/module.h"

// Defined when the module's code is linked into the process itself.
extern "C" const ultoplayer::ModuleTable* vesk_player_module() __attribute__((weak));

namespace ultoplayer {
namespace {

constexpr int kLogInfo = 2;
constexpr int kLogError = 4;

std::mutex g_mutex;  // guards the set-up state below and the load
bool g_inited = false;
bool g_loadFailed = false;
UltoLogCallback g_logCallback = nullptr;
SinkResolver g_resolver;
// Set once, under g_mutex, and never cleared: the module stays mapped for the
// rest of the process (its threads may still be unwinding after UnInit).
std::atomic<const ModuleTable*> g_table{nullptr};

void log(int level, const std::string& text) {
  UltoLogCallback cb;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    cb = g_logCallback;
  }
  if (cb) cb(level, text.c_str());
}

const ModuleTable* openModule(std::string& error) {
  // The library's own tests link the module's code in.
  if (vesk_player_module) return vesk_player_module();
  return modload::Open<ModuleTable>(kModuleFile, VESK_PLAYER_MODULE, kModuleEntry, kModuleVersion,
                                    &error);
}

// The module's table, loaded and set up on the first call; null when the
// library is not set up or the module cannot be loaded (logged once).
const ModuleTable* module() {
  if (const ModuleTable* t = g_table.load(std::memory_order_acquire)) return t;
  std::string error;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (const ModuleTable* t = g_table.load(std::memory_order_relaxed)) return t;
    if (!g_inited || g_loadFailed) return nullptr;
    if (const ModuleTable* t = openModule(error)) {
      t->setLogCallback(g_logCallback);
      t->setSinkResolver(g_resolver);
      t->globalInit();
      g_table.store(t, std::memory_order_release);
      return t;
    }
    g_loadFailed = true;
  }
  log(kLogError, "no video: the player module cannot be loaded (" + error + ")");
  return nullptr;
}

// The loaded module, or null without loading it.
const ModuleTable* loaded() { return g_table.load(std::memory_order_acquire); }

// A player call: the module's when it is loaded, else no player exists.
template <typename... Params, typename... Args>
UltoRet playerCall(UltoRet (*ModuleTable::*entry)(Params...), Args... args) {
  const ModuleTable* t = loaded();
  return t ? (t->*entry)(args...) : ULTO_RET_NO_PLAYER;
}

}  // namespace

void SetVideoSinkResolver(SinkResolver resolver) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_resolver = resolver;
  if (const ModuleTable* t = loaded()) t->setSinkResolver(std::move(resolver));
}

}  // namespace ultoplayer

using namespace ultoplayer;

extern "C" {

UltoRet UltoGlobalInit() {
  bool fresh;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    fresh = !g_inited;
    g_inited = true;
    const ModuleTable* t = loaded();
    if (fresh && t) t->globalInit();
  }
  if (fresh) log(kLogInfo, "player library ready");
  return ULTO_RET_OK;
}

UltoRet UltoSetLogCallback(UltoLogCallback callback) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_logCallback = callback;
  if (const ModuleTable* t = loaded()) t->setLogCallback(callback);
  return ULTO_RET_OK;
}

UltoRet UltoSimplerPlayerCreate(HWND window, UltoNotifyCallback notify, UltoReportCallback report,
                                int version) {
  bool inited;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    inited = g_inited;
  }
  if (!inited) {
    log(kLogError, "player created before the library was set up");
    return ULTO_RET_NOT_INITED;
  }
  const ModuleTable* t = module();
  return t ? t->create(window, notify, report, version) : ULTO_RET_FAILED;
}

UltoRet UltoSimplerPlayerSetParam(SetCommandId id, intptr_t value) {
  return playerCall(&ModuleTable::setParam, id, value);
}

UltoRet UltoSimplerPlayerSetPlayUrl(const char* url) {
  return playerCall(&ModuleTable::setPlayUrl, url);
}

UltoRet UltoSimplerPlayerStartStop(bool start) {
  return playerCall(&ModuleTable::startStop, start);
}

UltoRet UltoSimplerPlayerPauseResume(bool pause) {
  return playerCall(&ModuleTable::pauseResume, pause);
}

UltoRet UltoSimplerPlayerSetVolume(int volume) {
  return playerCall(&ModuleTable::setVolume, volume);
}

UltoRet UltoSimplerPlayerDestroy() { return playerCall(&ModuleTable::destroy); }

UltoRet UltoGlobalUnInit() {
  const ModuleTable* t = loaded();
  UltoRet ret = ULTO_RET_OK;
  // The module waits for its player threads here, so no lock of ours is held.
  if (t) ret = t->globalUnInit();
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (!g_inited) return ULTO_RET_NOT_INITED;
    g_inited = false;
  }
  log(kLogInfo, "player library released");
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_logCallback = nullptr;
  }
  return ret;
}

}  // extern "C"
