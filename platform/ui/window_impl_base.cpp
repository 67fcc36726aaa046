/*
 * Turns a skin file into a control tree and gives the program's windows their default message
 * routing. BuildSkin reads the XML with TinyXML and makes each element's control: the stock tag
 * factory is tried first, then the caller's creator, then GlobalManager. It then applies the
 * element's attributes and recurses into boxes. WindowImplBase registers itself as a message
 * filter, sends kCreate, kClose, kDestroy and kWindowPosChanging to overridable slots, and passes
 * whatever a slot leaves unhandled to the kit's default handling. On kCreate it builds the skin,
 * attaches the root, applies the skin's size and calls InitWindow; after the final message it
 * deletes itself.
 */
#include "platform/ui/window_impl_base.h"

#include <tinyxml.h>

#include <cstdio>

#include "platform/log/log.h"
#include "platform/text/textconv.h"
#include "platform/ui/button.h"
#include "platform/ui/global_manager.h"
#include "platform/ui/label.h"
#include "platform/ui/progress.h"
#include "platform/ui/slider2.h"

namespace ui {

// Tags match exactly, so a tag that differs from a stock one only in case falls through to the
// custom creator.
Control* SkinControlFactory::CreateByTag(const std::u16string& tag) {
  if (tag == u"Box") return new Box;
  if (tag == u"HBox") return new HBox;
  if (tag == u"VBox") return new VBox;
  if (tag == u"Control") return new Control;
  if (tag == u"Label") return new Label;
  if (tag == u"Button") return new Button;
  if (tag == u"Progress") return new Progress;
  if (tag == u"CircleProgress") return new CircleProgress;
  if (tag == u"Slider2") return new Slider2;
  return nullptr;
}

namespace {

void ApplyAttributes(Control* c, const TiXmlElement* e) {
  for (const TiXmlAttribute* a = e->FirstAttribute(); a; a = a->Next()) {
    // Names and values are converted from TinyXML's UTF-8 before the control sees them, one call
    // per attribute in document order.
    c->ApplyXmlAttribute(text::Utf8ToUtf16(a->Name()), text::Utf8ToUtf16(a->Value()));
  }
}

// The control of one element with its attributes; null skips the element.
Control* CreateElementControl(const TiXmlElement* e, const CustomControlCreator& custom) {
  std::u16string tag = text::Utf8ToUtf16(e->Value());
  Control* c = SkinControlFactory::CreateByTag(tag);
  // The custom creator is asked only for tags the stock factory does not know, and GlobalManager
  // only after both gave nothing.
  if (!c && custom) c = custom(tag);
  if (!c) c = GlobalManager::CreateControl(tag);
  if (!c) {
    // BuildChildren and BuildSkin then skip this element and its whole subtree.
    VLOG_DEBUG("skin element <%s> skipped", e->Value());
    return nullptr;
  }
  ApplyAttributes(c, e);
  return c;
}

// "width,height" with both positive; 0 x 0 otherwise.
SIZE ParseWindowSize(const char* value) {
  int w = 0, h = 0;
  // The spaces in the format let "800, 600" parse; "800", "800,0" or "-5,600" all give 0 x 0.
  if (!value || std::sscanf(value, "%d , %d", &w, &h) != 2 || w <= 0 || h <= 0) return SIZE{0, 0};
  return SIZE{w, h};
}

void BuildChildren(Box* parent, const TiXmlElement* e, const CustomControlCreator& custom) {
  for (const TiXmlElement* child = e->FirstChildElement(); child;
       child = child->NextSiblingElement()) {
    Control* c = CreateElementControl(child, custom);
    if (!c) continue;
    parent->Add(c);
    // Only boxes get children: child elements of any other control are ignored.
    if (auto* box = dynamic_cast<Box*>(c)) BuildChildren(box, child, custom);
  }
}

}  // namespace

Box* BuildSkin(const std::string& path, const CustomControlCreator& createCustom,
               SIZE* windowSize) {
  // Reset first so that every early return leaves 0 x 0.
  if (windowSize) *windowSize = SIZE{0, 0};
  TiXmlDocument doc;
  if (!doc.LoadFile(path.c_str(), TIXML_ENCODING_UTF8)) {
    VLOG_ERROR("skin not readable: %s (%s)", path.c_str(), doc.ErrorDesc());
    return nullptr;
  }
  const TiXmlElement* top = doc.RootElement();
  if (!top) return nullptr;
  // The window element holds the root control; a bare control is taken as it is.
  const bool window = std::string(top->Value()) == "Window";
  if (window && windowSize) *windowSize = ParseWindowSize(top->Attribute("size"));
  const TiXmlElement* e = window ? top->FirstChildElement() : top;
  // The first element that yields a control becomes the root and the return ends the loop. For
  // example, <Window><Foo/><Label/><VBox/></Window> with Foo unknown gives a Box wrapping the
  // Label, and the VBox is dropped.
  for (; e; e = e->NextSiblingElement()) {
    Control* c = CreateElementControl(e, createCustom);
    if (!c) continue;
    Box* root = dynamic_cast<Box*>(c);
    if (root) {
      BuildChildren(root, e, createCustom);
    } else {
      // Wrapping a non-box control keeps the result a Box, which AttachRoot needs.
      root = new Box;
      root->Add(c);
    }
    return root;
  }
  VLOG_ERROR("skin holds no control: %s", path.c_str());
  return nullptr;
}

// As a filter, this object's MessageHandler runs in RunFilters before the slots below; the default
// declines every message.
WindowImplBase::WindowImplBase() { AddMessageFilter(this); }

WindowImplBase::~WindowImplBase() { RemoveMessageFilter(this); }

Control* WindowImplBase::CreateCustomControl(const std::u16string&) { return nullptr; }

LRESULT WindowImplBase::MessageHandler(UINT, WPARAM, LPARAM, bool& handled) {
  handled = false;
  return 0;
}

LRESULT WindowImplBase::HandleMessage(UINT message, WPARAM w, LPARAM l) {
  LRESULT r = 0;
  // A filter that handles the message, including a subclass's MessageHandler, bypasses both the
  // slots and the kit's handling.
  if (RunFilters(message, w, l, &r)) return r;
  BOOL handled = FALSE;
  switch (message) {
    case msg::kCreate:
      r = OnCreate(message, w, l, handled);
      break;
    case msg::kClose:
      r = OnClose(message, w, l, handled);
      break;
    case msg::kDestroy:
      r = OnDestroyMessage(message, w, l, handled);
      break;
    case msg::kWindowPosChanging:
      r = OnPosChanging(message, w, l, handled);
      break;
    default:
      break;
  }
  // Every slot except OnCreate leaves handled FALSE by default, so the kit's default handling,
  // such as destroying on kClose, still runs unless an override sets it.
  if (handled) return r;
  return HandleKitMessage(message, w, l);
}

LRESULT WindowImplBase::OnCreate(UINT, WPARAM, LPARAM, BOOL& handled) {
  // For example, resource path "res/", folder u"main" and file u"main.xml" give
  // "res/main/main.xml". Only the slash before the file name is added here.
  std::string path = GlobalManager::GetResourcePath() + text::Utf16ToUtf8(SkinFolder()) + "/" +
                     text::Utf16ToUtf8(SkinFile());
  SIZE size{0, 0};
  Box* root = BuildSkin(
      path, [this](const std::u16string& tag) { return CreateCustomControl(tag); }, &size);
  if (!root) root = new Box;  // an empty window rather than none
  AttachRoot(root);
  // The parsed size is passed as it is, 0 x 0 when the skin had none; InitWindow runs after the
  // tree is attached, so it can find controls.
  SetInitSize(size.cx, size.cy);
  InitWindow();
  handled = TRUE;
  return 0;
}

LRESULT WindowImplBase::OnClose(UINT, WPARAM, LPARAM, BOOL& handled) {
  handled = FALSE;
  return 0;
}

LRESULT WindowImplBase::OnDestroyMessage(UINT, WPARAM, LPARAM, BOOL& handled) {
  handled = FALSE;
  return 0;
}

LRESULT WindowImplBase::OnPosChanging(UINT, WPARAM, LPARAM, BOOL& handled) {
  handled = FALSE;
  return 0;
}

// The window owns itself: once the final message has been handled, nothing may use this object.
void WindowImplBase::OnFinalMessage(HWND) { delete this; }

}  // namespace ui
