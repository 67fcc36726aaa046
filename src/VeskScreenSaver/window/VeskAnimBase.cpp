/*
 * Builds the image attribute strings for the layers and pieces, maps window spans to image-pixel
 * rectangles, computes the cosine ease, and runs the base life cycle of a transition. A
 * transition's Start posts its preparation through postPreparation. That preparation opens with
 * beginPreparation, which fires the start callback and stops any running timer, and closes with
 * Start, which arms the repeating Step timer on m_timerFlag. Pieces go into the box through
 * addPiece. An end calls Stop, showNewBackground before clearBox, and finish last, while the
 * destructor cancels the timer and empties the box and overlay.
 */
#include "VeskScreenSaver/window/VeskAnimBase.h"

#include <cmath>
#include <cstdio>

#include "VeskScreenSaver/LogManager.h"
#include "VeskScreenSaver/Utils.h"
#include "VeskScreenSaver/window/ImageString.h"
#include "platform/nbase/thread.h"
#include "platform/nbase/timer.h"
#include "platform/text/textconv.h"
#include "platform/ui/box.h"
#include "platform/ui/window.h"

namespace {

// Delay between a transition's Start and its preparation.
constexpr int kPreparationDelayMs = 20;

}  // namespace

// ---- image strings and source rectangles ----

std::u16string animImageString(const std::u16string& path, int fade) {
  std::u16string file = imageFileString(path);
  // An empty result from imageFileString, a path it refused, gives an empty string, and the
  // control then shows no image.
  if (file.empty()) return {};
  char rest[32];
  // 32 bytes hold the key text plus any int.
  std::snprintf(rest, sizeof(rest), " fade='%d'", fade);
  return file + text::Utf8ToUtf16(rest);
}

std::u16string animPieceString(const std::u16string& path, const RECT& source) {
  std::u16string file = imageFileString(path);
  if (file.empty()) return {};
  char rest[96];
  // destscale='false' and an explicit source rectangle make the piece draw only that part of the
  // file, in image pixels.
  std::snprintf(rest, sizeof(rest), " fade='255' destscale='false' source='%d,%d,%d,%d'",
                static_cast<int>(source.left), static_cast<int>(source.top),
                static_cast<int>(source.right), static_cast<int>(source.bottom));
  return file + text::Utf8ToUtf16(rest);
}

RECT animEdgeSource(int x0, int y0, int x1, int y1, int imgW, int imgH, int W, int H) {
  // Multiplies before dividing, so each edge is truncated once: x0 = 960, imgW = 3840, W = 1920
  // gives 1920.
  return RECT{x0 * imgW / W, y0 * imgH / H, x1 * imgW / W, y1 * imgH / H};
}

RECT animVerticalStripSource(int x0, int s, int imgW, int imgH, int W) {
  const int left = x0 * imgW / W;
  // The far edge is the start edge plus the mapped thickness, not the far edge mapped by itself.
  // With x0 = 274, s = 137, imgW = 1000 and W = 1920 this gives 142 to 213, where mapping 411
  // would give 214.
  return RECT{left, 0, left + s * imgW / W, imgH};
}

RECT animHorizontalStripSource(int y0, int s, int imgW, int imgH, int H) {
  const int top = y0 * imgH / H;
  return RECT{0, top, imgW, top + s * imgH / H};
}

// ---- ease ----

float AnimEase::next() {
  // The frame counter rises before the value is computed, so the first call gives frame 1, not
  // frame 0.
  m_fFrame = m_fFrame + 1.0f;
  const float q = m_fFrame / m_fFrames;
  const float angle = static_cast<float>(static_cast<double>(q) * 1.5707963);
  const float k = static_cast<float>(std::cos(static_cast<double>(angle)));
  const float product = k * m_fChange;
  const float difference = m_fChange - product;
  // change * (1 - cos(q * pi / 2)) + begin. With change 100 it gives about 29.3 at half the frames
  // and 100 at all of them, and it goes on rising to 200 at twice the frames.
  return difference + m_fBegin;
}

// ---- VeskAnimBase ----

VeskAnimBase::VeskAnimBase(qd_comp::AnimControl* background, qd_comp::AnimControl* overlay,
                           ui::Box* box)
    : m_pBackground(background), m_pOverlay(overlay), m_pBox(box) {}

VeskAnimBase::~VeskAnimBase() {
  // Cancelling the flag drops the repeating Step timer, so no tick reaches a deleted object.
  m_timerFlag.Cancel();
  if (m_pBox) {
    m_pBox->RemoveAll();
    m_pBox->SetFadeVisible(false);
  }
  if (m_pOverlay) m_pOverlay->SetFadeVisible(false);
}

void VeskAnimBase::Start(std::u16string from, std::u16string to) {
  // from and to are copied into the callback, and the weak binding drops ticks that come after
  // this object is gone.
  auto step = ToWeakCallback([this, from, to] { Step(from, to); });
  nbase::TimerManager::GetInstance()->AddCancelableTimer(
      m_timerFlag.GetWeakFlag(), step, static_cast<uint32_t>(m_nInterval),
      nbase::TimerManager::REPEAT_FOREVER);
}

void VeskAnimBase::Stop() { m_timerFlag.Cancel(); }

void VeskAnimBase::SetFinishCallback(const std::function<void(VeskAnimBase*)>& callback) {
  m_finishCallback = callback;
}

void VeskAnimBase::SetStartCallback(const std::function<void()>& callback) {
  m_startCallback = callback;
}

void VeskAnimBase::postPreparation(std::function<void()> prepare) {
  nbase::ThreadManager::PostDelayedTask(ToWeakCallback(std::move(prepare)),
                                        nbase::TimeDelta(kPreparationDelayMs));
}

bool VeskAnimBase::beginPreparation(int interval) {
  if (quitting()) return false;
  // The start callback runs before the interval changes and before any earlier timer is stopped.
  if (m_startCallback) m_startCallback();
  if (interval > 0) m_nInterval = interval;
  // Cancels any timer still armed, so the Start that closes the preparation leaves only one
  // running.
  Stop();
  return true;
}

bool VeskAnimBase::quitting() { return Utils::m_bExiting.load(); }

void VeskAnimBase::windowSize(int* width, int* height) const {
  *width = 0;
  *height = 0;
  ui::Window* window = m_pOverlay ? m_pOverlay->GetWindow() : nullptr;
  ui::WindowHost* host = window ? window->GetHost() : nullptr;
  if (!host) return;
  SIZE size = host->ClientSize();
  *width = size.cx > 0 ? size.cx : 0;
  *height = size.cy > 0 ? size.cy : 0;
}

SIZE VeskAnimBase::preload(qd_comp::AnimControl* layer) {
  return layer ? layer->PreloadBkImage() : SIZE{0, 0};
}

void VeskAnimBase::setLayerImage(qd_comp::AnimControl* layer, const std::u16string& path,
                                 int fade) {
  if (layer) layer->SetBkImage(animImageString(path, fade));
}

void VeskAnimBase::clearImage(qd_comp::AnimControl* layer) {
  if (layer) layer->SetBkImage(u"");
}

qd_comp::AnimControl* VeskAnimBase::addPiece(const std::u16string& path, const RECT& source,
                                             int x, int y, int width, int height) {
  auto* piece = new qd_comp::AnimControl;
  piece->SetMouseEnabled(false);
  piece->SetFixedWidth(width);
  piece->SetFixedHeight(height);
  piece->SetHorAlignType(ui::HorAlign::kLeft);
  piece->SetVerAlignType(ui::VerAlign::kTop);
  // Pieces are aligned left and top, so this margin is their position inside the box.
  piece->SetMargin(RECT{x, y, 0, 0});
  // The layers' fill and blur (the skin gives both layers the same), so
  // that the piece asks the cache for the picture the layers hold: the
  // source rectangle is in that picture's pixels, and the background
  // takes the same picture at the end instead of decoding it again.
  if (m_pBackground) {
    piece->ApplyXmlAttribute(u"fillbk", m_pBackground->IsFillBackground() ? u"true" : u"false");
    piece->ApplyXmlAttribute(u"bBlured", m_pBackground->IsBlurred() ? u"true" : u"false");
  }
  piece->SetBkImage(animPieceString(path, source));
  m_pBox->Add(piece);
  // The layer preloaded the image: this only takes it from the cache.
  piece->PreloadBkImage();
  return piece;
}

void VeskAnimBase::loadNewOverlay(const std::u16string& to) {
  if (!m_pOverlay) return;
  setLayerImage(m_pOverlay, to);
  m_pOverlay->SetFadeVisible(true);
  m_pOverlay->SetFadeVisible(false);
}

void VeskAnimBase::showNewBackground(const std::u16string& to) {
  if (!m_pBackground) return;
  setLayerImage(m_pBackground, to);
  // Decoding here, before clearBox removes the pieces that hold the same picture, is why ends call
  // this first.
  m_pBackground->PreloadBkImage();
  m_pBackground->SetFadeVisible(true);
}

void VeskAnimBase::clearBox() {
  if (!m_pBox) return;
  m_pBox->SetFadeVisible(false);
  m_pBox->RemoveAll();
}

void VeskAnimBase::finish() {
  if (m_finishCallback) {
    // The callback may delete this object: keep a copy on the stack.
    std::function<void(VeskAnimBase*)> callback = m_finishCallback;
    callback(this);
  }
}
