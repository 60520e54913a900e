// DRX_SystemMonitor: the readers of /proc/stat, /proc/meminfo and /proc/diskstats, the
// counters computed from two readings, and the sampler thread.

#include "libbase/drx_sysmon.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <sstream>
#include <vector>

#include "libbase/drx_file.h"
#include "libbase/drx_tickcount.h"

namespace {

// Indexed by the value of DRX_SysCounter, so the order must be that of the enum; the assertion
// below checks only the number of names.
constexpr const char* kCounterNames[] = {
    "CpuUsage", "MemUsage", "MemFree",  "DiskAct",  "ReadAct",  "WriteAct",
    "DiskRate", "ReadRate", "WriteRate", "DiskIops", "ReadIops", "WriteIops",
};
static_assert(sizeof kCounterNames / sizeof kCounterNames[0] == DRX_SYS_COUNTER_COUNT);

// rfind from position 0 can match only at the start, so the rest of the text is not searched.
bool StartsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

// The share of `part` in `whole`, as a percentage within 0 to 100.
double Percent(double part, double whole) {
  // A whole of 0 is normal here: the first sample is compared with itself, so its differences and
  // elapsed time are 0.
  if (whole <= 0) return 0;
  return std::clamp(part * 100.0 / whole, 0.0, 100.0);
}

// after - before, or 0 when the counter went backwards.
u64 Delta(u64 before, u64 after) { return after >= before ? after - before : 0; }

}  // namespace

const char* DRX_GetSysCounterName(DRX_SysCounter counter) {
  const u32 index = static_cast<u32>(counter);
  return index < DRX_SYS_COUNTER_COUNT ? kCounterNames[index] : "";
}

int DRX_ParseProcStat(const std::string& text, DRX_CpuTimes* out) {
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string name;
    fields >> name;
    // Only the line for all processors together is named exactly "cpu"; "cpu0", "cpu1" and so on
    // are its parts.
    if (name != "cpu") continue;
    // user nice system idle iowait irq softirq steal (guest time is already in user).
    u64 values[8] = {};
    int count = 0;
    while (count < 8 && fields >> values[count]) ++count;
    // The first four numbers reach up to idle, without which no load can be told; later ones that
    // are absent count as 0.
    if (count < 4) return 0;
    u64 total = 0;
    for (int i = 0; i < count; ++i) total += values[i];
    // Waiting for I/O counts as idle. With "cpu 100 0 50 800 50" the total is 1000, idle is 850
    // and busy is 150.
    const u64 idle = values[3] + values[4];
    out->total = total;
    out->busy = total - idle;
    return 1;
  }
  return 0;
}

int DRX_ParseMemInfo(const std::string& text, DRX_MemInfo* out) {
  std::istringstream lines(text);
  std::string line;
  u64 total = 0, available = 0, free = 0, buffers = 0, cached = 0;
  bool haveAvailable = false;
  struct Row {
    const char* key;
    u64* value;
  };
  const Row rows[] = {{"MemTotal:", &total}, {"MemAvailable:", &available}, {"MemFree:", &free},
                      {"Buffers:", &buffers}, {"Cached:", &cached}};
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string key;
    u64 value = 0;
    // Lines without a number after the key are passed over, not treated as errors.
    if (!(fields >> key >> value)) continue;
    for (const Row& row : rows) {
      if (key != row.key) continue;
      *row.value = value;
      // Kept apart from the value, so a reported MemAvailable of 0 is used and does not fall back
      // to the estimate.
      if (row.value == &available) haveAvailable = true;
    }
  }
  if (total == 0) return 0;
  out->total_kb = total;
  // Without MemAvailable, free 200, buffers 50 and cached 300 give 550. The cap at the total keeps
  // the unsigned total_kb - available_kb in DRX_ComputeSysCounters from wrapping.
  out->available_kb = std::min(total, haveAvailable ? available : free + buffers + cached);
  return 1;
}

// The totals add up whole disks only: a request to a partition is also counted for its disk and
// would appear twice.
int DRX_IsWholeDisk(const std::string& name) {
  // "dm-" and "md" devices pass their requests on to underlying disks, so they would be counted
  // twice as well.
  for (const char* skipped : {"loop", "ram", "zram", "sr", "fd", "dm-", "md"}) {
    if (StartsWith(name, skipped)) return 0;
  }
  if (name.empty() || !std::isdigit(static_cast<unsigned char>(name.back()))) return 1;
  // "nvme0n1p2", "mmcblk0p1": a digit, "p" and the partition number.
  size_t end = name.size();
  while (end > 0 && std::isdigit(static_cast<unsigned char>(name[end - 1]))) --end;
  // For "nvme0n1p2" the cut leaves "nvme0n1p", a "p" after a digit: a partition. For "nvme0n1" it
  // leaves "nvme0n", which is not, and the name goes on to the last return as a whole disk.
  if (end >= 2 && name[end - 1] == 'p' && std::isdigit(static_cast<unsigned char>(name[end - 2]))) return 0;
  // "sda1", "vdb2", "xvda1", "hda3": the classic names end in a letter, their partitions
  // in the number.
  for (const char* classic : {"sd", "vd", "xvd", "hd"}) {
    if (StartsWith(name, classic)) return 0;
  }
  return 1;
}

int DRX_ParseDiskStats(const std::string& text, DRX_DiskTotals* out) {
  // Gathered in a local, so *out stays untouched when a line turns out too short.
  DRX_DiskTotals totals;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    u64 major = 0, minor = 0;
    std::string name;
    if (!(fields >> major >> minor >> name)) continue;
    if (!DRX_IsWholeDisk(name)) continue;
    // reads, merged, sectors, ms; writes, merged, sectors, ms; in flight, io ms.
    u64 v[10] = {};
    for (u64& value : v) {
      // One disk with fewer than ten numbers fails the whole text; numbers after the tenth are
      // ignored.
      if (!(fields >> value)) return 0;
    }
    ++totals.disks;
    totals.reads += v[0];
    totals.read_sectors += v[2];
    totals.read_ms += v[3];
    totals.writes += v[4];
    totals.write_sectors += v[6];
    totals.write_ms += v[7];
    // v[8], the requests in flight, is a momentary level and not a running count, so it is not
    // summed.
    totals.io_ms += v[9];
  }
  *out = totals;
  return 1;
}

void DRX_ComputeSysCounters(const DRX_SysReading& before, const DRX_SysReading& after, u64 elapsedMs,
                            double values[DRX_SYS_COUNTER_COUNT]) {
  auto set = [values](DRX_SysCounter counter, double value) { values[static_cast<u32>(counter)] = value; };
  set(DRX_SysCounter::kCpuUsage,
      Percent(static_cast<double>(Delta(before.cpu.busy, after.cpu.busy)),
              static_cast<double>(Delta(before.cpu.total, after.cpu.total))));
  // Memory is a level, not a counter, so only the later reading matters.
  const DRX_MemInfo& mem = after.mem;
  set(DRX_SysCounter::kMemUsage, Percent(static_cast<double>(mem.total_kb - mem.available_kb), static_cast<double>(mem.total_kb)));
  set(DRX_SysCounter::kMemFree, static_cast<double>(mem.available_kb) / 1024.0);

  // Read and write times add up over overlapping requests and can exceed the elapsed time; Percent
  // then holds them at 100.
  const DRX_DiskTotals& a = before.disk;
  const DRX_DiskTotals& b = after.disk;
  // Time is shared out over the disks: two disks busy half the time each are 50% busy.
  const double diskMs = static_cast<double>(elapsedMs) * std::max<u32>(b.disks, 1);
  set(DRX_SysCounter::kDiskAct, Percent(static_cast<double>(Delta(a.io_ms, b.io_ms)), diskMs));
  set(DRX_SysCounter::kReadAct, Percent(static_cast<double>(Delta(a.read_ms, b.read_ms)), diskMs));
  set(DRX_SysCounter::kWriteAct, Percent(static_cast<double>(Delta(a.write_ms, b.write_ms)), diskMs));
  const double seconds = elapsedMs > 0 ? static_cast<double>(elapsedMs) / 1000.0 : 0;
  auto perSecond = [seconds](u64 count) { return seconds > 0 ? static_cast<double>(count) / seconds : 0.0; };
  // Transfer rates in MB per second, as the status record carries them.
  constexpr double kBytesPerMb = 1048576.0;
  // The kernel counts sectors of 512 bytes here whatever the disk's own sector size. 4096 sectors
  // in 2000 ms are 2097152 bytes in 2 seconds, a rate of 1.0.
  const double readMb = perSecond(Delta(a.read_sectors, b.read_sectors) * 512) / kBytesPerMb;
  const double writeMb = perSecond(Delta(a.write_sectors, b.write_sectors) * 512) / kBytesPerMb;
  set(DRX_SysCounter::kReadRate, readMb);
  set(DRX_SysCounter::kWriteRate, writeMb);
  set(DRX_SysCounter::kDiskRate, readMb + writeMb);
  const double readOps = perSecond(Delta(a.reads, b.reads));
  const double writeOps = perSecond(Delta(a.writes, b.writes));
  set(DRX_SysCounter::kReadIops, readOps);
  set(DRX_SysCounter::kWriteIops, writeOps);
  set(DRX_SysCounter::kDiskIops, readOps + writeOps);
}

// At least 10 ms, so an interval of 0 cannot make the sampler loop without pause.
DRX_SystemMonitor::DRX_SystemMonitor(u32 intervalMs) : interval_ms_(std::max<u32>(intervalMs, 10)) {}

DRX_SystemMonitor::~DRX_SystemMonitor() { StopAll(); }

int DRX_SystemMonitor::StartProcess(u32 /*flags*/, const char* /*name*/, u32* error) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Cleared before the start, so values of an earlier run are not handed out as new ones.
    std::fill(std::begin(have_), std::end(have_), false);
    std::fill(std::begin(values_), std::end(values_), 0.0);
  }
  report_.store(DRX_SYSMON_REPORT_NONE);
  if (!Lock(error)) return 0;
  status_.store(DRX_SYSMON_ACTIVE);
  return 1;
}

int DRX_SystemMonitor::StopAll() {
  Unlock(__FILE__);
  status_.store(DRX_SYSMON_STOPPED);
  return 1;
}

int DRX_SystemMonitor::GetLastSample(DRX_SysCounter counter, double* value) const {
  *value = 0;
  const u32 index = static_cast<u32>(counter);
  if (index >= DRX_SYS_COUNTER_COUNT) return 0;
  std::lock_guard<std::mutex> lock(mutex_);
  // Until a second reading has come, only the two memory counters have a value; the caller gets 0
  // and a zeroed *value.
  if (!have_[index]) return 0;
  *value = values_[index];
  return 1;
}

int DRX_SystemMonitor::GetLastSample(const char* name, double* value) const {
  for (u32 i = 0; i < DRX_SYS_COUNTER_COUNT; ++i) {
    // The match is exact, including case; a null name ends like an unknown one.
    if (name != nullptr && std::strcmp(name, kCounterNames[i]) == 0) {
      return GetLastSample(static_cast<DRX_SysCounter>(i), value);
    }
  }
  *value = 0;
  return 0;
}

int DRX_SystemMonitor::Read(DRX_SysReading* reading) {
  std::string text;
  if (!DRX_ReadWholeFile("/proc/stat", &text) || !DRX_ParseProcStat(text, &reading->cpu)) return 0;
  if (!DRX_ReadWholeFile("/proc/meminfo", &text) || !DRX_ParseMemInfo(text, &reading->mem)) return 0;
  // A machine without block devices (some containers) still has CPU and memory.
  reading->disk = DRX_DiskTotals();
  // The result is not checked: a failed parse leaves the zeros set above, and the reading still
  // counts.
  if (DRX_ReadWholeFile("/proc/diskstats", &text)) DRX_ParseDiskStats(text, &reading->disk);
  return 1;
}

u32 DRX_SystemMonitor::ThreadFunc() {
  DRX_SysReading before;
  bool haveBefore = false;
  u64 beforeTick = 0;
  do {
    DRX_SysReading now;
    // Taken before the files are read, so the elapsed time runs from the start of one reading to
    // the start of the next.
    const u64 tick = DRX_GetTickCount64();
    if (!Read(&now)) {
      report_.store(DRX_SYSMON_REPORT_FAILED);
      // The next good reading starts afresh as a first one. Values already published stay
      // available meanwhile; only the report tells of the failure.
      haveBefore = false;
      // In a do-while loop this jumps to the condition, so the wait and the check for a stop still
      // take place.
      continue;
    }
    double values[DRX_SYS_COUNTER_COUNT] = {};
    // A first reading is compared with itself over 0 ms, which gives correct memory values and
    // zeros for the rest.
    DRX_ComputeSysCounters(haveBefore ? before : now, now, haveBefore ? tick - beforeTick : 0, values);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      for (u32 i = 0; i < DRX_SYS_COUNTER_COUNT; ++i) {
        // Memory is known at once; the rest needs two readings.
        const bool instant = i == static_cast<u32>(DRX_SysCounter::kMemUsage) || i == static_cast<u32>(DRX_SysCounter::kMemFree);
        // Skipping leaves have_ unset at the start, and after a failed reading keeps the last real
        // rates instead of overwriting them with those zeros.
        if (!haveBefore && !instant) continue;
        values_[i] = values[i];
        have_[i] = true;
      }
    }
    report_.store(DRX_SYSMON_REPORT_OK);
    before = now;
    beforeTick = tick;
    haveBefore = true;
  } while (GetStopEvent()->Wait(interval_ms_) != DRX_WAIT_SIGNALED);
  return 0;
}
