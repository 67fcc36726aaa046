#pragma once
// Drag and drop between windows of this process: the data object with its
// format enumerator, the drop target of a window and the drop source of a
// drag, the registration of a window's drop target, and the modal drag loop.
//
// The drag loop runs on thread 0 inside DoDragDrop. It follows the window
// system's input state (winsys::GetKeyState, winsys::GetCursorPos): every
// mouse or key message that arrives during the drag is taken by the loop
// instead of a window, asks the source whether to go on, and moves the drag
// over the registered target of the window under the pointer. Nothing runs
// between input messages. Only our own windows take part: there is no drag
// from or to another program.

#include "platform/dragdrop/ole.h"

using DROPEFFECT = DWORD;
constexpr DROPEFFECT DROPEFFECT_NONE = 0;
constexpr DROPEFFECT DROPEFFECT_COPY = 1;
constexpr DROPEFFECT DROPEFFECT_MOVE = 2;
constexpr DROPEFFECT DROPEFFECT_LINK = 4;

constexpr HRESULT DRAGDROP_S_DROP = 0x00040100;
constexpr HRESULT DRAGDROP_S_CANCEL = 0x00040101;
constexpr HRESULT DRAGDROP_S_USEDEFAULTCURSORS = 0x00040102;
constexpr HRESULT DRAGDROP_E_NOTREGISTERED = static_cast<HRESULT>(0x80040100);
constexpr HRESULT DRAGDROP_E_ALREADYREGISTERED = static_cast<HRESULT>(0x80040101);
constexpr HRESULT DRAGDROP_E_INVALIDHWND = static_cast<HRESULT>(0x80040102);

// Key states are the MK_ bits of mouse messages (platform/winsys).

// What GetData is given and fills.
class IEnumFORMATETC : public IUnknown {
 public:
  virtual HRESULT Next(ULONG count, FORMATETC* formats, ULONG* fetched) = 0;
  virtual HRESULT Skip(ULONG count) = 0;
  virtual HRESULT Reset() = 0;
  virtual HRESULT Clone(IEnumFORMATETC** out) = 0;
};

class IDataObject : public IUnknown {
 public:
  // The caller owns the medium it gets and releases it (ReleaseStgMedium).
  virtual HRESULT GetData(FORMATETC* format, STGMEDIUM* medium) = 0;
  virtual HRESULT GetDataHere(FORMATETC* format, STGMEDIUM* medium) = 0;
  virtual HRESULT QueryGetData(FORMATETC* format) = 0;
  virtual HRESULT GetCanonicalFormatEtc(FORMATETC* in, FORMATETC* out) = 0;
  virtual HRESULT SetData(FORMATETC* format, STGMEDIUM* medium, BOOL release) = 0;
  virtual HRESULT EnumFormatEtc(DWORD direction, IEnumFORMATETC** out) = 0;
  virtual HRESULT DAdvise(FORMATETC* format, DWORD flags, IUnknown* sink, DWORD* connection) = 0;
  virtual HRESULT DUnadvise(DWORD connection) = 0;
  virtual HRESULT EnumDAdvise(IUnknown** out) = 0;
};

// Points are screen coordinates; effect is in/out: the effects allowed,
// then the one the target would perform.
class IDropTarget : public IUnknown {
 public:
  virtual HRESULT DragEnter(IDataObject* data, DWORD keyState, POINT pt, DWORD* effect) = 0;
  virtual HRESULT DragOver(DWORD keyState, POINT pt, DWORD* effect) = 0;
  virtual HRESULT DragLeave() = 0;
  virtual HRESULT Drop(IDataObject* data, DWORD keyState, POINT pt, DWORD* effect) = 0;
};

class IDropSource : public IUnknown {
 public:
  // S_OK goes on, DRAGDROP_S_DROP drops, DRAGDROP_S_CANCEL ends the drag.
  virtual HRESULT QueryContinueDrag(BOOL escapePressed, DWORD keyState) = 0;
  virtual HRESULT GiveFeedback(DWORD effect) = 0;
};

// The window's drop target (one per window; the target gets a reference
// until it is revoked or the window is gone).
HRESULT RegisterDragDrop(HWND hwnd, IDropTarget* target);
HRESULT RevokeDragDrop(HWND hwnd);

// Thread 0, with its loop current. Runs the drag until the source drops or
// cancels: DRAGDROP_S_DROP with the effect the target performed, or
// DRAGDROP_S_CANCEL with DROPEFFECT_NONE (also when the loop is asked to
// quit meanwhile: the quit is passed on). E_INVALIDARG without data,
// source or effect; E_UNEXPECTED off thread 0 or while a drag runs.
HRESULT DoDragDrop(IDataObject* data, IDropSource* source, DWORD okEffects, DWORD* effect);
