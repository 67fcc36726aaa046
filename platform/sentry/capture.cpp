// Options, init and close, the scope (user, tags) and the crash path.
//
// Everything the crash path touches is made at init: the event with its
// members, one string per signal name, the tag slots. The crash path takes
// no lock of the process (the scope's spin lock is only tried, for a bounded
// time), allocates nothing and frees nothing.

#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <exception>
#include <string>

#include "platform/log/log.h"
#include "platform/sentry/sentry.h"

struct sentry_options_s {
  std::string dsn;
  std::string release;
  std::string databasePath;
  sentry_event_function_t beforeSend = nullptr;
  void* beforeSendClosure = nullptr;
  double sampleRate = 1.0;
};

namespace {

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
constexpr const char* kSignalNames[] = {"SIGSEGV", "SIGBUS", "SIGFPE", "SIGILL", "SIGABRT"};
constexpr int kSignalCount = sizeof(kSignals) / sizeof(kSignals[0]);
constexpr size_t kAltStackSize = 256 * 1024;
constexpr int kTagCount = 32;

struct Tag {
  char key[64];
  char value[256];
};

struct State {
  sentry_options_t options;
  sentry_value_t event{nullptr};
  sentry_value_t signalName[kSignalCount] = {};
  sentry_value_t mechanismSignal{nullptr};
  sentry_value_t mechanismTerminate{nullptr};
  struct sigaction previous[kSignalCount] = {};
  std::terminate_handler previousTerminate = nullptr;
  void* altStack = nullptr;
  pid_t initThread = 0;
  std::atomic<bool> consent{false};

  std::atomic_flag scopeLock = ATOMIC_FLAG_INIT;
  Tag tags[kTagCount] = {};
  int tagCount = 0;
};

std::atomic<State*> g_state{nullptr};
// The thread whose crash is being handled (0: none).
std::atomic<pid_t> g_crashingThread{0};

pid_t CurrentThread() { return static_cast<pid_t>(syscall(SYS_gettid)); }

void SleepMs(long ms) {
  timespec ts{ms / 1000, (ms % 1000) * 1000000};
  while (nanosleep(&ts, &ts) != 0) {
  }
}

// The scope's lock, tried for at most about 100 ms: the crashing thread may
// itself have been holding it.
bool LockScope(State* s) {
  for (int i = 0; i < 100; ++i) {
    if (!s->scopeLock.test_and_set(std::memory_order_acquire)) return true;
    SleepMs(1);
  }
  return false;
}

void UnlockScope(State* s) { s->scopeLock.clear(std::memory_order_release); }

void CopyCut(char* out, size_t size, const char* in) {
  size_t n = 0;
  for (; in && in[n] && n + 1 < size; ++n) out[n] = in[n];
  out[n] = '\0';
}

// Puts one of the state's values into a member the event already has: the
// state holds a reference to both the old and the new value, so nothing is
// allocated or freed.
void SetPrepared(sentry_value_t event, const char* key, sentry_value_t value) {
  sentry_value_incref(value);
  sentry_value_set_by_key(event, key, value);
}

[[noreturn]] void DieBy(int sig) {
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  sigaction(sig, &dfl, nullptr);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  syscall(SYS_tgkill, getpid(), CurrentThread(), sig);
  // Only reached when the signal could not end the process.
  _exit(128 + sig);
}

void Capture(int index, bool terminate) {
  State* s = g_state.load(std::memory_order_acquire);
  if (!s || !s->options.beforeSend) return;
  sentry_value_t event = s->event;
  const bool locked = LockScope(s);
  SetPrepared(event, "signal", s->signalName[index]);
  SetPrepared(event, "mechanism", terminate ? s->mechanismTerminate : s->mechanismSignal);
  if (locked) UnlockScope(s);
  // The hook gets a reference of its own; the state keeps another, so the
  // hook's release frees nothing.
  sentry_value_incref(event);
  s->options.beforeSend(event, nullptr, s->options.beforeSendClosure);
  // A kept event would be sent; there is nothing to send it with.
}

int IndexOf(int sig) {
  for (int i = 0; i < kSignalCount; ++i) {
    if (kSignals[i] == sig) return i;
  }
  return kSignalCount - 1;
}

void HandleCrash(int sig, bool terminate) {
  const pid_t self = CurrentThread();
  pid_t expected = 0;
  if (!g_crashingThread.compare_exchange_strong(expected, self)) {
    // Another thread is on it and ends the process; the same thread again
    // means the hook itself crashed.
    if (expected != self) SleepMs(5000);
    DieBy(sig);
  }
  Capture(IndexOf(sig), terminate);
  DieBy(sig);
}

void OnSignal(int sig, siginfo_t*, void*) { HandleCrash(sig, false); }

void OnTerminate() { HandleCrash(SIGABRT, true); }

void FreeState(State* s) {
  sentry_value_decref(s->event);
  for (sentry_value_t name : s->signalName) sentry_value_decref(name);
  sentry_value_decref(s->mechanismSignal);
  sentry_value_decref(s->mechanismTerminate);
  delete s;
}

}  // namespace

sentry_options_t* sentry_options_new(void) { return new sentry_options_s; }

void sentry_options_free(sentry_options_t* options) { delete options; }

void sentry_options_set_dsn(sentry_options_t* options, const char* dsn) {
  if (options) options->dsn = dsn ? dsn : "";
}

void sentry_options_set_release(sentry_options_t* options, const char* release) {
  if (options) options->release = release ? release : "";
}

void sentry_options_set_database_path(sentry_options_t* options, const char* path) {
  if (options) options->databasePath = path ? path : "";
}

void sentry_options_set_before_send(sentry_options_t* options, sentry_event_function_t hook,
                                    void* closure) {
  if (!options) return;
  options->beforeSend = hook;
  options->beforeSendClosure = closure;
}

void sentry_options_set_sample_rate(sentry_options_t* options, double rate) {
  if (options) options->sampleRate = rate;
}

int sentry_init(sentry_options_t* options) {
  if (!options) return 1;
  sentry_close();
  auto* s = new State;
  s->options = *options;
  delete options;

  if (!s->options.databasePath.empty() && mkdir(s->options.databasePath.c_str(), 0700) != 0 &&
      errno != EEXIST) {
    VLOG_WARN("crash database folder not made, path = %s, errno = %d",
              s->options.databasePath.c_str(), errno);
  }

  s->event = sentry_value_new_object();
  sentry_value_set_by_key(s->event, "level", sentry_value_new_string("fatal"));
  sentry_value_set_by_key(s->event, "release", sentry_value_new_string(s->options.release.c_str()));
  sentry_value_set_by_key(s->event, "user", sentry_value_new_null());
  for (int i = 0; i < kSignalCount; ++i) s->signalName[i] = sentry_value_new_string(kSignalNames[i]);
  s->mechanismSignal = sentry_value_new_string("signalhandler");
  s->mechanismTerminate = sentry_value_new_string("terminate");
  sentry_value_incref(s->signalName[0]);
  sentry_value_set_by_key(s->event, "signal", s->signalName[0]);
  sentry_value_incref(s->mechanismSignal);
  sentry_value_set_by_key(s->event, "mechanism", s->mechanismSignal);

  // The stack the handlers run on when this thread's own is used up.
  void* stack = mmap(nullptr, kAltStackSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                     -1, 0);
  if (stack != MAP_FAILED) {
    stack_t ss{};
    ss.ss_sp = stack;
    ss.ss_size = kAltStackSize;
    if (sigaltstack(&ss, nullptr) == 0) {
      s->altStack = stack;
    } else {
      munmap(stack, kAltStackSize);
    }
  }
  if (!s->altStack) VLOG_WARN("no alternate signal stack, errno = %d", errno);
  s->initThread = CurrentThread();

  g_crashingThread.store(0);
  g_state.store(s, std::memory_order_release);

  struct sigaction action {};
  action.sa_sigaction = OnSignal;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  for (int sig : kSignals) sigaddset(&action.sa_mask, sig);
  for (int i = 0; i < kSignalCount; ++i) sigaction(kSignals[i], &action, &s->previous[i]);
  s->previousTerminate = std::set_terminate(OnTerminate);
  return 0;
}

int sentry_close(void) {
  State* s = g_state.load(std::memory_order_acquire);
  if (!s) return 1;
  std::set_terminate(s->previousTerminate);
  for (int i = 0; i < kSignalCount; ++i) sigaction(kSignals[i], &s->previous[i], nullptr);
  g_state.store(nullptr, std::memory_order_release);
  if (s->altStack) {
    // Another thread's stack setting is not ours to change: the memory then
    // stays.
    if (CurrentThread() == s->initThread) {
      stack_t off{};
      off.ss_flags = SS_DISABLE;
      if (sigaltstack(&off, nullptr) == 0) munmap(s->altStack, kAltStackSize);
    }
  }
  FreeState(s);
  return 0;
}

void sentry_user_consent_give(void) {
  if (State* s = g_state.load(std::memory_order_acquire)) s->consent.store(true);
}

void sentry_set_user(sentry_value_t user) {
  State* s = g_state.load(std::memory_order_acquire);
  if (!s || !LockScope(s)) {
    sentry_value_decref(user);
    return;
  }
  sentry_value_set_by_key(s->event, "user", user);
  UnlockScope(s);
}

void sentry_set_tag(const char* key, const char* value) {
  State* s = g_state.load(std::memory_order_acquire);
  if (!s || !key || !LockScope(s)) return;
  int slot = 0;
  while (slot < s->tagCount && std::strncmp(s->tags[slot].key, key, sizeof(Tag::key) - 1) != 0) {
    ++slot;
  }
  if (slot < kTagCount) {
    CopyCut(s->tags[slot].key, sizeof(Tag::key), key);
    CopyCut(s->tags[slot].value, sizeof(Tag::value), value);
    if (slot == s->tagCount) ++s->tagCount;
  }
  UnlockScope(s);
}
