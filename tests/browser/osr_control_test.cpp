// The off-screen browser control in a screensaver window on the headless
// window system: the page's pictures in the composed screen, the pop-up's
// place, and the host window's input turned into browser events.

#include <string>
#include <vector>

#include "tests/browser/browser_fixture.h"
#include "ui_components/cef_control/cef_control.h"

namespace browser_test {
namespace {

// A windowless browser that records the input it is sent.
class InputHost : public fake_cef::FakeHost {
 public:
  // Records each call as one text line, so tests can compare whole event sequences with plain
  // strings.
  InputHost() : FakeHost(nullptr) {}
  void CloseBrowser(bool) override {}
  void WasHidden(bool hidden) override { seen.push_back(hidden ? "hidden" : "shown"); }
  void Invalidate(cef_paint_element_type_t) override { seen.push_back("invalidate"); }
  void SendKeyEvent(const CefKeyEvent& e) override {
    // Recorded as "key <type> <code>", with " sys" added for system keys.
    seen.push_back("key " + std::to_string(e.type) + " " + std::to_string(e.windows_key_code) +
                   (e.is_system_key ? " sys" : ""));
  }
  void SendMouseClickEvent(const CefMouseEvent& e, cef_mouse_button_type_t b, bool up,
                           int count) override {
    // Recorded as the button number, up or down, the click count and the point in view
    // coordinates.
    seen.push_back("click " + std::to_string(b) + (up ? " up " : " down ") + std::to_string(count) +
                   " at " + std::to_string(e.x) + "," + std::to_string(e.y));
  }
  void SendMouseMoveEvent(const CefMouseEvent& e, bool leave) override {
    seen.push_back(std::string(leave ? "leave" : "move") + " at " + std::to_string(e.x) + "," +
                   std::to_string(e.y));
  }
  void SendMouseWheelEvent(const CefMouseEvent& e, int dx, int dy) override {
    seen.push_back("wheel " + std::to_string(dx) + "," + std::to_string(dy) + " at " +
                   std::to_string(e.x) + "," + std::to_string(e.y));
  }
  void SendFocusEvent(bool f) override { seen.push_back(f ? "focus" : "blur"); }
  void SendCaptureLostEvent() override { seen.push_back("capture lost"); }

  std::vector<std::string> seen;
  IMPLEMENT_REFCOUNTING(InputHost);
};

class WindowlessBrowser : public CefBrowser {
 public:
  // The host is created once and kept, so the fixture reads the same InputHost the control sends
  // its events to.
  WindowlessBrowser() : host(new InputHost) {}
  CefRefPtr<CefBrowserHost> GetHost() override { return host.get(); }
  int GetIdentifier() override { return 901; }
  // Identity is by object address.
  bool IsSame(CefRefPtr<CefBrowser> that) override { return that.get() == this; }
  CefRefPtr<CefFrame> GetMainFrame() override { return nullptr; }
  bool IsLoading() override { return false; }
  bool CanGoBack() override { return false; }
  bool CanGoForward() override { return false; }
  void Reload() override {}
  CefRefPtr<InputHost> host;
  IMPLEMENT_REFCOUNTING(WindowlessBrowser);
};

std::vector<uint32_t> Frame(int w, int h, uint32_t argb) {
  // The width is widened to size_t before the multiply, so the product is not computed in int.
  return std::vector<uint32_t>(static_cast<size_t>(w) * h, argb);
}

class OffScreenTest : public BrowserTest {
 protected:
  void SetUp() override {
    // The flag must be set before Open so the control factory builds the off-screen control.
    // TearDown resets it because the manager instance is shared by all tests.
    qd_comp::CefManager::GetInstance()->SetEnableOffScreenRender(true);
    m_window = Open();
    m_control = dynamic_cast<qd_comp::CefControl*>(m_window->FindControl(u"cef_control"));
    ASSERT_NE(m_control, nullptr) << "the factory builds the off-screen control";
    // Exactly one creation request, asking for windowless rendering.
    ASSERT_EQ(lib.RequestCount(), 1u);
    EXPECT_TRUE(lib.RequestAt(0).info.windowless_rendering_enabled);
    m_browser = new WindowlessBrowser;
    // Hands the browser to the control's handler as the back end would. The drain then runs the
    // work the handler posts to thread 0.
    m_control->GetHandler()->OnAfterCreated(m_browser.get());
    m_ui.Drain();
    m_host = m_browser->host;
    // Drops whatever creation itself sent, so each test sees only its own input.
    m_host->seen.clear();
  }
  void TearDown() override {
    qd_comp::CefManager::GetInstance()->SetEnableOffScreenRender(false);
  }
  void Paint(cef_paint_element_type_t type, const std::vector<uint32_t>& pixels, int w, int h) {
    // Passes no dirty rectangles; the whole buffer is taken as the picture.
    m_control->GetHandler()->OnPaint(m_browser.get(), type, {}, pixels.data(), w, h);
  }
  winsys::Image Screen() {
    // Queued paints must reach thread 0 before the window is updated and composed, or the capture
    // would show the old picture.
    m_ui.Drain();
    winsys::UpdateWindow(m_window->GetHWND());
    winsys::ComposeNow();
    winsys::Image img;
    EXPECT_TRUE(winsys::CaptureMonitor(0, &img));
    return img;
  }
  LRESULT Send(UINT msg, WPARAM w, int x, int y, bool* handled = nullptr) {
    bool h = false;
    // Packs the point into lParam the way the window system does for mouse messages.
    LRESULT r = m_control->MessageHandler(msg, w, MAKELPARAM(x, y), h);
    if (handled) *handled = h;
    return r;
  }

  BrowserWindow* m_window = nullptr;
  qd_comp::CefControl* m_control = nullptr;
  CefRefPtr<WindowlessBrowser> m_browser;
  CefRefPtr<InputHost> m_host;
};

// The control lies at (10, 20), 100 x 200 (browser.xml).
TEST_F(OffScreenTest, ThePagePictureIsComposedAtTheControlAndCutAtItsEdges) {
  constexpr uint32_t kGreen = 0xFF00FF00, kBlue = 0xFF0000FF;
  Paint(PET_VIEW, Frame(100, 200, kGreen), 100, 200);
  winsys::Image img = Screen();
  // The control spans x 10 to 109 and y 20 to 219, so these are its first and last pixels and the
  // next two points lie just outside it.
  EXPECT_EQ(img.at(10, 20), kGreen);
  EXPECT_EQ(img.at(109, 219), kGreen);
  EXPECT_NE(img.at(9, 20), kGreen);
  EXPECT_NE(img.at(110, 20), kGreen);

  // A larger frame painted while the first still waits for thread 0 (the
  // control was resized in the page's eyes): each keeps its own pixels and
  // the larger one is cut at the control's edges.
  Paint(PET_VIEW, Frame(100, 200, kGreen), 100, 200);
  // Both paints wait for thread 0 to be drained. The later 150x250 frame wins, and its surface
  // keeps its own width.
  Paint(PET_VIEW, Frame(150, 250, kBlue), 150, 250);
  img = Screen();
  EXPECT_EQ(m_control->ViewSurface().width(), 150);
  EXPECT_EQ(img.at(109, 219), kBlue);
  // (120,30) lies right of the control's right edge at 110, and (30,225) below its bottom at 220,
  // so the larger frame is clipped there.
  EXPECT_NE(img.at(120, 30), kBlue) << "nothing drawn outside the control";
  EXPECT_NE(img.at(30, 225), kBlue);
}

TEST_F(OffScreenTest, APopupIsPlacedInsideTheViewFromItsVisiblePart) {
  // Before any view picture a pop-up paints nothing.
  CefRect popup{-5, 10, 20, 8};
  // The pop-up starts 5 columns left of the view and 10 rows down.
  m_control->OnPopupSize(m_browser.get(), popup);
  std::vector<uint32_t> pixels(20 * 8);
  for (int y = 0; y < 8; ++y) {
    // Each pixel carries its source column in the second byte. Column 5 gives 0xFF000510, column 6
    // gives 0xFF000610.
    for (int x = 0; x < 20; ++x) pixels[y * 20 + x] = 0xFF000000u | (x << 8) | 0x10;
  }
  // No view picture exists yet, so this pop-up paint draws nothing.
  Paint(PET_POPUP, pixels, 20, 8);
  m_ui.Drain();
  Paint(PET_VIEW, Frame(100, 200, 0xFFFFFFFF), 100, 200);
  Paint(PET_POPUP, pixels, 20, 8);
  winsys::Image img = Screen();
  // Drawn at (10 + 0, 20 + 10) from source column 5.
  EXPECT_EQ(img.at(10, 30), 0xFF000510u);
  EXPECT_EQ(img.at(11, 30), 0xFF000610u);
  EXPECT_EQ(img.at(10, 29), 0xFFFFFFFFu);

  // Hiding the pop-up clears its rectangle and asks the host for exactly one repaint.
  m_control->OnPopupShow(m_browser.get(), false);
  EXPECT_EQ(m_control->PopupRect(), CefRect{});
  EXPECT_EQ(m_host->seen, std::vector<std::string>{"invalidate"});
}

TEST_F(OffScreenTest, WindowInputBecomesBrowserEvents) {
  bool handled = true;
  struct Case {
    UINT msg;
    WPARAM w;
    int x, y;
    std::string event;
    bool handled;
  };
  // The control lies at (10,20), so the window point (50,60) becomes (40,40) for the page. A move
  // to x=300 is outside the control and sends nothing. Only double clicks, the wheel and the
  // capture message are marked handled, and a key gives nothing before the control has focus.
  const Case cases[] = {
      {WM_MOUSEMOVE, 0, 50, 60, "move at 40,40", false},
      {WM_MOUSEMOVE, 0, 300, 60, "", false},
      {WM_LBUTTONUP, 0, 50, 60, "click 0 up 1 at 40,40", false},
      {WM_RBUTTONUP, 0, 50, 60, "click 2 up 1 at 50,60", false},
      {WM_RBUTTONDBLCLK, 0, 50, 60, "click 2 down 2 at 40,40", true},
      {WM_MBUTTONDBLCLK, 0, 50, 60, "click 1 down 2 at 40,40", true},
      {WM_MOUSEWHEEL, static_cast<WPARAM>(120) << 16, 50, 60, "wheel 0,120 at 40,40", true},
      {0x0215, 0, 0, 0, "capture lost", true},
      {WM_KEYDOWN, 'A', 0, 0, "", false},  // no kit focus yet
  };
  for (const Case& c : cases) {
    m_host->seen.clear();
    Send(c.msg, c.w, c.x, c.y, &handled);
    // Only the last recorded line is compared, since one message may record several, such as a
    // focus followed by a click.
    EXPECT_EQ(m_host->seen.empty() ? "" : m_host->seen.back(), c.event) << c.msg;
    EXPECT_EQ(handled, c.handled) << c.msg;
  }

  // A press inside takes the kit's focus; keys reach the page from then on.
  m_host->seen.clear();
  // A press inside first gives the page focus, then sends the click. The message is still left
  // unhandled.
  Send(WM_LBUTTONDOWN, MK_LBUTTON, 50, 60, &handled);
  EXPECT_EQ(m_host->seen, (std::vector<std::string>{"focus", "click 0 down 1 at 40,40"}));
  EXPECT_FALSE(handled);
  m_host->seen.clear();
  // After the press, moves outside the control still reach the page: 300-10=290 and 60-20=40.
  Send(WM_MOUSEMOVE, MK_LBUTTON, 300, 60);
  EXPECT_EQ(m_host->seen, std::vector<std::string>{"move at 290,40"}) << "captured: outside too";
  for (UINT msg : {WM_KEYDOWN, WM_SYSKEYUP, WM_CHAR}) {
    m_host->seen.clear();
    bool h = false;
    // lParam 1 is passed raw here, since key messages carry no point.
    m_control->MessageHandler(msg, 'A', 1, h);
    EXPECT_TRUE(h) << msg;
    ASSERT_EQ(m_host->seen.size(), 1u) << msg;
  }
  // The last message was WM_CHAR, recorded with type 3 and code 65, which is 'A'.
  EXPECT_EQ(m_host->seen.back(), "key 3 65");

  // With Shift down the wheel scrolls sideways.
  winsys::InjectKey(WM_KEYDOWN, VK_SHIFT);
  m_host->seen.clear();
  // The wheel delta sits in the high word as an unsigned 16-bit value, so -120 is cast through
  // uint16_t before the shift. With Shift down it lands on the x axis.
  Send(WM_MOUSEWHEEL, static_cast<WPARAM>(static_cast<uint16_t>(-120)) << 16, 50, 60);
  EXPECT_EQ(m_host->seen, std::vector<std::string>{"wheel -120,0 at 40,40"});
  // Key state is global to the window system, so Shift is released before anything else reads it.
  winsys::InjectKey(WM_KEYUP, VK_SHIFT);

  // A hidden control passes everything on.
  m_control->SetVisible(false);
  m_host->seen.clear();
  // A hidden control sends the page nothing and leaves the message unhandled, so the window can
  // process it.
  Send(WM_LBUTTONDOWN, MK_LBUTTON, 50, 60, &handled);
  EXPECT_EQ(m_host->seen, std::vector<std::string>{});
  EXPECT_FALSE(handled);
}

// The tools asked for before either browser exists open into the view once
// both do; a view removed in the meantime drops the request.
class OffScreenWindowTest : public BrowserTest {
 protected:
  void SetUp() override { qd_comp::CefManager::GetInstance()->SetEnableOffScreenRender(true); }
  void TearDown() override { qd_comp::CefManager::GetInstance()->SetEnableOffScreenRender(false); }
};

// An off-screen control that counts its requests for the tools; once the
// test has removed the view, it touches the view no more itself.
class ToolsControl : public qd_comp::CefControl {
 public:
  // Counts every call. Once the view has been removed, it reports success without passing the view
  // to the base class.
  bool ShowDevView(ui::Control* view) override {
    ++requests;
    return viewGone || CefControl::ShowDevView(view);
  }
  int requests = 0;
  bool viewGone = false;
};

// The tools asked for before either browser exists open into the view once
// both do; a view removed in the meantime drops the request.
TEST_F(OffScreenWindowTest, DeveloperToolsWaitForBothBrowsersAndForgetARemovedView) {
  WriteSkin("tools.xml", R"(<Box name="root">
      <CefControl name="cef_view" width="100" height="100"/>
    </Box>)");
  // The same scenario runs twice: first with the view kept, then with it removed before the
  // browsers arrive.
  for (const bool removeView : {false, true}) {
    SCOPED_TRACE(removeView ? "view removed" : "view kept");
    // Clears the requests of the previous round, so the count below covers this window only.
    lib.DropRequests();
    BrowserWindow* w = Open(u"", u"tools.xml", removeView ? u"removed" : u"kept");
    auto* root = dynamic_cast<ui::Box*>(w->FindControl(u"root"));
    auto* view = dynamic_cast<qd_comp::CefControl*>(w->FindControl(u"cef_view"));
    ASSERT_TRUE(root && view);
    auto* control = new ToolsControl;
    // Added after the skin is loaded, the control makes its own creation request, so the window
    // holds two requests, one per control.
    ASSERT_TRUE(root->Add(control));
    m_ui.Drain();
    ASSERT_EQ(lib.RequestCount(), 2u);
    // The order of the two requests is not fixed, so the control's request is found by its client.
    const size_t controlRequest = lib.RequestAt(0).client.get() == control->GetHandler().get() ? 0 : 1;
    std::vector<bool> states;
    control->SetDevToolsStateCallback([&](bool open) { states.push_back(open); });

    // The call is accepted but only queued, because neither browser exists yet.
    EXPECT_TRUE(control->ShowDevView(view));
    EXPECT_FALSE(control->IsDevToolsOpened()) << "waits for the browsers";
    // Taken before the view can be removed, so the kept round can compare the tools' client with
    // the view's own.
    CefRefPtr<CefClient> viewClient = view->GetHandler().get();
    if (removeView) {
      ASSERT_TRUE(root->Remove(view));
      control->viewGone = true;
    } else {
      // In the kept round the view's browser arrives first, so the control's arrival is the last
      // one needed.
      Arrive(1 - controlRequest);
    }
    m_ui.Drain();
    // The control's browser arriving triggers the queued request: one more ShowDevView call when
    // the view is kept, none once it is gone.
    CefRefPtr<fake_cef::FakeBrowser> b = Arrive(controlRequest);

    const fake_cef::FakeBrowser::Record seen = b->Seen();
    if (removeView) {
      EXPECT_EQ(control->requests, 1) << "the queued request is dropped with the view";
      EXPECT_EQ(seen.devToolsShown, 0);
      EXPECT_FALSE(control->IsDevToolsOpened());
      EXPECT_TRUE(states.empty());
    } else {
      EXPECT_EQ(control->requests, 2) << "asked again once the browser came";
      EXPECT_EQ(seen.devToolsShown, 1);
      EXPECT_TRUE(seen.devToolsInfo.windowless_rendering_enabled);
      // The tools draw windowless into the view, parented to the host window, and report one
      // opening through the state callback.
      EXPECT_EQ(seen.devToolsInfo.parent_window, w->GetHWND());
      EXPECT_EQ(seen.devToolsClient.get(), viewClient.get()) << "the tools draw into the view";
      EXPECT_TRUE(control->IsDevToolsOpened());
      EXPECT_EQ(states, std::vector<bool>{true});
    }
    // Destroys the window and drains its posted work, so the next round starts with no controls
    // left.
    winsys::DestroyWindow(w->GetHWND());
    m_ui.Drain();
  }
}

TEST(OffScreenFlags, KeysAndButtonsMapToTheBrowsersFlags) {
  using qd_comp::CefControl;
  // Each held button and modifier bit maps to its own browser flag.
  EXPECT_EQ(CefControl::MouseEventFlags(MK_LBUTTON | MK_SHIFT | MK_CONTROL),
            EVENTFLAG_LEFT_MOUSE_BUTTON | EVENTFLAG_SHIFT_DOWN | EVENTFLAG_CONTROL_DOWN);
  EXPECT_EQ(CefControl::MouseEventFlags(MK_RBUTTON | MK_MBUTTON),
            EVENTFLAG_RIGHT_MOUSE_BUTTON | EVENTFLAG_MIDDLE_MOUSE_BUTTON);
  EXPECT_EQ(CefControl::KeyEventFlags(0x60, 0), EVENTFLAG_IS_KEY_PAD);       // numpad 0
  // Bit 24 of lParam marks an extended key. An extended Return counts as the keypad's, while an
  // arrow without the bit comes from the keypad and with it from the separate arrow keys.
  EXPECT_EQ(CefControl::KeyEventFlags(VK_RETURN, 0x1000000), EVENTFLAG_IS_KEY_PAD);
  EXPECT_EQ(CefControl::KeyEventFlags(VK_RETURN, 0), 0u);
  EXPECT_EQ(CefControl::KeyEventFlags(VK_LEFT, 0), EVENTFLAG_IS_KEY_PAD);
  EXPECT_EQ(CefControl::KeyEventFlags(VK_LEFT, 0x1000000), 0u);
  EXPECT_EQ(CefControl::KeyEventFlags(0x5C, 0), EVENTFLAG_IS_RIGHT);        // right Windows key
}

}  // namespace
}  // namespace browser_test
