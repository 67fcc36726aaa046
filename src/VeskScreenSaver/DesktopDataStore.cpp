#include "VeskScreenSaver/DesktopDataStore.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "VeskScreenSaver/Constants.h"
#include "VeskScreenSaver/LogManager.h"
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

TiXmlAttribute* findAttribute(TiXmlElement* root, const std::string& key) {
  for (TiXmlElement* child = root->FirstChildElement(); child;
       child = child->NextSiblingElement()) {
    for (TiXmlAttribute* a = child->FirstAttribute(); a; a = a->Next()) {
      if (key == a->Name()) return a;
    }
  }
  return nullptr;
}

}  // namespace

DesktopDataStore* DesktopDataStore::GetInstance() {
  static DesktopDataStore instance(defaultPath());
  return &instance;
}

DesktopDataStore::DesktopDataStore(std::string path) : m_path(std::move(path)) {
  if (fsys::Exists(m_path)) return;
  const size_t slash = m_path.rfind('/');
  if (slash != std::string::npos) fsys::MakeDirectories(m_path.substr(0, slash));
  // Made only when nothing is there: another process may be making it too.
  const int fd = open(m_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd >= 0) {
    close(fd);
  } else if (errno != EEXIST) {
    LOG_ERROR("cannot create %s: %s", m_path.c_str(), std::strerror(errno));
  }
}

std::string DesktopDataStore::getValue(const std::string& key, const std::string& def) {
  std::lock_guard<std::mutex> lock(m_lock);
  TiXmlElement* root = m_document.RootElement();
  if (!root) return def;
  TiXmlAttribute* attribute = findAttribute(root, key);
  return attribute ? attribute->ValueStr() : def;
}

void DesktopDataStore::setValue(const std::string& key, const std::string& value, bool save) {
  std::lock_guard<std::mutex> lock(m_lock);
  TiXmlElement* root = m_document.RootElement();
  if (!root) return;
  if (TiXmlAttribute* attribute = findAttribute(root, key)) {
    attribute->SetValue(value);
  } else {
    auto* data = new TiXmlElement("data");
    data->SetAttribute(key, value);
    root->LinkEndChild(data);
  }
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
  int error = 0;
  if (!fsys::ReadFile(m_path, &content, &error)) {
    // Missing, or unreadable: either way the file is not ours to replace.
    if (error == ENOENT) {
      LOG_WARN("%s is missing", m_path.c_str());
    } else {
      LOG_ERROR("cannot read %s: %s", m_path.c_str(), std::strerror(error));
    }
    return;
  }
  m_document = TiXmlDocument();
  m_document.Parse(content.c_str(), nullptr, TIXML_ENCODING_UNKNOWN);
  if (!m_document.Error()) return;
  LOG_ERROR("cannot parse %s: %s", m_path.c_str(), m_document.ErrorDesc());
  // What the file held is kept before it is replaced; when that fails the
  // file stays as it is and the store has no root.
  if (!content.empty() && !fsys::WriteFileAtomic(m_path + ".bak", content)) {
    LOG_ERROR("cannot keep a copy of %s, leaving it unchanged", m_path.c_str());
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
