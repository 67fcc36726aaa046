/*
 * Holds the process-wide registry of top-level windows and the base class whose windows register
 * themselves. WindowEx::CreateAndRegister adds the window under its id, used as both class key and
 * window id, before creating the native window. OnDestroyMessage and the destructor remove the
 * entry again, but only while it still points to this object. DestroyAllWindows first closes the
 * registry to new windows, then asks each live one to close.
 */
#include "ui_components/windows_manager/windows_manager.h"

#include "VeskScreenSaver/LogManager.h"

namespace qd_comp {

WindowsManager* WindowsManager::GetInstance() {
  static WindowsManager instance;
  return &instance;
}

bool WindowsManager::AddWindow(WindowEx* window, std::u16string classKey,
                               std::u16string windowId) {
  std::lock_guard<std::mutex> lock(m_lock);
  if (m_stopped) return false;
  m_windows[std::move(classKey)][std::move(windowId)] = window;
  return true;
}

void WindowsManager::RemoveWindow(const WindowEx* window, const std::u16string& windowId) {
  std::lock_guard<std::mutex> lock(m_lock);
  // The outer lookup uses windowId as the class key. This holds for entries made by
  // CreateAndRegister, since it passes the id for both.
  auto outer = m_windows.find(windowId);
  if (outer == m_windows.end()) return;
  auto inner = outer->second.find(windowId);
  // A window that replaced this one under the same id keeps its entry.
  if (inner != outer->second.end() && inner->second == window) outer->second.erase(inner);
}

WindowEx* WindowsManager::FindWindowById(const char16_t* windowId) {
  // Checked before taking the lock; an empty id is rejected, so a window whose id was never set
  // cannot be found.
  if (!windowId || !*windowId) return nullptr;
  const std::u16string id(windowId);
  std::lock_guard<std::mutex> lock(m_lock);
  // The first class key in map order that holds the id wins.
  for (auto& [classKey, ids] : m_windows) {
    auto it = ids.find(id);
    if (it != ids.end()) return it->second;
  }
  return nullptr;
}

// The caller must already hold m_lock.
std::list<WindowEx*> WindowsManager::liveWindowsLocked() {
  std::list<WindowEx*> out;
  for (auto& [classKey, ids] : m_windows) {
    for (auto& [id, window] : ids) {
      if (window && window->IsNativeWindow()) out.push_back(window);
    }
  }
  return out;
}

std::list<WindowEx*> WindowsManager::LiveWindows() {
  std::lock_guard<std::mutex> lock(m_lock);
  return liveWindowsLocked();
}

void WindowsManager::DestroyAllWindows() {
  std::list<WindowEx*> windows;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    m_stopped = true;
    windows = liveWindowsLocked();
  }
  logInfo(LogManager::instance(), __FILE__, "qd_comp::WindowsManager::DestroyAllWindows", __LINE__,
          "DestroyAllWindows, wnd size = %d", static_cast<int>(windows.size()));
  // The list is taken under the lock but the windows are closed outside it, because destroying a
  // window calls RemoveWindow, which takes the same mutex.
  for (WindowEx* window : windows) {
    // Closing is posted, so every listed window is still there.
    if (window->IsNativeWindow()) window->Close(1);
  }
}

std::map<std::u16string, std::list<std::u16string>> WindowsManager::Snapshot() {
  std::lock_guard<std::mutex> lock(m_lock);
  std::map<std::u16string, std::list<std::u16string>> out;
  for (auto& [classKey, ids] : m_windows) {
    // A class key whose windows are all gone still appears with an empty list, because
    // RemoveWindow never erases outer entries.
    auto& list = out[classKey];
    for (auto& [id, window] : ids) list.push_back(id);
  }
  return out;
}

WindowEx::WindowEx() = default;

WindowEx::~WindowEx() {
  // A window object that goes without its native window having been
  // destroyed (a failed creation, an early delete) leaves no dangling entry.
  RemoveFromManager();
}

HWND WindowEx::Create(HWND parent, const std::u16string& name, DWORD style, DWORD exStyle,
                      bool layered, const RECT& rc) {
  return CreateAndRegister(parent, name, style, exStyle, layered, rc);
}

HWND WindowEx::CreateAndRegister(HWND parent, const std::u16string& name, DWORD style,
                                 DWORD exStyle, bool layered, const RECT& rc) {
  const std::u16string id = WindowId();
  // When the registry refuses, nothing is created and the caller gets null. If native creation
  // fails afterwards, the entry stays until the destructor removes it.
  if (!WindowsManager::GetInstance()->AddWindow(this, id, id)) return nullptr;
  return ui::WindowImplBase::Create(parent, name, style, exStyle, layered, rc);
}

LRESULT WindowEx::HandleMessage(UINT message, WPARAM w, LPARAM l) {
  if (message == ui::msg::kClose && m_host && !m_host->IsEnabled()) {
    // A disabled window (a modal child is up) is brought forward, not closed.
    m_host->SetForeground();
    return 0;
  }
  // KillFocus runs before the base handler sees the focus-loss message.
  if (message == ui::msg::kKillFocus) KillFocus();
  return ui::WindowImplBase::HandleMessage(message, w, l);
}

LRESULT WindowEx::OnDestroyMessage(UINT, WPARAM, LPARAM, BOOL& handled) {
  RemoveFromManager();
  // FALSE lets the base class go on handling the destroy message.
  handled = FALSE;
  return 0;
}

void WindowEx::RemoveFromManager() { WindowsManager::GetInstance()->RemoveWindow(this, WindowId()); }

}  // namespace qd_comp
