// The command table: its shape, the dispatcher's choice among several words, the usage text
// against the golden file, and the table in docs/utility.md against the rows; the option
// table: every word of it and of the usage text is taken by the parser, its readers are real
// words, and its table in docs/utility.md follows the rows.

#include "commandtable.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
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

TEST(CommandTable, EveryWordHasAHandler) {
  for (const tagDRX_COMMAND_WORD& row : DRX_GetCommandTable()) EXPECT_NE(row.handler, nullptr) << row.word;
  EXPECT_TRUE(DRX_FindCommandWord("help")->handler == &DRX_Corvantile::Usage);
  EXPECT_TRUE(DRX_FindCommandWord("v")->handler == &DRX_Corvantile::Version);
  EXPECT_TRUE(DRX_FindCommandWord("show_connected_shares")->handler == &DRX_Corvantile::ShowConnectedSharesWord);
  EXPECT_TRUE(DRX_FindCommandWord("check_updates")->handler == &DRX_Corvantile::CheckUpdatesWord);
  EXPECT_TRUE(DRX_FindCommandWord("test_connect")->handler == &DRX_Corvantile::TestConnectWord);
}

TEST(CommandTable, UsageTextMatchesTheGoldenFile) {
  const std::string golden = ReadFile(std::string(CORVANTILE_TESTS_DIR) + "/usage.golden");
  ASSERT_FALSE(golden.empty());
  EXPECT_EQ(DRX_BuildUsageText(), golden);
}

// Runs the utility's parser on arguments (the program name is added in front).
int Parse(DRX_Corvantile* app, std::vector<std::string> args) {
  args.insert(args.begin(), "corvantile");
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  testing::internal::CaptureStdout();
  const int result = app->ParseCommandLine(static_cast<int>(args.size()), argv.data());
  testing::internal::GetCapturedStdout();
  return result;
}

TEST(OptionTable, TheParserTakesEveryWordOfBothTables) {
  DRX_Corvantile app;
  ASSERT_TRUE(app.IsValid());
  for (const tagDRX_OPTION_WORD& row : DRX_GetOptionTable()) {
    const std::string word = row.word;
    const bool flag = row.kind == DRX_OptionKind::kFlag;
    ASSERT_NE(row.kind, DRX_OptionKind::kUnknown) << word;
    EXPECT_EQ(DRX_GetWordKind(row.word), row.kind) << word;
    std::vector<std::string> args = {"-" + word};
    if (!flag) args.push_back("value");
    ASSERT_EQ(Parse(&app, args), 1) << word;
    std::string value;
    EXPECT_EQ(app.GetOption(row.word, &value), 1) << word;
    EXPECT_EQ(value, flag ? "" : "value") << word;
    // A flag takes no value: the argument after it is a stray one, "=value" is refused.
    if (flag) {
      EXPECT_EQ(Parse(&app, {"-" + word, "value"}), 0) << word;
      EXPECT_EQ(Parse(&app, {"-" + word + "=value"}), 0) << word;
    }
  }
  // Every command word, the self tests' included, with the value its handler may read.
  for (const tagDRX_COMMAND_WORD& row : DRX_GetCommandTable()) {
    const tagDRX_OPTION_WORD* option = DRX_FindOptionWord(row.word);
    const bool flag = option != nullptr && option->kind == DRX_OptionKind::kFlag;  // -preview
    std::vector<std::string> args = {std::string("-") + row.word};
    if (!flag) args.push_back("name");
    EXPECT_EQ(Parse(&app, args), 1) << row.word;
    EXPECT_EQ(DRX_SelectCommandWord(app.GetOptions()), &row) << row.word;
  }
  // Words are case-sensitive and spelled out; anything else is unknown.
  for (const char* unknown : {"Mode", "mdoe", "dacl", "SYNC", "sync_", "m", "sourcedest"}) {
    EXPECT_EQ(DRX_GetWordKind(unknown), DRX_OptionKind::kUnknown) << unknown;
    EXPECT_EQ(Parse(&app, {"-sync", "-" + std::string(unknown)}), 0) << unknown;
    EXPECT_EQ(app.GetOptions()->GetFieldCount(), 0u) << unknown;
  }
}

// The option words a text names: "-word" after the start, a blank, a tab, "[" or a quote.
std::vector<std::string> NamedWords(const std::string& text) {
  std::vector<std::string> words;
  for (size_t i = 0; i + 1 < text.size(); ++i) {
    const char before = i == 0 ? ' ' : text[i - 1];
    const bool boundary = before == ' ' || before == '\t' || before == '\n' || before == '[' || before == '\'';
    if (text[i] != '-' || !boundary || !(std::isalpha(static_cast<unsigned char>(text[i + 1])) || text[i + 1] == '_')) {
      continue;
    }
    size_t end = i + 1;
    while (end < text.size() && (std::isalnum(static_cast<unsigned char>(text[end])) || text[end] == '_')) ++end;
    words.push_back(text.substr(i + 1, end - i - 1));
  }
  return words;
}

TEST(OptionTable, EveryWordTheUsageTextNamesIsTaken) {
  const std::vector<std::string> named = NamedWords(DRX_BuildUsageText());
  const std::set<std::string> distinct(named.begin(), named.end());
  // The scan sees the syntax lines, the description lines, the option lists and the run options.
  for (const char* expected : {"sync", "source", "show_sync_actions", "monitor", "save", "sync_mode", "DACL",
                               "save_csv_report", "execute"}) {
    EXPECT_TRUE(distinct.count(expected)) << expected;
  }
  for (const std::string& word : distinct) {
    EXPECT_NE(DRX_GetWordKind(word.c_str()), DRX_OptionKind::kUnknown) << word;
  }
}

TEST(OptionTable, ReadersAreCommandWordsAndTheSyntaxLinesAgree) {
  for (const tagDRX_OPTION_WORD& row : DRX_GetOptionTable()) {
    std::istringstream readers(row.readers);
    int count = 0;
    for (std::string reader; readers >> reader; ++count) {
      EXPECT_TRUE(reader == "*" || reader == "server_*" || DRX_FindCommandWord(reader.c_str()) != nullptr)
          << row.word << ": " << reader;
    }
    EXPECT_GT(count, 0) << row.word;
  }
  // An option that a word's usage block names is read by that word.
  for (const tagDRX_COMMAND_WORD& command : DRX_GetCommandTable()) {
    std::string block = command.arguments != nullptr ? command.arguments : "";
    for (const char* line : command.lines) block += line != nullptr ? std::string(" ") + line : "";
    for (const std::string& word : NamedWords(block)) {
      const tagDRX_OPTION_WORD* option = DRX_FindOptionWord(word.c_str());
      ASSERT_NE(option, nullptr) << command.word << ": -" << word;
      EXPECT_TRUE(DRX_IsOptionReadBy(*option, command.word)) << command.word << ": -" << word;
    }
  }
  const tagDRX_OPTION_WORD* host = DRX_FindOptionWord("host");
  ASSERT_NE(host, nullptr);
  EXPECT_TRUE(DRX_IsOptionReadBy(*host, "server_status"));
  EXPECT_TRUE(DRX_IsOptionReadBy(*host, "test_connect"));
  EXPECT_FALSE(DRX_IsOptionReadBy(*host, "sync"));
  EXPECT_TRUE(DRX_IsOptionReadBy(*DRX_FindOptionWord("conf_name"), "v"));
}

TEST(OptionTable, DocumentedTableMatchesTheCode) {
  const std::string doc = ReadFile(std::string(CORVANTILE_SOURCE_DIR) + "/docs/utility.md");
  // The rows of the option table: the lines starting with "| `-" under "## Option words".
  std::vector<std::string> documented;
  std::istringstream lines(doc);
  bool inSection = false;
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("## ", 0) == 0) inSection = line == "## Option words";
    if (inSection && line.rfind("| `-", 0) == 0) documented.push_back(line);
  }
  const auto table = DRX_GetOptionTable();
  ASSERT_EQ(documented.size(), table.size());
  for (size_t i = 0; i < table.size(); ++i) {
    const tagDRX_OPTION_WORD& row = table[i];
    std::ostringstream expected;
    expected << "| `-" << row.word << "` | " << (row.kind == DRX_OptionKind::kFlag ? "no" : "yes") << " | "
             << row.readers << " |";
    EXPECT_EQ(documented[i], expected.str());
  }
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
