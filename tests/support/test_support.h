#pragma once
// Helpers shared by the tests: temporary folders, a hand-driven thread 0 and
// running the built executable.

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/nbase/message_loop.h"

namespace vesk_test {

// A fresh folder under the system's temporary folder, removed at the end.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return m_path; }
  // path() + "/" + relative
  std::string file(const std::string& relative) const { return m_path + "/" + relative; }

 private:
  std::string m_path;
};

// Thread 0 on the test's own thread, with the clock under the test's hand:
// tasks and timers run only inside Drain()/Advance().
class UiThreadFixture {
 public:
  UiThreadFixture();
  ~UiThreadFixture();
  // Runs whatever is ready now.
  void Drain();
  // Moves the clock by ms and runs what comes due, in time order.
  void Advance(int ms);
  nbase::MessageLoop& loop() { return m_loop; }

 private:
  nbase::MessageLoop m_loop;
  nbase::ScopedMessageLoop m_current;
};

std::string ReadFile(const std::string& path);
bool WriteFile(const std::string& path, const std::string& data);
// A skin file of the "screensaver" folder of the default theme under
// resourceRoot (made as needed): a window element around body.
bool WriteScreensaverSkin(const std::string& resourceRoot, const std::string& name,
                          const std::string& body);

// The id of a child process that has ended: it names no process now.
int EndedProcessId();

// Makes a FIFO at path (its folders too) and runs body on another thread;
// true when body returned within timeoutMs. A body that blocks on the FIFO
// is released afterwards by a writer that opens and closes it.
bool ReturnsWithoutBlockingOnFifo(const std::string& path, const std::function<void()>& body,
                                  int timeoutMs = 2000);

struct RunResult {
  int exitCode = -1;
  int termSignal = 0;  // the signal that ended the program, if one did
  std::string out;
  std::string err;
};
// Runs a program with the given arguments and extra environment (added to
// the current one), collecting its output; kills it after timeoutMs.
// onStarted, when given, is called on another thread with the child's pid.
RunResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                     const std::map<std::string, std::string>& env, int timeoutMs = 20000,
                     std::function<void(int pid)> onStarted = nullptr);

// For a program that crashes on purpose: no core file, and nothing for a
// system crash handler (the process is not dumpable).
void ForbidCoreFiles();

// Sets an environment variable for the scope's life; the old value (or its
// absence) comes back at the end.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* m_name;
  bool m_had = false;
  std::string m_old;
};

// What the desktop's settings tool holds for a key of the background schema,
// as it prints it ("" without the tool).
std::string DesktopBackgroundSetting(const std::string& key);

// One command line to the headless test port listening at socketPath, and
// its one-line answer; "" when nothing listens there.
std::string TestPortCommand(const std::string& socketPath, const std::string& line);

// The built screensaver executable.
std::string ScreensaverExe();

// Runs the built screensaver as RunProgram does, with every user folder it
// could read (the XDG data, config and runtime folders, HOME) in a temporary
// folder, so that it never sees this machine's settings or reaches a real
// service socket, and without a display. env adds to or replaces these; a
// folder that env does not name is made for the run and removed after it.
// program: a copy of the executable to run instead.
RunResult RunScreensaver(const std::vector<std::string>& args,
                         const std::map<std::string, std::string>& env = {},
                         int timeoutMs = 20000, std::function<void(int pid)> onStarted = nullptr,
                         const std::string& program = ScreensaverExe());

}  // namespace vesk_test
