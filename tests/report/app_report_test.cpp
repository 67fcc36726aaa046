// The built screensaver with its statistics host pointed at the loopback
// server: the start event, its absence in preview, and the queue across two
// starts.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <json/json.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <tinyxml.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <set>

#include <chrono>
#include <functional>
#include <map>
#include <optional>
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

  // Runs the screensaver until its start-up is through and done() holds,
  // then ends it.
  void Run(const std::vector<std::string>& args, std::function<bool()> done = [] { return true; }) {
    const std::map<std::string, std::string> env = {
        {"XDG_DATA_HOME", m_data.path()},
        {"XDG_CONFIG_HOME", m_config.path()},
        {"XDG_RUNTIME_DIR", m_run.path()},
        {"DISPLAY", ""},
        {"WAYLAND_DISPLAY", ""},
        {"VESK_HOSTS", "stat=127.0.0.1:" + std::to_string(server().HttpsPort())},
    };
    const size_t before = Count("cleanup end");
    auto r = vesk_test::RunScreensaver(args, env, 60000, [&](int pid) {
      for (int i = 0; i < 2000 && (Count("create pipe") <= before || !done()); ++i) {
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
  // The answer is read a moment after the server has the request; an end
  // before that keeps the event queued for the next start.
  std::optional<std::chrono::steady_clock::time_point> seen;
  Run({}, [&] {
    if (StartEvents().empty()) return false;
    if (!seen) seen = std::chrono::steady_clock::now();
    return std::chrono::steady_clock::now() - *seen > std::chrono::milliseconds(300);
  });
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
  Run({}, [&] { return StartEvents().size() == 4 && QueueList() != "<none>"; });
  const auto failed = StartEvents();
  ASSERT_EQ(failed.size(), 4u) << Log();
  EXPECT_NE(QueueList().find("\"isPost\" : false"), std::string::npos) << QueueList();

  server().ClearRequests();
  server().SetRoute("/dispatcher.do", Reply::Status(200));
  Run({}, [&] { return StartEvents().size() == 2 && QueueList() == ""; });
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

namespace {

// A loopback port that takes connections and never says a word.
class SilentServer {
 public:
  SilentServer() {
    m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (bind(m_fd, reinterpret_cast<sockaddr*>(&addr), len) == 0 && listen(m_fd, 64) == 0 &&
        getsockname(m_fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
      m_port = ntohs(addr.sin_port);
    }
  }
  ~SilentServer() { close(m_fd); }
  int port() const { return m_port; }
  // True once a client has connected (it waits unanswered in the backlog).
  bool Connected(int timeoutMs) const {
    pollfd p{m_fd, POLLIN, 0};
    return poll(&p, 1, timeoutMs) > 0;
  }

 private:
  int m_fd = -1;
  int m_port = 0;
};

TEST(ScreensaverEnd, WithinTwoSecondsOfTerminateWhateverTheNetworkDoesAndTheQueueKept) {
  SilentServer silent;
  ASSERT_GT(silent.port(), 0);
  vesk_test::TempDir data;
  const std::string endpoint =
      "https://127.0.0.1:" + std::to_string(silent.port()) + "/dispatcher.do";
  // A full queue left by earlier runs, for the re-send pass at start.
  Json::Value items(Json::arrayValue);
  for (int i = 1; i <= 1000; ++i) {
    Json::Value item;
    item["data"] = "queued=" + std::to_string(i);
    item["isPost"] = false;
    item["url"] = endpoint;
    items.append(item);
  }
  TiXmlDocument document;
  auto* root = new TiXmlElement("report");
  auto* child = new TiXmlElement("report");
  child->SetAttribute("list", Json::StyledWriter().write(items).c_str());
  root->LinkEndChild(child);
  document.LinkEndChild(root);
  const std::string queueFile = data.path() + "/砚舟壁纸/VOROZUZ/dat/report4screen.dat";
  TiXmlPrinter printer;
  document.Accept(&printer);
  ASSERT_TRUE(vesk_test::WriteFile(queueFile, printer.CStr()));

  std::atomic<int64_t> terminatedAt{0};
  const std::string logFile = data.path() + "/砚舟壁纸/VOROZUZ/logs/screen.dat";
  auto r = vesk_test::RunScreensaver(
      {}, {{"XDG_DATA_HOME", data.path()}, {"VESK_HOSTS", "stat=127.0.0.1:" + std::to_string(silent.port())}},
      15000, [&](int pid) {
        // Once a request hangs on the silent server and the start-up is through.
        silent.Connected(10000);
        for (int i = 0; i < 1000; ++i) {
          if (vesk_test::ReadFile(logFile).find("create pipe") != std::string::npos) break;
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        terminatedAt = std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::steady_clock::now().time_since_epoch())
                           .count();
        kill(pid, SIGTERM);
      });
  const int64_t endedAt = std::chrono::duration_cast<std::chrono::milliseconds>(
                              std::chrono::steady_clock::now().time_since_epoch())
                              .count();
  ASSERT_EQ(r.exitCode, 0) << vesk_test::ReadFile(logFile);
  EXPECT_LE(endedAt - terminatedAt, 2000);
  EXPECT_NE(vesk_test::ReadFile(logFile).find("cleanup end"), std::string::npos);

  // Nothing was sent, so the queue keeps what it held (the cap lets the
  // start event of this run push out at most the oldest) and the start event.
  TiXmlDocument after;
  ASSERT_TRUE(after.LoadFile(queueFile.c_str()));
  TiXmlElement* list = after.RootElement() ? after.RootElement()->FirstChildElement() : nullptr;
  ASSERT_NE(list, nullptr);
  Json::Value kept;
  ASSERT_TRUE(Json::Reader().parse(list->Attribute("list") ? list->Attribute("list") : "", kept));
  std::set<std::string> datas;
  for (const Json::Value& item : kept) datas.insert(item["data"].asString());
  for (int i = 2; i <= 1000; ++i) EXPECT_TRUE(datas.count("queued=" + std::to_string(i))) << i;
  EXPECT_TRUE(std::any_of(datas.begin(), datas.end(), [](const std::string& d) {
    return d.find("mod=lock_screen") != std::string::npos;
  }));
}

}  // namespace
