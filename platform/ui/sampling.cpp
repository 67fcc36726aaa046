#include "platform/ui/sampling.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

namespace ui {

namespace {

// A double in 16.16 fixed point as cairo converts it: the double's own
// rounding to the nearest (ties to even) of adding 1.5 * 2^36, whose last
// bit is 2^-16, keeping the low 32 bits.
int32_t Fixed(double d) {
  const double biased = d + 103079215104.0;
  uint64_t bits;
  std::memcpy(&bits, &biased, sizeof bits);
  return static_cast<int32_t>(static_cast<uint32_t>(bits));
}

// The fixed-point transformation's translation at a point, as pixman
// transforms it: the whole part exactly, the fraction rounded.
int64_t Transformed(int64_t scale, int64_t translation, int64_t at) {
  return scale * (at >> 16) + translation + ((scale * (at & 0xFFFF) + 0x8000) >> 16);
}

// The window-to-picture matrix's scale and translation as cairo works
// them out for the drawing.
struct Matrix {
  double xx, yy, x0, y0;
};

Matrix CairoMatrix(const RECT& dest, const RECT& source) {
  const double sx = static_cast<double>(dest.width()) / source.width();
  const double sy = static_cast<double>(dest.height()) / source.height();
  const double xx = 1 / sx;
  const double yy = 1 / sy;
  return Matrix{xx, yy, -static_cast<double>(dest.left) * xx + source.left,
                -static_cast<double>(dest.top) * yy + source.top};
}

// Whether the determinant is 1 within cairo's own tolerance (the 1/256 of
// its 24.8 fixed point).
bool UnityScale(const Matrix& m) {
  const double det = m.xx * m.yy;
  return std::fabs(det * det - 1.0) < 1.0 / 256;
}

// Whether a double is whole in 24.8 fixed point as cairo rounds it (adding
// 1.5 * 2^44, whose last bit is 2^-8).
bool WholeIn24_8(double d) {
  const double biased = d + 26388279066624.0;
  uint64_t bits;
  std::memcpy(&bits, &biased, sizeof bits);
  return (bits & 0xFF) == 0;
}

}  // namespace

bool CairoTakesNearest(const RECT& dest, const RECT& source) {
  const Matrix m = CairoMatrix(dest, source);
  return UnityScale(m) && WholeIn24_8(m.x0) && WholeIn24_8(m.y0);
}

// The sampling of cairo's drawing of source scaled over dest, clipped to
// clip: the window-to-picture matrix as cairo composes it from the
// translation to dest, the scale and the source's offset, split into an
// integer offset and a fixed-point transformation whose translation is
// corrected to agree with the matrix at the middle of clip, each step in
// cairo's order of operations so that every rounding is the same.
Sampling CairoSampling(const RECT& clip, const RECT& dest, const RECT& source) {
  const Matrix m = CairoMatrix(dest, source);
  const double xx = m.xx, yy = m.yy;
  double x0 = m.x0, y0 = m.y0;

  // The integer offset: the translation moved to the point that the
  // matrix maps nearest to itself, rounded down.
  int offX = 0, offY = 0;
  if (x0 != 0.0 || y0 != 0.0) {
    double tx = x0, ty = y0;
    double norm = std::max(std::fabs(tx), std::fabs(ty));
    for (int i = -1; i < 2; i += 2) {
      for (int j = -1; j < 2; j += 2) {
        double den = (xx + i) * (yy + j);
        if (std::fabs(den) < DBL_EPSILON) continue;
        double x = -(x0 * (yy + j));
        double y = -(y0 * (xx + i));
        den = 1 / den;
        x *= den;
        y *= den;
        const double newNorm = std::max(std::fabs(x), std::fabs(y));
        if (norm > newNorm) {
          norm = newNorm;
          tx = x;
          ty = y;
        }
      }
    }
    tx = std::floor(tx);
    ty = std::floor(ty);
    offX = static_cast<int>(-tx);
    offY = static_cast<int>(-ty);
    x0 = tx * xx + x0;
    y0 = ty * yy + y0;
  }

  const int64_t txx = Fixed(xx);
  const int64_t tyy = Fixed(yy);
  int64_t tx0 = Fixed(x0);
  int64_t ty0 = Fixed(y0);
  // Unless the determinant is about 1, the translation is corrected until
  // the middle of clip maps where the matrix maps it.
  if (!UnityScale(m)) {
    const double xc = clip.left + clip.width() / 2.0;
    const double yc = clip.top + clip.height() / 2.0;
    double ixx = xx, iyy = yy, ix0 = -x0, iy0 = -y0;
    if (ixx != 1.0) {
      ixx = 1.0 / ixx;
      ix0 *= ixx;
    }
    if (iyy != 1.0) {
      iyy = 1.0 / iyy;
      iy0 *= iyy;
    }
    for (int round = 0; round < 5; ++round) {
      double x = static_cast<double>(Transformed(txx, tx0, Fixed(xc))) / 65536.0;
      double y = static_cast<double>(Transformed(tyy, ty0, Fixed(yc))) / 65536.0;
      x = ixx * x + ix0;
      y = iyy * y + iy0;
      x -= xc;
      y -= yc;
      const int32_t dx = Fixed(xx * x);
      const int32_t dy = Fixed(yy * y);
      tx0 -= dx;
      ty0 -= dy;
      if (dx == 0 && dy == 0) break;
    }
  }

  // The first pixel's centre through the transformation, less half a pixel.
  Sampling s;
  s.unitX = txx;
  s.unitY = tyy;
  s.x = Transformed(txx, tx0, (static_cast<int64_t>(clip.left + offX) << 16) + 0x8000) - 0x8000;
  s.y = Transformed(tyy, ty0, (static_cast<int64_t>(clip.top + offY) << 16) + 0x8000) - 0x8000;
  return s;
}

}  // namespace ui
