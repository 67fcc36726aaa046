// Decoding: reading the file's packets, decoding its pictures with their
// times on the pass, and its sound into the queue that waits for the device.

#include <algorithm>
#include <string>
#include <utility>

#include "platform/ultoplayer/media.h"

namespace ultoplayer {

namespace {

constexpr int64_t kAudioBufferMaxUs = 5 * kUs;  // decoded sound kept at most
constexpr int kMaxReceiveErrors = 64;

}  // namespace

void Player::QueueAudioFrame(AVFrame* frame) {
  Media& m = *m_media;
  Source& s = *m.src;
  // The resampler reads as many planes as it was set up for: a frame of
  // other channels (a stream going from 5.1 to stereo), another format or
  // another rate gets one set up for it.
  if (!s.swr || frame->format != s.swrFormat || frame->sample_rate != s.swrRate ||
      av_channel_layout_compare(&frame->ch_layout, &s.swrLayout) != 0) {
    const bool failedBefore = !s.swr && s.swrFailed;
    if (!s.ConvertSoundFrom(frame->ch_layout, frame->format, frame->sample_rate,
                            m.deviceChannels, m.deviceRate)) {
      if (!failedBefore) {
        Log(kLogWarn, "sound of %d channels at %d Hz cannot be converted: left out",
            frame->ch_layout.nb_channels, frame->sample_rate);
      }
      s.swrFailed = true;
      return;
    }
    s.swrFailed = false;
    Log(kLogInfo, "sound now %d channels at %d Hz", frame->ch_layout.nb_channels,
        frame->sample_rate);
  }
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

}  // namespace ultoplayer
