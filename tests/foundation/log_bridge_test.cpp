/*
 * Feeds LogCallback each player level and uses the log mark to check that levels 1 to 4 become
 * debug, info, warning and error lines ending in the text, while levels 0 and 5 and a null text
 * write nothing.
 */
#include <gtest/gtest.h>

#include "VeskScreenSaver/LogManager.h"
#include "tests/support/screen_log.h"

namespace {

TEST(LogBridge, PlayerLevelsMapToTheFourLevelsAndOthersAreDropped) {
  struct Case {
    int level;
    const char* text;
    const char* expected;  // nullptr: nothing written
  } cases[] = {
      {1, "d1", "[debug] [LogCallback:"}, {2, "abc", "[info] [LogCallback:"},
      {3, "w3", "[warning] [LogCallback:"},  {4, "e4", "[error] [LogCallback:"},
      {0, "zero", nullptr},               {5, "five", nullptr},
      {2, "50% {json}", "[info] [LogCallback:"},
  };
  for (const Case& c : cases) {
    const size_t mark = vesk_test::LogMark();
    LogCallback(c.level, c.text);
    const std::string written = vesk_test::LogSince(mark);
    if (!c.expected) {
      EXPECT_EQ(written, "") << c.level;
      continue;
    }
    EXPECT_NE(written.find(c.expected), std::string::npos) << written;
    // The text must appear verbatim after the prefix, so "50% {json}" comes out with its % and
    // braces unchanged.
    EXPECT_NE(written.find(std::string("] ") + c.text + "\n"), std::string::npos) << written;
  }
  LogCallback(2, nullptr);  // no text: nothing, no crash
}

}  // namespace
