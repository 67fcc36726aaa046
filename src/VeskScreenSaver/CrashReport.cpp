#include "VeskScreenSaver/CrashReport.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "VeskScreenSaver/Constants.h"
#include "VeskScreenSaver/CrashRecord.h"
#include "VeskScreenSaver/LogManager.h"
#include "VeskScreenSaver/Utils.h"
#include "VeskScreenSaver/service/VeskServiceProxy.h"
#include "platform/nbase/thread.h"
#include "platform/process/process.h"
#include "platform/text/textconv.h"

namespace {

constexpr char kUploadPrefix[] = "act:2|params:";

// What a crash needs, made before it: the record's fixed parts, the upload
// program's path and a buffer for its argument. Never changed once
// published; a newer one replaces it whole.
struct CrashPath {
  explicit CrashPath(CrashRecord r, std::string upload)
      : record(std::move(r)),
        uploadPath(std::move(upload)),
        commandSize(sizeof(kUploadPrefix) + record.maxSize()),
        command(new char[commandSize]) {}

  CrashRecord record;
  std::string uploadPath;
  size_t commandSize;
  std::unique_ptr<char[]> command;  // written only by the one crash there is
};

// Published paths are never freed: a crash on another thread may be reading
// the one that was just replaced. Each one is kept here, the last published
// one last (under g_keptLock; made once and never destroyed, so that a crash
// while the process exits still finds its path).
std::atomic<CrashPath*> g_crashPath{nullptr};
std::mutex g_keptLock;
std::vector<std::unique_ptr<CrashPath>>& keptPaths() {
  static auto* kept = new std::vector<std::unique_ptr<CrashPath>>;
  return *kept;
}
std::atomic<long> g_utcOffset{0};

std::string uploadProgramPath() {
  std::string dir = text::Utf16ToUtf8(Utils::GetInstance()->getExeDir());
  if (!dir.empty() && dir.back() != '/' && dir.back() != '\\') dir += '/';
  return dir + "veskupload.exe";
}

CivilTime localNow(int64_t milliseconds) {
  return civilTimeAt(milliseconds / 1000, g_utcOffset.load(std::memory_order_relaxed));
}

std::string collectorDsn() {
  const char* value = std::getenv("VESK_CRASH_DSN");
  return value ? value : "";
}

}  // namespace

void refreshCrashRecord() {
  g_utcOffset.store(utcOffsetNow());
  auto path = std::make_unique<CrashPath>(currentCrashRecord(), uploadProgramPath());
  {
    std::lock_guard<std::mutex> lock(g_keptLock);
    g_crashPath.store(path.get(), std::memory_order_release);
    keptPaths().push_back(std::move(path));
  }
  VeskServiceProxy::prepare();
  LOG_INFO("crash record ready");
}

void initCrashReport() {
  Utils* utils = Utils::GetInstance();
  sentry_options_t* options = sentry_options_new();
  sentry_options_set_dsn(options, collectorDsn().c_str());
  const std::string release = utils->getVersion() + "_" + utils->getResVersion();
  sentry_options_set_release(options, release.c_str());

  std::u16string dataDir;
  utils->getAppDataDir(dataDir);
  const std::u16string database = dataDir + u".sentry-native";
  Utils::deleteDirectory(database + u"/");
  sentry_options_set_database_path(options, text::Utf16ToUtf8(database).c_str());

  sentry_options_set_before_send(options, crashBeforeSend, nullptr);
  sentry_options_set_sample_rate(options, 1.0);
  // Ready before the first crash can call the hook.
  refreshCrashRecord();
  sentry_init(options);
  sentry_user_consent_give();

  sentry_value_t user = sentry_value_new_object();
  sentry_value_set_by_key(user, "mac", sentry_value_new_string(utils->getMac().c_str()));
  sentry_value_set_by_key(user, "did", sentry_value_new_string(utils->getDid().c_str()));
  sentry_value_set_by_key(user, "dch", sentry_value_new_string(utils->getChannel().c_str()));
  sentry_value_set_by_key(user, "app_ver", sentry_value_new_string(utils->getVersion().c_str()));
  sentry_value_set_by_key(user, "res_ver",
                          sentry_value_new_string(utils->getResVersion().c_str()));
  sentry_value_set_by_key(user, "cpuInfo", sentry_value_new_string(utils->getGpuName().c_str()));
  sentry_set_user(user);

  // The stored user's uuid is there once thread 1 has loaded the key-value
  // store, which was posted there before this.
  nbase::ThreadManager::PostTask(kThreadGlobalMisc, [] { refreshCrashRecord(); });
}

void reportCrash() {
  CrashPath* path = g_crashPath.load(std::memory_order_acquire);
  if (!path || access(path->uploadPath.c_str(), F_OK) != 0) return;
  char* out = path->command.get();
  char* end = appendText(out, out + path->commandSize - 1, kUploadPrefix);
  const int64_t now = nowMilliseconds();
  const size_t size = static_cast<size_t>(out + path->commandSize - end);
  if (path->record.write(end, size, now, localNow(now)) == 0) return;
  char* argv[] = {const_cast<char*>(path->uploadPath.c_str()), out, nullptr};
  process::SpawnFromSignalHandler(argv[0], argv);
}

sentry_value_t crashBeforeSend(sentry_value_t event, void*, void*) {
  reportCrash();

  const CivilTime t = localNow(nowMilliseconds());
  char tag[64];
  char* end = tag + sizeof(tag) - 1;
  char* p = appendDecimal(tag, end, t.year);
  p = appendText(p, end, "/");
  p = appendDecimal(p, end, t.month);
  p = appendText(p, end, "/");
  p = appendDecimal(p, end, t.day);
  p = appendText(p, end, "-");
  p = appendDecimal(p, end, t.hour, 2);
  p = appendText(p, end, ":");
  p = appendDecimal(p, end, t.minute, 2);
  p = appendText(p, end, ":");
  p = appendDecimal(p, end, t.second, 2);
  *p = '\0';
  sentry_set_tag("log_tag", tag);

  VeskServiceProxy::send();

  sentry_value_decref(event);
  return sentry_value_new_null();
}
