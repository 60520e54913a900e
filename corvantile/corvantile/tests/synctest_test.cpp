// The engine self test's own logic: the directory guard before the first clearing, -start,
// the check of a preview against an expected list with its messages, and the setup steps
// whose behaviour the catalogue depends on (rewrites that always change the content, locks
// the engine sees). The catalogue itself runs as the corvantile_selftest CTest test.

#include "synctest.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "libbase/testing/fs_test_util.h"
#include "libbase/testing/report_capture.h"
#include "libcore/config/syncconfiguser.h"
#include "libkrl/krl_config.h"
#include "libkrl/krl_secret.h"

namespace {

namespace fs = std::filesystem;
using drx_test::TempTree;

constexpr tagDRX_SYNC_EXPECTED_ACTION kEnd = {DRX_SYNC_EXPECTED_END, nullptr, nullptr, nullptr, 0, 0};

class SyncTestFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(tree_.Root().empty());
    setenv("CORVANTILE_ROOT", tree_.Dir("root").c_str(), 1);
    KRL_ForgetSecretKeys();
    source_ = tree_.Dir("A");
    dest_ = tree_.Dir("B");
    options_.AddField("source", source_.c_str());
    options_.AddField("dest", dest_.c_str());
  }
  void TearDown() override {
    test_.reset();
    user_.reset();
    unsetenv("CORVANTILE_ROOT");
    KRL_ForgetSecretKeys();
  }

  // The configurations the engine runs need.
  void LoadConfigurations() {
    int created = 0;
    u32 error = 0;
    ASSERT_TRUE(KRL_InstallProductConfig("corvan", &created, &error)) << error;
    ASSERT_TRUE(config_.Init("corvan", &error)) << error;
    user_ = std::make_unique<DRX_SyncConfigUser>(&config_, nullptr);
    ASSERT_TRUE(user_->Init(&config_, nullptr));
    ASSERT_TRUE(user_->InitDefConfig(&config_));
    user_->SetCheckDiskSpace(0);
  }

  DRX_SyncTest* Test() {
    if (!test_) test_ = std::make_unique<DRX_SyncTest>(&config_, user_.get(), &options_, nullptr);
    return test_.get();
  }

  // A preview record with one action per row.
  struct Row {
    u32 type;
    const char* source;
    const char* dest;
    const char* name;
    int isUpdate;
    int isZip;
  };
  static void FillPreview(DRX_ConfigObj* preview, std::initializer_list<Row> rows) {
    DRX_ConfigObj* actions = preview->AddConfigObj("Actions");
    u32 i = 0;
    for (const Row& row : rows) {
      DRX_ConfigObj* a = actions->AddConfigObj(std::to_string(i++).c_str());
      a->AddField("Type", row.type);
      a->AddField("Status", 1u);
      a->AddField("Source", row.source);
      a->AddField("Dest", row.dest);
      a->AddField("Name", row.name);
      a->AddField("IsZipCopy", row.isZip);
      a->AddField("IsLink", 0);
      a->AddField("IsUpdate", row.isUpdate);
    }
  }

  TempTree tree_;
  std::string source_;
  std::string dest_;
  DRX_ConfigObj options_{"Options"};
  KRL_Config config_{0xFFFFFFFFu};
  std::unique_ptr<DRX_SyncConfigUser> user_;
  std::unique_ptr<DRX_SyncTest> test_;
};

TEST_F(SyncTestFixture, CatalogueHasEveryTestOnceInOrder) {
  ASSERT_TRUE(Test()->Execute());
  ASSERT_EQ(Test()->GetTestCount(), 89u);
  EXPECT_EQ(Test()->GetTest(0)->name, "Test Sync Dest 1");
  EXPECT_EQ(Test()->GetTest(88)->name, "Test Sync Bit-Level 4");
  EXPECT_EQ(Test()->GetTest(88)->expectedSyncSpace, 81920u);
  DRX_ReportCapture reports;
  EXPECT_FALSE(Test()->AddTest("Test Sync Dest 1", 0, nullptr, nullptr, 0, 0, 0));
  EXPECT_TRUE(reports.Has(DRX_LEVEL_ERROR, "Duplicate test name - Test Sync Dest 1"));
  EXPECT_EQ(Test()->GetTestCount(), 89u);
}

TEST_F(SyncTestFixture, DirectoriesMustBeGivenAndExist) {
  struct Case {
    const char* option;
    std::string value;
    const char* report;
  } cases[] = {
      {"source", "", "DRX_SyncTest::ValidateDirectories: source directory is not specified"},
      {"source", tree_.Path("missing"), "Source directory does not exist - "},
      {"dest", "", "DRX_SyncTest::ValidateDirectories: destination directory is not specified"},
      {"dest", tree_.Path("missing"), "Destination directory does not exist - "},
  };
  for (const Case& c : cases) {
    DRX_ConfigObj options("Options");
    options.AddField("source", std::string(c.option) == "source" ? c.value : source_);
    options.AddField("dest", std::string(c.option) == "dest" ? c.value : dest_);
    DRX_SyncTest test(nullptr, nullptr, &options, nullptr);
    DRX_ReportCapture reports;
    EXPECT_FALSE(test.ValidateDirectories()) << c.report;
    EXPECT_TRUE(reports.Contains(c.report)) << c.report;
  }
}

// A directory that holds something and was never a self test's is refused before anything
// in either tree is touched.
TEST_F(SyncTestFixture, RefusesNonEmptyUnrecordedDirectory) {
  const std::string keep = tree_.File("B/precious.txt", "data");
  ASSERT_TRUE(Test()->ValidateDirectories());
  tree_.File("A/also.txt", "x");
  testing::internal::CaptureStdout();
  EXPECT_FALSE(Test()->RunTests(0));
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_FALSE(out.empty());
  EXPECT_TRUE(fs::exists(keep));
  EXPECT_TRUE(fs::exists(tree_.Path("A/also.txt")));
}

// -start picks the first test to run; a name no test has runs nothing and still leaves both
// (claimed) trees empty; the run stops at the first failing test.
TEST_F(SyncTestFixture, StartChoosesTheFirstTest) {
  LoadConfigurations();
  static constexpr tagDRX_SYNC_EXPECTED_ACTION kOneCopy[] = {{1, "", "", "test1.txt", 0, 0}, kEnd};
  ASSERT_TRUE(Test()->ValidateDirectories());
  ASSERT_TRUE(Test()->AddTest("expects a copy", 0, nullptr, kOneCopy, DRX_SYNC_TEST_CLEAR, 0, 0));
  ASSERT_TRUE(Test()->AddTest("expects nothing", 0, nullptr, nullptr, DRX_SYNC_TEST_CLEAR | DRX_SYNC_TEST_SIGNATURE, 0, 0));

  testing::internal::CaptureStdout();
  {
    DRX_ReportCapture reports;
    EXPECT_FALSE(Test()->RunTests(0));
    EXPECT_TRUE(reports.Has(DRX_LEVEL_ERROR, "DRX_SyncTest::VerifyPreviewActions: cannot get preview action - 0"));
    EXPECT_TRUE(reports.Has(DRX_LEVEL_ERROR,
                            "DRX_SyncTest::ExecuteTest: sync preview verify failed for test - expects a copy"));
  }
  options_.AddField("start", "expects nothing");
  EXPECT_TRUE(Test()->RunTests(1));
  tree_.File("A/left.txt", "x");
  tree_.File("B/sub/left.txt", "x");
  options_.DeleteField("start");
  options_.AddField("start", "no such test");
  EXPECT_TRUE(Test()->RunTests(2));
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("0000:01 - expects a copy                 ... Error\n"), std::string::npos) << out;
  EXPECT_NE(out.find("0001:01 - expects nothing                ... Ok\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("0002:"), std::string::npos) << out;
  EXPECT_TRUE(fs::is_empty(source_));
  EXPECT_TRUE(fs::is_empty(dest_));
}

// Each difference between the preview and the expected list is reported with its own text,
// in the order type, name, source, destination, update, zip copy; then the count.
TEST_F(SyncTestFixture, VerifyReportsTheFirstDifference) {
  ASSERT_TRUE(Test()->ValidateDirectories());
  const std::string s = source_;
  const std::string d = dest_;
  const std::string dt = dest_ + "/test";
  static constexpr tagDRX_SYNC_EXPECTED_ACTION kWant[] = {{1, "", "test", "a.txt", 1, 0}, kEnd};
  struct Case {
    Row row;
    std::string report;
  } cases[] = {
      {{1, s.c_str(), dt.c_str(), "a.txt", 1, 0}, ""},
      {{2, s.c_str(), dt.c_str(), "a.txt", 1, 0}, "VerifyPreviewActions: action (0) type mismatch: expected 1, actual 2"},
      {{1, s.c_str(), dt.c_str(), "b.txt", 1, 0}, "VerifyPreviewActions: action (0) name mismatch: expected a.txt, actual b.txt"},
      {{1, "NA", dt.c_str(), "a.txt", 1, 0}, "VerifyPreviewActions: action (0) source dir mismatch: expected " + s + ", actual NA"},
      {{1, s.c_str(), d.c_str(), "a.txt", 1, 0}, "VerifyPreviewActions: action (0) dest dir mismatch: expected " + d + "/test, actual " + d},
      {{1, s.c_str(), dt.c_str(), "a.txt", 0, 0}, "VerifyPreviewActions: action (0) update mismatch: expected 1, actual 0"},
      {{1, s.c_str(), dt.c_str(), "a.txt", 1, 1}, "VerifyPreviewActions: action (0) ZipCopy mismatch: expected 0, actual 1"},
  };
  for (const Case& c : cases) {
    DRX_ConfigObj preview("Preview");
    FillPreview(&preview, {c.row});
    DRX_ReportCapture reports;
    EXPECT_EQ(Test()->VerifyPreviewActions(&preview, kWant), c.report.empty() ? 1 : 0) << c.report;
    if (!c.report.empty()) {
      EXPECT_TRUE(reports.Has(DRX_LEVEL_ERROR, c.report)) << c.report;
    }
  }
  // One action more than expected, and a record without actions.
  DRX_ConfigObj extra("Preview");
  FillPreview(&extra, {{1, s.c_str(), dt.c_str(), "a.txt", 1, 0}, {6, "NA", d.c_str(), "x", 0, 0}});
  DRX_ReportCapture reports;
  EXPECT_FALSE(Test()->VerifyPreviewActions(&extra, kWant));
  EXPECT_TRUE(reports.Has(DRX_LEVEL_ERROR, "DRX_SyncTest::VerifyPreviewActions: preview action count mismatch"));
  DRX_ConfigObj none("Preview");
  EXPECT_FALSE(Test()->VerifyPreviewActions(&none, nullptr));
  EXPECT_TRUE(reports.Has(DRX_LEVEL_ERROR, "DRX_SyncTest::VerifyPreviewActions: cannot access preview actions"));
}

// Rewrites in quick succession (the same tick) must still change the content every time:
// the bit-level tests rely on the rewritten blocks being different.
TEST_F(SyncTestFixture, RewriteAlwaysChangesTheContent) {
  ASSERT_TRUE(Test()->ValidateDirectories());
  static constexpr tagDRX_SYNC_SETUP_ACTION kCreate[] = {{DRX_SYNC_SETUP_CREATE_FILE, DRX_SYNC_SIDE_DEST, 4096, "f"},
                                                        {DRX_SYNC_SETUP_END, 0, 0, nullptr}};
  static constexpr tagDRX_SYNC_SETUP_ACTION kRewrite[] = {{DRX_SYNC_SETUP_REWRITE_FILE, DRX_SYNC_SIDE_DEST, 2048, "f"},
                                                         {DRX_SYNC_SETUP_END, 0, 0, nullptr}};
  ASSERT_TRUE(Test()->ExecuteSetupActions(kCreate));
  std::string before = drx_test::ReadAll(dest_ + "/f");
  for (int i = 0; i < 200; ++i) {
    ASSERT_TRUE(Test()->ExecuteSetupActions(kRewrite));
    const std::string after = drx_test::ReadAll(dest_ + "/f");
    ASSERT_EQ(after.size(), 4096u);  // no truncation
    ASSERT_NE(after[0], before[0]) << "rewrite " << i;
    ASSERT_EQ(after.substr(2048), before.substr(2048));
    before = after;
  }
}

// A locked file keeps the engine's copy lock out until it is unlocked; unlocking a path that
// is not locked is reported and counts as done.
TEST_F(SyncTestFixture, LockIsSeenByOtherOpeners) {
  ASSERT_TRUE(Test()->ValidateDirectories());
  const std::string path = tree_.File("A/l.txt", "data");
  static constexpr tagDRX_SYNC_SETUP_ACTION kLock[] = {{DRX_SYNC_SETUP_LOCK_FILE, DRX_SYNC_SIDE_SOURCE, 0, "l.txt"},
                                                      {DRX_SYNC_SETUP_END, 0, 0, nullptr}};
  static constexpr tagDRX_SYNC_SETUP_ACTION kUnlock[] = {{DRX_SYNC_SETUP_UNLOCK_FILE, DRX_SYNC_SIDE_SOURCE, 0, "l.txt"},
                                                        {DRX_SYNC_SETUP_END, 0, 0, nullptr}};
  auto readLockFree = [&path] {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct flock lock {};
    lock.l_type = F_RDLCK;
    lock.l_whence = SEEK_SET;
    const bool free = fd >= 0 && fcntl(fd, F_OFD_SETLK, &lock) == 0;
    if (fd >= 0) close(fd);
    return free;
  };
  ASSERT_TRUE(Test()->ExecuteSetupActions(kLock));
  EXPECT_FALSE(readLockFree());
  DRX_ReportCapture reports;
  EXPECT_FALSE(Test()->ExecuteSetupActions(kLock));
  EXPECT_TRUE(reports.Contains("DRX_SyncTest::LockFile: file already locked - "));
  ASSERT_TRUE(Test()->ExecuteSetupActions(kUnlock));
  EXPECT_TRUE(readLockFree());
  EXPECT_TRUE(Test()->ExecuteSetupActions(kUnlock));
  EXPECT_TRUE(reports.Contains("DRX_SyncTest::UnlockFile: invalid locked file name - "));
}

}  // namespace
