/*
 * Keeps two process-wide tables, each behind its own mutex: one maps clipboard format names to
 * numbers handed out in order, the other maps global-memory handles to owned, zero-filled byte
 * blocks. A handle is a made-up address looked up in the table, so GlobalSize and GlobalLock
 * answer 0 or null for any handle that is not live. ReleaseStgMedium and DragFinish free blocks
 * through GlobalFree. DragQueryFileW reads a file list out of a block only after FindDropName has
 * checked every name against the block's size.
 */
#include "platform/dragdrop/ole.h"

#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "platform/log/log.h"

namespace {

// Larger blocks are refused: nothing that drag and drop carries comes near.
constexpr size_t kMaxBlock = size_t{1} << 30;

// Owns a block's bytes; the size is kept beside them because the array does not record it.
struct Block {
  std::unique_ptr<uint8_t[]> bytes;
  size_t size = 0;
};

struct Blocks {
  std::mutex mu;
  std::unordered_map<HGLOBAL, Block> live;
  // Starts nonzero and steps by 0x10, so a handed-out handle is never null.
  uintptr_t next = 0x1000;
};

// A function-local static, so the table is built on first use from whichever thread gets there
// first.
Blocks& B() {
  static Blocks blocks;
  return blocks;
}

struct Formats {
  std::mutex mu;
  std::map<std::u16string, CLIPFORMAT> byName;
  CLIPFORMAT next = 0xC000;
};

Formats& F() {
  static Formats formats;
  return formats;
}

}  // namespace

CLIPFORMAT RegisterClipboardFormatW(const std::u16string& name) {
  if (name.empty()) return 0;
  Formats& f = F();
  std::lock_guard<std::mutex> lock(f.mu);
  // emplace both looks up and reserves: an existing name keeps its number and leaves next
  // untouched. When next has reached 0xFFFF, a new name is taken back out and gets 0, so 0xFFFF is
  // never handed out and next never wraps.
  auto [it, added] = f.byName.emplace(name, f.next);
  if (added) {
    if (f.next == 0xFFFF) {
      f.byName.erase(it);
      return 0;
    }
    ++f.next;
  }
  return it->second;
}

HGLOBAL GlobalAlloc(UINT, size_t size) {
  if (size > kMaxBlock) return nullptr;
  Block block;
  // The () zero-fills the bytes, and nothrow turns a failed allocation into a null handle rather
  // than an exception.
  block.bytes.reset(new (std::nothrow) uint8_t[size]());
  if (!block.bytes) return nullptr;
  block.size = size;
  Blocks& b = B();
  std::lock_guard<std::mutex> lock(b.mu);
  HGLOBAL h = reinterpret_cast<HGLOBAL>(b.next);
  b.next += 0x10;
  b.live.emplace(h, std::move(block));
  return h;
}

HGLOBAL GlobalFree(HGLOBAL block) {
  Blocks& b = B();
  std::lock_guard<std::mutex> lock(b.mu);
  if (!block) return nullptr;
  // A handle that is not live is handed back unchanged as the failure result, so freeing the same
  // handle twice only returns it the second time.
  return b.live.erase(block) ? nullptr : block;
}

size_t GlobalSize(HGLOBAL block) {
  Blocks& b = B();
  std::lock_guard<std::mutex> lock(b.mu);
  auto it = b.live.find(block);
  return it == b.live.end() ? 0 : it->second.size;
}

void* GlobalLock(HGLOBAL block) {
  Blocks& b = B();
  std::lock_guard<std::mutex> lock(b.mu);
  auto it = b.live.find(block);
  return it == b.live.end() ? nullptr : it->second.bytes.get();
}

// Locking pins nothing; the bytes stay where they are until GlobalFree.
BOOL GlobalUnlock(HGLOBAL) { return FALSE; }

// A request for 0 bytes allocates 1, so 0 is treated like any small size rather than left to
// malloc(0).
void* CoTaskMemAlloc(size_t size) { return std::malloc(size ? size : 1); }

void CoTaskMemFree(void* p) { std::free(p); }

void ReleaseStgMedium(STGMEDIUM* medium) {
  if (!medium) return;
  // When an owner is set, it takes over the release and the block is not freed here.
  if (medium->pUnkForRelease) {
    medium->pUnkForRelease->Release();
  } else if (medium->tymed == TYMED_HGLOBAL && medium->hGlobal) {
    GlobalFree(medium->hGlobal);
  }
  *medium = STGMEDIUM{};
}

namespace {

// The names of a file list, checked against the block: offset of name
// index in 16-bit units, and its length; false when the list is broken.
bool FindDropName(const uint8_t* bytes, size_t size, UINT index, size_t* start, size_t* length,
                  UINT* count) {
  if (size < sizeof(DROPFILES)) return false;
  DROPFILES header;
  std::memcpy(&header, bytes, sizeof header);
  // pFiles must lie past the header, inside the block, and on an even offset, so that every name
  // unit is a whole 2-byte step from the block's start.
  if (!header.fWide || header.pFiles < sizeof(DROPFILES) || header.pFiles >= size ||
      header.pFiles % 2 != 0) {
    return false;
  }
  const size_t units = (size - header.pFiles) / 2;
  auto unit = [&](size_t i) {
    char16_t c;
    std::memcpy(&c, bytes + header.pFiles + i * 2, 2);
    return c;
  };
  size_t pos = 0;
  UINT n = 0;
  // Each name ends at a zero unit, and an empty name ends the list. Example: units a,b,0,c,0,0
  // give a name at 0 of length 2 and one at 3 of length 1, so count is 2.
  while (pos < units && unit(pos) != 0) {
    size_t end = pos;
    while (end < units && unit(end) != 0) ++end;
    if (end == units) return false;  // the last name runs past the block
    // The walk goes on past index so that count is exact; a list of more than kMaxDropFiles names
    // counts as broken.
    if (n == kMaxDropFiles) return false;
    if (n == index) {
      *start = header.pFiles / 2 + pos;
      *length = end - pos;
    }
    ++n;
    pos = end + 1;
  }
  *count = n;
  return true;
}

}  // namespace

UINT DragQueryFileW(HDROP drop, UINT index, char16_t* buffer, UINT cch) {
  const size_t size = GlobalSize(drop);
  const auto* bytes = static_cast<const uint8_t*>(GlobalLock(drop));
  // An unknown handle has size 0 and locks to null, so it ends here with 0.
  if (!bytes) return 0;
  size_t start = 0, length = 0;
  UINT count = 0;
  if (!FindDropName(bytes, size, index, &start, &length, &count)) {
    VLOG_WARN("file list of %zu bytes is broken; refused", size);
    return 0;
  }
  if (index == 0xFFFFFFFF) return count;
  if (index >= count || length > kMaxDropFileName) return 0;
  if (!buffer) return static_cast<UINT>(length);
  if (cch == 0) return 0;
  // Truncates so the terminating zero still fits. Example: a 10-unit name with cch 4 copies 3
  // units and returns 3.
  const size_t copied = std::min<size_t>(length, cch - 1);
  std::memcpy(buffer, bytes + start * 2, copied * 2);
  buffer[copied] = 0;
  return static_cast<UINT>(copied);
}

void DragFinish(HDROP drop) { GlobalFree(drop); }
