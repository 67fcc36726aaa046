#pragma once
// The crash notice for the background service: one record appended to the
// service's shared memory, under the service's mutex, and its event set.
//
// The three objects are the service's; this process only opens them. They
// are POSIX objects: a shared memory object of (at least) 32768 bytes and
// two named semaphores, the mutex (1 when free) and the event (posted once a
// notice). Their names are those of the service's objects with the
// "Global\" prefix turned into "/Global.":
//   mutex   "/Global.405C7CE3-E3C8-44EC-B450-113C7354AB7F"
//   memory  "/Global.81F856A8-15E7-44D2-A54E-6566BA98372D"
//   event   "/Global.906AF255-A5A2-423C-8285-59B4DED7BDE0"
//
// The memory begins with three little-endian 32-bit fields: where the record
// area starts, how many records it holds and how many of its bytes are used.
//
// An object is used only when it belongs to this user or to root (a system
// service) and nobody but its owner may write it: another user could have
// made it first, to receive the notices or to hold the mutex.

#include <cstddef>
#include <cstdint>
#include <string>

constexpr size_t kNoticeAreaSize = 32768;
constexpr size_t kNoticeHeaderSize = 12;
constexpr size_t kNoticeRecordSize = 30;
// The longest the service's mutex is waited for.
constexpr int kNoticeMutexWaitMs = 2000;

class VeskServiceProxy {
 public:
  // Appends one notice for this process; true when it was written. Writes
  // nothing when the header is out of bounds (the record must lie whole
  // within the area, after the header), the mutex stays taken for
  // kNoticeMutexWaitMs, or an object is not one to use (then at once, without
  // waiting). Async-signal-safe once prepare has run; never logs.
  static bool send();

  // Fixes what send needs (the objects' paths, the session id) ahead of any
  // crash, and logs the objects present now that send will refuse. Called
  // at start-up, and again after setObjectNames.
  static void prepare();

  // Other names for the three objects (POSIX names, "/" first), in place of
  // the service's; for tests.
  static void setObjectNames(const std::string& mutex, const std::string& memory,
                             const std::string& event);
};

// The mapping offset of the next record for a header's start and used
// fields, or -1 when none may be written. Computed in 64 bits.
int64_t noticeRecordOffset(uint32_t start, uint32_t used);
