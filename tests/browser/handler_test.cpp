// The browser client: its browser stack and count, the after-created work,
// its fixed answers, the page messages and what it posts to the control.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/nbase/thread.h"
#include "tests/browser/fake_browser.h"
#include "tests/support/test_support.h"
#include "ui_components/cef_control/browser_handler.h"
#include "ui_components/cef_control/cef_manager.h"

namespace {

using fake_cef::FakeBrowser;
using fake_cef::FakeLibrary;
using fake_cef::Message;
using qd_comp::BrowserHandler;

// Records which delegate operations ran, and on which thread.
class RecordingDelegate : public BrowserHandler::HandlerDelegate {
 public:
  void OnPaint(CefRefPtr<CefBrowser>, cef_paint_element_type_t, const CefRenderHandler::RectList&,
               const std::string* buffer, int width, int height) override {
    // Only the first width*height*4 bytes are kept because the handler's pixel copy can be larger
    // than the frame; a 10x10 frame keeps 400 bytes of a 20001-byte copy.
    paints.push_back(buffer->substr(0, static_cast<size_t>(width) * height * 4));
    Note("paint");
  }
  void OnPopupShow(CefRefPtr<CefBrowser>, bool) override { Note("popupShow"); }
  void OnPopupSize(CefRefPtr<CefBrowser>, const CefRect&) override { Note("popupSize"); }
  void ClientToView(POINT&) override {}
  void ReapplyPos() override { Note("reapply"); }
  void OnBeforeContextMenu(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>,
                           CefRefPtr<CefContextMenuParams>, CefRefPtr<CefMenuModel>) override {
    Note("contextMenu");
  }
  bool OnContextMenuCommand(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>,
                            CefRefPtr<CefContextMenuParams>, int, uint32_t) override {
    Note("menuCommand");
    return true;
  }
  void OnAddressChange(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, const CefString& url) override {
    Note("address " + url.ToString());
  }
  void OnTitleChange(CefRefPtr<CefBrowser>, const CefString& title) override {
    Note("title " + title.ToString());
  }
  void OnLoadingStateChange(CefRefPtr<CefBrowser>, bool, bool, bool) override { Note("loading"); }
  void OnLoadStart(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>) override { Note("loadStart"); }
  void OnLoadEnd(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, int status) override {
    Note("loadEnd " + std::to_string(status));
  }
  void OnLoadError(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, cef_errorcode_t code,
                   const CefString&, const CefString&) override {
    Note("loadError " + std::to_string(code));
  }
  bool OnBeforePopup(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, const CefString& url,
                     const CefString&, cef_window_open_disposition_t, bool,
                     const CefPopupFeatures&, CefWindowInfo&, CefRefPtr<CefClient>&,
                     CefBrowserSettings&, bool*) override {
    Note("popup " + url.ToString());
    // Tests flip this value to decide whether the handler goes on to load the pop-up's address in
    // the current browser.
    return popupAnswer;
  }
  void OnAfterCreated(CefRefPtr<CefBrowser> b) override {
    Note("created " + std::to_string(b->GetIdentifier()));
  }
  void OnBeforeClose(CefRefPtr<CefBrowser> b) override {
    Note("closed " + std::to_string(b->GetIdentifier()));
  }
  bool OnBeforeBrowse(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, CefRefPtr<CefRequest>,
                      bool) override {
    return false;
  }
  void OnExtraEvent(CefRefPtr<CefBrowser>, intptr_t, intptr_t) override {}
  void OnRenderProcessTerminated(CefRefPtr<CefBrowser>, cef_termination_status_t) override {}
  void OnBeforeDownload(CefRefPtr<CefBrowser>, CefRefPtr<CefDownloadItem>, const CefString&,
                        CefRefPtr<CefBeforeDownloadCallback>) override {}
  void OnDownloadUpdated(CefRefPtr<CefBrowser>, CefRefPtr<CefDownloadItem>,
                         CefRefPtr<CefDownloadItemCallback>) override {}
  bool OnFileDialog(CefRefPtr<CefBrowser>, cef_file_dialog_mode_t, const CefString&,
                    const CefString&, const std::vector<CefString>&, int,
                    CefRefPtr<CefFileDialogCallback>) override {
    return false;
  }
  bool OnExecuteCppFunc(const CefString& name, const CefString& params, int id,
                        CefRefPtr<CefBrowser>) override {
    Note("call " + name.ToString() + " " + params.ToString() + " " + std::to_string(id));
    return false;
  }
  bool OnExecuteCppCallbackFunc(int id, const CefString& json) override {
    Note("answer " + std::to_string(id) + " " + json.ToString());
    return true;
  }
  void OnDraggableRegionsChanged(const std::vector<CefDraggableRegion>&) override {}
  void OnDevToolsKey() override { Note("devToolsKey"); }

  // Every note is paired with the id of the thread it ran on, so tests can check that posted work
  // ran on thread 0.
  void Note(const std::string& what) {
    seen.push_back(what);
    threads.push_back(nbase::ThreadManager::QueryThreadId());
  }

  bool popupAnswer = true;
  std::vector<std::string> seen;
  std::vector<int> threads;
  std::vector<std::string> paints;
};

class HandlerTest : public ::testing::Test {
 protected:
  HandlerTest() {
    handler = new BrowserHandler;
    handler->SetHandlerDelegate(&delegate);
  }
  // The browser count lives in the CefManager singleton, so it is brought back to zero here in
  // either direction to keep one test's browsers out of the next.
  ~HandlerTest() override {
    handler->SetHandlerDelegate(nullptr);
    m_ui.Drain();
    auto* mgr = qd_comp::CefManager::GetInstance();
    while (mgr->BrowserCount() > 0) mgr->DecrementBrowserCount();
    while (mgr->BrowserCount() < 0) mgr->IncrementBrowserCount();
  }
  // The handler finishes its after-created work only when the UI queue drains, so the drain makes
  // the new browser current before the test goes on.
  CefRefPtr<FakeBrowser> NewBrowser() {
    CefRefPtr<FakeBrowser> b = lib.CreateFor(handler.get());
    m_ui.Drain();
    return b;
  }
  int Count() const { return qd_comp::CefManager::GetInstance()->BrowserCount(); }

  vesk_test::UiThreadFixture m_ui;
  FakeLibrary lib;
  RecordingDelegate delegate;
  CefRefPtr<BrowserHandler> handler;
};

TEST_F(HandlerTest, NewBrowsersStackAndClosingTheNewestBringsTheOneBeforeBack) {
  CefRefPtr<FakeBrowser> first = NewBrowser();
  EXPECT_EQ(handler->GetBrowser().get(), first.get());
  EXPECT_EQ(Count(), 1);
  CefRefPtr<FakeBrowser> second = NewBrowser();
  EXPECT_EQ(handler->GetBrowser().get(), second.get());
  EXPECT_EQ(Count(), 2);
  // Opening the second browser hides the first once: exactly one true flag.
  EXPECT_EQ(first->Seen().hidden, std::vector<bool>{true}) << "the new browser hides the old";

  FakeLibrary::BeforeClose(second);
  // The handler posts the close to thread 0, so the count drops only after the queue drains.
  EXPECT_EQ(Count(), 2) << "the close is handled on thread 0";
  m_ui.Drain();
  EXPECT_EQ(Count(), 1);
  EXPECT_EQ(handler->GetBrowser().get(), first.get());
  EXPECT_EQ(first->Seen().hidden, (std::vector<bool>{true, false}));
  // The browser that comes back is shown again (false after true) and reloaded once.
  EXPECT_EQ(first->Seen().reloads, 1);

  // Closing an older browser leaves the current one alone.
  CefRefPtr<FakeBrowser> third = NewBrowser();
  FakeLibrary::BeforeClose(first);
  m_ui.Drain();
  EXPECT_EQ(handler->GetBrowser().get(), third.get());
  EXPECT_TRUE(third->Seen().hidden.empty());
  EXPECT_EQ(third->Seen().reloads, 0);
  FakeLibrary::BeforeClose(third);
  m_ui.Drain();
  EXPECT_FALSE(handler->GetBrowser());
  EXPECT_EQ(Count(), 0);
  // Every creation note is followed by a "reapply" note, and ids keep growing: the third browser
  // is 3, not 2.
  EXPECT_EQ(delegate.seen, (std::vector<std::string>{"created 1", "reapply", "created 2",
                                                     "reapply", "closed 2", "created 3",
                                                     "reapply", "closed 1", "closed 3"}));
}

TEST_F(HandlerTest, AfterCreatedWorkRunsOnceAfterTheDelegateAndLaterWorkWaitsForTheNextBrowser) {
  std::vector<std::string> order;
  handler->AddAfterCreatedCallback([&] { order.push_back("a"); });
  std::function<void()> unregister = handler->AddAfterCreatedCallback([&] { order.push_back("x"); });
  handler->AddAfterCreatedCallback([&] { order.push_back("b"); });
  unregister();
  // Calling the returned unregister function again changes nothing, and "x" never runs.
  unregister();  // a second time: nothing

  // Announced on a thread of the library; the work runs on thread 0.
  CefRefPtr<FakeBrowser> b;
  FakeLibrary::OnOtherThread([&] { b = lib.CreateFor(handler.get()); });
  // Nothing has run yet, even though the browser was created on another thread and OnOtherThread
  // has already joined.
  EXPECT_TRUE(order.empty());
  m_ui.Drain();
  EXPECT_EQ(order, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(delegate.seen.front(), "created 1") << "the delegate hears first";

  handler->AddAfterCreatedCallback([&] { order.push_back("c"); });
  m_ui.Drain();
  // "c" was added after the last creation, so it waits for the next browser instead of running at
  // once.
  EXPECT_EQ(order.size(), 2u) << "work queued after the creation waits";
  CefRefPtr<FakeBrowser> again = NewBrowser();
  EXPECT_EQ(order, (std::vector<std::string>{"a", "b", "c"}));
  NewBrowser();
  // The browser after that runs no work, because "c" already ran once.
  EXPECT_EQ(order.size(), 3u) << "each piece of work runs once";
}

TEST_F(HandlerTest, CountComesBackWhenTheHandlerIsReleasedBeforeTheCloseArrives) {
  std::vector<int> quits;
  qd_comp::CefManager::SetQuitForTesting([&](int code) { quits.push_back(code); });
  CefRefPtr<FakeBrowser> b = NewBrowser();
  ASSERT_EQ(Count(), 1);
  // The control lets go of its client, and the library drops its own
  // reference right after reporting the close.
  handler->SetHandlerDelegate(nullptr);
  BrowserHandler* raw = handler.get();
  // The fixture's only reference is dropped; from here on the browser and the library's list are
  // all that keep the handler alive.
  handler = nullptr;
  lib.DropRequests();
  FakeLibrary::OnOtherThread([&] { FakeLibrary::BeforeClose(b); });
  // BeforeClose cleared the browser's client, so the handler has lost that reference as well.
  EXPECT_FALSE(b->Client());
  (void)raw;

  qd_comp::CefManager::GetInstance()->PostQuitMessage(0);
  // Moves the UI fixture forward by 600 units; by then the close and the quit request are both
  // expected to have been handled.
  m_ui.Advance(600);
  EXPECT_EQ(Count(), 0);
  EXPECT_EQ(quits, std::vector<int>{0});
  qd_comp::CefManager::SetQuitForTesting(nullptr);
  // The fixture's destructor calls handler->SetHandlerDelegate, so it needs a live handler here.
  handler = new BrowserHandler;  // for the fixture's tear-down
}

TEST_F(HandlerTest, StorageQuotaUpTo20MiB) {
  class Answer : public CefRequestCallback {
   public:
    void Continue(bool allow) override { answers.push_back(allow); }
    void Cancel() override { answers.push_back(false); }
    std::vector<bool> answers;
    IMPLEMENT_REFCOUNTING(Answer);
  };
  const struct {
    int64_t size;
    bool granted;
  } cases[] = {{20971520, true}, {20971521, false}, {-1, true}, {0, true}, {INT64_MAX, false}};
  for (const auto& c : cases) {
    CefRefPtr<Answer> answer = new Answer;
    // The handler reports every request as handled and answers exactly once through the callback.
    EXPECT_TRUE(handler->OnQuotaRequest(nullptr, CefString("https://a.example"), c.size, answer.get()));
    EXPECT_EQ(answer->answers, std::vector<bool>{c.granted}) << c.size;
  }
}

TEST_F(HandlerTest, PageMessagesReachTheDelegateWithTheirAnswers) {
  CefRefPtr<FakeBrowser> b = NewBrowser();
  delegate.seen.clear();
  auto main = b->Main();
  EXPECT_TRUE(FakeLibrary::PageMessage(
      b, main, Message("CallCppFunction", {"getInfo", "{\"a\":1}", 7})));
  // An ExecuteCppCallback message gets false even though the delegate returns true, and a message
  // with an unknown name also gets false.
  EXPECT_FALSE(FakeLibrary::PageMessage(b, main, Message("ExecuteCppCallback", {"{}", 3})));
  EXPECT_FALSE(FakeLibrary::PageMessage(b, main, Message("Other", {"x"})));
  EXPECT_EQ(delegate.seen, (std::vector<std::string>{"call getInfo {\"a\":1} 7", "answer 3 {}"}));

  EXPECT_TRUE(FakeLibrary::PageMessage(b, main, Message("FocusedNodeChanged", {true})));
  EXPECT_TRUE(handler->IsFocusedNodeEditable());
  EXPECT_TRUE(FakeLibrary::PageMessage(b, main, Message("FocusedNodeChanged", {false})));
  EXPECT_FALSE(handler->IsFocusedNodeEditable());

  handler->SetHandlerDelegate(nullptr);
  // A well-formed call is still reported as handled with no delegate set, even though nobody hears
  // it.
  EXPECT_TRUE(FakeLibrary::PageMessage(b, main, Message("CallCppFunction", {"f", "", 1})))
      << "answered without a control too";
}

TEST_F(HandlerTest, MalformedPageMessagesAreDropped) {
  CefRefPtr<FakeBrowser> b = NewBrowser();
  delegate.seen.clear();
  const struct {
    const char* what;
    CefRefPtr<CefProcessMessage> message;
  } cases[] = {
      {"call without arguments", Message("CallCppFunction", {})},
      {"call with two", Message("CallCppFunction", {"f", "{}"})},
      {"call with four", Message("CallCppFunction", {"f", "{}", 1, "more"})},
      {"call with a numeric name", Message("CallCppFunction", {5, "{}", 1})},
      {"call with a text id", Message("CallCppFunction", {"f", "{}", "1"})},
      {"answer with swapped arguments", Message("ExecuteCppCallback", {3, "{}"})},
      {"answer without its id", Message("ExecuteCppCallback", {"{}"})},
      {"focus with a text", Message("FocusedNodeChanged", {"true"})},
      {"focus without argument", Message("FocusedNodeChanged", {})},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(FakeLibrary::PageMessage(b, b->Main(), c.message)) << c.what;
  }
  // A message without a live frame.
  EXPECT_FALSE(FakeLibrary::PageMessage(b, nullptr, Message("CallCppFunction", {"f", "", 1})));
  auto gone = b->SubFrame();
  gone->Invalidate();
  EXPECT_FALSE(FakeLibrary::PageMessage(b, gone, Message("ExecuteCppCallback", {"{}", 1})));
  EXPECT_TRUE(delegate.seen.empty());
  // The malformed focus messages leave the editable flag at its starting value, false.
  EXPECT_FALSE(handler->IsFocusedNodeEditable());
}

TEST_F(HandlerTest, F11DownIsReportedOnceAndNeverConsumed) {
  const struct {
    cef_key_event_type_t type;
    int key;
    bool reported;
  } cases[] = {{KEYEVENT_KEYUP, 0x7A, false},
               {KEYEVENT_CHAR, 0x7A, false},
               {KEYEVENT_RAWKEYDOWN, 0x79, false},
               {KEYEVENT_RAWKEYDOWN, 0x7A, true}};
  for (const auto& c : cases) {
    delegate.seen.clear();
    CefKeyEvent event;
    event.type = c.type;
    event.windows_key_code = c.key;
    // OnPreKeyEvent returns false in every case, so the key still goes to the page; any report
    // reaches the delegate only after the drain.
    EXPECT_FALSE(handler->OnPreKeyEvent(nullptr, event, nullptr, nullptr));
    m_ui.Drain();
    EXPECT_EQ(delegate.seen.size(), c.reported ? 1u : 0u) << c.type << " " << c.key;
  }
}

TEST_F(HandlerTest, PopupsLoadInTheCurrentBrowserAsTheDelegateSays) {
  CefRefPtr<FakeBrowser> b = lib.CreateFor(handler.get());
  // The queue has not drained yet, so the handler has no current browser at this point, and the
  // pop-up is still refused with true.
  EXPECT_TRUE(FakeLibrary::Popup(b, "https://a.example/")) << "no current browser yet";
  m_ui.Drain();
  ASSERT_EQ(handler->GetBrowser().get(), b.get());
  delegate.seen.clear();

  // From here on every pop-up returns true (no new window); the expected Loads show which
  // addresses went into the current browser's main frame.
  EXPECT_TRUE(FakeLibrary::Popup(b, ""));
  EXPECT_TRUE(delegate.seen.empty()) << "an empty address asks nobody";
  delegate.popupAnswer = false;
  // When the delegate returns false, the address is not loaded.
  EXPECT_TRUE(FakeLibrary::Popup(b, "https://b.example/"));
  delegate.popupAnswer = true;
  EXPECT_TRUE(FakeLibrary::Popup(b, "https://c.example/"));
  handler->SetHandlerDelegate(nullptr);
  EXPECT_TRUE(FakeLibrary::Popup(b, "https://d.example/"));
  EXPECT_EQ(delegate.seen,
            (std::vector<std::string>{"popup https://b.example/", "popup https://c.example/"}));
  EXPECT_EQ(b->Main()->Loads(),
            (std::vector<std::string>{"https://c.example/", "https://d.example/"}));
}

TEST_F(HandlerTest, EventsFromAnyThreadReachTheDelegateOnThread0AndNotAfterItWent) {
  CefRefPtr<FakeBrowser> b = NewBrowser();
  delegate.seen.clear();
  delegate.threads.clear();
  FakeLibrary::OnOtherThread([&] {
    FakeLibrary::LoadStart(b, b->Main());
    FakeLibrary::AddressChange(b, b->Main(), "https://a.example/");
    FakeLibrary::TitleChange(b, "A");
    FakeLibrary::LoadEnd(b, b->Main(), 200);
    // ERR_ABORTED shows up as "loadError -3" because the recorder prints the enum value as a
    // number.
    FakeLibrary::LoadError(b, b->Main(), ERR_ABORTED, "aborted", "https://a.example/");
  });
  EXPECT_TRUE(delegate.seen.empty()) << "posted, not run on the library's thread";
  m_ui.Drain();
  EXPECT_EQ(delegate.seen, (std::vector<std::string>{"loadStart", "address https://a.example/",
                                                     "title A", "loadEnd 200", "loadError -3"}));
  // All five events ran on thread 0, although they were raised on another thread.
  EXPECT_EQ(delegate.threads, std::vector<int>(5, 0));

  // The posted calls are bound to the delegate's weak flag: one that goes
  // before its events run (here its flag goes, the object stays to be
  // asked) hears nothing, while one that stays hears them.
  class Leaving : public RecordingDelegate {
   public:
    void Leave() { ResetWeakFlag(); }
  } leaving;
  handler->SetHandlerDelegate(&leaving);
  FakeLibrary::LoadEnd(b, b->Main(), 200);
  m_ui.Drain();
  EXPECT_EQ(leaving.seen, std::vector<std::string>{"loadEnd 200"});
  leaving.seen.clear();
  FakeLibrary::LoadEnd(b, b->Main(), 404);
  handler->SetHandlerDelegate(nullptr);
  // The weak flag is reset after the event was posted but before it runs, so the queued call finds
  // the flag gone and skips this delegate.
  leaving.Leave();
  m_ui.Drain();
  EXPECT_TRUE(leaving.seen.empty());

  // A delegate destroyed before its events run hears nothing.
  auto* late = new RecordingDelegate;
  handler->SetHandlerDelegate(late);
  FakeLibrary::LoadEnd(b, b->Main(), 404);
  handler->SetHandlerDelegate(nullptr);
  // The delegate is deleted before the drain; the posted call is expected to notice through the
  // weak flag and not call it.
  delete late;
  m_ui.Drain();  // would touch the deleted delegate
}

TEST_F(HandlerTest, FixedPoliciesForMenusDragsDialogsAndConsole) {
  class Params : public CefContextMenuParams {
   public:
    explicit Params(uint32_t f) : flags(f) {}
    uint32_t GetTypeFlags() override { return flags; }
    uint32_t flags;
    IMPLEMENT_REFCOUNTING(Params);
  };
  class Model : public CefMenuModel {
   public:
    explicit Model(size_t n) : count(n) {}
    size_t GetCount() override { return count; }
    bool Clear() override {
      ++clears;
      count = 0;
      return true;
    }
    size_t count;
    int clears = 0;
    IMPLEMENT_REFCOUNTING(Model);
  };
  const struct {
    uint32_t flags;
    size_t items;
    int clears;
  } menus[] = {{CM_TYPEFLAG_PAGE, 3, 1},
               {CM_TYPEFLAG_FRAME | CM_TYPEFLAG_SELECTION, 2, 1},
               {CM_TYPEFLAG_LINK, 4, 0},
               {CM_TYPEFLAG_EDITABLE, 4, 0},
               {CM_TYPEFLAG_PAGE, 0, 0}};
  for (const auto& m : menus) {
    CefRefPtr<Model> model = new Model(m.items);
    handler->OnBeforeContextMenu(nullptr, nullptr, new Params(m.flags), model.get());
    EXPECT_EQ(model->clears, m.clears) << m.flags << " " << m.items;
  }

  class Drag : public CefDragData {
   public:
    explicit Drag(bool f) : fragment(f) {}
    bool IsLink() override { return !fragment; }
    bool IsFragment() override { return fragment; }
    bool IsFile() override { return false; }
    CefString GetLinkURL() override { return {}; }
    CefString GetFragmentText() override { return {}; }
    bool fragment;
    IMPLEMENT_REFCOUNTING(Drag);
  };
  // A link drag offered with the LINK operation gets true; a fragment, or a link with only COPY,
  // gets false.
  EXPECT_TRUE(handler->OnDragEnter(nullptr, new Drag(false), DRAG_OPERATION_COPY | DRAG_OPERATION_LINK));
  EXPECT_FALSE(handler->OnDragEnter(nullptr, new Drag(true), DRAG_OPERATION_COPY | DRAG_OPERATION_LINK));
  EXPECT_FALSE(handler->OnDragEnter(nullptr, new Drag(false), DRAG_OPERATION_COPY));

  bool suppress = false;
  EXPECT_FALSE(handler->OnJSDialog(nullptr, CefString(), JSDIALOGTYPE_PROMPT, CefString("?"),
                                   CefString(), nullptr, suppress));
  // The prompt is answered with false and suppress set to true.
  EXPECT_TRUE(suppress);
  EXPECT_TRUE(handler->OnConsoleMessage(nullptr, LOGSEVERITY_INFO, CefString("hi"), CefString(), 1));
  EXPECT_FALSE(handler->StartDragging(nullptr, new Drag(false), DRAG_OPERATION_COPY, 0, 0))
      << "no drop target: a drag from the page is refused";
}

TEST_F(HandlerTest, WithoutAControlFileDialogsAndDownloadsAreCancelled) {
  handler->SetHandlerDelegate(nullptr);
  CefRefPtr<fake_cef::FakeFileDialog> dialog = new fake_cef::FakeFileDialog;
  // With no control the dialog is reported as handled and cancelled through the callback exactly
  // once.
  EXPECT_TRUE(handler->OnFileDialog(nullptr, FILE_DIALOG_OPEN, CefString(), CefString(), {}, 0,
                                    dialog.get()))
      << "handled: the library shows no dialog of its own";
  EXPECT_EQ(dialog->cancelled, 1);
  CefRefPtr<fake_cef::FakeDownloadRunning> download = new fake_cef::FakeDownloadRunning;
  // A download update with no control cancels the download once through its callback.
  handler->OnDownloadUpdated(nullptr, new fake_cef::FakeDownloadItem, download.get());
  EXPECT_EQ(download->cancelled, 1);
}

TEST_F(HandlerTest, PaintedPixelsGrowOneBufferAndAPendingFrameKeepsItsOwn) {
  std::vector<uint8_t> big(100 * 50 * 4, 0xAB);
  handler->OnPaint(nullptr, PET_VIEW, {}, big.data(), 100, 50);
  // 100x50 pixels at 4 bytes each is 20000 bytes; the expected copy size is one byte more than
  // that.
  EXPECT_EQ(handler->PixelCopySize(), 20001u);
  std::vector<uint8_t> small(10 * 10 * 4, 0x11);
  handler->OnPaint(nullptr, PET_VIEW, {}, small.data(), 10, 10);
  // The 10x10 frame needs only 400 bytes, but the copy keeps its 20001-byte size.
  EXPECT_EQ(handler->PixelCopySize(), 20001u) << "the copy never shrinks";
  m_ui.Drain();
  ASSERT_EQ(delegate.paints.size(), 2u);
  // Both frames are drawn only at the drain, so the first frame must have kept its own pixels
  // instead of sharing the copy the second one reused.
  EXPECT_EQ(delegate.paints[0], std::string(20000, '\xAB'))
      << "the first frame was not overwritten by the second before it was drawn";
  EXPECT_EQ(delegate.paints[1], std::string(400, '\x11'));
}

}  // namespace
