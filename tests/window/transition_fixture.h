#pragma once
// The three layers of the main window's skin on a headless window of a
// chosen size, pictures whose pixels encode their coordinates, and a probe
// that records when a transition steps.

#include <cairo.h>

#include <memory>
#include <string>
#include <vector>

#include "VeskScreenSaver/Utils.h"
#include "VeskScreenSaver/window/VeskAnimTable.h"
#include "platform/ui/box.h"
#include "tests/window/window_fixture.h"

namespace transition_test {

// 0xRRGGBB of a picture's pixel: x and y in red and green, their high bits
// and the picture's own mark in blue.
inline uint32_t Encoded(int x, int y, int mark) {
  return static_cast<uint32_t>(((x & 0xFF) << 16) | ((y & 0xFF) << 8) |
                               (((x >> 8) & 0x7) << 5) | (((y >> 8) & 0x7) << 2) | (mark & 0x3));
}

// Records the clock at every step of any transition.
template <typename T>
class Probe : public T {
 public:
  Probe(qd_comp::AnimControl* b, qd_comp::AnimControl* o, ui::Box* x, std::vector<int64_t>* times)
      : T(b, o, x), m_times(times) {}
  void Step(std::u16string from, std::u16string to) override {
    m_times->push_back(nbase::Clock::Now().count());
    T::Step(std::move(from), std::move(to));
  }

 private:
  std::vector<int64_t>* m_times;
};

class TransitionTest : public window_test::WindowTest {
 protected:
  ~TransitionTest() override {
    m_anim.reset();  // before the window and its layers go
    Utils::m_bExiting = false;
  }

  // A window of the size with the three layers, the old picture on the
  // background. Pictures of imageW x imageH (the window's size when 0).
  void OpenLayers(int width, int height, int imageW = 0, int imageH = 0) {
    ui::HeadlessHost::Install(width, height);
    // The theme's colour of the door transition's backdrop.
    ui::GlobalManager::AddColor(u"black", 0xFF000000);
    m_width = width;
    m_height = height;
    const std::string fill = m_fillLayers ? R"( fillbk="true")" : "";
    WriteSkin("layers.xml", R"(
      <Box name="root">
        <AnimControl name="bk_screensaver")" + fill + R"( mouse="false"/>
        <AnimControl name="bk_screensaver2")" + fill + R"( visible="false" mouse="false"/>
        <Box name="box_screensaver" mouse="false" mousechild="false"/>
      </Box>)");
    m_window = Open(new window_test::TestWindowBase(u"main", u"layers.xml"));
    bg = dynamic_cast<qd_comp::AnimControl*>(m_window->FindControl(u"bk_screensaver"));
    overlay = dynamic_cast<qd_comp::AnimControl*>(m_window->FindControl(u"bk_screensaver2"));
    box = dynamic_cast<ui::Box*>(m_window->FindControl(u"box_screensaver"));
    ASSERT_TRUE(bg && overlay && box);
    if (imageW == 0) imageW = std::max(1, width);
    if (imageH == 0) imageH = std::max(1, height);
    from = WritePicture("old.png", imageW, imageH, 1);
    to = WritePicture("new.png", imageW, imageH, 2);
    bg->SetBkImage(animImageString(from, 255));
  }

  std::u16string WritePicture(const std::string& name, int w, int h, int mark) {
    const std::string path = m_theme.file(name);
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
    auto* px = reinterpret_cast<uint32_t*>(cairo_image_surface_get_data(s));
    const int stride = cairo_image_surface_get_stride(s) / 4;
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) px[y * stride + x] = 0xFF000000u | Encoded(x, y, mark);
    }
    cairo_surface_mark_dirty(s);
    EXPECT_EQ(cairo_surface_write_to_png(s, path.c_str()), CAIRO_STATUS_SUCCESS);
    cairo_surface_destroy(s);
    return text::Utf8ToUtf16(path);
  }

  // Makes a transition, probed, with counting callbacks; the fixture owns it.
  template <typename T>
  T* Make() {
    auto* t = new Probe<T>(bg, overlay, box, &stepTimes);
    m_anim.reset(t);
    t->SetStartCallback([this] { ++starts; });
    t->SetFinishCallback([this](VeskAnimBase* a) {
      ++finishes;
      EXPECT_EQ(a, m_anim.get());
    });
    return t;
  }
  // The same by the main window's index.
  VeskAnimBase* MakeIndex(int index) {
    switch (index) {
      case 0: return Make<Transparent0To255>();
      case 1: return Make<OpenDoor>();
      case 2: return Make<GridTransparent>();
      case 3: return Make<StraightDown>();
      case 4: return Make<HeightToSmall>();
      case 5: return Make<Mosaic>();
      case 6: return Make<HorizontalWindow>();
      case 7: return Make<VerticalWindow>();
      case 8: return Make<SmallToLarge>();
      default: return nullptr;
    }
  }
  // A fresh window of the size and the transition of the index on it.
  VeskAnimBase* Fresh(int index, int width, int height, int imageW = 0, int imageH = 0) {
    m_anim.reset();
    if (m_window && Host(m_window)) Host(m_window)->Destroy();
    OpenLayers(width, height, imageW, imageH);
    starts = finishes = 0;
    stepTimes.clear();
    return MakeIndex(index);
  }
  // Starts the transition and runs its preparation.
  void StartAndPrepare(VeskAnimBase* t) {
    t->Start(from, to);
    m_ui.Advance(20);
  }
  // Runs n more steps.
  void Steps(VeskAnimBase* t, int n) {
    for (int i = 0; i < n; ++i) m_ui.Advance(t->Interval());
  }
  // Steps until the finish callback or the limit; the number of steps.
  size_t RunToEnd(VeskAnimBase* t, int limitMs = 20000) {
    for (int ms = 0; finishes == 0 && ms < limitMs; ms += t->Interval()) m_ui.Advance(t->Interval());
    return stepTimes.size();
  }

  // The state every transition leaves: the new picture on the shown
  // background, nothing on the overlay, no pieces.
  void ExpectEndState() {
    EXPECT_EQ(finishes, 1);
    EXPECT_EQ(bg->GetBkImage(), animImageString(to, 255));
    EXPECT_TRUE(bg->IsVisible());
    EXPECT_EQ(overlay->GetBkImage(), u"");
    EXPECT_EQ(box->GetCount(), 0u);
  }

  // The window's picture now, as 0xRRGGBB.
  uint32_t PixelAt(int x, int y) {
    ui::HeadlessHost* host = Host(m_window);
    host->PaintPending();
    return host->Pixel(x, y) & 0xFFFFFF;
  }
  void PaintAll() {
    Host(m_window)->Invalidate(RECT{0, 0, m_width, m_height});
    Host(m_window)->PaintPending();
  }

  int m_width = 0;
  int m_height = 0;
  // The layers fill the window with their pictures (fillbk), as the theme's
  // skins have them.
  bool m_fillLayers = false;
  window_test::TestWindowBase* m_window = nullptr;
  qd_comp::AnimControl* bg = nullptr;
  qd_comp::AnimControl* overlay = nullptr;
  ui::Box* box = nullptr;
  std::u16string from, to;
  std::vector<int64_t> stepTimes;
  int starts = 0;
  int finishes = 0;
  std::unique_ptr<VeskAnimBase> m_anim;
};

}  // namespace transition_test
