// The crash reporter on its own: what the hook is handed, that it is called
// once per process whatever the number of crashing threads, and that the
// process ends by the crash's signal.

#include <gtest/gtest.h>
#include <signal.h>

#include "tests/support/sanitizer.h"
#include "tests/support/test_support.h"

namespace {

TEST(CrashReporter, TheHookGetsThePreparedEventOnceAndTheProcessDiesByItsSignal) {
  if (vesk_test::kSanitizerBuild) GTEST_SKIP() << vesk_test::kEndsBySignalInPlainBuildOnly;
  const struct {
    const char* how;
    int signal;
    const char* line;
  } cases[] = {
      {"segv", SIGSEGV, "SIGSEGV signalhandler 9.9_1 u-1\n"},
      {"abort", SIGABRT, "SIGABRT signalhandler 9.9_1 u-1\n"},
      {"terminate", SIGABRT, "SIGABRT terminate 9.9_1 u-1\n"},
      {"two-threads", SIGSEGV, "SIGSEGV signalhandler 9.9_1 u-1\n"},
      {"keep", SIGSEGV, "SIGSEGV signalhandler 9.9_1 u-1\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    const vesk_test::RunResult r = vesk_test::RunProgram(SENTRY_PROBE, {c.how}, {}, 20000);
    EXPECT_EQ(r.termSignal, c.signal) << r.err;
    EXPECT_EQ(r.out, c.line);
  }
}

}  // namespace
