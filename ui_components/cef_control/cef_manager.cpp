#include "ui_components/cef_control/cef_manager.h"

#include <cstdlib>
#include <string>

#include "VeskScreenSaver/Constants.h"
#include "platform/nbase/thread.h"
#include "ui_components/cef_control/osr_dragdrop_win.h"

namespace qd_comp {

namespace {

constexpr UINT kPaint = 0x000F;
constexpr UINT kNcMouseMove = 0x00A0;
constexpr UINT kMouseMove = 0x0200;
constexpr int kQuitRetryMs = 500;

// Shared by every dispatcher; belongs to the thread that runs the UI loop.
bool g_workPending = true;

std::function<void(int)>& quitOverride() {
  static std::function<void(int)> quit;
  return quit;
}

// Ends the UI loop once what is queued before has run, as a quit message
// met by the loop does. The loop has no exit code to carry.
void QuitUiLoop(int exitCode) {
  if (quitOverride()) {
    quitOverride()(exitCode);
    return;
  }
  nbase::ThreadManager::PostQuit(kThreadUI);
}

}  // namespace

bool CefMessageLoopDispatcher::Dispatch(const PumpMessage& msg) {
  if (m_hooks.deliver) m_hooks.deliver(msg);
  const bool noisy =
      msg.message == kPaint || msg.message == kNcMouseMove || msg.message == kMouseMove;
  if (noisy) {
    if (!g_workPending) return true;
  } else {
    g_workPending = true;
  }
  const bool waiting = m_hooks.messageWaiting && m_hooks.messageWaiting();
  if (!waiting) {
    if (m_hooks.browserWork) m_hooks.browserWork();
    g_workPending = false;
  }
  return true;
}

CefManager::CefManager() {
  const char* offScreen = std::getenv("VESK_BROWSER_OFFSCREEN");
  m_offScreenRender = offScreen && std::string(offScreen) == "1";
}

CefManager* CefManager::GetInstance() {
  static CefManager instance;
  return &instance;
}

void CefManager::PostQuitMessage(int exitCode) {
  if (BrowserCount() != 0) {
    nbase::ThreadManager::PostDelayedTask(
        kThreadUI, [exitCode] { CefManager::GetInstance()->PostQuitMessage(exitCode); },
        nbase::TimeDelta(kQuitRetryMs));
    return;
  }
  nbase::ThreadManager::PostTask(kThreadUI, [exitCode] { QuitUiLoop(exitCode); });
}

void CefManager::SetQuitForTesting(std::function<void(int)> quit) { quitOverride() = std::move(quit); }

std::shared_ptr<client::DropTargetWin> CefManager::GetDropTarget(HWND hwnd) {
  std::lock_guard<std::mutex> lock(m_dropLock);
  auto it = m_dropTargets.find(hwnd);
  if (it != m_dropTargets.end()) {
    if (auto target = it->second.lock()) return target;
  }
  if (!hwnd) return nullptr;
  auto* raw = new client::DropTargetWin(hwnd);
  std::shared_ptr<client::DropTargetWin> target(raw, [hwnd](client::DropTargetWin* t) {
    // Also run by a last reference that goes after the manager's end.
    CefManager* manager = CefManager::GetInstance();
    std::lock_guard<std::mutex> lock(manager->m_dropLock);
    auto found = manager->m_dropTargets.find(hwnd);
    if (found != manager->m_dropTargets.end() && found->second.expired()) {
      RevokeDragDrop(hwnd);
      manager->m_dropTargets.erase(found);
    }
    delete t;
  });
  m_dropTargets[hwnd] = target;
  RegisterDragDrop(hwnd, raw);
  return target;
}

}  // namespace qd_comp
