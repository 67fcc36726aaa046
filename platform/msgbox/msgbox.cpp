/*
 * Shows a one-button information box drawn with cairo and runs a private UI loop until the box
 * closes. ShowInfo sends the text to standard error when there is no display, no on-screen
 * presenter or no window. Otherwise it registers as thread 0, starts the window system, sets the
 * desktop's scale and runs the loop. Proc handles painting, hover, clicks and keys, and destroying
 * the window quits the loop.
 */
#include "platform/msgbox/msgbox.h"

#include <cairo.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/log/log.h"
#include "platform/nbase/message_loop.h"
#include "platform/nbase/thread.h"
#include "platform/shell/shell.h"
#include "platform/text/textconv.h"
#include "platform/ui/dpi.h"
#include "platform/ui/render_context.h"
#include "platform/winsys/winsys.h"

namespace msgbox {

namespace {

// Design pixels.
constexpr int kPad = 20;
constexpr int kCaptionHeight = 32;
constexpr int kMinTextWidth = 240;
constexpr int kButtonWidth = 88;
constexpr int kButtonHeight = 30;

constexpr uint32_t kButtonFace = 0xFFE1E1E1;
constexpr uint32_t kButtonHot = 0xFFCCE4F7;
constexpr uint32_t kButtonEdge = 0xFF2B5797;
constexpr char16_t kButtonText[] = u"确定";

// Reads the scale current at the call, so LayoutFor must run after ShowInfo has set the desktop's
// scale.
int S(int designPixels) { return ui::DpiManager::ScaleInt(designPixels); }

// State of one box, held on ShowInfo's stack and reached by the window procedure through a
// by-reference capture.
struct Box {
  std::u16string text;
  std::u16string caption;
  Layout layout;
  bool hot = false;      // the pointer is over the button
  bool pressed = false;  // the button went down under the pointer
  nbase::MessageLoop* loop = nullptr;
};

bool InButton(const Box& box, LPARAM lParam) {
  // lParam packs x in the low 16 bits and y in the high 16; the int16_t casts keep negative
  // coordinates negative.
  const POINT p{static_cast<int16_t>(lParam & 0xFFFF), static_cast<int16_t>((lParam >> 16) & 0xFFFF)};
  const RECT& b = box.layout.button;
  return p.x >= b.left && p.x < b.right && p.y >= b.top && p.y < b.bottom;
}

void Paint(HWND hwnd, const Box& box) {
  winsys::PAINTSTRUCT ps;
  if (!winsys::BeginPaint(hwnd, &ps)) return;
  cairo_surface_t* surface = cairo_image_surface_create_for_data(ps.pixels, CAIRO_FORMAT_ARGB32,
                                                                 ps.width, ps.height, ps.stride);
  {
    ui::CairoRenderContext rc(surface, ps.rcPaint);
    const Layout& l = box.layout;
    rc.FillRect(RECT{0, 0, l.size.cx, l.size.cy}, kBackground);
    rc.FillRect(l.captionBand, kCaptionBand);
    rc.DrawText(box.caption, l.captionText, ui::TextStyle{Font(), kCaptionColor, 0});
    rc.DrawText(box.text, l.text, ui::TextStyle{Font(), kTextColor, 0});
    // The border stays at least one pixel even when scaling rounds it to zero.
    const int edge = std::max(1, S(1));
    rc.FillRect(l.button, kButtonEdge);
    rc.FillRect(RECT{l.button.left + edge, l.button.top + edge, l.button.right - edge,
                     l.button.bottom - edge},
                box.hot ? kButtonHot : kButtonFace);
    rc.DrawText(kButtonText, l.button, ui::TextStyle{Font(), kTextColor, 1});
  }
  cairo_surface_destroy(surface);
  // Every pixel of the box was filled above, so the painted area is marked opaque.
  ps.opaque = true;
  winsys::EndPaint(hwnd, &ps);
}

void SetHot(HWND hwnd, Box* box, bool hot) {
  // Only a change repaints the button, so moves within the button cost nothing.
  if (box->hot == hot) return;
  box->hot = hot;
  winsys::InvalidateRect(hwnd, &box->layout.button, FALSE);
}

LRESULT Proc(Box* box, HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_PAINT:
      Paint(hwnd, *box);
      return 0;
    case WM_KEYDOWN:
      if (wParam == VK_RETURN || wParam == VK_ESCAPE) winsys::DestroyWindow(hwnd);
      return 0;
    case WM_MOUSEMOVE:
      SetHot(hwnd, box, InButton(*box, lParam));
      // Requests WM_MOUSELEAVE so that the highlight clears when the pointer leaves the window.
      winsys::TrackMouseLeave(hwnd);
      return 0;
    case WM_MOUSELEAVE:
      SetHot(hwnd, box, false);
      return 0;
    case WM_LBUTTONDOWN:
      // A click counts only when both the press and the release land on the button.
      box->pressed = InButton(*box, lParam);
      return 0;
    case WM_LBUTTONUP:
      if (box->pressed && InButton(*box, lParam)) {
        winsys::DestroyWindow(hwnd);
        return 0;
      }
      box->pressed = false;
      return 0;
    case WM_DESTROY:
      // Every way of closing destroys the window, and this is what ends loop.Run in ShowInfo.
      box->loop->Quit();
      return 0;
    default:
      return winsys::DefWindowProc(hwnd, msg, wParam, lParam);
  }
}

void ToStandardError(const std::string& text, const std::string& caption) {
  std::fprintf(stderr, "%s\n%s\n", caption.c_str(), text.c_str());
}

bool HeadlessAsked() {
  const char* env = std::getenv("VESK_PRESENTER");
  return env && std::strcmp(env, "headless") == 0;
}

}  // namespace

std::string Font() { return ui::DpiManager::ScaleFont(ui::DefaultFont()); }

Layout LayoutFor(const std::u16string& text, const std::u16string& caption) {
  const std::string font = Font();
  const SIZE textSize = ui::MeasureText(text, font);
  const SIZE captionSize = ui::MeasureText(caption, font);
  const SIZE buttonSize = ui::MeasureText(kButtonText, font);
  Layout l;
  const int pad = S(kPad);
  // The caption band is at least 32 design pixels high, or taller when the font needs its height
  // plus 8.
  const int captionHeight = std::max<int>(S(kCaptionHeight), captionSize.cy + S(8));
  // For example, if S leaves values unchanged and the text is 300 pixels wide, inner is 300 and
  // the box is 340 wide.
  const int inner = std::max<int>({textSize.cx, captionSize.cx, S(kMinTextWidth)});
  const int buttonW = std::max<int>(S(kButtonWidth), buttonSize.cx + S(24));
  const int buttonH = std::max<int>(S(kButtonHeight), buttonSize.cy + S(8));
  // The height stacks the caption band, pad, text, pad, button and a 14-pixel bottom margin; the
  // button is right-aligned above that margin.
  l.size = SIZE{inner + 2 * pad, captionHeight + pad + textSize.cy + pad + buttonH + S(14)};
  l.captionBand = RECT{0, 0, l.size.cx, captionHeight};
  l.captionText = RECT{S(12), 0, l.size.cx - S(12), captionHeight};
  l.text = RECT{pad, captionHeight + pad, pad + inner, captionHeight + pad + textSize.cy};
  l.button = RECT{l.size.cx - pad - buttonW, l.size.cy - S(14) - buttonH, l.size.cx - pad,
                  l.size.cy - S(14)};
  return l;
}

void ShowInfo(const std::string& text, const std::string& caption) {
  // VESK_PRESENTER=headless takes the window path even without a display.
  if (!shell::HasDisplay() && !HeadlessAsked()) {
    ToStandardError(text, caption);
    return;
  }
  nbase::MessageLoop loop(nbase::LoopType::kUI);
  nbase::ScopedMessageLoop current(&loop);
  // As thread 0, so that a termination request ends the box as it ends the
  // program's own loop.
  const bool registered = nbase::ThreadManager::RegisterThread(0);
  if (!registered) VLOG_WARN("message box: thread 0 is taken, a termination will not end it");
  const winsys::PresenterKind kind = winsys::Startup(&loop);
  if (kind == winsys::PresenterKind::kHeadless && !HeadlessAsked()) {
    // Nothing on screen to close it with.
    winsys::Shutdown();
    if (registered) nbase::ThreadManager::UnregisterThread();
    ToStandardError(text, caption);
    return;
  }
  // The previous scale is saved so it can be restored after the loop; layout and painting use the
  // desktop's scale while the box is up.
  const int previousScale = ui::DpiManager::GetScale();
  const bool previousAdapt = ui::DpiManager::IsAdaptDPI();
  ui::DpiManager::Set(winsys::DesktopScalePercent(), true);

  Box box;
  box.text = text::Utf8ToUtf16(text);
  box.caption = text::Utf8ToUtf16(caption);
  box.layout = LayoutFor(box.text, box.caption);
  box.loop = &loop;
  HWND hwnd = winsys::CreateWindowEx(
      WS_EX_TOPMOST, u"VeskMessageBox", box.caption, WS_POPUP, 0, 0, box.layout.size.cx,
      box.layout.size.cy, nullptr,
      [&box](HWND h, UINT m, WPARAM w, LPARAM l) { return Proc(&box, h, m, w, l); });
  // Without a window the text still reaches standard error, and the same teardown below runs.
  if (!hwnd) {
    VLOG_ERROR("message box window not created");
    ToStandardError(text, caption);
  } else {
    VLOG_INFO("message box shown: %s", caption.c_str());
    winsys::CenterWindow(hwnd);
    winsys::ShowWindow(hwnd, SW_SHOW);
    winsys::SetForegroundWindow(hwnd);
    winsys::SetActiveWindow(hwnd);
    winsys::SetFocus(hwnd);
    loop.Run();
  }
  // Teardown reverses setup: window system, then scale, then thread registration.
  winsys::Shutdown();
  ui::DpiManager::Set(previousScale, previousAdapt);
  if (registered) nbase::ThreadManager::UnregisterThread();
}

}  // namespace msgbox
