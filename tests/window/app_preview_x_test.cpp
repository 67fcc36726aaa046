// A preview on a private X server through the SDL presenter: our window
// inside a foreign X window, which its owner destroys after our picture
// showed in it, while we still draw; the run is ended right then, before
// X's answers to the drawing have been read. Skipped without Xvfb.

#include "tests/window/app_end_fixture.h"
#include "ui_components/windows_manager/windows_manager.h"

// After the test headers: Xlib's macros would clash with them.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace window_test {
namespace {

struct PreviewSeen {
  Display* display = nullptr;
  ::Window host = 0;
  HWND preview = nullptr;
  bool shown = false;
  bool hostDestroyed = false;
};

// Thread 0: once the preview's picture is in the host window, the host's
// owner destroys it as our next picture goes out, and the run ends.
void DestroyHostOncePainted(PreviewSeen* seen, int triesLeft) {
  XSync(seen->display, False);
  XImage* img = XGetImage(seen->display, seen->host, 4, 4, 1, 1, AllPlanes, ZPixmap);
  if (img) {
    const uint32_t rgb = static_cast<uint32_t>(XGetPixel(img, 0, 0)) & 0xFFFFFF;
    XDestroyImage(img);
    seen->shown = rgb != 0;  // the host is black until we draw
  }
  if (!seen->shown && triesLeft > 0) {
    nbase::ThreadManager::PostDelayedTask(
        [seen, triesLeft] { DestroyHostOncePainted(seen, triesLeft - 1); }, nbase::TimeDelta(10));
    return;
  }
  XDestroyWindow(seen->display, seen->host);
  XSync(seen->display, False);
  seen->hostDestroyed = true;
  winsys::InvalidateRect(seen->preview, nullptr, FALSE);
  winsys::UpdateWindow(seen->preview);
  winsys::ComposeNow();
  nbase::ThreadManager::PostQuit(kThreadUI);
}

void OpenPreviewInside(PreviewSeen* seen) {
  // The full-screen windows of the start-up would cover the host window, and
  // X keeps no picture of what is covered: out of the way with them.
  for (auto* w : qd_comp::WindowsManager::GetInstance()->LiveWindows()) {
    winsys::ShowWindow(w->GetHWND(), SW_HIDE);
  }
  const HWND host = reinterpret_cast<HWND>(static_cast<uintptr_t>(seen->host));
  auto* main = new TestWindowBase(u"main", u"mainwin.xml", true);
  HWND hMain = main->Create(host, u"main", WS_CHILD | WS_VISIBLE, 0, false,
                            RECT{0, 0, kScreenW / 2, kScreenH / 2});
  winsys::ShowWindow(hMain, SW_SHOW);
  seen->preview = hMain;
  nbase::ThreadManager::PostTask(kThreadUI, [seen] { DestroyHostOncePainted(seen, 300); });
}

void RunPreviewUntilHostGoes(const std::string& display) {
  setenv("DISPLAY", display.c_str(), 1);
  setenv("VESK_PRESENTER", "sdl", 1);
  unsetenv("WAYLAND_DISPLAY");
  PreviewSeen seen;
  seen.display = XOpenDisplay(display.c_str());
  if (!seen.display) std::exit(3);
  seen.host = XCreateSimpleWindow(seen.display, DefaultRootWindow(seen.display), 0, 0,
                                  kScreenW / 2, kScreenH / 2, 0, 0, 0);
  XMapWindow(seen.display, seen.host);
  XSync(seen.display, False);
  const bool ended = RunApplicationUntilItEnds([&seen] { OpenPreviewInside(&seen); });
  XCloseDisplay(seen.display);
  if (!ended) std::exit(5);
  std::exit(seen.shown && seen.hostDestroyed ? 0 : 4);
}

TEST_F(ApplicationEnd, APreviewWhoseHostWindowIsDestroyedEndsCleanly) {
  Xvfb x;
  if (!x.Start()) GTEST_SKIP() << "Xvfb is not available";
  // In a child process, so that Xlib ending it shows as its exit status.
  EXPECT_EXIT(RunPreviewUntilHostGoes(x.display()), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace window_test
