#pragma once
// The settings registry shared by the product's processes: keys addressed by
// hive, view (32-bit, 64-bit) and a path of names separated by '\', each
// holding named string values. Key paths and value names compare without
// regard to ASCII case.
//
// Persistent keys live in one plain-text file per hive under
// $XDG_CONFIG_HOME (default ~/.config) + "/VOROZUZ/registry/"; volatile keys
// in the same layout under the user's runtime folder ($XDG_RUNTIME_DIR, or a
// private folder of the user's under /tmp when that is unset) +
// "/VOROZUZ/registry/", which disappears when the user's session or the
// machine ends. The folders and files are private to the user. A file that
// is not a regular file or is larger than 1 MiB reads as an empty hive and
// is not written over (kAccessDenied). Files are replaced in one step and
// every call is safe from any thread. Each call reads the files afresh, so
// other processes' writes are seen.
//
// The machine GUID (LocalMachine "Software\Microsoft\Cryptography",
// "MachineGuid") is served from /etc/machine-id when the store has none.

#include <string>
#include <string_view>

#include "platform/wintypes/wintypes.h"

namespace registry {

enum class Hive { kLocalMachine, kCurrentUser };
enum class View { k32, k64 };

// Results, with the system's numbers.
constexpr LONG kSuccess = 0;
constexpr LONG kFileNotFound = 2;
constexpr LONG kAccessDenied = 5;
constexpr LONG kInvalidHandle = 6;
constexpr LONG kWriteFault = 29;
constexpr LONG kMoreData = 234;

struct Key;
using Handle = Key*;

// Opens an existing key; kFileNotFound when there is none.
LONG OpenKey(Hive hive, std::u16string_view path, View view, Handle* out);
// Opens the key, creating it (and its missing parents) when absent; a key
// created here is volatile when asked. An existing key keeps its kind.
LONG CreateKey(Hive hive, std::u16string_view path, View view, bool isVolatile, Handle* out);
// Reads a string value in the two steps callers use: with data null, *bytes
// receives the size in bytes of the UTF-16 text with its terminating NUL;
// with data, up to *bytes bytes are filled (kMoreData and the size needed when
// they do not suffice).
LONG QueryValue(Handle key, std::u16string_view name, char16_t* data, DWORD* bytes);
LONG SetValue(Handle key, std::u16string_view name, std::u16string_view value);
void CloseKey(Handle key);

// Where the hive files are ("" when no folder can be found).
std::string PersistentFolder();
std::string VolatileFolder();

// The file the machine GUID comes from (tests point it elsewhere).
void SetMachineIdFile(const std::string& path);

}  // namespace registry
