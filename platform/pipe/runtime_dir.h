#pragma once
// The user's runtime folder: where this user's local sockets and other
// per-session, non-persistent files live.

#include <string>

namespace rundir {

// $XDG_RUNTIME_DIR when it is set to an absolute path; otherwise a private
// folder of the user's under the system's temporary folder, created with mode
// 0700 and accepted only when it is a real folder owned by this user and
// closed to everybody else. No trailing '/'; "" when there is none.
std::string UserRuntimeDir();

}  // namespace rundir
