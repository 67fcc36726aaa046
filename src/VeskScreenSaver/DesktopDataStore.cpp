/*
 * Keeps the shared key-value file in a TinyXML document guarded by one mutex, along with a list of
 * values changed since the last successful write. load must run first: until a root exists,
 * getValue returns the default and setValue stores nothing. Each write re-reads the file, lays the
 * pending changes over what it holds now and replaces it, so keys written by other processes
 * survive. The pending list is emptied only after a write succeeds.
 */
#include "VeskScreenSaver/DesktopDataStore.h"

#include <algorithm>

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
  // One entry per key keeps the order of first setting while holding the latest value: setting
  // a=1, b=2, a=3 leaves [(a,3), (b,2)].
  auto change = std::find_if(m_changes.begin(), m_changes.end(),
                             [&key](const auto& c) { return c.first == key; });
  if (change == m_changes.end()) {
    m_changes.emplace_back(key, value);
  } else {
    change->second = value;
  }
  if (save) writeChangesLocked();
}

void DesktopDataStore::setValueAsync(const std::string& key, const std::string& value,
                                     bool save) {
  // The key and value are copied into the task, so the caller's strings may go away at once.
  nbase::ThreadManager::PostTask(kThreadGlobalMisc,
                                 [this, key, value, save] { setValue(key, value, save); });
}

namespace {

const char kByteOrderMark[] = "\xEF\xBB\xBF";

// rfind from position 0 can only match at the start, so this is a prefix test.
bool startsWithBom(const std::string& content) { return content.rfind(kByteOrderMark, 0) == 0; }

}  // namespace

void DesktopDataStore::load() {
  std::lock_guard<std::mutex> lock(m_lock);
  std::string content;
  switch (readStoreFile(m_path, &content, kMaxFileBytes)) {
    case StoreRead::kMissing:
    case StoreRead::kUnreadable:
      // Either way the file is not ours to replace.
      return;
    // An oversized file is moved aside and the store starts from a fresh root. If the file cannot
    // be moved, the store is left without a root so that nothing overwrites the file.
    case StoreRead::kTooLarge:
      if (!moveDamagedStoreFile(m_path)) {
        m_document = TiXmlDocument();
        return;
      }
      content.clear();
      break;
    case StoreRead::kRead:
      if (parseStoreDocument(m_path, content, &m_document, TIXML_ENCODING_UNKNOWN)) {
        m_bom = startsWithBom(content);
        // Values set before a second load are newer than the file's.
        applyChangesLocked(&m_document);
        return;
      }
      // An empty file fails to parse and simply gets a root; any other unparsable content is first
      // copied aside.
      if (content.empty()) {
        LOG_INFO("%s is new, giving it its root", m_path.c_str());
      } else if (!keepDamagedStoreFile(m_path, content)) {
        // The file stays as it is and the store has no root.
        m_document = TiXmlDocument();
        return;
      }
      break;
  }
  m_document = TiXmlDocument();
  m_document.LinkEndChild(new TiXmlElement("global"));
  applyChangesLocked(&m_document);
  m_bom = false;
  // The new root is written at once without a byte-order mark. Pending changes are cleared only if
  // that write succeeds, so after a failure save still has them.
  if (writeDocumentLocked(false)) m_changes.clear();
}

void DesktopDataStore::save() {
  std::lock_guard<std::mutex> lock(m_lock);
  if (m_document.RootElement() && !m_changes.empty()) writeChangesLocked();
}

void DesktopDataStore::applyChangesLocked(TiXmlDocument* document) {
  for (const auto& [key, value] : m_changes) {
    setStoreAttribute(document->RootElement(), "data", key, value);
  }
}

bool DesktopDataStore::writeChangesLocked() {
  std::string content;
  TiXmlDocument current;
  switch (readStoreFile(m_path, &content, kMaxFileBytes)) {
    case StoreRead::kUnreadable:
      return false;
    case StoreRead::kMissing:
      break;  // made again from what this process holds
    case StoreRead::kTooLarge:
      if (!moveDamagedStoreFile(m_path)) return false;
      break;
    case StoreRead::kRead:
      // When the file parses, its current values are kept except for keys changed here, and the
      // merge replaces the in-memory document. Unparsable content is copied aside and m_document
      // is written as held.
      if (parseStoreDocument(m_path, content, &current, TIXML_ENCODING_UNKNOWN)) {
        m_bom = startsWithBom(content);
        applyChangesLocked(&current);
        m_document = current;
      } else if (!keepDamagedStoreFile(m_path, content)) {
        return false;
      }
      break;
  }
  if (!writeDocumentLocked(m_bom)) return false;
  m_changes.clear();
  return true;
}

bool DesktopDataStore::writeDocumentLocked(bool byteOrderMark) {
  TiXmlPrinter printer;
  m_document.Accept(&printer);
  int error = 0;
  // The mark is added only when the file read last began with one.
  if (!fsys::WriteFileAtomic(m_path, std::string(byteOrderMark ? kByteOrderMark : "") + printer.Str(),
                             &error)) {
    LOG_ERROR("cannot write %s: %s", m_path.c_str(), fsys::ErrorText(error).c_str());
    return false;
  }
  return true;
}
