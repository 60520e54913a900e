// Preview classification: one DoClassify over a preview of 1,000,000 actions by extension,
// by size and by age. The preview (1,000 directories, 40 extensions, sizes from 0 to 4 GiB,
// times over ten years) is made once per process.
// Counters: actions/s; pool_KiB, the classifier's pool (categories and their texts);
// rss_MiB, the growth of the resident set across the run, i.e. what classification needs
// above the list itself.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <iterator>
#include <memory>
#include <string>

#include "bench_random.h"
#include "libbase/drx_time.h"
#include "libcore/preview/syncactionlist.h"
#include "libcore/preview/syncclassifier.h"

namespace {

constexpr u32 kActions = 1000000;
constexpr u32 kDirs = 1000;

using bench::Random;

// The list is built on the first call by the lambda and then owned by the static pointer, so all
// three modes classify the same actions; callers must not delete the result.
DRX_SyncActionList* Preview() {
  static std::unique_ptr<DRX_SyncActionList> list = [] {
    auto made = std::make_unique<DRX_SyncActionList>();
    static const char* const kExtensions[] = {
        "txt", "jpg", "JPG", "png", "pdf", "docx", "xlsx", "cpp", "h", "o", "so", "gz", "zip", "tar",
        "mp3", "mp4", "mkv", "html", "css", "js", "json", "xml", "csv", "log", "db", "iso", "py", "rs",
        "go", "java", "class", "md", "rtf", "odt", "ods", "svg", "gif", "bmp", "wav", ""};
    // The seed is fixed, so adding, removing or moving a draw below changes the actions that
    // follow it.
    Random random(42);
    u32 dirs[kDirs];
    for (u32 d = 0; d < kDirs; ++d) {
      // Ten share roots hold 100 projects each: d = 57 gives /srv/share7/project57.
      dirs[d] = made->AddDirPath(("/srv/share" + std::to_string(d % 10) + "/project" + std::to_string(d)).c_str());
    }
    const u64 now = DRX_GetAbsTime();
    char name[64];
    for (u32 i = 0; i < kActions; ++i) {
      tagDRX_SYNC_ACTION* action = made->GetMemPool()->AllocAction();
      action->type = DRX_SYNC_ACTION_COPY_TO_DST;
      action->selected = 1;
      action->srcDirId = dirs[random.Next() % kDirs];
      const char* extension = kExtensions[random.Next() % std::size(kExtensions)];
      // An empty extension also drops the dot. The longest name, such as file999999.class, has 16
      // characters, so nothing is cut off and the returned length is that of the stored name.
      const int length = std::snprintf(name, sizeof name, "file%u%s%s", i, *extension != '\0' ? "." : "", extension);
      action->name = made->GetMemPool()->AllocName(name, static_cast<u32>(length));
      // The bound is a random power of two, so small files are as well represented as huge ones: a
      // shift of 0 gives size 0, 10 gives 0 to 1023, and 32 gives up to 4 GiB less one byte.
      action->srcSize = random.Next() % (u64{1} << (random.Next() % 33));
      action->srcTime = now - random.Next() % (3650 * DRX_ABS_TIME_DAY);
      made->AppendAction(action);
    }
    return made;
  }();
  return list.get();
}

// Resident set in bytes.
u64 ResidentBytes() {
  long pages = 0, resident = 0;
  FILE* statm = std::fopen("/proc/self/statm", "r");
  if (statm == nullptr) return 0;
  // Both fields count pages, hence the page size below; a partial read counts as 0.
  if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2) resident = 0;
  std::fclose(statm);
  return static_cast<u64>(resident) * static_cast<u64>(sysconf(_SC_PAGESIZE));
}

void BM_Classify(benchmark::State& state) {
  const u32 mode = static_cast<u32>(state.range(0));
  DRX_SyncActionList* list = Preview();
  u64 pool = 0, grown = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // Read after Preview() has built the list, so the list's own pages are not part of the growth.
    const u64 before = ResidentBytes();
    DRX_MemPool1 categories;
    auto classifier = std::make_unique<DRX_SyncClassifier>(nullptr, nullptr, nullptr);
    state.ResumeTiming();
    if (!classifier->DoClassify(list, mode, &categories)) state.SkipWithError("classification failed");
    state.PauseTiming();
    benchmark::DoNotOptimize(classifier->GetTotalFiles());
    pool = categories.GetAllocatedLength();
    // Must come before the classifier is released, while its memory and the pool are still held.
    const u64 after = ResidentBytes();
    // The values are unsigned: a shrunken resident set would otherwise wrap to a huge growth.
    grown = after > before ? after - before : 0;
    classifier.reset();
    state.ResumeTiming();
  }
  state.counters["actions/s"] = benchmark::Counter(static_cast<double>(kActions) * static_cast<double>(state.iterations()),
                                                   benchmark::Counter::kIsRate);
  state.counters["pool_KiB"] = static_cast<double>(pool) / 1024.0;
  state.counters["rss_MiB"] = static_cast<double>(grown) / (1024.0 * 1024.0);
}

BENCHMARK(BM_Classify)
    ->ArgName("mode")
    ->Arg(DRX_CLS_BY_EXTENSION)
    ->Arg(DRX_CLS_BY_SIZE)
    ->Arg(DRX_CLS_BY_AGE)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
