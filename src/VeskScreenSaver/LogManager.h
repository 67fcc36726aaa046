#pragma once
// The program's log: a rotating file under the data folder, chosen by the name
// of the running executable, with every line flushed at once.

#include <memory>
#include <optional>
#include <string>

namespace spdlog {
class logger;
}

class LogManager {
 public:
  struct Target {
    std::string file;    // relative to the data folder
    std::string logger;  // the logger's name
  };

  // The process-wide holder, set up on first use.
  static LogManager* instance();

  // A holder for an explicit executable path and data folder (with trailing
  // '/'); the process-wide one uses the running executable and appDataDir().
  LogManager(const std::string& exePath, const std::string& dataDir);
  ~LogManager();

  // The first row of the name table whose key occurs in the path, if any.
  static std::optional<Target> selectTarget(const std::string& exePath);

  spdlog::logger* mainLogger() const { return m_mainLogger.get(); }

 private:
  void initLoggers(const std::string& exePath, const std::string& dataDir);

  std::shared_ptr<spdlog::logger> m_mainLogger;
  std::shared_ptr<spdlog::logger> m_webLogger;
};

void logDebug(LogManager* holder, const char* file, const char* function, int line,
              const char* format, ...) __attribute__((format(printf, 5, 6)));
void logInfo(LogManager* holder, const char* file, const char* function, int line,
             const char* format, ...) __attribute__((format(printf, 5, 6)));
void logWarn(LogManager* holder, const char* file, const char* function, int line,
             const char* format, ...) __attribute__((format(printf, 5, 6)));
void logError(LogManager* holder, const char* file, const char* function, int line,
              const char* format, ...) __attribute__((format(printf, 5, 6)));

// The bridge for the video player library's own log lines: levels 1 to 4 are
// debug, info, warn and error; anything else is dropped.
void LogCallback(int level, const char* text);

// "Class::method" out of the compiler's pretty function name.
std::string logFunctionName(const char* prettyFunction);

namespace vesk_log {
struct FunctionName {
  explicit FunctionName(const char* pretty) : name(logFunctionName(pretty)) {}
  const char* c_str() const { return name.c_str(); }
  std::string name;
};
}  // namespace vesk_log

#define VESK_LOG_AT_(fn, ...)                                                          \
  do {                                                                                \
    static const ::vesk_log::FunctionName vesk_log_function_(__PRETTY_FUNCTION__);    \
    fn(::LogManager::instance(), __FILE__, vesk_log_function_.c_str(), __LINE__,      \
       __VA_ARGS__);                                                                  \
  } while (0)

#define LOG_DEBUG(...) VESK_LOG_AT_(logDebug, __VA_ARGS__)
#define LOG_INFO(...) VESK_LOG_AT_(logInfo, __VA_ARGS__)
#define LOG_WARN(...) VESK_LOG_AT_(logWarn, __VA_ARGS__)
#define LOG_ERROR(...) VESK_LOG_AT_(logError, __VA_ARGS__)
