/*
 * Keeps one generator state per thread and advances it on each rand call.
 */
#include "platform/crtrand/crtrand.h"

namespace crt {

namespace {
thread_local unsigned int t_state = 1;
}

void srand(unsigned int seed) { t_state = seed; }

int rand() {
  t_state = t_state * 214013u + 2531011u;
  return static_cast<int>((t_state >> 16) & kRandMax);
}

}  // namespace crt
