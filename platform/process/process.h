#pragma once
// Starting another program: without waiting for it, or waiting a bounded time
// for its exit status.

#include <string>
#include <vector>

namespace process {

// Starts program (a path, not searched for) with the argument vector
// {program, args...} exactly as given: no shell ever reads it. The child gets
// this process's environment and folder, none of its open files beyond the
// standard three, and an empty signal mask. The call never waits; the child
// is reaped when it ends. Returns 0, or the errno of the failed start; *pid
// receives the child's id when given.
int Spawn(const std::string& program, const std::vector<std::string>& args, int* pid = nullptr);

// Starts program as Spawn does, with its standard output and error sent to
// /dev/null, and waits at most timeoutMs for it to end. Returns its exit
// status (0-255); -1 when it could not be started, died by a signal, or was
// still running at the bound (it is then killed and reaped).
int Run(const std::string& program, const std::vector<std::string>& args, int timeoutMs);

// The process is ending: a Run under way kills its child and returns -1 at
// once, and every later Run returns -1 without starting anything, until
// ResumeRuns. Either may be called from any thread.
void AbandonRuns();
void ResumeRuns();

// The first executable regular file named name in the folders of $PATH; ""
// when there is none. A name holding '/' is not searched for.
std::string FindInPath(const std::string& name);

// Spawn for a signal handler: only async-signal-safe calls (a raw fork, then
// in the child the signal mask cleared, every file beyond the standard three
// closed and execve). argv ends with a null pointer; nothing is allocated,
// nothing waits, and the child is not reaped (the caller is about to end).
// Returns the child's id, or -1 when it could not be made.
int SpawnFromSignalHandler(const char* program, char* const argv[]);

}  // namespace process
