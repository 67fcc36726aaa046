// The player control with the real player drawing into a window of the
// window system (headless, SDL's dummy audio driver): playback starts on the
// prepared message, the owner's callbacks run on thread 0, errors arrive,
// frames reach the window's picture, and a control destroyed in the middle of
// playback hears nothing more.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/ultoplayer/ultoplayer.h"
#include "platform/ultoplayer_winsys/winsys_video_sink.h"
#include "platform/winsys/winsys.h"
#include "tests/player/media.h"
#include "tests/player_control/screen_wait.h"
#include "tests/support/test_support.h"
#include "ui_components/player_control/AdPlayerControl.h"

namespace {

using player_test::Clip;
using qd_comp::AdPlayerControl;

class PlaybackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    setenv("VESK_MONITORS", "320x180+0+0", 1);
    ASSERT_EQ(winsys::Startup(&m_ui.loop(), winsys::PresenterKind::kHeadless),
              winsys::PresenterKind::kHeadless);
    ASSERT_EQ(UltoGlobalInit(), ULTO_RET_OK);
    ultoplayer_winsys::InstallVideoSink();
    m_window = winsys::CreateWindowEx(0, u"VideoLayer", u"video", WS_POPUP | WS_VISIBLE, 0, 0, 320,
                                      180, nullptr, &winsys::DefWindowProc);
    ASSERT_NE(m_window, nullptr);
  }
  void TearDown() override {
    m_control.reset();
    UltoGlobalUnInit();
    ultoplayer_winsys::RemoveVideoSink();
    winsys::Shutdown();
    unsetenv("VESK_MONITORS");
  }

  // A listening control whose callbacks note what ran and whether it ran on
  // this (thread 0's) thread.
  void MakeControl() {
    m_control = std::make_unique<AdPlayerControl>();
    m_control->OnInit();
    m_control->m_cbEnd = [this](int v) { Note("end " + std::to_string(v)); };
    m_control->m_cbError = [this](int t, int) { Note("error " + std::to_string(t)); };
    m_control->m_cbRenderStart = [this](int v) { Note("render start " + std::to_string(v)); };
  }
  void Note(const std::string& what) {
    m_calls.push_back(what);
    if (std::this_thread::get_id() != m_uiThread) m_offUi.push_back(what);
  }

  // As the video-layer window does it.
  void Play(const std::string& path) {
    UltoSimplerPlayerStartStop(false);
    UltoSimplerPlayerDestroy();
    UltoSimplerPlayerCreate(m_window, &qd_comp::PlayerNotifyCallback, &qd_comp::ReportCallback, 3);
    UltoSimplerPlayerSetParam(SET_CMD_RESERVED_29, 0);
    UltoSimplerPlayerSetPlayUrl(("file://" + path).c_str());
  }

  bool PumpUntil(const std::function<bool()>& done) {
    return player_control_test::PumpUntil(m_ui, done);
  }
  bool Called(const std::string& what) const {
    return std::find(m_calls.begin(), m_calls.end(), what) != m_calls.end();
  }

  static uint64_t PictureHash() { return player_control_test::ComposedPictureHash(); }

  vesk_test::UiThreadFixture m_ui;
  std::thread::id m_uiThread = std::this_thread::get_id();
  HWND m_window = nullptr;
  std::unique_ptr<AdPlayerControl> m_control;
  std::vector<std::string> m_calls;
  std::vector<std::string> m_offUi;
};

// The prepared message alone starts playback (no prepared callback is set);
// with sound the render start comes from the sound's start, as the program
// wants it, and only once.
TEST_F(PlaybackTest, PreparedStartsPlaybackAndRenderStartRunsOnceOnThreadZero) {
  for (const char* clip : {"video.mp4", "av.mp4"}) {
    SCOPED_TRACE(clip);
    m_calls.clear();
    MakeControl();
    Play(Clip(clip));
    ASSERT_TRUE(PumpUntil([&] { return Called("render start 0"); }));
    UltoSimplerPlayerDestroy();
    m_ui.Drain();
    EXPECT_EQ(m_calls, std::vector<std::string>{"render start 0"});
    EXPECT_TRUE(m_offUi.empty());
  }
}

TEST_F(PlaybackTest, FilesThatCannotBePlayedReportTheirError) {
  struct Case {
    std::string path;
    std::string call;
  };
  MakeControl();
  for (const Case& c : std::vector<Case>{{Clip("video.mp4") + ".missing", "error 1002"},
                                         {Clip("empty.mp4"), "error 1003"},
                                         {Clip("random.mp4"), "error 1003"},
                                         {Clip("video.avi"), "error 1003"}}) {
    SCOPED_TRACE(c.path);
    m_calls.clear();
    Play(c.path);
    ASSERT_TRUE(PumpUntil([&] { return !m_calls.empty(); }));
    EXPECT_EQ(m_calls, std::vector<std::string>{c.call});
    EXPECT_TRUE(m_offUi.empty());
  }
}

TEST_F(PlaybackTest, ClipFramesChangeTheWindowsComposedPicture) {
  MakeControl();
  const uint64_t before = PictureHash();
  Play(Clip("video.mp4"));
  uint64_t first = before;
  ASSERT_TRUE(PumpUntil([&] {
    first = PictureHash();
    return first != before;
  }));
  uint64_t later = first;
  ASSERT_TRUE(PumpUntil([&] {
    later = PictureHash();
    return later != first && later != before;
  }));
  // Stopping takes the picture away again.
  UltoSimplerPlayerStartStop(false);
  EXPECT_TRUE(PumpUntil([&] { return PictureHash() == before; }));
}

// Destroy at every moment of a playback: while the file opens, once it
// plays, and while frames and messages keep coming. Nothing queued for the
// control runs afterwards, and nothing reaches it.
TEST_F(PlaybackTest, DestroyedControlHearsNothingEvenMidPlayback) {
  const uint64_t still = PictureHash();
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE(round);
    m_calls.clear();
    MakeControl();
    Play(Clip(round % 2 ? "av.mp4" : "video60.mp4"));
    if (round % 3 == 1) {
      ASSERT_TRUE(PumpUntil([&] { return !m_calls.empty(); }));
    } else if (round % 3 == 2) {
      ASSERT_TRUE(PumpUntil([&] { return !m_calls.empty() && PictureHash() != still; }));
    }
    m_control.reset();
    const size_t seen = m_calls.size();
    // A late message from the library reaches no one.
    qd_comp::PlayerNotifyCallback(nullptr, nullptr, MSG_ERROR, 1, 0);
    m_ui.Drain();
    EXPECT_EQ(m_calls.size(), seen);
  }
}

// The same with messages coming without pause from another thread while the
// control is deleted on thread 0: each one either reaches the live control
// or nobody.
TEST_F(PlaybackTest, ControlDeletedWhileMessagesArriveFromAnotherThread) {
  std::atomic<bool> stop{false};
  std::atomic<int> sent{0};
  std::thread player([&] {
    while (!stop.load()) {
      qd_comp::PlayerNotifyCallback(nullptr, nullptr, MSG_INFO, INFO_AUDIO_EXIST, 1);
      qd_comp::PlayerNotifyCallback(nullptr, nullptr, MSG_INFO, INFO_VIDEO_RENDERING_START, 1);
      sent.fetch_add(1);
    }
  });
  for (int round = 0; round < 200; ++round) {
    MakeControl();
    const int from = sent.load();
    while (sent.load() < from + 2) std::this_thread::yield();
    m_control.reset();
  }
  stop = true;
  player.join();
  m_calls.clear();
  m_ui.Drain();
  EXPECT_TRUE(m_calls.empty());
}

}  // namespace
