// Saved reports and the report index: the record form of a report, numbering and trimming of
// the index, loading by id, saves that append what changed, an index that survives a crash in
// the middle of its save, and damaged indexes and journals that lose no report file.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "libbase/drx_configobj.h"
#include "libbase/testing/report_capture.h"
#include "libcore/reports/tests/report_fixture.h"

namespace {

std::vector<u32> Ids(const DRX_SyncReportIndex& index) {
  std::vector<u32> ids;
  for (const DRX_SyncReportInfo& entry : index.GetEntries()) ids.push_back(entry.GetReportId());
  return ids;
}

}  // namespace

TEST(SyncReportInfoTest, StatusTextsAndReportStatus) {
  struct Row {
    u32 status;
    const char* text;
    const char* text_ex;
    u32 rep;
  };
  const Row rows[] = {
      {0, "Failed", "Sync Operation Failed", 5},
      {24, "Failed", "Sync Operation Failed", 5},
      {1, "Completed", "Sync Operation Completed", 1},
      {10, "Idle", "Sync Operation Is Pending", 7},
      {11, "Active", "Sync Operation In Progress", 4},
      {12, "Paused", "Sync Operation Paused", 4},
      {17, "Canceled", "Sync Operation Canceled", 4},
      {22, "Completed With Errors", "Sync Operation Completed With Errors", 4},
      {99, "INV", "Unknown Status", 5},
  };
  for (const Row& row : rows) {
    DRX_SyncReportInfo info;
    info.SetTaskStatus(row.status);
    EXPECT_STREQ(info.GetStatusString(), row.text) << row.status;
    EXPECT_STREQ(info.GetStatusStringEx(), row.text_ex) << row.status;
    EXPECT_EQ(info.GetRepStatus(), row.rep) << row.status;
  }
  EXPECT_EQ(DRX_SyncReportInfo().GetTaskStatus(), 10u);
}

TEST(SyncReportInfoTest, RecordKeepsEveryFieldAndCutsLongNamesOnACharacter) {
  DRX_SyncReportInfo info;
  info.SetReportId(7);
  info.SetTaskStatus(22);
  info.SetStatusCode(100106);
  info.SetErrorCount(3);
  info.SetStartTime(11);
  info.SetStopTime(22);
  info.SetProcessTime(33);
  info.SetFilesPerSec(1.25);
  info.SetMBPerSec(0.5);
  info.SetTotalFiles(44);
  info.SetTotalSpace(55);
  info.SetFreeDiskSpace(66);
  info.SetSyncFiles(77);
  info.SetSyncSpace(88);
  // 62 ASCII bytes and a two-byte character: the character does not fit in 63 bytes.
  const std::string longName = std::string(62, 'n') + "\xC3\xA9" + "tail";
  info.SetCommandName(longName.c_str());
  EXPECT_EQ(std::string(info.GetCommandName()), std::string(62, 'n'));

  DRX_ConfigObj record("Report");
  ASSERT_EQ(info.Serialize(&record), 1);
  u32 fileType = 0;
  ASSERT_EQ(record.GetField("FileType", &fileType), 1);
  EXPECT_EQ(fileType, DRX_SYNC_REPORT_FILE_TYPE);

  DRX_SyncReportInfo copy;
  ASSERT_EQ(copy.Deserialize(&record), 1);
  EXPECT_EQ(copy.GetReportId(), 7u);
  EXPECT_EQ(copy.GetTaskStatus(), 22u);
  EXPECT_EQ(copy.GetStatusCode(), 100106u);
  EXPECT_EQ(copy.GetErrorCount(), 3u);
  EXPECT_EQ(copy.GetStartTime(), 11u);
  EXPECT_EQ(copy.GetStopTime(), 22u);
  EXPECT_EQ(copy.GetProcessTime(), 33u);
  EXPECT_EQ(copy.GetFilesPerSec(), 1.25);
  EXPECT_EQ(copy.GetMBPerSec(), 0.5);
  EXPECT_EQ(copy.GetTotalFiles(), 44u);
  EXPECT_EQ(copy.GetTotalSpace(), 55u);
  EXPECT_EQ(copy.GetFreeDiskSpace(), 66u);
  EXPECT_EQ(copy.GetSyncFiles(), 77u);
  EXPECT_EQ(copy.GetSyncSpace(), 88u);
  EXPECT_STREQ(copy.GetCommandName(), info.GetCommandName());

  // A record without a key keeps the member's value.
  DRX_ConfigObj partial("Report");
  partial.AddField("SyncFiles", 5u);
  ASSERT_EQ(copy.Deserialize(&partial), 1);
  EXPECT_EQ(copy.GetSyncFiles(), 5u);
  EXPECT_EQ(copy.GetTotalFiles(), 44u);

  std::unique_ptr<DRX_SyncReportInfo> clone(info.Clone());
  ASSERT_NE(clone, nullptr);
  EXPECT_EQ(clone->GetSyncSpace(), 88u);
}

class SyncReportTest : public ReportFixture {};

TEST_F(SyncReportTest, SavedReportKeepsItsErrorsAndAReportWithoutLogLoadsEmpty) {
  auto report = MakeReport("Docs", 22, {{"/src/a.txt", "Access denied"}, {"/src/b.txt", "Disk full"}});
  const std::string path = tree_.Path("one.tdx");
  u32 error = 0;
  ASSERT_EQ(report->Save(path.c_str(), &error), 1);

  DRX_SyncReport loaded(&config_, &user_);
  loaded.GetProcessLog()->AddError("stale", "%s", "left from before");  // Load empties the log first
  ASSERT_EQ(loaded.Load(path.c_str(), &error), 1);
  EXPECT_STREQ(loaded.GetCommandName(), "Docs");
  ASSERT_EQ(loaded.GetProcessLog()->GetErrorCount(), 2u);
  DRX_ProcessOp* first = nullptr;
  ASSERT_EQ(loaded.GetProcessLog()->GetOperationList()->GetHeadItem(&first), 1);
  EXPECT_STREQ(first->GetName(), "/src/a.txt");
  EXPECT_STREQ(first->GetDescription(), "Access denied");

  DRX_ConfigObj record("Report");
  ASSERT_EQ(DRX_SyncReportInfo(*report).Serialize(&record), 1);  // the info fields only
  ASSERT_EQ(loaded.Deserialize(&record), 1);
  EXPECT_EQ(loaded.GetProcessLog()->GetErrorCount(), 0u);

  std::unique_ptr<DRX_SyncReport> clone(report->Clone());
  ASSERT_NE(clone, nullptr);
  EXPECT_EQ(clone->GetProcessLog()->GetErrorCount(), 2u);

  EXPECT_EQ(loaded.Load(tree_.Path("missing.tdx").c_str(), &error), 0);
  EXPECT_NE(error, 0u);
}

class SyncReportIndexTest : public ReportFixture {
 protected:
  u32 Add(DRX_SyncReportIndex* index, const char* command) {
    auto report = MakeReport(command);
    u32 id = 0xFFFFFFFF;
    EXPECT_EQ(index->AddReport(report.get(), &id), 1);
    return id;
  }
};

TEST_F(SyncReportIndexTest, FirstReportGetsIdZeroAndTheLimitDeletesTheOldest) {
  user_.SetMaxReportFiles(3);
  DRX_SyncReportIndex index(&config_, &user_);
  ASSERT_EQ(index.Load(), 1);  // no index file yet: empty
  EXPECT_EQ(Add(&index, "a"), 0u);
  EXPECT_TRUE(drx_test::fs::exists(ReportFile(0)));
  for (const char* name : {"b", "c", "d"}) Add(&index, name);
  EXPECT_EQ(Ids(index), (std::vector<u32>{1, 2, 3}));
  EXPECT_FALSE(drx_test::fs::exists(ReportFile(0)));
  EXPECT_TRUE(drx_test::fs::exists(ReportFile(3)));
  EXPECT_EQ(index.GetNextReportId(), 4u);
  EXPECT_EQ(index.GetSyncFiles(), 6u);
  EXPECT_EQ(index.GetSyncSpace(), 3u * 2048);

  user_.SetMaxReportFiles(0);
  EXPECT_EQ(Add(&index, "e"), 4u);  // the id is handed out, then the report is trimmed away
  EXPECT_EQ(index.GetCount(), 0u);
  EXPECT_FALSE(drx_test::fs::exists(ReportFile(4)));
  EXPECT_EQ(Add(&index, "f"), 5u);

  // Loaded again with no entry and no report file left, the index goes on after the ids it
  // handed out.
  ASSERT_EQ(index.Save(), 1);
  DRX_SyncReportIndex reloaded(&config_, &user_);
  ASSERT_EQ(reloaded.Load(), 1);
  EXPECT_EQ(reloaded.GetNextReportId(), 6u);
}

// With no report kept each report is deleted as soon as it is added, so the journal of the
// saves after each task end holds deletions only: the ids they handed out stay used up across
// a restart all the same.
TEST_F(SyncReportIndexTest, IdsAreNotHandedOutAgainAfterARestartWithNoReportKept) {
  user_.SetMaxReportFiles(0);
  std::set<u32> ids;
  for (int start = 0; start < 2; ++start) {
    DRX_SyncReportIndex index(&config_, &user_);
    ASSERT_EQ(index.Load(), 1);
    for (int run = 0; run < 2; ++run) {
      ids.insert(Add(&index, "run"));
      ASSERT_EQ(index.Save(), 1);  // as the task end saves
      EXPECT_EQ(index.GetCount(), 0u);
    }
  }
  EXPECT_EQ(ids.size(), 4u) << ::testing::PrintToString(ids);
}

TEST_F(SyncReportIndexTest, LoadedIndexRestartsAfterTheLargestIdAndRefusesIdsItNoLongerHolds) {
  {
    DRX_SyncReportIndex index(&config_, &user_);
    for (int i = 0; i < 10; ++i) Add(&index, "run");
    for (u32 id = 0; id < 10; ++id) {
      if (id != 4 && id != 9 && id != 7) {
        ASSERT_EQ(index.DeleteReport(id), 1);
      }
    }
    EXPECT_EQ(index.DeleteReport(0), 0);
    ASSERT_EQ(index.Save(), 1);
  }
  DRX_SyncReportIndex index(&config_, &user_);
  ASSERT_EQ(index.Load(), 1);
  EXPECT_EQ(Ids(index), (std::vector<u32>{4, 7, 9}));
  EXPECT_EQ(index.GetNextReportId(), 10u);
  EXPECT_EQ(Add(&index, "next"), 10u);

  DRX_SyncReport report(&config_, &user_);
  EXPECT_EQ(index.LoadReport(9, &report), 1);

  // An id that left the index fails even though its file is still there.
  ASSERT_EQ(index.ClearAll(), 1);
  ASSERT_EQ(index.Load(), 1);
  u32 error = 0;
  ASSERT_EQ(report.Save(ReportFile(3).c_str(), &error), 1);
  DRX_ReportCapture reports;
  EXPECT_EQ(index.LoadReport(3, &report), 0);
  EXPECT_TRUE(reports.Has(DRX_LEVEL_ERROR, "DRX_SyncReportIndex::LoadReport: invalid report id - 3"));
  // A missing file fails its own load only.
  drx_test::fs::remove(ReportFile(7));
  EXPECT_EQ(index.LoadReport(7, &report), 0);
  EXPECT_TRUE(reports.Contains("DRX_SyncReportIndex::LoadReport: Cannot load report file"));
  EXPECT_EQ(index.LoadReport(4, &report), 1);
}

TEST_F(SyncReportIndexTest, AReportThatCannotBeWrittenIsNotIndexedAndKeepsItsId) {
  DRX_SyncReportIndex index(&config_, &user_);
  Add(&index, "ok");
  drx_test::fs::remove_all(tree_.Path("reports"));
  DRX_ReportCapture reports;
  auto report = MakeReport("lost");
  u32 id = 77;
  EXPECT_EQ(index.AddReport(report.get(), &id), 0);
  EXPECT_EQ(id, 77u);
  EXPECT_TRUE(reports.Contains("DRX_SyncReportIndex::AddReport: Cannot save report file"));
  EXPECT_EQ(index.GetCount(), 1u);
  EXPECT_EQ(index.GetNextReportId(), 1u);
}

TEST_F(SyncReportIndexTest, ThreadsAddAndReadUnderTheIndexLock) {
  DRX_SyncReportIndex index(&config_, &user_);
  auto adder = [&] {
    for (int i = 0; i < 15; ++i) Add(&index, "threaded");
  };
  std::thread a(adder), b(adder);
  for (int i = 0; i < 30; ++i) (void)index.GetEntries(), (void)index.GetSyncErrors();
  a.join();
  b.join();
  const std::vector<u32> ids = Ids(index);
  EXPECT_EQ(ids.size(), 30u);
  EXPECT_EQ(std::set<u32>(ids.begin(), ids.end()).size(), 30u);
}

// A save after a task end appends what changed to the journal and leaves the index file as
// it is; a reload replays it. Once the journal holds as many changes as the index has
// entries (at least 64) the index is written whole and the journal removed. A torn last
// change (a crash during its append) is left out, its report is indexed again from its file,
// and the next save writes the index whole.
TEST_F(SyncReportIndexTest, SavesAppendWhatChangedAndTheIndexIsRewrittenOnABound) {
  const std::string indexFile = tree_.Path("reports/") + DRX_SYNC_REPORT_INDEX_FILE;
  const std::string journal = tree_.Path("reports/") + DRX_SYNC_REPORT_JOURNAL_FILE;
  user_.SetMaxReportFiles(40);
  DRX_SyncReportIndex index(&config_, &user_);
  ASSERT_EQ(index.Load(), 1);
  for (int i = 0; i < 10; ++i) Add(&index, "first");
  ASSERT_EQ(index.Save(), 1);  // never loaded from a file: written whole
  const std::string written = drx_test::ReadAll(indexFile);
  EXPECT_FALSE(drx_test::fs::exists(journal));

  DRX_SyncReportIndex server(&config_, &user_);
  ASSERT_EQ(server.Load(), 1);
  uintmax_t journalSize = 0;
  for (int i = 0; i < 3; ++i) {
    Add(&server, "appended");
    ASSERT_EQ(server.Save(), 1);
    EXPECT_EQ(drx_test::ReadAll(indexFile), written) << "the index was rewritten";
    EXPECT_GT(drx_test::fs::file_size(journal), journalSize);
    journalSize = drx_test::fs::file_size(journal);
  }
  ASSERT_EQ(server.DeleteReport(11), 1);
  ASSERT_EQ(server.Save(), 1);
  DRX_SyncReportIndex reloaded(&config_, &user_);
  ASSERT_EQ(reloaded.Load(), 1);
  EXPECT_EQ(Ids(reloaded), Ids(server));
  EXPECT_EQ(reloaded.GetNextReportId(), 13u);
  EXPECT_EQ(reloaded.GetEntries().back().GetCommandName(), std::string("appended"));

  // 4 changes so far; with the oldest reports trimmed each add is two changes once the index
  // is full: the saves go on appending up to 64 changes, and the next rewrites the index.
  for (int i = 0; i < 44; ++i) {
    Add(&server, "more");
    ASSERT_EQ(server.Save(), 1);
  }
  EXPECT_EQ(drx_test::ReadAll(indexFile), written);
  // A crash after the index was written whole and before the journal was removed: replaying
  // the journal again changes nothing.
  const std::string kept = drx_test::ReadAll(journal);
  Add(&server, "rewrites");
  ASSERT_EQ(server.Save(), 1);
  EXPECT_NE(drx_test::ReadAll(indexFile), written);
  EXPECT_FALSE(drx_test::fs::exists(journal));
  std::ofstream(journal, std::ios::binary) << kept;
  ASSERT_EQ(reloaded.Load(), 1);
  EXPECT_EQ(Ids(reloaded), Ids(server));
  EXPECT_EQ(server.GetCount(), 40u);

  // A journal that is not the one this index wrote is never appended to: the index is
  // written whole and the journal removed.
  Add(&server, "whole");
  ASSERT_EQ(server.Save(), 1);
  EXPECT_FALSE(drx_test::fs::exists(journal));

  // A torn last change: left out with a warning, and its report comes back from its file;
  // the next save writes the index whole.
  Add(&server, "cut");
  ASSERT_EQ(server.Save(), 1);
  drx_test::fs::resize_file(journal, drx_test::fs::file_size(journal) - 5);
  DRX_ReportCapture reports;
  ASSERT_EQ(reloaded.Load(), 1);
  EXPECT_TRUE(reports.Contains(DRX_LEVEL_WARNING, "the index's journal ends in an incomplete change"));
  EXPECT_TRUE(reports.Contains(DRX_LEVEL_WARNING, "1 report file the index did not hold indexed again"));
  EXPECT_EQ(Ids(reloaded), Ids(server));
  EXPECT_EQ(reloaded.GetEntries().back().GetCommandName(), std::string("cut"));
  Add(&reloaded, "after the crash");
  ASSERT_EQ(reloaded.Save(), 1);
  EXPECT_FALSE(drx_test::fs::exists(journal));
  DRX_SyncReportIndex last(&config_, &user_);
  ASSERT_EQ(last.Load(), 1);
  EXPECT_EQ(Ids(last), Ids(reloaded));
}

// A process that dies while it saves the index - appending to its journal or writing it
// whole - leaves an index that loads, with every report whose save had ended: the ids read
// are 0 to n-1 without a gap.
TEST_F(SyncReportIndexTest, IndexSurvivesAProcessKilledDuringItsSave) {
  user_.SetMaxReportFiles(100000);
  DRX_SyncReportIndex index(&config_, &user_);
  for (int i = 0; i < 200; ++i) Add(&index, "a fairly long command name to make the index bigger");
  ASSERT_EQ(index.Save(), 1);

  for (int delayUs : {0, 300, 1500, 4000, 9000, 20000}) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      DRX_SyncReportIndex writer(&config_, &user_);
      if (writer.Load() != 1) _exit(1);
      for (;;) {  // task ends until killed
        auto report = MakeReport("killed");
        u32 id = 0;
        writer.AddReport(report.get(), &id);
        writer.Save();
      }
    }
    usleep(static_cast<useconds_t>(delayUs));
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer stopped by itself";

    DRX_SyncReportIndex reloaded(&config_, &user_);
    ASSERT_EQ(reloaded.Load(), 1) << "after " << delayUs << " us";
    const std::vector<u32> ids = Ids(reloaded);
    ASSERT_GE(ids.size(), 200u);
    for (u32 i = 0; i < ids.size(); ++i) ASSERT_EQ(ids[i], i) << "after " << delayUs << " us";
  }
}

// A damaged index or journal loses entries, never report files: whatever was lost, the reports
// directory gives it back. Each case damages the index of six reports (0 to 2 in the index
// file, 3 to 5 appended to its journal; a new data root has no ".bak" of the index), then
// two more runs are added: every earlier report file is unchanged and listed again, the new
// ids are above all of them, and a reload from disk lists them all.
TEST_F(SyncReportIndexTest, DamagedIndexOrJournalLosesNoReportAndNewIdsGoAboveEveryFile) {
  const std::string indexFile = tree_.Path("reports/") + DRX_SYNC_REPORT_INDEX_FILE;
  const std::string journal = tree_.Path("reports/") + DRX_SYNC_REPORT_JOURNAL_FILE;
  const auto flipMiddle = [](const std::string& path) {
    std::string bytes = drx_test::ReadAll(path);
    bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 0x10);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
  };
  struct Case {
    const char* what;
    std::function<void()> damage;
  };
  const Case cases[] = {
      {"half an index without .bak",
       [&] { drx_test::fs::resize_file(indexFile, drx_test::fs::file_size(indexFile) / 2); }},
      {"garbage instead of the index",
       [&] { std::ofstream(indexFile, std::ios::binary | std::ios::trunc) << "not an index at all"; }},
      {"torn last journal entry",
       [&] { drx_test::fs::resize_file(journal, drx_test::fs::file_size(journal) - 7); }},
      {"flipped byte in the middle of the journal", [&] { flipMiddle(journal); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    drx_test::fs::remove_all(tree_.Path("reports"));
    tree_.Dir("reports");
    std::map<u32, std::string> files;  // every report file as it was written
    {
      DRX_SyncReportIndex index(&config_, &user_);
      ASSERT_EQ(index.Load(), 1);
      for (int i = 0; i < 3; ++i) Add(&index, "whole");
      ASSERT_EQ(index.Save(), 1);  // written whole, the first time: no .bak
      for (int i = 0; i < 3; ++i) {
        Add(&index, "appended");
        ASSERT_EQ(index.Save(), 1);
      }
      for (u32 id = 0; id < 6; ++id) files[id] = drx_test::ReadAll(ReportFile(id));
    }
    ASSERT_FALSE(drx_test::fs::exists(indexFile + ".bak"));
    ASSERT_TRUE(drx_test::fs::exists(journal));
    c.damage();

    DRX_ReportCapture reports;
    DRX_SyncReportIndex index(&config_, &user_);
    index.Load();
    EXPECT_EQ(Ids(index), (std::vector<u32>{0, 1, 2, 3, 4, 5}));
    for (const u32 id : {Add(&index, "after"), Add(&index, "after")}) {
      EXPECT_GE(id, 6u);
      ASSERT_EQ(index.Save(), 1);
      files[id] = drx_test::ReadAll(ReportFile(id));
    }
    DRX_SyncReportIndex reloaded(&config_, &user_);
    ASSERT_EQ(reloaded.Load(), 1);
    std::vector<u32> expected;
    for (const auto& [id, bytes] : files) {
      expected.push_back(id);
      EXPECT_EQ(drx_test::ReadAll(ReportFile(id)), bytes) << "report " << id << " was overwritten";
      EXPECT_FALSE(drx_test::fs::exists(ReportFile(id) + ".bak")) << "report " << id << " was written twice";
    }
    EXPECT_EQ(Ids(reloaded), expected);
    DRX_SyncReport report(&config_, &user_);
    EXPECT_EQ(reloaded.LoadReport(4, &report), 1);
    EXPECT_STREQ(report.GetCommandName(), "appended");
  }
}

// A report file the index does not know - one a process wrote before it died, or one at the
// next id after the index was cleared - is never written over: the index takes it in and the
// new report goes above it. Taken in, it counts toward the limit like any other.
TEST_F(SyncReportIndexTest, AReportFileAtTheNextIdIsTakenInAndNeverOverwritten) {
  user_.SetMaxReportFiles(4);
  DRX_SyncReportIndex index(&config_, &user_);
  ASSERT_EQ(index.Load(), 1);
  for (int i = 0; i < 3; ++i) Add(&index, "known");
  ASSERT_EQ(index.Save(), 1);
  // Ids 3 and 7 written by someone the index never heard of.
  u32 error = 0;
  for (const u32 id : {3u, 7u}) ASSERT_EQ(MakeReport("stray")->Save(ReportFile(id).c_str(), &error), 1);
  const std::string stray = drx_test::ReadAll(ReportFile(3));

  EXPECT_EQ(Add(&index, "new"), 8u);
  EXPECT_EQ(drx_test::ReadAll(ReportFile(3)), stray);
  // 0 to 3, 7 and 8 are six: the two oldest are trimmed, files included.
  EXPECT_EQ(Ids(index), (std::vector<u32>{2, 3, 7, 8}));
  EXPECT_FALSE(drx_test::fs::exists(ReportFile(0)));
  EXPECT_FALSE(drx_test::fs::exists(ReportFile(1)));

  // Cleared, the index starts again at 0 but writes above every report file there.
  ASSERT_EQ(index.ClearAll(), 1);
  EXPECT_EQ(Add(&index, "cleared"), 9u);
  DRX_SyncReport report(&config_, &user_);
  ASSERT_EQ(index.LoadReport(9, &report), 1);
  EXPECT_STREQ(report.GetCommandName(), "cleared");
}
