/*
 * Finds and enumerates windows. It covers this process's own windows, copied top-most first under
 * the window system's lock, and then the remote endpoints. FindWindow passes straight to
 * FindWindowEx with no parent. Matching and callbacks run on those copies, with no lock held.
 */
#include "platform/winsys/lookup.h"

#include <algorithm>
#include <mutex>

#include "platform/winsys/internal.h"

namespace winsys {

using namespace detail;

namespace {

// Our top-level windows, top-most first.
std::vector<HWND> OwnTopLevel() {
  std::lock_guard<std::mutex> lock(S().mu);
  // The reversed copy puts the last entry of zorder first, so zorder holds the bottom-most window
  // first.
  return std::vector<HWND>(S().zorder.rbegin(), S().zorder.rend());
}

std::vector<HWND> OwnChildren(HWND parent) {
  std::lock_guard<std::mutex> lock(S().mu);
  Window* w = FindLocked(parent);
  if (!w) return {};
  return std::vector<HWND>(w->children.rbegin(), w->children.rend());
}

bool Matches(HWND h, const char16_t* className, const char16_t* title) {
  if (className && GetClassName(h) != className) return false;
  // A remote handle never matches a given title, since its text is not read. With a null title it
  // can still match by class alone.
  if (title && (IsRemoteHandle(h) || GetWindowText(h) != title)) return false;
  return true;
}

}  // namespace

void EnumWindows(const std::function<bool(HWND)>& callback) {
  if (!callback) return;
  for (HWND h : OwnTopLevel()) {
    // IsWindow skips windows destroyed since the copy was taken.
    if (IsWindow(h) && !callback(h)) return;
  }
  for (HWND h : RemoteEndpoints(nullptr)) {
    if (!callback(h)) return;
  }
}

HWND FindWindowEx(HWND parent, HWND childAfter, const char16_t* className, const char16_t* title) {
  std::vector<HWND> candidates;
  // The desktop window counts as no parent, so the top-level windows and endpoints are searched.
  if (parent && parent != GetDesktopWindow()) {
    candidates = OwnChildren(parent);
  } else {
    candidates = OwnTopLevel();
    std::vector<HWND> remote = RemoteEndpoints(className);
    candidates.insert(candidates.end(), remote.begin(), remote.end());
  }
  auto it = candidates.begin();
  if (childAfter) {
    it = std::find(candidates.begin(), candidates.end(), childAfter);
    // An unknown childAfter ends the search instead of restarting it from the first candidate.
    if (it == candidates.end()) return nullptr;
    ++it;
  }
  for (; it != candidates.end(); ++it) {
    if (Matches(*it, className, title)) return *it;
  }
  return nullptr;
}

HWND FindWindow(const char16_t* className, const char16_t* title) {
  return FindWindowEx(nullptr, nullptr, className, title);
}

}  // namespace winsys
