#pragma once
// Drag and drop for off-screen browsers, which have no window of their own
// for the window system's drag and drop to talk to: one drop target per host
// window, the data object, format enumerator and drop source of a drag that
// starts in a page, the conversions between the library's drag data and
// data objects (text, link, HTML in the "HTML Format" layout, files), and
// the growable byte sink that a dragged file's contents are written into.
//
// Only a drag that began in one of the window's pages is taken: the drop
// target has a receiver only while StartDragging runs, and answers every
// other call with E_UNEXPECTED.
//
// Threads. Everything but BytesWriteHandler runs on thread 0, where the
// drag loop runs; the byte sink may be written from any thread.

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "platform/browser/browser.h"
#include "platform/dragdrop/dragdrop.h"
#include "ui_components/cef_control/osr_dragdrop_events.h"

namespace client {

// The registered formats (set before main runs).
extern const CLIPFORMAT cf_url;
extern const CLIPFORMAT cf_html;
extern const CLIPFORMAT cf_file_descriptor;
extern const CLIPFORMAT cf_file_contents;

// Drag operations and drop effects (copy, link, move; nothing else).
DROPEFFECT DragOperationToDropEffect(CefDragOperationsMask operation);
CefDragOperationsMask DropEffectToDragOperation(DROPEFFECT effect);

class DropTargetWin : public IDropTarget {
 public:
  explicit DropTargetWin(HWND hwnd) : m_hwnd(hwnd) {}
  virtual ~DropTargetWin() = default;

  // Runs the drag loop of a drag that began in a page of this window;
  // returns the operation performed (none unless it was dropped).
  CefDragOperationsMask StartDragging(OsrDragEvents* receiver, CefRefPtr<CefDragData> dragData,
                                      CefDragOperationsMask allowedOps, int x, int y);

  // The browser's mouse event of a drag call's key state and screen point.
  static CefMouseEvent ToMouseEvent(DWORD keyState, POINT screen, HWND hwnd);

  // IUnknown: the life is the manager's shared reference, not a count.
  HRESULT QueryInterface(REFIID riid, void** object) override;
  ULONG AddRef() override { return 1; }
  ULONG Release() override { return 1; }
  // IDropTarget.
  HRESULT DragEnter(IDataObject* data, DWORD keyState, POINT pt, DWORD* effect) override;
  HRESULT DragOver(DWORD keyState, POINT pt, DWORD* effect) override;
  HRESULT DragLeave() override;
  HRESULT Drop(IDataObject* data, DWORD keyState, POINT pt, DWORD* effect) override;

 private:
  HWND m_hwnd;
  CefRefPtr<CefDragData> m_currentDragData;
  OsrDragEvents* m_receiver = nullptr;
};

class DropSourceWin : public IDropSource {
 public:
  // With one reference.
  static DropSourceWin* Create();

  HRESULT QueryInterface(REFIID riid, void** object) override;
  ULONG AddRef() override { return ++m_refCount; }
  ULONG Release() override;
  HRESULT QueryContinueDrag(BOOL escapePressed, DWORD keyState) override;
  HRESULT GiveFeedback(DWORD effect) override;

 private:
  DropSourceWin() = default;
  ~DropSourceWin() override = default;
  ULONG m_refCount = 0;
};

class DragEnumFormatEtc : public IEnumFORMATETC {
 public:
  // Deep copies of the formats; E_INVALIDARG for none or no output.
  static HRESULT Create(UINT count, const FORMATETC* formats, IEnumFORMATETC** out);

  HRESULT QueryInterface(REFIID riid, void** object) override;
  ULONG AddRef() override { return ++m_refCount; }
  ULONG Release() override;
  HRESULT Next(ULONG count, FORMATETC* formats, ULONG* fetched) override;
  HRESULT Skip(ULONG count) override;
  HRESULT Reset() override;
  HRESULT Clone(IEnumFORMATETC** out) override;

  // A deep copy (the target device into CoTaskMemAlloc memory).
  static void DeepCopyFormatEtc(FORMATETC* dest, const FORMATETC* source);

 private:
  DragEnumFormatEtc(UINT count, const FORMATETC* formats);
  ~DragEnumFormatEtc() override;

  ULONG m_refCount = 0;
  UINT m_index = 0;
  std::vector<FORMATETC> m_formats;
};

class DataObjectWin : public IDataObject {
 public:
  // Takes the media; with one reference.
  static DataObjectWin* Create(const FORMATETC* formats, const STGMEDIUM* media, int count);

  // A new data object for the drag data (always made).
  static bool FromDragData(CefRefPtr<CefDragData> dragData, IDataObject** out);
  // New drag data from a data object's text, link, HTML and file formats.
  static CefRefPtr<CefDragData> ToDragData(IDataObject* data);

  // The "HTML Format" text of an HTML fragment (UTF-8), empty for none.
  static std::string MakeHtmlClipboardText(const std::string& html, const std::string& sourceUrl);
  // Where the fragment lies in such a text (byte offsets; -1: unknown).
  static void ParseHtmlClipboardText(const std::string& text, std::string* sourceUrl,
                                     int64_t* fragmentStart, int64_t* fragmentEnd);
  // The fragment and the source address; no HTML when the offsets do not
  // lie inside the text in order.
  static void ExtractHtmlFragment(const std::string& text, std::string* html,
                                  std::string* sourceUrl);

  // The entry that serves the request; -1 for none.
  int FindFormat(const FORMATETC& request) const;

  HRESULT QueryInterface(REFIID riid, void** object) override;
  ULONG AddRef() override { return ++m_refCount; }
  ULONG Release() override;
  HRESULT GetData(FORMATETC* format, STGMEDIUM* medium) override;
  HRESULT GetDataHere(FORMATETC*, STGMEDIUM*) override { return E_NOTIMPL; }
  HRESULT QueryGetData(FORMATETC* format) override;
  HRESULT GetCanonicalFormatEtc(FORMATETC* in, FORMATETC* out) override;
  HRESULT SetData(FORMATETC*, STGMEDIUM*, BOOL) override { return E_NOTIMPL; }
  HRESULT EnumFormatEtc(DWORD direction, IEnumFORMATETC** out) override;
  HRESULT DAdvise(FORMATETC*, DWORD, IUnknown*, DWORD*) override { return E_NOTIMPL; }
  HRESULT DUnadvise(DWORD) override { return E_NOTIMPL; }
  HRESULT EnumDAdvise(IUnknown**) override { return E_NOTIMPL; }

 private:
  DataObjectWin(const FORMATETC* formats, const STGMEDIUM* media, int count);
  ~DataObjectWin() override;

  ULONG m_refCount = 0;
  std::vector<FORMATETC> m_formats;
  std::vector<STGMEDIUM> m_media;
};

// Collects what the library writes, growing by at least the step each time
// the next write would reach the end.
class BytesWriteHandler : public CefWriteHandler {
 public:
  explicit BytesWriteHandler(size_t size);
  ~BytesWriteHandler() override;
  BytesWriteHandler(const BytesWriteHandler&) = delete;
  BytesWriteHandler& operator=(const BytesWriteHandler&) = delete;

  size_t Write(const void* ptr, size_t size, size_t n) override;
  int Seek(int64_t offset, int whence) override;
  int64_t Tell() override;
  int Flush() override { return 0; }
  bool MayBlock() override { return false; }

  // Read after the writes are over.
  const void* GetData() const { return m_data; }
  int64_t GetDataSize() const { return m_dataSize; }

 private:
  bool Grow(size_t size);

  const size_t m_grow;
  void* m_data;
  int64_t m_dataSize;
  int64_t m_offset = 0;
  std::recursive_mutex m_lock;
  IMPLEMENT_REFCOUNTING(BytesWriteHandler);
};

}  // namespace client
