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
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <thread>

#include <cairo.h>

#include "VeskScreenSaver/Utils.h"
#include "platform/profile/profile.h"
#include "platform/text/textconv.h"
#include "tests/peers/test_server/test_server.h"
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
    // The image cache root, in the program's own registry.
    setenv("XDG_CONFIG_HOME", m_root.file("config").c_str(), 1);
    Utils::GetInstance()->writeReg(u"imgCachePath", text::Utf8ToUtf16(m_root.file("cache") + "/"));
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
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, Socket().c_str(), sizeof(addr.sun_path) - 1);
    std::string reply;
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0) {
      const std::string out = line + "\n";
      if (write(fd, out.data(), out.size()) == static_cast<ssize_t>(out.size())) {
        char c;
        while (read(fd, &c, 1) == 1 && c != '\n') reply += c;
      }
    }
    close(fd);
    return reply;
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

  // The wallpaper's colour in the middle of a monitor's picture (away from
  // the clock and the buttons).
  uint32_t Middle(int monitor) const {
    Shot shot;
    if (!Capture(monitor, &shot)) return 0xFFFFFFFF;
    return shot.at(shot.width / 2, shot.height / 2);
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
        test_server::Reply{200,
                           "{\"code\":0,\"data\":{\"wallpaper\":[" + papers +
                               "],\"pageInfo\":{\"hasMore\":false}}}",
                           "application/json"});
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
  auto r = s.Run("960x540+0+0", [&](int) {
    ASSERT_TRUE(s.WaitForColour(0, kRemembered));
    // The ready list is filled from the catalogue.
    for (int i = 0; i < 500 && s.Downloaded() < 3; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_GE(s.Downloaded(), 3u);
    // "next": its button is the fourth from the right of the top row.
    ASSERT_EQ(s.Command("click 628 60"), "ok");
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < end) {
      const uint32_t now = s.Middle(0);
      if (!Near(now, kRemembered)) {
        bool known = false;
        for (const auto& [id, rgb] : kColours) known = known || Near(now, rgb);
        if (known) {
          afterNext = now;
          break;
        }
        stepsSeen = true;  // a picture between the two
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_NE(afterNext, 0u);
    ASSERT_EQ(s.Command("key 65"), "ok");
  });
  EXPECT_EQ(r.exitCode, 0) << r.err;
  (void)stepsSeen;
  // The record names the ready list's head, a downloaded file, not the one shown.
  const std::string path = profile::GetString("lockscreen", "ssPath", "", 1024, s.Ini());
  const int id = profile::GetInt("lockscreen", "ssId", 0, s.Ini());
  ASSERT_TRUE(kColours.count(id)) << id;
  EXPECT_TRUE(std::filesystem::exists(path)) << path;
  EXPECT_NE(path.find("/cache/screensaver/"), std::string::npos) << path;

  // The next start shows it.
  auto again = s.Run("960x540+0+0", [&](int) {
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
    uint32_t main = 0;
    while (std::chrono::steady_clock::now() < end && (main == 0 || Near(main, kRemembered))) {
      main = s.Middle(0);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_FALSE(Near(main, kRemembered));
    EXPECT_TRUE(s.WaitForColour(1, main, 5000));
    EXPECT_TRUE(s.WaitForColour(2, main, 5000));
    // A monitor less, announced through the test port: one secondary window.
    ASSERT_EQ(s.Command("monitors 640x360+0+0,480x270+640+0"), "ok");
    EXPECT_TRUE(s.WaitForColour(1, main, 5000));
  });
  EXPECT_EQ(r.exitCode, 0) << r.err;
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
    for (const std::string bad :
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
}

}  // namespace
