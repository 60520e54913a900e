// A small deterministic generator (splitmix64) for the benchmarks: the same generated trees
// and previews in every run.
#pragma once

#include "libbase/drx_types.h"

namespace bench {

class Random {
 public:
  explicit Random(u64 seed) : state_(seed) {}
  u64 Next() {
    u64 z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }

 private:
  u64 state_;
};

}  // namespace bench
