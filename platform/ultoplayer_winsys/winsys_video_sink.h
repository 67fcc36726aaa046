#pragma once
// Binds the video player library to the window system: a player created for
// a window draws its frames as the bottom layer of that window's surface, in
// the window's client size.

#include <memory>

#include "platform/ultoplayer/video_sink.h"
#include "platform/wintypes/wintypes.h"

namespace ultoplayer_winsys {

// The sink of one window; frames for a window that is gone are dropped.
std::shared_ptr<ultoplayer::VideoSink> MakeWindowSink(HWND window);

// Installs the resolver that gives every player the sink of its window.
void InstallVideoSink();
// Removes it again: players created afterwards draw nothing.
void RemoveVideoSink();

}  // namespace ultoplayer_winsys
