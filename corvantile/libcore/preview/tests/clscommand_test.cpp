// Classification, copy and delete settings: performance modes, process mode names, inputs,
// privileges and the record round trip.
#include "libcore/preview/clscommand.h"

#include <gtest/gtest.h>

#include <string>

#include "libbase/drx_configobj.h"
#include "libbase/testing/report_capture.h"

namespace {

// Drives the copy, delete and classification commands through their setters and getters alone; no
// command is run. The performance mode decides the two delays, the copy metadata bits decide
// whether admin rights are needed, and inputs are counted by kind. A classification command
// carries its own copy and delete commands, so the round trip has to take the settings of all
// three through one record. Texts that are too long are refused by a setter as well as on loading.
TEST(ClsCommand, PerfModeSetsTheDelaysOfEachCommand) {
  DRX_CopyCommand copy;
  DRX_DelCommand del;
  DRX_ClsCommand cls;
  // Modes 1 and 2 carry delays; 0, 3 and 7 give zeros, though GetPerfMode still returns the number
  // it was given. The rows share one object per command and run in order, so a zero row after mode
  // 2 also shows that the old 50 and 20 are cleared. Mode 1 differs by command: a file delay of 5
  // for copy and delete, 1 for classification.
  const struct {
    KRL_Command* command;
    u32 mode, file, block;
  } cases[] = {
      {&copy, 1, 5, 1}, {&copy, 2, 50, 20}, {&copy, 0, 0, 0}, {&copy, 7, 0, 0},
      {&del, 1, 5, 1},  {&del, 2, 50, 20},  {&del, 3, 0, 0},
      {&cls, 1, 1, 1},  {&cls, 2, 50, 20},  {&cls, 0, 0, 0},
  };
  for (const auto& c : cases) {
    c.command->SetPerfMode(c.mode);
    EXPECT_EQ(c.command->GetPerfMode(), c.mode);
    EXPECT_EQ(c.command->GetFileDelay(), c.file) << "mode " << c.mode;
    EXPECT_EQ(c.command->GetBlockDelay(), c.block) << "mode " << c.mode;
  }
}

TEST(ClsCommand, ProcessModeNamesAndPrivileges) {
  EXPECT_STREQ(DRX_ClsCommand::GetProcessModeName(0), "CLASSIFY");
  EXPECT_STREQ(DRX_ClsCommand::GetProcessModeName(4), "MOVE-AND-LINK");
  EXPECT_STREQ(DRX_ClsCommand::GetProcessModeName(9), "ZIP-MOVE");
  EXPECT_STREQ(DRX_ClsCommand::GetProcessModeName(10), "INV");

  DRX_ClsCommand cls;
  for (u32 bits : {0x1u, 0x4u, 0x40u, 0x80u, 0x400u}) {
    cls.GetCopyCommand()->SetCopyMetaData(bits);
    EXPECT_EQ(cls.AreAdminPrivilegesRequired(), 0) << bits;
  }
  // One privileged bit is enough: 0x41 | 0x8 is 0x49, where 0x1 and 0x40 alone need no rights and
  // 0x8 does.
  for (u32 bits : {0x2u, 0x8u, 0x20u, 0x41u | 0x8u}) {
    cls.GetCopyCommand()->SetCopyMetaData(bits);
    EXPECT_EQ(cls.AreAdminPrivilegesRequired(), 1) << bits;
  }
  DRX_CopyCommand copy;
  copy.SetVerify(1);
  copy.SetCompressedCopy(1);
  // Verify and compressed copy share the metadata word, so switching verify off must clear its own
  // bit and leave 0x400 standing.
  copy.SetVerify(0);
  EXPECT_EQ(copy.GetCopyMetaData(), 0x400u);
}

TEST(ClsCommand, InputCountsSeparateDirectories) {
  DRX_DelCommand del;
  // Starting at 9 shows that an empty command writes both zeros itself.
  u32 dirs = 9, others = 9;
  EXPECT_EQ(del.GetInputCounts(&dirs, &others), 1);
  EXPECT_EQ(dirs, 0u);
  EXPECT_EQ(others, 0u);
  del.AddInputDir("/a");
  del.GetInputs()->AddInput(3, "/b/file");
  del.AddInputDir("/c");
  // An empty path is refused and not counted, which leaves "/a" and "/c" as directories and
  // "/b/file" as the one other input.
  EXPECT_EQ(del.GetInputs()->AddInput(1, ""), 0);
  del.GetInputCounts(&dirs, &others);
  EXPECT_EQ(dirs, 2u);
  EXPECT_EQ(others, 1u);
}

TEST(ClsCommand, RecordRoundTripKeepsEverySetting) {
  DRX_ClsCommand saved;
  saved.SetName("classify");
  saved.SetProcessMode(2);
  saved.SetPerfMode(2);
  // 2^40 does not fit in 32 bits, so a record field that narrowed it would lose the value.
  saved.SetTotalSpace(1ull << 40);
  saved.SetShowUsers(1);
  ASSERT_EQ(saved.SetPluginName("Default File Classification Plugin"), 1);
  ASSERT_EQ(saved.SetText(DRX_ClsCommand::kActionValue, "/opt/x"), 1);
  saved.AddInput(2, "/data/file");
  saved.GetCopyCommand()->SetDestDir("/dest");
  saved.GetCopyCommand()->SetRetryCount(4);
  // This input belongs to the nested copy command and must not mix with "/data/file" in the outer
  // command's list; both are checked after loading.
  saved.GetCopyCommand()->AddInputDir("/src");
  saved.GetDelCommand()->SetWipe(1);
  DRX_ConfigObj record;
  ASSERT_EQ(saved.Serialize(&record), 1);

  DRX_ClsCommand loaded;
  ASSERT_EQ(loaded.Deserialize(&record), 1);
  EXPECT_STREQ(loaded.GetName(), "classify");
  EXPECT_STREQ(loaded.GetProcessModeName(), "COPY");
  EXPECT_EQ(loaded.GetFileDelay(), 50u);
  EXPECT_EQ(loaded.GetTotalSpace(), 1ull << 40);
  EXPECT_EQ(loaded.GetShowUsers(), 1);
  EXPECT_STREQ(loaded.GetPluginName(), "Default File Classification Plugin");
  EXPECT_STREQ(loaded.GetText(DRX_ClsCommand::kActionValue), "/opt/x");
  EXPECT_STREQ(loaded.GetCopyCommand()->GetDestDir(), "/dest");
  EXPECT_EQ(loaded.GetCopyCommand()->GetRetryCount(), 4u);
  EXPECT_EQ(loaded.GetDelCommand()->GetWipe(), 1);
  u32 dirs = 0, others = 0;
  loaded.GetCopyCommand()->GetInputCounts(&dirs, &others);
  EXPECT_EQ(dirs, 1u);
  ASSERT_EQ(loaded.GetInputs()->Count(), 1u);
  EXPECT_STREQ(loaded.GetInputs()->GetHead()->GetName(), "/data/file");
  EXPECT_EQ(loaded.GetInputs()->GetHead()->GetData(), 2u);

  // Saving the loaded command again catches settings lost on loading that no getter above looks
  // at. A setting that Serialize leaves out would be missing from both records, so it needs a
  // getter check of its own.
  DRX_ConfigObj again;
  ASSERT_EQ(loaded.Serialize(&again), 1);
  EXPECT_TRUE(record.Compare(&again));
}

TEST(ClsCommand, RefusesTextsBeyondTheirFields) {
  DRX_ReportCapture reports;
  DRX_ClsCommand cls;
  ASSERT_EQ(cls.SetReportTitle("title"), 1);
  EXPECT_EQ(cls.SetReportTitle(std::string(260, 'x').c_str()), 0);
  EXPECT_STREQ(cls.GetReportTitle(), "title");
  DRX_ConfigObj record;
  // A 300-character name fails the whole load, and no shortened name is left behind.
  record.AddField("PluginName", std::string(300, 'p'));
  EXPECT_EQ(cls.Deserialize(&record), 0);
  EXPECT_STREQ(cls.GetPluginName(), "");
}

}  // namespace
