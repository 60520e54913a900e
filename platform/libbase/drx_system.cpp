// Process start-up settings and the host, user and process facts.

#include "libbase/drx_system.h"

#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "libbase/drx_fsutil.h"

namespace {

// Seconds from 1601-01-01 to 1970-01-01.
constexpr u64 kEpochDelta1601 = 11644473600ull;

// DRX_InitSystem, DRX_ExitSystem and DRX_IsSystemInitialized take this lock, so two starts cannot
// interleave their steps and the flag is never read halfway through one.
std::mutex g_init_mutex;              // serialises DRX_InitSystem and DRX_ExitSystem
bool g_initialized = false;           // guarded by g_init_mutex
std::atomic<u64> g_start_time{0};     // written once under g_init_mutex, read anywhere

// Wall-clock time in 100-ns units counted from 1601. The start of 1970 gives 11644473600 *
// 10000000 = 116444736000000000, and a clock set before 1970 gives 0, the value that also means no
// start time is recorded.
u64 NowAbsTime() {
  using namespace std::chrono;
  const auto since_1970 = duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count();
  if (since_1970 < 0) return 0;
  return kEpochDelta1601 * 10000000ull + static_cast<u64>(since_1970) / 100;
}

// Ignores SIGPIPE unless the program has its own handler for it.
bool IgnoreSigpipe() {
  struct sigaction current;
  if (sigaction(SIGPIPE, nullptr, &current) != 0) return false;
  // Only the default action, which would end the process, is replaced. After a first successful
  // call the handler is SIG_IGN, so a repeated call returns here.
  if (current.sa_handler != SIG_DFL) return true;
  struct sigaction ignore;
  std::memset(&ignore, 0, sizeof ignore);
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  return sigaction(SIGPIPE, &ignore, nullptr) == 0;
}

// Copies the text whole or not at all. With size 4, "abc" fits beside its terminator, while "abcd"
// leaves an empty string and gives 0. An empty text gives 0 too, which lets callers pass one to
// report that they found nothing.
int CopyOut(std::string_view text, char* buffer, u32 size) {
  if (buffer == nullptr || size == 0) return 0;
  if (text.empty() || text.size() > size - 1) {
    buffer[0] = '\0';
    return 0;
  }
  std::memcpy(buffer, text.data(), text.size());
  buffer[text.size()] = '\0';
  return 1;
}

// The password database entry of the effective user, or null; its texts live in *scratch.
const struct passwd* FindAccount(struct passwd* entry, std::vector<char>* scratch) {
  // The system's answer is only a hint and may be -1, in which case 1024 bytes are tried first.
  // ERANGE means the entry did not fit, so the buffer doubles and the lookup runs again, the last
  // time with at least 1 MiB.
  const long hint = sysconf(_SC_GETPW_R_SIZE_MAX);
  scratch->assign(hint > 0 ? static_cast<size_t>(hint) : 1024, '\0');
  struct passwd* found = nullptr;
  int rc;
  while ((rc = getpwuid_r(geteuid(), entry, scratch->data(), scratch->size(), &found)) == ERANGE &&
         scratch->size() < (1u << 20)) {
    scratch->resize(scratch->size() * 2);
  }
  // getpwuid_r returns 0 with a null result when the user has no entry, so null covers both that
  // case and a failed lookup.
  return rc == 0 ? found : nullptr;
}

}  // namespace

int DRX_InitSystem(u32 /*flags*/) {
  std::lock_guard<std::mutex> lock(g_init_mutex);
  if (!IgnoreSigpipe()) return 0;
  if (std::setlocale(LC_NUMERIC, "C") == nullptr) return 0;
  // A nonzero time is never overwritten, so even a start after DRX_ExitSystem keeps the first one.
  if (g_start_time.load() == 0) g_start_time.store(NowAbsTime());
  g_initialized = true;
  return 1;
}

void DRX_ExitSystem() {
  std::lock_guard<std::mutex> lock(g_init_mutex);
  g_initialized = false;
}

int DRX_IsSystemInitialized() {
  std::lock_guard<std::mutex> lock(g_init_mutex);
  return g_initialized ? 1 : 0;
}

u64 DRX_GetProcessStartTime() { return g_start_time.load(); }

void DRX_Sleep(u32 milliseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds)); }

namespace {

std::atomic<u64> g_physicalMemoryForTests{0};  // 0: the machine's own

}  // namespace

u64 DRX_GetPhysicalMemory() {
  const u64 given = g_physicalMemoryForTests.load(std::memory_order_relaxed);
  if (given != 0) return given;
  // sysconf gives -1 on failure, which would become a huge number as u64, so both values are
  // checked before the casts. For example, 4194304 pages of 4096 bytes give 17179869184.
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long pageSize = sysconf(_SC_PAGESIZE);
  return pages > 0 && pageSize > 0 ? static_cast<u64>(pages) * static_cast<u64>(pageSize) : 0;
}

void DRX_SetPhysicalMemoryForTests(u64 bytes) { g_physicalMemoryForTests.store(bytes, std::memory_order_relaxed); }

int DRX_GetHostName(char* buffer, u32 size) {
  char name[256];
  if (gethostname(name, sizeof name) != 0) return CopyOut({}, buffer, size);
  // A name that had to be cut may come back without a terminator, so the last byte is set before
  // the array is read as a string.
  name[sizeof name - 1] = '\0';
  return CopyOut(name, buffer, size);
}

int DRX_GetUserName(char* buffer, u32 size) {
  std::vector<char> scratch;
  struct passwd entry;
  const struct passwd* found = FindAccount(&entry, &scratch);
  if (found != nullptr && found->pw_name != nullptr && found->pw_name[0] != '\0') {
    return CopyOut(found->pw_name, buffer, size);
  }
  return CopyOut(std::to_string(static_cast<unsigned long long>(geteuid())), buffer, size);
}

u32 DRX_GetProcessId() { return static_cast<u32>(getpid()); }

u32 DRX_GetProcessUserId() { return static_cast<u32>(geteuid()); }

int DRX_GetUserDir(std::string* dir) {
  if (dir == nullptr) return 0;
  const char* env = std::getenv("HOME");
  // An empty or relative HOME is passed over, since a path built on it would depend on the working
  // directory.
  if (env != nullptr && env[0] == '/') {
    *dir = env;
    return 1;
  }
  std::vector<char> scratch;
  struct passwd entry;
  const struct passwd* found = FindAccount(&entry, &scratch);
  if (found == nullptr || found->pw_dir == nullptr || found->pw_dir[0] != '/') return 0;
  *dir = found->pw_dir;
  return 1;
}

int DRX_GetUserDir(char* buffer, u32 size) {
  std::string dir;
  if (!DRX_GetUserDir(&dir)) dir.clear();
  return CopyOut(dir, buffer, size);
}

int DRX_GetSystemDisk(char* buffer, u32 size) { return CopyOut("/", buffer, size); }

// umask sets the new mask and returns the old one, so one call both saves and replaces it.
// ForgetUmask has to follow the change; a mask read again before it would be the old one.
DRX_FileMask::DRX_FileMask(u32 mask) : earlier_(static_cast<u32>(::umask(static_cast<mode_t>(mask & 0777)))) {
  drx_fs::ForgetUmask();
}

// Puts back the mask its own constructor found, so nested objects must go in the reverse order of
// their creation, as scoped ones do.
DRX_FileMask::~DRX_FileMask() {
  ::umask(static_cast<mode_t>(earlier_));
  drx_fs::ForgetUmask();
}
