#pragma once
// Containers. Box places each child by its own size, margin and alignment
// inside the box; HBox and VBox stack their children in a row or a column.

#include <memory>
#include <vector>

#include "platform/ui/child_index.h"
#include "platform/ui/control.h"

namespace ui {

class Box : public Control {
 public:
  Box() = default;
  ~Box() override;

  void ApplyXmlAttribute(const std::u16string& name, const std::u16string& value) override;

  // The box owns what it holds.
  bool Add(Control* child);
  bool AddAt(Control* child, size_t index);
  // Removes and destroys the child.
  bool Remove(Control* child);
  // Removes and destroys every child. With delayed destruction on (the
  // default), the controls are destroyed once the current event or paint is
  // over, so a handler may empty the box that holds its own sender.
  void RemoveAll();
  void SetDelayedDestroy(bool delayed) { m_delayedDestroy = delayed; }
  bool IsDelayedDestroy() const { return m_delayedDestroy; }

  size_t GetCount() const { return m_items.size(); }
  Control* GetItemAt(size_t i) const { return i < m_items.size() ? m_items[i] : nullptr; }
  // This box or a descendant with the name; null when none.
  Control* FindSubControl(const std::u16string& name);

  bool IsMouseChildEnabled() const { return m_mouseChild; }
  void SetMouseChildEnabled(bool e) { m_mouseChild = e; }

  void SetPos(const RECT& rc) override;
  // Paints the children from the topmost one that covers the whole paint
  // area opaquely (those beneath it cannot show).
  void PaintChildren(IRenderContext* rc, const RECT& paint) override;
  // Without a background, and each child hidden or drawing nothing. A box
  // class that paints more than its background and children overrides it.
  bool DrawsNothing() const override;
  // Without a background of its own and not stacking its children: where
  // its shown children lie, as the layout places them.
  RECT ShownArea() const override;
  bool CoversOpaque(const RECT& area) const override;
  Control* FindControlAt(POINT pt) override;
  void SetWindow(Window* window, Box* parent) override;
  void SetVisible(bool visible) override;
  void SetInheritedVisible(bool visible) override;
  // True when a child's size or visibility moves its siblings.
  virtual bool StacksChildren() const { return false; }
  // True when showing or hiding child (a control that is no box) changes
  // nothing on screen: the box places it where it lies already, and a
  // control painted after it covers area opaquely.
  bool HidesUnchanged(const Control* child, const RECT& area) const;
  // Where the box's layout places child now.
  RECT PlaceOf(PlaceHolder* child) const { return PlaceChild(child, m_rcItem); }
  // A child's size or visibility moves only that child, and the box is laid
  // out as it stands: a changed child can be placed at once.
  bool PlacesChildrenAtOnce() const;
  // A child's rectangle changed: the index of where the children lie is
  // built again when next asked.
  void ChildMoved() { m_indexed = false; }

 protected:
  // Places one child inside area by its size, margin and alignment.
  static RECT PlaceChild(PlaceHolder* child, const RECT& area);
  virtual void LayoutChildren(const RECT& rc);
  // A box with a background colour paints it; the box named
  // "main_top_special" paints the skin's colour "bk_transparent_00" instead.
  Color FilledColor() const override;
  void DestroyChildren(std::vector<Control*> items);

  std::vector<Control*> m_items;
  bool m_mouseChild = true;
  bool m_delayedDestroy = true;

 private:
  // From this many children on, paints and covers ask only the children
  // the index finds near the area.
  static constexpr size_t kIndexedChildren = 64;
  class Near;
  // The children that may meet area, in their order (every child of a
  // small box).
  Near ChildrenNear(const RECT& area, std::vector<uint32_t>* picks) const;
  // Whether one of the few children painted next after node covers area
  // opaquely; found: node is a child of this box.
  bool LaterCovers(const Control* node, const RECT& area, bool* found) const;

  mutable ChildIndex m_index;
  mutable bool m_indexed = false;
};

class HBox : public Box {
 public:
  bool StacksChildren() const override { return true; }
  // An automatic size fits the shown children with their margins: their sum
  // along the stacking axis (stretched children count 0), the largest across.
  SIZE EstimateSize(SIZE available) override;

 protected:
  void LayoutChildren(const RECT& rc) override;
};

class VBox : public Box {
 public:
  bool StacksChildren() const override { return true; }
  // An automatic size fits the shown children with their margins: their sum
  // along the stacking axis (stretched children count 0), the largest across.
  SIZE EstimateSize(SIZE available) override;

 protected:
  void LayoutChildren(const RECT& rc) override;
};

}  // namespace ui
