// DRX_JudgeDirHolds and its parts (see drx_lockholders.h). Everything is read from /proc,
// which asks no file system: the locks of an inode come from /proc/locks and the
// descriptors' fdinfo, both of which name it by its super block's device and inode number
// ("fe:00:19"). Only the directories a shared holder locks exclusively are opened, through
// the holder's own descriptor, once its path shows that they may lie below.

#include "libbase/drx_lockholders.h"

#include <acl/libacl.h>
#include <dirent.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <linux/kcmp.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/acl.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "libbase/drx_errors.h"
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

// The numeric entries of a /proc directory (process ids, descriptor numbers).
std::vector<u32> Numbers(const std::string& dir) {
  std::vector<u32> numbers;
  DIR* stream = ::opendir(dir.c_str());
  if (stream == nullptr) return numbers;
  while (const dirent* entry = ::readdir(stream)) {
    u32 number = 0;
    if (DRX_ParseU32(entry->d_name, &number)) numbers.push_back(number);
  }
  ::closedir(stream);
  return numbers;
}

// One descriptor that holds a flock lock.
struct FdHold {
  u32 pid;
  u32 fd;
  int mode;  // as FlockLine
  std::string key;
};

// The flock locks the descriptors of process `pid` hold, as its fdinfo shows them. Every
// descriptor of the machine may be read here, so each is read once into a buffer: the lock
// lines come right after the four lines every fdinfo begins with. *hidden (optional) is set
// when descriptors of a process that is there could not be read.
std::vector<FdHold> HoldsOf(u32 pid, bool* hidden = nullptr) {
  std::vector<FdHold> holds;
  const auto note = [hidden](int code) {
    if (hidden != nullptr && code != ENOENT && code != ESRCH) *hidden = true;
  };
  DIR* stream = ::opendir(("/proc/" + std::to_string(pid) + "/fdinfo").c_str());
  if (stream == nullptr) {
    note(errno);
    return holds;
  }
  char buffer[8192];
  while (const dirent* entry = ::readdir(stream)) {
    u32 fd = 0;
    if (!DRX_ParseU32(entry->d_name, &fd)) continue;
    UniqueFd info(::openat(::dirfd(stream), entry->d_name, O_RDONLY | O_CLOEXEC));
    const ssize_t got = info.Valid() ? ::read(info.Get(), buffer, sizeof buffer) : -1;
    if (got < 0) note(errno);
    if (got <= 0) continue;
    const std::string_view text(buffer, static_cast<size_t>(got));
    if (text.find("\nlock:") == std::string_view::npos) continue;
    ForEachLine(text, [&](std::string_view line) {
      FlockLine lock;
      if (line.rfind("lock:", 0) == 0 && ParseFlockLine(line, &lock)) {
        holds.push_back({pid, fd, lock.mode, std::string(lock.key)});
      }
    });
  }
  ::closedir(stream);
  return holds;
}

// Whether a hold of `mode` (as FlockLine) keeps out a request that is exclusive or not; a
// mode this reader does not know does.
bool Conflicts(int mode, bool exclusiveWanted) { return exclusiveWanted || mode != 1; }

// The granted flock locks /proc/locks lists for `key` that keep out the request: -1 when it
// cannot be read.
int CountLocks(const std::string& key, bool exclusiveWanted) {
  std::string text;
  if (!DRX_ReadWholeFile("/proc/locks", &text, 256 << 20)) return -1;
  int count = 0;
  ForEachLine(text, [&](std::string_view line) {
    FlockLine lock;
    if (ParseFlockLine(line, &lock) && lock.key == key && Conflicts(lock.mode, exclusiveWanted)) ++count;
  });
  return count;
}

// How many open file descriptions the holds stand for (descriptors shared through fork or
// dup are one), by kcmp; -1 when the kernel cannot tell.
int CountDescriptions(const std::vector<FdHold>& holds) {
  std::vector<const FdHold*> distinct;
  for (const FdHold& hold : holds) {
    bool same = false;
    for (const FdHold* seen : distinct) {
      const long answer = ::syscall(SYS_kcmp, static_cast<pid_t>(hold.pid), static_cast<pid_t>(seen->pid), KCMP_FILE,
                                    static_cast<unsigned long>(hold.fd), static_cast<unsigned long>(seen->fd));
      if (answer < 0) return -1;
      if (answer == 0) {
        same = true;
        break;
      }
    }
    if (!same) distinct.push_back(&hold);
  }
  return static_cast<int>(distinct.size());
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

// 1 when the open directory `fd` lies below the directory `dir` (by device and inode).
bool LiesBelow(int fd, const struct stat& dir) {
  UniqueFd current(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
  struct stat here {};
  if (!current.Valid() || ::fstat(current.Get(), &here) != 0) return false;
  for (int depth = 0; depth < kMaxDepth; ++depth) {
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

// 1 when process `pid` holds exclusively a directory below `dir` that `creds` may write.
// `heldAs`: the paths under which the holder reaches `dir`, to pass over at once what lies
// elsewhere.
bool HoldsWritableBelow(u32 pid, const DRX_ProcessCreds& creds, const struct stat& dir,
                        const std::vector<std::string>& heldAs) {
  for (const FdHold& hold : HoldsOf(pid)) {
    if (hold.mode == 1) continue;
    const std::string path = HeldPath(pid, hold.fd);
    if (!std::any_of(heldAs.begin(), heldAs.end(), [&](const std::string& above) { return MayLieBelow(path, above); })) {
      continue;
    }
    UniqueFd held(::open(ProcFd(pid, hold.fd).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK));
    if (!held.Valid()) continue;
    if (LiesBelow(held.Get(), dir) && DRX_HolderMayWriteDir(held.Get(), creds)) return true;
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

}  // namespace

int DRX_ReadProcessCreds(u32 pid, DRX_ProcessCreds* creds, u32* error) {
  u32 ignored = 0;
  if (error == nullptr) error = &ignored;
  std::string text;
  if (!DRX_ReadWholeFile(("/proc/" + std::to_string(pid) + "/status").c_str(), &text, 1 << 20, error)) return 0;
  DRX_ProcessCreds found;
  std::vector<u32> uids, gids;
  bool haveGroups = false;
  unsigned long long capabilities = 0;
  ForEachLine(text, [&](std::string_view line) {
    std::vector<u32> ids;
    if (StatusIds(line, "Uid:", &ids)) uids = ids;
    if (StatusIds(line, "Gid:", &ids)) gids = ids;
    if (StatusIds(line, "Groups:", &ids)) {
      found.groups = ids;
      haveGroups = true;
    }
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

DRX_DirHolds DRX_JudgeDirHolds(int dirFd, const struct stat& dir, bool exclusiveWanted,
                               std::vector<DRX_DirHolder>* holders) {
  if (holders != nullptr) holders->clear();
  // Only the holds that keep the request out count: the one that refused it may have gone
  // since, and shared ones taken meanwhile keep out no shared request.
  const std::string key = KernelKey(dirFd, dir);
  const int locks = CountLocks(key, exclusiveWanted);
  if (locks < 0) return DRX_DirHolds::kHonoured;
  if (locks == 0) return DRX_DirHolds::kGone;

  // Every descriptor of every process that holds such a lock on the directory. Locks that no
  // descriptor shows went meanwhile (look again), or their holders cannot be seen (no
  // judgement), or no process holds them (a descriptor in flight: passed over, where every
  // holder would have been seen). A holder that forked and ended while the scan went by is
  // found by a second scan in its child, which was there before the parent ended.
  std::vector<FdHold> holds;
  bool heldByNoProcess = false;
  for (int scan = 1;; ++scan) {
    holds.clear();
    bool hidden = false;
    for (const u32 pid : Numbers("/proc")) {
      for (FdHold& hold : HoldsOf(pid, &hidden)) {
        if (hold.key == key && Conflicts(hold.mode, exclusiveWanted)) holds.push_back(std::move(hold));
      }
    }
    const int descriptions = holds.empty() ? 0 : locks > 1 ? CountDescriptions(holds) : 1;
    if (descriptions < 0) return DRX_DirHolds::kHonoured;
    if (descriptions >= locks) break;
    const int now = CountLocks(key, exclusiveWanted);
    if (now == 0) return DRX_DirHolds::kGone;
    if (now != locks) return DRX_DirHolds::kGone;  // they changed meanwhile: look again
    if (hidden || !SeesEveryProcess()) return DRX_DirHolds::kHonoured;
    if (scan == 2) {
      heldByNoProcess = true;
      break;
    }
  }

  std::vector<u32> pids;
  for (const FdHold& hold : holds) {
    if (hold.mode == 0) return DRX_DirHolds::kHonoured;
    if (std::find(pids.begin(), pids.end(), hold.pid) == pids.end()) pids.push_back(hold.pid);
  }
  for (const u32 pid : pids) {
    DRX_ProcessCreds creds;
    u32 error = DRX_ERR_NONE;
    if (!DRX_ReadProcessCreds(pid, &creds, &error)) {
      return error == DRX_ERR_NOT_FOUND ? DRX_DirHolds::kGone : DRX_DirHolds::kHonoured;
    }
    bool exclusive = false;
    std::vector<std::string> heldAs;  // the holder's paths of the directory
    for (const FdHold& hold : holds) {
      if (hold.pid != pid) continue;
      exclusive = exclusive || hold.mode == 2;
      heldAs.push_back(HeldPath(pid, hold.fd));
    }
    if (exclusive ? DRX_HolderMayWriteDir(dirFd, creds) : HoldsWritableBelow(pid, creds, dir, heldAs)) {
      return DRX_DirHolds::kHonoured;
    }
    if (holders != nullptr) holders->push_back({pid, creds.realUid, exclusive});
  }
  if (heldByNoProcess && holders != nullptr) holders->push_back({0, 0, exclusiveWanted});
  return DRX_DirHolds::kPassedOver;
}
