#pragma once
// The C runtime's pseudo-random generator as the program relies on it: each
// thread has its own state (seed 1 until the thread seeds it), so seeding on
// one thread never moves the sequence of another. The generator is the
// classic linear congruential one: state = state * 214013 + 2531011, and each
// value is bits 16..30 of the new state (0..32767).

namespace crt {

constexpr int kRandMax = 0x7fff;

// Sets the calling thread's state.
void srand(unsigned int seed);
// The calling thread's next value, 0..kRandMax.
int rand();

}  // namespace crt
