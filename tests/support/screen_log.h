#pragma once
// The program's own log, as written by this test process.
//
// The program logs only under its own executable names, so tests that read
// it are built into a folder whose name holds one (vesk_test(... SCREEN_LOG));
// before anything logs, the data folder is pointed at a fresh temporary folder.

#include <cstddef>
#include <string>

namespace vesk_test {

// Everything logged so far.
std::string LogText();
// A mark to look only at what is logged after it.
size_t LogMark();
std::string LogSince(size_t mark);
// Waits until needle is logged after mark; false after timeoutMs.
bool WaitForLog(const std::string& needle, size_t mark, int timeoutMs = 10000);

// Waits until done() holds, looking again every few milliseconds; false
// after timeoutMs.
template <typename Done>
bool WaitUntil(Done done, int timeoutMs = 10000);

bool SleepStep(int* leftMs);

template <typename Done>
bool WaitUntil(Done done, int timeoutMs) {
  int left = timeoutMs;
  while (!done()) {
    if (!SleepStep(&left)) return done();
  }
  return true;
}

}  // namespace vesk_test
