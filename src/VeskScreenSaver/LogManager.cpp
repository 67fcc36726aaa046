#include "VeskScreenSaver/LogManager.h"

#include <spdlog/sinks/rotating_file_sink.h>
#include <fcntl.h>
#include <spdlog/spdlog.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "VeskScreenSaver/AppPaths.h"
#include "platform/fs/fs.h"
#include "platform/log/log.h"
#include "platform/shell/shell.h"

namespace {

constexpr size_t kMaxFileSize = 5 * 1024 * 1024;
constexpr size_t kMainRotatedFiles = 3;
constexpr size_t kWebRotatedFiles = 1;
constexpr size_t kPrefixBuffer = 2048;

struct Row {
  const char* key;
  const char* file;
  const char* logger;
};

// Searched in this order; the first key found anywhere in the path wins.
constexpr Row kTable[] = {
    {"veskmain.exe", "logs/veskmain.dat", "veskmain"},
    {"veskdesktop.exe", "logs/veskdesktop.dat", "veskdesktop"},
    {"veskrazorov", "logs/razorov.dat", "razorov"},
    {"veskscreensaver.exe", "logs/screen.dat", "screen"},
    {"砚舟屏保.scr", "logs/screen.dat", "screen"},
    {"veskpopup.exe", "logs/popup.dat", "popup"},
};

// The logs hold device and session ids: their folder and files are private
// to the user. Each file, also the one a rotation starts, is made before the
// sink opens it; a file already there keeps its mode.
void makePrivateLogFile(const spdlog::filename_t& path) {
  const size_t slash = path.rfind('/');
  if (slash != std::string::npos && slash > 0) fsys::MakeDirectories(path.substr(0, slash), 0700);
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd >= 0) close(fd);
}

std::shared_ptr<spdlog::logger> makeLogger(const std::string& name, const std::string& path,
                                           size_t rotated, bool threadSafe) {
  try {
    spdlog::file_event_handlers handlers;
    handlers.before_open = makePrivateLogFile;
    spdlog::sink_ptr sink;
    if (threadSafe) {
      sink = std::make_shared<spdlog::sinks::rotating_file_sink_mt>(path, kMaxFileSize, rotated,
                                                                    false, handlers);
    } else {
      sink = std::make_shared<spdlog::sinks::rotating_file_sink_st>(path, kMaxFileSize, rotated,
                                                                    false, handlers);
    }
    auto logger = std::make_shared<spdlog::logger>(name, sink);
    logger->set_level(spdlog::level::debug);
    return logger;
  } catch (const spdlog::spdlog_ex&) {
    // The file cannot be opened (a read-only data folder, say): no logging.
    return nullptr;
  }
}

void logAt(LogManager* holder, spdlog::level::level_enum level, const char* function, int line,
           const char* format, va_list args) {
  spdlog::logger* logger = holder ? holder->mainLogger() : nullptr;
  if (!logger) return;

  char prefix[kPrefixBuffer] = {};
  int prefixLen = std::snprintf(prefix, sizeof(prefix), "[%s:%d] [%d][%d] ",
                                function ? function : "", line, static_cast<int>(getpid()),
                                static_cast<int>(syscall(SYS_gettid)));
  if (prefixLen < 0) return;
  if (static_cast<size_t>(prefixLen) >= sizeof(prefix)) prefixLen = sizeof(prefix) - 1;

  va_list measure;
  va_copy(measure, args);
  int textLen = std::vsnprintf(nullptr, 0, format, measure);
  va_end(measure);
  if (textLen < 0) return;

  const size_t total = static_cast<size_t>(prefixLen) + static_cast<size_t>(textLen) + 1;
  char* line_ = static_cast<char*>(std::malloc(total));
  if (!line_) return;
  std::memcpy(line_, prefix, prefixLen);
  std::vsnprintf(line_ + prefixLen, textLen + 1, format, args);
  // A finished message: it is not formatted again, so braces stay as they are.
  logger->log(level, spdlog::string_view_t(line_, total - 1));
  std::free(line_);
  logger->flush();
}

}  // namespace

namespace {

// Debug, info, warn, error: the order of vlog::Level and of the player's levels 1 to 4.
using LogFunction = void (*)(LogManager*, const char*, const char*, int, const char*, ...);
constexpr LogFunction kLogByLevel[] = {logDebug, logInfo, logWarn, logError};

// The platform libraries' lines go to the program's log with the same prefix.
void platformSink(vlog::Level level, const char* function, int line, const char* text) {
  kLogByLevel[static_cast<int>(level)](LogManager::instance(), __FILE__, function, line, "%s",
                                       text);
}

}  // namespace

LogManager* LogManager::instance() {
  static LogManager holder(shell::ModulePath(), appDataDir());
  static const bool sinkInstalled = (vlog::SetSink(platformSink), true);
  (void)sinkInstalled;
  return &holder;
}

LogManager::LogManager(const std::string& exePath, const std::string& dataDir) {
  initLoggers(exePath, dataDir);
}

LogManager::~LogManager() = default;

std::optional<LogManager::Target> LogManager::selectTarget(const std::string& exePath) {
  for (const Row& row : kTable) {
    if (exePath.find(row.key) != std::string::npos) return Target{row.file, row.logger};
  }
  return std::nullopt;
}

void LogManager::initLoggers(const std::string& exePath, const std::string& dataDir) {
  m_mainLogger.reset();
  m_webLogger.reset();
  // Without a data folder the names are relative to the current directory.
  if (std::optional<Target> target = selectTarget(exePath)) {
    m_mainLogger = makeLogger(target->logger, dataDir + target->file, kMainRotatedFiles, true);
  }
  m_webLogger = makeLogger("web", dataDir + "logs/web.dat", kWebRotatedFiles, false);
}

#define VESK_DEFINE_LOG_FUNCTION(name, level)                                          \
  void name(LogManager* holder, const char*, const char* function, int line,           \
            const char* format, ...) {                                                 \
    va_list args;                                                                      \
    va_start(args, format);                                                            \
    logAt(holder, level, function, line, format, args);                                \
    va_end(args);                                                                      \
  }

VESK_DEFINE_LOG_FUNCTION(logDebug, spdlog::level::debug)
VESK_DEFINE_LOG_FUNCTION(logInfo, spdlog::level::info)
VESK_DEFINE_LOG_FUNCTION(logWarn, spdlog::level::warn)
VESK_DEFINE_LOG_FUNCTION(logError, spdlog::level::err)

#undef VESK_DEFINE_LOG_FUNCTION

void LogCallback(int level, const char* text) {
  if (!text || level < 1 || level > 4) return;
  kLogByLevel[level - 1](LogManager::instance(), __FILE__, "LogCallback", __LINE__, "%s", text);
}

std::string logFunctionName(const char* prettyFunction) {
  return vlog::FunctionName(prettyFunction);
}
