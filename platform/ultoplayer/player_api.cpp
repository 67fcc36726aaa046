// The player module's entry points: the one implicit player and the global
// set-up. The loader (ultoplayer.cpp) reaches them through the module's table.

#include "platform/ultoplayer/player_api.h"

#include <SDL2/SDL.h>

#include <mutex>

extern "C" {
#include <libavutil/log.h>
}

#include "platform/ultoplayer/player.h"

namespace ultoplayer {

// Called only from GlobalUnInit, after the current player has been taken and shut down, and with
// no lock of this file held.
void WaitForPlayerThreads();

namespace {

std::mutex g_mutex;  // guards the globals below; never held while a player thread is waited for
bool g_inited = false;
bool g_audio = false;
// The one implicit player. It is moved out under g_mutex (takePlayer) before Shutdown, so
// Shutdown, which may wait for the player thread, never runs with g_mutex held.
std::shared_ptr<Player> g_player;

// Kept apart from g_mutex. resolveSink copies the resolver under this lock and calls it after
// releasing it, so the resolver runs with no lock of this file held.
std::mutex g_resolverMutex;
SinkResolver g_resolver;

// Returns a shared_ptr copy, so the player outlives the caller's use of it even if Destroy takes
// it meanwhile.
std::shared_ptr<Player> currentPlayer() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_player;
}

// Runs fn on the current player; without one, nothing and NO_PLAYER.
template <typename Fn>
UltoRet withPlayer(Fn fn) {
  std::shared_ptr<Player> p = currentPlayer();
  if (!p) return ULTO_RET_NO_PLAYER;
  fn(*p);
  return ULTO_RET_OK;
}

// Moving leaves g_player null, so every later call answers ULTO_RET_NO_PLAYER until Create
// installs a new one.
std::shared_ptr<Player> takePlayer() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return std::move(g_player);
}

std::shared_ptr<VideoSink> resolveSink(HWND window) {
  SinkResolver resolver;
  {
    std::lock_guard<std::mutex> lock(g_resolverMutex);
    resolver = g_resolver;
  }
  // A null window or no installed resolver gives no sink, and the player then decodes without
  // drawing.
  return resolver && window ? resolver(window) : nullptr;
}

}  // namespace

namespace impl {

void SetVideoSinkResolver(SinkResolver resolver) {
  std::lock_guard<std::mutex> lock(g_resolverMutex);
  g_resolver = std::move(resolver);
}

// Idempotent: a second call returns OK without touching SDL again.
UltoRet GlobalInit() {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (g_inited) return ULTO_RET_OK;
  // FFmpeg's own lines would flood the log on a broken file; the library
  // logs each failure itself, with FFmpeg's error text.
  av_log_set_level(AV_LOG_QUIET);
  // A failed audio start is not fatal; players are then created with audio off.
  g_audio = SDL_InitSubSystem(SDL_INIT_AUDIO) == 0;
  if (!g_audio) Log(kLogWarn, "no sound: audio cannot start (%s)", SDL_GetError());
  g_inited = true;
  return ULTO_RET_OK;
}

UltoRet Create(HWND window, UltoNotifyCallback notify, UltoReportCallback report,
                                int version) {
  bool audio;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (!g_inited) {
      Log(kLogError, "player created before the library was set up");
      return ULTO_RET_NOT_INITED;
    }
    audio = g_audio;
  }
  if (version != 3) Log(kLogWarn, "interface version %d, treated as 3", version);
  // The old player is shut down before the new one is built, so one window never has two players
  // drawing at once.
  if (std::shared_ptr<Player> old = takePlayer()) {
    Log(kLogWarn, "player created while one exists: the old one is destroyed");
    old->Shutdown();
  }
  std::shared_ptr<VideoSink> sink = resolveSink(window);
  if (!sink) Log(kLogInfo, "no video sink for the window: frames are not drawn");
  auto player = std::make_shared<Player>(window, notify, report, audio, std::move(sink));
  player->Launch();
  // Another Create may have published its player since takePlayer. That one is swapped out here
  // and shut down after the lock is released.
  std::shared_ptr<Player> raced;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    raced = std::move(g_player);
    g_player = player;
  }
  if (raced) raced->Shutdown();
  return ULTO_RET_OK;
}

UltoRet SetParam(SetCommandId id, intptr_t value) {
  std::shared_ptr<Player> p = currentPlayer();
  if (!p) return ULTO_RET_NO_PLAYER;
  switch (id) {
    case SET_CMD_PERFORMANCE:
      p->SetPerformance(value != 0);
      return ULTO_RET_OK;
    case SET_CMD_RESERVED_29:
      return ULTO_RET_OK;
    case SET_CMD_DECODE_THREADS:
      // Clamped before the int cast so a large pointer-sized value cannot wrap. For example,
      // 2^32+1 becomes 16, not 1.
      p->SetDecodeThreads(value < 0 || value > 16 ? (value < 0 ? 0 : 16) : int(value));
      return ULTO_RET_OK;
    case SET_CMD_PRODUCT_KEY:
      p->SetProductKey(reinterpret_cast<const char*>(value));
      return ULTO_RET_OK;
  }
  // Reached for any id outside the four cases, since the switch has no default.
  Log(kLogWarn, "unknown parameter %d", int(id));
  return ULTO_RET_INVALID_ARG;
}

UltoRet SetPlayUrl(const char* url) {
  std::shared_ptr<Player> p = currentPlayer();
  if (!p) return ULTO_RET_NO_PLAYER;
  // The player is checked first, so a null url with no player answers ULTO_RET_NO_PLAYER.
  if (!url) return ULTO_RET_INVALID_ARG;
  p->SetUrl(url);
  return ULTO_RET_OK;
}

UltoRet StartStop(bool start) {
  return withPlayer([&](Player& p) { p.SetPlaying(start); });
}

UltoRet PauseResume(bool pause) {
  return withPlayer([&](Player& p) { p.SetPaused(pause); });
}

UltoRet SetVolume(int volume) {
  return withPlayer([&](Player& p) { p.SetVolume(volume); });
}

UltoRet Destroy() {
  std::shared_ptr<Player> p = takePlayer();
  if (!p) return ULTO_RET_NO_PLAYER;
  p->Shutdown();
  return ULTO_RET_OK;
}

UltoRet GlobalUnInit() {
  if (std::shared_ptr<Player> p = takePlayer()) p->Shutdown();
  WaitForPlayerThreads();
  std::lock_guard<std::mutex> lock(g_mutex);
  // Checked only after the player is shut down and the threads are waited for, so even a call made
  // before set-up ends the player.
  if (!g_inited) return ULTO_RET_NOT_INITED;
  // SDL audio is left running when called from a player thread's callback, yet g_audio is still
  // cleared.
  if (g_audio && !OnPlayerThread()) SDL_QuitSubSystem(SDL_INIT_AUDIO);
  g_audio = false;
  g_inited = false;
  SetLogCallback(nullptr);
  return ULTO_RET_OK;
}

}  // namespace impl
}  // namespace ultoplayer
