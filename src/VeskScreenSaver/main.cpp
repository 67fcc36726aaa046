// The executable: hands the command line, without the program name, to the
// process entry, and turns SIGINT and SIGTERM into the end of the UI loop.
// A signal sets the quitting flag first, so that requests under way and
// their retries stop, and is kept when it comes before the UI loop exists.

#include <malloc.h>
#include <signal.h>

#include <string>
#include <thread>

#include "VeskScreenSaver/Application.h"
#include "VeskScreenSaver/Constants.h"
#include "VeskScreenSaver/Utils.h"
#include "platform/nbase/thread.h"
#include "platform/text/textconv.h"

namespace {

void watchTerminationSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  // Blocked here, before any other thread exists, so every thread inherits it
  // and only the watcher below receives them.
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  std::thread([set] {
    int signal = 0;
    while (sigwait(&set, &signal) == 0) {
      Utils::m_bExiting = true;
      nbase::ThreadManager::RequestQuit(kThreadUI);
    }
  }).detach();
}

}  // namespace

int main(int argc, char** argv) {
  // One heap for all threads: the start's threads (fonts, the still's
  // decode, the workers) would each touch the first pages of a heap of their
  // own, page fault by page fault, on the way to the first picture.
  mallopt(M_ARENA_MAX, 1);
  watchTerminationSignals();
  std::string cmdLine;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) cmdLine += ' ';
    cmdLine += argv[i];
  }
  const std::u16string wide = text::Utf8ToUtf16(cmdLine);
  return wWinMain(nullptr, nullptr, wide.c_str(), 0);
}
