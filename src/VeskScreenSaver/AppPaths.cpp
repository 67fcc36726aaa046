#include "VeskScreenSaver/AppPaths.h"

#include <filesystem>
#include <system_error>

#include "platform/shell/shell.h"

std::string appDataDirUnder(const std::string& root) {
  std::string dir = root;
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  if (dir.empty()) return {};
  dir += "/砚舟壁纸/VOROZUZ/";
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  return dir;
}

std::string appDataDir() { return appDataDirUnder(shell::AppDataRoot()); }
