// Adds items to a queue file one by one: "queue_writer <file> <acks> <count>".
// After each addition has returned, its number is appended to the acks file,
// so a test that kills this program knows what had been written by then.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "VeskScreenSaver/report/VeskReportStorage.h"

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  VeskReportStorage storage(argv[1]);
  storage.createFile();
  storage.load();
  const int acks = open(argv[2], O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (acks < 0) return 3;
  // Long items make every rewrite take a while, so the kill is likely to
  // come in the middle of one.
  const std::string pad(2000, 'p');
  const int count = std::atoi(argv[3]);
  for (int i = 1; i <= count; ++i) {
    storage.addItem({false, "https://s/dispatcher.do", "n=" + std::to_string(i) + "&pad=" + pad});
    const std::string line = std::to_string(i) + "\n";
    if (write(acks, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return 4;
  }
  close(acks);
  return 0;
}
