/*
 * Tells whether another process of this user holds a named lock: Acquire takes a non-blocking
 * exclusive flock on "<name>.lock" in the runtime folder and hands back the open descriptor, and
 * Release unlocks and closes it, so the lock lasts exactly as long as that descriptor stays open.
 */
#include "platform/instlock/instlock.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstring>

#include "platform/log/log.h"
#include "platform/pipe/runtime_dir.h"

namespace instlock {

Result Acquire(const std::string& name, int* handle) {
  *handle = -1;
  // Refusing '/' keeps the lock file directly inside the runtime folder.
  if (name.empty() || name.find('/') != std::string::npos) return Result::kFailed;
  const std::string dir = rundir::UserRuntimeDir();
  if (dir.empty()) return Result::kFailed;
  const std::string path = dir + "/" + name + ".lock";
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    VLOG_WARN("cannot open %s: %s", path.c_str(), std::strerror(errno));
    return Result::kFailed;
  }
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    close(fd);
    // EWOULDBLOCK from LOCK_NB means someone else holds the lock; any other error is a real
    // failure.
    if (error == EWOULDBLOCK) return Result::kHeld;
    VLOG_WARN("cannot lock %s: %s", path.c_str(), std::strerror(error));
    return Result::kFailed;
  }
  *handle = fd;
  return Result::kAcquired;
}

void Release(int handle) {
  if (handle < 0) return;
  flock(handle, LOCK_UN);
  close(handle);
}

}  // namespace instlock
