// Headless: the window system keeps the composed picture in memory only.

#include "tests/window/app_end_fixture.h"

namespace window_test {
namespace {

TEST_F(ApplicationEnd, HeadlessWindowsShowTheBackgroundAndClosingThemEndsTheLoop) {
  setenv("VESK_PRESENTER", "headless", 1);
  Seen seen;
  EXPECT_TRUE(RunApplication(&seen)) << "the quit request did not end the UI loop";
  unsetenv("VESK_PRESENTER");
  ExpectEndedCleanly(seen);
}

}  // namespace
}  // namespace window_test
