// Cost of moving work between threads: one posted task, round trip.
#include <benchmark/benchmark.h>

#include <future>

#include "platform/nbase/nbase.h"

namespace {

// Init registers the worker under id 9, the id every PostTask here targets, and Cleanup
// unregisters it; the destructor calls Stop so the thread ends before the Worker goes.
struct Worker : nbase::FrameworkThread {
  Worker() : nbase::FrameworkThread("bench") {}
  ~Worker() override { Stop(); }
  void Init() override { nbase::ThreadManager::RegisterThread(9); }
  void Cleanup() override { nbase::ThreadManager::UnregisterThread(); }
};

// Each iteration posts one task and waits until the worker sets the promise, so the time covers
// going to the worker and back.
void BM_PostTaskRoundTrip(benchmark::State& state) {
  Worker worker;
  worker.Start();
  for (auto _ : state) {
    std::promise<void> done;
    nbase::ThreadManager::PostTask(9, [&] { done.set_value(); });
    done.get_future().wait();
  }
}
BENCHMARK(BM_PostTaskRoundTrip);

void BM_PostTaskThroughput(benchmark::State& state) {
  Worker worker;
  worker.Start();
  for (auto _ : state) {
    std::promise<void> done;
    // 999 empty tasks plus the one that sets the promise make 1000 per iteration, the count
    // SetItemsProcessed reports.
    for (int i = 0; i < 999; ++i) nbase::ThreadManager::PostTask(9, [] {});
    nbase::ThreadManager::PostTask(9, [&] { done.set_value(); });
    done.get_future().wait();
  }
  state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_PostTaskThroughput);

}  // namespace
