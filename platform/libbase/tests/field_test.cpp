// DRX_Field's one-field encoding (exact bytes, decoder limits, refusals), copy, compare,
// clone and path, and DRX_FieldList's linking, lookups and moves.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "libbase/drx_configobj.h"
#include "libbase/drx_field.h"
#include "libbase/drx_report.h"
#include "libbase/testing/report_capture.h"

namespace {


// Exercises the byte format of a single text field and the doubly linked list that holds fields. A
// field is written as the digit 1, its name and its value, each closed by a 0x01 byte, and the
// tests check both the bytes and how far the position moves. Failed calls are also checked for
// side effects: the buffer, position, field or list has to stay as it was. Encode, Value and Names
// turn fields and lists into strings and vectors that can be compared directly, and captured debug
// reports show why a comparison failed.
std::string Encode(DRX_Field& field) {
  std::string buffer(field.GetDataSize(), '\xEE');
  u32 position = 0;
  EXPECT_EQ(field.Serialize(buffer.data(), static_cast<u32>(buffer.size()), &position), 1);
  buffer.resize(position);
  return buffer;
}

std::string Value(const DRX_Field& field) {
  return field.GetValue() ? std::string(field.GetValue(), field.GetValueLength()) : std::string("<none>");
}

// Walks the list from both ends and checks the count, so a move or removal that repairs only one
// link direction fails here. A field without a name appears as an empty string.
std::vector<std::string> Names(const DRX_FieldList& list) {
  std::vector<std::string> names;
  for (DRX_Field* f = list.GetHead(); f != nullptr; f = f->GetNext()) names.push_back(f->GetName() ? f->GetName() : "");
  // The back links must give the same order.
  std::vector<std::string> backwards;
  for (DRX_Field* f = list.GetTail(); f != nullptr; f = f->GetPrev()) {
    backwards.insert(backwards.begin(), f->GetName() ? f->GetName() : "");
  }
  EXPECT_EQ(names, backwards);
  EXPECT_EQ(names.size(), list.Count());
  return names;
}

}  // namespace

// The encoding takes 1+1+4+1+2+1 = 10 bytes while GetDataSize reports 15, so GetDataSize serves to
// size the buffer and the position gives the real length.
TEST(FieldEncodingTest, SizeTwelveIsTenExactBytesAndDataSizeFifteen) {
  DRX_Field field("Size", nullptr);
  ASSERT_EQ(field.SetValue("12"), 1);
  EXPECT_EQ(field.GetDataSize(), 15u);
  // The literal is split because a hex escape takes in every hex digit that follows: "\x0112"
  // would be one escape, not 0x01 and "12".
  EXPECT_EQ(Encode(field), std::string("1\x01Size\x01" "12\x01", 10));

  DRX_Field decoded("Old", nullptr);
  std::string bytes = Encode(field);
  u32 position = 0;
  ASSERT_EQ(decoded.Deserialize(bytes.data(), static_cast<u32>(bytes.size()), &position, nullptr), 1);
  EXPECT_EQ(position, 10u);
  EXPECT_EQ(decoded.Compare(&field), 1);
}

TEST(FieldEncodingTest, ValuelessFieldWritesNoValueBytes) {
  DRX_Field field("Flag", nullptr);
  // The separator that closes the value is still written, which gives 1+1+4+1+1 = 8 bytes.
  EXPECT_EQ(Encode(field), std::string("1\x01" "Flag\x01\x01", 8));
}

TEST(FieldEncodingTest, SerializeRefusesSeparatorNulAndShortBuffer) {
  struct Case {
    const char* what;
    std::string name;
    std::string value;
    u32 bufferSize;
  };
  // The last row needs six bytes (1, 0x01, A, 0x01, v, 0x01) and gets five.
  const Case cases[] = {
      {"0x01 in value", "A", std::string("x\x01y", 3), 100},
      {"NUL in value", "A", std::string("x\0y", 3), 100},
      {"0x01 in name", std::string("a\x01", 2), "v", 100},
      {"NUL in name", std::string("a\0b", 3), "v", 100},
      {"buffer one byte short", "A", "v", 5},
  };
  for (const Case& c : cases) {
    DRX_Field field("tmp", nullptr);
    // The setters accept separators and NULs when given a length; the refusal comes only from
    // Serialize.
    ASSERT_EQ(field.SetName(c.name.data(), static_cast<u32>(c.name.size())), 1);
    ASSERT_EQ(field.SetValue(c.value.data(), static_cast<u32>(c.value.size())), 1);
    std::string buffer(c.bufferSize, '\xEE');
    u32 position = 0;
    EXPECT_EQ(field.Serialize(buffer.data(), c.bufferSize, &position), 0) << c.what;
    EXPECT_EQ(position, 0u) << c.what;
    // The 0xEE fill reveals any partial write: a refused call must leave every byte alone, even
    // when the bad character sits in the value, after a valid name.
    EXPECT_EQ(buffer, std::string(c.bufferSize, '\xEE')) << c.what;
  }
  DRX_Field fits("A", nullptr);
  fits.SetValue("v");
  std::string buffer(6, '\0');
  u32 position = 0;
  EXPECT_EQ(fits.Serialize(buffer.data(), 6, &position), 1);
  EXPECT_EQ(position, 6u);
}

TEST(FieldEncodingTest, DeserializeAcceptsAndRefuses) {
  // These are the longest name and value the decoder takes; one more byte is refused.
  const std::string name10240(10240, 'n');
  const std::string value20480(20480, 'v');
  struct Case {
    const char* what;
    std::string bytes;
    int result;
    u32 endPosition;
    const char* name;
    std::string value;
  };
  // In the first row the separators at offsets 3 to 6 are all consumed, so the position ends at 7,
  // on the digit that starts the next field. The longest name ends at 2+10240+3 = 10245 and the
  // longest value at 4+20480+1 = 20485.
  const Case cases[] = {
      {"consecutive separators", std::string("1\x01" "a\x01\x01\x01\x01" "1", 8), 1, 7, "a", ""},
      {"empty name", std::string("1\x01\x01v\x01", 5), 1, 5, "", "v"},
      {"type digit 2", std::string("2\x01" "a\x01v\x01", 6), 0, 0, nullptr, ""},
      {"NUL in name", std::string("1\x01" "a\0b\x01v\x01", 8), 0, 0, nullptr, ""},
      {"NUL in value", std::string("1\x01" "a\x01v\0\x01", 7), 0, 0, nullptr, ""},
      {"value not terminated", std::string("1\x01" "a\x01v", 5), 0, 0, nullptr, ""},
      {"name not terminated", std::string("1\x01" "abc", 5), 0, 0, nullptr, ""},
      {"only the type digit", std::string("1", 1), 0, 0, nullptr, ""},
      {"longest name", "1\x01" + name10240 + "\x01v\x01", 1, 10245, "", "v"},
      {"name one byte too long", "1\x01" + name10240 + "n\x01v\x01", 0, 0, nullptr, ""},
      {"longest value", std::string("1\x01" "a\x01") + value20480 + "\x01", 1, 20485, "a", value20480},
      {"value one byte too long", std::string("1\x01" "a\x01") + value20480 + "v\x01", 0, 0, nullptr, ""},
  };
  for (const Case& c : cases) {
    // Declared before the field so that it is destroyed after it; the field's parent pointer stays
    // valid for the field's whole life.
    DRX_ConfigObj parent("P");
    DRX_Field field("Old", nullptr);
    field.SetValue("old");
    u32 position = 0;
    int result = field.Deserialize(c.bytes.data(), static_cast<u32>(c.bytes.size()), &position, &parent);
    EXPECT_EQ(result, c.result) << c.what;
    EXPECT_EQ(position, c.endPosition) << c.what;
    if (result == 1) {
      // An empty expected name skips this check, as in the row with the 10240-byte name.
      if (c.name && *c.name) {
        EXPECT_STREQ(field.GetName(), c.name) << c.what;
      }
      EXPECT_EQ(Value(field), c.value) << c.what;
      EXPECT_EQ(field.GetParent(), &parent) << c.what;
    } else {
      // A refused field stays as it was.
      EXPECT_STREQ(field.GetName(), "Old") << c.what;
      EXPECT_EQ(Value(field), "old") << c.what;
      EXPECT_EQ(field.GetParent(), nullptr) << c.what;
    }
  }
}

TEST(FieldEncodingTest, DeserializeStopsAtBufferEnd) {
  // The separator the decoder looks for lies just past the given size.
  std::string bytes("1\x01" "ab\x01" "cd\x01", 8);
  DRX_Field field("f", nullptr);
  u32 position = 0;
  // The closing separator is at offset 7, outside a size of 7. The refusal leaves the position at
  // 0, which lets the next call decode the same bytes from the start.
  EXPECT_EQ(field.Deserialize(bytes.data(), 7, &position, nullptr), 0);
  EXPECT_EQ(field.Deserialize(bytes.data(), 8, &position, nullptr), 1);
}

TEST(FieldCompareTest, ReportsTheFirstDifference) {
  DRX_ReportCapture reports;
  struct Case {
    const char* message;
    std::string otherName;
    const char* otherValue;  // null: no value
    bool otherUnnamed;
  };
  const Case cases[] = {
      {"Different field name", "B", "v", false},
      {"Different field value", "A", "w", false},
      {"Different value length", "A", nullptr, false},
  };
  for (const Case& c : cases) {
    DRX_Field mine("A", nullptr);
    // For the null row this side holds an empty value, so the test shows that empty and missing
    // values count as different.
    mine.SetValue(c.otherValue == nullptr ? "" : "v");
    DRX_Field other(c.otherName.c_str(), nullptr);
    other.SetValue(c.otherValue);
    // Without clearing, a message from an earlier row could satisfy the check.
    reports.Clear();
    EXPECT_EQ(mine.Compare(&other), 0) << c.message;
    EXPECT_TRUE(reports.Has(DRX_LEVEL_DEBUG, c.message)) << c.message;
  }

  // An empty name and no name at all are different states, and Compare tells them apart.
  DRX_Field named("", nullptr);
  DRX_Field unnamed("", nullptr);
  unnamed.ClearName();
  reports.Clear();
  EXPECT_EQ(named.Compare(&unnamed), 0);
  EXPECT_TRUE(reports.Has(DRX_LEVEL_DEBUG, "Different name length"));

  // Both are named R, which leaves the type as the difference to report.
  DRX_Field text("R", nullptr);
  DRX_ConfigObj record("R");
  reports.Clear();
  EXPECT_EQ(text.Compare(&record), 0);
  EXPECT_TRUE(reports.Has(DRX_LEVEL_DEBUG, "Different field type"));
}

TEST(FieldCopyTest, CopyFromAndCloneGiveIndependentEqualFields) {
  DRX_ConfigObj parent("P");
  DRX_Field* target = nullptr;
  ASSERT_EQ(parent.AddField("Target", &target, 1, 1), 1);
  target->SetValue("old");
  DRX_Field source("Source", nullptr);
  // The length is passed because the value holds a NUL; as a plain C string it would end after
  // "a".
  source.SetValue(std::string("a\0b", 3).data(), 3);

  ASSERT_EQ(target->CopyFrom(&source), 1);
  EXPECT_EQ(target->Compare(&source), 1);
  EXPECT_EQ(target->GetParent(), &parent);  // parent and links stay
  EXPECT_EQ(parent.GetHead(), target);

  std::unique_ptr<DRX_Field> clone(source.Clone());
  ASSERT_NE(clone, nullptr);
  EXPECT_EQ(clone->Compare(&source), 1);
  EXPECT_EQ(clone->GetParent(), nullptr);
  // Changing the source after cloning proves that the clone does not share its value.
  source.SetValue("changed");
  EXPECT_EQ(Value(*clone), std::string("a\0b", 3));

  // A text field never takes the record type.
  DRX_ConfigObj record("Rec");
  ASSERT_EQ(target->CopyFrom(&record), 1);
  EXPECT_EQ(target->GetType(), DRX_FIELD_TYPE_TEXT);
  EXPECT_STREQ(target->GetName(), "Rec");
}

TEST(FieldPathTest, BuildPathJoinsNamesFromTheRoot) {
  DRX_ConfigObj root("R");
  DRX_ConfigObj* a = root.AddConfigObj("A");
  ASSERT_NE(a, nullptr);
  DRX_Field* b = nullptr;
  ASSERT_EQ(a->AddField("B", &b, 1, 1), 1);

  // BuildPath appends, so the buffer must hold a terminated string before the call.
  char buffer[16] = "";
  ASSERT_EQ(b->BuildPath(buffer, sizeof buffer), 1);
  EXPECT_STREQ(buffer, "R/A/B");
  // No separator goes between the old text and the new path. Two paths of five characters plus the
  // terminator take 11 of the 16 bytes.
  ASSERT_EQ(b->BuildPath(buffer, sizeof buffer), 1);  // appends
  EXPECT_STREQ(buffer, "R/A/BR/A/B");

  char small[8] = "xyz";
  EXPECT_EQ(b->BuildPath(small, 8), 0);  // "xyzR/A/B" needs 9 bytes
  EXPECT_STREQ(small, "xyz");
  // The size includes the terminator: 3+5+1 = 9 fits exactly.
  char exact[9] = "xyz";
  EXPECT_EQ(b->BuildPath(exact, 9), 1);
  EXPECT_STREQ(exact, "xyzR/A/B");
}

TEST(FieldTest, NullNameIsReportedAndLeavesFieldInvalid) {
  DRX_ReportCapture reports;
  DRX_Field field(nullptr, nullptr);
  EXPECT_EQ(field.IsValid(), 0);
  EXPECT_EQ(field.GetName(), nullptr);
  EXPECT_TRUE(reports.Has(DRX_LEVEL_DEBUG, "Invalid field name."));
  // An invalid field still accepts a value, and giving it a name later makes it valid.
  EXPECT_EQ(field.SetValue(-42), 1);
  EXPECT_EQ(Value(field), "-42");
  EXPECT_EQ(field.SetName("Named"), 1);
  EXPECT_EQ(field.IsValid(), 1);
}

// ---------------------------------------------------------------------------------------

class FieldListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"a", "b", "c", "b"}) {
      auto* f = new DRX_Field(name, nullptr);
      // Count is read before the field is added, so each value is the field's starting position.
      // That tells the two b fields apart: the first holds 1, the second 3.
      f->SetValue(static_cast<int>(list.Count()));
      ASSERT_EQ(list.AddItemToTail(f), 1);
    }
  }
  DRX_FieldList list;
};

TEST_F(FieldListTest, LookupsAreExactAndTakeTheFirstMatch) {
  DRX_Field* f = nullptr;
  ASSERT_EQ(list.GetItem("b", &f), 1);
  EXPECT_EQ(Value(*f), "1");
  EXPECT_EQ(list.GetItem("B", &f), 0);
  EXPECT_EQ(list.GetItem(nullptr, &f), 0);
  EXPECT_EQ(list.IsItemValid(""), 0);
  EXPECT_EQ(list.IsItemValid(nullptr), 0);
  EXPECT_EQ(list.IsItemValid("c"), 1);
  EXPECT_STREQ(list.GetNameByPos(2), "c");
  // Positions start at 0, so 4 is the first one past the end of the four fields.
  EXPECT_EQ(list.GetNameByPos(4), nullptr);
  EXPECT_EQ(list.GetItemByPos(4, &f), 0);
}

TEST_F(FieldListTest, MovesAtTheEndsSucceedAndChangeNothing) {
  using V = std::vector<std::string>;
  // Moving a field that is already at the end in question counts as success; a return of 0 is left
  // for names that are not found.
  EXPECT_EQ(list.MoveItemUp("a"), 1);
  EXPECT_EQ(list.MoveItemToHead("a"), 1);
  EXPECT_EQ(Names(list), (V{"a", "b", "c", "b"}));
  EXPECT_EQ(list.MoveItemDown("c"), 1);  // c swaps with the last b
  EXPECT_EQ(Names(list), (V{"a", "b", "b", "c"}));
  EXPECT_EQ(list.MoveItemDown("c"), 1);
  EXPECT_EQ(list.MoveItemToTail("c"), 1);
  EXPECT_EQ(Names(list), (V{"a", "b", "b", "c"}));
  EXPECT_EQ(list.MoveItemToHead("c"), 1);
  // The list is c, a, b, b at this point, so moving a up swaps it with c.
  EXPECT_EQ(list.MoveItemUp("a"), 1);
  EXPECT_EQ(Names(list), (V{"a", "c", "b", "b"}));
  EXPECT_EQ(list.MoveItemToTail("a"), 1);
  EXPECT_EQ(Names(list), (V{"c", "b", "b", "a"}));
  EXPECT_EQ(list.MoveItemUp("zz"), 0);
  EXPECT_EQ(list.MoveItemToHead("zz"), 0);
}

TEST_F(FieldListTest, RemoveDeleteAndUnnamedFields) {
  using V = std::vector<std::string>;
  auto* unnamed = new DRX_Field("x", nullptr);
  unnamed->ClearName();
  ASSERT_EQ(list.AddItemToHead(unnamed), 1);
  EXPECT_EQ(list.RemoveItem(""), 0);  // the unnamed field is skipped

  // The pointer is fetched first because RemoveItem only unlinks the field; the caller then has to
  // delete it, here through the unique_ptr.
  DRX_Field* firstB = list.GetListItem("b");
  ASSERT_EQ(list.RemoveItem("b"), 1);  // the first b, unlinked only
  std::unique_ptr<DRX_Field> removed(firstB);
  EXPECT_EQ(removed->GetList(), nullptr);
  EXPECT_EQ(Names(list), (V{"", "a", "c", "b"}));
  // Takes out the remaining b. The head deletion then drops the unnamed field and the tail
  // deletion drops c, leaving only a.
  ASSERT_EQ(list.DeleteItem("b"), 1);
  ASSERT_EQ(list.DeleteHeadItem(), 1);
  ASSERT_EQ(list.DeleteTailItem(), 1);
  EXPECT_EQ(Names(list), (V{"a"}));
  ASSERT_EQ(list.DeleteItemByPos(0), 1);
  EXPECT_EQ(list.DeleteHeadItem(), 0);
  EXPECT_EQ(list.DeleteItemByPos(0), 0);
  // Clearing an empty list succeeds, unlike deleting an item from one.
  EXPECT_EQ(list.Clear(), 1);
}

TEST_F(FieldListTest, AFieldIsInAtMostOneList) {
  DRX_Field* first = list.GetHead();
  DRX_FieldList other;
  EXPECT_EQ(other.AddItemToTail(first), 0);
  // Adding again is refused even for the list that already holds the field, since relinking it
  // would corrupt the chain.
  EXPECT_EQ(list.AddItemToTail(first), 0);
  EXPECT_EQ(other.RemoveListItem(first), 0);
  EXPECT_EQ(list.InsertItemBefore(nullptr, first), 0);
  auto* free_field = new DRX_Field("free", nullptr);
  // A refused insertion leaves free_field unlinked, which is why the next call can still place it.
  EXPECT_EQ(other.InsertItemAfter(free_field, first), 0);  // `first` is not in `other`
  EXPECT_EQ(list.InsertItemAfter(free_field, first), 1);
  EXPECT_EQ(Names(list), (std::vector<std::string>{"a", "free", "b", "c", "b"}));

  // Destroying a linked field unlinks it.
  delete free_field;
  EXPECT_EQ(Names(list), (std::vector<std::string>{"a", "b", "c", "b"}));

  other.Swap(list);
  EXPECT_EQ(list.Count(), 0u);
  // Swap has to update the owner stored in the fields too; otherwise they would still point at the
  // list they left.
  EXPECT_EQ(first->GetList(), &other);
}
