// The key-value store's file as another process or an attacker may leave it:
// the load keeps a damaged file as ".bak" and gives the store a fresh root,
// and whatever the store then writes, a fresh store reads back: the value
// set and every value the file held.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "VeskScreenSaver/Constants.h"
#include "VeskScreenSaver/DesktopDataStore.h"
#include "fuzz/support.h"
#include "platform/xmldoc/xmldoc.h"

namespace {

// The first value of each attribute name on the root's children, as the
// store finds them.
std::map<std::string, std::string> Values(const std::string& text) {
  std::map<std::string, std::string> values;
  TiXmlDocument document;
  std::string error;
  if (!xmldoc::Parse(text, TIXML_ENCODING_UNKNOWN, 64, &document, &error)) return values;
  if (!document.RootElement()) return values;
  for (const TiXmlElement* e = document.RootElement()->FirstChildElement(); e;
       e = e->NextSiblingElement()) {
    for (const TiXmlAttribute* a = e->FirstAttribute(); a; a = a->Next()) {
      values.emplace(a->NameTStr(), a->ValueStr());
    }
  }
  return values;
}

// A value from the input's last bytes, as UTF-8 (the file may be one read as
// UTF-8): each byte above 127 stands for the character of that number.
std::string ValueFrom(const uint8_t* data, size_t size) {
  std::string value;
  for (size_t i = size > 24 ? size - 24 : 0; i < size; ++i) {
    const uint8_t c = data[i];
    if (c == 0) {
      value += '0';
    } else if (c < 0x80) {
      value += static_cast<char>(c);
    } else {
      value += static_cast<char>(0xC0 | (c >> 6));
      value += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const fuzz::TempFolder folder;
  const std::string input(reinterpret_cast<const char*>(data), size);
  const std::string path = folder.Put("dat/desktop.dat", input);
  const std::string value = ValueFrom(data, size);
  std::map<std::string, std::string> before;
  {
    DesktopDataStore store(path);
    store.load();
    if (std::filesystem::exists(path + ".bak")) {
      if (fuzz::ReadAll(path + ".bak") != input) fuzz::Fail("the damaged file was not kept", input);
      if (fuzz::ReadAll(path) != "<global />\n") fuzz::Fail("the damaged file was not replaced", input);
      std::filesystem::remove(path + ".bak");
    }
    for (const auto& [name, unused] : Values(fuzz::ReadAll(path))) {
      before[name] = store.getValue(name, "\x01none");
    }
    store.setValue(StorageKey::kWallpaperPath, value, true);
  }
  DesktopDataStore again(path);
  again.load();
  const std::string written = fuzz::ReadAll(path);
  if (std::filesystem::exists(path + ".bak")) fuzz::Fail("the store's own file is damaged", written);
  if (again.getValue(StorageKey::kWallpaperPath, "\x01none") != value) {
    fuzz::Fail("the value set was not read back", written);
  }
  for (const auto& [name, old] : before) {
    if (name != StorageKey::kWallpaperPath && again.getValue(name, "\x01none") != old) {
      fuzz::Fail(("the value of " + name + " changed").c_str(), written);
    }
  }
  return 0;
}
