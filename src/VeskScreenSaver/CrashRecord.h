#pragma once
// The crash record handed to the upload program, and the clock and number
// formatting that a crash needs. Everything marked async-signal-safe may run
// inside a signal handler: no lock, no allocation, no time-zone lookup.

#include <cstddef>
#include <cstdint>
#include <string>

// A date and time of day, fields as people write them (month 1-12).
struct CivilTime {
  int year = 1970;
  int month = 1;
  int day = 1;
  int hour = 0;
  int minute = 0;
  int second = 0;
};

// Milliseconds since 1970-01-01 00:00 UTC. Async-signal-safe.
int64_t nowMilliseconds();
// The local clock's distance from UTC now, in seconds (read once at start-up
// for the crash path; a change of daylight saving time after that is not
// seen there).
long utcOffsetNow();
// The civil time of an instant, utcOffset seconds east of UTC.
// Async-signal-safe.
CivilTime civilTimeAt(int64_t epochSeconds, long utcOffset);

// Writes value in decimal, at least minDigits digits, at p; returns the end.
// Nothing is written past end (the text is then cut). Async-signal-safe.
char* appendDecimal(char* p, char* end, int64_t value, int minDigits = 1);
// Copies text up to its NUL; the same rules. Async-signal-safe.
char* appendText(char* p, char* end, const char* text);

// The record: a styled JSON object whose values are all strings ("act",
// "bid", "dch", "did", "guid", "ntime", "reason", "time", "ver" in key order).
// Built ahead from the values that do not change; the two times are put in
// when it is written.
class CrashRecord {
 public:
  CrashRecord(const std::string& channel, const std::string& did, const std::string& guid,
              const std::string& version);

  // The text for an instant and its local time.
  std::string text(int64_t milliseconds, const CivilTime& local) const;
  // The same into out (NUL-terminated); its length, or 0 when it did not fit.
  // Async-signal-safe.
  size_t write(char* out, size_t size, int64_t milliseconds, const CivilTime& local) const;
  // Enough room for write, the NUL included.
  size_t maxSize() const { return m_head.size() + m_middle.size() + m_tail.size() + 48; }

 private:
  std::string m_head;    // up to the value of "ntime"
  std::string m_middle;  // from there to the value of "time"
  std::string m_tail;    // the rest
};

// The record from this machine's identity and the stored user's uuid.
CrashRecord currentCrashRecord();
