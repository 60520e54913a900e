// DRX_SyncPair: refused values, validation messages, directory cross checks, the record
// form with its repair and strict reads, copies and the printed form.
#include "libcore/command/syncpair.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "libbase/drx_report.h"
#include "libbase/testing/fs_test_util.h"
#include "libbase/testing/report_capture.h"
#include "libcore/command/keywords.h"

namespace syncpair_test {

// One line of the printed form.
std::string Line(const char* label, const char* value) { return DRX_Format("%-25s %s\n", label, value); }

std::unique_ptr<DRX_SyncPair> MakePair(const char* source, const char* dest, u32 mode = 0, u32 dest2Mode = 0,
                                       const char* dest2 = "") {
  auto pair = std::make_unique<DRX_SyncPair>();
  EXPECT_TRUE(pair->SetSource(source));
  EXPECT_TRUE(pair->SetDest(dest));
  EXPECT_TRUE(pair->SetSyncMode(mode));
  EXPECT_TRUE(pair->SetDest2Mode(dest2Mode));
  EXPECT_TRUE(pair->SetDest2(dest2));
  return pair;
}

TEST(SyncPairTest, SettersRefuseBadValuesAndKeepTheOldOne) {
  auto pair = std::make_unique<DRX_SyncPair>();
  EXPECT_EQ(pair->GetRecursive(), 1);
  DRX_ReportCapture reports;
  EXPECT_TRUE(pair->SetSyncMode(8));
  EXPECT_FALSE(pair->SetSyncMode(9));
  EXPECT_EQ(pair->GetSyncMode(), 8u);
  EXPECT_TRUE(pair->SetDest2Mode(9));
  EXPECT_FALSE(pair->SetDest2Mode(10));
  EXPECT_EQ(pair->GetDest2Mode(), 9u);
  const std::string longest(4095, 'p');
  EXPECT_TRUE(pair->SetSource(longest.c_str()));
  EXPECT_FALSE(pair->SetSource((longest + "p").c_str()));
  EXPECT_FALSE(pair->SetDest(nullptr));
  EXPECT_EQ(pair->GetSource(), longest);
  EXPECT_TRUE(reports.Has(DRX_LEVEL_ERROR, "DRX_SyncPair::SetSyncMode: invalid sync mode - 9"));
  EXPECT_TRUE(reports.Contains("DRX_SyncPair::SetSource: path too long - 4096 bytes"));
}

struct ValidateCase {
  const char* source;
  const char* dest;
  u32 dest2Mode;
  const char* dest2;
  const char* message;  // null: valid
};

TEST(SyncPairTest, ValidateGivesTheFirstProblem) {
  const ValidateCase cases[] = {
      {"", "/d", 0, "", "The source directory is empty"},
      {"/s", "", 0, "", "The destination directory is empty"},
      {"/data/Docs", "/DATA/docs", 0, "", nullptr},  // two directories on Linux
      {"/data/docs", "/data/docs", 0, "", "The source and destination directories are identical"},
      {"/data/docs/", "/data/./docs", 0, "", "The source and destination directories are identical"},
      {"/data/docs", "/data/x/../docs//", 0, "", "The source and destination directories are identical"},
      {"docs", "./docs/", 0, "", "The source and destination directories are identical"},  // both below the cwd
      {"/", "/tmp/..//", 0, "", "The source and destination directories are identical"},     // the root itself
      {"/", "/tmp", 0, "", nullptr},  // a parent and its child: the run's root check judges them
      {"/s", "/d", 0, "", nullptr},
      {"/s", "/d", 0, "/s", nullptr},  // without a second-destination mode it is not examined
      {"/s", "/d", 4, "", "The second destination directory is empty"},
      {"/s", "/d", 4, "/S", nullptr},
      {"/s", "/d", 4, "/s/.", "The source and the second destination directories are identical"},
      {"/s", "/d", 4, "/d/", "The specified destination directories are identical"},
      {"/s", "/s/inner", 9, "/d2", nullptr},  // nesting is no conflict here
  };
  for (const ValidateCase& c : cases) {
    SCOPED_TRACE(std::string(c.source) + " -> " + c.dest + " / " + c.dest2);
    auto pair = MakePair(c.source, c.dest, 0, c.dest2Mode, c.dest2);
    char message[64] = "untouched";
    EXPECT_EQ(pair->Validate(message, sizeof(message)), c.message == nullptr ? 1 : 0);
    if (c.message != nullptr) {
      EXPECT_STREQ(message, c.message);
    }
  }
}

// One of the pair checks over a table of pairs: its result and message for each.
template <size_t N>
void ExpectPairCheck(const ValidateCase (&cases)[N], int (DRX_SyncPair::*check)(char*, u32) const) {
  for (const ValidateCase& c : cases) {
    SCOPED_TRACE(std::string(c.source) + " -> " + c.dest + " / " + c.dest2);
    auto pair = MakePair(c.source, c.dest, 0, c.dest2Mode, c.dest2);
    char message[64] = "untouched";
    EXPECT_EQ(((*pair).*check)(message, sizeof(message)), c.message == nullptr ? 1 : 0);
    EXPECT_STREQ(message, c.message != nullptr ? c.message : "untouched");
  }
}

// The pair check alone (what the server, the utility and a run's start apply): it judges
// only directories that are there to compare and leaves the rest to Validate.
TEST(SyncPairTest, CheckDistinctDirsComparesOnlyGivenDirectories) {
  const ValidateCase cases[] = {
      {"", "", 0, "", nullptr},
      {"/s", "/s/", 4, "", "The source and destination directories are identical"},
      {"/s", "/d", 4, "", nullptr},
      {"/s", "/d", 0, "/d", nullptr},
      {"/s", "/d", 1, "/d/sub/..", "The specified destination directories are identical"},
  };
  ExpectPairCheck(cases, &DRX_SyncPair::CheckDistinctDirs);
}

// The same check on the directories as a run finds them: one directory under two names (a
// link to it, a link on the way) is one, whichever two of the three it is; a directory that
// does not exist yet is no other's, and two distinct directories pass.
TEST(SyncPairTest, CheckDistinctRootsComparesTheDirectoriesThemselves) {
  drx_test::TempTree tree;
  const std::string z = tree.Dir("z");
  const std::string other = tree.Dir("other");
  const std::string zlink = tree.Link("zlink", z);
  const std::string up = tree.Link("up", tree.Root());
  const std::string upZ = up + "/z";
  const std::string notThere = zlink + "/new";
  const std::string upMissing = up + "/missing";
  const ValidateCase cases[] = {
      {z.c_str(), zlink.c_str(), 0, "", "The source and destination directories are identical"},
      {zlink.c_str(), upZ.c_str(), 0, "", "The source and destination directories are identical"},
      {z.c_str(), other.c_str(), 1, zlink.c_str(), "The source and the second destination directories are identical"},
      {other.c_str(), zlink.c_str(), 1, z.c_str(), "The specified destination directories are identical"},
      {z.c_str(), other.c_str(), 0, zlink.c_str(), nullptr},  // no second destination without its mode
      {z.c_str(), notThere.c_str(), 0, "", nullptr},  // not there yet
      {z.c_str(), other.c_str(), 1, upMissing.c_str(), nullptr},
  };
  ExpectPairCheck(cases, &DRX_SyncPair::CheckDistinctRoots);
}

TEST(SyncPairTest, CrossCheckComparesEveryDirectoryButOnlyForEquality) {
  auto a = MakePair("/src/a", "/backup/Dest");
  auto sameDestOtherCase = MakePair("/src/b", "/backup/dest");
  auto sameDest = MakePair("/src/b", "/backup/Dest/");
  auto nested = MakePair("/backup/Dest/sub", "/elsewhere");
  auto hiddenDest2 = MakePair("/x", "/y", 0, 0, "/src/a");
  auto activeDest2 = MakePair("/x", "/y", 0, 1, "/src/a");
  EXPECT_EQ(a->CrossCheckDirs(sameDestOtherCase.get()), 1);  // another directory on Linux
  EXPECT_EQ(a->CrossCheckDirs(sameDest.get()), 0);
  EXPECT_EQ(a->CrossCheckDirs(nested.get()), 1);
  EXPECT_EQ(a->CrossCheckDirs(hiddenDest2.get()), 1);
  EXPECT_EQ(a->CrossCheckDirs(activeDest2.get()), 0);
  EXPECT_EQ(activeDest2->CrossCheckDirs(a.get()), 0);
}

TEST(SyncPairTest, CompareAndNetworkLocations) {
  auto a = MakePair("/s", "/d", 3, 1, "/d2");
  auto b = MakePair("/s", "/d", 3, 1, "/d2");
  b->SetId(7);
  b->SetRecursive(0);
  EXPECT_EQ(a->Compare(b.get()), 1);  // id and recursion are not compared
  b->SetDest("/D");
  EXPECT_EQ(a->Compare(b.get()), 0);
  EXPECT_EQ(DRX_SyncPair::CompareNoCase("abc", "ABC"), 1);
  EXPECT_EQ(DRX_SyncPair::CompareNoCase("abc", "abcd"), 0);

  auto net = MakePair("/s", "/d", 0, 0, "\\\\server\\share");
  EXPECT_EQ(net->ProcessesNetworkLocations(), 0);
  net->SetDest2Mode(1);
  EXPECT_EQ(net->ProcessesNetworkLocations(), 1);
}

TEST(SyncPairTest, RecordRoundTripAndCloneLeaveTheStateBehind) {
  auto pair = MakePair("/src <&>", "/dst \"q\"", 8, 9, "/dst2");
  pair->SetId(12);
  pair->SetRecursive(0);
  pair->SetState(reinterpret_cast<DRX_SyncPairState*>(pair.get()));
  DRX_SyncPair* copy = pair->Clone();
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->GetId(), 12u);
  EXPECT_EQ(copy->Compare(pair.get()), 1);
  EXPECT_EQ(copy->GetRecursive(), 0);
  EXPECT_EQ(copy->GetState(), nullptr);
  DRX_Destroy(copy);

  // Absent keys keep what the pair had.
  DRX_ConfigObj partial("SyncPair");
  partial.AddField("Dest", "/other");
  EXPECT_EQ(pair->Deserialize(&partial), 1);
  EXPECT_STREQ(pair->GetDest(), "/other");
  EXPECT_STREQ(pair->GetSource(), "/src <&>");
  EXPECT_EQ(pair->GetSyncMode(), 8u);
}

TEST(SyncPairTest, BadStoredValuesAreRepairedOnLoadAndRefusedWhenStrict) {
  DRX_ConfigObj record("SyncPair");
  record.AddField("Id", 3u);
  record.AddField("SyncMode", 42u);
  record.AddField("Source", std::string(5000, 's'));
  record.AddField("Dest", "/d");
  record.AddField("Recursive", 7);

  DRX_SyncPair loaded;
  {
    DRX_ReportCapture reports;
    EXPECT_EQ(loaded.Deserialize(&record), 1);
    EXPECT_TRUE(reports.Has(DRX_LEVEL_WARNING,
                            "DRX_SyncPair::Deserialize: pair 3: invalid sync mode - 42, using 4294967295"));
    EXPECT_TRUE(reports.Contains("invalid source directory - too long"));
  }
  // A damaged mode never turns into a runnable mode.
  EXPECT_EQ(loaded.GetSyncMode(), DRX_INVALID_ID);
  EXPECT_STREQ(DRX_GetSyncModeName(loaded.GetSyncMode()), "INV");
  EXPECT_STREQ(loaded.GetSource(), "");
  EXPECT_EQ(loaded.GetRecursive(), 1);
  loaded.SetSource("/s");
  char message[64];
  EXPECT_EQ(loaded.Validate(message, sizeof(message)), 0);
  EXPECT_STREQ(message, "Invalid sync mode");

  DRX_SyncPair strict;
  char reason[DRX_SYNC_MESSAGE_SIZE] = "";
  EXPECT_EQ(strict.Deserialize(&record, DRX_READ_STRICT, reason, sizeof(reason)), 0);
  EXPECT_STREQ(reason, "Invalid sync mode - 42");
}

TEST(SyncPairTest, ExpandEnvStringsReplacesOnlyWhenExpanded) {
  setenv("CORVANTILE_PAIR_TEST", "/expanded", 1);
  auto pair = MakePair("%CORVANTILE_PAIR_TEST%/a", "/plain/$HOME", 0, 1, "%CORVANTILE_UNSET_VAR%");
  EXPECT_EQ(pair->ExpandEnvStrings(), 1);
  EXPECT_STREQ(pair->GetSource(), "/expanded/a");
  EXPECT_STREQ(pair->GetDest(), "/plain/$HOME");  // no "%": left as written
  EXPECT_STREQ(pair->GetDest2(), "%CORVANTILE_UNSET_VAR%");
}

TEST(SyncPairTest, ShowInfoNamesTheSecondDestinationMode) {
  auto pair = MakePair("/s", "/d", 3, 9, "/d2");
  pair->SetId(4);
  const std::string text = pair->BuildInfoText();
  EXPECT_NE(text.find(Line("File Sync Mode:", "3 (SYNC-TWO-WAY)")), std::string::npos) << text;
  EXPECT_NE(text.find(Line("Second Dest Mode:", "9 (SYNC-TWO-WAY-STATE)")), std::string::npos) << text;
  EXPECT_NE(text.find(Line("File Sync Pair ID:", "4")), std::string::npos) << text;
  auto plain = MakePair("/s", "/d");
  const std::string other = plain->BuildInfoText();
  EXPECT_NE(other.find(Line("Second Destination:", "Disabled")), std::string::npos) << other;
  EXPECT_NE(other.find(Line("Second Dest Mode:", "NA")), std::string::npos) << other;
  EXPECT_NE(other.find(Line("Sync Sub Directories:", "Yes")), std::string::npos) << other;
}

}  // namespace syncpair_test