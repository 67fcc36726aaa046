/*
 * Sets the desktop background by running gsettings. It checks that the path is absolute, finds the
 * tool, asks whether the picture-uri key is writable, then writes the same file URI to the light
 * key and the dark key. Only the light write decides the result.
 */
#include "platform/desktopbg/desktopbg.h"

#include "platform/log/log.h"
#include "platform/process/process.h"

namespace desktopbg {
namespace {

constexpr const char* kSchema = "org.gnome.desktop.background";
constexpr int kToolTimeoutMs = 2000;

// The slash stays unescaped so that the path's separators survive in the URI.
bool Unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
         c == '-' || c == '.' || c == '_' || c == '~' || c == '/';
}

}  // namespace

std::string FileUri(const std::string& path) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string uri = "file://";
  for (unsigned char c : path) {
    if (Unreserved(c)) {
      uri += static_cast<char>(c);
    } else {
      uri += '%';
      // Example: a space (0x20) has high nibble 2 and low nibble 0, so it becomes %20.
      uri += kHex[c >> 4];
      uri += kHex[c & 15];
    }
  }
  return uri;
}

bool SetStillWallpaper(const std::string& path) {
  if (path.empty() || path[0] != '/') {
    VLOG_ERROR("desktop background needs an absolute path, path = %s", path.c_str());
    return false;
  }
  const std::string tool = process::FindInPath("gsettings");
  if (tool.empty()) {
    VLOG_ERROR("no desktop background setting found: gsettings is not installed");
    return false;
  }
  if (process::Run(tool, {"writable", kSchema, "picture-uri"}, kToolTimeoutMs) != 0) {
    VLOG_ERROR("no desktop background setting found: schema %s missing or not answering",
               kSchema);
    return false;
  }
  const std::string uri = FileUri(path);
  // Both writes run before either status is checked, so the dark key is attempted even when the
  // light one fails.
  const int light = process::Run(tool, {"set", kSchema, "picture-uri", uri}, kToolTimeoutMs);
  const int dark = process::Run(tool, {"set", kSchema, "picture-uri-dark", uri}, kToolTimeoutMs);
  if (light != 0) {
    VLOG_ERROR("desktop background not set, status = %d, uri = %s", light, uri.c_str());
    return false;
  }
  // Desktops before the dark style have no such key; the light one is enough.
  if (dark != 0) VLOG_WARN("dark-style desktop background not set, status = %d", dark);
  VLOG_INFO("desktop background set, uri = %s", uri.c_str());
  return true;
}

}  // namespace desktopbg
