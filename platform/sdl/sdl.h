#pragma once
// libSDL2, loaded when it is first needed: by the on-screen presenter and by
// the message box, never by a run without a display. SDL brings fifty-odd
// libraries with it (sound servers, Wayland, DRM, the X extensions...), whose
// loading would be a good part of a headless start-up.
//
// The calls are SDL's own, looked up by name in the system's library: Api's
// member CreateWindow is SDL_CreateWindow, and so on. SDL's types, constants
// and macros come from its headers as usual. The player module, which uses
// SDL's sound, links the same library itself; whichever comes first loads
// it, and the other shares it.

#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>

namespace sdl {

// Every SDL call used outside the player module.
#define VESK_SDL_CALLS(X)                                                                   \
  X(ConvertPixels) X(CreateWindow) X(CreateWindowFrom) X(DestroyWindow) X(EventState)       \
  X(GetCurrentVideoDriver) X(GetDisplayBounds) X(GetDisplayUsableBounds) X(GetError)        \
  X(GetModState) X(GetMouseState) X(GetNumVideoDisplays) X(GetWindowFromID)                 \
  X(GetWindowSize) X(GetWindowSurface) X(GetWindowWMInfo) X(InitSubSystem) X(LockSurface)   \
  X(PeepEvents) X(PollEvent) X(PumpEvents) X(PushEvent) X(QuitSubSystem) X(RaiseWindow)     \
  X(RegisterEvents) X(SetHint) X(SetWindowPosition) X(UnlockSurface)                        \
  X(UpdateWindowSurfaceRects) X(WaitEvent) X(WaitEventTimeout)

struct Api {
#define VESK_SDL_MEMBER(name) decltype(&::SDL_##name) name;
  VESK_SDL_CALLS(VESK_SDL_MEMBER)
#undef VESK_SDL_MEMBER
};

// The calls, with the library loaded on the first use; null when it cannot
// be loaded or lacks one of them (logged once, and not tried again). The
// library stays loaded for the rest of the process. Any thread.
const Api* Load();

// Tests: the calls that Load answers from now on (the library's own with
// some replaced, say an SDL whose displays the test lays out); null gives
// the library's again. Only while nothing uses the calls.
void ReplaceForTests(const Api* api);

}  // namespace sdl
