/*
 * Tests conversions between UTF-8, UTF-16 and a settable ANSI code page, the parsing of a monitor
 * layout string, ScreenLayout built from the VESK_MONITORS environment variable, and the filtering
 * of host overrides.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "VeskScreenSaver/ScreenLayout.h"
#include "platform/display/display.h"
#include "platform/text/textconv.h"

namespace {

TEST(TextConv, Utf16AndUtf8RoundTrip) {
  const std::string utf8 = "砚舟壁纸 wallpaper 😀";
  const std::u16string wide = text::Utf8ToUtf16(utf8);
  EXPECT_EQ(wide.substr(0, 4), u"砚舟壁纸");
  EXPECT_EQ(wide.size(), 4u + 11u + 2u);  // the emoji is a surrogate pair
  EXPECT_EQ(text::Utf16ToUtf8(wide), utf8);
  EXPECT_EQ(text::WideToAnsi(wide), utf8);  // the ANSI code page is UTF-8 here
  EXPECT_EQ(text::AnsiToWide(utf8), wide);
  EXPECT_EQ(text::Utf8ToUtf16(""), u"");
}

TEST(TextConv, InvalidInputIsReplacedNotFatal) {
  // The literal is split so that the hex escape stops at \xff and does not swallow the b.
  const std::u16string wide = text::Utf8ToUtf16("a\xff" "b");
  EXPECT_EQ(wide, u"a\uFFFDb");
  const std::u16string lone = {u'x', static_cast<char16_t>(0xD800), u'y'};
  // The lone high surrogate becomes EF BF BD, the UTF-8 form of U+FFFD.
  EXPECT_EQ(text::Utf16ToUtf8(lone), "x\xEF\xBF\xBDy");
}

TEST(TextConv, AnotherAnsiCodePage) {
  text::SetAnsiCodePage("CP936");
  const std::string gbk = text::WideToAnsi(u"砚舟");
  EXPECT_EQ(gbk.size(), 4u);  // two bytes a character
  EXPECT_EQ(text::AnsiToWide(gbk), u"砚舟");
  EXPECT_EQ(text::AnsiToUtf8(gbk), "砚舟");
  EXPECT_EQ(text::Utf8ToAnsi("砚舟"), gbk);
  EXPECT_EQ(text::WideToAnsi(u"😀"), "?");  // not in the code page
  // The code page is global, so it is set back to UTF-8 for the tests that expect it.
  text::SetAnsiCodePage("UTF-8");
}

TEST(DisplayLayout, ParsedAndTranslatedToThePrimaryOrigin) {
  // Every rect is shifted by the primary's offset (-100,-50): 2020 becomes 1920, and -700 becomes
  // -800, so the third rect ends at -800 + 800 = 0.
  auto m = display::ParseLayout("1920x1080+100+50,1280x1024+2020+50,800x600-700+50");
  ASSERT_EQ(m.size(), 3u);
  EXPECT_TRUE(m[0].primary);
  EXPECT_EQ(m[0].rect, (RECT{0, 0, 1920, 1080}));
  EXPECT_EQ(m[1].rect, (RECT{1920, 0, 3200, 1024}));
  EXPECT_EQ(m[2].rect, (RECT{-800, 0, 0, 600}));
  EXPECT_TRUE(display::ParseLayout("").empty());
  // Each entry here is invalid, while the next case shows a bad entry is skipped on its own rather
  // than emptying the list.
  EXPECT_TRUE(display::ParseLayout("garbage,0x10+0+0,10x10").empty());
  EXPECT_EQ(display::ParseLayout("bad,640x480+0+0").size(), 1u);
}

TEST(ScreenLayout, CountsAndSortsTheFurtherMonitors) {
  setenv("VESK_MONITORS", "1920x1080+0+0", 1);
  {
    ScreenLayout one;
    EXPECT_EQ(one.m_nMonitorCount, 1);
    // Only the monitors other than the primary are listed.
    EXPECT_TRUE(one.m_vecMonitors.empty());
    EXPECT_EQ(one.m_rcPrimary, (RECT{0, 0, 1920, 1080}));
  }
  // A monitor left of the primary one comes first; a change is seen at once.
  setenv("VESK_MONITORS", "1920x1080+0+0,1280x1024+1920+0,1024x768-1024+0,1024x768+1920+1024", 1);
  ScreenLayout four;
  EXPECT_EQ(four.m_nMonitorCount, 4);
  ASSERT_EQ(four.m_vecMonitors.size(), 3u);
  EXPECT_EQ(four.m_vecMonitors[0].left, -1024);
  EXPECT_EQ(four.m_vecMonitors[1], (RECT{1920, 0, 3200, 1024}));
  EXPECT_EQ(four.m_vecMonitors[2], (RECT{1920, 1024, 2944, 1792}));
  // The union of all four: right 1920 + 1280 = 3200, bottom 1024 + 768 = 1792.
  EXPECT_EQ(four.m_rcVirtual, (RECT{-1024, 0, 3200, 1792}));
  unsetenv("VESK_MONITORS");
}

}  // namespace

#include "VeskScreenSaver/HostSettings.h"

namespace {

// A value is kept only as a bare host with an optional non-zero port; a path, user info, port 0, a
// scheme, an unknown key or a missing '=' leaves the base value.
TEST(HostSettings, OverrideTakesPlainHostsOnly) {
  ServiceHosts base{"s", "w", "i", "m", "", "", ""};
  ServiceHosts h = applyHostOverride(
      base, "stat=127.0.0.1:8443,info=localhost:80,image=evil.example/path,wallpaper=a@b,x=1,"
            "wallpaper=127.0.0.1:0,stat2,community=bbs.example,login=https://x.example,"
            "site=www.example:8443");
  EXPECT_EQ(h.statistics, "127.0.0.1:8443");
  EXPECT_EQ(h.wallpaperInfo, "localhost:80");
  EXPECT_EQ(h.image, "m");
  EXPECT_EQ(h.wallpaper, "w");
  EXPECT_EQ(h.bridgeCommunity, "bbs.example");
  EXPECT_EQ(h.bridgeSite, "www.example:8443");
  EXPECT_EQ(h.bridgeLogin, "") << "a host only, no scheme";
}

}  // namespace
