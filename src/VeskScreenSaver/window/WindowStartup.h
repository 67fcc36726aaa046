#pragma once
// The screensaver windows of the main monitor, made at start-up: the video
// layer "main_owner" and the user-interface layer "main" above it (full
// screen), or both inside the preview window.

#include <string>

#include "platform/wintypes/wintypes.h"

class MainOwnerWin;
class MainWin;

// Get-or-create under "main_owner" / "main": an existing window is only
// brought forward. Null when the window could not be made.
MainOwnerWin* createMainOwnerWin(const std::u16string& startUrl, DWORD style, HWND parent);
MainWin* createMainWin(const std::u16string& startUrl, DWORD style, DWORD exStyle, bool layered,
                       HWND parent);
// The delayed creation of "main" for a video start; nothing once the
// screensaver is ending or "main_owner" is gone.
void createMainWinTask();

// Start-up step: both windows in the arrangement of the mode.
void createScreensaverWindows();

// Before the kit's set-up, full screen: the remembered still, which the main
// window shows first, starts decoding beside the rest of the start-up; the
// window's first paint takes the picture instead of decoding it again.
void preloadFirstWallpaper();

// The delay between a video's start and the user-interface layer.
constexpr int kMainWinDelayMs = 800;
