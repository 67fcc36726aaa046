#include "platform/ultoplayer_winsys/winsys_video_sink.h"

#include "platform/winsys/winsys.h"

namespace ultoplayer_winsys {

namespace {

class WindowSink : public ultoplayer::VideoSink {
 public:
  explicit WindowSink(HWND window) : m_window(window) {}

  // The client size, asked before every frame so a resize is followed. A
  // window that is gone (or has no size yet) answers 0 x 0, the video's own
  // size; its frames are then dropped by the window system.
  ultoplayer::FrameSize TargetSize() override {
    RECT rc{0, 0, 0, 0};
    if (!winsys::GetClientRect(m_window, &rc)) return {};
    return {rc.right - rc.left, rc.bottom - rc.top};
  }

  void OnFrame(const uint8_t* pixels, int width, int height, int stride) override {
    winsys::SetVideoFrame(m_window, pixels, width, height, stride);
  }

  // The window's next video frame, written where it is presented from.
  bool BeginFrame(FrameMemory* memory) override {
    m_writer = std::make_unique<winsys::VideoFrameWriter>(m_window);
    if (!m_writer->ok()) {
      m_writer.reset();
      return false;
    }
    *memory = {m_writer->pixels(), m_writer->width(), m_writer->height(), m_writer->stride()};
    return true;
  }

  void EndFrame(bool commit) override {
    if (m_writer && commit) m_writer->Commit();
    m_writer.reset();
  }

  // A stopped player leaves no stale picture behind the window's own.
  void OnStop() override { winsys::ClearVideoFrame(m_window); }

 private:
  HWND m_window;
  std::unique_ptr<winsys::VideoFrameWriter> m_writer;  // between BeginFrame and EndFrame
};

}  // namespace

std::shared_ptr<ultoplayer::VideoSink> MakeWindowSink(HWND window) {
  return std::make_shared<WindowSink>(window);
}

void InstallVideoSink() { ultoplayer::SetVideoSinkResolver(&MakeWindowSink); }

void RemoveVideoSink() { ultoplayer::SetVideoSinkResolver(nullptr); }

}  // namespace ultoplayer_winsys
