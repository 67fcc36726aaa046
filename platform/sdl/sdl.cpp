/*
 * Loads libSDL2 the first time a caller needs it and fills one static table of function pointers,
 * looking up each listed call under its "SDL_" name. Load answers with a table set for tests when
 * there is one; otherwise a one-time initializer opens the library and resolves the table, keeping
 * either the table or null for the rest of the process.
 */
#include "platform/sdl/sdl.h"

#include <dlfcn.h>

#include <atomic>

#include "platform/log/log.h"

namespace sdl {
namespace {

// The library's run-time name, as the linker would have recorded it.
constexpr const char* kLibrary = "libSDL2-2.0.so.0";

// Keeps looking up names after a missing one, so every missing call gets its own log line; the
// result is false when any one is missing.
bool Resolve(void* handle, Api* api) {
  bool complete = true;
#define VESK_SDL_RESOLVE(name)                                                          \
  api->name = reinterpret_cast<decltype(Api::name)>(dlsym(handle, "SDL_" #name));     \
  if (!api->name) {                                                                     \
    VLOG_ERROR("%s has no SDL_" #name, kLibrary);                                       \
    complete = false;                                                                   \
  }
  VESK_SDL_CALLS(VESK_SDL_RESOLVE)
#undef VESK_SDL_RESOLVE
  return complete;
}

}  // namespace

std::atomic<const Api*> g_replaced{nullptr};

void ReplaceForTests(const Api* api) { g_replaced.store(api); }

const Api* Load() {
  if (const Api* replaced = g_replaced.load()) return replaced;
  // The function-local static runs its initializer once, even with concurrent first calls, and
  // keeps a null result too, so a failed load is never retried.
  static const Api* const api = []() -> const Api* {
    // RTLD_NOW makes a missing dependency fail here rather than at a later call; RTLD_LOCAL keeps
    // SDL's symbols out of the global namespace.
    void* handle = dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
      const char* e = dlerror();
      VLOG_ERROR("SDL cannot be loaded: %s", e ? e : kLibrary);
      return nullptr;
    }
    // Static so the table outlives the lambda and the returned pointer stays valid.
    static Api calls;
    return Resolve(handle, &calls) ? &calls : nullptr;
  }();
  return api;
}

}  // namespace sdl
