// The main window's buttons without the service (no pipe is connected, so
// every service message fails and the fall-backs run): the settings program
// started beside the executable, set as desktop wallpaper on thread 1 with
// the desktop's settings tool on a private settings file, the pendant told
// through its copy-data endpoint, and the play-control boxes.

#include <sys/stat.h>

#include <chrono>
#include <thread>

#include "VeskScreenSaver/MiscThread.h"
#include "platform/desktopbg/desktopbg.h"
#include "platform/process/process.h"
#include "platform/registry/registry.h"
#include "platform/winsys/lookup.h"
#include "VeskScreenSaver/LogManager.h"
#include "tests/main_window/main_win_fixture.h"
#include "tests/peers/fake_desktop/peer.h"
#include "tests/settings/settings_env.h"
#include "tests/support/screen_log.h"

namespace main_win_test {
namespace {

const char16_t kPendantClass[] = u"砚舟壁纸挂件{59B56424-4653-4CED-8072-E6579AF079F9}";

class ButtonsTest : public MainWinTest {
 protected:
  void SetUp() override {
    LogManager::instance();  // the log opens where the test's log environment put it
    MainWinTest::SetUp();
    // The settings program beside the test records its arguments here.
    setenv("VESK_UPLOAD_RECORD", m_record.c_str(), 1);
    setenv("GSETTINGS_BACKEND", "keyfile", 1);
  }
  void TearDown() override {
    unsetenv("VESK_UPLOAD_RECORD");
    unsetenv("GSETTINGS_BACKEND");
    MainWinTest::TearDown();
  }

  // A click on the named control as the window's bubbled click reports it;
  // a control the skin lacks is stood in for by one of that name.
  void Click(const std::u16string& name) {
    ui::Control standIn;
    ui::EventArgs args;
    args.Type = ui::kEventClick;
    args.pSender = m_win->FindControl(name);
    if (!args.pSender) {
      standIn.SetName(name);
      args.pSender = &standIn;
    }
    m_win->OnClicked(&args);
    m_ui.Drain();
  }

  static std::u16string DesktopValue(const std::u16string& name) {
    registry::Handle key = nullptr;
    if (registry::OpenKey(registry::Hive::kCurrentUser, u"Control Panel\\Desktop",
                          registry::View::k32, &key) != registry::kSuccess) {
      return u"<none>";
    }
    char16_t data[256] = {};
    DWORD bytes = sizeof(data);
    const LONG r = registry::QueryValue(key, name, data, &bytes);
    registry::CloseKey(key);
    return r == registry::kSuccess ? std::u16string(data) : u"<none>";
  }

  static std::string Gsettings(const std::string& key) {
    return vesk_test::DesktopBackgroundSetting(key);
  }

  static int ToastCount() {
    int n = 0;
    for (HWND h = winsys::FindWindow(u"Toast", nullptr); h;
         h = winsys::FindWindowEx(nullptr, h, u"Toast", nullptr)) {
      ++n;
    }
    return n;
  }

  // The settings button in full screen or preview: the settings program is
  // started with the command as its one argument; only full screen ends.
  void ExpectSettingsFallBack(bool preview) {
    Open(preview);
    const size_t mark = vesk_test::LogMark();
    Click(u"btn_setting_expand");
    EXPECT_EQ(vesk_test::AwaitFile(m_record),
              std::string("1\n{\"act\":5, \"src\":6, \"param\":\"\"}") + '\0');
    EXPECT_NE(vesk_test::LogSince(mark).find("send message to service for open setting failed"),
              std::string::npos);
    EXPECT_EQ(Utils::m_bExiting.load(), !preview);
  }

  std::string m_record = m_data.file("razorov-argv");
};

TEST_F(ButtonsTest, SettingsWithoutTheServiceStartsTheSettingsProgramAndEnds) {
  ExpectSettingsFallBack(false);
}

TEST_F(ButtonsTest, SettingsInPreviewStartsTheSettingsProgramAndRunsOn) {
  ExpectSettingsFallBack(true);
}

TEST_F(ButtonsTest, SetAsWallpaperOfAStillReachesTheSettingsExactlyAndTellsThePendant) {
  if (process::FindInPath("gsettings").empty()) GTEST_SKIP() << "gsettings not installed";
  std::filesystem::create_directories(m_data.file("我的 壁纸 100%'s"));
  const std::string still = WriteJpeg(m_data.file("我的 壁纸 100%'s/it's 5%.jpg"), 0x2040E0);
  Remember(still, "88", "https://img.example/88.jpg");
  const std::string received = m_data.file("pendant-got");
  vesk_test::DesktopPeer pendant("answer", received, "pendant");
  ASSERT_TRUE(pendant.ready());
  MiscThread misc(kThreadGlobalMisc, "Global Misc Thread");
  ASSERT_TRUE(misc.Start());
  Open();
  const size_t mark = vesk_test::LogMark();
  Click(u"btn_has_set_wp_expand");
  misc.Stop();  // runs the fall-back that was posted
  m_ui.Drain();

  Utils* utils = Utils::GetInstance();
  EXPECT_EQ(utils->readReg(u"playwpId"), u"88");
  EXPECT_EQ(utils->readReg(u"playwpImg"), u"https://img.example/88.jpg");
  EXPECT_EQ(utils->readReg(u"playwpVoiced"), u"0");
  EXPECT_EQ(DesktopValue(u"TileWallpaper"), u"0");
  EXPECT_EQ(DesktopValue(u"WallpaperStyle"), u"10");
  const std::string uri = "'" + desktopbg::FileUri(still) + "'\n";
  EXPECT_EQ(Gsettings("picture-uri"), uri);
  EXPECT_EQ(Gsettings("picture-uri-dark"), uri);
  EXPECT_EQ(vesk_test::AwaitFile(received),
            std::string("{\n   \"act\" : 4,\n   \"cmd\" : 10,\n   \"id\" : \"88\",\n"
                        "   \"img\" : \"https://img.example/88.jpg\",\n   \"src\" : 0\n}\n") +
                '\0');
  const std::string log = vesk_test::LogSince(mark);
  EXPECT_NE(log.find("send message to service for set wallpaper failed"), std::string::npos);
  EXPECT_NE(log.find("set static wallpaper ret = success"), std::string::npos) << log;
  EXPECT_EQ(ToastCount(), 1);  // the success notice only
  EXPECT_FALSE(Utils::m_bExiting.load());
}

TEST_F(ButtonsTest, AFailingFallBackAddsAFailureNotice) {
  const std::string still = WriteJpeg(m_data.file("s.jpg"), 0x2040E0);
  Remember(still);
  // No settings tool to be found: the still cannot be set.
  vesk_test::ScopedEnv noTool("PATH", m_data.file("nothing-here"));
  MiscThread misc(kThreadGlobalMisc, "Global Misc Thread");
  ASSERT_TRUE(misc.Start());
  Open();
  const size_t mark = vesk_test::LogMark();
  Click(u"btn_has_set_wp_expand");
  misc.Stop();
  m_ui.Drain();
  const std::string log = vesk_test::LogSince(mark);
  EXPECT_NE(log.find("set static wallpaper ret = failed"), std::string::npos) << log;
  EXPECT_NE(log.find("set as desktop wallpaper failed"), std::string::npos);
  EXPECT_NE(log.find("razorov hwnd is not exist"), std::string::npos);
  EXPECT_EQ(ToastCount(), 2);
}

TEST_F(ButtonsTest, SetAsWallpaperOfAFileThatIsGoneDoesNothingButLog) {
  const std::string still = WriteJpeg(m_data.file("gone.jpg"), 0x2040E0);
  Remember(still);
  Open();
  unlink(still.c_str());
  const size_t mark = vesk_test::LogMark();
  Click(u"btn_has_set_wp_expand");
  EXPECT_NE(vesk_test::LogSince(mark).find("当前锁屏文件不存在， path = " + still),
            std::string::npos);
  EXPECT_EQ(Utils::GetInstance()->readReg(u"playwpId"), u"");
  EXPECT_EQ(ToastCount(), 0);
}

TEST_F(ButtonsTest, AHungPendantReleasesThreadOneAfterTheBound) {
  vesk_test::DesktopPeer pendant("silent", "", "pendant");
  ASSERT_TRUE(pendant.ready());
  const auto start = std::chrono::steady_clock::now();
  MainWin::notify2Razorov("1", "https://img.example/1.jpg");
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - start)
                        .count();
  // The 2 s bound, the last quarter second of it spent hearing whether the
  // message was taken; never past the bound.
  EXPECT_GE(took, 1700);
  EXPECT_LT(took, 2300);
}

// The process ends while thread 1 waits on a hung pendant: the send gives
// up at once, and so does any later one, so the end does not wait the bound.
TEST_F(ButtonsTest, AnEndingProcessAbandonsASendToAHungPendant) {
  vesk_test::DesktopPeer pendant("silent", "", "pendant");
  ASSERT_TRUE(pendant.ready());
  const auto start = std::chrono::steady_clock::now();
  std::thread abandon([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    winsys::AbandonSends();
  });
  MainWin::notify2Razorov("1", "https://img.example/1.jpg");
  MainWin::notify2Razorov("2", "https://img.example/2.jpg");
  const auto took = std::chrono::steady_clock::now() - start;
  abandon.join();
  EXPECT_LT(took, std::chrono::milliseconds(1200));
}

TEST_F(ButtonsTest, PauseThenNextPlaysTheNewVideoWithThePauseBoxShown) {
  std::filesystem::create_directories(m_data.file("v"));
  for (const char* id : {"1", "2"}) {
    const std::string clip = m_data.file(std::string("v/") + id + ".mp4");
    vesk_test::WriteFile(clip, "not played: there is no video layer in this test");
    m_strategy.papers.push_back(
        {id, std::string("https://img.example/") + id + ".mp4", clip, true, true});
  }
  Open();
  m_win->onBtnClickChange(true);
  m_ui.Drain();
  ASSERT_TRUE(m_win->m_pBoxPause->IsVisible());

  Click(u"box_pause");
  EXPECT_TRUE(m_win->m_pBoxPlay->IsVisible());
  EXPECT_FALSE(m_win->m_pBoxPause->IsVisible());

  // Sound on: the sound-off box replaces the sound-on box and the play boxes
  // move over for it; the flag stays for later videos.
  Click(u"box_voice");
  EXPECT_TRUE(m_win->m_pBoxUnvoice->IsVisible());
  EXPECT_FALSE(m_win->m_pBoxVoice->IsVisible());
  EXPECT_EQ(m_win->m_pBoxPlay->GetMargin().right, 404);

  Click(u"btn_next");
  EXPECT_EQ(m_win->m_strPaperId, "2");
  EXPECT_TRUE(m_win->m_pBoxPause->IsVisible());
  EXPECT_FALSE(m_win->m_pBoxPlay->IsVisible());
  EXPECT_FALSE(Utils::m_bExiting.load());

  Click(u"lab_play");  // a label click acts as its box
  EXPECT_TRUE(m_win->m_pBoxPause->IsVisible());
}

TEST_F(ButtonsTest, AGreyedSoundBoxIgnoresClicksAndPreviewIgnoresThemAll) {
  std::filesystem::create_directories(m_data.file("v"));
  const std::string clip = m_data.file("v/mute.mp4");
  vesk_test::WriteFile(clip, "no sound");
  m_strategy.papers.push_back({"5", "https://img.example/5.mp4", clip, true, false});
  Open();
  m_win->onBtnClickChange(true);
  m_ui.Drain();
  ASSERT_EQ(m_win->m_pBoxUnvoice->GetUTF8DataID(), "disable");
  Click(u"box_unvoice");
  EXPECT_TRUE(m_win->m_pBoxUnvoice->IsVisible());
  EXPECT_FALSE(m_win->m_pBoxVoice->IsVisible());

  Application::GetInstance().m_bPreview = true;
  Click(u"box_pause");
  EXPECT_TRUE(m_win->m_pBoxPause->IsVisible());
  Application::GetInstance().m_bPreview = false;
}

}  // namespace
}  // namespace main_win_test
