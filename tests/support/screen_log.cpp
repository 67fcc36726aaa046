/*
 * Reads the program's log back for tests. A global gtest environment points XDG_DATA_HOME at a
 * fresh temporary folder before the first test, and the helpers read screen.dat under it. Marks
 * are byte sizes, so comparing against a mark shows only newer text, and the waits poll in 5 ms
 * steps until a budget is spent.
 */
#include "tests/support/screen_log.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <memory>
#include <thread>

#include "tests/support/test_support.h"

namespace vesk_test {

namespace {

constexpr int kStepMs = 5;

class LogEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    m_data = std::make_unique<vesk_test::TempDir>();
    // The last argument, 1, overwrites any XDG_DATA_HOME inherited from the caller.
    setenv("XDG_DATA_HOME", m_data->path().c_str(), 1);
  }
  std::string file() const {
    // Before SetUp there is no folder, so the path is empty.
    return m_data ? m_data->path() + "/砚舟壁纸/VOROZUZ/logs/screen.dat" : std::string();
  }

 private:
  std::unique_ptr<vesk_test::TempDir> m_data;
};

// Registered during static initialisation, so gtest runs SetUp before any test; gtest takes
// ownership of the object.
LogEnvironment* const g_environment = static_cast<LogEnvironment*>(
    ::testing::AddGlobalTestEnvironment(new LogEnvironment));

}  // namespace

std::string LogText() { return vesk_test::ReadFile(g_environment->file()); }

size_t LogMark() { return LogText().size(); }

std::string LogSince(size_t mark) {
  const std::string text = LogText();
  // A mark at or past the end, for example after the log was replaced by a shorter one, yields
  // empty text instead of throwing.
  return mark < text.size() ? text.substr(mark) : std::string();
}

bool WaitForLog(const std::string& needle, size_t mark, int timeoutMs) {
  return WaitUntil([&] { return LogSince(mark).find(needle) != std::string::npos; }, timeoutMs);
}

// Sleeps one step and charges it to the budget. It returns false once the budget is spent, and
// WaitUntil then checks one last time.
bool SleepStep(int* leftMs) {
  if (*leftMs <= 0) return false;
  std::this_thread::sleep_for(std::chrono::milliseconds(kStepMs));
  *leftMs -= kStepMs;
  return true;
}

}  // namespace vesk_test
