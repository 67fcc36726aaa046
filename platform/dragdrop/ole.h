#pragma once
// The data side of drag and drop: result codes, interface ids and the
// counted-object base, clipboard formats and their registration, movable
// memory blocks, and the format and medium records that describe data.
//
// Memory. A global block is a handle to a zero-filled byte block of a fixed
// size; GlobalLock gives its bytes. Handles are checked: a freed or made-up
// handle has size 0 and locks to null. Blocks carry no type, so every
// reader checks what a header claims against GlobalSize.

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/wintypes/wintypes.h"

using HRESULT = int32_t;
using ULONG = uint32_t;
using CLIPFORMAT = uint16_t;

constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001);
constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002);
constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003);
constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005);
constexpr HRESULT E_UNEXPECTED = static_cast<HRESULT>(0x8000FFFF);
constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000E);
constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057);
constexpr HRESULT DV_E_FORMATETC = static_cast<HRESULT>(0x80040064);
constexpr bool SUCCEEDED(HRESULT hr) { return hr >= 0; }
constexpr bool FAILED(HRESULT hr) { return hr < 0; }

// Interface ids.
enum class IID { kUnknown, kDataObject, kEnumFormatEtc, kDropTarget, kDropSource };
using REFIID = IID;

class IUnknown {
 public:
  virtual HRESULT QueryInterface(REFIID riid, void** object) = 0;
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;

 protected:
  virtual ~IUnknown() = default;
};

// Standard formats; registered ones are numbered from 0xC000.
constexpr CLIPFORMAT CF_TEXT = 1;
constexpr CLIPFORMAT CF_UNICODETEXT = 13;
constexpr CLIPFORMAT CF_HDROP = 15;
// The same name always gives the same number; 0 for an empty name.
CLIPFORMAT RegisterClipboardFormatW(const std::u16string& name);

// ---- Memory ------------------------------------------------------------

struct HGLOBAL__;
using HGLOBAL = HGLOBAL__*;
constexpr UINT GMEM_FIXED = 0x0000;
constexpr UINT GMEM_ZEROINIT = 0x0040;
constexpr UINT GPTR = GMEM_FIXED | GMEM_ZEROINIT;
// Blocks are always zero-filled; null when size is too large. A block of
// size 0 is a live handle that locks to a pointer with no bytes behind it.
HGLOBAL GlobalAlloc(UINT flags, size_t size);
HGLOBAL GlobalFree(HGLOBAL block);  // null on success
size_t GlobalSize(HGLOBAL block);
void* GlobalLock(HGLOBAL block);
BOOL GlobalUnlock(HGLOBAL block);

void* CoTaskMemAlloc(size_t size);
void CoTaskMemFree(void* p);

// ---- Data descriptions --------------------------------------------------

// A target device record; its fixed part is 16 bytes.
struct DVTARGETDEVICE {
  DWORD tdSize = 0;
  WORD tdDriverNameOffset = 0;
  WORD tdDeviceNameOffset = 0;
  WORD tdPortNameOffset = 0;
  WORD tdExtDevmodeOffset = 0;
  BYTE tdData[4] = {};
};
static_assert(sizeof(DVTARGETDEVICE) == 16);

constexpr DWORD DVASPECT_CONTENT = 1;
constexpr DWORD TYMED_NULL = 0;
constexpr DWORD TYMED_HGLOBAL = 1;
constexpr DWORD TYMED_FILE = 2;
constexpr DWORD TYMED_ISTREAM = 4;
constexpr DWORD DATADIR_GET = 1;
constexpr DWORD DATADIR_SET = 2;

struct FORMATETC {
  CLIPFORMAT cfFormat = 0;
  DVTARGETDEVICE* ptd = nullptr;
  DWORD dwAspect = DVASPECT_CONTENT;
  LONG lindex = -1;
  DWORD tymed = TYMED_NULL;
};

struct STGMEDIUM {
  DWORD tymed = TYMED_NULL;
  HGLOBAL hGlobal = nullptr;
  IUnknown* pUnkForRelease = nullptr;
};
// Frees the medium's block (or releases its owner) and empties it.
void ReleaseStgMedium(STGMEDIUM* medium);

// ---- Virtual files ------------------------------------------------------

// One file of a FileGroupDescriptorW block, with its name in UTF-16.
constexpr DWORD FD_LINKUI = 0x8000;
#pragma pack(push, 1)
struct FILEDESCRIPTORW {
  DWORD dwFlags = 0;
  BYTE clsid[16] = {};
  LONG sizel[2] = {};
  LONG pointl[2] = {};
  DWORD dwFileAttributes = 0;
  DWORD ftCreationTime[2] = {};
  DWORD ftLastAccessTime[2] = {};
  DWORD ftLastWriteTime[2] = {};
  DWORD nFileSizeHigh = 0;
  DWORD nFileSizeLow = 0;
  char16_t cFileName[260] = {};
};
struct FILEGROUPDESCRIPTORW {
  UINT cItems = 0;
  FILEDESCRIPTORW fgd[1];
};
#pragma pack(pop)
static_assert(sizeof(FILEGROUPDESCRIPTORW) == 596);

// ---- File lists -----------------------------------------------------------

// The header of a CF_HDROP block: the names follow at pFiles, each
// zero-terminated, the list ended by an empty name; fWide: UTF-16 names.
struct DROPFILES {
  DWORD pFiles = 0;
  POINT pt;
  BOOL fNC = FALSE;
  BOOL fWide = FALSE;
};
using HDROP = HGLOBAL;
// index 0xFFFFFFFF: the number of names (at most kMaxDropFiles). Else
// copies name index into buffer (cch units with the terminating zero) and
// returns its length without the zero; null buffer: only the length. 0
// for a block whose header or names run past its size, and for a name
// longer than kMaxDropFileName.
UINT DragQueryFileW(HDROP drop, UINT index, char16_t* buffer, UINT cch);
// Frees the block.
void DragFinish(HDROP drop);
constexpr UINT kMaxDropFiles = 4096;
constexpr UINT kMaxDropFileName = 32767;
