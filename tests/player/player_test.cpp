// The player library end to end, on clips made for the test: messages and
// their order, errors, calls from inside the callbacks, pause, looping, the
// frame cap, volume and destroy.

#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <chrono>
#include <cmath>
#include <cstring>
#include <ctime>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/ultoplayer/media.h"
#include "platform/ultoplayer/playback_clock.h"
#include "platform/ultoplayer/ultoplayer.h"
#include "platform/ultoplayer/video_sink.h"
#include "tests/player/media.h"
#include "tests/support/test_support.h"

using player_test::Clip;
using ultoplayer::PlaybackClock;

namespace {

constexpr auto kPatience = std::chrono::seconds(30);
HWND const kWindow = reinterpret_cast<HWND>(0x51);

struct Msg {
  int code;
  int arg1;
  int arg2;
  bool operator==(const Msg&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Msg& m) {
  return os << "{" << m.code << "," << m.arg1 << "," << m.arg2 << "}";
}

// What the callbacks saw. The hooks run on the player thread, outside the lock.
struct Recorder {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<Msg> msgs;
  std::vector<std::pair<int, std::string>> reports;
  std::vector<std::string> logs;
  void* context = nullptr;
  std::function<void(const Msg&)> onMsg;
  std::atomic<bool> destroyReturned{false};
  std::atomic<int> afterDestroy{0};

  template <class Pred>
  bool WaitFor(Pred pred) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, kPatience, [&] { return pred(); });
  }
  bool WaitForMsg(Msg m) {
    return WaitFor([&] { return std::find(msgs.begin(), msgs.end(), m) != msgs.end(); });
  }
  bool WaitForCode(int code) {
    return WaitFor([&] {
      return std::any_of(msgs.begin(), msgs.end(), [&](const Msg& x) { return x.code == code; });
    });
  }
  std::vector<Msg> Msgs() {
    std::lock_guard<std::mutex> lock(mutex);
    return msgs;
  }
};

Recorder* g_rec = nullptr;

void notifyCb(void*, void* context, int code, int arg1, int arg2) {
  if (g_rec->destroyReturned.load()) ++g_rec->afterDestroy;
  Msg m{code, arg1, arg2};
  std::function<void(const Msg&)> hook;
  {
    std::lock_guard<std::mutex> lock(g_rec->mutex);
    g_rec->msgs.push_back(m);
    g_rec->context = context;
    hook = g_rec->onMsg;
  }
  g_rec->changed.notify_all();
  if (hook) hook(m);
}

void reportCb(void*, void* text, int type, int, int) {
  if (g_rec->destroyReturned.load()) ++g_rec->afterDestroy;
  {
    std::lock_guard<std::mutex> lock(g_rec->mutex);
    g_rec->reports.emplace_back(type, static_cast<const char*>(text));
  }
  g_rec->changed.notify_all();
}

void logCb(int level, const char* text) {
  std::lock_guard<std::mutex> lock(g_rec->mutex);
  g_rec->logs.push_back(std::to_string(level) + " " + text);
}

class TestSink : public ultoplayer::VideoSink {
 public:
  ultoplayer::FrameSize TargetSize() override {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_target;
  }
  void OnFrame(const uint8_t* pixels, int width, int height, int stride) override {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      ++m_copied;
    }
    Record(pixels, width, height, stride);
  }
  // With a memory size set, frames are asked to be written in place.
  bool BeginFrame(FrameMemory* memory) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_memoryW <= 0) return false;
    m_memory.assign(size_t(m_memoryW) * m_memoryH * 4, 0);
    *memory = {m_memory.data(), m_memoryW, m_memoryH, m_memoryW * 4};
    return true;
  }
  void EndFrame(bool commit) override {
    int w, h;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      if (!commit) {
        ++m_uncommitted;
        return;
      }
      ++m_inPlace;
      w = m_memoryW;
      h = m_memoryH;
    }
    Record(m_memory.data(), w, h, w * 4);
  }
  void SetMemory(int w, int h) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_memoryW = w;
    m_memoryH = h;
  }
  int inPlace() { std::lock_guard<std::mutex> l(m_mutex); return m_inPlace; }
  int copied() { std::lock_guard<std::mutex> l(m_mutex); return m_copied; }
  int uncommitted() { std::lock_guard<std::mutex> l(m_mutex); return m_uncommitted; }

  void Record(const uint8_t* pixels, int width, int height, int stride) {
    if (g_rec->destroyReturned.load()) ++g_rec->afterDestroy;
    uint64_t sum = 1469598103934665603ull;
    bool opaque = true;
    for (int y = 0; y < height; ++y) {
      const uint8_t* row = pixels + size_t(y) * stride;
      for (int x = 0; x < width * 4; ++x) {
        sum = (sum ^ row[x]) * 1099511628211ull;
        if (x % 4 == 3 && row[x] != 255) opaque = false;
      }
    }
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_sums.push_back(sum);
      m_width = width;
      m_height = height;
      m_opaque = m_opaque && opaque;
    }
    m_changed.notify_all();
  }
  void OnStop() override {
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_stops;
  }

  void SetTarget(int w, int h) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_target = {w, h};
  }
  size_t Count() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_sums.size();
  }
  std::vector<uint64_t> Sums() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_sums;
  }
  bool WaitForCount(size_t n) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, kPatience, [&] { return m_sums.size() >= n; });
  }
  int width() { std::lock_guard<std::mutex> l(m_mutex); return m_width; }
  int height() { std::lock_guard<std::mutex> l(m_mutex); return m_height; }
  bool opaque() { std::lock_guard<std::mutex> l(m_mutex); return m_opaque; }
  int stops() { std::lock_guard<std::mutex> l(m_mutex); return m_stops; }

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  int m_memoryW = 0, m_memoryH = 0;
  std::vector<uint8_t> m_memory;
  int m_inPlace = 0, m_copied = 0, m_uncommitted = 0;
  ultoplayer::FrameSize m_target;
  std::vector<uint64_t> m_sums;
  int m_width = 0, m_height = 0, m_stops = 0;
  bool m_opaque = true;
};

const Msg kPrepared{MSG_PREPARED, 0, 0};
const Msg kVideoStart{MSG_INFO, INFO_VIDEO_RENDERING_START, 0};
const Msg kAudioStart{MSG_INFO, INFO_AUDIO_RENDERING_START, 0};
const Msg kAudioYes{MSG_INFO, INFO_AUDIO_EXIST, 1};
const Msg kAudioNo{MSG_INFO, INFO_AUDIO_EXIST, 0};

class PlayerTest : public ::testing::Test {
 protected:
  virtual const char* AudioDriver() { return "dummy"; }

  void SetUp() override {
    setenv("SDL_AUDIODRIVER", AudioDriver(), 1);
    g_rec = &m_rec;
    m_sink = std::make_shared<TestSink>();
    ultoplayer::SetVideoSinkResolver([sink = m_sink](HWND w) {
      return w == kWindow ? std::static_pointer_cast<ultoplayer::VideoSink>(sink) : nullptr;
    });
    UltoSetLogCallback(&logCb);
    ASSERT_EQ(UltoGlobalInit(), ULTO_RET_OK);
  }
  void TearDown() override {
    UltoGlobalUnInit();
    PlaybackClock::UseReal();
    ultoplayer::SetVideoSinkResolver(nullptr);
    EXPECT_EQ(m_rec.afterDestroy.load(), 0) << "a callback ran after destroy returned";
    g_rec = nullptr;
  }

  // Creates the player for the test window and hands it the clip's URL;
  // start runs from inside the callback on MSG_PREPARED, as the program does.
  void Play(const std::string& path, bool startOnPrepared = true) {
    if (startOnPrepared) {
      std::lock_guard<std::mutex> lock(m_rec.mutex);
      m_rec.onMsg = [](const Msg& m) {
        if (m.code == MSG_PREPARED) UltoSimplerPlayerStartStop(true);
      };
    }
    ASSERT_EQ(UltoSimplerPlayerCreate(kWindow, &notifyCb, &reportCb, 3), ULTO_RET_OK);
    ASSERT_EQ(UltoSimplerPlayerSetPlayUrl(("file://" + path).c_str()), ULTO_RET_OK);
  }

  void Destroy() {
    UltoSimplerPlayerDestroy();
    m_rec.destroyReturned = true;
  }

  // Moves the hand-driven clock in steps shorter than a frame, so that every
  // frame comes due on its own.
  void AdvanceMs(int ms, int stepMs = 4) {
    for (int t = 0; t < ms; t += stepMs) ASSERT_TRUE(PlaybackClock::Advance(int64_t(stepMs) * 1000));
  }

  Recorder m_rec;
  std::shared_ptr<TestSink> m_sink;
};

// ---- the clock ----

// A frame due further ahead than the system's wait can count (a hostile
// file's timestamp) is waited for without the thread spinning.
TEST(PlaybackClockTest, ADeadlineYearsAheadIsWaitedForAsleep) {
  PlaybackClock::UseReal();
  std::mutex mutex;
  bool done = false;
  PlaybackClock::Waiter waiter;
  std::promise<void> waiting;
  double cpu = -1;
  std::thread thread([&] {
    std::unique_lock<std::mutex> lock(mutex);
    waiting.set_value();
    timespec t0, t1;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t0);
    waiter.WaitUntil(lock, PlaybackClock::NowUs() + (int64_t(1) << 62), [&] { return done; });
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t1);
    cpu = double(t1.tv_sec - t0.tv_sec) + double(t1.tv_nsec - t0.tv_nsec) * 1e-9;
  });
  waiting.get_future().wait();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  {
    std::lock_guard<std::mutex> lock(mutex);
    done = true;
  }
  waiter.Wake();
  thread.join();
  EXPECT_GE(cpu, 0);
  EXPECT_LT(cpu, 0.1) << "processor seconds while waiting 0.3 s";
}

// The decoder's threads grow with the picture's area, from the sizes a file
// claims before any picture is decoded: a size the player refuses, however
// large or negative, is taken as nothing special.
TEST(DecodeThreadsTest, GrowWithTheAreaAndTakeNoHarmFromAClaimedSize) {
  struct Case {
    int requested, width, height, threads;
  };
  const Case cases[] = {
      {0, 3840, 2160, 0},       {4, 1920, 1080, 4},       {4, 640, 360, 4},
      {2, 3840, 2160, 8},       {4, 3840, 2160, 16},      {16, 8192, 4320, 16},
      {4, INT_MAX, INT_MAX, 4}, {16, INT_MAX, INT_MAX, 16}, {4, -3840, -2160, 4},
      {4, INT_MIN, 2160, 4},    {4, 8193, 8, 4},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ultoplayer::decodeThreadsFor(c.requested, c.width, c.height), c.threads)
        << c.requested << " threads, " << c.width << "x" << c.height;
  }
}

// ---- messages and their order ----

struct OrderCase {
  const char* clip;
  std::vector<Msg> expected;
};

class MessageOrderTest : public PlayerTest, public ::testing::WithParamInterface<OrderCase> {};

TEST_P(MessageOrderTest, PreparedThenAudioPresenceThenFirstFrameThenFirstAudio) {
  const OrderCase& c = GetParam();
  Play(Clip(c.clip));
  ASSERT_TRUE(m_rec.WaitForMsg(c.expected.back()));
  ASSERT_TRUE(m_sink->WaitForCount(10));
  std::vector<Msg> msgs = m_rec.Msgs();
  ASSERT_GE(msgs.size(), c.expected.size());
  EXPECT_EQ(std::vector<Msg>(msgs.begin(), msgs.begin() + c.expected.size()), c.expected);
  // Nothing else while it plays: no error, no end, no second start.
  EXPECT_EQ(msgs.size(), c.expected.size()) << ::testing::PrintToString(msgs);
  EXPECT_EQ(m_rec.context, kWindow);
  Destroy();
}

INSTANTIATE_TEST_SUITE_P(
    Clips, MessageOrderTest,
    ::testing::Values(OrderCase{"video.mp4", {kPrepared, kAudioNo, kVideoStart}},
                      OrderCase{"av.mp4", {kPrepared, kAudioYes, kVideoStart, kAudioStart}},
                      OrderCase{"av.webm", {kPrepared, kAudioYes, kVideoStart, kAudioStart}},
                      OrderCase{"video.mov", {kPrepared, kAudioNo, kVideoStart}},
                      OrderCase{"video.mkv", {kPrepared, kAudioNo, kVideoStart}}));

TEST_F(PlayerTest, PreparedComesWithoutStartAndPlaybackWaitsForIt) {
  Play(Clip("video.mp4"), false);
  ASSERT_TRUE(m_rec.WaitForMsg(kPrepared));
  std::vector<std::pair<int, std::string>> reports;
  {
    std::lock_guard<std::mutex> lock(m_rec.mutex);
    reports = m_rec.reports;
  }
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports[0].first, REPORT_OPEN);
  EXPECT_NE(reports[0].second.find("64x36"), std::string::npos) << reports[0].second;
  UltoSimplerPlayerStartStop(true);
  ASSERT_TRUE(m_rec.WaitForMsg(kVideoStart));
  ASSERT_TRUE(m_sink->WaitForCount(1));
  EXPECT_EQ(m_rec.Msgs().front(), kPrepared);
  Destroy();
}

// ---- errors ----

struct ErrorCase {
  const char* name;
  std::function<std::string()> url;
  int code;
};

class ErrorTest : public PlayerTest, public ::testing::WithParamInterface<ErrorCase> {};

TEST_P(ErrorTest, ReportsAnErrorAndNeverPrepares) {
  const ErrorCase& c = GetParam();
  ASSERT_EQ(UltoSimplerPlayerCreate(kWindow, &notifyCb, &reportCb, 3), ULTO_RET_OK);
  UltoSimplerPlayerSetPlayUrl(c.url().c_str());
  ASSERT_TRUE(m_rec.WaitForCode(MSG_ERROR));
  std::vector<Msg> msgs = m_rec.Msgs();
  ASSERT_EQ(msgs.size(), 1u) << ::testing::PrintToString(msgs);
  EXPECT_EQ(msgs.back().code, MSG_ERROR);
  EXPECT_EQ(msgs.back().arg1, c.code);
  for (const Msg& m : msgs) EXPECT_NE(m.code, MSG_PREPARED);
  EXPECT_EQ(m_sink->Count(), 0u);
  // Start after an error does nothing; the player stays usable.
  UltoSimplerPlayerStartStop(true);
  UltoSimplerPlayerSetPlayUrl(("file://" + Clip("video.mp4")).c_str());
  ASSERT_TRUE(m_rec.WaitForMsg(kPrepared));
  Destroy();
}

INSTANTIATE_TEST_SUITE_P(
    Files, ErrorTest,
    ::testing::Values(
        ErrorCase{"missing", [] { return "file://" + player_test::Dir() + "/nope.mp4"; }, ULTO_ERR_OPEN},
        ErrorCase{"random_bytes", [] { return "file://" + Clip("random.mp4"); }, ULTO_ERR_FORMAT},
        ErrorCase{"truncated", [] { return "file://" + Clip("truncated.mp4"); }, ULTO_ERR_FORMAT},
        ErrorCase{"zero_length", [] { return "file://" + Clip("empty.mp4"); }, ULTO_ERR_FORMAT},
        ErrorCase{"folder", [] { return "file://" + player_test::Dir(); }, ULTO_ERR_OPEN},
        ErrorCase{"avi_container", [] { return "file://" + Clip("video.avi"); }, ULTO_ERR_FORMAT},
        ErrorCase{"flv_container", [] { return "file://" + Clip("video.flv"); }, ULTO_ERR_FORMAT},
        ErrorCase{"too_wide", [] { return "file://" + Clip("wide.mkv"); }, ULTO_ERR_SIZE},
        ErrorCase{"http", [] { return std::string("http://127.0.0.1:1/video.mp4"); }, ULTO_ERR_URL},
        ErrorCase{"bare_path", [] { return Clip("video.mp4"); }, ULTO_ERR_URL},
        ErrorCase{"other_protocol_inside",
                  [] { return "file://concat:" + Clip("video.mp4") + "|" + Clip("video.mp4"); },
                  ULTO_ERR_OPEN},
        ErrorCase{"empty_path", [] { return std::string("file://"); }, ULTO_ERR_URL},
        ErrorCase{"percent_not_decoded",
                  [] { return "file://" + player_test::Dir() + "/a%2520b%20%231%3F.mp4"; },
                  ULTO_ERR_OPEN}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PlayerTest, AFileWhoseFramesAllFailEndsInAnErrorNotALoop) {
  Play(Clip("mangled.mkv"));
  ASSERT_TRUE(m_rec.WaitForCode(MSG_ERROR));
  std::vector<Msg> msgs = m_rec.Msgs();
  EXPECT_EQ(msgs.front(), kPrepared);
  EXPECT_EQ(msgs.back(), (Msg{MSG_ERROR, ULTO_ERR_DECODE, 0}));
  EXPECT_EQ(m_sink->Count(), 0u);
  Destroy();
}

struct UrlCase {
  const char* name;
  std::function<std::string()> url;
};

class AcceptedUrlTest : public PlayerTest, public ::testing::WithParamInterface<UrlCase> {};

TEST_P(AcceptedUrlTest, Prepares) {
  ASSERT_EQ(UltoSimplerPlayerCreate(kWindow, &notifyCb, &reportCb, 3), ULTO_RET_OK);
  UltoSimplerPlayerSetPlayUrl(GetParam().url().c_str());
  ASSERT_TRUE(m_rec.WaitFor([&] { return !m_rec.msgs.empty(); }));
  EXPECT_EQ(m_rec.Msgs().front(), kPrepared);
  Destroy();
}

INSTANTIATE_TEST_SUITE_P(
    Urls, AcceptedUrlTest,
    ::testing::Values(UrlCase{"literal_name", [] { return "file://" + Clip("a%20b #1?.mp4"); }},
                      UrlCase{"scheme_in_capitals", [] { return "FILE://" + Clip("video.mp4"); }}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- calls from inside the callback, destroy ----

TEST_F(PlayerTest, CallsFromInsideTheCallbackDoNotDeadlock) {
  {
    std::lock_guard<std::mutex> lock(m_rec.mutex);
    m_rec.onMsg = [](const Msg& m) {
      if (m.code == MSG_PREPARED) {
        UltoSimplerPlayerStartStop(true);
        UltoSimplerPlayerSetVolume(100);
        UltoSimplerPlayerSetParam(SET_CMD_PERFORMANCE, 1);
      }
      if (m == kVideoStart) {
        UltoSimplerPlayerSetVolume(0);
        UltoSimplerPlayerSetParam(SET_CMD_PERFORMANCE, 0);
        UltoSimplerPlayerPauseResume(true);
        UltoSimplerPlayerPauseResume(false);
      }
    };
  }
  ASSERT_EQ(UltoSimplerPlayerCreate(kWindow, &notifyCb, &reportCb, 3), ULTO_RET_OK);
  UltoSimplerPlayerSetPlayUrl(("file://" + Clip("av.mp4")).c_str());
  ASSERT_TRUE(m_rec.WaitForMsg(kAudioStart));
  ASSERT_TRUE(m_sink->WaitForCount(5));
  Destroy();
}

TEST_F(PlayerTest, DestroyFromInsideTheCallbackEndsThePlayer) {
  std::atomic<bool> destroyedInside{false};
  {
    std::lock_guard<std::mutex> lock(m_rec.mutex);
    m_rec.onMsg = [&](const Msg& m) {
      if (m.code == MSG_PREPARED) UltoSimplerPlayerStartStop(true);
      if (m == kVideoStart) {
        EXPECT_EQ(UltoSimplerPlayerDestroy(), ULTO_RET_OK);
        m_rec.destroyReturned = true;
        destroyedInside = true;
      }
    };
  }
  ASSERT_EQ(UltoSimplerPlayerCreate(kWindow, &notifyCb, &reportCb, 3), ULTO_RET_OK);
  UltoSimplerPlayerSetPlayUrl(("file://" + Clip("video.mp4")).c_str());
  ASSERT_TRUE(m_rec.WaitFor([&] { return destroyedInside.load(); }));
  EXPECT_EQ(UltoSimplerPlayerStartStop(true), ULTO_RET_NO_PLAYER);
  // UnInit in TearDown waits for the thread; afterDestroy must stay 0.
}

TEST_F(PlayerTest, DestroyWaitsForACallbackUnderWayAndNoneRunsAfter) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> inCallback{false};
  {
    std::lock_guard<std::mutex> lock(m_rec.mutex);
    m_rec.onMsg = [&, released](const Msg& m) {
      if (m.code == MSG_PREPARED) UltoSimplerPlayerStartStop(true);
      if (m == kVideoStart) {
        inCallback = true;
        m_rec.changed.notify_all();
        released.wait();
      }
    };
  }
  Play(Clip("video.mp4"), false);
  ASSERT_TRUE(m_rec.WaitFor([&] { return inCallback.load(); }));
  std::future<void> destroyed = std::async(std::launch::async, [this] { Destroy(); });
  EXPECT_EQ(destroyed.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  release.set_value();
  destroyed.wait();
  EXPECT_TRUE(m_rec.destroyReturned.load());
}

TEST_F(PlayerTest, DestroyMidPlaybackAgainAndAgain) {
  // Between a destroy and the next create, any frame or callback of the old
  // player counts in afterDestroy (checked at the end, after UnInit).
  for (int round = 0; round < 5; ++round) {
    m_rec.destroyReturned = false;
    size_t before = m_sink->Count();
    Play(Clip(round % 2 ? "av.mp4" : "video.mp4"));
    ASSERT_TRUE(m_sink->WaitForCount(before + 2 + round));
    Destroy();
  }
  EXPECT_GE(m_sink->stops(), 5);
}

TEST_F(PlayerTest, CreatingAgainReplacesThePlayer) {
  Play(Clip("video.mp4"));
  ASSERT_TRUE(m_sink->WaitForCount(2));
  Play(Clip("av.mp4"));
  ASSERT_TRUE(m_rec.WaitForMsg(kAudioStart));
  Destroy();
}

// ---- without a player, before set-up ----

TEST(PlayerNoPlayerTest, EveryCallIsANoOp) {
  ASSERT_EQ(UltoGlobalInit(), ULTO_RET_OK);
  EXPECT_EQ(UltoSimplerPlayerSetParam(SET_CMD_PERFORMANCE, 1), ULTO_RET_NO_PLAYER);
  EXPECT_EQ(UltoSimplerPlayerSetParam(SET_CMD_PRODUCT_KEY, 0), ULTO_RET_NO_PLAYER);
  EXPECT_EQ(UltoSimplerPlayerSetPlayUrl("file:///nope.mp4"), ULTO_RET_NO_PLAYER);
  EXPECT_EQ(UltoSimplerPlayerSetPlayUrl(nullptr), ULTO_RET_NO_PLAYER);
  EXPECT_EQ(UltoSimplerPlayerStartStop(true), ULTO_RET_NO_PLAYER);
  EXPECT_EQ(UltoSimplerPlayerStartStop(false), ULTO_RET_NO_PLAYER);
  EXPECT_EQ(UltoSimplerPlayerPauseResume(true), ULTO_RET_NO_PLAYER);
  EXPECT_EQ(UltoSimplerPlayerSetVolume(100), ULTO_RET_NO_PLAYER);
  EXPECT_EQ(UltoSimplerPlayerDestroy(), ULTO_RET_NO_PLAYER);
  EXPECT_EQ(UltoGlobalUnInit(), ULTO_RET_OK);
  EXPECT_EQ(UltoSimplerPlayerCreate(kWindow, &notifyCb, &reportCb, 3), ULTO_RET_NOT_INITED);
  EXPECT_EQ(UltoSimplerPlayerDestroy(), ULTO_RET_NO_PLAYER);
  EXPECT_EQ(UltoGlobalUnInit(), ULTO_RET_NOT_INITED);
}

TEST_F(PlayerTest, ParametersAndNullArguments) {
  ASSERT_EQ(UltoSimplerPlayerCreate(nullptr, nullptr, nullptr, 7), ULTO_RET_OK);
  EXPECT_EQ(UltoSimplerPlayerSetParam(SET_CMD_RESERVED_29, 0), ULTO_RET_OK);
  EXPECT_EQ(UltoSimplerPlayerSetParam(SET_CMD_DECODE_THREADS, 2), ULTO_RET_OK);
  static const char kKey[] = "0123456789abcdef0123456789abcdef";
  EXPECT_EQ(UltoSimplerPlayerSetParam(SET_CMD_PRODUCT_KEY, reinterpret_cast<intptr_t>(kKey)), ULTO_RET_OK);
  EXPECT_EQ(UltoSimplerPlayerSetParam(SET_CMD_PRODUCT_KEY, 0), ULTO_RET_OK);
  EXPECT_EQ(UltoSimplerPlayerSetParam(SetCommandId(77), 1), ULTO_RET_INVALID_ARG);
  EXPECT_EQ(UltoSimplerPlayerSetPlayUrl(nullptr), ULTO_RET_INVALID_ARG);
  // No callbacks and no window: plays without drawing or telling.
  EXPECT_EQ(UltoSimplerPlayerSetPlayUrl(("file://" + Clip("video.mp4")).c_str()), ULTO_RET_OK);
  EXPECT_EQ(UltoSimplerPlayerStartStop(true), ULTO_RET_OK);
  EXPECT_EQ(UltoSimplerPlayerDestroy(), ULTO_RET_OK);
  EXPECT_EQ(m_sink->Count(), 0u);
  std::lock_guard<std::mutex> lock(m_rec.mutex);
  for (const std::string& line : m_rec.logs) EXPECT_EQ(line.find(kKey), std::string::npos) << line;
}

// ---- frames: size, pause, loop, cap ----

struct SizeCase {
  int targetW, targetH;
  int expectW, expectH;
};

class SinkSizeTest : public PlayerTest, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(SinkSizeTest, FramesComeInTheWindowsSizeOpaque) {
  const SizeCase& c = GetParam();
  m_sink->SetTarget(c.targetW, c.targetH);
  Play(Clip("video.mp4"));
  ASSERT_TRUE(m_sink->WaitForCount(3));
  EXPECT_EQ(m_sink->width(), c.expectW);
  EXPECT_EQ(m_sink->height(), c.expectH);
  EXPECT_TRUE(m_sink->opaque());
  Destroy();
}

INSTANTIATE_TEST_SUITE_P(Sizes, SinkSizeTest,
                         ::testing::Values(SizeCase{0, 0, 64, 36}, SizeCase{128, 72, 128, 72},
                                           SizeCase{33, 17, 33, 17}, SizeCase{-5, 0, 64, 36}));

// A window that gives the memory it is presented from gets each frame
// converted straight into it, the same picture as a copied one; memory of
// another size (the window resized meanwhile) is given back unwritten and
// the frame is copied in the size asked for.
TEST_F(PlayerTest, FramesAreConvertedIntoTheMemoryTheWindowGives) {
  m_sink->SetTarget(128, 72);
  Play(Clip("video.mp4"));
  ASSERT_TRUE(m_sink->WaitForCount(1));
  const uint64_t copiedFirst = m_sink->Sums().front();
  Destroy();
  EXPECT_EQ(m_sink->inPlace(), 0);

  auto inPlace = std::make_shared<TestSink>();
  ultoplayer::SetVideoSinkResolver([inPlace](HWND) { return inPlace; });
  inPlace->SetTarget(128, 72);
  inPlace->SetMemory(128, 72);
  m_rec.destroyReturned = false;
  Play(Clip("video.mp4"));
  ASSERT_TRUE(inPlace->WaitForCount(3));
  EXPECT_EQ(inPlace->copied(), 0);
  EXPECT_GE(inPlace->inPlace(), 3);
  EXPECT_EQ(inPlace->Sums().front(), copiedFirst);
  EXPECT_TRUE(inPlace->opaque());
  Destroy();

  auto resized = std::make_shared<TestSink>();
  ultoplayer::SetVideoSinkResolver([resized](HWND) { return resized; });
  resized->SetTarget(128, 72);
  resized->SetMemory(64, 36);
  m_rec.destroyReturned = false;
  Play(Clip("video.mp4"));
  ASSERT_TRUE(resized->WaitForCount(3));
  EXPECT_EQ(resized->inPlace(), 0);
  EXPECT_GE(resized->uncommitted(), 3);
  EXPECT_EQ(resized->width(), 128);
  EXPECT_EQ(resized->Sums().front(), copiedFirst);
  Destroy();
}

TEST_F(PlayerTest, AbsurdWindowSizeDrawsNothingButPlays) {
  m_sink->SetTarget(20000, 20000);
  Play(Clip("video.mp4"));
  ASSERT_TRUE(m_rec.WaitForMsg(kVideoStart));
  EXPECT_EQ(m_sink->Count(), 0u);
  Destroy();
}

class ManualClockTest : public PlayerTest {
 protected:
  void SetUp() override {
    PlaybackClock::UseManual(1000000);
    PlayerTest::SetUp();
  }
};

TEST_F(ManualClockTest, PauseStopsTheFramesAndResumeGoesOnWithTheNextOne) {
  Play(Clip("video.mp4"));
  ASSERT_TRUE(m_rec.WaitForMsg(kVideoStart));
  AdvanceMs(200);  // 25 fps: frames 0..5
  ASSERT_EQ(m_sink->Count(), 6u);
  UltoSimplerPlayerPauseResume(true);
  size_t paused = m_sink->Count();
  AdvanceMs(3000, 20);
  EXPECT_EQ(m_sink->Count(), paused);
  UltoSimplerPlayerPauseResume(false);
  // The thirty-first frame falls due exactly 1000 ms on; the player may see
  // the resume one clock step late, so go a few steps past it.
  AdvanceMs(1020);
  // Thirty-one frames in all, each once: the five-and-twenty of the clip and
  // the first six again, with none skipped over the pause.
  std::vector<uint64_t> sums = m_sink->Sums();
  ASSERT_GE(sums.size(), 31u);
  for (size_t i = 0; i + 25 < sums.size(); ++i) EXPECT_EQ(sums[i], sums[i + 25]) << i;
  for (size_t i = 1; i < 25; ++i) EXPECT_NE(sums[i], sums[i - 1]) << i;
  Destroy();
}

// The dropped-frame count of the last end-of-playback report.
long long DroppedAtEnd(Recorder& rec) {
  std::lock_guard<std::mutex> lock(rec.mutex);
  long long dropped = -1;
  for (const auto& [type, text] : rec.reports) {
    if (type == REPORT_END) sscanf(text.c_str(), "shown=%*d dropped=%lld", &dropped);
  }
  return dropped;
}

// The pictures of the first second come while the program starts around
// them: a stall then (the clock jumps 200 ms past the first frame) moves the
// clock on and drops nothing; the same stall later drops the frames it made
// late, so that the video keeps to its sound.
TEST_F(ManualClockTest, AStallInTheFirstSecondDropsNothingALaterOneDropsTheLateFrames) {
  Play(Clip("video.mp4"));
  ASSERT_TRUE(m_rec.WaitForMsg(kVideoStart));
  AdvanceMs(200, 200);
  AdvanceMs(200);
  EXPECT_GE(m_sink->Count(), 5u);
  Destroy();
  EXPECT_EQ(DroppedAtEnd(m_rec), 0);

  m_rec.destroyReturned = false;
  Play(Clip("video.mp4"));
  ASSERT_TRUE(m_rec.WaitForMsg(kVideoStart));
  AdvanceMs(1500);
  AdvanceMs(200, 200);
  AdvanceMs(200);
  Destroy();
  EXPECT_GT(DroppedAtEnd(m_rec), 0);
}

// A loop starts the decoder again from a key frame with its threads empty,
// which at a large picture takes several frame times: the new pass's first
// frame, late by a stall, moves the clock on and the pass plays whole.
TEST_F(ManualClockTest, AStallAtALoopsFirstFrameDropsNothing) {
  Play(Clip("video.mp4"));
  ASSERT_TRUE(m_rec.WaitForMsg(kVideoStart));
  AdvanceMs(1960);  // the second pass's last frame (25 fps, 25 frames)
  AdvanceMs(200, 200);
  AdvanceMs(400);
  Destroy();
  EXPECT_EQ(DroppedAtEnd(m_rec), 0);
  std::vector<uint64_t> sums = m_sink->Sums();
  ASSERT_GE(sums.size(), 60u);
  for (size_t i = 50; i < 60; ++i) EXPECT_EQ(sums[i], sums[i - 50]) << i;
}

TEST_F(ManualClockTest, AVideoLoopsWithoutEndOfStream) {
  Play(Clip("video.mp4"));
  ASSERT_TRUE(m_rec.WaitForMsg(kVideoStart));
  AdvanceMs(3100);
  std::vector<uint64_t> sums = m_sink->Sums();
  // 0 .. 3.1 s at 25 fps: 78 frames, the clip's 25 over and over.
  EXPECT_EQ(sums.size(), 78u);
  for (size_t i = 0; i + 25 < sums.size(); ++i) EXPECT_EQ(sums[i], sums[i + 25]) << i;
  for (const Msg& m : m_rec.Msgs()) {
    EXPECT_NE(m.code, MSG_EOS);
    EXPECT_NE(m.code, MSG_ERROR);
  }
  Destroy();
}

// Timestamps that stand still or go back are paced by the frame rate (25 fps
// here): a second of the clock shows about a second of frames, and the
// player waits between them (each clock step returns once it waits again).
class StalledTimestampsTest : public ManualClockTest,
                              public ::testing::WithParamInterface<const char*> {};

TEST_P(StalledTimestampsTest, ArePacedByTheFrameRate) {
  Play(Clip(GetParam()));
  ASSERT_TRUE(m_rec.WaitForMsg(kVideoStart));
  const size_t first = m_sink->Count();
  for (int t = 0; t < 1000; t += 4) {
    ASSERT_TRUE(PlaybackClock::Advance(4000)) << "the player never waits at " << t << " ms";
  }
  const size_t shown = m_sink->Count() - first;
  EXPECT_GE(shown, 24u);
  EXPECT_LE(shown, 26u);
  for (const Msg& m : m_rec.Msgs()) EXPECT_NE(m.code, MSG_ERROR);
  Destroy();
}

INSTANTIATE_TEST_SUITE_P(Clips, StalledTimestampsTest,
                         ::testing::Values("zero-ts.mkv", "back-ts.mkv"));

TEST_F(ManualClockTest, StopThenStartPlaysFromTheBeginning) {
  Play(Clip("video.mp4"));
  ASSERT_TRUE(m_rec.WaitForMsg(kVideoStart));
  AdvanceMs(400);
  std::vector<uint64_t> first = m_sink->Sums();
  UltoSimplerPlayerStartStop(false);
  AdvanceMs(100);
  size_t stopped = m_sink->Count();
  UltoSimplerPlayerStartStop(true);
  ASSERT_TRUE(m_sink->WaitForCount(stopped + 1));
  EXPECT_EQ(m_sink->Sums()[stopped], first[0]);
  EXPECT_EQ(m_sink->stops(), 1);
  // The start messages come again.
  EXPECT_TRUE(m_rec.WaitFor([&] {
    return std::count(m_rec.msgs.begin(), m_rec.msgs.end(), kVideoStart) == 2;
  }));
  Destroy();
}

struct CapCase {
  intptr_t performance;
  size_t frames;
};

class FrameCapTest : public ManualClockTest, public ::testing::WithParamInterface<CapCase> {};

TEST_P(FrameCapTest, PerformanceCapsAt30FramesASecond) {
  {
    std::lock_guard<std::mutex> lock(m_rec.mutex);
    intptr_t performance = GetParam().performance;
    m_rec.onMsg = [performance](const Msg& m) {
      if (m.code == MSG_PREPARED) {
        UltoSimplerPlayerStartStop(true);
        UltoSimplerPlayerSetParam(SET_CMD_PERFORMANCE, performance);
      }
    };
  }
  Play(Clip("video60.mp4"), false);
  ASSERT_TRUE(m_rec.WaitForMsg(kVideoStart));
  AdvanceMs(996, 2);
  EXPECT_EQ(m_sink->Count(), GetParam().frames);
  Destroy();
}

INSTANTIATE_TEST_SUITE_P(Modes, FrameCapTest,
                         ::testing::Values(CapCase{0, 60}, CapCase{1, 30}, CapCase{2, 30}));

// ---- without sound output ----

class NoAudioDeviceTest : public PlayerTest {
 protected:
  const char* AudioDriver() override { return "no-such-driver"; }
};

TEST_F(NoAudioDeviceTest, PlaysSilentlyAndSaysThereIsNoSound) {
  Play(Clip("av.mp4"));
  ASSERT_TRUE(m_rec.WaitForMsg(kVideoStart));
  ASSERT_TRUE(m_sink->WaitForCount(10));
  std::vector<Msg> msgs = m_rec.Msgs();
  EXPECT_EQ(msgs, (std::vector<Msg>{kPrepared, kAudioNo, kVideoStart}));
  Destroy();
}

// ---- volume ----

// SDL's disk driver writes what it plays into a file, so the test hears it.
class HeardTest : public PlayerTest {
 protected:
  const char* AudioDriver() override { return "disk"; }
  void SetUp() override {
    m_out = m_dir.file("sound.raw");
    setenv("SDL_DISKAUDIOFILE", m_out.c_str(), 1);
    PlayerTest::SetUp();
  }
  // Plays the clip, started once prepared with the volume set (none when
  // volume is negative).
  void PlayAtVolume(const std::string& path, int volume) {
    {
      std::lock_guard<std::mutex> lock(m_rec.mutex);
      m_rec.onMsg = [volume](const Msg& m) {
        if (m.code == MSG_PREPARED) {
          if (volume >= 0) UltoSimplerPlayerSetVolume(volume);
          UltoSimplerPlayerStartStop(true);
        }
      };
    }
    Play(path, false);
  }
  // The device's samples: 32-bit floats.
  std::vector<float> Heard() {
    const std::string raw = vesk_test::ReadFile(m_out);
    std::vector<float> samples(raw.size() / 4);
    if (!samples.empty()) memcpy(samples.data(), raw.data(), samples.size() * 4);
    return samples;
  }
  vesk_test::TempDir m_dir;
  std::string m_out;
};

class VolumeTest : public HeardTest, public ::testing::WithParamInterface<int> {};

TEST_P(VolumeTest, SoundIsSilentUntilAVolumeIsSet) {
  int volume = GetParam();
  PlayAtVolume(Clip("av.mp4"), volume);
  ASSERT_TRUE(m_rec.WaitForMsg(kAudioStart));
  // Most of a second of the clip has gone to the device's file.
  ASSERT_TRUE(m_sink->WaitForCount(20));
  Destroy();
  const std::vector<float> sound = Heard();
  ASSERT_GT(sound.size(), 0u);
  bool heard = false;
  for (float v : sound) heard = heard || std::fabs(v) > 1e-4f;
  EXPECT_EQ(heard, volume > 0) << "volume " << volume;
}

INSTANTIATE_TEST_SUITE_P(Volumes, VolumeTest, ::testing::Values(-1, 0, 100));

// A sound whose channels and rate change in the stream is converted from
// what each frame holds: the tone of every part is heard at its own pitch,
// and the clip plays on past its end.
TEST_F(HeardTest, SoundThatChangesItsChannelsAndRateKeepsItsPitch) {
  PlayAtVolume(Clip("channels.mkv"), 100);
  ASSERT_TRUE(m_rec.WaitForMsg(kAudioStart));
  // A pass and a half: 25 frames a pass.
  ASSERT_TRUE(m_sink->WaitForCount(38));
  Destroy();
  const std::vector<float> sound = Heard();
  // The device plays two channels at the 48 kHz the player asks for (SDL's
  // disk driver grants it); the pitch of each 50 ms of the left one from its
  // rising zero crossings.
  const int rate = 48000;
  const size_t window = size_t(rate) / 20;
  bool low = false, high = false;
  for (size_t at = 0; (at + window) * 2 <= sound.size(); at += window) {
    int rises = 0;
    float peak = 0;
    for (size_t i = at + 1; i < at + window; ++i) {
      if (sound[2 * (i - 1)] < 0 && sound[2 * i] >= 0) ++rises;
      peak = std::max(peak, std::fabs(sound[2 * i]));
    }
    if (peak < 0.01f) continue;
    const int hz = rises * 20;
    low = low || (hz >= 420 && hz <= 460);
    high = high || (hz >= 640 && hz <= 680);
  }
  EXPECT_TRUE(low) << "the six-channel tone at 440 Hz";
  EXPECT_TRUE(high) << "the two-channel tone at 660 Hz";
}

}  // namespace
