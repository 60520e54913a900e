// DRX_SystemMonitor: the machine's load as the server's status requests show it. A thread
// reads /proc/stat, /proc/meminfo and /proc/diskstats once a second and keeps the latest
// value of each counter (CPU, memory, disk activity, throughput and operations per second).
// The readers of the three files are pure functions, tested on fixture text.
#pragma once

#include <atomic>
#include <mutex>
#include <string>

#include "libbase/drx_thread.h"
#include "libbase/drx_types.h"

// The counters, in the order a status record lists them.
enum class DRX_SysCounter : u32 {
  kCpuUsage,   // percent of CPU time busy
  kMemUsage,   // percent of memory in use (not available)
  kMemFree,    // memory available, MiB
  kDiskAct,    // percent of time the disks were busy
  kReadAct,    // percent of time spent reading
  kWriteAct,   // percent of time spent writing
  kDiskRate,   // MB per second read and written
  kReadRate,
  kWriteRate,
  kDiskIops,   // operations per second read and written
  kReadIops,
  kWriteIops,
  kCount
};
inline constexpr u32 DRX_SYS_COUNTER_COUNT = static_cast<u32>(DRX_SysCounter::kCount);

// The counter's record name ("CpuUsage", ...); "" for kCount.
const char* DRX_GetSysCounterName(DRX_SysCounter counter);

// CPU time from the "cpu" line of /proc/stat, in clock ticks.
struct DRX_CpuTimes {
  u64 busy = 0;   // everything but idle and iowait
  u64 total = 0;
};
// 0 when the text has no complete aggregate "cpu" line.
int DRX_ParseProcStat(const std::string& text, DRX_CpuTimes* out);

// From /proc/meminfo, in KiB. MemAvailable is used where the kernel gives it; else free,
// buffers and cache together.
struct DRX_MemInfo {
  u64 total_kb = 0;
  u64 available_kb = 0;
};
// 0 when MemTotal is missing or 0.
int DRX_ParseMemInfo(const std::string& text, DRX_MemInfo* out);

// Sums of /proc/diskstats over the whole disks (partitions and loop, RAM, optical,
// device-mapper and software RAID devices are left out, so nothing counts twice).
struct DRX_DiskTotals {
  u32 disks = 0;
  u64 reads = 0;
  u64 read_sectors = 0;  // 512-byte units
  u64 read_ms = 0;
  u64 writes = 0;
  u64 write_sectors = 0;
  u64 write_ms = 0;
  u64 io_ms = 0;  // time with at least one request in flight
};
// 0 when a line of a counted disk is malformed; a text without disks gives 1 and zeros.
int DRX_ParseDiskStats(const std::string& text, DRX_DiskTotals* out);
// 1 for a device name that is a whole disk as DRX_ParseDiskStats counts them.
int DRX_IsWholeDisk(const std::string& name);

// One reading of the three files.
struct DRX_SysReading {
  DRX_CpuTimes cpu;
  DRX_MemInfo mem;
  DRX_DiskTotals disk;
};
// The counters between two readings `elapsedMs` apart (values[i] for counter i). Percentages
// are kept within 0 to 100; a counter that went backwards (a disk removed) gives 0.
void DRX_ComputeSysCounters(const DRX_SysReading& before, const DRX_SysReading& after, u64 elapsedMs,
                            double values[DRX_SYS_COUNTER_COUNT]);

// Process states of the monitor.
inline constexpr u32 DRX_SYSMON_STOPPED = 10;
inline constexpr u32 DRX_SYSMON_ACTIVE = 11;
// Report states: no reading yet, the last reading worked, the last reading failed.
inline constexpr u32 DRX_SYSMON_REPORT_NONE = 10;
inline constexpr u32 DRX_SYSMON_REPORT_OK = 1;
inline constexpr u32 DRX_SYSMON_REPORT_FAILED = 0;

class DRX_SystemMonitor : public DRX_ThreadObj {
 public:
  // intervalMs: time between two readings (the server uses 1000).
  explicit DRX_SystemMonitor(u32 intervalMs = 1000);
  ~DRX_SystemMonitor() override;
  DRX_SystemMonitor(const DRX_SystemMonitor&) = delete;
  DRX_SystemMonitor& operator=(const DRX_SystemMonitor&) = delete;

  // Starts the sampler (flags and name are accepted for the callers' sake and not used);
  // earlier samples are forgotten. 0 with *error when the thread cannot start.
  int StartProcess(u32 flags, const char* name, u32* error);
  // Stops the sampler and waits for it; the samples stay readable. 1.
  int StopAll();
  // DRX_SYSMON_ACTIVE while sampling, else DRX_SYSMON_STOPPED.
  u32 GetProcessStatus() const { return status_.load(); }
  // One of the DRX_SYSMON_REPORT_ states.
  u32 GetReportStatus() const { return report_.load(); }
  // The latest sample of the counter named `name`: 1, or 0 (*value 0) when there is no such
  // counter or it has no sample yet. Any thread.
  int GetLastSample(const char* name, double* value) const;
  int GetLastSample(DRX_SysCounter counter, double* value) const;

  u32 ThreadFunc() override;

 private:
  // Reads the three files; 0 when /proc/stat or /proc/meminfo cannot be read.
  static int Read(DRX_SysReading* reading);

  const u32 interval_ms_;
  std::atomic<u32> status_{DRX_SYSMON_STOPPED};
  std::atomic<u32> report_{DRX_SYSMON_REPORT_NONE};
  mutable std::mutex mutex_;
  double values_[DRX_SYS_COUNTER_COUNT] = {};  // guarded by mutex_
  bool have_[DRX_SYS_COUNTER_COUNT] = {};      // guarded by mutex_
};
