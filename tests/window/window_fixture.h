#pragma once
// Kit windows of the program on headless hosts, thread 0 under the
// hand-driven clock, and a stand-in thread 1 whose tasks the test runs.

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "VeskScreenSaver/Constants.h"
#include "VeskScreenSaver/window/WindowBase.h"
#include "platform/nbase/thread.h"
#include "platform/shell/shell.h"
#include "platform/text/textconv.h"
#include "platform/ui/headless_host.h"
#include "platform/ui/ui.h"
#include "tests/support/test_support.h"
#include "ui_components/cef_control/cef_manager.h"
#include "ui_components/windows_manager/windows_manager.h"

namespace window_test {

// A registered window with an empty skin.
class PlainWindow : public qd_comp::WindowEx {
 public:
  explicit PlainWindow(std::u16string id, int* closes = nullptr, bool* deleted = nullptr)
      : m_closes(closes), m_deleted(deleted) {
    SetWindowId(id);
  }
  ~PlainWindow() override {
    if (m_deleted) *m_deleted = true;
  }
  std::u16string SkinFolder() override { return u"none"; }
  std::u16string SkinFile() override { return u"none.xml"; }
  std::u16string WindowClassName() const override { return u"PlainWindow"; }
  LRESULT OnClose(UINT m, WPARAM w, LPARAM l, BOOL& handled) override {
    if (m_closes) ++*m_closes;
    return qd_comp::WindowEx::OnClose(m, w, l, handled);
  }

 private:
  int* m_closes;
  bool* m_deleted;
};

// A window base on a skin of the "screensaver" folder; program tags that
// this build cannot make yet come out as plain controls when asked.
class TestWindowBase : public WindowBase {
 public:
  TestWindowBase(std::u16string id, std::u16string skinFile, bool standInControls = false)
      : WindowBase(u""), m_skinFile(std::move(skinFile)), m_standIns(standInControls) {
    SetWindowId(id);
  }
  ~TestWindowBase() override {
    if (deleted) *deleted = true;
  }
  std::u16string SkinFile() override { return m_skinFile; }
  std::u16string WindowClassName() const override { return u"TestWindowBase"; }
  ui::Control* CreateCustomControl(const std::u16string& tag) override {
    ui::Control* c = WindowBase::CreateCustomControl(tag);
    if (!c && m_standIns && (tag == u"AnimControl" || tag == u"AdPlayerControl")) {
      c = new ui::Control;
    }
    return c;
  }
  ui::Control* Loading() const { return m_pLoadingControl; }

  bool* deleted = nullptr;

 private:
  std::u16string m_skinFile;
  bool m_standIns;
};

// Thread 1 as a registered id whose queue the test runs by hand.
class ManualThread {
 public:
  explicit ManualThread(int id) {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_thread = std::thread([this, id] {
      nbase::ScopedMessageLoop current(&m_loop);
      nbase::ThreadManager::RegisterThread(id);
      std::unique_lock<std::mutex> l(m_mutex);
      m_registered = true;
      m_cond.notify_all();
      m_cond.wait(l, [this] { return m_done; });
      nbase::ThreadManager::UnregisterThread();
    });
    m_cond.wait(lock, [this] { return m_registered; });
  }
  ~ManualThread() {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_done = true;
    }
    m_cond.notify_all();
    m_thread.join();
  }
  // Runs what was posted to the id; true when anything ran.
  bool RunPending() { return m_loop.RunUntilIdle(); }

 private:
  nbase::MessageLoop m_loop;
  std::mutex m_mutex;
  std::condition_variable m_cond;
  bool m_registered = false;
  bool m_done = false;
  std::thread m_thread;
};

// One data folder for the whole test process: the key-value store keeps the
// path it saw first.
inline const std::string& ProcessDataDir() {
  static vesk_test::TempDir dir;
  return dir.path();
}

// The settings file under the process's data folder; null content removes it.
inline std::string WriteIni(const char* content) {
  const std::string dir = ProcessDataDir() + "/砚舟壁纸/VOROZUZ/config";
  std::filesystem::create_directories(dir);
  const std::string ini = dir + "/vesk.ini";
  std::filesystem::remove(ini);
  if (content) vesk_test::WriteFile(ini, content);
  return ini;
}

class WindowTest : public ::testing::Test {
 protected:
  static constexpr int kWidth = 320;
  static constexpr int kHeight = 180;

  WindowTest() {
    setenv("XDG_DATA_HOME", ProcessDataDir().c_str(), 1);
    ui::GlobalManager::Startup(m_theme.path() + "/resources/", u"themes\\default", u"lang\\zh_CN");
    ui::HeadlessHost::Install(kWidth, kHeight);
    qd_comp::CefManager::SetQuitForTesting([this](int code) { m_quits.push_back(code); });
  }
  ~WindowTest() override {
    // Windows the test left open go now, while their hosts exist.
    for (auto* w : qd_comp::WindowsManager::GetInstance()->LiveWindows()) {
      if (auto* host = ui::HeadlessHost::ForWindow(w)) host->Destroy();
    }
    m_ui.Drain();
    ui::HeadlessHost::Reset();
    ui::GlobalManager::Shutdown();
    qd_comp::CefManager::SetQuitForTesting(nullptr);
  }

  // A skin file of the temporary theme's "screensaver" folder.
  void WriteSkin(const std::string& name, const std::string& body) {
    ASSERT_TRUE(vesk_test::WriteScreensaverSkin(m_theme.path() + "/resources", name, body));
  }
  // Uses the built theme beside the test instead.
  void UseBuiltTheme() {
    ui::GlobalManager::Startup(shell::ModuleDir() + "resources/", u"themes\\default",
                               u"lang\\zh_CN");
  }

  template <typename W>
  W* Open(W* w) {
    EXPECT_NE(w->Create(nullptr, u"test", 0, 0), nullptr);
    return w;
  }
  ui::HeadlessHost* Host(ui::Window* w) { return ui::HeadlessHost::ForWindow(w); }

  vesk_test::TempDir m_theme;
  vesk_test::UiThreadFixture m_ui;
  std::vector<int> m_quits;
};

}  // namespace window_test
