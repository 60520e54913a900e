// The command table: its shape, the dispatcher's choice among several words, the usage text
// against the golden file, and the table in docs/utility.md against the rows.

#include "commandtable.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "corvantile.h"

namespace {

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(CommandTable, Shape) {
  const auto table = DRX_GetCommandTable();
  ASSERT_EQ(table.size(), DRX_COMMAND_WORD_COUNT);
  std::set<std::string> words;
  std::vector<u32> usageOrders;
  for (const tagDRX_COMMAND_WORD& row : table) {
    const std::string word = row.word;
    EXPECT_TRUE(words.insert(word).second) << "duplicate word " << word;
    EXPECT_TRUE(std::all_of(word.begin(), word.end(), [](char c) {
      return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
    })) << word;
    EXPECT_EQ(DRX_FindCommandWord(row.word), &row);
    // The server words, and only they, drive a server.
    EXPECT_EQ((row.flags & DRX_WORD_NEEDS_SERVER) != 0, word.rfind("server_", 0) == 0) << word;
    EXPECT_EQ(row.group == DRX_WordGroup::kServer, word.rfind("server_", 0) == 0) << word;
    if (row.usageOrder != 0) {
      usageOrders.push_back(row.usageOrder);
      EXPECT_NE(row.arguments, nullptr) << word;
      EXPECT_NE(row.lines[0], nullptr) << word;
      EXPECT_GE(row.lastLineEnd, 1u) << word;
    }
  }
  // Usage blocks are numbered 1..69 without gaps or repeats.
  std::sort(usageOrders.begin(), usageOrders.end());
  ASSERT_EQ(usageOrders.size(), 69u);
  for (u32 i = 0; i < usageOrders.size(); ++i) EXPECT_EQ(usageOrders[i], i + 1);
  EXPECT_EQ(DRX_FindCommandWord("SYNC"), nullptr);
  EXPECT_EQ(DRX_FindCommandWord(nullptr), nullptr);
}

struct DispatchCase {
  std::vector<const char*> words;  // option words present (values do not matter)
  const char* expected;            // null: no word of the table
};

TEST(CommandTable, TheFirstWordInTableOrderWins) {
  const DispatchCase cases[] = {
      {{"preview", "sync", "source", "dest"}, "sync"},  // sync precedes preview
      {{"execute", "help"}, "help"},                    // help precedes everything but v
      {{"help", "v"}, "v"},
      {{"test_connect", "test2ex", "test2", "test"}, "test"},
      {{"server_test", "show_commands"}, "show_commands"},
      {{"source", "dest", "mode"}, nullptr},
      {{"Sync", "HELP"}, nullptr},  // words are case-sensitive
      {{}, nullptr},
  };
  for (const DispatchCase& c : cases) {
    DRX_ConfigObj options("Options");
    for (const char* word : c.words) options.AddField(word, "");
    // A value equal to a word never selects it.
    options.AddField("value_holder", "help");
    const tagDRX_COMMAND_WORD* row = DRX_SelectCommandWord(&options);
    if (c.expected == nullptr) {
      EXPECT_EQ(row, nullptr) << (row != nullptr ? row->word : "");
    } else {
      ASSERT_NE(row, nullptr) << c.expected;
      EXPECT_STREQ(row->word, c.expected);
    }
  }
  EXPECT_EQ(DRX_SelectCommandWord(nullptr), nullptr);
}

TEST(CommandTable, TheBuiltGroupsHaveHandlers) {
  // The utility's own words, the local sync words and the self tests run in this build;
  // the information, configuration and server words come later.
  for (const tagDRX_COMMAND_WORD& row : DRX_GetCommandTable()) {
    const bool built = row.group == DRX_WordGroup::kUtility || row.group == DRX_WordGroup::kLocalSync ||
                       row.group == DRX_WordGroup::kSelfTest;
    EXPECT_EQ(row.handler != nullptr, built) << row.word;
  }
  EXPECT_TRUE(DRX_FindCommandWord("help")->handler == &DRX_Corvantile::Usage);
  EXPECT_TRUE(DRX_FindCommandWord("v")->handler == &DRX_Corvantile::Version);
}

TEST(CommandTable, UsageTextMatchesTheGoldenFile) {
  const std::string golden = ReadFile(std::string(CORVANTILE_TESTS_DIR) + "/usage.golden");
  ASSERT_FALSE(golden.empty());
  EXPECT_EQ(DRX_BuildUsageText(), golden);
}

TEST(CommandTable, DocumentedTableMatchesTheCode) {
  const std::string doc = ReadFile(std::string(CORVANTILE_SOURCE_DIR) + "/docs/utility.md");
  ASSERT_FALSE(doc.empty());
  // The rows of the word table are the lines that start with "| <number> |".
  std::vector<std::string> documented;
  std::istringstream lines(doc);
  for (std::string line; std::getline(lines, line);) {
    if (line.size() > 2 && line.compare(0, 2, "| ") == 0 && line[2] >= '0' && line[2] <= '9')
      documented.push_back(line);
  }
  const auto table = DRX_GetCommandTable();
  ASSERT_EQ(documented.size(), table.size());
  for (size_t i = 0; i < table.size(); ++i) {
    const tagDRX_COMMAND_WORD& row = table[i];
    std::ostringstream expected;
    expected << "| " << i + 1 << " | `" << row.word << "` | " << DRX_GetWordGroupName(row.group) << " | "
             << ((row.flags & DRX_WORD_NEEDS_SERVER) ? "yes" : "no") << " | "
             << (row.usageOrder != 0 ? std::to_string(row.usageOrder) : "-") << " | "
             << (row.handler != nullptr ? "yes" : "not yet") << " |";
    EXPECT_EQ(documented[i], expected.str());
  }
}

}  // namespace
