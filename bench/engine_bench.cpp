// Sync engine throughput: whole mirror runs of DRX_SyncManager in this process, from a
// generated source tree into an empty destination, over the copy stream count and the scanner
// (single scanner, or the parallel one with 1 to 8 scan workers).
//
// Trees: "small" holds 20,000 files of 0-16 KiB in 200 directories, "large" 8 files of 64 MiB,
// "wide" 200,000 empty files in 2,000 directories (where the engine's directory-path table
// and the action list, not the copies, take the time).
// Starts: no destination (both trees), the destination's directories without files, a
// destination already equal to the source (a run that only scans), and a destination holding
// the small tree's files while the source holds only its directories (a run that deletes
// 20,000 files, each looked at before its deletion); on the wide tree, a preview scan into no
// destination (a listing of 200,000 copy actions) and a run into an equal destination (a
// no-op of 200,000 files).
// They are made once per process under $CORVANTILE_BENCH_DIR (default $TMPDIR or /tmp) and
// removed at exit; the source stays in the page cache, so the figures are warm-cache ones.
// Counters: files/s (source files per second of the run) and bytes/s of the copied data.

#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench_random.h"
#include "libcore/command/synccommand.h"
#include "libcore/config/syncconfiguser.h"
#include "libcore/run/processmodes.h"
#include "libcore/engine/syncmanager.h"
#include "libkrl/krl_config.h"

namespace {

namespace fs = std::filesystem;

constexpr u32 kMirror = 0;  // SYNC-DEST

using bench::Random;

void WriteFile(const fs::path& path, u64 size, Random* random, std::vector<u64>* buffer) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  u64 left = size;
  while (left > 0) {
    const u64 chunk = std::min<u64>(left, buffer->size() * sizeof(u64));
    for (u64 i = 0; i < (chunk + 7) / 8; ++i) (*buffer)[i] = random->Next();
    out.write(reinterpret_cast<const char*>(buffer->data()), static_cast<std::streamsize>(chunk));
    left -= chunk;
  }
}

struct TreeShape {
  const char* name;
  u32 dirs;
  u32 filesPerDir;
  u64 minSize;
  u64 maxSize;
};

constexpr TreeShape kSmall{"small", 200, 100, 0, 16 * 1024};
constexpr TreeShape kLarge{"large", 1, 8, 64ull << 20, 64ull << 20};
constexpr TreeShape kWide{"wide", 2000, 100, 0, 0};

// The benchmark's work directory: data root, source trees, destination; removed at exit.
class Workspace {
 public:
  static Workspace& Get() {
    static Workspace workspace;
    return workspace;
  }
  Workspace(const Workspace&) = delete;
  Workspace& operator=(const Workspace&) = delete;

  // The source tree of the shape, generated on first use; files and bytes through the outs.
  const std::string& Source(const TreeShape& shape, u64* files, u64* bytes) {
    Tree& tree = shape.name == kSmall.name ? small_ : shape.name == kWide.name ? wide_ : large_;
    if (tree.path.empty()) {
      tree.path = root_ + "/src-" + shape.name;
      Random random(0xC0FFEEull + shape.dirs);
      std::vector<u64> buffer(1 << 17);
      for (u32 d = 0; d < shape.dirs; ++d) {
        const fs::path dir = fs::path(tree.path) / ("d" + std::to_string(d));
        fs::create_directories(dir);
        for (u32 f = 0; f < shape.filesPerDir; ++f) {
          const u64 span = shape.maxSize - shape.minSize;
          const u64 size = shape.minSize + (span == 0 ? 0 : random.Next() % (span + 1));
          WriteFile(dir / ("f" + std::to_string(f) + ".bin"), size, &random, &buffer);
          ++tree.files;
          tree.bytes += size;
        }
      }
    }
    *files = tree.files;
    *bytes = tree.bytes;
    return tree.path;
  }

  std::string Dest() const { return root_ + "/dst"; }
  std::string Root() const { return root_; }
  KRL_Config* Config() { return &config_; }
  DRX_SyncConfigUser* User() { return user_.get(); }
  bool Ready() const { return ready_; }

  ~Workspace() {
    user_.reset();
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

 private:
  struct Tree {
    std::string path;
    u64 files = 0;
    u64 bytes = 0;
  };

  Workspace() {
    const char* base = getenv("CORVANTILE_BENCH_DIR");
    if (base == nullptr || *base == '\0') base = getenv("TMPDIR");
    if (base == nullptr || *base == '\0') base = "/tmp";
    root_ = std::string(base) + "/corvantile-engine-bench-" + std::to_string(getpid());
    fs::create_directories(root_ + "/root");
    setenv("CORVANTILE_ROOT", (root_ + "/root").c_str(), 1);
    u32 error = 0;
    if (!config_.Init("corvan", &error)) return;
    user_ = std::make_unique<DRX_SyncConfigUser>(&config_, nullptr);
    if (!user_->IsValid() || !user_->Init(&config_, nullptr) || !user_->InitDefConfig(&config_)) return;
    user_->SetCheckDiskSpace(0);
    ready_ = true;
  }

  std::string root_;
  KRL_Config config_;
  std::unique_ptr<DRX_SyncConfigUser> user_;
  Tree small_;
  Tree large_;
  Tree wide_;
  bool ready_ = false;
};

// One mirror run of a fresh manager; the number of files it copied (a preview scan: the
// file copies it listed), or -1 when it failed.
i64 MirrorOnce(Workspace* ws, const std::string& src, u32 streams, u32 scanMode, u32 scanThreads,
               u32 processMode = DRX_PROCESS_STREAM_SYNC) {
  DRX_SyncCommand command(ws->User());
  if (!command.SetName("bench") || !command.AddSyncPair(src.c_str(), ws->Dest().c_str(), kMirror, nullptr) ||
      !command.SetStreamCount(streams) || !command.SetScanMode(scanMode) || !command.SetScanThreads(scanThreads)) {
    return -1;
  }
  DRX_SyncManager manager(ws->Config(), ws->User(), nullptr, nullptr);
  if (!manager.IsValid() || !manager.Init(&command, processMode, 0) || !manager.StartProcess()) return -1;
  while (manager.GetProcessStatus() == DRX_PROCESS_RUNNING) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  manager.StopProcess(0);
  if (manager.GetProcessStatus() != 1) return -1;
  if (processMode == DRX_PROCESS_PREVIEW_SCAN) {
    i64 copies = 0;  // the listing's file copies (its directory creations apart)
    for (const tagDRX_SYNC_ACTION* action = manager.GetActionList()->first; action != nullptr; action = action->next) {
      if (action->type == DRX_SYNC_ACTION_COPY_TO_DST) ++copies;
    }
    return copies;
  }
  return static_cast<i64>(manager.GetSyncFiles());
}

// What the destination holds before each timed run.
enum Start : i64 {
  kEmpty = 0,       // small tree, no destination at all: one tree copy
  kLargeEmpty = 1,  // large tree, no destination
  kSkeleton = 2,    // small tree, the destination's directories exist but hold no file
  kUnchanged = 3,   // small tree, the destination already equal: a scan that finds nothing
  kDeletions = 4,   // the source is the small tree's directories without files, the destination
                    // holds the files (hard links of the small tree): 20,000 deletions
  kWidePreview = 5,    // wide tree, no destination, preview scan: 200,000 actions listed
  kWideUnchanged = 6,  // wide tree, the destination already equal: a no-op of 200,000 files
};

// Makes the destination's directories (empty) as the source has them.
void MakeSkeleton(const std::string& src, const std::string& dst) {
  fs::create_directories(dst);
  for (const auto& entry : fs::directory_iterator(src)) {
    if (entry.is_directory()) fs::create_directories(fs::path(dst) / entry.path().filename());
  }
}

// range(0): Start; range(1): StreamCount; range(2): ScanMode; range(3): ScanThreads.
void BM_Mirror(benchmark::State& state) {
  Workspace& ws = Workspace::Get();
  if (!ws.Ready()) {
    state.SkipWithError("cannot set up the data root and configuration");
    return;
  }
  const i64 start = state.range(0);
  const bool wide = start == kWidePreview || start == kWideUnchanged;
  const bool unchanged = start == kUnchanged || start == kWideUnchanged;
  const TreeShape& shape = start == kLargeEmpty ? kLarge : wide ? kWide : kSmall;
  u64 files = 0;
  u64 bytes = 0;
  const std::string tree = ws.Source(shape, &files, &bytes);
  std::string src = tree;
  if (start == kDeletions) {
    src = ws.Root() + "/src-dirs-only";
    if (!fs::exists(src)) MakeSkeleton(tree, src);
  }
  const u32 streams = static_cast<u32>(state.range(1));
  const u32 scanMode = static_cast<u32>(state.range(2));
  const u32 scanThreads = static_cast<u32>(state.range(3));
  static const char* const kStartNames[] = {"empty",     "empty",   "dirs-only", "unchanged",
                                            "deletions", "preview", "unchanged"};
  state.SetLabel(std::string(shape.name) + "/" + kStartNames[start] + " streams=" + std::to_string(streams) +
                 " scan=" + (scanMode == 0 ? std::string("single") : "par/" + std::to_string(scanThreads)));
  if (unchanged) {
    std::error_code ec;
    fs::remove_all(ws.Dest(), ec);
    if (MirrorOnce(&ws, src, 8, 0, 0) != static_cast<i64>(files)) {
      state.SkipWithError("the first mirror failed");
      return;
    }
  }
  const i64 expected = unchanged ? 0 : static_cast<i64>(files);
  const u32 processMode = start == kWidePreview ? DRX_PROCESS_PREVIEW_SCAN : DRX_PROCESS_STREAM_SYNC;
  for (auto _ : state) {
    state.PauseTiming();
    if (!unchanged) {
      std::error_code ec;
      fs::remove_all(ws.Dest(), ec);
      if (start == kSkeleton) MakeSkeleton(src, ws.Dest());
      if (start == kDeletions) {
        fs::copy(tree, ws.Dest(), fs::copy_options::recursive | fs::copy_options::create_hard_links, ec);
      }
    }
    sync();  // the previous run's writeback must not be charged to this one
    state.ResumeTiming();
    const i64 copied = MirrorOnce(&ws, src, streams, scanMode, scanThreads, processMode);
    if (copied != expected) {
      state.SkipWithError(("run failed or copied " + std::to_string(copied) + " of " + std::to_string(files)).c_str());
      break;
    }
  }
  state.counters["files/s"] =
      benchmark::Counter(static_cast<double>(files), benchmark::Counter::kIsIterationInvariantRate);
  // An unchanged destination copies nothing: files/s is then the scan rate; with deletions
  // it is the deletion rate.
  if (!unchanged && start != kDeletions && start != kWidePreview) {
    state.SetBytesProcessed(static_cast<i64>(bytes) * state.iterations());
  }
}

void MirrorArgs(benchmark::internal::Benchmark* b) {
  for (i64 streams : {1, 2, 4, 8}) {
    b->Args({kEmpty, streams, 0, 0});
    for (i64 threads : {1, 2, 4, 8}) b->Args({kEmpty, streams, 1, threads});
  }
  // A few large files sit in one directory: the scanner does not matter there.
  for (i64 streams : {1, 2, 4, 8}) {
    b->Args({kLargeEmpty, streams, 0, 0});
    b->Args({kLargeEmpty, streams, 1, 4});
  }
  // Destinations whose directories exist: the parallel scanner walks the directory pairs at
  // once (a missing destination directory is one tree copy, walked by the thread that meets it).
  for (i64 start : {kSkeleton, kUnchanged}) {
    for (i64 streams : {1, 8}) {
      b->Args({start, streams, 0, 0});
      for (i64 threads : {1, 2, 4, 8}) b->Args({start, streams, 1, threads});
    }
  }
  // Deletions are the manager's own work: one stream, both scanners.
  b->Args({kDeletions, 1, 0, 0});
  b->Args({kDeletions, 1, 1, 4});
  // The wide tree: the listing of a preview and a no-op, single scanner and 4 scan threads.
  for (i64 start : {kWidePreview, kWideUnchanged}) {
    b->Args({start, 1, 0, 0});
    b->Args({start, 8, 1, 4});
  }
}

BENCHMARK(BM_Mirror)->Apply(MirrorArgs)->ArgNames({"start", "streams", "scan", "threads"})
    ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
