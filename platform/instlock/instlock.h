#pragma once
// A named lock that tells whether another process of the same user holds it
// already: a non-blocking exclusive lock on the file "<name>.lock" in the
// user's runtime folder. The system drops the lock when its holder ends, so a
// killed holder never leaves it taken.

#include <string>

namespace instlock {

enum class Result {
  kAcquired,  // this process holds it now
  kHeld,      // another process holds it
  kFailed,    // no runtime folder, or the file cannot be opened
};

// The lock of name; *handle gets the open lock when acquired, else -1.
// name must be a plain file name (no '/').
Result Acquire(const std::string& name, int* handle);
// Releases an acquired lock (nothing for -1).
void Release(int handle);

}  // namespace instlock
