// Heap settings for the long-running server process.
#pragma once

// glibc hands the free top of each thread's arena back to the kernel once more than 128 KiB
// lie free there and maps blocks of 128 KiB or more on their own, so a worker thread that
// builds an answer of a few hundred KiB per request faults every page of it in afresh and
// pays a TLB shoot-down when it is freed. Keeping up to 2 MiB free per arena and taking
// blocks below 1 MiB from the arenas lets those pages be reused. The number of arenas is
// capped at DRX_SERVER_HEAP_ARENAS: glibc makes up to 8 per core for a process with many
// threads (64 connection threads and the engines' threads make them all), and each keeps its
// 2 MiB and its own fragments, so the memory a long-running server holds would keep rising
// towards 64 x (2 MiB + fragments) as more threads reach their peaks. Process-wide; call it
// before the process starts its second thread (glibc fixes the number of arenas when a
// thread first needs one of its own; later calls change nothing).
void DRX_TuneHeapForServer();

// The malloc arenas the server uses at most (DRX_TuneHeapForServer).
inline constexpr int DRX_SERVER_HEAP_ARENAS = 8;

// Hands the free pages of every arena back to the kernel (malloc_trim), also those between
// blocks in use. For a thread that has just freed a large transient structure (a whole
// configuration's record); it takes each arena's lock in turn, so call it outside other locks.
void DRX_ReleaseFreeHeap();
