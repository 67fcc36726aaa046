#pragma once
// Which of the kit's pixel loops a benchmark measures: the loops it asks for
// where the processor runs them, else the widest narrower ones that it
// runs, said once on standard error and named in the benchmark's label.
//
// Benchmarks run on one thread; nothing here is shared between threads.

#include <cstdio>
#include <string>

#include "platform/ui/blend_rows.h"
#include "platform/ui/scale_rows.h"

namespace vesk_bench {

// The loops that run when asked: asked, or the widest narrower ones that
// the processor runs.
inline ui::PixelLoops LoopsThatRun(ui::PixelLoops asked) {
  ui::PixelLoops runs = asked;
  while (!ui::ProcessorRuns(runs)) runs = static_cast<ui::PixelLoops>(static_cast<int>(runs) - 1);
  return runs;
}

// The loops' name as a reader of the figures wants it: which vectors
// they take (the widest loops scale with AVX2 where the processor lacks
// AVX-512 VBMI).
inline std::string LoopsName(ui::PixelLoops loops) {
  switch (loops) {
    case ui::PixelLoops::kPlain: return "plain loops";
    case ui::PixelLoops::kAvx2: return "AVX2 loops";
    case ui::PixelLoops::kWidest:
      return ui::ProcessorRunsWidestScaler() ? "AVX-512 loops"
                                             : "AVX-512 loops, scaler AVX2 (no VBMI)";
  }
  return "unknown loops";
}

// Limits the kit to the loops asked for and names those that run; where
// they are not the ones asked for, says so once.
inline std::string UseLoops(ui::PixelLoops asked) {
  ui::UsePixelLoops(asked);
  const ui::PixelLoops runs = LoopsThatRun(asked);
  if (runs != asked) {
    static bool told[3] = {};
    if (!told[static_cast<int>(asked)]) {
      told[static_cast<int>(asked)] = true;
      const char* names[] = {"plain", "AVX2", "AVX-512"};
      std::fprintf(stderr, "the %s loops cannot run on this processor: measuring the %s\n",
                   names[static_cast<int>(asked)], LoopsName(runs).c_str());
    }
  }
  return LoopsName(runs);
}

// The loops that VESK_BENCH_LOOPS asks for: "plain", "avx2" or "avx512"
// (the default; another value is told and taken as the default).
inline ui::PixelLoops LoopsAskedFor(const char* value) {
  const std::string v = value ? value : "avx512";
  if (v == "plain") return ui::PixelLoops::kPlain;
  if (v == "avx2") return ui::PixelLoops::kAvx2;
  if (v != "avx512") std::fprintf(stderr, "VESK_BENCH_LOOPS=%s: not plain, avx2 or avx512\n", v.c_str());
  return ui::PixelLoops::kWidest;
}

}  // namespace vesk_bench
