#pragma once
// A stand-in for the background service: it listens on the service's pipe
// socket, records every message it receives, and answers or hangs up when
// told to.

#include <sys/types.h>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ipc/PipePacket.h"

namespace fake_service {

// A received message taken apart.
struct Message {
  bool framed = false;  // a whole packet whose lengths agree
  PipePacketHeader header;
  bool hasType = false;  // the payload holds a service message type
  int32_t type = 0;
  std::u16string text;
};
Message Decode(const std::string& raw);

// A whole reply packet holding the service message type and text, sent as
// from process pid.
std::string ReplyPacket(int32_t type, const std::u16string& text, uint32_t pid);

class FakeService {
 public:
  // backlog: how many connections may wait to be taken.
  explicit FakeService(std::string path, int backlog = 8);
  ~FakeService();
  FakeService(const FakeService&) = delete;
  FakeService& operator=(const FakeService&) = delete;

  // Listens at the path (replacing a stale socket file) and starts serving.
  bool Start();
  void Stop();
  const std::string& path() const { return m_path; }

  // While false, new connections wait in the queue until it is full. Set
  // before Start, it holds from the first connection on.
  void SetAccepting(bool accepting);
  // Called on the serving thread with each message as it arrives.
  void SetOnReceive(std::function<void(const std::string&)> onReceive);

  // Waits until count connections have been taken since Start.
  bool WaitForClient(size_t count = 1, int timeoutMs = 10000);
  bool WaitForReceived(size_t count, int timeoutMs = 10000);
  std::vector<std::string> Received() const;
  // The connected client's process id, as the system reports it; 0 if none.
  pid_t ClientPid() const;

  // Sends raw as one message to the latest client.
  bool Send(const std::string& raw);
  // Ends every client's connection before it returns.
  void HangUp();

 private:
  void serve();
  void wake();

  const std::string m_path;
  const int m_backlog;
  int m_listen = -1;
  int m_wake[2] = {-1, -1};
  std::thread m_thread;
  mutable std::mutex m_mutex;
  std::condition_variable m_changed;
  bool m_stop = false;
  bool m_accepting = true;
  std::vector<int> m_clients;  // latest last
  size_t m_accepted = 0;
  std::vector<std::string> m_received;
  std::function<void(const std::string&)> m_onReceive;
};

}  // namespace fake_service
