#pragma once
// The persistent queue of statistics requests that could not be sent: kept
// in memory, oldest first, and written after every change to the file
// "dat/report4screen.dat" under the data folder; during a re-send pass the
// removals are written about once a second (see Pass).
//
// The file is XML: a root "report" whose child "report" carries the
// attribute "list", the whole queue as JSON text (see ReportItem.h); an empty
// queue is an empty value. It is replaced in one step on every write, so a
// process killed while writing leaves the previous queue, never a part.

#include <chrono>
#include <list>
#include <mutex>
#include <string>
#include <vector>

#include <tinyxml.h>

#include "VeskScreenSaver/report/ReportItem.h"

class VeskReportStorage {
 public:
  // The process-wide queue on the data folder's file. Its first use (thread 0
  // at start-up) posts the file's creation to thread 1.
  static VeskReportStorage* GetInstance();

  // A queue on an explicit file; nothing is created until createFile().
  explicit VeskReportStorage(std::string path);
  VeskReportStorage(const VeskReportStorage&) = delete;
  VeskReportStorage& operator=(const VeskReportStorage&) = delete;
  // Drops the queue without writing the file.
  virtual ~VeskReportStorage();

  // Makes the folder and an empty file when nothing is at the path.
  void createFile();

  // Reads the file (thread 1) and posts the re-send of what it held to
  // thread 5. Every item read is kept, also beyond kMaxItems; the items of
  // several "list" attributes are joined and written back to the first.
  // Requests queued before the load came are kept after the loaded ones and
  // written out. A file that cannot be parsed, is nested too deeply or is
  // larger than kMaxFileBytes is kept as "<file>.bak" and replaced by an
  // empty queue; a missing or unreadable file (a FIFO or a device too)
  // leaves the queue in memory only.
  void load();

  // Appends a copy (a queue of kMaxItems or more first drops its oldest) and
  // rewrites the file.
  void addItem(const ReportItem& item);
  // Removes the oldest item equal to item (the same data and address), then
  // rewrites the file (also when nothing matched); within a Pass, only once
  // kPassWriteInterval has gone by since the last write.
  void removeItem(const ReportItem& item);

  // Open while the re-send pass at start removes what it sent (thread 5).
  // A pass may remove thousands of items: each removal writing the whole
  // file would take longer than the sends. The removals are written at
  // most once every kPassWriteInterval and once more at the pass's end; a
  // process killed in between sends the requests removed since the last
  // write again at its next start, and loses none. Additions are written
  // at once, as always, and take the removals with them.
  class Pass {
   public:
    explicit Pass(VeskReportStorage* storage);
    ~Pass();
    Pass(const Pass&) = delete;
    Pass& operator=(const Pass&) = delete;

   private:
    VeskReportStorage* m_storage;
  };
  static constexpr std::chrono::milliseconds kPassWriteInterval{1000};

  // The queue's JSON text; "" for an empty queue.
  void toJson(std::string& out);
  // Appends the items held by every attribute named key of the root's
  // children, in document order.
  void loadItems(const std::string& key);
  // Sets the first attribute named key among the root's children, or
  // appends a "report" element holding it; writes the file when save is
  // true. Without a root nothing happens.
  void setValue(const std::string& key, const std::string& value, bool save);

  // A copy of the queue, oldest first.
  std::vector<ReportItem> items();
  const std::string& path() const { return m_path; }

  static constexpr size_t kMaxItems = 1000;
  // Larger queue files are damaged: far beyond kMaxItems requests.
  static constexpr size_t kMaxFileBytes = 8u * 1024 * 1024;

 private:
  // The helpers below expect the lock to be held.
  // *lists counts the attributes named key; false when one is damaged.
  bool readItemsLocked(const std::string& key, std::list<ReportItem>* into, int* lists);
  // Drops every "list" attribute but the first.
  void removeLaterListsLocked();
  void setValueLocked(const std::string& key, const std::string& value, bool save);
  bool writeLocked();

  TiXmlDocument m_document;
  std::mutex m_lock;
  std::list<ReportItem> m_items;
  std::string m_path;
  // Open passes, whether the file lacks removals, and when it was last
  // written (or the first pass opened).
  int m_passes = 0;
  bool m_unwritten = false;
  std::chrono::steady_clock::time_point m_lastWrite;
};

// The JSON text of items (an array in queue order; "" when there are none).
std::string reportItemsToJson(const std::list<ReportItem>& items);
