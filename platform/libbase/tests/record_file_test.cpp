// Record files: round trip, atomic saving with ".bak", fall-back to the backup on every
// kind of damage, preserving damaged files as ".corrupt-*", and what a missing file does.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "libbase/drx_configobj.h"
#include "libbase/drx_errors.h"
#include "libbase/drx_record_file.h"
#include "libbase/drx_report.h"
#include "libbase/testing/fs_test_util.h"
#include "libbase/testing/report_capture.h"

namespace fs = std::filesystem;

namespace {

// Each test works in a directory of its own. Save and LoadTag go through path_, Write and ReadAll
// bypass the record code to damage or inspect the bytes, and reports_ captures the messages that
// loading gives out.
class RecordFileTest : public ::testing::Test {
 protected:
  static DRX_ConfigObj MakeRecord(const std::string& tag) {
    DRX_ConfigObj record("SyncConf");
    record.AddField("Tag", tag);
    // The value holds 01 and a NUL byte, so each round trip also covers binary content; without
    // the length 4 the NUL would end it.
    record.AddField("Binary", std::string("a\x01\0b", 4));
    record.AddConfigObj("Child")->AddField("Count", 3u);
    return record;
  }

  void Save(const std::string& tag) {
    DRX_ConfigObj record = MakeRecord(tag);
    // The code starts at 1, so a successful save has to store DRX_ERR_NONE itself.
    u32 error = 1;
    ASSERT_EQ(record.Save(path_.c_str(), 1011, DRX_RECORD_VERSION, &error), 1);
    EXPECT_EQ(error, DRX_ERR_NONE);
  }

  // The tag of the loaded record, or "" when loading failed.
  std::string LoadTag(u32* error = nullptr) {
    DRX_ConfigObj record("Loaded");
    u32 code = 0;
    if (!record.Load(path_.c_str(), &code)) {
      // The caller's variable is written only on failure, so a test that passes one should set it
      // beforehand.
      if (error) *error = code;
      return "";
    }
    std::string tag;
    record.GetField("Tag", &tag);
    return tag;
  }

  std::vector<std::string> Files() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_)) names.push_back(entry.path().filename().string());
    // A directory is listed in no fixed order, so the names are sorted before they are compared
    // with a literal list.
    std::sort(names.begin(), names.end());
    return names;
  }

  std::string CorruptFile() const {
    for (const std::string& name : Files()) {
      // The prefix must stand at position 0. With several matches the first in sorted order is
      // returned, so a test that counts on one file has to start from a clean directory.
      if (name.rfind("conf.tdx.corrupt-", 0) == 0) return dir_ + "/" + name;
    }
    return "";
  }

  static void Write(const std::string& path, const std::string& bytes) {
    // The file is overwritten in place, without a temporary file or a backup, so only the bytes at
    // this path change.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
  }

  bool Reported(u32 level, const std::string& part) const { return reports_.Contains(level, part); }

  drx_test::TempTree tree_;
  // This member and the next are initialised from tree_, and members are set up in the order they
  // are declared, so tree_ has to stay above them.
  const std::string dir_ = tree_.Root();
  const std::string path_ = tree_.Path("conf.tdx");
  DRX_ReportCapture reports_;
};

// Ways to damage a saved file.
struct Damage {
  const char* what;
  std::function<void(std::string*)> apply;
};

std::vector<Damage> Damages() {
  // The XOR with 0x20 turns over one bit, so the byte always changes whatever it was. The offsets
  // follow the container layout: four-byte fields from 0 to 16, the payload length at 20, the hash
  // after it and the payload from 60. A cut to 30 bytes therefore ends inside the header.
  auto flip = [](size_t at) { return [at](std::string* b) { (*b)[at] = static_cast<char>((*b)[at] ^ 0x20); }; };
  return {
      {"magic", flip(0)},
      {"format version", flip(4)},
      {"flags", flip(8)},
      {"file type", flip(12)},
      {"record version", flip(16)},
      {"payload length", flip(20)},
      {"hash", flip(40)},
      {"payload byte", [](std::string* b) { b->back() = static_cast<char>(b->back() ^ 1); }},
      {"last byte cut", [](std::string* b) { b->pop_back(); }},
      {"cut inside the header", [](std::string* b) { b->resize(30); }},
      {"empty file", [](std::string* b) { b->clear(); }},
      {"extra byte", [](std::string* b) { b->push_back('x'); }},
  };
}


TEST_F(RecordFileTest, SaveAndLoadRoundTrip) {
  DRX_ConfigObj saved = MakeRecord("one");
  u32 error = 0;
  ASSERT_EQ(saved.Save(path_.c_str(), 1013, 9, &error), 1);
  EXPECT_EQ(Files(), (std::vector<std::string>{"conf.tdx"}));
  struct stat st;
  ASSERT_EQ(stat(path_.c_str(), &st), 0);
  // The file may be read and written by its owner only.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  DRX_ConfigObj loaded("MyName");
  loaded.AddField("Old", "gone");
  u32 type = 0, version = 0;
  ASSERT_EQ(loaded.Load(path_.c_str(), &error, &type, &version), 1);
  EXPECT_EQ(type, 1013u);
  EXPECT_EQ(version, 9u);
  EXPECT_STREQ(loaded.GetName(), "MyName");  // the record keeps its own name
  EXPECT_EQ(loaded.IsFieldExists("Old"), 0);
  // Compare looks at the root's name too, and loading kept "MyName", so the name is set to the
  // saved one first.
  loaded.SetName("SyncConf");
  EXPECT_EQ(loaded.Compare(&saved), 1);
}

TEST_F(RecordFileTest, SavingKeepsThePreviousFileAsBackupAndNoTemporaryFile) {
  Save("one");
  Save("two");
  EXPECT_EQ(Files(), (std::vector<std::string>{"conf.tdx", "conf.tdx.bak"}));
  Save("three");
  EXPECT_EQ(Files(), (std::vector<std::string>{"conf.tdx", "conf.tdx.bak"}));
  EXPECT_EQ(LoadTag(), "three");
  std::string payload;
  u32 type = 0;
  // The backup is read with the plain container reader and decoded by hand, so the recovery that
  // Load performs plays no part in the result.
  ASSERT_EQ(DRX_ReadRecordFile((path_ + ".bak").c_str(), &payload, &type, nullptr, nullptr), 1);
  DRX_ConfigObj backup;
  ASSERT_EQ(backup.Decode(payload.data(), payload.size()), 1);
  std::string tag;
  backup.GetField("Tag", &tag);
  // One generation is kept: after three saves the backup holds the second, and "one" is gone.
  EXPECT_EQ(tag, "two");
  EXPECT_EQ(type, 1011u);
}

TEST_F(RecordFileTest, FailedSaveLeavesTheFilesAsTheyWere) {
  Save("good");
  std::string before = drx_test::ReadAll(path_);
  DRX_ConfigObj tooBig("SyncConf");
  // The name is one byte over the limit, so the tree cannot be encoded. No ".bak" appears either,
  // which shows that the save fails before it touches the existing file.
  tooBig.AddField(std::string(DRX_RECORD_MAX_NAME + 1, 'n').c_str(), "v");
  u32 error = 0;
  EXPECT_EQ(tooBig.Save(path_.c_str(), 1011, 9, &error), 0);
  EXPECT_EQ(error, DRX_ERR_RECORD_TOO_LARGE);
  EXPECT_EQ(Files(), (std::vector<std::string>{"conf.tdx"}));
  EXPECT_EQ(drx_test::ReadAll(path_), before);

  DRX_ConfigObj record = MakeRecord("x");
  // Missing parent directories are not created; the save fails with "not found" instead.
  std::string missingDir = dir_ + "/no/such/dir/conf.tdx";
  EXPECT_EQ(record.Save(missingDir.c_str(), 1011, 9, &error), 0);
  EXPECT_EQ(error, DRX_ERR_NOT_FOUND);
  EXPECT_EQ(Files(), (std::vector<std::string>{"conf.tdx"}));
}

// A file written once is placed only where nothing stands: a file, a link (even a dangling
// one) or a directory at its name is left as it was, and no temporary stays behind.
TEST_F(RecordFileTest, CreateOnlySaveNeverReplacesWhatStandsAtTheName) {
  DRX_ConfigObj first = MakeRecord("first");
  u32 error = 0;
  ASSERT_EQ(DRX_SaveNewRecordFile(first, path_.c_str(), 1015, DRX_RECORD_VERSION, &error), 1);
  EXPECT_EQ(LoadTag(), "first");

  const std::string link = tree_.Path("dangling.tdx");
  // The link's target does not exist, so a check that follows links would take the name for free.
  // The link itself must count as occupying it.
  fs::create_symlink(tree_.Path("nowhere"), link);
  const std::string dir = tree_.Dir("adir.tdx");
  DRX_ConfigObj second = MakeRecord("second");
  for (const std::string& taken : {path_, link, dir}) {
    SCOPED_TRACE(taken);
    error = 0;
    EXPECT_EQ(DRX_SaveNewRecordFile(second, taken.c_str(), 1015, DRX_RECORD_VERSION, &error), 0);
    EXPECT_EQ(error, DRX_ERR_NAME_TAKEN);
  }
  EXPECT_EQ(LoadTag(), "first");
  EXPECT_TRUE(fs::is_symlink(link));
  // Nothing may be written through the link either, so its target must still be missing.
  EXPECT_FALSE(fs::exists(tree_.Path("nowhere")));
  EXPECT_TRUE(fs::is_directory(dir));
  EXPECT_EQ(Files(), (std::vector<std::string>{"adir.tdx", "conf.tdx", "dangling.tdx"}));
}

// Savers of one file at the same time (a configuration saved by many request threads under
// its shared lock): each save replaces the file whole, none fails because another one
// replaced the file or its backup meanwhile, and no temporary name is left behind.
TEST_F(RecordFileTest, ConcurrentSavesOfOneFileAllSucceed) {
  constexpr int kThreads = 8;
  constexpr int kSaves = 60;
  Save("first");
  std::vector<int> failures(kThreads, 0);
  std::vector<std::thread> savers;
  for (int t = 0; t < kThreads; ++t) {
    savers.emplace_back([&, t] {
      // Each thread has its own record and its own element of the failure list, so the file and
      // its backup are all that the threads share.
      const DRX_ConfigObj record = MakeRecord("saver" + std::to_string(t));
      for (int i = 0; i < kSaves; ++i) {
        u32 error = 0;
        if (!DRX_SaveRecordFile(record, path_.c_str(), 1011, DRX_RECORD_VERSION, &error)) ++failures[t];
      }
    });
  }
  for (std::thread& saver : savers) saver.join();
  // The list is read only after all the joins. On a failure the captured reports are printed with
  // it, since the error codes are not kept.
  EXPECT_EQ(failures, std::vector<int>(kThreads, 0)) << ::testing::PrintToString(reports_.Texts());
  EXPECT_EQ(Files(), (std::vector<std::string>{"conf.tdx", "conf.tdx.bak"}));
  // Which thread saved last is open, so only the common prefix of the tags is checked. It also
  // shows that the first content was replaced.
  EXPECT_EQ(LoadTag().rfind("saver", 0), 0u);
}

TEST_F(RecordFileTest, DamagedFileFallsBackToBackupAndIsPreserved) {
  for (const Damage& damage : Damages()) {
    // Each kind of damage starts in an empty directory, otherwise the copy kept from the previous
    // round could be found instead of this one's.
    fs::remove_all(dir_);
    fs::create_directory(dir_);
    reports_.Clear();
    Save("previous");
    // The second save turns "previous" into the backup, so the tag tells which of the two files
    // was read.
    Save("current");
    std::string bytes = drx_test::ReadAll(path_);
    damage.apply(&bytes);
    Write(path_, bytes);

    EXPECT_EQ(LoadTag(), "previous") << damage.what;
    EXPECT_TRUE(Reported(DRX_LEVEL_WARNING, path_)) << damage.what;
    EXPECT_TRUE(Reported(DRX_LEVEL_WARNING, "backup")) << damage.what;
    std::string kept = CorruptFile();
    ASSERT_FALSE(kept.empty()) << damage.what;
    // The copy must hold the damaged bytes exactly, not a repaired version.
    EXPECT_EQ(drx_test::ReadAll(kept), bytes) << damage.what;
    // The good content is back in place: the next load needs no backup.
    reports_.Clear();
    EXPECT_EQ(LoadTag(), "previous") << damage.what;
    EXPECT_FALSE(Reported(DRX_LEVEL_WARNING, "backup")) << damage.what;
    EXPECT_EQ(Files().size(), 3u) << damage.what;  // file, .bak, .corrupt-*
  }
}

TEST_F(RecordFileTest, WithoutUsableBackupTheDamagedFileIsMovedAside) {
  // The first round saves once, so no backup exists; the second has one with unusable content.
  // Both must end the same way.
  for (bool haveBackup : {false, true}) {
    fs::remove_all(dir_);
    fs::create_directory(dir_);
    Save("previous");
    if (haveBackup) {
      Save("current");
      Write(path_ + ".bak", "not a record file");
    }
    std::string bytes = drx_test::ReadAll(path_);
    // Half the file is cut away, so the rest no longer matches what the header says.
    bytes.resize(bytes.size() / 2);
    Write(path_, bytes);

    DRX_ConfigObj record("Mine");
    record.AddField("Keep", "me");
    u32 error = 0;
    // Recovery has failed, but the caller's record must keep its content, so Load may not clear it
    // before it has a good file.
    EXPECT_EQ(record.Load(path_.c_str(), &error), 0);
    EXPECT_EQ(error, DRX_ERR_RECORD_FILE);
    EXPECT_EQ(record.IsFieldExists("Keep"), 1);  // untouched
    EXPECT_FALSE(fs::exists(path_));
    std::string moved = CorruptFile();
    ASSERT_FALSE(moved.empty());
    EXPECT_EQ(drx_test::ReadAll(moved), bytes);
    // The report has to name the moved copy, which is how its place can be found.
    EXPECT_TRUE(Reported(DRX_LEVEL_ERROR, moved));

    // A reset to defaults now cannot overwrite the damaged copy.
    Save("defaults");
    EXPECT_EQ(drx_test::ReadAll(moved), bytes);
  }
}

TEST_F(RecordFileTest, MissingFileFailsAndMovesNothing) {
  Save("only");
  // Only a good backup is left. A missing file is not treated as a damaged one: loading fails with
  // "not found", and the backup is neither read nor put in its place.
  fs::rename(path_, path_ + ".bak");
  u32 error = 0;
  EXPECT_EQ(LoadTag(&error), "");
  EXPECT_EQ(error, DRX_ERR_NOT_FOUND);
  EXPECT_EQ(Files(), (std::vector<std::string>{"conf.tdx.bak"}));
}

TEST_F(RecordFileTest, MoveAsideAddsACounterWhenTheNameIsTaken) {
  // Occupy the names of this second and the next.
  std::time_t now = std::time(nullptr);
  // The clock may pass into the next second between this call and the move. With both stamps
  // taken, the plain name is occupied in either case and the counter has to be used.
  for (std::time_t t : {now, now + 1}) {
    std::tm local{};
    localtime_r(&t, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d%H%M%S", &local);
    Write(path_ + ".corrupt-" + stamp, "older");
  }
  Write(path_, "content");
  std::string moved;
  u32 error = 0;
  ASSERT_EQ(DRX_MoveRecordFileAside(path_.c_str(), &moved, &error), 1);
  ASSERT_GT(moved.size(), 2u);
  EXPECT_EQ(moved.substr(moved.size() - 2), "-1");
  EXPECT_EQ(drx_test::ReadAll(moved), "content");
  EXPECT_FALSE(fs::exists(path_));
  // The first call moved the file away, so a second one finds nothing and must say so.
  EXPECT_EQ(DRX_ConfigObj::MoveAside(path_.c_str(), &error), 0);
  EXPECT_EQ(error, DRX_ERR_NOT_FOUND);
}

// The newest file moved aside is found by its stamp, then by the counter a taken name got
// (a "-10" after a "-9"); other files' and other names are passed over.
TEST_F(RecordFileTest, TheNewestFileMovedAsideIsFound) {
  std::string found;
  EXPECT_EQ(DRX_FindMovedAsideRecordFile(path_.c_str(), &found), 0);
  // Compared as text, "-9" would sort after "-10", so the counter has to be compared as a number.
  // The "-99" loses because its stamp is older, and the stamp counts first.
  for (const char* suffix : {".corrupt-20240101000000-9", ".corrupt-20240101000000-10", ".corrupt-20231231235959-99",
                             ".corrupt-20240101000000", ".bak"}) {
    Write(path_ + suffix, "x");
  }
  // This name has the latest stamp of all, but the extra x before the suffix makes it belong to
  // another file.
  Write(path_ + "x.corrupt-20991231000000", "another file's");
  ASSERT_EQ(DRX_FindMovedAsideRecordFile(path_.c_str(), &found), 1);
  EXPECT_EQ(found, path_ + ".corrupt-20240101000000-10");
}

TEST(RecordFileContainerTest, HeaderLayout) {
  std::string file;
  ASSERT_EQ(DRX_BuildRecordFile("payload", 1017, 9, &file, nullptr), 1);
  ASSERT_EQ(file.size(), DRX_RECORD_FILE_HEADER_SIZE + 7);
  EXPECT_EQ(file.substr(0, 4), "CVRF");
  // The numbers are little-endian: format version 1, flags 0, file type F9 03 = 0x3F9 = 1017,
  // record version 9, then the payload length 7 in eight bytes. The hash in bytes 28 to 59 is not
  // compared here.
  EXPECT_EQ(file.substr(4, 24), std::string("\x01\0\0\0" "\0\0\0\0" "\xF9\x03\0\0" "\x09\0\0\0" "\x07\0\0\0\0\0\0\0", 24));
  EXPECT_EQ(file.substr(60), "payload");
  // A string_view owns no bytes, so the file's buffer has to stay unchanged for as long as the
  // payload is used.
  std::string_view payload;
  u32 type = 0, version = 0;
  ASSERT_EQ(DRX_ParseRecordFile(file.data(), file.size(), &payload, &type, &version, nullptr), 1);
  EXPECT_EQ(payload, "payload");
  EXPECT_EQ(type, 1017u);
  EXPECT_EQ(version, 9u);
}

}  // namespace
