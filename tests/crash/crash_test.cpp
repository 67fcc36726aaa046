// Crashes of a program set up as the screensaver is: the upload program
// started with the record, the notice appended for the service, and the end
// by the crash's own signal. Also the notice's header rules and bound, and
// the emptying of the crash database folder at start.

#include <gtest/gtest.h>
#include <json/json.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "VeskScreenSaver/Constants.h"
#include "VeskScreenSaver/CrashRecord.h"
#include "VeskScreenSaver/DesktopDataStore.h"
#include "VeskScreenSaver/JsonText.h"
#include "VeskScreenSaver/Utils.h"
#include "VeskScreenSaver/service/VeskServiceProxy.h"
#include "platform/fs/fs.h"
#include "tests/peers/crash_notice/notice_owner.h"
#include "tests/settings/settings_env.h"
#include "tests/support/sanitizer.h"
#include "tests/support/test_support.h"

namespace {

using crash_notice::Header;
using crash_notice::NoticeOwner;

// Reads four bytes at offset at as a little-endian unsigned value, lowest byte first; for example
// the bytes 18 00 00 00 give 24. The caller must supply at least at + 4 bytes.
uint32_t field(const std::string& bytes, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(bytes[at + i]);
  return v;
}

// The arguments a recorder was started with ("<count>\n", then each one
// followed by a NUL); empty when it never ran.
std::vector<std::string> RecordedArguments(const std::string& record) {
  std::vector<std::string> args;
  const std::string text = vesk_test::AwaitFile(record);
  // An empty text means the recorder left no file, so no arguments are returned.
  if (text.empty()) return args;
  const size_t newline = text.find('\n');
  // Parsing starts just after the count line, and each argument runs up to its terminating NUL.
  for (size_t at = newline + 1; at < text.size();) {
    const size_t end = text.find('\0', at);
    args.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  // The count written by the recorder must equal the number of arguments parsed, so a missing or
  // extra argument shows up here.
  EXPECT_EQ(std::to_string(args.size()), text.substr(0, newline));
  return args;
}

class CrashTest : public vesk_test::SettingsEnv {
 protected:
  void SetUp() override {
    SettingsEnv::SetUp();
    // The limit carries over to the screensaver, which crashes here too.
    rlimit none{0, 0};
    setrlimit(RLIMIT_CORE, &none);
    // These registry values appear again in the record: ver and res are joined as "3.1.4_159", and
    // dch is copied as is.
    Utils* utils = Utils::GetInstance();
    utils->writeReg(u"ver", u"3.1.4");
    utils->writeReg(u"res", u"159");
    utils->writeReg(u"dch", u"ch-7");
    fsys::MakeDirectories(DataDir() + "dat");
    DesktopDataStore store(DataDir() + "dat/desktop.dat");
    store.load();
    // The stored user's uuid "u-42" is what the record carries as guid.
    store.setValue(StorageKey::kUserInfo, "{\"uuid\":\"u-42\",\"name\":\"x\"}", true);
    // The mutex, memory and event must exist before any victim is started, since every run is
    // handed their names.
    ASSERT_TRUE(m_notice.ok());
  }

  // The outcome of one victim run: the run result, the pid reported when the child started, and
  // the wall time of the whole run, including crash handling.
  struct Run {
    vesk_test::RunResult result;
    int pid = 0;
    long long elapsedMs = 0;
  };

  Run Victim(const std::string& how) {
    Run run;
    // The start callback writes this value, and it is read once RunProgram has returned.
    std::atomic<int> pid{0};
    const auto start = std::chrono::steady_clock::now();
    run.result = vesk_test::RunProgram(
        CRASH_VICTIM, {how, m_notice.mutexName(), m_notice.memoryName(), m_notice.eventName()},
        {{"VESK_UPLOAD_RECORD", m_record}}, 20000, [&](int p) { pid = p; });
    run.elapsedMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - start)
                        .count();
    run.pid = pid;
    return run;
  }

  // Owns the notice objects for every test of this fixture; all victims write into these.
  NoticeOwner m_notice{"victim"};
  std::string m_record = m_root.file("upload-argv");
};

TEST_F(CrashTest, EachCrashStartsTheUploadAppendsTheNoticeAndEndsByItsSignal) {
  // The test relies on the process ending by the crash's own signal, which is only checked in
  // plain builds.
  if (vesk_test::kSanitizerBuild) GTEST_SKIP() << vesk_test::kEndsBySignalInPlainBuildOnly;
  const struct {
    const char* how;
    int signal;
  } cases[] = {
      {"segv", SIGSEGV},  {"thread-segv", SIGSEGV}, {"abort", SIGABRT}, {"bus", SIGBUS},
      {"fpe", SIGFPE},    {"ill", SIGILL},          {"terminate", SIGABRT},
  };
  // Each mode must end with the listed signal; "terminate" ends as an abort, and "thread-segv"
  // faults off the main thread.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    // Every case starts from an empty area whose records begin at 12, so the record written here
    // lands at bytes 12 to 41.
    m_notice.SetHeader(Header{12, 0, 0});
    // The 0xAB fill makes any byte the writer leaves untouched recognisable afterwards.
    m_notice.Fill(0xAB);
    // Removing the previous record means RecordedArguments only sees this crash's upload.
    unlink(m_record.c_str());
    const int64_t before = nowMilliseconds();
    const Run run = Victim(c.how);
    EXPECT_EQ(run.result.termSignal, c.signal) << run.result.err;

    const std::vector<std::string> args = RecordedArguments(m_record);
    ASSERT_EQ(args.size(), 1u);
    // The single argument is "act:2|params:" followed by the JSON record.
    const std::string prefix = "act:2|params:";
    ASSERT_EQ(args[0].compare(0, prefix.size(), prefix), 0) << args[0];
    const std::string record = args[0].substr(prefix.size());
    Json::Value json;
    ASSERT_TRUE(parseJson(record, &json)) << record;
    // The record must be byte for byte the styled serialisation of its own parse, not just
    // equivalent JSON.
    EXPECT_EQ(writeStyledJson(json), record);  // the styled form, as written
    // getMemberNames returns keys in sorted order, so this checks exactly these nine keys and no
    // others.
    EXPECT_EQ(json.getMemberNames(),
              (std::vector<std::string>{"act", "bid", "dch", "did", "guid", "ntime", "reason",
                                        "time", "ver"}));
    EXPECT_EQ(json["act"], "crash");
    EXPECT_EQ(json["bid"], "4");
    EXPECT_EQ(json["dch"], "ch-7");
    EXPECT_EQ(json["did"], Utils::GetInstance()->getDid());
    EXPECT_EQ(json["guid"], "u-42");
    EXPECT_EQ(json["reason"], "sentry");
    EXPECT_EQ(json["ver"], "3.1.4_159");
    // ntime is a decimal string of milliseconds and must fall inside the run's own time window.
    const int64_t ntime = std::stoll(json["ntime"].asString());
    EXPECT_GE(ntime, before);
    EXPECT_LE(ntime, nowMilliseconds());
    // The local time of the same instant, as the library tells it.
    const time_t seconds = static_cast<time_t>(ntime / 1000);
    struct tm local = {};
    localtime_r(&seconds, &local);
    char expected[32];
    std::snprintf(expected, sizeof(expected), "%d%02d%02d%02d%02d%02d", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    // For example, an ntime whose local second is 2024-01-02 03:04:05 gives "20240102030405".
    EXPECT_EQ(json["time"], expected);

    // One record of 30 bytes has been appended, so count goes from 0 to 1 and used from 0 to 30.
    const Header h = m_notice.GetHeader();
    EXPECT_EQ(h.count, 1u);
    EXPECT_EQ(h.used, 30u);
    const std::string r = m_notice.Bytes(12, 30);
    // The record's constant fields are compared as they stand. The pid field must be the victim's
    // pid, and the session field the session of this test process, which the victim shares.
    EXPECT_EQ(field(r, 0), 24u);
    EXPECT_EQ(field(r, 4), 5u);
    EXPECT_EQ(field(r, 8), 6u);
    EXPECT_EQ(field(r, 12), static_cast<uint32_t>(run.pid));
    // These four bytes still hold the fill, so the writer does not touch this field.
    EXPECT_EQ(field(r, 16), 0xABABABABu);
    EXPECT_EQ(field(r, 20), static_cast<uint32_t>(getsid(0)));
    EXPECT_EQ(field(r, 24), 1u);
    EXPECT_EQ(r.substr(28), std::string(2, '\0'));
    // Byte 42, the first one after the 30-byte record, still holds the fill: nothing is written
    // past the record.
    EXPECT_EQ(static_cast<uint8_t>(m_notice.Bytes(42, 1)[0]), 0xAB);
    EXPECT_EQ(m_notice.MutexValue(), 1);  // given back
    EXPECT_EQ(m_notice.EventValue(), 1);
    // Taking the event resets it to 0, so the next case can again expect exactly one post.
    m_notice.TakeEvent();  // as the service does
  }
}

TEST_F(CrashTest, WithoutTheUploadProgramOnlyTheNoticeIsWritten) {
  if (vesk_test::kSanitizerBuild) GTEST_SKIP() << vesk_test::kEndsBySignalInPlainBuildOnly;
  // A copy of the victim in a folder without the upload program.
  vesk_test::TempDir lonely;
  // A copy in an empty temporary folder has no upload program beside it, so only the notice path
  // can run.
  const std::string copy = lonely.file("victim");
  ASSERT_TRUE(vesk_test::WriteFile(copy, vesk_test::ReadFile(CRASH_VICTIM)));
  // The copied file must be executable for RunProgram to start it.
  chmod(copy.c_str(), 0755);
  const vesk_test::RunResult result = vesk_test::RunProgram(
      copy, {"segv", m_notice.mutexName(), m_notice.memoryName(), m_notice.eventName()},
      {{"VESK_UPLOAD_RECORD", m_record}});
  EXPECT_EQ(result.termSignal, SIGSEGV);
  EXPECT_EQ(m_notice.GetHeader().count, 1u);
  EXPECT_FALSE(fsys::Exists(m_record));
}

TEST_F(CrashTest, AMutexHeldForEverGivesUpAfterTheBoundAndTheProcessStillDies) {
  if (vesk_test::kSanitizerBuild) GTEST_SKIP() << vesk_test::kEndsBySignalInPlainBuildOnly;
  // While the test holds the mutex, the victim can never take it, so it must give up after the
  // bound.
  m_notice.HoldMutex();
  const Run run = Victim("segv");
  EXPECT_EQ(run.result.termSignal, SIGSEGV);
  // The lower bound shows the victim really waited; the upper bound, with 3 s of slack, shows it
  // stopped waiting and still died.
  EXPECT_GE(run.elapsedMs, kNoticeMutexWaitMs);
  EXPECT_LT(run.elapsedMs, kNoticeMutexWaitMs + 3000);
  EXPECT_EQ(RecordedArguments(m_record).size(), 1u);  // the upload went first
  const Header h = m_notice.GetHeader();
  // The header and the event are untouched, because nothing may be written without the mutex.
  EXPECT_EQ(h.count, 0u);
  EXPECT_EQ(h.used, 0u);
  EXPECT_EQ(m_notice.EventValue(), 0);
}

// The record made again (once the stored user is known) serves the next
// crash; the one it replaced is not lost memory (under LeakSanitizer a run
// that ends normally reports any).
TEST_F(CrashTest, ARecordMadeAgainServesTheNextCrash) {
  // The records made before the last are not lost track of: in the
  // sanitizer build a leak would end this run with a report.
  EXPECT_EQ(Victim("refresh-none").result.exitCode, 0);
  // The refresh-none run above ends normally and so runs in every build; only the crashing part
  // needs the plain build.
  if (vesk_test::kSanitizerBuild) GTEST_SKIP() << vesk_test::kEndsBySignalInPlainBuildOnly;
  const Run run = Victim("refresh-segv");
  EXPECT_EQ(run.result.termSignal, SIGSEGV);
  const std::vector<std::string> args = RecordedArguments(m_record);
  ASSERT_EQ(args.size(), 1u);
  // The guid "u-43" differs from the stored "u-42", which shows the record rebuilt during the run
  // is the one the crash used.
  EXPECT_NE(args[0].find("\"guid\" : \"u-43\""), std::string::npos) << args[0];
}

TEST_F(CrashTest, AfterCloseACrashIsTheSystemsAlone) {
  if (vesk_test::kSanitizerBuild) GTEST_SKIP() << vesk_test::kEndsBySignalInPlainBuildOnly;
  const Run run = Victim("closed-segv");
  EXPECT_EQ(run.result.termSignal, SIGSEGV);
  EXPECT_EQ(m_notice.GetHeader().count, 0u);
  // The short wait gives a wrongly started upload time to write its record before its absence is
  // checked.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(fsys::Exists(m_record));
}

TEST_F(CrashTest, StartEmptiesTheDatabaseFolderWithoutFollowingLinks) {
  // The database folder sits under the data folder, and the victim empties it at start.
  const std::string database = DataDir() + ".sentry-native";
  const std::string outside = m_root.file("outside");
  fsys::MakeDirectories(database + "/sub");
  fsys::MakeDirectories(outside);
  vesk_test::WriteFile(database + "/run.lock", "x");
  vesk_test::WriteFile(database + "/sub/event.envelope", "x");
  vesk_test::WriteFile(outside + "/precious", "keep");
  // The folder link and the file link both point at content outside the database, and that content
  // must survive the emptying.
  ASSERT_EQ(symlink(outside.c_str(), (database + "/link").c_str()), 0);
  ASSERT_EQ(symlink((outside + "/precious").c_str(), (database + "/sub/filelink").c_str()), 0);

  // The "none" mode only starts and exits, which is enough to trigger the emptying.
  EXPECT_EQ(Victim("none").result.exitCode, 0);
  std::vector<fsys::Entry> left;
  ASSERT_TRUE(fsys::ListDirectory(database, &left));  // made again, empty
  EXPECT_TRUE(left.empty());
  // The outside file keeps its content, so the links were removed rather than followed.
  EXPECT_EQ(vesk_test::ReadFile(outside + "/precious"), "keep");

  // The database folder itself a link: the link goes, the folder it names
  // keeps its content.
  fsys::RemoveDirectory(database);
  // The whole database path is now a link to the outside folder.
  ASSERT_EQ(symlink(outside.c_str(), database.c_str()), 0);
  EXPECT_EQ(Victim("none").result.exitCode, 0);
  // Start replaces the link with a real directory instead of emptying the folder the link names.
  EXPECT_FALSE(fsys::IsLink(database));
  EXPECT_TRUE(fsys::IsDirectory(database));
  EXPECT_EQ(vesk_test::ReadFile(outside + "/precious"), "keep");
}

TEST_F(CrashTest, TheScreensaverHandsItsCrashToTheUploadProgram) {
  // The screensaver and the upload program's stand-in in a folder of their own.
  vesk_test::TempDir folder;
  // Both files sit in one temporary folder under these names, and the screensaver looks for the
  // upload program beside itself.
  const std::string exe = folder.file("veskscreensaver.exe");
  const std::string upload = folder.file("veskupload.exe");
  ASSERT_TRUE(vesk_test::WriteFile(exe, vesk_test::ReadFile(vesk_test::ScreensaverExe())));
  ASSERT_TRUE(vesk_test::WriteFile(upload, vesk_test::ReadFile(UPLOAD_RECORDER)));
  chmod(exe.c_str(), 0755);
  chmod(upload.c_str(), 0755);
  fsys::MakeDirectories(m_root.file("run"), 0700);
  const std::string log = DataDir() + "logs/screen.dat";
  // The screensaver runs headless with no display, and its HOME is the test root, so its data and
  // log land under DataDir().
  const vesk_test::RunResult result = vesk_test::RunProgram(
      exe, {},
      {{"VESK_UPLOAD_RECORD", m_record}, {"VESK_PRESENTER", "headless"}, {"DISPLAY", ""},
       {"WAYLAND_DISPLAY", ""}, {"HOME", m_root.path()}},
      20000, [&](int pid) {
        // The record is made at the set-up and again once thread 1 has
        // loaded the store.
        auto ready = [&] {
          const std::string text = vesk_test::ReadFile(log);
          const size_t first = text.find("crash record ready");
          return first != std::string::npos &&
                 text.find("crash record ready", first + 1) != std::string::npos;
        };
        // The test polls every 25 ms, at most 400 times (about 10 s), for two "crash record ready"
        // lines. It sends SIGSEGV even if they never appear.
        for (int i = 0; i < 400 && !ready(); ++i) {
          std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        kill(pid, SIGSEGV);
      });
  EXPECT_EQ(result.termSignal, SIGSEGV) << vesk_test::ReadFile(log);
  const std::vector<std::string> args = RecordedArguments(m_record);
  ASSERT_EQ(args.size(), 1u);
  Json::Value json;
  ASSERT_TRUE(parseJson(args[0].substr(std::strlen("act:2|params:")), &json)) << args[0];
  EXPECT_EQ(json["ver"], "3.1.4_159");
  EXPECT_EQ(json["guid"], "u-42");  // the store, loaded on thread 1 after the set-up
  // The database folder exists once the screensaver has started.
  EXPECT_TRUE(fsys::IsDirectory(DataDir() + ".sentry-native"));
}

// ---- The notice's rules, in this process ------------------------------------

class NoticeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_notice.ok());
    // Every send in this fixture goes to this fixture's own objects unless a test points the proxy
    // elsewhere.
    VeskServiceProxy::setObjectNames(m_notice.mutexName(), m_notice.memoryName(),
                                     m_notice.eventName());
  }
  NoticeOwner m_notice{"proxy"};
};

TEST_F(NoticeTest, HeaderDecidesWhereTheRecordGoesOrThatNoneIs) {
  // The area's size. The header takes bytes 0 to 11, and a record is 30 bytes.
  constexpr uint32_t kArea = 32768;
  const struct {
    const char* what;
    Header before;
    bool written;
  } cases[] = {
      {"empty area", {12, 0, 0}, true},
      {"after three records", {100, 3, 90}, true},
      {"last record that fits", {12, 7, kArea - 12 - 30}, true},
      {"full area", {12, 8, kArea - 12 - 29}, false},
      {"start inside the header", {11, 0, 0}, false},
      {"start at the end", {kArea, 0, 0}, false},
      {"start with room for a record", {kArea - 30, 0, 0}, true},
      {"start a byte short of it", {kArea - 29, 0, 0}, false},
      {"used wraps 32 bits", {12, 1, 0xFFFFFFF0u}, false},
      {"start wraps 32 bits", {0xFFFFFFF0u, 1, 0x20}, false},
      {"both huge", {0x80000000u, 1, 0x80000000u}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Refilling before each case lets the checks below see exactly which bytes one send changed.
    m_notice.Fill(0xCD);
    m_notice.SetHeader(c.before);
    const int eventsBefore = m_notice.EventValue();
    EXPECT_EQ(VeskServiceProxy::send(), c.written);
    const Header after = m_notice.GetHeader();
    EXPECT_EQ(after.start, c.before.start);
    if (c.written) {
      // Widened to size_t before adding, so the huge cases cannot wrap when computing the offset.
      const size_t at = size_t{c.before.start} + c.before.used;
      EXPECT_EQ(after.count, c.before.count + 1);
      EXPECT_EQ(after.used, c.before.used + 30);
      const std::string r = m_notice.Bytes(at, 30);
      EXPECT_EQ(field(r, 0), 24u);
      EXPECT_EQ(field(r, 12), static_cast<uint32_t>(getpid()));
      EXPECT_EQ(field(r, 16), 0xCDCDCDCDu);
      // The bytes on either side of the new record keep the fill, but only where such bytes lie
      // inside the record area.
      if (at > 12) {
        EXPECT_EQ(m_notice.Bytes(at - 1, 1), "\xCD");
      }
      if (at + 30 < kArea) {
        EXPECT_EQ(m_notice.Bytes(at + 30, 1), "\xCD");
      }
      EXPECT_EQ(m_notice.EventValue(), eventsBefore + 1);
    } else {
      EXPECT_EQ(after.count, c.before.count);
      EXPECT_EQ(after.used, c.before.used);
      // A refused send leaves every byte after the header unchanged.
      EXPECT_EQ(m_notice.Bytes(12, kArea - 12), std::string(kArea - 12, '\xCD'));
      EXPECT_EQ(m_notice.EventValue(), eventsBefore);
    }
    // Whether the send writes or refuses, the mutex is given back.
    EXPECT_EQ(m_notice.MutexValue(), 1);
  }
}

TEST_F(NoticeTest, AHeldMutexIsWaitedForTwoSecondsAtMost) {
  m_notice.HoldMutex();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(VeskServiceProxy::send());
  const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::steady_clock::now() - start)
                          .count();
  // 10 ms of tolerance below the bound and up to 1 s above it.
  EXPECT_GE(waited, kNoticeMutexWaitMs - 10);
  EXPECT_LT(waited, kNoticeMutexWaitMs + 1000);
  EXPECT_EQ(m_notice.GetHeader().count, 0u);
  m_notice.ReleaseMutex();
  // After the mutex is released, a send succeeds, so the timed-out attempt left nothing behind
  // that blocks later sends.
  EXPECT_TRUE(VeskServiceProxy::send());
}

TEST_F(NoticeTest, MissingOrShortObjectsWriteNothingAndNeverFault) {
  // No event: the record is still written.
  m_notice.RemoveEvent();
  EXPECT_TRUE(VeskServiceProxy::send());
  // Memory shorter than the area: mapping it would fault past its end.
  m_notice.Truncate(100);
  EXPECT_FALSE(VeskServiceProxy::send());
  // The mutex is given back even when the memory check refuses.
  EXPECT_EQ(m_notice.MutexValue(), 1);
  // No service at all.
  VeskServiceProxy::setObjectNames("/vesk-none-mutex", "/vesk-none-memory", "/vesk-none-event");
  EXPECT_FALSE(VeskServiceProxy::send());
}

// An object that another user could have made first, or could open too,
// is left alone: no record, no post of its event, and no wait for a mutex
// that someone else may hold.
TEST_F(NoticeTest, ObjectsOfAnotherUserOrWritableByOthersAreLeftAlone) {
  // The uid 65534 is used as the other user.
  constexpr uid_t kNobody = 65534;
  enum Object { kMutex, kMemory, kEvent };
  const struct {
    const char* what;
    Object object;
    mode_t mode;
    bool foreignOwner;
  } cases[] = {
      {"mutex writable by all", kMutex, 0666, false},
      {"mutex writable by the group", kMutex, 0620, false},
      {"mutex of another user", kMutex, 0600, true},
      {"memory writable by all", kMemory, 0666, false},
      {"memory of another user", kMemory, 0600, true},
      {"event writable by others", kEvent, 0602, false},
      {"event of another user", kEvent, 0600, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets fresh objects named by its index, so the changes made by earlier cases do not
    // carry over.
    NoticeOwner notice(std::string("foreign-") + std::to_string(&c - cases));
    ASSERT_TRUE(notice.ok());
    VeskServiceProxy::setObjectNames(notice.mutexName(), notice.memoryName(), notice.eventName());
    // On Linux, named semaphores appear in /dev/shm as "sem." plus the name without its slash, and
    // shared memory as the name without its slash.
    const std::string name = c.object == kMutex    ? "sem." + notice.mutexName().substr(1)
                             : c.object == kMemory ? notice.memoryName().substr(1)
                                                   : "sem." + notice.eventName().substr(1);
    const std::string file = "/dev/shm/" + name;
    ASSERT_EQ(chmod(file.c_str(), c.mode), 0) << file;
    if (c.foreignOwner) {
      // Only root may chown; the skip ends the whole test, not only this case.
      if (geteuid() != 0) GTEST_SKIP() << "only root can give an object to another user";
      ASSERT_EQ(chown(file.c_str(), kNobody, kNobody), 0) << file;
    }
    // Whoever can open the mutex can also hold it.
    if (c.object == kMutex) notice.HoldMutex();

    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(VeskServiceProxy::send());
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now() - start)
                            .count();
    // Refusing in under a quarter of the bound shows the object was rejected before any wait on
    // the mutex.
    EXPECT_LT(waited, kNoticeMutexWaitMs / 4);
    EXPECT_EQ(notice.GetHeader().count, 0u);
    EXPECT_EQ(notice.GetHeader().used, 0u);
    EXPECT_EQ(notice.EventValue(), 0);
    // In the memory and event cases the mutex itself was acceptable, so it was taken and must have
    // been given back.
    if (c.object != kMutex) {
      EXPECT_EQ(notice.MutexValue(), 1) << "the mutex is given back";
    }
  }
  // The same objects as the owner made them are used.
  NoticeOwner notice("own");
  VeskServiceProxy::setObjectNames(notice.mutexName(), notice.memoryName(), notice.eventName());
  EXPECT_TRUE(VeskServiceProxy::send());
  EXPECT_EQ(notice.GetHeader().count, 1u);
  EXPECT_EQ(notice.EventValue(), 1);
}

TEST(CrashRecordTest, TimesAreWrittenWithoutTheLibrarysTimeZoneCalls) {
  // The quote and newline check that the values are escaped in the JSON and come back unchanged.
  const CrashRecord record("dch \"q\"", "did\n", "g", "1_2");
  // With a +3600 offset, the UTC time 23:59:58 on the leap day moves to 00:59:58 on 1 March, so
  // both day and month roll over.
  const CivilTime t = civilTimeAt(951782400 + 3600 * 23 + 59 * 60 + 58, 3600);  // 2000-02-29 23:59:58 UTC
  EXPECT_EQ(t.year, 2000);
  EXPECT_EQ(t.month, 3);
  EXPECT_EQ(t.day, 1);
  EXPECT_EQ(t.hour, 0);
  EXPECT_EQ(t.minute, 59);
  EXPECT_EQ(t.second, 58);
  // With a zero offset, the fields must match gmtime_r for four instants, including a negative
  // one.
  for (int64_t s : {int64_t{0}, int64_t{-1}, int64_t{4102444800}, int64_t{1700000000}}) {
    time_t tt = static_cast<time_t>(s);
    struct tm g = {};
    gmtime_r(&tt, &g);
    const CivilTime c = civilTimeAt(s, 0);
    EXPECT_EQ(c.year, g.tm_year + 1900);
    EXPECT_EQ(c.month, g.tm_mon + 1);
    EXPECT_EQ(c.day, g.tm_mday);
    EXPECT_EQ(c.hour, g.tm_hour);
    EXPECT_EQ(c.second, g.tm_sec);
  }
  // ntime is written as a decimal string, and the civil time as yyyymmddhhmmss with zero padding.
  const std::string text = record.text(1234567890123, CivilTime{2024, 1, 2, 3, 4, 5});
  Json::Value json;
  ASSERT_TRUE(parseJson(text, &json)) << text;
  EXPECT_EQ(json["dch"], "dch \"q\"");
  EXPECT_EQ(json["did"], "did\n");
  EXPECT_EQ(json["ntime"], "1234567890123");
  EXPECT_EQ(json["time"], "20240102030405");
  EXPECT_EQ(writeStyledJson(json), text);
  char small[16];
  // A 16-byte buffer cannot hold the record, so write reports 0 bytes.
  EXPECT_EQ(record.write(small, sizeof(small), 1, CivilTime{}), 0u);
}

}  // namespace
