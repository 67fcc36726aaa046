/*
 * Maps a module library by absolute path, trying the executable's folder before the build path,
 * and checks the version that leads the table from the module's entry function before returning
 * it. A handle that passes is never closed.
 */
#include "platform/modload/modload.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>

namespace modload {
namespace {

std::string ExeFolder() {
  char path[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return {};
  std::string s(path, static_cast<size_t>(n));
  const size_t slash = s.rfind('/');
  // The trailing '/' is kept, so the file name is appended directly.
  return slash == std::string::npos ? std::string() : s.substr(0, slash + 1);
}

}  // namespace

const void* Open(const char* file, const char* builtPath, const char* entry, int version,
                 std::string* error) {
  using Entry = const void* (*)();
  const std::string folder = ExeFolder();
  for (const std::string& path :
       {folder.empty() ? std::string() : folder + file, std::string(builtPath ? builtPath : "")}) {
    // Only absolute paths: a bare name would make dlopen search the library
    // path for something of that name.
    if (path.empty() || path[0] != '/' || access(path.c_str(), R_OK) != 0) continue;
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    // A file that exists but cannot be loaded ends the search; the build path is not tried after
    // it.
    if (!handle) {
      const char* e = dlerror();
      *error = e ? e : path;
      return nullptr;
    }
    auto get = reinterpret_cast<Entry>(dlsym(handle, entry));
    const void* table = get ? get() : nullptr;
    // A missing entry function or a wrong version unmaps the library and also ends the search.
    if (!table || *static_cast<const int*>(table) != version) {
      *error = path + ": not a module of this build";
      dlclose(handle);
      return nullptr;
    }
    return table;
  }
  *error = std::string(file) + " not found";
  return nullptr;
}

}  // namespace modload
