#pragma once
// Plain copies of one picture at one offset, gathered while they come side
// by side: pieces along a row, and rows of one span under each other, are
// copied as one rectangle. The bytes are the same as copying each piece
// alone; a mosaic of a thousand cells over the whole window is one copy of
// long rows instead of a thousand short ones.

#include <cstdint>

#include "platform/ui/ui_types.h"

namespace ui {

class CopyRun {
 public:
  // Where the copy comes from: a picture's pixels and the offset of its
  // source from the destination.
  struct Source {
    const uint8_t* pixels = nullptr;
    int stride = 0;
    int dx = 0;
    int dy = 0;
    bool operator==(const Source& o) const {
      return pixels == o.pixels && stride == o.stride && dx == o.dx && dy == o.dy;
    }
  };

  bool Empty() const { return RectEmpty(m_row); }
  const Source& From() const { return m_source; }
  // Takes r (not empty) copied from source: false, with nothing taken, when
  // it neither continues the row under way nor starts the next one below
  // the rows gathered so far (or comes from elsewhere).
  bool Join(const Source& source, const RECT& r);
  // The rectangles gathered (none, one or two: the whole rows, then the row
  // under way), emptied.
  template <typename Fn>
  void Take(Fn copy) {
    if (!RectEmpty(m_rows)) copy(m_rows);
    if (!RectEmpty(m_row)) copy(m_row);
    m_rows = m_row = RECT{0, 0, 0, 0};
  }

 private:
  Source m_source;
  RECT m_rows{0, 0, 0, 0};  // whole rows, each of the same span
  RECT m_row{0, 0, 0, 0};   // the row under way
};

}  // namespace ui
