#pragma once
// The information box: a small window of the window system with the
// caption, the text and a "确定" button, drawn with the kit's text (its CJK
// font) at the desktop's scale.
//
// Threads. ShowInfo runs on the thread that will be thread 0 before any
// other window system user: it registers that thread as 0, runs its own
// loop until the box is closed (Enter, Escape, a click on the button, or
// the window closed) or thread 0's loop is told to quit (a termination
// signal, through nbase::ThreadManager::RequestQuit(0)), and leaves the
// window system stopped and the thread unregistered.
//
// Without a display (and without VESK_PRESENTER=headless, which shows the
// box on the headless window system for the tests) the caption and the text
// go to standard error instead, as they do when no presenter can start.
//
// Pixels. The box paints itself opaque; its metrics are design pixels
// scaled by the desktop's scale.

#include <string>

#include "platform/wintypes/wintypes.h"

namespace msgbox {

void ShowInfo(const std::string& text, const std::string& caption);

// Where the box draws, in its client coordinates, at the kit's current
// scale: the caption band with its text, the text, the button.
struct Layout {
  SIZE size;
  RECT captionBand;
  RECT captionText;
  RECT text;
  RECT button;
};
Layout LayoutFor(const std::u16string& text, const std::u16string& caption);

// Colours (ARGB) and the font of the box, for the tests that redraw it.
constexpr uint32_t kBackground = 0xFFF7F7F7;
constexpr uint32_t kCaptionBand = 0xFF2B5797;
constexpr uint32_t kCaptionColor = 0xFFFFFFFF;
constexpr uint32_t kTextColor = 0xFF1E1E1E;
std::string Font();

}  // namespace msgbox
