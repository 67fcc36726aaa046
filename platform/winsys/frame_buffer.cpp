#include "platform/winsys/frame_buffer.h"

#include <sys/ipc.h>
#include <sys/shm.h>

#include "platform/log/log.h"
#include "platform/pixmem/pixmem.h"

namespace winsys::detail {

namespace {

std::atomic<uint64_t> g_nextSerial{1};
std::atomic<bool> g_shared{false};

// Ordinary memory, on pages of its own.
class MappedBuffer : public FrameBuffer {
 public:
  static std::shared_ptr<FrameBuffer> Make(int width, int height) {
    const size_t bytes = Bytes(width, height);
    void* p = bytes >= pixmem::kHugeFrom ? pixmem::MapPages(bytes) : ::operator new(bytes, std::nothrow);
    if (!p) return nullptr;
    return std::shared_ptr<FrameBuffer>(new MappedBuffer(static_cast<uint32_t*>(p), width, height));
  }
  ~MappedBuffer() override {
    const size_t bytes = Bytes(width(), height());
    if (bytes >= pixmem::kHugeFrom) {
      pixmem::UnmapPages(data(), bytes);
    } else {
      ::operator delete(data());
    }
  }

 private:
  MappedBuffer(uint32_t* p, int w, int h) : FrameBuffer(p, w, h) {}
  static size_t Bytes(int w, int h) { return std::max<size_t>(4, static_cast<size_t>(w) * h * 4); }
};

// A System V segment, private to this user. Its name is removed at once
// (Linux lets the X server attach it by id until the last attachment goes),
// so that the memory goes when the last of the two lets go, even after a
// crash.
class SharedBuffer : public FrameBuffer {
 public:
  static std::shared_ptr<FrameBuffer> Make(int width, int height) {
    const size_t bytes = static_cast<size_t>(width) * height * 4;
    const int id = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    if (id < 0) return nullptr;
    void* p = shmat(id, nullptr, 0);
    if (p == reinterpret_cast<void*>(-1)) {
      shmctl(id, IPC_RMID, nullptr);
      return nullptr;
    }
    shmctl(id, IPC_RMID, nullptr);
    // Shared memory gets no huge pages: its pages are supplied in one go
    // rather than faulted in one by one as the first frame is written (on a
    // virtual machine a 4K picture's 8,100 faults take over 100 ms, enough
    // to make the frames after it late).
    pixmem::Populate(p, bytes);
    return std::shared_ptr<FrameBuffer>(new SharedBuffer(id, static_cast<uint32_t*>(p), width, height));
  }
  ~SharedBuffer() override { shmdt(data()); }
  int shmId() const override { return m_id; }

 private:
  SharedBuffer(int id, uint32_t* p, int w, int h) : FrameBuffer(p, w, h), m_id(id) {}
  const int m_id;
};

}  // namespace

FrameBuffer::FrameBuffer(uint32_t* pixels, int width, int height)
    : m_pixels(pixels), m_width(width), m_height(height), m_serial(g_nextSerial++) {}

std::shared_ptr<FrameBuffer> NewFrameBuffer(int width, int height) {
  if (width <= 0 || height <= 0) return nullptr;
  if (g_shared.load()) {
    if (auto b = SharedBuffer::Make(width, height)) return b;
    VLOG_WARN("no shared memory for a %dx%d picture, using private memory", width, height);
  }
  return MappedBuffer::Make(width, height);
}

void UseSharedFrameBuffers(bool shared) { g_shared.store(shared); }

}  // namespace winsys::detail
