// The settings file and the registry files as another process, an older
// version or a hand edit may have left them, each written once through the
// program's own calls: what was written reads back the same, every other
// setting reads as before, and writing the same again changes no byte.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "VeskScreenSaver/AppPaths.h"
#include "VeskScreenSaver/Utils.h"
#include "VeskScreenSaver/window/MainWin.h"
#include "fuzz/support.h"
#include "platform/fs/fs.h"
#include "platform/profile/profile.h"
#include "platform/registry/registry.h"
#include "platform/text/textconv.h"

namespace {

// Long enough for anything an input holds.
constexpr size_t kWholeValue = 1 << 20;
// The buffer of the program's settings reader, in characters.
constexpr size_t kReaderChars = 260;

std::string ReadBytes(const std::string& path) {
  std::string content;
  if (!fsys::ReadFile(path, &content)) return "<missing>";
  return content;
}

void Put(const std::string& path, const std::string& content) {
  if (!fsys::WriteFileAtomic(path, content)) abort();
}

size_t CodePoints(const std::string& utf8) {
  size_t n = 0;
  for (char c : utf8) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

// A value the settings file holds as it is: on one line, without blanks at
// its ends (they go) and not within a pair of quotes (they go too).
bool KeptAsIs(const std::string& v) {
  if (v.find_first_of("\r\n") != std::string::npos) return false;
  if (!v.empty() && std::string(" \t\r").find(v.front()) != std::string::npos) return false;
  if (!v.empty() && std::string(" \t\r").find(v.back()) != std::string::npos) return false;
  if (v.size() >= 2 && (v[0] == '"' || v[0] == '\'') && v.back() == v[0]) return false;
  return true;
}

struct IniKey {
  std::string section, key;
};

std::vector<std::string> ReadAll(const std::vector<IniKey>& keys, const std::string& ini) {
  std::vector<std::string> values;
  for (const IniKey& k : keys) {
    values.push_back(profile::GetString(k.section, k.key, "<none>", kWholeValue, ini));
  }
  return values;
}

void SettingsFile(FuzzedDataProvider& in) {
  const std::string ini = appDataDir() + "config/vesk.ini";
  Put(ini, in.ConsumeRandomLengthString(4096));
  const std::u16string path = text::Utf8ToUtf16(in.ConsumeRandomLengthString(400));
  const std::string id = in.ConsumeRandomLengthString(64);
  const std::string url = in.ConsumeRandomLengthString(400);
  const bool voiced = in.ConsumeBool();
  // The other settings the program reads, and one more of the input's.
  std::vector<IniKey> others = {{"wallpaper", "performance"},
                                {"DataConfig", "CefDevSwitch"},
                                {"DataConfig", "InterceptedPacket"},
                                {"LogConfig", "UltoPlayerLogDebug"}};
  IniKey extra{in.ConsumeRandomLengthString(32), in.ConsumeRandomLengthString(32)};
  if (!text::EqualsNoCase(extra.section, "lockscreen")) others.push_back(extra);

  const std::vector<std::string> before = ReadAll(others, ini);
  const std::string beforeBytes = ReadBytes(ini);
  // What the writer puts in the file.
  const std::pair<const char*, std::string> written[] = {{"ssPath", text::Utf16ToUtf8(path)},
                                                         {"ssId", text::AnsiToUtf8(id)},
                                                         {"ssUrl", text::AnsiToUtf8(url)}};
  bool oneLine = true;
  for (const auto& [key, value] : written) {
    oneLine = oneLine && value.find_first_of("\r\n") == std::string::npos;
  }

  const bool ok = writeLockScreenConfig(path, id, url, voiced);
  if (ok != oneLine) abort();
  if (!ok) {
    if (ReadBytes(ini) != beforeBytes) abort();
    return;
  }
  for (const auto& [key, value] : written) {
    if (KeptAsIs(value) &&
        profile::GetString("lockscreen", key, "<none>", kWholeValue, ini) != value) {
      abort();
    }
  }
  std::u16string readPath, readId, readUrl;
  bool readVoiced = !voiced;
  Utils::GetInstance()->readLockScreenConfig(readPath, readId, readUrl, readVoiced);
  if (readVoiced != voiced) abort();
  const std::u16string* read[] = {&readPath, &readId, &readUrl};
  for (size_t i = 0; i < 3; ++i) {
    const std::string& value = written[i].second;
    if (KeptAsIs(value) && CodePoints(value) < kReaderChars &&
        *read[i] != text::Utf8ToUtf16(value)) {
      abort();
    }
  }
  if (ReadAll(others, ini) != before) abort();
  const std::string afterBytes = ReadBytes(ini);
  if (!writeLockScreenConfig(path, id, url, voiced) || ReadBytes(ini) != afterBytes) abort();
}

std::vector<std::u16string> ReadReg(const std::vector<std::u16string>& names) {
  std::vector<std::u16string> values;
  for (const std::u16string& name : names) values.push_back(Utils::GetInstance()->readReg(name));
  return values;
}

void RegistryFiles(FuzzedDataProvider& in) {
  const std::string persistent = registry::PersistentFolder() + "machine.txt";
  const std::string volatileFile = registry::VolatileFolder() + "machine.txt";
  std::filesystem::create_directories(registry::PersistentFolder());
  std::filesystem::create_directories(registry::VolatileFolder());
  Put(persistent, in.ConsumeRandomLengthString(4096));
  if (in.ConsumeBool()) {
    Put(volatileFile, in.ConsumeRandomLengthString(1024));
  } else {
    std::filesystem::remove(volatileFile);
  }
  const std::u16string name = text::Utf8ToUtf16(in.ConsumeRandomLengthString(64));
  const std::u16string value = text::Utf8ToUtf16(in.ConsumeRandomLengthString(400));
  // The names the program reads, and one more of the input's.
  std::vector<std::u16string> others;
  for (const char16_t* n : {u"imgCachePath", u"playwpId", u"playwpImg", u"playwpType",
                            u"playwpVoiced"}) {
    others.push_back(n);
  }
  others.push_back(text::Utf8ToUtf16(in.ConsumeRandomLengthString(64)));
  const std::string folded = text::Utf16ToUtf8(name);
  std::vector<std::u16string> probes;
  for (const std::u16string& other : others) {
    if (!text::EqualsNoCase(text::Utf16ToUtf8(other), folded)) probes.push_back(other);
  }

  const std::vector<std::u16string> before = ReadReg(probes);
  if (!Utils::GetInstance()->writeReg(name, value)) abort();
  // The reader takes the text up to its first NUL.
  if (Utils::GetInstance()->readReg(name) != std::u16string(value.c_str())) abort();
  if (ReadReg(probes) != before) abort();
  const std::string persistentBytes = ReadBytes(persistent);
  const std::string volatileBytes = ReadBytes(volatileFile);
  if (!Utils::GetInstance()->writeReg(name, value)) abort();
  if (ReadBytes(persistent) != persistentBytes || ReadBytes(volatileFile) != volatileBytes) {
    abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  static fuzz::PrivateFolders folders;
  std::filesystem::create_directories(appDataDir() + "config");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  if (in.ConsumeBool()) {
    RegistryFiles(in);
  } else {
    SettingsFile(in);
  }
  return 0;
}
