#pragma once
// The player module's own entry points, one for each of the library's
// functions in ultoplayer.h, with the same rules. Only the module's table
// (module.cpp) and the library's tests of the module itself call them.

#include "platform/ultoplayer/ultoplayer.h"
#include "platform/ultoplayer/video_sink.h"

namespace ultoplayer::impl {

UltoRet GlobalInit();
UltoRet Create(HWND window, UltoNotifyCallback notify, UltoReportCallback report, int version);
UltoRet SetParam(SetCommandId id, intptr_t value);
UltoRet SetPlayUrl(const char* url);
UltoRet StartStop(bool start);
UltoRet PauseResume(bool pause);
UltoRet SetVolume(int volume);
UltoRet Destroy();
UltoRet GlobalUnInit();
void SetVideoSinkResolver(SinkResolver resolver);

}  // namespace ultoplayer::impl
