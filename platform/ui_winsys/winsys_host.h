#pragma once
// Binds kit windows to the window system: from now on every kit window
// created gets a native window of winsys, whose messages go to the kit.

namespace ui {

void UseWindowSystem();

}  // namespace ui
