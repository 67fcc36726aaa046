#pragma once
// A pipe client connected to the fake service in a runtime folder of the
// test's own, with a handler that records what the client delivers.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "ipc/CNamedPipeClient.h"
#include "ipc/CNamedPipeEvent.h"
#include "ipc/ServiceMessage.h"
#include "tests/support/screen_log.h"
#include "tests/peers/fake_service/fake_service.h"
#include "tests/support/test_support.h"

namespace ipc_test {

using vesk_test::LogMark;
using vesk_test::LogSince;
using vesk_test::WaitForLog;
using vesk_test::WaitUntil;

// Hands each message to the screensaver's own handler (which logs it), then
// records its payload.
class RecordingEvent : public IIPCEvent {
 public:
  void OnRequest(IIPCObject* object, IIPCConnector* connector, const void* payload,
                 DWORD length) override {
    m_handler.OnRequest(object, connector, payload, length);
    std::lock_guard<std::mutex> lock(m_mutex);
    m_payloads.emplace_back(static_cast<const char*>(payload), length);
    m_changed.notify_all();
  }
  bool WaitFor(size_t count, int timeoutMs = 10000) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                              [&] { return m_payloads.size() >= count; });
  }
  std::vector<std::string> Payloads() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_payloads;
  }

 private:
  CNamedPipeEvent m_handler;
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<std::string> m_payloads;
};

// The payload of a service message as the service would send it.
inline std::string MessagePayload(int32_t type, const std::u16string& text) {
  const auto bytes = EncodeServiceMessage(MakeServiceMessage(type, text.c_str()));
  return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

class PipeClientTest : public ::testing::Test {
 protected:
  static constexpr const char16_t* kPipeName = u"VESK_NamedPipeServer";

  PipeClientTest() : m_service(m_run.file("VESK_NamedPipeServer")) {
    setenv("XDG_RUNTIME_DIR", m_run.path().c_str(), 1);
  }
  ~PipeClientTest() override { m_client.Close(); }

  // Starts the service and connects the client to it.
  void Connect() {
    ASSERT_TRUE(m_service.Start());
    ASSERT_EQ(m_client.Create(kPipeName), 1);
    ASSERT_TRUE(m_service.WaitForClient());
  }
  // Sends one message and waits until the service has it.
  void SendAndWait(int32_t type, const char16_t* text) {
    const size_t before = m_service.Received().size();
    ASSERT_TRUE(PostServiceMessage(&m_client, type, text));
    ASSERT_TRUE(m_service.WaitForReceived(before + 1));
  }
  std::string Reply(int32_t type, const std::u16string& text) {
    return fake_service::ReplyPacket(type, text, static_cast<uint32_t>(getpid()));
  }

  vesk_test::TempDir m_run;
  fake_service::FakeService m_service;
  RecordingEvent m_event;
  CNamedPipeClient m_client{&m_event};
};

}  // namespace ipc_test
