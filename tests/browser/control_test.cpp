// The windowed browser control in a screensaver window: the window base's
// factory and hook-up, addresses queued before the browser, the browser
// window over the control, the developer tools, and the control's answers to
// the client (address tracking, page hook, pop-ups, downloads, dialogs).

#include <cstdlib>
#include <cstring>
#include <fstream>

#include "tests/browser/browser_fixture.h"
#include "ui_components/cef_control/page_hook.h"

namespace browser_test {
namespace {

using fake_cef::FakeBrowser;
using fake_cef::FakeLibrary;

// Addresses given before the browser exists, the start URL and then the LoadURL call, are queued
// and loaded in that order when it arrives.
TEST_F(BrowserTest, QueuedAddressesLoadInOrderOnceTheBrowserArrives) {
  BrowserWindow* w = Open(u"https://start.example/");
  ASSERT_NE(w->Browser(), nullptr) << "\"CefControl\" makes the windowed control";
  ASSERT_EQ(lib.RequestCount(), 1u);
  w->Browser()->LoadURL(CefString("https://second.example/"));
  CefRefPtr<FakeBrowser> b = Arrive();
  EXPECT_EQ(b->Main()->Loads(),
            (std::vector<std::string>{"https://start.example/", "https://second.example/"}));
  w->Browser()->LoadURL(CefString("https://now.example/"));
  EXPECT_EQ(b->Main()->Loads().back(), "https://now.example/") << "with a browser: at once";
  EXPECT_EQ(Count(), 1);
}

// Closing before arrival drops the queue. The quit code 0 is requested at once because no browser
// was counted yet. The late browser is counted from its arrival until BeforeClose.
TEST_F(BrowserTest, QueuedAddressesAreDroppedWhenTheControlGoesFirst) {
  BrowserWindow* w = Open(u"https://start.example/");
  w->Close(1);
  m_ui.Drain();
  CefRefPtr<FakeBrowser> b = Arrive();
  EXPECT_TRUE(b->Main()->Loads().empty());
  EXPECT_EQ(quits, std::vector<int>{0}) << "no browser was counted when the window went";
  // The orphan browser is counted until it closes.
  EXPECT_EQ(Count(), 1);
  FakeLibrary::BeforeClose(b);
  m_ui.Drain();
  EXPECT_EQ(Count(), 0);
}

TEST_F(BrowserTest, TheBrowserWindowIsAChildKeptOverTheControl) {
  BrowserWindow* w = Open();
  // The library's request gets the window as parent and windowed, not windowless, rendering. The
  // URL is empty because Open's start URL is empty here.
  const fake_cef::FakeLibrary::Request r = lib.RequestAt(0);
  EXPECT_EQ(r.info.style, 0x56010000u);
  EXPECT_EQ(r.info.parent_window, w->GetHWND());
  EXPECT_FALSE(r.info.windowless_rendering_enabled);
  EXPECT_EQ(r.url, "");
  // The parent gains WS_CLIPCHILDREN.
  EXPECT_TRUE(winsys::GetWindowLongPtr(w->GetHWND(), GWL_STYLE) & WS_CLIPCHILDREN);

  CefRefPtr<FakeBrowser> b = Arrive();
  HWND bw = w->Browser()->BrowserWindowHandle();
  ASSERT_NE(bw, nullptr);
  EXPECT_EQ(winsys::GetParent(bw), w->GetHWND());
  RECT rc{};
  winsys::GetWindowRect(bw, &rc);
  // The rectangle follows from the skin: margin 10,20 plus size 100x200 gives 10,20 to 110,220.
  EXPECT_EQ(rc, (RECT{10, 20, 110, 220})) << "placed over the control once created";

  // Hidden: shrunk where it is, not hidden; shown again, its size comes back
  // with the next placement. The parent's visibility counts too.
  w->Browser()->SetVisible(false);
  winsys::GetWindowRect(bw, &rc);
  // Hidden means zero size at the same top-left corner, while the window stays visible.
  EXPECT_EQ(rc, (RECT{10, 20, 10, 20}));
  EXPECT_TRUE(winsys::IsWindowVisible(bw));
  w->Browser()->SetVisible(true);
  w->Browser()->SetPos(RECT{10, 20, 110, 220});
  winsys::GetWindowRect(bw, &rc);
  EXPECT_EQ(rc, (RECT{10, 20, 110, 220}));
  // Hiding the root, which is the parent, shrinks the browser window's width to 0 as well.
  w->GetRoot()->SetVisible(false);
  winsys::GetWindowRect(bw, &rc);
  EXPECT_EQ(rc.right - rc.left, 0) << "a hidden parent shrinks it too";

  // Focus follows the kit's focus.
  w->SetFocus(w->Browser());
  w->KillFocus();
  // The browser sees focus gained and then lost.
  EXPECT_EQ(b->Seen().focus, (std::vector<bool>{true, false}));
}

TEST_F(BrowserTest, DeveloperToolsOpenOnceAndWaitForTheBrowser) {
  BrowserWindow* w = Open();
  qd_comp::CefNativeControl* c = w->Browser();
  std::vector<bool> states;
  c->SetDevToolsStateCallback([&](bool open) { states.push_back(open); });
  // Closing tools that were never opened fires no state callback.
  c->CloseDevView();
  EXPECT_TRUE(states.empty()) << "never opened: nothing";

  // Asking before the browser arrives returns true but defers the opening until arrival.
  EXPECT_TRUE(c->ShowDevView(nullptr));
  EXPECT_FALSE(c->IsDevToolsOpened()) << "waits for the browser";
  CefRefPtr<FakeBrowser> b = Arrive();
  EXPECT_TRUE(c->IsDevToolsOpened());
  // A second request while open does not open them again: devToolsShown stays 1.
  EXPECT_TRUE(c->ShowDevView(nullptr));
  const FakeBrowser::Record seen = b->Seen();
  EXPECT_EQ(seen.devToolsShown, 1);
  EXPECT_EQ(seen.devToolsInfo.window_name.ToString(), "cef_devtools");
  EXPECT_EQ(seen.devToolsInfo.style, 0x16CF0000u);
  EXPECT_EQ(seen.devToolsInfo.width, 900);
  EXPECT_EQ(seen.devToolsInfo.height, 700);
  EXPECT_EQ(seen.devToolsInfo.parent_window, nullptr);
  EXPECT_TRUE(seen.devToolsClient) << "the tools get a client of their own";
  c->CloseDevView();
  EXPECT_EQ(b->Seen().devToolsClosed, 1);
  EXPECT_EQ(states, (std::vector<bool>{true, false}));
}

TEST_F(BrowserTest, F11InThePageTogglesTheDeveloperToolsControl) {
  // A skin holding both the browser control and the developer-tools control.
  WriteSkin("dev.xml", R"(<Box name="root">
      <CefControl name="cef_control" width="100" height="100"/>
      <CefControl_Dev name="cef_control_dev" width="100" height="100"/>
    </Box>)");
  std::filesystem::create_directories(m_data.path() + "/砚舟壁纸/VOROZUZ/config");
  // With CefDevSwitch=1 in the data folder's config, the developer-tools control is made.
  vesk_test::WriteFile(m_data.path() + "/砚舟壁纸/VOROZUZ/config/vesk.ini",
                       "[DataConfig]\nCefDevSwitch=1\n");
  BrowserWindow* w = Open(u"", u"dev.xml");
  ASSERT_NE(w->DevTools(), nullptr);
  EXPECT_FALSE(w->DevTools()->IsVisible()) << "hidden until asked for";
  CefRefPtr<FakeBrowser> b = Arrive(0);
  CefKeyEvent f11;
  f11.type = KEYEVENT_RAWKEYDOWN;
  f11.windows_key_code = 0x7A;
  auto keyboard = b->Client()->GetKeyboardHandler();
  // The F11 key-down passes through the client's keyboard handler and toggles both the tools and
  // the control's visibility; the second press turns both off.
  keyboard->OnPreKeyEvent(b.get(), f11, nullptr, nullptr);
  m_ui.Drain();
  EXPECT_TRUE(w->Browser()->IsDevToolsOpened());
  EXPECT_TRUE(w->DevTools()->IsVisible());
  keyboard->OnPreKeyEvent(b.get(), f11, nullptr, nullptr);
  m_ui.Drain();
  EXPECT_FALSE(w->Browser()->IsDevToolsOpened());
  EXPECT_FALSE(w->DevTools()->IsVisible());
}

TEST_F(BrowserTest, MainFrameAddressIsTrackedBeyondItsFragment) {
  BrowserWindow* w = Open();
  CefRefPtr<FakeBrowser> b = Arrive();
  FakeLibrary::AddressChange(b, b->Main(), "https://a.example/p");
  FakeLibrary::AddressChange(b, b->Main(), "https://a.example/p#top");
  FakeLibrary::AddressChange(b, b->SubFrame(), "https://ads.example/");
  FakeLibrary::AddressChange(b, b->Main(), "https://b.example/");
  m_ui.Drain();
  // Every frame's address reaches OnUrlChange. OnMainUrlChange fires only for the main frame and
  // not for a fragment-only change, so "p" to "p#top" gives no main event. The next main event
  // therefore runs from "p#top" to b, and the first one starts from an empty address.
  EXPECT_EQ(w->seen, (std::vector<std::string>{
                         "url https://a.example/p",
                         "main  -> https://a.example/p",
                         "url https://a.example/p#top",
                         "url https://ads.example/",
                         "url https://b.example/",
                         "main https://a.example/p#top -> https://b.example/",
                     }));
  EXPECT_EQ(w->Browser()->GetMainUrl().ToString(), "https://b.example/");
}

TEST_F(BrowserTest, LoadEventsReachTheWindowAndErrorsAreLogged) {
  BrowserWindow* w = Open();
  CefRefPtr<FakeBrowser> b = Arrive();
  int ends = 0;
  w->Browser()->SetLoadEndCallback([&](int status) { ends += status; });
  // These events come from another thread and reach the window only after the drain.
  FakeLibrary::OnOtherThread([&] {
    FakeLibrary::LoadStart(b, b->Main());
    FakeLibrary::LoadEnd(b, b->Main(), 200);
    FakeLibrary::LoadError(b, b->Main(), ERR_NAME_NOT_RESOLVED, "not resolved", "https://x/");
  });
  m_ui.Drain();
  // -105 is the code given as ERR_NAME_NOT_RESOLVED. The load-end status, 200, goes to the
  // load-end callback and not to seen.
  EXPECT_EQ(w->seen, (std::vector<std::string>{"loadStart", "error -105"}));
  EXPECT_EQ(ends, 200);
}

TEST_F(BrowserTest, PopupsOpenOnlyWebAddressesInTheUsersBrowser) {
  BrowserWindow* w = Open();
  CefRefPtr<FakeBrowser> b = Arrive();
  // Without a pop-up callback only the https address is launched, and the file and script
  // addresses are dropped. Popup returns true in every case and the page is never replaced.
  EXPECT_TRUE(FakeLibrary::Popup(b, "https://news.example/a"));
  EXPECT_TRUE(FakeLibrary::Popup(b, "file:///etc/passwd"));
  EXPECT_TRUE(FakeLibrary::Popup(b, "javascript:alert(1)"));
  EXPECT_EQ(opened, std::vector<std::string>{"https://news.example/a"});
  EXPECT_TRUE(b->Main()->Loads().empty()) << "nothing replaces the page";

  std::vector<std::wstring> asked;
  w->Browser()->SetPopupCallback([&](const std::wstring& url) {
    asked.push_back(url);
    return true;
  });
  // With a callback, an empty address is skipped. An address the callback accepts by returning
  // true loads in the page itself and is not launched.
  EXPECT_TRUE(FakeLibrary::Popup(b, ""));
  EXPECT_TRUE(asked.empty()) << "an empty address asks nobody";
  EXPECT_TRUE(FakeLibrary::Popup(b, "https://in.example/"));
  EXPECT_EQ(asked, std::vector<std::wstring>{L"https://in.example/"});
  EXPECT_EQ(b->Main()->Loads(), std::vector<std::string>{"https://in.example/"});
  EXPECT_EQ(opened.size(), 1u);
}

TEST_F(BrowserTest, NobodyHandlingThemFileDialogsAndDownloadsAreCancelled) {
  BrowserWindow* w = Open();
  CefRefPtr<FakeBrowser> b = Arrive();
  (void)w;
  CefRefPtr<CefClient> client = b->Client();
  CefRefPtr<fake_cef::FakeFileDialog> dialog = new fake_cef::FakeFileDialog;
  // With no handler, the file dialog is reported as handled and then cancelled.
  EXPECT_TRUE(client->GetDialogHandler()->OnFileDialog(b.get(), FILE_DIALOG_OPEN, CefString(),
                                                       CefString(), {}, 0, dialog.get()));
  EXPECT_EQ(dialog->cancelled, 1);
  CefRefPtr<fake_cef::FakeDownloadStart> start = new fake_cef::FakeDownloadStart;
  CefRefPtr<fake_cef::FakeDownloadRunning> running = new fake_cef::FakeDownloadRunning;
  auto downloads = client->GetDownloadHandler();
  downloads->OnBeforeDownload(b.get(), new fake_cef::FakeDownloadItem, CefString("setup.exe"),
                              start.get());
  downloads->OnDownloadUpdated(b.get(), new fake_cef::FakeDownloadItem, running.get());
  // A download is never continued, and one already running is cancelled.
  EXPECT_EQ(start->continued, 0);
  EXPECT_EQ(running->cancelled, 1);
}

TEST_F(BrowserTest, TheProgramsBackEndLeavesTheControlEmptyAndTheEndUnchanged) {
  // With no back end, the control exists but never gets a browser window, even after 2000 ms, and
  // no browser is counted. The back end is put back at the end for the tests that follow.
  browser::SetBackend(nullptr);
  BrowserWindow* w = Open(u"https://start.example/");
  ASSERT_NE(w->Browser(), nullptr);
  m_ui.Advance(2000);
  EXPECT_EQ(w->Browser()->BrowserWindowHandle(), nullptr);
  EXPECT_EQ(Count(), 0);
  w->Close(1);
  m_ui.Drain();
  EXPECT_EQ(quits, std::vector<int>{0}) << "the quit request ends the loop at once";
  browser::SetBackend(&lib);
}

TEST_F(BrowserTest, TheBridgeScriptGoesOnlyToPagesOfTheConfiguredHosts) {
  const qd_comp::BridgeHosts hosts{"bbs.vesk.example", "www.vesk.example", "login.partner.example"};
  // The cases show the rules: https only, an exact lower-case host, no port and no user part. The
  // site host matches only at "/pcclient" or beneath it, with "/", "?" or "#" following; the other
  // hosts match any path.
  const struct {
    const char* url;
    bool gets;
  } cases[] = {
      {"https://bbs.vesk.example/", true},
      {"https://bbs.vesk.example", true},
      {"https://bbs.vesk.example/t/1?x#y", true},
      {"https://login.partner.example/oauth", true},
      {"https://www.vesk.example/pcclient", true},
      {"https://www.vesk.example/pcclient/home?a=1", true},
      {"https://www.vesk.example/pcclient#x", true},
      {"https://www.vesk.example/pcclientx", false},
      {"https://www.vesk.example/", false},
      {"https://www.vesk.example/other/pcclient", false},
      {"http://bbs.vesk.example/", false},
      {"https://BBS.vesk.example/", false},
      {"https://bbs.vesk.example.evil.example/", false},
      {"https://evilbbs.vesk.example/", false},
      {"https://evil.example/?u=https://bbs.vesk.example/", false},
      {"https://bbs.vesk.example@evil.example/", false},
      {"https://bbs.vesk.example:8443/", false},
      {"https://evil.example/bbs.vesk.example", false},
      {"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(qd_comp::QualifiesForBridge(c.url, hosts), c.gets) << c.url;
  }
  EXPECT_FALSE(qd_comp::QualifiesForBridge("https://anything.example/", qd_comp::BridgeHosts{}))
      << "empty settings match nothing";
  // A port matches only when it is part of the configured host.
  EXPECT_TRUE(qd_comp::QualifiesForBridge("https://h.example:8443/", {"h.example:8443", "", ""}));
  // Pins the length of the grayscale script.
  EXPECT_EQ(std::strlen(qd_comp::kGrayscaleScript), 223u);
}

}  // namespace
}  // namespace browser_test
