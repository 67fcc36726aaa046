#pragma once
// Fixtures of the window-system tests: a headless window system on a
// hand-driven thread 0, and windows that record their messages.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/winsys/winsys.h"
#include "tests/support/test_support.h"

namespace winsys_test {

struct Msg {
  HWND hwnd;
  UINT msg;
  WPARAM wParam;
  LPARAM lParam;
};

class WinsysTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("VESK_MONITORS", "1920x1080+0+0", 1);
    // Copy-data endpoints of this test only (mkdtemp makes the folder 0700).
    const char* old = std::getenv("XDG_RUNTIME_DIR");
    m_oldRuntime = old ? old : "";
    setenv("XDG_RUNTIME_DIR", m_runtime.path().c_str(), 1);
    ASSERT_EQ(winsys::Startup(&m_ui.loop(), winsys::PresenterKind::kHeadless),
              winsys::PresenterKind::kHeadless);
  }
  void TearDown() override {
    winsys::Shutdown();
    unsetenv("VESK_MONITORS");
    if (m_oldRuntime.empty()) {
      unsetenv("XDG_RUNTIME_DIR");
    } else {
      setenv("XDG_RUNTIME_DIR", m_oldRuntime.c_str(), 1);
    }
  }

  // A window whose handler records every message, then lets `extra` answer
  // (when set) or the default handling.
  HWND Make(DWORD style, DWORD exStyle, RECT r, HWND parent = nullptr,
            std::function<LRESULT(HWND, UINT, WPARAM, LPARAM, bool*)> extra = nullptr) {
    return winsys::CreateWindowEx(
        exStyle, u"TestWindow", u"test", style, r.left, r.top, r.width(), r.height(), parent,
        [this, extra](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
          m_log.push_back(Msg{h, m, w, l});
          if (extra) {
            bool handled = false;
            LRESULT res = extra(h, m, w, l, &handled);
            if (handled) return res;
          }
          return winsys::DefWindowProc(h, m, w, l);
        });
  }

  // Fills a rectangle of a window's surface with one premultiplied colour.
  static void Fill(HWND h, uint32_t color, RECT r) {
    winsys::SurfaceLock s(h);
    ASSERT_TRUE(s.ok());
    auto* px = reinterpret_cast<uint32_t*>(s.pixels());
    for (int y = r.top; y < r.bottom; ++y) {
      for (int x = r.left; x < r.right; ++x) px[y * s.width() + x] = color;
    }
    s.Changed(r);
  }

  std::vector<Msg> Of(UINT msg) const {
    std::vector<Msg> out;
    for (const Msg& m : m_log) {
      if (m.msg == msg) out.push_back(m);
    }
    return out;
  }

  void Drain() { m_ui.Drain(); }

  vesk_test::TempDir m_runtime;
  std::string m_oldRuntime;
  vesk_test::UiThreadFixture m_ui;
  std::vector<Msg> m_log;
};

// Channels of a premultiplied pixel.
inline int A(uint32_t p) { return p >> 24; }
inline int R(uint32_t p) { return (p >> 16) & 0xFF; }
inline int G(uint32_t p) { return (p >> 8) & 0xFF; }
inline int B(uint32_t p) { return p & 0xFF; }

}  // namespace winsys_test
