#include "VeskScreenSaver/service/VeskServiceProxy.h"

#include <fcntl.h>
#include <semaphore.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "VeskScreenSaver/LogManager.h"

namespace {

// POSIX shared memory and named semaphores live as files in the system's
// shared-memory folder ("<name>" and "sem.<name>"). The crash path opens and
// maps those files itself: shm_open is only open(), but sem_open allocates
// and takes a lock of the library, neither of which a signal handler may do.
// A semaphore mapped this way is the same object sem_open gives.
constexpr char kShmFolder[] = "/dev/shm/";
constexpr size_t kPathSize = 512;

struct Paths {
  char mutex[kPathSize] = {};
  char memory[kPathSize] = {};
  char event[kPathSize] = {};
};

std::string g_mutexName = "/Global.405C7CE3-E3C8-44EC-B450-113C7354AB7F";
std::string g_memoryName = "/Global.81F856A8-15E7-44D2-A54E-6566BA98372D";
std::string g_eventName = "/Global.906AF255-A5A2-423C-8285-59B4DED7BDE0";

Paths g_paths[2];
std::atomic<const Paths*> g_ready{nullptr};
std::atomic<uint32_t> g_sessionId{0};

void objectPath(char* out, const std::string& name, const char* prefix) {
  const std::string bare = name.empty() || name[0] != '/' ? name : name.substr(1);
  const std::string path = std::string(kShmFolder) + prefix + bare;
  std::strncpy(out, path.c_str(), kPathSize - 1);
  out[kPathSize - 1] = '\0';
}

// An object this process may trust: made by this user or by root (a system
// service), and writable by nobody but its owner. Anyone else could have
// made it first, to read the notices or to hold the mutex, or could open it
// too. Async-signal-safe.
bool trusted(const struct stat& st) {
  return (st.st_uid == geteuid() || st.st_uid == 0) && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

enum class Found { kUsable, kMissing, kForeign };

// A regular file of at least size bytes, opened without following a link,
// that the process may trust; -1 otherwise, with why in found (when given).
int openObject(const char* path, size_t size, Found* found = nullptr) {
  if (found) *found = Found::kMissing;
  if (!path[0]) return -1;
  const int fd = open(path, O_RDWR | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<uint64_t>(st.st_size) < size) {
    close(fd);
    return -1;
  }
  if (!trusted(st)) {
    if (found) *found = Found::kForeign;
    close(fd);
    return -1;
  }
  if (found) *found = Found::kUsable;
  return fd;
}

sem_t* openSemaphore(const char* path, Found* found = nullptr) {
  const int fd = openObject(path, sizeof(sem_t), found);
  if (fd < 0) return nullptr;
  void* p = mmap(nullptr, sizeof(sem_t), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  close(fd);
  return p == MAP_FAILED ? nullptr : static_cast<sem_t*>(p);
}

void closeSemaphore(sem_t* sem) { munmap(sem, sizeof(sem_t)); }

bool waitBounded(sem_t* sem, int ms) {
  timespec deadline{};
  clock_gettime(CLOCK_MONOTONIC, &deadline);
  deadline.tv_sec += ms / 1000;
  deadline.tv_nsec += static_cast<long>(ms % 1000) * 1000000;
  if (deadline.tv_nsec >= 1000000000) {
    deadline.tv_sec += 1;
    deadline.tv_nsec -= 1000000000;
  }
  for (;;) {
    if (sem_clockwait(sem, CLOCK_MONOTONIC, &deadline) == 0) return true;
    if (errno != EINTR) return false;
  }
}

uint32_t readField(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

void writeField(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

void writeRecord(uint8_t* r, uint32_t pid, uint32_t session) {
  writeField(r + 0, 24);
  writeField(r + 4, 5);
  writeField(r + 8, 6);
  writeField(r + 12, pid);
  // r + 16..19 keeps what the area holds.
  writeField(r + 20, session);
  writeField(r + 24, 1);
  r[28] = 0;  // an empty UTF-16 text: one NUL code unit
  r[29] = 0;
}

}  // namespace

int64_t noticeRecordOffset(uint32_t start, uint32_t used) {
  const int64_t s = start;
  const int64_t u = used;
  const int64_t area = static_cast<int64_t>(kNoticeAreaSize);
  if (s < static_cast<int64_t>(kNoticeHeaderSize) || s > area) return -1;
  if (u > area - s - static_cast<int64_t>(kNoticeRecordSize)) return -1;
  return s + u;
}

void VeskServiceProxy::setObjectNames(const std::string& mutex, const std::string& memory,
                                      const std::string& event) {
  g_mutexName = mutex;
  g_memoryName = memory;
  g_eventName = event;
  prepare();
}

void VeskServiceProxy::prepare() {
  // Two sets, so that a crash while the names change reads a whole one.
  const Paths* current = g_ready.load();
  Paths* next = current == &g_paths[0] ? &g_paths[1] : &g_paths[0];
  objectPath(next->mutex, g_mutexName, "sem.");
  objectPath(next->memory, g_memoryName, "");
  objectPath(next->event, g_eventName, "sem.");
  g_ready.store(next);
  const pid_t session = getsid(0);
  g_sessionId.store(session > 0 ? static_cast<uint32_t>(session) : 0);
  // A crash cannot log: what it will refuse is told now, for the objects as
  // they are now (send checks them again).
  for (const char* path : {next->mutex, next->memory, next->event}) {
    struct stat st;
    if (lstat(path, &st) == 0 && (!S_ISREG(st.st_mode) || !trusted(st))) {
      LOG_ERROR("crash notice object %s (owner %u, mode %o) is not this user's or is writable "
                "by others: no crash notice is written to it",
                path, static_cast<unsigned>(st.st_uid), static_cast<unsigned>(st.st_mode & 07777));
    }
  }
}

bool VeskServiceProxy::send() {
  const Paths* paths = g_ready.load();
  if (!paths) return false;
  sem_t* mutex = openSemaphore(paths->mutex);
  if (!mutex) return false;
  // An event that is not the service's stops the notice before the wait; a
  // missing one only goes unposted.
  Found eventFound = Found::kMissing;
  sem_t* event = openSemaphore(paths->event, &eventFound);
  if (eventFound == Found::kForeign) {
    closeSemaphore(mutex);
    return false;
  }
  if (!waitBounded(mutex, kNoticeMutexWaitMs)) {
    if (event) closeSemaphore(event);
    closeSemaphore(mutex);
    return false;
  }
  bool written = false;
  const int fd = openObject(paths->memory, kNoticeAreaSize);
  if (fd >= 0) {
    void* view = mmap(nullptr, kNoticeAreaSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    close(fd);
    if (view != MAP_FAILED) {
      auto* area = static_cast<uint8_t*>(view);
      const int64_t offset = noticeRecordOffset(readField(area), readField(area + 8));
      if (offset >= 0) {
        writeRecord(area + offset, static_cast<uint32_t>(getpid()), g_sessionId.load());
        writeField(area + 4, readField(area + 4) + 1);
        writeField(area + 8, readField(area + 8) + static_cast<uint32_t>(kNoticeRecordSize));
        written = true;
      }
      munmap(view, kNoticeAreaSize);
    }
  }
  sem_post(mutex);
  closeSemaphore(mutex);
  if (event) {
    if (written) sem_post(event);
    closeSemaphore(event);
  }
  return written;
}
