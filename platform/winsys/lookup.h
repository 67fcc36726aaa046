#pragma once
// Finding windows by class name, as the desktop's window tree is searched:
// this process's own windows and the copy-data endpoints of the product's
// other processes on this machine.

#include <functional>

#include "platform/wintypes/wintypes.h"

namespace winsys {

// Every top-level window, topmost first, until the callback returns false.
void EnumWindows(const std::function<bool(HWND)>& callback);

// The first window after childAfter (null: from the start) among the
// children of parent (null: the top-level windows) whose class is className
// and, when title is not null, whose title is title. Null when none is.
HWND FindWindowEx(HWND parent, HWND childAfter, const char16_t* className, const char16_t* title);

// FindWindowEx among the top-level windows.
HWND FindWindow(const char16_t* className, const char16_t* title);

}  // namespace winsys
