/*
 * Tests VeskReportModule's report and httpGet against a local test server. They check how many
 * requests go out, that only a 200 reply counts as success, how failed attempts are logged, and
 * how the quit flag cuts retries short. They also check the request headers, the conversion of a
 * reply body into the ANSI code page, and the refusal of an untrusted certificate. The fixture
 * resets the shared static settings before each test, because the module reads them and some tests
 * change them.
 */
#include <gtest/gtest.h>

#include <thread>

#include "VeskScreenSaver/Utils.h"
#include "platform/text/textconv.h"
#include "report_module/ReportSettings.h"
#include "report_module/VeskReportModule.h"
#include "tests/support/screen_log.h"
#include "tests/peers/test_server/test_server.h"

namespace {

using test_server::Reply;

class ReportModule : public ::testing::Test {
 protected:
  // Utils::m_bExiting and the ReportSettings values are statics shared with every module.
  // Resetting them here keeps a test that sets the quit flag from affecting the next one.
  void SetUp() override {
    ASSERT_TRUE(m_fixture.server().Running());
    Utils::m_bExiting = false;
    ReportSettings::retryCount = 3;
    ReportSettings::timeoutA = 3000;
    ReportSettings::timeoutB = 3000;
  }
  void TearDown() override { Utils::m_bExiting = false; }
  test_server::Server& server() { return m_fixture.server(); }
  test_server::Fixture m_fixture;
};

// `retries` counts extra attempts. For example, one 500 reply served to every attempt with 3
// retries gives 4 requests and 3 log lines, since the last failure is not logged. With 500, 404
// and then 200, the third request succeeds, leaving 3 requests and 2 log lines. A 204 or a 302
// fails without a retry when retries is 0.
TEST_F(ReportModule, OnlyA200CountsAndEveryFailedAttemptButTheLastIsLogged) {
  struct Case {
    std::vector<Reply> replies;
    int retries;
    bool ok;
    size_t requests;
    size_t logLines;
  } cases[] = {
      {{Reply::Status(200)}, 3, true, 1, 0},
      {{Reply::Status(500)}, 3, false, 4, 3},
      {{Reply::Status(500)}, 0, false, 1, 0},
      {{Reply::Status(204)}, 0, false, 1, 0},
      {{Reply::Redirect(302, "/elsewhere")}, 0, false, 1, 0},
      {{Reply::Status(500), Reply::Status(404), Reply::Status(200)}, 3, true, 3, 2},
  };
  for (const Case& c : cases) {
    server().SetRoute("/dispatcher.do", c.replies);
    server().ClearRequests();
    const size_t mark = vesk_test::LogMark();
    VeskReportModule module;
    EXPECT_EQ(module.report(server().HttpsUrl("/dispatcher.do"), "a=1&b=2", c.retries), c.ok);
    EXPECT_EQ(server().RequestCount("/dispatcher.do"), c.requests);
    const std::string log = vesk_test::LogSince(mark);
    size_t lines = 0;
    // Counts occurrences by restarting the search one character past each hit.
    for (size_t p = 0; (p = log.find("report GetErrorCode=", p)) != std::string::npos; ++p) ++lines;
    EXPECT_EQ(lines, c.logLines) << log;
    if (c.logLines) {
      EXPECT_NE(log.find("[VeskReportModule::report:"), std::string::npos);
      // The logged reportData joins the URL and the query with '?'.
      EXPECT_NE(log.find("reportData=" + server().HttpsUrl("/dispatcher.do") + "?a=1&b=2"),
                std::string::npos)
          << log;
    }
  }
}

TEST_F(ReportModule, HeadersAndAnEmptyQueryWithoutQuestionMark) {
  server().SetRoute("/dispatcher.do", {Reply::Status(200)});
  VeskReportModule module;
  // With an empty query, the target carries no '?'.
  ASSERT_TRUE(module.report(server().HttpsUrl("/dispatcher.do"), "", 0));
  auto requests = server().Requests("/dispatcher.do");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target, "/dispatcher.do");
  EXPECT_EQ(requests[0].Header("Content-Type"), "application/json");
  EXPECT_EQ(requests[0].Header("User-Agent"), VeskReportModule::userAgent());
  EXPECT_NE(VeskReportModule::userAgent().find(" ultotv-pcclient-"), std::string::npos);
}

// The handler raises the quit flag while answering the second request. The retry loop then stops
// at 2 requests instead of 4, and a later call made while quitting sends nothing.
TEST_F(ReportModule, QuittingStopsTheRetries) {
  int seen = 0;
  server().SetHandler("/dispatcher.do", [&](const test_server::Request&) {
    if (++seen == 2) Utils::m_bExiting = true;
    return Reply::Status(500);
  });
  VeskReportModule module;
  EXPECT_FALSE(module.report(server().HttpsUrl("/dispatcher.do"), "x=1", 3));
  EXPECT_EQ(server().RequestCount("/dispatcher.do"), 2u);
  // Already quitting: no request at all.
  EXPECT_FALSE(module.report(server().HttpsUrl("/dispatcher.do"), "x=1", 3));
  EXPECT_EQ(server().RequestCount("/dispatcher.do"), 2u);
}

TEST_F(ReportModule, HttpGetRetriesAndHandsBackTheBodyInTheAnsiCodePage) {
  server().SetRoute("/list", {Reply::Status(500), Reply::Status(200, "{\"title\":\"砚舟壁纸\"}")});
  VeskReportModule module;
  std::string body = "untouched";
  // With 0 retries, the first call meets the queued 500 and returns false, leaving `body`
  // untouched. The second call gets the queued 200.
  EXPECT_FALSE(module.httpGet(server().HttpsUrl("/list"), body, 0, 3000, 3000));
  EXPECT_EQ(body, "untouched");
  EXPECT_TRUE(module.httpGet(server().HttpsUrl("/list"), body, 0, 3000, 3000));
  EXPECT_EQ(body, "{\"title\":\"砚舟壁纸\"}");

  // One retry covers one failure; a code page without the characters gets '?'.
  server().SetRoute("/list", {Reply::Status(503), Reply::Status(200, "砚舟")});
  text::SetAnsiCodePage("ISO-8859-1");
  // One retry covers the queued 503, over plain HTTP this time.
  EXPECT_TRUE(module.httpGet(server().HttpUrl("/list"), body, 1, 1500, 1500));
  text::SetAnsiCodePage("UTF-8");
  EXPECT_EQ(body, "??");
}

TEST_F(ReportModule, HttpGetFailsOnAnUntrustedCertificate) {
  server().SetRoute("/list", {Reply::Status(200, "{}")});
  // With only an unrelated CA trusted, the handshake fails before any request reaches the route,
  // so the server counts 0 requests.
  m_fixture.TrustUnrelatedCa();
  VeskReportModule module;
  std::string body;
  EXPECT_FALSE(module.httpGet(server().HttpsUrl("/list"), body, 1, 3000, 3000));
  EXPECT_EQ(server().RequestCount("/list"), 0u);
}

}  // namespace
