// The start of a run of root beside what another user (uid 65534) holds: the time a
// DRX_DirLockSet of root takes the directory above a root (shared) and the root
// (exclusively), as a run's start does, then lets them go. Needs root.
//
// Cases (range(0)): 0 nothing held; 1 the root held shared (the holders are looked at);
// 2 the root held shared and, in a loop, new shared holds taken on it and old ones dropped;
// 3 the directory above held exclusively by one of 200 processes with 19,000 descriptors
// each (never read: they may not write there); 4 the root held shared by those 200
// processes (every process must be looked at: the look stops at its bound); 5 a crowd of
// 1,700 processes, each holding the root shared through 58 descriptors (a table of 64);
// 6 that crowd and, started after it, a run of uid 65534 beside it (the root held shared,
// its own directory below held exclusively, a table of 256): every start is refused;
// 7 that crowd and, started after it, a process of uid 65534 that holds the root shared (a
// table of 256) and a plain file outside the root exclusively through a lock whose taker (a
// child of its own) ended: no run's root, so every start goes; 8 the same with a directory
// outside the root instead of the file.
// The tree is made under $CORVANTILE_BENCH_DIR (default $TMPDIR or /tmp), removed at exit.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "libbase/drx_dirlock.h"
#include "libbase/drx_report.h"
#include "libbase/testing/nobody_hold.h"

namespace {

namespace fs = std::filesystem;

// A process of uid 65534 that holds `dir` (flock `operation`, or none) through `descriptors`
// descriptors of one open file description, or that churns shared holds on it, or that holds
// `own` exclusively beside it with a table of 256 descriptors (a run of `own`; with kInherit
// the lock on `own` is taken by a child that ends before the process says it holds it), until
// it is killed.
class OtherUser {
 public:
  enum class Does { kHold, kChurn, kRun, kInherit };
  OtherUser(const std::string& dir, int operation, int descriptors, Does does, const std::string& own = "") {
    int ready[2];
    if (pipe2(ready, O_CLOEXEC) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(ready[0]);
      const int fd = drx_test::HoldAsNobody(dir, operation, descriptors);
      if (fd < 0) _exit(9);
      if (does == Does::kRun || does == Does::kInherit) {
        const int root = open(own.c_str(), O_RDONLY);
        const pid_t taker = root >= 0 && does == Does::kInherit ? fork() : -1;
        if (taker == 0) _exit(flock(root, LOCK_EX) == 0 ? 0 : 9);
        int status = 0;
        const bool locked = does == Does::kInherit ? taker > 0 && waitpid(taker, &status, 0) == taker && status == 0
                                                   : root >= 0 && flock(root, LOCK_EX) == 0;
        if (!locked || dup2(fd, 255) < 0) _exit(9);
      }
      if (write(ready[1], "h", 1) != 1) _exit(9);
      if (does != Does::kChurn) {
        for (;;) pause();
      }
      // A new shared hold at the lowest free descriptor, then the oldest but two dropped.
      int moving[3] = {-1, -1, -1};
      for (unsigned i = 0;; ++i) {
        const int next = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
        if (next < 0 || flock(next, LOCK_SH) != 0) _exit(9);
        if (moving[i % 3] >= 0) close(moving[i % 3]);
        moving[i % 3] = next;
      }
    }
    close(ready[1]);
    char byte = 0;
    if (pid_ < 0 || read(ready[0], &byte, 1) != 1) pid_ = -1;
    close(ready[0]);
  }
  ~OtherUser() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  OtherUser(const OtherUser&) = delete;
  OtherUser& operator=(const OtherUser&) = delete;
  bool Ok() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
};

// A tree others may enter: <dir>/outer/root, and root's lock files in <dir>/locks.
class Tree {
 public:
  Tree() {
    const char* base = std::getenv("CORVANTILE_BENCH_DIR");
    if (base == nullptr || *base == '\0') base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/rootlocks-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) return;
    dir_ = pattern;
    chmod(dir_.c_str(), 0755);
    fs::create_directories(Outer());
    fs::create_directories(Own());
    // A directory uid 65534 may write (a run of it starts there); without it case 6 is skipped.
    if (chown(Own().c_str(), 65534, 65534) != 0) fs::remove(Own());
    // What uid 65534 locks outside the root (cases 7 and 8).
    fs::create_directories(OutsideDir());
    if (FILE* file = std::fopen(OutsideFile().c_str(), "w")) std::fclose(file);
    chmod(OutsideFile().c_str(), 0644);
    setenv(DRX_RUN_LOCK_DIR_VARIABLE, (dir_ + "/locks").c_str(), 1);
  }
  ~Tree() {
    std::error_code ignored;
    if (!dir_.empty()) fs::remove_all(dir_, ignored);
  }
  std::string Outer() const { return dir_ + "/outer"; }
  std::string Root() const { return dir_ + "/outer/root"; }
  std::string Own() const { return dir_ + "/outer/root/own"; }
  std::string OutsideFile() const { return dir_ + "/outside.txt"; }
  std::string OutsideDir() const { return dir_ + "/elsewhere"; }

 private:
  std::string dir_;
};

void BM_RootRunStart(benchmark::State& state) {
  if (geteuid() != 0) {
    state.SkipWithError("needs root");
    return;
  }
  DRX_SetReportConsole(0);
  const Tree tree;
  std::vector<std::unique_ptr<OtherUser>> others;
  const auto add = [&](const std::string& dir, int operation, int descriptors, OtherUser::Does does) {
    others.push_back(std::make_unique<OtherUser>(dir, operation, descriptors, does));
    return others.back()->Ok();
  };
  constexpr int kProcesses = 200, kDescriptors = 19000;
  constexpr int kCrowd = 1700, kCopies = 58;  // with the bench's own, a table of 64
  bool ok = true;
  switch (state.range(0)) {
    case 1:
      ok = add(tree.Root(), LOCK_SH, 1, OtherUser::Does::kHold);
      break;
    case 2:
      ok = add(tree.Root(), LOCK_SH, 1, OtherUser::Does::kChurn);
      break;
    case 3:
    case 4:
      for (int i = 0; ok && i < kProcesses; ++i) {
        const bool holds = state.range(0) == 4 || i == 0;
        ok = add(state.range(0) == 3 ? tree.Outer() : tree.Root(), holds ? (state.range(0) == 3 ? LOCK_EX : LOCK_SH) : 0,
                 kDescriptors, OtherUser::Does::kHold);
      }
      break;
    case 5:
    case 6:
    case 7:
    case 8:
      for (int i = 0; ok && i < kCrowd; ++i) ok = add(tree.Root(), LOCK_SH, kCopies, OtherUser::Does::kHold);
      if (ok && state.range(0) >= 6) {
        const std::string held = state.range(0) == 6 ? tree.Own() : state.range(0) == 7 ? tree.OutsideFile() : tree.OutsideDir();
        others.push_back(std::make_unique<OtherUser>(tree.Root(), LOCK_SH, 1,
                                                     state.range(0) == 6 ? OtherUser::Does::kRun : OtherUser::Does::kInherit,
                                                     held));
        ok = others.back()->Ok();
      }
      break;
    default:
      break;
  }
  if (!ok) {
    state.SkipWithError("the other user's processes could not be started");
    return;
  }
  int refused = 0;
  for (auto _ : state) {
    DRX_DirLockSet run;
    if (!run.Add(tree.Outer().c_str(), nullptr, true) || !run.Add(tree.Root().c_str())) ++refused;
  }
  state.counters["refused"] = refused;
}
BENCHMARK(BM_RootRunStart)->ArgName("case")->DenseRange(0, 8)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
