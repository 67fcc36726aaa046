#include "platform/winsys/lookup.h"

namespace winsys {

// No window exists yet: every search finds nothing.
void EnumWindows(const std::function<bool(HWND)>&) {}

HWND FindWindowEx(HWND, HWND, const char16_t*, const char16_t*) { return nullptr; }

HWND FindWindow(const char16_t* className, const char16_t* title) {
  return FindWindowEx(nullptr, nullptr, className, title);
}

}  // namespace winsys
