// Playing: starting, pausing and ending playback, pacing the pictures on the
// playback clock, and handing the sound to the device in step with them.

#include <algorithm>
#include <cstdio>
#include <string>

#include "platform/ultoplayer/media.h"

namespace ultoplayer {

namespace {

constexpr int64_t kMoveOnUs = 500000;       // behind by more: the clock moves on
// The first second of pictures comes while the program starts around them
// (its windows, fonts, the other monitors), on a small machine late: late
// pictures then move the clock on rather than being dropped.
// So does the first picture of each pass after a loop: the decoder starts
// again from a key frame with its threads empty, which at a large picture
// takes several frame times, and the sound of the new pass waits for the
// same start.
constexpr int64_t kSettleUs = 1000000;
constexpr int64_t kCapIntervalUs = kUs / 30;  // frame cap of the performance mode

}  // namespace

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
  m.passBegins = false;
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
      m.passBegins = true;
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
  const bool settling =
      m.firstVideoSent && (m.passBegins || m.pendingUs - m.firstShownUs < kSettleUs);
  m.passBegins = false;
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

void Player::Fail(int code, int avError, const std::string& why) {
  Media& m = *m_media;
  EndPlayback(false);
  m.halted = true;
  Log(kLogError, "play error %d: %s", code, why.c_str());
  Report(REPORT_ERROR, "code=" + std::to_string(code) + " " + why);
  Emit(MSG_ERROR, code, avError);
}

}  // namespace ultoplayer
