#pragma once
// The key-value store shared with the product's other processes: an XML file
// "dat/desktop.dat" under the data folder whose root "global" holds "data"
// elements, each with attributes named by key. Kept in memory; every
// operation holds the store's lock.

#include <mutex>
#include <string>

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
  // Reads the file (thread 1 at start-up). A file that cannot be parsed is
  // kept beside it as "<file>.bak" and replaced by an empty root; a file that
  // cannot be read is left alone.
  void load();
  // Writes the document when it has a root (thread 1, when a window closes).
  void save();

  const std::string& path() const { return m_path; }

 private:
  bool writeLocked();

  std::string m_path;
  TiXmlDocument m_document;
  std::mutex m_lock;
};
