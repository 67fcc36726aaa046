/*
 * Emulates a hierarchical key store with two text files per hive: a persistent one under the
 * configuration folder and a volatile one under the user's runtime folder. Each public call takes
 * the one mutex, loads whole files, parses them into sections of name=value pairs, changes them
 * and writes the file back atomically. OpenKey and CreateKey return heap Key records that
 * QueryValue and SetValue read and CloseKey frees. In the local-machine hive, one fixed key path
 * can serve a MachineGuid value built from the machine-id file while no such value is stored.
 */
#include "platform/registry/registry.h"


#include <cctype>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "platform/fs/fs.h"
#include "platform/log/log.h"
#include "platform/pipe/runtime_dir.h"
#include "platform/text/textconv.h"

namespace registry {

// Record behind a handle; isVolatile names the file the key was found or created in.
struct Key {
  Hive hive;
  View view;
  std::string path;  // normalised, UTF-8
  bool isVolatile;
};

namespace {

// One process-wide lock: every call reads and writes whole files.
std::mutex g_mutex;
// Read by MachineGuid; changed only through SetMachineIdFile.
std::string g_machineIdFile = "/etc/machine-id";

// One section per key, in file order; the header joins the view prefix and the key path.
struct Section {
  std::string header;  // "view32:Software\VOROZUZ"
  std::vector<std::pair<std::string, std::string>> values;
};
using HiveFile = std::vector<Section>;

// ASCII-only lowercasing, used for the prefix comparison in HasKey.
std::string Fold(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool SameName(std::string_view a, std::string_view b) { return text::EqualsNoCase(a, b); }

// "\\a\\\\b\\" -> "a\\b": no empty names.
std::string Normalise(std::u16string_view path) {
  // Empty components are dropped, so leading, trailing and doubled backslashes vanish, and a root
  // path normalises to "".
  const std::string utf8 = text::Utf16ToUtf8(path);
  std::string out;
  size_t start = 0;
  while (start <= utf8.size()) {
    size_t end = utf8.find('\\', start);
    if (end == std::string::npos) end = utf8.size();
    if (end > start) {
      if (!out.empty()) out += '\\';
      out.append(utf8, start, end - start);
    }
    start = end + 1;
  }
  return out;
}

std::string Header(View view, const std::string& path) {
  // The prefix keeps the 32-bit and 64-bit views of the same path as separate sections.
  return (view == View::k32 ? "view32:" : "view64:") + path;
}

const char* HiveFileName(Hive hive) {
  return hive == Hive::kLocalMachine ? "machine.txt" : "user.txt";
}

// Percent-encodes '%', line breaks and, in names and headers, the
// character that ends them ('=' or ']'), so that key paths read as written.
std::string Encode(const std::string& s, char stop) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char c : s) {
    // A name must not begin like a comment or a section either.
    const bool leading = stop && out.empty() && (c == '#' || c == '[');
    if (c == '%' || c == '\n' || c == '\r' || (stop && c == stop) || leading) {
      out += '%';
      out += kHex[static_cast<unsigned char>(c) >> 4];
      out += kHex[static_cast<unsigned char>(c) & 0xF];
    } else {
      out += c;
    }
  }
  return out;
}

std::string Decode(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    // Only '%' followed by two hex digits is decoded; any other '%' is kept as it is.
    if (s[i] == '%' && i + 2 < s.size() && std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
      out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

HiveFile Parse(const std::string& content) {
  HiveFile file;
  for (std::string line : fsys::SplitLines(content)) {
    // The carriage return is stripped so that files with CRLF line ends parse the same.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    if (line[0] == '[') {
      // An encoded header holds no raw ']', so the last one closes it.
      const size_t close = line.rfind(']');
      if (close == std::string::npos || close == 0) continue;
      file.push_back(Section{Decode(line.substr(1, close - 1)), {}});
      continue;
    }
    const size_t eq = line.find('=');
    // Value lines before any header, and lines without '=', are dropped. Encoded names hold no raw
    // '=', so the first one splits name from value.
    if (file.empty() || eq == std::string::npos) continue;
    file.back().values.emplace_back(Decode(line.substr(0, eq)), Decode(line.substr(eq + 1)));
  }
  return file;
}

std::string Serialise(Hive hive, const HiveFile& file) {
  // The header comment is written anew on each save; Parse skips '#' lines, so no other comments
  // survive a rewrite.
  std::string out = std::string("# ") +
                    (hive == Hive::kLocalMachine ? "machine" : "user") +
                    " settings: one [view:key] section per key, then name=value lines"
                    " (%XX stands for a byte that would end a name or a line)\n";
  for (const Section& section : file) {
    out += "[" + Encode(section.header, ']') + "]\n";
    for (const auto& [name, value] : section.values) {
      out += Encode(name, '=') + "=" + Encode(value, '\0') + "\n";
    }
  }
  return out;
}

std::string FilePath(Hive hive, bool isVolatile) {
  // Both folders end in '/', so the file name is appended directly; an empty folder gives an empty
  // path, which Load treats as an empty hive.
  const std::string folder = isVolatile ? VolatileFolder() : PersistentFolder();
  return folder.empty() ? std::string() : folder + HiveFileName(hive);
}

// Larger hive files are no settings of this product: damaged.
constexpr size_t kMaxHiveFileBytes = 1024 * 1024;

// A missing file is an empty hive. One that is there but cannot be read
// whole (not a regular file, over the limit, a read error) reads as empty
// too, with a log line, and *readable false: it must not be written over.
HiveFile Load(Hive hive, bool isVolatile, bool* readable = nullptr) {
  if (readable) *readable = true;
  std::string content;
  const std::string path = FilePath(hive, isVolatile);
  if (path.empty()) return {};
  int error = 0;
  if (!fsys::ReadFile(path, &content, &error, kMaxHiveFileBytes)) {
    if (error != ENOENT) {
      VLOG_WARN("registry file %s not read: %s", path.c_str(), fsys::ErrorText(error).c_str());
      if (readable) *readable = false;
    }
    return {};
  }
  return Parse(content);
}

LONG Store(Hive hive, bool isVolatile, const HiveFile& file) {
  const std::string folder = isVolatile ? VolatileFolder() : PersistentFolder();
  if (folder.empty()) return kAccessDenied;
  // The trailing '/' is dropped for the folder call, whose result is not checked; a failure
  // surfaces as the write's error.
  fsys::MakeDirectories(folder.substr(0, folder.size() - 1), 0700);
  int error = 0;
  if (fsys::WriteFileAtomic(folder + HiveFileName(hive), Serialise(hive, file), &error)) {
    return kSuccess;
  }
  // Permission and read-only errors become kAccessDenied; every other write error becomes
  // kWriteFault.
  return (error == EACCES || error == EPERM || error == EROFS) ? kAccessDenied : kWriteFault;
}

Section* FindSection(HiveFile& file, const std::string& header) {
  for (Section& section : file) {
    // Case-insensitive, and the first matching section wins.
    if (SameName(section.header, header)) return &section;
  }
  return nullptr;
}

// The key exists when it has a section, or when one of its sub-keys has.
bool HasKey(const HiveFile& file, const std::string& header) {
  const std::string folded = Fold(header);
  for (const Section& section : file) {
    const std::string other = Fold(section.header);
    // With the backslash added, "view32:a\b" matches the sub-key "view32:a\b\c" but not
    // "view32:a\bc". Sub-keys of the other view never match.
    if (other == folded || other.compare(0, folded.size() + 1, folded + "\\") == 0) return true;
  }
  return false;
}

bool IsMachineGuidKey(Hive hive, const std::string& path) {
  return hive == Hive::kLocalMachine && SameName(path, "Software\\Microsoft\\Cryptography");
}

// /etc/machine-id's 32 hex digits in the 8-4-4-4-12 form.
std::string MachineGuid() {
  std::string id;
  if (!fsys::ReadFile(g_machineIdFile, &id)) return {};
  while (!id.empty() && (id.back() == '\n' || id.back() == '\r' || id.back() == ' ')) id.pop_back();
  if (id.size() != 32) return {};
  // Upper-case hex digits are lowered, so the result is always lower case.
  for (char& c : id) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return {};
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return id.substr(0, 8) + "-" + id.substr(8, 4) + "-" + id.substr(12, 4) + "-" +
         id.substr(16, 4) + "-" + id.substr(20);
}

bool Exists(Hive hive, View view, const std::string& path, bool* isVolatile) {
  const std::string header = Header(view, path);
  // The root path always exists. The persistent file is checked first, so a key present in both
  // files reports as persistent.
  if (path.empty() || HasKey(Load(hive, false), header)) {
    *isVolatile = false;
    return true;
  }
  if (HasKey(Load(hive, true), header)) {
    *isVolatile = true;
    return true;
  }
  *isVolatile = false;
  // The fixed key exists, as persistent, only while the machine-id file yields a valid id.
  return IsMachineGuidKey(hive, path) && !MachineGuid().empty();
}

// The value as stored, persistent file first.
std::optional<std::string> StoredValue(Hive hive, const std::string& header,
                                       const std::string& name) {
  // The persistent file comes first, so its value hides a volatile one of the same name.
  for (bool isVolatile : {false, true}) {
    HiveFile file = Load(hive, isVolatile);
    if (Section* section = FindSection(file, header)) {
      for (const auto& [valueName, value] : section->values) {
        if (SameName(valueName, name)) return value;
      }
    }
  }
  return std::nullopt;
}

}  // namespace

std::string PersistentFolder() {
  const std::string config = fsys::ConfigFolder();
  return config.empty() ? std::string() : config + "registry/";
}

std::string VolatileFolder() {
  const std::string root = rundir::UserRuntimeDir();
  // The runtime folder has no trailing '/', hence the leading one here.
  return root.empty() ? std::string() : root + "/VOROZUZ/registry/";
}

void SetMachineIdFile(const std::string& path) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_machineIdFile = path;
}

LONG OpenKey(Hive hive, std::u16string_view path, View view, Handle* out) {
  *out = nullptr;
  std::lock_guard<std::mutex> lock(g_mutex);
  const std::string normalised = Normalise(path);
  bool isVolatile = false;
  if (!Exists(hive, view, normalised, &isVolatile)) return kFileNotFound;
  *out = new Key{hive, view, normalised, isVolatile};
  return kSuccess;
}

LONG CreateKey(Hive hive, std::u16string_view path, View view, bool isVolatile, Handle* out) {
  *out = nullptr;
  std::lock_guard<std::mutex> lock(g_mutex);
  const std::string normalised = Normalise(path);
  bool existingVolatile = false;
  // An existing key is opened as it is, and keeps its own kind whatever isVolatile asks for.
  if (Exists(hive, view, normalised, &existingVolatile)) {
    *out = new Key{hive, view, normalised, existingVolatile};
    return kSuccess;
  }
  bool readable = true;
  HiveFile file = Load(hive, isVolatile, &readable);
  // A file that could not be read is not written over, since that would drop its contents.
  if (!readable) return kAccessDenied;
  // Only the key's own section is written; its parents still exist through HasKey's prefix match.
  file.push_back(Section{Header(view, normalised), {}});
  const LONG status = Store(hive, isVolatile, file);
  if (status != kSuccess) return status;
  *out = new Key{hive, view, normalised, isVolatile};
  return kSuccess;
}

LONG QueryValue(Handle key, std::u16string_view name, char16_t* data, DWORD* bytes) {
  if (!key || !bytes) return kInvalidHandle;
  std::lock_guard<std::mutex> lock(g_mutex);
  const std::string wanted = text::Utf16ToUtf8(name);
  std::optional<std::string> found = StoredValue(key->hive, Header(key->view, key->path), wanted);
  // The generated value is used only when no value of that name is stored in this view.
  if (!found && IsMachineGuidKey(key->hive, key->path) && SameName(wanted, "MachineGuid")) {
    // Served only while neither view holds a stored one.
    const View other = key->view == View::k32 ? View::k64 : View::k32;
    // A value stored in the other view also hides the generated one.
    if (!StoredValue(key->hive, Header(other, key->path), wanted)) {
      std::string guid = MachineGuid();
      if (!guid.empty()) found = std::move(guid);
    }
  }
  if (!found) return kFileNotFound;
  const std::u16string wide = text::Utf8ToUtf16(*found);
  // The size counts the terminating zero: "abc" needs (3 + 1) * 2 = 8 bytes.
  const DWORD needed = static_cast<DWORD>((wide.size() + 1) * sizeof(char16_t));
  if (!data) {
    *bytes = needed;
    return kSuccess;
  }
  // When the buffer is too small, the needed size is reported and nothing is copied.
  if (*bytes < needed) {
    *bytes = needed;
    return kMoreData;
  }
  std::memcpy(data, wide.c_str(), needed);
  *bytes = needed;
  return kSuccess;
}

LONG SetValue(Handle key, std::u16string_view name, std::u16string_view value) {
  if (!key) return kInvalidHandle;
  std::lock_guard<std::mutex> lock(g_mutex);
  const std::string header = Header(key->view, key->path);
  // The key stays in the file it is in; a key deleted meanwhile comes back
  // as the kind it was opened as.
  bool isVolatile = key->isVolatile;
  bool persistentReadable = true;
  bool volatileReadable = true;
  HiveFile persistent = Load(key->hive, false, &persistentReadable);
  HiveFile volatileFile = Load(key->hive, true, &volatileReadable);
  // A section present in both files is written in the persistent one.
  if (FindSection(persistent, header)) {
    isVolatile = false;
  } else if (FindSection(volatileFile, header)) {
    isVolatile = true;
  }
  // The chosen file is not rewritten when it could not be read.
  if (!(isVolatile ? volatileReadable : persistentReadable)) return kAccessDenied;
  HiveFile& file = isVolatile ? volatileFile : persistent;
  Section* section = FindSection(file, header);
  if (!section) {
    // Recreates the section when the key was deleted after it was opened.
    file.push_back(Section{header, {}});
    section = &file.back();
  }
  const std::string valueName = text::Utf16ToUtf8(name);
  const std::string text = text::Utf16ToUtf8(value);
  bool replaced = false;
  for (auto& [existing, existingValue] : section->values) {
    // The first value whose name matches without regard to case is replaced and keeps its stored
    // spelling; otherwise the value is appended.
    if (SameName(existing, valueName)) {
      existingValue = text;
      replaced = true;
      break;
    }
  }
  if (!replaced) section->values.emplace_back(valueName, text);
  // Only the file holding the key is rewritten.
  return Store(key->hive, isVolatile, file);
}

void CloseKey(Handle key) { delete key; }

}  // namespace registry
