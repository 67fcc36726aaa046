#pragma once
// What the targets share: a private folder for their files, the process's
// data, settings and runtime folders inside one, whole-file reads and
// writes, and the stop with a message when a check fails.
//
// The folders are removed when the target ends, and live in memory
// (/dev/shm) where there is one, so that the stores' and settings files'
// synchronous writes cost no disk flush.
#include <stdlib.h>

#include <cstdio>
#include <cstdlib>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace fuzz {

class TempFolder {
 public:
  TempFolder() {
    std::error_code ignored;
    const std::filesystem::path base = std::filesystem::is_directory("/dev/shm", ignored)
                                           ? std::filesystem::path("/dev/shm")
                                           : std::filesystem::temp_directory_path();
    std::string name = (base / "vesk-fuzz-XXXXXX").string();
    if (!mkdtemp(name.data())) std::abort();
    m_path = name;
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  ~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
  }
  // Removes what the last input left.
  void Empty() const {
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(m_path, ignored)) {
      std::filesystem::remove_all(entry.path(), ignored);
    }
  }
  std::string file(const std::string& relative) const { return m_path + "/" + relative; }
  // The folder emptied, then bytes as the file at relative: its path.
  std::string Put(const std::string& relative, const std::string& bytes) const;
  const std::string& path() const { return m_path; }

 private:
  std::string m_path;
};

// The data, settings and runtime folders and the home of the target's
// process, all in one temporary folder: whatever the code under test writes
// there (settings and registry files, the log folder) touches none of the
// user's files. One instance per process, made before the first input; the
// log then writes no file of its own, since the target's name is none of
// the program's.
class PrivateFolders {
 public:
  PrivateFolders() {
    for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_RUNTIME_DIR", "HOME"}) {
      const std::string folder = m_root.file(name);
      std::filesystem::create_directory(folder);
      std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
      setenv(name, folder.c_str(), 1);
    }
  }
  const std::string& root() const { return m_root.path(); }
  // A path inside the folder.
  std::string file(const std::string& name) const { return m_root.file(name); }

 private:
  TempFolder m_root;
};

inline std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteAll(const std::string& path, const std::string& bytes) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

inline std::string TempFolder::Put(const std::string& relative, const std::string& bytes) const {
  Empty();
  WriteAll(file(relative), bytes);
  return file(relative);
}

// Stops the run: libFuzzer keeps the input.
[[noreturn]] inline void Fail(const char* what, const std::string& detail) {
  std::fprintf(stderr, "%s\n%s\n", what, detail.c_str());
  std::abort();
}

}  // namespace fuzz
