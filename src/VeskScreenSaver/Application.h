#pragma once
// The process: command line, start-up, the UI loop on the main thread, and
// shut-down. A framework thread run on the main thread.

#include <string>

#include "VeskScreenSaver/observer/JSDataObserver.h"
#include "platform/nbase/thread.h"
#include "platform/wintypes/wintypes.h"

class CNamedPipeClient;
class CNamedPipeEvent;
class MiscThread;

class Application : public nbase::FrameworkThread {
 public:
  static Application& GetInstance();

  // Full screen, preview or refusal; sets the preview members.
  bool runCmd(const std::string& cmdLine);

  void attachListener(std::string type, Listener* listener);
  void detachListener(std::string type, Listener* listener);
  void notifyListeners(std::string type, std::string data);

  // Starts the write of a service message; true says nothing about whether
  // the service got it. A text of 1024 UTF-16 code units or more is refused
  // (false), never sent cut.
  bool sendMessageToService(int type, const char16_t* text);

  // The desktop-wallpaper program: records the video for it in the registry
  // and starts it; or clears the record and tells the running one to stop
  // (found by its window class among the copy-data endpoints; the send gives
  // up after kDesktopSendTimeoutMs). Thread 1, from the set-as-wallpaper
  // fallback. Failures are logged only.
  void startDesktopExe(std::string videoPath, std::string wallpaperId, bool voiced);
  void exitDesktopExe();
  static constexpr unsigned kDesktopSendTimeoutMs = 2000;

  // Written only by runCmd, before any other thread exists.
  HWND m_hPreviewParent = nullptr;
  bool m_bPreview = false;

  Application();
  ~Application() override;

 protected:
  void Init() override;
  void Cleanup() override;

 private:
  void startThread(MiscThread*& slot, int id, const char* name);
  void stopThread(MiscThread*& slot);

  JSDataObserver m_observer;
  MiscThread* m_pGlobalMiscThread = nullptr;
  MiscThread* m_pGlobalMiscThread2 = nullptr;
  MiscThread* m_pDownloadThread = nullptr;
  MiscThread* m_pReportThread = nullptr;
  CNamedPipeEvent* m_pNamedPipeEvent = nullptr;
  CNamedPipeClient* m_pNamedPipeClient = nullptr;
};

// Reads the handle text of "/p ": leading white space, an optional sign, then
// digits up to the first other character (0 without digits). False when the
// value does not fit a window id.
bool parsePreviewHandle(const std::string& text, unsigned long* handle);

// The process entry: the command line without the program name. Returns 0.
int wWinMain(void* instance, void* prevInstance, const char16_t* cmdLine, int showCmd);
