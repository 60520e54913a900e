// Pair state: state files that open, fill, commit (atomically replacing the last state) and
// discard; last states of another pair loaded but never used; damaged files kept aside; the
// run time a state records and older files without it; state keys of XML commands; false
// filter hits never counted; concurrent additions; the state check of the user configuration.

#include "libcore/state/pairstate.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "libbase/drx_errors.h"
#include "libbase/drx_io.h"
#include "libbase/drx_time.h"
#include "libbase/testing/fs_test_util.h"
#include "libbase/testing/report_capture.h"
#include "libkrl/krl_secret.h"
#include "libkrl/testing/data_root.h"

namespace fs = std::filesystem;

namespace {

using drx_test::ReadAll;

void WriteAll(const std::string& path, const std::string& bytes) {
  fs::remove(path);
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

// The pair as the manager describes it.
struct PairInfo {
  u32 commandId = 1;
  u32 pairId = 2;
  u32 syncMode = 8;
  u32 dest2Mode = 0;
  std::string source = "/data/src";
  std::string destination = "/data/dst";
  std::string destination2;
  std::string stateKey;  // empty: the command id's
};

class PairStateTest : public ::testing::Test {
 protected:
  static std::unique_ptr<DRX_SyncPairState> Make(const PairInfo& info) {
    auto state = std::make_unique<DRX_SyncPairState>();
    state->SetPairId(info.pairId);
    state->SetStateKey(info.stateKey);
    EXPECT_TRUE(state->SetPairInfo(info.syncMode, info.dest2Mode, info.source.c_str(), info.destination.c_str(),
                                   info.destination2.c_str()));
    return state;
  }

  // One completed run that leaves `paths` (set, path) as the last state.
  void CommitRun(const PairInfo& info, const std::vector<std::pair<u32, std::string>>& paths) {
    auto state = Make(info);
    ASSERT_TRUE(state->OpenSyncState(dir_.c_str(), info.commandId));
    for (const auto& [set, path] : paths) ASSERT_TRUE(state->UpdateState(set, path.c_str()));
    ASSERT_TRUE(state->CloseSyncState(1));
  }

  static std::string Key(const PairInfo& info) {
    return info.stateKey.empty() ? DRX_SyncPairState::GetStateKey(info.commandId) : info.stateKey;
  }
  // The pair header a state of the pair carries (no second destination, no run time).
  static tagDRX_SYNC_STATE_HEADER Header(const PairInfo& info) {
    tagDRX_SYNC_STATE_HEADER header;
    header.commandId = info.commandId;
    header.pairId = info.pairId;
    header.syncMode = info.syncMode;
    header.source = info.source;
    header.destination = info.destination;
    header.stateKey = Key(info);
    return header;
  }
  std::string Last(const PairInfo& info) const {
    return DRX_SyncPairState::GetStateFileName(dir_.c_str(), Key(info), info.pairId, 0);
  }
  std::string New(const PairInfo& info) const {
    return DRX_SyncPairState::GetStateFileName(dir_.c_str(), Key(info), info.pairId, 1);
  }

  // The files of the state directory whose names start with `prefix`.
  std::vector<std::string> FilesStartingWith(const std::string& prefix) const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_)) {
      const std::string name = entry.path().filename().string();
      if (name.compare(0, prefix.size(), prefix) == 0) names.push_back(name);
    }
    return names;
  }

  krl_test::DataRoot data_{"cv_pairstate"};
  const std::string root_ = data_.Root();
  const std::string dir_ = root_ + "/state";
};

TEST(PairStateNamesTest, FileNamesAndStatefulPairs) {
  EXPECT_EQ(DRX_SyncPairState::GetStateFileName("/s", 1, 2, 0), "/s/0001_0002_last_state.bin");
  EXPECT_EQ(DRX_SyncPairState::GetStateFileName("/s", 12345, 7, 1), "/s/12345_0007_new_state.bin");
  EXPECT_EQ(DRX_SyncPairState::GetStateFileName("/s", std::string("x0123456789abcdef"), 0, 0),
            "/s/x0123456789abcdef_0000_last_state.bin");
  struct Case {
    u32 syncMode, dest2Mode;
    int stateful;
  };
  for (Case c : {Case{8, 0, 1}, Case{3, 9, 1}, Case{8, 9, 1}, Case{3, 0, 0}, Case{0, 1, 0}, Case{4, 8, 0}}) {
    EXPECT_EQ(DRX_SyncPairState::IsStatefulPair(c.syncMode, c.dest2Mode), c.stateful)
        << c.syncMode << "/" << c.dest2Mode;
  }
}

TEST_F(PairStateTest, FirstRunCommitsAndTheNextRunReadsAndReplacesIt) {
  PairInfo info;
  auto first = Make(info);
  ASSERT_TRUE(first->OpenSyncState(dir_.c_str(), info.commandId));
  EXPECT_TRUE(fs::is_directory(dir_));
  EXPECT_EQ(first->GetLastState(), nullptr);
  EXPECT_FALSE(first->IsLastStateActive());
  EXPECT_FALSE(first->SetLastStateActive(1));  // nothing to activate
  EXPECT_TRUE(fs::exists(New(info)));
  EXPECT_FALSE(first->OpenSyncState(dir_.c_str(), info.commandId));  // already open
  EXPECT_TRUE(first->UpdateState(DRX_SYNC_STATE_SET_SYNCED, "/data/src/a"));
  EXPECT_TRUE(first->UpdateState(DRX_SYNC_STATE_SET_SYNCED, "/data/src/dir"));
  EXPECT_TRUE(first->UpdateState(DRX_SYNC_STATE_SET_REMOVED, "/data/src/gone"));
  EXPECT_TRUE(first->UpdateState(DRX_SYNC_STATE_SET_NOT_COPIED, "/data/src/failed"));
  EXPECT_TRUE(first->UpdateState(DRX_SYNC_STATE_SET_NOT_DELETED, "/data/dst/kept"));
  EXPECT_TRUE(first->UpdateState(DRX_SYNC_STATE_SET_SYNCED, ""));  // nothing to record
  ASSERT_TRUE(first->CloseSyncState(1));
  EXPECT_EQ(first->GetNewState(), nullptr);
  EXPECT_TRUE(first->UpdateState(DRX_SYNC_STATE_SET_SYNCED, "/late"));  // no state open: ignored
  EXPECT_TRUE(fs::exists(dir_ + "/0001_0002_last_state.bin"));
  EXPECT_FALSE(fs::exists(dir_ + "/0001_0002_new_state.bin"));

  WriteAll(New(info), "left by an interrupted run");
  auto second = Make(info);
  ASSERT_TRUE(second->OpenSyncState(dir_.c_str(), info.commandId));
  EXPECT_TRUE(second->IsLastStateConfirmed());
  EXPECT_TRUE(second->IsLastStateActive());
  EXPECT_NE(ReadAll(New(info)), "left by an interrupted run");
  struct Case {
    u32 set;
    const char* path;
    int member;
  };
  const Case cases[] = {
      {DRX_SYNC_STATE_SET_SYNCED, "/data/src/a", 1},        {DRX_SYNC_STATE_SET_SYNCED, "/data/src/dir", 1},
      {DRX_SYNC_STATE_SET_REMOVED, "/data/src/a", 0},       {DRX_SYNC_STATE_SET_REMOVED, "/data/src/gone", 1},
      {DRX_SYNC_STATE_SET_NOT_COPIED, "/data/src/failed", 1}, {DRX_SYNC_STATE_SET_NOT_DELETED, "/data/dst/kept", 1},
      {DRX_SYNC_STATE_SET_SYNCED, "/data/src/b", 0},        {DRX_SYNC_STATE_SET_SYNCED, "/data/src/a/", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(second->IsInLastState(c.set, c.path), c.member) << c.set << c.path;

  // The command's last-sync record does not confirm it: the state is kept but not used.
  ASSERT_TRUE(second->SetLastStateActive(0));
  EXPECT_EQ(second->IsInLastState(DRX_SYNC_STATE_SET_SYNCED, "/data/src/a"), 0);
  ASSERT_TRUE(second->SetLastStateActive(1));

  // This run records only b; its commit replaces the last state.
  ASSERT_TRUE(second->UpdateState(DRX_SYNC_STATE_SET_SYNCED, "/data/src/b"));
  ASSERT_TRUE(second->CloseSyncState(1));
  EXPECT_EQ(second->GetLastState(), nullptr);
  auto third = Make(info);
  ASSERT_TRUE(third->OpenSyncState(dir_.c_str(), info.commandId));
  EXPECT_EQ(third->IsInLastState(DRX_SYNC_STATE_SET_SYNCED, "/data/src/b"), 1);
  EXPECT_EQ(third->IsInLastState(DRX_SYNC_STATE_SET_SYNCED, "/data/src/a"), 0);
  EXPECT_EQ(third->GetLastState()->GetTotalItems(), 1u);
}

TEST_F(PairStateTest, DiscardLeavesTheLastStateAsItWas) {
  PairInfo info;
  CommitRun(info, {{0, "/data/src/a"}});
  const std::string before = ReadAll(Last(info));
  auto run = Make(info);
  ASSERT_TRUE(run->OpenSyncState(dir_.c_str(), info.commandId));
  ASSERT_TRUE(run->UpdateState(0, "/data/src/b"));
  ASSERT_TRUE(run->CloseSyncState(0));
  EXPECT_EQ(ReadAll(Last(info)), before);
  EXPECT_FALSE(fs::exists(New(info)));

  // A state object dropped while open (a crash) leaves an unfinished file that the next
  // run deletes; the last state stays usable.
  {
    auto crashed = Make(info);
    ASSERT_TRUE(crashed->OpenSyncState(dir_.c_str(), info.commandId));
    ASSERT_TRUE(crashed->UpdateState(0, "/data/src/c"));
  }
  EXPECT_TRUE(fs::exists(New(info)));
  auto next = Make(info);
  ASSERT_TRUE(next->OpenSyncState(dir_.c_str(), info.commandId));
  EXPECT_EQ(next->IsInLastState(0, "/data/src/a"), 1);
  EXPECT_EQ(next->IsInLastState(0, "/data/src/c"), 0);
}

TEST_F(PairStateTest, StateOfAnotherPairIsLoadedButNeverUsed) {
  struct Case {
    const char* field;
    std::function<void(PairInfo*)> change;
    bool moveFile;  // the ids differ: the other pair's file is put under this pair's name
  };
  const Case cases[] = {
      {"state key", [](PairInfo* p) { p->commandId = 9; }, true},  // the key of another command id
      {"state key", [](PairInfo* p) { p->stateKey = DRX_SyncPairState::MakeXmlStateKey("/b/c.xml", "C"); }, true},
      {"pair id", [](PairInfo* p) { p->pairId = 9; }, true},
      {"sync mode", [](PairInfo* p) { p->syncMode = 3; p->dest2Mode = 9; }, false},
      {"second destination mode", [](PairInfo* p) { p->dest2Mode = 9; }, false},
      {"source", [](PairInfo* p) { p->source = "/data/src2"; }, false},
      {"destination", [](PairInfo* p) { p->destination = "/mnt/new-empty-disk"; }, false},
      {"second destination", [](PairInfo* p) { p->destination2 = "/data/dst2"; }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field);
    fs::remove_all(dir_);
    PairInfo written, pair;
    c.change(&pair);
    CommitRun(written, {{0, "/data/src/a"}});
    if (c.moveFile) {
      fs::create_directories(dir_);
      fs::rename(Last(written), Last(pair));
    }
    DRX_ReportCapture reports;
    auto state = Make(pair);
    EXPECT_FALSE(state->CheckSyncState(dir_.c_str(), pair.commandId));
    ASSERT_TRUE(state->OpenSyncState(dir_.c_str(), pair.commandId));
    EXPECT_NE(state->GetLastState(), nullptr);  // loaded ...
    EXPECT_FALSE(state->IsLastStateConfirmed());
    EXPECT_FALSE(state->IsLastStateActive());  // ... but not used
    EXPECT_FALSE(state->SetLastStateActive(1));
    EXPECT_EQ(state->IsInLastState(0, "/data/src/a"), 0);
    EXPECT_TRUE(state->GetLastState()->IsItemExists(0, "/data/src/a"));
    EXPECT_TRUE(reports.Contains(std::string("(") + c.field + " differs)"));
    bool warned = false;
    for (const auto& [level, text] : reports.Records()) {
      warned |= level == DRX_LEVEL_WARNING && text.find("OpenSyncState: Last state file belongs") != std::string::npos;
    }
    EXPECT_TRUE(warned);

    // The next commit replaces it with this pair's state.
    ASSERT_TRUE(state->CloseSyncState(1));
    auto next = Make(pair);
    EXPECT_TRUE(next->CheckSyncState(dir_.c_str(), pair.commandId));
    ASSERT_TRUE(next->OpenSyncState(dir_.c_str(), pair.commandId));
    EXPECT_TRUE(next->IsLastStateConfirmed());
    EXPECT_EQ(next->IsInLastState(0, "/data/src/a"), 0);
    ASSERT_TRUE(next->CloseSyncState(0));
  }
}

TEST_F(PairStateTest, ForeignOwnerBlockIsAnotherPairsState) {
  PairInfo info;
  fs::create_directories(dir_);
  DRX_BloomState other;
  ASSERT_TRUE(other.AddSet(0, 10, 100));
  ASSERT_TRUE(other.SetOwnerData("not a pair header"));
  ASSERT_TRUE(other.CreateStateFile(Last(info).c_str()));
  ASSERT_TRUE(other.AddItem(0, "/data/src/a"));
  ASSERT_TRUE(other.CloseStateFile());
  auto state = Make(info);
  ASSERT_TRUE(state->OpenSyncState(dir_.c_str(), info.commandId));
  EXPECT_FALSE(state->IsLastStateConfirmed());
  EXPECT_EQ(state->IsInLastState(0, "/data/src/a"), 0);
}

// A damaged last state tells nothing: it is kept aside (nothing is deleted on doubt), the
// run goes on without a last state (a merge), and its commit leaves a sound state again.
TEST_F(PairStateTest, DamagedLastStateIsKeptAsideAndTheRunGoesOnWithout) {
  PairInfo info;
  const std::vector<std::function<std::string(std::string)>> damages = {
      [](std::string s) { s[s.size() / 2] ^= 0x01; return s; },
      [](std::string s) { return s.substr(0, s.size() - 1); },
      [](std::string) { return std::string(); },
  };
  for (size_t n = 0; n < damages.size(); ++n) {
    SCOPED_TRACE(n);
    fs::remove_all(dir_);
    CommitRun(info, {{0, "/data/src/a"}, {1, "/data/src/b"}});
    const std::string damaged = damages[n](ReadAll(Last(info)));
    WriteAll(Last(info), damaged);
    DRX_ReportCapture reports;
    auto broken = Make(info);
    EXPECT_FALSE(broken->CheckSyncState(dir_.c_str(), info.commandId));
    EXPECT_TRUE(fs::exists(Last(info)));  // the check moves nothing
    ASSERT_TRUE(broken->OpenSyncState(dir_.c_str(), info.commandId));
    EXPECT_EQ(broken->GetLastState(), nullptr);
    EXPECT_FALSE(broken->IsLastStateActive());
    EXPECT_EQ(broken->IsInLastState(0, "/data/src/a"), 0);
    const std::vector<std::string> aside = FilesStartingWith("0001_0002_last_state.bin.corrupt-");
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(ReadAll(dir_ + "/" + aside[0]), damaged);
    EXPECT_TRUE(reports.Has(DRX_LEVEL_ERROR, "DRX_SyncPairState::OpenSyncState: Damaged last state file kept as " +
                                                 dir_ + "/" + aside[0] + ", the run merges both sides - " +
                                                 Last(info)));
    ASSERT_TRUE(broken->UpdateState(0, "/data/src/c"));
    ASSERT_TRUE(broken->CloseSyncState(1));

    auto next = Make(info);
    ASSERT_TRUE(next->OpenSyncState(dir_.c_str(), info.commandId));
    EXPECT_TRUE(next->IsLastStateActive());
    EXPECT_EQ(next->IsInLastState(0, "/data/src/c"), 1);
    ASSERT_TRUE(next->CloseSyncState(0));
    EXPECT_EQ(FilesStartingWith("0001_0002_last_state.bin.corrupt-").size(), 1u);  // still there
  }

  // A file that declares a set larger than a pair state makes is damage too, whatever its
  // check says.
  fs::remove_all(dir_);
  fs::create_directories(dir_);
  DRX_BloomState oversized;
  ASSERT_TRUE(oversized.AddSet(0, DRX_SYNC_STATE_CAPACITY_SYNCED + 1, DRX_SYNC_STATE_RATE));
  ASSERT_TRUE(oversized.CreateStateFile(Last(info).c_str()));
  ASSERT_TRUE(oversized.CloseStateFile());
  auto state = Make(info);
  ASSERT_TRUE(state->OpenSyncState(dir_.c_str(), info.commandId));
  EXPECT_EQ(state->GetLastState(), nullptr);
  EXPECT_EQ(FilesStartingWith("0001_0002_last_state.bin.corrupt-").size(), 1u);
  ASSERT_TRUE(state->CloseSyncState(0));
}

// The run time a state records comes back with it; an older file without one still loads
// and is used, with no run time.
TEST_F(PairStateTest, RunTimeRoundTripAndOlderFiles) {
  PairInfo info;
  const u64 runTime = 13300000000000000000ull + 123456789;  // nanoseconds, not a multiple of 100
  auto run = Make(info);
  run->SetRunTime(runTime);
  ASSERT_TRUE(run->OpenSyncState(dir_.c_str(), info.commandId));
  EXPECT_EQ(run->GetLastRunTime(), DRX_SYNC_STATE_NO_RUN_TIME);  // nothing loaded
  ASSERT_TRUE(run->UpdateState(0, "/data/src/a"));
  ASSERT_TRUE(run->CloseSyncState(1));
  auto next = Make(info);
  ASSERT_TRUE(next->OpenSyncState(dir_.c_str(), info.commandId));
  EXPECT_TRUE(next->IsLastStateActive());
  EXPECT_EQ(next->GetLastRunTime(), runTime);
  tagDRX_SYNC_STATE_HEADER header;
  ASSERT_TRUE(DRX_DecodeSyncStateHeader(next->GetLastState()->GetOwnerData(), &header));
  EXPECT_EQ(header.formatVersion, DRX_SYNC_STATE_HEADER_VERSION);
  EXPECT_EQ(header.runTime, runTime);
  EXPECT_EQ(header.stateKey, "0001");
  ASSERT_TRUE(next->CloseSyncState(0));

  // A file of the first version: the header without a key and a run time.
  std::string v1;
  DRX_PutLE32(&v1, 1);
  for (u32 value : {info.commandId, info.pairId, info.syncMode, info.dest2Mode}) DRX_PutLE32(&v1, value);
  for (const std::string* text : {&info.source, &info.destination, &info.destination2}) {
    DRX_PutLE32(&v1, static_cast<u32>(text->size()));
    v1 += *text;
  }
  fs::remove(Last(info));
  DRX_BloomState old;
  ASSERT_TRUE(old.AddSet(0, DRX_SYNC_STATE_CAPACITY_SYNCED, DRX_SYNC_STATE_RATE));
  ASSERT_TRUE(old.SetOwnerData(v1));
  ASSERT_TRUE(old.CreateStateFile(Last(info).c_str()));
  ASSERT_TRUE(old.AddItem(0, "/data/src/old"));
  ASSERT_TRUE(old.CloseStateFile());
  auto fromOld = Make(info);
  fromOld->SetRunTime(runTime + 1);
  ASSERT_TRUE(fromOld->OpenSyncState(dir_.c_str(), info.commandId));
  EXPECT_TRUE(fromOld->IsLastStateActive());
  EXPECT_EQ(fromOld->IsInLastState(0, "/data/src/old"), 1);
  EXPECT_EQ(fromOld->GetLastRunTime(), DRX_SYNC_STATE_NO_RUN_TIME);
  ASSERT_TRUE(fromOld->CloseSyncState(1));  // the commit writes the current version
  auto after = Make(info);
  ASSERT_TRUE(after->OpenSyncState(dir_.c_str(), info.commandId));
  EXPECT_EQ(after->GetLastRunTime(), runTime + 1);
}

// A state copied to another command (a copy of a configuration numbers its commands anew,
// another server its own way) is rewritten for it: valid for the command it is placed under,
// its sets as they were, and its commit time the file's own or the run time it records.
// What the file says the state is about is never rewritten: a state of other roots or modes,
// a damaged file and a header this version does not read are refused, the file as it was.
TEST_F(PairStateTest, AStatePlacedUnderAnotherCommandIsValidForItOrRefused) {
  const PairInfo from;  // command 1, pair 2
  const std::string file = root_ + "/copied.bin";
  const u64 runTime = DRX_GetAbsTimeNs() - 3600ull * 1000000000ull;
  const auto makeFile = [&] {
    fs::remove_all(dir_);
    auto run = Make(from);
    run->SetRunTime(runTime);
    ASSERT_TRUE(run->OpenSyncState(dir_.c_str(), from.commandId));
    ASSERT_TRUE(run->UpdateState(DRX_SYNC_STATE_SET_SYNCED, "/data/src/a"));
    ASSERT_TRUE(run->UpdateState(DRX_SYNC_STATE_SET_REMOVED, "/data/src/gone"));
    ASSERT_TRUE(run->CloseSyncState(1));
    fs::copy_file(Last(from), file, fs::copy_options::overwrite_existing);
    fs::last_write_time(file, fs::last_write_time(file) - std::chrono::hours(2));
  };
  const auto foreignHeader = [&] {
    DRX_BloomState other;
    ASSERT_TRUE(other.AddSet(0, 10, 100));
    ASSERT_TRUE(other.SetOwnerData("not a pair header"));
    fs::remove(file);
    ASSERT_TRUE(other.CreateStateFile(file.c_str()));
    ASSERT_TRUE(other.CloseStateFile());
  };
  struct Case {
    const char* what;
    std::function<void(PairInfo*)> owner;
    DRX_StateFileTime time;
    u32 error;  // DRX_ERR_NONE: placed
    const char* reason;
    std::function<void()> spoil;  // what becomes of the file before it is placed
  };
  const auto renumber = [](PairInfo* p) { p->commandId = 7; };
  const Case cases[] = {
      {"another command", renumber, DRX_StateFileTime::kKeep, DRX_ERR_NONE, "", nullptr},
      {"another pair id, run time", [](PairInfo* p) { p->commandId = 7, p->pairId = 0; }, DRX_StateFileTime::kRunTime,
       DRX_ERR_NONE, "", nullptr},
      {"an XML command's key", [](PairInfo* p) { p->stateKey = DRX_SyncPairState::MakeXmlStateKey("/b/c.xml", "C"); },
       DRX_StateFileTime::kKeep, DRX_ERR_NONE, "", nullptr},
      {"other source", [](PairInfo* p) { p->commandId = 7, p->source = "/data/other"; }, DRX_StateFileTime::kKeep,
       DRX_ERR_STATE_OTHER_PAIR, "(source differs)", nullptr},
      {"other modes", [](PairInfo* p) { p->syncMode = 3, p->dest2Mode = 9; }, DRX_StateFileTime::kRunTime,
       DRX_ERR_STATE_OTHER_PAIR, "(sync mode differs)", nullptr},
      {"other destination", [](PairInfo* p) { p->destination = "/mnt/new-empty-disk"; }, DRX_StateFileTime::kKeep,
       DRX_ERR_STATE_OTHER_PAIR, "(destination differs)", nullptr},
      {"damaged", renumber, DRX_StateFileTime::kKeep, DRX_ERR_RECORD_FILE, "damaged",
       [&] { fs::resize_file(file, fs::file_size(file) - 1); }},
      {"unknown header", renumber, DRX_StateFileTime::kKeep, DRX_ERR_STATE_OTHER_PAIR, "header", foreignHeader},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    makeFile();
    if (c.spoil) c.spoil();
    const std::string before = ReadAll(file);
    const fs::file_time_type stamped = fs::last_write_time(file);
    PairInfo to = from;
    c.owner(&to);
    u32 error = DRX_ERR_NONE;
    std::string reason;
    EXPECT_EQ(DRX_RestampSyncStateFile(file.c_str(), Header(to), c.time, &error, &reason), c.error == DRX_ERR_NONE);
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(DRX_IsStateRefusal(error), c.error != DRX_ERR_NONE) << error;
    if (c.error != DRX_ERR_NONE) {
      EXPECT_NE(reason.find(c.reason), std::string::npos) << reason;
      EXPECT_EQ(ReadAll(file), before);
      continue;
    }
    if (c.time == DRX_StateFileTime::kKeep) {
      EXPECT_EQ(fs::last_write_time(file), stamped);
    }
    fs::rename(file, Last(to));
    auto state = Make(to);
    EXPECT_TRUE(state->CheckSyncState(dir_.c_str(), to.commandId));
    ASSERT_TRUE(state->OpenSyncState(dir_.c_str(), to.commandId));
    EXPECT_TRUE(state->IsLastStateActive());
    EXPECT_EQ(state->IsInLastState(DRX_SYNC_STATE_SET_SYNCED, "/data/src/a"), 1);
    EXPECT_EQ(state->IsInLastState(DRX_SYNC_STATE_SET_REMOVED, "/data/src/gone"), 1);
    EXPECT_EQ(state->IsInLastState(DRX_SYNC_STATE_SET_SYNCED, "/data/src/gone"), 0);
    EXPECT_EQ(state->GetLastRunTime(), runTime);
    // Arrived from elsewhere, the file cannot tell when its commit was: the run time before
    // it stands for it, and a file the commit's run wrote counts as changed.
    if (c.time == DRX_StateFileTime::kRunTime) {
      EXPECT_EQ(state->GetLastCommitTime(), runTime);
    }
    ASSERT_TRUE(state->CloseSyncState(0));
  }
}

// Commands run from XML files have keys of their own: never a configured command's, never
// another file's, so their states never meet.
TEST_F(PairStateTest, XmlCommandsKeepTheirStatesApart) {
  const std::string a = DRX_SyncPairState::MakeXmlStateKey("/batch/a.xml", "Sync");
  const std::string b = DRX_SyncPairState::MakeXmlStateKey("/batch/b.xml", "Sync");
  EXPECT_EQ(a, DRX_SyncPairState::MakeXmlStateKey("/batch/a.xml", "Sync"));  // the same every run
  EXPECT_EQ(a.size(), 17u);
  EXPECT_EQ(a[0], 'x');
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef", 1), std::string::npos);
  EXPECT_NE(a, b);
  EXPECT_NE(a, DRX_SyncPairState::MakeXmlStateKey("/batch/a.xml", "Other"));
  // The NUL between path and name: a different split of the same bytes is another key.
  EXPECT_NE(DRX_SyncPairState::MakeXmlStateKey("/b/ab", "c"), DRX_SyncPairState::MakeXmlStateKey("/b/a", "bc"));

  PairInfo first, second;
  first.commandId = second.commandId = 0;
  first.pairId = second.pairId = 0;
  first.stateKey = a;
  second.stateKey = b;
  CommitRun(first, {{0, "/data/src/a"}});
  CommitRun(second, {{0, "/data/src/b"}});
  EXPECT_TRUE(fs::exists(dir_ + "/" + a + "_0000_last_state.bin"));
  EXPECT_TRUE(fs::exists(dir_ + "/" + b + "_0000_last_state.bin"));
  EXPECT_FALSE(fs::exists(dir_ + "/0000_0000_last_state.bin"));
  for (const PairInfo* info : {&first, &second}) {
    auto state = Make(*info);
    EXPECT_TRUE(state->CheckSyncState(dir_.c_str(), 0));
    ASSERT_TRUE(state->OpenSyncState(dir_.c_str(), 0));
    EXPECT_TRUE(state->IsLastStateActive());
    EXPECT_EQ(state->IsInLastState(0, info == &first ? "/data/src/a" : "/data/src/b"), 1);
    EXPECT_EQ(state->IsInLastState(0, info == &first ? "/data/src/b" : "/data/src/a"), 0);
    ASSERT_TRUE(state->CloseSyncState(0));
  }
}

TEST_F(PairStateTest, FalseFilterHitOfALoadedStateIsNeverMember) {
  // A last state whose set 0 has the smallest filter, nearly all bits set.
  PairInfo info;
  const tagDRX_SYNC_STATE_HEADER header = Header(info);
  std::string block;
  ASSERT_TRUE(DRX_EncodeSyncStateHeader(header, &block));
  fs::create_directories(dir_);
  DRX_BloomState tiny;
  ASSERT_TRUE(tiny.AddSet(0, 1, 2));
  ASSERT_TRUE(tiny.AddSet(1, 1, 2));
  ASSERT_TRUE(tiny.SetOwnerData(block));
  ASSERT_TRUE(tiny.CreateStateFile(Last(info).c_str()));
  for (int n = 0; n < 16; ++n) ASSERT_TRUE(tiny.AddItem(0, ("/data/src/synced" + std::to_string(n)).c_str()));
  ASSERT_TRUE(tiny.CloseStateFile());

  auto state = Make(info);
  ASSERT_TRUE(state->OpenSyncState(dir_.c_str(), info.commandId));
  ASSERT_TRUE(state->IsLastStateActive());
  const DRX_BloomFilter* filter = state->GetLastState()->GetFilter(0);
  int falseHits = 0;
  for (int n = 0; n < 300; ++n) {
    std::string path = "/data/src/new" + std::to_string(n);
    if (filter->TestHash(DRX_CalcBloomHash(path.data(), path.size()))) {
      ++falseHits;
      EXPECT_EQ(state->IsInLastState(0, path.c_str()), 0) << path;
    }
  }
  EXPECT_GT(falseHits, 0);
  EXPECT_EQ(state->IsInLastState(0, "/data/src/synced3"), 1);
  EXPECT_EQ(state->IsInLastState(1, "/data/src/synced3"), 0);
}

TEST_F(PairStateTest, AdditionsFromSeveralThreads) {
  PairInfo info;
  auto state = Make(info);
  ASSERT_TRUE(state->OpenSyncState(dir_.c_str(), info.commandId));
  std::vector<std::thread> threads;
  for (u32 t = 0; t < 4; ++t) {
    threads.emplace_back([&state, t] {
      for (int n = 0; n < 500; ++n) state->UpdateState(t, ("/data/p" + std::to_string(n)).c_str());
    });
  }
  for (std::thread& thread : threads) thread.join();
  ASSERT_TRUE(state->CloseSyncState(1));
  auto next = Make(info);
  ASSERT_TRUE(next->OpenSyncState(dir_.c_str(), info.commandId));
  EXPECT_EQ(next->GetLastState()->GetTotalItems(), 2000u);
  for (u32 set = 0; set < DRX_SYNC_STATE_SET_COUNT; ++set) {
    EXPECT_EQ(next->IsInLastState(set, "/data/p499"), 1) << set;
  }
}

TEST_F(PairStateTest, CheckSyncStateNeedsDirectoryFileAndMatch) {
  PairInfo info;
  auto state = Make(info);
  EXPECT_FALSE(state->CheckSyncState(dir_.c_str(), info.commandId));
  EXPECT_FALSE(fs::exists(dir_));  // not created by a check
  CommitRun(info, {{0, "/data/src/a"}});
  EXPECT_TRUE(state->CheckSyncState(dir_.c_str(), info.commandId));
  EXPECT_FALSE(state->CheckSyncState(dir_.c_str(), info.commandId + 1));  // no such file
  // No directory given: the data root's state directory, which is dir_ here.
  EXPECT_TRUE(state->CheckSyncState(nullptr, info.commandId));
  auto other = Make(info);
  ASSERT_TRUE(other->OpenSyncState("", info.commandId));
  EXPECT_TRUE(other->IsLastStateActive());
  EXPECT_EQ(std::string(other->GetLastStateFile()), Last(info));
}

// A stateful second destination keeps sets of its own beside the destination's (4-7 beside
// 0-3) in the pair's one file, and neither answers for the other. A last state written while
// both passes shared sets 0-3 may hold the second destination's copies to the source as the
// destination's: it is loaded but never used (the run merges), the state check says so, and
// the next commit leaves both. A pair without a stateful second destination keeps four sets.
TEST_F(PairStateTest, ASecondDestinationKeepsSetsOfItsOwnAndAnOlderSharedStateIsNotUsed) {
  PairInfo info;
  info.dest2Mode = 9;
  info.destination2 = "/data/dst2";
  CommitRun(info, {{0, "/data/src/a"}, {DRX_SyncPairState::GetPassSet(0, 1), "/data/src/b"}});
  auto state = Make(info);
  EXPECT_TRUE(state->CheckSyncState(dir_.c_str(), info.commandId));
  ASSERT_TRUE(state->OpenSyncState(dir_.c_str(), info.commandId));
  ASSERT_TRUE(state->IsLastStateActive());
  EXPECT_EQ(state->IsInLastState(0, "/data/src/a"), 1);
  EXPECT_EQ(state->IsInLastState(4, "/data/src/a"), 0);
  EXPECT_EQ(state->IsInLastState(4, "/data/src/b"), 1);
  EXPECT_EQ(state->IsInLastState(0, "/data/src/b"), 0);
  ASSERT_TRUE(state->CloseSyncState(0));

  // The shared layout: this pair's header, sets 0-3 only.
  tagDRX_SYNC_STATE_HEADER header = Header(info);
  header.dest2Mode = info.dest2Mode;
  header.destination2 = info.destination2;
  header.runTime = DRX_GetAbsTimeNs();
  std::string block;
  ASSERT_TRUE(DRX_EncodeSyncStateHeader(header, &block));
  fs::remove(Last(info));
  {
    DRX_BloomState shared;
    for (u32 set = 0; set < DRX_SYNC_STATE_SET_COUNT; ++set) {
      ASSERT_TRUE(shared.AddSet(set, DRX_SYNC_STATE_CAPACITY_OTHER, DRX_SYNC_STATE_RATE));
    }
    ASSERT_TRUE(shared.SetOwnerData(block));
    ASSERT_TRUE(shared.CreateStateFile(Last(info).c_str()));
    ASSERT_TRUE(shared.AddItem(0, "/data/src/a"));
    ASSERT_TRUE(shared.CloseStateFile());
  }
  DRX_ReportCapture reports;
  auto older = Make(info);
  EXPECT_FALSE(older->CheckSyncState(dir_.c_str(), info.commandId));
  ASSERT_TRUE(older->OpenSyncState(dir_.c_str(), info.commandId));
  EXPECT_NE(older->GetLastState(), nullptr);
  EXPECT_FALSE(older->IsLastStateActive());
  EXPECT_FALSE(older->SetLastStateActive(1));
  EXPECT_EQ(older->IsInLastState(0, "/data/src/a"), 0);
  EXPECT_TRUE(reports.Contains("Last state file keeps no state of the second destination's own"));
  ASSERT_TRUE(older->CloseSyncState(1));
  auto next = Make(info);
  EXPECT_TRUE(next->CheckSyncState(dir_.c_str(), info.commandId));
  ASSERT_TRUE(next->OpenSyncState(dir_.c_str(), info.commandId));
  EXPECT_TRUE(next->IsLastStateActive());
  ASSERT_TRUE(next->CloseSyncState(0));

  PairInfo plain;
  plain.pairId = 5;
  CommitRun(plain, {{0, "/data/src/a"}});
  DRX_BloomState four;
  ASSERT_TRUE(four.LoadStateFile(Last(plain).c_str()));
  EXPECT_EQ(four.GetDataBlocks(), DRX_SYNC_STATE_SET_COUNT);
}

TEST(PairStateHeaderTest, HeaderRoundTripAndMalformedBlocks) {
  tagDRX_SYNC_STATE_HEADER header;
  header.commandId = 7;
  header.pairId = 3;
  header.syncMode = 8;
  header.dest2Mode = 9;
  header.source = "/src 'quoted' & <odd>";
  header.destination = std::string("/dst\x01\xff", 6);
  header.destination2 = "/dst2";
  header.stateKey = "x00112233445566ff";
  header.runTime = 0x0123456789abcdefull;
  std::string block;
  ASSERT_TRUE(DRX_EncodeSyncStateHeader(header, &block));
  tagDRX_SYNC_STATE_HEADER back;
  ASSERT_TRUE(DRX_DecodeSyncStateHeader(block, &back));
  EXPECT_EQ(DRX_CompareSyncStateHeaders(header, back), nullptr);
  EXPECT_EQ(back.runTime, header.runTime);
  EXPECT_EQ(back.stateKey, header.stateKey);
  // The run time never tells another pair; the key does.
  back.runTime = 1;
  EXPECT_EQ(DRX_CompareSyncStateHeaders(header, back), nullptr);
  back.stateKey = "0007";
  EXPECT_STREQ(DRX_CompareSyncStateHeaders(header, back), "state key");
  std::string unknownVersion = block;
  unknownVersion[0] = 3;
  EXPECT_FALSE(DRX_DecodeSyncStateHeader(unknownVersion, &back));
  for (size_t length = 0; length < block.size(); ++length) {
    EXPECT_FALSE(DRX_DecodeSyncStateHeader(block.substr(0, length), &back)) << length;
  }
  EXPECT_FALSE(DRX_DecodeSyncStateHeader(block + "x", &back));
  header.source.assign(DRX_MAX_PATH, 'a');
  EXPECT_FALSE(DRX_EncodeSyncStateHeader(header, &block));
  DRX_SyncPairState state;
  EXPECT_FALSE(state.SetPairInfo(8, 0, header.source.c_str(), "/d", ""));
}

}  // namespace

namespace {

// The kept edits of a SYNC-TWO-WAY pair live from one completed run to the next: a path or a
// directory above it is kept; a run that keeps nothing removes the list; a discarded run
// leaves it. A damaged list is kept aside, another pair's is not used, and one that cannot
// be read keeps the run from starting.
TEST_F(PairStateTest, KeptEditsLastOneCompletedRunAndAreNeverGuessed) {
  PairInfo info;
  info.syncMode = 3;
  const tagDRX_SYNC_STATE_HEADER header = Header(info);
  const std::string file = DRX_SyncKeptEdits::GetFileName(dir_.c_str(), Key(info), info.pairId);
  EXPECT_EQ(file, dir_ + "/0001_0002_kept.bin");
  EXPECT_TRUE(DRX_SyncKeptEdits::IsKeptEditsPair(3, 0));
  EXPECT_TRUE(DRX_SyncKeptEdits::IsKeptEditsPair(0, 4));
  EXPECT_FALSE(DRX_SyncKeptEdits::IsKeptEditsPair(8, 9));

  auto run = [&](const std::vector<std::string>& keep, int commit) {
    DRX_SyncKeptEdits kept;
    EXPECT_TRUE(kept.Open(dir_.c_str(), header));
    for (const std::string& path : keep) kept.Add(path);
    EXPECT_TRUE(kept.Close(commit));
  };
  run({"/data/dst/f.txt", "/data/dst/d"}, 1);
  ASSERT_TRUE(fs::exists(file));
  {
    DRX_SyncKeptEdits kept;
    ASSERT_TRUE(kept.Open(dir_.c_str(), header));
    EXPECT_TRUE(kept.IsKept("/data/dst/f.txt"));
    EXPECT_TRUE(kept.IsKept("/data/dst/d/sub/g.txt"));
    EXPECT_FALSE(kept.IsKept("/data/dst/f.txt2"));
    EXPECT_FALSE(kept.IsKept("/data/dst/dd"));
    EXPECT_FALSE(kept.IsKept("/data/dst"));
    kept.Close(0);
  }
  run({}, 0);
  EXPECT_TRUE(fs::exists(file));  // a discarded run leaves the list
  run({}, 1);
  EXPECT_FALSE(fs::exists(file));  // a completed run that kept nothing removes it

  const struct {
    const char* name;
    std::function<void()> spoil;
    int opens;
    const char* aside;  // a file kept aside under this prefix
  } cases[] = {
      {"damaged", [&] { WriteAll(file, ReadAll(file).substr(0, 40)); }, 1, "0001_0002_kept.bin.corrupt-"},
      {"another pair", [&] {
         tagDRX_SYNC_STATE_HEADER other = header;
         other.destination = "/elsewhere";
         DRX_SyncKeptEdits kept;
         ASSERT_TRUE(kept.Open(dir_.c_str(), other));
         kept.Add("/data/dst/f.txt");
         ASSERT_TRUE(kept.Close(1));
       }, 1, nullptr},
      {"unreadable", [&] { fs::permissions(file, fs::perms::none); }, 0, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_);
    run({"/data/dst/f.txt"}, 1);
    c.spoil();
    drx_test::CapabilityDrop drop(drx_test::DacCapabilities());
    if (!drop.Effective() && c.opens == 0) continue;
    DRX_ReportCapture reports;
    DRX_SyncKeptEdits kept;
    EXPECT_EQ(kept.Open(dir_.c_str(), header), c.opens);
    EXPECT_FALSE(kept.IsKept("/data/dst/f.txt"));
    EXPECT_FALSE(reports.Records().empty());
    if (c.aside != nullptr) {
      EXPECT_EQ(FilesStartingWith(c.aside).size(), 1u);
    }
    kept.Close(0);
    std::error_code ignored;
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write, ignored);
  }
}

}  // namespace
