// On a private X server through the SDL presenter; skipped without Xvfb.

#include "tests/window/app_end_fixture.h"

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
  Seen seen;
  const bool ended = RunApplication(&seen);
  unsetenv("VESK_PRESENTER");
  if (oldDisplay.empty()) {
    unsetenv("DISPLAY");
  } else {
    setenv("DISPLAY", oldDisplay.c_str(), 1);
  }
  EXPECT_TRUE(ended) << "the quit request did not end the UI loop";
  ExpectEndedCleanly(seen);
}

}  // namespace
}  // namespace window_test
