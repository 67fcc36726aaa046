/*
 * Makes the test clips on demand, either by running the ffmpeg command-line tool or by writing
 * bytes directly, and remembers each clip's path by name. Dir lazily creates one temporary folder
 * for the whole process. Clip checks the name cache, builds a missing clip with make outside the
 * lock, then records its path. Some clips are built from other clips through Clip, so make can
 * call back into Clip. Failures show up as gtest failures, not exceptions.
 */
#include "tests/player/media.h"

#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/test_support.h"

namespace player_test {

namespace {

// Guards g_dir and g_made. It is held only for the lookup and the insert.
std::mutex g_mutex;
std::unique_ptr<vesk_test::TempDir> g_dir;
// Maps a clip name to its path. An entry is added once make has run for that name, whether or not
// ffmpeg succeeded.
std::map<std::string, std::string> g_made;

// One second of 64x36 test pattern at 25 fps gives 25 frames, the count the player tests rely on.
const std::vector<std::string> kVideo = {"-f", "lavfi", "-i", "testsrc=size=64x36:rate=25:duration=1"};
const std::vector<std::string> kTone = {"-f", "lavfi", "-i", "sine=frequency=440:duration=1"};

std::vector<std::string> concat(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The output path goes last because ffmpeg takes its final argument as the output. A nonzero exit
// adds a test failure carrying ffmpeg's stderr, and the result is returned too.
bool ffmpeg(const std::vector<std::string>& args, const std::string& out) {
  std::vector<std::string> all = concat({{"-v", "error", "-y", "-nostdin"}, args, {out}});
  vesk_test::RunResult r = vesk_test::RunProgram("/usr/bin/ffmpeg", all, {}, 60000);
  if (r.exitCode != 0) ADD_FAILURE() << "ffmpeg failed for " << out << ": " << r.err;
  return r.exitCode == 0;
}

void make(const std::string& name, const std::string& path) {
  const std::vector<std::string> h264 = {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"};
  if (name == "video.mp4" || name == "video.mov" || name == "video.mkv") {
    ffmpeg(concat({kVideo, h264}), path);
  } else if (name == "av.mp4") {
    ffmpeg(concat({kVideo, kTone, h264, {"-c:a", "aac"}}), path);
  } else if (name == "av.webm") {
    ffmpeg(concat({kVideo, kTone, {"-c:v", "libvpx", "-c:a", "libopus"}}), path);
  } else if (name == "zero-ts.mkv") {
    // The setts bitstream filter rewrites every packet timestamp to 0.
    ffmpeg(concat({kVideo, h264, {"-bsf:v", "setts=ts=0"}}), path);
  } else if (name == "back-ts.mkv") {
    // Every fifth frame goes back in time: 0, 41, 82, 123, 164, 5, 46, ... ms.
    ffmpeg(concat({kVideo, h264, {"-bsf:v", "setts=pts=mod(N\\,5)*40+N:dts=N"}}), path);
  } else if (name == "video60.mp4") {
    ffmpeg(concat({{"-f", "lavfi", "-i", "testsrc=size=64x36:rate=60:duration=1"}, h264}), path);
  } else if (name == "video.avi") {
    ffmpeg(concat({kVideo, {"-c:v", "mpeg4"}}), path);
  } else if (name == "video.flv") {
    ffmpeg(concat({kVideo, {"-c:v", "flv"}}), path);
  } else if (name == "wide.mkv") {
    ffmpeg(concat({{"-f", "lavfi", "-i", "testsrc=size=8200x16:rate=25:duration=0.2"}, h264}), path);
  } else if (name == "random.mp4") {
    std::string noise;
    // A fixed seed makes the noise identical on every run. Only the top byte of each state is
    // kept, since the low bits of this generator repeat quickly.
    uint32_t x = 12345;
    for (int i = 0; i < 20000; ++i) {
      x = x * 1103515245u + 12345u;
      noise.push_back(char(x >> 24));
    }
    vesk_test::WriteFile(path, noise);
  } else if (name == "mangled.mkv") {
    // Headers whole, every frame noise.
    std::string whole = vesk_test::ReadFile(Clip("video.mkv"));
    uint32_t x = 99;
    // Bytes before offset 700 stay as in video.mkv, and everything after is overwritten.
    for (size_t i = 700; i < whole.size(); ++i) {
      x = x * 1103515245u + 12345u;
      whole[i] = char(x >> 24);
    }
    vesk_test::WriteFile(path, whole);
  } else if (name == "truncated.mp4") {
    std::string whole = vesk_test::ReadFile(Clip("av.mp4"));
    // Keeps the first half: a 10000-byte av.mp4 gives 5000 bytes.
    vesk_test::WriteFile(path, whole.substr(0, whole.size() / 2));
  } else if (name == "channels.mkv") {
    // AC-3 whose bit stream changes from six channels at 48 kHz to two at
    // 44.1 kHz and back, as a recording cut from broadcasts does; the
    // decoder's frames follow it.
    const std::string six = path + ".6.ac3", two = path + ".2.ac3";
    ffmpeg({"-f", "lavfi", "-i", "sine=frequency=440:duration=0.4", "-ac", "6", "-ar", "48000",
            "-c:a", "ac3"},
           six);
    ffmpeg({"-f", "lavfi", "-i", "sine=frequency=660:duration=0.4", "-ac", "2", "-ar", "44100",
            "-c:a", "ac3"},
           two);
    const std::string mixed = path + ".ac3";
    // The raw AC-3 files are joined byte for byte into one stream in six, two, six order.
    vesk_test::WriteFile(mixed, vesk_test::ReadFile(six) + vesk_test::ReadFile(two) +
                                    vesk_test::ReadFile(six));
    // "-c:a copy" keeps the AC-3 frames unchanged, so the channel changes survive. "-shortest"
    // ends the output at the 1 s video rather than the 1.2 s of audio.
    ffmpeg(concat({kVideo, {"-i", mixed}, {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt",
                                           "yuv420p", "-c:a", "copy", "-shortest"}}),
           path);
  } else if (name == "empty.mp4") {
    vesk_test::WriteFile(path, "");
  } else if (name == "a%20b #1?.mp4") {
    vesk_test::WriteFile(path, vesk_test::ReadFile(Clip("video.mp4")));
  } else {
    // An unknown name still gets cached by Clip, with a path where no file was written.
    ADD_FAILURE() << "no such clip " << name;
  }
}

}  // namespace

std::string Dir() {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (!g_dir) g_dir = std::make_unique<vesk_test::TempDir>();
  return g_dir->path();
}

std::string Clip(const std::string& name) {
  std::string dir = Dir();
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    auto it = g_made.find(name);
    if (it != g_made.end()) return it->second;
  }
  std::string path = dir + "/" + name;
  // Runs without the lock because some clips call Clip again, and std::mutex is not recursive.
  make(name, path);
  std::lock_guard<std::mutex> lock(g_mutex);
  g_made[name] = path;
  return path;
}

}  // namespace player_test
