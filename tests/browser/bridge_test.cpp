// The page-load hook as the settings configure it, and the script bridge
// between page and native code, end to end through the fake library.

#include <cstdlib>
#include <filesystem>

#include "platform/nbase/thread.h"
#include "tests/browser/browser_fixture.h"
#include "ui_components/cef_control/page_hook.h"

namespace browser_test {
namespace {

using fake_cef::FakeBrowser;
using fake_cef::FakeLibrary;
using fake_cef::Message;

// Read once per process, before anything asks for the hosts.
const bool kHostsSet = [] {
  // The three named hosts come out as community, site and login. As the cases in control_test
  // show, the site host qualifies only under "/pcclient". The third argument overwrites any value
  // already set.
  setenv("VESK_HOSTS", "community=bbs.vesk.example,site=www.vesk.example,login=login.partner.example",
         1);
  // QualifyingFramesGetTheScriptFileUnchanged asserts kHostsSet, which ties that test to this
  // initializer.
  return true;
}();

// The bridge script the page hook reads, under the module directory's default theme.
const std::string kScriptPath =
    shell::ModuleDir() + "resources/themes/default/zavi/html/js/jsbridge_mac.js";

class BridgeTest : public BrowserTest {
 protected:
  // Removed before and after each test, so every test starts without the file;
  // WithoutTheScriptFileAnEmptyScriptIsRun relies on this.
  BridgeTest() { std::filesystem::remove(kScriptPath); }
  ~BridgeTest() override { std::filesystem::remove(kScriptPath); }

  // Opens the window, lets the fake library deliver its browser, and only then takes the control's
  // bridge.
  void Start() {
    w = Open();
    b = Arrive();
    bridge = w->Browser()->GetJSBridge();
    ASSERT_NE(bridge, nullptr);
  }
  // The replies the page got, as (id, error, result[, name]) texts.
  std::vector<std::string> Replies() {
    // Each message the main frame was sent: arguments 0, 1 and 2 are the call id, the error flag
    // and the result. A fourth argument, the function name, shows up only on some replies: "both"
    // in AFunctionOfTheCallingBrowserWinsOverTheGlobalOne.
    std::vector<std::string> out;
    for (const auto& m : b->Main()->Sent()) {
      auto args = m->GetArgumentList();
      std::string r = m->GetName().ToString() + " " + std::to_string(args->GetInt(0)) + " " +
                      (args->GetBool(1) ? "error" : "ok") + " '" + args->GetString(2).ToString() +
                      "'";
      if (args->GetSize() > 3) r += " " + args->GetString(3).ToString();
      out.push_back(r);
    }
    return out;
  }
  // Posts a page-side "CallCppFunction" from the main frame with name, parameters and call id, and
  // returns whether the library reports it handled.
  bool Call(const std::string& name, const std::string& params, int id) {
    return FakeLibrary::PageMessage(b, b->Main(), Message("CallCppFunction", {name, params, id}));
  }

  BrowserWindow* w = nullptr;
  CefRefPtr<FakeBrowser> b;
  std::shared_ptr<qd_comp::CefJSBridge> bridge;
};

TEST_F(BridgeTest, QualifyingFramesGetTheScriptFileUnchanged) {
  ASSERT_TRUE(kHostsSet);
  std::filesystem::create_directories(std::filesystem::path(kScriptPath).parent_path());
  // The non-ASCII text checks that the file reaches the frame unchanged after the UTF-8 to UTF-16
  // conversion.
  const std::string script = "// 桥接脚本\nwindow.bridge = 1;\n";
  ASSERT_TRUE(vesk_test::WriteFile(kScriptPath, script));
  Start();
  auto sub = b->SubFrame();
  // A sub frame on the site host under "/pcclient" qualifies. The upper-case host and the host
  // that only starts with a configured one, both loaded below, do not.
  sub->SetURL("https://www.vesk.example/pcclient/frame");
  FakeLibrary::LoadStart(b, sub);
  b->Main()->SetURL("https://BBS.vesk.example/");
  FakeLibrary::LoadStart(b, b->Main());
  b->Main()->SetURL("https://bbs.vesk.example.evil.example/");
  FakeLibrary::LoadStart(b, b->Main());
  m_ui.Drain();
  ASSERT_EQ(sub->Scripts().size(), 1u);
  EXPECT_EQ(sub->Scripts()[0].code, text::Utf8ToUtf16(script));
  EXPECT_EQ(sub->Scripts()[0].url, u"https://www.vesk.example/pcclient/frame");
  EXPECT_EQ(sub->Scripts()[0].line, 0);
  EXPECT_TRUE(b->Main()->Scripts().empty()) << "lookalike hosts get nothing";

  // With grayscale on, kGrayscaleScript is appended after the file's text into a single script.
  w->Browser()->SetGrayscale(true);
  b->Main()->SetURL("https://login.partner.example/");
  FakeLibrary::LoadStart(b, b->Main());
  m_ui.Drain();
  ASSERT_EQ(b->Main()->Scripts().size(), 1u);
  EXPECT_EQ(b->Main()->Scripts()[0].code,
            text::Utf8ToUtf16(script + qd_comp::kGrayscaleScript));
}

TEST_F(BridgeTest, WithoutTheScriptFileAnEmptyScriptIsRun) {
  Start();
  b->Main()->SetURL("https://bbs.vesk.example/");
  FakeLibrary::LoadStart(b, b->Main());
  m_ui.Drain();
  ASSERT_EQ(b->Main()->Scripts().size(), 1u);
  EXPECT_TRUE(b->Main()->Scripts()[0].code.empty());
}

TEST_F(BridgeTest, AFunctionOfTheCallingBrowserWinsOverTheGlobalOne) {
  Start();
  std::vector<std::string> params;
  auto reply = [&](const char* tag) {
    return [&params, tag](const std::string& p, qd_comp::CefJSBridge::CallbackFunc done) {
      params.push_back(tag + (" " + p));
      done(false, std::string("結果 ") + tag);
    };
  };
  // Passing the browser identifier registers the function for that browser only, alongside a
  // global function of the same name.
  ASSERT_TRUE(bridge->RegisterCppFunc(CefString("both"), reply("mine"), b->GetIdentifier()));
  ASSERT_TRUE(bridge->RegisterCppFunc(CefString("both"), reply("any")));
  // A second global registration of a taken name fails and leaves the first function in place.
  ASSERT_FALSE(bridge->RegisterCppFunc(CefString("both"), reply("again"))) << "the first stays";
  ASSERT_TRUE(bridge->RegisterCppFunc(CefString("global"), reply("any")));
  // Registered for a browser other than b, so the call from b finds nothing and gets an error
  // reply.
  ASSERT_TRUE(bridge->RegisterCppFunc(CefString("elsewhere"), reply("other"), b->GetIdentifier() + 1));
  // A null function is refused.
  ASSERT_FALSE(bridge->RegisterCppFunc(CefString("empty"), nullptr));

  // Calls from a non-UI thread are accepted at once, but the functions run only when thread 0 is
  // drained.
  FakeLibrary::OnOtherThread([&] {
    EXPECT_TRUE(Call("both", "{\"k\":1}", 1));
    EXPECT_TRUE(Call("global", "{}", 2));
    EXPECT_TRUE(Call("elsewhere", "{}", 3));
    EXPECT_TRUE(Call("", "{}", 4));
  });
  EXPECT_TRUE(params.empty()) << "native functions run on thread 0";
  m_ui.Drain();
  EXPECT_EQ(params, (std::vector<std::string>{"mine {\"k\":1}", "any {}"}));
  // Ids 3 and 4 reach no function and are answered with an error and an empty result.
  EXPECT_EQ(Replies(), (std::vector<std::string>{
                           "ExecuteJsCallback 1 ok '結果 mine' both",
                           "ExecuteJsCallback 2 ok '結果 any'",
                           "ExecuteJsCallback 3 error ''",
                           "ExecuteJsCallback 4 error ''",
                       }));
}

TEST_F(BridgeTest, AFunctionAnswersWhenItRepliesAndNotBefore) {
  Start();
  qd_comp::CefJSBridge::CallbackFunc later;
  bridge->RegisterCppFunc(CefString("slow"),
                          [&](const std::string&, qd_comp::CefJSBridge::CallbackFunc done) {
                            // Keeping done without calling it leaves call 5 unanswered.
                            later = done;
                          });
  bridge->RegisterCppFunc(CefString("blank"),
                          [](const std::string&, qd_comp::CefJSBridge::CallbackFunc done) {
                            done(false, "");
                          });
  Call("slow", "", 5);
  Call("blank", "", 6);
  m_ui.Drain();
  EXPECT_EQ(Replies(), std::vector<std::string>{"ExecuteJsCallback 6 ok ''"});
  ASSERT_TRUE(later);
  // Calling the kept done later sends the reply at once, with no drain. Its true first argument
  // marks the error.
  later(true, "late");
  EXPECT_EQ(Replies().back(), "ExecuteJsCallback 5 error 'late'");
}

TEST_F(BridgeTest, ThePagesAnswerRunsItsCallbackOnceOnThread0) {
  Start();
  std::vector<std::string> answers;
  std::vector<int> threads;
  // AddCppCallback returns the id the page quotes back in "ExecuteCppCallback".
  const int id = bridge->AddCppCallback([&](const std::string& json) {
    answers.push_back(json);
    threads.push_back(nbase::ThreadManager::QueryThreadId());
  });
  auto answer = [&](int which) {
    return FakeLibrary::PageMessage(b, b->Main(), Message("ExecuteCppCallback", {"{\"v\":\"値\"}", which}));
  };
  // PageMessage returns false for these answers; the callback waits until thread 0 is drained.
  FakeLibrary::OnOtherThread([&] { EXPECT_FALSE(answer(id)); });
  m_ui.Drain();
  EXPECT_EQ(answers, std::vector<std::string>{"{\"v\":\"値\"}"});
  EXPECT_EQ(threads, std::vector<int>{0});
  // The callback was used up by the first answer, so neither a repeat nor an unknown id runs
  // anything.
  EXPECT_FALSE(answer(id));
  EXPECT_FALSE(answer(id + 100));
  m_ui.Drain();
  EXPECT_EQ(answers.size(), 1u) << "a second answer does nothing";

  // After a page call on thread 0 the answers are handled there too.
  const int next = bridge->AddCppCallback([&](const std::string& json) { answers.push_back(json); });
  // "none" is not registered; the call's only role is to come from thread 0 before the next
  // answer.
  Call("none", "", 9);
  FakeLibrary::OnOtherThread([&] { answer(next); });
  m_ui.Drain();
  EXPECT_EQ(answers.size(), 2u);
}

}  // namespace
}  // namespace browser_test
