/*
 * Tests the npipe layer directly: how Open and WaitAndOpen map each failure to an error number,
 * the refusal of a server run by another user, overlapped reads completed through a
 * CompletionQueue, Close handing back pending operations, CompletionQueue shutdown, and how
 * rundir::UserRuntimeDir picks a runtime folder. Completions owns a queue and one worker that
 * dequeues and records each completion until the queue closes, so a test can wait for a count and
 * then inspect the results in order. A pipe must be associated with a queue before it reads, and
 * the queue must outlive the pipe that posts to it. The RuntimeDir fixture saves and restores the
 * two environment variables that the folder choice reads.
 */
#include "platform/pipe/pipe.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>

#include "platform/pipe/runtime_dir.h"
#include "tests/peers/fake_service/fake_service.h"
#include "tests/support/test_support.h"

namespace {

// Collects the completions of one pipe on a worker of its own.
class Completions {
 public:
  // The worker starts from the initializer list; m_worker is declared last, so the queue, mutex
  // and vector already exist when run() first touches them.
  Completions() : m_worker([this] { run(); }) {}
  ~Completions() {
    // Close must come first: it makes Dequeue return false so run() ends, and joining before it
    // would block forever.
    m_queue.Close();
    m_worker.join();
  }
  npipe::CompletionQueue* queue() { return &m_queue; }
  bool WaitFor(size_t count) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::seconds(10), [&] { return m_got.size() >= count; });
  }
  std::vector<npipe::Completion> Got() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_got;
  }

 private:
  void run() {
    npipe::Completion c;
    uint32_t error = 0;
    // The error is not kept; the loop ends only when Dequeue fails, which after Close is
    // kErrorAbandonedWait.
    while (m_queue.Dequeue(&c, &error)) {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_got.push_back(c);
      m_changed.notify_all();
    }
  }
  npipe::CompletionQueue m_queue;
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<npipe::Completion> m_got;
  std::thread m_worker;
};

TEST(Pipe, OpenFailuresMapToTheErrorNumbers) {
  vesk_test::TempDir dir;
  vesk_test::WriteFile(dir.file("plain"), "not a socket");
  struct Case {
    const char* name;
    std::string path;
    uint32_t error;
  } cases[] = {
      {"no runtime folder", "", npipe::kErrorFileNotFound},
      {"missing", dir.file("missing"), npipe::kErrorFileNotFound},
      {"plain file", dir.file("plain"), npipe::kErrorFileNotFound},
      {"below a file", dir.file("plain/sock"), npipe::kErrorFileNotFound},
      {"too long", dir.file(std::string(120, 'n')), npipe::kErrorFilenameTooLong},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<npipe::Pipe> pipe;
    EXPECT_EQ(npipe::Pipe::Open(c.path, &pipe), c.error);
    EXPECT_EQ(pipe, nullptr);
  }
}

TEST(Pipe, BusyQueueWaitRunsOut) {
  vesk_test::TempDir dir;
  fake_service::FakeService busy(dir.file("s"), 0);
  busy.SetAccepting(false);  // before it serves, so it takes nothing
  ASSERT_TRUE(busy.Start());
  std::unique_ptr<npipe::Pipe> first, second;
  ASSERT_EQ(npipe::Pipe::Open(busy.path(), &first), npipe::kSuccess);
  // With a queue of 0 and nothing accepted, the first connection takes the only slot, so a second
  // Open is busy at once and WaitAndOpen runs out of time, leaving second null.
  EXPECT_EQ(npipe::Pipe::Open(busy.path(), &second), npipe::kErrorPipeBusy);
  EXPECT_EQ(npipe::Pipe::WaitAndOpen(busy.path(), 1, &second), npipe::kErrorSemTimeout);
  EXPECT_EQ(second, nullptr);
  // The peer pid is known before the service accepts, because it comes from the connected socket
  // and not from the service.
  EXPECT_EQ(first->PeerProcessId(), static_cast<uint32_t>(getpid()));
}

TEST(Pipe, ServerOfAnotherUserIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to listen as another user";
  vesk_test::TempDir dir;
  // The folder is opened to all so the child, once it has switched to another user, can create its
  // socket there.
  chmod(dir.path().c_str(), 0777);
  const std::string path = dir.file("s");
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t child = fork();
  if (child == 0) {
    // Only system calls from here on: this is a copy of a threaded process.
    close(ready[0]);
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(1);
    const int fd = socket(AF_UNIX, SOCK_SEQPACKET, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // addr was zeroed, so copying the path without its NUL still leaves it terminated.
    std::memcpy(addr.sun_path, path.data(), path.size());
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || listen(fd, 4) != 0) _exit(2);
    const char c = 1;
    if (write(ready[1], &c, 1) != 1) _exit(3);
    pause();
    _exit(0);
  }
  close(ready[1]);
  char c = 0;
  // The parent blocks here until the child is listening, so Open cannot run before the bind.
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  close(ready[0]);
  std::unique_ptr<npipe::Pipe> pipe;
  EXPECT_EQ(npipe::Pipe::Open(path, &pipe), npipe::kErrorAccessDenied);
  EXPECT_EQ(pipe, nullptr);
  // The child only pauses, so it is killed and then reaped.
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
}

TEST(Pipe, ReadResults) {
  vesk_test::TempDir dir;
  fake_service::FakeService service(dir.file("s"));
  ASSERT_TRUE(service.Start());
  Completions done;  // outlives the pipe that posts to it
  std::unique_ptr<npipe::Pipe> pipe;
  ASSERT_EQ(npipe::Pipe::Open(service.path(), &pipe), npipe::kSuccess);
  ASSERT_TRUE(service.WaitForClient());
  ASSERT_TRUE(pipe->Associate(done.queue(), 77));

  npipe::Overlapped ops[5];
  char buffers[5][100];
  ASSERT_TRUE(service.Send("hello"));
  // The 9000-byte message meets a 100-byte buffer: the read completes with 100 bytes and
  // kErrorMoreData, and the next read gets "after", so the rest of that message is not read again.
  ASSERT_TRUE(service.Send(std::string(9000, 'x')));
  ASSERT_TRUE(service.Send("after"));
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(pipe->Read(&ops[i], buffers[i], sizeof(buffers[i])), npipe::kErrorIoPending);
  }
  ASSERT_TRUE(done.WaitFor(3));
  // Then the service goes: the reads still waiting end as a broken pipe.
  ASSERT_EQ(pipe->Read(&ops[3], buffers[3], sizeof(buffers[3])), npipe::kErrorIoPending);
  service.HangUp();
  ASSERT_TRUE(done.WaitFor(4));
  npipe::Overlapped write;
  // A write after the hang-up fails at once, with no completion posted, so the count stays at
  // four.
  EXPECT_EQ(pipe->Write(&write, "x", 1), npipe::kErrorBrokenPipe);

  struct Want {
    uint32_t bytes;
    uint32_t error;
    std::string data;
  } want[] = {
      {5, npipe::kSuccess, "hello"},
      {100, npipe::kErrorMoreData, std::string(100, 'x')},
      {5, npipe::kSuccess, "after"},
      {0, npipe::kErrorBrokenPipe, ""},
  };
  const auto got = done.Got();
  ASSERT_EQ(got.size(), 4u);
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    // Each completion carries the key given to Associate and the address of its own Overlapped, in
    // the order the reads were issued.
    EXPECT_EQ(got[i].key, 77u);
    EXPECT_EQ(got[i].overlapped, &ops[i]);
    EXPECT_EQ(got[i].bytes, want[i].bytes);
    EXPECT_EQ(got[i].error, want[i].error);
    EXPECT_EQ(std::string(buffers[i], got[i].bytes), want[i].data);
  }
}

TEST(Pipe, CloseHandsBackWhatIsPending) {
  vesk_test::TempDir dir;
  fake_service::FakeService service(dir.file("s"));
  ASSERT_TRUE(service.Start());
  Completions done;
  std::unique_ptr<npipe::Pipe> pipe;
  ASSERT_EQ(npipe::Pipe::Open(service.path(), &pipe), npipe::kSuccess);
  npipe::Overlapped early;
  // A read before Associate is refused, and a second Associate on the same pipe fails.
  EXPECT_EQ(pipe->Read(&early, nullptr, 0), npipe::kErrorInvalidHandle);  // not associated yet
  ASSERT_TRUE(pipe->Associate(done.queue(), 1));
  EXPECT_FALSE(pipe->Associate(done.queue(), 2));

  npipe::Overlapped ops[3];
  char buffer[3][16];
  for (int i = 0; i < 3; ++i) ASSERT_EQ(pipe->Read(&ops[i], buffer[i], 16), npipe::kErrorIoPending);
  // Close hands back the three pending operations in the order they were issued and posts nothing
  // to the queue; a second Close hands back nothing.
  const std::vector<npipe::Overlapped*> back = pipe->Close();
  EXPECT_EQ(back, (std::vector<npipe::Overlapped*>{&ops[0], &ops[1], &ops[2]}));
  EXPECT_TRUE(pipe->Close().empty());
  EXPECT_EQ(pipe->Read(&ops[0], buffer[0], 16), npipe::kErrorInvalidHandle);
  EXPECT_EQ(pipe->Write(&ops[0], "x", 1), npipe::kErrorInvalidHandle);
  EXPECT_TRUE(done.Got().empty());
}

TEST(CompletionQueue, CloseWakesEveryWorkerAndHandsBackTheRest) {
  npipe::CompletionQueue queue;
  constexpr int kWorkers = 4;
  std::vector<std::thread> workers;
  std::mutex mutex;
  std::vector<uint32_t> errors;
  for (int i = 0; i < kWorkers; ++i) {
    workers.emplace_back([&] {
      npipe::Completion c;
      uint32_t error = 0;
      while (queue.Dequeue(&c, &error)) {
      }
      std::lock_guard<std::mutex> lock(mutex);
      errors.push_back(error);
    });
  }
  // Closing wakes all four workers blocked in Dequeue, and each leaves with kErrorAbandonedWait.
  queue.Close();
  for (std::thread& t : workers) t.join();
  EXPECT_EQ(errors, std::vector<uint32_t>(kWorkers, npipe::kErrorAbandonedWait));

  npipe::CompletionQueue other;
  npipe::Overlapped op;
  ASSERT_TRUE(other.Post({5, &op, 3, 0}));
  // A completion posted but never dequeued comes back from Close; after that Post fails, and
  // Dequeue fails without blocking.
  const auto left = other.Close();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].overlapped, &op);
  EXPECT_FALSE(other.Post({5, &op, 3, 0}));
  npipe::Completion c;
  uint32_t error = 0;
  EXPECT_FALSE(other.Dequeue(&c, &error));
  EXPECT_EQ(error, npipe::kErrorAbandonedWait);
}

class RuntimeDir : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"XDG_RUNTIME_DIR", "TMPDIR"}) {
      const char* v = getenv(name);
      // nullopt marks a variable that was unset, so TearDown can unset it again instead of setting
      // it to an empty value.
      m_saved.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
    }
  }
  void TearDown() override {
    for (const auto& [name, value] : m_saved) {
      if (value) setenv(name.c_str(), value->c_str(), 1);
      else unsetenv(name.c_str());
    }
  }
  std::vector<std::pair<std::string, std::optional<std::string>>> m_saved;
  vesk_test::TempDir m_tmp;
};

TEST_F(RuntimeDir, TheSessionFolderOrAPrivateOne) {
  setenv("XDG_RUNTIME_DIR", "/run/user/1234/", 1);
  // The trailing slash is dropped, and PipePath joins the name onto the folder.
  EXPECT_EQ(rundir::UserRuntimeDir(), "/run/user/1234");
  EXPECT_EQ(npipe::PipePath("P"), "/run/user/1234/P");

  setenv("XDG_RUNTIME_DIR", "relative/dir", 1);
  setenv("TMPDIR", m_tmp.path().c_str(), 1);
  // A relative XDG_RUNTIME_DIR is ignored just as an unset one is; both fall back to a private
  // vesk-runtime-<euid> folder under TMPDIR.
  const std::string own = m_tmp.file("vesk-runtime-" + std::to_string(geteuid()));
  EXPECT_EQ(rundir::UserRuntimeDir(), own);
  unsetenv("XDG_RUNTIME_DIR");
  EXPECT_EQ(rundir::UserRuntimeDir(), own);
  struct stat st {};
  // lstat does not follow links, so this checks that a real directory was made, with mode 0700.
  ASSERT_EQ(lstat(own.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(RuntimeDir, APrivateFolderThatIsNotPrivateIsRefused) {
  unsetenv("XDG_RUNTIME_DIR");
  setenv("TMPDIR", m_tmp.path().c_str(), 1);
  const std::string own = m_tmp.file("vesk-runtime-" + std::to_string(geteuid()));
  const std::string elsewhere = m_tmp.file("elsewhere");
  std::filesystem::create_directory(elsewhere);
  chmod(elsewhere.c_str(), 0700);

  struct Case {
    const char* name;
    std::function<void()> make;
  } cases[] = {
      {"open to others", [&] { mkdir(own.c_str(), 0755); chmod(own.c_str(), 0755); }},
      {"a link to a folder", [&] { symlink(elsewhere.c_str(), own.c_str()); }},
      {"a file", [&] { vesk_test::WriteFile(own, "x"); }},
      {"another user's", [&] {
         mkdir(own.c_str(), 0700);
         // When the chown is not permitted, a folder open to all stands in, which is still refused
         // as open to others.
         if (chown(own.c_str(), 65534, 65534) != 0) {
           // Without the right to give it away the case cannot be built.
           rmdir(own.c_str());
           mkdir(own.c_str(), 0777);
           chmod(own.c_str(), 0777);
         }
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ec;
    // Clears the previous case's leftover silently, so each case builds its own bad folder from
    // nothing.
    std::filesystem::remove_all(own, ec);
    c.make();
    // Each bad form of the folder makes both calls return an empty string instead of using it.
    EXPECT_EQ(rundir::UserRuntimeDir(), "");
    EXPECT_EQ(npipe::PipePath("P"), "");
  }
}

}  // namespace
