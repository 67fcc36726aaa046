/*
 * Builds and checks the framing of pipe packets. EncodePipePacket sizes a header from the payload
 * and writes it field by field in little-endian order into a zeroed prefix. A receiver passes the
 * bytes it got to CheckPipePacket, which reads the header back and compares both length fields
 * against the byte count before the payload is used. PipeTimeNow supplies the send time in the
 * header's units.
 */
#include "ipc/PipePacket.h"

#include <chrono>

namespace {

// Stores v least significant byte first whatever the host byte order; for example 0x114 becomes 14
// 01 00 00.
void put32(uint8_t* out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Inverse of put32: rebuilds the value from four little-endian bytes.
uint32_t get32(const uint8_t* in) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(in[i]) << (8 * i);
  return v;
}

// From 1601-01-01 to 1970-01-01 in 100 ns units.
constexpr uint64_t kUnixEpochInPipeTime = 116444736000000000ULL;

}  // namespace

// Field offsets are total length 0, pid 4, send time low word 8 and high word 12, payload length
// 16. out must hold kPipeHeaderSize bytes.
void WritePipePacketHeader(const PipePacketHeader& header, uint8_t* out) {
  put32(out, header.totalLength);
  put32(out + 4, header.senderPid);
  put32(out + 8, static_cast<uint32_t>(header.sendTime));
  put32(out + 12, static_cast<uint32_t>(header.sendTime >> 32));
  put32(out + 16, header.payloadLength);
}

PipePacketHeader ReadPipePacketHeader(const uint8_t* in) {
  PipePacketHeader header;
  header.totalLength = get32(in);
  header.senderPid = get32(in + 4);
  header.sendTime = get32(in + 8) | (static_cast<uint64_t>(get32(in + 12)) << 32);
  header.payloadLength = get32(in + 16);
  return header;
}

// For a 100-byte payload this gives payloadLength 100 and totalLength 120.
std::string EncodePipePacket(std::string_view payload, uint32_t senderPid, uint64_t sendTime) {
  PipePacketHeader header;
  header.payloadLength = static_cast<uint32_t>(payload.size());
  header.totalLength = header.payloadLength + kPipeHeaderSize;
  header.senderPid = senderPid;
  header.sendTime = sendTime;
  // The header bytes are reserved zeroed and overwritten in place, so the payload appended next
  // starts at offset 20.
  std::string packet(kPipeHeaderSize, '\0');
  WritePipePacketHeader(header, reinterpret_cast<uint8_t*>(packet.data()));
  packet.append(payload);
  return packet;
}

uint64_t PipeTimeNow() {
  using namespace std::chrono;
  const auto since1970 = duration_cast<nanoseconds>(system_clock::now().time_since_epoch());
  // Dividing by 100 truncates to whole 100 ns ticks before the epoch offset is added.
  return kUnixEpochInPipeTime + static_cast<uint64_t>(since1970.count() / 100);
}

// header is filled whenever a whole header arrived, even if a length check then fails. For
// example, 30 bytes with totalLength 30 and payloadLength 10 pass.
PacketProblem CheckPipePacket(const uint8_t* data, size_t bytes, PipePacketHeader* header) {
  if (!data || bytes < kPipeHeaderSize) return PacketProblem::kShort;
  *header = ReadPipePacketHeader(data);
  if (header->totalLength != bytes) return PacketProblem::kTotalLengthMismatch;
  if (header->payloadLength != bytes - kPipeHeaderSize) return PacketProblem::kPayloadLengthMismatch;
  return PacketProblem::kNone;
}

const char* PacketProblemText(PacketProblem problem) {
  switch (problem) {
    case PacketProblem::kNone:
      return "none";
    case PacketProblem::kShort:
      return "shorter than a header";
    case PacketProblem::kTotalLengthMismatch:
      return "total length does not match";
    case PacketProblem::kPayloadLengthMismatch:
      return "payload length does not match";
  }
  // Reached only for a value outside the listed enumerators.
  return "unknown";
}
