// One run of a root at a time between the built programs: a local -execute of a command and
// the built server's run of the same command, on one data root, never write the destination
// together. Whichever came second is refused (the utility, exit 1, touching nothing; a
// client's start at once) or waits pending (a queued start of the server, with one warning),
// and the destination equals the source afterwards. Between users: a run of uid 65534 into its
// own directory inside a directory it cannot write keeps root's run of that directory out, and
// root's run keeps the user's out.

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "libbase/drx_dirsignature.h"
#include "libbase/testing/lock_holder.h"
#include "libbase/testing/process_test_util.h"
#include "libkrl/testing/data_root.h"
#include "server_words_fixture.h"
#include "user_configurations.h"

namespace {

namespace fs = std::filesystem;
using corvantile_test::AfterBanner;
using corvantile_test::FinishProgram;
using corvantile_test::StartProgram;

class OneRunOfARoot : public corvantile_test::ServerWords {
 protected:
  // "" when the trees hold the same entries with the same content, else the difference.
  static std::string TreeDifference(const std::string& a, const std::string& b) {
    DRX_DirSignature signature(0, 0);
    std::string difference;
    if (signature.CompareDirectories(a.c_str(), b.c_str(), &difference)) return "";
    return difference.empty() ? "cannot compare" : difference;
  }
  // Waits until `path` exists; false after kWaitMs.
  static bool WaitForFile(const std::string& path) {
    const u64 until = DRX_GetTickCount64() + kWaitMs;
    while (!fs::exists(path)) {
      if (DRX_GetTickCount64() > until) return false;
      DRX_Event().Wait(20);
    }
    return true;
  }
  // How often the server's output holds `text`.
  int ServerLines(const std::string& text) {
    const std::string out = drx_test::ReadAll(server_.outPath);
    int count = 0;
    for (size_t at = out.find(text); at != std::string::npos; at = out.find(text, at + 1)) ++count;
    return count;
  }
};

TEST_F(OneRunOfARoot, ALocalExecuteAndAServerRunNeverWriteOneDestinationTogether) {
  const std::string src = Dir("src"), dst = Dir("dst"), marks = Dir("marks");
  corvans_test::MakeTree(src, 5);
  const std::string started = marks + "/started", gate = marks + "/gate";
  auto client = corvans_test::LoginClient(port_);
  ASSERT_NE(client, nullptr);
  std::string failure;
  const u32 id = corvans_test::AddPairCommand(client.get(), "Docs", src, dst, &failure);
  ASSERT_NE(id, DRX_INVALID_ID) << failure;
  // Every run of the command waits in its pre-sync action until the gate opens, holding the
  // destination meanwhile.
  DRX_SyncCommand command(nullptr);
  ASSERT_TRUE(client->GetCommand(id, &command));
  command.SetExecutePreSyncAction(1);
  ASSERT_TRUE(command.SetPreSyncAction(
      ("touch '" + started + "'; while [ ! -e '" + gate + "' ]; do sleep 0.02; done").c_str()));
  ASSERT_TRUE(client->SetCommand(id, &command));

  // The server's run first: the local run is refused at its start and touches nothing.
  ASSERT_TRUE(client->StartCommand(id, DRX_PROCESS_STREAM_SYNC, DRX_TASK_START_NOW));
  const corvantile_test::Result refused = FinishProgram(
      StartProgram({"-execute", "Docs"}, root_.Scratch("local1"), CORVANTILE_PROGRAM), kWaitMs);
  EXPECT_EQ(refused.exitCode, 1) << refused.out << refused.err;
  EXPECT_EQ(AfterBanner(refused.out), "Sync command is already running - Docs\n");
  EXPECT_TRUE(fs::is_empty(dst));
  std::ofstream(gate).close();
  tagDRX_SYNC_COMMAND_STATUS status;
  ASSERT_EQ(corvans_test::WaitRunEnd(client.get(), id, &status), DRX_PROCESS_COMPLETED);
  EXPECT_EQ(TreeDifference(src, dst), "");

  // The local run first: a client's start at once is refused, a queued one waits for it.
  fs::remove(gate);
  fs::remove(started);
  // New files only: a file rewritten within the comparison's time tolerance of its copy would
  // not count as changed.
  for (int i = 0; i < 3; ++i) std::ofstream(src + "/new" + std::to_string(i) + ".dat") << std::string(50 * (i + 1), 'n');
  const corvantile_test::StartedProgram local =
      StartProgram({"-execute", "Docs"}, root_.Scratch("local2"), CORVANTILE_PROGRAM);
  ASSERT_TRUE(WaitForFile(started));
  EXPECT_FALSE(client->StartCommand(id, DRX_PROCESS_STREAM_SYNC, DRX_TASK_START_NOW));
  ASSERT_TRUE(client->GetCommandStatus(id, 1, &status));
  EXPECT_EQ(status.A, DRX_PROCESS_COMPLETED) << "the refused start changed the command's state";
  ASSERT_TRUE(client->StartCommand(id, DRX_PROCESS_STREAM_SYNC, DRX_TASK_START_QUEUED));
  ASSERT_TRUE(client->GetCommandStatus(id, 1, &status));
  EXPECT_EQ(status.A, DRX_TASK_PENDING);
  std::ofstream(gate).close();
  const corvantile_test::Result ran = FinishProgram(local, kWaitMs);
  EXPECT_EQ(ran.exitCode, 0) << ran.out << ran.err;
  EXPECT_NE(ran.out.find("Operation Successfully Completed"), std::string::npos) << ran.out;
  ASSERT_EQ(corvans_test::WaitRunEnd(client.get(), id, &status), DRX_PROCESS_COMPLETED);
  EXPECT_EQ(TreeDifference(src, dst), "");
  EXPECT_EQ(ServerLines("Pending Command: Docs (another run is writing " + dst + ")"), 1);
  EXPECT_EQ(ServerLines("Cannot Start Command: Docs (another run is writing " + dst + ")"), 1);
}

// Root's runs and the runs of uid 65534, each with a data root of its own: "/backup" is a
// directory of root's, "/backup/own" one of the user's.
class RunsOfTwoUsers : public ::testing::Test {
 protected:
  static constexpr unsigned kWait = 60000;

  void SetUp() override {
    if (!drx_test::CanHoldAsNobody()) GTEST_SKIP() << "needs root and setpriv";
    const std::string dir = data_.Dir();
    ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
    src_ = data_.Scratch("src");
    std::ofstream(src_ + "/a.txt") << "alpha";
    backup_ = data_.Scratch("backup");
    own_ = data_.Scratch("backup/own");
    ASSERT_EQ(chown(own_.c_str(), 65534, 65534), 0);
    for (const std::string* fifo : {&started_, &gate_}) {
      ASSERT_EQ(mkfifo(fifo->c_str(), 0666), 0);
      ASSERT_EQ(chmod(fifo->c_str(), 0666), 0);
    }
  }

  // A batch directory with one command of the data root `root` ("root" or "nobody", made and
  // given to its user) that mirrors the source into `dest` and waits in its pre-sync action,
  // holding its roots, until the gate opens.
  std::string WaitingCommand(const std::string& root, const std::string& dest) {
    const std::string batch = data_.Scratch(root + "_batch");
    data_.Use(root);
    KRL_ForgetSecretKeys();
    {
      std::unique_ptr<corvantile_test::Configurations> c = corvantile_test::LoadConfigurations();
      DRX_SyncCommand command(c->user.get());
      EXPECT_EQ(command.SetName("Waiting"), 1);
      EXPECT_EQ(command.AddSyncPair(src_.c_str(), dest.c_str(), 0, nullptr), 1);
      command.SetExecutePreSyncAction(1);
      EXPECT_EQ(command.SetPreSyncAction(("echo started > '" + started_ + "'; read x < '" + gate_ + "'").c_str()), 1);
      EXPECT_EQ(command.ExportXml(&c->config, (batch + "/waiting.xml").c_str()), 1);
    }
    if (root == "nobody") {
      for (const std::string& top : {data_.Root(), batch}) {
        for (const auto& entry : fs::recursive_directory_iterator(top)) {
          EXPECT_EQ(lchown(entry.path().c_str(), 65534, 65534), 0);
        }
        EXPECT_EQ(chown(top.c_str(), 65534, 65534), 0);
      }
    }
    return batch;
  }
  // Starts the utility on the data root `root`, as uid 65534 for "nobody".
  corvantile_test::StartedProgram Start(const std::string& root, std::vector<std::string> args) {
    data_.Use(root);
    if (root == "nobody") args.insert(args.begin(), {"--reuid=65534", "--regid=65534", "--clear-groups", CORVANTILE_PROGRAM});
    return StartProgram(args, data_.Scratch(root + "_out" + std::to_string(++starts_)),
                        root == "nobody" ? "/usr/bin/setpriv" : CORVANTILE_PROGRAM);
  }
  // Waits until the pre-sync action of the run `program` says it has started; false when the
  // program ended first, or after kWait.
  bool WaitStarted(const corvantile_test::StartedProgram& program) {
    const int fd = open(started_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    bool started = false;
    for (unsigned waited = 0; fd >= 0 && !started && waited < kWait; waited += 100) {
      pollfd ready{fd, POLLIN, 0};
      char text[16];
      if (poll(&ready, 1, 100) == 1) started = read(fd, text, sizeof text) > 0;
      if (!started && drx_test::ProcessEnded(program.pid, 0)) break;
    }
    if (fd >= 0) close(fd);
    return started;
  }
  // Lets the waiting run go on.
  void OpenGate() {
    const int fd = open(gate_.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(write(fd, "go\n", 3), 3);
    close(fd);
  }

  krl_test::DataRoot data_{"tworuns"};
  drx_test::ScopedRunLockDir lockDir_{data_.Dir() + "/locks"};
  std::string src_, backup_, own_;
  std::string started_ = data_.Dir() + "/started.fifo", gate_ = data_.Dir() + "/gate.fifo";
  int starts_ = 0;
};

TEST_F(RunsOfTwoUsers, ARunOfAnotherUserInsideAndRootsRunAboveKeepEachOtherOut) {
  const std::string usersBatch = WaitingCommand("nobody", own_), rootsBatch = WaitingCommand("root", backup_);
  // The user's run into its own directory first: root's run into /backup is refused.
  const corvantile_test::StartedProgram users = Start("nobody", {"-batch_execute", usersBatch});
  ASSERT_TRUE(WaitStarted(users)) << drx_test::ReadAll(users.outPath);
  const corvantile_test::Result refused = FinishProgram(Start("root", {"-sync", "-source", src_, "-dest", backup_}), kWait);
  EXPECT_EQ(refused.exitCode, 1) << refused.out << refused.err;
  EXPECT_EQ(AfterBanner(refused.out), "Sync command is already running - " + backup_ + "\n");
  EXPECT_TRUE(fs::is_empty(own_));
  EXPECT_EQ(std::distance(fs::directory_iterator(backup_), fs::directory_iterator()), 1);
  OpenGate();
  const corvantile_test::Result ran = FinishProgram(users, kWait);
  EXPECT_EQ(ran.exitCode, 0) << ran.out << ran.err;
  EXPECT_EQ(drx_test::ReadAll(own_ + "/a.txt"), "alpha");

  // Root's run into /backup first: the user's run into its own directory is refused.
  const corvantile_test::StartedProgram roots = Start("root", {"-batch_execute", rootsBatch});
  ASSERT_TRUE(WaitStarted(roots)) << drx_test::ReadAll(roots.outPath);
  const corvantile_test::Result kept = FinishProgram(Start("nobody", {"-sync", "-source", src_, "-dest", own_}), kWait);
  EXPECT_EQ(kept.exitCode, 1) << kept.out << kept.err;
  EXPECT_EQ(AfterBanner(kept.out), "Sync command is already running - " + own_ + "\n");
  OpenGate();
  const corvantile_test::Result rootRan = FinishProgram(roots, kWait);
  EXPECT_EQ(rootRan.exitCode, 0) << rootRan.out << rootRan.err;
  EXPECT_EQ(drx_test::ReadAll(backup_ + "/a.txt"), "alpha");
}

// A user's own file made private after its copy (chmod 600, content and times as they were)
// is made private in the copy by the user's next -sync, the content not copied again.
TEST_F(RunsOfTwoUsers, AFileMadePrivateAfterItsCopyIsPrivateInTheCopyAfterTheUsersNextRun) {
  data_.Use("nobody");
  KRL_ForgetSecretKeys();
  corvantile_test::LoadConfigurations();
  const std::string mine = data_.Scratch("mine"), copy = data_.Scratch("mine_copy");
  const std::string file = mine + "/private.txt";
  std::ofstream(file) << "only mine";
  ASSERT_EQ(chmod(file.c_str(), 0644), 0);
  for (const std::string& top : {data_.Root(), mine, copy}) {
    for (const auto& entry : fs::recursive_directory_iterator(top)) {
      ASSERT_EQ(lchown(entry.path().c_str(), 65534, 65534), 0);
    }
    ASSERT_EQ(chown(top.c_str(), 65534, 65534), 0);
  }
  const corvantile_test::Result first = FinishProgram(Start("nobody", {"-sync", "-source", mine, "-dest", copy}), kWait);
  ASSERT_EQ(first.exitCode, 0) << first.out << first.err;
  struct stat before {};
  ASSERT_EQ(stat((copy + "/private.txt").c_str(), &before), 0);
  ASSERT_EQ(before.st_mode & 07777, 0644u);
  ASSERT_EQ(before.st_uid, 65534u);

  ASSERT_EQ(chmod(file.c_str(), 0600), 0);
  const corvantile_test::Result second = FinishProgram(Start("nobody", {"-sync", "-source", mine, "-dest", copy}), kWait);
  EXPECT_EQ(second.exitCode, 0) << second.out << second.err;
  struct stat after {};
  ASSERT_EQ(stat((copy + "/private.txt").c_str(), &after), 0);
  EXPECT_EQ(after.st_mode & 07777, 0600u) << "the copy stayed readable by others";
  EXPECT_EQ(after.st_ino, before.st_ino) << "the content was copied again";
  EXPECT_EQ(drx_test::ReadAll(copy + "/private.txt"), "only mine");
  for (const char* line : {"Sync Files                     - 0\n", "Sync Attributes                - 1\n"}) {
    EXPECT_NE(second.out.find(line), std::string::npos) << second.out;
  }
}

}  // namespace

