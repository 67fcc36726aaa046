#pragma once
// The whole way from windows on the screen to the end of the process's UI
// loop: the application starts the kit on the window system, windows of our
// skins show the default background, closing them all ends the loop through
// the quit request and the shut-down runs to its end. Each run closes the
// window registry for good, so each lives in a test program of its own.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "VeskScreenSaver/Application.h"
#include "platform/winsys/winsys.h"
#include "tests/window/window_fixture.h"

extern char** environ;

namespace window_test {

constexpr int kScreenW = 640;
constexpr int kScreenH = 360;

// A private X server on a display it picks itself; stopped with the object.
class Xvfb {
 public:
  bool Start() {
    const char* path = "/usr/bin/Xvfb";
    if (access(path, X_OK) != 0) return false;
    int fds[2];
    if (pipe(fds) != 0) return false;
    const std::string screen = std::to_string(kScreenW) + "x" + std::to_string(kScreenH) + "x24";
    const char* argv[] = {path, "-displayfd", "3", "-screen", "0", screen.c_str(),
                          "-nolisten", "tcp", nullptr};
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 3);
    if (posix_spawn(&m_pid, path, &fa, nullptr, const_cast<char**>(argv), environ) != 0) {
      m_pid = -1;
    }
    posix_spawn_file_actions_destroy(&fa);
    close(fds[1]);
    pollfd p{fds[0], POLLIN, 0};
    char c;
    while (m_pid > 0 && poll(&p, 1, 20000) > 0 && read(fds[0], &c, 1) == 1 && c != '\n') {
      m_display += c;
    }
    close(fds[0]);
    if (m_display.empty()) return false;
    m_display = ":" + m_display;
    return true;
  }
  ~Xvfb() {
    if (m_pid <= 0) return;
    kill(m_pid, SIGTERM);
    waitpid(m_pid, nullptr, 0);
  }
  const std::string& display() const { return m_display; }

 private:
  pid_t m_pid = -1;
  std::string m_display;
};

struct Seen {
  std::atomic<bool> opened{false};
  uint32_t skyPixel = 0;
  uint32_t hillPixel = 0;
  bool ownerRegistered = false;
  bool mainRegistered = false;
  // When set: asked on thread 0 until it answers true (or gives up) before
  // the windows close; the answer is kept.
  std::function<bool(uint32_t skyPixel)> onScreen;
  bool shownOnScreen = false;
};

// Asks seen->onScreen every 10 ms, up to 300 times, then ends the screensaver.
inline void WaitForScreenThenEnd(Seen* seen, int triesLeft) {
  if (seen->onScreen && !seen->shownOnScreen && triesLeft > 0) {
    seen->shownOnScreen = seen->onScreen(seen->skyPixel);
    if (!seen->shownOnScreen) {
      nbase::ThreadManager::PostDelayedTask(
          [seen, triesLeft] { WaitForScreenThenEnd(seen, triesLeft - 1); },
          nbase::TimeDelta(10));
      return;
    }
  }
  qd_comp::WindowsManager::GetInstance()->DestroyAllWindows();
}

// On thread 0 inside the application's loop: the two windows of the main
// monitor, as the start-up makes them, then their picture, then the end.
inline void OpenWindowsThenEnd(Seen* seen) {
  // The application's start-up has made them already.
  auto* owner = qd_comp::WindowsManager::GetInstance()->FindWindowById(u"main_owner");
  auto* main = qd_comp::WindowsManager::GetInstance()->FindWindowById(u"main");
  HWND hOwner = owner ? owner->GetHWND() : nullptr;
  HWND hMain = main ? main->GetHWND() : nullptr;
  seen->ownerRegistered = qd_comp::WindowsManager::GetInstance()->FindWindowById(u"main_owner");
  seen->mainRegistered = qd_comp::WindowsManager::GetInstance()->FindWindowById(u"main");
  seen->opened = true;
  nbase::ThreadManager::PostTask(kThreadUI, [seen, hOwner, hMain] {
    winsys::UpdateWindow(hOwner);
    winsys::UpdateWindow(hMain);
    winsys::ComposeNow();
    winsys::Image picture;
    if (winsys::CaptureMonitor(0, &picture)) {
      seen->skyPixel = picture.at(4, 4);
      seen->hillPixel = picture.at(kScreenW / 2, kScreenH - 2);
    }
    WaitForScreenThenEnd(seen, 300);
  });
}

class ApplicationEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("XDG_DATA_HOME", m_data.path().c_str(), 1);
    setenv("VESK_MONITORS", (std::to_string(kScreenW) + "x" + std::to_string(kScreenH) + "+0+0").c_str(), 1);
    qd_comp::CefManager::SetQuitForTesting(nullptr);
  }

  // Runs the application on this thread until its loop ends; false when it
  // had to be stopped from outside.
  bool RunApplication(Seen* seen) {
    Application app;
    std::atomic<bool> ended{false};
    std::atomic<bool> forced{false};
    std::thread driver([&] {
      while (!nbase::ThreadManager::IsRegistered(kThreadReport) && !ended) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      nbase::ThreadManager::PostTask(kThreadUI, [seen] { OpenWindowsThenEnd(seen); });
      // A loop that never ends fails the test instead of hanging it.
      for (int i = 0; i < 2000 && !ended; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      if (!ended) {
        forced = true;
        nbase::ThreadManager::PostQuit(kThreadUI);
      }
    });
    app.RunOnCurrentThreadWithLoop(nbase::LoopType::kUI);
    ended = true;
    driver.join();
    return !forced;
  }

  void ExpectEndedCleanly(const Seen& seen) {
    EXPECT_TRUE(seen.opened);
    EXPECT_TRUE(seen.ownerRegistered);
    EXPECT_TRUE(seen.mainRegistered);
    // The default background: an opaque blue sky above darker hills.
    EXPECT_EQ(seen.skyPixel >> 24, 0xFFu) << std::hex << seen.skyPixel;
    EXPECT_GT(seen.skyPixel & 0xFF, (seen.skyPixel >> 16) & 0xFF) << std::hex << seen.skyPixel;
    EXPECT_LT(seen.hillPixel & 0xFF, seen.skyPixel & 0xFF) << std::hex << seen.hillPixel;
    EXPECT_TRUE(WindowRegistryById().empty());
    EXPECT_TRUE(qd_comp::WindowsManager::GetInstance()->LiveWindows().empty());
    // The shut-down ran through: the window system is gone and every thread,
    // the UI thread last, has left the thread manager.
    EXPECT_FALSE(winsys::IsStarted());
    for (int id : {kThreadGlobalMisc, kThreadGlobalMisc2, kThreadDownload, kThreadReport, kThreadUI}) {
      EXPECT_FALSE(nbase::ThreadManager::IsRegistered(id)) << id;
    }
  }

  vesk_test::TempDir m_data;
};

}  // namespace window_test
