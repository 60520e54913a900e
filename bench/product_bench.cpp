// Benchmarks of the product platform's hot paths: directory ids of the path table, as the
// engine asks for them once per action.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "libkrl/krl_pathhash.h"

namespace {

// Index 257 gives /srv/data/projects/p2/dir57; no two indexes give the same path.
std::vector<std::string> TreePaths(int count) {
  std::vector<std::string> paths;
  paths.reserve(count);
  for (int i = 0; i < count; ++i) {
    paths.push_back("/srv/data/projects/p" + std::to_string(i / 100) + "/dir" + std::to_string(i % 100));
  }
  return paths;
}

void BM_PathHashLookup(benchmark::State& state) {
  const std::vector<std::string> paths = TreePaths(static_cast<int>(state.range(0)));
  KRL_PathHash table;
  // Filled before the timed loop, so the lookups only ask for paths the table has already been
  // given.
  for (const std::string& p : paths) table.GetPathId(p.c_str());
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(table.GetPathId(paths[i].c_str()));
    // 7919 shares no factor with 1000 or 100000, so every path is visited once before any repeats;
    // with 1000 paths the indexes run 0, 919, 838.
    i = (i + 7919) % paths.size();
  }
}
BENCHMARK(BM_PathHashLookup)->Arg(1000)->Arg(100000);

void BM_PathHashBuild(benchmark::State& state) {
  const std::vector<std::string> paths = TreePaths(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    // A new table per iteration makes each call the first for its path; its construction and
    // destruction are timed too.
    KRL_PathHash table;
    for (const std::string& p : paths) benchmark::DoNotOptimize(table.GetPathId(p.c_str()));
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(paths.size()));
}
BENCHMARK(BM_PathHashBuild)->Arg(10000);

}  // namespace

BENCHMARK_MAIN();
