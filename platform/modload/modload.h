#pragma once
// Loading the program's own modules: shared objects built with the program
// that carry a library with heavy dependencies (FFmpeg, libcurl), so that
// those dependencies are mapped only when the program first needs them and
// not at every start.
//
// A module exports one C function that returns its table of calls; the
// table's first member is an int version that changes with the table. Module
// and program are built together, so the table may pass C++ types.
//
// A loaded module stays mapped for the rest of the process: its threads and
// its objects may outlive any caller.

#include <string>

namespace modload {

// Loads `file` from the executable's folder, else from `builtPath` (the
// module of the build tree, for programs run from there: tests, benchmarks),
// and returns the table that its function `entry` gives when the table's
// version is `version`. Null otherwise, with the reason in *error.
const void* Open(const char* file, const char* builtPath, const char* entry, int version,
                 std::string* error);

template <typename Table>
const Table* Open(const char* file, const char* builtPath, const char* entry, int version,
                  std::string* error) {
  return static_cast<const Table*>(Open(file, builtPath, entry, version, error));
}

}  // namespace modload
