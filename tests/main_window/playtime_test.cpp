// How long each wallpaper is watched: the heartbeats and the play-time report
// of the main window, as the loopback statistics server receives them.

#include <string>
#include <utility>
#include <vector>

#include "VeskScreenSaver/report/VeskReportBusinessData.h"
#include "VeskScreenSaver/report/VeskReportStorage.h"
#include "tests/main_window/main_win_fixture.h"
#include "tests/report/report_env.h"

namespace main_win_test {
namespace {

using test_server::Reply;

std::string Value(const std::string& query, const std::string& key) {
  size_t start = 0;
  while (start <= query.size()) {
    size_t end = query.find('&', start);
    if (end == std::string::npos) end = query.size();
    const std::string pair = query.substr(start, end - start);
    const size_t eq = pair.find('=');
    if (pair.substr(0, eq) == key) return eq == std::string::npos ? "" : pair.substr(eq + 1);
    start = end + 1;
  }
  return "<absent>";
}

struct Beat {
  std::string ht, idx, lob, suuid;
};

class PlayTimeTest : public MainWinTest {
 protected:
  void SetUp() override {
    MainWinTest::SetUp();
    report_test::ResetQueue();
    report_test::Server().ClearRequests();
    report_test::Server().SetRoute("/dispatcher.do", Reply::Status(200));
    VeskReportBusinessData::GetInstance()->init(u"");
  }
  // Every heartbeat-event request so far, in order; thread 5 has finished.
  std::vector<Beat> Beats() {
    m_thread5.Finish();
    std::vector<Beat> beats;
    for (const auto& r : report_test::Server().Requests("/dispatcher.do")) {
      if (Value(r.query, "logtype") != "wphb") continue;
      beats.push_back({Value(r.query, "ht"), Value(r.query, "idx"), Value(r.query, "lob"),
                       Value(r.query, "suuid")});
    }
    return beats;
  }
  std::string Lob(const std::string& sptime, const std::string& id) {
    return VeskReportBusinessData::urlEncode(
        "sptime=" + sptime + "&widgetid=&modeltype=" +
        std::to_string(VeskWallPaperManager::GetInstance()->m_nModelType) + "&wpid=" + id +
        "&wptype=1");
  }
  // The heartbeat-event reports that log shows handed over, not sent: thread
  // 5 logs its sends when they are done, which on a loaded machine can be
  // after a mark taken while they were still on their way.
  static size_t HandedHeartbeats(const std::string& log) {
    size_t handed = 0;
    for (size_t start = 0, end; start < log.size(); start = end + 1) {
      end = log.find('\n', start);
      if (end == std::string::npos) end = log.size();
      const std::string line = log.substr(start, end - start);
      if (line.find("logtype=wphb") != std::string::npos &&
          line.find("VeskReportModule::report") == std::string::npos) {
        ++handed;
      }
    }
    return handed;
  }
  void Seconds(int n) {
    for (int i = 0; i < n; ++i) m_ui.Advance(1000);
  }
  report_test::ReportThread m_thread5;
};

TEST_F(PlayTimeTest, AChangeAfterFourSecondsSendsOneHeartbeatThenThePlayTime) {
  Remember(WriteJpeg(m_data.file("first.jpg"), 0xE02010), "61");
  AddPaper("62", 0x1020E0);
  Open();
  Seconds(4);
  m_win->onBtnClickChange(true);
  m_ui.Advance(2000);  // the transition; the new wallpaper's heartbeat is armed again
  m_win->reportPlayTime(false);
  const std::vector<Beat> beats = Beats();
  ASSERT_EQ(beats.size(), 3u);
  EXPECT_EQ(beats[0].ht, "0");
  EXPECT_EQ(beats[0].idx, "0");
  EXPECT_EQ(beats[0].lob, Lob("", "61"));
  EXPECT_EQ(beats[1].ht, "2");
  EXPECT_EQ(beats[1].idx, "1");
  EXPECT_EQ(beats[1].lob, Lob("1", "61"));
  EXPECT_EQ(beats[0].suuid, beats[1].suuid);
  EXPECT_FALSE(beats[0].suuid.empty());
  // The next wallpaper: a new id, from stage 0 and count 0 again.
  EXPECT_EQ(beats[2].ht, "2");
  EXPECT_EQ(beats[2].idx, "0");
  EXPECT_EQ(beats[2].lob, Lob("2", "62"));
  EXPECT_NE(beats[2].suuid, beats[0].suuid);
}

TEST_F(PlayTimeTest, AChangeWithinTheFirstSecondReportsOneSecondAndNoHeartbeat) {
  Remember(WriteJpeg(m_data.file("first.jpg"), 0xE02010), "71");
  Open();
  m_ui.Advance(400);
  m_win->reportPlayTime(false);
  const std::vector<Beat> beats = Beats();
  ASSERT_EQ(beats.size(), 1u);
  EXPECT_EQ(beats[0].ht, "2");
  EXPECT_EQ(beats[0].idx, "0");
  EXPECT_EQ(beats[0].lob, Lob("1", "71"));
}

TEST_F(PlayTimeTest, AnHourShowsTheStagesInOrderAndNeverStageTwo) {
  Remember(WriteJpeg(m_data.file("first.jpg"), 0xE02010), "81");
  Open();
  Seconds(3600);
  const std::vector<Beat> beats = Beats();
  // 3, 5, 15, 45, 60, 120, 420 s, then every 300 s: 7 + (3600 - 420) / 300.
  ASSERT_EQ(beats.size(), 7u + 10u);
  const char* stages[] = {"0", "1", "3", "4", "5", "6"};
  for (size_t i = 0; i < beats.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(beats[i].ht, i < 6 ? stages[i] : "7");
    EXPECT_EQ(beats[i].idx, std::to_string(i));
    EXPECT_EQ(beats[i].lob, Lob("", "81"));
  }
}

TEST_F(PlayTimeTest, SeveralEndsHandOverOnePlayTimeReport) {
  Remember(WriteJpeg(m_data.file("first.jpg"), 0xE02010), "91");
  Open();
  Seconds(1);
  // The program's log lives in this test's data folder (the first line is
  // logged after the fixture chose it).
  const std::string logFile = appDataDir() + "logs/screen.dat";
  const size_t mark = vesk_test::ReadFile(logFile).size();
  Application::GetInstance().notifyListeners(JsEventName::kExitProgram, "");
  Application::GetInstance().notifyListeners(JsEventName::kExitProgram, "");
  winsys::InjectKey(WM_KEYDOWN, 'A');
  m_ui.Drain();
  ASSERT_TRUE(Utils::m_bExiting.load());
  m_ui.Advance(5000);  // no heartbeat after the end
  const std::string log = vesk_test::ReadFile(logFile).substr(mark);
  EXPECT_EQ(HandedHeartbeats(log), 1u) << log;
  EXPECT_NE(log.find("ht=2"), std::string::npos) << log;
  EXPECT_TRUE(Beats().empty());
}

// A key press ends the screensaver while a transition runs, and clicks on
// "next" wait behind it in the same turn: the end happens once. One
// play-time report is handed over, no change starts (no report of the
// wallpaper shown, no service message, no new record), and the buttons stay
// hidden.
TEST_F(PlayTimeTest, ClicksQueuedBehindTheEndingKeyDoNothing) {
  Remember(WriteJpeg(m_data.file("first.jpg"), 0xE02010), "41");
  AddPaper("42", 0x1020E0);
  AddPaper("43", 0x10E020);
  AddPaper("44", 0x20E0E0);
  Open();
  m_win->EnsureLayout();
  const RECT r = m_win->m_pBtnNext->GetPos();
  const POINT next{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
  winsys::InjectMouse(WM_LBUTTONDOWN, next, MK_LBUTTON);
  winsys::InjectMouse(WM_LBUTTONUP, next);
  m_ui.Advance(25);  // the transition to 42 has begun; the buttons are hidden
  ASSERT_EQ(m_win->m_strPaperId, "42");
  ASSERT_FALSE(m_win->m_pBtnNext->IsVisible());

  const std::string logFile = appDataDir() + "logs/screen.dat";
  const size_t mark = vesk_test::ReadFile(logFile).size();
  winsys::InjectKey(WM_KEYDOWN, 'A');
  ASSERT_TRUE(m_win->m_bExited);
  EXPECT_EQ(Lock("ssId"), "43");  // the ready list's head, recorded by the end
  ASSERT_TRUE(profile::WriteStrings("lockscreen", {{"ssId", "written by the end"}}, Ini()));
  EXPECT_FALSE(m_win->m_pBtnNext->IsVisible());
  for (int i = 0; i < 6; ++i) {
    winsys::InjectMouse(WM_LBUTTONDOWN, next, MK_LBUTTON);
    winsys::InjectMouse(WM_LBUTTONUP, next);
  }
  m_ui.Drain();
  m_ui.Advance(3000);

  EXPECT_EQ(Lock("ssId"), "written by the end");
  const std::string log = vesk_test::ReadFile(logFile).substr(mark);
  EXPECT_EQ(HandedHeartbeats(log), 1u) << log;
  EXPECT_EQ(log.find("click change btn"), std::string::npos) << log;
  EXPECT_EQ(log.find("send message to service for write ss regedit"), std::string::npos) << log;
  // Posted reports, sent or queued for the next start: none of 42, whose play
  // time went with the end.
  const std::string shown = VeskReportBusinessData::urlEncode("wpid=42");
  for (const Beat& b : Beats()) EXPECT_EQ(b.lob.find(shown), std::string::npos) << b.lob;
  for (const ReportItem& item : VeskReportStorage::GetInstance()->items()) {
    EXPECT_EQ(item.data.find(shown), std::string::npos) << item.data;
  }
}

TEST_F(PlayTimeTest, PreviewSendsNothing) {
  Remember(WriteJpeg(m_data.file("first.jpg"), 0xE02010), "95");
  Open(true);
  Seconds(20);
  m_win->reportPlayTime(false);
  m_win->reportPlayTime(true);
  EXPECT_TRUE(Beats().empty());
}

}  // namespace
}  // namespace main_win_test
