/*
 * Connects to the service's pipe, then runs worker threads that take completions from a completion
 * queue. PostData copies a header and the payload into a heap IoBlock and starts an overlapped
 * write. Each write that completes without a broken pipe starts one read, and each completed read
 * is checked before its payload goes to the event handler. The worker deletes a block once its
 * completion is handled, and Close deletes those still pending or queued after joining the
 * workers.
 */
#include "ipc/CNamedPipeClient.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <system_error>

#include "VeskScreenSaver/LogManager.h"
#include "ipc/PipePacket.h"
#include "platform/pipe/pipe.h"
#include "platform/text/textconv.h"

namespace {

// Stored in each IoBlock so the worker knows which handler its completion belongs to.
enum : uint32_t { kOpRead = 2, kOpWrite = 3 };

}  // namespace

// One overlapped operation: it lives from its start until its completion has
// been handled, or until Close drops it.
struct CNamedPipeClient::IoBlock : npipe::Overlapped {
  // A block left at 0 matches neither code, so the worker only deletes it.
  uint32_t operation = 0;
  uint8_t packet[kPipePacketBufferSize] = {};
};

CNamedPipeClient::CNamedPipeClient(IIPCEvent* event) : m_event(event) {}

CNamedPipeClient::~CNamedPipeClient() { Close(); }

BOOL CNamedPipeClient::Create(const char16_t* pipeName) {
  // Whatever an earlier attempt left open goes first.
  Close();
  // A null name is read as an empty one.
  const std::string path = npipe::PipePath(text::Utf16ToUtf8(pipeName ? pipeName : u""));

  std::unique_ptr<npipe::Pipe> pipe;
  uint32_t error = npipe::Pipe::Open(path, &pipe);
  if (error == npipe::kErrorPipeBusy) {
    // A single bounded wait: this runs on the UI thread before its loop.
    error = npipe::Pipe::WaitAndOpen(path, m_busyWaitMs, &pipe);
    // A timeout or a vanished pipe fails with the busy code in the log. Any other error from the
    // wait falls through to the general check below.
    if (error == npipe::kErrorSemTimeout || error == npipe::kErrorFileNotFound) {
      LOG_INFO("6, error = %d", static_cast<int>(npipe::kErrorPipeBusy));
      return FALSE;
    }
  }
  if (error != npipe::kSuccess) {
    LOG_INFO("5, error = %d", static_cast<int>(error));
    return FALSE;
  }
  m_pipe = std::move(pipe);
  // The system's word on who the server is, not what its packets claim.
  m_peerProcessId.store(m_pipe->PeerProcessId());
  LOG_INFO("4");

  m_port = std::make_unique<npipe::CompletionQueue>();
  // hardware_concurrency may report 0, so at least one worker is tried. If a thread cannot be
  // created, the workers already started are kept and only having none fails.
  const unsigned processors = std::max(1u, std::thread::hardware_concurrency());
  for (unsigned i = 0; i < processors; ++i) {
    try {
      m_workers.emplace_back(&CNamedPipeClient::pipeWorkerThread, this);
    } catch (const std::system_error&) {
      break;
    }
  }
  // The pipe and queue stay set here and are dropped by the next Create's Close or by the
  // destructor.
  if (m_workers.empty()) {
    LOG_INFO("7");
    return FALSE;
  }
  // A sequenced-packet socket always reads whole messages: there is no read
  // mode to set.
  if (!m_pipe->Associate(m_port.get(), reinterpret_cast<uintptr_t>(this))) {
    LOG_INFO("9");
    return FALSE;
  }
  LOG_INFO("10");
  return TRUE;
}

void CNamedPipeClient::Close() {
  std::vector<npipe::Overlapped*> dropped;
  // Operations still pending on the pipe and completions still queued are collected first. The
  // blocks are freed only after every worker has been joined, so none is freed while a worker may
  // still be handling it.
  if (m_pipe) dropped = m_pipe->Close();
  if (m_port) {
    for (const npipe::Completion& c : m_port->Close()) dropped.push_back(c.overlapped);
  }
  for (std::thread& worker : m_workers) {
    if (worker.joinable()) worker.join();
  }
  m_workers.clear();
  for (npipe::Overlapped* op : dropped) delete static_cast<IoBlock*>(op);
  m_pipe.reset();
  m_port.reset();
}

IIPCConnectorIterator* CNamedPipeClient::GetConnectorIterator() { return this; }

npipe::Pipe* CNamedPipeClient::GetPipeHandle() { return m_pipe.get(); }

DWORD CNamedPipeClient::GetPeerProcessId() { return m_peerProcessId.load(); }

const char16_t* CNamedPipeClient::GetConnectorName() { return m_connectorName; }

BOOL CNamedPipeClient::PostData(const void* payload, DWORD length) {
  // Checked before anything is allocated, so an oversized payload costs no block.
  if (length > kPipeMaxSendPayload) {
    LOG_ERROR("payload of %u bytes is larger than %u, not sent", static_cast<unsigned>(length),
              static_cast<unsigned>(kPipeMaxSendPayload));
    return FALSE;
  }
  if (!payload && length > 0) return FALSE;
  npipe::Pipe* pipe = m_pipe.get();
  if (!pipe) return FALSE;

  IoBlock* block = new (std::nothrow) IoBlock();
  if (!block) return FALSE;
  block->operation = kOpWrite;
  PipePacketHeader header;
  header.payloadLength = length;
  header.totalLength = length + kPipeHeaderSize;
  header.senderPid = static_cast<uint32_t>(getpid());
  header.sendTime = PipeTimeNow();
  WritePipePacketHeader(header, block->packet);
  if (length > 0) std::memcpy(block->packet + kPipeHeaderSize, payload, length);

  // On success or pending, the block belongs to its completion and the worker deletes it. Only a
  // write that fails to start is deleted here.
  const uint32_t error = pipe->Write(block, block->packet, header.totalLength);
  if (error == npipe::kSuccess || error == npipe::kErrorIoPending) return TRUE;
  delete block;
  return FALSE;
}

BOOL CNamedPipeClient::SendData(const void*, DWORD, void*, DWORD, DWORD* replyLength) {
  if (replyLength) *replyLength = 0;
  return FALSE;
}

void CNamedPipeClient::Begin() { m_position = 0; }

// Begin sets 0, so IsEnd is false. One Next makes it 1 and IsEnd true, so a loop visits this
// connector once.
BOOL CNamedPipeClient::IsEnd() { return m_position == 1; }

void CNamedPipeClient::Next() { ++m_position; }

IIPCConnector* CNamedPipeClient::GetCurrent() { return this; }

void CNamedPipeClient::pipeWorkerThread(CNamedPipeClient* client) {
  for (;;) {
    npipe::Completion completion;
    uint32_t error = 0;
    if (!client->m_port->Dequeue(&completion, &error)) {
      std::printf("DequeuePacket failed w/err 0x%08lx\n", static_cast<unsigned long>(error));
      std::fflush(stdout);
      return;
    }
    IoBlock* block = static_cast<IoBlock*>(completion.overlapped);
    if (!block) continue;
    // A broken pipe's block is deleted unhandled, so no further read starts.
    if (completion.error != npipe::kErrorBrokenPipe) {
      if (block->operation == kOpRead) {
        client->onReadCompleted(*block, completion.bytes, completion.error);
      } else if (block->operation == kOpWrite) {
        // One read per completed write keeps reads tied to the client's own messages.
        client->startRead();
      }
    }
    delete block;
  }
}

void CNamedPipeClient::startRead() {
  IoBlock* block = new (std::nothrow) IoBlock();
  if (!block) return;
  block->operation = kOpRead;
  // If the read fails to start, its block is deleted, and nothing is read until another write
  // completes.
  const uint32_t error = m_pipe->Read(block, block->packet, kPipePacketBufferSize);
  if (error != npipe::kSuccess && error != npipe::kErrorIoPending) delete block;
}

void CNamedPipeClient::onReadCompleted(const IoBlock& block, uint32_t bytes, uint32_t error) {
  if (error == npipe::kErrorMoreData) {
    // The system has discarded its rest: a cut message is no message.
    LOG_WARN("message longer than %u bytes dropped", static_cast<unsigned>(kPipePacketBufferSize));
    return;
  }
  PipePacketHeader header;
  const PacketProblem problem = CheckPipePacket(block.packet, bytes, &header);
  if (problem != PacketProblem::kNone) {
    LOG_WARN("packet of %u bytes dropped: %s", static_cast<unsigned>(bytes),
             PacketProblemText(problem));
    return;
  }
  // The payload must at least hold the int32 message type.
  if (header.payloadLength < sizeof(int32_t)) {
    LOG_WARN("packet of %u bytes dropped: no message type", static_cast<unsigned>(bytes));
    return;
  }
  // The payload points into the block, which the worker deletes once this returns, so the handler
  // must not keep the pointer.
  if (m_event) m_event->OnRequest(this, this, block.packet + kPipeHeaderSize, header.payloadLength);
}
