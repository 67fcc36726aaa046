/*
 * Converts service messages between their in-memory record and the fixed-size little-endian bytes
 * sent as a pipe payload. MakeServiceMessage copies text into a zero-filled record,
 * EncodeServiceMessage serializes it, and PostServiceMessage chains the two and hands the bytes to
 * the first connector. DecodeServiceMessage reads the other way and accepts any payload length
 * that holds a type.
 */
#include "ipc/ServiceMessage.h"

#include "VeskScreenSaver/LogManager.h"
#include "ipc/IPCInterfaces.h"

ServiceMessage MakeServiceMessage(int32_t type, const char16_t* text) {
  ServiceMessage message;
  message.type = type;
  size_t units = 0;
  if (text) {
    // Copying stops one unit short of the array, so the last unit stays zero as the terminator.
    while (units < kServiceTextUnits - 1 && text[units]) {
      message.text[units] = text[units];
      ++units;
    }
    // Warns only when the source still has a nonzero unit at the cut point, so text of exactly
    // 1023 units passes silently.
    if (units == kServiceTextUnits - 1 && text[units]) {
      LOG_WARN("message text of type %d cut to %d code units", static_cast<int>(type),
               static_cast<int>(kServiceTextUnits - 1));
    }
  }
  return message;
}

std::array<uint8_t, kServiceMessageSize> EncodeServiceMessage(const ServiceMessage& message) {
  std::array<uint8_t, kServiceMessageSize> bytes{};
  const uint32_t type = static_cast<uint32_t>(message.type);
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>(type >> (8 * i));
  for (size_t i = 0; i < kServiceTextUnits; ++i) {
    bytes[4 + 2 * i] = static_cast<uint8_t>(message.text[i]);
    bytes[5 + 2 * i] = static_cast<uint8_t>(message.text[i] >> 8);
  }
  return bytes;
}

bool DecodeServiceMessage(const void* payload, size_t length, int32_t* type, std::u16string* text) {
  if (!payload || length < 4) return false;
  const uint8_t* p = static_cast<const uint8_t*>(payload);
  uint32_t raw = 0;
  for (int i = 0; i < 4; ++i) raw |= static_cast<uint32_t>(p[i]) << (8 * i);
  *type = static_cast<int32_t>(raw);
  text->clear();
  // An odd trailing byte is ignored, and a 4-byte payload yields empty text with true.
  const size_t units = (length - 4) / 2;
  for (size_t i = 0; i < units; ++i) {
    const char16_t unit = static_cast<char16_t>(p[4 + 2 * i] | (p[5 + 2 * i] << 8));
    if (unit == 0) break;
    text->push_back(unit);
  }
  return true;
}

bool PostServiceMessage(IIPCObject* object, int32_t type, const char16_t* text) {
  if (!object) return false;
  IIPCConnectorIterator* it = object->GetConnectorIterator();
  if (!it) return false;
  it->Begin();
  if (it->IsEnd()) return false;
  IIPCConnector* connector = it->GetCurrent();
  // Skips null entries until a connector turns up. An iterator holding only nulls ends in false.
  while (!connector) {
    it->Next();
    if (it->IsEnd()) return false;
    connector = it->GetCurrent();
  }
  const auto bytes = EncodeServiceMessage(MakeServiceMessage(type, text));
  // Only a result of exactly 1 from the connector counts as success.
  return connector->PostData(bytes.data(), static_cast<DWORD>(bytes.size())) == 1;
}
