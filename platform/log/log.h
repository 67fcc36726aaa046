#pragma once
// The platform libraries' own log: a line is a level, the calling function and
// line, and a printf-style text. The libraries know nothing of where lines go;
// the program installs one sink at start-up and every line goes there. Until a
// sink is installed, lines are dropped.
//
// Threads: any thread may log; the sink is called on the logging thread and
// must be safe for that. Installing a sink is atomic.

#include <string>

namespace vlog {

enum class Level { kDebug, kInfo, kWarn, kError };

// function: "Class::method"; text: the finished line, never formatted again.
using Sink = void (*)(Level level, const char* function, int line, const char* text);

void SetSink(Sink sink);

void Write(Level level, const char* function, int line, const char* format, ...)
    __attribute__((format(printf, 4, 5)));

// "Class::method" out of the compiler's pretty function name.
std::string FunctionName(const char* prettyFunction);

namespace detail {
struct CallerName {
  explicit CallerName(const char* pretty) : name(FunctionName(pretty)) {}
  std::string name;
};
}  // namespace detail

}  // namespace vlog

#define VLOG_AT_(level, ...)                                                        \
  do {                                                                              \
    static const ::vlog::detail::CallerName vlog_caller_(__PRETTY_FUNCTION__);      \
    ::vlog::Write(level, vlog_caller_.name.c_str(), __LINE__, __VA_ARGS__);         \
  } while (0)

#define VLOG_DEBUG(...) VLOG_AT_(::vlog::Level::kDebug, __VA_ARGS__)
#define VLOG_INFO(...) VLOG_AT_(::vlog::Level::kInfo, __VA_ARGS__)
#define VLOG_WARN(...) VLOG_AT_(::vlog::Level::kWarn, __VA_ARGS__)
#define VLOG_ERROR(...) VLOG_AT_(::vlog::Level::kError, __VA_ARGS__)
