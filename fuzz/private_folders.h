#pragma once
// The data, settings and runtime folders of a fuzz target's process, all in
// one temporary folder that goes when the process ends: whatever the code
// under test writes there (settings and registry files, the log folder)
// touches none of the user's files. One instance per process, made before
// the first input; the log then writes no file of its own, since the
// target's name is none of the program's.

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace fuzz_support {

class PrivateFolders {
 public:
  PrivateFolders() {
    // In memory where the system has such a folder: the settings files are
    // synced to disk on every write.
    char inMemory[] = "/dev/shm/vesk-fuzz-XXXXXX";
    char onDisk[] = "/tmp/vesk-fuzz-XXXXXX";
    const char* root = mkdtemp(inMemory);
    if (!root) root = mkdtemp(onDisk);
    if (!root) abort();
    m_root = root;
    for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_RUNTIME_DIR", "HOME"}) {
      const std::string folder = m_root + "/" + name;
      std::filesystem::create_directory(folder);
      std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
      setenv(name, folder.c_str(), 1);
    }
  }
  ~PrivateFolders() {
    std::error_code ignored;
    std::filesystem::remove_all(m_root, ignored);
  }
  PrivateFolders(const PrivateFolders&) = delete;
  PrivateFolders& operator=(const PrivateFolders&) = delete;

  const std::string& root() const { return m_root; }
  // A path inside the folder.
  std::string file(const std::string& name) const { return m_root + "/" + name; }

 private:
  std::string m_root;
};

}  // namespace fuzz_support
