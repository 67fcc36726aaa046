// The player's thread and its requests, the callbacks it makes, and the
// library's log. Opening, decoding, playing and presenting the media are in
// media_open.cpp, decoder.cpp, playback.cpp and present.cpp.

#include "platform/ultoplayer/player.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "platform/ultoplayer/media.h"

namespace ultoplayer {

namespace {

// Atomic so that SetLogCallback can replace the callback from any thread while Log reads it.
std::atomic<UltoLogCallback> g_logCallback{nullptr};
// Set by Run for its own thread, so a call can tell whether it is running on a player thread and
// on which player.
thread_local Player* t_currentPlayer = nullptr;

std::mutex g_threadsMutex;
std::condition_variable g_threadsDone;
// Counts player threads still running, detached ones included; WaitForPlayerThreads waits for it
// to reach zero.
int g_liveThreads = 0;

constexpr size_t kMaxProductKey = 64;

}  // namespace

void SetLogCallback(UltoLogCallback callback) { g_logCallback.store(callback); }

void Log(int level, const char* format, ...) {
  UltoLogCallback cb = g_logCallback.load();
  if (!cb) return;
  // Messages longer than 1023 characters are cut off by vsnprintf.
  char buf[1024];
  va_list args;
  va_start(args, format);
  vsnprintf(buf, sizeof buf, format, args);
  va_end(args);
  cb(level, buf);
}

bool SizeAcceptable(int width, int height) {
  // The area is multiplied in 64 bits so that two large sides cannot overflow before the
  // comparison with kMaxPixels.
  return width > 0 && height > 0 && width <= kMaxSide && height <= kMaxSide &&
         int64_t(width) * height <= kMaxPixels;
}

bool OnPlayerThread() { return t_currentPlayer != nullptr; }

void WaitForPlayerThreads() {
  // A player thread returns at once, since it would otherwise wait for itself.
  if (OnPlayerThread()) return;
  std::unique_lock<std::mutex> lock(g_threadsMutex);
  g_threadsDone.wait(lock, [] { return g_liveThreads == 0; });
}

Player::Player(HWND window, UltoNotifyCallback notify, UltoReportCallback report,
               bool audioAvailable, std::shared_ptr<VideoSink> sink)
    : m_window(window),
      m_notify(notify),
      m_report(report),
      m_audioAvailable(audioAvailable),
      m_sink(std::move(sink)) {}

Player::~Player() = default;

void Player::Launch() {
  {
    std::lock_guard<std::mutex> lock(g_threadsMutex);
    // Counted before the thread starts, so a waiter cannot see zero while the thread is still
    // being started.
    ++g_liveThreads;
  }
  // The thread holds its own shared_ptr, so the player outlives a detach in Shutdown until Run
  // returns.
  m_thread = std::thread([self = shared_from_this()]() mutable {
    self->Run();
    self.reset();  // may destroy the player here when its thread was let go
    std::lock_guard<std::mutex> lock(g_threadsMutex);
    --g_liveThreads;
    g_threadsDone.notify_all();
  });
}

void Player::Shutdown() {
  Request([this] { m_quit = true; });
  // Also makes Interrupted abort an FFmpeg open or probe in progress.
  m_quitNow.store(true);
  // Called on the player's own thread, for example from a callback, the thread cannot join itself,
  // so it is detached and its callbacks are turned off.
  if (t_currentPlayer == this) {
    m_callbacksOff.store(true);
    if (m_thread.joinable()) m_thread.detach();
    return;
  }
  if (m_thread.joinable()) m_thread.join();
}

void Player::Request(const std::function<void()>& change) {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    change();
    // Run's wait compares this count with the last one it saw, so each request wakes it once, even
    // when the change is empty.
    ++m_requestSeq;
  }
  m_waiter.Wake();
}

void Player::SetUrl(std::string url) {
  Request([&] {
    m_newUrl = std::move(url);
    m_hasNewUrl = true;
    m_wantPlay = false;
  });
}

void Player::SetPlaying(bool play) {
  Request([&] { m_wantPlay = play; });
}

void Player::SetPaused(bool pause) {
  if (t_currentPlayer == this) {
    m_paused.store(pause);
  } else {
    std::lock_guard<std::mutex> lock(m_presentMutex);
    m_paused.store(pause);
  }
  // The empty request only wakes Run, whose next round applies the new pause state through
  // ApplyPause.
  Request([] {});
}

void Player::SetProductKey(const char* text) {
  std::lock_guard<std::mutex> lock(m_keyMutex);
  m_productKey = text ? std::string(text, strnlen(text, kMaxProductKey)) : std::string();
}

void Player::Emit(int code, int arg1, int arg2) {
  if (m_callbacksOff.load() || !m_notify) return;
  m_notify(this, m_window, code, arg1, arg2);
}

void Player::Report(int type, const std::string& text) {
  if (m_callbacksOff.load() || !m_report) return;
  // The report callback takes a non-const char pointer.
  m_report(this, const_cast<char*>(text.c_str()), type, 0, 0);
}

int Player::Interrupted(void* self) { return static_cast<Player*>(self)->m_quitNow.load() ? 1 : 0; }

void Player::Run() {
  t_currentPlayer = this;
  uint64_t seen = 0;
  int64_t wakeAtUs = PlaybackClock::kForever;
  for (;;) {
    bool newUrl = false;
    std::string url;
    bool wantPlay;
    {
      std::unique_lock<std::mutex> lock(m_mutex);
      // Sleeps until a new request arrives or the clock reaches wakeAtUs, which PlayStep sets.
      m_waiter.WaitUntil(lock, wakeAtUs, [&] { return m_requestSeq != seen; });
      seen = m_requestSeq;
      if (m_quit) break;
      if (m_hasNewUrl) {
        newUrl = true;
        url = std::move(m_newUrl);
        m_hasNewUrl = false;
      }
      wantPlay = m_wantPlay;
    }
    if (newUrl) {
      CloseMedia();
      // Opening runs outside m_mutex, so requests can still be posted while the file is being
      // opened.
      OpenMedia(url, false);
    }
    // With nothing due, the next wait lasts until a request unless PlayStep sets an earlier time.
    wakeAtUs = PlaybackClock::kForever;
    if (!m_media || !m_media->src) continue;
    Media& m = *m_media;
    // Media halted by an error or a failed loop does not start again until a new URL is opened.
    if (wantPlay && !m.playing && !m.halted) {
      BeginPlayback();
    } else if (!wantPlay && m.playing) {
      EndPlayback(true);
    }
    if (m.playing) ApplyPause(m_paused.load());
    if (m.playing && !m.inPause) PlayStep(&wakeAtUs);
  }
  CloseMedia();
  t_currentPlayer = nullptr;
}

}  // namespace ultoplayer
