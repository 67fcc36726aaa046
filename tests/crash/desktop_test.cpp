// The desktop-wallpaper program started with a video, or told to stop. Built
// twice: beside a stand-in of the program that records its arguments
// (DESKTOP_EXE_BESIDE 1), and in a folder without it (0).

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "VeskScreenSaver/Application.h"
#include "VeskScreenSaver/Utils.h"
#include "platform/fs/fs.h"
#include "platform/text/textconv.h"
#include "tests/peers/fake_desktop/peer.h"
#include "tests/settings/settings_env.h"
#include "tests/support/screen_log.h"
#include "tests/support/test_support.h"

namespace {

const char16_t* const kValues[] = {u"dynamicMp4Path", u"dynamicMp4Id", u"dynamicMp4Voiced",
                                   u"dynamicMp4Type"};

using vesk_test::DesktopPeer;

// Fixture on SettingsEnv: each test gets a private root, m_root, holding the file the started
// program records its arguments to (m_record) and an existing video whose name contains a space
// (m_video).
class DesktopExeTest : public vesk_test::SettingsEnv {
 protected:
  void SetUp() override {
    // The log stays where the test's log environment put it.
    const std::string logData = std::getenv("XDG_DATA_HOME") ? std::getenv("XDG_DATA_HOME") : "";
    // Whatever the base set-up puts into XDG_DATA_HOME is overwritten at once with the saved
    // value; an unset variable comes back as an empty string, not as unset.
    SettingsEnv::SetUp();
    setenv("XDG_DATA_HOME", logData.c_str(), 1);
    fsys::MakeDirectories(m_root.file("run"), 0700);
    // Tests that expect a start read the program's arguments from m_record, so the file's absence
    // is how they see that nothing was started.
    setenv("VESK_UPLOAD_RECORD", m_record.c_str(), 1);
    vesk_test::WriteFile(m_video, "mp4");
  }

  // Reads the four names in kValues order through readReg; a name never written reads as an empty
  // string, which is what the missing-video test expects for all four.
  std::vector<std::u16string> Values() {
    std::vector<std::u16string> out;
    for (const char16_t* name : kValues) out.push_back(Utils::GetInstance()->readReg(name));
    return out;
  }

  // How long exitDesktopExe took, in ms.
  long long TimedExit() {
    // A steady clock keeps the measured span free of wall-clock changes while exitDesktopExe runs.
    const auto start = std::chrono::steady_clock::now();
    Application::GetInstance().exitDesktopExe();
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now() - start)
        .count();
  }

  std::string m_record = m_root.file("desktop-argv");
  std::string m_video = m_root.file("videos/a b.mp4");
};

TEST_F(DesktopExeTest, AMissingVideoWritesNoValueAndStartsNothing) {
  const size_t mark = vesk_test::LogMark();
  Application::GetInstance().startDesktopExe(m_root.file("videos/gone.mp4"), "17", true);
  EXPECT_EQ(Values(), std::vector<std::u16string>(4));
  const std::string log = vesk_test::LogSince(mark);
  EXPECT_NE(log.find("start run desktop.exe, mp4 path is = " + m_root.file("videos/gone.mp4")),
            std::string::npos);
  EXPECT_NE(log.find("mp4 path is not exist"), std::string::npos) << log;
  // Gives a wrongly started program 100 ms to write its record before the record's absence is
  // taken as proof that nothing started.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(fsys::Exists(m_record));
}

#if DESKTOP_EXE_BESIDE

TEST_F(DesktopExeTest, StartWritesTheFourValuesInOrderThenStartsTheProgramWithItsText) {
  const size_t mark = vesk_test::LogMark();
  Application::GetInstance().startDesktopExe(m_video, "17", true);
  // Expected: the path converted to UTF-16, the id "17", the voiced flag true written as "1", and
  // the type always "0".
  EXPECT_EQ(Values(), (std::vector<std::u16string>{text::Utf8ToUtf16(m_video), u"17", u"1", u"0"}));
  // The runtime and config files are joined into one text; the loop requires each name to appear
  // after the one before, and since last starts at 0, the first name may not sit at offset 0.
  const std::string hive = vesk_test::ReadFile(RuntimeFile("machine.txt")) +
                           vesk_test::ReadFile(ConfigFile("machine.txt"));
  size_t last = 0;
  for (const char16_t* name : kValues) {
    const size_t at = hive.find(text::Utf16ToUtf8(name));
    ASSERT_NE(at, std::string::npos) << hive;
    EXPECT_GT(at, last) << hive;
    last = at;
  }
  const std::string recorded = vesk_test::AwaitFile(m_record);
  // One line with "1", then the start message with act 2, ending in a NUL byte.
  EXPECT_EQ(recorded, std::string("1\n{\"act\":2, \"src\":0, \"param\":\"\"}") + '\0');
  EXPECT_NE(vesk_test::LogSince(mark).find("end run desktop.exe, bRet = 1"), std::string::npos);

  // The record is removed so that the second start with voiced false is checked only through its
  // value, which must now read "0".
  unlink(m_record.c_str());
  Application::GetInstance().startDesktopExe(m_video, "18", false);
  EXPECT_EQ(Values()[2], u"0");
}

#else

TEST_F(DesktopExeTest, WithoutTheProgramTheValuesAreWrittenAndNothingStarts) {
  const size_t mark = vesk_test::LogMark();
  Application::GetInstance().startDesktopExe(m_video, "17", false);
  EXPECT_EQ(Values(), (std::vector<std::u16string>{text::Utf8ToUtf16(m_video), u"17", u"0", u"0"}));
  EXPECT_NE(vesk_test::LogSince(mark).find("veskdesktop.exe not found!"), std::string::npos);
}

#endif

TEST_F(DesktopExeTest, ExitClearsTheValuesAndSendsTheStopTextToTheRunningProgram) {
  Application::GetInstance().startDesktopExe(m_video, "17", true);
  const std::string received = m_root.file("received");
  DesktopPeer peer("answer", received);
  ASSERT_TRUE(peer.ready());
  const size_t mark = vesk_test::LogMark();
  // The peer answers, so exit must finish well inside the send's 2 s bound.
  EXPECT_LT(TimedExit(), 2000);
  // Path, id and type are cleared to empty, while the voiced value written by the start stays "1".
  EXPECT_EQ(Values(), (std::vector<std::u16string>{u"", u"", u"1", u""}));
  // The stop text is pretty-printed JSON with act 4 and keys in alphabetical order; the peer
  // receives it with a trailing NUL, and the log carries the same text.
  const std::string stop = "{\n   \"act\" : 4,\n   \"param\" : \"\",\n   \"src\" : 0\n}\n";
  EXPECT_EQ(vesk_test::AwaitFile(received), stop + '\0');
  EXPECT_NE(vesk_test::LogSince(mark).find("send message : " + stop), std::string::npos);
}

TEST_F(DesktopExeTest, ExitGivesUpOnAProgramThatNeverAnswers) {
  DesktopPeer peer("silent", "");
  ASSERT_TRUE(peer.ready());
  const long long took = TimedExit();
  // The send's 2 s bound, the last quarter second of it spent hearing whether
  // the message was taken. The three values flushed to disk before it are
  // what a busy machine adds on top.
  EXPECT_GE(took, 1700);
  EXPECT_LT(took, 2700);
  EXPECT_EQ(Values()[0], u"");
}

// With nothing listening, exit only clears values: a path written beforehand reads empty, the call
// takes under 500 ms, and no "send message" line is logged.
TEST_F(DesktopExeTest, ExitWithNoProgramRunningOnlyClearsTheValues) {
  Utils::GetInstance()->writeReg(u"dynamicMp4Path", u"/old.mp4");
  const size_t mark = vesk_test::LogMark();
  EXPECT_LT(TimedExit(), 500);
  EXPECT_EQ(Values()[0], u"");
  EXPECT_EQ(vesk_test::LogSince(mark).find("send message"), std::string::npos);
}

}  // namespace
