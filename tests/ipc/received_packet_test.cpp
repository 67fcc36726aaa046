/*
 * Feeds the client a table of hand-framed pipe packets, well-formed or not, and checks that each
 * is either delivered as its payload or dropped with a named log line. For each case the service
 * is first asked, then sends the raw bytes; it is then asked again and answers with a numbered
 * marker. The marker arriving whole, as the only new payload, shows that nothing of the case was
 * left in the pipe. The running delivered count must match every payload the event sink holds, so
 * cases and markers are counted in the order they are sent.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include "ipc/PipePacket.h"
#include "platform/text/textconv.h"
#include "tests/ipc/client_fixture.h"

namespace ipc_test {
namespace {

// Builds a header carrying this process's id and the current time, with whatever lengths the case
// states, so those lengths can disagree with the bytes that follow.
std::string header(uint32_t total, uint32_t payload) {
  PipePacketHeader h;
  h.totalLength = total;
  h.senderPid = static_cast<uint32_t>(getpid());
  h.sendTime = PipeTimeNow();
  h.payloadLength = payload;
  std::string s(kPipeHeaderSize, '\0');
  WritePipePacketHeader(h, reinterpret_cast<uint8_t*>(s.data()));
  return s;
}

// Puts the four bytes 05 00 00 00 before the text, as the message type of 5.
std::string type5(const std::string& textBytes) {
  return std::string("\x05\0\0\0", 4) + textBytes;
}

// Widens ASCII to two bytes a character by following each with a zero byte, so "hi" becomes 4
// bytes.
std::string utf16(const std::string& ascii) {
  std::string s;
  for (char c : ascii) s += std::string{c, '\0'};
  return s;
}

// Every message the service may send, well-formed or not, is either
// delivered whole or dropped with a log line, and the next message after it
// is the next one the service sent.
TEST_F(PipeClientTest, ReceivedPacketTable) {
  // Sizes: 1024 characters make 2048 bytes, plus 4 type bytes gives a 2052-byte payload and 2072
  // bytes with the 20-byte header; 4094 characters give 8192 and 8212, the largest message kept;
  // odd is 4 + 4 + 1 = 9 bytes.
  const std::string noNul = type5(utf16(std::string(1024, 'A')));
  const std::string fullBuffer = type5(utf16(std::string(4094, 'B')));
  const std::string odd = type5(utf16("hi") + "x");
  const std::string nine = MessagePayload(9, u"nine");
  const std::string good = MessagePayload(5, u"good");

  struct Case {
    const char* name;
    std::string raw;
    const std::string* delivered;  // the payload handed on, or nullptr
    std::string logged;            // a line the case must log
  } cases[] = {
      {"short", std::string(10, '\x07'), nullptr, "packet of 10 bytes dropped: shorter than a header"},
      {"one byte", "x", nullptr, "packet of 1 bytes dropped: shorter than a header"},
      {"header only", header(20, 0), nullptr, "packet of 20 bytes dropped: no message type"},
      {"half a type", header(22, 2) + std::string("\x05\0", 2), nullptr, "packet of 22 bytes dropped: no message type"},
      {"total length too big", header(9999, 2052) + good, nullptr,
       "packet of 2072 bytes dropped: total length does not match"},
      {"total length too small", header(20, 2052) + good, nullptr,
       "packet of 2072 bytes dropped: total length does not match"},
      {"payload length too big", header(2072, 8192) + good, nullptr,
       "packet of 2072 bytes dropped: payload length does not match"},
      {"payload length huge", header(2072, 0xFFFFFFFFu) + good, nullptr,
       "packet of 2072 bytes dropped: payload length does not match"},
      {"payload length too small", header(2072, 4) + good, nullptr,
       "packet of 2072 bytes dropped: payload length does not match"},
      {"oversize", header(9020, 9000) + type5(std::string(8996, 'C')), nullptr,
       "message longer than 8212 bytes dropped"},
      {"oversize with lying header", header(2072, 2052) + good + std::string(9000, 'D'), nullptr,
       "message longer than 8212 bytes dropped"},
      {"no NUL", header(2072, 2052) + noNul, &noNul,
       "data = " + std::string(1024, 'A') + "\n"},
      {"whole receive buffer", header(8212, 8192) + fullBuffer, &fullBuffer,
       "data = " + std::string(4094, 'B') + "\n"},
      {"odd text length", header(29, 9) + odd, &odd, "type = 5, data = hi\n"},
      {"unknown type", header(2072, 2052) + nine, &nine, ""},
      {"well formed", header(2072, 2052) + good, &good, "type = 5, data = good\n"},
  };

  Connect();
  size_t delivered = 0;
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t mark = LogMark();
    SendAndWait(kServiceWallpaperChanged, u"ask");
    ASSERT_TRUE(m_service.Send(c.raw));
    if (c.delivered) {
      // Only cases with a payload advance the count, so a dropped case must add nothing to the
      // sink.
      ASSERT_TRUE(m_event.WaitFor(++delivered));
      EXPECT_EQ(m_event.Payloads().back(), *c.delivered);
    }
    if (!c.logged.empty()) {
      EXPECT_TRUE(WaitForLog(c.logged, mark)) << LogSince(mark);
    }

    // The next answer is the marker, whole: nothing of the case is left in
    // the pipe to be read as a message of its own.
    const std::u16string marker = u"marker " + text::Utf8ToUtf16(std::to_string(++round));
    SendAndWait(kServiceWallpaperChanged, u"ask again");
    ASSERT_TRUE(m_service.Send(Reply(5, marker)));
    ASSERT_TRUE(m_event.WaitFor(++delivered));
    EXPECT_EQ(m_event.Payloads().back(), MessagePayload(5, marker));
    // An equal size proves no extra payload was made from leftovers of the case.
    EXPECT_EQ(m_event.Payloads().size(), delivered);
  }
}

}  // namespace
}  // namespace ipc_test
