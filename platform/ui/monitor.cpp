/*
 * Keeps the installed query under a mutex; MonitorSizeFor copies it out under the lock and calls
 * the copy unlocked.
 */
#include "platform/ui/monitor.h"

#include <mutex>

namespace ui {

namespace {

std::mutex g_lock;
MonitorQuery& query() {
  static MonitorQuery q;
  return q;
}

}  // namespace

void SetMonitorQuery(MonitorQuery q) {
  std::lock_guard<std::mutex> g(g_lock);
  query() = std::move(q);
}

SIZE MonitorSizeFor(HWND window) {
  MonitorQuery q;
  {
    std::lock_guard<std::mutex> g(g_lock);
    q = query();
  }
  return q ? q(window) : SIZE{0, 0};
}

}  // namespace ui
