#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <thread>

#include "platform/text/textconv.h"
#include "platform/winsys/lookup.h"
#include "tests/winsys/test_windows.h"

using namespace winsys;
using winsys_test::WinsysTest;

namespace {

const char16_t kClass[] = u"砚舟测试窗口{0F5C1E2B-7A44-4E0C-9D1B-3C2A9E6F7B10}";
const char kClassUtf8[] = "砚舟测试窗口{0F5C1E2B-7A44-4E0C-9D1B-3C2A9E6F7B10}";

class CopyDataTest : public WinsysTest {
 protected:
  void SetUp() override {
    WinsysTest::SetUp();
    m_window = winsys::CreateWindowEx(
        WS_EX_TOOLWINDOW, kClass, u"receiver", WS_POPUP, 0, 0, 10, 10, nullptr,
        [this](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
          if (m != WM_COPYDATA) return DefWindowProc(h, m, w, l);
          const auto* cds = reinterpret_cast<const COPYDATASTRUCT*>(l);
          m_count = cds->cbData;
          m_bytes.assign(static_cast<const char*>(cds->lpData), cds->cbData);
          m_onUiThread = std::this_thread::get_id() == m_uiThread;
          ++m_received;
          if (m_handleUntilSenderEnds) WaitForSender();
          return 7;
        });
    ASSERT_TRUE(m_window);
    ASSERT_TRUE(ListenCopyData(m_window));
  }
  void TearDown() override {
    SetPeerCheckForTesting(nullptr);
    WinsysTest::TearDown();
  }

  // Runs the sender while thread 0 keeps turning; busy: thread 0 does not
  // turn until the sender has ended.
  vesk_test::RunResult Send(const std::string& textToSend, int timeoutMs = 5000,
                            const std::string& cls = kClassUtf8, bool busy = false) {
    vesk_test::RunResult result;
    std::atomic<bool>& done = m_senderDone;
    done = false;
    std::thread runner([&] {
      result = vesk_test::RunProgram(COPYDATA_SENDER, {cls, textToSend, std::to_string(timeoutMs)},
                                     {{"XDG_RUNTIME_DIR", m_runtime.path()}}, 20000);
      done = true;
    });
    if (busy) WaitForSender();
    while (!done) {
      Drain();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    runner.join();
    Drain();
    return result;
  }

  // The endpoint's socket (the fixture's window is the only one).
  std::string EndpointPath() const {
    for (const auto& e : std::filesystem::directory_iterator(m_runtime.path() + "/vesk-copydata")) {
      return e.path();
    }
    return {};
  }

  void WaitForSender() {
    for (int i = 0; i < 2000 && !m_senderDone; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  HWND m_window = nullptr;
  std::atomic<bool> m_senderDone{false};
  bool m_handleUntilSenderEnds = false;
  std::thread::id m_uiThread = std::this_thread::get_id();
  int m_received = 0;
  DWORD m_count = 0;
  std::string m_bytes;
  bool m_onUiThread = false;
};

}  // namespace

TEST_F(CopyDataTest, DataFromAnotherProcessArrivesOnThreadZeroWithTheNulCounted) {
  const std::string json = "{\"act\":2,\"param\":\"/tmp/a b.jpg\"}";
  vesk_test::RunResult r = Send(json);
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(r.out, "result=7\n");
  ASSERT_EQ(m_received, 1);
  EXPECT_EQ(m_count, json.size() + 1);
  EXPECT_EQ(m_bytes, json + std::string(1, '\0'));
  EXPECT_TRUE(m_onUiThread);
}

TEST_F(CopyDataTest, IdleConnectionsDoNotHoldBackARealSender) {
  std::vector<int> idle;
  for (int i = 0; i < 3; ++i) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", EndpointPath().c_str());
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    idle.push_back(fd);  // connected, and says nothing
  }
  Drain();
  const auto start = std::chrono::steady_clock::now();
  vesk_test::RunResult r = Send("real");
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(r.out, "result=7\n") << r.err;
  EXPECT_EQ(m_received, 1);
  // Served in turn, each idle one would have held it for 2 s.
  EXPECT_LT(took, std::chrono::milliseconds(4000));
  for (int fd : idle) close(fd);
}

// A receiver whose queue of connections is full (busy with idle senders)
// makes a sender wait within its time, not fail at once.
TEST_F(CopyDataTest, ASenderWaitsOutAFullQueueOfConnections) {
  std::vector<int> idle;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", EndpointPath().c_str());
  // Connected and saying nothing until the listener holds all it takes and
  // its queue is full; the listener lets them go after 2 s each.
  for (int i = 0; i < 200; ++i) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
    ASSERT_GE(fd, 0);
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      ASSERT_EQ(errno, EAGAIN);
      close(fd);
      break;
    }
    idle.push_back(fd);
    if (i % 8 == 7) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_LT(idle.size(), 200u) << "the queue never filled";
  vesk_test::RunResult r = Send("real", 8000);
  EXPECT_EQ(r.out, "result=7\n") << r.err;
  EXPECT_EQ(m_received, 1);
  for (int fd : idle) close(fd);
}

// Out of descriptors, a connection waiting to be taken keeps the endpoint
// readable: the listener rests instead of trying again flat out, and takes
// connections again once descriptors are free.
TEST_F(CopyDataTest, OutOfDescriptorsTheListenerWaitsWithoutSpinning) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", EndpointPath().c_str());
  const int waiting = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(waiting, 0);
  rlimit limit{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
  rlimit low = limit;
  low.rlim_cur = std::min<rlim_t>(limit.rlim_cur, 256);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  std::vector<int> filler;
  for (int fd; (fd = dup(2)) >= 0;) filler.push_back(fd);
  const int dupError = errno;
  ASSERT_EQ(connect(waiting, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);

  timespec before{}, after{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &before);
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &after);
  for (int fd : filler) close(fd);
  setrlimit(RLIMIT_NOFILE, &limit);
  EXPECT_EQ(dupError, EMFILE);
  const double cpuMs =
      (after.tv_sec - before.tv_sec) * 1e3 + (after.tv_nsec - before.tv_nsec) / 1e6;
  EXPECT_LT(cpuMs, 100.0) << "the listener spun while out of descriptors";

  vesk_test::RunResult r = Send("after");
  EXPECT_EQ(r.out, "result=7\n") << r.err;
  EXPECT_EQ(m_received, 1);
  close(waiting);
}

// The sender gives up after 300 ms in both cases; what it reports must match
// what happens to its message.
TEST_F(CopyDataTest, ASenderOutOfTimeHearsFailureOnlyOfAMessageThatNeverArrives) {
  // Thread 0 busy until the sender has given up: the message is withdrawn
  // unrun.
  vesk_test::RunResult late = Send("late", 300, kClassUtf8, true);
  EXPECT_EQ(late.out, "failed\n") << late.err;
  Drain();
  EXPECT_EQ(m_received, 0);

  // Its handler started but runs until the sender has given up: delivered.
  m_handleUntilSenderEnds = true;
  vesk_test::RunResult slow = Send("slow", 300);
  EXPECT_EQ(slow.exitCode, 0) << slow.out << slow.err;
  EXPECT_EQ(m_received, 1);
  EXPECT_EQ(m_bytes, std::string("slow") + '\0');
}

TEST_F(CopyDataTest, AClassNameTooLongForASocketAddressIsStillReached) {
  const std::string longClass = "Class/with%odd@chars-" + std::string(150, 'x');
  HWND other = winsys::CreateWindowEx(0, text::Utf8ToUtf16(longClass), u"", WS_POPUP, 0, 0, 1, 1,
                                      nullptr, [&](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
                                        if (m == WM_COPYDATA) return 99;
                                        return DefWindowProc(h, m, w, l);
                                      });
  ASSERT_TRUE(ListenCopyData(other));
  vesk_test::RunResult r = Send("x", 5000, longClass);
  EXPECT_EQ(r.out, "result=99\n") << r.err;
  EXPECT_EQ(m_received, 0);  // the other window did not get it
}

TEST_F(CopyDataTest, ASenderOfAnotherUserIsRefused) {
  std::mutex askedMutex;  // the check runs on the listener's thread
  std::vector<uid_t> asked;
  SetPeerCheckForTesting([&](uid_t uid) {
    std::lock_guard<std::mutex> lock(askedMutex);
    asked.push_back(uid);
    return false;  // as if the peer's credentials named someone else
  });
  vesk_test::RunResult r = Send("{\"act\":2}");
  EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
  EXPECT_EQ(r.out, "failed\n");
  EXPECT_EQ(m_received, 0);
  std::lock_guard<std::mutex> lock(askedMutex);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0], getuid());  // the real check compares this with our own uid
}

TEST_F(CopyDataTest, EndpointIsPrivateAndGoesWithTheWindow) {
  const std::string folder = m_runtime.path() + "/vesk-copydata";
  struct stat st;
  ASSERT_EQ(stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  std::vector<std::string> sockets;
  for (const auto& e : std::filesystem::directory_iterator(folder)) sockets.push_back(e.path());
  ASSERT_EQ(sockets.size(), 1u);
  ASSERT_EQ(stat(sockets[0].c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Our own window is found as itself, not as an endpoint.
  EXPECT_EQ(winsys::FindWindow(kClass, nullptr), m_window);

  DestroyWindow(m_window);
  EXPECT_FALSE(std::filesystem::exists(sockets[0]));
  vesk_test::RunResult r = Send("late");
  EXPECT_EQ(r.exitCode, 2) << r.out;  // nothing to find any more
}

TEST_F(CopyDataTest, SendingToAnEndpointThatNeverAnswersTimesOut) {
  // A listening socket that nobody serves: the sender must give up.
  const std::string folder = m_runtime.path() + "/vesk-copydata";
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string path = folder + "/Silent@" + std::to_string(getppid()) + "-0";
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(listen(fd, 4), 0);
  HWND silent = winsys::FindWindow(u"Silent", nullptr);
  ASSERT_TRUE(silent);
  EXPECT_EQ(GetClassName(silent), u"Silent");
  COPYDATASTRUCT cds;
  char textBuf[] = "x";
  cds.cbData = 2;
  cds.lpData = textBuf;
  LRESULT result = -1;
  // Within its time: the wait for the verdict is part of it.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(SendMessageTimeout(silent, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&cds), 0, 300, &result));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(800));
  EXPECT_EQ(result, 0);
  close(fd);
  unlink(path.c_str());
  EXPECT_FALSE(IsWindow(silent));
}

TEST_F(WinsysTest, EndpointsStayPrivateInARuntimeFolderOpenToOthers) {
  vesk_test::TempDir open;
  chmod(open.path().c_str(), 0777);
  setenv("XDG_RUNTIME_DIR", open.path().c_str(), 1);
  HWND h = winsys::CreateWindowEx(0, u"Open", u"", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr);
  ASSERT_TRUE(ListenCopyData(h));
  struct stat st;
  ASSERT_EQ(stat((open.path() + "/vesk-copydata").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // A folder of that name that is open to others is closed before use.
  DestroyWindow(h);
  chmod((open.path() + "/vesk-copydata").c_str(), 0777);
  h = winsys::CreateWindowEx(0, u"Open", u"", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr);
  ASSERT_TRUE(ListenCopyData(h));
  ASSERT_EQ(stat((open.path() + "/vesk-copydata").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  DestroyWindow(h);
}
