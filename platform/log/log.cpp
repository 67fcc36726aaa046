/*
 * Formats each log line into a stack buffer, or a heap buffer when it is longer, and hands the
 * finished text to the one installed sink. FunctionName trims a pretty function name to its
 * qualified name, which the macros compute once per call site.
 */
#include "platform/log/log.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace vlog {
namespace {
std::atomic<Sink> g_sink{nullptr};
constexpr size_t kStackLine = 1024;
}  // namespace

void SetSink(Sink sink) { g_sink.store(sink, std::memory_order_release); }

void Write(Level level, const char* function, int line, const char* format, ...) {
  Sink sink = g_sink.load(std::memory_order_acquire);
  if (!sink || !format) return;

  va_list args;
  va_start(args, format);
  va_list measure;
  // The measuring pass uses a copy, so args is still usable for the second pass when the line does
  // not fit.
  va_copy(measure, args);
  char stackBuffer[kStackLine];
  int length = std::vsnprintf(stackBuffer, sizeof(stackBuffer), format, measure);
  va_end(measure);
  if (length < 0) {
    va_end(args);
    return;
  }
  // length excludes the terminator, so a line of 1023 characters still fits the 1024-byte buffer.
  if (static_cast<size_t>(length) < sizeof(stackBuffer)) {
    va_end(args);
    sink(level, function ? function : "", line, stackBuffer);
    return;
  }
  char* heap = static_cast<char*>(std::malloc(static_cast<size_t>(length) + 1));
  if (heap) std::vsnprintf(heap, static_cast<size_t>(length) + 1, format, args);
  va_end(args);
  if (!heap) return;
  sink(level, function ? function : "", line, heap);
  std::free(heap);
}

std::string FunctionName(const char* prettyFunction) {
  std::string s = prettyFunction ? prettyFunction : "";
  const std::string anon = "(anonymous namespace)::";
  for (size_t p; (p = s.find(anon)) != std::string::npos;) s.erase(p, anon.size());
  // The parameter list starts at the first '(' outside template brackets.
  int depth = 0;
  size_t open = std::string::npos;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '<') ++depth;
    else if (c == '>' && depth > 0) --depth;
    else if (c == '(' && depth == 0) {
      open = i;
      break;
    }
  }
  if (open == std::string::npos) return s;
  // The name starts after the last blank outside template brackets before it.
  size_t start = 0;
  depth = 0;
  // Scans back from the '(' with '>' raising the depth, so for "std::vector<int> A::f(int)" the
  // name starts after the blank before "A" and the result is "A::f".
  for (size_t i = open; i-- > 0;) {
    char c = s[i];
    if (c == '>') ++depth;
    else if (c == '<' && depth > 0) --depth;
    else if ((c == ' ' || c == '*' || c == '&') && depth == 0) {
      start = i + 1;
      break;
    }
  }
  return s.substr(start, open - start);
}

}  // namespace vlog
