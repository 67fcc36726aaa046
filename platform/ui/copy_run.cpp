#include "platform/ui/copy_run.h"

namespace ui {

bool CopyRun::Join(const Source& source, const RECT& r) {
  if (Empty()) {
    m_source = source;
    m_row = r;
    return true;
  }
  if (!(source == m_source)) return false;
  if (r.top == m_row.top && r.bottom == m_row.bottom && r.left == m_row.right) {
    m_row.right = r.right;
    return true;
  }
  // The row under way is done: it joins the rows above when it spans them
  // and lies right under them, and r starts the next row.
  if (RectEmpty(m_rows)) {
    m_rows = m_row;
  } else if (m_row.left == m_rows.left && m_row.right == m_rows.right &&
             m_row.top == m_rows.bottom) {
    m_rows.bottom = m_row.bottom;
  } else {
    return false;
  }
  m_row = r;
  return true;
}

}  // namespace ui
