#pragma once
// Pictures the presenter can show as they are, without a copy: a window's
// video frames and a monitor's composed picture. On an X display with shared
// memory they lie in segments the X server reads straight from; elsewhere in
// ordinary memory (huge pages).
//
// Threads: a buffer is made, written and dropped on any thread; only the
// presenter (thread 0) hands it to the display, which has read it when the
// present returns. A buffer is not written while a present of it is under
// way: a monitor's picture is written and presented under the compositor's
// lock, and a video frame that a present holds is not taken as a spare
// (SurfaceState).

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace winsys::detail {

class FrameBuffer {
 public:
  virtual ~FrameBuffer() = default;
  FrameBuffer(const FrameBuffer&) = delete;
  FrameBuffer& operator=(const FrameBuffer&) = delete;
  uint32_t* data() const { return m_pixels; }
  int width() const { return m_width; }
  int height() const { return m_height; }
  size_t size() const { return static_cast<size_t>(m_width) * m_height; }  // rows tightly packed
  // Unique for the process's life (an address may come again).
  uint64_t serial() const { return m_serial; }
  // The shared-memory segment (System V id) the X server may attach; -1 for
  // ordinary memory.
  virtual int shmId() const { return -1; }

 protected:
  FrameBuffer(uint32_t* pixels, int width, int height);

 private:
  uint32_t* m_pixels;
  int m_width;
  int m_height;
  uint64_t m_serial;
};

// Makes buffers of width x height (their contents undefined); null when
// there is no memory. Any thread.
std::shared_ptr<FrameBuffer> NewFrameBuffer(int width, int height);

// Thread 0, at the presenter's start and end: whether new buffers go to
// shared memory.
void UseSharedFrameBuffers(bool shared);

}  // namespace winsys::detail
