// DRX_JudgeDirHolds and its parts (see drx_lockholders.h). Everything is read from /proc,
// which asks no file system: the locks of an inode come from /proc/locks and the
// descriptors' fdinfo, both of which name it by its super block's device and inode number
// ("fe:00:19"). Only the directories a shared holder locks exclusively are opened, through
// the holder's own descriptor, once its path shows that they may lie below. Every read of a
// process's file counts against the judgement's bound (ProcLook). Where that bound cuts the
// look short and an exclusive lock is not accounted for, the directory's tree is read (its
// directories only, within a bound of its own: TreeWalk) to tell whether the lock may be a
// run's root below it.

#include "libbase/drx_lockholders.h"

#include <acl/libacl.h>
#include <dirent.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/acl.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "libbase/drx_errors.h"
#include "libbase/drx_faults.h"
#include "libbase/drx_file.h"
#include "libbase/drx_fsutil.h"
#include "libbase/drx_text.h"

namespace {

using drx_fs::UniqueFd;

constexpr unsigned kWrite = 2;
constexpr unsigned kSearch = 1;
// How many parents the walk from a held directory climbs before it gives up.
constexpr int kMaxDepth = 4096;

// The whitespace-separated words of a line.
std::vector<std::string_view> Words(std::string_view line) {
  std::vector<std::string_view> words;
  size_t at = 0;
  while (at < line.size()) {
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
    const size_t start = at;
    while (at < line.size() && line[at] != ' ' && line[at] != '\t') ++at;
    if (at > start) words.push_back(line.substr(start, at - start));
  }
  return words;
}

// Calls `each` for every line of `text`.
template <typename Each>
void ForEachLine(std::string_view text, Each each) {
  while (!text.empty()) {
    const size_t end = text.find('\n');
    each(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
}

// One granted flock lock as /proc/locks and fdinfo show it:
// "1: FLOCK  ADVISORY  WRITE 123 fe:00:19 0 EOF" (fdinfo puts "lock:" before it; a waiter
// shows "->" before FLOCK).
struct FlockLine {
  std::string_view key;  // "<major>:<minor>:<inode>"
  int mode = 0;          // 1 shared, 2 exclusive, 0 a mode this reader does not know
  u32 taker = 0;         // the process that took it (it may have ended since), 0 when unknown
};

int ParseFlockLine(std::string_view line, FlockLine* out) {
  const std::vector<std::string_view> words = Words(line);
  const auto flock = std::find(words.begin(), words.end(), "FLOCK");
  if (flock == words.end() || std::find(words.begin(), flock, "->") != flock) return 0;
  *out = FlockLine();
  for (auto word = flock + 1; word != words.end(); ++word) {
    if (*word == "WRITE") out->mode = 2;
    if (*word == "READ") out->mode = 1;
    if (std::count(word->begin(), word->end(), ':') == 2) {
      out->key = *word;
      if (!DRX_ParseU32(*(word - 1), &out->taker)) out->taker = 0;
      return 1;
    }
  }
  return 0;
}

// The key the kernel's lock lists give the inode of the open `fd`: the device of its super
// block (from the mount the descriptor is on, as /proc/self/mountinfo names it; that differs
// from st_dev on some file systems) and its inode number.
std::string KernelKey(int fd, const struct stat& st) {
  u32 major = ::major(st.st_dev), minor = ::minor(st.st_dev);
  std::string info, mounts;
  std::string mountId;
  if (DRX_ReadWholeFile(("/proc/self/fdinfo/" + std::to_string(fd)).c_str(), &info, 1 << 20)) {
    ForEachLine(info, [&](std::string_view line) {
      const std::vector<std::string_view> words = Words(line);
      if (words.size() == 2 && words[0] == "mnt_id:") mountId = std::string(words[1]);
    });
  }
  if (!mountId.empty() && DRX_ReadWholeFile("/proc/self/mountinfo", &mounts, 64 << 20)) {
    ForEachLine(mounts, [&](std::string_view line) {
      const std::vector<std::string_view> words = Words(line);
      if (words.size() < 3 || words[0] != mountId) return;
      const size_t colon = words[2].find(':');
      u32 a = 0, b = 0;
      if (colon != std::string_view::npos && DRX_ParseU32(words[2].substr(0, colon), &a) &&
          DRX_ParseU32(words[2].substr(colon + 1), &b)) {
        major = a;
        minor = b;
      }
    });
  }
  char key[64];
  std::snprintf(key, sizeof key, "%02x:%02x:%llu", major, minor, static_cast<unsigned long long>(st.st_ino));
  return key;
}

// The processes /proc lists now; 0 when it cannot be read.
int ProcessIds(std::vector<u32>* pids) {
  pids->clear();
  DIR* stream = ::opendir("/proc");
  if (stream == nullptr) return 0;
  while (const dirent* entry = ::readdir(stream)) {
    u32 pid = 0;
    if (DRX_ParseU32(entry->d_name, &pid)) pids->push_back(pid);
  }
  ::closedir(stream);
  return 1;
}

// One descriptor that holds a flock lock.
struct FdHold {
  u32 pid;
  u32 fd;
  int mode;  // as FlockLine
  std::string key;
};

// The reading of one judgement: how many files of /proc it may still read.
class ProcLook {
 public:
  explicit ProcLook(u32 bound) : left_(bound) {}
  // 1 when one more file may be read (and counts it); 0 once the bound is reached.
  bool Take() {
    if (left_ == 0) {
      cutShort_ = true;
      return false;
    }
    --left_;
    ++files_;
    return true;
  }
  bool CutShort() const { return cutShort_; }
  u32 Files() const { return files_; }

 private:
  u32 left_;
  u32 files_ = 0;
  bool cutShort_ = false;
};

// Whether an error of reading a process's file says the process is gone (it ended meanwhile).
bool ProcessGone(int code) { return code == ENOENT || code == ESRCH; }

// The flock locks the descriptors of process `pid` hold, as its fdinfo shows them, each
// descriptor read once into a buffer: the lock lines come right after the four lines every
// fdinfo begins with. 1 when every descriptor was read (a process that is gone has none);
// 0 with *hidden when descriptors of a process that is there could not be read, or without
// it when `look` reached its bound first.
int HoldsOf(u32 pid, ProcLook* look, std::vector<FdHold>* holds, bool* hidden) {
  holds->clear();
  const std::string dir = "/proc/" + std::to_string(pid) + "/fdinfo";
  DIR* stream = ::opendir(dir.c_str());
  if (stream == nullptr) {
    *hidden = !ProcessGone(errno);
    return *hidden ? 0 : 1;
  }
  char buffer[8192];
  int whole = 1;
  while (const dirent* entry = ::readdir(stream)) {
    u32 fd = 0;
    if (!DRX_ParseU32(entry->d_name, &fd)) continue;
    if (!look->Take()) {
      whole = 0;
      break;
    }
    int code = drx_fs::Fault(DRX_FaultPoint::kProcRead, dir);
    UniqueFd info(code != 0 ? -1 : ::openat(::dirfd(stream), entry->d_name, O_RDONLY | O_CLOEXEC));
    const ssize_t got = code != 0 ? -1 : info.Valid() ? ::read(info.Get(), buffer, sizeof buffer) : -1;
    if (got < 0 && code == 0) code = errno;
    if (got < 0 && !ProcessGone(code) && code != EBADF) {
      // EBADF/ENOENT: the descriptor was closed meanwhile.
      *hidden = true;
      whole = 0;
      break;
    }
    if (got <= 0) continue;
    const std::string_view text(buffer, static_cast<size_t>(got));
    if (text.find("\nlock:") == std::string_view::npos) continue;
    ForEachLine(text, [&](std::string_view line) {
      FlockLine lock;
      if (line.rfind("lock:", 0) == 0 && ParseFlockLine(line, &lock)) {
        holds->push_back({pid, fd, lock.mode, std::string(lock.key)});
      }
    });
  }
  ::closedir(stream);
  return whole;
}

// Whether a hold of `mode` (as FlockLine) keeps out a request that is exclusive or not; a
// mode this reader does not know does.
bool Conflicts(int mode, bool exclusiveWanted) { return exclusiveWanted || mode != 1; }

// What /proc/locks shows of the locks of `key` that keep the request out, and of the
// exclusive locks of every file.
struct KeyLocks {
  bool whole = false;      // the file was read to its end (within its bound)
  bool any = false;        // such a lock is there
  bool notExclusive = false;  // one of them is shared, or of a mode this reader does not know
  std::vector<u32> takers;    // the processes that took them (some may have ended)
  // The exclusive locks (and those of a mode this reader does not know) of `key` and of every
  // other file, as (key, taker): a run holds its root so.
  std::vector<std::pair<std::string, u32>> exclusive;
};

// Reads /proc/locks a block at a time, up to 16 MiB (some 250,000 locks): other users' locks
// make it long. What it shows decides against a run only where the look at the holders is cut
// short (an exclusive lock not found with a process that holds it).
KeyLocks LocksOf(const std::string& key, bool exclusiveWanted) {
  constexpr size_t kMaxBytes = 16u << 20;
  KeyLocks found;
  if (drx_fs::Fault(DRX_FaultPoint::kProcRead, "/proc/locks") != 0) return found;
  UniqueFd file(::open("/proc/locks", O_RDONLY | O_CLOEXEC));
  if (!file.Valid()) return found;
  std::string pending;
  std::vector<char> block(64 << 10);
  size_t total = 0;
  const auto take = [&](std::string_view line) {
    FlockLine lock;
    if (!ParseFlockLine(line, &lock)) return;
    if (lock.mode != 1) found.exclusive.emplace_back(std::string(lock.key), lock.taker);
    if (lock.key != key || !Conflicts(lock.mode, exclusiveWanted)) return;
    found.any = true;
    found.notExclusive = found.notExclusive || lock.mode != 2;
    if (lock.taker != 0) found.takers.push_back(lock.taker);
  };
  for (;;) {
    const ssize_t got = ::read(file.Get(), block.data(), block.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return found;
    if (got == 0) break;
    total += static_cast<size_t>(got);
    if (total > kMaxBytes) return found;
    pending.append(block.data(), static_cast<size_t>(got));
    const size_t end = pending.rfind('\n');
    if (end == std::string::npos) continue;
    ForEachLine(std::string_view(pending).substr(0, end), take);
    pending.erase(0, end + 1);
  }
  ForEachLine(pending, take);
  found.whole = true;
  return found;
}

std::string ProcFd(u32 pid, u32 fd) { return "/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd); }

// The path the holder's descriptor names (in the holder's mounts); empty when unknown.
std::string HeldPath(u32 pid, u32 fd) {
  char buffer[8192];
  const ssize_t length = ::readlink(ProcFd(pid, fd).c_str(), buffer, sizeof buffer);
  return length > 0 && static_cast<size_t>(length) < sizeof buffer ? std::string(buffer, static_cast<size_t>(length))
                                                                    : std::string();
}

// 1 when `path` may lie below `above` by their texts (or either is unknown); the walk
// through ".." decides.
bool MayLieBelow(const std::string& path, const std::string& above) {
  if (path.empty() || above.empty()) return true;
  if (above == "/") return path.size() > 1 && path[0] == '/';
  return path.size() > above.size() + 1 && path.compare(0, above.size(), above) == 0 && path[above.size()] == '/';
}

// 1 when the open directory `fd` lies below the directory `dir` (by device and inode); each
// parent opened counts against `look`.
bool LiesBelow(int fd, const struct stat& dir, ProcLook* look) {
  UniqueFd current(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
  struct stat here {};
  if (!current.Valid() || ::fstat(current.Get(), &here) != 0) return false;
  for (int depth = 0; depth < kMaxDepth && look->Take(); ++depth) {
    UniqueFd parent(::openat(current.Get(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat up {};
    if (!parent.Valid() || ::fstat(parent.Get(), &up) != 0) return false;
    if (up.st_dev == dir.st_dev && up.st_ino == dir.st_ino) return true;
    if (up.st_dev == here.st_dev && up.st_ino == here.st_ino) return false;  // the top
    here = up;
    current = std::move(parent);
  }
  return false;
}

// 1 when process `pid`, whose flock locks are `holds`, holds exclusively a directory below
// `dir` that `creds` may write. `heldAs`: the paths under which the holder reaches `dir`, to
// pass over at once what lies elsewhere.
bool HoldsWritableBelow(u32 pid, const std::vector<FdHold>& holds, const DRX_ProcessCreds& creds,
                        const struct stat& dir, const std::vector<std::string>& heldAs, ProcLook* look) {
  for (const FdHold& hold : holds) {
    if (hold.mode == 1) continue;
    if (!look->Take()) return false;
    const std::string path = HeldPath(pid, hold.fd);
    if (!std::any_of(heldAs.begin(), heldAs.end(), [&](const std::string& above) { return MayLieBelow(path, above); })) {
      continue;
    }
    UniqueFd held(::open(ProcFd(pid, hold.fd).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK));
    if (!held.Valid()) continue;
    if (LiesBelow(held.Get(), dir, look) && DRX_HolderMayWriteDir(held.Get(), creds)) return true;
  }
  return false;
}

bool InGroup(const DRX_ProcessCreds& creds, u32 gid) {
  return creds.gid == gid || std::find(creds.groups.begin(), creds.groups.end(), gid) != creds.groups.end();
}

bool Grants(unsigned permissions) { return (permissions & (kWrite | kSearch)) == (kWrite | kSearch); }

// The bits of one ACL entry (read 4, write 2, search 1).
unsigned EntryBits(acl_entry_t entry) {
  acl_permset_t set = nullptr;
  if (acl_get_permset(entry, &set) != 0) return 7;
  return (acl_get_perm(set, ACL_READ) == 1 ? 4u : 0u) | (acl_get_perm(set, ACL_WRITE) == 1 ? kWrite : 0u) |
         (acl_get_perm(set, ACL_EXECUTE) == 1 ? kSearch : 0u);
}

// The access check of POSIX.1e over an access ACL.
bool AclGrants(acl_t acl, const struct stat& st, const DRX_ProcessCreds& creds) {
  unsigned owner = 0, other = 0, mask = 7;
  bool named = false;
  unsigned namedBits = 0;
  std::vector<std::pair<u32, unsigned>> groups;  // (group, bits)
  acl_entry_t entry = nullptr;
  for (int which = ACL_FIRST_ENTRY; acl_get_entry(acl, which, &entry) == 1; which = ACL_NEXT_ENTRY) {
    acl_tag_t tag = ACL_UNDEFINED_TAG;
    if (acl_get_tag_type(entry, &tag) != 0) return true;
    const unsigned bits = EntryBits(entry);
    if (tag == ACL_USER_OBJ) owner = bits;
    if (tag == ACL_OTHER) other = bits;
    if (tag == ACL_MASK) mask = bits;
    if (tag == ACL_GROUP_OBJ) groups.emplace_back(static_cast<u32>(st.st_gid), bits);
    if (tag == ACL_USER || tag == ACL_GROUP) {
      void* qualifier = acl_get_qualifier(entry);
      if (qualifier == nullptr) return true;
      const u32 id = tag == ACL_USER ? static_cast<u32>(*static_cast<uid_t*>(qualifier))
                                     : static_cast<u32>(*static_cast<gid_t*>(qualifier));
      acl_free(qualifier);
      if (tag == ACL_USER && id == creds.uid) {
        named = true;
        namedBits = bits;
      }
      if (tag == ACL_GROUP) groups.emplace_back(id, bits);
    }
  }
  if (creds.uid == static_cast<u32>(st.st_uid)) return Grants(owner);
  if (named) return Grants(namedBits & mask);
  bool member = false;
  for (const auto& [gid, bits] : groups) {
    if (!InGroup(creds, gid)) continue;
    member = true;
    if (Grants(bits & mask)) return true;
  }
  return member ? false : Grants(other);
}

// The ids of a status line ("Uid:\t1000\t1000\t1000\t1000"): real, effective, saved, file system.
bool StatusIds(std::string_view line, std::string_view label, std::vector<u32>* ids) {
  const std::vector<std::string_view> words = Words(line);
  if (words.empty() || words[0] != label) return false;
  ids->clear();
  for (size_t i = 1; i < words.size(); ++i) {
    u32 id = 0;
    if (!DRX_ParseU32(words[i], &id)) return false;
    ids->push_back(id);
  }
  return true;
}

// 1 when this process sees every process of the machine: it lives in the first PID namespace
// (the kernel gives that one a fixed inode number, PROC_PID_INIT_INO), and the kernel shows
// flock locks in fdinfo (Linux 4.1 and later; looked at once, on a lock of our own).
bool SeesEveryProcess() {
  static const bool sees = [] {
    constexpr ino_t kInitialPidNamespace = 0xEFFFFFFCu;
    struct stat ns {};
    if (::stat("/proc/self/ns/pid", &ns) != 0 || ns.st_ino != kInitialPidNamespace) return false;
    UniqueFd probe(static_cast<int>(::syscall(SYS_memfd_create, "corvantile-lock-probe", MFD_CLOEXEC)));
    if (!probe.Valid() || ::flock(probe.Get(), LOCK_SH | LOCK_NB) != 0) return false;
    std::string info;
    if (!DRX_ReadWholeFile(("/proc/self/fdinfo/" + std::to_string(probe.Get())).c_str(), &info, 1 << 20)) return false;
    bool shown = false;
    ForEachLine(info, [&shown](std::string_view line) {
      FlockLine lock;
      shown = shown || (line.rfind("lock:", 0) == 0 && ParseFlockLine(line, &lock));
    });
    return shown;
  }();
  return sees;
}

// 1 when process `pid` lives in this process's user namespace (its capabilities count here).
bool SameUserNamespace(u32 pid) {
  struct stat mine {}, theirs {};
  return ::stat("/proc/self/ns/user", &mine) == 0 &&
         ::stat(("/proc/" + std::to_string(pid) + "/ns/user").c_str(), &theirs) == 0 && mine.st_ino == theirs.st_ino &&
         mine.st_dev == theirs.st_dev;
}

// The credentials of process `pid` (as DRX_ReadProcessCreds) and the size of its descriptor
// table ("FDSize:", which grows with the descriptors it holds), from /proc/<pid>/status.
int ReadStatus(u32 pid, DRX_ProcessCreds* creds, u64* fdSize, u32* error) {
  const std::string path = "/proc/" + std::to_string(pid) + "/status";
  if (const int code = drx_fs::Fault(DRX_FaultPoint::kProcRead, path)) {
    *error = DRX_TranslateFileError(code);
    return 0;
  }
  std::string text;
  if (!DRX_ReadWholeFile(path.c_str(), &text, 1 << 20, error)) return 0;
  DRX_ProcessCreds found;
  std::vector<u32> uids, gids;
  bool haveGroups = false;
  unsigned long long capabilities = 0;
  *fdSize = 0;
  ForEachLine(text, [&](std::string_view line) {
    // Every process's status is read: only the few lines wanted are split into words.
    constexpr std::string_view kWanted[] = {"Uid:", "Gid:", "Groups:", "FDSize:", "CapEff:"};
    const auto wanted = [&](std::string_view label) { return line.starts_with(label); };
    if (std::none_of(std::begin(kWanted), std::end(kWanted), wanted)) return;
    std::vector<u32> ids;
    if (StatusIds(line, "Uid:", &ids)) uids = ids;
    if (StatusIds(line, "Gid:", &ids)) gids = ids;
    if (StatusIds(line, "Groups:", &ids)) {
      found.groups = ids;
      haveGroups = true;
    }
    if (StatusIds(line, "FDSize:", &ids) && ids.size() == 1) *fdSize = ids[0];
    const std::vector<std::string_view> words = Words(line);
    if (words.size() == 2 && words[0] == "CapEff:") capabilities = std::strtoull(std::string(words[1]).c_str(), nullptr, 16);
  });
  if (uids.size() < 4 || gids.size() < 4 || !haveGroups) {
    *error = DRX_ERR_RECORD_FORMAT;
    return 0;
  }
  found.uid = uids[3];
  found.gid = gids[3];
  found.realUid = uids[0];
  found.realGid = gids[0];
  // Capabilities a process has in a user namespace of its own give it nothing here.
  found.overridesPermissions = (capabilities & (1ull << CAP_DAC_OVERRIDE)) != 0 && SameUserNamespace(pid);
  *creds = std::move(found);
  *error = DRX_ERR_NONE;
  return 1;
}

// ---- the exclusive locks whose holders a look cut short did not see ----

// A device as the kernel's lock lists and mount table name it (major, minor).
using DeviceId = std::pair<u32, u32>;

// The device (hexadecimal major and minor) and the inode number of a lock's key
// "<major>:<minor>:<inode>".
bool ParseLockKey(std::string_view key, DeviceId* device, u64* inode) {
  const size_t first = key.find(':');
  const size_t second = first == std::string_view::npos ? first : key.find(':', first + 1);
  if (second == std::string_view::npos) return false;
  const auto number = [](std::string_view text, auto* out, int base) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), *out, base);
    return error == std::errc() && end == text.data() + text.size() && !text.empty();
  };
  return number(key.substr(0, first), &device->first, 16) &&
         number(key.substr(first + 1, second - first - 1), &device->second, 16) &&
         number(key.substr(second + 1), inode, 10);
}

// A path of /proc/self/mountinfo with its octal escapes undone ("\040" for a blank).
std::string MountPath(std::string_view field) {
  std::string path;
  for (size_t at = 0; at < field.size(); ++at) {
    if (field[at] == '\\' && field.size() - at >= 4) {
      unsigned value = 0;
      const auto [end, error] = std::from_chars(field.data() + at + 1, field.data() + at + 4, value, 8);
      if (error == std::errc() && end == field.data() + at + 4) {
        path += static_cast<char>(value);
        at += 3;
        continue;
      }
    }
    path += field[at];
  }
  return path;
}

// The devices of the file systems mounted below the open directory `dirFd` (status `dir`), by
// the mount points of this process's mounts. 0 when the directory's path is not known or no
// longer leads to it (moved, or something mounted over it): then any file system may be one
// of its tree.
int MountsBelow(int dirFd, const struct stat& dir, std::vector<DeviceId>* devices) {
  devices->clear();
  char buffer[8192];
  const ssize_t length = ::readlink(("/proc/self/fd/" + std::to_string(dirFd)).c_str(), buffer, sizeof buffer);
  if (length <= 0 || static_cast<size_t>(length) >= sizeof buffer || buffer[0] != '/') return 0;
  const std::string path(buffer, static_cast<size_t>(length));
  struct stat there {};
  if (::stat(path.c_str(), &there) != 0 || there.st_dev != dir.st_dev || there.st_ino != dir.st_ino) return 0;
  std::string mounts;
  if (!DRX_ReadWholeFile("/proc/self/mountinfo", &mounts, 64 << 20)) return 0;
  ForEachLine(mounts, [&](std::string_view line) {
    const std::vector<std::string_view> words = Words(line);
    if (words.size() < 5) return;
    const std::string point = MountPath(words[4]);
    const size_t colon = words[2].find(':');
    DeviceId device;
    if (point.empty() || !MayLieBelow(point, path) || colon == std::string_view::npos ||
        !DRX_ParseU32(words[2].substr(0, colon), &device.first) ||
        !DRX_ParseU32(words[2].substr(colon + 1), &device.second)) {
      return;
    }
    devices->push_back(device);
  });
  return 1;
}

// 1 when a user other than root may add entries to the open directory `fd` (write and search
// permission), or may make it so: its owner when that is not root (who may change its mode),
// a member of any group it grants them to (the members are not known here), any other user,
// a named user of its access ACL (under the mask). 1 as well when its status or ACL cannot be
// read.
bool OthersMayWriteDir(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || st.st_uid != 0) return true;
  std::unique_ptr<void, int (*)(void*)> acl(acl_get_fd(fd), acl_free);
  if (acl == nullptr) {
    if (errno != ENOTSUP && errno != EOPNOTSUPP && errno != ENOSYS) return true;
    return Grants((st.st_mode >> 3) & 7u) || Grants(st.st_mode & 7u);
  }
  unsigned mask = 7, other = 0;
  std::vector<unsigned> masked;  // the entries the mask limits: named users but root, the groups
  acl_entry_t entry = nullptr;
  for (int which = ACL_FIRST_ENTRY; acl_get_entry(static_cast<acl_t>(acl.get()), which, &entry) == 1;
       which = ACL_NEXT_ENTRY) {
    acl_tag_t tag = ACL_UNDEFINED_TAG;
    if (acl_get_tag_type(entry, &tag) != 0) return true;
    const unsigned bits = EntryBits(entry);
    if (tag == ACL_MASK) mask = bits;
    if (tag == ACL_OTHER) other = bits;
    if (tag == ACL_GROUP_OBJ || tag == ACL_GROUP) masked.push_back(bits);
    if (tag == ACL_USER) {
      void* qualifier = acl_get_qualifier(entry);
      if (qualifier == nullptr) return true;
      const bool root = *static_cast<uid_t*>(qualifier) == 0;
      acl_free(qualifier);
      if (!root) masked.push_back(bits);
    }
  }
  return Grants(other) || std::any_of(masked.begin(), masked.end(), [mask](unsigned bits) { return Grants(bits & mask); });
}

// An exclusive lock a look cut short did not account for, as the walk of the tree seeks it.
struct Sought {
  DeviceId device;
  u64 inode = 0;
  std::string key;
  enum class Found { kNot, kRootOnly, kWritable } found = Found::kNot;
  std::string where;  // below the top of the tree, when found
};

// How many directories deep the walk of a tree goes (each level holds a directory open).
constexpr int kMaxTreeDepth = 256;

// Reads the directories of a tree (never a file: a directory's entries name their kind) for
// the locks sought, each directory by its inode number (and on the top's file system by its
// device too), within a bound on the entries read; it stops early once every lock is found.
// A directory that cannot be read, or lies deeper than kMaxTreeDepth, leaves the reading cut
// short, as the bound does: a lock not found then may still be on a directory of the tree.
// So does a directory whose entries changed while the walk went (its change time, looked at
// once it was read whole, is not before the walk began): a directory moved from a part not
// read yet into one read already would never be seen, and every such move changes the
// directory it leaves and the one it enters.
class TreeWalk {
 public:
  TreeWalk(const struct stat& top, DeviceId topDevice, std::vector<Sought>* sought, u32 bound)
      : top_(top), topDevice_(topDevice), sought_(sought), left_(bound), pending_(sought->size()) {
    for (size_t i = 0; i < sought->size(); ++i) byInode_.emplace((*sought)[i].inode, i);
  }

  void Walk(int dirFd) {
    // The clock the file systems stamp change times with; a change in the same tick counts.
    ::clock_gettime(CLOCK_REALTIME_COARSE, &began_);
    UniqueFd top(::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!top.Valid()) {
      cutShort_ = true;
      return;
    }
    Visit(std::move(top), "", 0);
  }
  u32 Entries() const { return entries_; }
  bool CutShort() const { return cutShort_; }
  bool Changed() const { return changed_; }

 private:
  void Visit(UniqueFd dir, const std::string& where, int depth) {
    struct stat st {};
    if (::fstat(dir.Get(), &st) != 0) {
      cutShort_ = true;
      return;
    }
    const auto [first, last] = byInode_.equal_range(static_cast<u64>(st.st_ino));
    for (auto at = first; at != last; ++at) {
      Sought& lock = (*sought_)[at->second];
      if (lock.found != Sought::Found::kNot || (st.st_dev == top_.st_dev && lock.device != topDevice_)) continue;
      lock.found = OthersMayWriteDir(dir.Get()) ? Sought::Found::kWritable : Sought::Found::kRootOnly;
      lock.where = where;
      --pending_;
    }
    if (Stopped()) return;
    if (depth >= kMaxTreeDepth) {
      cutShort_ = true;
      return;
    }
    DIR* stream = ::fdopendir(dir.Get());
    if (stream == nullptr) {
      cutShort_ = true;
      return;
    }
    dir.Release();
    for (;;) {
      errno = 0;
      const dirent* entry = ::readdir(stream);
      if (entry == nullptr) {
        if (errno != 0) cutShort_ = true;
        break;
      }
      if (left_ == 0) {
        cutShort_ = full_ = true;
        break;
      }
      --left_;
      ++entries_;
      const std::string_view name(entry->d_name);
      if (name == "." || name == ".." || (entry->d_type != DT_DIR && entry->d_type != DT_UNKNOWN)) continue;
      UniqueFd child(::openat(::dirfd(stream), entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
      if (!child.Valid()) {
        // Not a directory (an entry of unknown kind), or one that went or cannot be read: its
        // directories are not known.
        if (errno != ENOTDIR && errno != ELOOP) cutShort_ = true;
        continue;
      }
      Visit(std::move(child), where.empty() ? std::string(name) : where + "/" + std::string(name), depth + 1);
      if (Stopped()) break;
    }
    if (!Stopped()) {
      drx_fs::Fault(DRX_FaultPoint::kTreeRead, where);
      struct stat now {};
      if (::fstat(::dirfd(stream), &now) != 0 || now.st_ctim.tv_sec > began_.tv_sec ||
          (now.st_ctim.tv_sec == began_.tv_sec && now.st_ctim.tv_nsec >= began_.tv_nsec)) {
        cutShort_ = changed_ = true;
      }
    }
    ::closedir(stream);
  }
  bool Stopped() const { return pending_ == 0 || full_; }

  const struct stat& top_;
  const DeviceId topDevice_;
  std::vector<Sought>* sought_;
  std::unordered_multimap<u64, size_t> byInode_;  // the locks sought by their inode numbers
  u32 left_;
  size_t pending_;
  u32 entries_ = 0;
  bool cutShort_ = false;
  bool full_ = false;     // the bound stopped the reading
  bool changed_ = false;  // a directory changed while the walk went
  struct timespec began_ {};
};

}  // namespace

int DRX_ReadProcessCreds(u32 pid, DRX_ProcessCreds* creds, u32* error) {
  u32 ignored = 0;
  u64 fdSize = 0;
  return ReadStatus(pid, creds, &fdSize, error != nullptr ? error : &ignored);
}

int DRX_MayWriteDir(int dirFd, const DRX_ProcessCreds& creds) {
  if (creds.uid == 0 || creds.overridesPermissions) return 1;
  struct stat st {};
  if (::fstat(dirFd, &st) != 0) return 1;
  std::unique_ptr<void, int (*)(void*)> acl(acl_get_fd(dirFd), acl_free);
  if (acl != nullptr) return AclGrants(static_cast<acl_t>(acl.get()), st, creds) ? 1 : 0;
  if (errno != ENOTSUP && errno != EOPNOTSUPP && errno != ENOSYS) return 1;
  const unsigned bits = creds.uid == static_cast<u32>(st.st_uid) ? (st.st_mode >> 6) & 7u
                        : InGroup(creds, static_cast<u32>(st.st_gid)) ? (st.st_mode >> 3) & 7u
                                                                       : st.st_mode & 7u;
  return Grants(bits) ? 1 : 0;
}

int DRX_HolderMayWriteDir(int dirFd, const DRX_ProcessCreds& creds) {
  if (!DRX_MayWriteDir(dirFd, creds)) return 0;
  if (creds.realUid == creds.uid && creds.realGid == creds.gid) return 1;
  DRX_ProcessCreds starter;
  starter.uid = creds.realUid;
  starter.gid = creds.realGid;
  starter.groups = creds.groups;
  return DRX_MayWriteDir(dirFd, starter);
}

namespace {

std::atomic<u32> g_readBound{0};  // atomic: a test's bound, 0 for DRX_DIR_HOLDS_READ_BOUND
std::atomic<u32> g_treeBound{0};  // atomic: a test's bound, 0 for DRX_DIR_TREE_READ_BOUND

// A process a judgement reads the descriptors of.
struct Candidate {
  u32 pid = 0;
  DRX_ProcessCreds creds;
  u64 fdSize = 0;
  bool took = false;    // /proc/locks names it as the taker of a lock of the directory
  bool writer = false;  // it may write the directory
};

bool SameCreds(const DRX_ProcessCreds& a, const DRX_ProcessCreds& b) {
  return a.uid == b.uid && a.gid == b.gid && a.groups == b.groups && a.overridesPermissions == b.overridesPermissions &&
         a.realUid == b.realUid && a.realGid == b.realGid;
}

// One judgement of the holds of a directory (DRX_JudgeDirHolds): the processes it has read,
// within one bound, and the exclusive locks whose holders it has not found yet.
class HoldsJudge {
 public:
  HoldsJudge(int dirFd, const struct stat& dir, bool exclusiveWanted, std::string key, KeyLocks locks,
             DRX_DirHoldsSeen* seen, u32 readBound)
      : dirFd_(dirFd), dir_(dir), exclusiveWanted_(exclusiveWanted), key_(std::move(key)), locks_(std::move(locks)),
        seen_(seen), look_(readBound) {
    dirTakers_.insert(locks_.takers.begin(), locks_.takers.end());
  }

  DRX_DirHolds Judge() {
    // The takers of the exclusive locks that matter first, each once, those that took a lock
    // of the directory too before the others: a run takes its own locks, so it is found
    // among them whatever else holds the directory, and however many.
    std::vector<u32> takers;
    std::unordered_set<u32> listed;
    for (const auto& [lockKey, taker] : locks_.exclusive) {
      if (taker != 0 && listed.insert(taker).second) takers.push_back(taker);
    }
    if (Read(takers, true)) return DRX_DirHolds::kHonoured;
    // Then every process (for a shared hold; else those that may write the directory), also
    // to name the holders and to find those of locks their takers no longer hold: those that
    // took no lock of the directory first (the holders of inherited locks are among them;
    // processes that took their own show themselves). The second look reads the processes
    // that appeared while the first went by: a holder that forked and ended meanwhile holds
    // on in its child.
    std::vector<u32> pids;
    for (int pass = 0; pass < 2 && !look_.CutShort(); ++pass) {
      if (!ProcessIds(&pids)) return DRX_DirHolds::kHonoured;
      if (Read(pids, false)) return DRX_DirHolds::kHonoured;
    }
    // A process that root may not read holds what it took itself, as far as /proc/locks says.
    for (const u32 pid : hidden_) {
      if (dirTakers_.count(pid) != 0) return DRX_DirHolds::kHonoured;
    }
    seen_->cutShort = look_.CutShort();
    seen_->files = look_.Files();
    // A look cut short passes over only where /proc/locks was read whole and no exclusive
    // lock left unaccounted for may be a run's root below the directory: else the run may be
    // among the processes not read.
    if (look_.CutShort()) {
      seen_->locksTooLong = !locks_.whole;
      if (seen_->locksTooLong || MayBeRunsBelow(Unaccounted())) return DRX_DirHolds::kHonoured;
    }
    return DRX_DirHolds::kPassedOver;
  }

 private:
  // Reads the processes `pids` not read before: 1 when one of them holds the directory as a
  // run that writes there may. Their statuses first, then their descriptors: those that
  // /proc/locks names as takers of a lock of the directory first (`takersFirst`) or last,
  // the fewest descriptors first among each.
  bool Read(const std::vector<u32>& pids, bool takersFirst) {
    std::vector<Candidate> candidates;
    for (const u32 pid : pids) {
      if (!looked_.insert(pid).second) continue;
      if (!look_.Take()) break;
      Candidate candidate;
      if (Admit(pid, &candidate)) candidates.push_back(std::move(candidate));
    }
    std::stable_sort(candidates.begin(), candidates.end(), [takersFirst](const Candidate& a, const Candidate& b) {
      return a.took != b.took ? a.took == takersFirst : a.fdSize < b.fdSize;
    });
    for (const Candidate& candidate : candidates) {
      bool unreadable = false;
      const int whole = HoldsOf(candidate.pid, &look_, &holds_, &unreadable);
      if (unreadable) hidden_.push_back(candidate.pid);
      if (Holds(candidate)) return true;
      if (!whole && !unreadable) break;
    }
    return false;
  }

  // The exclusive locks not accounted for: none of the processes read held one of its file,
  // its taker was not read (a run's taker holds its locks: one that was read is judged), and
  // /proc/locks lists it with that taker still (a lock that churns gets new takers).
  std::vector<std::pair<std::string, u32>> Unaccounted() {
    std::vector<std::pair<std::string, u32>> left;
    for (const auto& lock : locks_.exclusive) {
      if (heldKeys_.count(lock.first) == 0 && (lock.second == 0 || alive_.count(lock.second) == 0)) left.push_back(lock);
    }
    if (left.empty()) return left;
    KeyLocks now = LocksOf(key_, exclusiveWanted_);
    if (!now.whole) return left;
    std::sort(now.exclusive.begin(), now.exclusive.end());
    std::erase_if(left, [&](const auto& lock) {
      return !std::binary_search(now.exclusive.begin(), now.exclusive.end(), lock);
    });
    return left;
  }

  // Whether one of the exclusive locks `left` (not accounted for) may be a run's root below
  // the directory, named in seen_->unseen (those found in the tree first): not one on another
  // file system than the directory's and those mounted below it, nor one on no directory of
  // the tree when the whole tree was read, nor one on a directory that no user but root may
  // write (another user's run cannot hold it). Only here is the tree read, and only for locks
  // on its file systems.
  bool MayBeRunsBelow(const std::vector<std::pair<std::string, u32>>& left) {
    if (left.empty()) return false;
    DeviceId topDevice;
    u64 topInode = 0;
    const bool topKnown = ParseLockKey(key_, &topDevice, &topInode);
    std::vector<DeviceId> mounts;
    const bool mountsKnown = topKnown && MountsBelow(dirFd_, dir_, &mounts);
    std::vector<Sought> sought;
    std::unordered_set<std::string> keys;
    for (const auto& unaccounted : left) {
      const std::string& lockKey = unaccounted.first;
      if (!keys.insert(lockKey).second) continue;
      Sought lock;
      lock.key = lockKey;
      if (!ParseLockKey(lockKey, &lock.device, &lock.inode) || !topKnown) {
        // A lock this reader cannot place keeps the run out as it is.
        seen_->unseen.push_back({lockKey, 0, false, ""});
        continue;
      }
      if (mountsKnown && lock.device != topDevice && std::find(mounts.begin(), mounts.end(), lock.device) == mounts.end()) {
        continue;
      }
      sought.push_back(std::move(lock));
    }
    if (!sought.empty()) {
      TreeWalk walk(dir_, topDevice, &sought, DRX_GetDirTreeReadBound());
      walk.Walk(dirFd_);
      seen_->tree = walk.Entries();
      seen_->treeCutShort = walk.CutShort();
      seen_->treeChanged = walk.Changed();
      std::vector<DRX_UnseenLock> found;
      for (const Sought& lock : sought) {
        char device[32];
        std::snprintf(device, sizeof device, "%02x:%02x", lock.device.first, lock.device.second);
        if (lock.found == Sought::Found::kWritable) found.push_back({device, lock.inode, true, lock.where});
        if (lock.found == Sought::Found::kNot && walk.CutShort()) seen_->unseen.push_back({device, lock.inode, false, ""});
      }
      seen_->unseen.insert(seen_->unseen.begin(), found.begin(), found.end());
    }
    return !seen_->unseen.empty();
  }

  // Reads the status of `pid`: 1 when its descriptors are to be read.
  bool Admit(u32 pid, Candidate* candidate) {
    candidate->pid = pid;
    u32 error = DRX_ERR_NONE;
    if (!ReadStatus(pid, &candidate->creds, &candidate->fdSize, &error)) {
      if (error != DRX_ERR_NOT_FOUND && error != DRX_TranslateFileError(ESRCH)) hidden_.push_back(pid);  // else it ended
      return false;
    }
    alive_.insert(pid);
    auto known = std::find_if(mayWrite_.begin(), mayWrite_.end(),
                              [&](const auto& entry) { return SameCreds(entry.first, candidate->creds); });
    if (known == mayWrite_.end()) {
      mayWrite_.emplace_back(candidate->creds, DRX_HolderMayWriteDir(dirFd_, candidate->creds) != 0);
      known = mayWrite_.end() - 1;
    }
    candidate->writer = known->second;
    if (!candidate->writer && !seen_->everyone) return false;
    candidate->took = dirTakers_.count(pid) != 0;
    return true;
  }

  // Judges what `candidate` holds (holds_): 1 when it may be a run that writes there.
  bool Holds(const Candidate& candidate) {
    bool exclusive = false, shared = false, unknown = false;
    std::vector<std::string> heldAs;  // the holder's paths of the directory, each once
    for (const FdHold& hold : holds_) {
      if (hold.mode != 1) heldKeys_.insert(hold.key);
      if (hold.key != key_ || !Conflicts(hold.mode, exclusiveWanted_)) continue;
      exclusive = exclusive || hold.mode == 2;
      shared = shared || hold.mode == 1;
      unknown = unknown || hold.mode == 0;
      std::string path = HeldPath(candidate.pid, hold.fd);
      if (std::find(heldAs.begin(), heldAs.end(), path) == heldAs.end()) heldAs.push_back(std::move(path));
    }
    if (heldAs.empty()) return false;
    // A mode this reader does not know is taken for exclusive where that counts, and for
    // shared where that does.
    if (candidate.writer && (exclusive || unknown)) return true;
    if ((shared || unknown) && HoldsWritableBelow(candidate.pid, holds_, candidate.creds, dir_, heldAs, &look_)) {
      return true;
    }
    seen_->holders.push_back({candidate.pid, candidate.creds.realUid, exclusive});
    return false;
  }

  const int dirFd_;
  const struct stat& dir_;
  const bool exclusiveWanted_;
  const std::string key_;
  KeyLocks locks_;
  DRX_DirHoldsSeen* seen_;
  ProcLook look_;
  std::unordered_set<u32> looked_;                           // the processes whose status was read
  std::vector<std::pair<DRX_ProcessCreds, bool>> mayWrite_;  // ids seen, and whether they may write it
  std::vector<u32> hidden_;  // processes whose status or descriptors could not be read
  std::vector<FdHold> holds_;
  std::unordered_set<std::string> heldKeys_;  // the files processes read hold exclusively
  std::unordered_set<u32> alive_;             // the processes whose status was read
  std::unordered_set<u32> dirTakers_;  // the takers of the directory's locks that keep the request out
};

}  // namespace

void DRX_SetDirHoldsReadBound(u32 bound) { g_readBound.store(bound, std::memory_order_relaxed); }

u32 DRX_GetDirHoldsReadBound() {
  const u32 bound = g_readBound.load(std::memory_order_relaxed);
  return bound != 0 ? bound : DRX_DIR_HOLDS_READ_BOUND;
}

void DRX_SetDirTreeReadBound(u32 bound) { g_treeBound.store(bound, std::memory_order_relaxed); }

u32 DRX_GetDirTreeReadBound() {
  const u32 bound = g_treeBound.load(std::memory_order_relaxed);
  return bound != 0 ? bound : DRX_DIR_TREE_READ_BOUND;
}

DRX_DirHolds DRX_JudgeDirHolds(int dirFd, const struct stat& dir, bool exclusiveWanted, DRX_DirHoldsSeen* seen,
                               u32 readBound) {
  DRX_DirHoldsSeen ignored;
  if (seen == nullptr) seen = &ignored;
  *seen = DRX_DirHoldsSeen();
  if (!SeesEveryProcess()) return DRX_DirHolds::kHonoured;
  // Only the holds that keep the request out count: the one that refused it may have gone
  // since, and shared ones taken meanwhile keep out no shared request.
  std::string key = KernelKey(dirFd, dir);
  KeyLocks locks = LocksOf(key, exclusiveWanted);
  if (locks.whole && !locks.any) return DRX_DirHolds::kGone;
  // An exclusive hold counts only for a process that may write the directory, so only those
  // are read, unless a shared hold (which any process may have) may be there too.
  seen->everyone = exclusiveWanted && (!locks.whole || locks.notExclusive);
  // A shared hold counts only beside an exclusive one elsewhere (a run's of its root).
  if (!seen->everyone) {
    std::erase_if(locks.exclusive, [&](const auto& lock) { return lock.first != key; });
  }
  return HoldsJudge(dirFd, dir, exclusiveWanted, std::move(key), std::move(locks), seen, readBound).Judge();
}
