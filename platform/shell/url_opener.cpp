/*
 * Checks that a web address is plain http or https in printable ASCII, then hands it to xdg-open
 * through process::Spawn, or to a test launcher when one is set.
 */
#include "platform/shell/url_opener.h"

#include <cstring>
#include <utility>

#include "platform/log/log.h"
#include "platform/process/process.h"

namespace shell {

namespace {

constexpr const char* kOpener = "/usr/bin/xdg-open";

// Kept in a function-local static so it exists before first use; an empty function means the real
// opener is spawned.
std::function<void(const std::string&)>& launcherOverride() {
  static std::function<void(const std::string&)> launcher;
  return launcher;
}

bool StartsWith(const std::string& s, const char* prefix) {
  // A string shorter than the prefix compares unequal, since only its own characters are compared.
  return s.compare(0, std::strlen(prefix), prefix) == 0;
}

}  // namespace

bool IsOpenableUrl(const std::string& url) {
  if (!StartsWith(url, "http://") && !StartsWith(url, "https://")) return false;
  for (unsigned char c : url) {
    // Rejects spaces, control bytes, DEL and any byte of non-ASCII text such as UTF-8.
    if (c < 0x21 || c > 0x7E) return false;
  }
  return true;
}

bool OpenUrl(const std::string& url) {
  if (!IsOpenableUrl(url)) {
    // Logs only the length, not the refused address itself.
    VLOG_WARN("not opened: the address is not a plain http or https address (%zu bytes)",
              url.size());
    return false;
  }
  if (launcherOverride()) {
    // A set test launcher takes precedence, and the address is then always reported as opened.
    launcherOverride()(url);
    return true;
  }
  const int err = process::Spawn(kOpener, {url});
  // Spawn's result is an errno-style number, given to strerror for the log.
  if (err != 0) {
    VLOG_ERROR("cannot start %s: %s", kOpener, std::strerror(err));
    return false;
  }
  return true;
}

void SetUrlLauncherForTesting(std::function<void(const std::string& url)> launcher) {
  launcherOverride() = std::move(launcher);
}

}  // namespace shell
