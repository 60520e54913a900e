// DRX_StringList: owned copies, formatted lines, data length, export and saving.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "libbase/drx_report.h"
#include "libbase/drx_stringlist.h"
#include "libbase/testing/fs_test_util.h"
#include "libbase/testing/report_capture.h"

namespace {

std::vector<std::string> Lines(const DRX_StringList& list) {
  std::vector<std::string> out;
  for (auto* item = list.GetHead(); item != nullptr; item = item->GetNext()) out.emplace_back(item->GetData());
  return out;
}


class StringListFileTest : public ::testing::Test {
 protected:
  // Files in the directory other than `name`: leftovers of a save.
  std::vector<std::string> Others(const std::string& name) const {
    std::vector<std::string> out;
    for (const auto& entry : std::filesystem::directory_iterator(dir_)) {
      if (entry.path().filename() != name) out.push_back(entry.path().filename());
    }
    return out;
  }

  drx_test::TempTree tree_;
  const std::filesystem::path dir_ = tree_.Root();
};

// Lines enter only as copies: the list's raw inserts, and handing out an item or a line
// that the list would free, do not compile.
template <typename L>
concept RawInsert = requires(L& l, char* p) { l.AddItemToTail(p); } || requires(L& l, char* p) {
  l.AddItemToHead(p, 1u);
} || requires(L& l, char* p) { l.AddItemByPos(p, 0u); };
template <typename L>
concept HandsOutLines = requires(L& l) { l.RemoveListItem(l.GetHead()); } || requires(L& l, char* p) {
  l.DeleteItem(1u, &p);
};
template <typename L>
concept DeletesById = requires(L& l) { l.DeleteItem(1u); };
static_assert(RawInsert<DRX_List<char*>> && HandsOutLines<DRX_List<char*>>);
static_assert(!RawInsert<DRX_StringList> && !HandsOutLines<DRX_StringList> && DeletesById<DRX_StringList>);


TEST(StringListTest, KeepsCopiesAndCountsDataLength) {
  DRX_StringList list;
  char line[] = "first";
  ASSERT_EQ(list.AddString(line), 1);
  line[0] = 'X';  // the list holds its own copy
  ASSERT_EQ(list.AddString(""), 1);
  ASSERT_EQ(list.AddStringEx("%s=%" PRIu32 " (%.1f%%)", "files", u32{12345}, 99.5), 1);
  EXPECT_EQ(list.AddString(nullptr), 0);
  EXPECT_EQ(Lines(list), (std::vector<std::string>{"first", "", "files=12345 (99.5%)"}));
  EXPECT_EQ(list.GetDataLength(), 6u + 1u + 20u);

  // A formatted line longer than any small buffer is kept whole.
  const std::string big(5000, 'q');
  ASSERT_EQ(list.AddStringEx("<%s>", big.c_str()), 1);
  EXPECT_EQ(std::string(list.GetTail()->GetData()), "<" + big + ">");
  EXPECT_EQ(list.GetDataLength(), 27u + 5003u);

  // Deleting lines through the list's own operations frees them and keeps the length right.
  ASSERT_EQ(list.DeleteTailItem(), 1);
  ASSERT_EQ(list.DeleteItemByPos(0), 1);
  EXPECT_EQ(list.GetDataLength(), 21u);
  ASSERT_EQ(list.ClearAll(), 1);
  EXPECT_EQ(list.Count(), 0u);
  EXPECT_EQ(list.GetDataLength(), 0u);
  ASSERT_EQ(list.AddString("again"), 1);  // usable after ClearAll
  EXPECT_EQ(list.GetDataLength(), 6u);
}

TEST(StringListTest, ExportAppendsCopies) {
  DRX_StringList source;
  DRX_StringList target;
  ASSERT_EQ(source.AddString("a"), 1);
  ASSERT_EQ(source.AddString("bb"), 1);
  ASSERT_EQ(target.AddString("t"), 1);
  ASSERT_EQ(source.Export(&target), 1);
  EXPECT_EQ(Lines(target), (std::vector<std::string>{"t", "a", "bb"}));
  EXPECT_EQ(target.GetDataLength(), 2u + 2u + 3u);
  EXPECT_NE(target.GetTail()->GetData(), source.GetTail()->GetData());

  source.ClearAll();  // the target's copies stay valid
  EXPECT_EQ(std::string(target.GetTail()->GetData()), "bb");

  ASSERT_EQ(target.Export(&target), 1);  // into itself: the lines once more
  EXPECT_EQ(Lines(target), (std::vector<std::string>{"t", "a", "bb", "t", "a", "bb"}));
  EXPECT_EQ(target.Export(nullptr), 0);
}

TEST_F(StringListFileTest, SaveWritesLinesWithLineEndsAndReplacesTheFile) {
  const std::filesystem::path file = dir_ / "report.txt";
  {
    std::ofstream old(file);
    old << "previous content that is longer than the new one\n";
  }
  DRX_StringList list;
  ASSERT_EQ(list.AddString("one"), 1);
  ASSERT_EQ(list.AddString(""), 1);
  ASSERT_EQ(list.AddString("thr\xC3\xA9\xC3\xA9"), 1);
  ASSERT_EQ(list.Save(file.c_str()), 1);
  EXPECT_EQ(drx_test::ReadAll(file), "one\n\nthr\xC3\xA9\xC3\xA9\n");
  EXPECT_EQ(drx_test::ReadAll(file).size(), list.GetDataLength());
  EXPECT_TRUE(Others("report.txt").empty());

  DRX_StringList empty;
  ASSERT_EQ(empty.Save(file.c_str()), 1);
  EXPECT_EQ(drx_test::ReadAll(file), "");
}

TEST_F(StringListFileTest, SaveOfManyLinesSpansSeveralWrites) {
  DRX_StringList list;
  std::string expected;
  for (int i = 0; i < 20000; ++i) {
    ASSERT_EQ(list.AddStringEx("line %d", i), 1);
    expected += "line " + std::to_string(i) + "\n";
  }
  const std::filesystem::path file = dir_ / "big.txt";
  ASSERT_EQ(list.Save(file.c_str()), 1);
  EXPECT_EQ(drx_test::ReadAll(file), expected);
}

TEST_F(StringListFileTest, FailedSaveReportsAndLeavesNoTemporaryFile) {
  DRX_ReportCapture capture;

  DRX_StringList list;
  ASSERT_EQ(list.AddString("x"), 1);
  EXPECT_EQ(list.Save((dir_ / "missing" / "f.txt").c_str()), 0);
  EXPECT_EQ(list.Save(nullptr), 0);
  EXPECT_EQ(list.Save(""), 0);

  // The target is a directory: writing succeeds, the rename fails, no temporary remains.
  std::filesystem::create_directory(dir_ / "adir");
  EXPECT_EQ(list.Save((dir_ / "adir").c_str()), 0);
  EXPECT_TRUE(Others("adir").empty());

  const std::vector<DRX_ReportCapture::Record> reports = capture.Records();
  ASSERT_EQ(reports.size(), 4u);
  for (const auto& r : reports) EXPECT_EQ(r.first, DRX_LEVEL_ERROR);
  EXPECT_EQ(reports[0].second.rfind("DRX_StringList::Save: cannot create file - ", 0), 0u) << reports[0].second;
  EXPECT_EQ(reports[3].second.rfind("DRX_StringList::Save: cannot write file - ", 0), 0u) << reports[3].second;
}

}  // namespace
