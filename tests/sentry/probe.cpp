// Sets the crash reporter up with a hook that prints what it was handed,
// then crashes as told:
//   sentry_probe <how>
// how: segv, abort, terminate, two-threads (two threads fault at once) or
// keep (the hook returns the event). The hook writes one line per call:
// "<signal> <mechanism> <release> <user's id>". No core file is made.

#include <signal.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>

#include "platform/sentry/sentry.h"
#include "tests/support/test_support.h"

namespace {

volatile int* g_nowhere = nullptr;
bool g_keep = false;

void put(const char* text) {
  if (write(1, text, std::strlen(text)) < 0) {
  }
}

sentry_value_t hook(sentry_value_t event, void*, void* closure) {
  put(sentry_value_as_string(sentry_value_get_by_key(event, "signal")));
  put(" ");
  put(sentry_value_as_string(sentry_value_get_by_key(event, "mechanism")));
  put(" ");
  put(sentry_value_as_string(sentry_value_get_by_key(event, "release")));
  put(" ");
  put(sentry_value_as_string(
      sentry_value_get_by_key(sentry_value_get_by_key(event, "user"), "id")));
  put(closure == &g_keep ? "\n" : " (no closure)\n");
  sentry_set_tag("log_tag", "1/2/3-04:05:06");
  if (g_keep) return event;
  sentry_value_decref(event);
  return sentry_value_new_null();
}

void segv() { *g_nowhere = 1; }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 64;
  vesk_test::ForbidCoreFiles();
  const std::string how = argv[1];
  g_keep = how == "keep";

  sentry_options_t* options = sentry_options_new();
  sentry_options_set_release(options, "9.9_1");
  sentry_options_set_before_send(options, hook, &g_keep);
  sentry_init(options);
  sentry_value_t user = sentry_value_new_object();
  sentry_value_set_by_key(user, "id", sentry_value_new_string("u-1"));
  sentry_set_user(user);

  if (how == "segv" || how == "keep") segv();
  if (how == "abort") abort();
  if (how == "terminate") throw std::runtime_error("not caught");
  if (how == "two-threads") {
    std::thread a(segv), b(segv);
    a.join();
    b.join();
  }
  return 3;
}
