/*
 * Helpers for waiting on a running player from thread 0: PumpUntil drains the UI fixture
 * repeatedly, and ComposedPictureHash turns the first monitor's freshly composed picture into one
 * comparable number.
 */
#include "tests/player_control/screen_wait.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/winsys/winsys.h"

namespace player_control_test {

// Drains before each check, so callbacks queued for thread 0 have run when done() is tested; gives
// up after 30 seconds, polling every 2 ms.
bool PumpUntil(vesk_test::UiThreadFixture& ui, const std::function<bool()>& done) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (;;) {
    ui.Drain();
    if (done()) return true;
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

uint64_t ComposedPictureHash() {
  winsys::ComposeNow();
  winsys::Image image;
  EXPECT_TRUE(winsys::CaptureMonitor(0, &image));
  // This is FNV-1a over every pixel, so callers detect a change of picture by comparing hashes.
  uint64_t h = 1469598103934665603ull;
  for (uint32_t p : image.pixels) h = (h ^ p) * 1099511628211ull;
  return h;
}

}  // namespace player_control_test
