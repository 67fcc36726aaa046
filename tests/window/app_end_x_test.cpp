// On a private X server through the SDL presenter; skipped without Xvfb.

#include "tests/window/app_end_fixture.h"

// After the test headers: Xlib's macros would clash with them.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace window_test {
namespace {

TEST_F(ApplicationEnd, OnAnXServerTheSameWayEnds) {
  Xvfb x;
  if (!x.Start()) GTEST_SKIP() << "Xvfb is not available";
  const char* old = std::getenv("DISPLAY");
  const std::string oldDisplay = old ? old : "";
  setenv("DISPLAY", x.display().c_str(), 1);
  setenv("VESK_PRESENTER", "sdl", 1);
  unsetenv("WAYLAND_DISPLAY");
  Display* display = XOpenDisplay(x.display().c_str());
  ASSERT_NE(display, nullptr);
  Seen seen;
  // The X server's own picture of the screen shows the composed background.
  seen.onScreen = [display](uint32_t sky) {
    XSync(display, False);
    XImage* img = XGetImage(display, DefaultRootWindow(display), 4, 4, 1, 1, AllPlanes, ZPixmap);
    if (!img) return false;
    const uint32_t rgb = static_cast<uint32_t>(XGetPixel(img, 0, 0)) & 0xFFFFFF;
    XDestroyImage(img);
    return rgb == (sky & 0xFFFFFF);
  };
  const bool ended = RunApplication(&seen);
  XCloseDisplay(display);
  unsetenv("VESK_PRESENTER");
  if (oldDisplay.empty()) {
    unsetenv("DISPLAY");
  } else {
    setenv("DISPLAY", oldDisplay.c_str(), 1);
  }
  EXPECT_TRUE(ended) << "the quit request did not end the UI loop";
  EXPECT_TRUE(seen.shownOnScreen) << "the X server never showed the background";
  ExpectEndedCleanly(seen);
}

}  // namespace
}  // namespace window_test
