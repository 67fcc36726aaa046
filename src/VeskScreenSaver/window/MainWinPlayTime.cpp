// How long each wallpaper is watched: heartbeats at growing intervals while it
// stays on screen, one play-time report when it goes.

#include <cinttypes>
#include <cstdio>

#include "VeskScreenSaver/Application.h"
#include "VeskScreenSaver/Utils.h"
#include "VeskScreenSaver/report/VeskReportBusinessData.h"
#include "VeskScreenSaver/wallpaper/VeskWallPaperManager.h"
#include "VeskScreenSaver/window/MainWin.h"
#include "VeskScreenSaver/window/MainWinControls.h"
#include "platform/nbase/clock.h"
#include "platform/nbase/timer.h"

namespace {

using mainwin::isPreview;

constexpr uint32_t kHeartbeatMs = 1000;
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

void MainWin::startHeartbeat() {
  if (isPreview()) return;
  m_heartbeatFlag.Cancel();
  nbase::TimerManager::GetInstance()->AddCancelableTimer(
      m_heartbeatFlag.GetWeakFlag(), ToWeakCallback([this] { heartbeatTick(); }), kHeartbeatMs,
      nbase::TimerManager::REPEAT_FOREVER);
}

void MainWin::heartbeatTick() {
  if (Utils::m_bExiting) {
    m_heartbeatFlag.Cancel();
    return;
  }
  const int64_t now = counterNow();
  if (playSecondsSince(m_llPlayStart) < heartStageSeconds(m_nHeartStage)) return;
  VeskReportBusinessData::GetInstance()->reportHeartEvent(m_nHeartStage, m_nHeartCount,
                                                          playTimeQuery(""), m_strPlayGuid, false);
  m_llPlayStart = now;
  ++m_nHeartCount;
  m_nHeartStage = nextHeartStage(m_nHeartStage);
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
