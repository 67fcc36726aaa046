// The built screensaver on an X server with several monitors side by side,
// as a real multi-monitor desktop has them: one screen, one RandR output per
// monitor (Xorg with the dummy video driver, no hardware). Monitors of other
// aspects show the wallpaper in its own shape, also one plugged in while it
// runs, and the main monitor keeps its clock and buttons.

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/profile/profile.h"
#include "tests/support/test_media.h"
#include "tests/support/test_support.h"
#include "tests/support/xvfb.h"

// After the tests' headers: Xlib's macros would clash with theirs.
#include "tests/support/x_screen.h"

namespace {

constexpr const char* kXorg = "/usr/bin/Xorg";
constexpr const char* kDummyDriver = "/usr/lib/xorg/modules/drivers/dummy_drv.so";
constexpr const char* kXrandr = "/usr/bin/xrandr";
// Every wait polls for its condition this long at most: a loaded machine
// may take many seconds to start a server or the program.
constexpr auto kPatience = std::chrono::seconds(30);

struct Rect {
  int x, y, w, h;
};

// A modeline at 60 Hz that the dummy driver accepts, for a w x h monitor.
std::string Modeline(int w, int h) {
  const int hs = w + w / 20, he = hs + w / 12, ht = he + w / 10;
  const int vs = h + 3, ve = vs + 5, vt = ve + h / 30 + 10;
  char clock[32];
  std::snprintf(clock, sizeof clock, "%.2f", ht * static_cast<double>(vt) * 60 / 1e6);
  return std::string(clock) + " " + std::to_string(w) + " " + std::to_string(hs) + " " +
         std::to_string(he) + " " + std::to_string(ht) + " " + std::to_string(h) + " " +
         std::to_string(vs) + " " + std::to_string(ve) + " " + std::to_string(vt);
}

// An Xorg of the dummy driver with the given monitors left to right from
// (0, 0), the first primary, on a display it picks itself; stopped, and its
// folder removed, with the object.
class MultiheadX {
 public:
  static bool Available() {
    return geteuid() == 0 && access(kXorg, X_OK) == 0 && access(kDummyDriver, R_OK) == 0 &&
           access(kXrandr, X_OK) == 0;
  }

  bool Start(const std::vector<Rect>& monitors) {
    const std::string conf = m_dir.file("xorg.conf");
    if (!vesk_test::WriteFile(conf, Config(monitors))) return false;
    int fds[2];
    if (pipe(fds) != 0) return false;
    const std::string log = m_dir.file("xorg.log");
    const char* argv[] = {kXorg, "-displayfd", "3", "-noreset", "+extension", "RANDR",
                          "-config", conf.c_str(), "-logfile", log.c_str(), "-novtswitch",
                          "-sharevts", "-nolisten", "tcp", nullptr};
    m_pid = fork();
    if (m_pid == 0) {
      // The server ends with the test, however the test ends.
      prctl(PR_SET_PDEATHSIG, SIGTERM);
      close(fds[0]);
      const int null = open("/dev/null", O_RDWR);
      dup2(null, 0);
      dup2(null, 1);
      dup2(null, 2);
      dup2(fds[1], 3);
      execv(kXorg, const_cast<char**>(argv));
      _exit(127);
    }
    close(fds[1]);
    if (m_pid < 0) {
      close(fds[0]);
      return false;
    }
    m_display = vesk_test::ReadDisplay(
        fds[0], static_cast<int>(
                    std::chrono::duration_cast<std::chrono::milliseconds>(kPatience).count()));
    close(fds[0]);
    return !m_display.empty();
  }

  ~MultiheadX() {
    if (m_pid <= 0) return;
    kill(m_pid, SIGTERM);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (waitpid(m_pid, nullptr, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > end) {
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  const std::string& display() const { return m_display; }
  std::string Log() const { return vesk_test::ReadFile(m_dir.file("xorg.log")); }

  // Output DUMMY<index> comes on as a w x h monitor at (x, 0), as when a
  // monitor is plugged in.
  bool Plug(int index, const Rect& r) {
    const std::string output = "DUMMY" + std::to_string(index);
    const std::string mode = "plug" + std::to_string(r.w) + "x" + std::to_string(r.h);
    std::vector<std::string> newmode{"--newmode", mode};
    std::istringstream line(Modeline(r.w, r.h));
    for (std::string field; line >> field;) newmode.push_back(field);
    newmode.insert(newmode.end(), {"+hsync", "+vsync"});
    // The query probes the outputs: only then do clients hear that the
    // output is connected.
    return Xrandr(newmode) && Xrandr({"--addmode", output, mode}) &&
           Xrandr({"--output", output, "--mode", mode, "--pos",
                   std::to_string(r.x) + "x" + std::to_string(r.y)}) &&
           Xrandr({"--query"});
  }

 private:
  bool Xrandr(const std::vector<std::string>& args) const {
    auto r = vesk_test::RunProgram(kXrandr, args, {{"DISPLAY", m_display}}, 30000);
    EXPECT_EQ(r.exitCode, 0) << "xrandr " << args.front() << ": " << r.err;
    return r.exitCode == 0;
  }

  // The configuration the shared multihead tool writes, for these monitors;
  // the virtual screen leaves room for monitors plugged in later.
  static std::string Config(const std::vector<Rect>& monitors) {
    std::string c =
        "Section \"ServerFlags\"\n"
        "  Option \"AutoAddDevices\" \"false\"\n"
        "  Option \"AutoAddGPU\" \"false\"\n"
        "  Option \"DontVTSwitch\" \"true\"\n"
        "EndSection\n"
        "Section \"Device\"\n"
        "  Identifier \"dummy0\"\n"
        "  Driver \"dummy\"\n"
        "  VideoRam 512000\n";
    for (size_t i = 0; i < monitors.size(); ++i) {
      c += "  Option \"Monitor-DUMMY" + std::to_string(i) + "\" \"mon" + std::to_string(i) + "\"\n";
    }
    c += "EndSection\n";
    for (size_t i = 0; i < monitors.size(); ++i) {
      const Rect& m = monitors[i];
      const std::string name = std::to_string(m.w) + "x" + std::to_string(m.h);
      c += "Section \"Monitor\"\n"
           "  Identifier \"mon" + std::to_string(i) + "\"\n"
           "  HorizSync 5.0-1000.0\n"
           "  VertRefresh 5.0-200.0\n"
           "  Modeline \"" + name + "\" " + Modeline(m.w, m.h) + " +hsync +vsync\n"
           "  Option \"PreferredMode\" \"" + name + "\"\n"
           "  Option \"Position\" \"" + std::to_string(m.x) + " " + std::to_string(m.y) + "\"\n" +
           (i == 0 ? "  Option \"Primary\" \"true\"\n" : "  Option \"Enable\" \"true\"\n") +
           "EndSection\n";
    }
    c +=
        "Section \"Screen\"\n"
        "  Identifier \"screen0\"\n"
        "  Device \"dummy0\"\n"
        "  Monitor \"mon0\"\n"
        "  DefaultDepth 24\n"
        "  SubSection \"Display\"\n"
        "    Depth 24\n"
        "    Virtual 3840 2160\n"
        "  EndSubSection\n"
        "EndSection\n";
    return c;
  }

  vesk_test::TempDir m_dir;
  pid_t m_pid = -1;
  std::string m_display;
};

// Xlib's own handler ends the process: a read of a rectangle that is not
// (yet) on the screen only fails.
int IgnoreXError(Display*, XErrorEvent*) { return 0; }

bool White(uint32_t p) {
  return ((p >> 16) & 0xFF) >= 0xF0 && ((p >> 8) & 0xFF) >= 0xF0 && (p & 0xFF) >= 0xF0;
}

// White pixels (text, icons) in part of a monitor's picture.
int WhiteIn(const vesk_test::XShot& s, int left, int top, int right, int bottom) {
  int n = 0;
  for (int y = top; y < bottom; ++y) {
    for (int x = left; x < right; ++x) n += White(s.at(x, y));
  }
  return n;
}

class MultiheadOnX : public ::testing::Test {
 protected:
  // 16:9 like the primary monitor: the others cut it to their own aspect.
  static constexpr int kStillW = 1280;
  static constexpr int kStillH = 720;

  void SetUp() override {
    if (!MultiheadX::Available()) {
      GTEST_SKIP() << "needs root, Xorg with the dummy driver and xrandr";
    }
    XSetErrorHandler(IgnoreXError);
    const std::string still = m_root.file("disc.jpg");
    vesk_test::WriteFile(still, vesk_test::EncodeJpeg(kStillW, kStillH, 95,
                                                      vesk_test::DiscOnField(kStillW, kStillH)));
    const std::string ini = m_root.file("data/砚舟壁纸/VOROZUZ/config/vesk.ini");
    std::filesystem::create_directories(std::filesystem::path(ini).parent_path());
    profile::WriteStrings("lockscreen", {{"ssPath", still}, {"ssId", "1"}, {"ssUrl", "u"}}, ini);
  }

  // Polls the monitor's picture until the disc on it is round and as large
  // as the still filled to that monitor makes it; what was seen last.
  vesk_test::Extent WaitForRoundDisc(Display* display, const Rect& m, const std::string& name) {
    const double want = vesk_test::FilledDiscDiameter(kStillW, kStillH, m.w, m.h);
    vesk_test::XShot shot;
    vesk_test::Extent seen;
    const auto end = std::chrono::steady_clock::now() + kPatience;
    while (std::chrono::steady_clock::now() < end) {
      if (vesk_test::GrabRoot(display, m.x, m.y, m.w, m.h, &shot)) {
        seen = vesk_test::DiscExtent([&](int x, int y) { return shot.at(x, y); }, 0, 0, m.w, m.h);
        if (std::abs(seen.width - want) <= 3 && std::abs(seen.height - want) <= 3) break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    vesk_test::KeepShot(shot, name);
    EXPECT_NEAR(seen.width, want, 3) << name;
    EXPECT_NEAR(seen.height, want, 3) << name;
    return seen;
  }

  // The main monitor's clock (white text in its lower left quarter) and its
  // button row (white icons in its upper right quarter).
  void ExpectClockAndButtons(Display* display, const Rect& m) {
    vesk_test::XShot shot;
    int clock = 0, buttons = 0;
    const auto end = std::chrono::steady_clock::now() + kPatience;
    while (std::chrono::steady_clock::now() < end && (clock < 40 || buttons < 40)) {
      if (vesk_test::GrabRoot(display, m.x, m.y, m.w, m.h, &shot)) {
        clock = WhiteIn(shot, 0, m.h / 2, m.w / 2, m.h);
        buttons = WhiteIn(shot, m.w / 2, 0, m.w, m.h / 2);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_GE(clock, 40) << "no clock on the main monitor";
    EXPECT_GE(buttons, 40) << "no buttons on the main monitor";
  }

  std::map<std::string, std::string> Env(const std::string& display) const {
    return {{"DISPLAY", display},
            {"XDG_DATA_HOME", m_root.file("data")},
            {"VESK_PRESENTER", "sdl"},
            {"SDL_AUDIODRIVER", "dummy"},
            {"VESK_HOSTS",
             "stat=127.0.0.1:9,wallpaper=127.0.0.1:9,image=127.0.0.1:9,info=127.0.0.1:9"}};
  }

  vesk_test::TempDir m_root;
};

TEST_F(MultiheadOnX, EveryMonitorShowsTheStillInItsOwnShapeAlsoOnePluggedInWhileRunning) {
  const Rect primary{0, 0, 1280, 720}, square{1280, 0, 640, 512}, plugged{1920, 0, 800, 600};
  MultiheadX x;
  ASSERT_TRUE(x.Start({primary, square})) << x.Log();
  Display* display = XOpenDisplay(x.display().c_str());
  ASSERT_NE(display, nullptr);
  auto r = vesk_test::RunScreensaver(
      {}, Env(x.display()), 110000, [&](int pid) {
        WaitForRoundDisc(display, primary, "multihead_primary");
        ExpectClockAndButtons(display, primary);
        WaitForRoundDisc(display, square, "multihead_5x4");
        if (x.Plug(2, plugged)) {
          WaitForRoundDisc(display, plugged, "multihead_plugged_4x3");
          WaitForRoundDisc(display, square, "multihead_5x4_after");
          WaitForRoundDisc(display, primary, "multihead_primary_after");
          ExpectClockAndButtons(display, primary);
        }
        kill(pid, SIGTERM);
      });
  XCloseDisplay(display);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  if (HasFailure()) {
    ADD_FAILURE() << "the program's log:\n"
                  << vesk_test::ReadFile(m_root.file("data/砚舟壁纸/VOROZUZ/logs/screen.dat"))
                  << "\nXorg's log:\n"
                  << x.Log();
  }
}

}  // namespace
