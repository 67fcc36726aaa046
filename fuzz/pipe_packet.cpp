// A message read from the service's pipe: the packet check, then the service
// message decoding and its log line, as the pipe client runs them on what
// one read left in its receive buffer.
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz/support.h"
#include "ipc/CNamedPipeEvent.h"
#include "ipc/PipePacket.h"
#include "ipc/ServiceMessage.h"

// The log's holder makes the data folder (and its web log) on first use.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  static fuzz::PrivateFolders folders;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kPipePacketBufferSize) return -1;
  // A read never returns more than the buffer; what it holds past the
  // message is whatever came before.
  std::vector<uint8_t> buffer(kPipePacketBufferSize, 0xA5);
  std::memcpy(buffer.data(), data, size);
  PipePacketHeader header;
  if (CheckPipePacket(buffer.data(), size, &header) != PacketProblem::kNone) return 0;
  if (header.payloadLength < sizeof(int32_t)) return 0;
  // The check guarantees the payload lies within what was read.
  const uint8_t* payload = buffer.data() + kPipeHeaderSize;
  std::vector<uint8_t> exact(payload, payload + header.payloadLength);
  CNamedPipeEvent event;
  event.OnRequest(nullptr, nullptr, exact.data(), static_cast<DWORD>(exact.size()));
  return 0;
}
