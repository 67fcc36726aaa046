#pragma once
// Binds kit windows to the window system: from now on every kit window
// created gets a native window of winsys, whose messages go to the kit, and
// the kit asks winsys for the size of a window's monitor (of its host, for
// a window inside another program's window) to fill pictures to.

namespace ui {

void UseWindowSystem();

}  // namespace ui
