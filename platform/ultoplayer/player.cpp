// The player's thread and its requests, the library's log, and, for now,
// opening, decoding and playing its media.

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

constexpr int64_t kAudioBufferMaxUs = 5 * kUs;  // decoded sound kept at most
constexpr int64_t kMoveOnUs = 500000;       // behind by more: the clock moves on
// The first second of pictures comes while the program starts around them
// (its windows, fonts, the other monitors), on a small machine late: late
// pictures then move the clock on rather than being dropped.
constexpr int64_t kSettleUs = 1000000;
constexpr int64_t kCapIntervalUs = kUs / 30;  // frame cap of the performance mode
constexpr int kMaxPathBytes = 4096;
constexpr size_t kMaxProductKey = 64;
constexpr int kMaxReceiveErrors = 64;

struct OpenError {
  int code = 0;
  int avError = 0;
  std::string why;
};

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

// ---- media ----

namespace {

// Worker threads of the video decoder for a picture: the caller's count
// (0: FFmpeg's own choice) keeps up with pictures up to 1080p; a larger
// picture gets more in proportion to its area, so that it decodes in real
// time, as many as there are processors and one more at most: each thread
// decodes a frame of its own, and with one frame more under way than can
// run at once, a frame that takes long (a key frame on a busy machine) has
// one frame's time more before it is due.
int decodeThreadsFor(int requested, int width, int height) {
  if (requested <= 0) return 0;
  constexpr int64_t kFullHd = 1920 * 1088;
  const int64_t wanted = (int64_t(requested) * width * height + kFullHd - 1) / kFullHd;
  int processors = int(std::max(1u, std::thread::hardware_concurrency()));
  cpu_set_t allowed;
  if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) processors = std::max(1, CPU_COUNT(&allowed));
  const int most = std::max(requested, std::min(processors + 1, 16));
  return int(std::clamp<int64_t>(wanted, requested, most));
}

std::unique_ptr<Source> openSource(const std::string& path, int threads, bool wantAudio,
                                   AVIOInterruptCB interrupt, OpenError* err) {
  auto src = std::make_unique<Source>();
  src->fmt = avformat_alloc_context();
  src->packet = av_packet_alloc();
  if (!src->fmt || !src->packet) {
    *err = {ULTO_ERR_OPEN, AVERROR(ENOMEM), "out of memory"};
    return nullptr;
  }
  src->fmt->interrupt_callback = interrupt;
  // Only local files, only these containers; the path is taken literally.
  src->fmt->format_whitelist = av_strdup("mov,matroska");
  AVDictionary* options = nullptr;
  av_dict_set(&options, "protocol_whitelist", "file", 0);
  std::string target = "file:" + path;
  int r = avformat_open_input(&src->fmt, target.c_str(), nullptr, &options);
  av_dict_free(&options);
  if (r < 0) {
    // avformat_open_input frees the context on failure.
    if (r == AVERROR_INVALIDDATA || r == AVERROR(EINVAL)) {
      *err = {ULTO_ERR_FORMAT, r, "not an mp4/mov/matroska/webm file: " + AvErrorText(r)};
    } else {
      *err = {ULTO_ERR_OPEN, r, "cannot open: " + AvErrorText(r)};
    }
    return nullptr;
  }
  // Finding the stream's details decodes its first pictures (several of an
  // H.264 stream, one after the other unless told otherwise): with the
  // decoder's threads for the picture's size, the first frame of a large
  // picture is not held up by them.
  std::vector<AVDictionary*> probeOptions(src->fmt->nb_streams, nullptr);
  for (unsigned i = 0; i < src->fmt->nb_streams; ++i) {
    const AVCodecParameters* par = src->fmt->streams[i]->codecpar;
    const bool video = par->codec_type == AVMEDIA_TYPE_VIDEO;
    av_dict_set_int(&probeOptions[i], "threads",
                    video ? decodeThreadsFor(threads, par->width, par->height) : 1, 0);
  }
  r = avformat_find_stream_info(src->fmt, probeOptions.data());
  for (AVDictionary*& options : probeOptions) av_dict_free(&options);
  if (r < 0) {
    *err = {ULTO_ERR_FORMAT, r, "cannot read the streams: " + AvErrorText(r)};
    return nullptr;
  }
  src->startUs = src->fmt->start_time == AV_NOPTS_VALUE ? 0 : src->fmt->start_time;

  const AVCodec* vcodec = nullptr;
  int v = av_find_best_stream(src->fmt, AVMEDIA_TYPE_VIDEO, -1, -1, &vcodec, 0);
  if (v >= 0 && (src->fmt->streams[v]->disposition & AV_DISPOSITION_ATTACHED_PIC)) v = -1;
  if (v < 0 || !vcodec) {
    *err = {ULTO_ERR_NO_VIDEO, v < 0 ? v : 0, "no video stream that can be decoded"};
    return nullptr;
  }
  AVStream* vs = src->fmt->streams[v];
  if (!SizeAcceptable(vs->codecpar->width, vs->codecpar->height)) {
    *err = {ULTO_ERR_SIZE, 0,
            "picture size refused: " + std::to_string(vs->codecpar->width) + "x" +
                std::to_string(vs->codecpar->height)};
    return nullptr;
  }
  src->videoIndex = v;
  src->video = avcodec_alloc_context3(vcodec);
  if (!src->video || avcodec_parameters_to_context(src->video, vs->codecpar) < 0) {
    *err = {ULTO_ERR_NO_VIDEO, 0, "cannot set up the video decoder"};
    return nullptr;
  }
  src->video->thread_count = decodeThreadsFor(threads, vs->codecpar->width, vs->codecpar->height);
  src->video->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
  src->video->pkt_timebase = vs->time_base;
  r = avcodec_open2(src->video, vcodec, nullptr);
  if (r < 0) {
    *err = {ULTO_ERR_NO_VIDEO, r, "cannot open the video decoder: " + AvErrorText(r)};
    return nullptr;
  }
  AVRational rate = av_guess_frame_rate(src->fmt, vs, nullptr);
  if (rate.num > 0 && rate.den > 0) {
    src->frameUs = std::clamp<int64_t>(av_rescale(kUs, rate.den, rate.num), 1000, kUs);
  }
  for (unsigned i = 0; i < src->fmt->nb_streams; ++i) {
    if (int(i) != v) src->fmt->streams[i]->discard = AVDISCARD_ALL;
  }

  if (wantAudio) {
    const AVCodec* acodec = nullptr;
    int a = av_find_best_stream(src->fmt, AVMEDIA_TYPE_AUDIO, -1, v, &acodec, 0);
    if (a >= 0 && acodec) {
      AVStream* as = src->fmt->streams[a];
      src->audio = avcodec_alloc_context3(acodec);
      if (src->audio && avcodec_parameters_to_context(src->audio, as->codecpar) >= 0) {
        src->audio->pkt_timebase = as->time_base;
        src->audio->thread_count = 1;
        if (avcodec_open2(src->audio, acodec, nullptr) >= 0) {
          src->audioIndex = a;
          as->discard = AVDISCARD_DEFAULT;
        }
      }
      if (src->audioIndex < 0) {
        Log(kLogWarn, "sound track cannot be decoded, playing without sound");
        avcodec_free_context(&src->audio);
      }
    }
  }
  return src;
}

}  // namespace

bool Player::OpenAudioDevice() {
  Media& m = *m_media;
  if (m.device) return true;
  SDL_AudioSpec want = {};
  want.freq = 48000;
  want.format = AUDIO_F32SYS;
  want.channels = 2;
  want.samples = 1024;
  SDL_AudioSpec have = {};
  m.device = SDL_OpenAudioDevice(nullptr, 0, &want, &have,
                                 SDL_AUDIO_ALLOW_FREQUENCY_CHANGE | SDL_AUDIO_ALLOW_CHANNELS_CHANGE);
  if (!m.device) {
    Log(kLogWarn, "no audio device (%s), playing without sound", SDL_GetError());
    return false;
  }
  m.deviceRate = have.freq;
  m.deviceChannels = have.channels;
  return true;
}

bool Player::OpenMedia(const std::string& url, bool silent) {
  if (!silent) {
    m_media = std::make_unique<Media>();
    m_media->frame = av_frame_alloc();
    m_media->audioFrame = av_frame_alloc();
  }
  Media& m = *m_media;
  OpenError err;
  if (!silent) {
    static const char kScheme[] = "file://";
    if (url.size() < sizeof kScheme - 1 || strncasecmp(url.c_str(), kScheme, sizeof kScheme - 1) != 0) {
      Fail(ULTO_ERR_URL, 0, "only file:// URLs are played");
      return false;
    }
    m.path = url.substr(sizeof kScheme - 1);
    if (m.path.empty() || m.path.size() > size_t(kMaxPathBytes)) {
      Fail(ULTO_ERR_URL, 0, "the URL names no usable path");
      return false;
    }
    struct stat st = {};
    if (stat(m.path.c_str(), &st) != 0) {
      int e = errno;
      Fail(ULTO_ERR_OPEN, AVERROR(e), "cannot open " + m.path + ": " + strerror(e));
      return false;
    }
    if (!S_ISREG(st.st_mode)) {
      Fail(ULTO_ERR_OPEN, 0, "not a regular file: " + m.path);
      return false;
    }
  }
  bool wantAudio = m_audioAvailable && (m.device || OpenAudioDevice());
  std::unique_ptr<Source> src =
      openSource(m.path, m_decodeThreads.load(), wantAudio, {&Player::Interrupted, this}, &err);
  if (!src) {
    if (m_quitNow.load()) return false;
    if (silent) {
      Log(kLogWarn, "re-opening %s failed: %s", m.path.c_str(), err.why.c_str());
    } else {
      Fail(err.code, err.avError, err.why + " (" + m.path + ")");
    }
    return false;
  }
  if (src->audio) {
    AVChannelLayout out;
    av_channel_layout_default(&out, m.deviceChannels);
    int r = swr_alloc_set_opts2(&src->swr, &out, AV_SAMPLE_FMT_FLT, m.deviceRate,
                                &src->audio->ch_layout, src->audio->sample_fmt,
                                src->audio->sample_rate, 0, nullptr);
    av_channel_layout_uninit(&out);
    if (r < 0 || swr_init(src->swr) < 0) {
      Log(kLogWarn, "sound cannot be converted, playing without sound");
      swr_free(&src->swr);
      avcodec_free_context(&src->audio);
      src->fmt->streams[src->audioIndex]->discard = AVDISCARD_ALL;
      src->audioIndex = -1;
    }
  }
  m.src = std::move(src);
  if (silent) return true;

  const Source& s = *m.src;
  const AVCodecParameters* vp = s.fmt->streams[s.videoIndex]->codecpar;
  char text[512];
  snprintf(text, sizeof text, "container=%s duration_ms=%lld video=%s %dx%d audio=%s",
           s.fmt->iformat->name,
           s.fmt->duration == AV_NOPTS_VALUE ? -1LL : (long long)(s.fmt->duration / 1000),
           avcodec_get_name(vp->codec_id), vp->width, vp->height,
           s.audio ? avcodec_get_name(s.audio->codec_id) : "none");
  Log(kLogInfo, "opened %s: %s", m.path.c_str(), text);
  Report(REPORT_OPEN, text);
  Emit(MSG_PREPARED, 0, 0);
  return true;
}

void Player::CloseMedia() {
  if (!m_media) return;
  EndPlayback(false);
  m_media.reset();
}

void Player::Fail(int code, int avError, const std::string& why) {
  Media& m = *m_media;
  EndPlayback(false);
  m.halted = true;
  Log(kLogError, "play error %d: %s", code, why.c_str());
  Report(REPORT_ERROR, "code=" + std::to_string(code) + " " + why);
  Emit(MSG_ERROR, code, avError);
}

bool Player::Rewind() {
  Media& m = *m_media;
  Source& s = *m.src;
  int r = av_seek_frame(s.fmt, -1, s.startUs, AVSEEK_FLAG_BACKWARD);
  if (r >= 0) {
    avcodec_flush_buffers(s.video);
    if (s.audio) avcodec_flush_buffers(s.audio);
    s.DropPackets();
    s.demuxEnded = false;
    s.videoFlushed = false;
  } else {
    Log(kLogDebug, "seek to the start failed (%s), opening again", AvErrorText(r).c_str());
    m.src.reset();
    if (!OpenMedia(std::string(), true)) return false;
  }
  m.passHadVideo = false;
  m.receiveErrors = 0;
  return true;
}

void Player::QueueAudioFrame(AVFrame* frame) {
  Media& m = *m_media;
  Source& s = *m.src;
  int outCount = swr_get_out_samples(s.swr, frame->nb_samples);
  if (outCount <= 0) return;
  AudioChunk chunk;
  chunk.samples.resize(size_t(outCount) * m.deviceChannels);
  uint8_t* out = reinterpret_cast<uint8_t*>(chunk.samples.data());
  int got = swr_convert(s.swr, &out, outCount, const_cast<const uint8_t**>(frame->extended_data),
                        frame->nb_samples);
  if (got <= 0) return;
  chunk.samples.resize(size_t(got) * m.deviceChannels);
  int64_t ts = frame->best_effort_timestamp;
  int64_t startUs = m.lastAudioEndUs;
  if (ts != AV_NOPTS_VALUE) {
    startUs = av_rescale_q(ts, s.fmt->streams[s.audioIndex]->time_base, {1, int(kUs)}) - s.startUs +
              m.passOffsetUs;
    startUs = std::max(startUs, m.passOffsetUs);
  }
  int64_t lengthUs = int64_t(got) * kUs / m.deviceRate;
  chunk.startUs = startUs;
  chunk.endUs = startUs + lengthUs;
  m.lastAudioEndUs = chunk.endUs;
  m.passEndUs = std::max(m.passEndUs, chunk.endUs);
  m.audioBufferedUs += lengthUs;
  m.audio.push_back(std::move(chunk));
  while (m.audioBufferedUs > kAudioBufferMaxUs && !m.audio.empty()) {
    m.audioBufferedUs -= m.audio.front().endUs - m.audio.front().startUs;
    m.audio.pop_front();
  }
}

void Player::DecodeAudioPacket(const AVPacket* packet) {
  Media& m = *m_media;
  Source& s = *m.src;
  if (avcodec_send_packet(s.audio, packet) < 0) return;
  while (avcodec_receive_frame(s.audio, m.audioFrame) == 0) {
    if (m_media->audioOn) QueueAudioFrame(m.audioFrame);
    av_frame_unref(m.audioFrame);
  }
}

Player::Step Player::DecodeNextVideo() {
  Media& m = *m_media;
  for (;;) {
    Source& s = *m.src;
    int r = avcodec_receive_frame(s.video, m.frame);
    if (r == 0) {
      if (!SizeAcceptable(m.frame->width, m.frame->height)) {
        int w = m.frame->width, h = m.frame->height;
        av_frame_unref(m.frame);
        Fail(ULTO_ERR_SIZE, 0, "picture size refused: " + std::to_string(w) + "x" + std::to_string(h));
        return Step::kQuit;
      }
      int64_t ts = m.frame->best_effort_timestamp;
      int64_t us = m.lastVideoUs < 0 ? m.passOffsetUs : m.lastVideoUs + s.frameUs;
      if (ts != AV_NOPTS_VALUE) {
        us = av_rescale_q(ts, s.fmt->streams[s.videoIndex]->time_base, {1, int(kUs)}) - s.startUs +
             m.passOffsetUs + m.stallShiftUs;
      }
      // Timestamps that stand still or go back (all zero, a splice) would
      // make every frame due at once and the file decode flat out: such a
      // frame follows the one before by the stream's frame duration, and the
      // frames after it keep their distances from it.
      if (m.lastVideoUs >= 0 && us <= m.lastVideoUs) {
        m.stallShiftUs += m.lastVideoUs + s.frameUs - us;
        us = m.lastVideoUs + s.frameUs;
      }
      us = std::max(us, m.passOffsetUs);
      m.lastVideoUs = us;
      m.passEndUs = std::max(m.passEndUs, us + s.frameUs);
      m.pendingUs = us;
      m.havePending = true;
      m.passHadVideo = true;
      return Step::kFrame;
    }
    if (r == AVERROR_EOF) return Step::kPassEnd;
    if (r != AVERROR(EAGAIN)) {
      if (++m.receiveErrors > kMaxReceiveErrors) return Step::kPassEnd;
      continue;
    }
    if (m_quitNow.load()) return Step::kQuit;
    if (!s.videoPackets.empty()) {
      AVPacket* p = s.videoPackets.front();
      s.videoPackets.pop_front();
      avcodec_send_packet(s.video, p);  // a broken packet only costs its picture
      av_packet_free(&p);
      continue;
    }
    if (s.demuxEnded) {
      if (s.videoFlushed) return Step::kPassEnd;
      avcodec_send_packet(s.video, nullptr);
      s.videoFlushed = true;
      continue;
    }
    if (!ReadPacket()) return Step::kQuit;
  }
}

bool Player::ReadPacket() {
  Media& m = *m_media;
  Source& s = *m.src;
  int r = av_read_frame(s.fmt, s.packet);
  if (r < 0) {
    if (r == AVERROR_EXIT) return false;
    if (r != AVERROR_EOF) Log(kLogWarn, "read error, ending the pass: %s", AvErrorText(r).c_str());
    s.demuxEnded = true;
    if (s.audio) DecodeAudioPacket(nullptr);
    return true;
  }
  if (s.packet->stream_index == s.videoIndex) {
    AVPacket* p = av_packet_alloc();
    if (p) {
      av_packet_move_ref(p, s.packet);
      s.videoPackets.push_back(p);
    }
  } else if (s.packet->stream_index == s.audioIndex && s.audio) {
    DecodeAudioPacket(s.packet);
  }
  av_packet_unref(s.packet);
  return true;
}

// Reads ahead (keeping the video's packets) until the decoded sound reaches
// past what is queued next, so that the sound does not wait for pictures.
void Player::FillAudio(int64_t playUs) {
  Media& m = *m_media;
  constexpr size_t kMaxPacketsAhead = 256;
  while (m.audioOn && !m.src->demuxEnded && m.src->videoPackets.size() < kMaxPacketsAhead &&
         m.lastAudioEndUs < playUs + 2 * kAudioLeadUs && !m_quitNow.load()) {
    if (!ReadPacket()) return;
  }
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

bool Player::Present(AVFrame* frame) {
  if (!m_sink) return !m_paused.load();
  std::lock_guard<std::mutex> lock(m_presentMutex);
  if (m_paused.load()) return false;
  Media& m = *m_media;
  FrameSize target = m_sink->TargetSize();
  int w = target.width > 0 ? target.width : frame->width;
  int h = target.height > 0 ? target.height : frame->height;
  if (!SizeAcceptable(w, h)) {
    if (!m.sizeWarned) Log(kLogWarn, "window size %dx%d refused, frames not drawn", w, h);
    m.sizeWarned = true;
    return true;
  }
  int key[7] = {frame->width, frame->height, frame->format, w, h, frame->colorspace, frame->color_range};
  if (!m.sws || memcmp(key, m.swsKey, sizeof key) != 0) {
    sws_freeContext(m.sws);
    m.sws = sws_getContext(frame->width, frame->height, AVPixelFormat(frame->format), w, h,
                           AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (!m.sws) {
      if (!m.sizeWarned) Log(kLogWarn, "cannot convert pixel format %d", frame->format);
      m.sizeWarned = true;
      return true;
    }
    const int* coefficients = sws_getCoefficients(
        frame->colorspace == AVCOL_SPC_BT709 ? SWS_CS_ITU709 : SWS_CS_DEFAULT);
    const int* dst = sws_getCoefficients(SWS_CS_DEFAULT);
    sws_setColorspaceDetails(m.sws, coefficients, frame->color_range == AVCOL_RANGE_JPEG, dst, 1, 0,
                             1 << 16, 1 << 16);
    memcpy(m.swsKey, key, sizeof key);
  }
  // Converted once, into the memory the window is presented from where it
  // gives it, else into our own for the sink to copy.
  VideoSink::FrameMemory memory;
  if (m_sink->BeginFrame(&memory)) {
    if (memory.width == w && memory.height == h) {
      uint8_t* dstData[4] = {memory.pixels, nullptr, nullptr, nullptr};
      int dstStride[4] = {memory.stride, 0, 0, 0};
      sws_scale(m.sws, frame->data, frame->linesize, 0, frame->height, dstData, dstStride);
      m_sink->EndFrame(true);
      return true;
    }
    m_sink->EndFrame(false);  // resized since it was asked: the frame in between is copied
  }
  const int stride = FFALIGN(w * 4, 64);
  const size_t size = size_t(stride) * h;
  if (size > m.pixelsSize) {
    av_free(m.pixels);
    m.pixels = static_cast<uint8_t*>(av_malloc(size));
    m.pixelsSize = m.pixels ? size : 0;
  }
  if (!m.pixels) return true;
  uint8_t* dstData[4] = {m.pixels, nullptr, nullptr, nullptr};
  int dstStride[4] = {stride, 0, 0, 0};
  sws_scale(m.sws, frame->data, frame->linesize, 0, frame->height, dstData, dstStride);
  m_sink->OnFrame(m.pixels, w, h, stride);
  return true;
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
