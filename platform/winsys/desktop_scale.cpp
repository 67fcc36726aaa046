// The desktop's scale as X11 programs read it: the window scale GDK_SCALE
// where it is set, else the font resolution Xft.dpi of the X resources
// (the root window's RESOURCE_MANAGER, as xrdb leaves it), 96 being 100 %.

#include <cmath>
#include <cstdlib>
#include <string>

#include "platform/log/log.h"
#include "platform/winsys/internal.h"

namespace winsys {

namespace {

constexpr double kBaseDpi = 96.0;
// Beyond these a value is taken for a mistake: no desktop is drawn at a
// quarter of its size or at more than five times.
constexpr int kLowestPercent = 50;
constexpr int kHighestPercent = 500;

std::string Trim(const std::string& s) {
  const size_t b = s.find_first_not_of(" \t\r");
  if (b == std::string::npos) return {};
  const size_t e = s.find_last_not_of(" \t\r");
  return s.substr(b, e - b + 1);
}

// The value of a resource named exactly `name` (the last such line wins, as
// in the resource database); false when there is none.
bool ResourceValue(const std::string& resources, const std::string& name, std::string* value) {
  bool found = false;
  size_t at = 0;
  while (at < resources.size()) {
    size_t end = resources.find('\n', at);
    if (end == std::string::npos) end = resources.size();
    const std::string line = resources.substr(at, end - at);
    at = end + 1;
    const size_t colon = line.find(':');
    if (colon == std::string::npos || Trim(line.substr(0, colon)) != name) continue;
    *value = Trim(line.substr(colon + 1));
    found = true;
  }
  return found;
}

bool InRange(double percent) { return percent >= kLowestPercent && percent <= kHighestPercent; }

}  // namespace

int DesktopScaleFrom(const std::string& resources, const char* gdkScale) {
  if (gdkScale && gdkScale[0]) {
    char* end = nullptr;
    const long factor = std::strtol(gdkScale, &end, 10);
    if (*end == '\0' && factor >= 1 && InRange(factor * 100.0)) return static_cast<int>(factor * 100);
    VLOG_WARN("GDK_SCALE = %s is not a scale factor, ignored", gdkScale);
  }
  std::string dpiText;
  if (!ResourceValue(resources, "Xft.dpi", &dpiText)) return 100;
  char* end = nullptr;
  const double dpi = std::strtod(dpiText.c_str(), &end);
  const double percent = dpi * 100.0 / kBaseDpi;
  if (dpiText.empty() || *end != '\0' || !std::isfinite(dpi) || !InRange(percent)) {
    VLOG_WARN("Xft.dpi = %s is not a resolution, 96 is used", dpiText.c_str());
    return 100;
  }
  return static_cast<int>(std::lround(percent));
}

int DesktopScalePercent() {
  std::string resources;
  {
    std::lock_guard<std::mutex> lock(detail::S().mu);
    if (detail::S().presenter) resources = detail::S().presenter->Resources();
  }
  return DesktopScaleFrom(resources, std::getenv("GDK_SCALE"));
}

}  // namespace winsys
