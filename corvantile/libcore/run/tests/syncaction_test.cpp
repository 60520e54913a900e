// Tests of the action record helpers, the locked action pool and the engine queues under
// threads: producers and consumers at the 64-entry limit, stop markers, reset and reuse.

#include "libcore/run/syncaction.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "libkrl/krl_pathhash.h"

namespace {

// Checks the record helpers on fixed tables, then the pool and queues, first on one thread and
// then under load. The pool tests look for stale contents after a reset and for buffers shared
// between threads. The queue tests pair the ring's contents with its wake-ups, using zero or short
// time-outs to expose a surplus count. The last two run whole hand-over cycles, in which ids and
// record pointers prove that nothing is lost, repeated or, with a single consumer, reordered, and
// stop markers end the consumers.
TEST(SyncActionRecord, DescriptionsFollowTypeAndExistsFlag) {
  struct Case {
    i32 type;
    i32 exists;
    const char* text;
  };
  // Types -1 and 10 lie just outside the table's range 0 to 9. Types 1 and 2 appear with both flag
  // values because only their wording depends on the flag.
  const Case cases[] = {
      {-1, 0, "Invalid Action Type"},         {0, 0, "Cancel Action"},
      {1, 0, "Create Destination File"},      {1, 1, "Update Destination File"},
      {2, 0, "Create Source File"},           {2, 1, "Update Source File"},
      {3, 1, "Create Source Directory"},      {4, 0, "Create Destination Directory"},
      {5, 1, "Delete Source File"},           {6, 0, "Delete Destination File"},
      {7, 0, "Delete Source Directory"},      {8, 1, "Delete Destination Directory"},
      {9, 1, "Update Destination Attributes"}, {10, 0, "Invalid Action Type"},
      {-7, 1, "Invalid Action Type"},
  };
  for (const Case& c : cases) {
    tagDRX_SYNC_ACTION action;
    // The record is declared without initial values, so it is cleared before the two fields under
    // test are set.
    DRX_ClearSyncAction(&action);
    action.type = c.type;
    action.dstExists = c.exists;
    EXPECT_STREQ(DRX_GetSyncActionDescription(&action), c.text) << c.type << "/" << c.exists;
  }
  EXPECT_STREQ(DRX_GetSyncActionDescription(nullptr), "Invalid Action Type");
}

TEST(SyncActionRecord, PathsJoinDirectoryAndNameWithOneSlash) {
  KRL_PathHash paths;
  const u32 plain = paths.GetPathId("/data/src");
  // The stored path keeps its trailing slash: joining a name must not double it, while a null name
  // must return it as stored.
  const u32 slashed = paths.GetPathId("/data/dst/");
  const u32 root = paths.GetPathId("/");
  struct Case {
    u32 dir;
    const char* name;
    int ok;
    const char* path;
  };
  const Case cases[] = {
      {plain, "a.txt", 1, "/data/src/a.txt"}, {slashed, "a.txt", 1, "/data/dst/a.txt"},
      {root, "etc", 1, "/etc"},               {slashed, nullptr, 1, "/data/dst/"},
      {plain, "*", 1, "/data/src/*"},         {DRX_INVALID_ID, "a", 0, "unchanged"},
      {77, "a", 0, "unchanged"},
  };
  for (const Case& c : cases) {
    // A preset text shows that a refused call leaves out alone; the invalid id and the unknown id
    // 77 both expect it back.
    std::string out = "unchanged";
    EXPECT_EQ(DRX_BuildActionPath(&paths, c.dir, c.name, &out), c.ok) << c.path;
    EXPECT_EQ(out, c.path);
  }

  // The state-update kind picks the side and whether the name is part of the path.
  tagDRX_SYNC_ACTION action;
  DRX_ClearSyncAction(&action);
  action.srcDirId = plain;
  action.dstDirId = slashed;
  // The record's name is a non-const char pointer, so a string literal could not be assigned to
  // it.
  char name[] = "f";
  action.name = name;
  const std::pair<u32, const char*> kinds[] = {
      {DRX_SYNC_STATE_SRC_FILE, "/data/src/f"}, {DRX_SYNC_STATE_DST_FILE, "/data/dst/f"},
      {DRX_SYNC_STATE_SRC_DIR, "/data/src"},    {DRX_SYNC_STATE_DST_DIR, "/data/dst/"}};
  for (const auto& [kind, expected] : kinds) {
    // Set 3 fills bits 8 to 15, making the word 0x301 for kind 1. The path must come out the same
    // as if those bits were 0.
    action.stateUpdate = DRX_MakeStateUpdate(kind, 3);
    EXPECT_EQ(DRX_GetStateUpdateSet(action.stateUpdate), 3u);
    std::string out;
    ASSERT_EQ(DRX_BuildStateUpdatePath(&paths, &action, &out), 1);
    EXPECT_EQ(out, expected);
  }
  // Kind 0 names no path, so the call reports 0 even though both directories and the name are
  // filled in.
  action.stateUpdate = DRX_SYNC_STATE_NONE;
  std::string out;
  EXPECT_EQ(DRX_BuildStateUpdatePath(&paths, &action, &out), 0);
}

TEST(SyncActionPool, RecordsAreClearedAndResetHandsTheSameMemoryOut) {
  DRX_SyncActionPool pool;
  ASSERT_EQ(pool.Init(), 1);
  // More records than one 32 KB page holds, each dirtied before the reset.
  std::vector<tagDRX_SYNC_ACTION*> first;
  // A page of 32768 bytes has room for at most 315 records of 104 bytes, so 1000 of them need at
  // least four pages.
  for (int i = 0; i < 1000; ++i) {
    tagDRX_SYNC_ACTION* action = pool.AllocAction();
    ASSERT_NE(action, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(action) % alignof(u64), 0u);
    EXPECT_EQ(action->type, DRX_SYNC_ACTION_INVALID);
    EXPECT_EQ(action->srcDirId, DRX_INVALID_ID);
    EXPECT_EQ(action->dstDirId, DRX_INVALID_ID);
    EXPECT_EQ(action->name, nullptr);
    EXPECT_EQ(action->next, nullptr);
    // The or of the three fields is 0 only if each of them is 0.
    EXPECT_EQ(action->selected | action->srcSize | action->stateUpdate, 0u);
    // Fills the record with nonzero bytes, so that a record handed out again after the reset shows
    // whether it was really cleared.
    std::memset(action, 0xAB, sizeof *action);
    first.push_back(action);
  }
  EXPECT_GT(pool.GetPageCount(), 1u);
  // The total is 1000 * 104 = 104000 bytes: the length counts what was handed out, not the size of
  // the pages.
  EXPECT_EQ(pool.GetAllocatedLength(), 1000u * sizeof(tagDRX_SYNC_ACTION));

  ASSERT_EQ(pool.Reset(), 1);
  // Reset goes back to a single page, and the next allocation starts at its beginning.
  EXPECT_EQ(pool.GetPageCount(), 1u);
  EXPECT_EQ(pool.GetAllocatedLength(), 0u);
  tagDRX_SYNC_ACTION* again = pool.AllocStopMarker();
  ASSERT_EQ(again, first[0]);  // the first page is reused from its start
  EXPECT_EQ(again->type, DRX_SYNC_ACTION_STOP);
  // This memory held 0xAB bytes before the reset, so a 0 here comes from the clearing in
  // AllocAction and not from a fresh page.
  EXPECT_EQ(again->srcSize, 0u);
  EXPECT_EQ(again->dstDirId, DRX_INVALID_ID);

  // The four bytes include a control character and a space; the name is copied by length, without
  // interpreting its bytes.
  char* name = pool.AllocName("a\x01 b", 4);
  ASSERT_NE(name, nullptr);
  EXPECT_EQ(std::string(name), std::string("a\x01 b"));
  // The length is refused before any byte is read, so the short literal is never overrun.
  EXPECT_EQ(pool.AllocName("x", DRX_MEM_PAGE_SIZE), nullptr);
}

TEST(SyncActionPool, ScanWorkersAllocateNamesConcurrently) {
  DRX_SyncActionPool pool;
  ASSERT_EQ(pool.Init(), 1);
  constexpr int kThreads = 4;
  constexpr int kNames = 3000;
  // The outer vector has its full size before the threads start, and each thread appends only to
  // its own inner vector, so the test needs no lock of its own.
  std::vector<std::vector<char*>> names(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop changes it while earlier threads are still running.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kNames; ++i) {
        const std::string text = "w" + std::to_string(t) + "-" + std::to_string(i);
        // text dies at the end of each pass; the stored pointer stays good because the pool keeps
        // its own copy.
        names[t].push_back(pool.AllocName(text.data(), static_cast<u32>(text.size())));
      }
    });
  }
  for (auto& thread : threads) thread.join();
  // Overlapping buffers would have overwritten each other's text.
  std::set<char*> distinct;
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kNames; ++i) {
      // Checked here on the main thread, before a std::string is built from the pointer.
      ASSERT_NE(names[t][i], nullptr);
      EXPECT_EQ(std::string(names[t][i]), "w" + std::to_string(t) + "-" + std::to_string(i));
      distinct.insert(names[t][i]);
    }
  }
  // All 4 * 3000 = 12000 pointers must differ; a buffer handed to two threads would make the set
  // smaller.
  EXPECT_EQ(distinct.size(), static_cast<size_t>(kThreads * kNames));
}

TEST(SyncActionQueue, NamesCapacityAndOrder) {
  EXPECT_STREQ(DRX_GetSyncQueueName(DRX_SYNC_INPUT_QUEUE), "Input Queue");
  EXPECT_STREQ(DRX_GetSyncQueueName(DRX_SYNC_PROCESS_QUEUE), "Process Queue");
  EXPECT_STREQ(DRX_GetSyncQueueName(DRX_SYNC_OUTPUT_QUEUE), "Output Queue");
  // 3 is the first value past the output queue's kind.
  EXPECT_STREQ(DRX_GetSyncQueueName(3), "INV");

  DRX_SyncActionQueue queue(DRX_SYNC_OUTPUT_QUEUE);
  ASSERT_EQ(queue.IsValid(), 1);
  EXPECT_STREQ(queue.GetName(), "Output Queue");
  // One record more than the ring holds, for the push that must fail. Only the addresses are used,
  // so the records stay unfilled.
  tagDRX_SYNC_ACTION records[DRX_SYNC_QUEUE_CAPACITY + 1];
  for (u32 i = 0; i < DRX_SYNC_QUEUE_CAPACITY; ++i) ASSERT_EQ(queue.Push(&records[i]), 1);
  EXPECT_EQ(queue.Push(&records[DRX_SYNC_QUEUE_CAPACITY]), 0);  // full: not stored
  EXPECT_EQ(queue.GetCount(), DRX_SYNC_QUEUE_CAPACITY);
  for (u32 i = 0; i < DRX_SYNC_QUEUE_CAPACITY; ++i) {
    tagDRX_SYNC_ACTION* out = nullptr;
    ASSERT_EQ(queue.Pop(0, &out), 1);
    // The pointers come back in the order they were pushed, first in, first out.
    EXPECT_EQ(out, &records[i]);
  }
  // Starts as a known pointer, so that an empty Pop writing anything to out would be noticed.
  tagDRX_SYNC_ACTION* out = &records[0];
  EXPECT_EQ(queue.Pop(0, &out), 0);  // empty: returns at once, out untouched
  EXPECT_EQ(out, &records[0]);
}

TEST(SyncActionQueue, ResetAbandonsQueuedRecordsAndTheirWakeups) {
  DRX_SyncActionPool pool;
  ASSERT_EQ(pool.Init(), 1);
  DRX_SyncActionQueue queue(DRX_SYNC_INPUT_QUEUE);
  // Fills the ring to its limit, which leaves Reset 64 records and 64 wake-ups to take back.
  for (u32 i = 0; i < DRX_SYNC_QUEUE_CAPACITY; ++i) ASSERT_EQ(queue.Push(pool.AllocAction()), 1);
  const u64 allocated = pool.GetAllocatedLength();
  ASSERT_EQ(queue.Reset(), 1);
  EXPECT_EQ(queue.GetCount(), 0u);
  EXPECT_EQ(pool.GetAllocatedLength(), allocated);  // the records stay in the pool
  // No wake-up is left for the abandoned records: a consumer waits its whole time-out.
  tagDRX_SYNC_ACTION* out = nullptr;
  const auto before = std::chrono::steady_clock::now();
  EXPECT_EQ(queue.Pop(50, &out), 0);
  // The bound is 5 ms under the 50 ms asked for, so a wait that ends slightly early still passes,
  // while one cut short by a leftover wake-up does not.
  EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(45));

  // A full ring again: every value has exactly one wake-up, none left over from before.
  std::vector<tagDRX_SYNC_ACTION*> second;
  // All 64 pushes succeed only if Reset freed every slot.
  for (u32 i = 0; i < DRX_SYNC_QUEUE_CAPACITY; ++i) {
    second.push_back(pool.AllocAction());
    ASSERT_EQ(queue.Push(second.back()), 1);
  }
  for (u32 i = 0; i < DRX_SYNC_QUEUE_CAPACITY; ++i) {
    ASSERT_EQ(queue.Pop(0, &out), 1);
    EXPECT_EQ(out, second[i]);
  }
  // The 65th Pop finds neither a value nor a wake-up.
  EXPECT_EQ(queue.Pop(0, &out), 0);
}

// The streaming shape: producers fill records into the process queue at its limit, copy
// workers take them with 100 ms waits until each takes one stop marker.
TEST(SyncActionQueue, ProducersAndWorkersAtTheLimitEndOnStopMarkers) {
  constexpr int kProducers = 3;
  constexpr int kWorkers = 4;
  constexpr u32 kPerProducer = 3000;
  DRX_SyncActionPool pool;
  ASSERT_EQ(pool.Init(), 1);
  DRX_SyncActionQueue queue(DRX_SYNC_PROCESS_QUEUE);

  // Allocated up front: the manager allocates before its threads start.
  std::vector<std::vector<tagDRX_SYNC_ACTION*>> records(kProducers);
  for (int p = 0; p < kProducers; ++p) {
    for (u32 i = 0; i < kPerProducer; ++i) {
      tagDRX_SYNC_ACTION* action = pool.AllocAction();
      ASSERT_NE(action, nullptr);
      action->type = DRX_SYNC_ACTION_COPY_TO_DST;
      // Gives each record a unique id from 0 to 8999, later used as an index into seen: producer 2
      // with i = 5 makes 2 * 3000 + 5 = 6005.
      action->id = static_cast<u32>(p) * kPerProducer + i;
      records[p].push_back(action);
    }
  }
  std::vector<tagDRX_SYNC_ACTION*> markers;
  // One marker for each worker, since a worker returns at the first marker it takes.
  for (int w = 0; w < kWorkers; ++w) markers.push_back(pool.AllocStopMarker());

  std::atomic<u32> fullPushes{0};
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([&, p] {
      for (tagDRX_SYNC_ACTION* action : records[p]) {
        // Push returns 0 on a full ring and stores nothing, so the same record is offered again
        // until a worker has made room.
        while (!queue.Push(action)) {
          fullPushes.fetch_add(1);
          std::this_thread::yield();
        }
      }
    });
  }
  std::vector<std::vector<u32>> taken(kWorkers);
  std::vector<int> stops(kWorkers, 0);
  std::vector<std::thread> workers;
  for (int w = 0; w < kWorkers; ++w) {
    workers.emplace_back([&, w] {
      // Slow starters: the producers run into the full ring first.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      for (;;) {
        tagDRX_SYNC_ACTION* action = nullptr;
        // A time-out is no reason to stop; only a marker ends the worker, so a pause in the
        // producers cannot end it early.
        if (!queue.Pop(DRX_SYNC_QUEUE_WAIT, &action)) continue;
        if (action->type == DRX_SYNC_ACTION_STOP) {
          ++stops[w];
          return;
        }
        taken[w].push_back(action->id);
      }
    });
  }
  // The producers must be finished before the first marker goes in. The queue is first in, first
  // out, so the markers then come after every record and no worker leaves work behind.
  for (auto& producer : producers) producer.join();
  for (tagDRX_SYNC_ACTION* marker : markers) {
    while (!queue.Push(marker)) std::this_thread::yield();
  }
  for (auto& worker : workers) worker.join();

  EXPECT_GT(fullPushes.load(), 0u);
  // The workers have been joined, so their lists can be counted without a lock.
  std::vector<int> seen(kProducers * kPerProducer, 0);
  for (int w = 0; w < kWorkers; ++w) {
    EXPECT_EQ(stops[w], 1);
    for (u32 id : taken[w]) ++seen[id];
  }
  // A count of 0 would be a lost record and 2 one delivered twice.
  for (size_t id = 0; id < seen.size(); ++id) ASSERT_EQ(seen[id], 1) << id;
  EXPECT_EQ(queue.GetCount(), 0u);
}

// The counting shape: 32 records circulate through the output and input queues between a
// scanner and the manager and none is lost or duplicated.
TEST(SyncActionQueue, RecycledRecordsCirculateWithoutLoss) {
  DRX_SyncActionPool pool;
  ASSERT_EQ(pool.Init(), 1);
  DRX_SyncActionQueue input(DRX_SYNC_INPUT_QUEUE);
  DRX_SyncActionQueue output(DRX_SYNC_OUTPUT_QUEUE);
  std::set<tagDRX_SYNC_ACTION*> owned;
  // All 32 free records start in the output queue, where the scanner gets each record it fills.
  for (u32 i = 0; i < DRX_SYNC_RECYCLED_ACTIONS; ++i) {
    tagDRX_SYNC_ACTION* action = pool.AllocAction();
    owned.insert(action);
    ASSERT_EQ(output.Push(action), 1);
  }
  constexpr u32 kActions = 20000;
  std::thread scanner([&] {
    u32 next = 0;
    while (next < kActions) {
      tagDRX_SYNC_ACTION* action = nullptr;
      if (!output.Pop(DRX_SYNC_QUEUE_WAIT, &action)) continue;
      // The record still carries the values of its last round, so it is cleared before it is
      // filled again.
      DRX_ClearSyncAction(action);
      action->id = next++;
      action->type = DRX_SYNC_ACTION_DELETE_DST_FILE;
      // A single attempt is enough: at most 32 records circulate and the ring holds 64, so it
      // cannot be full.
      ASSERT_EQ(input.Push(action), 1);
    }
    tagDRX_SYNC_ACTION* action = nullptr;
    // The marker needs a free record too, so the scanner waits until the manager side has returned
    // one.
    while (!output.Pop(DRX_SYNC_QUEUE_WAIT, &action)) {
    }
    DRX_ClearSyncAction(action);
    action->type = DRX_SYNC_ACTION_STOP;
    ASSERT_EQ(input.Push(action), 1);
  });
  u32 expected = 0;
  for (;;) {
    tagDRX_SYNC_ACTION* action = nullptr;
    if (!input.Pop(DRX_SYNC_QUEUE_WAIT, &action)) continue;
    // Each pointer must be one of the 32 allocated at the start.
    ASSERT_EQ(owned.count(action), 1u);
    // Leaves before the push below, so the marker's record does not go back to the output queue.
    if (action->type == DRX_SYNC_ACTION_STOP) break;
    ASSERT_EQ(action->id, expected++);  // scan order is kept
    ASSERT_EQ(output.Push(action), 1);
  }
  scanner.join();
  EXPECT_EQ(expected, kActions);
  // 32 records less the one used as the marker leaves 31 in the output queue.
  EXPECT_EQ(output.GetCount(), DRX_SYNC_RECYCLED_ACTIONS - 1);
}

}  // namespace
