#include "VeskScreenSaver/Application.h"

#include <cctype>
#include <cstdint>
#include <limits>

#include "VeskScreenSaver/Constants.h"
#include "VeskScreenSaver/CrashReport.h"
#include "VeskScreenSaver/DesktopDataStore.h"
#include "VeskScreenSaver/LogManager.h"
#include "VeskScreenSaver/MiscThread.h"
#include "VeskScreenSaver/Utils.h"
#include "VeskScreenSaver/report/VeskReportBusinessData.h"
#include "VeskScreenSaver/report/VeskReportStorage.h"
#include "VeskScreenSaver/window/WindowStartup.h"
#include "ipc/CNamedPipeClient.h"
#include "ipc/CNamedPipeEvent.h"
#include "ipc/ServiceMessage.h"
#include "platform/ihttp/ihttp.h"
#include "platform/msgbox/msgbox.h"
#include "platform/process/process.h"
#include "platform/shell/shell.h"
#include "platform/text/textconv.h"
#include "platform/ui/dpi.h"
#include "platform/ui/font_loading.h"
#include "platform/ui/global_manager.h"
#include "platform/ui/window.h"
#include "platform/ui_winsys/winsys_host.h"
#include "platform/ultoplayer/ultoplayer.h"
#include "platform/ultoplayer_winsys/winsys_video_sink.h"
#include "platform/winsys/winsys.h"

namespace {

// How long the first requests wait at most for the first picture before the
// HTTP module is loaded anyway.
constexpr int kHttpHoldLongestMs = 3000;

}  // namespace

Application& Application::GetInstance() {
  static Application instance;
  return instance;
}

Application::Application()
    : nbase::FrameworkThread("Application"),
      m_pNamedPipeEvent(new CNamedPipeEvent),
      m_pNamedPipeClient(new CNamedPipeClient(m_pNamedPipeEvent)) {}

Application::~Application() {
  // Left here only when Cleanup never ran, i.e. never connected.
  delete m_pNamedPipeClient;
  delete m_pNamedPipeEvent;
  for (MiscThread** slot :
       {&m_pReportThread, &m_pDownloadThread, &m_pGlobalMiscThread2, &m_pGlobalMiscThread}) {
    delete *slot;
    *slot = nullptr;
  }
}

bool parsePreviewHandle(const std::string& text, unsigned long* handle) {
  size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  // X11 window ids are unsigned 32-bit numbers.
  constexpr uint64_t kMax = std::numeric_limits<uint32_t>::max();
  uint64_t value = 0;
  for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
    value = value * 10 + static_cast<uint64_t>(text[i] - '0');
    if (value > kMax) return false;
  }
  if (negative && value != 0) return false;
  *handle = static_cast<unsigned long>(value);
  return true;
}

bool Application::runCmd(const std::string& cmdLine) {
  m_hPreviewParent = nullptr;
  if (cmdLine.empty()) {
    LOG_INFO("cmd is empty");
    return true;
  }
  if (cmdLine.compare(0, 3, "/p ") == 0) {
    const std::string rest = cmdLine.substr(3);
    if (rest.empty()) {
      LOG_ERROR("strHwnd is empty");
      return false;
    }
    LOG_INFO("strHwnd = %s", rest.c_str());
    unsigned long handle = 0;
    if (!parsePreviewHandle(rest, &handle)) {
      // A number that names no window is as good as none.
      LOG_ERROR("strHwnd is out of range");
      return false;
    }
    m_hPreviewParent = reinterpret_cast<HWND>(static_cast<uintptr_t>(handle));
    m_bPreview = true;
    return true;
  }
  if (cmdLine.compare(0, 3, "/c:") == 0) {
    msgbox::ShowInfo("这个屏幕保护程序没有可以设置的选项。", "砚舟壁纸屏保");
    return false;
  }
  return true;
}

void Application::attachListener(std::string type, Listener* listener) {
  m_observer.attach(std::move(type), listener);
}

void Application::detachListener(std::string type, Listener* listener) {
  m_observer.detach(std::move(type), listener);
}

void Application::notifyListeners(std::string type, std::string data) {
  m_observer.notify(std::move(type), std::move(data));
}

bool Application::sendMessageToService(int type, const char16_t* text) {
  LOG_ERROR("ready to send message to service");
  if (!m_pNamedPipeClient) {
    LOG_ERROR("m_pNamedPipeClient is null, return");
    return false;
  }
  // A text that does not fit the message would arrive cut as if whole.
  size_t units = 0;
  while (text && units < kServiceTextUnits && text[units] != 0) ++units;
  if (units >= kServiceTextUnits) {
    LOG_ERROR("text too long for the service, type = %d", type);
    return false;
  }
  return PostServiceMessage(m_pNamedPipeClient, type, text);
}

void Application::startThread(MiscThread*& slot, int id, const char* name) {
  delete slot;
  slot = new MiscThread(id, name);
  // A thread that cannot be created is not waited for; its tasks are dropped.
  slot->Start();
}

void Application::stopThread(MiscThread*& slot) {
  if (!slot) return;
  slot->Stop();
  delete slot;
  slot = nullptr;
}

void Application::Init() {
  nbase::ThreadManager::RegisterThread(kThreadUI);

  // The kit on the window system, which joins this thread's UI loop, aware
  // of the desktop's scale: the skins are drawn at it.
  winsys::Startup(nbase::MessageLoop::Current());
  process::ResumeRuns();
  const int scale = winsys::DesktopScalePercent();
  ui::DpiManager::Set(scale, true);
  LOG_INFO("desktop scale = %d%%", scale);
  ui::UseWindowSystem();
  ui::GlobalManager::Startup(shell::ModuleDir() + "resources/", u"themes\\default", u"lang\\zh_CN");
  if (m_bPreview && !winsys::IsForeignWindowAlive(m_hPreviewParent)) {
    // Nothing to show the preview in: the run ends before anything starts.
    LOG_ERROR("preview window %lu does not exist, return",
              static_cast<unsigned long>(reinterpret_cast<uintptr_t>(m_hPreviewParent)));
    nbase::ThreadManager::PostQuit(kThreadUI);
    return;
  }

  // The HTTP module's load would hold up every thread's start and every
  // library load in the process while the first picture is being made: the
  // first requests wait for it (a few seconds at most).
  ihttp::HoldModuleLoad(std::chrono::milliseconds(kHttpHoldLongestMs));
  winsys::AfterFirstPresent([] { ihttp::ReleaseModuleLoad(); });

  startThread(m_pGlobalMiscThread, kThreadGlobalMisc, "Global Misc Thread");
  startThread(m_pGlobalMiscThread2, kThreadGlobalMisc2, "Global Misc Thread2");
  startThread(m_pDownloadThread, kThreadDownload, "Download Thread");
  startThread(m_pReportThread, kThreadReport, "Report Thread");

  // The two longest steps before the first picture, each on a thread of its
  // own until the first window needs it: loading the fonts (handed over at
  // the first text) and decoding the remembered still. They start after the
  // worker threads, whose starts each wait for a free processor.
  ui::StartFontLoading();
  preloadFirstWallpaper();

  // What a killed run left half written goes before anything is read.
  nbase::ThreadManager::PostTask(kThreadGlobalMisc,
                                 [] { Utils::GetInstance()->removeLeftTemporaries(); });
  nbase::ThreadManager::PostTask(kThreadGlobalMisc, [] { DesktopDataStore::GetInstance()->load(); });
  // The first use posts the queue file's creation to thread 1, ahead of the
  // load.
  VeskReportStorage::GetInstance();
  nbase::ThreadManager::PostTask(kThreadGlobalMisc, [] { VeskReportStorage::GetInstance()->load(); });

  Utils::GetInstance()->initDefaultConfig();

  VeskReportBusinessData::GetInstance()->init(u"");
  if (!m_bPreview) {
    VeskReportBusinessData::GetInstance()->reportClickEvent(false, "lock_screen", "lock_screen",
                                                            "lock_screen", "");
  }

  // The player library, drawing into the windows' surfaces, with its log
  // lines in ours.
  UltoGlobalInit();
  UltoSetLogCallback(LogCallback);
  ultoplayer_winsys::InstallVideoSink();

  initCrashReport();

  // The screensaver windows of the main monitor.
  createScreensaverWindows();

  // The service connection; without it the process runs on and its service
  // messages fail.
  if (!m_pNamedPipeClient) {
    LOG_ERROR("pipe obj is null");
  } else if (m_pNamedPipeClient->Create(u"VESK_NamedPipeServer")) {
    LOG_ERROR("create pipe success");
  } else {
    LOG_ERROR("create pipe failed");
  }
}

void Application::Cleanup() {
  // However the loop ended (input, a signal, the preview's host gone), what
  // the worker threads wait on stops now: their ends below are bounded.
  Utils::m_bExiting = true;
  if (m_pNamedPipeClient) {
    m_pNamedPipeClient->Close();
    delete m_pNamedPipeClient;
    m_pNamedPipeClient = nullptr;
  }
  if (m_pNamedPipeEvent) {
    delete m_pNamedPipeEvent;
    m_pNamedPipeEvent = nullptr;
  }
  UltoGlobalUnInit();
  LOG_INFO("start cleanup");
  // A request still waiting for the HTTP module goes on, and ends with the
  // quitting flag set; a copy-data send or a desktop setting tool on thread 1
  // (the set-as-wallpaper fall-back's) ends now, whatever its peer does.
  ihttp::ReleaseModuleLoad();
  winsys::AbandonSends();
  process::AbandonRuns();
  stopThread(m_pGlobalMiscThread);
  stopThread(m_pGlobalMiscThread2);
  stopThread(m_pDownloadThread);
  stopThread(m_pReportThread);
  sentry_close();
  ui::GlobalManager::Shutdown();
  ui::SetWindowHostFactory(nullptr);
  winsys::Shutdown();
  nbase::ThreadManager::UnregisterThread();
  LOG_INFO("cleanup end");
}

int wWinMain(void*, void*, const char16_t* cmdLine, int) {
  const std::string cmd = text::WideToAnsi(cmdLine ? cmdLine : u"");
  LOG_INFO("winmain start, cmdline = %s", cmd.c_str());
  Application& app = Application::GetInstance();
  if (app.runCmd(cmd)) {
    app.RunOnCurrentThreadWithLoop(nbase::LoopType::kUI);
  } else {
    LOG_INFO("runcmd failed, return");
  }
  return 0;
}
