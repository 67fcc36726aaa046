// The loopback server's scripting, seen through the HTTP client.
#include "tests/peers/test_server/test_server.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/ihttp/ihttp.h"
#include "tests/support/test_support.h"

namespace {

using test_server::Reply;

std::pair<int, std::string> Fetch(const std::string& url) {
  IHttp* http = nullptr;
  if (!CreateInstance(&http, 2)) return {-1, ""};
  std::string body;
  http->get(&body, url, 0, 0, 0, 0);
  int status = http->getErrorCode();
  http->release();
  return {status, body};
}

TEST(TestServerTest, RepliesInOrderThenTheLastRepeats) {
  test_server::Fixture peer;
  auto& s = peer.server();
  s.SetRoute("/seq", {Reply::Status(500, "a"), Reply::Status(204), Reply::Status(200, "c")});
  std::vector<std::pair<int, std::string>> got;
  for (int i = 0; i < 4; ++i) got.push_back(Fetch(s.HttpUrl("/seq?n=" + std::to_string(i))));
  std::vector<std::pair<int, std::string>> want = {{500, "a"}, {204, ""}, {200, "c"}, {200, "c"}};
  EXPECT_EQ(got, want);
  auto reqs = s.Requests("/seq");
  ASSERT_EQ(reqs.size(), 4u);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(reqs[i].Param("n"), std::to_string(i));
  // Setting a route again starts its sequence over.
  s.SetRoute("/seq", {Reply::Status(404), Reply::Status(200, "again")});
  EXPECT_EQ(Fetch(s.HttpsUrl("/seq")).first, 404);
}

TEST(TestServerTest, HandlersFallbackAndRecord) {
  test_server::Fixture peer;
  auto& s = peer.server();
  s.SetHandler("/list", [](const test_server::Request& r) {
    return Reply::Status(200, "page " + r.Param("pageNo"));
  });
  EXPECT_EQ(Fetch(s.HttpsUrl("/list?pageNo=2")), std::make_pair(200, std::string("page 2")));
  EXPECT_EQ(Fetch(s.HttpUrl("/nothing")).first, 404);
  s.SetFallback(Reply::Status(200, "{}"));
  EXPECT_EQ(Fetch(s.HttpUrl("/nothing")), std::make_pair(200, std::string("{}")));
  s.ServeBytes("/icon.png", std::string("\x89PNG\0", 5), "image/png");
  EXPECT_EQ(Fetch(s.HttpUrl("/icon.png")).second, std::string("\x89PNG\0", 5));

  auto all = s.Requests();
  ASSERT_EQ(all.size(), 4u);
  EXPECT_TRUE(all[0].tls);
  EXPECT_EQ(all[0].path, "/list");
  EXPECT_EQ(all[0].query, "pageNo=2");
  EXPECT_FALSE(all[1].tls);
  EXPECT_EQ(all[1].target, "/nothing");
  s.ClearRequests();
  EXPECT_TRUE(s.Requests().empty());
}

TEST(TestServerTest, FixtureSetsAndRestoresTheCaFile) {
  setenv("SSL_CERT_FILE", "/before", 1);
  std::string pem;
  {
    test_server::Fixture peer;
    EXPECT_EQ(std::string(getenv("SSL_CERT_FILE")), peer.CaFile());
    pem = peer.server().CaPem();
    EXPECT_NE(pem.find("BEGIN CERTIFICATE"), std::string::npos);
    std::string other = test_server::MakeUnrelatedCaPem();
    EXPECT_NE(other.find("BEGIN CERTIFICATE"), std::string::npos);
    EXPECT_NE(other, pem);
  }
  EXPECT_EQ(std::string(getenv("SSL_CERT_FILE")), "/before");
  unsetenv("SSL_CERT_FILE");
  {
    test_server::Fixture peer;
    EXPECT_NE(peer.server().CaPem(), pem);  // a fresh certificate each time
  }
  EXPECT_EQ(getenv("SSL_CERT_FILE"), nullptr);
}

// The program form starts both listeners, writes its CA, and ends by itself.
TEST(TestServerProgramTest, StartsWritesItsCaAndEnds) {
  vesk_test::TempDir dir;
  std::string exe = std::string(VESK_TEST_EXE_DIR) + "/test_server";
  vesk_test::RunResult run = vesk_test::RunProgram(
      exe, {"--seconds", "0", "--ca-out", dir.file("ca.pem"), "--status", "/x=503"}, {});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_NE(run.out.find("http_port="), std::string::npos);
  EXPECT_NE(run.out.find(" https_port="), std::string::npos);
  EXPECT_NE(vesk_test::ReadFile(dir.file("ca.pem")).find("BEGIN CERTIFICATE"), std::string::npos);

  for (std::vector<std::string> bad : {std::vector<std::string>{"--seconds"},
                                       {"--status", "x=503"},
                                       {"--serve", "/a=" + dir.file("missing")},
                                       {"--port", "80"}}) {
    EXPECT_NE(vesk_test::RunProgram(exe, bad, {}).exitCode, 0) << bad[0];
  }
}

}  // namespace
