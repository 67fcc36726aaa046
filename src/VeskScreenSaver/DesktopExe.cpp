// The desktop-wallpaper program, started with a video or told to stop.

#include <json/json.h>

#include <cstdio>

#include "VeskScreenSaver/Application.h"
#include "VeskScreenSaver/JsonText.h"
#include "VeskScreenSaver/LogManager.h"
#include "VeskScreenSaver/Utils.h"
#include "platform/fs/fs.h"
#include "platform/text/textconv.h"
#include "platform/winsys/lookup.h"
#include "platform/winsys/winsys.h"

namespace {

// exitDesktopExe looks up the running program's window by this exact class name.
const char16_t kDesktopWindowClass[] = u"砚舟桌面壁纸{D3FE9488-B558-4D86-B406-32A7C245BDF7}";

std::u16string fromAnsi(const std::string& s) { return text::AnsiToWide(s); }

}  // namespace

void Application::startDesktopExe(std::string videoPath, std::string wallpaperId, bool voiced) {
  LOG_INFO("start run desktop.exe, mp4 path is = %s", videoPath.c_str());
  // The file system takes UTF-8; the narrow texts are in the ANSI code page.
  if (!fsys::Exists(text::Utf16ToUtf8(fromAnsi(videoPath)))) {
    LOG_ERROR("mp4 path is not exist");
    return;
  }
  Utils* utils = Utils::GetInstance();
  // These values are written before the program's presence is checked, so they stay recorded even
  // when veskdesktop.exe is missing.
  utils->writeReg(u"dynamicMp4Path", fromAnsi(videoPath));
  utils->writeReg(u"dynamicMp4Id", fromAnsi(wallpaperId));
  utils->writeReg(u"dynamicMp4Voiced", voiced ? u"1" : u"0");
  utils->writeReg(u"dynamicMp4Type", u"0");

  std::u16string exe = utils->getExeDir();
  // A '/' is added only when the folder lacks a trailing separator, so "C:\app" becomes
  // "C:\app/veskdesktop.exe".
  if (!exe.empty() && exe.back() != u'/' && exe.back() != u'\\') exe += u'/';
  exe += u"veskdesktop.exe";
  if (!fsys::Exists(text::Utf16ToUtf8(exe))) {
    LOG_ERROR("veskdesktop.exe not found!");
    return;
  }
  char command[64];
  // The command is always {"act":2, "src":0, "param":""}, about 30 characters, well inside the
  // 64-byte buffer.
  std::snprintf(command, sizeof(command), "{\"act\":2, \"src\":%d, \"param\":\"%s\"}", 0, "");
  const bool started = utils->runApp(exe, fromAnsi(command));
  LOG_INFO("end run desktop.exe, bRet = %d", started ? 1 : 0);
}

void Application::exitDesktopExe() {
  LOG_INFO("start exit desktop.exe");
  Utils* utils = Utils::GetInstance();
  // The values are cleared first, so the record is gone even when no running program is found.
  utils->writeReg(u"dynamicMp4Path", u"");
  utils->writeReg(u"dynamicMp4Id", u"");
  utils->writeReg(u"dynamicMp4Type", u"");

  // The desktop program's window is one of the copy-data endpoints, found
  // directly by its class.
  HWND target = winsys::FindWindow(kDesktopWindowClass, nullptr);
  if (!target) return;

  Json::Value stop(Json::objectValue);
  stop["act"] = 4;
  stop["param"] = "";
  stop["src"] = 0;
  // The stop request carries act 4, src 0 and an empty param, serialized by the styled writer.
  const std::string message = writeStyledJson(stop);
  LOG_INFO("send message : %s", message.c_str());
  // A failed send is only logged; the registry values stay cleared.
  if (!Utils::sendCopyData(target, message, kDesktopSendTimeoutMs)) {
    LOG_WARN("stop message not delivered");
  }
}
