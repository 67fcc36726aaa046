// Sending with the queue as fall-back, the re-send pass at start, and a
// process killed while it rewrites the queue file.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "VeskScreenSaver/Utils.h"
#include "VeskScreenSaver/report/VeskReportStorage.h"
#include "platform/fs/fs.h"
#include "report_module/ReportSettings.h"
#include "report_module/VeskReportModule.h"
#include "tests/support/screen_log.h"
#include "tests/report/report_env.h"
#include "tests/support/test_support.h"

namespace {

using report_test::Endpoint;
using report_test::Server;
using test_server::Reply;

std::string Item(const std::string& data, const std::string& url, const char* isPost = "false") {
  return "{\"data\":\"" + data + "\",\"isPost\":" + isPost + ",\"url\":\"" + url + "\"}";
}

std::string QueueFile(const std::vector<std::string>& items) {
  std::string json = "[";
  for (size_t i = 0; i < items.size(); ++i) json += (i ? "," : "") + items[i];
  json += "]";
  return report_test::QueueFileText(json);
}

std::vector<std::string> Queued() {
  VeskReportStorage reloaded(VeskReportStorage::GetInstance()->path());
  reloaded.load();
  std::vector<std::string> out;
  for (const ReportItem& item : reloaded.items()) out.push_back(item.data);
  return out;
}

std::vector<std::string> Received() {
  std::vector<std::string> out;
  for (const auto& r : Server().Requests()) out.push_back(r.path + "?" + r.query);
  return out;
}

class Queue : public ::testing::Test {
 protected:
  void SetUp() override {
    report_test::ResetQueue();
    ReportSettings::retryCount = 3;
    Server().SetRoute("/dispatcher.do", Reply::Status(200));
  }
  void TearDown() override {
    Utils::m_bExiting = false;
    report_test::ResetQueue();
  }
  // A start: the file is loaded and its re-send pass runs on thread 5.
  void Start(const std::string& file) {
    report_test::ResetQueue();
    VeskReportStorage* storage = VeskReportStorage::GetInstance();
    ASSERT_TRUE(vesk_test::WriteFile(storage->path(), file));
    report_test::ReportThread thread5;
    storage->createFile();
    storage->load();
    thread5.Finish();
  }
};

TEST_F(Queue, AFailedSendIsQueuedWithItsWholeQuery) {
  struct Case {
    int status;
    size_t requests;
    std::vector<std::string> queued;
  } cases[] = {{200, 1, {}}, {500, 4, {"time=1&a=1&logtype=click"}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    report_test::ResetQueue();
    Server().SetRoute("/dispatcher.do", Reply::Status(c.status));
    VeskReportStorage::GetInstance()->createFile();
    VeskReportStorage::GetInstance()->load();
    EXPECT_TRUE(VeskReportModule().sendReport(Endpoint(), "logtype=click", "time=1&a=1&"));
    ASSERT_EQ(Server().RequestCount("/dispatcher.do"), c.requests);
    EXPECT_EQ(Server().Requests().front().query, "time=1&a=1&logtype=click");
    EXPECT_EQ(Queued(), c.queued);
    for (const ReportItem& item : VeskReportStorage::GetInstance()->items()) {
      EXPECT_EQ(item.url, Endpoint());
      EXPECT_FALSE(item.isPost);
    }
  }
}

TEST_F(Queue, TheNextStartResendsAndRemovesWhatSucceeds) {
  Server().SetHandler("/dispatcher.do", [](const test_server::Request& r) {
    return Reply::Status(r.Param("n") == "2" ? 500 : 200);
  });
  Start(QueueFile({Item("n=1", Endpoint()), Item("n=2", Endpoint()), Item("n=3", Endpoint())}));
  EXPECT_EQ(Received(), (std::vector<std::string>{"/dispatcher.do?n=1", "/dispatcher.do?n=2",
                                                  "/dispatcher.do?n=2", "/dispatcher.do?n=2",
                                                  "/dispatcher.do?n=2", "/dispatcher.do?n=3"}));
  EXPECT_EQ(Queued(), std::vector<std::string>{"n=2"});

  // The start after that sends what is left, once more with its first query.
  const std::string left = vesk_test::ReadFile(VeskReportStorage::GetInstance()->path());
  Server().SetRoute("/dispatcher.do", Reply::Status(200));
  Start(left);
  EXPECT_EQ(Received(), std::vector<std::string>{"/dispatcher.do?n=2"});
  EXPECT_EQ(Queued(), std::vector<std::string>{});
}

TEST_F(Queue, OnlyTheStatisticsEndpointGetsResends) {
  const size_t mark = vesk_test::LogMark();
  const std::string plain = Server().HttpUrl("/dispatcher.do");
  const std::string byName = Server().HttpsUrl("/dispatcher.do", "localhost");
  const std::string otherPath = Server().HttpsUrl("/elsewhere");
  Start(QueueFile({Item("n=1", plain), Item("n=2", Endpoint()), Item("n=3", byName),
                   Item("n=4", otherPath), Item("n=5", "file:///etc/passwd")}));
  EXPECT_EQ(Received(), std::vector<std::string>{"/dispatcher.do?n=2"});
  // Dropped, not kept for ever.
  EXPECT_EQ(Queued(), std::vector<std::string>{});
  const std::string log = vesk_test::LogSince(mark);
  for (const std::string& url : {plain, byName, otherPath, std::string("file:///etc/passwd")}) {
    EXPECT_NE(log.find("queued report to " + url + " dropped"), std::string::npos) << url << log;
  }
}

TEST_F(Queue, DroppingAForeignItemRemovesThatItem) {
  Server().SetRoute("/dispatcher.do", Reply::Status(500));
  const std::string foreign = Server().HttpUrl("/dispatcher.do");
  // The same data as a request that fails again and has to stay.
  Start(QueueFile({Item("n=1", Endpoint()), Item("n=1", foreign)}));
  VeskReportStorage reloaded(VeskReportStorage::GetInstance()->path());
  reloaded.load();
  const std::vector<ReportItem> left = reloaded.items();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].data, "n=1");
  EXPECT_EQ(left[0].url, Endpoint());
}

TEST_F(Queue, PostItemsAndOddTypesAreNeverSentAsTheyAre) {
  // isPost as a string must not stop the pass; a POST item is passed over
  // and kept.
  Start(QueueFile({Item("n=1", Endpoint(), "true"), Item("n=2", Endpoint(), "\"yes\""),
                   Item("n=3", Endpoint(), "7")}));
  EXPECT_EQ(Received(), std::vector<std::string>{"/dispatcher.do?n=2"});
  EXPECT_EQ(Queued(), (std::vector<std::string>{"n=1", "n=3"}));
}

TEST_F(Queue, AQuitDuringThePassKeepsTheRest) {
  Server().OnRequest([](const test_server::Request&) { Utils::m_bExiting = true; });
  Start(QueueFile({Item("n=1", Endpoint()), Item("n=2", Endpoint()), Item("n=3", Endpoint())}));
  Server().OnRequest(nullptr);
  EXPECT_EQ(Received(), std::vector<std::string>{"/dispatcher.do?n=1"});
  // The request under way is cut off before its answer is read, so it stays
  // queued with the rest.
  EXPECT_EQ(Queued(), (std::vector<std::string>{"n=1", "n=2", "n=3"}));
  EXPECT_FALSE(VeskReportModule().resendReports("[" + Item("n=9", Endpoint()) + "]"));
  EXPECT_EQ(Server().RequestCount("/dispatcher.do"), 1u);
}

// How many times a file was written since the counter was made: every
// write of the queue makes a temporary file of its own beside it, named
// after it (each replacement of the file itself would not do: the system may
// report several in a row as one).
class Writes {
 public:
  explicit Writes(const std::string& file)
      : m_prefix(std::filesystem::path(file).filename().string() + ".tmp."),
        m_fd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    EXPECT_GE(m_fd, 0);
    EXPECT_GE(inotify_add_watch(m_fd, std::filesystem::path(file).parent_path().c_str(), IN_CREATE),
              0);
  }
  ~Writes() { close(m_fd); }
  int Count() {
    alignas(inotify_event) char buffer[64 * 1024];
    for (;;) {
      const ssize_t n = read(m_fd, buffer, sizeof(buffer));
      if (n <= 0) return m_count;
      for (ssize_t at = 0; at < n;) {
        const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
        if (e->mask & IN_Q_OVERFLOW) m_count += 1 << 20;
        if (e->len > 0 && std::string(e->name).rfind(m_prefix, 0) == 0) ++m_count;
        at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
      }
    }
  }

 private:
  std::string m_prefix;
  int m_fd;
  int m_count = 0;
};

TEST_F(Queue, APassRewritesTheFileAboutOnceASecond) {
  // Items answered with success, and items for a foreign address that are
  // dropped without a request (a damaged or planted file may hold any
  // number of them).
  struct Case {
    const char* name;
    int count;
    bool foreign;
  } cases[] = {{"items sent", 500, false}, {"foreign items dropped", 20000, true}};
  const std::string foreign = Server().HttpUrl("/dispatcher.do");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> items;
    for (int i = 0; i < c.count; ++i) {
      items.push_back(Item("n=" + std::to_string(i), c.foreign ? foreign : Endpoint()));
    }
    report_test::ResetQueue();
    VeskReportStorage* storage = VeskReportStorage::GetInstance();
    ASSERT_TRUE(vesk_test::WriteFile(storage->path(), QueueFile(items)));
    Writes writes(storage->path());
    const auto start = std::chrono::steady_clock::now();
    {
      report_test::ReportThread thread5;
      // A pass that runs far too long is stopped.
      std::atomic<bool> ended{false};
      std::thread watchdog([&] {
        if (!vesk_test::WaitUntil([&] { return ended.load(); }, 30000)) Utils::m_bExiting = true;
      });
      storage->createFile();
      storage->load();
      thread5.Finish();
      ended = true;
      watchdog.join();
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    Utils::m_bExiting = false;
    // Writing the file after each item took hours for the foreign ones.
    if (c.foreign) {
      EXPECT_LT(seconds, 20.0);
    }
    EXPECT_EQ(Server().RequestCount("/dispatcher.do"),
              c.foreign ? 0u : static_cast<size_t>(c.count));
    EXPECT_EQ(Queued(), std::vector<std::string>{});
    const int count = writes.Count();
    EXPECT_GE(count, 1) << "the end of the pass writes what it removed";
    EXPECT_LE(count, 2 + static_cast<int>(seconds)) << "in " << seconds << " s";
  }
}

TEST_F(Queue, ResendOfTextThatIsNoQueue) {
  for (const char* text : {"", "not json", "{\"a\":1}", "[1,2]", "[[[[[[[[[[[[[[[[[[[[[["}) {
    SCOPED_TRACE(text);
    EXPECT_TRUE(VeskReportModule().resendReports(text));
  }
  EXPECT_TRUE(Server().Requests().empty());
}

// The queue file after the writer was killed at several points: everything
// it had finished adding is there, and the file loads.
TEST(QueueFile, AKillDuringARewriteLosesNothing) {
  for (int killAfter : {1, 6, 19, 40}) {
    SCOPED_TRACE(killAfter);
    vesk_test::TempDir dir;
    const std::string file = dir.file("dat/report4screen.dat");
    const std::string acks = dir.file("acks");
    auto count = [&] {
      const std::string text = vesk_test::ReadFile(acks);
      return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
    };
    vesk_test::RunProgram(QUEUE_WRITER, {file, acks, "100000"}, {}, 60000, [&](int pid) {
      vesk_test::WaitUntil([&] { return count() >= killAfter; }, 30000);
      kill(pid, SIGKILL);
    });
    const int done = count();
    ASSERT_GE(done, killAfter);
    VeskReportStorage storage(file);
    storage.load();
    EXPECT_FALSE(std::filesystem::exists(file + ".bak"));
    const std::vector<ReportItem> items = storage.items();
    ASSERT_GE(static_cast<int>(items.size()), done);
    ASSERT_LE(static_cast<int>(items.size()), done + 1);
    for (int i = 0; i < static_cast<int>(items.size()); ++i) {
      EXPECT_EQ(items[i].data.substr(0, items[i].data.find('&')), "n=" + std::to_string(i + 1));
    }
  }
}

}  // namespace
