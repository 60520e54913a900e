// DRX_DirLockSet: a held directory keeps out every other holder - another set of this
// process, another process, another path to the same directory - until it is released, and
// a program started meanwhile never keeps it; shared holders keep out only exclusive ones;
// paths that are no directory are refused. Root's sets keep each other out through root's
// lock files and pass over the holds of other users that cannot be a writer's run.

#include "libbase/drx_dirlock.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <atomic>
#include <climits>
#include <cstring>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "libbase/drx_errors.h"
#include "libbase/drx_faults.h"
#include "libbase/drx_lockholders.h"
#include "libbase/testing/acl_test_util.h"
#include "libbase/testing/fs_test_util.h"
#include "libbase/testing/lock_holder.h"
#include "libbase/testing/nobody_hold.h"
#include "libbase/testing/report_capture.h"

extern char** environ;

namespace {

// Runs `program args...` and returns its exit code (-1 when it did not exit).
int RunProgram(std::vector<std::string> args, pid_t* started = nullptr) {
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  if (started != nullptr) {
    *started = pid;
    return 0;
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// What another program sees: 0 when it could take the directory's lock, 9 when it is held.
int OtherProgramLocks(const std::string& dir) { return RunProgram({"/usr/bin/flock", "-n", "-E", "9", dir, "/bin/true"}); }

TEST(DirLockSet, KeepsEveryOtherHolderOutUntilReleased) {
  drx_test::TempTree tree;
  const std::string dir = tree.Dir("root");
  const std::string link = tree.Link("link", dir);
  ASSERT_EQ(OtherProgramLocks(dir), 0);
  {
    DRX_DirLockSet held;
    ASSERT_TRUE(held.Add(dir.c_str()));
    // The same directory by another path is the one lock already held.
    EXPECT_TRUE(held.Add(link.c_str()));
    EXPECT_TRUE(held.Add((dir + "/.").c_str()));
    EXPECT_EQ(held.GetCount(), 1u);
    EXPECT_EQ(OtherProgramLocks(dir), 9);

    DRX_DirLockSet second;
    for (const std::string& path : {dir, link}) {
      u32 error = 0;
      EXPECT_FALSE(second.Add(path.c_str(), &error)) << path;
      EXPECT_EQ(error, static_cast<u32>(DRX_ERR_DIR_IN_USE)) << path;
    }
    EXPECT_EQ(second.GetCount(), 0u);

    held.Clear();
    EXPECT_EQ(OtherProgramLocks(dir), 0);
    ASSERT_TRUE(second.Add(link.c_str()));
    EXPECT_EQ(OtherProgramLocks(dir), 9);
  }
  EXPECT_EQ(OtherProgramLocks(dir), 0);  // the destructor released it
}

// Shared holders go together and keep every exclusive one out, also another program's; a
// set converts its own shared hold when asked for it exclusively.
TEST(DirLockSet, SharedHoldersKeepOutOnlyExclusiveOnes) {
  drx_test::TempTree tree;
  const std::string dir = tree.Dir("root");
  DRX_DirLockSet first;
  DRX_DirLockSet second;
  ASSERT_TRUE(first.Add(dir.c_str(), nullptr, true));
  ASSERT_TRUE(second.Add(dir.c_str(), nullptr, true));
  EXPECT_EQ(OtherProgramLocks(dir), 9);
  DRX_DirLockSet exclusive;
  u32 error = 0;
  EXPECT_FALSE(exclusive.Add(dir.c_str(), &error));
  EXPECT_EQ(error, static_cast<u32>(DRX_ERR_DIR_IN_USE));
  EXPECT_FALSE(first.Add(dir.c_str(), &error)) << "converted beside another shared holder";

  second.Clear();
  first.Clear();
  ASSERT_TRUE(first.Add(dir.c_str(), nullptr, true));
  ASSERT_TRUE(first.Add(dir.c_str()));  // converted: now it keeps shared holders out too
  EXPECT_TRUE(first.Add(dir.c_str(), nullptr, true));
  EXPECT_EQ(first.GetCount(), 1u);
  EXPECT_FALSE(second.Add(dir.c_str(), &error, true));
  EXPECT_EQ(error, static_cast<u32>(DRX_ERR_DIR_IN_USE));
}

TEST(DirLockSet, AProgramStartedWhileHeldDoesNotKeepTheLock) {
  drx_test::TempTree tree;
  const std::string dir = tree.Dir("root");
  DRX_DirLockSet held;
  ASSERT_TRUE(held.Add(dir.c_str()));
  pid_t child = 0;
  ASSERT_EQ(RunProgram({"/bin/sleep", "60"}, &child), 0);
  held.Clear();
  EXPECT_EQ(OtherProgramLocks(dir), 0) << "the started program holds the directory";
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
}

TEST(DirLockSet, RefusesWhatIsNoDirectory) {
  drx_test::TempTree tree;
  const struct {
    std::string path;
    u32 error;
  } cases[] = {
      {tree.Path("missing"), DRX_ERR_NOT_FOUND},
      {tree.File("file.txt", "x"), static_cast<u32>(ENOTDIR)},
      {"", DRX_ERR_INVALID_ARGUMENT},
  };
  DRX_DirLockSet set;
  for (const auto& c : cases) {
    u32 error = 0;
    EXPECT_FALSE(set.Add(c.path.c_str(), &error)) << c.path;
    EXPECT_EQ(error, c.error) << c.path;
  }
  EXPECT_EQ(set.GetCount(), 0u);
}

}  // namespace

// ---- root's sets and the holds of other users ----

namespace {

namespace fs = std::filesystem;
using drx_test::LockHolder;

constexpr u32 kNobody = 65534;

// A lock of uid 65534 that no process holds: a child of uid 65534 takes it, sends its
// descriptor into a socket of its own that nobody reads and closes it, and waits there until
// the test lets it go. Pid() is 0 when the lock was not taken.
class InFlightHold {
 public:
  InFlightHold(const std::string& dir, bool exclusive) {
    int ready[2], release[2];
    if (pipe2(ready, O_CLOEXEC) != 0 || pipe2(release, O_CLOEXEC) != 0) return;
    child_ = fork();
    if (child_ == 0) {
      close(ready[0]);
      close(release[1]);
      int socket[2];
      const int fd = drx_test::HoldAsNobody(dir, exclusive ? LOCK_EX : LOCK_SH, 1);
      if (fd < 0 || socketpair(AF_UNIX, SOCK_STREAM, 0, socket) != 0) _exit(9);
      char byte = 'h';
      iovec data{&byte, 1};
      alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
      msghdr message{};
      message.msg_iov = &data;
      message.msg_iovlen = 1;
      message.msg_control = control;
      message.msg_controllen = sizeof control;
      cmsghdr* header = CMSG_FIRSTHDR(&message);
      header->cmsg_level = SOL_SOCKET;
      header->cmsg_type = SCM_RIGHTS;
      header->cmsg_len = CMSG_LEN(sizeof(int));
      memcpy(CMSG_DATA(header), &fd, sizeof fd);
      if (sendmsg(socket[0], &message, 0) != 1 || close(fd) != 0 || write(ready[1], "h", 1) != 1) _exit(9);
      while (read(release[0], &byte, 1) > 0) {
      }
      _exit(0);
    }
    close(ready[1]);
    close(release[0]);
    release_ = release[1];
    char byte = 0;
    if (child_ > 0 && read(ready[0], &byte, 1) == 1) pid_ = child_;
    close(ready[0]);
  }
  ~InFlightHold() {
    if (release_ >= 0) close(release_);
    if (child_ > 0) waitpid(child_, nullptr, 0);
  }
  InFlightHold(const InFlightHold&) = delete;
  InFlightHold& operator=(const InFlightHold&) = delete;

  int Pid() const { return pid_; }

 private:
  pid_t child_ = -1;
  int release_ = -1;
  int pid_ = 0;
};

// A process of uid 65534 that holds `dir` (exclusively or shared) through `descriptors`
// descriptors of one open file description - the fdinfo of each shows the lock - and `more`
// files (directories or not) through one descriptor each, with a descriptor table of at least
// `tableSize` entries, until the test kills it (a forked child keeps every descriptor of the
// test, the pipes of the others among them, so none of them could wait for the end of a pipe).
// `takers`: who took the locks - the process itself; for each lock a child of its own that
// ends before the process says it holds them (as a run's forked child may hold them after its
// parent ended); or such children for the `more` files only. Pid() is 0 when it could not.
class ManyDescriptorsHold {
 public:
  enum class Takers { kItself, kEnded, kEndedForMore };
  ManyDescriptorsHold(const std::string& dir, bool exclusive, int descriptors,
                      const std::vector<LockHolder::Hold>& more = {}, int tableSize = 0,
                      Takers takers = Takers::kItself) {
    int ready[2];
    if (pipe2(ready, O_CLOEXEC) != 0) return;
    child_ = fork();
    if (child_ == 0) {
      close(ready[0]);
      std::vector<std::pair<int, bool>> held{{drx_test::HoldAsNobody(dir, 0, descriptors), exclusive}};
      for (const LockHolder::Hold& hold : more) held.emplace_back(open(hold.dir.c_str(), O_RDONLY), hold.exclusive);
      for (const auto& [fd, lockExclusive] : held) {
        const int operation = lockExclusive ? LOCK_EX : LOCK_SH;
        const bool inherited = takers == Takers::kEnded || (takers == Takers::kEndedForMore && fd != held[0].first);
        if (fd < 0) _exit(9);
        if (!inherited && flock(fd, operation) != 0) _exit(9);
        const pid_t taker = inherited ? fork() : -1;
        if (taker == 0) _exit(flock(fd, operation) == 0 ? 0 : 9);
        int status = 0;
        if (inherited && (taker < 0 || waitpid(taker, &status, 0) != taker || status != 0)) _exit(9);
      }
      if ((tableSize > 0 && dup2(held[0].first, tableSize - 1) < 0) || write(ready[1], "h", 1) != 1) _exit(9);
      for (;;) pause();
    }
    close(ready[1]);
    char byte = 0;
    if (child_ > 0 && read(ready[0], &byte, 1) == 1) pid_ = child_;
    close(ready[0]);
  }
  ~ManyDescriptorsHold() {
    if (child_ > 0) {
      kill(child_, SIGKILL);
      waitpid(child_, nullptr, 0);
    }
  }
  ManyDescriptorsHold(const ManyDescriptorsHold&) = delete;
  ManyDescriptorsHold& operator=(const ManyDescriptorsHold&) = delete;

  int Pid() const { return pid_; }
  std::string FdInfo() const { return "/proc/" + std::to_string(pid_) + "/fdinfo"; }

 private:
  pid_t child_ = -1;
  int pid_ = 0;
};

// A tree other users may enter (mkdtemp makes it 0700), with root's lock files in it.
class RootDirLocks : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!drx_test::CanHoldAsNobody()) GTEST_SKIP() << "needs root and setpriv";
    ASSERT_EQ(chmod(tree_.Root().c_str(), 0755), 0);
  }
  // A directory of the tree with its owner and mode.
  std::string Dir(const std::string& relative, uid_t owner = 0, mode_t mode = 0755) {
    const std::string dir = tree_.Dir(relative);
    EXPECT_EQ(chown(dir.c_str(), owner, owner == 0 ? 0 : owner), 0);
    EXPECT_EQ(chmod(dir.c_str(), mode), 0);
    return dir;
  }
  std::string PassedOver(const std::string& dir, int pid) {
    return PassedOver(dir, "process " + std::to_string(pid) + " (user nobody)");
  }
  std::string PassedOver(const std::string& dir, const std::string& holders) {
    return "DRX_DirLockSet::Add: passed over the lock on " + dir + " held by " + holders +
           ": it cannot be a run that writes there";
  }
  void TearDown() override {
    DRX_DisarmFaults();
    DRX_SetDirHoldsReadBound(0);
    DRX_SetDirTreeReadBound(0);
  }

  drx_test::TempTree tree_;
  drx_test::ScopedRunLockDir lockDir_{tree_.Path("locks")};
};

// Holds of uid 65534 on directories it may not write - a root, the directories above it,
// exclusively or shared, also by a process that got them from one that ended, or by a
// set-user-id program of root it started - are passed over with one warning; two sets of
// root still keep each other out of one root, and set it free again once released; no lock
// file is left behind.
TEST_F(RootDirLocks, PassOverHoldsThatNoWriterCanHaveMade) {
  const std::string top = Dir("top"), outer = Dir("top/outer"), root = Dir("top/outer/root");
  const struct {
    std::string held;
    bool exclusive;
    bool forked;
    LockHolder::As as;
    bool churning = false;
  } rows[] = {
      {top, true, true, LockHolder::As::kNobody},       {top, false, false, LockHolder::As::kNobody},
      {outer, true, false, LockHolder::As::kNobody},    {outer, false, true, LockHolder::As::kNobody},
      {root, true, false, LockHolder::As::kNobody},     {root, false, true, LockHolder::As::kNobody},
      {root, true, false, LockHolder::As::kSetUidRoot}, {outer, true, false, LockHolder::As::kSetUidRoot},
      {root, false, false, LockHolder::As::kNobody, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.held + (row.exclusive ? " exclusively" : " shared") + (row.forked ? ", forked" : "") +
                 (row.as == LockHolder::As::kSetUidRoot ? ", set-user-id" : "") +
                 (row.churning ? ", its locks taken and dropped all the time" : ""));
    std::optional<LockHolder> holder;
    if (row.churning) {
      holder.emplace(LockHolder::Churning{}, row.held);
    } else {
      holder.emplace(std::vector<LockHolder::Hold>{{row.held, row.exclusive}}, row.as, row.forked);
    }
    ASSERT_NE(holder->Pid(), 0);
    // Only a shared hold's holders are read and named; an exclusive one's are not read unless
    // they may write there.
    const std::string passedOver = row.exclusive ? PassedOver(row.held, "no process that may write there")
                                                 : PassedOver(row.held, holder->Pid());
    // Locks that change all the time keep no run out, however often it starts.
    for (int start = 0; start < (row.churning ? 10 : 1); ++start) {
      DRX_ReportCapture reports;
      DRX_DirLockSet run;
      for (const std::string& dir : {top, outer}) {
        u32 error = 0;
        EXPECT_TRUE(run.Add(dir.c_str(), &error, true)) << dir << " " << error;
      }
      u32 error = 0;
      ASSERT_TRUE(run.Add(root.c_str(), &error)) << error;
      // Only a hold that stands in the way is judged: shared ones above the root do not.
      const bool inTheWay = row.exclusive || row.held == root;
      if (row.churning) {
        // Its flock(1) of the moment may be named beside it.
        ASSERT_EQ(reports.Texts().size(), 1u);
        const std::string text = reports.Texts()[0];
        EXPECT_TRUE(text.starts_with("DRX_DirLockSet::Add: passed over the lock on " + root + " held by ")) << text;
        EXPECT_NE(text.find("process " + std::to_string(holder->Pid()) + " (user nobody)"), std::string::npos) << text;
        EXPECT_TRUE(text.ends_with(": it cannot be a run that writes there")) << text;
      } else {
        EXPECT_EQ(reports.Texts(), inTheWay ? std::vector<std::string>{passedOver} : std::vector<std::string>{});
      }

      // Another set of root: the directories above go together, the root is kept out.
      DRX_DirLockSet second;
      EXPECT_TRUE(second.Add(outer.c_str(), &error, true)) << error;
      EXPECT_FALSE(second.Add(root.c_str(), &error));
      EXPECT_EQ(error, static_cast<u32>(DRX_ERR_DIR_IN_USE));
      run.Clear();
      EXPECT_TRUE(second.Add(root.c_str(), &error)) << error;
    }
  }
  // The last set that releases a lock file removes it.
  EXPECT_TRUE(fs::is_empty(tree_.Path("locks")));
}

// A hold that no process holds (uid 65534 left its descriptor in a socket) is passed over
// with one warning where root sees every process (the first PID namespace), and honoured when
// the process that took it cannot be read (its status here): the run is then kept out, with
// no warning.
TEST_F(RootDirLocks, AHoldNoProcessHoldsIsPassedOverOnlyWhereEveryHolderIsSeen) {
  const std::string top = Dir("top"), root = Dir("top/root");
  const bool seesAll = drx_test::InFirstPidNamespace();
  // An exclusive hold's holders are read only among the processes that may write there.
  const struct {
    std::string held;
    bool exclusive;
    const char* holders;
  } rows[] = {{root, true, "no process that may write there"},
              {root, false, "a descriptor no process holds"},
              {top, true, "no process that may write there"}};
  for (const auto& row : rows) {
    for (const bool takerHidden : {false, true}) {
      SCOPED_TRACE(row.held + (row.exclusive ? " exclusively" : " shared") +
                   (seesAll ? "" : ", not every holder seen") + (takerHidden ? ", its taker unreadable" : ""));
      InFlightHold hold(row.held, row.exclusive);
      ASSERT_NE(hold.Pid(), 0);
      if (takerHidden) {
        DRX_ArmFaultOn(DRX_FaultPoint::kProcRead, "/proc/" + std::to_string(hold.Pid()) + "/status", EACCES, 0, 100);
      }
      const bool passed = seesAll && !takerHidden;
      DRX_ReportCapture reports;
      DRX_DirLockSet run;
      u32 error = 0;
      const bool took = run.Add(top.c_str(), &error, true) && run.Add(root.c_str(), &error);
      DRX_DisarmFaults();
      EXPECT_EQ(took, passed) << error;
      EXPECT_EQ(error, passed ? 0u : static_cast<u32>(DRX_ERR_DIR_IN_USE));
      EXPECT_EQ(reports.Texts(), passed ? std::vector<std::string>{PassedOver(row.held, row.holders)}
                                        : std::vector<std::string>{});
      // Beside it, root's own sets still keep each other out.
      DRX_DirLockSet second;
      if (took) {
        EXPECT_FALSE(second.Add(root.c_str(), &error));
      }
    }
  }
}

// What other users hold costs root's start a bounded look: the descriptors of a process that
// may not write a directory it holds exclusively are never read; those of a process that
// holds a root shared are read once; the whole look stops at its bound, but a run among the
// holders is never passed over for it. Where /proc cannot be read, every hold is honoured.
TEST_F(RootDirLocks, OtherUsersDescriptorsBoundTheLookAtTheirHolds) {
  const std::string outer = Dir("outer"), root = Dir("outer/root");
  constexpr int kDescriptors = 10000;
  {
    ManyDescriptorsHold holder(outer, true, kDescriptors);
    ASSERT_NE(holder.Pid(), 0);
    DRX_ArmFaultOn(DRX_FaultPoint::kProcRead, holder.FdInfo(), 0, 0, 0);
    DRX_ReportCapture reports;
    DRX_DirLockSet run;
    u32 error = 0;
    EXPECT_TRUE(run.Add(outer.c_str(), &error, true)) << error;
    EXPECT_EQ(DRX_GetFaultHits(DRX_FaultPoint::kProcRead), 0u)
        << "the descriptors of a holder that cannot write there were read";
    EXPECT_EQ(reports.Texts(), std::vector<std::string>{PassedOver(outer, "no process that may write there")});
  }
  {
    ManyDescriptorsHold holder(root, false, kDescriptors);
    ASSERT_NE(holder.Pid(), 0);
    {
      DRX_ArmFaultOn(DRX_FaultPoint::kProcRead, holder.FdInfo(), 0, 0, 0);
      DRX_ReportCapture reports;
      DRX_DirLockSet run;
      u32 error = 0;
      EXPECT_TRUE(run.Add(root.c_str(), &error)) << error;
      const u32 reads = DRX_GetFaultHits(DRX_FaultPoint::kProcRead);
      EXPECT_GE(reads, static_cast<u32>(kDescriptors));
      EXPECT_LT(reads, static_cast<u32>(kDescriptors) + 100) << "a descriptor was read more than once";
      EXPECT_EQ(reports.Texts(), std::vector<std::string>{PassedOver(root, holder.Pid())});
    }
    // No process's files but /proc/locks can be read: the holder, which took its lock itself,
    // cannot be judged.
    DRX_ArmFault(DRX_FaultPoint::kProcRead, EACCES, 1, UINT_MAX);
    DRX_ReportCapture reports;
    DRX_DirLockSet run;
    u32 error = 0;
    EXPECT_FALSE(run.Add(root.c_str(), &error));
    EXPECT_EQ(error, static_cast<u32>(DRX_ERR_DIR_IN_USE));
    EXPECT_EQ(reports.Texts(), std::vector<std::string>{});
    DRX_DisarmFaults();
  }
  // A crowd of uid 65534's processes, started first, each holding the root shared through some
  // 60 descriptors (a table of 64), more than the look reads: a run beside them (uid 65534's own
  // directory below the root held exclusively, the root shared, a table of 256) keeps root's
  // run out, whether it took its locks itself or holds them from takers that ended (then
  // found before the crowd, or where the look is cut short before it, honoured because a
  // lock was not found with its holder, with a warning that names that lock's directory);
  // without it root's run starts, and says that its look was cut short. So does it beside a
  // process that holds the root shared as such a run would, but whose exclusive lock (its
  // taker ended) can be no run's root below it: on a plain file or a directory outside, on a
  // directory below that only root may write, on a file of another file system (found so
  // without reading the tree). Where the reading of the tree stops at its bound before it
  // could tell, that lock keeps root's run out, and the warning says it was not found. So it
  // does where a directory outside is moved below into a directory the reading has passed:
  // the tree changed while it was read.
  const std::string own = Dir("outer/root/own", kNobody);
  const std::string moving = Dir("away/run", kNobody);
  const std::string rootsOnly = Dir("outer/root/roots");
  const std::string outsideFile = tree_.File("outside.txt", "x"), outsideDir = Dir("elsewhere", kNobody);
  // A file of another file system than the tree's, which uid 65534 may open.
  std::string otherFs = "/dev/shm/corvantile-dirlock-XXXXXX";
  const int otherFd = mkstemp(otherFs.data());
  struct stat otherSt {}, treeSt {};
  const bool haveOtherFs = otherFd >= 0 && fchmod(otherFd, 0644) == 0 && fstat(otherFd, &otherSt) == 0 &&
                           stat(root.c_str(), &treeSt) == 0 && otherSt.st_dev != treeSt.st_dev;
  if (otherFd >= 0) close(otherFd);
  const std::unique_ptr<const char, int (*)(const char*)> removeOtherFs(otherFd >= 0 ? otherFs.c_str() : nullptr, unlink);
  constexpr int kCrowd = 20, kCopies = 56;  // with the test's own, within 64
  std::vector<std::unique_ptr<ManyDescriptorsHold>> crowd;
  for (int i = 0; i < kCrowd; ++i) {
    crowd.push_back(std::make_unique<ManyDescriptorsHold>(root, false, kCopies));
    ASSERT_NE(crowd.back()->Pid(), 0);
  }
  // A bound that reads every other process of the machine and half the crowd's descriptors,
  // measured right before it is used (other programs come and go).
  const auto crowdCut = [&]() -> u32 {
    const int dir = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    struct stat st {};
    DRX_DirHoldsSeen whole;
    EXPECT_EQ(fstat(dir, &st), 0);
    EXPECT_EQ(DRX_JudgeDirHolds(dir, st, true, &whole, UINT_MAX), DRX_DirHolds::kPassedOver);
    close(dir);
    EXPECT_GT(whole.files, static_cast<u32>(kCrowd * kCopies));
    return whole.files - kCrowd * kCopies / 2;
  };
  using Takers = ManyDescriptorsHold::Takers;
  enum class Said { kNothing, kPassedOver, kKeptByItsDirectory, kKeptNotFound, kKeptChanged };
  const struct {
    const char* name;
    std::string locked;  // held exclusively beside the root shared; "": no such process
    Takers takers;
    u32 bound;      // 0: half the crowd
    u32 treeBound;  // 0: DRX_DIR_TREE_READ_BOUND
    Said said;      // root's run is kept out unless kPassedOver
    const char* movedInto = nullptr;  // below the root: `locked` moves into it once it was read
  } rows[] = {
      {"a run that took its locks itself", own, Takers::kItself, 0, 0, Said::kNothing},
      {"a run that took its locks itself, a look of 100 files", own, Takers::kItself, 100, 0, Said::kNothing},
      {"a run whose locks' takers ended", own, Takers::kEnded, 0, 0, Said::kNothing},
      {"a run whose locks' takers ended, a look of 100 files", own, Takers::kEnded, 100, 0, Said::kKeptByItsDirectory},
      {"a run whose root's taker ended", own, Takers::kEndedForMore, 0, 0, Said::kKeptByItsDirectory},
      {"an ended taker's lock on a plain file outside", outsideFile, Takers::kEndedForMore, 0, 0, Said::kPassedOver},
      {"an ended taker's lock on a directory outside", outsideDir, Takers::kEndedForMore, 0, 0, Said::kPassedOver},
      {"an ended taker's lock on a directory below that only root may write", rootsOnly, Takers::kEndedForMore, 0, 0,
       Said::kPassedOver},
      {"an ended taker's lock on a file of another file system, the tree read 1 entry", otherFs,
       Takers::kEndedForMore, 0, 1, Said::kPassedOver},
      {"an ended taker's lock on a plain file outside, the tree read 1 entry", outsideFile, Takers::kEndedForMore, 0,
       1, Said::kKeptNotFound},
      {"an ended taker's lock on a directory outside, moved into one below the reading has passed", moving,
       Takers::kEndedForMore, 0, 0, Said::kKeptChanged, "own"},
      {"no run", "", Takers::kItself, 0, 0, Said::kPassedOver},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    if (row.locked == otherFs && !haveOtherFs) {
      std::cout << "skipped: /dev/shm is not another file system than the tree's\n";
      continue;
    }
    const u32 bound = row.bound != 0 ? row.bound : crowdCut();
    std::optional<ManyDescriptorsHold> other;
    if (!row.locked.empty()) {
      other.emplace(root, false, 1, std::vector<LockHolder::Hold>{{row.locked, true}}, 256, row.takers);
      ASSERT_NE(other->Pid(), 0);
    }
    const bool kept = row.said != Said::kPassedOver;
    DRX_SetDirHoldsReadBound(bound);
    DRX_SetDirTreeReadBound(row.treeBound);
    DRX_ArmFault(DRX_FaultPoint::kProcRead, 0, 0, 0);
    if (row.movedInto != nullptr) {
      DRX_ArmFaultOn(DRX_FaultPoint::kTreeRead, row.movedInto, 0, 0, 1, [&] {
        EXPECT_EQ(rename(row.locked.c_str(), (root + "/" + row.movedInto + "/run").c_str()), 0) << errno;
      });
    }
    DRX_ReportCapture reports;
    DRX_DirLockSet run;
    u32 error = 0;
    EXPECT_EQ(run.Add(root.c_str(), &error), kept ? 0 : 1);
    if (row.movedInto != nullptr) {
      EXPECT_EQ(DRX_GetFaultHits(DRX_FaultPoint::kTreeRead), 1u) << "the move was made";
    }
    EXPECT_EQ(error, kept ? static_cast<u32>(DRX_ERR_DIR_IN_USE) : 0u);
    EXPECT_LE(DRX_GetFaultHits(DRX_FaultPoint::kProcRead), bound + 2) << "read past its bound (and /proc/locks twice)";
    DRX_DisarmFaults();
    const std::string cutShort = ": the look at its holders was cut short after " + std::to_string(bound) + " files of /proc, and ";
    const std::vector<std::string> texts = reports.Texts();
    switch (row.said) {
      case Said::kNothing:
        EXPECT_EQ(texts, std::vector<std::string>{});
        break;
      case Said::kPassedOver:
        EXPECT_EQ(texts, std::vector<std::string>{"DRX_DirLockSet::Add: passed over the lock on " + root + cutShort +
                                                  "none of those it saw can be a run that writes there"});
        break;
      case Said::kKeptByItsDirectory:
      case Said::kKeptNotFound:
      case Said::kKeptChanged: {
        // Other tests' locks whose takers ended may be counted beside it ("and <n> more").
        EXPECT_EQ(texts.size(), 1u) << ::testing::PrintToString(texts);
        struct stat locked {};
        if (row.said != Said::kKeptChanged) {
          EXPECT_EQ(stat(row.locked.c_str(), &locked), 0);
        }
        if (texts.size() != 1) break;
        const std::string where =
            row.said == Said::kKeptNotFound  ? "(not found among the first 1 entries of the tree of " + root + ")"
            : row.said == Said::kKeptChanged ? "(not found in the tree of " + root + ", which changed while it was read)"
                                             : "inode " + std::to_string(locked.st_ino) + " (the directory " +
                                                   row.locked + ", which a user other than root may write)";
        EXPECT_TRUE(texts[0].starts_with("DRX_DirLockSet::Add: kept out of " + root + cutShort +
                                         "the exclusive lock on device "))
            << texts[0];
        EXPECT_NE(texts[0].find(where), std::string::npos) << texts[0];
        EXPECT_TRUE(texts[0].ends_with(", whose holders it did not see, may be a run that writes there")) << texts[0];
        break;
      }
    }
  }
}

// A hold is honoured when its holder may write the directory it holds exclusively - as its
// owner, by its group, as anyone, through a named entry of the ACL - or holds exclusively a
// directory below the one it holds shared that it may write (a run of its own root inside);
// a write permission the ACL's mask takes away, or a directory below that it cannot write,
// gives it nothing.
TEST_F(RootDirLocks, HonourHoldsThatMayBeAWritersRun) {
  const std::string outer = Dir("outer");
  const std::string own = Dir("outer/own", kNobody);
  const std::string rootsBelow = Dir("outer/roots");
  const std::string byGroup = Dir("group", 0, 0775), byAnyone = Dir("anyone", 0, 0777);
  ASSERT_EQ(chown(byGroup.c_str(), 0, kNobody), 0);
  const std::string named = Dir("named"), masked = Dir("masked");
  ASSERT_TRUE(drx_test::SetAcl(named, ACL_TYPE_ACCESS, "u::rwx,u:65534:rwx,g::r-x,m::rwx,o::r-x"));
  ASSERT_TRUE(drx_test::SetAcl(masked, ACL_TYPE_ACCESS, "u::rwx,u:65534:rwx,g::r-x,m::r-x,o::r-x"));
  const struct {
    const char* name;
    std::vector<LockHolder::Hold> holds;
    std::string wanted;
    bool shared;  // wanted as a directory above a root
    bool kept;
    LockHolder::As as = LockHolder::As::kNobody;
  } rows[] = {
      {"its own directory", {{own, true}}, own, false, true, LockHolder::As::kNobody},
      {"its own directory, above a root", {{own, true}}, own, true, true, LockHolder::As::kNobody},
      {"its own directory, by a set-user-id program of root", {{own, true}}, own, false, true,
       LockHolder::As::kSetUidRoot},
      {"a directory of its group", {{byGroup, true}}, byGroup, false, true, LockHolder::As::kNobody},
      {"a directory anyone may write", {{byAnyone, true}}, byAnyone, false, true, LockHolder::As::kNobody},
      {"a named entry of the ACL", {{named, true}}, named, false, true, LockHolder::As::kNobody},
      {"a named entry the mask limits", {{masked, true}}, masked, false, false, LockHolder::As::kNobody},
      {"shared above its own root", {{outer, false}, {own, true}}, outer, false, true, LockHolder::As::kNobody},
      {"shared above its own root, by a set-user-id program of root", {{outer, false}, {own, true}}, outer, false,
       true, LockHolder::As::kSetUidRoot},
      {"shared above a root it cannot write", {{outer, false}, {rootsBelow, true}}, outer, false, false,
       LockHolder::As::kNobody},
      {"shared above a root only root may write, by a set-user-id program of root", {{outer, false}, {rootsBelow, true}},
       outer, false, false, LockHolder::As::kSetUidRoot},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    LockHolder holder(row.holds, row.as);
    ASSERT_NE(holder.Pid(), 0);
    DRX_DirLockSet run;
    u32 error = 0;
    EXPECT_EQ(run.Add(row.wanted.c_str(), &error, row.shared), row.kept ? 0 : 1);
    EXPECT_EQ(error, row.kept ? static_cast<u32>(DRX_ERR_DIR_IN_USE) : 0u);
    run.Clear();
    // A refused set made the lock file of the directory, and is its last holder.
    EXPECT_TRUE(fs::is_empty(tree_.Path("locks"))) << "a lock file was left behind";
  }
}

// Root's sets that keep each other out by root's lock files alone (a hold of uid 65534 beside
// every one of them is passed over), taking one root and the directory above it again and again
// at once: never two hold the root together, and the lock files go with the last holder.
TEST_F(RootDirLocks, ManySetsTakingOneRootAtOnceHoldItOneAtATime) {
  const std::string outer = Dir("outer"), root = Dir("outer/root");
  LockHolder holder({{root, false}});
  ASSERT_NE(holder.Pid(), 0);
  constexpr int kSets = 6, kRounds = 40;
  std::atomic<int> holding{0}, together{0}, held{0};
  DRX_ReportCapture reports;  // the passed-over hold's warnings
  std::vector<std::thread> sets;
  for (int i = 0; i < kSets; ++i) {
    sets.emplace_back([&] {
      for (int round = 0; round < kRounds; ++round) {
        DRX_DirLockSet run;
        if (!run.Add(outer.c_str(), nullptr, true) || !run.Add(root.c_str())) continue;
        if (holding.fetch_add(1) != 0) together.fetch_add(1);
        held.fetch_add(1);
        for (int pause = 0; pause < 50; ++pause) std::this_thread::yield();
        holding.fetch_sub(1);
      }
    });
  }
  for (std::thread& set : sets) set.join();
  EXPECT_EQ(together.load(), 0) << "two sets held the root at once";
  EXPECT_GT(held.load(), 0);
  EXPECT_TRUE(fs::is_empty(tree_.Path("locks"))) << "a lock file was left behind";
}

// Root's lock files are kept only in root's own 0700 directory, made when missing: a link, a
// file, another owner or other bits there, and every hold is honoured, with one warning.
TEST_F(RootDirLocks, AnUnusableLockDirectoryLeavesEveryHoldHonoured) {
  const std::string dir = Dir("root");
  const std::string good = Dir("good", 0, 0700);
  const struct {
    const char* name;
    std::string lockDir;
    const char* cause;
  } rows[] = {
      {"a link", tree_.Link("link", good), "it is not a directory"},
      {"a file", tree_.File("file"), "it is not a directory"},
      {"another owner", Dir("nobodys", kNobody, 0700), "it is not root's own directory with mode 0700"},
      {"other bits", Dir("open", 0, 0755), "it is not root's own directory with mode 0700"},
  };
  LockHolder holder({{dir, false}});
  ASSERT_NE(holder.Pid(), 0);
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    drx_test::ScopedRunLockDir lockDir(row.lockDir);
    DRX_ReportCapture reports;
    DRX_DirLockSet run;
    u32 error = 0;
    EXPECT_FALSE(run.Add(dir.c_str(), &error));
    EXPECT_EQ(error, static_cast<u32>(DRX_ERR_DIR_IN_USE));
    EXPECT_FALSE(run.Add(dir.c_str(), &error));
    EXPECT_EQ(reports.Texts(), std::vector<std::string>{"DRX_DirLockSet::Add: the lock directory " + row.lockDir +
                                                        " cannot be used (" + row.cause +
                                                        "); every hold of a directory by another user keeps this "
                                                        "run out"});
  }
  // A missing one is made, root's own with mode 0700, and used.
  const std::string made = tree_.Path("made");
  drx_test::ScopedRunLockDir lockDir(made);
  DRX_DirLockSet run;
  EXPECT_TRUE(run.Add(dir.c_str()));
  struct stat st {};
  ASSERT_EQ(lstat(made.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_EQ(st.st_uid, 0u);
}

}  // namespace
