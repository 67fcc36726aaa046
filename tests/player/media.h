#pragma once
// Small clips made for the tests with the ffmpeg command-line tool.

#include <string>

namespace player_test {

// Path of a clip, made on first use in a folder of this test process.
// Names: "video.mp4" (1 s, 64x36, 25 fps, no sound), "av.mp4" (the same with
// a tone), "av.webm", "video.mov", "video.mkv", "video60.mp4" (60 fps),
// "zero-ts.mkv" (video.mkv with every timestamp 0), "back-ts.mkv" (video.mkv
// whose timestamps go back every fifth frame), "video.avi", "video.flv", "wide.mkv" (8200x16), "random.mp4" (noise bytes),
// "mangled.mkv" (video.mkv with every byte after its headers replaced by
// noise), "truncated.mp4" (the first half of av.mp4), "empty.mp4" (zero bytes),
// "a%20b #1?.mp4" (a copy of video.mp4 with a name to be taken literally),
// "channels.mkv" (video.mkv with AC-3 sound whose channels and rate change
// twice: 6 at 48 kHz, 2 at 44.1 kHz, 6 again).
std::string Clip(const std::string& name);
std::string Dir();

}  // namespace player_test
