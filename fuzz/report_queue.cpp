// The report queue's file as left by a crash, a disk error or an attacker:
// the load keeps a damaged file as ".bak" and writes a queue file; the
// queue then written by an addition is read back whole by a fresh queue.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "VeskScreenSaver/report/VeskReportStorage.h"
#include "fuzz/support.h"

namespace {

bool Same(const std::vector<ReportItem>& a, const std::vector<ReportItem>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].isPost != b[i].isPost || a[i].url != b[i].url || a[i].data != b[i].data) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const fuzz::TempFolder folder;
  const std::string input(reinterpret_cast<const char*>(data), size);
  const std::string path = folder.Put("dat/report4screen.dat", input);
  std::vector<ReportItem> expected;
  {
    VeskReportStorage storage(path);
    storage.load();
    if (std::filesystem::exists(path + ".bak")) {
      if (fuzz::ReadAll(path + ".bak") != input) fuzz::Fail("the damaged file was not kept", input);
      std::filesystem::remove(path + ".bak");
    }
    // A query as the statistics make them, with the input's first bytes.
    const ReportItem added{false, "https://s/d.do",
                           "a=1&t=" + input.substr(0, std::min<size_t>(size, 16))};
    storage.addItem(added);
    expected = storage.items();
  }
  VeskReportStorage again(path);
  again.load();
  const std::string written = fuzz::ReadAll(path);
  if (std::filesystem::exists(path + ".bak")) fuzz::Fail("the queue's own file is damaged", written);
  if (!Same(again.items(), expected)) fuzz::Fail("the queue written was not read back", written);
  return 0;
}
