#include "platform/ui/box.h"

#include <algorithm>

#include "platform/ui/global_manager.h"
#include "platform/ui/window.h"

namespace ui {

namespace {

struct Extent {
  int size;
  bool stretch;
};

// One dimension of a child: its fixed size, its content size, or stretched.
Extent ChildExtent(PlaceHolder* child, bool horizontal, SIZE available) {
  int fixed = horizontal ? child->GetFixedWidth() : child->GetFixedHeight();
  if (fixed >= 0) return {fixed, false};
  if (fixed == kAuto) {
    SIZE s = child->EstimateSize(available);
    return {horizontal ? s.cx : s.cy, false};
  }
  return {horizontal ? available.cx : available.cy, true};
}

int Align(int start, int length, int size, int marginStart, int marginEnd, int mode) {
  switch (mode) {
    case 1:  // centre
      return start + (length - size + marginStart - marginEnd) / 2;
    case 2:  // end
      return start + length - marginEnd - size;
    default:
      return start + marginStart;
  }
}

int HorMode(HorAlign a) { return a == HorAlign::kCenter ? 1 : a == HorAlign::kRight ? 2 : 0; }
int VerMode(VerAlign a) { return a == VerAlign::kCenter ? 1 : a == VerAlign::kBottom ? 2 : 0; }

}  // namespace

Box::~Box() {
  std::vector<Control*> items;
  items.swap(m_items);
  for (Control* c : items) delete c;
}

void Box::ApplyXmlAttribute(const std::u16string& name, const std::u16string& value) {
  if (name == u"mousechild") {
    SetMouseChildEnabled(value == u"true");
  } else {
    Control::ApplyXmlAttribute(name, value);
  }
}

bool Box::Add(Control* child) { return AddAt(child, m_items.size()); }

bool Box::AddAt(Control* child, size_t index) {
  if (!child || child == this || index > m_items.size()) return false;
  if (std::find(m_items.begin(), m_items.end(), child) != m_items.end()) return false;
  m_items.insert(m_items.begin() + static_cast<std::ptrdiff_t>(index), child);
  m_indexed = false;
  child->SetWindow(m_window, this);
  child->Arrange();
  return true;
}

bool Box::Remove(Control* child) {
  auto it = std::find(m_items.begin(), m_items.end(), child);
  if (it == m_items.end()) return false;
  m_items.erase(it);
  m_indexed = false;
  child->Invalidate();
  DestroyChildren({child});
  Arrange();
  return true;
}

void Box::RemoveAll() {
  if (m_items.empty()) return;
  std::vector<Control*> items;
  items.swap(m_items);
  m_indexed = false;
  Invalidate();
  DestroyChildren(std::move(items));
  Arrange();
}

void Box::DestroyChildren(std::vector<Control*> items) {
  if (m_delayedDestroy && m_window) {
    for (Control* c : items) {
      m_window->ForgetControl(c);
      c->SetWindow(nullptr, nullptr);
    }
    m_window->ReapLater(std::move(items));
    return;
  }
  for (Control* c : items) delete c;
}

Control* Box::FindSubControl(const std::u16string& name) {
  if (m_name == name) return this;
  for (Control* c : m_items) {
    if (auto* box = dynamic_cast<Box*>(c)) {
      if (Control* found = box->FindSubControl(name)) return found;
    } else if (c->GetName() == name) {
      return c;
    }
  }
  return nullptr;
}

void Box::SetWindow(Window* window, Box* parent) {
  Control::SetWindow(window, parent);
  for (Control* c : m_items) c->SetWindow(window, this);
}

void Box::SetVisible(bool visible) {
  const bool was = IsVisible();
  Control::SetVisible(visible);
  if (IsVisible() != was) {
    for (Control* c : m_items) c->SetInheritedVisible(IsVisible());
  }
}

void Box::SetInheritedVisible(bool visible) {
  if (!IsInternVisible()) return;  // the children's view does not change
  for (Control* c : m_items) c->SetInheritedVisible(visible);
}

void Box::SetPos(const RECT& rc) {
  if (rc != m_rcItem && HasNoBackground() && !StacksChildren()) {
    // Drawing nothing itself, it changes the screen only where its children
    // lie, inside it before and after.
    if (!RectEmpty(m_rcItem)) InvalidateArea(ShownArea());
    m_rcItem = rc;
    if (m_parent) m_parent->ChildMoved();
    InvalidateArea(ShownArea());
  } else {
    Control::SetPos(rc);
  }
  LayoutChildren(rc);
}

RECT Box::PlaceChild(PlaceHolder* child, const RECT& area) {
  RECT m = child->GetMargin();
  SIZE avail{std::max(0, area.width() - m.left - m.right),
             std::max(0, area.height() - m.top - m.bottom)};
  int w = ChildExtent(child, true, avail).size;
  int h = ChildExtent(child, false, avail).size;
  int x = Align(area.left, area.width(), w, m.left, m.right, HorMode(child->GetHorAlignType()));
  int y = Align(area.top, area.height(), h, m.top, m.bottom, VerMode(child->GetVerAlignType()));
  return RECT{x, y, x + w, y + h};
}

void Box::LayoutChildren(const RECT& rc) {
  for (Control* c : m_items) {
    if (c->IsInternVisible()) c->SetPos(PlaceChild(c, rc));
  }
}

// Rows and columns share one routine: the main axis stacks, the cross axis
// aligns each child on its own.
static void Stack(const std::vector<Control*>& items, const RECT& rc, bool horizontal) {
  int length = horizontal ? rc.width() : rc.height();
  int used = 0;
  int stretchCount = 0;
  for (Control* c : items) {
    if (!c->IsInternVisible()) continue;
    RECT m = c->GetMargin();
    used += horizontal ? m.left + m.right : m.top + m.bottom;
    SIZE avail{rc.width(), rc.height()};
    Extent e = ChildExtent(c, horizontal, avail);
    if (e.stretch) {
      ++stretchCount;
    } else {
      used += e.size;
    }
  }
  int remaining = std::max(0, length - used);
  int pos = horizontal ? rc.left : rc.top;
  int stretchSeen = 0;
  for (Control* c : items) {
    if (!c->IsInternVisible()) continue;
    RECT m = c->GetMargin();
    SIZE avail{std::max(0, rc.width() - m.left - m.right),
               std::max(0, rc.height() - m.top - m.bottom)};
    Extent e = ChildExtent(c, horizontal, avail);
    int size = e.size;
    if (e.stretch) {
      ++stretchSeen;
      size = remaining / stretchCount + (stretchSeen == stretchCount ? remaining % stretchCount : 0);
    }
    Extent cross = ChildExtent(c, !horizontal, avail);
    if (horizontal) {
      int x = pos + m.left;
      int y = Align(rc.top, rc.height(), cross.size, m.top, m.bottom, VerMode(c->GetVerAlignType()));
      c->SetPos(RECT{x, y, x + size, y + cross.size});
      pos = x + size + m.right;
    } else {
      int y = pos + m.top;
      int x = Align(rc.left, rc.width(), cross.size, m.left, m.right, HorMode(c->GetHorAlignType()));
      c->SetPos(RECT{x, y, x + cross.size, y + size});
      pos = y + size + m.bottom;
    }
  }
}

static SIZE StackedSize(const std::vector<Control*>& items, SIZE available, bool horizontal) {
  int along = 0;
  int across = 0;
  for (Control* c : items) {
    if (!c->IsInternVisible()) continue;
    const RECT m = c->GetMargin();
    const Extent main = ChildExtent(c, horizontal, available);
    const Extent cross = ChildExtent(c, !horizontal, available);
    along += (horizontal ? m.left + m.right : m.top + m.bottom) + (main.stretch ? 0 : main.size);
    const int crossSize = (horizontal ? m.top + m.bottom : m.left + m.right) +
                          (cross.stretch ? 0 : cross.size);
    across = std::max(across, crossSize);
  }
  return horizontal ? SIZE{along, across} : SIZE{across, along};
}

SIZE HBox::EstimateSize(SIZE available) { return StackedSize(m_items, available, true); }
SIZE VBox::EstimateSize(SIZE available) { return StackedSize(m_items, available, false); }

void HBox::LayoutChildren(const RECT& rc) { Stack(m_items, rc, true); }
void VBox::LayoutChildren(const RECT& rc) { Stack(m_items, rc, false); }

Color Box::FilledColor() const {
  if (m_bkColor == 0) return 0;
  return m_name == u"main_top_special" ? GlobalManager::GetColor(u"bk_transparent_00") : m_bkColor;
}

namespace {

// Only a child whose rectangle holds the area can cover it; a box of a
// thousand cells asks each one for every small part it paints.
bool ChildCovers(const Control* c, const RECT& area) {
  return RectContains(c->GetPos(), area) && c->CoversOpaque(area);
}

}  // namespace

// The children a paint or a cover asks: all of them in order, or those the
// index picked, in order.
class Box::Near {
 public:
  Near(const std::vector<Control*>& items, const std::vector<uint32_t>* picks)
      : m_items(items), m_picks(picks) {}
  size_t size() const { return m_picks ? m_picks->size() : m_items.size(); }
  bool Indexed() const { return m_picks != nullptr; }
  Control* operator[](size_t k) const { return m_items[m_picks ? (*m_picks)[k] : k]; }

 private:
  const std::vector<Control*>& m_items;
  const std::vector<uint32_t>* m_picks;
};

Box::Near Box::ChildrenNear(const RECT& area, std::vector<uint32_t>* picks) const {
  if (m_items.size() < kIndexedChildren) return Near(m_items, nullptr);
  if (!m_indexed) {
    std::vector<RECT> rects;
    rects.reserve(m_items.size());
    for (const Control* c : m_items) rects.push_back(c->GetPos());
    m_index.Build(rects);
    m_indexed = true;
  }
  // Only a child that meets the area can paint there or cover it.
  m_index.Query(area, picks);
  return Near(m_items, picks);
}

void Box::PaintChildren(IRenderContext* rc, const RECT& paint) {
  std::vector<uint32_t> picks;
  const Near near = ChildrenNear(paint, &picks);
  size_t first = near.size();
  while (first > 0 && !ChildCovers(near[first - 1], paint)) --first;
  for (size_t i = first > 0 ? first - 1 : 0; i < near.size(); ++i) {
    // Nothing paints outside its own rectangle.
    if (!RectEmpty(RectIntersect(near[i]->GetPos(), paint))) near[i]->Paint(rc, paint);
  }
}

bool Box::CoversOpaque(const RECT& area) const {
  // The children paint only when the box itself is painted plainly.
  if (!RectContains(m_rcItem, area) || !PaintsPlain()) return false;
  if (Control::CoversOpaque(area)) return true;
  std::vector<uint32_t> picks;
  const Near near = ChildrenNear(area, &picks);
  for (size_t i = near.size(); i > 0; --i) {
    if (ChildCovers(near[i - 1], area)) return true;
  }
  return false;
}

bool Box::PlacesChildrenAtOnce() const {
  return !StacksChildren() && m_window && m_window->IsLaidOut();
}

bool Box::HidesUnchanged(const Control* child, const RECT& area) const {
  // A box's children may wait to be laid out.
  if (RectEmpty(area) || StacksChildren() || dynamic_cast<const Box*>(child) ||
      PlaceOf(const_cast<Control*>(child)) != child->GetPos()) {
    return false;
  }
  // The controls painted after it: the later siblings of it and of each
  // box holding it. Covers lie close above what they cover, so only the
  // nearest few of each level are asked (a box of a thousand cells hides
  // dozens of them at a time).
  const Control* node = child;
  for (const Box* box = this; box; node = box, box = box->GetParent()) {
    bool found = false;
    if (box->LaterCovers(node, area, &found)) return true;
    if (!found) return false;
  }
  return false;
}

bool Box::LaterCovers(const Control* node, const RECT& area, bool* found) const {
  constexpr size_t kAsked = 8;
  // Only a sibling that meets the area can cover it: in a large box the
  // index names them, and node itself among them when it meets the area.
  std::vector<uint32_t> picks;
  const Near near = ChildrenNear(area, &picks);
  if (near.Indexed()) {
    for (size_t k = 0; k < picks.size(); ++k) {
      if (m_items[picks[k]] != node) continue;
      *found = true;
      for (size_t j = k + 1; j < picks.size() && picks[j] - picks[k] <= kAsked; ++j) {
        if (ChildCovers(m_items[picks[j]], area)) return true;
      }
      return false;
    }
  }
  auto it = std::find(m_items.begin(), m_items.end(), node);
  if (it == m_items.end()) return false;
  *found = true;
  const auto end = m_items.end() - it > static_cast<std::ptrdiff_t>(kAsked) ? it + 1 + kAsked
                                                                                : m_items.end();
  for (++it; it != end; ++it) {
    if (ChildCovers(*it, area)) return true;
  }
  return false;
}

RECT Box::ShownArea() const {
  if (!HasNoBackground() || StacksChildren()) return m_rcItem;
  // Not laid out yet (hidden so far): where its parent would place it.
  RECT box = m_rcItem;
  if (RectEmpty(box) && m_parent && !m_parent->StacksChildren()) {
    box = PlaceChild(const_cast<Box*>(this), m_parent->GetPos());
  }
  if (RectEmpty(box)) return m_rcItem;
  RECT all{0, 0, 0, 0};
  for (Control* c : m_items) {
    if (!c->IsInternVisible()) continue;
    const RECT placed = RectIntersect(PlaceChild(c, box), box);
    all = RectUnion(all, RectUnion(placed, RectIntersect(c->ShownArea(), box)));
  }
  return all;
}

bool Box::DrawsNothing() const {
  if (PaintsHidden()) return true;
  if (!HasNoBackground()) return false;
  return std::all_of(m_items.begin(), m_items.end(),
                     [](const Control* c) { return c->PaintsHidden() || c->DrawsNothing(); });
}

Control* Box::FindControlAt(POINT pt) {
  if (!m_visible || !PtInRect(m_rcItem, pt) || !m_enabled) return nullptr;
  if (m_mouseChild) {
    for (auto it = m_items.rbegin(); it != m_items.rend(); ++it) {
      if (Control* c = (*it)->FindControlAt(pt)) return c;
    }
  }
  return m_mouseEnabled ? this : nullptr;
}

}  // namespace ui
