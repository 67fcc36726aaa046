// Stands in for the desktop-wallpaper program (or, with a third argument
// "pendant", the pendant program): a window of its class that takes
// copy-data from the product's other processes.
//   fake_desktop answer <file> [pendant]  writes each message received to
//                                         <file> (whole, by rename), answers 1
//   fake_desktop silent <x> [pendant]     takes each message, never answers
// Prints "ready" once the window listens; ends when standard input closes.

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/nbase/message_loop.h"
#include "platform/winsys/winsys.h"

int main(int argc, char** argv) {
  if (argc < 2) return 64;
  const std::string mode = argv[1];
  const std::string file = argc > 2 ? argv[2] : "";
  const bool pendant = argc > 3 && std::string(argv[3]) == "pendant";
  setenv("VESK_MONITORS", "800x600+0+0", 1);
  nbase::MessageLoop loop(nbase::LoopType::kUI);
  nbase::ScopedMessageLoop current(&loop);
  winsys::Startup(&loop, winsys::PresenterKind::kHeadless);
  HWND window = winsys::CreateWindowEx(
      0,
      pendant ? u"砚舟壁纸挂件{59B56424-4653-4CED-8072-E6579AF079F9}"
              : u"砚舟桌面壁纸{D3FE9488-B558-4D86-B406-32A7C245BDF7}",
      u"", WS_POPUP, 0, 0, 1, 1, nullptr,
      [&](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
        if (m != WM_COPYDATA) return winsys::DefWindowProc(h, m, w, l);
        if (mode == "silent") {
          std::this_thread::sleep_for(std::chrono::seconds(30));
          return 0;
        }
        const auto* cds = reinterpret_cast<const COPYDATASTRUCT*>(l);
        const std::string part = file + ".part";
        if (FILE* f = std::fopen(part.c_str(), "wb")) {
          std::fwrite(cds->lpData, 1, cds->cbData, f);
          std::fclose(f);
          std::rename(part.c_str(), file.c_str());
        }
        return 1;
      });
  if (!window || !winsys::ListenCopyData(window)) return 1;
  std::printf("ready\n");
  std::fflush(stdout);
  // Standard input closing ends the run.
  std::thread([&loop] {
    char c;
    while (read(0, &c, 1) > 0) {
    }
    loop.PostTask([&loop] { loop.Quit(); });
  }).detach();
  loop.Run();
  winsys::Shutdown();
  return 0;
}
