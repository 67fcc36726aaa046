#pragma once
// The record that the screensaver and the background service exchange inside
// a pipe packet: a 32-bit type and 1024 UTF-16 code units of NUL-terminated
// text, all little-endian.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

class IIPCObject;

// The message types.
enum ServiceMessageType : int32_t {
  kServiceOpenSettings = 5,      // open the product's settings window
  kServiceSetWallpaper = 6,      // set the given wallpaper as desktop wallpaper
  kServiceWallpaperChanged = 7,  // the screensaver's wallpaper has changed
  kServiceOpenWebPage = 8,       // open the given address in a web page
};

constexpr size_t kServiceTextUnits = 1024;
constexpr size_t kServiceMessageSize = 4 + 2 * kServiceTextUnits;

struct ServiceMessage {
  int32_t type = 0;
  char16_t text[kServiceTextUnits] = {};
};
static_assert(sizeof(ServiceMessage) == kServiceMessageSize);

// The message for type and text; a text of 1024 or more code units is cut to
// 1023, with a log line.
ServiceMessage MakeServiceMessage(int32_t type, const char16_t* text);

std::array<uint8_t, kServiceMessageSize> EncodeServiceMessage(const ServiceMessage& message);

// Reads a received payload of length bytes: false when it does not hold a
// type. The text is what follows the type up to its NUL or, without one, to
// the end of the payload.
bool DecodeServiceMessage(const void* payload, size_t length, int32_t* type, std::u16string* text);

// Sends the message through the first connector of object. True only when
// the write was started.
bool PostServiceMessage(IIPCObject* object, int32_t type, const char16_t* text);
