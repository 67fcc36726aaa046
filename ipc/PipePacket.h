#pragma once
// The framing of every pipe message: a 20-byte little-endian header (total
// length, sender process id, send time, payload length), then the payload.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

constexpr uint32_t kPipeHeaderSize = 20;
// The most a packet of ours carries.
constexpr uint32_t kPipeMaxSendPayload = 4096;
// The most a packet that we read may carry, and the receive buffer for it.
constexpr uint32_t kPipeMaxReadPayload = 8192;
constexpr uint32_t kPipePacketBufferSize = kPipeHeaderSize + kPipeMaxReadPayload;

struct PipePacketHeader {
  uint32_t totalLength = 0;  // payloadLength + 20
  uint32_t senderPid = 0;
  uint64_t sendTime = 0;  // 100 ns units since 1601-01-01 UTC
  uint32_t payloadLength = 0;
};

void WritePipePacketHeader(const PipePacketHeader& header, uint8_t* out);
PipePacketHeader ReadPipePacketHeader(const uint8_t* in);

// A whole packet: the header for payload, then payload.
std::string EncodePipePacket(std::string_view payload, uint32_t senderPid, uint64_t sendTime);

// The current UTC time in the header's units.
uint64_t PipeTimeNow();

enum class PacketProblem {
  kNone,
  kShort,                  // not even a header
  kTotalLengthMismatch,    // the total length is not what was received
  kPayloadLengthMismatch,  // the payload length is not what follows the header
};

// Checks a received message of bytes bytes before anything in it is used.
PacketProblem CheckPipePacket(const uint8_t* data, size_t bytes, PipePacketHeader* header);
const char* PacketProblemText(PacketProblem problem);
