#pragma once
// Waiting on a running player from thread 0, and the composed picture it
// draws into.

#include <cstdint>
#include <functional>

#include "tests/support/test_support.h"

namespace player_control_test {

// Runs thread 0 until done() holds; false after a generous patience.
bool PumpUntil(vesk_test::UiThreadFixture& ui, const std::function<bool()>& done);

// The first monitor's composed picture, composed now, made into one number.
uint64_t ComposedPictureHash();

}  // namespace player_control_test
