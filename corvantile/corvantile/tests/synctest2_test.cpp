// The file work of the second self test: the four-byte change of ModifyFile (size, time and
// mode kept as they must be, read-only files included), the walk of ModifyFiles with its
// limit, and the list of sources a -source value names.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "libbase/drx_configobj.h"
#include "libcore/config/syncconfiguser.h"
#include "libcore/notify/syncactionsctrl.h"
#include "libkrl/krl_config.h"
#include "libkrl/krl_secret.h"
#include "synctest2.h"
#include "libcore/engine/tests/engine_fixture.h"

namespace {

namespace fs = std::filesystem;

std::string ReadBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Deterministic content: byte i of file `seed`.
std::string MakeContent(size_t size, unsigned seed) {
  std::string data(size, '\0');
  for (size_t i = 0; i < size; ++i) data[i] = static_cast<char>((i * 31 + seed * 17 + (i >> 8)) & 0xFF);
  return data;
}

// What ModifyFile must have made of `before`: bytes 4-7 are the inverted bytes 0-3.
std::string Modified(std::string before) {
  for (int i = 0; i < 4; ++i) before[4 + i] = static_cast<char>(~before[i]);
  return before;
}

u32 ModeOf(const fs::path& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0xFFFFFFFF;
}

// An old last-write time, so that "now" is told apart.
void SetOldTime(const fs::path& path) {
  const timeval times[2] = {{1600000000, 0}, {1600000000, 0}};
  ASSERT_EQ(utimes(path.c_str(), times), 0);
}

time_t MTimeOf(const fs::path& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? st.st_mtime : 0;
}

// Permission bits mean nothing to root: run `work` as "nobody" then, in a child process, on
// files the caller handed over to that user. The result of `work` (1 or 0).
constexpr uid_t kNobody = 65534;
int RunUnprivileged(const std::function<int()>& work) {
  if (geteuid() != 0) return work();
  const pid_t pid = fork();
  if (pid == 0) {
    if (setgid(kNobody) != 0 || setuid(kNobody) != 0) _exit(3);
    _exit(work() == 1 ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 1 : 0;
}

class SyncTest2Files : public ::testing::Test {
 protected:
  // The unprivileged child must reach the files.
  void SetUp() override { fs::permissions(dir_, fs::perms::all); }

  fs::path Write(const std::string& name, const std::string& content, u32 mode = 0644) {
    const fs::path path = dir_ / name;
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
    if (geteuid() == 0) {
      EXPECT_EQ(chown(path.c_str(), kNobody, kNobody), 0);
    }
    EXPECT_EQ(chmod(path.c_str(), mode), 0);
    SetOldTime(path);
    return path;
  }

  drx_test::TempTree tree_;
  const fs::path dir_ = tree_.Root();
  DRX_SyncTest2 test_{nullptr, nullptr, nullptr, nullptr};
};

TEST_F(SyncTest2Files, ModifyFileInvertsBytesFourToSevenAndKeepsSizeAndMode) {
  // Owner write permission present or lifted for the change; the mode comes back exactly.
  // An owner who may not read cannot have the file changed, and still gets the mode back.
  struct Case {
    u32 mode;
    int ok;
  };
  const Case cases[] = {{0644, 1}, {0444, 1}, {0400, 1}, {0555, 1}, {0044, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    const std::string before = MakeContent(70000, c.mode);
    const fs::path path = Write("file_" + std::to_string(c.mode), before, c.mode);
    const std::string name = path.string();
    EXPECT_EQ(RunUnprivileged([&] { return test_.ModifyFile(name.c_str()); }), c.ok);
    const std::string after = ReadBytes(path);
    EXPECT_EQ(after.size(), before.size());
    EXPECT_TRUE(after == (c.ok ? Modified(before) : before));
    EXPECT_EQ(ModeOf(path), c.mode);
    if (c.ok) {
      EXPECT_GT(MTimeOf(path), 1600000000);
    }
  }
}

TEST_F(SyncTest2Files, ModifyFileRefusesWhatItCannotChangeInPlace) {
  // A file of fewer than 8 bytes would grow; a link is never written through; a missing
  // file is an error.
  const std::string shortContent = "1234567";
  const fs::path shortFile = Write("short", shortContent);
  const std::string target = MakeContent(70000, 1);
  const fs::path targetFile = Write("target", target);
  fs::create_symlink(targetFile, dir_ / "link");
  for (const char* name : {"short", "link", "missing"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(test_.ModifyFile((dir_ / name).c_str()), 0);
  }
  EXPECT_EQ(ReadBytes(shortFile), shortContent);
  EXPECT_TRUE(ReadBytes(targetFile) == target);
}

TEST_F(SyncTest2Files, ModifyFilesStopsAtTheLimitAndTakesOnlyLargerFiles) {
  // 30 large files over three levels, files of exactly the minimum size, small files and a
  // link to a large file outside the tree.
  std::map<fs::path, std::string> originals;
  const char* dirs[] = {"tree", "tree/a", "tree/a/b"};
  for (unsigned i = 0; i < 30; ++i) {
    const fs::path name = fs::path(dirs[i % 3]) / ("large_" + std::to_string(i));
    originals[dir_ / name] = MakeContent(65537 + i * 1000, i);
    Write(name.string(), originals[dir_ / name]);
  }
  for (unsigned i = 0; i < 6; ++i) {
    const fs::path name = fs::path(dirs[i % 3]) / ("edge_" + std::to_string(i));
    originals[dir_ / name] = MakeContent(i % 2 == 0 ? 65536 : 100, 100 + i);
    Write(name.string(), originals[dir_ / name]);
  }
  const std::string outside = MakeContent(200000, 7);
  const fs::path outsideFile = Write("outside", outside);
  fs::create_symlink(outsideFile, dir_ / "tree/a/link");

  u32 count = 0;
  u64 space = 0;
  ASSERT_EQ(test_.ModifyFiles((dir_ / "tree").c_str(), 25, 65536, &count, &space), 1);
  EXPECT_EQ(count, 25u);
  u32 changed = 0;
  u64 changedSpace = 0;
  for (const auto& [path, before] : originals) {
    const std::string after = ReadBytes(path);
    ASSERT_EQ(after.size(), before.size()) << path;
    if (after == before) continue;
    EXPECT_GT(before.size(), 65536u) << path;
    EXPECT_TRUE(after == Modified(before)) << path;
    ++changed;
    changedSpace += before.size();
  }
  EXPECT_EQ(changed, 25u);
  EXPECT_EQ(space, changedSpace);
  EXPECT_TRUE(ReadBytes(outsideFile) == outside);

  // Counters already at the limit: nothing more is touched. A missing tree fails.
  ASSERT_EQ(test_.ModifyFiles((dir_ / "tree").c_str(), 25, 65536, &count, &space), 1);
  EXPECT_EQ(count, 25u);
  EXPECT_EQ(space, changedSpace);
  count = 0;
  EXPECT_EQ(test_.ModifyFiles((dir_ / "none").c_str(), 25, 65536, &count, &space), 0);
}

TEST_F(SyncTest2Files, SourceListReadsOneDirectoryPerLineAndSkipsEmptyLines) {
  const std::string cwd = fs::current_path().string();
  struct Case {
    std::string listContent;  // empty: the value is used as a directory, not a list file
    std::string value;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"/data/one\n\n/data//two/\r\n\nrel/three\n", "", {"/data/one", "/data/two", cwd + "/rel/three"}},
      {"\n\n", "", {}},
      {"", "/x//y/./z/", {"/x/y/z"}},
      {"", "rel", {cwd + "/rel"}},
  };
  for (const Case& c : cases) {
    std::string value = c.value;
    if (!c.listContent.empty()) value = Write("list.txt", c.listContent).string();
    SCOPED_TRACE(value);
    std::vector<std::string> sources;
    ASSERT_EQ(DRX_SyncTest2::ReadSourceList(value, &sources), 1);
    EXPECT_EQ(sources, c.expected);
  }
  // A line longer than a path may be is refused, not cut into another path.
  std::vector<std::string> sources;
  const fs::path longList = Write("long.txt", "/ok\n/" + std::string(5000, 'a') + "\n");
  EXPECT_EQ(DRX_SyncTest2::ReadSourceList(longList.string(), &sources), 0);
}

// Whole tests in this process, on a private data root: small trees, so only the paths that
// the command-line runs of ctest do not reach (-preview, which the command table gives to
// the preview word, and the refusals).
class SyncTest2Run : public DRX_EngineFixture<> {
 protected:
  void SetUp() override {
    DRX_EngineFixture<>::SetUp();
    dir_ = tree_.Root();
  }

  // A source tree: `large` files above 64 KiB and a few small ones in a subdirectory,
  // all with an old time.
  void MakeSource(unsigned large) {
    for (unsigned i = 0; i < large + 3; ++i) {
      const fs::path path = dir_ / "src" / (i % 2 == 0 ? "sub" : ".") / ("f" + std::to_string(i));
      fs::create_directories(path.parent_path());
      std::ofstream(path, std::ios::binary) << MakeContent(i < large ? 70000 + i : 500 + i, i);
      SetOldTime(path);
    }
  }

  // Runs one suite (RunList: -test2, RunMatrix: -test2ex) with the given options; the
  // printed lines go to *out.
  int RunSuite(int (DRX_SyncTest2::*suite)(u32), const std::map<std::string, std::string>& options,
               std::string* out) {
    DRX_ConfigObj record("Options");
    for (const auto& [word, value] : options) record.AddField(word.c_str(), value);
    DRX_SyncTest2 test(&config_, user_.get(), &record, &ctrl_);
    ::testing::internal::CaptureStdout();
    const int result = (test.*suite)(0);
    *out = ::testing::internal::GetCapturedStdout();
    return result;
  }
  int RunList(const std::map<std::string, std::string>& options, std::string* out) {
    return RunSuite(&DRX_SyncTest2::RunList, options, out);
  }

  fs::path dir_;
  DRX_SyncActionsCtrl ctrl_;
};

TEST_F(SyncTest2Run, RefusedSettingsEndBothSuitesWithTheReasonOnTheConsole) {
  MakeSource(1);
  const struct {
    const char* word;
    const char* value;
    const char* reason;
  } cases[] = {
      {"workers", "0", "Invalid -workers value - 0 (the stream count must be 1 to 64)\n"},
      {"workers", "many", "Invalid -workers value - many (the stream count must be 1 to 64)\n"},
      {"buffer", "100", "Invalid -buffer value - 100 (the buffer size must be 4096 to 67108864)\n"},
      {"vmode", "9", "Invalid -vmode value - 9 (the copy verify mode must be 0 to 7)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.word) + " " + c.value);
    const std::map<std::string, std::string> options = {
        {"source", (dir_ / "src").string()}, {"dest", (dir_ / "dst").string()}, {c.word, c.value}};
    std::string out;
    EXPECT_EQ(RunList(options, &out), 0);
    EXPECT_EQ(out, c.reason);
    EXPECT_EQ(RunSuite(&DRX_SyncTest2::RunMatrix, options, &out), 0);
    EXPECT_EQ(out, c.reason);
    EXPECT_FALSE(fs::exists(dir_ / "dst"));  // refused before anything ran
  }
}

TEST_F(SyncTest2Run, PreviewRunsOfAListedSourcePass) {
  MakeSource(3);
  std::ofstream(dir_ / "list.txt") << "\n" << (dir_ / "src").string() << "\n\n";
  std::string out;
  EXPECT_EQ(RunList({{"source", (dir_ / "list.txt").string()}, {"dest", (dir_ / "dst").string()}, {"preview", ""}},
                    &out),
            1)
      << out;
  EXPECT_NE(out.find("Modifying Files ... 3 Files"), std::string::npos) << out;
  EXPECT_EQ(out.find("ERROR"), std::string::npos) << out;
}

TEST_F(SyncTest2Run, TreeWithoutLargeFilesFailsTheThirdSync) {
  MakeSource(0);
  std::string out;
  EXPECT_EQ(RunList({{"source", (dir_ / "src").string()}, {"dest", (dir_ / "dst").string()}}, &out), 0);
  EXPECT_NE(out.find("Modifying Files ... 0 Files"), std::string::npos) << out;
  EXPECT_NE(out.find("ERROR: Third sync the sync disk space is invalid.\n"), std::string::npos) << out;
}

TEST_F(SyncTest2Run, DestinationsThatMustNotBeEmptiedAreLeftAlone) {
  // A destination holding a tree no self test made, and one inside the source: refused
  // before anything is deleted or copied.
  MakeSource(1);
  const fs::path userFile = dir_ / "mine" / "keep.txt";
  fs::create_directories(userFile.parent_path());
  std::ofstream(userFile) << "keep";
  for (const fs::path& dest : {dir_ / "mine", dir_ / "src" / "inner"}) {
    SCOPED_TRACE(dest.string());
    std::string out;
    EXPECT_EQ(RunList({{"source", (dir_ / "src").string()}, {"dest", dest.string()}}, &out), 0);
    EXPECT_EQ(out.find("Clear Destination Directory"), std::string::npos) << out;
  }
  EXPECT_EQ(ReadBytes(userFile), "keep");
  EXPECT_FALSE(fs::exists(dir_ / "src" / "inner"));
}

}  // namespace
