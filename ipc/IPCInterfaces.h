#pragma once
// The interfaces of a message connection to another process: the connection
// object, its connectors (the peers it talks to), an iterator over them, and
// the handler of what arrives.

#include "platform/wintypes/wintypes.h"

namespace npipe {
class Pipe;
}

class IIPCConnector;
class IIPCConnectorIterator;

class IIPCObject {
 public:
  virtual ~IIPCObject() = default;
  // 1 once connected to the pipe called pipeName, else 0.
  virtual BOOL Create(const char16_t* pipeName) = 0;
  virtual void Close() = 0;
  virtual IIPCConnectorIterator* GetConnectorIterator() = 0;
  // The pipe while connected, else null.
  virtual npipe::Pipe* GetPipeHandle() = 0;
};

class IIPCConnector {
 public:
  virtual ~IIPCConnector() = default;
  virtual DWORD GetPeerProcessId() = 0;
  virtual const char16_t* GetConnectorName() = 0;
  // 1 when the write of payload as one message was started.
  virtual BOOL PostData(const void* payload, DWORD length) = 0;
  // A request that waits for its reply.
  virtual BOOL SendData(const void* payload, DWORD length, void* reply, DWORD replySize,
                        DWORD* replyLength) = 0;
};

class IIPCConnectorIterator {
 public:
  virtual ~IIPCConnectorIterator() = default;
  virtual void Begin() = 0;
  virtual BOOL IsEnd() = 0;
  virtual void Next() = 0;
  virtual IIPCConnector* GetCurrent() = 0;
};

class IIPCEvent {
 public:
  virtual ~IIPCEvent() = default;
  // One message from the peer: its payload, length bytes long.
  virtual void OnRequest(IIPCObject* object, IIPCConnector* connector, const void* payload,
                         DWORD length) = 0;
};
