#pragma once
// What the screensaver does with the service's messages: it logs the ones it
// knows and acts on none.

#include "ipc/IPCInterfaces.h"

class CNamedPipeEvent : public IIPCEvent {
 public:
  void OnRequest(IIPCObject* object, IIPCConnector* connector, const void* payload,
                 DWORD length) override;
};
