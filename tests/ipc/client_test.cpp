/*
 * Drives CNamedPipeClient against the in-process fake service through the PipeClientTest fixture.
 * The tests check the exact bytes of one sent message, how a missing, stale or busy service is
 * reported, that each write starts exactly one read of a reply, which reply types get logged, the
 * size limits on sends, and what hang-up and Close do. Tests that need a live link call Connect
 * first. They pair every send with a wait on the service's received list, so the order of sends
 * and replies is fixed before anything is checked. put32 and get64 let expected packets be built
 * and read by hand.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <future>

#include "ipc/PipePacket.h"
#include "platform/pipe/pipe.h"
#include "tests/ipc/client_fixture.h"

namespace ipc_test {
namespace {

// Writes v least significant byte first at offset at, so 2072 (0x818) becomes the bytes 0x18,
// 0x08, 0, 0; s must already hold at + 4 bytes, as there is no bounds check.
void put32(std::string& s, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>(v >> (8 * i));
}

uint64_t get64(const std::string& s, size_t at) {
  uint64_t v = 0;
  // Each char is cast to uint8_t before widening, so a byte of 0x80 or more does not sign-extend
  // into the higher bits.
  for (int i = 0; i < 8; ++i) v |= static_cast<uint64_t>(static_cast<uint8_t>(s[at + i])) << (8 * i);
  return v;
}

TEST_F(PipeClientTest, TypeSevenMessageIsOneExactPacket) {
  Connect();
  // The timestamp the client writes cannot be predicted, so it is bracketed by readings taken
  // before and after and later copied into the expected packet unchanged.
  const uint64_t before = PipeTimeNow();
  SendAndWait(kServiceWallpaperChanged, u"{\"id\":\"1\"}");
  const uint64_t after = PipeTimeNow();

  const std::string got = m_service.Received().at(0);
  // By the layout built below, 2072 bytes is a 20-byte header (total size, pid, 8-byte time,
  // payload length) plus a 2052-byte payload: a 4-byte type and a 2048-byte text area, that is
  // 1024 UTF-16 units.
  ASSERT_EQ(got.size(), 2072u);
  const uint64_t sent = get64(got, 8);
  EXPECT_GE(sent, before);
  EXPECT_LE(sent, after);

  // Built by hand, byte by byte: header, type, UTF-16LE text, zeros.
  std::string want(2072, '\0');
  put32(want, 0, 2072);
  put32(want, 4, static_cast<uint32_t>(getpid()));
  want.replace(8, 8, got, 8, 8);
  put32(want, 16, 2052);
  put32(want, 20, 7);
  const std::string text = "{\"id\":\"1\"}";
  // Each ASCII character becomes one UTF-16LE unit, with the low byte at 24 + 2i and the high byte
  // left zero; the untouched remainder of the text area supplies the terminating NUL.
  for (size_t i = 0; i < text.size(); ++i) want[24 + 2 * i] = text[i];
  EXPECT_EQ(got, want);
}

TEST_F(PipeClientTest, WithoutServerEverySendFailsAtOnce) {
  // Nobody there at all, and a socket file left behind by a service that
  // has gone: both read as "not found".
  struct Case {
    const char* name;
    bool staleSocket;
  } cases[] = {{"no socket", false}, {"stale socket", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = m_run.file("VESK_NamedPipeServer");
    // Removes whatever the previous case left, so each case starts with no socket file at that
    // path.
    unlink(path.c_str());
    if (c.staleSocket) {
      // A socket that is bound but never listens, then closed, leaves its file on disk with nobody
      // behind it.
      const int fd = socket(AF_UNIX, SOCK_SEQPACKET, 0);
      sockaddr_un addr{};
      addr.sun_family = AF_UNIX;
      std::strcpy(addr.sun_path, path.c_str());
      ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
      close(fd);
    }
    const size_t mark = LogMark();
    EXPECT_EQ(m_client.Create(kPipeName), 0);
    EXPECT_NE(LogSince(mark).find("[CNamedPipeClient::Create:"), std::string::npos);
    EXPECT_NE(LogSince(mark).find("] 5, error = 2\n"), std::string::npos) << LogSince(mark);
    // After a failed Create the handle stays null, and every post fails at once rather than being
    // held.
    EXPECT_EQ(m_client.GetPipeHandle(), nullptr);
    EXPECT_FALSE(PostServiceMessage(&m_client, kServiceOpenSettings, u""));
    EXPECT_FALSE(PostServiceMessage(&m_client, kServiceWallpaperChanged, u"{}"));
  }
  EXPECT_TRUE(m_event.Payloads().empty());
}

TEST_F(PipeClientTest, BusyServerIsWaitedForOnceThenGivenUp) {
  fake_service::FakeService busy(m_run.file("VESK_NamedPipeServer"), 0);
  busy.SetAccepting(false);  // before it serves, so it takes nothing
  ASSERT_TRUE(busy.Start());
  // One connection waits in the queue; with a queue of 0 the next is busy.
  std::unique_ptr<npipe::Pipe> first;
  ASSERT_EQ(npipe::Pipe::Open(busy.path(), &first), npipe::kSuccess);

  // A wait of 1 makes the busy wait run out almost at once, so Create reports failure through the
  // logged line.
  m_client.setBusyWaitMs(1);
  const size_t mark = LogMark();
  EXPECT_EQ(m_client.Create(kPipeName), 0);
  EXPECT_NE(LogSince(mark).find("] 6, error = 231\n"), std::string::npos) << LogSince(mark);

  // Once the service takes connections again the wait ends in a connection,
  // whichever comes first.
  m_client.setBusyWaitMs(CNamedPipeClient::kBusyWaitMs);
  // Create runs on its own thread while this thread turns accepting back on; the connect may start
  // waiting before or after that, and either order must end in a connection.
  std::future<BOOL> created = std::async(std::launch::async, [&] { return m_client.Create(kPipeName); });
  busy.SetAccepting(true);
  EXPECT_EQ(created.get(), 1);
}

TEST_F(PipeClientTest, EachWriteStartsExactlyOneRead) {
  Connect();
  // Three replies wait before the first message: they are read one per
  // message sent, the first only after the first message.
  const std::string a = MessagePayload(5, u"A"), b = MessagePayload(5, u"B"),
                    c = MessagePayload(5, u"C");
  for (const std::string* p : {&a, &b, &c}) {
    ASSERT_TRUE(m_service.Send(EncodePipePacket(*p, getpid(), PipeTimeNow())));
  }
  // Connect starts no read, so the three queued replies stay unread until the first write.
  EXPECT_TRUE(m_event.Payloads().empty());

  SendAndWait(kServiceWallpaperChanged, u"1");
  ASSERT_TRUE(m_event.WaitFor(1));
  SendAndWait(kServiceWallpaperChanged, u"2");
  ASSERT_TRUE(m_event.WaitFor(2));
  // Closing after two writes leaves the third reply unread: only a and b ever reach the event.
  m_client.Close();
  EXPECT_EQ(m_event.Payloads(), (std::vector<std::string>{a, b}));
}

TEST_F(PipeClientTest, RepliesAreLoggedByTypeOnly) {
  Connect();
  struct Case {
    int32_t type;
    std::u16string text;
    const char* logged;  // nullptr: not logged
  } cases[] = {
      {5, u"设置", "recv message from service, type = 5, data = 设置\n"},
      {6, u"C:\\paper 100%.jpg", "recv message from service, type = 6, data = C:\\paper 100%.jpg\n"},
      {7, u"", "recv message from service, type = 7, data = \n"},
      {8, u"http://x", nullptr},
      {9, u"nine", nullptr},
      {-1, u"minus", nullptr},
  };
  size_t delivered = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    const size_t mark = LogMark();
    // A write goes out first because a reply is only read after a write; every reply is delivered
    // whether or not its type is logged, so delivered counts each case.
    SendAndWait(kServiceWallpaperChanged, u"x");
    ASSERT_TRUE(m_service.Send(Reply(c.type, c.text)));
    ASSERT_TRUE(m_event.WaitFor(++delivered));
    const std::string log = LogSince(mark);
    if (c.logged) {
      EXPECT_NE(log.find(std::string("[info] [CNamedPipeEvent::OnRequest:")), std::string::npos);
      EXPECT_NE(log.find(c.logged), std::string::npos) << log;
    } else {
      EXPECT_EQ(log.find("recv message from service"), std::string::npos) << log;
    }
  }
}

TEST_F(PipeClientTest, PeerProcessIdComesFromTheSystemNotThePacket) {
  Connect();
  // The fake service runs in this process, so the peer id the system reports is this test's own
  // pid; the 4242 claimed in the reply below must not replace it.
  EXPECT_EQ(m_client.GetPeerProcessId(), static_cast<DWORD>(getpid()));
  SendAndWait(kServiceWallpaperChanged, u"x");
  ASSERT_TRUE(m_service.Send(fake_service::ReplyPacket(5, u"claims", 4242)));
  ASSERT_TRUE(m_event.WaitFor(1));
  EXPECT_EQ(m_client.GetPeerProcessId(), static_cast<DWORD>(getpid()));
}

TEST_F(PipeClientTest, SendLimits) {
  Connect();
  // Payloads: up to the send area goes out whole, above it nothing goes out.
  struct PayloadCase {
    size_t length;
    bool sent;
  } payloads[] = {{0, true}, {4096, true}, {4097, false}, {100000, false}};
  for (const PayloadCase& c : payloads) {
    SCOPED_TRACE(c.length);
    const std::string payload(c.length, 'p');
    const size_t before = m_service.Received().size();
    const size_t mark = LogMark();
    EXPECT_EQ(m_client.PostData(payload.data(), static_cast<DWORD>(payload.size())), c.sent ? 1 : 0);
    if (!c.sent) {
      EXPECT_NE(LogSince(mark).find("payload of " + std::to_string(c.length) +
                                    " bytes is larger than 4096, not sent"),
                std::string::npos);
      // What arrives next is the next message, not this one.
      SendAndWait(7, u"next");
    } else {
      ASSERT_TRUE(m_service.WaitForReceived(before + 1));
    }
    const std::string got = m_service.Received().at(before);
    EXPECT_EQ(got.size(), c.sent ? c.length + 20 : 2072u);
  }

  // Texts: 1023 code units fit with their NUL; a longer one is cut, logged.
  struct TextCase {
    size_t units;
    size_t kept;
  } texts[] = {{1023, 1023}, {1024, 1023}, {5000, 1023}};
  for (const TextCase& c : texts) {
    SCOPED_TRACE(c.units);
    // A non-ASCII unit checks both bytes of every unit. 1023 units plus the NUL fill the 1024-unit
    // area exactly, so 1024 or 5000 units are cut back to 1023.
    const std::u16string text(c.units, u'字');
    const size_t mark = LogMark();
    SendAndWait(7, text.c_str());
    const fake_service::Message m = fake_service::Decode(m_service.Received().back());
    ASSERT_TRUE(m.hasType);
    EXPECT_EQ(m.text, std::u16string(c.kept, u'字'));
    EXPECT_EQ(LogSince(mark).find("cut to 1023 code units") != std::string::npos, c.units > 1023);
  }
  // A null text still sends a full-size packet, with an empty text.
  SendAndWait(7, nullptr);
  EXPECT_EQ(m_service.Received().back().size(), 2072u);
  EXPECT_EQ(fake_service::Decode(m_service.Received().back()).text, u"");
}

TEST_F(PipeClientTest, ServerHangingUp) {
  Connect();
  // A read waits for the answer when the service goes.
  SendAndWait(kServiceWallpaperChanged, u"1");
  // The hang-up comes while the read for the first message is still waiting; later posts must
  // fail, and no payload is delivered since no reply was ever sent.
  m_service.HangUp();
  EXPECT_FALSE(PostServiceMessage(&m_client, kServiceWallpaperChanged, u"2"));
  EXPECT_FALSE(PostServiceMessage(&m_client, kServiceOpenSettings, u""));
  m_client.Close();
  EXPECT_EQ(m_service.Received().size(), 1u);
  EXPECT_TRUE(m_event.Payloads().empty());
}

TEST_F(PipeClientTest, CloseWithReadsPendingReturns) {
  Connect();
  // Each of the 20 writes starts a read that never gets an answer.
  for (int i = 0; i < 20; ++i) SendAndWait(kServiceWallpaperChanged, u"unanswered");
  // Only a guard against a hang: Close must not wait for answers.
  std::future<void> closed = std::async(std::launch::async, [this] { m_client.Close(); });
  // Close runs on another thread with a 30-second limit, so a hang fails the test instead of
  // blocking it.
  ASSERT_EQ(closed.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(m_client.GetPipeHandle(), nullptr);
  EXPECT_FALSE(PostServiceMessage(&m_client, kServiceWallpaperChanged, u"after"));
  // A closed client can connect again.
  EXPECT_EQ(m_client.Create(kPipeName), 1);
  SendAndWait(kServiceWallpaperChanged, u"again");
}

TEST_F(PipeClientTest, SingleConnectorIterator) {
  // Connect is never called here: the client lists itself as its single connector even when
  // unconnected.
  IIPCConnectorIterator* it = m_client.GetConnectorIterator();
  ASSERT_NE(it, nullptr);
  it->Begin();
  EXPECT_FALSE(it->IsEnd());
  EXPECT_EQ(it->GetCurrent(), static_cast<IIPCConnector*>(&m_client));
  it->Next();
  EXPECT_TRUE(it->IsEnd());
  EXPECT_EQ(m_client.GetConnectorName()[0], u'\0');
  DWORD replyLength = 99;
  char reply[8];
  // SendData with a reply buffer returns 0 and sets replyLength to 0 instead of leaving the 99.
  EXPECT_EQ(m_client.SendData("x", 1, reply, sizeof(reply), &replyLength), 0);
  EXPECT_EQ(replyLength, 0u);
}

}  // namespace
}  // namespace ipc_test
