#pragma once
// Opening a web address in the user's browser.

#include <functional>
#include <string>

namespace shell {

// An http or https address of printable ASCII only (no spaces, no controls).
bool IsOpenableUrl(const std::string& url);

// Hands an openable address to xdg-open as its one argument (no shell reads
// it) and returns without waiting. Anything else is refused with a log line.
// False when refused or when the opener cannot be started.
bool OpenUrl(const std::string& url);

// Tests only: receives the addresses that would be opened (null: xdg-open).
void SetUrlLauncherForTesting(std::function<void(const std::string& url)> launcher);

}  // namespace shell
