#pragma once
// The kit's one question about the screen: how large is the monitor that
// shows a window. The window system installs the answer, as it installs the
// window hosts; images filled to the monitor ask it at load time.

#include <functional>

#include "platform/ui/ui_types.h"

namespace ui {

// The size of the monitor nearest to the window (its whole rectangle, not
// the work area); for a null window, the primary screen's; for a window
// inside another program's window (a preview), that window's client size.
// An empty size when it is not known.
using MonitorQuery = std::function<SIZE(HWND window)>;
void SetMonitorQuery(MonitorQuery query);
SIZE MonitorSizeFor(HWND window);

}  // namespace ui
