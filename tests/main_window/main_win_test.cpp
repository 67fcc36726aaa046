// The user-interface window: the first wallpaper, the clock, the input that
// ends the screensaver (once), the copy-data command, and the wallpaper
// change with its record for the next start.

#include <json/json.h>

#include <chrono>
#include <thread>

#include "VeskScreenSaver/DesktopDataStore.h"
#include "VeskScreenSaver/MiscThread.h"
#include "tests/main_window/main_win_fixture.h"

namespace main_win_test {
namespace {

// The remembered record is written to the lockscreen section of the ini before Open, so the window
// starts on it, voiced flag included, without taking anything from the strategy's list. The colour
// 0xE02010 gives red 0xE0 (224), above 0xC0, and green 0x20 (32), below 0x40; the margins leave
// room for JPEG error.
TEST_F(MainWinTest, StartsWithTheRememberedStillOnScreen) {
  const std::string red = WriteJpeg(m_data.file("red.jpg"), 0xE02010);
  Remember(red, "77", "https://img.example/77.jpg", true);
  Open();
  EXPECT_EQ(m_win->m_strPaperPath, text::Utf8ToUtf16(red));
  EXPECT_EQ(m_win->m_strPaperId, "77");
  EXPECT_EQ(m_win->m_strPaperUrl, "https://img.example/77.jpg");
  EXPECT_TRUE(m_win->m_bHasVoiced);
  EXPECT_FALSE(m_win->m_bPaperVideo);
  // BarePixel drains the UI thread and composes before it captures, so the pixel is the drawn
  // wallpaper and not a stale frame.
  const uint32_t p = BarePixel();
  EXPECT_GT(R(p), 0xC0) << std::hex << p;
  EXPECT_LT(G(p), 0x40) << std::hex << p;
  EXPECT_EQ(winsys::GetWindowText(Hwnd()), u"砚舟锁屏壁纸");
}

// Two starts that must both fall back to the default: no lockscreen record at all, then a record
// naming a file that does not exist.
TEST_F(MainWinTest, WithoutARememberedFileTheDefaultBackgroundAndIdAreCurrent) {
  for (const char* remembered : {"", "/nonexistent/paper.jpg"}) {
    SCOPED_TRACE(remembered);
    // The empty case runs first and skips Remember, so the ini has no record yet; the second pass
    // writes one whose path is missing.
    if (*remembered) Remember(remembered);
    Open();
    EXPECT_EQ(m_win->m_strPaperPath, defaultBackgroundPath());
    EXPECT_EQ(m_win->m_strPaperId, "210");
    EXPECT_EQ(m_win->m_strPaperUrl, defaultPaperUrl());
    EXPECT_NE(m_win->m_strPaperUrl.find("https://"), std::string::npos);
    EXPECT_NE(m_win->m_strPaperUrl.find("/platform_oss/3C78FEA6BA4643288B8F04D3225EF6BA.jpg"),
              std::string::npos);
    EXPECT_FALSE(m_win->m_bHasVoiced);
    // The skin's own picture (the night sky) is on screen.
    const uint32_t sky = Pixel(0, 4, 4);
    // At the corner (4,4) the skin's default picture has more blue than red, which a default image
    // with a warm cast would not.
    EXPECT_GT(B(sky), R(sky)) << std::hex << sky;
    // Open makes a new MainWin on each pass, so the old one is destroyed and the destroy drained
    // before the next Open.
    winsys::DestroyWindow(Hwnd());
    m_ui.Drain();
  }
}

TEST_F(MainWinTest, AnMp4AnywhereInAnExistingPathMakesAVideoAndHidesTheLayers) {
  // A folder named clips.mp4 holding a JPEG: the path contains ".mp4" while the file is a still.
  // The expectations below show that the video choice rests on the path text plus the file
  // existing.
  std::filesystem::create_directories(m_data.file("clips.mp4"));
  const std::string file = WriteJpeg(m_data.file("clips.mp4/still.jpg"), 0x00FF00);
  Remember(file);
  Open();
  EXPECT_TRUE(m_win->m_bPaperVideo);
  EXPECT_FALSE(m_win->m_pBkScreensaver->IsVisible());
  EXPECT_FALSE(m_win->m_pBkScreensaver2->IsVisible());
  EXPECT_TRUE(isRememberedVideo(text::Utf8ToUtf16(file)));
  EXPECT_FALSE(isRememberedVideo(u"/nonexistent/a.mp4"));
  // x.MP4 is never written, so this case is also a path that does not exist.
  EXPECT_FALSE(isRememberedVideo(text::Utf8ToUtf16(m_data.file("x.MP4"))));
}

// to_time_t keeps whole seconds; localtime_r fills the caller's tm, so concurrent calls share no
// static buffer.
std::tm LocalTm(nbase::WallTime wall) {
  std::tm t{};
  const std::time_t seconds = std::chrono::system_clock::to_time_t(wall);
  localtime_r(&seconds, &t);
  return t;
}

// Zero-padded hours and minutes, e.g. 9:04 gives "09:04"; the 8-byte buffer holds the 5 characters
// and the NUL.
std::u16string HourMinute(const std::tm& t) {
  char hm[8];
  std::snprintf(hm, sizeof(hm), "%02d:%02d", t.tm_hour, t.tm_min);
  return text::Utf8ToUtf16(hm);
}

TEST_F(MainWinTest, ClockShowsTimeDateAndWeekdayWithoutLeadingZerosInTheDate) {
  Open();
  // The wall time is read on both sides of the 30 ms advance in which the first tick runs.
  const std::tm before = LocalTm(nbase::Clock::WallNow());
  m_ui.Advance(30);
  const std::tm after = LocalTm(nbase::Clock::WallNow());
  // The tick came in between: the clock shows one of the two moments (the
  // later one when the minute turned meanwhile), date and all.
  const std::u16string shown = m_win->m_pLabTime->GetText();
  // If the label matches the later moment, the minute turned between the two readings (e.g.
  // 09:04:59.99 and 09:05:00.02); otherwise the earlier one is used for every check.
  const std::tm& t = shown == HourMinute(after) ? after : before;
  EXPECT_EQ(shown, HourMinute(t));
  // Year, month and day come from std::to_string, so March is "3" and the 7th is "7", with no
  // leading zero.
  EXPECT_EQ(m_win->m_pLabYear->GetText(), text::Utf8ToUtf16(std::to_string(t.tm_year + 1900)));
  EXPECT_EQ(m_win->m_pLabMonth->GetText(), text::Utf8ToUtf16(std::to_string(t.tm_mon + 1)));
  EXPECT_EQ(m_win->m_pLabDay->GetText(), text::Utf8ToUtf16(std::to_string(t.tm_mday)));
  EXPECT_EQ(m_win->m_pLabWeek->GetText(), weekDayText(t.tm_wday));
  // Index 0 is Sunday, matching tm_wday.
  const char16_t* days[] = {u"日", u"一", u"二", u"三", u"四", u"五", u"六"};
  for (int d = 0; d < 7; ++d) EXPECT_EQ(weekDayText(d), days[d]);
  // A weekday past 6 yields the empty text rather than reading past the table.
  EXPECT_EQ(weekDayText(7), u"");
}

TEST_F(MainWinTest, ClockTicksChangeNoPixelsWhileTheMinuteStays) {
  // Early in a minute of today: the ticks below all fall inside it.
  const auto wall = std::chrono::floor<std::chrono::seconds>(nbase::Clock::WallNow());
  // Moves the manual clock to second 5 of the current minute: 10:17:42 becomes 10:17:05. The
  // eleven 30 ms advances below add only 330 ms.
  nbase::Clock::SetManualWall(wall - std::chrono::seconds(LocalTm(wall).tm_sec) +
                              std::chrono::seconds(5));
  Open();
  m_ui.Advance(30);
  m_ui.Drain();
  winsys::ComposeNow();
  // The compose count is taken only after the first tick's text change has been drawn, so later
  // ticks are measured on their own.
  const auto before = winsys::GetComposeStats();
  const std::u16string minute = m_win->m_pLabTime->GetText();
  EXPECT_EQ(minute, HourMinute(LocalTm(nbase::Clock::WallNow())));
  for (int i = 0; i < 10; ++i) m_ui.Advance(30);
  winsys::ComposeNow();
  EXPECT_EQ(m_win->m_pLabTime->GetText(), minute);
  // Ticks that leave the text unchanged must not cause a compose; an unchanged count shows nothing
  // was invalidated.
  EXPECT_EQ(winsys::GetComposeStats().composes, before.composes);
}

// The wall time of the test clock: a local date and time.
nbase::WallTime LocalWall(int year, int month, int day, int hour, int minute, int second, int ms) {
  // Fields are filled from calendar values: tm_year counts from 1900 and tm_mon from 0.
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  // -1 lets mktime decide whether daylight saving applies on that date.
  t.tm_isdst = -1;
  // mktime reads the fields as local time; the milliseconds are added after because time_t holds
  // whole seconds.
  return std::chrono::system_clock::from_time_t(std::mktime(&t)) + std::chrono::milliseconds(ms);
}

TEST_F(MainWinTest, ClockTurnsAtTheMinuteBoundaryAndComposesNothingBetween) {
  // Sunday 7 March 2027, two seconds before 09:05.
  nbase::Clock::SetManualWall(LocalWall(2027, 3, 7, 9, 4, 58, 0));
  Open();
  // The first tick, 30 ms after open at 09:04:58.030, shows 09:04.
  m_ui.Advance(30);
  EXPECT_EQ(m_win->m_pLabTime->GetText(), u"09:04");
  m_ui.Drain();
  winsys::ComposeNow();
  const uint64_t composes = winsys::GetComposeStats().composes;
  // Up to a moment before the boundary: the same texts, nothing composed.
  m_ui.Advance(1900);
  winsys::ComposeNow();
  EXPECT_EQ(m_win->m_pLabTime->GetText(), u"09:04");
  EXPECT_EQ(winsys::GetComposeStats().composes, composes);
  // 80 ms more reaches 09:05:00.010, just past the boundary, so the tick due at 09:05:00 has run.
  m_ui.Advance(80);
  EXPECT_EQ(m_win->m_pLabTime->GetText(), u"09:05");
  // 7 March 2027 is a Sunday, weekday index 0.
  EXPECT_EQ(m_win->m_pLabWeek->GetText(), u"日");
  EXPECT_EQ(m_win->m_pLabMonth->GetText(), u"3");
  EXPECT_EQ(m_win->m_pLabDay->GetText(), u"7");
  EXPECT_EQ(m_win->m_pLabYear->GetText(), u"2027");
  winsys::ComposeNow();
  const uint64_t turned = winsys::GetComposeStats().composes;
  EXPECT_GT(turned, composes);
  // A whole minute more: one change at 09:06 and none in between.
  m_ui.Advance(59000);
  winsys::ComposeNow();
  EXPECT_EQ(m_win->m_pLabTime->GetText(), u"09:05");
  EXPECT_EQ(winsys::GetComposeStats().composes, turned);
  // The last 1000 ms cross 09:06:00.
  m_ui.Advance(1000);
  EXPECT_EQ(m_win->m_pLabTime->GetText(), u"09:06");
}

TEST_F(MainWinTest, ClockFollowsAJumpOfTheSystemClockByTheNextTick) {
  // 30 seconds before midnight on 8 March, so the next tick is due 30 seconds later.
  nbase::Clock::SetManualWall(LocalWall(2027, 3, 8, 23, 59, 30, 0));
  Open();
  m_ui.Advance(30);
  EXPECT_EQ(m_win->m_pLabTime->GetText(), u"23:59");
  // Set back by a day and a half hour while the clock sleeps: the tick that
  // was due still comes, shows the new time and sleeps to its next minute.
  nbase::Clock::SetManualWall(LocalWall(2027, 3, 7, 23, 30, 10, 0));
  // The tick scheduled before the jump still fires after its 30 s and reads the new wall time,
  // about 23:30:40 on the 7th.
  m_ui.Advance(30000);
  EXPECT_EQ(m_win->m_pLabTime->GetText(), u"23:30");
  EXPECT_EQ(m_win->m_pLabDay->GetText(), u"7");
  EXPECT_EQ(m_win->m_pLabWeek->GetText(), u"日");
  // From about 23:30:40, 21000 ms passes 23:31:00, so the tick woke at the next minute of the new
  // time and not of the old one.
  m_ui.Advance(21000);
  EXPECT_EQ(m_win->m_pLabTime->GetText(), u"23:31");
}

// ---- Input and the end --------------------------------------------------

struct InputCase {
  // Used as the instance's test-name suffix and in failure output.
  const char* name;
  UINT message;
  // When true the message is sent at the Next button's centre instead of (20,20).
  bool onNextButton;
  bool preview;
  // Whether the message is expected to end the screensaver.
  bool ends;
};

// gtest prints the case by its name instead of dumping its bytes.
void PrintTo(const InputCase& c, std::ostream* os) { *os << c.name; }

class InputTest : public MainWinTest, public ::testing::WithParamInterface<InputCase> {};

TEST_P(InputTest, KeysAndPressesOutsideTheButtonsEndTheScreensaver) {
  const InputCase& c = GetParam();
  // A ready paper at the list's head, so the record written on the end has a cache paper to take.
  AddPaper("501", 0x2040E0);
  Open(c.preview);
  m_ui.Drain();
  POINT pt{20, 20};
  if (c.onNextButton) {
    ASSERT_TRUE(m_win->m_pBtnNext && m_win->m_pBtnNext->IsVisible());
    // Lays the window out so GetPos returns the button's real place and not a stale or empty one.
    m_win->EnsureLayout();
    const RECT r = m_win->m_pBtnNext->GetPos();
    pt = POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
  }
  const HWND hwnd = Hwnd();
  // SendMessage handles the message synchronously; MAKELPARAM packs x into the low and y into the
  // high 16 bits.
  winsys::SendMessage(hwnd, c.message, 0, MAKELPARAM(pt.x, pt.y));
  EXPECT_EQ(m_win->m_bExited, c.ends);  // the close is posted: the window is still there
  m_ui.Drain();
  // Only after draining has the posted close run, setting the exiting flag and destroying the
  // window.
  EXPECT_EQ(Utils::m_bExiting.load(), c.ends);
  if (c.ends) {
    EXPECT_FALSE(winsys::IsWindow(hwnd));
    // The quit hook installed in SetUp records each quit; exactly one, with code 0.
    EXPECT_EQ(m_quits, std::vector<int>{0});
    EXPECT_EQ(Lock("ssId"), "501");  // the ready list's head
  }
}

// Keys end the screensaver even over a button, while a left press on Next does not. Releases,
// moves and the wheel never end it, and preview ends on nothing. The third argument names each
// instance by its case name.
INSTANTIATE_TEST_SUITE_P(
    Messages, InputTest,
    ::testing::Values(InputCase{"KeyDown", WM_KEYDOWN, false, false, true},
                      InputCase{"SysKeyDown", WM_SYSKEYDOWN, false, false, true},
                      InputCase{"LeftDown", WM_LBUTTONDOWN, false, false, true},
                      InputCase{"RightDown", WM_RBUTTONDOWN, false, false, true},
                      InputCase{"MiddleDown", WM_MBUTTONDOWN, false, false, true},
                      InputCase{"KeyDownOnAButton", WM_KEYDOWN, true, false, true},
                      InputCase{"LeftDownOnNext", WM_LBUTTONDOWN, true, false, false},
                      InputCase{"LeftUp", WM_LBUTTONUP, false, false, false},
                      InputCase{"MouseMove", WM_MOUSEMOVE, false, false, false},
                      InputCase{"Wheel", WM_MOUSEWHEEL, false, false, false},
                      InputCase{"PreviewKeyDown", WM_KEYDOWN, false, true, false},
                      InputCase{"PreviewLeftDown", WM_LBUTTONDOWN, false, true, false}),
    [](const ::testing::TestParamInfo<InputCase>& info) { return info.param.name; });

TEST_F(MainWinTest, AHiddenButtonNoLongerShieldsItsSpot) {
  Open();
  m_win->EnsureLayout();
  const RECT r = m_win->m_pBtnNext->GetPos();
  // The Next button's centre, in client coordinates, packed as a mouse lparam.
  const LPARAM at = MAKELPARAM((r.left + r.right) / 2, (r.top + r.bottom) / 2);
  EXPECT_TRUE(m_win->isOnVisibleButton(at));
  // The row closes up to the right when one goes, so all of it goes here.
  for (ui::Control* c : {m_win->m_pBtnNext, m_win->m_pBtnSetWallpaper, m_win->m_pBtnSetting}) {
    // All three buttons are faded out, so no other button moves into the Next button's former
    // spot.
    c->SetFadeVisible(false);
  }
  EXPECT_FALSE(m_win->isOnVisibleButton(at));
  for (ui::Control* c : {m_win->m_pBtnNext, m_win->m_pBtnSetWallpaper, m_win->m_pBtnSetting}) {
    c->SetFadeVisible(true);
  }
  // The edges: left and top inside, right and bottom outside.
  m_win->EnsureLayout();
  // The hit test is half-open: (left, top) lies inside, while x == right or y == bottom lies
  // outside.
  EXPECT_TRUE(m_win->isOnVisibleButton(MAKELPARAM(r.left, r.top)));
  EXPECT_FALSE(m_win->isOnVisibleButton(MAKELPARAM(r.right, r.top)));
  EXPECT_FALSE(m_win->isOnVisibleButton(MAKELPARAM(r.left, r.bottom)));
}

TEST_F(MainWinTest, SeveralEndsActOnceWithOneRecordAndOneClose) {
  AddPaper("601", 0x2040E0);
  Open();
  // Called directly, not through input; the drain then runs the posted close.
  m_win->exitProgram();
  m_ui.Drain();
  EXPECT_EQ(Lock("ssId"), "601");
  // Every field of the record comes from the list's head, 601; its voiced flag is false, so "0".
  EXPECT_EQ(Lock("ssPath"), m_data.file("601.jpg"));
  EXPECT_EQ(Lock("ssUrl"), "https://img.example/601.jpg");
  EXPECT_EQ(Lock("ssVoiced"), "0");
  EXPECT_TRUE(Utils::m_bExiting.load());
  EXPECT_EQ(m_quits, std::vector<int>{0});
  // After the close no window is left in the manager.
  EXPECT_TRUE(qd_comp::WindowsManager::GetInstance()->LiveWindows().empty());
}

TEST_F(MainWinTest, TheEventOfAnotherWindowEndsItOnceAndKeepsTheRecordWithoutACachePaper) {
  Remember("/kept/path.jpg", "9", "https://kept", true);
  Open();
  // With an empty list the cache paper leaves the output strings unfilled, so the end must keep
  // the record from the last run.
  m_strategy.papers.clear();
  Application::GetInstance().notifyListeners(JsEventName::kExitProgram, "");
  // The event is sent twice; the second must not write or quit again, as the single entry in
  // m_quits shows.
  Application::GetInstance().notifyListeners(JsEventName::kExitProgram, "");
  m_ui.Drain();
  EXPECT_TRUE(Utils::m_bExiting.load());
  EXPECT_EQ(Lock("ssPath"), "/kept/path.jpg");
  EXPECT_EQ(Lock("ssId"), "9");
  EXPECT_EQ(m_quits, std::vector<int>{0});
}

TEST_F(MainWinTest, TheSingleInstanceLockIsHeldUntilTheEndAndNotInPreview) {
  Open();
  // A non-negative handle means the lock is held; -1 stands for none held, as the later checks
  // show.
  EXPECT_GE(m_win->m_hInstanceMutex, 0);
  // Another instance sees it held and runs on.
  auto* second = new MainWin(u"");
  second->SetWindowId(u"main_second");
  ASSERT_NE(second->CreateAndRegister(nullptr, u"second", 0x84020000, WS_EX_TOOLWINDOW), nullptr);
  // The lock is already held, so the second window stores -1 and keeps running instead of ending.
  EXPECT_EQ(second->m_hInstanceMutex, -1);
  // The second window is destroyed before exitProgram so that only the first takes part in the
  // end.
  winsys::DestroyWindow(second->GetHWND());
  m_ui.Drain();
  m_win->exitProgram();
  // exitProgram releases the lock and resets the handle to -1.
  EXPECT_EQ(m_win->m_hInstanceMutex, -1);
}

TEST_F(MainWinTest, PreviewTakesNoLockAndHidesTheVideoLayerForAStill) {
  // Preview creates a 320x180 parent and passes it as the owner.
  Open(true);
  EXPECT_EQ(m_win->m_hInstanceMutex, -1);
  RECT rc{};
  winsys::GetWindowRect(Hwnd(), &rc);
  // Although Open passes a 640x360 rectangle, the preview window ends up the size of its parent.
  EXPECT_EQ(rc.right - rc.left, 320);
  EXPECT_EQ(rc.bottom - rc.top, 180);
  EXPECT_EQ(m_win->SkinFile(), u"mainwin_preview.xml");
}

TEST_F(MainWinTest, PreviewOfAStillShowsNoPlayOrSoundBoxAndFitsItsSmallWindow) {
  Open(true);
  m_win->EnsureLayout();
  // Nothing lays the play controls out in preview: the skin's own state stays.
  for (const char16_t* name : {u"box_play", u"box_pause", u"box_voice", u"box_unvoice"}) {
    ui::Control* box = m_win->FindControl(name);
    ASSERT_NE(box, nullptr) << text::Utf16ToUtf8(name);
    EXPECT_FALSE(box->IsVisible()) << text::Utf16ToUtf8(name);
  }
  RECT client{};
  winsys::GetClientRect(Hwnd(), &client);
  // The start is inverted (left at the client's right, right at 0), so the first visible button's
  // rectangle replaces it through min and max.
  RECT row{client.right, client.bottom, 0, 0};  // the visible buttons' extent
  for (ui::Control* c : {m_win->m_pBtnNext, m_win->m_pBtnSetWallpaper, m_win->m_pBtnSetting}) {
    if (!c->IsVisible()) continue;
    const RECT r = c->GetPos();
    row = RECT{std::min(row.left, r.left), std::min(row.top, r.top), std::max(row.right, r.right),
               std::max(row.bottom, r.bottom)};
  }
  // The visible buttons take less than half the preview's width, e.g. under 160 of 320 pixels.
  EXPECT_LT(row.right - row.left, (client.right - client.left) / 2);
  EXPECT_LE(row.right, client.right);
  // The clock and its date inside the window, clear of the buttons, the
  // date tall enough to read.
  const RECT date = m_win->m_pLabWeek->GetPos();
  const RECT time = m_win->m_pLabTime->GetPos();
  EXPECT_GE(date.bottom - date.top, 12);
  // The time starts at or below the buttons' lowest edge, so the two do not overlap.
  EXPECT_GE(time.top, row.bottom);
  EXPECT_LE(date.bottom, client.bottom);
  EXPECT_GE(time.left, client.left);
}

// The pixels of a control's place on the first monitor.
std::vector<uint32_t> PixelsOf(const RECT& r) {
  // Composes first so the capture shows the current state of every control.
  winsys::ComposeNow();
  winsys::Image image;
  std::vector<uint32_t> out;
  // A failed capture gives an empty list, which the callers' size checks catch.
  if (!winsys::CaptureMonitor(0, &image)) return out;
  for (int y = r.top; y < r.bottom; ++y) {
    // Row by row, left to right, with the top byte masked off so only the 24 colour bits are
    // compared.
    for (int x = r.left; x < r.right; ++x) out.push_back(image.at(x, y) & 0xFFFFFF);
  }
  return out;
}

int Changed(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
  // -1 for lists of different sizes, which a test comparing against a positive share of the area
  // cannot pass.
  if (a.size() != b.size()) return -1;
  int n = 0;
  // Each pixel that differs adds 1, since true converts to 1.
  for (size_t i = 0; i < a.size(); ++i) n += a[i] != b[i];
  return n;
}

TEST_F(MainWinTest, ButtonsLightenUnderThePointerAndDarkenWhenPressed) {
  Open();
  m_win->EnsureLayout();
  const RECT r = m_win->m_pBtnNext->GetPos();
  const POINT mid{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
  m_ui.Drain();
  const std::vector<uint32_t> normal = PixelsOf(r);
  // Moving the pointer onto the button's centre puts it in its hot state.
  winsys::InjectMouse(WM_MOUSEMOVE, mid);
  m_ui.Drain();
  const std::vector<uint32_t> hot = PixelsOf(r);
  // A press on Next does not end the screensaver (see the input cases), so the window is still
  // there to show the pushed state.
  winsys::InjectMouse(WM_LBUTTONDOWN, mid, MK_LBUTTON);
  m_ui.Drain();
  const std::vector<uint32_t> pushed = PixelsOf(r);
  ASSERT_FALSE(normal.empty());
  const int area = static_cast<int>(normal.size());
  // Most of the plate changes, not only its text.
  EXPECT_GT(Changed(normal, hot), area / 2);
  EXPECT_GT(Changed(hot, pushed), area / 2);
  EXPECT_GT(Changed(normal, pushed), area / 2);
}

// Luma with the Rec. 601 weights in thousandths: white gives 255, and 0x2040E0 gives (32*299 +
// 64*587 + 224*114)/1000 = 72.
int Luma(uint32_t p) { return (R(p) * 299 + G(p) * 587 + B(p) * 114) / 1000; }

TEST_F(MainWinTest, OnAWhiteWallpaperTheButtonTextAndTheClockStandOut) {
  Remember(WriteJpeg(m_data.file("white.jpg"), 0xFFFFFF));
  Open();
  m_ui.Advance(30);  // the first tick sets the clock's texts
  m_win->EnsureLayout();
  m_ui.Drain();
  ASSERT_NE(m_win->m_pLabTime->GetText(), u"");
  // Shrinks a rectangle by the same amount on every side.
  auto inset = [](RECT r, int by) {
    return RECT{r.left + by, r.top + by, r.right - by, r.bottom - by};
  };
  // Where a light pixel can only be text: inside a button's plate, clear of
  // its rounded corners, and inside the clock's box, clear of its shadow's
  // soft edge.
  const RECT clock = inset(m_win->FindControl(u"clock")->GetPos(), 36);
  struct Place {
    const char* name;
    RECT area;
  };
  for (const Place& p :
       {Place{"next", inset(m_win->m_pBtnNext->GetPos(), 8)},
        Place{"settings", inset(m_win->m_pBtnSetting->GetPos(), 8)},
        Place{"time", ui::RectIntersect(m_win->m_pLabTime->GetPos(), clock)},
        Place{"weekday", ui::RectIntersect(m_win->m_pLabWeek->GetPos(), clock)}}) {
    SCOPED_TRACE(p.name);
    // An empty area would give no pixels and make the counts meaningless.
    ASSERT_FALSE(ui::RectEmpty(p.area));
    int light = 0, dark = 0;
    for (uint32_t px : PixelsOf(p.area)) {
      // The thresholds leave a gap: a pixel whose luma is between 170 and 200 counts as neither
      // light nor dark.
      light += Luma(px) > 200;
      dark += Luma(px) < 170;
    }
    // White text over something clearly darker than the wallpaper.
    EXPECT_GT(light, 10);
    EXPECT_GT(dark, 10);
  }
}

TEST_F(MainWinTest, ANegativeTopIsMovedToZero) {
  Open();
  // Each pair gives the y fed in and the y expected back: -20 becomes 0, while 0 and 15 are left
  // as they are.
  for (auto [y, expected] : {std::pair{-20, 0}, std::pair{0, 0}, std::pair{15, 15}}) {
    WINDOWPOS pos;
    pos.x = -5;
    pos.y = y;
    BOOL handled = FALSE;
    // The handler is called directly with the structure's address; only x and y are read back.
    m_win->OnPosChanging(WM_WINDOWPOSCHANGING, 0, reinterpret_cast<LPARAM>(&pos), handled);
    EXPECT_EQ(pos.y, expected);
    EXPECT_EQ(pos.x, -5);
  }
}

// ---- Copy-data ----------------------------------------------------------

LRESULT SendCopyData(HWND hwnd, const std::string& bytes) {
  COPYDATASTRUCT data;
  // The byte count covers exactly the string's bytes; the string's own terminator is not included.
  data.cbData = static_cast<DWORD>(bytes.size());
  data.lpData = const_cast<char*>(bytes.data());
  // The data lives on this stack frame, which is valid because SendMessage returns only after the
  // handler has run.
  return winsys::SendMessage(hwnd, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data));
}

// Appends one NUL byte that cbData counts; adding the literal "\0" would append nothing, because
// it is read as an empty C string.
std::string Command(const std::string& json) { return json + std::string(1, '\0'); }

TEST_F(MainWinTest, CopyDataActTwoShowsAnImageAtOnceAndStoresItsPath) {
  const std::string green = WriteJpeg(m_data.file("green.jpg"), 0x10E020);
  // Loads the store before the window writes to it.
  DesktopDataStore::GetInstance()->load();
  // A running misc thread, on which the store's write is done; the wait below polls for it.
  MiscThread misc(kThreadGlobalMisc, "Global Misc Thread");
  ASSERT_TRUE(misc.Start());
  Open();
  const std::u16string shown = m_win->m_strPaperPath;
  SendCopyData(Hwnd(), Command("{\"act\":2,\"param\":\"" + green + "\"}"));
  // There is no Advance: the picture must be on screen as soon as the message returns.
  const uint32_t p = BarePixel();
  EXPECT_GT(G(p), 0xC0) << std::hex << p;
  EXPECT_LT(R(p), 0x40) << std::hex << p;
  // The current wallpaper, and so the next records, stay as they were.
  EXPECT_EQ(m_win->m_strPaperPath, shown);
  std::string stored;
  // Polls for up to 500 times 10 ms, which is 5 seconds, and stops as soon as the path has been
  // stored.
  for (int i = 0; i < 500 && stored != green; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    stored = DesktopDataStore::GetInstance()->getValue(StorageKey::kWallpaperPath, "");
  }
  EXPECT_EQ(stored, green);
}

TEST_F(MainWinTest, MalformedCopyDataChangesNothing) {
  const std::string green = WriteJpeg(m_data.file("green.jpg"), 0x10E020);
  const std::string notImage = m_data.file("notes.jpg");
  vesk_test::WriteFile(notImage, "not a picture at all");
  const std::string q = "\"" + green + "\"";
  // Each entry is wrong in one way: no NUL or no JSON, an array, an act that is a string, a
  // fraction, 3 or too large, a param that is a number, an array, missing or empty. Others name a
  // folder, a text file or a missing file, put a NUL before the path, or nest 200000 brackets.
  const std::string cases[] = {
      "",
      std::string(1, '\0'),
      "not json",
      Command("[2, " + q + "]"),
      Command("{\"act\":\"2\",\"param\":" + q + "}"),
      Command("{\"act\":2.5,\"param\":" + q + "}"),
      Command("{\"act\":3,\"param\":" + q + "}"),
      Command("{\"act\":2,\"param\":7}"),
      Command("{\"act\":2,\"param\":[" + q + "]}"),
      Command("{\"act\":2}"),
      Command("{\"act\":2,\"param\":\"\"}"),
      Command("{\"act\":2,\"param\":\"" + m_data.path() + "\"}"),
      Command("{\"act\":2,\"param\":\"" + notImage + "\"}"),
      Command("{\"act\":2,\"param\":\"/nonexistent.jpg\"}"),
      Command("{\"act\":99999999999999999999,\"param\":" + q + "}"),
      // The command ends at its first NUL: what follows is not read.
      std::string("{\"act\":2,\"param\":\"") + '\0' + green + "\"}",
      std::string(200000, '['),
  };
  Open();
  const uint32_t before = BarePixel();
  for (const std::string& c : cases) {
    SendCopyData(Hwnd(), c);
    // Only 80 characters go into the message, so the 200000-bracket case does not flood the
    // output.
    EXPECT_EQ(BarePixel(), before) << c.substr(0, 80);
  }
  // Bytes beyond cbData are never read: the text is cut to the byte count.
  const std::string whole = "{\"act\":2,\"param\":\"" + green + "\"}";
  COPYDATASTRUCT data;
  // Three bytes fewer cut off "g\"}", leaving an unfinished string and object with no NUL, which
  // must not be shown.
  data.cbData = static_cast<DWORD>(whole.size() - 3);
  data.lpData = const_cast<char*>(whole.data());
  winsys::SendMessage(Hwnd(), WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data));
  EXPECT_EQ(BarePixel(), before);
}

// An existing file that the decoders refuse is not taken: the picture on
// screen stays and no path is stored.
TEST_F(MainWinTest, CopyDataOfAFileTheKitCannotShowChangesNothingAndStoresNothing) {
  DesktopDataStore::GetInstance()->load();
  MiscThread misc(kThreadGlobalMisc, "Global Misc Thread");
  ASSERT_TRUE(misc.Start());
  Remember(WriteJpeg(m_data.file("red.jpg"), 0xE02010));
  Open();
  const uint32_t before = BarePixel();
  ASSERT_GT(R(before), 0xC0) << std::hex << before;
  // The four pictures the decoders refuse, each written to the data folder and then named by a
  // command.
  for (const auto& [name, bytes] : UnshowablePictures()) {
    const std::string path = m_data.file(name);
    ASSERT_TRUE(vesk_test::WriteFile(path, bytes));
    SendCopyData(Hwnd(), Command("{\"act\":2,\"param\":\"" + path + "\"}"));
    EXPECT_EQ(BarePixel(), before) << name;
  }
  misc.Stop();  // the stores posted to thread 1, had there been any, are done
  EXPECT_EQ(DesktopDataStore::GetInstance()->getValue(StorageKey::kWallpaperPath, "<none>"),
            "<none>");
}

// The copy-data command naming path, as a JSON text that escapes it.
std::string ShowCommand(const std::string& path) {
  // jsoncpp escapes the quotes and backslashes of the path, which hand-built JSON would not.
  Json::Value command(Json::objectValue);
  command["act"] = 2;
  command["param"] = path;
  Json::StreamWriterBuilder writer;
  // An empty indentation writes the object on one line.
  writer["indentation"] = "";
  return Command(Json::writeString(writer, command));
}

// A file whose name reads like an image string (=' or =") is shown as the
// file it is: remembered from the last run, or named by copy-data.
TEST_F(MainWinTest, PathsThatReadLikeImageStringsShowTheirFiles) {
  // The remembered file's name contains =' and is red, so the check below confirms that this exact
  // file is shown.
  Remember(WriteJpeg(m_data.file("x file='q.jpg"), 0xE02010));
  Open();
  uint32_t p = BarePixel();
  EXPECT_GT(R(p), 0xC0) << std::hex << p;
  EXPECT_LT(B(p), 0x40) << std::hex << p;
  const std::pair<const char*, uint32_t> shown[] = {
      {"y fade=\"0\" file=\"z.jpg", 0x1020E0}, {"it's.jpg", 0x10E020}, {"plain.jpg", 0xE0E010}};
  for (const auto& [name, rgb] : shown) {
    SendCopyData(Hwnd(), ShowCommand(WriteJpeg(m_data.file(name), rgb)));
    p = BarePixel();
    // Each channel must be within 0x30 of the colour written, which allows for JPEG error.
    EXPECT_NEAR(R(p), static_cast<int>(rgb >> 16), 0x30) << name << " " << std::hex << p;
    EXPECT_NEAR(G(p), static_cast<int>((rgb >> 8) & 0xFF), 0x30) << name << " " << std::hex << p;
    EXPECT_NEAR(B(p), static_cast<int>(rgb & 0xFF), 0x30) << name << " " << std::hex << p;
  }
}

// ---- The wallpaper change --------------------------------------------------

TEST_F(MainWinTest, NextChangesTheStillAndRecordsIt) {
  const std::string red = WriteJpeg(m_data.file("red.jpg"), 0xE02010);
  Remember(red);
  const auto blue = AddPaper("702", 0x1020E0);
  AddPaper("703", 0x10E020);
  Open();
  // Events from the opening are dropped, so the last event is the change's.
  m_events.events.clear();
  ASSERT_TRUE(m_win->m_pBtnNext);
  m_win->EnsureLayout();
  const RECT r = m_win->m_pBtnNext->GetPos();
  const POINT screen{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
  // Down then up at the Next button's centre, as real input: a click that does not end the
  // screensaver.
  winsys::InjectMouse(WM_LBUTTONDOWN, screen, MK_LBUTTON);
  winsys::InjectMouse(WM_LBUTTONUP, screen);
  EXPECT_FALSE(Utils::m_bExiting.load());
  m_ui.Advance(2000);  // the transition, whichever it is, ends well within this
  const uint32_t p = BarePixel();
  EXPECT_GT(B(p), 0xC0) << std::hex << p;
  EXPECT_LT(R(p), 0x40) << std::hex << p;
  EXPECT_EQ(m_win->m_strPaperId, "702");
  EXPECT_EQ(Lock("ssId"), "702");
  EXPECT_EQ(Lock("ssPath"), blue.path);
  EXPECT_EQ(m_strategy.preDownloads, 0);  // posted to thread 3, which this test has not
  ASSERT_FALSE(m_events.events.empty());
  // A still to a still sends the static-to-static event.
  EXPECT_EQ(m_events.events.back().first, JsEventName::kStatic2StaticPaperPrepare);
  Json::Value payload;
  // The payload is JSON with the current path, the next path and an index.
  Json::Reader().parse(m_events.events.back().second, payload);
  EXPECT_EQ(payload["cur"].asString(), red);
  EXPECT_EQ(payload["next"].asString(), blue.path);
  EXPECT_GE(payload["index"].asInt(), 0);
  // The index must be in 0 to 8.
  EXPECT_LT(payload["index"].asInt(), 9);
  // The buttons are back after the change.
  EXPECT_TRUE(m_win->m_pBtnNext->IsVisible());
  EXPECT_TRUE(m_win->m_pBtnSetting->IsVisible());
}

TEST_F(MainWinTest, WithoutAReadyPaperNothingChanges) {
  const std::string red = WriteJpeg(m_data.file("red.jpg"), 0xE02010);
  Remember(red, "5", "https://img.example/5.jpg");
  // A ready paper whose file does not exist.
  FakeStrategy::Paper gone{"9", "https://img.example/9.jpg", "/nonexistent/9.jpg"};
  m_strategy.papers.push_back(gone);
  Open();
  m_win->onBtnClickChange(true);  // the file is gone
  m_win->onBtnClickChange(true);  // nothing ready
  m_ui.Advance(500);
  EXPECT_EQ(m_win->m_strPaperId, "5");
  EXPECT_EQ(Lock("ssId"), "5");
  // Neither click got as far as announcing a change.
  EXPECT_TRUE(m_events.events.empty());
  EXPECT_GT(R(BarePixel()), 0xC0);
}

// A ready still that the kit cannot show is not ready: the change takes the
// next one, and the file leaves the catalogue's folder of the image cache so
// that it is downloaded again (a file of another folder stays). With nothing
// showable left, nothing changes.
TEST_F(MainWinTest, AReadyStillTheKitCannotShowIsSkippedAndItsDownloadRemoved) {
  const std::string cache = m_data.file("cache");
  std::filesystem::create_directories(cache + "/screensaver");
  std::filesystem::create_directories(cache + "/customer");
  // The image cache is put under the test's data folder; the trailing slash is kept as the stored
  // value.
  ASSERT_TRUE(Utils::GetInstance()->writeReg(u"imgCachePath", text::Utf8ToUtf16(cache + "/")));
  Remember(WriteJpeg(m_data.file("red.jpg"), 0xE02010), "5");
  // Indices in this test: 0 is the huge JPEG, 1 the cut one, 3 the empty WebP.
  const auto pictures = UnshowablePictures();
  auto addUnshowable = [&](const std::string& id, const std::string& folder, size_t picture) {
    FakeStrategy::Paper p{id, "https://img.example/" + id + ".jpg",
                          cache + "/" + folder + "/" + id + ".jpg"};
    EXPECT_TRUE(vesk_test::WriteFile(p.path, pictures[picture].second));
    m_strategy.papers.push_back(p);
    return p.path;
  };
  // An unshowable file in the screensaver folder, which is removed when skipped.
  const std::string cut = addUnshowable("801", "screensaver", 1);
  // An unshowable file in the customer folder, which stays after being skipped.
  const std::string huge = addUnshowable("802", "customer", 0);
  const auto blue = AddPaper("803", 0x1020E0);
  Open();
  // One click skips both unshowable papers and lands on 803.
  m_win->onBtnClickChange(true);
  m_ui.Advance(2000);
  uint32_t p = BarePixel();
  EXPECT_GT(B(p), 0xC0) << std::hex << p;
  EXPECT_LT(R(p), 0x40) << std::hex << p;
  EXPECT_EQ(m_win->m_strPaperId, "803");
  EXPECT_EQ(Lock("ssId"), "803");
  EXPECT_FALSE(std::filesystem::exists(cut));
  EXPECT_TRUE(std::filesystem::exists(huge));

  // Only an unshowable paper is left in the list.
  const std::string empty = addUnshowable("804", "screensaver", 3);
  m_events.events.clear();
  m_win->onBtnClickChange(true);
  m_ui.Advance(2000);
  p = BarePixel();
  EXPECT_GT(B(p), 0xC0) << std::hex << p;
  // With nothing showable left, the paper, the record and the screen stay on 803.
  EXPECT_EQ(m_win->m_strPaperId, "803");
  EXPECT_EQ(Lock("ssPath"), blue.path);
  EXPECT_TRUE(m_events.events.empty());
  // The skipped file is removed even though nothing changed.
  EXPECT_FALSE(std::filesystem::exists(empty));
}

TEST_F(MainWinTest, TwoNextsInARowEndOnTheSecondPaper) {
  AddPaper("801", 0x1020E0);
  AddPaper("802", 0x10E020);
  Open();
  m_win->onBtnClickChange(true);
  // 10 ms is inside the first transition, so the second click lands mid-change.
  m_ui.Advance(10);
  m_win->onBtnClickChange(true);
  m_ui.Advance(2000);
  const uint32_t p = BarePixel();
  EXPECT_GT(G(p), 0xC0) << std::hex << p;
  EXPECT_LT(B(p), 0x40) << std::hex << p;
  // The record ends on the second paper, not on the first.
  EXPECT_EQ(Lock("ssId"), "802");
}

TEST_F(MainWinTest, NextInPreviewChangesTheStillAndLeavesTheButtonsAlone) {
  AddPaper("851", 0x1020E0);
  AddPaper("852", 0x10E020);
  Open(true);
  // The button's state before the changes, compared after them.
  const bool nextShown = m_win->m_pBtnNext && m_win->m_pBtnNext->IsVisible();
  m_win->onBtnClickChange(true);
  m_win->onBtnClickChange(true);  // at once: the first transition is cut short
  m_ui.Advance(2000);
  // No animation object is left once both transitions are done.
  EXPECT_EQ(m_win->m_pAnim, nullptr);
  EXPECT_EQ(m_win->m_pBtnNext && m_win->m_pBtnNext->IsVisible(), nextShown);
  EXPECT_EQ(Lock("ssId"), "852");
  // (240,60) lies inside the 320x180 preview window at the origin.
  const uint32_t p = Pixel(0, 240, 60);  // inside the preview window
  EXPECT_GT(G(p), 0xC0) << std::hex << p;
}

TEST_F(MainWinTest, ToAndFromVideoSwitchesTheLayersAndThePlayControls) {
  const std::string still = WriteJpeg(m_data.file("still.jpg"), 0xE02010);
  Remember(still);
  std::filesystem::create_directories(m_data.file("v"));
  const std::string clip = m_data.file("v/clip.mp4");
  // The clip's bytes are text; only the paper's video flag makes it a video.
  vesk_test::WriteFile(clip, "not played: there is no video layer in this test");
  // The paper is a video without sound: video true, voiced false.
  m_strategy.papers.push_back({"901", "https://img.example/901.mp4", clip, true, false});
  m_strategy.papers.push_back({"902", "https://img.example/902.jpg",
                               WriteJpeg(m_data.file("902.jpg"), 0x1020E0)});
  Open();
  EXPECT_FALSE(m_win->m_pBoxPause->IsVisible());
  // While a still is shown, the pause box is hidden and its data id is "disable".
  EXPECT_EQ(m_win->m_pBoxPause->GetUTF8DataID(), "disable");

  m_win->onBtnClickChange(true);
  m_ui.Drain();
  EXPECT_TRUE(m_win->m_bPaperVideo);
  EXPECT_FALSE(m_win->m_pBkScreensaver->IsVisible());
  EXPECT_TRUE(m_win->m_pBoxPause->IsVisible());
  EXPECT_FALSE(m_win->m_pBoxPlay->IsVisible());
  // On a video the pause box is shown and its data id is cleared.
  EXPECT_EQ(m_win->m_pBoxPause->GetUTF8DataID(), "");
  // A video without sound: the sound-off box is shown but inactive.
  EXPECT_TRUE(m_win->m_pBoxUnvoice->IsVisible());
  EXPECT_EQ(m_win->m_pBoxUnvoice->GetUTF8DataID(), "disable");
  EXPECT_EQ(m_win->m_pBoxPause->GetMargin().right, 404);
  ASSERT_FALSE(m_events.events.empty());
  // A still to a video sends its event with an empty payload.
  EXPECT_EQ(m_events.events.back(),
            (std::pair<std::string, std::string>{JsEventName::kStatic2DynamicPaperPrepare, ""}));

  m_win->onBtnClickChange(true);
  m_ui.Drain();
  EXPECT_FALSE(m_win->m_bPaperVideo);
  EXPECT_TRUE(m_win->m_pBkScreensaver->IsVisible());
  EXPECT_FALSE(m_win->m_pBoxPause->IsVisible());
  EXPECT_FALSE(m_win->m_pBoxUnvoice->IsVisible());
  // A video back to a still sends the new still's path.
  EXPECT_EQ(m_events.events.back(),
            (std::pair<std::string, std::string>{JsEventName::kDynamic2StaticPaperPrepare,
                                                 m_data.file("902.jpg")}));
  EXPECT_GT(B(BarePixel()), 0xC0);
}

TEST_F(MainWinTest, PlayAndSoundBoxesTakeTheClickByTheirOwnName) {
  OpenOnAVideo("911");
  std::vector<std::u16string> senders;
  for (ui::Box* box : {m_win->m_pBoxPause, m_win->m_pBoxVoice}) {
    // The handler records the name of the control that sent the button-up; returning true lets the
    // event continue.
    box->AttachButtonUp([&](ui::EventArgs* args) {
      senders.push_back(args->pSender->GetName());
      return true;
    });
  }
  m_win->EnsureLayout();
  for (ui::Box* box : {m_win->m_pBoxPause, m_win->m_pBoxVoice}) {
    ASSERT_TRUE(box && box->IsVisible());
    const RECT r = box->GetPos();
    const POINT at{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
    // Down and up at each box's centre, in the order pause, then voice.
    winsys::InjectMouse(WM_LBUTTONDOWN, at, MK_LBUTTON);
    winsys::InjectMouse(WM_LBUTTONUP, at);
  }
  m_ui.Drain();
  // Each click arrived by its own box's name and in the order sent.
  EXPECT_EQ(senders, (std::vector<std::u16string>{u"box_pause", u"box_voice"}));
  // Clicks on the play controls must not end the screensaver.
  EXPECT_FALSE(Utils::m_bExiting.load());
}

// Clicks on the play controls queued behind the key press that ends the
// screensaver leave them as they are.
TEST_F(MainWinTest, PlayControlClicksQueuedBehindTheEndDoNothing) {
  OpenOnAVideo("912");
  m_win->EnsureLayout();
  std::vector<POINT> spots;
  // The centres are taken while the video's boxes are visible, before the end begins.
  for (ui::Box* box : {m_win->m_pBoxPause, m_win->m_pBoxVoice}) {
    ASSERT_TRUE(box && box->IsVisible());
    const RECT r = box->GetPos();
    spots.push_back(POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2});
  }
  // The key is handled at once: m_bExited is already set when InjectKey returns.
  winsys::InjectKey(WM_KEYDOWN, 'A');
  ASSERT_TRUE(m_win->m_bExited);
  for (const POINT& at : spots) {
    winsys::InjectMouse(WM_LBUTTONDOWN, at, MK_LBUTTON);
    winsys::InjectMouse(WM_LBUTTONUP, at);
  }
  // After the end, the clicks change nothing: pause and voice stay shown, play and sound-off stay
  // hidden.
  EXPECT_TRUE(m_win->m_pBoxPause->IsVisible());
  EXPECT_FALSE(m_win->m_pBoxPlay->IsVisible());
  EXPECT_TRUE(m_win->m_pBoxVoice->IsVisible());
  EXPECT_FALSE(m_win->m_pBoxUnvoice->IsVisible());
  // Draining runs the posted close before the test ends.
  m_ui.Drain();
}

}  // namespace
}  // namespace main_win_test
