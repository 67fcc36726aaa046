#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <memory>
#include <thread>

#include "VeskScreenSaver/Application.h"
#include "platform/pipe/pipe.h"
#include "tests/support/screen_log.h"
#include "tests/peers/fake_service/fake_service.h"
#include "tests/support/test_support.h"

namespace ipc_test {

using vesk_test::LogMark;
using vesk_test::LogSince;
using vesk_test::WaitForLog;
using vesk_test::WaitUntil;
namespace {

TEST(ServiceMessages, WithoutConnectionSendingFailsAtOnce) {
  vesk_test::TempDir run;
  setenv("XDG_RUNTIME_DIR", run.path().c_str(), 1);
  Application app;
  const size_t mark = LogMark();
  EXPECT_FALSE(app.sendMessageToService(7, u"{\"id\":\"1\"}"));
  EXPECT_FALSE(app.sendMessageToService(5, nullptr));
  EXPECT_NE(LogSince(mark).find("[error] [Application::sendMessageToService:"), std::string::npos);
  EXPECT_NE(LogSince(mark).find("ready to send message to service\n"), std::string::npos);
}

// A text that does not fit the message is refused, never sent cut as if
// whole; one unit less still goes on to the pipe client.
TEST(ServiceMessages, ATextOfTheMessagesSizeOrMoreIsRefused) {
  vesk_test::TempDir run;
  setenv("XDG_RUNTIME_DIR", run.path().c_str(), 1);
  Application app;
  for (size_t units : {size_t{1023}, size_t{1024}, size_t{5000}}) {
    SCOPED_TRACE(units);
    const std::u16string text(units, u'x');
    const size_t mark = LogMark();
    EXPECT_FALSE(app.sendMessageToService(7, text.c_str()));
    EXPECT_EQ(LogSince(mark).find("text too long for the service, type = 7") != std::string::npos,
              units >= 1024);
  }
}

// The built screensaver, run until it has tried the service, then ended.
TEST(ServiceConnection, AtStartUpWithAndWithoutTheService) {
  struct Case {
    bool service;
    const char* result;
  } cases[] = {{true, "create pipe success"}, {false, "create pipe failed"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.result);
    vesk_test::TempDir data, run;
    fake_service::FakeService service(run.file("VESK_NamedPipeServer"));
    if (c.service) {
      ASSERT_TRUE(service.Start());
    }
    const std::string logFile = data.path() + "/砚舟壁纸/VOROZUZ/logs/screen.dat";
    auto tried = [&] { return vesk_test::ReadFile(logFile).find("create pipe") != std::string::npos; };
    auto r = vesk_test::RunScreensaver({},
        {{"XDG_DATA_HOME", data.path()}, {"XDG_RUNTIME_DIR", run.path()}, {"DISPLAY", ""},
         {"WAYLAND_DISPLAY", ""}},
        20000, [&](int pid) {
          WaitUntil(tried);
          kill(pid, SIGTERM);
        });
    EXPECT_EQ(r.exitCode, 0);
    const std::string log = vesk_test::ReadFile(logFile);
    const size_t result = log.find(std::string("[error] [Application::Init:"));
    ASSERT_NE(result, std::string::npos) << log;
    EXPECT_NE(log.find(std::string("] ") + c.result + "\n", result), std::string::npos) << log;
    // The process goes on either way, to its normal end.
    EXPECT_NE(log.find("cleanup end", result), std::string::npos) << log;
    if (c.service) {
      EXPECT_TRUE(service.WaitForClient());
    } else {
      EXPECT_NE(log.find("] 5, error = 2\n"), std::string::npos) << log;
    }
  }
}

// A service that takes no connections, its queue full: the connect's wait
// on the UI thread does not hold back an end the user asks for.
TEST(ServiceConnection, ABusyServiceDoesNotHoldBackTheEnd) {
  vesk_test::TempDir data, run;
  fake_service::FakeService busy(run.file("VESK_NamedPipeServer"), 0);
  busy.SetAccepting(false);
  ASSERT_TRUE(busy.Start());
  std::unique_ptr<npipe::Pipe> queued;  // with a queue of 0, the next is busy
  ASSERT_EQ(npipe::Pipe::Open(busy.path(), &queued), npipe::kSuccess);
  const std::string logFile = data.path() + "/砚舟壁纸/VOROZUZ/logs/screen.dat";
  auto signalled = std::chrono::steady_clock::now();
  auto r = vesk_test::RunScreensaver(
      {},
      {{"XDG_DATA_HOME", data.path()}, {"XDG_RUNTIME_DIR", run.path()}, {"DISPLAY", ""},
       {"WAYLAND_DISPLAY", ""}},
      20000, [&](int pid) {
        // Under way: the log is open, start-up goes on to the service.
        WaitUntil([&] { return !vesk_test::ReadFile(logFile).empty(); });
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        signalled = std::chrono::steady_clock::now();
        kill(pid, SIGTERM);
      });
  const double took =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - signalled).count();
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_LT(took, 2.0) << vesk_test::ReadFile(logFile);
  EXPECT_NE(vesk_test::ReadFile(logFile).find("create pipe failed"), std::string::npos);
}

}  // namespace
}  // namespace ipc_test
