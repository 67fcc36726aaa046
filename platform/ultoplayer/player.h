#pragma once
// One player: its thread, its requests and its media. Internal to the library.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/ultoplayer/playback_clock.h"
#include "platform/ultoplayer/ultoplayer.h"
#include "platform/ultoplayer/video_sink.h"

struct AVFrame;
struct AVPacket;

namespace ultoplayer {

// Library log line through the installed log callback, printf-style.
void Log(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));
void SetLogCallback(UltoLogCallback callback);

constexpr int kLogDebug = 1;
constexpr int kLogInfo = 2;
constexpr int kLogWarn = 3;
constexpr int kLogError = 4;

// Largest picture accepted, from the file or from a sink.
constexpr int kMaxSide = 8192;
constexpr int64_t kMaxPixels = 35389440;  // 8192 x 4320
bool SizeAcceptable(int width, int height);

// True on any player's own thread.
bool OnPlayerThread();

class Player : public std::enable_shared_from_this<Player> {
 public:
  Player(HWND window, UltoNotifyCallback notify, UltoReportCallback report, bool audioAvailable,
         std::shared_ptr<VideoSink> sink);
  ~Player();
  Player(const Player&) = delete;
  Player& operator=(const Player&) = delete;

  void Launch();
  // Ends the thread. From another thread: waits for it. From the player's own
  // thread (a callback): callbacks stop at once and the thread ends after the
  // callback returns.
  void Shutdown();

  void SetUrl(std::string url);
  void SetPlaying(bool play);
  void SetPaused(bool pause);
  void SetVolume(int volume) { m_volume.store(volume < 0 ? 0 : volume > 100 ? 100 : volume); }
  void SetPerformance(bool cap) { m_frameCap.store(cap); }
  void SetDecodeThreads(int threads) { m_decodeThreads.store(threads < 0 ? 0 : threads > 16 ? 16 : threads); }
  void SetProductKey(const char* text);

  struct Media;

 private:
  enum class Step { kFrame, kPassEnd, kQuit };

  void Run();
  void Request(const std::function<void()>& change);

  // The calls below run on the player's own thread only; the media they work
  // on is in media.h.

  // Opening (media_open.cpp).
  bool OpenMedia(const std::string& url, bool silent);
  bool OpenAudioDevice();
  void CloseMedia();
  bool Rewind();

  // Decoding (decoder.cpp).
  Step DecodeNextVideo();
  bool ReadPacket();
  void FillAudio(int64_t playUs);
  void DecodeAudioPacket(const AVPacket* packet);
  void QueueAudioFrame(AVFrame* frame);

  // Playback (playback.cpp).
  void BeginPlayback();
  void EndPlayback(bool rewind);
  void PlayStep(int64_t* wakeAtUs);
  void PushAudio(int64_t playUs);
  void ApplyPause(bool pause);
  void Fail(int code, int avError, const std::string& why);

  // Presenting (present.cpp).
  bool Present(AVFrame* frame);

  // The program's callbacks (player.cpp); none once callbacks are off.
  void Emit(int code, int arg1, int arg2);
  void Report(int type, const std::string& text);

  static int Interrupted(void* self);

  const HWND m_window;
  const UltoNotifyCallback m_notify;
  const UltoReportCallback m_report;
  const bool m_audioAvailable;
  const std::shared_ptr<VideoSink> m_sink;

  std::thread m_thread;
  std::mutex m_mutex;  // guards the requests below
  PlaybackClock::Waiter m_waiter;
  uint64_t m_requestSeq = 0;
  bool m_quit = false;
  bool m_hasNewUrl = false;
  std::string m_newUrl;
  bool m_wantPlay = false;

  std::atomic<bool> m_quitNow{false};       // interrupts opening and reading
  std::atomic<bool> m_callbacksOff{false};  // no callback runs any more
  std::atomic<int> m_volume{0};
  std::atomic<bool> m_frameCap{false};
  std::atomic<int> m_decodeThreads{0};
  std::mutex m_keyMutex;
  std::string m_productKey;

  // Held while a frame goes to the sink; a pause takes it so that no frame is
  // delivered once the pause call returns.
  std::mutex m_presentMutex;
  std::atomic<bool> m_paused{false};

  std::unique_ptr<Media> m_media;
};

}  // namespace ultoplayer
