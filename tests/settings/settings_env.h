#pragma once
// A private world for a test: data, configuration and runtime folders in a
// temporary folder, and the system's identity sources restored afterwards.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <string>
#include <thread>

#include "platform/fs/fs.h"
#include "platform/sysinfo/sysinfo.h"
#include "tests/support/test_support.h"

namespace vesk_test {

// Waits for a started program's result file (which it writes in one rename)
// and returns its content; "" when it never comes.
inline std::string AwaitFile(const std::string& path) {
  for (int i = 0; i < 2000 && !fsys::Exists(path); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return ReadFile(path);
}

class SettingsEnv : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("XDG_DATA_HOME", m_root.file("data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", m_root.file("config").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", m_root.file("run").c_str(), 1);
  }
  void TearDown() override { sysinfo::SetSources(sysinfo::SystemSources()); }

  // The product's data folder, as the program computes it.
  std::string DataDir() const { return m_root.file("data") + "/砚舟壁纸/VOROZUZ/"; }
  std::string ConfigFile(const std::string& name) const {
    return m_root.file("config") + "/VOROZUZ/registry/" + name;
  }
  std::string RuntimeFile(const std::string& name) const {
    return m_root.file("run") + "/VOROZUZ/registry/" + name;
  }

  TempDir m_root;
};

}  // namespace vesk_test
