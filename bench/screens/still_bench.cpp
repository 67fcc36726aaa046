// A still wallpaper on screen, full screen 1920x1080 under Xvfb: the CPU
// time of the showing process and of the X server together per second of
// wall time (counter cpu_s_per_s), for the screensaver beside feh showing
// the same image.
// VESK_IDLE_SECONDS sets the measured span (default 60).

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/process.h"
#include "platform/profile/profile.h"
#include "tests/support/test_media.h"
#include "tests/support/test_support.h"
#include "tests/support/xvfb.h"

namespace {

// The measured span in seconds: at least 1 when VESK_IDLE_SECONDS is set (a non-number or a
// negative reads as 1), 60 when it is unset.
int Seconds() { return vesk_bench::EnvSeconds("VESK_IDLE_SECONDS", 60); }

using vesk_bench::Spawn;
using vesk_bench::Stop;

// Each benchmark keeps one of these as a function-local static, so the image and the ini are
// written once per benchmark and stay on disk for every iteration.
struct Still {
  vesk_test::TempDir root;
  std::string jpeg;
  Still() {
    jpeg = root.file("still.jpg");
    vesk_test::WriteFile(jpeg, vesk_test::EncodeJpeg(1920, 1080, 90, [](int x, int y) {
                           // Red grows with x in steps of 8 pixels and green with y in steps of 5,
                           // so the image is a smooth gradient rather than one flat colour.
                           return static_cast<uint32_t>(((x / 8) & 0xFF) << 16 | ((y / 5) & 0xFF) << 8 | 0x40);
                         }));
    // The path lies under root/data, the directory BM_IdleStill_Screensaver passes as
    // XDG_DATA_HOME, so the screensaver reads this ini.
    const std::string ini = root.file("data/砚舟壁纸/VOROZUZ/config/vesk.ini");
    std::filesystem::create_directories(std::filesystem::path(ini).parent_path());
    profile::WriteStrings("lockscreen", {{"ssPath", jpeg}, {"ssId", "1"}, {"ssUrl", "u"}}, ini);
  }
};

void Measure(benchmark::State& state, const std::vector<std::string>& args,
             const std::vector<std::string>& env) {
  // Each iteration brings up its own Xvfb; the server is torn down when x leaves scope, after Stop
  // has ended the client.
  for (auto _ : state) {
    vesk_test::Xvfb x;
    if (!x.Start(1920, 1080)) {
      state.SkipWithError("Xvfb did not start");
      return;
    }
    std::vector<std::string> e = env;
    e.push_back("DISPLAY=" + x.display());
    const pid_t pid = Spawn(args, e);
    // Settle: start-up, the first picture, the first monitor check.
    std::this_thread::sleep_for(std::chrono::seconds(4));
    // The X server's pid is summed in as well, because drawing work can land in the server rather
    // than in the client.
    const double cpuPerS = vesk_bench::CpuPerSecond({pid, x.pid()}, Seconds());
    Stop(pid);
    state.counters["cpu_s_per_s"] = cpuPerS;
  }
}

void BM_IdleStill_Screensaver(benchmark::State& state) {
  static Still still;
  // The XDG and HOME variables all point inside the fixture's temp directory, so the run reads the
  // ini above instead of any real user's files.
  Measure(state, {vesk_test::ScreensaverExe()},
          {"XDG_DATA_HOME=" + still.root.file("data"), "XDG_CONFIG_HOME=" + still.root.file("config"),
           "XDG_RUNTIME_DIR=" + still.root.file("run"), "HOME=" + still.root.file("home"),
           "VESK_PRESENTER=sdl", "SDL_AUDIODRIVER=dummy",
           "VESK_HOSTS=stat=127.0.0.1:9,wallpaper=127.0.0.1:9,image=127.0.0.1:9,info=127.0.0.1:9"});
}
BENCHMARK(BM_IdleStill_Screensaver)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void BM_IdleStill_Feh(benchmark::State& state) {
  static Still still;
  // feh is looked for at a fixed path here, while Spawn finds "feh" through PATH.
  if (access("/usr/bin/feh", X_OK) != 0) {
    state.SkipWithError("feh is not installed");
    return;
  }
  Measure(state, {"feh", "--fullscreen", "--hide-pointer", still.jpeg}, {});
}
BENCHMARK(BM_IdleStill_Feh)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
