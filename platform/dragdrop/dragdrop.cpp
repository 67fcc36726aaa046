/*
 * Runs in-process drags. A registry maps windows to drop targets and holds one reference per
 * target. DoDragDrop drives a DragLoop from an input hook on the current message loop: each input
 * message calls Step, which asks the source whether to go on, then either drops on the target
 * under the cursor or tracks it, sending DragEnter, DragOver and DragLeave as that target changes.
 * The loop quits when the drag finishes.
 */
#include "platform/dragdrop/dragdrop.h"

#include <map>
#include <mutex>

#include "platform/log/log.h"
#include "platform/nbase/message_loop.h"
#include "platform/winsys/winsys.h"

namespace {

struct Registry {
  std::mutex mu;
  std::map<HWND, IDropTarget*> targets;
};

Registry& R() {
  static Registry registry;
  return registry;
}

// The registered target of the window or of its nearest ancestor, with a
// reference for the caller.
IDropTarget* TargetAt(HWND hwnd) {
  // Walks up the parents so that a child of a registered window finds its target; the lock is
  // taken per step, so GetAncestor runs unlocked.
  for (HWND h = hwnd; h; h = winsys::GetAncestor(h, GA_PARENT)) {
    std::lock_guard<std::mutex> lock(R().mu);
    auto it = R().targets.find(h);
    if (it == R().targets.end()) continue;
    // A registered window that no longer exists is removed here, and the registry's reference is
    // released.
    if (!winsys::IsWindow(h)) {
      it->second->Release();
      R().targets.erase(it);
      return nullptr;
    }
    it->second->AddRef();
    return it->second;
  }
  return nullptr;
}

// The high bit of GetKeyState means the key is down.
bool Down(int vk) { return (winsys::GetKeyState(vk) & 0x8000) != 0; }

DWORD KeyState() {
  DWORD keys = 0;
  if (Down(VK_LBUTTON)) keys |= MK_LBUTTON;
  if (Down(VK_RBUTTON)) keys |= MK_RBUTTON;
  if (Down(VK_MBUTTON)) keys |= MK_MBUTTON;
  if (Down(VK_SHIFT)) keys |= MK_SHIFT;
  if (Down(VK_CONTROL)) keys |= MK_CONTROL;
  return keys;
}

// One drag: the steps that each input message makes.
class DragLoop {
 public:
  DragLoop(IDataObject* data, IDropSource* source, DWORD okEffects)
      : m_data(data), m_source(source), m_ok(okEffects) {}
  // Sends DragLeave to any target still held and releases it.
  ~DragLoop() { SetTarget(nullptr); }

  bool finished() const { return m_finished; }
  HRESULT result() const { return m_result; }
  DWORD effect() const { return m_effect; }

  void Step(bool escapePressed) {
    if (m_finished) return;
    const DWORD keys = KeyState();
    const HRESULT go = m_source->QueryContinueDrag(escapePressed ? TRUE : FALSE, keys);
    POINT pt{};
    winsys::GetCursorPos(&pt);
    if (go == DRAGDROP_S_DROP) {
      Finish(DropHere(keys, pt));
      return;
    }
    if (go != S_OK) {
      Finish(false);
      return;
    }
    Track(keys, pt);
    m_source->GiveFeedback(m_effect);
  }

  // Ends the drag without a drop.
  void Cancel() { Finish(false); }

 private:
  void Track(DWORD keys, POINT pt) {
    IDropTarget* under = TargetAt(winsys::WindowFromPoint(pt));
    // On a change of target, SetTarget sends DragLeave to the old one; the new one then gets
    // DragEnter with the full allowed set as input.
    if (under != m_target) {
      SetTarget(under);
      if (m_target) {
        DWORD effect = m_ok;
        if (FAILED(m_target->DragEnter(m_data, keys, pt, &effect))) {
          // A target that refuses the drag gets no further call.
          m_target->Release();
          m_target = nullptr;
          m_effect = DROPEFFECT_NONE;
        } else {
          // Masking keeps the effect within what the source allows: a target answering MOVE|COPY
          // (3) with okEffects COPY (1) gives COPY.
          m_effect = effect & m_ok;
        }
      } else {
        m_effect = DROPEFFECT_NONE;
      }
    } else if (m_target) {
      DWORD effect = m_ok;
      m_effect = SUCCEEDED(m_target->DragOver(keys, pt, &effect)) ? (effect & m_ok) : DROPEFFECT_NONE;
    }
    // Releases TargetAt's reference; SetTarget took its own.
    if (under) under->Release();
  }

  bool DropHere(DWORD keys, POINT pt) {
    // Tracks first so that the drop goes to the target under the final point, after that target
    // has seen DragEnter or DragOver.
    Track(keys, pt);
    if (!m_target) return false;
    if (m_effect == DROPEFFECT_NONE) return false;
    DWORD effect = m_ok;
    IDropTarget* target = m_target;
    // Cleared before Drop so that the later Finish does not send DragLeave to a target that has
    // already received Drop.
    m_target = nullptr;
    const HRESULT hr = target->Drop(m_data, keys, pt, &effect);
    target->Release();
    m_effect = SUCCEEDED(hr) ? (effect & m_ok) : DROPEFFECT_NONE;
    return SUCCEEDED(hr);
  }

  void SetTarget(IDropTarget* target) {
    if (m_target) {
      m_target->DragLeave();
      m_target->Release();
    }
    m_target = target;
    if (m_target) m_target->AddRef();
  }

  void Finish(bool dropped) {
    // Sends DragLeave to any remaining target; after a drop, m_target is already null.
    SetTarget(nullptr);
    m_finished = true;
    m_result = dropped ? DRAGDROP_S_DROP : DRAGDROP_S_CANCEL;
    if (!dropped) m_effect = DROPEFFECT_NONE;
  }

  IDataObject* m_data;
  IDropSource* m_source;
  DWORD m_ok;
  IDropTarget* m_target = nullptr;
  DWORD m_effect = DROPEFFECT_NONE;
  bool m_finished = false;
  HRESULT m_result = DRAGDROP_S_CANCEL;
};

bool g_dragging = false;  // thread 0

}  // namespace

HRESULT RegisterDragDrop(HWND hwnd, IDropTarget* target) {
  if (!target) return E_INVALIDARG;
  if (!winsys::IsWindow(hwnd)) return DRAGDROP_E_INVALIDHWND;
  std::lock_guard<std::mutex> lock(R().mu);
  if (R().targets.count(hwnd)) return DRAGDROP_E_ALREADYREGISTERED;
  target->AddRef();
  R().targets[hwnd] = target;
  return S_OK;
}

HRESULT RevokeDragDrop(HWND hwnd) {
  IDropTarget* target = nullptr;
  {
    std::lock_guard<std::mutex> lock(R().mu);
    auto it = R().targets.find(hwnd);
    if (it == R().targets.end()) return DRAGDROP_E_NOTREGISTERED;
    target = it->second;
    R().targets.erase(it);
  }
  target->Release();
  return S_OK;
}

HRESULT DoDragDrop(IDataObject* data, IDropSource* source, DWORD okEffects, DWORD* effect) {
  if (!data || !source || !effect) return E_INVALIDARG;
  nbase::MessageLoop* loop = nbase::MessageLoop::Current();
  // Only this thread touches g_dragging. The check refuses a second DoDragDrop started while one
  // runs, for example from a source or target callback.
  if (!loop || g_dragging) {
    VLOG_WARN("drag refused: %s", loop ? "another drag runs" : "no loop on this thread");
    return E_UNEXPECTED;
  }
  g_dragging = true;
  DragLoop drag(data, source, okEffects);
  // A first Step before any input lets a source that drops or cancels at once finish without
  // running the loop.
  drag.Step(false);
  if (!drag.finished()) {
    winsys::SetInputHook([&drag, loop](UINT msg) {
      // Escape counts only on key-down messages while VK_ESCAPE is held.
      const bool escape = (msg == WM_KEYDOWN || msg == WM_SYSKEYDOWN) &&
                          (winsys::GetKeyState(VK_ESCAPE) & 0x8000);
      drag.Step(escape);
      if (drag.finished()) loop->Quit();
      // Returning true claims the message, so it does not reach a window.
      return true;
    });
    loop->Run();
    winsys::SetInputHook(nullptr);
    if (!drag.finished()) {
      // Someone else asked the loop to end: the drag gives way.
      drag.Cancel();
      // Issues the quit again, so the request that ended Run is not lost.
      loop->Quit();
    }
  }
  g_dragging = false;
  *effect = drag.effect();
  return drag.result();
}
