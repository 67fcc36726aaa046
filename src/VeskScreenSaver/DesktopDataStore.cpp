#include "VeskScreenSaver/DesktopDataStore.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "VeskScreenSaver/Constants.h"
#include "VeskScreenSaver/LogManager.h"
#include "VeskScreenSaver/StoreFile.h"
#include "VeskScreenSaver/Utils.h"
#include "platform/fs/fs.h"
#include "platform/nbase/thread.h"
#include "platform/text/textconv.h"

namespace {

std::string defaultPath() {
  std::u16string dir;
  Utils::GetInstance()->getAppDataDir(dir);
  return text::Utf16ToUtf8(dir) + "dat/desktop.dat";
}

}  // namespace

DesktopDataStore* DesktopDataStore::GetInstance() {
  static DesktopDataStore instance(defaultPath());
  return &instance;
}

DesktopDataStore::DesktopDataStore(std::string path) : m_path(std::move(path)) {
  createEmptyStoreFile(m_path);
}

std::string DesktopDataStore::getValue(const std::string& key, const std::string& def) {
  std::lock_guard<std::mutex> lock(m_lock);
  TiXmlElement* root = m_document.RootElement();
  if (!root) return def;
  TiXmlAttribute* attribute = findStoreAttribute(root, key);
  return attribute ? attribute->ValueStr() : def;
}

void DesktopDataStore::setValue(const std::string& key, const std::string& value, bool save) {
  std::lock_guard<std::mutex> lock(m_lock);
  TiXmlElement* root = m_document.RootElement();
  if (!root) return;
  setStoreAttribute(root, "data", key, value);
  if (save) writeLocked();
}

void DesktopDataStore::setValueAsync(const std::string& key, const std::string& value,
                                     bool save) {
  nbase::ThreadManager::PostTask(kThreadGlobalMisc,
                                 [this, key, value, save] { setValue(key, value, save); });
}

void DesktopDataStore::load() {
  std::lock_guard<std::mutex> lock(m_lock);
  std::string content;
  // Missing, or unreadable: either way the file is not ours to replace.
  if (!readStoreFile(m_path, &content)) return;
  m_document = TiXmlDocument();
  m_document.Parse(content.c_str(), nullptr, TIXML_ENCODING_UNKNOWN);
  if (!m_document.Error()) return;
  LOG_ERROR("cannot parse %s: %s", m_path.c_str(), m_document.ErrorDesc());
  // What the file held is kept before it is replaced; when that fails the
  // file stays as it is and the store has no root.
  if (!keepDamagedStoreFile(m_path, content)) {
    m_document = TiXmlDocument();
    return;
  }
  m_document = TiXmlDocument();
  m_document.LinkEndChild(new TiXmlElement("global"));
  writeLocked();
}

void DesktopDataStore::save() {
  std::lock_guard<std::mutex> lock(m_lock);
  if (m_document.RootElement()) writeLocked();
}

bool DesktopDataStore::writeLocked() {
  // Written beside the file and renamed over it, so that a failed write
  // never leaves a cut file behind.
  const std::string tmp = m_path + ".tmp." + std::to_string(getpid());
  if (!m_document.SaveFile(tmp) || !fsys::Rename(tmp, m_path)) {
    LOG_ERROR("cannot write %s", m_path.c_str());
    fsys::DeleteFile(tmp);
    return false;
  }
  return true;
}
