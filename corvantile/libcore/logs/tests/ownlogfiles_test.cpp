// Every log and report file the server writes into a directory a user chose, with something
// planted at the file's name: the tasks log, the user configuration's errors log (in its
// per-command directory), the sync actions log, a saved report and the report index. A link
// or another user's file is refused with a report and left as it was (a saved report takes
// the next id instead); a fresh log is 0640.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "libbase/drx_errors.h"
#include "libbase/testing/fs_test_util.h"
#include "libbase/testing/report_capture.h"
#include "libcore/command/synccommand.h"
#include "libcore/config/syncconfiguser.h"
#include "libcore/run/syncaction.h"
#include "libcore/history/historytask.h"
#include "libcore/logs/syncactionslog.h"
#include "libcore/logs/tasklogs.h"
#include "libcore/reports/syncreport.h"
#include "libkrl/krl_config.h"
#include "libkrl/krl_logoptions.h"
#include "libkrl/krl_pathhash.h"
#include "libkrl/krl_processlog.h"

namespace fs = std::filesystem;

namespace {

// A log mode outside 0 to 3: one file without a time stamp, so its name is known beforehand.
constexpr u32 kSingleFile = 9;

class OwnLogFilesTest : public ::testing::Test {
 protected:
  OwnLogFilesTest() : user_(&config_, nullptr), errors_(&config_, &user_) {}

  void SetUp() override {
    dir_ = tree_.Dir("logs");
    victim_ = tree_.File("elsewhere/victim", "keep\n");
    user_.SetReportsDirectory(dir_.c_str());
    user_.SetMaxReportFiles(100);
    DRX_SyncCommand job(&user_);
    ASSERT_TRUE(job.SetName("Job"));
    ASSERT_TRUE(user_.GetCommandList()->AddCommand(&job, &id_));
    ASSERT_TRUE(user_.GetCommand(id_, &command_));
    run_.CommandName = "Job";
    run_.TaskStatus = 1;
    errors_.AddError("/src/a.txt", "%s", "Cannot Open File");
  }

  static void Single(DRX_LogOptions* options, u32 format) {
    options->SetMode(kSingleFile);
    options->SetFormat(format);
  }

  // The writers, each with the path of the file it writes; 1 when it wrote.
  struct Writer {
    const char* name;
    std::string file;
    std::function<int()> write;
    fs::perms created;  // the mode of a file the writer makes
    bool appends;       // a log (appended to), not a record file (replaced)
    // Where the writer goes when something not its own stands at `file` ("": it refuses).
    std::string instead = {};
  };
  std::vector<Writer> Writers() {
    return {
        {"tasks log", dir_ + "/corvantile_tasks_.txt",
         [this] {
           command_->SetSaveTaskLog(1);
           command_->SetTaskLogDirectory(dir_.c_str());
           Single(command_->GetTaskLogOptions(), DRX_REPORT_FORMAT_TEXT);
           return DRX_SyncLogManager(&config_, &user_).SaveTaskLog(run_, command_);
         },
         static_cast<fs::perms>(0640), true},
        {"errors log of the user configuration", dir_ + "/Job/corvantile_errors_.csv",
         [this] {
           user_.SetSaveErrorLog(1);
           user_.SetErrorLogDirectory(dir_.c_str());
           Single(user_.GetErrorLogOptions(), DRX_REPORT_FORMAT_CSV);
           return DRX_SyncLogManager(&config_, &user_).SaveErrorLog(run_, &errors_, command_);
         },
         static_cast<fs::perms>(0640), true},
        {"sync actions log", dir_ + "/corvantile_log_job_.txt",
         [this] {
           command_->SetSaveSyncLog(1);
           command_->SetSyncLogDirectory(dir_.c_str());
           Single(command_->GetSyncLogOptions(), DRX_SYNC_LOG_FORMAT_TEXT);
           DRX_SyncLog log;
           KRL_PathHash paths;
           tagDRX_SYNC_ACTION action;
           DRX_ClearSyncAction(&action);
           action.type = 6;
           action.dstDirId = paths.GetPathId("/dst");
           action.name = const_cast<char*>("f.txt");
           return log.Init(&user_, command_) && log.AddAction(command_, &paths, &action, 0, 0, "OK") &&
                  log.Flush(0);
         },
         static_cast<fs::perms>(0640), true},
        // Record files are written under a temporary name and renamed over the name: like
        // every record file of the server they are made 0600. A report name that is taken
        // is used up: the report goes to the next id.
        {"saved report", dir_ + "/corvantile_log_0.tdx",
         [this] {
           DRX_SyncReportIndex index(&config_, &user_);
           DRX_SyncReport report(&config_, &user_);
           report.SetCommandName("Job");
           return index.AddReport(&report, nullptr);
         },
         fs::perms::owner_read | fs::perms::owner_write, false, dir_ + "/corvantile_log_1.tdx"},
        {"report index", dir_ + "/" + DRX_SYNC_REPORT_INDEX_FILE,
         [this] { return DRX_SyncReportIndex(&config_, &user_).Save(); },
         fs::perms::owner_read | fs::perms::owner_write, false},
    };
  }

  void Reset() {
    for (const auto& entry : fs::directory_iterator(dir_)) fs::remove_all(entry.path());
    command_->SetSaveTaskLog(0);
    command_->SetSaveSyncLog(0);
    user_.SetSaveErrorLog(0);
  }

  drx_test::TempTree tree_;
  KRL_Config config_;
  DRX_SyncConfigUser user_;
  DRX_ProcessLog errors_;
  DRX_SyncRunSummary run_;
  DRX_SyncCommand* command_ = nullptr;
  u32 id_ = 0;
  std::string dir_;
  std::string victim_;
};

// The CSV forms of the tasks log and the errors log for a command named as a spreadsheet
// formula and an error that reads as one: every such cell is marked as text.
TEST_F(OwnLogFilesTest, CsvTaskAndErrorLogsNeverStartAFormula) {
  ASSERT_TRUE(command_->SetName("=cmd|' -C calc'!A0"));
  errors_.AddError("@SUM(1)", "%s", "-2+3");
  command_->SetSaveTaskLog(1);
  command_->SetTaskLogDirectory(dir_.c_str());
  Single(command_->GetTaskLogOptions(), DRX_REPORT_FORMAT_CSV);
  ASSERT_TRUE(DRX_SyncLogManager(&config_, &user_).SaveTaskLog(run_, command_));
  user_.SetSaveErrorLog(1);
  user_.SetErrorLogDirectory(dir_.c_str());
  Single(user_.GetErrorLogOptions(), DRX_REPORT_FORMAT_CSV);
  ASSERT_TRUE(DRX_SyncLogManager(&config_, &user_).SaveErrorLog(run_, &errors_, command_));
  std::string tasks, errors;
  for (const auto& entry : fs::recursive_directory_iterator(dir_)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with("corvantile_tasks_")) tasks = drx_test::ReadAll(entry.path().string());
    if (name.starts_with("corvantile_errors_")) errors = drx_test::ReadAll(entry.path().string());
  }
  EXPECT_NE(tasks.find("\nSync Command,'=cmd|' -C calc'!A0\n"), std::string::npos) << tasks;
  EXPECT_NE(errors.find("\nSync Command,'=cmd|' -C calc'!A0\n"), std::string::npos) << errors;
  EXPECT_NE(errors.find(",'-2+3,'@SUM(1)\n"), std::string::npos) << errors;
}

TEST_F(OwnLogFilesTest, ALinkOrAnotherUsersFileAtTheNameIsRefusedAndLeftAsItWas) {
  struct Planted {
    const char* what;
    u32 error;
    bool needsRoot;
  };
  const Planted planted[] = {
      {"link", DRX_ERR_LINK_AT_NAME, false},
      {"another user's file", DRX_ERR_FOREIGN_FILE, true},
  };
  for (const Writer& writer : Writers()) {
    for (const Planted& p : planted) {
      SCOPED_TRACE(std::string(writer.name) + " / " + p.what);
      if (p.needsRoot && geteuid() != 0) continue;
      Reset();
      fs::create_directories(fs::path(writer.file).parent_path());
      if (p.error == DRX_ERR_LINK_AT_NAME) {
        fs::create_symlink(victim_, writer.file);
      } else {
        std::ofstream(writer.file) << "theirs\n";
        ASSERT_EQ(chown(writer.file.c_str(), 65534, 65534), 0);
      }
      DRX_ReportCapture reports;
      const bool passesOver = !writer.instead.empty();
      EXPECT_EQ(writer.write(), passesOver ? 1 : 0);
      EXPECT_EQ(drx_test::ReadAll(victim_), "keep\n");
      if (p.error == DRX_ERR_LINK_AT_NAME) {
        EXPECT_TRUE(fs::is_symlink(writer.file));
      } else {
        EXPECT_EQ(drx_test::ReadAll(writer.file), "theirs\n");
      }
      if (passesOver) {
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(writer.instead))) << writer.instead;
      }
      EXPECT_TRUE(reports.Contains(passesOver ? DRX_LEVEL_WARNING : DRX_LEVEL_ERROR, DRX_GetErrorText(p.error)))
          << testing::PrintToString(reports.Texts());
    }
  }
}

TEST_F(OwnLogFilesTest, AFreshFileIsMadeWithItsModeAndWrittenAgainNextTime) {
  const mode_t before = umask(0);  // the mode does not depend on the umask
  for (const Writer& writer : Writers()) {
    SCOPED_TRACE(writer.name);
    Reset();
    ASSERT_EQ(writer.write(), 1);
    ASSERT_TRUE(fs::is_regular_file(writer.file));
    EXPECT_EQ(fs::status(writer.file).permissions() & fs::perms::all, writer.created);
    const auto size = fs::file_size(writer.file);
    EXPECT_EQ(writer.write(), 1);  // its own file: appended to or replaced
    if (writer.appends) {
      EXPECT_GT(fs::file_size(writer.file), size);
    }
  }
  umask(before);
}

}  // namespace
