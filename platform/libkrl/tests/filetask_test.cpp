// Tests of DRX_FileTask: Reset, task names, bounded texts and signatures, extensions,
// copies, and the compressed-file test.

#include "libkrl/krl_filetask.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "libbase/drx_report.h"
#include "libbase/testing/report_capture.h"

namespace {

// A task with every member set to something other than its reset value.
void FillEverything(DRX_FileTask* task, void* userData) {
  // Four bytes serve both signatures: the file takes all of them, the reference the first three.
  const u8 sig[4] = {1, 2, 3, 4};
  task->SetFullName("/src/dir/file.txt");
  task->SetFileName("file.txt");
  task->SetDirName("/src/dir");
  task->SetFileExt("txt");
  task->SetSignature(sig, 4);
  // Written through the returned pointer, which reaches the task's own data; Reset must clear this
  // as well as what the setters store.
  task->GetFileInfo()->sigWord = 9;
  task->SetSize(100);
  task->SetFileDate(1, 2, 3);
  task->GetRefFileInfo()->fileName = "ref.txt";
  task->SetRefSignature(sig, 3);
  task->GetRefFileInfo()->size = 50;
  task->SetDirAttributes(0x10);
  tagDRX_FILE_DATE dirDate{4, 5, 6};
  task->SetDirDate(&dirDate);
  task->SetStatus(11);
  task->SetStatusCode(7);
  task->SetScanMode(1);
  task->SetCrc(0xABCD);
  task->SetId(21);
  task->SetWorkerId(22);
  task->SetWorkerTaskId(23);
  task->SetSessionId(24);
  task->SetAttributes(0x21);
  task->SetFileMode(0100644);
  task->SetHardLinks(3);
  task->SetLastFileInDirectory(1);
  task->SetLinkFile(1);
  task->SetCompressedFile(1);
  task->SetMatchCount(2);
  // Raises the count just set from 2 to 3, the value the reset test checks before it resets.
  task->AddMatch();
  task->SetSizeOnDisk(4096);
  task->SetUserData(userData);
  task->SetScanRoot("/src");
  task->SetDirectScan(1);
  task->SetDestFileName("/dst/dir/file.txt");
  task->SetSourceSignature("abc");
  task->SetDestError(1);
  task->SetErrorObjectName("/dst/dir/file.txt");
  task->SetErrorDescription("Permission denied");
  task->SetUserName("alice");
  task->SetDirUserName("bob");
  task->SetActionId(77);
}

// Fills a task, resets it to another type and compares each member with its reset value. A new
// member of the task belongs both in FillEverything and in the checks here, or a Reset that
// forgets it goes unnoticed.
TEST(FileTaskTest, ResetClearsEverythingButTheFourIds) {
  int marker = 0;
  DRX_FileTask task(KRL_TASK_SCAN);
  FillEverything(&task, &marker);
  // Proves that the fill took effect, so the zero expected after Reset means something.
  EXPECT_EQ(task.GetMatchCount(), 3u);

  task.Reset(KRL_TASK_CRC);
  EXPECT_EQ(task.GetTaskType(), KRL_TASK_CRC);
  // Some members do not go back to zero: status becomes 10, status code and hard links 1, and the
  // action id DRX_INVALID_ID. The fill used 11, 7, 3 and 77, so a skipped member would show.
  EXPECT_EQ(task.GetStatus(), 10u);
  EXPECT_EQ(task.GetStatusCode(), 1u);
  EXPECT_EQ(task.GetHardLinks(), 1u);
  EXPECT_EQ(task.GetActionId(), DRX_INVALID_ID);
  // Kept.
  EXPECT_EQ(task.GetId(), 21u);
  // The four ids outlive Reset, so a task can be reused for other work without being numbered
  // again.
  EXPECT_EQ(task.GetWorkerId(), 22u);
  EXPECT_EQ(task.GetWorkerTaskId(), 23u);
  EXPECT_EQ(task.GetSessionId(), 24u);
  // Cleared.
  for (const char* text : {task.GetFullName(), task.GetFileName(), task.GetDirName(), task.GetFileExt(),
                           task.GetScanRoot(), task.GetDestFileName(), task.GetSourceSignature(),
                           task.GetErrorObjectName(), task.GetErrorDescription(), task.GetUserName(),
                           task.GetDirUserName(), task.GetRefFileInfo()->fileName.c_str()}) {
    EXPECT_STREQ(text, "");
  }
  for (const tagKRL_FILE_INFO* info : {task.GetFileInfo(), task.GetRefFileInfo()}) {
    EXPECT_EQ(info->signature[0], 0);
    EXPECT_EQ(info->sigLength, 0u);
    EXPECT_EQ(info->sigWord, 0u);
    EXPECT_EQ(info->size, 0u);
    // The file's dates were filled with 1, 2 and 3, so one left uncleared would make the sum
    // nonzero.
    EXPECT_EQ(info->dates.creationTime + info->dates.modificationTime + info->dates.accessTime, 0u);
  }
  EXPECT_EQ(task.GetDirAttributes(), 0u);
  EXPECT_EQ(task.GetDirDate()->modificationTime, 0u);
  EXPECT_EQ(task.GetScanMode(), 0u);
  EXPECT_EQ(task.GetCrc(), 0u);
  EXPECT_EQ(task.GetAttributes(), 0u);
  EXPECT_EQ(task.GetFileMode(), 0u);
  EXPECT_EQ(task.IsLastFileInDirectory(), 0);
  EXPECT_EQ(task.IsLinkFile(), 0);
  EXPECT_EQ(task.IsCompressedFile(), 0);
  EXPECT_EQ(task.IsDirectScan(), 0);
  EXPECT_EQ(task.IsDestError(), 0);
  EXPECT_EQ(task.GetMatchCount(), 0u);
  EXPECT_EQ(task.GetSizeOnDisk(), 0u);
  EXPECT_EQ(task.GetUserData(), nullptr);
}

// Covers the copy constructor and assignment over an existing task of another type. The source is
// reset before the copies are read, so text or signature bytes shared with it would show up as
// missing.
TEST(FileTaskTest, CopiesAreIndependentAndComplete) {
  int marker = 0;
  DRX_FileTask source;
  FillEverything(&source, &marker);
  DRX_FileTask copy(source);
  DRX_FileTask assigned(KRL_TASK_DIR);
  assigned = source;
  source.Reset(KRL_TASK_SCAN);
  for (const DRX_FileTask* task : {&copy, &assigned}) {
    EXPECT_STREQ(task->GetFullName(), "/src/dir/file.txt");
    EXPECT_STREQ(task->GetRefFileInfo()->fileName.c_str(), "ref.txt");
    EXPECT_EQ(task->GetSigLength(), 4u);
    EXPECT_EQ(task->GetSignature()[3], 4);
    EXPECT_EQ(task->GetFileDate()->accessTime, 3u);
    // The user data is copied as a bare pointer: both copies refer to the same marker, and the
    // task does not duplicate what it points to.
    EXPECT_EQ(task->GetUserData(), &marker);
    EXPECT_EQ(task->GetActionId(), 77u);
    EXPECT_STREQ(task->GetDirUserName(), "bob");
  }
}

// Building an array needs the default constructor, which must leave a scan task in status 10. The
// names are indexed by type number: 0 is "CANCEL", 6 is "DIR", and 4, 5 and 7 read as "ERR".
TEST(FileTaskTest, DefaultTasksScanAndTaskNamesFollowTheTable) {
  DRX_FileTask tasks[2];
  EXPECT_EQ(tasks[1].GetTaskType(), KRL_TASK_SCAN);
  EXPECT_EQ(tasks[1].GetStatus(), 10u);
  const std::vector<std::string> names = {"CANCEL", "SCAN", "CRC", "SIG", "ERR", "ERR", "DIR", "ERR"};
  for (u32 type = 0; type < names.size(); ++type) {
    tasks[0].SetTaskType(type);
    EXPECT_EQ(tasks[0].GetTaskDescr(), names[type]) << type;
  }
}

TEST(FileTaskTest, SignaturesLongerThanTheFieldAreRefused) {
  // One byte more than the field holds, so the same buffer serves the longest accepted signature
  // and the first refused one.
  std::vector<u8> bytes(KRL_MAX_SIGNATURE + 1, 0x5A);
  DRX_FileTask task;
  ASSERT_EQ(task.SetSignature(bytes.data(), KRL_MAX_SIGNATURE), 1);
  EXPECT_EQ(task.GetSigLength(), KRL_MAX_SIGNATURE);
  DRX_ReportCapture reports;
  EXPECT_EQ(task.SetSignature(bytes.data(), KRL_MAX_SIGNATURE + 1), 0);
  EXPECT_EQ(task.SetRefSignature(bytes.data(), KRL_MAX_SIGNATURE + 1), 0);
  EXPECT_EQ(task.SetRefSignature(nullptr, 4), 0);
  // One report for each of the three refusals: two signatures that are too long, and a null
  // pointer with a length of 4.
  EXPECT_EQ(reports.Texts().size(), 3u);
  // A refused signature leaves the earlier one in place instead of storing a shortened one.
  EXPECT_EQ(task.GetSigLength(), KRL_MAX_SIGNATURE);
  EXPECT_EQ(task.GetRefSigLength(), 0u);
  // Null is accepted when the length is 0, which makes this the way to set an empty signature.
  EXPECT_EQ(task.SetRefSignature(nullptr, 0), 1);
}

TEST(FileTaskTest, TextSettersKeepTheFieldLimits) {
  struct Case {
    // Pointers to members let one loop drive each setter with its matching getter; a new text
    // field with the same contract needs just one more row.
    int (DRX_FileTask::*set)(const char*);
    const char* (DRX_FileTask::*get)() const;
    // One less than the field's constant: a name field takes DRX_MAX_NAME - 1 bytes, and one byte
    // more is refused.
    size_t limit;  // longest accepted text
  };
  const Case cases[] = {
      {&DRX_FileTask::SetFullName, &DRX_FileTask::GetFullName, DRX_MAX_PATH - 1},
      {&DRX_FileTask::SetFileName, &DRX_FileTask::GetFileName, KRL_MAX_FILE_NAME - 1},
      {&DRX_FileTask::SetDirName, &DRX_FileTask::GetDirName, DRX_MAX_PATH - 1},
      {&DRX_FileTask::SetFileExt, &DRX_FileTask::GetFileExt, DRX_MAX_SHORT - 1},
      {&DRX_FileTask::SetScanRoot, &DRX_FileTask::GetScanRoot, DRX_MAX_PATH - 1},
      {&DRX_FileTask::SetDestFileName, &DRX_FileTask::GetDestFileName, DRX_MAX_PATH - 1},
      {&DRX_FileTask::SetSourceSignature, &DRX_FileTask::GetSourceSignature, DRX_MAX_NAME - 1},
      {&DRX_FileTask::SetErrorObjectName, &DRX_FileTask::GetErrorObjectName, DRX_MAX_PATH - 1},
      {&DRX_FileTask::SetUserName, &DRX_FileTask::GetUserName, DRX_MAX_NAME - 1},
      {&DRX_FileTask::SetDirUserName, &DRX_FileTask::GetDirUserName, DRX_MAX_NAME - 1},
  };
  for (const Case& c : cases) {
    DRX_FileTask task;
    std::string fits(c.limit, 'a');
    ASSERT_EQ((task.*c.set)(fits.c_str()), 1) << c.limit;
    // Created anew in each round and after the accepted call, so the two reports counted below
    // come from the overlong text and the null.
    DRX_ReportCapture reports;
    EXPECT_EQ((task.*c.set)(std::string(c.limit + 1, 'b').c_str()), 0) << c.limit;
    EXPECT_EQ((task.*c.set)(nullptr), 0);
    EXPECT_EQ(reports.Texts().size(), 2u);
    // Neither refusal changed the field: it still holds the a's, not a cut run of b's.
    EXPECT_EQ((task.*c.get)(), fits);
  }
}

// Unlike the setters above, this one shortens a text that is too long, and null empties the field
// instead of being refused.
TEST(FileTaskTest, ErrorDescriptionIsCutOnACharacterBoundary) {
  DRX_FileTask task;
  // With the two-byte character the text is DRX_MAX_NAME bytes, one over the limit. A plain cut
  // would keep the lone byte C3, so the whole character has to go.
  std::string text(DRX_MAX_NAME - 2, 'a');
  text += "\xC3\xA9";  // two-byte character across the limit
  task.SetErrorDescription(text.c_str());
  EXPECT_EQ(std::string(task.GetErrorDescription()), std::string(DRX_MAX_NAME - 2, 'a'));
  task.SetErrorDescription(nullptr);
  EXPECT_STREQ(task.GetErrorDescription(), "");
}

TEST(FileTaskTest, ExtractFileExtensionTakesTheTextAfterTheLastDot) {
  // One character over the longest extension the field takes. Such an extension reads as empty,
  // while the same text without its first character fits and is kept.
  const std::string longExtension(DRX_MAX_SHORT, 'x');
  const std::pair<std::string, std::string> cases[] = {
      {"a.txt", "txt"},         {"archive.tar.gz", "gz"}, {"Photo.JPG", "JPG"}, {".profile", ""},
      {".hidden.conf", "conf"}, {"name.", ""},            {"noext", ""},        {"", ""},
      {"a." + longExtension, ""}, {"a." + longExtension.substr(1), longExtension.substr(1)},
  };
  for (const auto& [name, extension] : cases) {
    DRX_FileTask task;
    // An old value is planted first, so names without an extension, such as "noext" or ".profile",
    // must clear the field and not merely leave it alone.
    task.SetFileExt("old");
    ASSERT_EQ(task.SetFileName(name.c_str()), 1);
    task.ExtractFileExtension();
    EXPECT_EQ(task.GetFileExt(), extension) << name;
  }
}

TEST(FileTaskTest, CompressedFilesAreKnownByExtension) {
  // Case does not matter and the last extension decides, so "x.tar.gz" counts because of "gz".
  for (const char* path : {"b.zip", "B.ZIP", "/d/x.tar.gz", "a.7z", "a.tgz", "/d/e.rar", "f.xz", "g.zst"}) {
    EXPECT_EQ(KRL_IsCompressedFile(path), 1) << path;
  }
  // The near misses: no dot at all, a name whose only dot is its first character, a longer
  // extension that starts with "zip", and a dot that belongs to the directory and not to the file.
  for (const char* path : {"a.txt", "zip", ".zip", "a.zipper", "/dir.zip/file", "a."}) {
    EXPECT_EQ(KRL_IsCompressedFile(path), 0) << path;
  }
  EXPECT_EQ(KRL_IsCompressedFile(nullptr), 0);
}

}  // namespace
