// The player control's handling of each message, the thread its owner's
// callbacks run on, its registration and the report callback's log lines.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/ui/box.h"
#include "platform/ui/window.h"
#include "tests/support/screen_log.h"
#include "tests/support/test_support.h"
#include "ui_components/player_control/AdPlayerControl.h"

namespace {

using qd_comp::AdPlayerControl;

// One player message as PlayerNotifyCallback receives it: the code, then its two arguments.
struct Message {
  int code;
  int arg1;
  int arg2;
};

// Each test gets a fresh, initialised control whose callbacks record into m_calls. m_ui's Drain
// runs work queued for thread 0 on the test's own thread.
class ControlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // OnInit registers the control to hear messages; Record then fills every callback so tests
    // compare what ran by name.
    m_control = std::make_unique<AdPlayerControl>();
    m_control->OnInit();
    Record(m_control.get());
  }

  // Every callback writes its name and values, and the thread it ran on.
  void Record(AdPlayerControl* c) {
    c->m_cbPrepared = [this] { Note("prepared"); };
    c->m_cbEnd = [this](int v) { Note("end " + std::to_string(v)); };
    c->m_cbError = [this](int t, int v) { Note("error " + std::to_string(t) + " " + std::to_string(v)); };
    c->m_cbBufferingStart = [this] { Note("buffering start"); };
    c->m_cbBufferingEnd = [this] { Note("buffering end"); };
    c->m_cbNetDisconnected = [this] { Note("net disconnected"); };
    c->m_cbNetConnected = [this] { Note("net connected"); };
    c->m_cbRenderStart = [this](int v) { Note("render start " + std::to_string(v)); };
  }
  // m_calls keeps every callback in run order; m_offUi keeps only those that ran on a thread other
  // than the one that built the fixture, so it must stay empty.
  void Note(const std::string& what) {
    m_calls.push_back(what);
    if (std::this_thread::get_id() != m_uiThread) m_offUi.push_back(what);
  }
  // Static, so the player thread's lambda can call it without capturing the fixture; both context
  // pointers are null.
  static void Send(const Message& m) {
    qd_comp::PlayerNotifyCallback(nullptr, nullptr, m.code, m.arg1, m.arg2);
  }

  // Members are destroyed in reverse order, so m_control goes before m_ui and its queued work.
  vesk_test::UiThreadFixture m_ui;
  std::thread::id m_uiThread = std::this_thread::get_id();
  std::unique_ptr<AdPlayerControl> m_control;
  std::vector<std::string> m_calls;
  std::vector<std::string> m_offUi;
};

struct NotifyCase {
  const char* name;
  std::vector<Message> messages;
  std::vector<std::string> calls;
  // Only the last message's log output is searched, because the mark is taken just before it.
  const char* logLine;  // written by the last message (null: not checked)
};

// Makes gtest name a failing case by its name instead of dumping the struct's bytes.
void PrintTo(const NotifyCase& c, std::ostream* os) { *os << c.name; }

class NotifyTableTest : public ControlTest, public ::testing::WithParamInterface<NotifyCase> {};

TEST_P(NotifyTableTest, RunsTheCallbackOfTheMessageOnThreadZero) {
  const NotifyCase& c = GetParam();
  // Every message but the last only sets up state, such as {200, 10020, 1} in the sound cases.
  for (size_t i = 0; i + 1 < c.messages.size(); ++i) Send(c.messages[i]);
  const size_t mark = vesk_test::LogMark();
  Send(c.messages.back());
  // Nothing runs on the player's side: the callbacks wait for thread 0.
  EXPECT_TRUE(m_calls.empty());
  m_ui.Drain();
  // Nothing was drained between messages, so c.calls lists the callbacks of all the case's
  // messages, not just the last one's.
  EXPECT_EQ(m_calls, c.calls);
  EXPECT_TRUE(m_offUi.empty());
  const std::string log = vesk_test::LogSince(mark);
  const Message& last = c.messages.back();
  // Every handled message logs the qualified prefix and its three values, e.g. "what = 100, arg1 =
  // 1002, arg2 = -2".
  EXPECT_NE(log.find("qd_comp::AdPlayerControl::notify:"), std::string::npos) << log;
  EXPECT_NE(log.find("ad receive notify, what = " + std::to_string(last.code) + ", arg1 = " +
                     std::to_string(last.arg1) + ", arg2 = " + std::to_string(last.arg2)),
            std::string::npos)
      << log;
  // A null logLine skips this check for cases such as OtherInfo and NetOther, which also run no
  // callback.
  if (c.logLine) {
    EXPECT_NE(log.find(c.logLine), std::string::npos) << log;
  }
}

// In the table, {200, 10020, 1} before {200, 3, 0} suppresses render start. With arg2 = 1 it runs
// as "render start 1". SoundGoneAgain's {200, 10020, 0} restores "render start 0". The lambda
// names each test after its case.
INSTANTIATE_TEST_SUITE_P(
    Messages, NotifyTableTest,
    ::testing::Values(
        NotifyCase{"Prepared", {{1, 0, 0}}, {"prepared"}, "ad play prepared"},
        NotifyCase{"EndOfStream", {{2, 5, 0}}, {"end 5"}, "ad play failed, MSG_EOS"},
        NotifyCase{"Error", {{100, 1002, -2}}, {"error 1002 -2"},
                   "ad play failed, MSG_ERROR, code = 1002"},
        NotifyCase{"VideoStartWithoutSound", {{200, 3, 0}}, {"render start 0"},
                   "ad video rendering play start"},
        NotifyCase{"VideoStartWithSoundAndFlagZero", {{200, 10020, 1}, {200, 3, 0}}, {},
                   "ad play audio is exist and computer audio is enabled"},
        NotifyCase{"VideoStartWithSoundAndFlagOne", {{200, 10020, 1}, {200, 3, 1}},
                   {"render start 1"}, "ad video rendering play start"},
        NotifyCase{"SoundGoneAgain", {{200, 10020, 1}, {200, 10020, 0}, {200, 3, 0}},
                   {"render start 0"}, "ad video rendering play start"},
        NotifyCase{"AudioStartWithSound", {{200, 10020, 1}, {200, 3, 0}, {200, 4, 0}},
                   {"render start 0"}, "ad audio rendering play start"},
        NotifyCase{"AudioStartWithSoundAndFlagOne", {{200, 10020, 1}, {200, 4, 1}}, {},
                   "ad play audio is not exist"},
        NotifyCase{"AudioStartWithoutSound", {{200, 4, 0}}, {}, "ad play audio is not exist"},
        NotifyCase{"BufferingStart", {{200, 701, 0}}, {"buffering start"}, "play buffering start"},
        NotifyCase{"BufferingEnd", {{200, 702, 0}}, {"buffering end"}, "play buffering end"},
        NotifyCase{"SeekComplete", {{200, 2804, 0}}, {}, "ad accurate seek complete"},
        NotifyCase{"OtherInfo", {{200, 9999, 1}}, {}, nullptr},
        NotifyCase{"NetDisconnected", {{220, 1, 0}}, {"net disconnected"}, "ad net disconnected"},
        NotifyCase{"NetConnected", {{220, 0, 0}}, {"net connected"}, "ad net connected"},
        NotifyCase{"NetOther", {{220, 7, 0}}, {}, nullptr}),
    [](const ::testing::TestParamInfo<NotifyCase>& info) { return info.param.name; });

// Code 300 never even logs the receive line, so the control is not called for it at all.
TEST_F(ControlTest, UnlistenedCodeReachesNothing) {
  const size_t mark = vesk_test::LogMark();
  Send({300, 1, 1});
  m_ui.Drain();
  EXPECT_TRUE(m_calls.empty());
  EXPECT_EQ(vesk_test::LogSince(mark).find("ad receive notify"), std::string::npos);
}

// The bare control hears the same eight messages with no callbacks set. The count stays 8, one per
// message from the recording control, so empty callbacks are skipped.
TEST_F(ControlTest, EmptyCallbacksAreSkipped) {
  AdPlayerControl bare;
  bare.OnInit();
  for (Message m : std::vector<Message>{{1, 0, 0}, {2, 0, 0}, {100, 1, 0}, {200, 3, 1}, {200, 701, 0},
                                        {200, 702, 0}, {220, 0, 0}, {220, 1, 0}}) {
    Send(m);
  }
  m_ui.Drain();
  // Only the recording control's callbacks ran.
  EXPECT_EQ(m_calls.size(), 8u);
}

// One "prepared" after two OnInit calls shows the second registration added no repeat entry, which
// the observer would call once more.
TEST_F(ControlTest, SecondInitialisationRegistersNothingMore) {
  m_control->OnInit();
  Send({1, 0, 0});
  m_ui.Drain();
  EXPECT_EQ(m_calls, std::vector<std::string>{"prepared"});
}

// Attaching the root initialises inTree without an explicit OnInit. Both it and m_control hear {2,
// 1, 0} and record into m_calls, hence "end 1" twice.
TEST_F(ControlTest, EnteringAWindowInitialisesTheControl) {
  ui::Window window;
  auto* root = new ui::Box;
  auto* inTree = new AdPlayerControl;
  Record(inTree);
  root->Add(inTree);
  window.AttachRoot(root);
  EXPECT_TRUE(inTree->m_bInited);
  Send({2, 1, 0});
  m_ui.Drain();
  EXPECT_EQ(m_calls, (std::vector<std::string>{"end 1", "end 1"}));
}

// Messages sent on another thread only queue work; it runs at Drain on the test thread, in send
// order.
TEST_F(ControlTest, MessagesFromThePlayerThreadRunTheirCallbacksOnThreadZero) {
  std::thread player([] {
    Send({1, 0, 0});
    Send({200, 3, 0});
    Send({100, 1002, 0});
  });
  player.join();
  EXPECT_TRUE(m_calls.empty());
  m_ui.Drain();
  EXPECT_EQ(m_calls, (std::vector<std::string>{"prepared", "render start 0", "error 1002 0"}));
  EXPECT_TRUE(m_offUi.empty());
}

// The reset comes before Drain, so the two queued callbacks must be dropped. The Send afterwards
// checks that nothing is queued for the destroyed control any more.
TEST_F(ControlTest, CallbacksQueuedForADestroyedControlAreDropped) {
  Send({1, 0, 0});
  Send({2, 0, 0});
  m_control.reset();
  m_ui.Drain();
  EXPECT_TRUE(m_calls.empty());
  // It has left the observer too.
  Send({1, 0, 0});
  m_ui.Drain();
  EXPECT_TRUE(m_calls.empty());
}

struct ReportCase {
  int type;
  const char* line;  // null: nothing is logged
};

// Types 1, 2, 4 and 8 each log with their own prefix. Type 3, though it is 1 plus 2, logs nothing,
// like 0 and 16.
TEST(ReportCallbackTest, LogsEachKnownTypeWithItsPrefix) {
  for (const ReportCase& c : std::vector<ReportCase>{{1, "pv_msg:text 1"},
                                                     {2, "vv_msg:text 2"},
                                                     {4, "err_msg:text 4"},
                                                     {8, "end_msg:text 8"},
                                                     {3, nullptr},
                                                     {0, nullptr},
                                                     {16, nullptr}}) {
    SCOPED_TRACE(c.type);
    const size_t mark = vesk_test::LogMark();
    std::string text = "text " + std::to_string(c.type);
    qd_comp::ReportCallback(nullptr, text.data(), c.type, 0, 0);
    const std::string log = vesk_test::LogSince(mark);
    if (c.line) {
      EXPECT_NE(log.find(std::string("[qd_comp::ReportCallback:")), std::string::npos) << log;
      EXPECT_NE(log.find(c.line), std::string::npos) << log;
    } else {
      // The whole log must be empty, not merely lack a line.
      EXPECT_EQ(log, "");
    }
  }
}

// A null text drops the report even for the four types that otherwise log.
TEST(ReportCallbackTest, ReportWithoutTextIsDropped) {
  const size_t mark = vesk_test::LogMark();
  for (int type : {1, 2, 4, 8}) qd_comp::ReportCallback(nullptr, nullptr, type, 0, 0);
  EXPECT_EQ(vesk_test::LogSince(mark), "");
}

}  // namespace
