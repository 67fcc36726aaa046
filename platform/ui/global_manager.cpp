/*
 * Keeps the kit's process-wide settings in one mutex-guarded State. Startup fills in the resource
 * path, language, control-creation callback and colour table, and the getters copy values out
 * under the lock. Shutdown empties the colours and the callback but keeps the paths. Colours come
 * from the theme's global.xml through ParseColor, which resolves names through the same table.
 * Skin files are read through LoadSkinDocument's size and nesting limits.
 */
#include "platform/ui/global_manager.h"

#include <mutex>

#include <tinyxml.h>

#include "platform/fs/fs.h"
#include "platform/log/log.h"
#include "platform/text/textconv.h"
#include "platform/ui/font_loading.h"
#include "platform/ui/image.h"
#include "platform/xmldoc/xmldoc.h"

namespace ui {
namespace {

struct State {
  std::mutex lock;
  std::string resourcePath;
  std::u16string language;
  std::map<std::u16string, Color> colors;
  std::function<Control*(const std::u16string&)> createControl;
};

// Unifies separators and strips trailing slashes: "themes\\default\\" becomes "themes/default".
std::string SlashPath(std::string p) {
  for (char& c : p) {
    if (c == '\\') c = '/';
  }
  while (!p.empty() && p.back() == '/') p.pop_back();
  return p;
}

State& state() {
  static State s;
  return s;
}

void LoadColorTable(const std::string& path) {
  TiXmlDocument doc;
  std::string error;
  if (!fsys::Exists(path)) return;  // a theme without a colour table
  if (!LoadSkinDocument(path, &doc, &error)) {
    VLOG_WARN("colour table not read: %s (%s)", path.c_str(), error.c_str());
    return;
  }
  TiXmlElement* root = doc.RootElement();
  if (!root) return;
  // Entries are added in document order, so a value may name a colour defined earlier in the
  // table, and a repeated name keeps its last value.
  for (TiXmlElement* e = root->FirstChildElement("Color"); e; e = e->NextSiblingElement("Color")) {
    const char* name = e->Attribute("name");
    const char* value = e->Attribute("value");
    if (!name || !value) continue;
    GlobalManager::AddColor(text::Utf8ToUtf16(name),
                            GlobalManager::ParseColor(text::Utf8ToUtf16(value)));
  }
}

}  // namespace

bool LoadSkinDocument(const std::string& path, TiXmlDocument* document, std::string* error) {
  std::string content;
  int readError = 0;
  if (!fsys::ReadFile(path, &content, &readError, kMaxSkinFileBytes)) {
    *error = fsys::ErrorText(readError);
    return false;
  }
  return xmldoc::Parse(content, TIXML_ENCODING_UTF8, kMaxSkinNesting, document, error);
}

void GlobalManager::Startup(const std::string& resourceRoot, const std::u16string& theme,
                            const std::u16string& language,
                            std::function<Control*(const std::u16string&)> createControl) {
  std::string path = SlashPath(resourceRoot) + "/" + SlashPath(text::Utf16ToUtf8(theme)) + "/";
  {
    std::lock_guard<std::mutex> g(state().lock);
    state().resourcePath = path;
    state().language = text::Utf8ToUtf16(SlashPath(text::Utf16ToUtf8(language)));
    // Colours from an earlier start-up are dropped before the new table is read.
    state().colors.clear();
    state().createControl = std::move(createControl);
  }
  // Read after the lock is released, because AddColor and GetColor take the same non-recursive
  // mutex.
  LoadColorTable(path + "global.xml");
  VLOG_INFO("ui kit started, resources %s", path.c_str());
}

void GlobalManager::Shutdown() {
  // Waits for a loader thread that may still be running before the image cache and the state are
  // dropped.
  DropFontLoading();
  GlobalImageCache::GetInstance()->Clear();
  std::lock_guard<std::mutex> g(state().lock);
  state().colors.clear();
  state().createControl = nullptr;
}

Control* GlobalManager::CreateControl(const std::u16string& tag) {
  std::function<Control*(const std::u16string&)> create;
  {
    std::lock_guard<std::mutex> g(state().lock);
    // Copied under the lock and called outside it, so the callback may itself call into
    // GlobalManager.
    create = state().createControl;
  }
  return create ? create(tag) : nullptr;
}

std::string GlobalManager::GetResourcePath() {
  std::lock_guard<std::mutex> g(state().lock);
  return state().resourcePath;
}

std::u16string GlobalManager::GetLanguage() {
  std::lock_guard<std::mutex> g(state().lock);
  return state().language;
}

void GlobalManager::AddColor(const std::u16string& name, Color argb) {
  std::lock_guard<std::mutex> g(state().lock);
  state().colors[name] = argb;
}

Color GlobalManager::GetColor(const std::u16string& name) {
  std::lock_guard<std::mutex> g(state().lock);
  auto it = state().colors.find(name);
  return it == state().colors.end() ? 0 : it->second;
}

Color GlobalManager::ParseColor(const std::u16string& value) {
  if (value.empty()) return 0;
  if (value[0] != u'#') return GetColor(value);
  std::u16string hex = value.substr(1);
  // Any other length yields 0, as a non-hex digit does below.
  if (hex.size() != 6 && hex.size() != 8) return 0;
  Color c = 0;
  for (char16_t ch : hex) {
    int d;
    if (ch >= u'0' && ch <= u'9') d = ch - u'0';
    else if (ch >= u'a' && ch <= u'f') d = ch - u'a' + 10;
    else if (ch >= u'A' && ch <= u'F') d = ch - u'A' + 10;
    else return 0;
    c = (c << 4) | static_cast<Color>(d);
  }
  // Six digits get an opaque alpha: "#FF8000" gives 0xFFFF8000, while "#80FF8000" keeps its 0x80.
  if (hex.size() == 6) c |= 0xFF000000u;
  return c;
}

}  // namespace ui
