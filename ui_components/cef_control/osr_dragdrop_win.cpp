/*
 * Connects the library's drag data with the window system's drag and drop for off-screen browsers.
 * A drag that starts in a page goes through StartDragging: FromDragData turns the drag data into a
 * DataObjectWin, and DoDragDrop runs the loop, which ends when DropSourceWin says so. While the
 * loop runs, the host's DropTargetWin passes enter, over, leave and drop to the receiver, after
 * turning key states and screen points into mouse events and drop effects into drag operations.
 * The target's receiver and saved drag data are set only for that loop. ToDragData reads a data
 * object back into drag data; BytesWriteHandler collects a dragged file's contents.
 */
#include "ui_components/cef_control/osr_dragdrop_win.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "VeskScreenSaver/LogManager.h"
#include "platform/winsys/winsys.h"

namespace client {

// Registered during static initialisation; registering the same name always gives the same format
// id, which is how another process recognises the format.
const CLIPFORMAT cf_url = RegisterClipboardFormatW(u"text/x-moz-url");
const CLIPFORMAT cf_html = RegisterClipboardFormatW(u"HTML Format");
const CLIPFORMAT cf_file_descriptor = RegisterClipboardFormatW(u"FileGroupDescriptorW");
const CLIPFORMAT cf_file_contents = RegisterClipboardFormatW(u"FileContents");

namespace {

// The most text a drag's block is read for (bytes).
constexpr size_t kMaxDragText = 16u << 20;
// Longest path read, in characters; the name buffer holds one more for the terminator.
constexpr UINT kMaxFileName = 4096;
// Room for the header printed by MakeHtmlClipboardText, which is 105 characters plus the
// terminator.
constexpr size_t kHtmlHeaderSize = 1024;
constexpr char kStartFragment[] = "<html>\r\n<body>\r\n<!--StartFragment-->";
constexpr char kEndFragment[] = "<!--EndFragment-->\r\n</body>\r\n</html>";

// ---- Blocks -------------------------------------------------------------

HGLOBAL BlockOf(const void* bytes, size_t size) {
  // GPTR gives fixed, zeroed memory, so GlobalLock returns the block's own address. The caller
  // owns the block; null means the allocation failed.
  HGLOBAL h = GlobalAlloc(GPTR, size);
  if (!h) return nullptr;
  std::memcpy(GlobalLock(h), bytes, size);
  GlobalUnlock(h);
  return h;
}

// Formats and media are pushed in pairs at the same index, which GetData relies on when it takes
// the medium at the index FindFormat returns. A null block leaves both vectors untouched, so they
// stay in step.
void AddEntry(std::vector<FORMATETC>* formats, std::vector<STGMEDIUM>* media, CLIPFORMAT cf,
              HGLOBAL block) {
  if (!block) {
    LOG_WARN("drag format %u left out: no memory", cf);
    return;
  }
  FORMATETC f;
  f.cfFormat = cf;
  f.ptd = nullptr;
  f.dwAspect = DVASPECT_CONTENT;
  f.lindex = -1;
  f.tymed = TYMED_HGLOBAL;
  formats->push_back(f);
  STGMEDIUM m;
  m.tymed = TYMED_HGLOBAL;
  m.hGlobal = block;
  m.pUnkForRelease = nullptr;
  media->push_back(m);
}

HGLOBAL Utf16Block(const std::u16string& text) {
  // Includes the terminating zero: "ab" is 3 units, 6 bytes.
  return BlockOf(text.c_str(), (text.size() + 1) * sizeof(char16_t));
}

// The zero-terminated text at the start of a block, never read past its
// size nor longer than kMaxDragText bytes.
std::u16string Utf16OfBlock(const void* bytes, size_t size) {
  // A 7-byte block gives 3 whole units; an odd trailing byte is ignored. The reserve is capped so
  // that a huge block size does not reserve memory before any text is seen.
  const size_t units = std::min(size, kMaxDragText) / sizeof(char16_t);
  std::u16string out;
  out.reserve(std::min<size_t>(units, 4096));
  for (size_t i = 0; i < units; ++i) {
    char16_t c;
    // Copied byte by byte rather than cast, so the block need not be aligned for char16_t.
    std::memcpy(&c, static_cast<const uint8_t*>(bytes) + i * 2, 2);
    if (c == 0) break;
    out.push_back(c);
  }
  return out;
}

std::string BytesOfBlock(const void* bytes, size_t size) {
  const auto* p = static_cast<const char*>(bytes);
  const size_t limit = std::min(size, kMaxDragText);
  // strnlen stops at the first zero or at the limit, so text with no terminator is cut at the
  // block size.
  return std::string(p, strnlen(p, limit));
}

// The decimal number after key in text (optional sign, leading digits);
// false when the key is missing.
bool NumberAfter(const std::string& text, const char* key, int64_t* value) {
  // A key with no digits after it still returns true, with value 0.
  const size_t at = text.find(key);
  if (at == std::string::npos) return false;
  size_t i = at + std::strlen(key);
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  int64_t v = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    // Example: "StartFragment:0000000191" gives 191, and digits stop at the first non-digit. Each
    // step is capped at 2^40, so a long run of digits cannot overflow int64_t.
    v = std::min<int64_t>(v * 10 + (text[i] - '0'), INT64_C(1) << 40);
  }
  *value = negative ? -v : v;
  return true;
}

// IUnknown's answer of an object that is one interface besides IUnknown.
template <typename I>
HRESULT AnswerInterface(I* self, REFIID riid, IID own, void** object) {
  // Only IUnknown and the object's own interface are answered; each success adds a reference the
  // caller must release.
  if (!object) return E_POINTER;
  if (riid == IID::kUnknown || riid == own) {
    self->AddRef();
    *object = self;
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

}  // namespace

// Only copy, link and move survive the mapping in either direction, so a round trip keeps just
// those three bits.
DROPEFFECT DragOperationToDropEffect(CefDragOperationsMask operation) {
  DROPEFFECT effect = DROPEFFECT_NONE;
  if (operation & DRAG_OPERATION_COPY) effect |= DROPEFFECT_COPY;
  if (operation & DRAG_OPERATION_LINK) effect |= DROPEFFECT_LINK;
  if (operation & DRAG_OPERATION_MOVE) effect |= DROPEFFECT_MOVE;
  return effect;
}

CefDragOperationsMask DropEffectToDragOperation(DROPEFFECT effect) {
  CefDragOperationsMask operation = DRAG_OPERATION_NONE;
  if (effect & DROPEFFECT_COPY) operation |= DRAG_OPERATION_COPY;
  if (effect & DROPEFFECT_LINK) operation |= DRAG_OPERATION_LINK;
  if (effect & DROPEFFECT_MOVE) operation |= DRAG_OPERATION_MOVE;
  return operation;
}

// ---- Drop target ------------------------------------------------------------

HRESULT DropTargetWin::QueryInterface(REFIID riid, void** object) {
  return AnswerInterface(static_cast<IDropTarget*>(this), riid, IID::kDropTarget, object);
}

// The screen point is made relative to the host's client area, which is where the browser's mouse
// events are placed. Alt is read from the keyboard state (high bit set means down), as are Num
// Lock and Caps Lock (low bit set means on).
CefMouseEvent DropTargetWin::ToMouseEvent(DWORD keyState, POINT screen, HWND hwnd) {
  CefMouseEvent ev;
  winsys::ScreenToClient(hwnd, &screen);
  ev.x = screen.x;
  ev.y = screen.y;
  uint32_t flags = 0;
  if (winsys::GetKeyState(VK_MENU) & 0x8000) flags |= EVENTFLAG_ALT_DOWN;
  if (keyState & MK_SHIFT) flags |= EVENTFLAG_SHIFT_DOWN;
  if (keyState & MK_CONTROL) flags |= EVENTFLAG_CONTROL_DOWN;
  if (keyState & MK_LBUTTON) flags |= EVENTFLAG_LEFT_MOUSE_BUTTON;
  if (keyState & MK_MBUTTON) flags |= EVENTFLAG_MIDDLE_MOUSE_BUTTON;
  if (keyState & MK_RBUTTON) flags |= EVENTFLAG_RIGHT_MOUSE_BUTTON;
  if (winsys::GetKeyState(VK_NUMLOCK) & 1) flags |= EVENTFLAG_NUM_LOCK_ON;
  if (winsys::GetKeyState(VK_CAPITAL) & 1) flags |= EVENTFLAG_CAPS_LOCK_ON;
  ev.modifiers = flags;
  return ev;
}

HRESULT DropTargetWin::DragEnter(IDataObject* data, DWORD keyState, POINT pt, DWORD* effect) {
  // Without a receiver no drag from this window is running, so the call is refused.
  if (!m_receiver) return E_UNEXPECTED;
  if (!effect) return E_INVALIDARG;
  // The clone saved by StartDragging is preferred, so the page gets its own drag data back;
  // converting the data object is the fallback.
  CefRefPtr<CefDragData> dragData = m_currentDragData;
  if (!dragData) dragData = DataObjectWin::ToDragData(data);
  const CefDragOperationsMask op = m_receiver->OnOsrDragEnter(
      dragData, ToMouseEvent(keyState, pt, m_hwnd), DropEffectToDragOperation(*effect));
  *effect = DragOperationToDropEffect(op);
  return S_OK;
}

HRESULT DropTargetWin::DragOver(DWORD keyState, POINT pt, DWORD* effect) {
  if (!m_receiver) return E_UNEXPECTED;
  if (!effect) return E_INVALIDARG;
  const CefDragOperationsMask op = m_receiver->OnOsrDragOver(ToMouseEvent(keyState, pt, m_hwnd),
                                                             DropEffectToDragOperation(*effect));
  *effect = DragOperationToDropEffect(op);
  return S_OK;
}

HRESULT DropTargetWin::DragLeave() {
  if (!m_receiver) return E_UNEXPECTED;
  m_receiver->OnOsrDragLeave();
  return S_OK;
}

// The data object is not read again; the receiver works from the drag data DragEnter passed.
HRESULT DropTargetWin::Drop(IDataObject*, DWORD keyState, POINT pt, DWORD* effect) {
  if (!m_receiver) return E_UNEXPECTED;
  if (!effect) return E_INVALIDARG;
  const CefDragOperationsMask op = m_receiver->OnOsrDrop(ToMouseEvent(keyState, pt, m_hwnd),
                                                         DropEffectToDragOperation(*effect));
  *effect = DragOperationToDropEffect(op);
  return S_OK;
}

CefDragOperationsMask DropTargetWin::StartDragging(OsrDragEvents* receiver,
                                                   CefRefPtr<CefDragData> dragData,
                                                   CefDragOperationsMask allowedOps, int, int) {
  // Refused while a drag from this target is already running, so the receiver and saved data are
  // never replaced in mid-loop.
  if (!receiver || !dragData || m_receiver) return DRAG_OPERATION_NONE;
  IDataObject* dataObject = nullptr;
  DataObjectWin::FromDragData(dragData, &dataObject);
  DropSourceWin* source = DropSourceWin::Create();
  // DragEnter gets a clone with its file contents reset; if cloning fails, the original is kept
  // instead.
  m_currentDragData = dragData->Clone();
  if (!m_currentDragData) m_currentDragData = dragData;
  else m_currentDragData->ResetFileContents();
  m_receiver = receiver;
  DWORD effect = DROPEFFECT_NONE;
  // Blocks until the loop ends, calling this target's methods while the pointer is over the host
  // window.
  const HRESULT hr =
      DoDragDrop(dataObject, source, DragOperationToDropEffect(allowedOps), &effect);
  // Cleared straight after the loop, so later drags that begin elsewhere are refused again.
  m_receiver = nullptr;
  m_currentDragData = nullptr;
  // Anything but a drop, such as a cancel by Escape, reports no operation, whatever effect the
  // loop left.
  if (hr != DRAGDROP_S_DROP) effect = DROPEFFECT_NONE;
  // Both objects were made with one reference each; these releases balance them.
  source->Release();
  dataObject->Release();
  return DropEffectToDragOperation(effect);
}

// ---- Drop source --------------------------------------------------------------

DropSourceWin* DropSourceWin::Create() {
  // Starts with one reference, owned by the caller.
  auto* source = new DropSourceWin;
  source->AddRef();
  return source;
}

HRESULT DropSourceWin::QueryInterface(REFIID riid, void** object) {
  return AnswerInterface(static_cast<IDropSource*>(this), riid, IID::kDropSource, object);
}

ULONG DropSourceWin::Release() {
  // The count is kept in a local before delete, so the return does not read freed memory.
  const ULONG left = --m_refCount;
  if (left == 0) delete this;
  return left;
}

// Escape cancels, a held left button keeps the drag going, and releasing it drops; other buttons
// are not looked at.
HRESULT DropSourceWin::QueryContinueDrag(BOOL escapePressed, DWORD keyState) {
  if (escapePressed) return DRAGDROP_S_CANCEL;
  if (keyState & MK_LBUTTON) return S_OK;
  return DRAGDROP_S_DROP;
}

HRESULT DropSourceWin::GiveFeedback(DWORD) { return DRAGDROP_S_USEDEFAULTCURSORS; }

// ---- Format enumerator ------------------------------------------------------------

void DragEnumFormatEtc::DeepCopyFormatEtc(FORMATETC* dest, const FORMATETC* source) {
  *dest = *source;
  // The target device goes into new task memory, so each copy is freed on its own with
  // CoTaskMemFree; if that allocation fails, the copy's ptd is null.
  if (source->ptd) {
    dest->ptd = static_cast<DVTARGETDEVICE*>(CoTaskMemAlloc(sizeof(DVTARGETDEVICE)));
    if (dest->ptd) *dest->ptd = *source->ptd;
  }
}

HRESULT DragEnumFormatEtc::Create(UINT count, const FORMATETC* formats, IEnumFORMATETC** out) {
  // A count of zero is refused, so a data object with no formats cannot be enumerated, and
  // ToDragData then returns empty drag data.
  if (count == 0 || !formats || !out) return E_INVALIDARG;
  auto* e = new DragEnumFormatEtc(count, formats);
  e->AddRef();
  *out = e;
  return S_OK;
}

DragEnumFormatEtc::DragEnumFormatEtc(UINT count, const FORMATETC* formats) : m_formats(count) {
  for (UINT i = 0; i < count; ++i) DeepCopyFormatEtc(&m_formats[i], &formats[i]);
}

DragEnumFormatEtc::~DragEnumFormatEtc() {
  // Each ptd came from DeepCopyFormatEtc; CoTaskMemFree accepts the null of a format without one.
  for (auto& f : m_formats) CoTaskMemFree(f.ptd);
}

HRESULT DragEnumFormatEtc::QueryInterface(REFIID riid, void** object) {
  return AnswerInterface(static_cast<IEnumFORMATETC*>(this), riid, IID::kEnumFormatEtc, object);
}

ULONG DragEnumFormatEtc::Release() {
  const ULONG left = --m_refCount;
  if (left == 0) delete this;
  return left;
}

// Example: with 3 formats and count 10, fetched is 3 and the result is S_FALSE, which ToDragData
// takes as the last batch. Each copy owns its target device, which the caller frees.
HRESULT DragEnumFormatEtc::Next(ULONG count, FORMATETC* formats, ULONG* fetched) {
  ULONG copied = 0;
  while (m_index < m_formats.size() && copied < count) {
    DeepCopyFormatEtc(&formats[copied], &m_formats[m_index]);
    ++copied;
    ++m_index;
  }
  if (fetched) *fetched = copied;
  return copied == count ? S_OK : S_FALSE;
}

HRESULT DragEnumFormatEtc::Skip(ULONG count) {
  // A position past the end makes later Next calls copy nothing.
  m_index += count;
  return m_index <= m_formats.size() ? S_OK : S_FALSE;
}

HRESULT DragEnumFormatEtc::Reset() {
  m_index = 0;
  return S_OK;
}

HRESULT DragEnumFormatEtc::Clone(IEnumFORMATETC** out) {
  const HRESULT hr =
      Create(static_cast<UINT>(m_formats.size()), m_formats.data(), out);
  // The clone starts at this enumerator's position but owns separate copies.
  if (hr == S_OK) static_cast<DragEnumFormatEtc*>(*out)->m_index = m_index;
  return hr;
}

// ---- Data object ------------------------------------------------------------------

DataObjectWin* DataObjectWin::Create(const FORMATETC* formats, const STGMEDIUM* media, int count) {
  auto* data = new DataObjectWin(formats, media, count);
  data->AddRef();
  return data;
}

// Takes the media as given and frees them with ReleaseStgMedium in the destructor, so the caller
// must not release them. A non-positive count or a null array leaves the object empty.
DataObjectWin::DataObjectWin(const FORMATETC* formats, const STGMEDIUM* media, int count) {
  if (count <= 0 || !formats || !media) return;
  m_formats.assign(formats, formats + count);
  m_media.assign(media, media + count);
}

DataObjectWin::~DataObjectWin() {
  for (auto& m : m_media) ReleaseStgMedium(&m);
}

HRESULT DataObjectWin::QueryInterface(REFIID riid, void** object) {
  return AnswerInterface(static_cast<IDataObject*>(this), riid, IID::kDataObject, object);
}

ULONG DataObjectWin::Release() {
  const ULONG left = --m_refCount;
  if (left == 0) delete this;
  return left;
}

// Returns the first entry whose format and aspect match and whose medium type shares a bit with
// the request; lindex and target device are not compared.
int DataObjectWin::FindFormat(const FORMATETC& request) const {
  for (size_t i = 0; i < m_formats.size(); ++i) {
    const FORMATETC& f = m_formats[i];
    if ((f.tymed & request.tymed) && f.cfFormat == request.cfFormat &&
        f.dwAspect == request.dwAspect) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

HRESULT DataObjectWin::QueryGetData(FORMATETC* format) {
  return format && FindFormat(*format) >= 0 ? S_OK : DV_E_FORMATETC;
}

HRESULT DataObjectWin::GetData(FORMATETC* format, STGMEDIUM* medium) {
  if (!format || !medium) return E_INVALIDARG;
  const int i = FindFormat(*format);
  if (i < 0) return DV_E_FORMATETC;
  // The stored medium is never handed out. Each call returns a fresh copy of the block for the
  // caller to release, so the same format can be read more than once during the loop.
  const STGMEDIUM& stored = m_media[static_cast<size_t>(i)];
  medium->tymed = stored.tymed;
  medium->pUnkForRelease = nullptr;
  medium->hGlobal = nullptr;
  // Only global-memory media are copied; for others, tymed is already filled in but no memory is
  // given.
  if (stored.tymed != TYMED_HGLOBAL) return DV_E_FORMATETC;
  const size_t size = GlobalSize(stored.hGlobal);
  const void* bytes = GlobalLock(stored.hGlobal);
  if (!bytes) return E_OUTOFMEMORY;
  medium->hGlobal = BlockOf(bytes, size);
  GlobalUnlock(stored.hGlobal);
  return medium->hGlobal ? S_OK : E_OUTOFMEMORY;
}

HRESULT DataObjectWin::GetCanonicalFormatEtc(FORMATETC*, FORMATETC* out) {
  // The output's target device is cleared even though the call is not supported.
  if (out) out->ptd = nullptr;
  return E_NOTIMPL;
}

HRESULT DataObjectWin::EnumFormatEtc(DWORD, IEnumFORMATETC** out) {
  return DragEnumFormatEtc::Create(static_cast<UINT>(m_formats.size()), m_formats.data(), out);
}

// ---- Drag data and data objects -------------------------------------------------

bool DataObjectWin::FromDragData(CefRefPtr<CefDragData> dragData, IDataObject** out) {
  // Formats are added in the order text, link, HTML, file descriptor, file contents, and any empty
  // part is left out. Null drag data gives an object with no formats.
  std::vector<FORMATETC> formats;
  std::vector<STGMEDIUM> media;
  if (dragData) {
    const std::u16string text = dragData->GetFragmentText().ToString16();
    if (!text.empty()) AddEntry(&formats, &media, CF_UNICODETEXT, Utf16Block(text));
    const std::u16string url = dragData->GetLinkURL().ToString16();
    if (dragData->IsLink() && !url.empty()) {
      // The address, a line feed, then the title: the layout ToDragData splits at the last line
      // feed.
      AddEntry(&formats, &media, cf_url,
               Utf16Block(url + u"\n" + dragData->GetLinkTitle().ToString16()));
    }
    const std::string html = dragData->GetFragmentHtml().ToString();
    if (!html.empty()) {
      const std::string cfHtml =
          MakeHtmlClipboardText(html, dragData->GetFragmentBaseURL().ToString());
      AddEntry(&formats, &media, cf_html, BlockOf(cfHtml.c_str(), cfHtml.size() + 1));
    }
    // A null writer asks only for the size; the second call writes the contents into the handler.
    const size_t contentSize = dragData->GetFileContents(nullptr);
    if (contentSize > 0) {
      CefRefPtr<BytesWriteHandler> handler = new BytesWriteHandler(contentSize);
      dragData->GetFileContents(CefStreamWriter::CreateForHandler(handler.get()));
      FILEGROUPDESCRIPTORW group;
      group.cItems = 1;
      group.fgd[0].dwFlags = FD_LINKUI;
      const std::u16string name = dragData->GetFileName().ToString16();
      // cFileName holds 260 characters, so at most 259 are copied to leave room for the zero.
      const size_t n = std::min<size_t>(name.size(), 259);
      std::memcpy(group.fgd[0].cFileName, name.data(), n * sizeof(char16_t));
      group.fgd[0].cFileName[n] = 0;
      AddEntry(&formats, &media, cf_file_descriptor, BlockOf(&group, sizeof group));
      // Only the bytes written, as reported by Tell, are stored, not the handler's possibly larger
      // buffer; a negative position counts as none.
      const int64_t written = std::max<int64_t>(handler->Tell(), 0);
      AddEntry(&formats, &media, cf_file_contents,
               BlockOf(handler->GetData(), static_cast<size_t>(written)));
    }
  }
  *out = Create(formats.data(), media.data(), static_cast<int>(formats.size()));
  // Always true; the object may have no formats at all.
  return true;
}

CefRefPtr<CefDragData> DataObjectWin::ToDragData(IDataObject* data) {
  CefRefPtr<CefDragData> dragData = CefDragData::Create();
  IEnumFORMATETC* formats = nullptr;
  // Empty drag data is returned when the object is null or cannot be enumerated.
  if (!data || FAILED(data->EnumFormatEtc(DATADIR_GET, &formats)) || !formats) return dragData;
  formats->Reset();
  // Formats are fetched ten at a time; the loop ends after the first batch for which Next returns
  // anything other than S_OK.
  FORMATETC batch[10];
  for (;;) {
    ULONG fetched = 0;
    const HRESULT more = formats->Next(10, batch, &fetched);
    for (ULONG i = 0; i < fetched && i < 10; ++i) {
      FORMATETC& f = batch[i];
      const CLIPFORMAT cf = f.cfFormat;
      // Only these five formats in global memory are read; any other is skipped, though its target
      // device is still freed below.
      const bool known = cf == CF_UNICODETEXT || cf == CF_TEXT || cf == cf_url ||
                         cf == cf_html || cf == CF_HDROP;
      STGMEDIUM medium;
      if (known && f.tymed == TYMED_HGLOBAL && SUCCEEDED(data->GetData(&f, &medium))) {
        const size_t size = GlobalSize(medium.hGlobal);
        const void* bytes = medium.hGlobal ? GlobalLock(medium.hGlobal) : nullptr;
        if (!bytes) {
          ReleaseStgMedium(&medium);
        } else if (cf == CF_HDROP) {
          // The file list is queried through the handle itself, so the lock is dropped first;
          // passing 0xFFFFFFFF as the index asks for the file count.
          GlobalUnlock(medium.hGlobal);
          const UINT count = DragQueryFileW(medium.hGlobal, 0xFFFFFFFF, nullptr, 0);
          std::vector<char16_t> name(kMaxFileName + 1);
          for (UINT k = 0; k < count; ++k) {
            // A path longer than kMaxFileName characters is skipped rather than cut, and so is one
            // that cannot be read.
            if (DragQueryFileW(medium.hGlobal, k, nullptr, 0) > kMaxFileName) continue;
            if (!DragQueryFileW(medium.hGlobal, k, name.data(), kMaxFileName + 1)) continue;
            const std::u16string path(name.data());
            // The display name follows the last '\\', or the last '/' of a
            // path of this system.
            const size_t slash = path.find_last_of(u"\\/");
            dragData->AddFile(path, slash == std::u16string::npos ? path : path.substr(slash + 1));
          }
          // DragFinish frees the drop handle, so ReleaseStgMedium is not called on this branch.
          DragFinish(medium.hGlobal);
        } else {
          if (cf == CF_UNICODETEXT) {
            dragData->SetFragmentText(Utf16OfBlock(bytes, size));
          } else if (cf == CF_TEXT) {
            dragData->SetFragmentText(CefString(BytesOfBlock(bytes, size)));
          } else if (cf == cf_url) {
            const std::u16string link = Utf16OfBlock(bytes, size);
            // Example: "u\nt" gives address u and title t; without a line feed, both are the whole
            // text.
            const size_t lf = link.find_last_of(u'\n');
            dragData->SetLinkURL(lf == std::u16string::npos ? link : link.substr(0, lf));
            dragData->SetLinkTitle(lf == std::u16string::npos ? link : link.substr(lf + 1));
          } else {
            std::string html, url;
            // The block is read as bytes, and the fragment is cut out at the offsets that the
            // markers or the header give.
            ExtractHtmlFragment(BytesOfBlock(bytes, size), &html, &url);
            dragData->SetFragmentHtml(CefString(html));
            dragData->SetFragmentBaseURL(CefString(url));
          }
          GlobalUnlock(medium.hGlobal);
          ReleaseStgMedium(&medium);
        }
      }
      // Every format from Next has its own target device copy, freed here whether it was read or
      // not.
      CoTaskMemFree(f.ptd);
    }
    if (more != S_OK) break;
  }
  formats->Release();
  return dragData;
}

// ---- "HTML Format" ------------------------------------------------------------------

std::string DataObjectWin::MakeHtmlClipboardText(const std::string& html,
                                                 const std::string& sourceUrl) {
  if (html.empty()) return {};
  // The fixed header is 105 characters: 13 for the version line plus 22, 20, 26 and 24 for the
  // four offset lines, each with ten digits and a line end. A source line adds 10 plus the address
  // plus 2, e.g. address "u" adds 13, so startHtml becomes 118.
  const size_t sourceLine = sourceUrl.empty() ? 0 : std::strlen("SourceURL:") + sourceUrl.size() + 2;
  const size_t startHtml = 105 + sourceLine;
  // Each offset adds the pieces appended below in the same order, so the text and these sums must
  // change together.
  const size_t startFragment = startHtml + std::strlen(kStartFragment);
  const size_t endFragment = startFragment + html.size();
  const size_t endHtml = endFragment + std::strlen(kEndFragment);
  char header[kHtmlHeaderSize];
  // %010u pads each offset to ten digits, so the header's length never depends on the values.
  std::snprintf(header, sizeof header,
                "Version:0.9\r\nStartHTML:%010u\r\nEndHTML:%010u\r\nStartFragment:%010u\r\n"
                "EndFragment:%010u\r\n",
                static_cast<unsigned>(startHtml), static_cast<unsigned>(endHtml),
                static_cast<unsigned>(startFragment), static_cast<unsigned>(endFragment));
  std::string text = header;
  if (!sourceUrl.empty()) text += "SourceURL:" + sourceUrl + "\r\n";
  text += kStartFragment;
  text += html;
  text += kEndFragment;
  return text;
}

// If an "<html" is followed by a StartFragment marker, the fragment runs from just after that
// marker's '>' to the '<' of the last EndFragment marker, or the last '<' if there is none.
// Otherwise, the numbers after StartFragment: and EndFragment: in the header are used. The source
// address, when asked for, runs to the next line feed.
void DataObjectWin::ParseHtmlClipboardText(const std::string& text, std::string* sourceUrl,
                                           int64_t* fragmentStart, int64_t* fragmentEnd) {
  if (sourceUrl) {
    const size_t at = text.find("SourceURL:");
    if (at != std::string::npos) {
      const size_t from = at + std::strlen("SourceURL:");
      const size_t lf = text.find('\n', from);
      if (lf != std::string::npos) *sourceUrl = text.substr(from, lf - from);
    }
  }
  const size_t html = text.find("<html");
  const size_t marker =
      html == std::string::npos ? std::string::npos : text.find("<!--StartFragment", html);
  if (marker != std::string::npos) {
    const size_t gt = text.find('>', marker);
    *fragmentStart = gt == std::string::npos ? 0 : static_cast<int64_t>(gt + 1);
    const size_t endMarker = text.rfind("<!--EndFragment");
    const size_t lt = endMarker == std::string::npos ? text.rfind('<') : text.rfind('<', endMarker);
    *fragmentEnd = lt == std::string::npos ? -1 : static_cast<int64_t>(lt);
    return;
  }
  NumberAfter(text, "StartFragment:", fragmentStart);
  NumberAfter(text, "EndFragment:", fragmentEnd);
}

void DataObjectWin::ExtractHtmlFragment(const std::string& text, std::string* html,
                                        std::string* sourceUrl) {
  int64_t start = -1;
  int64_t end = -1;
  ParseHtmlClipboardText(text, sourceUrl, &start, &end);
  // When either offset is unknown, html is left as the caller set it.
  if (!html || start == -1 || end == -1) return;
  const auto size = static_cast<int64_t>(text.size());
  // Offsets taken from the text are checked against its size before substr; e.g. start 200 with
  // end 180 is rejected and logged.
  if (start < 0 || end < start || end > size) {
    LOG_WARN("HTML fragment %lld..%lld outside a text of %lld bytes; dropped",
             static_cast<long long>(start), static_cast<long long>(end),
             static_cast<long long>(size));
    return;
  }
  *html = text.substr(static_cast<size_t>(start), static_cast<size_t>(end - start));
}

// ---- Byte sink ------------------------------------------------------------------------

BytesWriteHandler::BytesWriteHandler(size_t size)
    : m_grow(size), m_data(std::malloc(size ? size : 1)),
      m_dataSize(m_data ? static_cast<int64_t>(size) : 0) {}

BytesWriteHandler::~BytesWriteHandler() { std::free(m_data); }

// Grows by the larger of the initial size and the request. Example: a 100-byte buffer with a
// 30-byte write at offset 80 grows to 200. A sum that wraps around size_t fails and leaves the
// buffer as it was.
bool BytesWriteHandler::Grow(size_t size) {
  // The mutex is recursive because Write already holds it when it calls Grow.
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  const size_t step = std::max(m_grow, size);
  const size_t newSize = static_cast<size_t>(m_dataSize) + step;
  if (newSize < step) return false;
  void* grown = std::realloc(m_data, newSize);
  if (!grown) return false;
  m_data = grown;
  m_dataSize = static_cast<int64_t>(newSize);
  return true;
}

size_t BytesWriteHandler::Write(const void* ptr, size_t size, size_t n) {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  // If size times n would overflow, nothing is written and 0 is returned.
  if (size != 0 && n > SIZE_MAX / size) return 0;
  const size_t bytes = size * n;
  // A zero-byte write succeeds without touching the buffer, even with a null pointer.
  if (bytes == 0) return n;
  if (!ptr) return 0;
  // Seek keeps m_offset at or below m_dataSize, so one Grow by at least bytes is always enough; if
  // Grow fails, nothing is written.
  if (m_offset + static_cast<int64_t>(bytes) >= m_dataSize && !Grow(bytes)) return 0;
  std::memcpy(static_cast<uint8_t*>(m_data) + m_offset, ptr, bytes);
  m_offset += static_cast<int64_t>(bytes);
  return n;
}

// SEEK_END counts back from the buffer's end, not from the last byte written, and the sign is
// ignored: -10 and 10 both mean ten bytes before the end. Any result outside 0 to m_dataSize is
// refused and the position kept.
int BytesWriteHandler::Seek(int64_t offset, int whence) {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  int64_t pos;
  switch (whence) {
    case SEEK_SET:
      pos = offset;
      break;
    case SEEK_CUR:
      pos = m_offset + offset;
      break;
    case SEEK_END: {
      const int64_t back = offset < 0 ? -offset : offset;
      if (back > m_dataSize) return -1;
      pos = m_dataSize - back;
      break;
    }
    default:
      return -1;
  }
  if (pos < 0 || pos > m_dataSize) return -1;
  m_offset = pos;
  return 0;
}

// While writes only append, this is the number of bytes written, which FromDragData stores as the
// content length.
int64_t BytesWriteHandler::Tell() {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  return m_offset;
}

}  // namespace client
