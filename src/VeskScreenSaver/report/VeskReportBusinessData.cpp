/*
 * Builds the statistics queries and sends them. Each report method makes an event part and passes
 * it to dispatch. For an async event, dispatch posts a task that calls
 * VeskReportModule::sendReport on the report thread. For a sync event, it builds the whole address
 * at once and starts veskupload.exe from the program's folder with that address. init must run
 * before the first event, because the ids it makes go into every common query and click part.
 */
#include "VeskScreenSaver/report/VeskReportBusinessData.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "VeskScreenSaver/Constants.h"
#include "VeskScreenSaver/HostSettings.h"
#include "VeskScreenSaver/LogManager.h"
#include "VeskScreenSaver/Utils.h"
#include "platform/display/display.h"
#include "platform/fs/fs.h"
#include "platform/nbase/thread.h"
#include "platform/process/process.h"
#include "platform/text/textconv.h"
#include "report_module/ReportSettings.h"
#include "report_module/VeskReportModule.h"

namespace {

// The recommendation panel's labels, sent as UTF-8 whatever the code page.
const char kSeeVideoLabel[] = "点击壁纸看视频";
const char kFoldUpLabel[] = "点击看视频引导组件收起";

// The upload program's action for "send this address".
constexpr int kUploadAction = 8;

// The cast to unsigned char in urlEncode keeps bytes above 0x7F out of these ranges, so every byte
// of a multi-byte UTF-8 character is escaped.
bool isUnreserved(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
         c == '-' || c == '_' || c == '.' || c == '~';
}

// The first snprintf writes into no buffer and only measures. The string gets one byte more for
// the terminating NUL, and that NUL is trimmed after writing. A negative or zero size gives "".
// Example: "%d*%d" with 1920 and 1080 measures 9, allocates 10 and returns "1920*1080".
std::string format(const char* fmt, auto... args) {
  const int size = std::snprintf(nullptr, 0, fmt, args...);
  if (size <= 0) return {};
  std::string out(static_cast<size_t>(size) + 1, '\0');
  std::snprintf(out.data(), out.size(), fmt, args...);
  out.resize(static_cast<size_t>(size));
  return out;
}

int wpType(bool isVideo) { return isVideo ? 2 : 1; }

}  // namespace

VeskReportBusinessData* VeskReportBusinessData::GetInstance() {
  static VeskReportBusinessData instance;
  return &instance;
}

VeskReportBusinessData::VeskReportBusinessData() = default;
VeskReportBusinessData::~VeskReportBusinessData() = default;

// Makes three fresh GUIDs per run, so every query of one run carries the same sessionid and paid,
// and every click part carries the same dc. The argument is ignored. The retry count and both
// time-outs are set for the whole process.
void VeskReportBusinessData::init(const std::u16string&) {
  Utils* utils = Utils::GetInstance();
  m_sessionId = utils->createGuid();
  m_paid = utils->createGuid();
  m_dc = utils->createGuid();
  ReportSettings::retryCount = 3;
  ReportSettings::timeoutA = 3000;
  ReportSettings::timeoutB = 3000;
}

std::string VeskReportBusinessData::urlEncode(const std::string& s) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size() * 3);
  for (char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (isUnreserved(c)) {
      out += ch;
    } else if (c == ' ') {
      out += '+';
    } else {
      // Example: "a b/é" becomes "a+b%2F%C3%A9". The blank turns into '+', '/' (0x2F) into its two
      // hex digits, and each of é's two UTF-8 bytes is escaped on its own.
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
    }
  }
  return out;
}

// The time text and ntime come from the same instant. tm_year counts from 1900 and tm_mon from 0,
// which is why 1900 and 1 are added.
std::string VeskReportBusinessData::getCommonQuery() {
  Utils* utils = Utils::GetInstance();
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  std::tm local{};
  localtime_r(&seconds, &local);
  const std::string time =
      format("%d%02d%02d%02d%02d%02d", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
             local.tm_hour, local.tm_min, local.tm_sec);
  const long long ntime =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  const RECT screen = display::PrimaryRect();
  const std::string pix = format("%d*%d", static_cast<int>(screen.right - screen.left),
                                 static_cast<int>(screen.bottom - screen.top));
  const std::string ver = utils->getVersion() + "_" + utils->getResVersion();
  // Values go in as they are, without urlEncode. The trailing '&' lets an event part follow
  // directly, as in dispatch.
  return format(
      "time=%s&did=%s&uuid=%s&ch=%s&ver=%s&uvip=%s&abroad=%s&termid=%s&pix=%s&sdkver=%s&"
      "sessionid=%s&paid=%s&ntime=%lld&mac=%s&sver=%s&src=vesk&",
      time.c_str(), utils->getDid().c_str(), "", utils->getChannel().c_str(), ver.c_str(), "0",
      "0", "8", pix.c_str(), "1.0.0", m_sessionId.c_str(), m_paid.c_str(), ntime,
      utils->getMac().c_str(), utils->getOsName().c_str());
}

// Only lob is encoded here, so its own '=' and '&' stay inside one value:
// "isscrlock=1&isdesktop=0" becomes "isscrlock%3D1%26isdesktop%3D0". cont, cntp and mod go in
// unencoded, so callers encode cont themselves.
std::string VeskReportBusinessData::clickPart(const std::string& cont, const std::string& cntp,
                                              const std::string& mod,
                                              const std::string& lob) const {
  return format(
      "logtype=%s&bid=%s&cntp=%s&lastp=%s&ref=%s&url=%s&lob=%s&mod=%s&cont=%s&label=%s&dc=%s",
      "click", "22.5.5.5", cntp.c_str(), "", "", "", urlEncode(lob).c_str(), mod.c_str(),
      cont.c_str(), "btn", m_dc.c_str());
}

// cpt is fixed at 92, and istry and pay at 0. Only lob is encoded.
std::string VeskReportBusinessData::heartPart(int ht, int idx, const std::string& lob,
                                              const std::string& suuid) const {
  return format("logtype=%s&bid=%s&cpt=%d&lob=%s&idx=%d&suuid=%s&ht=%d&istry=%d&pay=0", "wphb",
                "22.1.26", 92, urlEncode(lob).c_str(), idx, suuid.c_str(), ht, 0);
}

std::string VeskReportBusinessData::guideShowPart(bool isVideo) {
  const std::string lob = format("isscrlock=1&isdesktop=0&wptype=%d", wpType(isVideo));
  return format("logtype=%s&bid=%s&cntp=%s&lastp=%s&ref=%s&url=%s&lob=%s&mod=%s", "cv",
                "22.2.1", "desktop", "", "", "", urlEncode(lob).c_str(), "c_wpdynguidecomppop");
}

void VeskReportBusinessData::reportClickEvent(bool sync, const std::string& cont,
                                              const std::string& cntp, const std::string& mod,
                                              const std::string& lob) {
  dispatch(clickPart(cont, cntp, mod, lob), sync, "VeskReportBusinessData::reportClickEvent");
}

void VeskReportBusinessData::reportHeartEvent(int ht, int idx, const std::string& lob,
                                              const std::string& suuid, bool sync) {
  dispatch(heartPart(ht, idx, lob, suuid), sync, "VeskReportBusinessData::reportHeartEvent");
}

void VeskReportBusinessData::reportLockSwitchWallpaper() {
  reportClickEvent(false, "lock_switch_wp", "lock_switch_wp", "lock_switch_wp", "");
}

void VeskReportBusinessData::reportGuideShow(bool isVideo) {
  dispatch(guideShowPart(isVideo), false, "VeskReportBusinessData::reportGuideShow");
}

void VeskReportBusinessData::reportSeeVideo(bool isVideo, const std::string& jump) {
  // jump goes into lob unencoded, and clickPart then encodes the whole lob once, so a jump holding
  // '&' or '=' is escaped along with it.
  reportClickEvent(true, urlEncode(kSeeVideoLabel), "desktop", "wp_see_video",
                   format("isscrlock=1&isdesktop=0&wptype=%d&jump=%s", wpType(isVideo),
                          jump.c_str()));
}

void VeskReportBusinessData::reportGuideFoldUp(bool isVideo) {
  reportClickEvent(true, urlEncode(kFoldUpLabel), "desktop", "guide_folded_up",
                   format("isscrlock=1&isdesktop=0&wptype=%d&fcv=c_wpdynguidecomppop",
                          wpType(isVideo)));
}

std::string VeskReportBusinessData::endpoint() {
  return "https://" + serviceHosts().statistics + "/dispatcher.do";
}

std::string VeskReportBusinessData::uploadCommand(const std::string& address) {
  return format("act:%d|params:%s", kUploadAction, address.c_str());
}

void VeskReportBusinessData::dispatch(const std::string& part, bool sync, const char* function) {
  // The async path keeps a copy of part, but it uses this object's ids only when thread 5 runs the
  // task, so the object must still exist then.
  if (!sync) {
    // The common query is made when the send runs, on thread 5.
    nbase::ThreadManager::PostTask(kThreadReport, [this, part] {
      VeskReportModule().sendReport(endpoint(), part, getCommonQuery());
    });
    return;
  }
  // The common query ends with '&', so the part follows it with no extra separator.
  const std::string address = endpoint() + "?" + getCommonQuery() + part;
  std::u16string exe = Utils::GetInstance()->getExeDir();
  if (!exe.empty() && exe.back() != u'\\' && exe.back() != u'/') exe += u'/';
  exe += u"veskupload.exe";
  // Without the upload program, a sync event is logged with its address and dropped, not queued.
  if (!fsys::Exists(text::Utf16ToUtf8(exe))) {
    LOG_WARN("%s not found, event dropped: %s", text::Utf16ToUtf8(exe).c_str(), address.c_str());
    return;
  }
  const std::string command = uploadCommand(address);
  logInfo(LogManager::instance(), __FILE__, function, __LINE__, "start upload process,, cmd = %s",
          command.c_str());
  // Started directly with the narrow text: a round trip through UTF-16 would
  // replace the bytes of a query value that is not UTF-8 (the unrecognised
  // system name), and the upload program would send another query.
  const int error = process::Spawn(text::Utf16ToUtf8(exe), {command});
  // A non-zero result is taken as an errno value for strerror, and the event is lost.
  if (error != 0) {
    LOG_ERROR("cannot start %s: %s", text::Utf16ToUtf8(exe).c_str(), std::strerror(error));
  }
}
