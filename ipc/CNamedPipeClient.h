#pragma once
// The client end of the service's message pipe. Writes start on the caller's
// thread; completions, reads and the event handler run on one worker thread
// per processor. Every completed write starts exactly one read, so the
// client reads only in answer to its own messages.

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "ipc/IPCInterfaces.h"

namespace npipe {
class CompletionQueue;
}

class CNamedPipeClient : public IIPCObject, public IIPCConnector, public IIPCConnectorIterator {
 public:
  // How long a busy pipe is waited for, once. The wait holds the UI thread
  // before its loop, with the windows already shown: a key or SIGTERM is
  // heard only after it, and every end must come within 2 s.
  static constexpr int kBusyWaitMs = 1000;
  static constexpr size_t kConnectorNameUnits = 258;

  // event is not owned and may be null.
  explicit CNamedPipeClient(IIPCEvent* event);
  ~CNamedPipeClient() override;
  CNamedPipeClient(const CNamedPipeClient&) = delete;
  CNamedPipeClient& operator=(const CNamedPipeClient&) = delete;

  // IIPCObject. Close must run once every sender has stopped using the
  // client; it waits for the workers and drops whatever is still pending.
  BOOL Create(const char16_t* pipeName) override;
  void Close() override;
  IIPCConnectorIterator* GetConnectorIterator() override;
  npipe::Pipe* GetPipeHandle() override;

  // IIPCConnector. PostData refuses a payload above kPipeMaxSendPayload.
  DWORD GetPeerProcessId() override;
  const char16_t* GetConnectorName() override;
  BOOL PostData(const void* payload, DWORD length) override;
  // Not offered: always 0, with an empty reply.
  BOOL SendData(const void* payload, DWORD length, void* reply, DWORD replySize,
                DWORD* replyLength) override;

  // IIPCConnectorIterator: the client is its own single connector.
  void Begin() override;
  BOOL IsEnd() override;
  void Next() override;
  IIPCConnector* GetCurrent() override;

  // The busy wait of Create, for tests that cannot wait the full time.
  void setBusyWaitMs(int ms) { m_busyWaitMs = ms; }

 private:
  struct IoBlock;

  static void pipeWorkerThread(CNamedPipeClient* client);
  void onReadCompleted(const IoBlock& block, uint32_t bytes, uint32_t error);
  void startRead();

  IIPCEvent* m_event;
  uint32_t m_position = 0;
  char16_t m_connectorName[kConnectorNameUnits] = {};
  std::atomic<uint32_t> m_peerProcessId{0};
  std::unique_ptr<npipe::CompletionQueue> m_port;
  std::unique_ptr<npipe::Pipe> m_pipe;
  std::vector<std::thread> m_workers;
  int m_busyWaitMs = kBusyWaitMs;
};
