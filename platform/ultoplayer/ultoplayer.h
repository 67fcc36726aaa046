#pragma once
// The video player library: one implicit player that opens a local video
// file, decodes it on its own thread and draws its frames into the window it
// is bound to (as the bottom layer of that window's surface, through the
// video sink that the window system installs, see video_sink.h), with the
// sound through the SDL audio device.
//
// Decisions of this library:
//
// Threads. Each player has one thread of its own ("the player thread"); it
// opens the file, demuxes, decodes (the video decoder adds its own worker
// threads), paces, converts and hands frames to the sink, queues the sound,
// and makes every message and report callback. No callback is made while a
// lock of the library is held, so the callbacks may call any function here
// (start, volume, parameter 2 are the ones the program uses; destroy from a
// callback is safe too: the thread then ends by itself after the callback).
// The other calls may come from any thread; they only post a request and wake
// the player thread, except:
//  - UltoSimplerPlayerDestroy (and Create, which destroys a previous player)
//    waits for the player thread to end: once it returns, no callback of that
//    player runs and its sink gets no frame;
//  - UltoSimplerPlayerPauseResume(true) returns after a frame being handed to
//    the sink, if any, is done: after it no frame reaches the sink until
//    resumed.
// Every function is a safe no-op (returning ULTO_RET_NO_PLAYER) when there is
// no player.
//
// Messages (notify callback: player, context, code, first value, second
// value; the context is the window handle given to create):
//  - MSG_PREPARED (0, 0) once the file given by SetPlayUrl is opened and
//    its decoders are ready. Playback does not start by itself.
//  - On each start: MSG_INFO INFO_AUDIO_EXIST with the second value 1 when
//    the file's sound will be played (the file has a sound track and an audio
//    device is open), else 0; then MSG_INFO INFO_VIDEO_RENDERING_START (0)
//    when the first frame is shown; then, only when the sound is played,
//    MSG_INFO INFO_AUDIO_RENDERING_START (0) when its first samples are
//    queued (never before the first frame's message).
//  - MSG_ERROR (UltoErrorCode, FFmpeg's error number or 0) when the URL is
//    refused, the file cannot be opened or is not an allowed container, has no
//    video, has an absurd size, or a whole pass through it yields no picture.
//    The player then stays stopped until a new URL is set.
//  - MSG_EOS (0, 0) when playback ends for good: the end was reached and the
//    file could not be rewound. Otherwise a video loops forever from its end
//    to its start without a message.
//  - Buffering (701/702), accurate seek (2804) and network (MSG_NET) are never
//    sent: only local files are played.
//
// Reports (report callback: player, NUL-terminated text, type, 0, 0), one
// line each: REPORT_OPEN (1) when prepared (container, duration, streams),
// REPORT_FIRST_FRAME (2) with the first frame's sizes, REPORT_ERROR (4) with
// the error's text, REPORT_END (8) when a playback ends (stop, new URL,
// destroy, end of stream) with the counts of frames shown and dropped and of
// loops.
//
// Log lines go to the callback of UltoSetLogCallback, any thread, levels
// 1 debug, 2 info, 3 warn, 4 error. FFmpeg's own log output is silenced; the
// library's error lines carry FFmpeg's error text.
//
// URLs. Only "file://" (scheme in any case) followed by a local path is
// accepted; the rest is taken literally as the path (no percent-decoding, no
// other protocol, nothing resolved). The path must name a regular file.
// Only the mp4/mov family and matroska/webm are opened; a video wider or
// higher than 8192 pixels, or of more than 35389440 pixels, is refused, and so
// is a sink size beyond the same limits (the frame is then dropped).
//
// Pacing. The clock is the system's monotonic clock; the sound is queued a
// little ahead of it (about 200 ms; a volume change is heard after what was
// already queued). A frame more than one frame late is decoded but not shown;
// when playback falls more than 500 ms behind, the clock is moved on. A frame
// whose timestamp stands still or goes back (all zero, a splice) follows the
// one before by the stream's frame duration.
//
// Volume: 0 until set, so nothing is heard before the program sets it; 0..100
// is a linear gain (values outside are clamped). Without an audio device
// (none, or SDL's audio cannot start) playback goes on silently.
//
// Create's last argument is the version of this interface the caller was
// written for; 3 is the only one, any other is logged and treated as 3. The
// window handle may be null (or a window without a sink): frames are then
// decoded and paced but not drawn.
//
// Parameters (SetParam, pointer-sized value):
//  - SET_CMD_PERFORMANCE (2): non-zero caps the frames shown at 30 per
//    second (the others are decoded but neither converted nor drawn); 0 shows
//    every frame. 0 until set.
//  - SET_CMD_RESERVED_29 (29): accepted and ignored (callers pass null).
//  - SET_CMD_DECODE_THREADS (32): worker threads of the video decoder for
//    the next file opened, 0 = as many as the machine suits (the default),
//    clamped to 16. The count is for pictures up to 1920x1088; a larger
//    picture gets more in proportion to its area (a 3840x2160 one four
//    times as many), up to 16 whatever the number of processors: the
//    threads' frames are how far decoding runs ahead of the picture shown.
//  - SET_CMD_PRODUCT_KEY (33): address of a NUL-terminated product text
//    (up to 64 characters are kept, null clears it). Kept with the player,
//    never logged and not checked.
//  Other ids return ULTO_RET_INVALID_ARG.

#include <cstdint>

#include "platform/wintypes/wintypes.h"

extern "C" {

typedef enum UltoRet {
  ULTO_RET_OK = 0,
  ULTO_RET_NO_PLAYER = 1,
  ULTO_RET_INVALID_ARG = 2,
  ULTO_RET_NOT_INITED = 3,
  ULTO_RET_FAILED = 4,
} UltoRet;

typedef enum SetCommandId {
  SET_CMD_PERFORMANCE = 2,
  SET_CMD_RESERVED_29 = 29,
  SET_CMD_DECODE_THREADS = 32,
  SET_CMD_PRODUCT_KEY = 33,
} SetCommandId;

typedef enum PlayerMessageCode {
  MSG_PREPARED = 1,
  MSG_EOS = 2,
  MSG_ERROR = 100,
  MSG_INFO = 200,
  MSG_NET = 220,
} PlayerMessageCode;

typedef enum PlayerInfoCode {
  INFO_VIDEO_RENDERING_START = 3,
  INFO_AUDIO_RENDERING_START = 4,
  INFO_BUFFERING_START = 701,
  INFO_BUFFERING_END = 702,
  INFO_ACCURATE_SEEK_COMPLETE = 2804,
  INFO_AUDIO_EXIST = 10020,
} PlayerInfoCode;

// First value of MSG_ERROR.
typedef enum UltoErrorCode {
  ULTO_ERR_URL = 1001,       // not "file://" followed by a path
  ULTO_ERR_OPEN = 1002,      // missing, no regular file, or cannot be opened
  ULTO_ERR_FORMAT = 1003,    // not an allowed container, or its header is broken
  ULTO_ERR_NO_VIDEO = 1004,  // no video stream that can be decoded
  ULTO_ERR_SIZE = 1005,      // absurd picture size
  ULTO_ERR_DECODE = 1006,    // a whole pass through the file gave no picture
} UltoErrorCode;

// Report types.
typedef enum UltoReportType {
  REPORT_OPEN = 1,
  REPORT_FIRST_FRAME = 2,
  REPORT_ERROR = 4,
  REPORT_END = 8,
} UltoReportType;

typedef void (*UltoLogCallback)(int level, const char* text);
// (player, context, code, first value, second value)
typedef void (*UltoNotifyCallback)(void* player, void* context, int code, int arg1, int arg2);
// (player, text, type, 0, 0)
typedef void (*UltoReportCallback)(void* player, void* text, int type, int arg1, int arg2);

UltoRet UltoGlobalInit();
UltoRet UltoSetLogCallback(UltoLogCallback callback);
UltoRet UltoSimplerPlayerCreate(HWND window, UltoNotifyCallback notify, UltoReportCallback report,
                                int version);
UltoRet UltoSimplerPlayerSetParam(SetCommandId id, intptr_t value);
UltoRet UltoSimplerPlayerSetPlayUrl(const char* url);
UltoRet UltoSimplerPlayerStartStop(bool start);
UltoRet UltoSimplerPlayerPauseResume(bool pause);
UltoRet UltoSimplerPlayerSetVolume(int volume);
UltoRet UltoSimplerPlayerDestroy();
UltoRet UltoGlobalUnInit();

}  // extern "C"
