// DRX_ConfigObj: adding and finding children (messages, duplicates, positions, ids),
// typed values (parsing, ranges, locale independence), copies, comparison and ownership.

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <limits>
#include <locale>
#include <memory>
#include <string>
#include <vector>

#include "libbase/drx_configobj.h"
#include "libbase/drx_report.h"
#include "libbase/testing/report_capture.h"

namespace {


// Treats a record as a tree of linked fields and judges each call by its 1 or 0 result and by what
// it left behind: child order, output variables, parent pointers. Values go in through typed
// AddField overloads and are held as text, so the typed GetField overloads are tested as parsers
// of that text. Tests build their own records, and a DRX_ReportCapture has to exist before the
// calls whose messages are checked. ChildNames follows the list from GetHead through GetNext and
// turns a null name into an empty string, so a whole child order fits one expectation.
std::vector<std::string> ChildNames(const DRX_ConfigObj& record) {
  std::vector<std::string> names;
  for (DRX_Field* f = record.GetHead(); f != nullptr; f = f->GetNext()) names.push_back(f->GetName() ? f->GetName() : "");
  return names;
}

using Names = std::vector<std::string>;

}  // namespace

TEST(ConfigObjAddTest, AppendOrHeadAndDuplicateMessages) {
  DRX_ReportCapture reports;
  DRX_ConfigObj record("Rec");
  DRX_Field* out = nullptr;
  ASSERT_EQ(record.AddField("Middle", &out, 1, 1), 1);
  // The third argument picks the end of the list: 0 puts First ahead of Middle, while 1 appends.
  ASSERT_EQ(record.AddField("First", &out, 0, 1), 1);
  EXPECT_STREQ(out->GetName(), "First");
  EXPECT_EQ(out->GetParent(), &record);
  ASSERT_EQ(record.AddField("Last", &out, 1, 1), 1);
  EXPECT_EQ(ChildNames(record), (Names{"First", "Middle", "Last"}));

  struct Case {
    const char* name;
    int append;
    const char* message;
  };
  const Case refused[] = {
      {"Middle", 0, "DRX_ConfigObj::AddField(15): Duplicate field name - Middle"},
      {"Middle", 1, "DRX_ConfigObj::AddField(15): Duplicate field name - Middle"},
      {"", 1, "DRX_ConfigObj::AddField: Invalid field name."},
      {nullptr, 1, "DRX_ConfigObj::AddField: Invalid field name."},
  };
  for (const Case& c : refused) {
    // Neighbouring cases expect the same text, so a report left from the previous case would
    // satisfy the next one.
    reports.Clear();
    EXPECT_EQ(record.AddField(c.name, &out, c.append, 1), 0);
    EXPECT_TRUE(reports.Has(DRX_LEVEL_DEBUG, c.message)) << c.message;
  }
  EXPECT_EQ(record.GetFieldCount(), 3u);

  // Without the check duplicates are allowed and lookups find the first.
  ASSERT_EQ(record.AddField("Middle", "second", 0), 1);
  // The starting text proves that GetField really wrote: reading a value-less field as text
  // succeeds and gives an empty string.
  std::string value = "untouched";
  EXPECT_EQ(record.GetField("Middle", &value), 1);
  EXPECT_EQ(value, "");  // the first Middle has no value
}

TEST(ConfigObjAddTest, AdoptingFieldsChecksDuplicatesAndCycles) {
  DRX_ReportCapture reports;
  DRX_ConfigObj record("Rec");
  ASSERT_EQ(record.AddField("Taken", "1"), 1);

  auto* field = new DRX_Field("Free", nullptr);
  // A refused field stays with the caller, so the same pointer can be offered again below under a
  // free name.
  EXPECT_EQ(record.AddField("Taken", field, 1), 0);
  EXPECT_TRUE(reports.Has(DRX_LEVEL_DEBUG, "DRX_ConfigObj::AddField(12): Duplicate field name - Taken"));
  ASSERT_EQ(record.AddField("Renamed", field, 1), 1);
  EXPECT_STREQ(field->GetName(), "Renamed");
  // The name size is the length plus two: 7 + 2 = 9 for Renamed.
  EXPECT_EQ(field->GetNameSize(), 9u);
  EXPECT_EQ(field->GetParent(), &record);
  EXPECT_EQ(record.AddField(field), 0);  // already linked

  auto* twin = new DRX_Field("Taken", nullptr);
  EXPECT_EQ(record.AddField(twin, 1), 0);
  EXPECT_TRUE(reports.Has(DRX_LEVEL_DEBUG, "DRX_ConfigObj::AddField(13): Duplicate field name - Taken"));
  EXPECT_EQ(record.AddField(twin, 1, 0), 0);
  EXPECT_TRUE(reports.Has(DRX_LEVEL_DEBUG, "DRX_ConfigObj::AddField(14): Duplicate field name - Taken"));
  // The second argument is the duplicate check and the third sets the parent. With both 0, a
  // second Taken is linked but keeps a null parent.
  ASSERT_EQ(record.AddField(twin, 0, 0), 1);
  EXPECT_EQ(twin->GetParent(), nullptr);  // parent not set on request

  // A record cannot contain itself or an ancestor.
  DRX_ConfigObj* child = record.AddConfigObj("Child");
  ASSERT_NE(child, nullptr);
  // Accepting this, or loose below, would close a loop in the tree, and no walk down the children
  // would end.
  EXPECT_EQ(record.AddField(static_cast<DRX_Field*>(&record)), 0);
  DRX_ConfigObj loose("Loose");
  DRX_ConfigObj* inner = loose.AddConfigObj("Inner");
  EXPECT_EQ(inner->AddField(static_cast<DRX_Field*>(&loose)), 0);
  // child is itself one of record's children, so the swap would put it into its own list.
  EXPECT_EQ(child->SwapChildren(record), 0);
}

TEST(ConfigObjFindTest, LookupsAreCaseSensitiveAndByIdText) {
  DRX_ConfigObj record("Rec");
  for (u32 i = 0; i < 10; ++i) record.AddField(("pos" + std::to_string(i)).c_str(), i);
  record.AddField("7", "the id seven");
  record.AddField("Name", "upper");

  DRX_Field* f = nullptr;
  // An id is looked up as its decimal text in the names. Id 7 finds the field named "7", which
  // sits at index 10, while index 7 is pos7. Id 8 fails although index 8 exists.
  ASSERT_EQ(record.GetFieldById(7, &f), 1);
  EXPECT_STREQ(f->GetValue(), "the id seven");
  EXPECT_EQ(record.GetFieldById(8, &f), 0);
  ASSERT_EQ(record.GetFieldByIndex(7, &f), 1);
  EXPECT_STREQ(f->GetName(), "pos7");
  // Ten pos fields and two more fill indexes 0 to 11, so 12 is already past the end.
  EXPECT_EQ(record.GetFieldByIndex(12, &f), 0);

  EXPECT_EQ(record.IsFieldExists("name"), 0);
  EXPECT_EQ(record.IsFieldExists("Name"), 1);
  EXPECT_EQ(record.IsFieldExists(nullptr), 0);
  char buffer[16] = "keep";
  EXPECT_EQ(record.GetField("name", buffer, sizeof buffer), 0);
  EXPECT_STREQ(buffer, "keep");
}

TEST(ConfigObjFindTest, GetFieldAsRecordOnlyForRecords) {
  DRX_ConfigObj record("Rec");
  record.AddField("Text", "not a record");
  DRX_ConfigObj* child = record.AddConfigObj("Child");
  child->AddField("Inner", 5u);

  DRX_ConfigObj* out = nullptr;
  EXPECT_EQ(record.GetField("Text", &out), 0);
  EXPECT_EQ(out, nullptr);
  ASSERT_EQ(record.GetField("Child", &out), 1);
  // The result is the linked child itself and not a copy, so the record still owns it.
  EXPECT_EQ(out, child);
  EXPECT_EQ(record.GetFieldCount(), 2u);  // stays linked
  // The total includes the record itself: Rec, Text, Child and Inner.
  EXPECT_EQ(record.GetTotalFieldCount(), 4u);
}

TEST(ConfigObjValueTest, IntegersRoundTripAndRangesAreChecked) {
  DRX_ConfigObj record("Rec");
  // Limits show a conversion through a too narrow or wrongly signed type. The lowest int also has
  // no positive counterpart, so parsing the digits first and negating afterwards would overflow.
  record.AddField("u32max", std::numeric_limits<u32>::max());
  record.AddField("u64max", std::numeric_limits<u64>::max());
  record.AddField("intmin", std::numeric_limits<int>::min());
  record.AddField("u16max", std::numeric_limits<u16>::max());

  u32 a = 0;
  u64 b = 0;
  int c = 0;
  u16 d = 0;
  ASSERT_EQ(record.GetField("u32max", &a), 1);
  ASSERT_EQ(record.GetField("u64max", &b), 1);
  ASSERT_EQ(record.GetField("intmin", &c), 1);
  ASSERT_EQ(record.GetField("u16max", &d), 1);
  EXPECT_EQ(a, std::numeric_limits<u32>::max());
  EXPECT_EQ(b, std::numeric_limits<u64>::max());
  EXPECT_EQ(c, std::numeric_limits<int>::min());
  EXPECT_EQ(d, std::numeric_limits<u16>::max());
  DRX_Field* f = nullptr;
  record.GetFieldByName("u32max", &f);
  EXPECT_STREQ(f->GetValue(), "4294967295");
}

TEST(ConfigObjValueTest, BadTextLeavesTheOutputUntouched) {
  // The whole text must be a plain decimal number in range: 12abc is not read as 12, and spaces, a
  // plus sign, hex and fractions are refused. 4294967296 is one past the u32 maximum and
  // 18446744073709551616 one past the u64 maximum, so a wrapping parser would return 0 for them.
  const char* texts[] = {"", "abc", "12abc", " 12", "12 ", "+5", "4294967296", "-1",
                         "18446744073709551616", "0x10", "1.5"};
  for (const char* text : texts) {
    DRX_ConfigObj record("Rec");
    record.AddField("v", text);
    u16 small = 77;
    u32 medium = 77;
    EXPECT_EQ(record.GetField("v", &small), 0) << text;
    EXPECT_EQ(record.GetField("v", &medium), 0) << text;
    EXPECT_EQ(small, 77) << text;
    EXPECT_EQ(medium, 77u) << text;
  }
  // Within range for the wider types only.
  DRX_ConfigObj record("Rec");
  // One more than the u16 maximum of 65535.
  record.AddField("v", "65536");
  u16 small = 1;
  u32 medium = 1;
  EXPECT_EQ(record.GetField("v", &small), 0);
  EXPECT_EQ(record.GetField("v", &medium), 1);
  EXPECT_EQ(medium, 65536u);
  record.AddField("neg", "-1");
  int signedValue = 0;
  u64 wide = 9;
  EXPECT_EQ(record.GetField("neg", &signedValue), 1);
  EXPECT_EQ(signedValue, -1);
  // An unsigned read refuses the minus sign instead of wrapping to the u64 maximum.
  EXPECT_EQ(record.GetField("neg", &wide), 0);
  EXPECT_EQ(wide, 9u);
  // Missing or value-less fields give 0 as well.
  record.AddField("none", static_cast<const char*>(nullptr));
  // Numeric reads fail on a null value, unlike text reads, and medium keeps the 65536 of the last
  // success.
  EXPECT_EQ(record.GetField("none", &medium), 0);
  EXPECT_EQ(record.GetField("missing", &medium), 0);
  EXPECT_EQ(medium, 65536u);
}

namespace {

struct CommaDecimal : std::numpunct<char> {
  char do_decimal_point() const override { return ','; }
  char do_thousands_sep() const override { return '.'; }
  // The byte value 3 means groups of three digits, so a stream using this facet would write
  // 123456789.125 as 123.456.789,125 at full precision.
  std::string do_grouping() const override { return "\3"; }
};

// Switches the process locales to a comma decimal point where possible.
class CommaLocale {
 public:
  // The new locale owns the facet. Being built from a facet it has no name, so installing it
  // cannot be relied on to change the C locale, which is set separately below.
  CommaLocale() : previous_(std::locale::global(std::locale(std::locale::classic(), new CommaDecimal))) {
    // A null name only queries. The returned text may be overwritten by the next setlocale call,
    // hence the copy.
    const char* c = std::setlocale(LC_NUMERIC, nullptr);
    savedC_ = c ? c : "C";
    // Stops at the first installed locale. If there is none, the C locale stays as it was and only
    // the C++ side uses a comma.
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8"}) {
      if (std::setlocale(LC_NUMERIC, name) != nullptr) break;
    }
  }
  ~CommaLocale() {
    // Must come before setlocale: making a named locale global also resets the C locale,
    // LC_NUMERIC included.
    std::locale::global(previous_);
    std::setlocale(LC_NUMERIC, savedC_.c_str());
  }

 private:
  std::locale previous_;
  std::string savedC_;
};

}  // namespace

TEST(ConfigObjValueTest, DoublesRoundTripExactlyWhateverTheLocale) {
  // Covers both zeros, fractions without an exact binary form, the largest finite double and the
  // smallest subnormal one.
  const double values[] = {0.0, -0.0, 0.1, 1.0 / 3.0, -2.5e-300, 1.7976931348623157e308, 4.9e-324, 123456789.125};
  CommaLocale comma;
  for (double v : values) {
    DRX_ConfigObj record("Rec");
    ASSERT_EQ(record.AddField("d", v), 1);
    std::string text;
    record.GetField("d", &text);
    EXPECT_EQ(text.find(','), std::string::npos) << text;
    double back = 42.0;
    ASSERT_EQ(record.GetField("d", &back), 1) << text;
    EXPECT_EQ(back, v) << text;
    // -0.0 equals 0.0 in the comparison above, so a lost sign shows only here.
    EXPECT_EQ(std::signbit(back), std::signbit(v)) << text;
  }
  DRX_ConfigObj record("Rec");
  record.AddField("comma", "1,5");
  double untouched = 7.0;
  // Even under a comma locale this text is refused, neither read as 1.5 nor cut to 1.
  EXPECT_EQ(record.GetField("comma", &untouched), 0);
  EXPECT_EQ(untouched, 7.0);
  record.AddField("point", "1.5");
  EXPECT_EQ(record.GetField("point", &untouched), 1);
  EXPECT_EQ(untouched, 1.5);
}

TEST(ConfigObjValueTest, TextBufferIsBoundedAndCutOnCharacterBoundary) {
  DRX_ConfigObj record("Rec");
  record.AddField("t", "ab\xC3\xA9xy");  // "abéxy"
  record.AddField("empty", static_cast<const char*>(nullptr));
  char buffer[8];
  // The size includes the terminator. A shortened text still returns 1, so the result does not
  // tell a caller about the cut.
  ASSERT_EQ(record.GetField("t", buffer, 4), 1);  // room for 3 bytes: "ab" + half of é
  EXPECT_STREQ(buffer, "ab");
  ASSERT_EQ(record.GetField("t", buffer, 5), 1);
  EXPECT_STREQ(buffer, "ab\xC3\xA9");
  ASSERT_EQ(record.GetField("t", buffer, sizeof buffer), 1);
  EXPECT_STREQ(buffer, "ab\xC3\xA9xy");
  ASSERT_EQ(record.GetField("empty", buffer, sizeof buffer), 1);
  EXPECT_STREQ(buffer, "");
  // Size 0 has no room even for the terminator.
  EXPECT_EQ(record.GetField("t", buffer, 0), 0);
}

TEST(ConfigObjTreeTest, CopiesAreDeepAndIndependent) {
  DRX_ConfigObj original("Root");
  original.AddField("a", "1");
  DRX_ConfigObj* child = original.AddConfigObj("Child");
  child->AddField("b", "2");
  child->AddConfigObj("Grand")->AddField("c", 3u);
  original.AddField("valueless", static_cast<const char*>(nullptr));

  DRX_ConfigObj copy(original);
  ASSERT_EQ(copy.IsValid(), 1);
  EXPECT_EQ(copy.Compare(&original), 1);
  EXPECT_EQ(copy.GetParent(), nullptr);
  DRX_ConfigObj* copiedChild = nullptr;
  ASSERT_EQ(copy.GetField("Child", &copiedChild), 1);
  EXPECT_NE(copiedChild, child);
  EXPECT_EQ(copiedChild->GetParent(), &copy);

  // The caller owns the clone. It is deleted through the base class, which needs a virtual
  // destructor.
  std::unique_ptr<DRX_Field> clone(original.Clone());
  ASSERT_NE(clone, nullptr);
  EXPECT_EQ(clone->Compare(&original), 1);

  DRX_ConfigObj target("Target");
  target.AddField("old", "x");
  ASSERT_EQ(target.CopyFrom(&original), 1);
  // Had the old field survived, target would have four children against three.
  EXPECT_EQ(target.Compare(&original), 1);

  // Changing the original leaves every copy as it was.
  child->AddField("new", "y");
  DRX_ReportCapture reports;
  // Both roots still have three children. The difference is a level down, where Child has three
  // fields in the original and two in the copy, so Compare must descend.
  EXPECT_EQ(copy.Compare(&original), 0);
  EXPECT_TRUE(reports.Has(DRX_LEVEL_DEBUG, "Different field count"));
  EXPECT_EQ(clone->Compare(&copy), 1);
  EXPECT_EQ(target.Compare(&copy), 1);

  // Copying from one's own child replaces the children by the child's.
  DRX_ConfigObj* own = nullptr;
  ASSERT_EQ(target.GetField("Child", &own), 1);
  // The source lies among the children being replaced, so it must be read before they are
  // destroyed. Treat own as dangling afterwards.
  ASSERT_EQ(target.CopyFrom(own), 1);
  EXPECT_STREQ(target.GetName(), "Child");
  EXPECT_EQ(ChildNames(target), (Names{"b", "Grand"}));
}

TEST(ConfigObjTreeTest, RemoveHandsOverDeleteAndClearDestroy) {
  DRX_ConfigObj record("Rec");
  record.AddField("a", "1");
  DRX_ConfigObj* child = record.AddConfigObj("Child");
  record.AddField("b", "2");

  ASSERT_EQ(record.RemoveField("Child"), 1);
  // RemoveField only unlinks, so the pointer stays valid and the caller must now delete it.
  std::unique_ptr<DRX_ConfigObj> taken(child);
  EXPECT_EQ(taken->GetParent(), nullptr);
  EXPECT_EQ(taken->GetList(), nullptr);
  EXPECT_EQ(record.RemoveField("Child"), 0);
  EXPECT_EQ(ChildNames(record), (Names{"a", "b"}));

  EXPECT_EQ(record.DeleteFieldByIndex(2), 0);
  EXPECT_EQ(record.DeleteFieldByIndex(1), 1);
  EXPECT_EQ(ChildNames(record), (Names{"a"}));
  EXPECT_EQ(record.DeleteField("a"), 1);
  record.AddField("x", 1);
  EXPECT_EQ(record.Clear(), 1);
  EXPECT_EQ(record.GetFieldCount(), 0u);
  EXPECT_EQ(record.GetHead(), nullptr);
}

TEST(ConfigObjTreeTest, DataSizeFollowsTheDefinition) {
  DRX_ConfigObj record("Rec");       // 5 + 11
  record.AddField("Size", "12");     // 15
  DRX_ConfigObj* child = record.AddConfigObj("C");  // 3 + 11
  child->AddField("x", static_cast<const char*>(nullptr));  // 3 + 0 + 5
  // A name or value counts its length plus two, a null one counts nothing, and a plain field adds
  // 5 and a record 11. Size with 12 gives 6 + 4 + 5 = 15, and the nested x is included in the
  // total.
  EXPECT_EQ(record.GetDataSize(), 16u + 15u + 14u + 8u);

  DRX_ConfigObj unnamed(nullptr);
  EXPECT_EQ(unnamed.IsValid(), 1);
  EXPECT_EQ(unnamed.GetName(), nullptr);
  EXPECT_EQ(unnamed.GetDataSize(), 11u);
}
