// The statistics events: encoding, the common query, each event's keys and
// the way through thread 5.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "VeskScreenSaver/Utils.h"
#include "VeskScreenSaver/report/VeskReportBusinessData.h"
#include "VeskScreenSaver/report/VeskReportStorage.h"
#include "report_module/ReportSettings.h"
#include "tests/support/screen_log.h"
#include "tests/report/report_env.h"

namespace {

using report_test::Server;
using test_server::Reply;

// Splits a query on '&' into key/value pairs in their order; only the first '=' separates, so
// "lob=a=1" gives ("lob", "a=1"), and a pair without '=' gets an empty value. A trailing '&' ends
// the loop, because start then equals the size: "a=1&" gives only ("a", "1").
std::vector<std::pair<std::string, std::string>> Pairs(const std::string& query) {
  std::vector<std::pair<std::string, std::string>> out;
  size_t start = 0;
  while (start < query.size()) {
    size_t end = query.find('&', start);
    if (end == std::string::npos) end = query.size();
    const std::string pair = query.substr(start, end - start);
    const size_t eq = pair.find('=');
    // When there is no '=', eq is npos, so substr(0, npos) takes the whole pair as the key.
    out.emplace_back(pair.substr(0, eq), eq == std::string::npos ? "" : pair.substr(eq + 1));
    start = end + 1;
  }
  return out;
}

// Keeps duplicates and their order, so comparing the result against a full vector checks the order
// and that no key is added, dropped or repeated.
std::vector<std::string> Keys(const std::string& query) {
  std::vector<std::string> keys;
  for (const auto& p : Pairs(query)) keys.push_back(p.first);
  return keys;
}

// Returns the first match. The "<absent>" sentinel tells a missing key apart from a key with an
// empty value, which the dispatch test needs for heart events that carry no mod.
std::string Value(const std::string& query, const std::string& key) {
  for (const auto& p : Pairs(query)) {
    if (p.first == key) return p.second;
  }
  return "<absent>";
}

// The cases show that unreserved letters, digits and "-_.~" pass unchanged, that a space becomes
// '+', and that the other bytes tried, including the embedded NUL and high bytes, become '%' plus
// two upper-case hex digits. The NUL case is built with an explicit length so that the literal is
// not cut short at it.
TEST(UrlEncode, Table) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"a b&c=d~\xE9", "a+b%26c%3Dd~%E9"},
      {"", ""},
      {"AZaz09-_.~", "AZaz09-_.~"},
      {"/?#%+", "%2F%3F%23%25%2B"},
      {"\x80\xFF\x7F", "%80%FF%7F"},
      {"点", "%E7%82%B9"},
      {"\n\t", "%0A%09"},
      {std::string("a\0b", 3), "a%00b"},
      {"isscrlock=1&wptype=2", "isscrlock%3D1%26wptype%3D2"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(VeskReportBusinessData::urlEncode(c.in), c.out) << c.in;
  }
}

// Each test gets its own object, initialised with an empty string, so the per-object ids differ
// between tests.
class Business : public ::testing::Test {
 protected:
  void SetUp() override { m_data.init(u""); }
  VeskReportBusinessData m_data;
};

// The query is built between two wall-clock readings in milliseconds, so ntime can be bounded on
// both sides.
TEST_F(Business, CommonQueryKeysInOrderWithTheirValues) {
  const long long before = std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count();
  const std::string query = m_data.getCommonQuery();
  const long long after = std::chrono::duration_cast<std::chrono::milliseconds>(
                              std::chrono::system_clock::now().time_since_epoch())
                              .count();
  ASSERT_FALSE(query.empty());
  // The common query ends with '&' so that an event's own part can follow it directly; the
  // dispatch test relies on this when it expects "time" first.
  EXPECT_EQ(query.back(), '&');
  // The exact sixteen keys in this order. Stripping the final '&' first keeps the comparison on
  // real pairs only.
  EXPECT_EQ(Keys(query.substr(0, query.size() - 1)),
            (std::vector<std::string>{"time", "did", "uuid", "ch", "ver", "uvip", "abroad",
                                      "termid", "pix", "sdkver", "sessionid", "paid", "ntime",
                                      "mac", "sver", "src"}));
  Utils* utils = Utils::GetInstance();
  // uuid is expected to be present but empty. pix matches the VESK_MONITORS layout that report_env
  // sets for the whole program.
  const std::pair<const char*, std::string> expected[] = {
      {"did", utils->getDid()},
      {"uuid", ""},
      {"ch", utils->getChannel()},
      {"ver", utils->getVersion() + "_" + utils->getResVersion()},
      {"uvip", "0"},
      {"abroad", "0"},
      {"termid", "8"},
      {"pix", "1280*720"},
      {"sdkver", "1.0.0"},
      {"mac", utils->getMac()},
      {"sver", utils->getOsName()},
      {"src", "vesk"},
  };
  for (const auto& [key, value] : expected) EXPECT_EQ(Value(query, key), value) << key;
  const std::string time = Value(query, "time");
  // time must be exactly 14 digits, with no separators.
  EXPECT_EQ(time.size(), 14u) << time;
  EXPECT_EQ(time.find_first_not_of("0123456789"), std::string::npos) << time;
  // ntime is milliseconds since the epoch and must fall between the two readings taken around the
  // call.
  const long long ntime = std::stoll(Value(query, "ntime"));
  EXPECT_GE(ntime, before);
  EXPECT_LE(ntime, after);
  // The run's ids stay for the run.
  const std::string again = m_data.getCommonQuery();
  // sessionid and paid are fixed for the object, not drawn again on each call.
  EXPECT_EQ(Value(again, "sessionid"), Value(query, "sessionid"));
  EXPECT_EQ(Value(again, "paid"), Value(query, "paid"));
}

TEST_F(Business, OperatingSystemNameGoesInUnencoded) {
  // Whatever the name holds (blanks, or the bytes of the unrecognised name),
  // it is inserted as it is.
  const std::string sver = Utils::GetInstance()->getOsName();
  ASSERT_FALSE(sver.empty());
  const std::string query = m_data.getCommonQuery();
  // Searching with the neighbouring keys pins the raw value between "sver=" and "&src=vesk&", so
  // an encoded copy of the name would not match.
  EXPECT_NE(query.find("&sver=" + sver + "&src=vesk&"), std::string::npos) << query;
}

// Two objects initialised separately must get different sessionid and paid values, and the two ids
// must differ within one object. The dc value of click parts is also per object, non-empty, and
// distinct from the sessionid.
TEST(BusinessRuns, EachRunHasItsOwnIds) {
  VeskReportBusinessData first, second;
  first.init(u"");
  second.init(u"ignored");
  const std::string a = first.getCommonQuery(), b = second.getCommonQuery();
  EXPECT_NE(Value(a, "sessionid"), Value(b, "sessionid"));
  EXPECT_NE(Value(a, "paid"), Value(b, "paid"));
  EXPECT_NE(Value(a, "sessionid"), Value(a, "paid"));
  const std::string dcA = Value(first.clickPart("c", "c", "m", ""), "dc");
  const std::string dcB = Value(second.clickPart("c", "c", "m", ""), "dc");
  EXPECT_FALSE(dcA.empty());
  EXPECT_NE(dcA, dcB);
  EXPECT_NE(dcA, Value(a, "sessionid"));
  // Defaults of ReportSettings: three retries, and both timeouts at 3000 ms. The Queue test's 500
  // case expects 4 requests, the first send plus these retries.
  EXPECT_EQ(ReportSettings::retryCount, 3);
  EXPECT_EQ(ReportSettings::timeoutA, 3000);
  EXPECT_EQ(ReportSettings::timeoutB, 3000);
}

TEST_F(Business, EventParts) {
  // dc is per object, so it is read from one click part first and then reused in each expected
  // string.
  const std::string dc = Value(m_data.clickPart("x", "x", "x", ""), "dc");
  struct Case {
    std::string part, expected;
  } cases[] = {
      {m_data.clickPart("lock_screen", "lock_screen", "lock_screen", ""),
       "logtype=click&bid=22.5.5.5&cntp=lock_screen&lastp=&ref=&url=&lob=&mod=lock_screen&"
       "cont=lock_screen&label=btn&dc=" + dc},
      {m_data.clickPart("c d", "p&q", "m", "a=1&b=2 3"),
       "logtype=click&bid=22.5.5.5&cntp=p&q&lastp=&ref=&url=&lob=a%3D1%26b%3D2+3&mod=m&cont=c d&"
       "label=btn&dc=" + dc},
      {m_data.heartPart(17, 3, "k=v", "s-1"),
       "logtype=wphb&bid=22.1.26&cpt=92&lob=k%3Dv&idx=3&suuid=s-1&ht=17&istry=0&pay=0"},
      {VeskReportBusinessData::guideShowPart(true),
       "logtype=cv&bid=22.2.1&cntp=desktop&lastp=&ref=&url=&lob=isscrlock%3D1%26isdesktop%3D0%"
       "26wptype%3D2&mod=c_wpdynguidecomppop"},
      {VeskReportBusinessData::guideShowPart(false),
       "logtype=cv&bid=22.2.1&cntp=desktop&lastp=&ref=&url=&lob=isscrlock%3D1%26isdesktop%3D0%"
       "26wptype%3D1&mod=c_wpdynguidecomppop"},
  };
  // The field order of a click part is logtype, bid, cntp (second argument), empty lastp/ref/url,
  // lob (fourth argument, URL-encoded), mod (third), cont (first), label=btn, dc. The second case
  // shows that cntp and cont go in unencoded. guideShowPart(true) gives wptype=2 and false gives
  // wptype=1, both inside the encoded lob.
  for (const Case& c : cases) EXPECT_EQ(c.part, c.expected);
}

TEST_F(Business, UploadCommandHoldsTheWholeAddress) {
  // The command prefixes "act:8|params:" to the whole address and keeps its '&' unencoded;
  // endpoint() must equal the test server's HTTPS URL.
  EXPECT_EQ(VeskReportBusinessData::uploadCommand("https://h/dispatcher.do?a=1&b=2"),
            "act:8|params:https://h/dispatcher.do?a=1&b=2");
  EXPECT_EQ(VeskReportBusinessData::endpoint(), report_test::Endpoint());
}

// The asynchronous events reach the endpoint through thread 5, in the
// order they were made, each with the common query first.
TEST(BusinessDispatch, AsynchronousEventsGoThroughThread5InOrder) {
  // Works on the process-wide singleton, so the queue, its file and the recorded requests are
  // cleared first, and counts start at zero.
  report_test::ResetQueue();
  // Every send gets 200, so nothing should be left queued at the end.
  Server().SetRoute("/dispatcher.do", Reply::Status(200));
  VeskReportBusinessData* data = VeskReportBusinessData::GetInstance();
  data->init(u"");
  {
    // Finish() runs inside the block after all posts, so every posted event has been sent before
    // the requests are read; the destructor calls Finish() again.
    report_test::ReportThread thread5;
    // The false first argument takes the asynchronous path through the report thread, as does the
    // false last argument of reportHeartEvent.
    data->reportClickEvent(false, "lock_screen", "lock_screen", "lock_screen", "");
    data->reportLockSwitchWallpaper();
    data->reportGuideShow(true);
    data->reportHeartEvent(5, 2, "", "su", false);
    data->reportClickEvent(false, "lock_setting_wp", "lock_setting_wp", "lock_setting_wp", "");
    thread5.Finish();
  }
  const auto requests = Server().Requests("/dispatcher.do");
  // Five events give five requests, in the order they were posted.
  ASSERT_EQ(requests.size(), 5u);
  // reportLockSwitchWallpaper sends a click whose mod, cont and cntp are "lock_switch_wp", with an
  // empty lob. The heart event has no mod key, hence "<absent>".
  const std::pair<const char*, const char*> expected[] = {
      {"click", "lock_screen"}, {"click", "lock_switch_wp"}, {"cv", "c_wpdynguidecomppop"},
      {"wphb", "<absent>"},     {"click", "lock_setting_wp"},
  };
  for (size_t i = 0; i < requests.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(requests[i].tls);
    EXPECT_EQ(Keys(requests[i].query).front(), "time");
    EXPECT_EQ(Value(requests[i].query, "logtype"), expected[i].first);
    EXPECT_EQ(Value(requests[i].query, "mod"), expected[i].second);
    EXPECT_EQ(Value(requests[i].query, "src"), "vesk");
  }
  EXPECT_EQ(Value(requests[1].query, "cont"), "lock_switch_wp");
  EXPECT_EQ(Value(requests[1].query, "cntp"), "lock_switch_wp");
  EXPECT_EQ(Value(requests[1].query, "lob"), "");
  // Every send succeeded, so the queue holds nothing.
  EXPECT_TRUE(VeskReportStorage::GetInstance()->items().empty());
}

// Without the upload program beside the executable the handed-over events
// are dropped, with a log line, and nothing goes through thread 5.
TEST(BusinessDispatch, WithoutTheUploadProgramSynchronousEventsAreDroppedAndLogged) {
  report_test::ResetQueue();
  VeskReportBusinessData* data = VeskReportBusinessData::GetInstance();
  data->init(u"");
  // Only log lines written after this mark are counted.
  const size_t mark = vesk_test::LogMark();
  {
    report_test::ReportThread thread5;
    // A true flag hands the event to the upload program; each of the four handed-over events must
    // log one "not found" line.
    data->reportClickEvent(true, "lock_setting", "lock_setting", "lock_setting", "");
    data->reportSeeVideo(true, "https://j/x");
    data->reportGuideFoldUp(false);
    data->reportHeartEvent(9, 1, "", "su", true);
    thread5.Finish();
  }
  EXPECT_TRUE(Server().Requests().empty());
  const std::string log = vesk_test::LogSince(mark);
  size_t count = 0;
  for (size_t at = log.find("veskupload.exe not found"); at != std::string::npos;
       at = log.find("veskupload.exe not found", at + 1)) {
    ++count;
  }
  EXPECT_EQ(count, 4u) << log;
  // No upload process may be started when the program is missing.
  EXPECT_EQ(log.find("start upload process"), std::string::npos) << log;
}

}  // namespace
