// A held load of the HTTP module: the first client waits for the release or
// for the hold's time to run out. The module is loaded once a process, so
// each case runs in a process of its own.
#include "platform/ihttp/ihttp.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

bool MakeClient() {
  IHttp* http = nullptr;
  if (!CreateInstance(&http, kHttpKindBlocking)) return false;
  http->release();
  return true;
}

void Fail(const char* why) {
  std::fprintf(stderr, "%s\n", why);
  _exit(1);
}

void WaitsUntilReleased() {
  ihttp::HoldModuleLoad(milliseconds(20000));
  std::atomic<int> made{0};  // 0 waiting, 1 made, 2 failed
  std::thread client([&made] { made = MakeClient() ? 1 : 2; });
  std::this_thread::sleep_for(milliseconds(300));
  if (made != 0) Fail("a client was made while the load was held");
  ihttp::ReleaseModuleLoad();
  client.join();
  if (made != 1) Fail("no client after the release");
  _exit(0);
}

void WaitsNoLongerThanTheHold() {
  ihttp::HoldModuleLoad(milliseconds(400));
  const auto start = Clock::now();
  if (!MakeClient()) Fail("no client once the hold ran out");
  const auto waited = Clock::now() - start;
  if (waited < milliseconds(300)) Fail("the client did not wait for the hold");
  if (waited > milliseconds(10000)) Fail("the client waited past the hold");
  _exit(0);
}

void ReleasedOrLoadedIsNotHeld() {
  ihttp::ReleaseModuleLoad();  // nothing held: nothing happens
  ihttp::HoldModuleLoad(milliseconds(20000));
  ihttp::ReleaseModuleLoad();
  const auto start = Clock::now();
  if (!MakeClient()) Fail("no client");
  // Once the module is in, a later hold changes nothing.
  ihttp::HoldModuleLoad(milliseconds(20000));
  if (!MakeClient()) Fail("no second client");
  if (Clock::now() - start > milliseconds(5000)) Fail("a client waited");
  _exit(0);
}

TEST(HttpHoldTest, AHeldLoadWaitsUntilReleased) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(WaitsUntilReleased(), ::testing::ExitedWithCode(0), "");
}

TEST(HttpHoldTest, AHeldLoadWaitsNoLongerThanTheHold) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(WaitsNoLongerThanTheHold(), ::testing::ExitedWithCode(0), "");
}

TEST(HttpHoldTest, AReleasedHoldOrALoadedModuleMakesNoClientWait) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(ReleasedOrLoadedIsNotHeld(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
