// How long each wallpaper is watched: heartbeats at growing intervals while it
// stays on screen, one play-time report when it goes.

#include <algorithm>
#include <cinttypes>
#include <cstdio>

#include "VeskScreenSaver/Application.h"
#include "VeskScreenSaver/Constants.h"
#include "VeskScreenSaver/Utils.h"
#include "VeskScreenSaver/report/VeskReportBusinessData.h"
#include "VeskScreenSaver/wallpaper/VeskWallPaperManager.h"
#include "VeskScreenSaver/window/MainWin.h"
#include "VeskScreenSaver/window/MainWinControls.h"
#include "platform/nbase/clock.h"
#include "platform/nbase/thread.h"

namespace {

using mainwin::isPreview;

constexpr int64_t kHeartbeatMs = 1000;
constexpr int kPlayTimeStage = 2;
constexpr int kLastStage = 7;

// The counter the intervals are measured on: the framework's clock, in
// milliseconds (so its frequency is 1000 a second).
constexpr int64_t kCounterFrequency = 1000;
int64_t counterNow() { return nbase::Clock::Now().count(); }


}  // namespace

int MainWin::heartStageSeconds(int stage) {
  switch (stage) {
    case 0: return 3;
    case 1: return 2;
    case 2: return 0;
    case 3: return 10;
    case 4: return 30;
    case 5: return 15;
    case 6: return 60;
    default: return 300;
  }
}

int MainWin::nextHeartStage(int stage) {
  const int next = stage == 1 ? 3 : stage + 1;
  return next > kLastStage ? kLastStage : next;
}

int64_t MainWin::playSecondsSince(int64_t start) {
  return ((counterNow() - start) * 1000 / kCounterFrequency) / 1000;
}

std::string MainWin::playTimeQuery(const std::string& sptime) const {
  char modelType[16];
  std::snprintf(modelType, sizeof(modelType), "%d", VeskWallPaperManager::GetInstance()->m_nModelType);
  return "sptime=" + sptime + "&widgetid=&modeltype=" + modelType + "&wpid=" + m_strPaperId +
         "&wptype=" + (m_bPaperVideo ? "2" : "1");
}

void MainWin::startPlayTime() {
  m_nHeartCount = 0;
  m_llPlayStart = counterNow();
  m_nHeartStage = 0;
  m_strPlayGuid = Utils::GetInstance()->createGuid();
}

// The heartbeat keeps the one-second grid that starts here, but sleeps
// through the seconds in which no stage can come due: it wakes at the first
// second of the grid on which the stage's time has passed.
void MainWin::startHeartbeat() {
  if (isPreview()) return;
  m_heartbeatFlag.Cancel();
  m_llHeartbeatOrigin = counterNow();
  armHeartbeat();
}

void MainWin::armHeartbeat() {
  const int64_t now = counterNow();
  const int64_t due = m_llPlayStart + heartStageSeconds(m_nHeartStage) * kCounterFrequency;
  // The grid's ticks after now, and not before the stage is due.
  int64_t tick = (now - m_llHeartbeatOrigin) / kHeartbeatMs + 1;
  if (due > m_llHeartbeatOrigin) {
    tick = std::max<int64_t>(tick, (due - m_llHeartbeatOrigin + kHeartbeatMs - 1) / kHeartbeatMs);
  }
  nbase::ThreadManager::PostDelayedTask(
      kThreadUI,
      nbase::Bind(m_heartbeatFlag.GetWeakFlag(), ToWeakCallback([this] { heartbeatTick(); })),
      nbase::TimeDelta(m_llHeartbeatOrigin + tick * kHeartbeatMs - now));
}

void MainWin::heartbeatTick() {
  if (Utils::m_bExiting) {
    m_heartbeatFlag.Cancel();
    return;
  }
  const int64_t now = counterNow();
  if (playSecondsSince(m_llPlayStart) >= heartStageSeconds(m_nHeartStage)) {
    VeskReportBusinessData::GetInstance()->reportHeartEvent(m_nHeartStage, m_nHeartCount,
                                                            playTimeQuery(""), m_strPlayGuid, false);
    m_llPlayStart = now;
    ++m_nHeartCount;
    m_nHeartStage = nextHeartStage(m_nHeartStage);
  }
  armHeartbeat();
}

void MainWin::reportPlayTime(bool sync) {
  if (isPreview()) return;
  m_heartbeatFlag.Cancel();
  if (m_nHeartStage == -1 || m_nHeartCount == -1) return;
  int64_t seconds = playSecondsSince(m_llPlayStart);
  if (seconds <= 0) seconds = 1;
  char sptime[24];
  std::snprintf(sptime, sizeof(sptime), "%" PRId64, seconds);
  VeskReportBusinessData::GetInstance()->reportHeartEvent(kPlayTimeStage, m_nHeartCount,
                                                          playTimeQuery(sptime), m_strPlayGuid,
                                                          sync);
}
