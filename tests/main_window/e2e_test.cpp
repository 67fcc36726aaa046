// The built screensaver from start to end, headless, against the loopback
// catalogue server: the remembered still on screen, "next" changing it, the
// further monitors following, a copy-data command from another process, and
// a key ending it with the ready list's head kept for the next start. The
// test drives the running program through its headless test port.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <cairo.h>

#include "platform/profile/profile.h"
#include "platform/text/textconv.h"
#include "tests/peers/test_server/test_server.h"
#include "tests/player/media.h"
#include "tests/support/test_media.h"
#include "tests/support/test_support.h"

namespace {

constexpr const char* kListPath = "/v2/recommended/wallpaper/list";

// The colours of the served wallpapers, by id.
const std::map<int, uint32_t> kColours = {
    {11, 0x2040F0}, {12, 0x20E040}, {13, 0xF0E020}, {14, 0x20E0E0}, {15, 0xE020E0}};
constexpr uint32_t kRemembered = 0xF02010;

struct Shot {
  int width = 0;
  int height = 0;
  std::vector<uint32_t> pixels;
  uint32_t at(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x] & 0xFFFFFF; }
};

bool Near(uint32_t a, uint32_t b) {
  for (int shift : {0, 8, 16}) {
    const int d = static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF);
    if (d > 40 || d < -40) return false;
  }
  return true;
}

class Screensaver {
 public:
  explicit Screensaver(test_server::Fixture& web) : m_web(web) {
    std::filesystem::create_directories(m_root.file("cache"));
    std::filesystem::create_directories(m_root.file("run"));
    // The image cache root, where the product's settings keep it.
    std::filesystem::create_directories(m_root.file("config/VOROZUZ/registry"));
    vesk_test::WriteFile(m_root.file("config/VOROZUZ/registry/machine.txt"),
                         "[view32:Software\\VOROZUZ]\nimgCachePath=" + m_root.file("cache") + "/\n");
  }

  std::string Log() const {
    return vesk_test::ReadFile(m_root.file("data/砚舟壁纸/VOROZUZ/logs/screen.dat"));
  }
  std::string Ini() const { return m_root.file("data/砚舟壁纸/VOROZUZ/config/vesk.ini"); }
  std::string Socket() const { return m_root.file("run/ctl"); }
  const vesk_test::TempDir& root() const { return m_root; }

  void Remember(const std::string& path, const std::string& id) {
    std::filesystem::create_directories(std::filesystem::path(Ini()).parent_path());
    profile::WriteStrings("lockscreen",
                          {{"ssPath", path}, {"ssId", id}, {"ssUrl", "https://x/" + id + ".jpg"},
                           {"ssVoiced", "0"}},
                          Ini());
  }

  std::map<std::string, std::string> Env(const std::string& monitors) const {
    const auto& s = m_web.server();
    const std::string tls = "127.0.0.1:" + std::to_string(s.HttpsPort());
    const std::string plain = "127.0.0.1:" + std::to_string(s.HttpPort());
    return {{"XDG_DATA_HOME", m_root.file("data")},
            {"XDG_CONFIG_HOME", m_root.file("config")},
            {"XDG_RUNTIME_DIR", m_root.file("run")},
            {"HOME", m_root.file("home")},
            {"DISPLAY", ""},
            {"WAYLAND_DISPLAY", ""},
            {"VESK_PRESENTER", "headless"},
            {"VESK_MONITORS", monitors},
            {"VESK_HEADLESS_CONTROL", Socket()},
            {"VESK_HOSTS", "stat=" + tls + ",wallpaper=" + tls + ",image=" + tls + ",info=" + plain},
            {"SSL_CERT_FILE", m_web.CaFile()},
            {"SDL_AUDIODRIVER", "dummy"}};
  }

  // One command of the test port; "" when the program is not listening.
  std::string Command(const std::string& line) const {
    return vesk_test::TestPortCommand(Socket(), line);
  }

  bool WaitForPort() const {
    for (int i = 0; i < 1000; ++i) {
      if (!Command("stats").empty()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  bool Capture(int monitor, Shot* shot) const {
    const std::string png = m_root.file("shot.png");
    if (Command("capture " + std::to_string(monitor) + " " + png) != "ok") return false;
    cairo_surface_t* s = cairo_image_surface_create_from_png(png.c_str());
    const bool ok = cairo_surface_status(s) == CAIRO_STATUS_SUCCESS;
    if (ok) {
      cairo_surface_flush(s);
      shot->width = cairo_image_surface_get_width(s);
      shot->height = cairo_image_surface_get_height(s);
      const int stride = cairo_image_surface_get_stride(s);
      const unsigned char* data = cairo_image_surface_get_data(s);
      shot->pixels.resize(static_cast<size_t>(shot->width) * shot->height);
      for (int y = 0; y < shot->height; ++y) {
        std::memcpy(&shot->pixels[static_cast<size_t>(y) * shot->width], data + y * stride,
                    static_cast<size_t>(shot->width) * 4);
      }
    }
    cairo_surface_destroy(s);
    return ok;
  }

  // The wallpaper's colour at a spot of a monitor's picture away from the
  // clock (bottom left), the buttons (top right) and the panel (bottom right).
  uint32_t Middle(int monitor) const {
    Shot shot;
    if (!Capture(monitor, &shot)) return 0xFFFFFFFF;
    return shot.at(shot.width * 7 / 8, shot.height / 2 - 20);
  }

  bool WaitForColour(int monitor, uint32_t rgb, int timeoutMs = 10000) const {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < end) {
      if (Near(Middle(monitor), rgb)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  // Files downloaded into the screensaver's folder of the image cache.
  size_t Downloaded() const {
    std::error_code ec;
    size_t n = 0;
    for (auto& e : std::filesystem::directory_iterator(m_root.file("cache/screensaver"), ec)) {
      (void)e;
      ++n;
    }
    return n;
  }

  vesk_test::RunResult Run(const std::string& monitors,
                           const std::function<void(int pid)>& scenario) {
    return vesk_test::RunProgram(vesk_test::ScreensaverExe(), {}, Env(monitors), 60000,
                                 [&](int pid) {
                                   if (WaitForPort()) scenario(pid);
                                   // Whatever happened, the program ends.
                                   Command("key 27");
                                 });
  }

 private:
  test_server::Fixture& m_web;
  vesk_test::TempDir m_root;
};

class EndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_web.server().Running());
    std::string papers;
    for (const auto& [id, rgb] : kColours) {
      const std::string path = "/img/" + std::to_string(id) + ".jpg";
      const uint32_t colour = rgb;
      m_web.server().ServeBytes(
          path, vesk_test::EncodeJpeg(320, 180, 95, [colour](int, int) { return colour; }),
          "image/jpeg");
      if (!papers.empty()) papers += ",";
      papers += "{\"id\":" + std::to_string(id) + ",\"url\":\"" + m_web.server().HttpsUrl(path) +
                "\",\"voiced\":false,\"wallpaperType\":1}";
    }
    m_web.server().SetRoute(
        kListPath,
        [&] {
          test_server::Reply reply = test_server::Reply::Status(
              200, "{\"code\":0,\"data\":{\"wallpaper\":[" + papers +
                       "],\"pageInfo\":{\"hasMore\":false}}}");
          reply.contentType = "application/json";
          return reply;
        }());
    m_web.server().SetFallback(test_server::Reply::Status(200, "{}"));
  }

  std::string RememberedStill(Screensaver& s) {
    const std::string path = s.root().file("remembered.jpg");
    vesk_test::WriteFile(path, vesk_test::EncodeJpeg(320, 180, 95, [](int, int) {
                           return kRemembered;
                         }));
    s.Remember(path, "5");
    return path;
  }

  test_server::Fixture m_web;
};

TEST_F(EndToEnd, TheRememberedStillThenNextThenAKeyKeepsTheReadyListsHead) {
  Screensaver s(m_web);
  RememberedStill(s);
  uint32_t afterNext = 0;
  bool stepsSeen = false;
  auto r = s.Run("640x360+0+0", [&](int) {
    ASSERT_TRUE(s.WaitForColour(0, kRemembered));
    // The ready list is filled from the catalogue.
    for (int i = 0; i < 500 && s.Downloaded() < 3; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_GE(s.Downloaded(), 3u) << s.Log();
    // "next": its button is the fourth from the right of the top row. A
    // small monitor keeps each capture quick enough to catch the steps.
    ASSERT_EQ(s.Command("click 308 60"), "ok");
    std::vector<Shot> during;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < end) {
      Shot shot;
      if (!s.Capture(0, &shot)) continue;
      const uint32_t now = shot.at(shot.width * 7 / 8, shot.height / 2 - 20);
      bool known = false;
      for (const auto& [id, rgb] : kColours) known = known || Near(now, rgb);
      during.push_back(std::move(shot));
      if (known && !Near(during.front().at(8, 200), during.back().at(8, 200))) {
        afterNext = now;
        break;
      }
      if (known) afterNext = now;
    }
    ASSERT_NE(afterNext, 0u);
    // The transition's steps: some picture on the way is neither the old
    // wallpaper nor the new one over the wallpaper's part of the screen.
    for (const Shot& shot : during) {
      int old = 0, fresh = 0, other = 0;
      for (int y = shot.height * 3 / 10; y < shot.height * 6 / 10; y += 12) {
        for (int x = shot.width * 55 / 100; x < shot.width * 95 / 100; x += 12) {
          const uint32_t p = shot.at(x, y);
          if (Near(p, kRemembered)) {
            ++old;
          } else if (Near(p, afterNext)) {
            ++fresh;
          } else {
            ++other;
          }
        }
      }
      stepsSeen = stepsSeen || other > 0 || (old > 0 && fresh > 0);
    }
    ASSERT_EQ(s.Command("key 65"), "ok");
  });
  EXPECT_EQ(r.exitCode, 0) << r.err;
  if (HasFailure()) ADD_FAILURE() << s.Log();
  EXPECT_TRUE(stepsSeen);
  // The record names the ready list's head, a downloaded file, not the one shown.
  const std::string path = profile::GetString("lockscreen", "ssPath", "", 1024, s.Ini());
  const int id = profile::GetInt("lockscreen", "ssId", 0, s.Ini());
  ASSERT_TRUE(kColours.count(id)) << id;
  EXPECT_TRUE(std::filesystem::exists(path)) << path;
  EXPECT_NE(path.find("/cache/screensaver/"), std::string::npos) << path;

  // The next start shows it.
  auto again = s.Run("640x360+0+0", [&](int) {
    EXPECT_TRUE(s.WaitForColour(0, kColours.at(id)));
  });
  EXPECT_EQ(again.exitCode, 0);
}

TEST_F(EndToEnd, ThreeMonitorsShowTheWallpaperAndFollowAChange) {
  Screensaver s(m_web);
  RememberedStill(s);
  auto r = s.Run("640x360+0+0,480x270+640+0,320x240+1120+0", [&](int) {
    ASSERT_TRUE(s.WaitForColour(0, kRemembered));
    EXPECT_TRUE(s.WaitForColour(1, kRemembered, 6000));
    EXPECT_TRUE(s.WaitForColour(2, kRemembered, 6000));
    for (int i = 0; i < 500 && s.Downloaded() < 3; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_EQ(s.Command("click 308 60"), "ok");
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Past the transition: one of the served wallpapers.
    uint32_t main = 0;
    auto served = [](uint32_t p) {
      for (const auto& [id, rgb] : kColours) {
        if (Near(p, rgb)) return true;
      }
      return false;
    };
    while (std::chrono::steady_clock::now() < end && !served(main)) {
      main = s.Middle(0);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(served(main));
    EXPECT_TRUE(s.WaitForColour(1, main, 5000));
    EXPECT_TRUE(s.WaitForColour(2, main, 5000));
    // A monitor less, announced through the test port, and the one that
    // stays now below the primary, where no window was: only a secondary
    // window made anew for it shows the wallpaper there.
    ASSERT_EQ(s.Command("monitors 640x360+0+0,480x270+0+360"), "ok");
    EXPECT_TRUE(s.WaitForColour(1, main, 5000));
  });
  EXPECT_EQ(r.exitCode, 0) << r.err;
  if (HasFailure()) ADD_FAILURE() << s.Log();
}

// A 16:9 still on a 16:9 monitor beside a 5:4 one: each shows the disc round,
// as large as the still filled to that monitor makes it (a still filled once
// for the first monitor and squeezed onto the second shows an ellipse).
TEST_F(EndToEnd, TheStillKeepsItsShapeOnAMonitorOfAnotherAspect) {
  Screensaver s(m_web);
  const std::string path = s.root().file("disc.jpg");
  vesk_test::WriteFile(path,
                       vesk_test::EncodeJpeg(1280, 720, 95, vesk_test::DiscOnField(1280, 720)));
  s.Remember(path, "5");
  const struct {
    int w, h;
  } monitors[] = {{1280, 720}, {640, 512}};
  vesk_test::Extent seen[2];
  auto r = s.Run("1280x720+0+0,640x512+1280+0", [&](int) {
    for (int i = 0; i < 2; ++i) {
      const double want = vesk_test::FilledDiscDiameter(1280, 720, monitors[i].w, monitors[i].h);
      auto round = [&] {
        return std::abs(seen[i].width - want) <= 3 && std::abs(seen[i].height - want) <= 3;
      };
      const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (std::chrono::steady_clock::now() < end && !round()) {
        Shot shot;
        if (s.Capture(i, &shot)) {
          seen[i] = vesk_test::DiscExtent([&](int x, int y) { return shot.at(x, y); }, 0, 0,
                                          shot.width, shot.height);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      EXPECT_NEAR(seen[i].width, want, 3) << "monitor " << i;
      EXPECT_NEAR(seen[i].height, want, 3) << "monitor " << i;
    }
  });
  EXPECT_EQ(r.exitCode, 0) << r.err;
  if (HasFailure()) ADD_FAILURE() << s.Log();
}

// "presented", asked from the start on (before anything else), answers once
// the first picture is out, and that picture has the remembered still; asked
// again it answers at once.
TEST_F(EndToEnd, PresentedAnswersOnceTheFirstPictureWithTheStillIsOut) {
  Screensaver s(m_web);
  RememberedStill(s);
  std::string first, again, stats;
  uint32_t middle = 0;
  auto r = vesk_test::RunProgram(vesk_test::ScreensaverExe(), {}, s.Env("640x360+0+0"), 60000,
                                 [&](int) {
                                   for (int i = 0; i < 10000 && first.empty(); ++i) {
                                     first = s.Command("presented");
                                     if (first.empty()) {
                                       std::this_thread::sleep_for(std::chrono::milliseconds(1));
                                     }
                                   }
                                   stats = s.Command("stats");
                                   middle = s.Middle(0);
                                   again = s.Command("presented");
                                   s.Command("key 27");
                                 });
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(first, "ok");
  std::istringstream in(stats);
  std::string verdict;
  long composes = 0, presents = 0;
  in >> verdict >> composes >> presents;
  EXPECT_EQ(verdict, "ok") << stats;
  EXPECT_GE(presents, 1) << stats;
  EXPECT_TRUE(Near(middle, kRemembered)) << std::hex << middle;
  EXPECT_EQ(again, "ok");
  if (HasFailure()) ADD_FAILURE() << s.Log();
}

TEST_F(EndToEnd, ACopyDataCommandFromAnotherProcessChangesThePictureAndAMalformedOneDoesNot) {
  Screensaver s(m_web);
  RememberedStill(s);
  const std::string green = s.root().file("green.jpg");
  vesk_test::WriteFile(green, vesk_test::EncodeJpeg(64, 36, 95, [](int, int) { return 0x10E020; }));
  const std::string sender = std::string(VESK_TEST_EXE_DIR) + "/tests/winsys/copydata_sender";
  const std::map<std::string, std::string> senderEnv = {{"XDG_RUNTIME_DIR", s.root().file("run")}};
  auto r = s.Run("640x360+0+0", [&](int) {
    ASSERT_TRUE(s.WaitForColour(0, kRemembered));
    for (const std::string& bad :
         {std::string("{\"act\":2,\"param\":5}"), std::string("{\"act\":\"2\",\"param\":\"") + green + "\"}",
          std::string("[[[[["), std::string("{\"act\":2,\"param\":\"/etc/passwd\"}")}) {
      auto sent = vesk_test::RunProgram(
          sender, {"砚舟锁屏壁纸{D10E82A7-2BE0-4D8E-B918-BE6DE24AA4AD}", bad}, senderEnv, 10000);
      EXPECT_EQ(sent.exitCode, 0) << sent.out;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(Near(s.Middle(0), kRemembered));
    auto sent = vesk_test::RunProgram(
        sender,
        {"砚舟锁屏壁纸{D10E82A7-2BE0-4D8E-B918-BE6DE24AA4AD}",
         "{\"act\":2,\"param\":\"" + green + "\"}"},
        senderEnv, 10000);
    EXPECT_EQ(sent.exitCode, 0) << sent.out;
    EXPECT_TRUE(s.WaitForColour(0, 0x10E020, 5000));
  });
  EXPECT_EQ(r.exitCode, 0) << r.err;
  if (HasFailure()) ADD_FAILURE() << s.Log();
}

TEST_F(EndToEnd, AVideoPlaysAndTheMainWindowComesAbout800MsLater) {
  Screensaver s(m_web);
  const std::string clip = s.root().file("clip.mp4");
  std::filesystem::copy_file(player_test::Clip("video.mp4"), clip);
  s.Remember(clip, "6");
  std::vector<uint64_t> pictures;
  auto r = s.Run("640x360+0+0", [&](int) {
    // The clip lasts a second; a loaded machine captures fewer of its frames.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(5000);
    // It runs on until the user-interface layer has come as well.
    while (std::chrono::steady_clock::now() < end &&
           (pictures.size() < 3 || s.Log().find("MainWin init") == std::string::npos)) {
      Shot shot;
      if (!s.Capture(0, &shot)) continue;
      uint64_t h = 1469598103934665603ull;
      for (int y = 0; y < shot.height; y += 4) {
        for (int x = 0; x < shot.width; x += 4) h = (h ^ shot.at(x, y)) * 1099511628211ull;
      }
      if (pictures.empty() || pictures.back() != h) pictures.push_back(h);
    }
  });
  EXPECT_EQ(r.exitCode, 0) << r.err;
  // Frames change (and the user-interface layer appears over them).
  EXPECT_GE(pictures.size(), 3u);
  const std::string log = s.Log();
  auto stamp = [&](const std::string& line) -> long {
    const size_t at = log.find(line);
    if (at == std::string::npos) return -1;
    const size_t start = log.rfind('[', log.rfind("] [screen]", at));
    // [YYYY-MM-DD HH:MM:SS.mmm]
    const std::string t = log.substr(start + 12, 12);
    return ((std::stol(t.substr(0, 2)) * 60 + std::stol(t.substr(3, 2))) * 60 +
            std::stol(t.substr(6, 2))) * 1000 + std::stol(t.substr(9, 3));
  };
  const long owner = stamp("MainOwnerWin init");
  const long main = stamp("MainWin init");
  ASSERT_GE(owner, 0) << log;
  ASSERT_GE(main, 0) << log;
  EXPECT_GE(main - owner, 780) << log;
  EXPECT_LT(main - owner, 3000) << log;
}

}  // namespace
