#include <algorithm>
#include <atomic>
#include <cstring>
#include <future>
#include <thread>

#include "platform/winsys/lookup.h"
#include "tests/winsys/test_windows.h"

using namespace winsys;
using winsys_test::Msg;
using winsys_test::WinsysTest;

namespace {

constexpr DWORD kPopup = WS_POPUP | WS_VISIBLE;
constexpr uint32_t kRed = 0xFFFF0000u;
constexpr uint32_t kGreen = 0xFF00FF00u;
constexpr uint32_t kBlue = 0xFF0000FFu;

uint32_t Pixel(int monitor, int x, int y) {
  Image img;
  EXPECT_TRUE(CaptureMonitor(monitor, &img));
  if (x >= img.width || y >= img.height) return 0;
  return img.at(x, y);
}

// A paint handler that fills what is to be painted with *colour and
// vouches for it being opaque as *opaque says; painted, when given, gets
// each paint rectangle.
std::function<LRESULT(HWND, UINT, WPARAM, LPARAM, bool*)> PaintWith(
    const uint32_t* colour, const bool* opaque, std::vector<RECT>* painted = nullptr) {
  return [colour, opaque, painted](HWND hh, UINT m, WPARAM, LPARAM, bool* handled) {
    if (m != WM_PAINT) return LRESULT(0);
    PAINTSTRUCT ps;
    uint8_t* px = BeginPaint(hh, &ps);
    EXPECT_FALSE(ps.opaque) << "every paint starts unvouched";
    if (painted) painted->push_back(ps.rcPaint);
    for (int y = ps.rcPaint.top; y < ps.rcPaint.bottom; ++y) {
      auto* row = reinterpret_cast<uint32_t*>(px + y * ps.stride);
      for (int x = ps.rcPaint.left; x < ps.rcPaint.right; ++x) row[x] = *colour;
    }
    ps.opaque = *opaque;
    EndPaint(hh, &ps);
    *handled = true;
    return LRESULT(0);
  };
}

}  // namespace

TEST_F(WinsysTest, HandlesAreNeverReusedAndPostsToDeadHandlesAreDropped) {
  HWND first = Make(kPopup, 0, RECT{0, 0, 10, 10});
  ASSERT_TRUE(first);
  ASSERT_TRUE(PostMessage(first, WM_USER + 1, 0, 0));  // queued, then the window dies
  ASSERT_TRUE(DestroyWindow(first));
  EXPECT_FALSE(IsWindow(first));
  EXPECT_FALSE(PostMessage(first, WM_USER + 2, 0, 0));

  std::vector<HWND> later;
  for (int i = 0; i < 20; ++i) {
    HWND h = Make(kPopup, 0, RECT{0, 0, 10, 10});
    later.push_back(h);
    DestroyWindow(h);
  }
  EXPECT_EQ(std::count(later.begin(), later.end(), first), 0);
  std::sort(later.begin(), later.end());
  EXPECT_EQ(std::unique(later.begin(), later.end()), later.end());

  m_log.clear();
  Drain();
  EXPECT_TRUE(Of(WM_USER + 1).empty());
  EXPECT_TRUE(Of(WM_USER + 2).empty());
}

TEST_F(WinsysTest, CloseIsPostedAndRunsOnTheNextLoopTurn) {
  HWND h = Make(kPopup, 0, RECT{0, 0, 10, 10});
  ASSERT_TRUE(PostMessage(h, WM_CLOSE, 1, 0));
  EXPECT_TRUE(IsWindow(h));
  EXPECT_TRUE(Of(WM_CLOSE).empty());
  Drain();
  EXPECT_FALSE(IsWindow(h));
  std::vector<UINT> order;
  for (const Msg& m : m_log) {
    if (m.msg == WM_CLOSE || m.msg == WM_DESTROY || m.msg == WM_NCDESTROY) order.push_back(m.msg);
  }
  EXPECT_EQ(order, (std::vector<UINT>{WM_CLOSE, WM_DESTROY, WM_NCDESTROY}));
  ASSERT_EQ(Of(WM_CLOSE).size(), 1u);
  EXPECT_EQ(Of(WM_CLOSE)[0].wParam, 1u);
}

TEST_F(WinsysTest, CloseHandlerThatDoesNotDestroyKeepsTheWindow) {
  HWND h = Make(kPopup, 0, RECT{0, 0, 10, 10}, nullptr, [](HWND, UINT m, WPARAM, LPARAM, bool* handled) {
    *handled = m == WM_CLOSE;
    return LRESULT(0);
  });
  PostMessage(h, WM_CLOSE, 0, 0);
  Drain();
  EXPECT_TRUE(IsWindow(h));
}

TEST_F(WinsysTest, DestroyCascadesToOwnedWindowsAndChildrenBeforeItsOwnDestroy) {
  HWND owner = Make(kPopup, 0, RECT{0, 0, 100, 100});
  HWND owned = Make(kPopup, WS_EX_LAYERED, RECT{0, 0, 50, 50}, owner);
  HWND child = Make(WS_CHILD | WS_VISIBLE, 0, RECT{0, 0, 20, 20}, owner);
  HWND grandchild = Make(WS_CHILD | WS_VISIBLE, 0, RECT{0, 0, 5, 5}, child);
  bool ownedAliveAtOwnerDestroy = true;
  bool ownerAliveAtOwnerDestroy = false;
  SetWindowProc(owner, [&](HWND h, UINT m, WPARAM w, LPARAM l) {
    m_log.push_back(Msg{h, m, w, l});
    if (m == WM_DESTROY) {
      ownedAliveAtOwnerDestroy = IsWindow(owned);
      ownerAliveAtOwnerDestroy = IsWindow(owner);
    }
    return DefWindowProc(h, m, w, l);
  });
  m_log.clear();
  ASSERT_TRUE(DestroyWindow(owner));

  std::vector<std::pair<HWND, UINT>> order;
  for (const Msg& m : m_log) {
    if (m.msg == WM_DESTROY || m.msg == WM_NCDESTROY) order.emplace_back(m.hwnd, m.msg);
  }
  const std::vector<std::pair<HWND, UINT>> expected = {
      {owned, WM_DESTROY},      {owned, WM_NCDESTROY},      {grandchild, WM_DESTROY},
      {grandchild, WM_NCDESTROY}, {child, WM_DESTROY},      {child, WM_NCDESTROY},
      {owner, WM_DESTROY},      {owner, WM_NCDESTROY},
  };
  EXPECT_EQ(order, expected);
  EXPECT_FALSE(ownedAliveAtOwnerDestroy);
  EXPECT_TRUE(ownerAliveAtOwnerDestroy);
  for (HWND h : {owner, owned, child, grandchild}) EXPECT_FALSE(IsWindow(h));
}

TEST_F(WinsysTest, ParentQueryGivesTheParentOfAChildAndTheOwnerOfAPopup) {
  HWND owner = Make(kPopup, 0, RECT{0, 0, 100, 100});
  HWND popup = Make(kPopup, WS_EX_TOOLWINDOW, RECT{0, 0, 10, 10}, owner);
  HWND child = Make(WS_CHILD, 0, RECT{0, 0, 10, 10}, popup);
  HWND ownedByChild = Make(kPopup, 0, RECT{0, 0, 10, 10}, child);
  EXPECT_EQ(GetParent(popup), owner);
  EXPECT_EQ(GetWindow(popup, GW_OWNER), owner);
  EXPECT_EQ(GetParent(child), popup);
  EXPECT_EQ(GetParent(owner), nullptr);
  EXPECT_EQ(GetParent(ownedByChild), popup);  // owners are always top-level
  EXPECT_EQ(GetAncestor(child, GA_ROOT), popup);
  EXPECT_EQ(GetAncestor(child, GA_ROOTOWNER), owner);
  EXPECT_TRUE(IsChild(popup, child));
  EXPECT_FALSE(IsChild(owner, popup));
}

TEST_F(WinsysTest, MouseGoesToTheWindowUnderThePointInClientCoordinates) {
  HWND back = Make(kPopup, 0, RECT{0, 0, 800, 600});
  HWND child = Make(WS_CHILD | WS_VISIBLE, 0, RECT{100, 100, 300, 300}, back);
  HWND inner = Make(WS_CHILD | WS_VISIBLE, 0, RECT{10, 10, 20, 20}, child);
  HWND top = Make(kPopup, WS_EX_LAYERED, RECT{500, 0, 700, 200}, back);
  HWND hidden = Make(WS_POPUP, 0, RECT{0, 400, 100, 500});
  ShowWindow(hidden, SW_SHOW);
  ShowWindow(hidden, SW_HIDE);
  HWND disabled = Make(kPopup, WS_EX_TOPMOST, RECT{0, 500, 100, 600});  // stays above `back`
  EnableWindow(disabled, FALSE);

  struct Case {
    POINT at;
    HWND expected;
    POINT client;
  };
  const Case cases[] = {
      {{150, 150}, child, {50, 50}},  {{115, 115}, inner, {5, 5}},
      {{600, 50}, top, {100, 50}},    {{50, 450}, back, {50, 450}},  // hidden: the one below
      {{799, 599}, back, {799, 599}}, {{800, 600}, nullptr, {0, 0}},  // right/bottom edges outside
      {{50, 550}, nullptr, {0, 0}},                                   // disabled: nothing
  };
  for (const Case& c : cases) {
    m_log.clear();
    HWND got = InjectMouse(WM_LBUTTONDOWN, c.at, MK_LBUTTON);
    EXPECT_EQ(got, c.expected) << c.at.x << "," << c.at.y;
    if (!c.expected) {
      EXPECT_TRUE(Of(WM_LBUTTONDOWN).empty());
      continue;
    }
    ASSERT_EQ(Of(WM_LBUTTONDOWN).size(), 1u);
    const Msg m = Of(WM_LBUTTONDOWN)[0];
    EXPECT_EQ(m.hwnd, c.expected);
    EXPECT_EQ(GET_X_LPARAM(m.lParam), c.client.x);
    EXPECT_EQ(GET_Y_LPARAM(m.lParam), c.client.y);
    EXPECT_EQ(m.wParam, MK_LBUTTON);
  }
  // Negative client coordinates survive the packing (a point left of the
  // owner-drawn area is reached through the wheel's packing too).
  EXPECT_EQ(GET_X_LPARAM(MAKELPARAM(-5, -7)), -5);
  EXPECT_EQ(GET_Y_LPARAM(MAKELPARAM(-5, -7)), -7);
}

TEST_F(WinsysTest, EveryInputKindIsDeliveredAsItsMessage) {
  HWND h = Make(kPopup, 0, RECT{0, 0, 100, 100});
  const UINT mouse[] = {WM_MOUSEMOVE,    WM_LBUTTONDOWN,   WM_LBUTTONUP,  WM_LBUTTONDBLCLK,
                        WM_RBUTTONDOWN,  WM_RBUTTONDBLCLK, WM_MBUTTONDOWN, WM_MBUTTONDBLCLK};
  for (UINT msg : mouse) {
    m_log.clear();
    EXPECT_EQ(InjectMouse(msg, POINT{40, 30}), h);
    ASSERT_EQ(Of(msg).size(), 1u) << msg;
    EXPECT_EQ(Of(msg)[0].lParam, MAKELPARAM(40, 30));
  }
  m_log.clear();
  InjectMouse(WM_MOUSEWHEEL, POINT{40, 30}, 0, -120);
  ASSERT_EQ(Of(WM_MOUSEWHEEL).size(), 1u);
  EXPECT_EQ(GET_WHEEL_DELTA_WPARAM(Of(WM_MOUSEWHEEL)[0].wParam), -120);
  for (UINT msg : {WM_KEYDOWN, WM_SYSKEYDOWN, WM_KEYUP}) {
    m_log.clear();
    EXPECT_EQ(InjectKey(msg, VK_ESCAPE), h);
    ASSERT_EQ(Of(msg).size(), 1u);
    EXPECT_EQ(Of(msg)[0].wParam, VK_ESCAPE);
  }
}

TEST_F(WinsysTest, KeysGoToTheFocusedWindowAndFocusChangesAreAnnounced) {
  HWND a = Make(kPopup, 0, RECT{0, 0, 100, 100});
  HWND b = Make(kPopup, 0, RECT{0, 0, 100, 100});
  HWND child = Make(WS_CHILD | WS_VISIBLE, 0, RECT{0, 0, 10, 10}, a);
  EXPECT_EQ(GetActiveWindow(), b);  // shown last
  EXPECT_EQ(InjectKey(WM_KEYDOWN, 'A'), b);

  m_log.clear();
  SetFocus(child);
  EXPECT_EQ(GetFocus(), child);
  EXPECT_EQ(GetActiveWindow(), a);
  ASSERT_FALSE(Of(WM_KILLFOCUS).empty());
  EXPECT_EQ(Of(WM_KILLFOCUS).back().hwnd, a);  // activation focused a first
  EXPECT_EQ(Of(WM_SETFOCUS).back().hwnd, child);
  EXPECT_EQ(InjectKey(WM_KEYDOWN, 'A'), child);

  // The focused window goes away: keys fall back to a window that is there.
  DestroyWindow(child);
  EXPECT_EQ(GetFocus(), nullptr);
  HWND got = InjectKey(WM_KEYDOWN, 'A');
  EXPECT_TRUE(got == a || got == b);
  // A disabled window takes no keys.
  EnableWindow(got, FALSE);
  SetFocus(got);
  EXPECT_EQ(InjectKey(WM_KEYDOWN, 'A'), nullptr);
}

TEST_F(WinsysTest, ButtonPressActivatesAndBringsForward) {
  HWND a = Make(kPopup, 0, RECT{0, 0, 100, 100});
  HWND b = Make(kPopup, 0, RECT{50, 0, 150, 100});
  EXPECT_EQ(WindowFromPoint(POINT{60, 10}), b);
  InjectMouse(WM_LBUTTONDOWN, POINT{10, 10});
  EXPECT_EQ(GetForegroundWindow(), a);
  EXPECT_EQ(WindowFromPoint(POINT{60, 10}), a);
}

TEST_F(WinsysTest, PositionChangingMayRewriteThePosition) {
  HWND h = Make(kPopup, 0, RECT{0, 0, 100, 100}, nullptr,
                [](HWND, UINT m, WPARAM, LPARAM l, bool*) {
                  if (m == WM_WINDOWPOSCHANGING) {
                    auto* pos = reinterpret_cast<WINDOWPOS*>(l);
                    if (pos->y < 0) pos->y = 0;
                  }
                  return LRESULT(0);
                });
  struct Case {
    int x, y, cx, cy;
    UINT flags;
    RECT expected;
  };
  const Case cases[] = {
      {10, -50, 200, 100, SWP_NOZORDER, {10, 0, 210, 100}},
      {20, 30, 0, 0, SWP_NOSIZE | SWP_NOZORDER, {20, 30, 220, 130}},
      {0, 0, 50, 60, SWP_NOMOVE | SWP_NOZORDER, {20, 30, 70, 90}},
      {-5, -1, 10, 10, SWP_NOZORDER, {-5, 0, 5, 10}},
  };
  for (const Case& c : cases) {
    m_log.clear();
    ASSERT_TRUE(SetWindowPos(h, nullptr, c.x, c.y, c.cx, c.cy, c.flags));
    RECT r;
    GetWindowRect(h, &r);
    EXPECT_EQ(r, c.expected) << c.x << "," << c.y;
    ASSERT_EQ(Of(WM_WINDOWPOSCHANGED).size(), 1u);
  }
  // The changing record of a move-less call carries the current position.
  int seenX = -1, seenY = -1;
  SetWindowProc(h, [&](HWND hh, UINT m, WPARAM w, LPARAM l) {
    if (m == WM_WINDOWPOSCHANGING) {
      seenX = reinterpret_cast<WINDOWPOS*>(l)->x;
      seenY = reinterpret_cast<WINDOWPOS*>(l)->y;
    }
    return DefWindowProc(hh, m, w, l);
  });
  SetWindowPos(h, nullptr, 0, 0, 10, 10, SWP_NOMOVE | SWP_NOZORDER);
  EXPECT_EQ(seenX, -5);
  EXPECT_EQ(seenY, 0);
}

TEST_F(WinsysTest, ResizeSendsSizeAndRepaintsTheWholeWindow) {
  HWND h = Make(kPopup, 0, RECT{0, 0, 100, 100});
  Drain();
  m_log.clear();
  SetWindowPos(h, nullptr, 0, 0, 300, 200, SWP_NOMOVE | SWP_NOZORDER);
  ASSERT_EQ(Of(WM_SIZE).size(), 1u);
  EXPECT_EQ(Of(WM_SIZE)[0].lParam, MAKELPARAM(300, 200));
  RECT update;
  ASSERT_TRUE(GetUpdateRect(h, &update, FALSE));
  EXPECT_EQ(update, (RECT{0, 0, 300, 200}));
  Drain();
  EXPECT_EQ(Of(WM_PAINT).size(), 1u);
}

TEST_F(WinsysTest, MonitorsComeFromTheEnvironmentAndChangesAreSeenByTheNextQuery) {
  setenv("VESK_MONITORS", "1920x1080+0+0,1280x1024+1920+0", 1);
  EXPECT_EQ(GetSystemMetrics(SM_CMONITORS), 2);
  EXPECT_EQ(GetSystemMetrics(SM_CXVIRTUALSCREEN), 3200);
  HWND h = Make(kPopup, 0, RECT{2000, 10, 2100, 110});
  MONITORINFO info;
  ASSERT_TRUE(GetMonitorInfo(MonitorFromWindow(h, MONITOR_DEFAULTTONEAREST), &info));
  EXPECT_EQ(info.rcMonitor, (RECT{1920, 0, 3200, 1024}));
  EXPECT_EQ(info.dwFlags, 0u);
  // Off every monitor: nearest, primary or none as asked.
  SetWindowPos(h, nullptr, 5000, 0, 10, 10, SWP_NOZORDER);
  ASSERT_TRUE(GetMonitorInfo(MonitorFromWindow(h, MONITOR_DEFAULTTONEAREST), &info));
  EXPECT_EQ(info.rcMonitor.left, 1920);
  ASSERT_TRUE(GetMonitorInfo(MonitorFromWindow(h, MONITOR_DEFAULTTOPRIMARY), &info));
  EXPECT_EQ(info.dwFlags, MONITORINFOF_PRIMARY);
  EXPECT_EQ(MonitorFromWindow(h, MONITOR_DEFAULTTONULL), nullptr);

  setenv("VESK_MONITORS", "1920x1080+0+0,1280x1024+1920+0,800x600-800+0", 1);
  EXPECT_EQ(GetSystemMetrics(SM_CMONITORS), 3);
  Drain();
  SetWindowPos(h, nullptr, -700, 0, 10, 10, SWP_NOZORDER);
  Fill(h, kGreen, RECT{0, 0, 10, 10});
  Drain();
  EXPECT_EQ(Pixel(2, 105, 5), kGreen);  // x -700 is 100 px into the third monitor
}

TEST_F(WinsysTest, CentreGoesOverTheNearestMonitorsWorkArea) {
  setenv("VESK_MONITORS", "1920x1080+0+0,1000x800+1920+0", 1);
  HWND h = Make(kPopup, 0, RECT{2000, 0, 2200, 100});
  ASSERT_TRUE(CenterWindow(h));
  RECT r;
  GetWindowRect(h, &r);
  EXPECT_EQ(r, (RECT{1920 + 400, 350, 1920 + 600, 450}));
}

TEST_F(WinsysTest, LayeredWindowIsBlendedOverTheWindowBeneath) {
  HWND back = Make(kPopup, 0, RECT{0, 0, 1920, 1080});
  HWND ui = Make(kPopup, WS_EX_LAYERED | WS_EX_TOOLWINDOW, RECT{0, 0, 1920, 1080}, back);
  Fill(back, kRed, RECT{0, 0, 1920, 1080});
  Fill(ui, 0x00000000u, RECT{0, 0, 1920, 1080});
  Fill(ui, 0x80000080u, RECT{100, 100, 200, 200});  // half-transparent blue
  Fill(ui, kBlue, RECT{300, 300, 310, 310});
  HWND plain = Make(kPopup, 0, RECT{500, 500, 510, 510}, back);
  Fill(plain, 0x40004000u, RECT{0, 0, 10, 10});  // alpha of a plain window is ignored
  Drain();

  struct Case {
    int x, y;
    int a, r, g, b;
  };
  const Case cases[] = {
      {50, 50, 255, 255, 0, 0},      // transparent over red: red
      {150, 150, 255, 127, 0, 128},  // blue at half over red
      {305, 305, 255, 0, 0, 255},    // opaque blue
      {505, 505, 255, 0, 64, 0},     // plain window: its colour, made opaque
  };
  auto check = [](const Case& c) {
    const uint32_t p = Pixel(0, c.x, c.y);
    EXPECT_EQ(winsys_test::A(p), c.a) << c.x;
    EXPECT_NEAR(winsys_test::R(p), c.r, 1) << c.x;
    EXPECT_NEAR(winsys_test::G(p), c.g, 1) << c.x;
    EXPECT_NEAR(winsys_test::B(p), c.b, 1) << c.x;
  };
  for (const Case& c : cases) check(c);

  // Later changes of the layered window: a clear part gets colour, an opaque
  // part becomes clear, and a single odd pixel at the end of a row.
  Fill(ui, 0x80000080u, RECT{50, 50, 60, 60});
  Fill(ui, 0x00000000u, RECT{300, 300, 310, 310});
  Fill(ui, 0x80008000u, RECT{1919, 700, 1920, 701});
  Drain();
  const Case later[] = {
      {55, 55, 255, 127, 0, 128},
      {305, 305, 255, 255, 0, 0},
      {1919, 700, 255, 127, 128, 0},
      {1918, 700, 255, 255, 0, 0},
  };
  for (const Case& c : later) check(c);
}

TEST_F(WinsysTest, OwnedWindowsStayAboveTheirOwnerAndTopMostAboveAll) {
  HWND owner = Make(kPopup, 0, RECT{0, 0, 100, 100});
  HWND owned = Make(kPopup, 0, RECT{0, 0, 50, 50}, owner);
  HWND other = Make(kPopup, 0, RECT{0, 0, 100, 100});
  Fill(owner, kRed, RECT{0, 0, 100, 100});
  Fill(owned, kGreen, RECT{0, 0, 50, 50});
  Fill(other, kBlue, RECT{0, 0, 100, 100});
  Drain();
  EXPECT_EQ(Pixel(0, 10, 10), kBlue);
  SetActiveWindow(owner);  // raising the owner raises what it owns above it
  Drain();
  EXPECT_EQ(Pixel(0, 10, 10), kGreen);
  EXPECT_EQ(Pixel(0, 70, 70), kRed);
  // Pushing the owned window below its owner is refused.
  SetWindowPos(owned, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  Drain();
  EXPECT_EQ(Pixel(0, 10, 10), kGreen);
  SetWindowPos(other, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  SetActiveWindow(owner);
  Drain();
  EXPECT_EQ(Pixel(0, 10, 10), kBlue);
}

TEST_F(WinsysTest, ChildrenAreDrawnAboveTheirParentAndClippedToIt) {
  HWND parent = Make(kPopup, 0, RECT{100, 100, 200, 200});
  HWND child = Make(WS_CHILD | WS_VISIBLE, 0, RECT{50, 50, 150, 150}, parent);
  Fill(parent, kRed, RECT{0, 0, 100, 100});
  Fill(child, kGreen, RECT{0, 0, 100, 100});
  Drain();
  EXPECT_EQ(Pixel(0, 120, 120), kRed);
  EXPECT_EQ(Pixel(0, 160, 160), kGreen);
  EXPECT_EQ(Pixel(0, 210, 210), 0xFF000000u);  // outside the parent: not shown
  ShowWindow(parent, SW_MINIMIZE);
  Drain();
  EXPECT_EQ(Pixel(0, 160, 160), 0xFF000000u);
}

TEST_F(WinsysTest, PaintGetsTheInvalidRectangleAndOnlyThatIsRecomposed) {
  RECT painted;
  HWND h = Make(kPopup, 0, RECT{0, 0, 400, 300}, nullptr,
                [&](HWND hh, UINT m, WPARAM, LPARAM, bool* handled) {
                  if (m != WM_PAINT) return LRESULT(0);
                  PAINTSTRUCT ps;
                  uint8_t* px = BeginPaint(hh, &ps);
                  EXPECT_TRUE(px);
                  painted = ps.rcPaint;
                  for (int y = ps.rcPaint.top; y < ps.rcPaint.bottom; ++y) {
                    auto* row = reinterpret_cast<uint32_t*>(px + y * ps.stride);
                    for (int x = ps.rcPaint.left; x < ps.rcPaint.right; ++x) row[x] = kGreen;
                  }
                  EndPaint(hh, &ps);
                  *handled = true;
                  return LRESULT(0);
                });
  Drain();
  EXPECT_EQ(painted, (RECT{0, 0, 400, 300}));
  const ComposeStats before = GetComposeStats();
  RECT a{10, 20, 30, 40}, b{20, 30, 50, 45};
  InvalidateRect(h, &a, FALSE);
  InvalidateRect(h, &b, FALSE);
  Drain();
  EXPECT_EQ(painted, (RECT{10, 20, 50, 45}));
  const ComposeStats after = GetComposeStats();
  EXPECT_EQ(after.composes - before.composes, 1u);
  EXPECT_EQ(after.composedPixels - before.composedPixels, 40u * 25u);
  EXPECT_EQ(after.lastRect, (RECT{10, 20, 50, 45}));
}

TEST_F(WinsysTest, ATurnWithoutChangeComposesAndPresentsNothing) {
  HWND h = Make(kPopup, WS_EX_LAYERED, RECT{0, 0, 100, 100});
  Fill(h, kRed, RECT{0, 0, 100, 100});
  Drain();
  const ComposeStats before = GetComposeStats();
  for (int i = 0; i < 3; ++i) Drain();
  PostMessage(h, WM_USER, 0, 0);  // a message that changes nothing
  Drain();
  const ComposeStats after = GetComposeStats();
  EXPECT_EQ(after.composes, before.composes);
  EXPECT_EQ(after.presents, before.presents);
  // A hidden window's drawing shows nowhere, so it composes nothing either.
  ShowWindow(h, SW_HIDE);
  Drain();
  const ComposeStats hidden = GetComposeStats();
  Fill(h, kGreen, RECT{0, 0, 100, 100});
  Drain();
  EXPECT_EQ(GetComposeStats().composes, hidden.composes);
}

TEST_F(WinsysTest, WorkWaitingForTheFirstPictureRunsRightAfterIt) {
  std::vector<uint64_t> ranAt;  // the presents counted when each one ran
  auto record = [&ranAt] { ranAt.push_back(GetComposeStats().presents); };
  AfterFirstPresent(record);
  const uint64_t before = GetComposeStats().presents;
  Drain();  // nothing to show yet
  EXPECT_TRUE(ranAt.empty());
  HWND h = Make(kPopup, 0, RECT{0, 0, 100, 100});
  Fill(h, kRed, RECT{0, 0, 100, 100});
  Drain();
  ASSERT_EQ(ranAt.size(), 1u);
  EXPECT_EQ(ranAt[0], before + 1);
  AfterFirstPresent(record);  // a picture is out already: at once
  EXPECT_EQ(ranAt.size(), 2u);

  // A new start waits for its own first picture; what waited at the end of
  // the last one is dropped.
  winsys::Shutdown();
  ASSERT_EQ(winsys::Startup(&m_ui.loop(), winsys::PresenterKind::kHeadless),
            winsys::PresenterKind::kHeadless);
  AfterFirstPresent(record);
  winsys::Shutdown();
  ASSERT_EQ(winsys::Startup(&m_ui.loop(), winsys::PresenterKind::kHeadless),
            winsys::PresenterKind::kHeadless);
  AfterFirstPresent(record);
  Drain();
  EXPECT_EQ(ranAt.size(), 2u);
  h = Make(kPopup, 0, RECT{0, 0, 100, 100});
  Fill(h, kRed, RECT{0, 0, 100, 100});
  Drain();
  EXPECT_EQ(ranAt.size(), 3u);
}

TEST_F(WinsysTest, AnotherThreadCopiesAWindowScaledIntoAnother) {
  HWND video = Make(kPopup, 0, RECT{0, 0, 400, 200});
  HWND mirror = Make(kPopup, 0, RECT{0, 300, 100, 350});
  Fill(video, kRed, RECT{0, 0, 200, 200});
  Fill(video, kGreen, RECT{200, 0, 400, 200});
  Drain();
  BOOL ok = FALSE;
  std::thread worker([&] {
    RECT src{0, 0, 400, 200};
    ok = DrawWindowScaled(mirror, RECT{0, 0, 100, 50}, video, src);
  });
  worker.join();
  ASSERT_TRUE(ok);
  Image copy;
  ASSERT_TRUE(CopyWindowPicture(mirror, nullptr, &copy));
  EXPECT_EQ(copy.width, 100);
  EXPECT_EQ(copy.at(10, 10), kRed);
  EXPECT_EQ(copy.at(90, 40), kGreen);
  Drain();
  EXPECT_EQ(Pixel(0, 10, 310), kRed);
  EXPECT_EQ(Pixel(0, 90, 340), kGreen);
  // A centre crop of a wide source into a narrower target.
  std::thread crop([&] { ok = DrawWindowScaled(mirror, RECT{0, 0, 100, 50}, video, RECT{150, 0, 250, 50}); });
  crop.join();
  ASSERT_TRUE(CopyWindowPicture(mirror, nullptr, &copy));
  EXPECT_EQ(copy.at(20, 10), kRed);
  EXPECT_EQ(copy.at(80, 10), kGreen);
  // Gone windows fail cleanly.
  DestroyWindow(video);
  std::thread late([&] { ok = DrawWindowScaled(mirror, RECT{0, 0, 100, 50}, video, RECT{0, 0, 10, 10}); });
  late.join();
  EXPECT_FALSE(ok);
}

TEST_F(WinsysTest, AMirrorIsASmoothScaledVideoFrameThatARepaintKeeps) {
  HWND video = Make(kPopup, 0, RECT{0, 0, 400, 200});
  HWND mirror = Make(kPopup, 0, RECT{0, 300, 100, 350});
  std::vector<uint32_t> frame(400 * 200);
  for (int y = 0; y < 200; ++y) {
    for (int x = 0; x < 400; ++x) frame[y * 400 + x] = x < 200 ? kRed : kGreen;
  }
  ASSERT_TRUE(SetVideoFrame(video, reinterpret_cast<const uint8_t*>(frame.data()), 400, 200, 1600));
  Fill(video, kBlue, RECT{0, 0, 40, 20});  // the window's own drawing over its video
  Drain();
  BOOL ok = FALSE;
  std::thread worker([&] { ok = MirrorWindow(mirror, video, RECT{0, 0, 400, 200}); });
  worker.join();
  ASSERT_TRUE(ok);
  Drain();
  EXPECT_EQ(Pixel(0, 2, 302), kBlue);
  EXPECT_EQ(Pixel(0, 25, 340), kRed);
  EXPECT_EQ(Pixel(0, 75, 340), kGreen);
  // The mirror lies beneath the window's own picture: painting it keeps it.
  InvalidateRect(mirror, nullptr, TRUE);
  UpdateWindow(mirror);
  Drain();
  EXPECT_EQ(Pixel(0, 75, 340), kGreen);
  // Smoothed: enlarged, the seam between the halves is a blend of both.
  ASSERT_TRUE(MirrorWindow(mirror, video, RECT{190, 20, 210, 30}));
  Drain();
  const uint32_t seam = Pixel(0, 50, 325);
  EXPECT_GT((seam >> 16) & 0xFF, 0x20u) << std::hex << seam;
  EXPECT_GT((seam >> 8) & 0xFF, 0x20u) << std::hex << seam;
  // Nothing outside the source, no zero sizes, no gone windows.
  EXPECT_FALSE(MirrorWindow(mirror, video, RECT{500, 0, 600, 10}));
  EXPECT_FALSE(MirrorWindow(mirror, video, RECT{10, 10, 10, 20}));
  EXPECT_FALSE(MirrorWindow(mirror, mirror, RECT{0, 0, 10, 10}));
  HWND empty = Make(kPopup, 0, RECT{0, 0, 0, 0});
  EXPECT_FALSE(MirrorWindow(empty, video, RECT{0, 0, 400, 200}));
  DestroyWindow(video);
  EXPECT_FALSE(MirrorWindow(mirror, video, RECT{0, 0, 400, 200}));
  ASSERT_TRUE(ClearVideoFrame(mirror));
}

TEST_F(WinsysTest, VideoFramesFromAnotherThreadLieBeneathTheWindowsDrawing) {
  HWND h = Make(kPopup, 0, RECT{0, 0, 200, 100});
  Fill(h, 0x00000000u, RECT{0, 0, 200, 100});
  Fill(h, kBlue, RECT{0, 0, 10, 10});  // a control drawn over the video
  std::vector<uint32_t> frame(40 * 20, kRed);
  for (int y = 0; y < 20; ++y) {
    for (int x = 20; x < 40; ++x) frame[y * 40 + x] = kGreen;
  }
  BOOL ok = FALSE;
  std::thread player([&] {
    ok = SetVideoFrame(h, reinterpret_cast<const uint8_t*>(frame.data()), 40, 20, 40 * 4);
  });
  player.join();
  ASSERT_TRUE(ok);
  Drain();
  EXPECT_EQ(Pixel(0, 5, 5), kBlue);
  EXPECT_EQ(Pixel(0, 50, 50), kRed);
  EXPECT_EQ(Pixel(0, 150, 50), kGreen);
  Image picture;
  ASSERT_TRUE(CopyWindowPicture(h, nullptr, &picture));
  EXPECT_EQ(picture.at(150, 50), kGreen);
  EXPECT_FALSE(SetVideoFrame(h, nullptr, 40, 20, 160));
  EXPECT_FALSE(SetVideoFrame(h, reinterpret_cast<const uint8_t*>(frame.data()), 40, 20, 100));
  ClearVideoFrame(h);
  Drain();
  EXPECT_EQ(Pixel(0, 150, 50), 0xFF000000u);
}

// Writes a frame of one colour, with a green square at (x, y, x + 8, y + 8),
// in place on another thread, as the player does.
bool WriteFrame(HWND h, uint32_t colour, int x = -1, int y = -1) {
  bool committed = false;
  std::thread player([&] {
    VideoFrameWriter frame(h);
    if (!frame.ok()) return;
    for (int row = 0; row < frame.height(); ++row) {
      auto* px = reinterpret_cast<uint32_t*>(frame.pixels() + row * frame.stride());
      for (int col = 0; col < frame.width(); ++col) {
        const bool square = col >= x && col < x + 8 && row >= y && row < y + 8;
        px[col] = square ? kGreen : colour;
      }
    }
    committed = frame.Commit();
  });
  player.join();
  return committed;
}

// The video window covers the monitor with the user interface's layered
// window over it: the frame is presented as it was written wherever the
// interface is clear, and only what the interface draws is composed, over
// the video; a covering window with an opaque window above, and a video
// window that does not cover the monitor, are composed whole.
TEST_F(WinsysTest, AVideoFrameWrittenInPlaceShowsUnderTheWindowsAboveItWithoutACompose) {
  HWND video = Make(kPopup, 0, RECT{0, 0, 1920, 1080});
  HWND ui = Make(kPopup, WS_EX_LAYERED, RECT{0, 0, 1920, 1080}, video);
  Fill(ui, 0, RECT{0, 0, 1920, 1080});
  Fill(ui, 0x80000080u, RECT{100, 100, 300, 200});  // blue at half alpha
  Drain();
  ASSERT_TRUE(WriteFrame(video, kRed, 1000, 500));
  Drain();
  const ComposeStats before = GetComposeStats();
  ASSERT_TRUE(WriteFrame(video, kRed, 1200, 600));
  Drain();
  const ComposeStats after = GetComposeStats();
  EXPECT_EQ(after.video, before.video + 1);
  // The tiles under the blue square (64 x 32 each) and nothing more.
  EXPECT_LE(after.composedPixels - before.composedPixels, 4u * 64 * 5 * 32);
  EXPECT_GT(after.composedPixels - before.composedPixels, 0u);
  EXPECT_EQ(Pixel(0, 50, 50), kRed);
  EXPECT_EQ(Pixel(0, 1203, 603), kGreen);
  EXPECT_EQ(Pixel(0, 1003, 503), kRed) << "the frame before is gone";
  const uint32_t blended = Pixel(0, 200, 150);
  EXPECT_EQ(winsys_test::A(blended), 255);
  EXPECT_NEAR(winsys_test::R(blended), 127, 1);
  EXPECT_NEAR(winsys_test::B(blended), 128, 1);
  // Held: with no new frame a change of the interface is composed over the
  // last one.
  Fill(ui, kBlue, RECT{1500, 900, 1510, 910});
  Drain();
  EXPECT_EQ(Pixel(0, 1505, 905), kBlue);
  EXPECT_EQ(Pixel(0, 1203, 603), kGreen);

  // An opaque window over part of the video: the video shows around it.
  HWND box = Make(kPopup, 0, RECT{600, 300, 700, 400}, ui);
  Fill(box, kBlue, RECT{0, 0, 100, 100});
  ASSERT_TRUE(WriteFrame(video, kGreen));
  Drain();
  EXPECT_EQ(Pixel(0, 650, 350), kBlue);
  EXPECT_EQ(Pixel(0, 590, 350), kGreen);
  DestroyWindow(box);

  // A video window that does not cover the monitor is composed as before.
  MoveWindow(video, 100, 100, 800, 600, TRUE);
  MoveWindow(ui, 100, 100, 800, 600, TRUE);
  Fill(ui, 0, RECT{0, 0, 800, 600});
  Drain();
  const uint64_t videoBefore = GetComposeStats().video;
  ASSERT_TRUE(WriteFrame(video, kRed, 10, 10));
  Drain();
  EXPECT_EQ(GetComposeStats().video, videoBefore);
  EXPECT_EQ(Pixel(0, 50, 50), 0xFF000000u);
  EXPECT_EQ(Pixel(0, 150, 150), kRed);
  EXPECT_EQ(Pixel(0, 113, 113), kGreen);
}

TEST_F(WinsysTest, AFrameWriterWithoutCommitOrForAWindowResizedOrGoneMeanwhileChangesNothing) {
  HWND video = Make(kPopup, 0, RECT{0, 0, 320, 200});
  ASSERT_TRUE(WriteFrame(video, kRed));
  Drain();
  {
    VideoFrameWriter frame(video);
    ASSERT_TRUE(frame.ok());
    EXPECT_EQ(frame.width(), 320);
    EXPECT_EQ(frame.height(), 200);
    std::fill_n(reinterpret_cast<uint32_t*>(frame.pixels()), 320 * 200, kBlue);
  }
  Drain();
  EXPECT_EQ(Pixel(0, 10, 10), kRed);
  {
    VideoFrameWriter frame(video);
    ASSERT_TRUE(frame.ok());
    std::fill_n(reinterpret_cast<uint32_t*>(frame.pixels()), 320 * 200, kBlue);
    MoveWindow(video, 0, 0, 400, 300, TRUE);
    EXPECT_FALSE(frame.Commit());
  }
  Drain();
  EXPECT_NE(Pixel(0, 10, 10), kBlue);
  ASSERT_TRUE(WriteFrame(video, kGreen));
  Drain();
  EXPECT_EQ(Pixel(0, 390, 290), kGreen);
  HWND gone = Make(kPopup, 0, RECT{0, 0, 10, 10});
  {
    // The window goes while its frame is being written.
    VideoFrameWriter frame(gone);
    ASSERT_TRUE(frame.ok());
    DestroyWindow(gone);
    EXPECT_FALSE(frame.Commit());
  }
  EXPECT_FALSE(VideoFrameWriter(gone).ok());
  HWND empty = Make(kPopup, 0, RECT{0, 0, 0, 0});
  EXPECT_FALSE(VideoFrameWriter(empty).ok());
}

// The secondary windows copy the video window from another thread while
// thread 0 may change its style (a race that ThreadSanitizer reports).
TEST_F(WinsysTest, PicturesCopiedOnAnotherThreadWhileTheStyleChanges) {
  HWND video = Make(kPopup, 0, RECT{0, 0, 64, 40});
  HWND mirror = Make(kPopup, 0, RECT{0, 0, 32, 20});
  ASSERT_TRUE(WriteFrame(video, kRed));
  std::atomic<bool> stop{false};
  std::atomic<int> copies{0};
  std::thread worker([&] {
    Image picture;
    while (!stop.load()) {
      if (CopyWindowPicture(video, nullptr, &picture)) ++copies;
      MirrorWindow(mirror, video, RECT{0, 0, 64, 40});
    }
  });
  for (int i = 0; i < 200 || copies.load() < 20; ++i) {
    SetWindowLongPtr(video, GWL_EXSTYLE, i % 2 ? WS_EX_LAYERED : 0);
    if (i > 100000) break;
  }
  stop = true;
  worker.join();
  EXPECT_GE(copies.load(), 20);
}

// The mirror tick runs every 60 ms whatever the video does: while the
// picture stays the same (a paused video), a tick draws and composes nothing.
TEST_F(WinsysTest, AMirrorOfAnUnchangedPictureIsNotMadeAgain) {
  setenv("VESK_MONITORS", "1920x1080+0+0,1280x720+1920+0", 1);
  HWND video = Make(kPopup, 0, RECT{0, 0, 1920, 1080});
  HWND mirror = Make(kPopup, 0, RECT{1920, 0, 3200, 720});
  ASSERT_TRUE(WriteFrame(video, kRed, 960, 540));
  ASSERT_TRUE(MirrorWindow(mirror, video, RECT{0, 0, 1920, 1080}));
  Drain();
  EXPECT_EQ(Pixel(1, 10, 10), kRed);
  const uint64_t composes = GetComposeStats().composes;
  ASSERT_TRUE(MirrorWindow(mirror, video, RECT{0, 0, 1920, 1080}));
  Drain();
  EXPECT_EQ(GetComposeStats().composes, composes);
  // A new frame, the window's own drawing, another part: made again.
  ASSERT_TRUE(WriteFrame(video, kBlue));
  ASSERT_TRUE(MirrorWindow(mirror, video, RECT{0, 0, 1920, 1080}));
  Drain();
  EXPECT_EQ(Pixel(1, 10, 10), kBlue);
  Fill(video, kGreen, RECT{0, 0, 100, 100});
  ASSERT_TRUE(MirrorWindow(mirror, video, RECT{0, 0, 1920, 1080}));
  Drain();
  EXPECT_EQ(Pixel(1, 10, 10), kGreen);
  ASSERT_TRUE(MirrorWindow(mirror, video, RECT{960, 540, 1920, 1080}));
  Drain();
  EXPECT_EQ(Pixel(1, 10, 10), kBlue);
}

// A drawing thread asks about its window while holding the surface, as a
// painter does, while thread 0 resizes the window again and again: the two
// must not wait for each other.
TEST_F(WinsysTest, ResizingWhileAnotherThreadDrawsDoesNotDeadlock) {
  HWND h = Make(kPopup, 0, RECT{0, 0, 200, 100});
  std::atomic<bool> stop{false};
  std::atomic<int> draws{0};
  std::thread painter([&] {
    while (!stop.load()) {
      SurfaceLock lock(h);
      if (!lock.ok()) continue;
      memset(lock.pixels(), 0x80, size_t(lock.stride()) * lock.height() / 2);
      RECT r;
      GetWindowRect(h, &r);
      lock.Changed(RECT{0, 0, r.width(), 1});
      ++draws;
      std::this_thread::yield();
    }
  });
  std::promise<void> resized;
  std::thread watchdog([done = resized.get_future()] {
    if (done.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
      ADD_FAILURE() << "resizing and drawing wait for each other";
      std::_Exit(1);  // the two threads will never end
    }
  });
  // Half a second of resizing (fewer turns in a slow, instrumented build).
  int turns = 0;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
  while (std::chrono::steady_clock::now() < end || turns < 100) {
    SetWindowPos(h, nullptr, 0, 0, 200 + ++turns % 7, 100, SWP_NOZORDER | SWP_NOACTIVATE);
  }
  resized.set_value();
  watchdog.join();
  stop = true;
  painter.join();
  EXPECT_GT(draws.load(), 0);
  RECT r;
  ASSERT_TRUE(GetWindowRect(h, &r));
  EXPECT_EQ(r.width(), 200 + turns % 7);
  Image picture;
  ASSERT_TRUE(CopyWindowPicture(h, nullptr, &picture));
  EXPECT_EQ(picture.width, r.width());
}

TEST_F(WinsysTest, ChildrenOfAForeignParentAreComposedIntoIt) {
  HWND preview = reinterpret_cast<HWND>(uintptr_t{0x2a00007});
  SetForeignWindowSize(preview, 320, 240);
  HWND main = Make(WS_CHILD | WS_VISIBLE, WS_EX_TOOLWINDOW, RECT{0, 0, 320, 240}, preview);
  HWND video = Make(WS_CHILD | WS_VISIBLE, 0, RECT{0, 0, 100, 100}, main);
  ASSERT_TRUE(main);
  EXPECT_EQ(GetParent(main), preview);
  RECT r;
  ASSERT_TRUE(GetWindowRect(preview, &r));
  EXPECT_EQ(r, (RECT{0, 0, 320, 240}));
  Fill(main, kRed, RECT{0, 0, 320, 240});
  Fill(video, kGreen, RECT{0, 0, 100, 100});
  Drain();
  Image img;
  ASSERT_TRUE(CaptureForeign(preview, &img));
  EXPECT_EQ(img.width, 320);
  EXPECT_EQ(img.at(50, 50), kGreen);
  EXPECT_EQ(img.at(200, 200), kRed);
  EXPECT_EQ(InjectMouseForeign(preview, WM_LBUTTONDOWN, POINT{50, 50}), video);
  // Nothing of the preview shows on the monitors.
  EXPECT_EQ(Pixel(0, 50, 50), 0xFF000000u);
  // A child without any parent is refused.
  EXPECT_EQ(Make(WS_CHILD, 0, RECT{0, 0, 10, 10}, nullptr), nullptr);
  // Ending the window system destroys what is left inside the foreign window.
  m_log.clear();
  Shutdown();
  EXPECT_EQ(Of(WM_NCDESTROY).size(), 2u);
}

TEST_F(WinsysTest, CreationRefusedByTheHandlerLeavesNoWindow) {
  HWND h = Make(kPopup, 0, RECT{0, 0, 10, 10}, nullptr, [](HWND, UINT m, WPARAM, LPARAM, bool* handled) {
    *handled = m == WM_CREATE;
    return LRESULT(m == WM_CREATE ? -1 : 0);
  });
  EXPECT_EQ(h, nullptr);
  EXPECT_TRUE(!m_log.empty() && !IsWindow(m_log.front().hwnd));
}

TEST_F(WinsysTest, CrossThreadSendRunsOnThreadZero) {
  std::thread::id ranOn;
  HWND h = Make(kPopup, 0, RECT{0, 0, 10, 10}, nullptr, [&](HWND, UINT m, WPARAM, LPARAM, bool* handled) {
    if (m != WM_USER + 5) return LRESULT(0);
    ranOn = std::this_thread::get_id();
    *handled = true;
    return LRESULT(42);
  });
  LRESULT result = 0;
  std::atomic<bool> done{false};
  std::thread sender([&] {
    result = SendMessage(h, WM_USER + 5, 0, 0);
    done = true;
  });
  while (!done) {
    Drain();
    std::this_thread::yield();
  }
  sender.join();
  EXPECT_EQ(result, 42);
  EXPECT_EQ(ranOn, std::this_thread::get_id());
}

TEST_F(WinsysTest, FindWindowFindsOwnWindowsByClassAndTitle) {
  HWND a = winsys::CreateWindowEx(0, u"ClassA", u"one", kPopup, 0, 0, 10, 10, nullptr, nullptr);
  HWND b = winsys::CreateWindowEx(0, u"ClassA", u"two", kPopup, 0, 0, 10, 10, nullptr, nullptr);
  HWND c = winsys::CreateWindowEx(0, u"ClassB", u"one", kPopup, 0, 0, 10, 10, nullptr, nullptr);
  HWND child = winsys::CreateWindowEx(0, u"Inner", u"", WS_CHILD, 0, 0, 1, 1, c, nullptr);
  EXPECT_EQ(winsys::FindWindow(u"ClassA", nullptr), b);  // top-most first
  EXPECT_EQ(winsys::FindWindowEx(nullptr, b, u"ClassA", nullptr), a);
  EXPECT_EQ(winsys::FindWindow(u"ClassA", u"one"), a);
  EXPECT_EQ(winsys::FindWindow(u"ClassB", nullptr), c);
  EXPECT_EQ(winsys::FindWindow(u"Inner", nullptr), nullptr);  // not top-level
  EXPECT_EQ(winsys::FindWindowEx(c, nullptr, u"Inner", nullptr), child);
  std::vector<HWND> all;
  winsys::EnumWindows([&](HWND h) {
    all.push_back(h);
    return true;
  });
  EXPECT_EQ(all, (std::vector<HWND>{c, b, a}));
  int calls = 0;
  winsys::EnumWindows([&](HWND) { return ++calls < 2; });
  EXPECT_EQ(calls, 2);
}

TEST_F(WinsysTest, ATimedOutCrossThreadSendIsWithdrawnBeforeItRuns) {
  int ran = 0;
  HWND h = Make(kPopup, 0, RECT{0, 0, 10, 10}, nullptr, [&](HWND, UINT m, WPARAM, LPARAM l, bool* handled) {
    if (m != WM_USER + 6) return LRESULT(0);
    ran += *reinterpret_cast<const int*>(l);  // reads the sender's memory
    *handled = true;
    return LRESULT(1);
  });
  LRESULT answered = -1;
  BOOL ok = TRUE;
  std::thread sender([&] {
    int value = 5;  // gone once the call returns
    ok = SendMessageTimeout(h, WM_USER + 6, 0, reinterpret_cast<LPARAM>(&value), SMTO_NORMAL, 1, &answered);
  });
  sender.join();  // thread 0 did not turn meanwhile: the send timed out
  EXPECT_FALSE(ok);
  EXPECT_EQ(answered, 0);
  Drain();
  EXPECT_EQ(ran, 0);
}

TEST_F(WinsysTest, AForeignParentThatGoesTakesItsChildrenWithIt) {
  HWND preview = reinterpret_cast<HWND>(uintptr_t{0x2a00009});
  SetForeignWindowSize(preview, 320, 240);
  HWND main = Make(WS_CHILD | WS_VISIBLE, WS_EX_TOOLWINDOW, RECT{0, 0, 320, 240}, preview);
  HWND video = Make(WS_CHILD | WS_VISIBLE, 0, RECT{0, 0, 100, 100}, main);
  ASSERT_TRUE(main && video);
  m_log.clear();
  ForeignWindowDestroyed(preview);
  EXPECT_FALSE(IsWindow(main));
  EXPECT_FALSE(IsWindow(video));
  const auto destroyed = Of(WM_DESTROY);
  ASSERT_EQ(destroyed.size(), 2u);
  EXPECT_EQ(destroyed[0].hwnd, video);  // children first
  EXPECT_EQ(destroyed[1].hwnd, main);
  // Unknown or already gone: nothing happens.
  ForeignWindowDestroyed(preview);
  ForeignWindowDestroyed(reinterpret_cast<HWND>(uintptr_t{0x2a0000b}));
}

// A paint that vouches for its pixels being opaque is copied, not blended;
// the tiles it only cuts keep blending what they held before.
TEST_F(WinsysTest, OpaquePaintOfALayeredWindowIsComposedAsACopy) {
  HWND back = Make(kPopup, 0, RECT{0, 0, 400, 300});
  Fill(back, kRed, RECT{0, 0, 400, 300});
  RECT paint{0, 0, 0, 0};
  bool opaque = false;
  uint32_t colour = 0;
  HWND ui = Make(kPopup, WS_EX_LAYERED | WS_EX_TOOLWINDOW, RECT{0, 0, 400, 300}, back,
                 PaintWith(&colour, &opaque));
  auto paintWith = [&](uint32_t c, bool o, RECT r) {
    colour = c;
    opaque = o;
    paint = r;
    InvalidateRect(ui, &paint, FALSE);
    Drain();
  };
  paintWith(0x80000080u, false, RECT{0, 0, 400, 300});  // half-transparent blue
  EXPECT_NEAR(winsys_test::R(Pixel(0, 10, 10)), 127, 1);
  // Opaque green over a rectangle that cuts tiles at every edge.
  paintWith(kGreen, true, RECT{10, 5, 390, 290});
  EXPECT_EQ(Pixel(0, 200, 150), kGreen);
  EXPECT_EQ(Pixel(0, 10, 5), kGreen);
  // A cut tile's old, translucent pixel, composed again once a window that
  // lay over it goes.
  HWND over = Make(kPopup, 0, RECT{0, 0, 20, 20});
  Fill(over, kGreen, RECT{0, 0, 20, 20});
  Drain();
  DestroyWindow(over);
  Drain();
  const uint32_t edge = Pixel(0, 5, 2);
  EXPECT_NEAR(winsys_test::R(edge), 127, 1) << std::hex << edge;
  EXPECT_NEAR(winsys_test::B(edge), 128, 1) << std::hex << edge;
  // The whole window opaque: it hides the red window beneath.
  paintWith(kBlue, true, RECT{0, 0, 400, 300});
  EXPECT_EQ(Pixel(0, 5, 2), kBlue);
  // A part cut from tiles known opaque stays opaque and is still copied.
  paintWith(kGreen, true, RECT{33, 17, 45, 29});
  EXPECT_EQ(Pixel(0, 40, 20), kGreen);
  EXPECT_EQ(Pixel(0, 30, 20), kBlue);
  // An unvouched paint afterwards blends again.
  paintWith(0x00000000u, false, RECT{33, 17, 45, 29});
  EXPECT_EQ(Pixel(0, 40, 20), kRed);
}

TEST_F(WinsysTest, AnOpaqueWindowCoveringTheMonitorIsPresentedFromItsOwnPixels) {
  HWND back = Make(kPopup, 0, RECT{0, 0, 1920, 1080});
  Fill(back, kRed, RECT{0, 0, 1920, 1080});
  uint32_t colour = 0;
  bool opaque = false;
  HWND ui = Make(kPopup, WS_EX_LAYERED | WS_EX_TOOLWINDOW, RECT{0, 0, 1920, 1080}, back,
                 PaintWith(&colour, &opaque));
  auto paintWith = [&](uint32_t c, bool o, RECT r) {
    colour = c;
    opaque = o;
    InvalidateRect(ui, &r, FALSE);
    Drain();
  };
  auto direct = [] { return GetComposeStats().direct; };
  paintWith(kBlue, true, RECT{0, 0, 1920, 1080});
  const uint64_t first = direct();
  EXPECT_GE(first, 1u);
  EXPECT_EQ(Pixel(0, 1000, 500), kBlue);
  // A changed part is presented the same way, and captured from the window.
  paintWith(kGreen, true, RECT{100, 100, 300, 200});
  EXPECT_EQ(direct(), first + 1);
  EXPECT_EQ(Pixel(0, 150, 150), kGreen);
  EXPECT_EQ(Pixel(0, 350, 150), kBlue);
  // A window above it: composed again, the parts presented directly too.
  HWND over = Make(kPopup, 0, RECT{0, 0, 20, 20});
  Fill(over, kRed, RECT{0, 0, 20, 20});
  Drain();
  EXPECT_EQ(direct(), first + 1);
  EXPECT_EQ(Pixel(0, 5, 5), kRed);
  EXPECT_EQ(Pixel(0, 150, 150), kGreen);
  EXPECT_EQ(Pixel(0, 1000, 500), kBlue);
  DestroyWindow(over);
  Drain();
  EXPECT_EQ(direct(), first + 2);
  EXPECT_EQ(Pixel(0, 5, 5), kBlue);
  // Translucent pixels are blended over the window beneath again.
  paintWith(0x80000080u, false, RECT{400, 400, 500, 500});
  EXPECT_EQ(direct(), first + 2);
  EXPECT_NEAR(winsys_test::R(Pixel(0, 450, 450)), 127, 1);
  EXPECT_EQ(Pixel(0, 5, 5), kBlue);
  EXPECT_EQ(Pixel(0, 150, 150), kGreen);
}

TEST_F(WinsysTest, FarApartChangesArePaintedAndComposedApart) {
  std::vector<RECT> painted;
  uint32_t colour = kGreen;
  const bool opaque = false;
  HWND h = Make(kPopup, 0, RECT{0, 0, 1920, 1080}, nullptr, PaintWith(&colour, &opaque, &painted));
  Drain();
  painted.clear();
  colour = kBlue;
  const ComposeStats before = GetComposeStats();
  RECT a{10, 10, 50, 40}, b{1800, 1000, 1850, 1020};
  InvalidateRect(h, &a, FALSE);
  InvalidateRect(h, &b, FALSE);
  Drain();
  ASSERT_EQ(painted.size(), 2u);
  EXPECT_EQ(painted[0], a);
  EXPECT_EQ(painted[1], b);
  const ComposeStats after = GetComposeStats();
  EXPECT_EQ(after.composes - before.composes, 1u);
  EXPECT_EQ(after.composedPixels - before.composedPixels, 40u * 30u + 50u * 20u);
  EXPECT_EQ(Pixel(0, 20, 20), kBlue);
  EXPECT_EQ(Pixel(0, 1810, 1010), kBlue);
  EXPECT_EQ(Pixel(0, 500, 500), kGreen);
}

TEST_F(WinsysTest, ATranslucentWindowOverNothingButBlackIsPresentedFromItsPixels) {
  uint32_t colour = 0x80000080u;  // blue at half alpha
  const bool opaque = false;
  HWND under = Make(kPopup, 0, RECT{0, 0, 1920, 1080});  // never drawn into: black
  HWND ui = Make(kPopup, WS_EX_LAYERED | WS_EX_TOOLWINDOW, RECT{0, 0, 1920, 1080}, under,
                 PaintWith(&colour, &opaque));
  Drain();
  const uint64_t direct = GetComposeStats().direct;
  RECT part{100, 100, 200, 200};
  InvalidateRect(ui, &part, FALSE);
  Drain();
  EXPECT_EQ(GetComposeStats().direct, direct + 1);
  // Over black a premultiplied pixel is its own colour; the picture is opaque.
  EXPECT_EQ(Pixel(0, 150, 150), 0xFF000080u);
  // Once the window beneath shows something, it is blended over it again.
  Fill(under, kRed, RECT{0, 0, 1920, 1080});
  Drain();
  EXPECT_EQ(GetComposeStats().direct, direct + 1);
  const uint32_t blended = Pixel(0, 150, 150);
  EXPECT_NEAR(winsys_test::R(blended), 127, 1);
  EXPECT_EQ(winsys_test::B(blended), 0x80);
}
