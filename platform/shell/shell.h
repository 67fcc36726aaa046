#pragma once
// What the program asks of the desktop shell: where it runs from, where the
// user's application data lives, and whether there is a display.

#include <string>

namespace shell {

// Full path of the running executable ("" when it cannot be read).
std::string ModulePath();
// Its folder, with a trailing '/'.
std::string ModuleDir();

// The user's application-data root: $XDG_DATA_HOME, else ~/.local/share
// ("" when neither can be found). No trailing separator.
std::string AppDataRoot();

// True when a display server is reachable through the environment.
bool HasDisplay();

}  // namespace shell
