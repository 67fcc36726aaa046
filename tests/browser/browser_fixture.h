/*
 * Fixture for browser-control tests: a headless window system with a single 400x300 monitor,
 * temporary data and theme folders, a UI thread that runs only when the test drains or advances
 * it, and the fake browser library. BrowserWindow is a WindowBase on a chosen skin that records
 * each browser event handler call in seen. Open makes and shows one. Arrive has the library
 * complete a pending browser request. The manager's quit requests and URL launches are captured in
 * quits and opened. Teardown goes in a fixed order: windows destroyed and drained, library shut
 * down, then UI and window system.
 */
#pragma once
// A screensaver window base with a browser control on the headless window
// system, the fake browser library behind it, and thread 0 under the
// test's hand.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "VeskScreenSaver/window/WindowBase.h"
#include "platform/shell/shell.h"
#include "platform/shell/url_opener.h"
#include "platform/text/textconv.h"
#include "platform/ui/ui.h"
#include "platform/ui_winsys/winsys_host.h"
#include "platform/winsys/winsys.h"
#include "tests/browser/fake_browser.h"
#include "tests/support/test_support.h"
#include "ui_components/cef_control/cef_js_bridge.h"
#include "ui_components/cef_control/cef_manager.h"
#include "ui_components/cef_control/cef_native_control.h"

namespace browser_test {

// Records the window base's browser handlers.
class BrowserWindow : public WindowBase {
 public:
  BrowserWindow(std::u16string id, std::u16string startUrl, std::u16string skin)
      : WindowBase(std::move(startUrl)), m_skin(std::move(skin)) {
    // The id is set before Create runs.
    SetWindowId(id);
  }
  std::u16string SkinFile() override { return m_skin; }
  std::u16string WindowClassName() const override { return u"BrowserWindow"; }
  void OnLoadStart(qd_comp::CefControlBase*) override { seen.push_back("loadStart"); }
  void OnUrlChange(qd_comp::CefControlBase*, const std::u16string& url) override {
    seen.push_back("url " + text::Utf16ToUtf8(url));
  }
  void OnMainUrlChange(qd_comp::CefControlBase*, const std::u16string& oldUrl,
                       const std::u16string& newUrl) override {
    seen.push_back("main " + text::Utf16ToUtf8(oldUrl) + " -> " + text::Utf16ToUtf8(newUrl));
  }
  // It records first and then forwards, so WindowBase's own error handling still runs.
  void OnLoadError(qd_comp::CefControlBase* b, int code, const std::u16string& text,
                   const std::u16string& url) override {
    seen.push_back("error " + std::to_string(code));
    WindowBase::OnLoadError(b, code, text, url);
  }
  // Null when the skin's control is not the windowed native control; several tests assert on this.
  qd_comp::CefNativeControl* Browser() const {
    return dynamic_cast<qd_comp::CefNativeControl*>(m_pCefControl);
  }
  qd_comp::CefControlBase* DevTools() const { return m_pCefControlDev; }

  std::vector<std::string> seen;

 private:
  std::u16string m_skin;
};

class BrowserTest : public ::testing::Test {
 protected:
  BrowserTest() {
    // One 400x300 monitor at the origin, matching the rectangle Open creates. The data home points
    // at the temporary folder, which is where the F11 test writes its config file.
    setenv("VESK_MONITORS", "400x300+0+0", 1);
    setenv("XDG_DATA_HOME", m_data.path().c_str(), 1);
    winsys::Startup(&m_ui.loop(), winsys::PresenterKind::kHeadless);
    ui::UseWindowSystem();
    ui::GlobalManager::Startup(m_theme.path() + "/resources/", u"themes\\default", u"lang\\zh_CN");
    // Quit requests and URL launches are recorded rather than carried out.
    qd_comp::CefManager::SetQuitForTesting([this](int code) { quits.push_back(code); });
    shell::SetUrlLauncherForTesting([this](const std::string& url) { opened.push_back(url); });
    // A 100x200 control at margin 10,20, so its browser window is expected at 10,20 to 110,220.
    WriteSkin("browser.xml", R"(<Box name="root">
        <CefControl name="cef_control" width="100" height="200" margin="10,20,0,0"/>
      </Box>)");
  }
  ~BrowserTest() override {
    // Every live window is destroyed and the queue drained, so close handling finishes before the
    // library shuts down.
    for (auto* w : qd_comp::WindowsManager::GetInstance()->LiveWindows()) {
      winsys::DestroyWindow(w->GetHWND());
    }
    m_ui.Drain();
    // The library ends with the windows, letting go of the browsers still
    // open and of their clients.
    lib.Shutdown();
    ui::GlobalManager::Shutdown();
    ui::SetWindowHostFactory(nullptr);
    winsys::Shutdown();
    qd_comp::CefManager::SetQuitForTesting(nullptr);
    shell::SetUrlLauncherForTesting(nullptr);
    // The browser manager outlives each test, and a test can leave an orphan browser counted; the
    // count goes back to zero here.
    auto* mgr = qd_comp::CefManager::GetInstance();
    while (mgr->BrowserCount() > 0) mgr->DecrementBrowserCount();
    unsetenv("VESK_MONITORS");
  }

  void WriteSkin(const std::string& name, const std::string& body) {
    ASSERT_TRUE(vesk_test::WriteScreensaverSkin(m_theme.path() + "/resources", name, body));
  }

  BrowserWindow* Open(std::u16string startUrl = u"", std::u16string skin = u"browser.xml",
                      std::u16string id = u"main") {
    auto* w = new BrowserWindow(id, std::move(startUrl), std::move(skin));
    HWND h = w->Create(nullptr, u"test", WS_POPUP, 0, false, RECT{0, 0, 400, 300});
    EXPECT_NE(h, nullptr);
    winsys::ShowWindow(h, SW_SHOW);
    // Draining here lets the window's queued start-up work run before the test looks at it.
    m_ui.Drain();
    return w;
  }
  // The browser of the window's control, as the library reports it.
  CefRefPtr<fake_cef::FakeBrowser> Arrive(size_t request = 0) {
    // Completes the pending browser request with the given index; 0 is the first one made.
    CefRefPtr<fake_cef::FakeBrowser> b = lib.Create(request);
    m_ui.Drain();
    return b;
  }
  int Count() const { return qd_comp::CefManager::GetInstance()->BrowserCount(); }

  vesk_test::TempDir m_data;
  vesk_test::TempDir m_theme;
  vesk_test::UiThreadFixture m_ui;
  fake_cef::FakeLibrary lib;
  std::vector<int> quits;
  std::vector<std::string> opened;
};

}  // namespace browser_test
