// The built screensaver showing a cached 3840x2160 JPEG still, headless:
//   BM_DecodeAlone           decoding the file alone (the reference)
//   BM_ExecToFirstPicture    from exec to the first composed picture
//   BM_ExecFloor             from exec to the end of a program that does
//                            nothing, linked with the same libraries
//   BM_Resident              resident memory once the still is on every
//                            monitor: two 3840x2160 monitors beside one
//                            1920x1080 (counter rss_mb)
// The program is driven through its headless test port.

#include <benchmark/benchmark.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>

#include "platform/profile/profile.h"
#include "platform/ui/image.h"
#include "tests/support/test_media.h"
#include "tests/support/test_support.h"

namespace {

using Clock = std::chrono::steady_clock;

struct World {
  vesk_test::TempDir root;
  std::string jpeg;
  World() {
    jpeg = root.file("still4k.jpg");
    vesk_test::WriteFile(jpeg, vesk_test::EncodeJpeg(3840, 2160, 90, [](int x, int y) {
                           return static_cast<uint32_t>(((x / 15) & 0xFF) << 16 |
                                                        ((y / 9) & 0xFF) << 8 | 0x60);
                         }));
    const std::string ini = root.file("data/砚舟壁纸/VOROZUZ/config/vesk.ini");
    std::filesystem::create_directories(std::filesystem::path(ini).parent_path());
    profile::WriteStrings("lockscreen",
                          {{"ssPath", jpeg}, {"ssId", "1"}, {"ssUrl", "https://x/1.jpg"},
                           {"ssVoiced", "0"}},
                          ini);
    std::filesystem::create_directories(root.file("run"));
  }
  std::string Socket() const { return root.file("run/ctl"); }
  std::map<std::string, std::string> Env(const std::string& monitors) const {
    return {{"XDG_DATA_HOME", root.file("data")},   {"XDG_CONFIG_HOME", root.file("config")},
            {"XDG_RUNTIME_DIR", root.file("run")},  {"HOME", root.file("home")},
            {"DISPLAY", ""},                        {"WAYLAND_DISPLAY", ""},
            {"VESK_PRESENTER", "headless"},         {"VESK_MONITORS", monitors},
            {"VESK_HEADLESS_CONTROL", Socket()},    {"VESK_HOSTS", "stat=127.0.0.1:9,wallpaper=127.0.0.1:9,image=127.0.0.1:9,info=127.0.0.1:9"},
            {"SDL_AUDIODRIVER", "dummy"}};
  }
  std::string Command(const std::string& line) const {
    return vesk_test::TestPortCommand(Socket(), line);
  }
  // Waits for the first presented picture: asks the port until it is up, in
  // one connection answered once the picture is out, so that the program is
  // not polled while it starts. False when `limit` from start passes first.
  bool WaitPresented(Clock::time_point start, std::chrono::seconds limit) const {
    while (Clock::now() - start < limit) {
      if (Command("presented") == "ok") return true;
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    return false;
  }
};

World& TheWorld() {
  static World world;
  return world;
}

void BM_DecodeAlone(benchmark::State& state) {
  const std::string& jpeg = TheWorld().jpeg;
  for (auto _ : state) {
    auto image = ui::ImageFileLoader::Load(jpeg, false, nullptr, false);
    benchmark::DoNotOptimize(image);
  }
}
BENCHMARK(BM_DecodeAlone)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

void BM_ExecToFirstPicture(benchmark::State& state) {
  World& w = TheWorld();
  for (auto _ : state) {
    const auto start = Clock::now();
    double seconds = 0;
    vesk_test::RunProgram(vesk_test::ScreensaverExe(), {}, w.Env("1920x1080+0+0"), 30000,
                          [&](int) {
                            w.WaitPresented(start, std::chrono::seconds(20));
                            seconds = std::chrono::duration<double>(Clock::now() - start).count();
                            w.Command("key 27");
                          });
    state.SetIterationTime(seconds);
  }
}
BENCHMARK(BM_ExecToFirstPicture)->Unit(benchmark::kMillisecond)->Iterations(5)->UseManualTime();

void BM_ExecFloor(benchmark::State& state) {
  char program[] = EXEC_FLOOR;
  char* argv[] = {program, nullptr};
  char* envp[] = {nullptr};
  for (auto _ : state) {
    pid_t pid = -1;
    if (posix_spawn(&pid, program, nullptr, nullptr, argv, envp) != 0) {
      state.SkipWithError("the floor program does not start");
      return;
    }
    int status = 0;
    waitpid(pid, &status, 0);
  }
}
BENCHMARK(BM_ExecFloor)->Unit(benchmark::kMillisecond)->Iterations(20)->UseRealTime();

long ResidentKb(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.compare(0, 6, "VmRSS:") == 0) return std::stol(line.substr(6));
  }
  return -1;
}

void BM_Resident(benchmark::State& state, const char* monitors) {
  World& w = TheWorld();
  long kb = 0;
  for (auto _ : state) {
    vesk_test::RunProgram(vesk_test::ScreensaverExe(), {}, w.Env(monitors), 30000, [&](int pid) {
      w.WaitPresented(Clock::now(), std::chrono::seconds(20));
      // The secondary windows come with the first monitor check, 2 s in.
      std::this_thread::sleep_for(std::chrono::milliseconds(3000));
      w.Command("stats");
      kb = ResidentKb(pid);
      w.Command("key 27");
    });
  }
  state.counters["rss_mb"] = static_cast<double>(kb) / 1024.0;
}
BENCHMARK_CAPTURE(BM_Resident, one_1920x1080, "1920x1080+0+0")->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_Resident, two_3840x2160, "3840x2160+0+0,3840x2160+3840+0")
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

}  // namespace
