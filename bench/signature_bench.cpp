// Throughput of the data signatures a copy is verified with: one signature of each kind
// over a 64 MiB buffer per iteration (bytes/s is the figure to read), and the whole-file
// signature of a 64 MiB file read through the page cache and past it.

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "libbase/drx_signature.h"

namespace {

constexpr size_t kBufferSize = 64u << 20;

const std::vector<char>& Buffer() {
  static const std::vector<char> data = [] {
    std::vector<char> d(kBufferSize);
    u32 state = 2463534242u;
    for (char& c : d) {
      state ^= state << 13;
      state ^= state >> 17;
      state ^= state << 5;
      c = static_cast<char>(state);
    }
    return d;
  }();
  return data;
}

void BM_Signature(benchmark::State& state) {
  const u32 type = static_cast<u32>(state.range(0));
  const std::vector<char>& data = Buffer();
  state.SetLabel(DRX_GetSignatureName(type));
  char text[DRX_SIGNATURE_TEXT_SIZE];
  for (auto _ : state) {
    DRX_DataSignature signature;
    if (signature.Init(type) == 0 || signature.Update(data.data(), data.size()) == 0 ||
        signature.Finish(text, sizeof(text)) == 0) {
      state.SkipWithError("signature failed");
      break;
    }
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(data.size()));
}
BENCHMARK(BM_Signature)->DenseRange(0, DRX_SIGNATURE_KINDS - 1)->Unit(benchmark::kMillisecond);

// SHA-256 and CRC-32 of a 64 MiB file (0: through the page cache, 1: unbuffered).
void BM_FileSignature(benchmark::State& state) {
  const u32 type = static_cast<u32>(state.range(0));
  const u32 options = static_cast<u32>(state.range(1));
  char path[] = "/tmp/drx_sigbench_XXXXXX";
  const int fd = mkstemp(path);
  const std::vector<char>& data = Buffer();
  if (fd < 0 || write(fd, data.data(), data.size()) != static_cast<ssize_t>(data.size()) || fsync(fd) != 0) {
    state.SkipWithError("cannot write the file");
    if (fd >= 0) close(fd);
    return;
  }
  close(fd);
  state.SetLabel(std::string(DRX_GetSignatureName(type)) + (options != 0 ? " unbuffered" : " buffered"));
  char text[DRX_SIGNATURE_TEXT_SIZE];
  for (auto _ : state) {
    u32 error = 0;
    if (DRX_CalcFileSignature(path, type, options, nullptr, text, sizeof(text), &error) == 0) {
      state.SkipWithError("file signature failed");
      break;
    }
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(data.size()));
  unlink(path);
}
BENCHMARK(BM_FileSignature)
    ->Args({DRX_SIGNATURE_SHA256, 0})
    ->Args({DRX_SIGNATURE_SHA256, DRX_SIGNATURE_UNBUFFERED})
    ->Args({DRX_SIGNATURE_CRC32, 0})
    ->Args({DRX_SIGNATURE_CRC32, DRX_SIGNATURE_UNBUFFERED})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
