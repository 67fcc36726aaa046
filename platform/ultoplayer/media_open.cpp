// Opening the media: checking the URL, opening the file, its decoders and the
// sound device, and going back to the file's start for the next pass.

#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/ultoplayer/media.h"

namespace ultoplayer {

namespace {

// Upper bound on the path left after the URL's scheme is removed; OpenMedia refuses an empty path
// or a longer one with ULTO_ERR_URL.
constexpr int kMaxPathBytes = 4096;

// Carries a failure out of openSource: code is the ULTO_ERR_ value, avError the FFmpeg error or 0
// where there is none, and why the text that OpenMedia logs on a silent re-open or passes to Fail
// with the path appended.
struct OpenError {
  int code = 0;
  int avError = 0;
  std::string why;
};

}  // namespace

// Scales the caller's thread count with the picture's area, taking 1920x1088 as one unit and
// rounding up, and keeps the result between the requested count and 16; a request of 0 or less
// returns 0.
int decodeThreadsFor(int requested, int width, int height) {
  if (requested <= 0) return 0;
  // A size the player refuses (any the file may claim) gets the caller's count.
  if (!SizeAcceptable(width, height)) return requested;
  constexpr int64_t kFullHd = 1920 * 1088;
  // Ceiling of requested times area over kFullHd in 64 bits: 2 threads at 3840x2160 give
  // (2*8294400 + 2088959) / 2088960 = 8, while 4 threads at 1280x720 give 2, which the clamp
  // raises back to 4.
  const int64_t wanted = (int64_t(requested) * width * height + kFullHd - 1) / kFullHd;
  return int(std::clamp<int64_t>(wanted, requested, 16));
}

namespace {

// Opens path as a local file, probes its streams and returns a Source with an open video decoder
// and, when wantAudio holds and a decodable sound stream exists, an open audio decoder. The
// demuxer is told to discard every other stream. On any failure it fills *err and returns null,
// and the partly filled Source goes with the unique_ptr.
std::unique_ptr<Source> openSource(const std::string& path, int threads, bool wantAudio,
                                   AVIOInterruptCB interrupt, OpenError* err) {
  auto src = std::make_unique<Source>();
  src->fmt = avformat_alloc_context();
  src->packet = av_packet_alloc();
  if (!src->fmt || !src->packet) {
    *err = {ULTO_ERR_OPEN, AVERROR(ENOMEM), "out of memory"};
    return nullptr;
  }
  // Set before opening so that a blocking open or probe stops once Interrupted reports a quit.
  src->fmt->interrupt_callback = interrupt;
  // Only local files, only these containers; the path is taken literally.
  src->fmt->format_whitelist = av_strdup("mov,matroska");
  AVDictionary* options = nullptr;
  av_dict_set(&options, "protocol_whitelist", "file", 0);
  // The explicit file: prefix keeps a path that contains a colon from being read as another
  // protocol's URL.
  std::string target = "file:" + path;
  int r = avformat_open_input(&src->fmt, target.c_str(), nullptr, &options);
  // Whatever the demuxer did not consume is left in options, which is freed whether or not the
  // open succeeded.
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
    // Streams other than video are probed with a single thread.
    av_dict_set_int(&probeOptions[i], "threads",
                    video ? decodeThreadsFor(threads, par->width, par->height) : 1, 0);
  }
  // avformat_find_stream_info takes one dictionary per stream, in stream order, which is why
  // probeOptions has nb_streams entries.
  r = avformat_find_stream_info(src->fmt, probeOptions.data());
  for (AVDictionary*& options : probeOptions) av_dict_free(&options);
  if (r < 0) {
    *err = {ULTO_ERR_FORMAT, r, "cannot read the streams: " + AvErrorText(r)};
    return nullptr;
  }
  // start_time is in AV_TIME_BASE units, microseconds; a file without one is taken to start at 0,
  // and Rewind seeks back to this point.
  src->startUs = src->fmt->start_time == AV_NOPTS_VALUE ? 0 : src->fmt->start_time;

  const AVCodec* vcodec = nullptr;
  int v = av_find_best_stream(src->fmt, AVMEDIA_TYPE_VIDEO, -1, -1, &vcodec, 0);
  // A cover image stored as a video stream is not moving video, so it counts as no video stream.
  if (v >= 0 && (src->fmt->streams[v]->disposition & AV_DISPOSITION_ATTACHED_PIC)) v = -1;
  if (v < 0 || !vcodec) {
    *err = {ULTO_ERR_NO_VIDEO, v < 0 ? v : 0, "no video stream that can be decoded"};
    return nullptr;
  }
  AVStream* vs = src->fmt->streams[v];
  // The size is checked before any decoder is allocated, so a refused picture size costs no
  // decoder setup.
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
  // Uses the same count as the probe above, so decoding runs with the threads the probe already
  // used.
  src->video->thread_count = decodeThreadsFor(threads, vs->codecpar->width, vs->codecpar->height);
  src->video->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
  // Lets the decoder read packet timestamps in the stream's own time base.
  src->video->pkt_timebase = vs->time_base;
  r = avcodec_open2(src->video, vcodec, nullptr);
  if (r < 0) {
    *err = {ULTO_ERR_NO_VIDEO, r, "cannot open the video decoder: " + AvErrorText(r)};
    return nullptr;
  }
  AVRational rate = av_guess_frame_rate(src->fmt, vs, nullptr);
  if (rate.num > 0 && rate.den > 0) {
    // frameUs is one frame's duration, den/num of kUs, clamped to between 1000 and kUs; at 25 fps
    // it is kUs/25. A rate without a positive numerator and denominator leaves frameUs as Source
    // set it.
    src->frameUs = std::clamp<int64_t>(av_rescale(kUs, rate.den, rate.num), 1000, kUs);
  }
  // From here the demuxer drops the packets of every stream but the picture's; the chosen sound
  // stream is switched back on below only once its decoder has opened.
  for (unsigned i = 0; i < src->fmt->nb_streams; ++i) {
    if (int(i) != v) src->fmt->streams[i]->discard = AVDISCARD_ALL;
  }

  if (wantAudio) {
    const AVCodec* acodec = nullptr;
    // Passing v as the related stream makes FFmpeg prefer the sound that belongs with the chosen
    // picture.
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
      // audioIndex is set only when the decoder opened; after a failed allocation, parameter copy
      // or open, the context is freed and playback goes on silent. A file with no sound stream
      // gets no warning.
      if (src->audioIndex < 0) {
        Log(kLogWarn, "sound track cannot be decoded, playing without sound");
        avcodec_free_context(&src->audio);
      }
    }
  }
  return src;
}

}  // namespace

// Opens the default output device once per Media, asking for 48 kHz stereo float in blocks of 1024
// frames. The device may change the rate and the channel count, and the values it grants are kept
// for ConvertSoundFrom. The sample format may not change, so the device always takes the floats
// that PushAudio queues. Returns false with a warning when no device opens, and the caller then
// plays without sound.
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

// Rebuilds the resampler from a decoder's layout, sample format and rate to interleaved float at
// the device's rate, with the default layout for deviceChannels. The old resampler and the stored
// input values are cleared first, so after a failure swr is null, swrFormat is -1 and swrRate is
// 0. Only a full success stores the input's layout, format and rate.
bool Source::ConvertSoundFrom(const AVChannelLayout& layout, int format, int rate,
                              int deviceChannels, int deviceRate) {
  swr_free(&swr);
  av_channel_layout_uninit(&swrLayout);
  swrFormat = -1;
  swrRate = 0;
  AVChannelLayout out;
  av_channel_layout_default(&out, deviceChannels);
  // FFmpeg 5 takes the layout without const; it only reads it.
  const int r = swr_alloc_set_opts2(&swr, &out, AV_SAMPLE_FMT_FLT, deviceRate,
                                    const_cast<AVChannelLayout*>(&layout),
                                    static_cast<AVSampleFormat>(format), rate, 0, nullptr);
  av_channel_layout_uninit(&out);
  if (r < 0 || swr_init(swr) < 0 || av_channel_layout_copy(&swrLayout, &layout) < 0) {
    swr_free(&swr);
    return false;
  }
  swrFormat = format;
  swrRate = rate;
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
    // Checked before FFmpeg sees the path, so a missing file is reported with its errno text and a
    // directory or device is refused.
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
  // Short-circuits so the device is opened only when the module has sound and no device is open
  // yet.
  bool wantAudio = m_audioAvailable && (m.device || OpenAudioDevice());
  std::unique_ptr<Source> src =
      openSource(m.path, m_decodeThreads.load(), wantAudio, {&Player::Interrupted, this}, &err);
  if (!src) {
    // A quit interrupted the open, so nothing is reported.
    if (m_quitNow.load()) return false;
    if (silent) {
      Log(kLogWarn, "re-opening %s failed: %s", m.path.c_str(), err.why.c_str());
    } else {
      Fail(err.code, err.avError, err.why + " (" + m.path + ")");
    }
    return false;
  }
  // If the resampler cannot be built, the sound decoder is freed and its stream discarded again,
  // so playback continues as video only.
  if (src->audio) {
    if (!src->ConvertSoundFrom(src->audio->ch_layout, src->audio->sample_fmt,
                               src->audio->sample_rate, m.deviceChannels, m.deviceRate)) {
      Log(kLogWarn, "sound cannot be converted, playing without sound");
      avcodec_free_context(&src->audio);
      src->fmt->streams[src->audioIndex]->discard = AVDISCARD_ALL;
      src->audioIndex = -1;
    }
  }
  m.src = std::move(src);
  // A silent re-open ends here, without the log line, the report or MSG_PREPARED.
  if (silent) return true;

  const Source& s = *m.src;
  const AVCodecParameters* vp = s.fmt->streams[s.videoIndex]->codecpar;
  char text[512];
  // duration is in microseconds, so dividing by 1000 gives milliseconds; -1 marks an unknown
  // duration.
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

// Ends any playback without rewinding, then releases the Media and its source; does nothing when
// no media is open.
void Player::CloseMedia() {
  if (!m_media) return;
  EndPlayback(false);
  m_media.reset();
}

// Returns to the file's start for the next pass. Needs m_media and m.src. The seek covers all
// streams (index -1, time in microseconds) and lands on the key frame at or before startUs.
// Decoders are flushed and queued packets dropped so that nothing from the old pass is decoded. If
// the seek fails, the file is opened again silently, and a false return leaves m.src null.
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
  // These per-pass values are reset on both paths, the seek and the re-open.
  m.passHadVideo = false;
  m.receiveErrors = 0;
  return true;
}

}  // namespace ultoplayer
