// Benchmarks of the containers on the engine's hot paths: the action queues between
// threads, the page pool for action records, and the path table's lookups.

#include <benchmark/benchmark.h>

#include <string>
#include <thread>
#include <vector>

#include "libbase/drx_hash.h"
#include "libbase/drx_list.h"
#include "libbase/drx_mempool.h"
#include "libbase/drx_queue.h"

namespace {

// One value per iteration from a producer thread to this thread through a ring of 64,
// as the scanner hands actions to the manager.
void BM_FastDataQueueTwoThreads(benchmark::State& state) {
  DRX_FastDataQueue<void*> queue(64);
  const int64_t total = static_cast<int64_t>(state.max_iterations);
  std::thread producer([&] {
    for (int64_t i = 0; i < total; ++i) {
      while (!queue.Push(reinterpret_cast<void*>(i + 1))) std::this_thread::yield();
    }
  });
  void* value = nullptr;
  for (auto _ : state) {
    while (!queue.Pop(100, &value)) {
    }
    benchmark::DoNotOptimize(value);
  }
  producer.join();
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FastDataQueueTwoThreads)->UseRealTime();

// Push and pop on one thread: the cost of the mutex and semaphore alone.
void BM_FastDataQueueOneThread(benchmark::State& state) {
  DRX_FastDataQueue<void*> queue(64);
  void* value = nullptr;
  for (auto _ : state) {
    queue.Push(&value);
    queue.Pop(0, &value);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FastDataQueueOneThread);

// 96-byte action records from the page pool; the pool is reset after every 100000, as
// the action list is cleared between runs.
void BM_MemPoolActionRecords(benchmark::State& state) {
  DRX_MemPool1 pool;
  pool.Init();
  int64_t n = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(pool.AllocBuffer(96));
    if (++n % 100000 == 0) pool.Reset();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MemPoolActionRecords);

// The same records from the general heap, for comparison.
void BM_HeapActionRecords(benchmark::State& state) {
  std::vector<void*> records;
  records.reserve(100000);
  for (auto _ : state) {
    records.push_back(::operator new(96));
    if (records.size() == 100000) {
      for (void* r : records) ::operator delete(r);
      records.clear();
    }
  }
  for (void* r : records) ::operator delete(r);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_HeapActionRecords);

std::vector<std::string> MakePaths(int count) {
  std::vector<std::string> paths;
  paths.reserve(count);
  for (int i = 0; i < count; ++i) paths.push_back("/srv/data/projects/p" + std::to_string(i % 97) + "/dir" + std::to_string(i));
  return paths;
}

// Name lookups in a table of state.range(0) directory paths (all found).
void BM_NameHashLookup(benchmark::State& state) {
  const std::vector<std::string> paths = MakePaths(static_cast<int>(state.range(0)));
  DRX_NameHashTable<u32> table;
  for (u32 i = 0; i < paths.size(); ++i) table.Add(i, paths[i].c_str());
  size_t next = 0;
  u32 id = 0;
  for (auto _ : state) {
    table.Lookup(paths[next].c_str(), &id);
    benchmark::DoNotOptimize(id);
    if (++next == paths.size()) next = 0;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_NameHashLookup)->Arg(1000)->Arg(10000)->Arg(100000);

// Id lookups in a table of state.range(0) consecutive ids.
void BM_IdHashLookup(benchmark::State& state) {
  const u32 count = static_cast<u32>(state.range(0));
  DRX_IdHashTable<u32> table;
  for (u32 i = 0; i < count; ++i) table.Add(i, i);
  u32 next = 0;
  u32 value = 0;
  for (auto _ : state) {
    table.Find(next, &value);
    benchmark::DoNotOptimize(value);
    if (++next == count) next = 0;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_IdHashLookup)->Arg(1000)->Arg(100000);

// Appending to a list and clearing it, per item.
void BM_ListAppendClear(benchmark::State& state) {
  DRX_List<void*> list;
  int64_t n = 0;
  for (auto _ : state) {
    list.AddItemToTail(nullptr);
    if (++n % 10000 == 0) list.Clear();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ListAppendClear);

}  // namespace

BENCHMARK_MAIN();
