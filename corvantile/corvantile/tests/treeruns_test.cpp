// The built utility on trees a run copies or deletes whole: the mask leaves what it refuses
// alone inside a directory the run deletes or creates, as at the top (and a preview says so).

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "corvantile/testing/program_runner.h"
#include "libbase/testing/lock_holder.h"
#include "libkrl/krl_config.h"
#include "libkrl/testing/data_root.h"

namespace {

namespace fs = std::filesystem;
using Result = corvantile_test::ProgramResult;

void WriteFile(const fs::path& path, const std::string& content) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class TreeRuns : public ::testing::Test {
 protected:
  void SetUp() override {
    int created = 0;
    u32 error = 0;
    ASSERT_EQ(KRL_InstallProductConfig("corvan", &created, &error), 1) << error;
  }

  krl_test::DataRoot data_{"treeruns"};
  const fs::path dir_ = data_.Dir();
  const fs::path src_ = dir_ / "src";
  const fs::path dst_ = dir_ / "dst";
};

// The tree of the report: a mirror with the mask "*.txt" keeps every file the mask refuses,
// in a directory it deletes as elsewhere, and copies none into a directory it creates; with
// either scan mode.
TEST_F(TreeRuns, TheMaskDecidesInsideDirectoriesARunDeletesOrCreates) {
  for (const char* scanMode : {"0", "1"}) {
    SCOPED_TRACE(std::string("scan mode ") + scanMode);
    fs::remove_all(src_);
    fs::remove_all(dst_);
    WriteFile(src_ / "docs" / "a.txt", "a");
    WriteFile(src_ / "new" / "y.txt", "y");
    WriteFile(src_ / "new" / "x.log", "x");
    WriteFile(dst_ / "docs" / "notes.log", "docs notes");
    WriteFile(dst_ / "old" / "notes.log", "old notes");
    WriteFile(dst_ / "old" / "h.txt", "h");
    WriteFile(dst_ / "top.log", "top");
    const std::vector<std::string> words = {"-source", src_.string(), "-dest", dst_.string(), "-filter", "*.txt",
                                            "-scan_mode", scanMode};

    std::vector<std::string> preview = {"-preview"};
    preview.insert(preview.end(), words.begin(), words.end());
    preview.push_back("-show_sync_actions");
    Result r = corvantile_test::RunProgram(preview, dir_.string());
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_TRUE(Contains(r.out, "Delete Destination File        - " + dst_.string() + "/old/h.txt\n")) << r.out;
    EXPECT_FALSE(Contains(r.out, "notes.log")) << r.out;
    EXPECT_FALSE(Contains(r.out, "x.log")) << r.out;

    std::vector<std::string> sync = {"-sync"};
    sync.insert(sync.end(), words.begin(), words.end());
    r = corvantile_test::RunProgram(sync, dir_.string());
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_TRUE(Contains(r.out, "Operation Successfully Completed")) << r.out;
    EXPECT_TRUE(Contains(r.out + r.err, "directory kept, it holds what this run did not delete - " + dst_.string() + "/old"))
        << r.out << r.err;
    EXPECT_EQ(drx_test::ReadAll((dst_ / "old" / "notes.log").string()), "old notes");
    EXPECT_EQ(drx_test::ReadAll((dst_ / "docs" / "notes.log").string()), "docs notes");
    EXPECT_EQ(drx_test::ReadAll((dst_ / "top.log").string()), "top");
    EXPECT_FALSE(fs::exists(dst_ / "old" / "h.txt"));
    EXPECT_EQ(drx_test::ReadAll((dst_ / "new" / "y.txt").string()), "y");
    EXPECT_FALSE(fs::exists(dst_ / "new" / "x.log"));
  }
}

}  // namespace
