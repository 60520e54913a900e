// Heap settings for the long-running server process (glibc's mallopt and malloc_trim).

#include "libbase/drx_heap.h"

#include <malloc.h>

#include <mutex>

void DRX_TuneHeapForServer() {
  static std::once_flag once;
  std::call_once(once, [] {
    mallopt(M_MMAP_THRESHOLD, 1 << 20);
    mallopt(M_TRIM_THRESHOLD, 2 << 20);
    // Taken only before a second thread has made an arena: glibc fixes the limit then.
    mallopt(M_ARENA_MAX, DRX_SERVER_HEAP_ARENAS);
  });
}

void DRX_ReleaseFreeHeap() { malloc_trim(0); }
