/*
 * Works out the host names the program's web services use. It starts from built-in defaults and
 * can override them once per process from the VESK_HOSTS environment variable. applyHostOverride
 * splits the text on commas into name=value entries, checks each value with isPlainHost, and
 * copies it into the matching ServiceHosts field. serviceHosts keeps the result in a
 * function-local static, so changing the variable after the first call has no effect.
 */
#include "VeskScreenSaver/HostSettings.h"

#include <cctype>
#include <cstdlib>
#include <sstream>

#include "VeskScreenSaver/LogManager.h"

namespace {

// The three bridge hosts start empty, so no page gets the script bridge unless an override names
// one.
ServiceHosts defaultHosts() {
  return ServiceHosts{"stat.vesk.example", "api.vesk.example", "api.vesk.example",
                      "img.vesk.example", "", "", ""};
}

// Letters, digits, '.', '-', and one optional ":port"; nothing that could
// change the address's scheme, path or user part.
bool isPlainHost(const std::string& value) {
  // The 253 limit covers the whole value, port included; the port part also has its own five-digit
  // limit.
  if (value.empty() || value.size() > 253) return false;
  size_t colon = value.find(':');
  const std::string host = value.substr(0, colon);
  if (host.empty()) return false;
  for (char c : host) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-') return false;
  }
  if (colon == std::string::npos) return true;
  const std::string port = value.substr(colon + 1);
  if (port.empty() || port.size() > 5) return false;
  for (char c : port) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  }
  // Example: "host:8443" passes, while "host:0" and "host:70000" fail here even though both are
  // all digits.
  const long n = std::strtol(port.c_str(), nullptr, 10);
  return n > 0 && n < 65536;
}

}  // namespace

ServiceHosts applyHostOverride(ServiceHosts hosts, const std::string& overrideText) {
  std::stringstream ss(overrideText);
  std::string entry;
  while (std::getline(ss, entry, ',')) {
    const size_t eq = entry.find('=');
    // An entry without '=' is skipped without a log line; only a bad value or an unknown name is
    // logged.
    if (eq == std::string::npos) continue;
    const std::string name = entry.substr(0, eq);
    const std::string value = entry.substr(eq + 1);
    if (!isPlainHost(value)) {
      LOG_WARN("host override ignored: %s", entry.c_str());
      continue;
    }
    if (name == "stat") {
      hosts.statistics = value;
    } else if (name == "wallpaper") {
      hosts.wallpaper = value;
    } else if (name == "info") {
      hosts.wallpaperInfo = value;
    } else if (name == "image") {
      hosts.image = value;
    } else if (name == "community") {
      hosts.bridgeCommunity = value;
    } else if (name == "site") {
      hosts.bridgeSite = value;
    } else if (name == "login") {
      hosts.bridgeLogin = value;
    } else {
      LOG_WARN("host override ignored: %s", entry.c_str());
    }
  }
  return hosts;
}

const ServiceHosts& serviceHosts() {
  static const ServiceHosts hosts = [] {
    const char* text = std::getenv("VESK_HOSTS");
    return text ? applyHostOverride(defaultHosts(), text) : defaultHosts();
  }();
  return hosts;
}
