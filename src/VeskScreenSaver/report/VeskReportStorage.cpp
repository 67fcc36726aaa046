/*
 * Keeps the queue of unsent statistics requests in memory and mirrors it into an XML store file
 * whose "list" attribute holds the queue as JSON. load reads the file, puts its items ahead of any
 * queued earlier, and posts their re-send to thread 5. addItem and removeItem change the queue and
 * rewrite the file, and Pass holds back removal writes during a re-send pass. The methods that
 * touch m_items or m_document take m_lock, and each Locked helper expects the lock to be held.
 */
#include "VeskScreenSaver/report/VeskReportStorage.h"

#include <json/json.h>

#include <cerrno>
#include <cstring>

#include "VeskScreenSaver/AppPaths.h"
#include "VeskScreenSaver/Constants.h"
#include "VeskScreenSaver/LogManager.h"
#include "VeskScreenSaver/StoreFile.h"
#include "platform/fs/fs.h"
#include "platform/nbase/thread.h"
#include "report_module/VeskReportModule.h"

namespace {

const char kListKey[] = "list";

// Empty when there is no data folder. createFile then only logs and load returns at once, so the
// queue stays in memory.
std::string defaultPath() {
  const std::string dir = appDataDir();
  return dir.empty() ? std::string() : dir + "dat/report4screen.dat";
}

Json::Value itemToJson(const ReportItem& item) {
  Json::Value value(Json::objectValue);
  value["data"] = item.data;
  value["isPost"] = item.isPost;
  value["url"] = item.url;
  return value;
}

}  // namespace

// An empty queue gives "" rather than "[]". readItemsLocked skips that empty attribute value as
// the empty queue.
std::string reportItemsToJson(const std::list<ReportItem>& items) {
  if (items.empty()) return {};
  Json::Value array(Json::arrayValue);
  for (const ReportItem& item : items) array.append(itemToJson(item));
  return writeStyledJson(array);
}

VeskReportStorage* VeskReportStorage::GetInstance() {
  static VeskReportStorage instance(defaultPath());
  // A function-local static is initialised once even with concurrent callers, so the creation is
  // posted on the first call only.
  static const bool posted = nbase::ThreadManager::PostTask(kThreadGlobalMisc, [] {
    instance.createFile();
  });
  (void)posted;
  return &instance;
}

VeskReportStorage::VeskReportStorage(std::string path) : m_path(std::move(path)) {}

VeskReportStorage::~VeskReportStorage() = default;

void VeskReportStorage::createFile() {
  if (m_path.empty()) {
    LOG_ERROR("no data folder, the report queue stays in memory");
    return;
  }
  createEmptyStoreFile(m_path);
}

void VeskReportStorage::load() {
  std::lock_guard<std::mutex> lock(m_lock);
  if (m_path.empty()) return;
  std::string content;
  bool parsed = false;
  bool kept = true;
  switch (readStoreFile(m_path, &content, kMaxFileBytes)) {
    case StoreRead::kMissing:
    case StoreRead::kUnreadable:
      // The queue lives in memory for this run.
      return;
    case StoreRead::kTooLarge:
      kept = moveDamagedStoreFile(m_path);
      break;
    case StoreRead::kRead:
      // Bytes are taken as they are: queued queries may hold text that is
      // not UTF-8.
      parsed = parseStoreDocument(m_path, content, &m_document, TIXML_ENCODING_LEGACY);
      break;
  }
  std::list<ReportItem> loaded;
  int lists = 0;
  // A damaged list counts only for a parsed document, because an unparsed one is already handled
  // as damaged.
  const bool listDamaged = parsed && !readItemsLocked(kListKey, &loaded, &lists);
  if (!parsed || listDamaged) kept = kept && keepDamagedStoreFile(m_path, content);
  // With no root in the reset document, setValueLocked returns before writing, so later changes
  // stay in memory for this run.
  if (!kept) {
    // Nothing is written over a file whose content could not be kept.
    m_document = TiXmlDocument();
    return;
  }
  if (!parsed) {
    m_document = TiXmlDocument();
    m_document.LinkEndChild(new TiXmlElement("report"));
  }
  // Every list read is now in the queue, which the first one holds from the
  // next write on: the others go, so that no item is read twice.
  if (lists > 1) removeLaterListsLocked();
  // Requests queued before the load came (a send on thread 5 may be quicker)
  // are newer than those of the file and stay after them. Like every
  // failure of this run they wait for the next start's re-send. Every item
  // read is kept: the limit holds back additions only.
  const bool queuedBefore = !m_items.empty();
  const std::string resend = reportItemsToJson(loaded);
  // resend was built before this line because splice empties loaded. splice moves the nodes
  // without copying: 3 items from the file and 2 queued earlier give 5, with the file's 3 first.
  m_items.splice(m_items.begin(), loaded);
  // The file is rewritten only when the queue differs from it: earlier requests were added, a
  // damaged list was dropped, or several lists were joined.
  if (queuedBefore || listDamaged || lists > 1) {
    setValueLocked(kListKey, reportItemsToJson(m_items), true);
  } else if (!parsed) {
    writeLocked();
  }
  if (!resend.empty()) {
    nbase::ThreadManager::PostTask(kThreadReport,
                                   [resend] { VeskReportModule().resendReports(resend); });
  }
}

void VeskReportStorage::addItem(const ReportItem& item) {
  std::lock_guard<std::mutex> lock(m_lock);
  // Only one item goes per addition. If a load leaves 1200 items, adding one drops one and keeps
  // 1200.
  if (m_items.size() >= kMaxItems) m_items.pop_front();
  m_items.push_back(item);
  setValueLocked(kListKey, reportItemsToJson(m_items), true);
}

void VeskReportStorage::removeItem(const ReportItem& item) {
  std::lock_guard<std::mutex> lock(m_lock);
  for (auto it = m_items.begin(); it != m_items.end(); ++it) {
    // The search runs from the front, so among equal items the oldest goes.
    if (it->data == item.data && it->url == item.url && it->isPost == item.isPost) {
      m_items.erase(it);
      break;
    }
  }
  // A skipped write is recorded in m_unwritten. The next addition, a later removal past the
  // interval, or the end of the last Pass then writes it.
  if (m_passes > 0 && std::chrono::steady_clock::now() - m_lastWrite < kPassWriteInterval) {
    m_unwritten = true;
    return;
  }
  setValueLocked(kListKey, reportItemsToJson(m_items), true);
}

VeskReportStorage::Pass::Pass(VeskReportStorage* storage) : m_storage(storage) {
  std::lock_guard<std::mutex> lock(m_storage->m_lock);
  // Only the first of nested passes restarts the interval, so a removal right at its start is not
  // written at once.
  if (m_storage->m_passes++ == 0) m_storage->m_lastWrite = std::chrono::steady_clock::now();
}

VeskReportStorage::Pass::~Pass() {
  std::lock_guard<std::mutex> lock(m_storage->m_lock);
  if (--m_storage->m_passes == 0 && m_storage->m_unwritten) {
    m_storage->setValueLocked(kListKey, reportItemsToJson(m_storage->m_items), true);
  }
}

void VeskReportStorage::toJson(std::string& out) {
  std::lock_guard<std::mutex> lock(m_lock);
  out = reportItemsToJson(m_items);
}

void VeskReportStorage::loadItems(const std::string& key) {
  std::lock_guard<std::mutex> lock(m_lock);
  std::list<ReportItem> loaded;
  int lists = 0;
  // The damage flag and the list count are not used here, and the items go after those already
  // queued.
  readItemsLocked(key, &loaded, &lists);
  m_items.splice(m_items.end(), loaded);
}

void VeskReportStorage::setValue(const std::string& key, const std::string& value, bool save) {
  std::lock_guard<std::mutex> lock(m_lock);
  setValueLocked(key, value, save);
}

std::vector<ReportItem> VeskReportStorage::items() {
  std::lock_guard<std::mutex> lock(m_lock);
  return {m_items.begin(), m_items.end()};
}

bool VeskReportStorage::readItemsLocked(const std::string& key, std::list<ReportItem>* into,
                                        int* lists) {
  TiXmlElement* root = m_document.RootElement();
  if (!root) return true;
  bool intact = true;
  for (TiXmlElement* child = root->FirstChildElement(); child;
       child = child->NextSiblingElement()) {
    for (TiXmlAttribute* a = child->FirstAttribute(); a; a = a->Next()) {
      if (key != a->Name()) continue;
      // Counted before the checks, so an empty or damaged list still adds to lists.
      ++*lists;
      const std::string& text = a->ValueStr();
      if (text.empty()) continue;  // the empty queue
      Json::Value array;
      // JSON null is accepted as a list of no items. A damaged list marks the result as not
      // intact, but later lists are still read.
      if (!parseJson(text, &array) || !(array.isArray() || array.isNull())) {
        LOG_ERROR("the report list is not a JSON array");
        intact = false;
        continue;
      }
      for (const Json::Value& element : array) {
        ReportItem item;
        if (readReportItem(element, &item)) {
          into->push_back(std::move(item));
        } else {
          LOG_WARN("a queued report that is not an object was skipped");
        }
      }
    }
  }
  return intact;
}

void VeskReportStorage::removeLaterListsLocked() {
  TiXmlElement* root = m_document.RootElement();
  if (!root) return;
  bool first = true;
  for (TiXmlElement* child = root->FirstChildElement(); child;
       child = child->NextSiblingElement()) {
    if (!child->Attribute(kListKey)) continue;
    // Keeps the attribute on the first child that has one.
    if (!first) child->RemoveAttribute(kListKey);
    first = false;
  }
}

void VeskReportStorage::setValueLocked(const std::string& key, const std::string& value,
                                       bool save) {
  TiXmlElement* root = m_document.RootElement();
  if (!root) return;
  setStoreAttribute(root, "report", key, value);
  if (save) writeLocked();
}

bool VeskReportStorage::writeLocked() {
  TiXmlPrinter printer;
  m_document.Accept(&printer);
  int error = 0;
  const bool written = fsys::WriteFileAtomic(m_path, printer.Str(), &error);
  // Set on failure too, so a Pass measures its interval from the last attempt. m_unwritten is
  // cleared only after a successful write.
  m_lastWrite = std::chrono::steady_clock::now();
  if (!written) {
    LOG_ERROR("cannot write %s: %s", m_path.c_str(), fsys::ErrorText(error).c_str());
    return false;
  }
  m_unwritten = false;
  return true;
}
