// The three-way record merge: an editor's changes carried onto the record as it stands now,
// as a table of situations written in a short text form of records.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "libbase/drx_configobj.h"
#include "libbase/drx_recordmerge.h"

namespace {

// "a=1;b=2;r{x=1;y=2}": text fields and child records, in order.
void Parse(const std::string& text, size_t* at, DRX_ConfigObj* record) {
  // A nested call stops at the closing brace without consuming it; the call that opened the record
  // steps over it.
  while (*at < text.size() && text[*at] != '}') {
    const size_t mark = text.find_first_of("={", *at);
    ASSERT_NE(mark, std::string::npos) << text;
    const std::string name = text.substr(*at, mark - *at);
    if (text[mark] == '=') {
      // The last field has no terminator, so the search gives npos and min cuts it to the text's
      // size. In "a=1;b=2" the first value has mark 1 and end 3, one character; the second has
      // mark 5 and end 7.
      const size_t end = std::min(text.find_first_of(";}", mark), text.size());
      ASSERT_EQ(record->AddField(name.c_str(), text.substr(mark + 1, end - mark - 1)), 1);
      *at = end;
    } else {
      *at = mark + 1;
      // The position is shared through the pointer, so the nested call leaves it where its
      // record's text stops.
      Parse(text, at, record->AddConfigObj(name.c_str()));
      // An ASSERT leaves only the call it stands in, so each level checks for itself that a brace
      // is there before skipping it.
      ASSERT_LT(*at, text.size()) << "unclosed record in " << text;
      ++*at;
    }
    if (*at < text.size() && text[*at] == ';') ++*at;
  }
}

// Every top record is named "R", so a comparison of two of them can differ only in what they hold.
DRX_ConfigObj Record(const std::string& text) {
  DRX_ConfigObj record("R");
  size_t at = 0;
  Parse(text, &at, &record);
  return record;
}

// Writes a record back in the form Parse reads, keeping the order of the fields, so results can be
// compared as plain strings and a misplaced field shows up. Child records are written by
// recursion.
std::string Text(DRX_ConfigObj* record) {
  std::string text;
  for (DRX_Field* f = record->GetHead(); f != nullptr; f = f->GetNext()) {
    if (!text.empty()) text += ';';
    text += f->GetName();
    text += f->IsRecord() ? "{" + Text(static_cast<DRX_ConfigObj*>(f)) + "}" : "=" + std::string(f->GetValue());
  }
  return text;
}

struct Case {
  const char* what;
  const char* before;   // as the editor loaded it
  const char* after;    // as the editor left it
  const char* current;  // as it stands now
  const char* merged;
  // Counts units carried over, not single fields: a removal plus an addition is 2, while a
  // replaced list of one name or a reordered set of children is 1.
  u32 changes;
};

const Case kCases[] = {
    {"nothing changed: the current record stays as others left it", "a=1;b=2", "a=1;b=2", "a=5;b=6;c=7",
     "a=5;b=6;c=7", 0},
    {"only the changed field is carried over", "a=1;b=2", "a=1;b=3", "a=5;b=6", "a=5;b=3", 1},
    {"a change back to what another stored still counts", "a=1", "a=2", "a=2", "a=2", 1},
    {"a field removed and one added", "a=1;b=2", "a=1;c=3", "a=5;b=6", "a=5;c=3", 2},
    {"a field the current record lost comes back when edited", "a=1;b=2", "a=1;b=3", "a=5", "a=5;b=3", 1},
    {"records merge field by field, pairs by their names", "p{0{s=/a;d=/b};1{s=/c;d=/d}}",
     "p{0{s=/a;d=/x};1{s=/c;d=/d}}", "p{0{s=/a;d=/b};1{s=/y;d=/d}}", "p{0{s=/a;d=/x};1{s=/y;d=/d}}", 1},
    {"a record the editor added goes in whole", "p{0{s=/a}}", "p{0{s=/a};1{s=/n}}", "p{0{s=/z}}",
     "p{0{s=/z};1{s=/n}}", 1},
    {"a record the editor removed goes", "p{0{s=/a};1{s=/c}}", "p{0{s=/a}}", "p{0{s=/z};1{s=/c}}", "p{0{s=/z}}", 1},
    {"a list of one name is one unit, replaced in place", "x=0;u=a;u=b;y=0", "x=0;u=a;u=c;y=0", "x=9;u=a;u=b;u=d;y=9",
     "x=9;u=a;u=c;y=9", 1},
    {"a list left alone keeps what others added", "u=a;u=b;x=0", "u=a;u=b;x=1", "u=a;u=b;u=d;x=0",
     "u=a;u=b;u=d;x=1", 1},
    {"children the editor reordered are taken whole", "p{0{s=/a};1{s=/b}};k=1", "p{1{s=/b};0{s=/a}};k=1",
     "p{0{s=/a};1{s=/b};2{s=/c}};k=2", "p{1{s=/b};0{s=/a}};k=2", 1},
    {"a text that became a record replaces it", "a=1", "a{v=1}", "a=2", "a{v=1}", 1},
};

}  // namespace

TEST(RecordMerge, OnlyTheEditorsChangesReachTheCurrentRecord) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    DRX_ConfigObj before = Record(c.before), after = Record(c.after), current = Record(c.current);
    // No case expects 99, so a merge that never writes the count fails, even where 0 is expected.
    u32 changes = 99;
    // The merge writes its result into current; before and after are only read, which the
    // comparisons with fresh copies below confirm.
    ASSERT_EQ(DRX_MergeRecordChanges(&before, &after, &current, &changes), 1);
    EXPECT_EQ(Text(&current), c.merged);
    EXPECT_EQ(changes, c.changes);
    // The inputs stay as they were.
    DRX_ConfigObj freshBefore = Record(c.before), freshAfter = Record(c.after);
    EXPECT_EQ(DRX_SameField(&before, &freshBefore), 1);
    EXPECT_EQ(DRX_SameField(&after, &freshAfter), 1);
  }
}

TEST(RecordMerge, SameFieldComparesNamesTypesValuesAndOrder) {
  DRX_ConfigObj a = Record("x=1;r{y=2}");
  DRX_ConfigObj b = Record("x=1;r{y=2}");
  EXPECT_EQ(DRX_SameField(&a, &b), 1);
  // Each text departs from the first in one way: a nested value, the order, an extra field with an
  // empty value, a text where a record was, and a repeated child.
  for (const char* other : {"x=1;r{y=3}", "r{y=2};x=1", "x=1;r{y=2};z=", "x=1;r=", "x=1;r{y=2;y=2}"}) {
    DRX_ConfigObj c = Record(other);
    EXPECT_EQ(DRX_SameField(&a, &c), 0) << other;
  }
  // A value of no bytes is not a missing value.
  DRX_ConfigObj empty("R"), none("R");
  ASSERT_EQ(empty.AddField("v", ""), 1);
  DRX_Field* field = nullptr;
  ASSERT_EQ(none.AddField("v", &field, 1, 0), 1);
  EXPECT_EQ(DRX_SameField(&empty, &none), 0);
}
