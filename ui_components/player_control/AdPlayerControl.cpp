/*
 * Turns the player library's messages into the owning window's callbacks. Once the control joins a
 * window, it registers with the process-wide observer for five message codes. notify then runs on
 * the player's thread, logs each message and posts the matching callback to the UI thread through
 * a weak callback. The destructor stops and destroys the player before leaving the observer, and
 * the two free functions are the entry points the library calls.
 */
#include "ui_components/player_control/AdPlayerControl.h"

#include "VeskScreenSaver/Constants.h"
#include "VeskScreenSaver/LogManager.h"
#include "platform/nbase/thread.h"

namespace qd_comp {

namespace {

// The same list is used to register and to unregister, so the destructor leaves exactly the codes
// OnInit joined.
constexpr int kListenedCodes[] = {MSG_PREPARED, MSG_EOS, MSG_ERROR, MSG_INFO, MSG_NET};

#define NOTIFY_LOG(fn, ...) \
  fn(LogManager::instance(), __FILE__, "qd_comp::AdPlayerControl::notify", __LINE__, __VA_ARGS__)

}  // namespace

AdPlayerControl::AdPlayerControl() = default;

AdPlayerControl::~AdPlayerControl() {
  // The player goes first: destroy waits for its thread, so no message is
  // under way for this control once it returns.
  UltoSimplerPlayerStartStop(false);
  UltoSimplerPlayerDestroy();
  for (int code : kListenedCodes) AdPlayerObserver::GetInstance()->RemoveListener(code, this);
}

void AdPlayerControl::OnInit() {
  // SetWindow can run again when the control is moved. Without the flag, AddListener would append
  // the control a second time and each message would reach it twice.
  if (m_bInited) return;
  m_bInited = true;
  for (int code : kListenedCodes) AdPlayerObserver::GetInstance()->AddListener(code, this);
}

void AdPlayerControl::SetWindow(ui::Window* window, ui::Box* parent) {
  ui::Control::SetWindow(window, parent);
  if (window) OnInit();
}

void AdPlayerControl::PostToUi(std::function<void()> fn) {
  nbase::ThreadManager::PostTask(kThreadUI, ToWeakCallback(std::move(fn)));
}

void AdPlayerControl::notify(void*, int code, int arg1, int arg2, int) {
  NOTIFY_LOG(logInfo, "ad receive notify, what = %d, arg1 = %d, arg2 = %d", code, arg1, arg2);
  switch (code) {
    case MSG_PREPARED:
      NOTIFY_LOG(logInfo, "ad play prepared");
      // Playback starts right here on the player's thread; only the owner's notice waits for the
      // UI thread.
      UltoSimplerPlayerStartStop(true);
      PostToUi([this] {
        if (m_cbPrepared) m_cbPrepared();
      });
      break;
    case MSG_EOS:
      NOTIFY_LOG(logError, "ad play failed, MSG_EOS");
      PostToUi([this, arg1] {
        if (m_cbEnd) m_cbEnd(arg1);
      });
      break;
    case MSG_ERROR:
      NOTIFY_LOG(logError, "ad play failed, MSG_ERROR, code = %d", arg1);
      PostToUi([this, arg1, arg2] {
        if (m_cbError) m_cbError(arg1, arg2);
      });
      break;
    case MSG_INFO:
      switch (arg1) {
        case INFO_VIDEO_RENDERING_START:
          // Without sound, the video message reports render start. With sound, the video message
          // reports only when arg2 is 1, and the audio message below reports when arg2 is 0.
          if (m_nAudioExist != 0 && arg2 != 1) {
            NOTIFY_LOG(logInfo, "ad play audio is exist and computer audio is enabled");
          } else {
            NOTIFY_LOG(logInfo, "ad video rendering play start");
            PostToUi([this, arg2] {
              if (m_cbRenderStart) m_cbRenderStart(arg2);
            });
          }
          break;
        case INFO_AUDIO_RENDERING_START:
          if (m_nAudioExist != 0 && arg2 == 0) {
            NOTIFY_LOG(logInfo, "ad audio rendering play start");
            PostToUi([this] {
              if (m_cbRenderStart) m_cbRenderStart(0);
            });
          } else {
            NOTIFY_LOG(logInfo, "ad play audio is not exist");
          }
          break;
        case INFO_BUFFERING_START:
          NOTIFY_LOG(logInfo, "play buffering start");
          PostToUi([this] {
            if (m_cbBufferingStart) m_cbBufferingStart();
          });
          break;
        case INFO_BUFFERING_END:
          NOTIFY_LOG(logInfo, "play buffering end");
          PostToUi([this] {
            if (m_cbBufferingEnd) m_cbBufferingEnd();
          });
          break;
        case INFO_ACCURATE_SEEK_COMPLETE:
          NOTIFY_LOG(logInfo, "ad accurate seek complete");
          break;
        case INFO_AUDIO_EXIST:
          // Set here before the rendering messages are judged; it is read and written only inside
          // notify.
          m_nAudioExist = arg2;
          break;
        default:
          break;
      }
      break;
    case MSG_NET:
      // Only 1 and 0 are handled; any other value is neither logged nor posted.
      if (arg1 == 1) {
        NOTIFY_LOG(logInfo, "ad net disconnected");
        PostToUi([this] {
          if (m_cbNetDisconnected) m_cbNetDisconnected();
        });
      } else if (arg1 == 0) {
        NOTIFY_LOG(logInfo, "ad net connected");
        PostToUi([this] {
          if (m_cbNetConnected) m_cbNetConnected();
        });
      }
      break;
    default:
      break;
  }
}

void PlayerNotifyCallback(void*, void* context, int code, int arg1, int arg2) {
  // The library's context goes through unchanged, and extra is always 0.
  AdPlayerObserver::GetInstance()->Dispatch(context, code, arg1, arg2, 0);
}

void ReportCallback(void*, void* text, int type, int, int) {
  // The library's text is outside input: a report without one is dropped.
  if (!text) return;
  const char* message = static_cast<const char*>(text);
// Defined inside the function because it reads the local message; it is undefined again at the
// end.
#define REPORT_LOG(format) \
  logInfo(LogManager::instance(), __FILE__, "qd_comp::ReportCallback", __LINE__, format, message)
  // Report types other than the four below are not logged.
  switch (type) {
    case REPORT_OPEN:
      REPORT_LOG("pv_msg:%s");
      break;
    case REPORT_FIRST_FRAME:
      REPORT_LOG("vv_msg:%s");
      break;
    case REPORT_ERROR:
      REPORT_LOG("err_msg:%s");
      break;
    case REPORT_END:
      REPORT_LOG("end_msg:%s");
      break;
    default:
      break;
  }
#undef REPORT_LOG
}

}  // namespace qd_comp
