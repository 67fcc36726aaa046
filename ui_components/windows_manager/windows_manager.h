#pragma once
// The registry of the program's live top-level windows, by window id, and the
// window class base every registered window derives from.

#include <list>
#include <map>
#include <mutex>
#include <string>

#include "platform/ui/window_impl_base.h"

namespace qd_comp {

class WindowEx;

class WindowsManager {
 public:
  static WindowsManager* GetInstance();

  WindowsManager() = default;
  virtual ~WindowsManager() = default;
  WindowsManager(const WindowsManager&) = delete;
  WindowsManager& operator=(const WindowsManager&) = delete;

  // Registers the window under classKey/windowId, replacing a window
  // registered earlier under the same pair. False once DestroyAllWindows ran.
  bool AddWindow(WindowEx* window, std::u16string classKey, std::u16string windowId);
  // Erases the entry of windowId only when it still names this window.
  void RemoveWindow(const WindowEx* window, const std::u16string& windowId);
  // The registered window of the id (its native window is not tested); null
  // for a null or empty id or an id nobody registered. Any thread.
  WindowEx* FindWindowById(const char16_t* windowId);
  // Every registered window whose native window still exists, in class-key
  // order, then window-id order (UTF-16 code-unit order).
  std::list<WindowEx*> LiveWindows();
  // Refuses every later registration, then asks each live window to close.
  void DestroyAllWindows();

  // The class keys ever registered, each with the ids it holds now.
  std::map<std::u16string, std::list<std::u16string>> Snapshot();

 private:
  std::list<WindowEx*> liveWindowsLocked();

  // Other threads look windows up (the secondary windows' mirror), so the
  // map is only touched under the lock.
  std::mutex m_lock;
  std::map<std::u16string, std::map<std::u16string, WindowEx*>> m_windows;
  bool m_stopped = false;
};

class WindowEx : public ui::WindowImplBase {
 public:
  WindowEx();
  ~WindowEx() override;

  // Registers the window under its id, then creates the native window; null
  // (and no native window) when the registry refused.
  HWND Create(HWND parent, const std::u16string& name, DWORD style, DWORD exStyle,
              bool layered = false, const RECT& rc = RECT{0, 0, 0, 0}) override;
  HWND CreateAndRegister(HWND parent, const std::u16string& name, DWORD style, DWORD exStyle,
                         bool layered = false, const RECT& rc = RECT{0, 0, 0, 0});

  LRESULT HandleMessage(UINT message, WPARAM w, LPARAM l) override;
  LRESULT OnDestroyMessage(UINT message, WPARAM w, LPARAM l, BOOL& handled) override;

  virtual std::u16string WindowId() const { return m_windowId; }
  // Before the native window is created; not changed afterwards.
  virtual void SetWindowId(const std::u16string& id) { m_windowId = id; }

  // True while the native window exists.
  bool IsNativeWindow() const { return GetHWND() != nullptr; }
  void RemoveFromManager();

 private:
  std::u16string m_windowId;
};

}  // namespace qd_comp
