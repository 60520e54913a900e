// Queues: the bare ring, the locked ring under several producers and consumers, the
// list queue and the locked list queue.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "libbase/drx_queue.h"

namespace {

// Fills a ring of 64, checks the refusal when full, then the order across the wrap-around.
template <typename Queue, typename PopFn>
void ExpectRingOf64(Queue& queue, PopFn pop) {
  // The queue must come in empty with room for exactly 64 values. The pop is passed as a callable
  // because the two ring types differ there: one takes only the output pointer, the other a wait
  // time first.
  for (u32 i = 0; i < 64; ++i) ASSERT_EQ(queue.Push(i), 1) << i;
  EXPECT_EQ(queue.Push(64u), 0);  // full: nothing stored
  // The refused value must not count. Had 64 been stored anyway, it would also turn up in the
  // drain below, between 63 and 100.
  EXPECT_EQ(queue.GetCount(), 64u);
  u32 value = 999;
  ASSERT_EQ(pop(queue, &value), 1);
  EXPECT_EQ(value, 0u);
  ASSERT_EQ(queue.Push(100u), 1);  // into the slot the pop freed
  EXPECT_EQ(queue.Push(101u), 0);
  // Values 1 to 63 were pushed before the wrap and 100 after it, so 100 may only come out once all
  // of them are gone.
  for (u32 expected = 1; expected < 64; ++expected) {
    ASSERT_EQ(pop(queue, &value), 1);
    EXPECT_EQ(value, expected);
  }
  ASSERT_EQ(pop(queue, &value), 1);
  EXPECT_EQ(value, 100u);  // last one in, last one out
  // The value 999 was never pushed, so finding it still there shows that a failed pop leaves the
  // output alone.
  value = 999;
  EXPECT_EQ(pop(queue, &value), 0);
  EXPECT_EQ(value, 999u);
  EXPECT_EQ(queue.GetCount(), 0u);
}

}  // namespace

TEST(FastQueueTest, BareRingRefusesWhenFullAndWrapsAround) {
  DRX_FastQueue<u32> ring(64);
  ASSERT_EQ(ring.IsValid(), 1);
  ExpectRingOf64(ring, [](DRX_FastQueue<u32>& q, u32* out) { return q.Pop(out); });
  // Many rounds through the ring keep the order.
  for (u32 round = 0; round < 10; ++round) {
    // A batch of 50 fits into 64 places, so no push may fail, and the 500 values of the ten rounds
    // pass the end of the ring several times.
    for (u32 i = 0; i < 50; ++i) ASSERT_EQ(ring.Push(round * 50 + i), 1);
    for (u32 i = 0; i < 50; ++i) {
      u32 value = 0;
      ASSERT_EQ(ring.Pop(&value), 1);
      ASSERT_EQ(value, round * 50 + i);
    }
  }
}

TEST(FastQueueTest, ZeroCapacityIsAlwaysFull) {
  DRX_FastQueue<u32> ring(0);
  // With no slots the ring is full and empty at once, so the push and the pop both have to return
  // 0.
  EXPECT_EQ(ring.Push(1u), 0);
  u32 value = 0;
  EXPECT_EQ(ring.Pop(&value), 0);
}

TEST(FastDataQueueTest, RefusesWhenFullAndWrapsAround) {
  DRX_FastDataQueue<u32> queue(64);
  ASSERT_EQ(queue.IsValid(), 1);
  EXPECT_EQ(queue.GetCapacity(), 64u);
  ExpectRingOf64(queue, [](DRX_FastDataQueue<u32>& q, u32* out) { return q.Pop(0, out); });
}

TEST(FastDataQueueTest, PopOnEmptyTimesOutWithoutValue) {
  DRX_FastDataQueue<int*> queue(4);
  int marker = 0;
  // The pointer starts at a known address, which tells an untouched output from one that was
  // overwritten with null.
  int* out = &marker;
  EXPECT_EQ(queue.Pop(0, &out), 0);
  EXPECT_EQ(queue.Pop(20, &out), 0);
  EXPECT_EQ(out, &marker);
  // An empty queue has nothing to deliver, so a null output pointer still ends in a plain 0.
  EXPECT_EQ(queue.Pop(0, nullptr), 0);
}

TEST(FastDataQueueTest, WaitingConsumerWakesOnPush) {
  DRX_FastDataQueue<int*> queue(4);
  int value = 7;
  int* received = nullptr;
  // The wait has no time limit, so only the push can end it; a lost wake-up would show as a hang
  // in the join, not as a failed check.
  std::thread consumer([&] { EXPECT_EQ(queue.Pop(DRX_INFINITE, &received), 1); });
  // The pause makes it likely that the consumer is already waiting when the value arrives. The
  // expected result is the same if it is not.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_EQ(queue.Push(&value), 1);
  consumer.join();
  // The join comes first, so this read of the consumer's variable cannot race with its write.
  EXPECT_EQ(received, &value);
}

TEST(FastDataQueueTest, WakeEndsAWaitWithoutLosingLaterValues) {
  DRX_FastDataQueue<int> q(4);
  std::thread waker([&q] { q.Wake(); });
  int value = -1;
  // The order of the two threads does not matter: a wake-up given before the wait starts is kept
  // and ends it just the same.
  EXPECT_EQ(q.Pop(DRX_INFINITE, &value), 0);  // woken, nothing taken
  waker.join();

  // A wake-up nobody took is still counted; filling the queue to capacity then loses none
  // of the values' wake-ups, and the spare one yields nothing.
  q.Wake();
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(q.Push(i));
  std::vector<int> got;
  // Five wake-ups are pending for four values, so one pop may come back empty before all the
  // values are out. Eight tries leave room for that and still end the loop if a value is lost.
  for (int tries = 0; tries < 8 && got.size() < 4; ++tries) {
    if (q.Pop(0, &value)) got.push_back(value);
  }
  EXPECT_EQ(got, (std::vector<int>{0, 1, 2, 3}));
  EXPECT_EQ(q.Pop(0, &value), 0);
}

TEST(FastDataQueueTest, SeveralProducersAndConsumersDeliverEveryValueOnce) {
  constexpr u32 kProducers = 4;
  constexpr u32 kConsumers = 4;
  constexpr u32 kPerProducer = 20000;
  constexpr u32 kTotal = kProducers * kPerProducer;
  DRX_FastDataQueue<u32> queue(64);
  // One counter for each value: a lost value leaves 0 and one delivered twice leaves 2. The pushed
  // numbers fill the range without gaps, the last being 3 * 20000 + 19999 = 79999.
  std::vector<std::atomic<u32>> seen(kTotal);
  std::atomic<u32> received{0};
  std::atomic<bool> producersDone{false};

  std::vector<std::thread> consumers;
  for (u32 c = 0; c < kConsumers; ++c) {
    consumers.emplace_back([&] {
      // The engine's loop: short waits, then a look at the stop condition.
      for (;;) {
        u32 value = 0;
        if (queue.Pop(100, &value)) {
          seen[value].fetch_add(1);
          received.fetch_add(1);
        } else if (producersDone && queue.GetCount() == 0) {
          return;
        }
      }
    });
  }
  std::vector<std::thread> producers;
  for (u32 p = 0; p < kProducers; ++p) {
    producers.emplace_back([&, p] {
      for (u32 i = 0; i < kPerProducer; ++i) {
        while (!queue.Push(p * kPerProducer + i)) std::this_thread::yield();  // full: retry
      }
    });
  }
  // The producers are joined while the consumers still run. The ring holds 64 of the 80000 values,
  // and a producer facing a full ring retries until someone pops.
  for (auto& t : producers) t.join();
  producersDone = true;
  for (auto& t : consumers) t.join();

  EXPECT_EQ(received.load(), kTotal);
  u32 wrong = 0;
  for (u32 i = 0; i < kTotal; ++i) wrong += seen[i].load() != 1;
  EXPECT_EQ(wrong, 0u);
  u32 value = 0;
  EXPECT_EQ(queue.Pop(0, &value), 0);
}

TEST(QueueTest, ListQueueIsFirstInFirstOut) {
  DRX_Queue<const char*> queue;
  for (const char* s : {"a", "b", "c"}) ASSERT_EQ(queue.Push(s), 1);
  // New values enter at the head and pops take from the other end, which is what makes the list
  // first in, first out.
  EXPECT_STREQ(queue.GetHead()->GetData(), "c");  // pushed at the head
  EXPECT_EQ(queue.GetHead()->GetId(), DRX_INVALID_ID);
  const char* out = nullptr;
  for (const char* expected : {"a", "b", "c"}) {
    ASSERT_EQ(queue.Pop(&out), 1);
    EXPECT_STREQ(out, expected);
  }
  EXPECT_EQ(queue.Pop(&out), 0);
  EXPECT_EQ(queue.Count(), 0u);
}

TEST(DataQueueTest, CapacityBoundsThePushes) {
  DRX_DataQueue<u32> queue(3);
  ASSERT_EQ(queue.IsValid(), 1);
  for (u32 i = 0; i < 3; ++i) ASSERT_EQ(queue.Push(i), 1);
  EXPECT_EQ(queue.Push(3u), 0);
  EXPECT_EQ(queue.GetCount(), 3u);
  u32 value = 0;
  ASSERT_EQ(queue.Pop(0, &value), 1);
  EXPECT_EQ(value, 0u);
  EXPECT_EQ(queue.Push(3u), 1);
  // Value 3 was refused while the queue was full and accepted after one pop, so 1, 2 and 3 are
  // left and the refused attempt must not appear as an extra 3.
  for (u32 expected = 1; expected < 4; ++expected) {
    ASSERT_EQ(queue.Pop(0, &value), 1);
    EXPECT_EQ(value, expected);
  }
  EXPECT_EQ(queue.Pop(0, &value), 0);
}

TEST(DataQueueTest, CallersMayDriveTheProtocolThemselves) {
  // The semaphore has to count the values in the list: one release for each push, one wait for
  // each pop. The hand-made push of 5 and the queue's own push of 6 must leave the same state, two
  // signals for two values.
  DRX_DataQueue<u32> queue(10);
  // Push under the mutex, then release the semaphore once.
  ASSERT_EQ(queue.GetMutex()->Lock(DRX_INFINITE), DRX_WAIT_SIGNALED);
  ASSERT_EQ(queue.GetQueue()->Push(5u), 1);
  queue.GetMutex()->Unlock();
  ASSERT_EQ(queue.GetSemaphore()->Release(), 1);
  ASSERT_EQ(queue.Push(6u), 1);

  // Drain as the view does: 0 ms waits, one pop under the mutex each.
  std::vector<u32> drained;
  while (queue.GetSemaphore()->Wait(0) == DRX_WAIT_SIGNALED) {
    u32 value = 0;
    ASSERT_EQ(queue.GetMutex()->Lock(DRX_INFINITE), DRX_WAIT_SIGNALED);
    const int popped = queue.GetQueue()->Pop(&value);
    queue.GetMutex()->Unlock();
    // A signal without a value ends the drain. The mutex is already released here, so leaving the
    // loop cannot keep it locked.
    if (!popped) break;
    drained.push_back(value);
  }
  EXPECT_EQ(drained, (std::vector<u32>{5, 6}));
}

TEST(DataQueueTest, KeepsEachProducersOrderUnderThreads) {
  constexpr u32 kProducers = 3;
  constexpr u32 kPerProducer = 20000;
  DRX_DataQueue<u32> queue(1000000);
  std::vector<std::thread> producers;
  for (u32 p = 0; p < kProducers; ++p) {
    producers.emplace_back([&, p] {
      // The producer's number sits above bit 20 and its counter below: producer 2 at step 5 pushes
      // 0x200005. The counter stays under 20000 and fits in 20 bits, and all 60000 values fit in
      // the capacity, so no push may be refused.
      for (u32 i = 0; i < kPerProducer; ++i) ASSERT_EQ(queue.Push((p << 20) | i), 1);
    });
  }
  std::vector<u32> next(kProducers, 0);
  u32 outOfOrder = 0;
  for (u32 n = 0; n < kProducers * kPerProducer; ++n) {
    u32 value = 0;
    // The main thread is the only consumer and runs while the producers push; the limit of 5000 ms
    // turns a lost value into a failure instead of an endless wait.
    ASSERT_EQ(queue.Pop(5000, &value), 1) << n;
    const u32 p = value >> 20;
    ASSERT_LT(p, kProducers);
    outOfOrder += (value & 0xFFFFF) != next[p];
    // The expectation restarts from the value just seen, so one gap is counted where it happens
    // and not again for each later value of that producer.
    next[p] = (value & 0xFFFFF) + 1;
  }
  for (auto& t : producers) t.join();
  EXPECT_EQ(outOfOrder, 0u);
  u32 value = 0;
  EXPECT_EQ(queue.Pop(0, &value), 0);
}
