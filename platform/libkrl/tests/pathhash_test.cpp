// Tests of KRL_PathHash: id assignment, explicit ids, lookups and the record form.

#include "libkrl/krl_pathhash.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "libbase/drx_configobj.h"
#include "libbase/drx_report.h"
#include "libbase/testing/report_capture.h"

namespace {

// Ids start at 0 and rise by one per new text, so 0 is a real id and cannot serve as a "not found"
// mark.
TEST(PathHashTest, GetPathIdKeepsOneIdPerExactText) {
  KRL_PathHash hash;
  EXPECT_EQ(hash.GetPathCount(), 0u);
  u32 ab = hash.GetPathId("/d/ab");
  EXPECT_EQ(ab, 0u);
  // The same bytes in another order: told apart by the text.
  u32 ba = hash.GetPathId("/d/ba");
  EXPECT_EQ(ba, 1u);
  EXPECT_EQ(hash.GetPathId("/d/ab"), ab);
  // Case matters.
  EXPECT_EQ(hash.GetPathId("/D/ab"), 2u);
  EXPECT_EQ(hash.GetPathCount(), 3u);
  EXPECT_STREQ(hash.GetPath(ba), "/d/ba");
  // Ids 0 to 2 are taken, so 3 is the first unknown one; it gives a null pointer, not an empty
  // string.
  EXPECT_EQ(hash.GetPath(3), nullptr);
}

TEST(PathHashTest, AddPathRaisesNextIdPastTheGivenId) {
  KRL_PathHash hash;
  ASSERT_EQ(hash.AddPath(0, "/a"), 1);
  EXPECT_EQ(hash.GetPathId("/b"), 1u);
  ASSERT_EQ(hash.AddPath(5, "/c"), 1);
  EXPECT_EQ(hash.GetPathId("/d"), 6u);
  // The counter never moves back: adding 5 made the next id 6, "/d" took 6, and adding 2 now
  // leaves it at 7.
  ASSERT_EQ(hash.AddPath(2, "/e"), 1);
  EXPECT_EQ(hash.GetNextId(), 7u);
  EXPECT_STREQ(hash.GetPath(2), "/e");
  EXPECT_STREQ(hash.GetPath(5), "/c");
}

TEST(PathHashTest, DuplicatesAndSharedIdBucketsResolveToTheFirstEntry) {
  KRL_PathHash hash;
  ASSERT_EQ(hash.AddPath(3, "/x"), 1);
  ASSERT_EQ(hash.AddPath(9, "/x"), 1);  // no lookup: a second entry
  EXPECT_EQ(hash.GetPathCount(), 2u);
  // Looking up by text stops at the entry added first, 3, while both ids still lead to the text.
  EXPECT_EQ(hash.GetPathId("/x"), 3u);
  EXPECT_STREQ(hash.GetPath(9), "/x");
  // 5 and 1029 share an id bucket.
  ASSERT_EQ(hash.AddPath(1029, "/far"), 1);
  // The two ids differ by 1024, so a lookup has to compare the whole id and not just find the
  // bucket.
  ASSERT_EQ(hash.AddPath(5, "/near"), 1);
  EXPECT_STREQ(hash.GetPath(5), "/near");
  EXPECT_STREQ(hash.GetPath(1029), "/far");
  EXPECT_EQ(hash.GetNextId(), 1030u);
}

TEST(PathHashTest, RefusedPathsAndIdsReportAndChangeNothing) {
  KRL_PathHash hash;
  DRX_ReportCapture reports;
  EXPECT_EQ(hash.AddPath(0, nullptr), 0);
  EXPECT_EQ(hash.AddPath(1, ""), 0);
  // The "no directory" id is never a path's id.
  EXPECT_EQ(hash.AddPath(DRX_INVALID_ID, "/a"), 0);
  EXPECT_EQ(hash.GetPathId(nullptr), DRX_INVALID_ID);
  ASSERT_EQ(reports.Texts().size(), 4u);
  EXPECT_EQ(reports.Texts()[0], "KRL_PathHash::AddPath: cannot add path to the hash");
  EXPECT_EQ(reports.Texts()[1], "KRL_PathHash::AddPath: cannot add path to the hash");
  EXPECT_EQ(reports.Texts()[2], "KRL_PathHash::AddPath: cannot add path ID to the hash");
  EXPECT_EQ(hash.GetPathCount(), 0u);
  EXPECT_EQ(hash.GetNextId(), 0u);
  // The refused calls used up no id, and "/a", refused above because of its id, is still free to
  // be added.
  EXPECT_EQ(hash.GetPathId("/a"), 0u);
}

TEST(PathHashTest, IdsRunOutBeforeTheNoDirectoryId) {
  KRL_PathHash hash;
  // This is the highest usable id. The counter now stands at DRX_INVALID_ID, which may not be
  // handed out.
  ASSERT_EQ(hash.AddPath(DRX_INVALID_ID - 1, "/last"), 1);
  DRX_ReportCapture reports;
  EXPECT_EQ(hash.GetPathId("/new"), DRX_INVALID_ID);
  // A known text needs no new id, so it still resolves and adds no second report.
  EXPECT_EQ(hash.GetPathId("/last"), DRX_INVALID_ID - 1);
  EXPECT_EQ(reports.Texts().size(), 1u);
}

TEST(PathHashTest, RecordRoundTripKeepsIdsAndNextId) {
  KRL_PathHash hash;
  hash.AddPath(7, "/seven");
  hash.AddPath(1031, "/far");
  hash.AddPath(2, "/two");
  hash.GetPathId("/new");  // 1032

  DRX_ConfigObj record("PathHash");
  ASSERT_EQ(hash.Serialize(&record), 1);
  // One text field per path, named by the id, in ascending id order.
  std::vector<std::string> names;
  for (DRX_Field* f = record.GetHead(); f != nullptr; f = f->GetNext()) names.emplace_back(f->GetName());
  // The order is numeric: sorted as text, "1031" would come before "2".
  EXPECT_EQ(names, (std::vector<std::string>{"2", "7", "1031", "1032"}));
  std::string value;
  ASSERT_EQ(record.GetField("1031", &value), 1);
  EXPECT_EQ(value, "/far");

  KRL_PathHash copy;
  // This entry takes id 0 and has to be gone after loading, because Deserialize replaces the
  // contents and does not merge.
  copy.GetPathId("/stale");
  ASSERT_EQ(copy.Deserialize(&record), 1);
  EXPECT_EQ(copy.GetPathCount(), 4u);
  EXPECT_EQ(copy.GetPath(0), nullptr);
  EXPECT_EQ(copy.GetPathId("/seven"), 7u);
  EXPECT_STREQ(copy.GetPath(1032), "/new");
  EXPECT_EQ(copy.GetNextId(), 1033u);

  EXPECT_EQ(copy.ClearAll(), 1);
  EXPECT_EQ(copy.GetPathCount(), 0u);
  // Clearing also resets the counter, so numbering starts at 0 again.
  EXPECT_EQ(copy.GetPathId("/again"), 0u);
}

TEST(PathHashTest, DeserializeRefusesFieldsThatAreNotIds) {
  // A letter, a sign, a trailing space, and a number one above the largest u32, 4294967295.
  for (const char* bad : {"x1", "-1", "1 ", "4294967296"}) {
    DRX_ConfigObj record("PathHash");
    record.AddField("3", "/ok");
    record.AddField(bad, "/bad");
    KRL_PathHash hash;
    DRX_ReportCapture reports;
    EXPECT_EQ(hash.Deserialize(&record), 0) << bad;
    // Fields are taken in order and a failure does not roll back, so the entry read before the bad
    // field stays.
    EXPECT_STREQ(hash.GetPath(3), "/ok") << bad;
    ASSERT_EQ(reports.Texts().size(), 1u) << bad;
    EXPECT_EQ(reports.Texts()[0], std::string("KRL_PathHash::Deserialize: invalid path id - ") + bad);
  }
}

}  // namespace
