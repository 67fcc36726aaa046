#pragma once
// The desktop's own background picture, for when the product's service cannot
// set it: the running desktop's background setting, changed through its
// settings tool.
//
// The desktop is found through the `gsettings` tool on $PATH and its
// "org.gnome.desktop.background" schema; the tool is started with an argument
// vector, never through a shell, and each start is waited for at most a
// bounded time, so a hung tool cannot hold the calling thread. Calls block;
// run them off the UI thread.

#include <string>

namespace desktopbg {

// Makes the still image at path (absolute) the desktop background, for the
// light and the dark style. False, with a log line, when the path is not
// absolute, no such desktop is found, or the setting is refused.
bool SetStillWallpaper(const std::string& path);

// "file://" and the path with every byte outside A-Z a-z 0-9 - . _ ~ /
// percent-encoded.
std::string FileUri(const std::string& path);

}  // namespace desktopbg
