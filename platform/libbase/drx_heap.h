// Heap settings for the long-running server process.
#pragma once

// glibc hands the free top of each thread's arena back to the kernel once more than 128 KiB
// lie free there and maps blocks of 128 KiB or more on their own, so a worker thread that
// builds an answer of a few hundred KiB per request faults every page of it in afresh and
// pays a TLB shoot-down when it is freed. Keeping up to 2 MiB free per arena and taking
// blocks below 1 MiB from the arenas lets those pages be reused. Process-wide; call it once
// before the worker threads start (later calls change nothing).
void DRX_TuneHeapForServer();
