// Tests of previous versions on real temporary trees: the name and the keeping of every
// versions mode, a file replaced twice on one day, the stamp of the current date, and the
// versions directory that is refused when something other than a directory stands there.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "libbase/drx_errors.h"
#include "libbase/drx_rooted.h"
#include "libbase/drx_time.h"
#include "libbase/drx_zip.h"
#include "libbase/testing/fs_test_util.h"
#include "libcore/engine/copymodes.h"

namespace {

using drx_test::ReadAll;
using drx_test::TempTree;

// Saves previous versions of real files in a temporary tree and checks what then lies in
// data/__cv_versions. This environment stands in for the copy engine's: it lends a buffer, answers
// which opened root holds a path and turns each reported error into a line of text. The fixture
// below opens that root on its tree, builds jobs that carry just a destination path, and passes a
// fixed date and time so that version names are known in advance. A refusal shows twice, as a
// return of 0 and as a line in the reports, and the failure tests also check that the file kept
// its content.
class TestEnv : public DRX_CopyEnv {
 public:
  u8* GetBuffer() override { return buffer; }
  u32 GetBufferSize() override { return sizeof(buffer); }
  int OnBlock(u64, u64) override { return 1; }
  void ReportError(const char* message, const char* path, u32 error) override {
    // The failure tests compare whole lines of this form, path, message and code, so a change to
    // the format here breaks their expected strings.
    reports.push_back(std::string(path) + ": " + message + " " + std::to_string(error));
  }
  // The pair's root: the test's tree, once opened.
  DRX_RootedTree* GetTreeOf(const std::string& path) override { return root.Contains(path) ? &root : nullptr; }

  u8 buffer[4096] = {};
  std::vector<std::string> reports;
  // GetTreeOf answers null for a path outside this root, so a save works only after the root is
  // opened on a directory that holds the file.
  DRX_RootedTree root;
};

// The names in a directory, sorted; empty when it does not exist.
std::vector<std::string> Names(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  // With the error code overloads a missing directory ends the loop before its first step instead
  // of throwing, which lets tests ask for a directory that must not exist.
  for (auto it = std::filesystem::directory_iterator(dir, ec); !ec && it != std::filesystem::directory_iterator();
       it.increment(ec)) {
    names.push_back(it->path().filename().string());
  }
  // Directory order is unspecified; sorting lets callers compare with a fixed list.
  std::sort(names.begin(), names.end());
  return names;
}

// "name=content" of every entry of an archive.
std::vector<std::string> ZipEntries(const std::string& path) {
  std::vector<std::string> out;
  DRX_ZipFile zip;
  // The marker keeps a file that cannot be opened as an archive distinct from an archive without
  // entries, and shows up readably in a failed comparison.
  if (!zip.Open(path.c_str(), DRX_ZIP_READ)) return {"<not an archive>"};
  std::vector<tagDRX_ZIP_ENTRY> entries;
  // EXPECT and not ASSERT, because a fatal assertion can only be used in a function that returns
  // void.
  EXPECT_EQ(zip.ListEntries(&entries), 1);
  for (const tagDRX_ZIP_ENTRY& entry : entries) {
    std::string data;
    EXPECT_EQ(zip.ReadEntry(entry.name.c_str(), &data, 1 << 20), 1);
    out.push_back(entry.name + "=" + data);
  }
  return out;
}

constexpr tagDRX_DATE kDay{2026, 3, 5, 0};
// Single digits on purpose: the stamp must pad them, so 7, 8, 9 becomes 070809.
constexpr tagDRX_TIME kMorning{7, 8, 9, 0};
constexpr tagDRX_TIME kEvening{19, 30, 0, 0};

class VersionsTest : public ::testing::Test {
 protected:
  void SetUp() override { Fresh(); }

  // A new, empty tree and no reports (for each case of a table).
  void Fresh() {
    owned_ = std::make_unique<TempTree>();
    ASSERT_FALSE(owned_->Root().empty());
    // Needed for each new tree: until then the root still stands for the previous one, and
    // GetTreeOf would not find the new paths.
    ASSERT_EQ(env.root.Open(owned_->Root().c_str(), 0), 1);
    env.reports.clear();
  }
  TempTree& Tree() { return *owned_; }

  DRX_CopyJob Job(const std::string& relative) {
    DRX_CopyJob job;
    job.dest = Tree().Path(relative);
    return job;
  }
  // The day is fixed and only the time can vary, so two saves in one test fall on the same date.
  int Save(const std::string& relative, u32 mode, const tagDRX_TIME& time = kMorning) {
    const DRX_CopyJob job = Job(relative);
    return DRX_SavePreviousVersionAt(&env, &job, mode, kDay, time);
  }

  TestEnv env;

 private:
  std::unique_ptr<TempTree> owned_;
};

// ---- every mode: the name, and whether the file moves or stays ----

struct ModeCase {
  u32 mode;
  const char* file;
  const char* version;
  // True when the version is an archive and the file stays in place; false when the file itself is
  // moved to the version's name.
  bool zipped;
};

// Modes 1 to 3 move the file and 4 to 6 zip it, each group stamping by day, month and second in
// turn. The stamp goes before the last extension only, so archive.tar.gz becomes
// archive.tar_20260305_070809.gz, and at the end of a name that has none. A zipped version gives
// up the extension for .zip.
TEST_F(VersionsTest, EachModeKeepsTheFileUnderItsName) {
  const ModeCase cases[] = {
      {1, "report.txt", "report_20260305.txt", false},
      {2, "report.txt", "report_202603.txt", false},
      {3, "report.txt", "report_20260305_070809.txt", false},
      {4, "report.txt", "report_20260305.zip", true},
      {5, "report.txt", "report_202603.zip", true},
      {6, "report.txt", "report_20260305_070809.zip", true},
      {9, "report.txt", "report_20260305.txt", false},  // above the table: as 1
      {1, "README", "README_20260305", false},
      {4, "README", "README_20260305.zip", true},
      {3, "archive.tar.gz", "archive.tar_20260305_070809.gz", false},
  };
  for (const ModeCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.mode) + " " + c.file);
    Fresh();
    const std::string file = Tree().File(std::string("data/") + c.file, "old content");
    ASSERT_EQ(Save(std::string("data/") + c.file, c.mode), 1);
    EXPECT_TRUE(env.reports.empty());
    const std::string versions = Tree().Path("data/__cv_versions");
    // Comparing the whole listing also proves that no temporary file was left beside the version.
    ASSERT_EQ(Names(versions), std::vector<std::string>{c.version});
    const std::string version = versions + "/" + c.version;
    if (c.zipped) {
      EXPECT_EQ(ReadAll(file), "old content");  // stays, to be overwritten
      // The entry carries the bare file name, without data/; the archive's own name has lost the
      // extension, so only the entry still tells it.
      EXPECT_EQ(ZipEntries(version), std::vector<std::string>{std::string(c.file) + "=old content"});
    } else {
      EXPECT_FALSE(std::filesystem::exists(file));
      EXPECT_EQ(ReadAll(version), "old content");
    }
  }
}

// Having nothing to keep counts as success: a missing file, a link and mode 0 each return 1. The
// listing of data shows that the versions directory is not made ahead of need.
TEST_F(VersionsTest, NothingToKeepLeavesNoVersionsDirectory) {
  Tree().File("data/other", "x");
  Tree().Link("data/link", "other");
  EXPECT_EQ(Save("data/missing.txt", 1), 1);
  EXPECT_EQ(Save("data/link", 1), 1);  // a link is no file version
  EXPECT_EQ(Save("data/other", 0), 1);
  EXPECT_EQ(Names(Tree().Path("data")), (std::vector<std::string>{"link", "other"}));
  EXPECT_TRUE(env.reports.empty());
}

// ---- one file replaced twice on one day ----

struct TwiceCase {
  u32 mode;
  std::vector<std::string> versions;  // name=content (the entries of a zip)
};

// Modes 1 and 4 stamp only the day, so the evening save replaces the morning's version; modes 3
// and 6 stamp the second and keep both.
TEST_F(VersionsTest, ReplacedTwiceOnOneDay) {
  const TwiceCase cases[] = {
      {1, {"report_20260305.txt=second"}},
      {3, {"report_20260305_070809.txt=first", "report_20260305_193000.txt=second"}},
      {4, {"report_20260305.zip=report.txt=second"}},
      {6, {"report_20260305_070809.zip=report.txt=first", "report_20260305_193000.zip=report.txt=second"}},
  };
  for (const TwiceCase& c : cases) {
    SCOPED_TRACE(c.mode);
    Fresh();
    Tree().File("data/report.txt", "first");
    ASSERT_EQ(Save("data/report.txt", c.mode, kMorning), 1);
    // Modes 1 and 3 have moved the first file away by now, while in modes 4 and 6 it is still
    // there and gets overwritten.
    Tree().File("data/report.txt", "second");  // the copy that replaced it
    ASSERT_EQ(Save("data/report.txt", c.mode, kEvening), 1);
    const std::string versions = Tree().Path("data/__cv_versions");
    std::vector<std::string> kept;
    for (const std::string& name : Names(versions)) {
      const std::string path = versions + "/" + name;
      if (name.ends_with(".zip")) {
        // An entry already reads name=content, so a zipped version gives three parts, as in
        // report_20260305.zip=report.txt=second.
        for (const std::string& entry : ZipEntries(path)) kept.push_back(name + "=" + entry);
      } else {
        kept.push_back(name + "=" + ReadAll(path));
      }
    }
    EXPECT_EQ(kept, c.versions);
    EXPECT_TRUE(env.reports.empty());
  }
}

// The one test here that uses the real clock. The date is read before and after the save, so a run
// that crosses from March into April may carry either month's stamp.
TEST_F(VersionsTest, StampIsTheCurrentLocalDate) {
  Tree().File("data/a.log", "x");
  tagDRX_DATE before{};
  ASSERT_EQ(DRX_GetCurrentDate(&before), 1);
  const DRX_CopyJob job = Job("data/a.log");
  ASSERT_EQ(DRX_SavePreviousVersion(&env, &job, 2), 1);
  tagDRX_DATE after{};
  ASSERT_EQ(DRX_GetCurrentDate(&after), 1);
  auto name = [](const tagDRX_DATE& d) {
    char text[32];
    std::snprintf(text, sizeof(text), "a_%.4u%.2u.log", static_cast<unsigned>(d.Year), static_cast<unsigned>(d.Month));
    return std::string(text);
  };
  const std::vector<std::string> names = Names(Tree().Path("data/__cv_versions"));
  ASSERT_EQ(names.size(), 1u);
  EXPECT_TRUE(names[0] == name(before) || names[0] == name(after)) << names[0];
}

// ---- the versions directory ----

TEST_F(VersionsTest, VersionsDirectoryThatIsNoDirectoryIsRefused) {
  // One mode that moves and one that zips, since both need the directory.
  for (const u32 mode : {1u, 4u}) {
    for (const bool link : {true, false}) {
      SCOPED_TRACE(std::to_string(mode) + (link ? " link" : " file"));
      Fresh();
      const std::string outside = Tree().Dir("outside");
      const std::string file = Tree().File("data/report.txt", "old");
      if (link) {
        // The link leads to a real directory, so following it would succeed; the refusal and the
        // empty outside directory prove that it is not followed.
        Tree().Link("data/__cv_versions", outside);
      } else {
        Tree().File("data/__cv_versions", "a file of that name");
      }
      EXPECT_EQ(Save("data/report.txt", mode), 0);
      EXPECT_EQ(env.reports, std::vector<std::string>{Tree().Path("data/__cv_versions") +
                                                      ": Cannot Create Versions Directory " +
                                                      std::to_string(ENOTDIR)});
      EXPECT_TRUE(Names(outside).empty());
      EXPECT_EQ(ReadAll(file), "old");
      EXPECT_EQ(Names(Tree().Path("data")), (std::vector<std::string>{"__cv_versions", "report.txt"}));
    }
  }
}

// A file that no pair root holds keeps no version there: refused, nothing made or moved.
TEST_F(VersionsTest, AFileThatNoPairRootHoldsIsRefused) {
  const std::string file = Tree().File("data/report.txt", "old");
  // Moves the root to a sibling of data, so GetTreeOf returns null for the file. The code expected
  // below is the path-link one although no link is involved.
  ASSERT_EQ(env.root.Open(Tree().Dir("other").c_str(), 0), 1);
  EXPECT_EQ(Save("data/report.txt", 1), 0);
  EXPECT_EQ(env.reports, std::vector<std::string>{Tree().Path("data/__cv_versions") +
                                                  ": Cannot Create Versions Directory " +
                                                  std::to_string(DRX_ERR_PATH_LINK)});
  EXPECT_EQ(Names(Tree().Path("data")), std::vector<std::string>{"report.txt"});
  EXPECT_EQ(ReadAll(file), "old");
}

TEST_F(VersionsTest, VersionsDirectoryThatCannotBeCreated) {
  const std::string file = Tree().File("data/report.txt", "old");
  // Without write permission on data the versions directory cannot be made. The file has to be
  // created before this.
  ASSERT_EQ(chmod(Tree().Path("data").c_str(), 0555), 0);
  // Root's capabilities override permission bits; without dropping them the save would succeed
  // when the tests run as root.
  drx_test::CapabilityDrop drop(drx_test::DacCapabilities());
  ASSERT_TRUE(drop.Effective());
  EXPECT_EQ(Save("data/report.txt", 1), 0);
  EXPECT_EQ(env.reports, std::vector<std::string>{Tree().Path("data/__cv_versions") +
                                                  ": Cannot Create Versions Directory " +
                                                  std::to_string(DRX_ERR_OPEN_REFUSED)});
  EXPECT_EQ(ReadAll(file), "old");
}

TEST_F(VersionsTest, AVersionThatCannotBeWrittenIsReported) {
  // A directory holds the version's name: neither mode may remove it.
  Tree().Dir("data/__cv_versions/report_20260305.txt/keep");
  // The child directory makes the obstacle non-empty, so a plain rmdir could not clear it either.
  Tree().Dir("data/__cv_versions/report_20260305.zip/keep");
  const std::string file = Tree().File("data/report.txt", "old");
  EXPECT_EQ(Save("data/report.txt", 1), 0);
  // This reaches the archive step only because the failed move left the file in place; with the
  // file gone there would be nothing to keep and the result would be 1.
  EXPECT_EQ(Save("data/report.txt", 4), 0);
  const std::string versions = Tree().Path("data/__cv_versions/");
  EXPECT_EQ(env.reports,
            (std::vector<std::string>{
                versions + "report_20260305.txt: Cannot Move Previous Version File " + std::to_string(EISDIR),
                versions + "report_20260305.zip: Cannot Create Previous Version File " + std::to_string(EISDIR)}));
  EXPECT_EQ(ReadAll(file), "old");
  EXPECT_EQ(Names(Tree().Path("data/__cv_versions")),
            (std::vector<std::string>{"report_20260305.txt", "report_20260305.zip"}));
}

}  // namespace
