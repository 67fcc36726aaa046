#pragma once
// Programs that a benchmark starts beside the one it measures: starting
// them quietly, their CPU time, their end; and the span it measures.

#include <sys/resource.h>
#include <sys/types.h>

#include <string>
#include <vector>

namespace vesk_bench {

// User plus system CPU seconds of a running process so far (0 when gone).
double CpuSeconds(pid_t pid);
// The same of a resource usage record.
double CpuSeconds(const rusage& usage);

// Starts a program (looked up on PATH) with env added to ours; its standard
// output goes to outFd (nowhere when -1), its errors nowhere. -1 on failure.
pid_t Spawn(const std::vector<std::string>& args, const std::vector<std::string>& env,
            int outFd = -1);

// Runs a program (as Spawn does) to its end: true when it exited with 0,
// with the CPU seconds it took in *cpu (when not null).
bool RunToEnd(const std::vector<std::string>& args, double* cpu);

// SIGTERM, then waits for it.
void Stop(pid_t pid);

// The CPU seconds per second of wall time that the processes pids took
// together over the next seconds (a sleep of that long).
double CpuPerSecond(const std::vector<pid_t>& pids, int seconds);
// The same for each process, in the order of pids.
std::vector<double> CpuPerSecondEach(const std::vector<pid_t>& pids, int seconds);

// Whole seconds from the environment variable name (at least 1), else
// fallback.
int EnvSeconds(const char* name, int fallback);

}  // namespace vesk_bench
