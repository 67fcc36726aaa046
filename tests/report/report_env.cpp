/*
 * A gtest global environment prepares, once per test program, a temporary configuration folder, a
 * fixed monitor layout, and a loopback server whose HTTPS port the "stat" host is mapped to. The
 * environment variables are set in SetUp, which gtest runs before the first test. The helpers then
 * give tests that server and its endpoint URL, a scoped report thread, queue-file text built from
 * JSON, and a reset of the shared queue and its file.
 */
#include "tests/report/report_env.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <tinyxml.h>

#include "VeskScreenSaver/Constants.h"
#include "VeskScreenSaver/MiscThread.h"
#include "VeskScreenSaver/Utils.h"
#include "VeskScreenSaver/report/VeskReportStorage.h"
#include "platform/fs/fs.h"
#include "tests/support/test_support.h"

namespace report_test {

namespace {

class Environment : public ::testing::Environment {
 public:
  void SetUp() override {
    m_config = std::make_unique<vesk_test::TempDir>();
    // Points the configuration folder at the temporary directory, so the queue file lands there.
    setenv("XDG_CONFIG_HOME", m_config->path().c_str(), 1);
    setenv("VESK_MONITORS", "1280x720+0+0", 1);
    m_fixture = std::make_unique<test_server::Fixture>();
    setenv("VESK_HOSTS", ("stat=127.0.0.1:" + std::to_string(Server().HttpsPort())).c_str(), 1);
  }
  void TearDown() override { m_fixture.reset(); }
  test_server::Fixture& fixture() { return *m_fixture; }

 private:
  std::unique_ptr<vesk_test::TempDir> m_config;
  std::unique_ptr<test_server::Fixture> m_fixture;
};

// Registering during static initialisation puts the environment in place before the tests run;
// gtest takes ownership of the pointer.
Environment* const g_environment =
    static_cast<Environment*>(::testing::AddGlobalTestEnvironment(new Environment));

}  // namespace

test_server::Server& Server() { return g_environment->fixture().server(); }

std::string Endpoint() { return Server().HttpsUrl("/dispatcher.do"); }

// Creates the thread with the kThreadReport id and starts it at once, so events can be posted
// right after construction.
ReportThread::ReportThread() : m_thread(std::make_unique<MiscThread>(kThreadReport, "Report Thread")) {
  m_thread->Start();
}

ReportThread::~ReportThread() { Finish(); }

void ReportThread::Finish() { m_thread->Stop(); }

// Builds a root "report" element holding one "report" child whose "list" attribute is the JSON,
// and prints it. TinyXML escapes the attribute text, and LinkEndChild hands ownership of each new
// element to its parent.
std::string QueueFileText(const std::string& json) {
  TiXmlDocument document;
  auto* root = new TiXmlElement("report");
  auto* child = new TiXmlElement("report");
  child->SetAttribute("list", json);
  root->LinkEndChild(child);
  document.LinkEndChild(root);
  TiXmlPrinter printer;
  document.Accept(&printer);
  return printer.Str();
}

void ResetQueue() {
  // Tests set the exit flag to cut a pass short, so it is cleared before the next one.
  Utils::m_bExiting = false;
  VeskReportStorage* storage = VeskReportStorage::GetInstance();
  for (const ReportItem& item : storage->items()) storage->removeItem(item);
  // Deleting the file and its .bak copy makes the next load start from no file at all.
  fsys::DeleteFile(storage->path());
  fsys::DeleteFile(storage->path() + ".bak");
  Server().ClearRequests();
}

}  // namespace report_test
