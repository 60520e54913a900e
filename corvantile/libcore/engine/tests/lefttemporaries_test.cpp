// Temporaries a killed run leaves in a destination (a copy's temporary file, the zip writer's
// staged archive and libzip's own temporary beside it, in the tree and in a previous-versions
// store) are the file layer's temporaries by the one name rule: the next run of the pair,
// mirror or accumulating into zip archives, removes every one of them and neither counts nor
// copies nor deletes any as a user's file. One run is killed for real while it writes an
// archive (the seam kills it at a read of the data being compressed), and the next run
// leaves a clean destination once it starts more than a second after the kill (what changed
// within that second could be a writer's of its own).

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "libbase/drx_faults.h"
#include "libbase/drx_tempname.h"
#include "libbase/drx_zip.h"
#include "libcore/command/keywords.h"
#include "libcore/engine/syncmanager.h"
#include "libcore/engine/tests/engine_fixture.h"

namespace {

namespace fs = std::filesystem;
using drx_test::ReadAll;

// The names below a root, sorted ("d/" for a directory).
std::vector<std::string> Names(const std::string& root) {
  std::vector<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    names.push_back(fs::relative(entry.path(), root).string() + (entry.is_directory() ? "/" : ""));
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::string EntryOf(const std::string& archive, const char* name) {
  DRX_ZipFile zip;
  std::string data;
  u32 error = 0;
  if (!zip.Open(archive.c_str(), DRX_ZIP_READ, &error) || !zip.ReadEntry(name, &data, 1u << 30, &error)) {
    return "error " + std::to_string(error);
  }
  return data;
}

class SyncManagerLeftTemporariesTest : public DRX_EnginePairFixture<> {
 protected:
  void Sources() {
    tree_.File("src/a.txt", "a");
    tree_.File("src/b.txt", "b");
    tree_.File("src/sub/c.txt", "c");
  }
  // One leftover of each form, at the root, in a subdirectory and in a versions store.
  void Leftovers() {
    for (const std::string dir : {"dst/", "dst/sub/", "dst/sub/__cv_versions/"}) {
      const std::string staged = DRX_MakeTempName("b.txt.zip");
      tree_.File(dir + DRX_MakeTempName("a.txt"), "half a copy");
      tree_.File(dir + staged, "");
      tree_.File(dir + staged + ".Xq7Zk2", "half an archive");
    }
    tree_.File("dst/sub/__cv_versions/c_20240101.txt", "a kept version");
  }
};

TEST_F(SyncManagerLeftTemporariesTest, EveryFormIsRemovedByTheNextRunAndNeverCountedOrCopied) {
  struct Case {
    const char* name;
    u32 mode;
    std::vector<std::string> after;  // the destination afterwards
  };
  const Case cases[] = {
      {"mirror", DRX_SYNC_MODE_DEST,
       {"a.txt", "b.txt", "sub/", "sub/__cv_versions/", "sub/__cv_versions/c_20240101.txt", "sub/c.txt"}},
      {"accumulate into zip archives", DRX_SYNC_MODE_ACC_DEST_ZIP,
       {"a.txt.zip", "b.txt.zip", "sub/", "sub/__cv_versions/", "sub/__cv_versions/c_20240101.txt",
        "sub/c.txt.zip"}},
  };
  Sources();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dst_);
    fs::create_directory(dst_);
    Leftovers();
    drx_test::WaitUntilLeftBehind(dst_);  // older than the run: an earlier run's
    ASSERT_TRUE(RunToEnd(AddCommand(c.name, c.mode, src_, dst_)));
    EXPECT_EQ(run_->GetProcessStatus(), DRX_PROCESS_COMPLETED) << ::testing::PrintToString(LogLines());
    EXPECT_EQ(Names(dst_), c.after);
    // The three sources, nothing else: no leftover was counted, copied or deleted.
    EXPECT_EQ(run_->GetTotalFiles(), 3u);
    EXPECT_EQ(run_->GetSyncFiles(), 3u);
    EXPECT_EQ(run_->GetErrorFiles(), 0u);
    EXPECT_FALSE(fs::exists(src_ + "/sub/__cv_versions"));
  }
  EXPECT_EQ(EntryOf(dst_ + "/sub/c.txt.zip", "c.txt"), "c");
}

// A run accumulating into zip archives is killed while it compresses; whatever it leaves is
// the file layer's temporaries, and the next run removes them and writes every archive.
class KilledZipTest : public DRX_EnginePairFixture<> {
 protected:
  bool RunOnce() {
    DRX_SyncCommand command(user_.get());
    return command.SetName("killed zip") &&
           command.AddSyncPair(src_.c_str(), dst_.c_str(), DRX_SYNC_MODE_ACC_DEST_ZIP, nullptr) && RunToEnd(&command);
  }
};

TEST_F(KilledZipTest, AKillWhileAnArchiveIsWrittenLeavesOnlyTemporariesThatTheNextRunRemoves) {
  std::string data(1 << 20, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>((i * 7919) >> 3);
  for (int i = 0; i < 4; ++i) tree_.File("src/big" + std::to_string(i) + ".bin", data + std::to_string(i));

  // The child kills itself while the second archive's data are read (a 1 MiB source is read
  // in about 22 blocks), wherever the scheduler puts the two processes.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    DRX_ArmFault(DRX_FaultPoint::kRead, 0, 30, 1, [] { raise(SIGKILL); });
    RunOnce();
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the run was not killed while it compressed";
  std::vector<std::string> left;
  for (const std::string& name : Names(dst_)) {
    if (!name.ends_with(".bin.zip")) left.push_back(name);
  }
  // The staged archive and libzip's temporary beside it; nothing else.
  EXPECT_GE(left.size(), 2u);
  for (const std::string& name : left) EXPECT_EQ(DRX_IsTempName(name), 1) << name;

  drx_test::WaitUntilLeftBehind(dst_);  // the next run starts more than a second later
  ASSERT_TRUE(RunOnce());
  EXPECT_EQ(run_->GetProcessStatus(), DRX_PROCESS_COMPLETED) << ::testing::PrintToString(LogLines());
  EXPECT_EQ(run_->GetTotalFiles(), 4u);
  EXPECT_EQ(Names(dst_), (std::vector<std::string>{"big0.bin.zip", "big1.bin.zip", "big2.bin.zip", "big3.bin.zip"}));
  for (int i = 0; i < 4; ++i) {
    const std::string name = "big" + std::to_string(i) + ".bin";
    EXPECT_EQ(EntryOf(dst_ + "/" + name + ".zip", name.c_str()), data + std::to_string(i)) << name;
  }
}

}  // namespace
