#pragma once
// The kit's pixel loops as a test parameter, so that each loop is checked by
// a test of its own name, and one that the processor cannot run shows as
// skipped, by name, instead of passing on another loop.

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "platform/ui/blend_rows.h"

namespace ui_test {

inline std::string LoopsName(ui::PixelLoops loops) {
  switch (loops) {
    case ui::PixelLoops::kPlain: return "Plain";
    case ui::PixelLoops::kAvx2: return "Avx2";
    case ui::PixelLoops::kWidest: return "Avx512";
  }
  return "Unknown";
}

}  // namespace ui_test

namespace ui {
// The loops by name in the tests' listing.
inline void PrintTo(PixelLoops loops, std::ostream* out) { *out << ui_test::LoopsName(loops); }
}  // namespace ui

namespace ui_test {

struct LoopsParamName {
  std::string operator()(const testing::TestParamInfo<ui::PixelLoops>& info) const {
    return LoopsName(info.param);
  }
};

// Why the processor cannot run the loops, or "" when it can.
inline std::string CannotRun(ui::PixelLoops loops) {
  if (ui::ProcessorRuns(loops)) return "";
  return "the " + LoopsName(loops) + " pixel loops cannot run on this processor (it lacks " +
         (loops == ui::PixelLoops::kAvx2 ? "AVX2" : "AVX-512 F and BW") + ")";
}

// The loops limited to these for the scope, the widest again at its end.
class WithPixelLoops {
 public:
  explicit WithPixelLoops(ui::PixelLoops loops) { ui::UsePixelLoops(loops); }
  ~WithPixelLoops() { ui::UsePixelLoops(ui::PixelLoops::kWidest); }
  WithPixelLoops(const WithPixelLoops&) = delete;
  WithPixelLoops& operator=(const WithPixelLoops&) = delete;
};

}  // namespace ui_test
