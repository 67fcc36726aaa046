/*
 * Reads the executable's path from /proc/self/exe and derives folders from environment variables,
 * falling back to the password database for the home folder. Nothing is cached, so each call sees
 * the current environment.
 */
#include "platform/shell/shell.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>


namespace shell {

std::string ModulePath() {
  std::vector<char> buffer(4096);
  for (;;) {
    // readlink neither adds a NUL nor reports truncation, so a result that fills the buffer may be
    // cut; the buffer doubles (4096, 8192, ...) and the read is repeated.
    ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n < 0) return {};
    if (static_cast<size_t>(n) < buffer.size()) return std::string(buffer.data(), n);
    buffer.resize(buffer.size() * 2);
  }
}

std::string ModuleDir() {
  std::string path = ModulePath();
  size_t slash = path.rfind('/');
  // A path without '/', including the empty one from a failed read, gives "".
  if (slash == std::string::npos) return {};
  return path.substr(0, slash + 1);
}

std::string AppDataRoot() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  // Only an absolute XDG_DATA_HOME is taken; a relative or empty one falls back to the home
  // folder.
  if (xdg && xdg[0] == '/') return xdg;
  const char* home = std::getenv("HOME");
  std::string homeDir;
  if (home && home[0]) {
    homeDir = home;
  } else if (passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) {
    homeDir = pw->pw_dir;
  }
  if (homeDir.empty()) return {};
  return homeDir + "/.local/share";
}

bool HasDisplay() {
  const char* x11 = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  // A non-empty variable is enough; no connection is attempted.
  return (x11 && x11[0]) || (wayland && wayland[0]);
}

}  // namespace shell
