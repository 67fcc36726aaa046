/*
 * Creates, for one test, the shared memory object and the two named semaphores the crash notice
 * uses, and lets the test read, write and break them. The constructor removes any leftover names,
 * creates each object exclusively and writes the first header. Each accessor checks its own handle
 * and does nothing when creating that object failed, so ok() is the test's single check. The
 * mapped area starts with three little-endian 32-bit header words at offsets 0, 4 and 8, and the
 * body follows them.
 */
#include "tests/peers/crash_notice/notice_owner.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>

namespace crash_notice {

namespace {

constexpr size_t kAreaSize = 32768;

// Stores v least significant byte first, so 0x01020304 becomes the bytes 04 03 02 01.
void put(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Reads the bytes back from the highest down, so get returns what put stored on a host of any byte
// order.
uint32_t get(const uint8_t* p) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

}  // namespace

NoticeOwner::NoticeOwner(const std::string& tag) {
  const std::string base = "/vesk-notice-test-" + std::to_string(getpid()) + "-" + tag;
  m_mutexName = base + "-mutex";
  m_memoryName = base + "-memory";
  m_eventName = base + "-event";
  // Removing stale names first lets the exclusive creates below succeed after an earlier run with
  // the same pid and tag ended without cleaning up.
  sem_unlink(m_mutexName.c_str());
  sem_unlink(m_eventName.c_str());
  shm_unlink(m_memoryName.c_str());
  const int fd = shm_open(m_memoryName.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
  if (fd >= 0) {
    if (ftruncate(fd, kAreaSize) == 0) {
      void* p = mmap(nullptr, kAreaSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
      if (p != MAP_FAILED) m_area = static_cast<uint8_t*>(p);
    }
    close(fd);
  }
  // Starting value 1 means the mutex is free; the event starts at 0, with no posts pending.
  m_mutex = sem_open(m_mutexName.c_str(), O_CREAT | O_EXCL, 0600, 1);
  if (m_mutex == SEM_FAILED) m_mutex = nullptr;
  m_event = sem_open(m_eventName.c_str(), O_CREAT | O_EXCL, 0600, 0);
  if (m_event == SEM_FAILED) m_event = nullptr;
  // Start 12 points just past the three header words. The write is skipped when the mapping
  // failed.
  SetHeader(Header{12, 0, 0});
}

NoticeOwner::~NoticeOwner() {
  if (m_holding) ReleaseMutex();
  if (m_area) munmap(m_area, kAreaSize);
  if (m_mutex) sem_close(m_mutex);
  if (m_event) sem_close(m_event);
  sem_unlink(m_mutexName.c_str());
  sem_unlink(m_eventName.c_str());
  shm_unlink(m_memoryName.c_str());
}

void NoticeOwner::SetHeader(const Header& header) {
  if (!m_area) return;
  put(m_area, header.start);
  put(m_area + 4, header.count);
  put(m_area + 8, header.used);
}

Header NoticeOwner::GetHeader() const {
  if (!m_area) return {};
  return Header{get(m_area), get(m_area + 4), get(m_area + 8)};
}

std::string NoticeOwner::Bytes(size_t offset, size_t size) const {
  // Writing the size test as size > kAreaSize - offset keeps offset + size from overflowing. For
  // example, offset 32760 with size 16 gives 16 > 8, so the result is empty.
  if (!m_area || offset > kAreaSize || size > kAreaSize - offset) return {};
  return std::string(reinterpret_cast<const char*>(m_area + offset), size);
}

void NoticeOwner::Fill(uint8_t value) {
  if (m_area) std::memset(m_area + 12, value, kAreaSize - 12);
}

void NoticeOwner::HoldMutex() {
  // m_holding keeps a second call from blocking on the owner's own hold. A failed wait leaves it
  // false.
  if (m_mutex && !m_holding && sem_wait(m_mutex) == 0) m_holding = true;
}

void NoticeOwner::ReleaseMutex() {
  if (m_mutex && m_holding && sem_post(m_mutex) == 0) m_holding = false;
}

int NoticeOwner::MutexValue() const {
  int v = -1;
  if (m_mutex) sem_getvalue(m_mutex, &v);
  return v;
}

int NoticeOwner::EventValue() const {
  int v = -1;
  if (m_event) sem_getvalue(m_event, &v);
  return v;
}

void NoticeOwner::TakeEvent() {
  if (m_event) sem_trywait(m_event);
}

// Only the name goes. The open handle keeps working, so EventValue and TakeEvent still act on the
// unlinked semaphore.
void NoticeOwner::RemoveEvent() { sem_unlink(m_eventName.c_str()); }

void NoticeOwner::Truncate(size_t size) {
  const int fd = shm_open(m_memoryName.c_str(), O_RDWR, 0600);
  if (fd < 0) return;
  if (ftruncate(fd, static_cast<off_t>(size)) != 0) {
    // left as it was
  }
  close(fd);
  // The owner's own view would fault past the end now.
  if (m_area) munmap(m_area, kAreaSize);
  m_area = nullptr;
}

}  // namespace crash_notice
