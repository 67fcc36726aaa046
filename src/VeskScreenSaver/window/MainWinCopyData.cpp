// What other processes send the main window by copy data: a picture to show
// now (act 2), taken only when the kit can show it.

#include <json/json.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "VeskScreenSaver/Constants.h"
#include "VeskScreenSaver/DesktopDataStore.h"
#include "VeskScreenSaver/JsonText.h"
#include "VeskScreenSaver/LogManager.h"
#include "VeskScreenSaver/window/ImageString.h"
#include "VeskScreenSaver/window/MainWin.h"
#include "platform/text/textconv.h"

std::string copyDataText(const COPYDATASTRUCT* data) {
  std::string text;
  if (data && data->lpData && data->cbData > 0) {
    const char* bytes = static_cast<const char*>(data->lpData);
    const size_t length = strnlen(bytes, data->cbData);
    text.assign(bytes, length);
  }
  return text;
}

bool copyDataPicturePath(const std::string& text, std::string* path) {
  path->clear();
  Json::Value root;
  if (text.empty() || !parseJson(text, &root) || !root.isObject()) return false;
  const Json::Value& act = root["act"];
  const Json::Value& param = root["param"];
  if (!act.isInt() || act.asInt() != 2) return false;
  if (param.isString()) *path = param.asString();
  return true;
}

void MainWin::onCopyData(const COPYDATASTRUCT* data) {
  const std::string text = copyDataText(data);
  LOG_INFO("rcv wm_copydata, params = %s", text.c_str());
  std::string path;
  if (copyDataPicturePath(text, &path) && m_pBkScreensaver) {
    std::error_code ec;
    if (path.empty() || !std::filesystem::is_regular_file(text::AnsiToUtf8(path), ec)) {
      LOG_ERROR("file is not exist, path = %s", path.c_str());
    } else if (decodeStill(text::AnsiToWide(path))) {
      // Only a picture the kit can show replaces the one on screen; the
      // layer takes the decoded picture from the cache before it goes.
      setImageFile(m_pBkScreensaver, text::AnsiToWide(path));
      m_pBkScreensaver->PreloadBkImage();
      DesktopDataStore::GetInstance()->setValueAsync(StorageKey::kWallpaperPath, path, true);
    }
  }
}
