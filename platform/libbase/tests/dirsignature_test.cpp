// Tree signatures and comparison: a table of one-change variations of a tree, each of which
// must make the comparison name the difference and the signatures differ (or, for the rules
// switched off, leave both equal); unreadable trees fail instead of looking equal.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "libbase/drx_dirsignature.h"
#include "libbase/drx_errors.h"
#include "libbase/drx_tickcount.h"
#include "libbase/testing/fs_test_util.h"
#include "libbase/testing/report_capture.h"

namespace {

namespace fs = std::filesystem;
using drx_test::TempTree;

// Gives every entry below root (links themselves, not their targets) the same times, so two
// trees built at different moments compare equal.
void SetAllTimes(const std::string& root, time_t seconds) {
  const timespec times[2] = {{seconds, 0}, {seconds, 0}};
  std::vector<std::string> paths;
  for (const auto& entry : fs::recursive_directory_iterator(root)) paths.push_back(entry.path().string());
  for (const std::string& path : paths) ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

void SetTime(const std::string& path, time_t seconds) {
  const timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

// The reference tree: nested directories, an empty file, a dot-file, a file larger than one
// read chunk, a symlink and an empty directory.
void BuildTree(const TempTree& t, const std::string& root) {
  t.File(root + "/a.txt", "alpha");
  t.File(root + "/.hidden", "dot");
  t.File(root + "/empty", "");
  t.File(root + "/sub/deep/big.bin", std::string(300000, 'x') + "end");
  t.File(root + "/sub/b.txt", "beta");
  t.Dir(root + "/void");
  t.Link(root + "/link", "a.txt");
  SetAllTimes(t.Path(root), 1600000000);
}

struct Variation {
  const char* name;
  std::function<void(const TempTree&, const std::string& root)> change;
  u32 attributes;  // construction switches of the comparer
  u32 dirTimes;
  bool equal;              // expected result
  const char* difference;  // expected text of the first difference
};

void PrintTo(const Variation& c, std::ostream* os) { *os << c.name; }

class DirSignatureVariations : public ::testing::TestWithParam<Variation> {};

TEST_P(DirSignatureVariations, ComparisonAndSignatureAgree) {
  const Variation& v = GetParam();
  TempTree t;
  BuildTree(t, "A");
  BuildTree(t, "B");
  v.change(t, t.Path("B"));

  DRX_DirSignature comparer(v.attributes, v.dirTimes);
  std::string difference = "unset";
  u32 error = 1;
  EXPECT_EQ(comparer.CompareDirectories(t.Path("A").c_str(), t.Path("B").c_str(), &difference, &error),
            v.equal ? 1 : 0);
  EXPECT_EQ(error, 0u);
  EXPECT_EQ(difference, v.difference);

  std::string sigA;
  std::string sigB;
  ASSERT_EQ(comparer.CalcSignature(t.Path("A").c_str(), &sigA), 1);
  ASSERT_EQ(comparer.CalcSignature(t.Path("B").c_str(), &sigB), 1);
  EXPECT_EQ(sigA == sigB, v.equal) << sigA << " / " << sigB;
}

const Variation kVariations[] = {
    {"Unchanged", [](const TempTree&, const std::string&) {}, 1, 1, true, ""},
    {"ContentSameSizeAndTime",
     [](const TempTree& t, const std::string& r) {
       t.File(r.substr(t.Root().size() + 1) + "/sub/b.txt", "BETA");
       SetTime(r + "/sub/b.txt", 1600000000);
     },
     0, 0, false, "sub/b.txt: content differs"},
    {"ContentInSecondChunk",
     [](const TempTree& t, const std::string& r) {
       t.File(r.substr(t.Root().size() + 1) + "/sub/deep/big.bin", std::string(300000, 'x') + "END");
       SetTime(r + "/sub/deep/big.bin", 1600000000);
     },
     0, 0, false, "sub/deep/big.bin: content differs"},
    {"FileTime", [](const TempTree&, const std::string& r) { SetTime(r + "/a.txt", 1600000001); }, 0, 0, false,
     "a.txt: last-write time differs"},
    {"FileSize",
     [](const TempTree& t, const std::string& r) {
       t.File(r.substr(t.Root().size() + 1) + "/a.txt", "alpha!");
       SetTime(r + "/a.txt", 1600000000);
     },
     0, 0, false, "a.txt: size differs"},
    {"ExtraFile", [](const TempTree& t, const std::string& r) { t.File(r.substr(t.Root().size() + 1) + "/sub/c", ""); },
     0, 0, false, "sub/c: only in the second tree"},
    {"MissingDirectory", [](const TempTree&, const std::string& r) { fs::remove(r + "/void"); }, 0, 0, false,
     "void: only in the first tree"},
    {"FileBecomesDirectory",
     [](const TempTree&, const std::string& r) {
       fs::remove(r + "/empty");
       fs::create_directory(r + "/empty");
     },
     0, 0, false, "empty: kind differs"},
    {"LinkTarget",
     [](const TempTree&, const std::string& r) {
       fs::remove(r + "/link");
       fs::create_symlink("sub", r + "/link");
     },
     0, 0, false, "link: link target differs"},
    {"LinkTimeIgnored", [](const TempTree&, const std::string& r) { SetTime(r + "/link", 1700000000); }, 1, 1, true,
     ""},
    {"SpecialFilesLeftOut", [](const TempTree&, const std::string& r) { mkfifo((r + "/pipe").c_str(), 0644); }, 1, 1,
     true, ""},
    {"PermissionsIgnored", [](const TempTree&, const std::string& r) { chmod((r + "/a.txt").c_str(), 0604); }, 0, 1,
     true, ""},
    {"PermissionsCompared", [](const TempTree&, const std::string& r) { chmod((r + "/a.txt").c_str(), 0604); }, 1, 0,
     false, "a.txt: permissions differ"},
    {"DirectoryPermissionsCompared", [](const TempTree&, const std::string& r) { chmod((r + "/void").c_str(), 0701); },
     1, 0, false, "void: permissions differ"},
    {"DirectoryTimeIgnored", [](const TempTree&, const std::string& r) { SetTime(r + "/sub", 1700000000); }, 1, 0, true,
     ""},
    {"DirectoryTimeCompared", [](const TempTree&, const std::string& r) { SetTime(r + "/sub", 1700000000); }, 0, 1,
     false, "sub: directory time differs"},
    // "sub/deep/big.bin" and an entry "deep" next to "sub" must not hash alike.
    {"EntryMovedUpALevel", [](const TempTree&, const std::string& r) { fs::rename(r + "/sub/b.txt", r + "/b.txt"); }, 0,
     0, false, "b.txt: only in the second tree"},
};

INSTANTIATE_TEST_SUITE_P(Table, DirSignatureVariations, ::testing::ValuesIn(kVariations),
                         [](const ::testing::TestParamInfo<Variation>& info) { return info.param.name; });

TEST(DirSignature, EmptyTreesAreEqualAndHashNothing) {
  TempTree t;
  t.Dir("A");
  t.Dir("B");
  DRX_DirSignature comparer(1, 1);
  std::string signature;
  ASSERT_EQ(comparer.CalcSignature(t.Path("A").c_str(), &signature), 1);
  // The roots themselves are not part of a tree: an empty tree hashes no bytes at all.
  EXPECT_EQ(signature, "E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855");
  EXPECT_EQ(comparer.CompareDirectories(t.Path("A").c_str(), t.Path("B").c_str()), 1);
  // An empty directory inside one of them is a difference.
  t.Dir("B/x");
  std::string difference;
  EXPECT_EQ(comparer.CompareDirectories(t.Path("A").c_str(), t.Path("B").c_str(), &difference), 0);
  EXPECT_EQ(difference, "x: only in the second tree");
}

TEST(DirSignature, DirectoryEndsAreMarked) {
  // {d/{e}, f} and {d/{e/{f}}} hold the same names in the same order; only the end marks
  // of the directories tell them apart.
  TempTree t;
  t.Dir("A/d/e");
  t.File("A/f", "");
  t.File("B/d/e/f", "");
  SetAllTimes(t.Path("A"), 1600000000);
  SetAllTimes(t.Path("B"), 1600000000);
  DRX_DirSignature comparer(0, 0);
  std::string sigA;
  std::string sigB;
  ASSERT_EQ(comparer.CalcSignature(t.Path("A").c_str(), &sigA), 1);
  ASSERT_EQ(comparer.CalcSignature(t.Path("B").c_str(), &sigB), 1);
  EXPECT_NE(sigA, sigB);
}

TEST(DirSignature, LinksAreNeverFollowed) {
  // Two links with the same target text are equal even though one target is missing, and a
  // link to a directory is not entered.
  TempTree t;
  t.Dir("A");
  t.Dir("B");
  t.Dir("outside/x");
  t.Link("A/l", t.Path("outside"));
  t.Link("B/l", t.Path("outside"));
  DRX_DirSignature comparer(1, 1);
  EXPECT_EQ(comparer.CompareDirectories(t.Path("A").c_str(), t.Path("B").c_str()), 1);
  fs::remove_all(t.Path("outside"));
  std::string sigA;
  std::string sigB;
  ASSERT_EQ(comparer.CalcSignature(t.Path("A").c_str(), &sigA), 1);
  ASSERT_EQ(comparer.CalcSignature(t.Path("B").c_str(), &sigB), 1);
  EXPECT_EQ(sigA, sigB);
}

TEST(DirSignature, UnreadableTreesFailInsteadOfComparingEqual) {
  TempTree t;
  t.Dir("A");
  DRX_ReportCapture reports;
  DRX_DirSignature comparer(0, 0);
  std::string signature = "kept";
  u32 error = 0;
  EXPECT_EQ(comparer.CalcSignature(t.Path("missing").c_str(), &signature, &error), 0);
  EXPECT_EQ(error, static_cast<u32>(DRX_ERR_NOT_FOUND));
  EXPECT_EQ(signature, "kept");
  std::string difference = "unset";
  error = 0;
  EXPECT_EQ(comparer.CompareDirectories(t.Path("A").c_str(), t.Path("missing").c_str(), &difference, &error), 0);
  EXPECT_EQ(error, static_cast<u32>(DRX_ERR_NOT_FOUND));
  EXPECT_EQ(difference, "");
  EXPECT_TRUE(reports.Contains("Cannot parse directory"));

  error = 0;
  EXPECT_EQ(comparer.CalcSignature(nullptr, &signature, &error), 0);
  EXPECT_EQ(error, static_cast<u32>(DRX_ERR_INVALID_ARGUMENT));
}

TEST(DirSignature, UnreadableFileFails) {
  TempTree t;
  t.File("A/f", "data");
  t.File("B/f", "data");
  SetAllTimes(t.Path("A"), 1600000000);
  SetAllTimes(t.Path("B"), 1600000000);
  chmod(t.Path("B/f").c_str(), 0);
  drx_test::CapabilityDrop drop(drx_test::DacCapabilities());
  if (!drop.Effective()) GTEST_SKIP() << "cannot drop the capabilities that read every file";
  DRX_ReportCapture reports;
  DRX_DirSignature comparer(0, 0);
  u32 error = 0;
  EXPECT_EQ(comparer.CompareDirectories(t.Path("A").c_str(), t.Path("B").c_str(), nullptr, &error), 0);
  EXPECT_NE(error, 0u);
  EXPECT_TRUE(reports.Contains("Cannot open file"));
}

TEST(TickCount, MonotonicMillisecondsInBothWidths) {
  const u64 start64 = DRX_GetTickCount64();
  const u32 start32 = DRX_GetTickCount();
  usleep(20000);
  const u32 end32 = DRX_GetTickCount();
  const u64 end64 = DRX_GetTickCount64();
  // Differences, not comparisons: the 32-bit count may wrap.
  EXPECT_GE(static_cast<u32>(end32 - start32), 20u);
  EXPECT_GE(end64 - start64, 20u);
  EXPECT_LE(static_cast<u32>(start32 - static_cast<u32>(start64)), static_cast<u32>(end64 - start64));
}

}  // namespace
