/*
 * Provides the UiTest fixture and its helper types. The UiTest constructor starts GlobalManager on
 * a temporary theme folder and installs a 400×300 headless host. A test writes skins under
 * resources/themes/default/test with WriteSkin, then opens them with Open, which creates a
 * TestWindow whose "test" skin folder resolves to that directory. TestWindow records the tags it
 * is asked to build, counts close and destroy messages, and can flag its own deletion. Open keeps
 * each window in m_windows so the destructor can destroy every remaining host before Reset and
 * Shutdown. Probe counts background-image paints.
 */
#pragma once
// A theme folder of test skins, the kit started on it, headless windows and
// thread 0 under the hand-driven clock.

#include <cairo.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "platform/ui/headless_host.h"
#include "platform/ui/ui.h"
#include "tests/support/test_support.h"

namespace ui_test {

// A window of one skin file of the "test" skin folder.
class TestWindow : public ui::WindowImplBase {
 public:
  // The name is relative to the "test" skin folder, for example u"main.xml".
  explicit TestWindow(std::u16string skinFile) : m_skinFile(std::move(skinFile)) {}
  // The flag must outlive the window. A test whose flag goes out of scope first has to clear this
  // pointer.
  ~TestWindow() override {
    if (destroyed) *destroyed = true;
  }
  std::u16string SkinFolder() override { return u"test"; }
  std::u16string SkinFile() override { return m_skinFile; }
  std::u16string WindowClassName() const override { return u"TestWindow"; }
  void InitWindow() override {
    if (onInit) onInit();
  }
  // Every tag is recorded before the hook is asked, so customTags also lists tags for which the
  // hook returns null.
  ui::Control* CreateCustomControl(const std::u16string& tag) override {
    customTags.push_back(tag);
    return custom ? custom(tag) : nullptr;
  }
  // With keepOnClose the message is marked handled and the base close is skipped, so the window
  // and its host stay alive.
  LRESULT OnClose(UINT m, WPARAM w, LPARAM l, BOOL& handled) override {
    ++closes;
    if (keepOnClose) {
      handled = TRUE;
      return 0;
    }
    return ui::WindowImplBase::OnClose(m, w, l, handled);
  }
  LRESULT OnDestroyMessage(UINT m, WPARAM w, LPARAM l, BOOL& handled) override {
    ++destroys;
    return ui::WindowImplBase::OnDestroyMessage(m, w, l, handled);
  }

  std::function<void()> onInit;
  std::function<ui::Control*(const std::u16string&)> custom;
  std::vector<std::u16string> customTags;
  bool keepOnClose = false;
  int closes = 0;
  int destroys = 0;
  bool* destroyed = nullptr;

 private:
  std::u16string m_skinFile;
};

// Counts how often it is painted.
class Probe : public ui::Control {
 public:
  void PaintBackgroundImage(ui::IRenderContext* rc) override {
    ++paints;
    ui::Control::PaintBackgroundImage(rc);
  }
  int paints = 0;
};

class UiTest : public ::testing::Test {
 protected:
  static constexpr int kWidth = 400;
  static constexpr int kHeight = 300;

  // Members are built before this body, so m_dir already has its path. Startup takes the backslash
  // forms, which GlobalManager turns into the slash path that ThemeFile builds.
  UiTest() {
    ui::GlobalManager::Startup(m_dir.path() + "/resources/", u"themes\\default", u"lang\\zh_CN");
    ui::HeadlessHost::Install(kWidth, kHeight);
  }
  // Any window deleted elsewhere must be removed from m_windows first, or ForWindow would receive
  // a dangling pointer.
  ~UiTest() override {
    for (TestWindow* w : m_windows) {
      auto* host = ui::HeadlessHost::ForWindow(w);
      if (host) host->Destroy();
    }
    ui::HeadlessHost::Reset();
    ui::GlobalManager::Shutdown();
  }

  std::string ThemeFile(const std::string& relative) {
    return m_dir.path() + "/resources/themes/default/" + relative;
  }
  // The body is wrapped in an XML declaration and <Window>…</Window>, so callers write only the
  // window's content.
  void WriteSkin(const std::string& name, const std::string& body) {
    std::filesystem::create_directories(m_dir.path() + "/resources/themes/default/test");
    ASSERT_TRUE(vesk_test::WriteFile(ThemeFile("test/" + name),
                                     "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<Window>" +
                                         body + "</Window>\n"));
  }
  // A PNG of one colour (0xAARRGGBB, unpremultiplied) in the theme.
  void WritePng(const std::string& relative, int w, int h, uint32_t argb) {
    std::filesystem::create_directories(std::filesystem::path(ThemeFile(relative)).parent_path());
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    cairo_t* cr = cairo_create(s);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_rgba(cr, ((argb >> 16) & 0xFF) / 255.0, ((argb >> 8) & 0xFF) / 255.0,
                          (argb & 0xFF) / 255.0, (argb >> 24) / 255.0);
    cairo_paint(cr);
    cairo_destroy(cr);
    ASSERT_EQ(cairo_surface_write_to_png(s, ThemeFile(relative).c_str()), CAIRO_STATUS_SUCCESS);
    cairo_surface_destroy(s);
  }

  // Creates a window of the skin; the test owns nothing (the kit deletes it).
  TestWindow* Open(const std::u16string& skinFile,
                   const std::function<void(TestWindow*)>& setup = nullptr) {
    // setup runs before Create, so hooks and onInit are already in place while the skin is built
    // during Create.
    auto* w = new TestWindow(skinFile);
    if (setup) setup(w);
    // This is EXPECT rather than ASSERT, so a failed Create still registers and returns the
    // window.
    EXPECT_NE(w->Create(nullptr, u"test", 0, 0), nullptr);
    m_windows.push_back(w);
    return w;
  }
  ui::HeadlessHost* Host(TestWindow* w) { return ui::HeadlessHost::ForWindow(w); }

  // Sends a press and a release at the same point, in that order.
  void Click(TestWindow* w, int x, int y) {
    Host(w)->Send(ui::msg::kLButtonDown, 0, ui::LParamFromPoint(x, y));
    Host(w)->Send(ui::msg::kLButtonUp, 0, ui::LParamFromPoint(x, y));
  }

  vesk_test::TempDir m_dir;
  vesk_test::UiThreadFixture m_ui;
  std::vector<TestWindow*> m_windows;
};

}  // namespace ui_test
