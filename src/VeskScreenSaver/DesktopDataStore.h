#pragma once
// The key-value store shared with the product's other processes: an XML file
// "dat/desktop.dat" under the data folder whose root "global" holds "data"
// elements, each with attributes named by key. Kept in memory; every
// operation holds the store's lock.

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <tinyxml.h>

class DesktopDataStore {
 public:
  static DesktopDataStore* GetInstance();

  // A store on an explicit file (the process-wide one uses the data folder).
  // Makes the file, empty, when it is missing.
  explicit DesktopDataStore(std::string path);
  DesktopDataStore(const DesktopDataStore&) = delete;
  DesktopDataStore& operator=(const DesktopDataStore&) = delete;

  // The value of the first attribute named key among the root's children,
  // else def (also before load has run).
  std::string getValue(const std::string& key, const std::string& def);
  // Changes that attribute, or appends a "data" element holding it; writes
  // the file when save is true. Without a root nothing is stored.
  void setValue(const std::string& key, const std::string& value, bool save);
  // setValue on thread 1; returns at once.
  void setValueAsync(const std::string& key, const std::string& value, bool save);
  // Reads the file (thread 1 at start-up). A file that cannot be parsed, is
  // nested too deeply or is too large is kept beside it as "<file>.bak" and
  // replaced by an empty root; a file that cannot be read (a FIFO, a device,
  // a read error) is left alone.
  void load();
  // Writes what this process changed since its last write, when it changed
  // anything (thread 1, when a window closes).
  void save();

  const std::string& path() const { return m_path; }

  // Larger store files are damaged.
  static constexpr size_t kMaxFileBytes = 4u * 1024 * 1024;

 private:
  // Writes this process's changes over the file as it is now, so that values
  // other processes stored meanwhile stay; the document becomes the merge.
  bool writeChangesLocked();
  // Sets the values changed here in document (it has a root).
  void applyChangesLocked(TiXmlDocument* document);
  // Replaces the file with the document.
  bool writeDocumentLocked(bool byteOrderMark);

  std::string m_path;
  TiXmlDocument m_document;
  bool m_bom = false;  // the file read last began with a byte-order mark
  // Values set since the last write, in the order they were first set.
  std::vector<std::pair<std::string, std::string>> m_changes;
  std::mutex m_lock;
};
