// The built screensaver with its statistics host pointed at the loopback
// server: the start event, its absence in preview, and the queue across two
// starts.
#include <gtest/gtest.h>
#include <signal.h>
#include <tinyxml.h>

#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "tests/peers/test_server/test_server.h"
#include "tests/support/test_support.h"

namespace {

using test_server::Reply;

class Screensaver : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(server().Running()); }
  test_server::Server& server() { return m_fixture.server(); }
  std::string DataFolder() const { return m_data.path() + "/砚舟壁纸/VOROZUZ/"; }
  std::string Log() const { return vesk_test::ReadFile(DataFolder() + "logs/screen.dat"); }

  // Runs the screensaver until its start-up is through, then ends it; the
  // sends posted by then complete during its shut-down.
  void Run(const std::vector<std::string>& args) {
    const std::map<std::string, std::string> env = {
        {"XDG_DATA_HOME", m_data.path()},
        {"XDG_CONFIG_HOME", m_config.path()},
        {"XDG_RUNTIME_DIR", m_run.path()},
        {"DISPLAY", ""},
        {"WAYLAND_DISPLAY", ""},
        {"VESK_HOSTS", "stat=127.0.0.1:" + std::to_string(server().HttpsPort())},
    };
    const size_t before = Count("cleanup end");
    auto r = vesk_test::RunProgram(vesk_test::ScreensaverExe(), args, env, 60000, [&](int pid) {
      for (int i = 0; i < 2000 && Count("create pipe") <= before; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      kill(pid, SIGTERM);
    });
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(Count("cleanup end"), before + 1) << Log();
  }
  size_t Count(const std::string& needle) const {
    const std::string log = Log();
    size_t n = 0;
    for (size_t at = log.find(needle); at != std::string::npos; at = log.find(needle, at + 1)) ++n;
    return n;
  }
  std::vector<test_server::Request> StartEvents() {
    std::vector<test_server::Request> out;
    for (const auto& r : server().Requests("/dispatcher.do")) {
      if (r.Param("mod") == "lock_screen") out.push_back(r);
    }
    return out;
  }
  // The queue file's "list" attribute.
  std::string QueueList() const {
    TiXmlDocument document;
    const std::string file = vesk_test::ReadFile(DataFolder() + "dat/report4screen.dat");
    document.Parse(file.c_str(), nullptr, TIXML_ENCODING_LEGACY);
    TiXmlElement* root = document.RootElement();
    TiXmlElement* child = root ? root->FirstChildElement() : nullptr;
    const char* list = child ? child->Attribute("list") : nullptr;
    return list ? list : "<none>";
  }

  test_server::Fixture m_fixture;
  vesk_test::TempDir m_data, m_config, m_run;
};

TEST_F(Screensaver, FullScreenSendsTheStartEvent) {
  server().SetRoute("/dispatcher.do", Reply::Status(200));
  Run({});
  const auto events = StartEvents();
  ASSERT_EQ(events.size(), 1u) << Log();
  const test_server::Request& e = events[0];
  EXPECT_TRUE(e.tls);
  EXPECT_EQ(e.method, "GET");
  const std::pair<const char*, const char*> keys[] = {
      {"logtype", "click"}, {"bid", "22.5.5.5"}, {"cntp", "lock_screen"}, {"cont", "lock_screen"},
      {"lob", ""},          {"label", "btn"},    {"src", "vesk"},         {"termid", "8"},
  };
  for (const auto& [key, value] : keys) EXPECT_EQ(e.Param(key), value) << key;
  EXPECT_EQ(e.query.rfind("time=", 0), 0u) << e.query;
  EXPECT_NE(e.Header("User-Agent").find(" ultotv-pcclient-"), std::string::npos);
  // Sent, so nothing is queued.
  EXPECT_EQ(QueueList(), "<none>");
}

TEST_F(Screensaver, PreviewSendsNoStartEvent) {
  server().SetRoute("/dispatcher.do", Reply::Status(200));
  Run({"/p", "123"});
  EXPECT_NE(Log().find("strHwnd = 123"), std::string::npos) << Log();
  EXPECT_TRUE(StartEvents().empty());
}

TEST_F(Screensaver, AStartEventThatFailedIsSentAgainAtTheNextStart) {
  server().SetRoute("/dispatcher.do", Reply::Status(500));
  Run({});
  const auto failed = StartEvents();
  ASSERT_EQ(failed.size(), 4u) << Log();
  EXPECT_NE(QueueList().find("\"isPost\" : false"), std::string::npos) << QueueList();

  server().ClearRequests();
  server().SetRoute("/dispatcher.do", Reply::Status(200));
  Run({});
  const auto sent = StartEvents();
  ASSERT_EQ(sent.size(), 2u) << Log();
  // One is the first run's request as it was, times included; the other is
  // this run's own.
  const bool firstIsOld = sent[0].query == failed[0].query;
  const auto& old = firstIsOld ? sent[0] : sent[1];
  const auto& fresh = firstIsOld ? sent[1] : sent[0];
  EXPECT_EQ(old.query, failed[0].query);
  EXPECT_NE(fresh.Param("sessionid"), old.Param("sessionid"));
  EXPECT_EQ(QueueList(), "");
}

}  // namespace
