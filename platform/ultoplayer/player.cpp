// The player's thread and its requests, the library's log, and, for now,
// playing its media.

#include "platform/ultoplayer/player.h"

#include <sched.h>
#include <sys/stat.h>

#include <SDL2/SDL.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <deque>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/mem.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include "platform/ultoplayer/media.h"

namespace ultoplayer {

namespace {

std::atomic<UltoLogCallback> g_logCallback{nullptr};
thread_local Player* t_currentPlayer = nullptr;

std::mutex g_threadsMutex;
std::condition_variable g_threadsDone;
int g_liveThreads = 0;

constexpr int64_t kMoveOnUs = 500000;       // behind by more: the clock moves on
// The first second of pictures comes while the program starts around them
// (its windows, fonts, the other monitors), on a small machine late: late
// pictures then move the clock on rather than being dropped.
constexpr int64_t kSettleUs = 1000000;
constexpr int64_t kCapIntervalUs = kUs / 30;  // frame cap of the performance mode
constexpr size_t kMaxProductKey = 64;

}  // namespace

void SetLogCallback(UltoLogCallback callback) { g_logCallback.store(callback); }

void Log(int level, const char* format, ...) {
  UltoLogCallback cb = g_logCallback.load();
  if (!cb) return;
  char buf[1024];
  va_list args;
  va_start(args, format);
  vsnprintf(buf, sizeof buf, format, args);
  va_end(args);
  cb(level, buf);
}

bool SizeAcceptable(int width, int height) {
  return width > 0 && height > 0 && width <= kMaxSide && height <= kMaxSide &&
         int64_t(width) * height <= kMaxPixels;
}

bool OnPlayerThread() { return t_currentPlayer != nullptr; }

void WaitForPlayerThreads() {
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
    ++g_liveThreads;
  }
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
  m_quitNow.store(true);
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
      OpenMedia(url, false);
    }
    wakeAtUs = PlaybackClock::kForever;
    if (!m_media || !m_media->src) continue;
    Media& m = *m_media;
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

void Player::Fail(int code, int avError, const std::string& why) {
  Media& m = *m_media;
  EndPlayback(false);
  m.halted = true;
  Log(kLogError, "play error %d: %s", code, why.c_str());
  Report(REPORT_ERROR, "code=" + std::to_string(code) + " " + why);
  Emit(MSG_ERROR, code, avError);
}

// ---- playback ----

void Player::BeginPlayback() {
  Media& m = *m_media;
  m.playing = true;
  m.audioOn = m.src->audio != nullptr && m.device != 0;
  m.rebase = true;
  m.inPause = false;
  m.havePending = false;
  m.lastShownUs = INT64_MIN;
  m.firstVideoSent = m.audioBeforeVideo = m.firstAudioSent = false;
  m.shown = m.dropped = m.loops = 0;
  m.passOffsetUs = m.passEndUs = 0;
  m.lastVideoUs = -1;
  m.stallShiftUs = 0;
  m.lastAudioEndUs = 0;
  m.passHadVideo = false;
  m.receiveErrors = 0;
  if (m.audioOn) {
    SDL_ClearQueuedAudio(m.device);
    SDL_PauseAudioDevice(m.device, 0);
  }
  Log(kLogInfo, "playback starts");
  Emit(MSG_INFO, INFO_AUDIO_EXIST, m.audioOn ? 1 : 0);
}

void Player::EndPlayback(bool rewind) {
  if (!m_media || !m_media->playing) return;
  Media& m = *m_media;
  m.playing = false;
  if (m.device) {
    SDL_PauseAudioDevice(m.device, 1);
    SDL_ClearQueuedAudio(m.device);
  }
  m.audio.clear();
  m.audioBufferedUs = 0;
  m.havePending = false;
  av_frame_unref(m.frame);
  if (m_sink) m_sink->OnStop();
  char text[160];
  snprintf(text, sizeof text, "shown=%llu dropped=%llu loops=%llu", (unsigned long long)m.shown,
           (unsigned long long)m.dropped, (unsigned long long)m.loops);
  Log(kLogInfo, "playback ends: %s", text);
  Report(REPORT_END, text);
  if (rewind && m.src && !Rewind()) {
    m.halted = true;
    Emit(MSG_EOS, 0, 0);
  }
  if (m.src) m.passEndUs = 0;
}

void Player::ApplyPause(bool pause) {
  Media& m = *m_media;
  if (pause == m.inPause) return;
  int64_t now = PlaybackClock::NowUs();
  if (pause) {
    m.inPause = true;
    m.pauseStartUs = now;
  } else {
    m.inPause = false;
    m.clockBaseUs += now - m.pauseStartUs;
  }
  if (m.audioOn) SDL_PauseAudioDevice(m.device, pause ? 1 : 0);
  Log(kLogInfo, pause ? "paused" : "resumed");
}

void Player::PushAudio(int64_t playUs) {
  Media& m = *m_media;
  if (!m.audioOn) return;
  const float gain = float(m_volume.load()) / 100.0f;
  const uint32_t maxQueued = uint32_t(m.deviceRate) * m.deviceChannels * sizeof(float);  // 1 s
  while (!m.audio.empty() && m.audio.front().startUs <= playUs + kAudioLeadUs) {
    AudioChunk& c = m.audio.front();
    m.audioBufferedUs -= c.endUs - c.startUs;
    if (c.endUs >= playUs) {
      if (gain == 0.0f) {
        std::fill(c.samples.begin(), c.samples.end(), 0.0f);
      } else if (gain != 1.0f) {
        for (float& v : c.samples) v *= gain;
      }
      // The device's clock drifts from ours; rather than let its queue grow
      // without end, start it afresh.
      if (SDL_GetQueuedAudioSize(m.device) > maxQueued) SDL_ClearQueuedAudio(m.device);
      SDL_QueueAudio(m.device, c.samples.data(), uint32_t(c.samples.size() * sizeof(float)));
      if (!m.firstAudioSent) {
        if (m.firstVideoSent) {
          m.firstAudioSent = true;
          Emit(MSG_INFO, INFO_AUDIO_RENDERING_START, 0);
        } else {
          m.audioBeforeVideo = true;
        }
      }
    }
    m.audio.pop_front();
  }
}

void Player::PlayStep(int64_t* wakeAtUs) {
  Media& m = *m_media;
  if (!m.havePending) {
    Step step = DecodeNextVideo();
    if (step == Step::kQuit) return;
    if (step == Step::kPassEnd) {
      if (!m.passHadVideo) {
        Fail(ULTO_ERR_DECODE, 0, "no picture could be decoded (" + m.path + ")");
        return;
      }
      m.passOffsetUs = std::max(m.passEndUs, m.lastVideoUs + 1);
      m.lastVideoUs = -1;
      m.stallShiftUs = 0;
      ++m.loops;
      if (!Rewind()) {
        Log(kLogInfo, "end of stream, cannot loop");
        EndPlayback(false);
        m.halted = true;
        Emit(MSG_EOS, 0, 0);
        return;
      }
      *wakeAtUs = 0;
      return;
    }
  }
  int64_t now = PlaybackClock::NowUs();
  if (m.rebase) {
    m.clockBaseUs = now - m.pendingUs;
    m.rebase = false;
  }
  FillAudio(now - m.clockBaseUs);
  PushAudio(now - m.clockBaseUs);
  int64_t due = m.clockBaseUs + m.pendingUs;
  if (now < due) {
    *wakeAtUs = due;
    if (m.audioOn && !m.audio.empty()) {
      *wakeAtUs = std::min(due, m.clockBaseUs + m.audio.front().startUs - kAudioLeadUs);
    }
    return;
  }
  int64_t late = now - due;
  bool show = true;
  const bool settling = m.firstVideoSent && m.pendingUs - m.firstShownUs < kSettleUs;
  if (late > kMoveOnUs || (settling && late > m.src->frameUs)) {
    m.clockBaseUs += late;
  } else if (late > m.src->frameUs && m.firstVideoSent) {
    show = false;
  }
  if (show && m_frameCap.load() && m.lastShownUs != INT64_MIN &&
      m.pendingUs - m.lastShownUs < kCapIntervalUs - 2000) {
    show = false;
  }
  if (show) {
    if (!Present(m.frame)) {
      *wakeAtUs = 0;  // paused: the request is picked up next round
      return;
    }
    ++m.shown;
    m.lastShownUs = m.pendingUs;
    if (!m.firstVideoSent) {
      m.firstVideoSent = true;
      m.firstShownUs = m.pendingUs;
      Report(REPORT_FIRST_FRAME, "first_frame=" + std::to_string(m.frame->width) + "x" +
                                     std::to_string(m.frame->height));
      Emit(MSG_INFO, INFO_VIDEO_RENDERING_START, 0);
      if (m.audioBeforeVideo && !m.firstAudioSent) {
        m.firstAudioSent = true;
        Emit(MSG_INFO, INFO_AUDIO_RENDERING_START, 0);
      }
    }
  } else {
    ++m.dropped;
  }
  m.havePending = false;
  av_frame_unref(m.frame);
  *wakeAtUs = 0;
}

}  // namespace ultoplayer
