// Sets crash reporting up as the screensaver does, then crashes as told:
//   crash_victim <how> <mutex> <memory> <event>
// how: segv, thread-segv, bus, fpe, ill, abort, terminate, closed-segv (the
// reporter closed first) or none (ends normally); refresh-segv and
// refresh-none do the same after the stored user's uuid became "u-43" and the
// crash record was made again. The crash notice goes to
// the objects named. The program makes no core file.

#include <fcntl.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>
#include <string>
#include <thread>

#include "VeskScreenSaver/Constants.h"
#include "VeskScreenSaver/CrashReport.h"
#include "VeskScreenSaver/DesktopDataStore.h"
#include "VeskScreenSaver/service/VeskServiceProxy.h"
#include "tests/support/test_support.h"

namespace {

volatile int* g_nowhere = nullptr;
volatile int g_zero = 0;
volatile int g_ten = 10;

void segv() { *g_nowhere = 1; }

// A read past the end of a mapped file.
void bus() {
  char path[] = "/tmp/vesk-crash-victim-XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0 || ftruncate(fd, 4096) != 0) return;
  auto* p = static_cast<volatile char*>(mmap(nullptr, 4096, PROT_READ, MAP_SHARED, fd, 0));
  unlink(path);
  if (ftruncate(fd, 0) != 0 || p == MAP_FAILED) return;
  std::printf("%d\n", p[0]);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) return 64;
  vesk_test::ForbidCoreFiles();

  const std::string how = argv[1];
  VeskServiceProxy::setObjectNames(argv[2], argv[3], argv[4]);
  // Loaded on thread 1 in the screensaver; here before the set-up.
  DesktopDataStore::GetInstance()->load();
  initCrashReport();
  if (how.rfind("refresh-", 0) == 0) {
    DesktopDataStore::GetInstance()->setValue(StorageKey::kUserInfo, "{\"uuid\":\"u-43\"}", true);
    refreshCrashRecord();
  }

  if (how == "segv" || how == "refresh-segv") segv();
  if (how == "thread-segv") std::thread(segv).join();
  if (how == "bus") bus();
  if (how == "fpe") std::printf("%d\n", g_ten / g_zero);
  if (how == "ill") __builtin_trap();
  if (how == "abort") abort();
  if (how == "terminate") throw std::runtime_error("not caught");
  if (how == "closed-segv") {
    sentry_close();
    segv();
  }
  return how == "none" || how == "refresh-none" ? 0 : 3;
}
