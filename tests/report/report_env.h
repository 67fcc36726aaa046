#pragma once
// What the statistics tests share: the loopback server that the statistics
// host points at for the whole test program (the host is read once per
// process), a private configuration folder and a fixed monitor layout, all
// set before the first test runs.

#include <memory>
#include <string>

#include "tests/peers/test_server/test_server.h"

class MiscThread;

namespace report_test {

test_server::Server& Server();
// The statistics endpoint as the program makes it.
std::string Endpoint();

// Thread 5 for one test. Finish() ends it after everything posted to it ran.
class ReportThread {
 public:
  ReportThread();
  ~ReportThread();
  void Finish();

 private:
  std::unique_ptr<MiscThread> m_thread;
};

// A queue file whose one "list" attribute holds json.
std::string QueueFileText(const std::string& json);

// Empties the process-wide queue and its file, so that a test starts from
// nothing also when the cases share one process.
void ResetQueue();

}  // namespace report_test
