#pragma once
// The media a player has open: the file with its decoders, the decoded sound
// waiting for the device and where the pass through the file has got to.
//
// Rules: all of it belongs to the player's own thread, which makes, uses and
// destroys it (Player::m_media); no other thread reaches it, they go through
// the player's requests (player.h). A Source is owned by its Media and is
// replaced as a whole when the file is opened again to rewind.

#include <SDL2/SDL.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/mem.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include "platform/ultoplayer/player.h"

namespace ultoplayer {

constexpr int64_t kUs = 1000000;
constexpr int64_t kAudioLeadUs = 200000;  // sound queued this far ahead

// FFmpeg's text for an error code.
inline std::string AvErrorText(int error) {
  char buf[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(error, buf, sizeof buf);
  return buf;
}

// Worker threads of the video decoder for a picture: the caller's count
// (0: FFmpeg's own choice) keeps up with pictures up to 1080p; a larger
// picture gets more in proportion to its area, whatever the number of
// processors. Each thread holds a frame of its own, so the threads are also
// how far decoding runs ahead of the picture shown: a key frame of a 3840x2160
// picture takes one processor two to three frame times, and the frames after
// it wait on its rows; with one thread more than there are processors, two
// processors fell that far behind before most key frames and dropped a frame
// there. Each further thread costs about one decoded picture of memory.
int decodeThreadsFor(int requested, int width, int height);

struct AudioChunk {
  int64_t startUs = 0;
  int64_t endUs = 0;
  std::vector<float> samples;  // interleaved, in the device's channels
};

// The opened file with its decoders. Re-opened as a whole when it cannot be
// rewound by seeking.
struct Source {
  AVFormatContext* fmt = nullptr;
  int videoIndex = -1;
  int audioIndex = -1;
  AVCodecContext* video = nullptr;
  AVCodecContext* audio = nullptr;
  SwrContext* swr = nullptr;
  // What swr converts from: a decoder may change its frames' channels,
  // sample format or rate in the middle of a stream.
  AVChannelLayout swrLayout{};
  int swrFormat = -1;
  int swrRate = 0;
  bool swrFailed = false;  // the last frame's sound could not be converted
  AVPacket* packet = nullptr;
  int64_t startUs = 0;     // the file's start time
  int64_t frameUs = 40000;  // nominal frame duration
  bool demuxEnded = false;
  bool videoFlushed = false;
  std::deque<AVPacket*> videoPackets;  // read ahead of the video decoder

  // Sets swr up to convert sound of this layout, format and rate into the
  // device's float samples; false (and no swr) when it cannot
  // (media_open.cpp).
  bool ConvertSoundFrom(const AVChannelLayout& layout, int format, int rate, int deviceChannels,
                        int deviceRate);

  void DropPackets() {
    for (AVPacket* p : videoPackets) av_packet_free(&p);
    videoPackets.clear();
  }

  ~Source() {
    DropPackets();
    swr_free(&swr);
    av_channel_layout_uninit(&swrLayout);
    avcodec_free_context(&video);
    avcodec_free_context(&audio);
    av_packet_free(&packet);
    avformat_close_input(&fmt);
  }
};

struct Player::Media {
  std::string path;
  std::unique_ptr<Source> src;
  bool halted = false;  // failed or ended for good: nothing plays until a new URL

  SDL_AudioDeviceID device = 0;
  int deviceRate = 0;
  int deviceChannels = 0;

  SwsContext* sws = nullptr;
  int swsKey[7] = {};
  uint8_t* pixels = nullptr;  // frames for a sink that gives no memory of its own
  size_t pixelsSize = 0;

  AVFrame* frame = nullptr;
  AVFrame* audioFrame = nullptr;

  // The current pass through the file, in playback microseconds.
  int64_t passOffsetUs = 0;
  int64_t passEndUs = 0;
  int64_t lastVideoUs = -1;
  int64_t stallShiftUs = 0;  // added to the pass's timestamps since they stalled or went back
  int64_t lastAudioEndUs = 0;
  bool passHadVideo = false;
  int receiveErrors = 0;

  bool playing = false;
  bool audioOn = false;
  int64_t clockBaseUs = 0;  // playback time 0 on the clock
  bool rebase = false;      // the next frame is due at once
  bool inPause = false;
  int64_t pauseStartUs = 0;
  bool havePending = false;
  int64_t pendingUs = 0;
  int64_t lastShownUs = INT64_MIN;
  int64_t firstShownUs = 0;
  bool passBegins = false;  // the pending frame is the first of a pass after a loop
  bool firstVideoSent = false;
  bool audioBeforeVideo = false;
  bool firstAudioSent = false;
  bool sizeWarned = false;
  std::deque<AudioChunk> audio;
  int64_t audioBufferedUs = 0;
  uint64_t shown = 0;
  uint64_t dropped = 0;
  uint64_t loops = 0;

  ~Media() {
    if (device) SDL_CloseAudioDevice(device);
    sws_freeContext(sws);
    av_free(pixels);
    av_frame_free(&frame);
    av_frame_free(&audioFrame);
  }
};

}  // namespace ultoplayer
