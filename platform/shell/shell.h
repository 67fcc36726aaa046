#pragma once
// What the program asks of the desktop shell: where it runs from, where the
// user's application data lives, and a blocking message box.

#include <string>

namespace shell {

// Full path of the running executable ("" when it cannot be read).
std::string ModulePath();
// Its folder, with a trailing '/'.
std::string ModuleDir();

// The user's application-data root: $XDG_DATA_HOME, else ~/.local/share
// ("" when neither can be found). No trailing separator.
std::string AppDataRoot();

// Shows an information box with the text and caption and returns once it is
// dismissed. With a display it is a real dialog; without one the caption and
// text go to standard error.
void MessageBoxInfo(const std::string& text, const std::string& caption);

// True when a display server is reachable through the environment.
bool HasDisplay();

}  // namespace shell
