#pragma once
// Owns the crash notice's objects as the service does: a 32768-byte shared
// memory object with the header start 12, count 0, used 0, the mutex
// semaphore (1: free) and the event semaphore (0). Each owner has names of
// its own, so tests running side by side never meet. All go with the owner.

#include <semaphore.h>

#include <cstdint>
#include <string>

namespace crash_notice {

struct Header {
  uint32_t start = 0;
  uint32_t count = 0;
  uint32_t used = 0;
};

class NoticeOwner {
 public:
  explicit NoticeOwner(const std::string& tag);
  ~NoticeOwner();
  NoticeOwner(const NoticeOwner&) = delete;
  NoticeOwner& operator=(const NoticeOwner&) = delete;

  bool ok() const { return m_area != nullptr && m_mutex && m_event; }
  const std::string& mutexName() const { return m_mutexName; }
  const std::string& memoryName() const { return m_memoryName; }
  const std::string& eventName() const { return m_eventName; }

  void SetHeader(const Header& header);
  Header GetHeader() const;
  // Bytes of the area.
  std::string Bytes(size_t offset, size_t size) const;
  void Fill(uint8_t value);

  // Takes the mutex and keeps it (until ReleaseMutex or the end).
  void HoldMutex();
  void ReleaseMutex();
  // The semaphores' counts.
  int MutexValue() const;
  int EventValue() const;
  // Takes one post of the event, when there is one.
  void TakeEvent();
  // Removes the event, as a service that has none.
  void RemoveEvent();
  // Cuts the memory object down to size bytes.
  void Truncate(size_t size);

 private:
  std::string m_mutexName, m_memoryName, m_eventName;
  uint8_t* m_area = nullptr;
  sem_t* m_mutex = nullptr;
  sem_t* m_event = nullptr;
  bool m_holding = false;
};

}  // namespace crash_notice
