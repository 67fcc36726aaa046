/*
 * Gives a label four state images, set from XML attributes, and a normal, hot or pushed state kept
 * from mouse events. Each change of state or image repaints the control, and PaintStateImages
 * picks the image from the enabled flag and the state.
 */
#pragma once
// A label that reacts to the pointer: state images and the click event
// (button pressed and released inside it).

#include "platform/ui/label.h"

namespace ui {

template <typename InheritType = Control>
class ButtonTemplate : public LabelTemplate<InheritType> {
 public:
  ButtonTemplate() { this->SetCursorType(Cursor::kHand); }

  void ApplyXmlAttribute(const std::u16string& name, const std::u16string& value) override {
    if (name == u"normalimage") {
      m_normal.SetImageString(value);
      this->Invalidate();
    } else if (name == u"hotimage") {
      m_hot.SetImageString(value);
      this->Invalidate();
    } else if (name == u"pushedimage") {
      m_pushed.SetImageString(value);
      this->Invalidate();
    } else if (name == u"disabledimage") {
      m_disabled.SetImageString(value);
      this->Invalidate();
    } else {
      LabelTemplate<InheritType>::ApplyXmlAttribute(name, value);
    }
  }

  void HandleEvent(EventArgs* args) override {
    if (!this->IsMouseEnabled() && IsMouseEvent(args->Type)) {
      InheritType::HandleEvent(args);  // passes it to the parent
      return;
    }
    switch (args->Type) {
      case kEventMouseEnter:
        // A press that leaves and comes back stays pushed, since leaving only takes hot back to
        // normal.
        SetState(m_state == kPushed ? kPushed : kHot);
        break;
      case kEventMouseLeave:
        if (m_state == kHot) SetState(kNormal);
        break;
      case kEventMouseButtonDown:
      case kEventMouseDoubleClick:
        if (this->IsEnabled()) SetState(kPushed);
        break;
      // The base handler runs before the click is sent, and the return keeps it from running a
      // second time.
      case kEventMouseButtonUp: {
        bool wasPushed = m_state == kPushed;
        bool inside = PtInRect(this->GetPos(), args->ptMouse);
        SetState(inside ? kHot : kNormal);
        InheritType::HandleEvent(args);
        // A click needs the press to have started on this button and the release to land inside
        // it.
        if (wasPushed && inside && this->IsEnabled()) this->SendEvent(kEventClick);
        return;
      }
      default:
        break;
    }
    InheritType::HandleEvent(args);
  }

  void PaintStateImages(IRenderContext* rc) override {
    // Each step falls through when its image is unset or fails to load, so a pushed button with no
    // pushed image shows the hot one, then the normal one.
    if (!this->IsEnabled() && this->PaintAttributeImage(rc, m_disabled)) return;
    if (m_state == kPushed && this->PaintAttributeImage(rc, m_pushed)) return;
    if ((m_state == kHot || m_state == kPushed) && this->PaintAttributeImage(rc, m_hot)) return;
    this->PaintAttributeImage(rc, m_normal);
  }

 private:
  enum State { kNormal, kHot, kPushed };
  // Repeated events in one state cause no repaint.
  void SetState(State s) {
    if (s == m_state) return;
    m_state = s;
    this->Invalidate();
  }

  State m_state = kNormal;
  ImageAttribute m_normal, m_hot, m_pushed, m_disabled;
};

using Button = ButtonTemplate<Control>;

}  // namespace ui
