// On screen: the SDL presenter under a private Xvfb server. Skipped when
// Xvfb is not installed.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <thread>

#include "tests/winsys/test_windows.h"

// After the test headers: Xlib's macros would clash with them.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "platform/sdl/sdl.h"

extern char** environ;

using namespace winsys;

namespace {

constexpr uint32_t kRed = 0xFFFF0000u;

std::string FindXvfb() {
  for (const char* dir : {"/usr/bin", "/usr/local/bin", "/bin"}) {
    std::string p = std::string(dir) + "/Xvfb";
    if (access(p.c_str(), X_OK) == 0) return p;
  }
  return {};
}

class ScreenTest : public ::testing::Test {
 protected:
  // The X screen's size, and what runs just before the window system starts.
  virtual const char* ScreenSize() { return "1920x1080x24"; }
  virtual void BeforeStartup() {}

  void SetUp() override {
    const std::string xvfb = FindXvfb();
    if (xvfb.empty()) GTEST_SKIP() << "Xvfb is not installed";
    // Xvfb picks a free display itself and writes its number to fd 3.
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    std::vector<std::string> args = {xvfb, "-displayfd", "3", "-screen", "0", ScreenSize(),
                                     "-nolisten", "tcp"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 3);
    pid_t pid;
    if (posix_spawn(&pid, xvfb.c_str(), &fa, nullptr, argv.data(), environ) == 0) m_pid = pid;
    posix_spawn_file_actions_destroy(&fa);
    close(fds[1]);
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    while (m_pid > 0 && poll(&p, 1, 20000) > 0) {
      char c;
      if (read(fds[0], &c, 1) != 1 || c == '\n') break;
      number += c;
    }
    close(fds[0]);
    ASSERT_FALSE(number.empty()) << "Xvfb gave no display";
    m_display = ":" + number;
    ASSERT_GT(m_pid, 0) << "Xvfb did not start";
    const char* old = std::getenv("DISPLAY");
    m_oldDisplay = old ? old : "";
    setenv("DISPLAY", m_display.c_str(), 1);
    m_displaySet = true;
    unsetenv("WAYLAND_DISPLAY");
    unsetenv("VESK_MONITORS");
    BeforeStartup();
    ASSERT_EQ(Startup(&m_ui.loop(), PresenterKind::kSdl), PresenterKind::kSdl);
    m_x = XOpenDisplay(m_display.c_str());
    ASSERT_TRUE(m_x);
  }

  void TearDown() override {
    Shutdown();
    AfterShutdown();
    if (m_x) XCloseDisplay(m_x);
    if (m_pid > 0) {
      kill(m_pid, SIGTERM);
      waitpid(m_pid, nullptr, 0);
    }
    if (!m_displaySet) return;
    if (m_oldDisplay.empty()) {
      unsetenv("DISPLAY");
    } else {
      setenv("DISPLAY", m_oldDisplay.c_str(), 1);
    }
  }

  // The screen's pixel as the X server has it (a screenshot).
  uint32_t ScreenPixel(::Window w, int x, int y) {
    XImage* img = XGetImage(m_x, w, x, y, 1, 1, AllPlanes, ZPixmap);
    if (!img) return 0;
    uint32_t p = static_cast<uint32_t>(XGetPixel(img, 0, 0)) & 0xFFFFFF;
    XDestroyImage(img);
    return p;
  }

  // Turns the loop until the screen shows what is expected (the X server
  // maps windows asynchronously); gives up after a few seconds.
  bool WaitFor(::Window w, int x, int y, uint32_t rgb) {
    for (int i = 0; i < 300; ++i) {
      m_ui.Drain();
      XSync(m_x, False);
      if (ScreenPixel(w, x, y) == rgb) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  virtual void AfterShutdown() {}

  static void Fill(HWND h, uint32_t color, RECT r) {
    SurfaceLock s(h);
    auto* px = reinterpret_cast<uint32_t*>(s.pixels());
    for (int y = r.top; y < r.bottom; ++y) {
      for (int x = r.left; x < r.right; ++x) px[y * s.width() + x] = color;
    }
    s.Changed(r);
  }

  vesk_test::UiThreadFixture m_ui;
  pid_t m_pid = -1;
  std::string m_display;
  std::string m_oldDisplay;
  bool m_displaySet = false;
  Display* m_x = nullptr;
};

// Two monitors side by side on one X screen, as SDL reports them; the test
// lays them out anew (a monitor unplugged) and tells SDL's event queue, as
// SDL does when the X server tells it.
class TwoMonitorScreenTest : public ScreenTest {
 protected:
  const char* ScreenSize() override { return "3840x1080x24"; }
  void BeforeStartup() override {
    const sdl::Api* real = sdl::Load();
    ASSERT_TRUE(real);
    s_api = *real;
    s_api.GetNumVideoDisplays = [] {
      std::lock_guard<std::mutex> lock(s_mutex);
      return static_cast<int>(s_layout.size());
    };
    s_api.GetDisplayBounds = [](int i, SDL_Rect* r) {
      std::lock_guard<std::mutex> lock(s_mutex);
      if (i < 0 || i >= static_cast<int>(s_layout.size())) return -1;
      *r = s_layout[i];
      return 0;
    };
    s_api.GetDisplayUsableBounds = s_api.GetDisplayBounds;
    {
      std::lock_guard<std::mutex> lock(s_mutex);
      s_layout = {SDL_Rect{0, 0, 1920, 1080}, SDL_Rect{1920, 0, 1920, 1080}};
    }
    sdl::ReplaceForTests(&s_api);
  }
  void AfterShutdown() override { sdl::ReplaceForTests(nullptr); }
  void Relayout(std::vector<SDL_Rect> layout) {
    {
      std::lock_guard<std::mutex> lock(s_mutex);
      s_layout = std::move(layout);
    }
    SDL_Event e{};
    e.type = SDL_DISPLAYEVENT;
    e.display.event = SDL_DISPLAYEVENT_DISCONNECTED;
    s_api.PushEvent(&e);
  }
  static sdl::Api s_api;
  static std::mutex s_mutex;
  static std::vector<SDL_Rect> s_layout;
};
sdl::Api TwoMonitorScreenTest::s_api;
std::mutex TwoMonitorScreenTest::s_mutex;
std::vector<SDL_Rect> TwoMonitorScreenTest::s_layout;

}  // namespace

// The first monitor unplugged: the second is now the only one, and what
// covered it still does (the presenter's windows are placed from the first
// monitor's corner, which moved).
TEST_F(TwoMonitorScreenTest, AfterTheFirstMonitorGoesTheOtherStaysCovered) {
  ASSERT_EQ(GetSystemMetrics(SM_CMONITORS), 2);
  HWND left = CreateWindowEx(WS_EX_TOOLWINDOW, u"Left", u"", WS_POPUP | WS_VISIBLE, 0, 0, 1920,
                             1080, nullptr, nullptr);
  HWND right = CreateWindowEx(WS_EX_TOOLWINDOW, u"Right", u"", WS_POPUP | WS_VISIBLE, 1920, 0,
                              1920, 1080, nullptr, nullptr);
  Fill(left, kRed, RECT{0, 0, 1920, 1080});
  Fill(right, 0xFF00FF00u, RECT{0, 0, 1920, 1080});
  const ::Window root = DefaultRootWindow(m_x);
  ASSERT_TRUE(WaitFor(root, 100, 100, 0xFF0000));
  ASSERT_TRUE(WaitFor(root, 2000, 100, 0x00FF00));
  // The left monitor goes: the right one is the only monitor, at (0, 0) of
  // the window system, where the program puts its window.
  Relayout({SDL_Rect{1920, 0, 1920, 1080}});
  for (int i = 0; i < 300 && GetSystemMetrics(SM_CMONITORS) != 1; ++i) {
    m_ui.Drain();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(GetSystemMetrics(SM_CMONITORS), 1);
  DestroyWindow(right);
  Fill(left, 0xFF0000FFu, RECT{0, 0, 1920, 1080});
  EXPECT_TRUE(WaitFor(root, 2000, 100, 0x0000FF)) << "the remaining monitor is not covered";
  EXPECT_TRUE(WaitFor(root, 3800, 1000, 0x0000FF));
}

TEST_F(ScreenTest, LayeredWindowOverAnotherShowsBlendedOnScreen) {
  EXPECT_EQ(GetSystemMetrics(SM_CMONITORS), 1);
  EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 1920);
  HWND video = CreateWindowEx(WS_EX_TOOLWINDOW, u"Video", u"", WS_POPUP | WS_VISIBLE, 0, 0, 1920,
                              1080, nullptr, nullptr);
  HWND ui = CreateWindowEx(WS_EX_TOOLWINDOW | WS_EX_LAYERED, u"Ui", u"", WS_POPUP | WS_VISIBLE, 0,
                           0, 1920, 1080, video, nullptr);
  Fill(video, kRed, RECT{0, 0, 1920, 1080});
  Fill(ui, 0, RECT{0, 0, 1920, 1080});
  Fill(ui, 0x80000080u, RECT{100, 100, 300, 300});  // blue at half alpha
  const ::Window root = DefaultRootWindow(m_x);
  EXPECT_TRUE(WaitFor(root, 50, 50, 0xFF0000));
  const uint32_t blended = ScreenPixel(root, 200, 200);
  EXPECT_NEAR(static_cast<int>((blended >> 16) & 0xFF), 127, 1);
  EXPECT_EQ((blended >> 8) & 0xFF, 0u);
  EXPECT_NEAR(static_cast<int>(blended & 0xFF), 128, 1);
  // A partial change reaches the screen too.
  Fill(ui, 0xFF00FF00u, RECT{1000, 500, 1010, 510});
  EXPECT_TRUE(WaitFor(root, 1005, 505, 0x00FF00));
  EXPECT_EQ(ScreenPixel(root, 50, 50), 0xFF0000u);
}

TEST_F(ScreenTest, AnOpaqueWindowOverTheMonitorShowsItsScatteredChanges) {
  uint32_t colour = 0xFF0000FFu;
  HWND ui = CreateWindowEx(WS_EX_TOOLWINDOW | WS_EX_LAYERED, u"Ui", u"", WS_POPUP | WS_VISIBLE, 0,
                           0, 1920, 1080, nullptr, [&](HWND h, UINT m, WPARAM w, LPARAM l) {
                             if (m != WM_PAINT) return DefWindowProc(h, m, w, l);
                             PAINTSTRUCT ps;
                             uint8_t* px = BeginPaint(h, &ps);
                             for (int y = ps.rcPaint.top; y < ps.rcPaint.bottom; ++y) {
                               auto* row = reinterpret_cast<uint32_t*>(px + y * ps.stride);
                               for (int x = ps.rcPaint.left; x < ps.rcPaint.right; ++x) {
                                 row[x] = colour;
                               }
                             }
                             ps.opaque = true;
                             EndPaint(h, &ps);
                             return LRESULT(0);
                           });
  const ::Window root = DefaultRootWindow(m_x);
  EXPECT_TRUE(WaitFor(root, 50, 50, 0x0000FF));
  // Two corners change in one turn: both reach the screen, nothing else.
  colour = 0xFF00FF00u;
  const uint64_t direct = GetComposeStats().direct;
  RECT a{10, 10, 40, 40}, b{1880, 1040, 1910, 1070};
  InvalidateRect(ui, &a, FALSE);
  InvalidateRect(ui, &b, FALSE);
  EXPECT_TRUE(WaitFor(root, 1890, 1050, 0x00FF00));
  EXPECT_EQ(ScreenPixel(root, 20, 20), 0x00FF00u);
  EXPECT_EQ(ScreenPixel(root, 960, 540), 0x0000FFu);
  EXPECT_GT(GetComposeStats().direct, direct) << "presented from the window's pixels";
  DestroyWindow(ui);
}

// A video frame written in place on another thread reaches the screen from
// the memory it was written into, under the user interface's window, whose
// drawing is composed over it; the next frame replaces it.
TEST_F(ScreenTest, AVideoFrameWrittenInPlaceShowsUnderTheWindowAboveIt) {
  HWND video = CreateWindowEx(WS_EX_TOOLWINDOW, u"Video", u"", WS_POPUP | WS_VISIBLE, 0, 0, 1920,
                              1080, nullptr, nullptr);
  HWND ui = CreateWindowEx(WS_EX_TOOLWINDOW | WS_EX_LAYERED, u"Ui", u"", WS_POPUP | WS_VISIBLE, 0,
                           0, 1920, 1080, video, nullptr);
  Fill(ui, 0, RECT{0, 0, 1920, 1080});
  Fill(ui, 0x80000080u, RECT{100, 100, 300, 300});  // blue at half alpha
  auto write = [&](uint32_t colour) {
    std::thread player([&] {
      VideoFrameWriter frame(video);
      ASSERT_TRUE(frame.ok());
      std::fill_n(reinterpret_cast<uint32_t*>(frame.pixels()), 1920 * 1080, colour);
      EXPECT_TRUE(frame.Commit());
    });
    player.join();
  };
  write(kRed);
  const ::Window root = DefaultRootWindow(m_x);
  EXPECT_TRUE(WaitFor(root, 1500, 800, 0xFF0000));
  const uint32_t blended = ScreenPixel(root, 200, 200);
  EXPECT_NEAR(static_cast<int>((blended >> 16) & 0xFF), 127, 1);
  EXPECT_NEAR(static_cast<int>(blended & 0xFF), 128, 1);
  const uint64_t shownAlone = GetComposeStats().video;
  write(0xFF00FF00u);
  EXPECT_TRUE(WaitFor(root, 1500, 800, 0x00FF00));
  EXPECT_GT(GetComposeStats().video, shownAlone);
  const uint32_t over = ScreenPixel(root, 200, 200);
  EXPECT_NEAR(static_cast<int>((over >> 8) & 0xFF), 127, 1);
  EXPECT_NEAR(static_cast<int>(over & 0xFF), 128, 1);
  DestroyWindow(video);
}

TEST_F(ScreenTest, PreviewDrawsInsideAForeignWindowAndFollowsItsSize) {
  const ::Window root = DefaultRootWindow(m_x);
  ::Window parent = XCreateSimpleWindow(m_x, root, 10, 10, 320, 240, 0, 0, 0);
  XMapWindow(m_x, parent);
  XSync(m_x, False);
  HWND preview = reinterpret_cast<HWND>(static_cast<uintptr_t>(parent));
  HWND child = CreateWindowEx(0, u"Preview", u"", WS_CHILD | WS_VISIBLE, 0, 0, 320, 240, preview,
                              nullptr);
  ASSERT_TRUE(child);
  RECT r;
  ASSERT_TRUE(GetWindowRect(preview, &r));
  EXPECT_EQ(r, (RECT{0, 0, 320, 240}));
  Fill(child, kRed, RECT{0, 0, 320, 240});
  EXPECT_TRUE(WaitFor(parent, 100, 100, 0xFF0000));

  XResizeWindow(m_x, parent, 640, 480);
  XSync(m_x, False);
  bool resized = false;
  for (int i = 0; i < 300 && !resized; ++i) {
    m_ui.Drain();
    resized = GetWindowRect(preview, &r) && r == RECT{0, 0, 640, 480};
    if (!resized) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(resized);

  // The host closes the preview: our window inside it goes too.
  XDestroyWindow(m_x, parent);
  XSync(m_x, False);
  bool gone = false;
  for (int i = 0; i < 300 && !gone; ++i) {
    m_ui.Drain();
    gone = !IsWindow(child);
    if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(gone);
}
