// The main window's clock and date: the labels are set at each minute
// boundary of the wall time, and not in between.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <iterator>
#include <string>

#include "VeskScreenSaver/Constants.h"
#include "VeskScreenSaver/window/MainWin.h"
#include "platform/nbase/clock.h"
#include "platform/nbase/thread.h"
#include "platform/text/textconv.h"

std::u16string weekDayText(int dayOfWeek) {
  static const char16_t* const kDays[] = {u"日", u"一", u"二", u"三", u"四", u"五", u"六"};
  if (dayOfWeek < 0 || dayOfWeek > 6) return u"";
  return kDays[dayOfWeek];
}

// The labels show hours and minutes: after the first tick the clock sleeps
// until the next minute boundary of the wall time and sets its texts then,
// so a still wallpaper costs no wake-up in between. Each tick arms the next
// from the wall time it reads, so a jump of the system clock is taken up by
// the next tick.
void MainWin::armClock(int64_t delayMs) {
  nbase::ThreadManager::PostDelayedTask(
      kThreadUI,
      nbase::Bind(m_clockTimerFlag.GetWeakFlag(), ToWeakCallback([this] { clockTick(); })),
      nbase::TimeDelta(delayMs));
}

void MainWin::clockTick() {
  if (!m_pLabTime) return;
  const auto wall = nbase::Clock::WallNow().time_since_epoch();
  const int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(wall).count();
  const std::time_t now = static_cast<std::time_t>(ms / 1000);
  std::tm local{};
  localtime_r(&now, &local);
  updateClock(local);
  // A little past the boundary, so that the tick reads the new minute.
  constexpr int64_t kPastBoundaryMs = 5;
  const int64_t toBoundary = (60 - std::min(local.tm_sec, 59)) * 1000 - ms % 1000;
  armClock(std::max<int64_t>(1, toBoundary + kPastBoundaryMs));
}

void MainWin::updateClock(const std::tm& local) {
  const int shown[6] = {local.tm_year, local.tm_mon, local.tm_mday,
                        local.tm_wday, local.tm_hour, local.tm_min};
  // Unchanged texts: nothing to set (and nothing to repaint).
  if (std::equal(std::begin(shown), std::end(shown), std::begin(m_nClockShown))) return;
  std::copy(std::begin(shown), std::end(shown), std::begin(m_nClockShown));
  char text[16];
  std::snprintf(text, sizeof(text), "%02d:%02d", local.tm_hour, local.tm_min);
  m_pLabTime->SetText(text::Utf8ToUtf16(text));
  if (m_pLabYear) m_pLabYear->SetText(text::Utf8ToUtf16(std::to_string(local.tm_year + 1900)));
  if (m_pLabMonth) m_pLabMonth->SetText(text::Utf8ToUtf16(std::to_string(local.tm_mon + 1)));
  if (m_pLabDay) m_pLabDay->SetText(text::Utf8ToUtf16(std::to_string(local.tm_mday)));
  if (m_pLabWeek) m_pLabWeek->SetText(weekDayText(local.tm_wday));
}
