#pragma once
// The short notice: a small top-most window of one line of text that shows
// about 200 ms after Popup and closes by itself 3000 ms after it (or at once
// on Escape, a double click or its close button). Nobody holds it: the
// window deletes the object when it is destroyed. It never takes the
// keyboard by itself, so a key pressed while it is up still reaches the
// window beneath (until the user clicks the toast).

#include <string>

#include "platform/ui/ui.h"

namespace qd_comp {

class Toast : public ui::WindowImplBase {
 public:
  // Creates and shows one toast; parent, when a shown window that is not
  // minimised, is the window it is centred over. Thread 0.
  static void Popup(const std::u16string& text, HWND parent);

  std::u16string WindowClassName() const override { return u"Toast"; }
  // CS_VREDRAW | CS_HREDRAW | CS_DBLCLKS.
  static constexpr UINT ClassStyle() { return 0x0001 | 0x0002 | 0x0008; }
  LRESULT HandleMessage(UINT message, WPARAM w, LPARAM l) override;
  void InitWindow() override;
  std::u16string SkinFolder() override { return u"toast"; }
  std::u16string SkinFile() override { return u"toast.xml"; }

  // Closes the toast 3000 ms from now unless it is gone by then.
  void CloseAfterDelay();
  // "close_btn" closes the toast; any click is taken.
  bool OnClicked(ui::EventArgs* args);

  // The skin's "content" text; null when the skin has none.
  ui::Label* m_pContent = nullptr;

 private:
  Toast() = default;
  // Places the toast and shows it on top (the 200 ms task).
  void reveal(HWND parent);
};

}  // namespace qd_comp
