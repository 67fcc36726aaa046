// The synchronous events, handed whole to the upload program beside the
// executable (here: a stand-in that records its arguments).
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "VeskScreenSaver/report/VeskReportBusinessData.h"
#include "tests/support/screen_log.h"
#include "tests/report/report_env.h"
#include "tests/support/test_support.h"

namespace {

// The arguments the stand-in was started with; empty when it did not run.
std::vector<std::string> RecordedArguments(const std::string& record) {
  // Waits for the record file to have content. The recorder writes to a ".part" file and then
  // renames it into place, so any non-empty read is the whole record. If it never appears, the
  // empty result makes the caller's size check fail.
  std::vector<std::string> args;
  if (!vesk_test::WaitUntil([&] { return !vesk_test::ReadFile(record).empty(); }, 20000)) {
    return args;
  }
  const std::string text = vesk_test::ReadFile(record);
  // Parses "<count>\n" and then arguments that each end in a NUL. For example, "2\nab\0c\0" gives
  // count 2 and {"ab", "c"}: each pass of the loop takes the text up to the next '\0' and steps
  // one past it.
  const size_t newline = text.find('\n');
  const int count = std::stoi(text.substr(0, newline));
  size_t at = newline + 1;
  while (at < text.size()) {
    const size_t end = text.find('\0', at);
    args.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  // The count header must agree with the number of NUL-ended pieces. A mismatch means the record
  // did not hold exactly the arguments that were written.
  EXPECT_EQ(static_cast<int>(args.size()), count);
  return args;
}

TEST(Upload, EachHandedOverEventIsOneArgumentHoldingTheWholeAddress) {
  VeskReportBusinessData* data = VeskReportBusinessData::GetInstance();
  data->init(u"");
  // Every command must begin with this prefix: the action tag, then the endpoint, then "?time=".
  const std::string prefix = "act:8|params:" + report_test::Endpoint() + "?time=";
  struct Case {
    const char* name;
    std::function<void()> send;
    const char* function;
    std::string tail;  // how the address ends
  } cases[] = {
      {"settings button",
       [&] { data->reportClickEvent(true, "lock_setting", "lock_setting", "lock_setting", ""); },
       "VeskReportBusinessData::reportClickEvent", "&mod=lock_setting&cont=lock_setting&label=btn&dc="},
      {"see video", [&] { data->reportSeeVideo(true, "https://j/x?a=1 2"); },
       "VeskReportBusinessData::reportClickEvent",
       "&lob=isscrlock%3D1%26isdesktop%3D0%26wptype%3D2%26jump%3Dhttps%3A%2F%2Fj%2Fx%3Fa%3D1+2&"
       "mod=wp_see_video&cont=%E7%82%B9%E5%87%BB%E5%A3%81%E7%BA%B8%E7%9C%8B%E8%A7%86%E9%"
       "A2%91&label=btn&dc="},
      {"fold up", [&] { data->reportGuideFoldUp(false); },
       "VeskReportBusinessData::reportClickEvent",
       "&lob=isscrlock%3D1%26isdesktop%3D0%26wptype%3D1%26fcv%3Dc_wpdynguidecomppop&mod=guide_"
       "folded_up&cont=%E7%82%B9%E5%87%BB%E7%9C%8B%E8%A7%86%E9%A2%91%E5%BC%95%E5%AF%BC%E7%BB%84%"
       "E4%BB%B6%E6%94%B6%E8%B5%B7&label=btn&dc="},
      {"final play time", [&] { data->reportHeartEvent(42, 7, "a b", "su", true); },
       "VeskReportBusinessData::reportHeartEvent",
       "logtype=wphb&bid=22.1.26&cpt=92&lob=a+b&idx=7&suuid=su&ht=42&istry=0&pay=0"},
  };
  // Each case gets its own temporary folder and record path, so a record left by an earlier case
  // cannot satisfy the wait.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vesk_test::TempDir dir;
    const std::string record = dir.file("argv");
    setenv("VESK_UPLOAD_RECORD", record.c_str(), 1);
    // The log position is taken before sending, so the checks below see only the lines this event
    // produced.
    const size_t mark = vesk_test::LogMark();
    c.send();
    const std::vector<std::string> args = RecordedArguments(record);
    // The whole address must arrive as a single argument, even when it holds spaces or
    // percent-escapes.
    ASSERT_EQ(args.size(), 1u);
    const std::string& command = args[0];
    EXPECT_EQ(command.rfind(prefix, 0), 0u) << command;
    // Drops the "act:8|params:" tag so that `address` starts at the endpoint.
    const std::string address = command.substr(std::string("act:8|params:").size());
    // Heartbeat addresses must end exactly with the tail. Click addresses only have to contain it,
    // because "&dc=" is followed by a value the test does not fix.
    if (std::string(c.function).find("Heart") != std::string::npos) {
      EXPECT_EQ(address.substr(address.size() - std::string(c.tail).size()), c.tail) << address;
    } else {
      EXPECT_NE(address.find(c.tail), std::string::npos) << address;
    }
    EXPECT_NE(address.find("&src=vesk&logtype="), std::string::npos) << address;
    const std::string log = vesk_test::LogSince(mark);
    EXPECT_NE(log.find(std::string("[") + c.function + ":"), std::string::npos) << log;
    // The log must name the exact command line that was handed to the upload program.
    EXPECT_NE(log.find("start upload process,, cmd = " + command + "\n"), std::string::npos) << log;
  }
  // Nothing of this goes to the endpoint from here.
  EXPECT_TRUE(report_test::Server().Requests().empty());
  // Cleared so that later tests in the process do not start the recorder with this path.
  unsetenv("VESK_UPLOAD_RECORD");
}

}  // namespace
