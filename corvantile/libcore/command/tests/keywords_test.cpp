// Keyword tables: every keyword both ways (also in lower case), unknown words and codes,
// and the copy-flag words of the XML document.
#include "libcore/command/keywords.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <string>

namespace {

// Checks keyword tables in both directions: a code must lead to its word, a word back to its code,
// and unknown input to a fixed answer. One row here binds a table to the functions that serve it,
// so a single loop can put nine tables through the same checks, and a null function pointer skips
// the checks for it. Further tests pin particular codes, the rule that copy flags are single bits,
// and the XML copy words, which are compared more strictly.
struct TableCase {
  const char* label;
  DRX_KeywordTable table;
  const char* (*name)(u32);
  u32 (*parse)(const char*);        // null: the table has no parser
  const char* (*descr)(u32);        // null: the table has no descriptions
  const char* invalidName;
  const char* invalidDescr;
  // Written by hand rather than taken from the table, so a keyword added or dropped fails the size
  // check. The loop over the table alone would not notice a missing row.
  size_t rows;
};

// The cast to unsigned char is needed because std::tolower is undefined for negative values other
// than EOF, which a plain char can hold.
std::string Lower(const char* text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

const TableCase kTables[] = {
    {"sync modes", DRX_GetSyncModeTable(), DRX_GetSyncModeName, DRX_GetSyncMode, DRX_GetSyncModeDescr, "INV",
     "Invalid Sync Mode", 9},
    {"priorities", DRX_GetSyncPriorityTable(), DRX_GetSyncPriorityName, DRX_GetSyncPriority, nullptr, "INV", nullptr,
     4},
    {"command status", DRX_GetCommandStatusTable(), DRX_GetCommandStatusName, DRX_GetCommandStatus, nullptr, "INVALID",
     nullptr, 2},
    {"copy flags", DRX_GetCopyFlagTable(), DRX_GetCopyFlagName, DRX_GetCopyFlag, DRX_GetCopyFlagDescr, "INV",
     "Invalid File Copy Flag", 15},
    {"copy modes", DRX_GetCopyModeTable(), DRX_GetCopyModeName, DRX_GetCopyMode, DRX_GetCopyModeDescr, "INV",
     "Invalid File Copy Mode", 4},
    {"config modes", DRX_GetConfigModeTable(), DRX_GetConfigModeName, nullptr, nullptr, "INV", nullptr, 3},
    {"monitor modes", DRX_GetMonitorModeTable(), DRX_GetMonitorModeName, nullptr, nullptr, "INV", nullptr, 3},
    {"time units", DRX_GetTimeUnitsTable(), DRX_GetTimeUnitsName, nullptr, nullptr, "INV", nullptr, 3},
    {"process modes", DRX_GetProcModeTable(), DRX_GetProcModeName, nullptr, nullptr, "INV", nullptr, 3},
};

TEST(KeywordsTest, EveryKeywordBothWaysAndUnknowns) {
  for (const TableCase& t : kTables) {
    SCOPED_TRACE(t.label);
    EXPECT_EQ(t.table.size(), t.rows);
    for (const DRX_Keyword& row : t.table) {
      SCOPED_TRACE(row.name);
      // EXPECT_STREQ compares the characters, not the pointers.
      EXPECT_STREQ(t.name(row.code), row.name);
      if (t.descr != nullptr) {
        EXPECT_STREQ(t.descr(row.code), row.descr);
      }
      if (t.parse != nullptr) {
        EXPECT_EQ(t.parse(row.name), row.code);
        EXPECT_EQ(t.parse(Lower(row.name).c_str()), row.code);
        // Parsing ignores case but does not trim: a blank after the word, or before it as in the
        // next check, makes it unknown.
        EXPECT_EQ(t.parse((std::string(row.name) + " ").c_str()), DRX_INVALID_ID);
        EXPECT_EQ(t.parse((" " + std::string(row.name)).c_str()), DRX_INVALID_ID);
      }
    }
    EXPECT_STREQ(t.name(0x7777), t.invalidName);
    // The result of a failed parse can be passed on to the name lookup, which answers with the
    // invalid name.
    EXPECT_STREQ(t.name(DRX_INVALID_ID), t.invalidName);
    if (t.descr != nullptr) {
      EXPECT_STREQ(t.descr(0x7777), t.invalidDescr);
    }
    if (t.parse != nullptr) {
      EXPECT_EQ(t.parse(nullptr), DRX_INVALID_ID);
      EXPECT_EQ(t.parse(""), DRX_INVALID_ID);
      EXPECT_EQ(t.parse("NO-SUCH-WORD"), DRX_INVALID_ID);
      // An overlong word must be refused like any other unknown word, not cut to a length that
      // might match.
      EXPECT_EQ(t.parse(std::string(300, 'A').c_str()), DRX_INVALID_ID);
    }
  }
}

TEST(KeywordsTest, NamedCasesOfTheTables) {
  EXPECT_EQ(DRX_GetSyncMode("sync-two-way-state"), 8u);
  EXPECT_EQ(DRX_GetSyncMode("SYNC-TWO-WAY "), DRX_INVALID_ID);
  EXPECT_EQ(DRX_GetSyncMode("SYNC-TWO"), DRX_INVALID_ID);  // a prefix of a keyword is no keyword
  EXPECT_EQ(DRX_GetCopyFlag("pdl"), 0x100000u);
  EXPECT_STREQ(DRX_GetCopyFlagDescr(0x100000), "Synchronize Directory Links and Junctions");
  EXPECT_STREQ(DRX_GetCopyFlagDescr(0x200000), "Synchronize Protected System Files");
  // 0x3 has two bits set. The lookup does not split a combination into its flags, so the whole
  // value counts as unknown.
  EXPECT_STREQ(DRX_GetCopyFlagName(0x3), "INV");
  EXPECT_STREQ(DRX_GetCopyFlagDescr(0x3), "Invalid File Copy Flag");
  // This bit has no word in the name table, though DRX_GetCopyFlagLabel knows a label for it.
  EXPECT_STREQ(DRX_GetCopyFlagName(0x8000), "INV");
  EXPECT_STREQ(DRX_GetCommandStatusName(2), "INVALID");
  EXPECT_EQ(DRX_GetCommandStatus("active"), 1u);
  EXPECT_EQ(DRX_GetCommandStatus("PASSIVE"), 0u);
  EXPECT_STREQ(DRX_GetConfigModeName(2), "EXPERT");
  EXPECT_STREQ(DRX_GetProcModeName(1), "Stream Sync");
  // Words that are in the XML document only are not keywords of the name table.
  for (const char* word : {"PERM", "ABNS", "ABND", "ADNS", "ADND"}) EXPECT_EQ(DRX_GetCopyFlag(word), DRX_INVALID_ID);
  // Every "INV" is the same literal, which callers print unchanged.
  EXPECT_EQ(DRX_GetSyncModeName(99), DRX_GetCopyModeName(99));
  // EXPECT_EQ on two char pointers compares addresses, so an equal text stored elsewhere would
  // fail here.
  EXPECT_EQ(DRX_GetSyncPriorityName(99), DRX_KEYWORD_INVALID);
}

TEST(KeywordsTest, CopyFlagsAreSingleBitsWithLabels) {
  u32 seen = 0;
  for (const DRX_Keyword& row : DRX_GetCopyFlagTable()) {
    // Subtracting 1 and masking clears the lowest set bit, so a single bit leaves 0: 0x100000 &
    // 0xFFFFF is 0, while 0x3 & 0x2 would leave 0x2.
    EXPECT_EQ(row.code & (row.code - 1), 0u) << row.name;
    // The bits met so far are gathered in seen, so two rows sharing a bit fail at the second one.
    EXPECT_EQ(seen & row.code, 0u) << row.name;
    seen |= row.code;
    EXPECT_STREQ(DRX_GetCopyFlagLabel(row.code), row.descr);
  }
  EXPECT_STREQ(DRX_GetCopyFlagLabel(0x8000), "Abort If There Are No Files In Source");
  EXPECT_STREQ(DRX_GetCopyFlagLabel(0x10000), "Abort If There Are No Files In Destination");
  EXPECT_STREQ(DRX_GetCopyFlagLabel(0x40000), "Enable File Write Through");
  EXPECT_STREQ(DRX_GetCopyFlagLabel(0x80000), "Disable Buffering For Large Files");
  EXPECT_STREQ(DRX_GetCopyFlagLabel(0x10), "Invalid File Copy Flag");
  EXPECT_EQ(DRX_COPY_FLAGS_ADMIN, 0x2u | 0x8u | 0x20u);
}

TEST(KeywordsTest, XmlCopyWordsInWriterOrderAndBothAbortWords) {
  const char* order[] = {"ATTR", "PERM", "OWNER", "TIME", "DTIME", "DACL", "SACL", "BLSYNC", "VERIFY",
                         "SNMR", "NDS",  "NDD",   "ABNS", "ABND",  "IPCF", "PDL",  "PSF",    "DFPC"};
  DRX_KeywordTable table = DRX_GetXmlCopyFlagTable();
  // An ASSERT, because the loop below indexes order by the table's size and would read past its
  // end if the table were longer.
  ASSERT_EQ(table.size(), std::size(order));
  for (size_t i = 0; i < table.size(); ++i) {
    EXPECT_STREQ(table[i].name, order[i]);
    EXPECT_EQ(DRX_GetXmlCopyFlag(order[i]), table[i].code);
  }
  EXPECT_EQ(DRX_GetXmlCopyFlag("PERM"), 0x200u);
  // ADNS and ADND are not in the table's list above, yet they parse to the same bits as ABNS and
  // ABND. Reading accepts both spellings, while the table holds one.
  EXPECT_EQ(DRX_GetXmlCopyFlag("ADNS"), 0x8000u);
  EXPECT_EQ(DRX_GetXmlCopyFlag("ADND"), 0x10000u);
  EXPECT_EQ(DRX_GetXmlCopyFlag("ABNS"), 0x8000u);
  EXPECT_EQ(DRX_GetXmlCopyFlag("ABND"), 0x10000u);
  // Words inside XML values are compared exactly as written.
  EXPECT_EQ(DRX_GetXmlCopyFlag("attr"), DRX_INVALID_ID);
  EXPECT_EQ(DRX_GetXmlCopyFlag(""), DRX_INVALID_ID);
  EXPECT_EQ(DRX_GetXmlCopyFlag(nullptr), DRX_INVALID_ID);
  EXPECT_EQ(DRX_ParseKeywordExact(DRX_GetTimeUnitsTable(), "HOUR"), 1u);
  // The exact parser respects case, unlike the parsers in the first test, which also take lower
  // case.
  EXPECT_EQ(DRX_ParseKeywordExact(DRX_GetTimeUnitsTable(), "hour"), DRX_INVALID_ID);
}

}  // namespace
