// Shared fixture of the report tests: a product and user configuration whose reports
// directory is a temporary tree, and small reports with chosen names and errors.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "libbase/testing/fs_test_util.h"
#include "libcore/config/syncconfiguser.h"
#include "libcore/reports/syncreport.h"
#include "libkrl/krl_config.h"
#include "libkrl/krl_processlog.h"

class ReportFixture : public ::testing::Test {
 protected:
  ReportFixture() : user_(&config_, nullptr) {
    user_.SetReportsDirectory(tree_.Dir("reports").c_str());
    user_.SetMaxReportFiles(100);
  }

  // A report of a run of `command` with the given task status and one process-log error per
  // entry of `errors` (object name, description).
  std::unique_ptr<DRX_SyncReport> MakeReport(const char* command, u32 status = 1,
                                             std::initializer_list<std::pair<const char*, const char*>> errors = {}) {
    auto report = std::make_unique<DRX_SyncReport>(&config_, &user_);
    report->SetCommandName(command);
    report->SetTaskStatus(status);
    report->SetStartTime(133500000000000000ull);
    report->SetStopTime(133500000000000000ull + 90 * 10000000ull);
    report->SetProcessTime(90000);
    report->SetTotalFiles(12);
    report->SetTotalSpace(3 * 1024 * 1024);
    report->SetSyncFiles(2);
    report->SetSyncSpace(2048);
    for (const auto& [object, description] : errors) report->GetProcessLog()->AddError(object, "%s", description);
    report->SetErrorCount(static_cast<u32>(errors.size()));
    return report;
  }

  std::string ReportFile(u32 id) const { return tree_.Path("reports/corvantile_log_" + std::to_string(id) + ".tdx"); }

  drx_test::TempTree tree_;
  KRL_Config config_;
  DRX_SyncConfigUser user_;
};
