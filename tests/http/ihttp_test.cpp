// The HTTP client against the loopback server: statuses, headers, limits,
// time-outs, downloads, TLS trust, refused addresses and threads.
#include "platform/ihttp/ihttp.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/text/textconv.h"
#include "tests/peers/test_server/test_server.h"
#include "tests/support/test_support.h"

namespace {

using test_server::Reply;

struct GetResult {
  bool returned = false;
  int status = -1;
  std::string body;
};

struct Timeouts {
  int connectMs = 0, requestMs = 0, stallMs = 0;  // 0: the defaults
};

GetResult Get(const std::string& url, Timeouts t = {},
              const std::vector<std::pair<std::string, std::string>>& headers = {}) {
  GetResult r;
  IHttp* http = nullptr;
  if (!CreateInstance(&http, 2)) return r;
  for (const auto& h : headers) http->setHeader(h.first, h.second);
  http->setTimeouts(t.connectMs, t.requestMs, t.stallMs);
  r.body = "left over";
  r.returned = http->get(&r.body, url, 0, 0, 0, 0);
  r.status = http->getErrorCode();
  http->release();
  return r;
}

class Callback : public IHttpCallback {
 public:
  explicit Callback(std::function<bool()> cancel = nullptr) : m_cancel(std::move(cancel)) {}
  void onProgress(unsigned, unsigned, unsigned, unsigned, unsigned, unsigned) override {}
  bool isCancelled() override {
    ++polls;
    return m_cancel && m_cancel();
  }
  void onResult(unsigned result) override { results.push_back(static_cast<int>(result)); }
  std::atomic<int> polls{0};
  std::vector<int> results;

 private:
  std::function<bool()> m_cancel;
};

struct DownloadResult {
  bool ok = false;
  int status = -1;
};

DownloadResult Download(const std::string& url, const std::string& path, Callback* cb,
                        Timeouts t = {}) {
  DownloadResult r;
  IHttp* http = nullptr;
  if (!CreateInstance(&http, 2)) return r;
  if (t.connectMs || t.requestMs || t.stallMs) {
    http->setTimeouts(t.connectMs, t.requestMs, t.stallMs);
  }
  http->setCallback(cb, 0);
  r.ok = http->downloadFile(text::Utf8ToUtf16(url), text::Utf8ToUtf16(path));
  r.status = http->getErrorCode();
  http->release();
  return r;
}

// Polls a condition another thread makes true; bounded, so that a fault
// shows as a failed expectation instead of a hang.
bool WaitUntil(const std::function<bool()>& done) {
  for (int i = 0; i < 20000 && !done(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return done();
}

// Names of everything in a folder, so that a left-over temporary file shows.
std::vector<std::string> Listing(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
    names.push_back(e.path().filename().string());
  }
  return names;
}

class HttpTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(server().Running()); }
  void TearDown() override { server().ReleaseStalls(); }
  test_server::Server& server() { return m_peer.server(); }
  test_server::Fixture m_peer;
  vesk_test::TempDir m_dir;
};

TEST(HttpCreateTest, OnlyKindTwoMakesAnObject) {
  IHttp* http = reinterpret_cast<IHttp*>(0x1);
  EXPECT_FALSE(CreateInstance(&http, 1));
  EXPECT_EQ(http, nullptr);
  EXPECT_FALSE(CreateInstance(&http, 0));
  EXPECT_FALSE(CreateInstance(nullptr, 2));
  ASSERT_TRUE(CreateInstance(&http, 2));
  ASSERT_NE(http, nullptr);
  EXPECT_EQ(http->getErrorCode(), 0);
  http->release();
}

// The status comes back as sent, with the body raw; a redirect is not followed.
TEST_F(HttpTest, StatusAndBodyAsSent) {
  server().SetRoute("/elsewhere", Reply::Status(200, "followed"));
  struct Case {
    Reply reply;
    int status;
    std::string body;
  };
  std::string binary("a\0b\xff\xfe", 5);
  std::vector<Case> cases = {
      {Reply::Status(200, "{\"code\":0}"), 200, "{\"code\":0}"},
      {Reply::Status(200, "壁纸 ok"), 200, "壁纸 ok"},
      {Reply::Status(200, binary), 200, binary},
      {Reply::Status(200, ""), 200, ""},
      {Reply::Status(204, ""), 204, ""},
      {Reply::Status(404, "missing"), 404, "missing"},
      {Reply::Status(500, "broken"), 500, "broken"},
      {Reply::Redirect(302, server().HttpUrl("/elsewhere")), 302, "moved"},
      {Reply::Redirect(301, server().HttpsUrl("/elsewhere")), 301, "moved"},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    server().SetRoute("/s", cases[i].reply);
    GetResult r = Get(server().HttpUrl("/s"));
    EXPECT_TRUE(r.returned);
    EXPECT_EQ(r.status, cases[i].status);
    EXPECT_EQ(r.body, cases[i].body);
  }
  EXPECT_EQ(server().RequestCount("/elsewhere"), 0u);
}

TEST_F(HttpTest, HeadersAreSent) {
  server().SetRoute("/h", Reply::Status(200, "ok"));
  GetResult r = Get(server().HttpUrl("/h"), {},
                    {{"Content-Type", "text/plain"},
                     {"Content-Type", "application/json"},
                     {"User-Agent", "Microsoft Windows 10.0.19045 x64 ultotv-pcclient-1.0_2"},
                     {"X-Injected", "a\r\nX-Evil: 1"},
                     {"X-Bad\nName", "v"}});
  ASSERT_EQ(r.status, 200);
  auto reqs = server().Requests("/h");
  ASSERT_EQ(reqs.size(), 1u);
  const auto& req = reqs[0];
  EXPECT_EQ(req.method, "GET");
  EXPECT_EQ(req.headers.count("Content-Type"), 1u);
  EXPECT_EQ(req.Header("Content-Type"), "application/json");
  EXPECT_EQ(req.Header("User-Agent"), "Microsoft Windows 10.0.19045 x64 ultotv-pcclient-1.0_2");
  EXPECT_EQ(req.Header("X-Injected"), "");
  EXPECT_EQ(req.Header("X-Evil"), "");
  EXPECT_EQ(req.Header("Location"), "");
}

// A runaway answer fails instead of filling memory, with or without a
// Content-Length announcing it; the status then reads 0, never 200.
TEST_F(HttpTest, BodyOverTheCapFails) {
  const size_t cap = static_cast<size_t>(IHttp::kMaxBodyBytes);
  struct Case {
    size_t size;
    bool chunked;
    bool ok;
  };
  for (Case c : {Case{cap, false, true}, Case{cap + 1, false, false}, Case{cap, true, true},
                 Case{cap + 1, true, false}}) {
    SCOPED_TRACE(testing::Message() << c.size << (c.chunked ? " chunked" : ""));
    Reply reply = Reply::Status(200, std::string(c.size, 'x'));
    reply.chunked = c.chunked;
    reply.chunkBytes = c.chunked ? 64 * 1024 : 0;
    server().SetRoute("/big", reply);
    GetResult r = Get(server().HttpUrl("/big"));
    EXPECT_EQ(r.returned, c.ok);
    EXPECT_EQ(r.status, c.ok ? 200 : 0);
    EXPECT_EQ(r.body.size(), c.ok ? c.size : 0u);
  }
}

// A body cut off after its 200 header is a failure, not a short success.
TEST_F(HttpTest, CutOffBodyIsNoSuccess) {
  for (bool chunked : {false, true}) {
    SCOPED_TRACE(chunked);
    Reply reply = Reply::Cut(std::string(4000, 'c'), 1000);
    reply.chunked = chunked;
    server().SetRoute("/cut", reply);
    GetResult r = Get(server().HttpUrl("/cut"));
    EXPECT_FALSE(r.returned);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.body, "");
  }
}

// A stalled server cannot hold a get past its time-outs. Without them the
// stalled body would complete in the end and the get would succeed.
TEST_F(HttpTest, StalledGetEndsAtItsTimeouts) {
  server().SetRoute("/stall", Reply::Stalled(std::string(2000, 's'), 100));
  for (Timeouts t : {Timeouts{1000, 1000, 1000}, Timeouts{1000, 600000, 1000},
                     Timeouts{1000, 1000, 600000}}) {
    SCOPED_TRACE(testing::Message() << t.requestMs << "/" << t.stallMs);
    GetResult r = Get(server().HttpUrl("/stall"), t);
    EXPECT_FALSE(r.returned);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.body, "");
  }
}

// The request time-out bounds the whole exchange, even while bytes keep
// coming; the stall limit alone does not cut a body that keeps coming.
TEST_F(HttpTest, RequestTimeoutBoundsASlowBody) {
  Reply slow = Reply::Status(200, std::string(40, 'w'));
  slow.chunkBytes = 1;
  slow.chunkDelayMs = 100;
  server().SetRoute("/slow", slow);
  GetResult bounded = Get(server().HttpUrl("/slow"), {1000, 1000, 1000});
  EXPECT_FALSE(bounded.returned);
  EXPECT_EQ(bounded.status, 0);
  GetResult patient = Get(server().HttpUrl("/slow"), {1000, 60000, 2000});
  EXPECT_TRUE(patient.returned);
  EXPECT_EQ(patient.status, 200);
  EXPECT_EQ(patient.body, std::string(40, 'w'));
}

TEST_F(HttpTest, ReservedArgumentsMustBeZero) {
  server().SetRoute("/r", Reply::Status(200, "ok"));
  IHttp* http = nullptr;
  ASSERT_TRUE(CreateInstance(&http, 2));
  std::string body;
  EXPECT_FALSE(http->get(&body, server().HttpUrl("/r"), 0, 1, 0, 0));
  EXPECT_EQ(http->getErrorCode(), 0);
  EXPECT_FALSE(http->get(nullptr, server().HttpUrl("/r"), 0, 0, 0, 0));
  EXPECT_TRUE(http->get(&body, server().HttpUrl("/r"), 0, 0, 0, 0));
  EXPECT_EQ(http->getErrorCode(), 200);
  http->release();
  EXPECT_EQ(server().RequestCount("/r"), 1u);
}

// Only http and https: everything else fails before any transfer.
TEST_F(HttpTest, OtherSchemesAreRefused) {
  std::string local = m_dir.file("secret.txt");
  ASSERT_TRUE(vesk_test::WriteFile(local, "local secret"));
  std::string port = std::to_string(server().HttpPort());
  for (const std::string& url :
       {"file://" + local, "FILE://" + local, "ftp://127.0.0.1:" + port + "/x",
       "gopher://127.0.0.1:" + port + "/x", "dict://127.0.0.1:" + port + "/x",
       "127.0.0.1:" + port + "/x", std::string("")}) {
    SCOPED_TRACE(url);
    GetResult r = Get(url);
    EXPECT_FALSE(r.returned);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.body, "");
    Callback cb;
    std::string target = m_dir.file("out.bin");
    EXPECT_FALSE(Download(url, target, &cb).ok);
    EXPECT_FALSE(std::filesystem::exists(target));
  }
  EXPECT_TRUE(server().Requests().empty());
  // Upper-case web schemes are still web schemes.
  server().SetRoute("/x", Reply::Status(200, "ok"));
  EXPECT_EQ(Get("HTTP://127.0.0.1:" + port + "/x").status, 200);
}

// Certificates are checked against the trusted CA, by address and by name.
TEST_F(HttpTest, HttpsTrustsOnlyTheKnownCa) {
  server().SetRoute("/tls", Reply::Status(200, "secure"));
  for (std::string host : {"127.0.0.1", "localhost"}) {
    SCOPED_TRACE(host);
    GetResult r = Get(server().HttpsUrl("/tls", host));
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "secure");
  }
  ASSERT_EQ(server().RequestCount("/tls"), 2u);
  EXPECT_TRUE(server().Requests("/tls")[0].tls);

  m_peer.TrustUnrelatedCa();
  GetResult r = Get(server().HttpsUrl("/tls"));
  EXPECT_FALSE(r.returned);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.body, "");
  Callback cb;
  std::string target = m_dir.file("tls.bin");
  EXPECT_FALSE(Download(server().HttpsUrl("/tls"), target, &cb).ok);
  EXPECT_TRUE(Listing(m_dir.path()).empty());
  EXPECT_EQ(server().RequestCount("/tls"), 2u);

  m_peer.TrustServer();
  EXPECT_EQ(Get(server().HttpsUrl("/tls")).status, 200);
}

// A certificate from the trusted CA but for other names does not pass.
TEST(HttpsNameTest, CertificateForAnotherNameFails) {
  test_server::Fixture peer("DNS:other.example");
  ASSERT_TRUE(peer.server().Running());
  peer.server().SetRoute("/tls", Reply::Status(200, "secure"));
  for (std::string host : {"127.0.0.1", "localhost"}) {
    SCOPED_TRACE(host);
    GetResult r = Get(peer.server().HttpsUrl("/tls", host));
    EXPECT_FALSE(r.returned);
    EXPECT_EQ(r.status, 0);
  }
  EXPECT_EQ(peer.server().RequestCount("/tls"), 0u);
  EXPECT_EQ(Get(peer.server().HttpUrl("/tls")).status, 200);
}

// Blanks and bytes outside ASCII go out percent-encoded; escapes already in
// the address stay as they are.
TEST_F(HttpTest, QueryIsSentPercentEncoded) {
  server().SetRoute("/dispatcher.do", Reply::Status(200, "ok"));
  server().SetRoute("/图片 1.jpg", Reply::Status(200, "img"));
  GetResult r = Get(server().HttpUrl(
      "/dispatcher.do?os=Microsoft Windows 10.0.19045 x64&name=砚舟壁纸&pre=a%26b&tab=\t"));
  ASSERT_EQ(r.status, 200);
  auto reqs = server().Requests("/dispatcher.do");
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].query,
            "os=Microsoft%20Windows%2010.0.19045%20x64&name=%E7%A0%9A%E8%88%9F%E5%A3%81%E7%BA%B8"
            "&pre=a%26b&tab=%09");
  EXPECT_EQ(reqs[0].Param("os"), "Microsoft Windows 10.0.19045 x64");
  EXPECT_EQ(reqs[0].Param("name"), "砚舟壁纸");
  EXPECT_EQ(reqs[0].Param("pre"), "a&b");

  Callback cb;
  std::string target = m_dir.file("图片.jpg");
  EXPECT_TRUE(Download(server().HttpUrl("/图片 1.jpg?k=值 v"), target, &cb).ok);
  EXPECT_EQ(vesk_test::ReadFile(target), "img");
  auto img = server().Requests("/图片 1.jpg");
  ASSERT_EQ(img.size(), 1u);
  EXPECT_EQ(img[0].target, "/%E5%9B%BE%E7%89%87%201.jpg?k=%E5%80%BC%20v");
}

TEST_F(HttpTest, DownloadWritesTheFileOnlyAfterA2xxWithABody) {
  std::string bytes(300000, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
  server().SetRoute("/elsewhere", Reply::Status(200, "followed"));
  struct Case {
    Reply reply;
    bool ok;
  };
  std::vector<Case> cases = {
      {Reply::Status(200, bytes), true},
      // No body is no file: nothing empty is left for a later lookup to take.
      {Reply::Status(200, ""), false},
      {Reply::Status(404, "missing"), false},
      {Reply::Status(500, "broken"), false},
      {Reply::Status(204, ""), false},
      {Reply::Redirect(302, server().HttpUrl("/elsewhere")), false},
      {Reply::Cut(bytes, 100000), false},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    vesk_test::TempDir dir;
    server().SetRoute("/file.jpg", cases[i].reply);
    Callback cb;
    std::string target = dir.file("1234.jpg");
    DownloadResult r = Download(server().HttpUrl("/file.jpg"), target, &cb);
    EXPECT_EQ(r.ok, cases[i].ok);
    EXPECT_EQ(cb.results, std::vector<int>{cases[i].ok ? 1 : 0});
    if (cases[i].ok) {
      EXPECT_EQ(vesk_test::ReadFile(target), cases[i].reply.body);
      EXPECT_EQ(Listing(dir.path()), std::vector<std::string>{"1234.jpg"});
      EXPECT_EQ(r.status, cases[i].reply.status);
    } else {
      EXPECT_TRUE(Listing(dir.path()).empty());
    }
  }
  EXPECT_EQ(server().RequestCount("/elsewhere"), 0u);
}

// A download announced over the size limit fails at once. (The same check
// as a get's stops one without a Content-Length; a test of that here would
// write the whole limit to disk.)
TEST_F(HttpTest, DownloadOverTheCapFails) {
  Reply huge;
  huge.fillerBytes = static_cast<unsigned long long>(IHttp::kMaxDownloadBytes) + 1;
  server().SetRoute("/huge.mp4", huge);
  Callback cb;
  EXPECT_FALSE(Download(server().HttpUrl("/huge.mp4"), m_dir.file("huge.mp4"), &cb).ok);
  EXPECT_TRUE(Listing(m_dir.path()).empty());
  // A failure's answer is not kept, and reading it is bounded too.
  Reply error;
  error.status = 500;
  error.fillerBytes = static_cast<unsigned long long>(IHttp::kMaxBodyBytes) * 4;
  error.chunked = true;
  server().SetRoute("/huge.mp4", error);
  DownloadResult r = Download(server().HttpUrl("/huge.mp4"), m_dir.file("huge.mp4"), &cb);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(Listing(m_dir.path()).empty());
}

// A file already at the target is replaced by a good download and left as
// it was by a failed one.
TEST_F(HttpTest, DownloadOverAnExistingFile) {
  std::string target = m_dir.file("old.png");
  ASSERT_TRUE(vesk_test::WriteFile(target, "old"));
  Callback cb;
  server().SetRoute("/new.png", Reply::Status(500, "no"));
  EXPECT_FALSE(Download(server().HttpUrl("/new.png"), target, &cb).ok);
  EXPECT_EQ(vesk_test::ReadFile(target), "old");
  server().SetRoute("/new.png", Reply::Status(200, "new"));
  EXPECT_TRUE(Download(server().HttpUrl("/new.png"), target, &cb).ok);
  EXPECT_EQ(vesk_test::ReadFile(target), "new");
  EXPECT_EQ(Listing(m_dir.path()), std::vector<std::string>{"old.png"});
}

TEST_F(HttpTest, DownloadIntoAMissingFolderFails) {
  server().SetRoute("/a.jpg", Reply::Status(200, "a"));
  Callback cb;
  EXPECT_FALSE(Download(server().HttpUrl("/a.jpg"), m_dir.file("no/such/a.jpg"), &cb).ok);
  EXPECT_FALSE(Download(server().HttpUrl("/a.jpg"), "", &cb).ok);
  EXPECT_TRUE(Listing(m_dir.path()).empty());
}

// A cancel during a stalled body ends the download; without the cancel the
// body would complete and the download succeed.
TEST_F(HttpTest, CancelEndsAStalledDownloadWithoutAFile) {
  server().SetRoute("/wp.mp4", Reply::Stalled(std::string(100000, 'v'), 5000));
  Callback cb([this] { return server().HasStalled("/wp.mp4"); });
  std::string target = m_dir.file("wp.mp4");
  DownloadResult r = Download(server().HttpUrl("/wp.mp4"), target, &cb);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(server().HasStalled("/wp.mp4"));
  EXPECT_TRUE(Listing(m_dir.path()).empty());
  EXPECT_EQ(cb.results, std::vector<int>{0});
}

// A name that never resolves (the name server hears the question and never
// answers): a cancel ends the request at once, without waiting for the
// system's resolver to give up.
TEST(HttpResolveTest, ACancelEndsARequestWhoseNameNeverResolves) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give this test a resolv.conf of its own";
  const int dns = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(dns, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(53);
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(dns, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) {
    close(dns);
    GTEST_SKIP() << "port 53 of 127.0.0.1 is taken";
  }
  vesk_test::TempDir dir;
  const std::string conf = dir.file("resolv.conf");
  ASSERT_TRUE(vesk_test::WriteFile(conf, "nameserver 127.0.0.1\noptions timeout:5 attempts:1\n"));
  // This thread's own mounts: the resolver threads it starts inherit them.
  ASSERT_EQ(unshare(CLONE_NEWNS), 0);
  ASSERT_EQ(mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0);
  ASSERT_EQ(mount(conf.c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr), 0);
  std::atomic<bool> cancel{false};
  Callback cb([&] { return cancel.load(); });
  std::thread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    cancel = true;
  });
  const auto start = std::chrono::steady_clock::now();
  DownloadResult r = Download("http://never.resolves.invalid/wp.jpg", dir.file("wp.jpg"), &cb);
  const auto took = std::chrono::steady_clock::now() - start;
  canceller.join();
  umount("/etc/resolv.conf");
  close(dns);
  EXPECT_FALSE(r.ok);
  EXPECT_LT(took, std::chrono::milliseconds(1500));
}

TEST_F(HttpTest, CancelledBeforeTheStartSendsNothing) {
  server().SetRoute("/wp.jpg", Reply::Status(200, "x"));
  Callback cb([] { return true; });
  EXPECT_FALSE(Download(server().HttpUrl("/wp.jpg"), m_dir.file("wp.jpg"), &cb).ok);
  EXPECT_EQ(server().RequestCount("/wp.jpg"), 0u);
  EXPECT_TRUE(Listing(m_dir.path()).empty());
}

// A download that stops receiving ends at the stall limit.
TEST_F(HttpTest, StalledDownloadEndsWithoutAFile) {
  server().SetRoute("/stuck.jpg", Reply::Stalled(std::string(100000, 'j'), 1000));
  Callback cb;
  DownloadResult r = Download(server().HttpsUrl("/stuck.jpg"), m_dir.file("stuck.jpg"), &cb,
                              {1000, 1000, 1000});
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(Listing(m_dir.path()).empty());
}

// Objects on different threads work at the same time: gets on several
// threads go on while another thread's download is held by a stall.
TEST_F(HttpTest, ObjectsOnDifferentThreadsWorkTogether) {
  server().SetRoute("/held.mp4", Reply::Stalled(std::string(50000, 'h'), 10));
  std::atomic<bool> cancel{false};
  DownloadResult held;
  std::thread downloader([&] {
    Callback cb([&] { return cancel.load(); });
    held = Download(server().HttpUrl("/held.mp4"), m_dir.file("held.mp4"), &cb);
  });

  ASSERT_TRUE(WaitUntil([this] { return server().HasStalled("/held.mp4"); }));

  constexpr int kThreads = 4, kRounds = 10;
  for (int t = 0; t < kThreads; ++t) {
    server().SetRoute("/t" + std::to_string(t), Reply::Status(200, "body " + std::to_string(t)));
  }
  std::vector<int> good(kThreads, 0);
  std::vector<std::thread> workers;
  for (int t = 0; t < kThreads; ++t) {
    workers.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        std::string path = "/t" + std::to_string(t);
        GetResult r = Get(t % 2 ? server().HttpsUrl(path) : server().HttpUrl(path), {},
                          {{"User-Agent", "thread " + std::to_string(t)}});
        if (r.status == 200 && r.body == "body " + std::to_string(t)) ++good[t];
      }
    });
  }
  for (auto& w : workers) w.join();
  cancel = true;
  downloader.join();

  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(good[t], kRounds) << t;
    for (const auto& req : server().Requests("/t" + std::to_string(t))) {
      EXPECT_EQ(req.Header("User-Agent"), "thread " + std::to_string(t));
    }
  }
  EXPECT_FALSE(held.ok);
  EXPECT_FALSE(std::filesystem::exists(m_dir.file("held.mp4")));
}

}  // namespace
