#pragma once
// The window base the program's windows derive from: builds the skin file of
// SkinFolder()/SkinFile() when the native window is created, then runs
// InitWindow before Create returns; routes kClose and kDestroy to their slots;
// deletes itself after the final message.

#include <string>

#include "platform/ui/box.h"
#include "platform/ui/window.h"

namespace ui {

class WindowImplBase : public Window, public IUIMessageFilter {
 public:
  WindowImplBase();
  ~WindowImplBase() override;

  std::u16string SkinFolder() override = 0;
  virtual std::u16string SkinFile() = 0;
  std::u16string WindowClassName() const override = 0;

  // The skin is built; the native window is being created.
  virtual void InitWindow() {}
  // A skin element whose tag the stock factory does not know; null skips it.
  virtual Control* CreateCustomControl(const std::u16string& type);

  LRESULT HandleMessage(UINT message, WPARAM w, LPARAM l) override;
  LRESULT MessageHandler(UINT message, WPARAM w, LPARAM l, bool& handled) override;

  virtual LRESULT OnCreate(UINT message, WPARAM w, LPARAM l, BOOL& handled);
  virtual LRESULT OnClose(UINT message, WPARAM w, LPARAM l, BOOL& handled);
  virtual LRESULT OnDestroyMessage(UINT message, WPARAM w, LPARAM l, BOOL& handled);
  virtual LRESULT OnPosChanging(UINT message, WPARAM w, LPARAM l, BOOL& handled);

 protected:
  void OnFinalMessage(HWND hwnd) override;
};

// The stock controls by skin tag; null for a tag it does not know.
class SkinControlFactory {
 public:
  static Control* CreateByTag(const std::u16string& tag);
};

// Builds a control tree from a skin file. Unknown tags go to createCustom;
// an element it gives no control for is skipped with its children. Null when
// the file cannot be read or holds no control. windowSize, when given, gets
// the "size" ("width,height") of the <Window> element, 0 x 0 without one.
using CustomControlCreator = std::function<Control*(const std::u16string& tag)>;
Box* BuildSkin(const std::string& path, const CustomControlCreator& createCustom,
               SIZE* windowSize = nullptr);

}  // namespace ui
