// Text from another process: a copy-data message to the main window, its
// text and the picture command in it, as the window takes them; and the
// same bytes as the payload of the still-to-still event a secondary window
// gets from the main window, as it reads it.
#include <cstdint>
#include <string>
#include <vector>

#include "VeskScreenSaver/Constants.h"
#include "VeskScreenSaver/window/MainWin.h"
#include "VeskScreenSaver/window/SecondaryWin.h"
#include "fuzz/support.h"
#include "platform/text/textconv.h"
#include "platform/winsys/messages.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  static fuzz::PrivateFolders folders;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The message's bytes in a block of their own, so that a read past
  // cbData shows.
  std::vector<char> bytes(data, data + size);
  COPYDATASTRUCT message{};
  message.dwData = 0;
  message.cbData = static_cast<DWORD>(bytes.size());
  message.lpData = bytes.data();
  const std::string text = copyDataText(&message);
  std::string path;
  if (copyDataPicturePath(text, &path)) {
    // The window's conversions of the path before it looks at the file.
    (void)text::AnsiToUtf8(path);
    (void)text::AnsiToWide(path);
  }

  SecondaryWin window(u"");
  window.OnNotify(JsEventName::kStatic2StaticPaperPrepare,
                  std::string(reinterpret_cast<const char*>(data), size));
  return 0;
}
