#include "ipc/CNamedPipeEvent.h"

#include <string>

#include "VeskScreenSaver/LogManager.h"
#include "ipc/ServiceMessage.h"
#include "platform/text/textconv.h"

void CNamedPipeEvent::OnRequest(IIPCObject*, IIPCConnector*, const void* payload, DWORD length) {
  if (!payload || length == 0) return;
  int32_t type = 0;
  std::u16string text;
  if (!DecodeServiceMessage(payload, length, &type, &text)) return;
  // The text is converted on its own; the process-wide locale stays as it is.
  if (type == kServiceOpenSettings || type == kServiceSetWallpaper ||
      type == kServiceWallpaperChanged) {
    LOG_INFO("recv message from service, type = %d, data = %s", static_cast<int>(type),
             text::WideToAnsi(text).c_str());
  }
}
