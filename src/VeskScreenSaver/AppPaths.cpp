#include "VeskScreenSaver/AppPaths.h"

#include "platform/fs/fs.h"
#include "platform/shell/shell.h"

std::string appDataDirUnder(const std::string& root) {
  std::string dir = root;
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  if (dir.empty()) return {};
  dir += "/砚舟壁纸/VOROZUZ/";
  // It holds device and session ids: private to the user.
  fsys::MakeDirectories(dir.substr(0, dir.size() - 1), 0700);
  return dir;
}

std::string appDataDir() { return appDataDirUnder(shell::AppDataRoot()); }
