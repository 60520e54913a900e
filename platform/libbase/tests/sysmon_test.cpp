// The system monitor: the three /proc readers on fixture text, the counters between two
// readings, and one live sample of the sampler thread.

#include <gtest/gtest.h>

#include "libbase/drx_sync.h"
#include "libbase/drx_sysmon.h"
#include "libbase/drx_tickcount.h"

namespace {

// Text becomes structs, and structs become counters: the parsers fill their results from literal
// text, and DRX_ComputeSysCounters takes two readings and the milliseconds between them. With
// fixed input, these tests can compare exact values. The live test runs a DRX_SystemMonitor on the
// real machine, so it checks only that samples arrive and lie in a sensible range.
constexpr const char* kStat =
    "cpu  100 5 50 800 40 3 2 0 0 0\n"
    "cpu0 50 2 25 400 20 1 1 0 0 0\n"
    "intr 12345\n";

TEST(SysMonParse, ProcStatTakesTheAggregateLine) {
  DRX_CpuTimes cpu;
  ASSERT_EQ(DRX_ParseProcStat(kStat, &cpu), 1);
  // The sum of the first line is 100+5+50+800+40+3+2 = 1000; taking off 800 idle and 40 iowait
  // leaves 160 busy. Adding the cpu0 line would count the same time twice.
  EXPECT_EQ(cpu.total, 1000u);
  EXPECT_EQ(cpu.busy, 160u);  // idle and iowait left out
  // Only per-CPU lines, or a line cut short: nothing to read.
  EXPECT_EQ(DRX_ParseProcStat("cpu0 1 2 3 4\n", &cpu), 0);
  EXPECT_EQ(DRX_ParseProcStat("cpu 1 2\n", &cpu), 0);
}

TEST(SysMonParse, MemInfoPrefersMemAvailable) {
  DRX_MemInfo mem;
  ASSERT_EQ(DRX_ParseMemInfo("MemTotal: 8000 kB\nMemFree: 1000 kB\nMemAvailable: 6000 kB\nBuffers: 100 kB\n", &mem), 1);
  EXPECT_EQ(mem.total_kb, 8000u);
  EXPECT_EQ(mem.available_kb, 6000u);
  // An old kernel without MemAvailable: free, buffers and cache.
  ASSERT_EQ(DRX_ParseMemInfo("MemTotal: 8000 kB\nMemFree: 1000 kB\nBuffers: 100 kB\nCached: 900 kB\nSwapCached: 7 kB\n", &mem), 1);
  // 1000 free + 100 buffers + 900 cached = 2000. SwapCached must not be taken for Cached, or its 7
  // kB would change the result.
  EXPECT_EQ(mem.available_kb, 2000u);
  // Without MemTotal there is nothing to measure use against, so the parse fails.
  EXPECT_EQ(DRX_ParseMemInfo("MemFree: 1000 kB\n", &mem), 0);
}

TEST(SysMonParse, WholeDisksOnly) {
  struct Case {
    const char* name;
    int whole;
  };
  // A trailing digit alone does not mark a partition: nvme0n1, mmcblk0 and nbd0 are whole disks,
  // and the first two mark partitions with p and a number. For sd, vd and xvd names, the digit
  // does mark one.
  const Case cases[] = {
      {"sda", 1},      {"sda1", 0},   {"vdb", 1},   {"vdb12", 0},    {"xvda", 1},  {"xvda1", 0},
      {"nvme0n1", 1},  {"nvme0n1p2", 0}, {"mmcblk0", 1}, {"mmcblk0p1", 0}, {"loop3", 0}, {"ram0", 0},
      {"zram0", 0},    {"sr0", 0},    {"dm-0", 0},  {"md127", 0},    {"nbd0", 1},
  };
  for (const Case& c : cases) EXPECT_EQ(DRX_IsWholeDisk(c.name), c.whole) << c.name;

  // Only sda and nvme0n1 count, giving 100+10 reads and 70+7 ms of I/O. Adding sda1 would count
  // sda's traffic twice. The nvme0n1 line also carries the extra columns of newer kernels, which
  // must not disturb the earlier ones.
  const char* stats =
      "   8       0 sda 100 0 2000 50 40 0 800 30 0 70 80\n"
      "   8       1 sda1 100 0 2000 50 40 0 800 30 0 70 80\n"
      " 259       0 nvme0n1 10 0 200 5 4 0 80 3 0 7 8 0 0 0 0 0 0\n"
      "   7       0 loop0 9 9 9 9 9 9 9 9 9 9 9\n";
  DRX_DiskTotals disk;
  ASSERT_EQ(DRX_ParseDiskStats(stats, &disk), 1);
  EXPECT_EQ(disk.disks, 2u);
  EXPECT_EQ(disk.reads, 110u);
  EXPECT_EQ(disk.read_sectors, 2200u);
  EXPECT_EQ(disk.writes, 44u);
  EXPECT_EQ(disk.write_sectors, 880u);
  EXPECT_EQ(disk.io_ms, 77u);
  EXPECT_EQ(DRX_ParseDiskStats("   8 0 sda 1 2 3\n", &disk), 0);
}

TEST(SysMonCounters, TwoReadingsOneSecondApart) {
  DRX_SysReading a, b;
  a.cpu = {100, 1000};
  b.cpu = {175, 1100};
  b.mem = {8 * 1024 * 1024, 2 * 1024 * 1024};
  a.disk.disks = b.disk.disks = 2;
  b.disk.reads = 30;
  b.disk.writes = 10;
  b.disk.read_sectors = 2048;
  b.disk.write_sectors = 1024;
  b.disk.io_ms = 500;      // of 2000 disk-ms
  b.disk.read_ms = 5000;   // more than the time there was: kept at 100
  double v[DRX_SYS_COUNTER_COUNT];
  DRX_ComputeSysCounters(a, b, 1000, v);
  // The array is captured by reference, so the same helper reads the new results after the second
  // computation.
  auto at = [&v](DRX_SysCounter c) { return v[static_cast<u32>(c)]; };
  // Busy time grew by 75 while total time grew by 100, hence 75%.
  EXPECT_DOUBLE_EQ(at(DRX_SysCounter::kCpuUsage), 75.0);
  EXPECT_DOUBLE_EQ(at(DRX_SysCounter::kMemUsage), 75.0);
  // Memory is held in kB and reported in MB: 2*1024*1024 kB is 2048 MB, a quarter of the total, so
  // use is 75%.
  EXPECT_DOUBLE_EQ(at(DRX_SysCounter::kMemFree), 2048.0);
  // Two disks over 1000 ms give 2000 disk-ms, and 500 of them is 25%. The read time would come to
  // 250% and is capped.
  EXPECT_DOUBLE_EQ(at(DRX_SysCounter::kDiskAct), 25.0);
  EXPECT_DOUBLE_EQ(at(DRX_SysCounter::kReadAct), 100.0);
  EXPECT_DOUBLE_EQ(at(DRX_SysCounter::kWriteAct), 0.0);
  // Sectors are 512 bytes, so 2048 of them in one second make 1 MB/s.
  EXPECT_DOUBLE_EQ(at(DRX_SysCounter::kReadRate), 1.0);
  EXPECT_DOUBLE_EQ(at(DRX_SysCounter::kWriteRate), 0.5);
  EXPECT_DOUBLE_EQ(at(DRX_SysCounter::kDiskRate), 1.5);
  EXPECT_DOUBLE_EQ(at(DRX_SysCounter::kDiskIops), 40.0);
  // A counter that went backwards (a disk gone) gives 0, not a huge number.
  DRX_ComputeSysCounters(b, a, 1000, v);
  EXPECT_DOUBLE_EQ(at(DRX_SysCounter::kReadIops), 0.0);
  EXPECT_DOUBLE_EQ(at(DRX_SysCounter::kCpuUsage), 0.0);
}

TEST(SysMonLive, SamplesEveryCounterWhileActive) {
  DRX_SystemMonitor monitor(50);
  double value = -1;
  EXPECT_EQ(monitor.GetLastSample("CpuUsage", &value), 0);
  EXPECT_EQ(monitor.GetProcessStatus(), DRX_SYSMON_STOPPED);
  u32 error = 0;
  ASSERT_EQ(monitor.StartProcess(0, "", &error), 1);
  EXPECT_EQ(monitor.GetProcessStatus(), DRX_SYSMON_ACTIVE);
  // Wait (bounded) for the second reading, which gives the counters that need two.
  const u64 until = DRX_GetTickCount64() + 10000;
  while (!monitor.GetLastSample("WriteIops", &value) && DRX_GetTickCount64() < until) DRX_Event().Wait(20);
  // The wait above may end by its deadline without a sample; a missing counter then fails here
  // under its own name.
  for (u32 i = 0; i < DRX_SYS_COUNTER_COUNT; ++i) {
    const char* name = DRX_GetSysCounterName(static_cast<DRX_SysCounter>(i));
    EXPECT_EQ(monitor.GetLastSample(name, &value), 1) << name;
    EXPECT_GE(value, 0.0) << name;
  }
  EXPECT_EQ(monitor.GetReportStatus(), DRX_SYSMON_REPORT_OK);
  double mem = 0;
  ASSERT_EQ(monitor.GetLastSample(DRX_SysCounter::kMemUsage, &mem), 1);
  EXPECT_LE(mem, 100.0);
  EXPECT_EQ(monitor.GetLastSample("NoSuchCounter", &value), 0);
  monitor.StopAll();
  EXPECT_EQ(monitor.GetProcessStatus(), DRX_SYSMON_STOPPED);
  EXPECT_EQ(monitor.GetLastSample("MemFree", &value), 1);  // the last samples stay
}

}  // namespace
