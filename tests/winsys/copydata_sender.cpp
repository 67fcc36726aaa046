// Test peer: finds a window by class name and sends it a text as copy-data,
// the NUL counted, then prints the answer.
//   copydata_sender <class> <text> [timeout ms]

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/text/textconv.h"
#include "platform/winsys/lookup.h"
#include "platform/winsys/winsys.h"

int main(int argc, char** argv) {
  if (argc < 3) return 64;
  const std::u16string cls = text::Utf8ToUtf16(argv[1]);
  HWND target = winsys::FindWindow(cls.c_str(), nullptr);
  if (!target) {
    std::printf("notfound\n");
    return 2;
  }
  COPYDATASTRUCT cds;
  cds.dwData = 0;
  cds.cbData = static_cast<DWORD>(std::strlen(argv[2]) + 1);
  cds.lpData = argv[2];
  const UINT timeout = argc > 3 ? static_cast<UINT>(std::atoi(argv[3])) : winsys::kCopyDataTimeoutMs;
  LRESULT result = 0;
  if (!winsys::SendMessageTimeout(target, WM_COPYDATA, reinterpret_cast<WPARAM>(target),
                                  reinterpret_cast<LPARAM>(&cds), SMTO_NORMAL, timeout, &result)) {
    std::printf("failed\n");
    return 1;
  }
  std::printf("result=%ld\n", static_cast<long>(result));
  return 0;
}
