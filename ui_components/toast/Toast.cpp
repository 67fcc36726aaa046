/*
 * Pops up a notice window that closes itself. Popup builds the window, fills in its text and
 * schedules both the close after 3000 ms and the reveal after 200 ms as weak callbacks, so neither
 * runs once the window is gone. reveal places the window and raises it top-most without activating
 * it.
 */
#include "ui_components/toast/Toast.h"

#include "VeskScreenSaver/LogManager.h"
#include "platform/nbase/thread.h"
#include "platform/winsys/winsys.h"

namespace qd_comp {

namespace {

constexpr int kRevealDelayMs = 200;
constexpr int kCloseDelayMs = 3000;
constexpr DWORD kToastStyle = WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX;
// The non-client double click, on the caption, closes the toast just like one in the client area.
constexpr UINT kNcLButtonDblClk = 0x00A3;

}  // namespace

void Toast::Popup(const std::u16string& text, HWND parent) {
  auto* toast = new Toast;
  // Created with an empty rectangle; the position is set only by reveal.
  if (!toast->Create(nullptr, u"", kToastStyle, WS_EX_TOOLWINDOW, true, RECT{0, 0, 0, 0})) {
    // No window was made, so none will delete the object.
    LOG_WARN("toast window not created");
    delete toast;
    return;
  }
  if (toast->m_pContent) toast->m_pContent->SetText(text);
  // Scheduled before the reveal, so the 3000 ms count from Popup rather than from when the toast
  // appears.
  toast->CloseAfterDelay();
  // Shown and hidden again without taking the keyboard from the window the
  // user is typing into.
  toast->ShowWindow(true, false);
  toast->ShowWindow(false, false);
  nbase::ThreadManager::PostDelayedTask(toast->ToWeakCallback([toast, parent] {
                                          toast->reveal(parent);
                                        }),
                                        nbase::TimeDelta(kRevealDelayMs));
}

void Toast::reveal(HWND parent) {
  HWND self = GetHWND();
  if (!self) return;
  if (parent && winsys::IsWindowVisible(parent) && !winsys::IsIconic(parent)) {
    RECT mine, theirs;
    winsys::GetWindowRect(self, &mine);
    winsys::GetWindowRect(parent, &theirs);
    // Centres the toast on the parent's rectangle: a parent spanning 100 to 900 and a toast 200
    // wide give x = 500 - 100 = 400.
    const int x = (theirs.left + theirs.right) / 2 - (mine.right - mine.left) / 2;
    const int y = (theirs.top + theirs.bottom) / 2 - (mine.bottom - mine.top) / 2;
    // The -1 sizes are ignored because of SWP_NOSIZE.
    winsys::SetWindowPos(self, nullptr, x, y, -1, -1, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  } else {
    // A null, hidden or minimised parent falls back to the base class's centring.
    CenterWindow(parent);
  }
  winsys::SetWindowPos(self, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE | SWP_NOACTIVATE);
  ShowWindow(true, false);
}

void Toast::CloseAfterDelay() {
  nbase::ThreadManager::PostDelayedTask(ToWeakCallback([this] { Close(1); }),
                                        nbase::TimeDelta(kCloseDelayMs));
}

void Toast::InitWindow() {
  if (ui::Box* root = GetRoot()) {
    root->AttachBubbledEvent(ui::kEventClick,
                             ToWeakCallback([this](ui::EventArgs* args) { return OnClicked(args); }));
  }
  m_pContent = dynamic_cast<ui::Label*>(FindControl(u"content"));
}

bool Toast::OnClicked(ui::EventArgs* args) {
  if (args && args->pSender && args->pSender->GetName() == u"close_btn") Close(1);
  return true;
}

LRESULT Toast::HandleMessage(UINT message, WPARAM w, LPARAM l) {
  if ((message == WM_KEYDOWN && w == VK_ESCAPE) || message == WM_LBUTTONDBLCLK ||
      message == kNcLButtonDblClk) {
    // After Close, the message still goes on to the base handler.
    Close(1);
  }
  return ui::WindowImplBase::HandleMessage(message, w, l);
}

}  // namespace qd_comp
