// The configuration call's information box: a window of its own, its text
// drawn as the kit draws it, closed by Enter, Escape or its button, and
// ended by a termination signal like every other run.

#include <gtest/gtest.h>
#include <signal.h>

#include <cairo.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "platform/msgbox/msgbox.h"
#include "platform/text/textconv.h"
#include "platform/ui/render_context.h"
#include "platform/winsys/winsys.h"
#include "tests/support/test_support.h"
#include "tests/support/xvfb.h"

// After the tests' headers: Xlib's macros would clash with theirs.
#include <X11/Xlib.h>

namespace {

constexpr char kText[] = "这个屏幕保护程序没有可以设置的选项。";
constexpr char kCaption[] = "砚舟壁纸屏保";
constexpr int kScreenW = 800;
constexpr int kScreenH = 600;

using Clock = std::chrono::steady_clock;

using Picture = winsys::Image;

// The pixels of an image surface (ARGB32), which the call takes over.
Picture FromSurface(cairo_surface_t* s) {
  cairo_surface_flush(s);
  Picture p;
  p.width = cairo_image_surface_get_width(s);
  p.height = cairo_image_surface_get_height(s);
  const int stride = cairo_image_surface_get_stride(s);
  const unsigned char* data = cairo_image_surface_get_data(s);
  p.pixels.resize(static_cast<size_t>(p.width) * p.height);
  for (int y = 0; y < p.height; ++y) {
    std::memcpy(&p.pixels[static_cast<size_t>(y) * p.width], data + y * stride,
                static_cast<size_t>(p.width) * 4);
  }
  cairo_surface_destroy(s);
  return p;
}

bool LoadPng(const std::string& path, Picture* out) {
  cairo_surface_t* s = cairo_image_surface_create_from_png(path.c_str());
  if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(s);
    return false;
  }
  *out = FromSurface(s);
  return true;
}

// The text in the box's font and colour over its background, drawn by the
// kit into a picture of rect's size.
Picture KitText(const std::u16string& text, const RECT& rect, uint32_t background, uint32_t color) {
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, rect.width(), rect.height());
  {
    ui::CairoRenderContext rc(s, RECT{0, 0, rect.width(), rect.height()});
    rc.FillRect(RECT{0, 0, rect.width(), rect.height()}, background);
    rc.DrawText(text, RECT{0, 0, rect.width(), rect.height()},
                ui::TextStyle{msgbox::Font(), color, 0});
  }
  return FromSurface(s);
}

// The pixels of `part` of the screen that differ from the kit's picture
// of the same size.
int Differences(const Picture& screen, const RECT& part, const Picture& kit) {
  int differ = 0;
  for (int y = 0; y < kit.height; ++y) {
    for (int x = 0; x < kit.width; ++x) {
      differ += (screen.at(part.left + x, part.top + y) | 0xFF000000u) !=
                (kit.at(x, y) | 0xFF000000u);
    }
  }
  return differ;
}

RECT Offset(RECT r, LONG dx, LONG dy) { return RECT{r.left + dx, r.top + dy, r.right + dx, r.bottom + dy}; }

class MessageBoxRun : public ::testing::Test {
 protected:
  std::string Socket() const { return m_dir.file("port"); }
  std::map<std::string, std::string> HeadlessEnv() const {
    return {{"VESK_PRESENTER", "headless"},
            {"VESK_HEADLESS_CONTROL", Socket()},
            {"VESK_MONITORS", std::to_string(kScreenW) + "x" + std::to_string(kScreenH) + "+0+0"}};
  }
  // Waits until the box is on the headless screen.
  bool WaitShown() {
    for (int i = 0; i < 500; ++i) {
      if (vesk_test::TestPortCommand(Socket(), "presented") == "ok") return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
  // Where the box lies on the screen: centred on the monitor.
  static RECT BoxOnScreen(const msgbox::Layout& l) {
    const LONG x = (kScreenW - l.size.cx) / 2;
    const LONG y = (kScreenH - l.size.cy) / 2;
    return RECT{x, y, x + l.size.cx, y + l.size.cy};
  }
  vesk_test::TempDir m_dir;
};

TEST_F(MessageBoxRun, ShowsTheCaptionAndTextAsTheKitDrawsThem) {
  Picture screen;
  bool captured = false;
  auto r = vesk_test::RunScreensaver({"/c:"}, HeadlessEnv(), 20000, [&](int) {
    if (!WaitShown()) return;
    const std::string png = m_dir.file("box.png");
    captured = vesk_test::TestPortCommand(Socket(), "capture 0 " + png) == "ok" && LoadPng(png, &screen);
    vesk_test::TestPortCommand(Socket(), "key 13");
  });
  EXPECT_EQ(r.exitCode, 0) << r.err;
  ASSERT_TRUE(captured);
  const msgbox::Layout l = msgbox::LayoutFor(text::Utf8ToUtf16(kText), text::Utf8ToUtf16(kCaption));
  const RECT box = BoxOnScreen(l);
  ASSERT_EQ(screen.width, kScreenW);
  // Outside the box nothing of ours; its corners are the box's.
  EXPECT_EQ(screen.at(box.left - 1, box.top + 40), 0xFF000000u);
  EXPECT_EQ(screen.at(box.left + 2, box.bottom - 2), msgbox::kBackground);
  EXPECT_EQ(screen.at(box.left + 2, box.top + 2), msgbox::kCaptionBand);
  struct Part {
    const char* utf8;
    RECT rect;
    uint32_t background;
    uint32_t color;
  } parts[] = {
      {kText, l.text, msgbox::kBackground, msgbox::kTextColor},
      {kCaption, l.captionText, msgbox::kCaptionBand, msgbox::kCaptionColor},
  };
  for (const Part& p : parts) {
    SCOPED_TRACE(p.utf8);
    const Picture kit = KitText(text::Utf8ToUtf16(p.utf8), p.rect, p.background, p.color);
    int inked = 0;
    for (uint32_t px : kit.pixels) inked += px != p.background;
    EXPECT_GT(inked, 100) << "the kit drew no text";
    EXPECT_EQ(Differences(screen, Offset(p.rect, box.left, box.top), kit), 0);
  }
}

TEST_F(MessageBoxRun, EnterEscapeOrTheButtonCloseIt) {
  const msgbox::Layout l = msgbox::LayoutFor(text::Utf8ToUtf16(kText), text::Utf8ToUtf16(kCaption));
  const RECT box = BoxOnScreen(l);
  const RECT button = Offset(l.button, box.left, box.top);
  const std::string onButton = "click " + std::to_string((button.left + button.right) / 2) + " " +
                               std::to_string((button.top + button.bottom) / 2);
  const std::string besideButton =
      "click " + std::to_string(button.left - 10) + " " + std::to_string(button.top + 4);
  struct Case {
    std::vector<std::string> commands;
    bool closes;
  } cases[] = {
      {{"key 13"}, true},
      {{"key 27"}, true},
      {{onButton}, true},
      {{besideButton, "key 65"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.commands.front());
    Clock::time_point sent;
    bool shown = false;
    std::atomic<bool> stillOpen{false};
    auto r = vesk_test::RunScreensaver({"/c:"}, HeadlessEnv(), 20000, [&](int pid) {
      shown = WaitShown();
      sent = Clock::now();
      for (const std::string& command : c.commands) vesk_test::TestPortCommand(Socket(), command);
      if (!c.closes) {
        // Still answering a while later; then ended from outside.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        stillOpen = vesk_test::TestPortCommand(Socket(), "stats") != "";
        kill(pid, SIGTERM);
      }
    });
    const double seconds = std::chrono::duration<double>(Clock::now() - sent).count();
    EXPECT_TRUE(shown);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    if (c.closes) {
      EXPECT_LT(seconds, 2.0);
    } else {
      EXPECT_TRUE(stillOpen);
    }
  }
}

// The size of the program's viewable window on the X server's root, or
// 0 x 0 while there is none.
SIZE ShownWindow(Display* display) {
  ::Window root, parent, *children = nullptr;
  unsigned count = 0;
  SIZE shown{0, 0};
  if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) return shown;
  for (unsigned i = 0; i < count && shown.cx == 0; ++i) {
    XWindowAttributes a;
    if (XGetWindowAttributes(display, children[i], &a) && a.map_state == IsViewable && a.width > 1 &&
        a.height > 1) {
      shown = SIZE{a.width, a.height};
    }
  }
  if (children) XFree(children);
  return shown;
}

TEST(MessageBoxOnX, IsAWindowOfItsOwnSizeAndEndsWithinTwoSecondsOfATerminationSignal) {
  vesk_test::Xvfb x;
  if (!x.Start(kScreenW, kScreenH)) GTEST_SKIP() << "Xvfb is not available";
  Display* display = XOpenDisplay(x.display().c_str());
  ASSERT_NE(display, nullptr);
  SIZE shown{0, 0};
  Clock::time_point signalled;
  auto r = vesk_test::RunScreensaver({"/c:"}, {{"DISPLAY", x.display()}}, 8000, [&](int pid) {
    for (int i = 0; i < 500 && shown.cx == 0; ++i) {
      shown = ShownWindow(display);
      if (shown.cx == 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    signalled = Clock::now();
    kill(pid, SIGTERM);
  });
  const double seconds = std::chrono::duration<double>(Clock::now() - signalled).count();
  XCloseDisplay(display);
  // The box alone, in a window of its own size.
  const msgbox::Layout l = msgbox::LayoutFor(text::Utf8ToUtf16(kText), text::Utf8ToUtf16(kCaption));
  EXPECT_EQ(shown.cx, l.size.cx) << "no box on the X server, or not one of its own size";
  EXPECT_EQ(shown.cy, l.size.cy);
  EXPECT_EQ(r.termSignal, 0);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_LT(seconds, 2.0);
}

}  // namespace
