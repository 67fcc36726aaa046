// The browser library's own pieces: texts, argument lists, the UI-thread
// mapping, the program's back end; the URL opener and the window system's
// re-parenting that the browser control relies on.

#include <gtest/gtest.h>

#include <map>
#include <thread>

#include "platform/browser/backend.h"
#include "platform/nbase/thread.h"
#include "platform/shell/url_opener.h"
#include "platform/winsys/winsys.h"
#include "tests/support/test_support.h"

namespace {

// Round-trips one UTF-16 text through the UTF-8 and wide forms. The last escape lies above U+FFFF,
// so UTF-16 stores it as a surrogate pair, while the wide form holds one unit for each code point:
// four code points give four wide units.
TEST(CefStringTest, ConvertsBetweenUtf16Utf8AndWideText) {
  const std::u16string mixed = u"a\u00e9\u4e2d\U0001F600";
  CefString s(mixed);
  EXPECT_EQ(s.ToString(), "a\xc3\xa9\xe4\xb8\xad\xf0\x9f\x98\x80");
  EXPECT_EQ(s.ToWString(), L"a\u00e9\u4e2d\U0001F600");
  EXPECT_EQ(s.ToWString().size(), 4u) << "one wide character per code point";
  EXPECT_EQ(CefString(s.ToWString()).ToString16(), mixed);
  EXPECT_EQ(CefString(s.ToString()).ToString16(), mixed);
  // A lone high surrogate cannot be converted as it stands, so the wide form gets the replacement
  // character U+FFFD in its place.
  EXPECT_EQ(CefString(std::u16string(1, u'\xD800')).ToWString(), L"\uFFFD")
      << "a lone surrogate";
  EXPECT_TRUE(CefString().empty());
  // A null char pointer yields an empty text rather than a failure.
  EXPECT_EQ(CefString(static_cast<const char*>(nullptr)).ToString(), "");
  EXPECT_LT(cef_string_utf16_cmp(CefString(""), CefString("a")), 0);
}

// Setting index 2 on an empty list grows it to three entries. Index 1 is filled as VTYPE_NULL, and
// an index past the end reports VTYPE_INVALID.
TEST(CefListValueTest, TypedGettersGiveDefaultsForMissingOrOtherTypes) {
  CefRefPtr<CefListValue> list = CefListValue::Create();
  list->SetString(0, CefString("x"));
  list->SetInt(2, 7);
  EXPECT_EQ(list->GetSize(), 3u);
  EXPECT_EQ(list->GetType(0), VTYPE_STRING);
  EXPECT_EQ(list->GetType(1), VTYPE_NULL);
  EXPECT_EQ(list->GetType(3), VTYPE_INVALID);
  // A typed getter on a slot of another type, or on a missing slot, gives that type's default (0,
  // false or "") rather than converting the value.
  EXPECT_EQ(list->GetInt(0), 0);
  EXPECT_FALSE(list->GetBool(2));
  EXPECT_EQ(list->GetString(2).ToString(), "");
  EXPECT_EQ(list->GetInt(2), 7);
  EXPECT_EQ(list->GetString(9).ToString(), "");
}

TEST(BrowserLibraryTest, TheUiThreadIsThread0AndTheProgramsBackEndMakesNoBrowser) {
  class Task : public CefTask {
   public:
    explicit Task(std::vector<int>* ran) : m_ran(ran) {}
    void Execute() override { m_ran->push_back(nbase::ThreadManager::QueryThreadId()); }
    std::vector<int>* m_ran;
    IMPLEMENT_REFCOUNTING(Task);
  };
  std::vector<int> ran;
  // No thread has been mapped to TID_UI yet, so the post fails and the task never runs, which is
  // why it is absent from the result checked below.
  EXPECT_FALSE(CefPostTask(TID_UI, new Task(&ran))) << "no thread 0: dropped";
  EXPECT_FALSE(CefCurrentlyOn(TID_UI));
  // -1 is this query's answer for a thread the manager does not know.
  EXPECT_EQ(nbase::ThreadManager::QueryThreadId(), -1);
  {
    // From here on the fixture makes this thread thread 0, which is the thread
    // CefCurrentlyOn(TID_UI) and CefPostTask(TID_UI) map to.
    vesk_test::UiThreadFixture ui;
    EXPECT_TRUE(CefCurrentlyOn(TID_UI));
    EXPECT_FALSE(CefCurrentlyOn(TID_IO));
    std::thread([&] {
      EXPECT_FALSE(CefCurrentlyOn(TID_UI));
      EXPECT_EQ(nbase::ThreadManager::QueryThreadId(), -1);
      // Off thread 0 the two queries disagree: QueryThreadId reports -1 while CurrentThreadId
      // reports 0.
      EXPECT_EQ(nbase::ThreadManager::CurrentThreadId(), 0) << "the old query stays as it was";
      // Posting to UI works from any thread once thread 0 exists; TID_IO has no mapping, so that
      // task is dropped.
      EXPECT_TRUE(CefPostTask(TID_UI, new Task(&ran)));
      EXPECT_FALSE(CefPostTask(TID_IO, new Task(&ran)));
    }).join();
    // Only the task posted to UI is queued. Draining runs it on thread 0, so the list holds
    // exactly one entry, 0.
    ui.Drain();
    EXPECT_EQ(ran, std::vector<int>{0});

    class Client : public CefClient {
      IMPLEMENT_REFCOUNTING(Client);
    };
    CefRefPtr<Client> client = new Client;
    // CreateBrowser reports success but keeps no reference to the client. Even after time is
    // advanced, no browser callback can come, so the test's pointer stays the only reference.
    EXPECT_TRUE(CefBrowserHost::CreateBrowser(CefWindowInfo(), client.get(), CefString("about:blank"),
                                              CefBrowserSettings(), nullptr, nullptr));
    ui.Advance(5000);
    EXPECT_TRUE(client->HasOneRef()) << "the request is not kept: nothing will ever arrive";
    // Without a client the request is refused outright.
    EXPECT_FALSE(CefBrowserHost::CreateBrowser(CefWindowInfo(), nullptr, CefString(),
                                               CefBrowserSettings(), nullptr, nullptr));
  }
}

TEST(UrlOpenerTest, OnlyPlainWebAddressesAreOpened) {
  std::vector<std::string> opened;
  // The hook replaces the real launcher, so each accepted URL is only recorded here.
  shell::SetUrlLauncherForTesting([&](const std::string& url) { opened.push_back(url); });
  const struct {
    const char* url;
    bool opens;
  } cases[] = {
      {"https://example.com/a?b=c#d", true},
      {"http://example.com", true},
      {"HTTPS://example.com", false},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"--help", false},
      {"https://example.com/a b", false},
      {"https://example.com/\n--x", false},
      {"https://ex\xc3\xa4mple.com/", false},
      {"", false},
  };
  // Only a lowercase http or https scheme with plain ASCII and no space or control character is
  // accepted. An upper-case scheme, another scheme, an option-like text, non-ASCII bytes and an
  // empty string are all refused.
  for (const auto& c : cases) {
    EXPECT_EQ(shell::OpenUrl(c.url), c.opens) << c.url;
  }
  // The launcher sees only the accepted URLs, in the order they were given.
  EXPECT_EQ(opened, (std::vector<std::string>{"https://example.com/a?b=c#d", "http://example.com"}));
  // The hook captures `opened` by reference, so it is cleared before that vector goes out of
  // scope.
  shell::SetUrlLauncherForTesting(nullptr);
}

TEST(WinsysSetParentTest, MovesAChildKeepingItsPosition) {
  // Describes a single 400x300 monitor at the origin before the window system starts.
  setenv("VESK_MONITORS", "400x300+0+0", 1);
  vesk_test::UiThreadFixture ui;
  ASSERT_EQ(winsys::Startup(&ui.loop(), winsys::PresenterKind::kHeadless),
            winsys::PresenterKind::kHeadless);
  auto proc = [](HWND h, UINT m, WPARAM w, LPARAM l) { return winsys::DefWindowProc(h, m, w, l); };
  // a spans (0,0)-(200,100), and b starts at (200,100). The child sits at (10,20) with size 30x40
  // inside a.
  HWND a = winsys::CreateWindowEx(0, u"A", u"", WS_POPUP | WS_VISIBLE, 0, 0, 200, 100, nullptr, proc);
  HWND b = winsys::CreateWindowEx(0, u"B", u"", WS_POPUP | WS_VISIBLE, 200, 100, 200, 200, nullptr, proc);
  HWND child = winsys::CreateWindowEx(0, u"C", u"", WS_CHILD | WS_VISIBLE, 10, 20, 30, 40, a, proc);
  ASSERT_NE(child, nullptr);
  // SetParent returns the previous parent.
  EXPECT_EQ(winsys::SetParent(child, b), a);
  EXPECT_EQ(winsys::GetParent(child), b);
  EXPECT_TRUE(winsys::IsChild(b, child));
  EXPECT_FALSE(winsys::IsChild(a, child));
  RECT rc{};
  winsys::GetWindowRect(child, &rc);
  // The child keeps its offset within its parent. Relative to b at (200,100) it spans 200+10=210,
  // 100+20=120 to 210+30=240, 120+40=160.
  EXPECT_EQ(rc, (RECT{210, 120, 240, 160}));
  // A popup is not a child, so re-parenting it is refused and nullptr comes back.
  EXPECT_EQ(winsys::SetParent(a, b), nullptr) << "not a child";
  // Passing no parent is refused too. The child stays under b, which the destroy check below
  // relies on.
  EXPECT_EQ(winsys::SetParent(child, nullptr), nullptr);
  HWND grandchild = winsys::CreateWindowEx(0, u"D", u"", WS_CHILD, 0, 0, 5, 5, child, proc);
  // Moving a window under its own descendant would form a cycle, so the call is refused.
  EXPECT_EQ(winsys::SetParent(child, grandchild), nullptr) << "into its own descendant";
  winsys::DestroyWindow(b);
  // Destroying b also destroys the child it now owns, while a, the old parent, no longer affects
  // it.
  EXPECT_FALSE(winsys::IsWindow(child)) << "it goes with its new parent";
  winsys::DestroyWindow(a);
  winsys::Shutdown();
  unsetenv("VESK_MONITORS");
}

TEST(WinsysInputTest, KeyStateCharactersCursorCaptureAndLeaving) {
  setenv("VESK_MONITORS", "400x300+0+0", 1);
  vesk_test::UiThreadFixture ui;
  ASSERT_EQ(winsys::Startup(&ui.loop(), winsys::PresenterKind::kHeadless),
            winsys::PresenterKind::kHeadless);
  struct Seen {
    UINT msg;
    WPARAM w;
    LPARAM l;
  };
  std::map<HWND, std::vector<Seen>> seen;
  auto proc = [&](HWND h, UINT m, WPARAM w, LPARAM l) {
    // WM_KEYDOWN's value lies below the character, mouse and capture messages, so one comparison
    // records all of them. WM_SETCURSOR lies below it and is added by name.
    if (m >= WM_KEYDOWN || m == WM_SETCURSOR) seen[h].push_back(Seen{m, w, l});
    return winsys::DefWindowProc(h, m, w, l);
  };
  HWND left = winsys::CreateWindowEx(0, u"L", u"", WS_POPUP | WS_VISIBLE, 0, 0, 200, 300, nullptr, proc);
  HWND right = winsys::CreateWindowEx(0, u"R", u"", WS_POPUP | WS_VISIBLE, 200, 0, 200, 300, nullptr, proc);
  // Returns only the message ids and clears the record, so each check sees just what arrived since
  // the previous one.
  auto messages = [&](HWND h) {
    std::vector<UINT> out;
    for (const Seen& s : seen[h]) out.push_back(s.msg);
    seen[h].clear();
    return out;
  };

  // Keys: the state while down, the caps-lock toggle, the typed character.
  winsys::SetFocus(left);
  winsys::InjectKey(WM_KEYDOWN, 'A');
  // Bit 0x8000 of the key state is set only while the key is down.
  EXPECT_EQ(winsys::GetKeyState('A') & 0x8000, 0x8000);
  winsys::InjectKey(WM_KEYUP, 'A');
  EXPECT_EQ(winsys::GetKeyState('A') & 0x8000, 0);
  winsys::InjectKey(WM_KEYDOWN, VK_CAPITAL);
  winsys::InjectKey(WM_KEYUP, VK_CAPITAL);
  // Bit 1 is the toggle; one full press and release of caps lock turns it on.
  EXPECT_EQ(winsys::GetKeyState(static_cast<int>(VK_CAPITAL)) & 1, 1);
  winsys::InjectKey(WM_KEYDOWN, 'B');
  winsys::InjectKey(WM_KEYDOWN, VK_F11);
  // Copied first because messages() clears the record the character check needs.
  std::vector<Seen> keys = seen[left];
  messages(left);
  std::vector<WPARAM> chars;
  for (const Seen& k : keys) {
    if (k.msg == WM_CHAR) chars.push_back(k.w);
  }
  // 'A' was typed before caps lock was toggled, so it gives 'a'; 'B' comes after and is upper
  // case.
  EXPECT_EQ(chars, (std::vector<WPARAM>{u'a', u'B'})) << "caps lock makes it upper case; F11 types nothing";
  winsys::InjectKey(WM_KEYDOWN, VK_CAPITAL);
  winsys::InjectKey(WM_KEYUP, VK_CAPITAL);
  EXPECT_EQ(winsys::GetKeyState(static_cast<int>(VK_CAPITAL)) & 1, 0);
  // Drops the caps-lock messages so the pointer section starts from an empty record.
  messages(left);

  // The pointer: the cursor question before a move, the position, leaving.
  winsys::InjectMouse(WM_MOUSEMOVE, POINT{50, 60});
  // Both messages arrive without a drain, and the cursor question comes before the move.
  EXPECT_EQ(messages(left), (std::vector<UINT>{WM_SETCURSOR, WM_MOUSEMOVE}));
  POINT pt{};
  EXPECT_TRUE(winsys::GetCursorPos(&pt));
  EXPECT_EQ(pt, (POINT{50, 60}));
  // Arms a single leave notice for the left window.
  EXPECT_TRUE(winsys::TrackMouseLeave(left));
  winsys::InjectMouse(WM_MOUSEMOVE, POINT{60, 60});
  ui.Drain();
  EXPECT_EQ(messages(left), (std::vector<UINT>{WM_SETCURSOR, WM_MOUSEMOVE})) << "still inside";
  winsys::InjectMouse(WM_MOUSEMOVE, POINT{250, 60});
  ui.Drain();
  // x=250 lies in the right window (200 to 400), so the left window gets only the leave notice.
  EXPECT_EQ(messages(left), std::vector<UINT>{WM_MOUSELEAVE});
  winsys::InjectMouse(WM_MOUSEMOVE, POINT{50, 60});
  winsys::InjectMouse(WM_MOUSEMOVE, POINT{250, 60});
  ui.Drain();
  // The first leave used up the request, so leaving again without re-arming sends no second
  // notice.
  EXPECT_EQ(messages(left), (std::vector<UINT>{WM_SETCURSOR, WM_MOUSEMOVE})) << "once per request";
  messages(right);

  // Capture: everything goes to the holder; losing it is announced.
  EXPECT_EQ(winsys::SetCapture(left), nullptr);
  winsys::InjectMouse(WM_LBUTTONUP, POINT{250, 70});
  ASSERT_FALSE(seen[left].empty());
  EXPECT_EQ(seen[left].back().msg, WM_LBUTTONUP);
  // The left window's origin is (0,0), so the screen point (250,70) is unchanged in its
  // coordinates even though it lies over the right window.
  EXPECT_EQ(seen[left].back().l, MAKELPARAM(250, 70)) << "in the holder's coordinates";
  EXPECT_TRUE(messages(right).empty());
  messages(left);
  // Taking capture returns the old holder. The old holder is told of the change, with the new
  // holder in lParam.
  EXPECT_EQ(winsys::SetCapture(right), left);
  ASSERT_EQ(seen[left].size(), 1u);
  EXPECT_EQ(seen[left][0].msg, WM_CAPTURECHANGED);
  EXPECT_EQ(seen[left][0].l, reinterpret_cast<LPARAM>(right));
  EXPECT_TRUE(winsys::ReleaseCapture());
  // Releasing capture notifies the window that held it.
  EXPECT_EQ(messages(right), std::vector<UINT>{WM_CAPTURECHANGED});
  EXPECT_EQ(winsys::GetCapture(), nullptr);
  winsys::SetCapture(right);
  winsys::DestroyWindow(right);
  // Destroying the holder clears capture, so later mouse input is not sent to a dead window.
  EXPECT_EQ(winsys::GetCapture(), nullptr) << "a destroyed holder holds nothing";

  winsys::DestroyWindow(left);
  winsys::Shutdown();
  unsetenv("VESK_MONITORS");
}

}  // namespace
