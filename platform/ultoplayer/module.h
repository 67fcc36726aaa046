#pragma once
// The player module, libvesk_player.so: the player itself with FFmpeg and the
// sound, loaded by the library (ultoplayer.cpp) when the first player is
// made. FFmpeg's libraries bring a hundred-odd others with them, whose
// loading would take most of the program's start-up; a still wallpaper never
// needs them, so they are not linked into the program.
//
// The module gives one C function, kModuleEntry, that returns its table. The
// table passes C++ types (the sink resolver): module and program are always
// built together, and kModuleVersion changes with the table.

#include "platform/ultoplayer/ultoplayer.h"
#include "platform/ultoplayer/video_sink.h"

namespace ultoplayer {

struct ModuleTable {
  int version;
  UltoRet (*globalInit)();
  void (*setLogCallback)(UltoLogCallback callback);
  void (*setSinkResolver)(SinkResolver resolver);
  UltoRet (*create)(HWND window, UltoNotifyCallback notify, UltoReportCallback report, int version);
  UltoRet (*setParam)(SetCommandId id, intptr_t value);
  UltoRet (*setPlayUrl)(const char* url);
  UltoRet (*startStop)(bool start);
  UltoRet (*pauseResume)(bool pause);
  UltoRet (*setVolume)(int volume);
  UltoRet (*destroy)();
  UltoRet (*globalUnInit)();
};

constexpr int kModuleVersion = 1;
constexpr const char* kModuleFile = "libvesk_player.so";
constexpr const char* kModuleEntry = "vesk_player_module";

}  // namespace ultoplayer
