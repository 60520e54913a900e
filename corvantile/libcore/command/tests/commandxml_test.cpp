// The XML document of a sync command: a fully set command survives export and import,
// hostile texts are escaped, groups that are off are left out, and malformed or
// out-of-range documents are refused with their messages.
#include <gtest/gtest.h>
#include <pugixml.hpp>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "libbase/drx_configobj.h"
#include "libbase/testing/fs_test_util.h"
#include "libbase/testing/report_capture.h"
#include "libcore/command/commandxml.h"
#include "libcore/command/synccommand.h"
#include "libkrl/krl_config.h"
#include "libkrl/krl_rulefactory.h"
#include "libkrl/krl_rules.h"
#include "libkrl/krl_xml.h"

namespace {

namespace fs = std::filesystem;
using drx_test::ReadAll;

// Fixture for tests that pass documents through files. Each test gets its own temporary tree, and
// one product_ serves as the configuration for both export and import. Tests either write a text
// by hand (Doc, then WriteDoc, then ImportXml) or let a command write it (RoundTrip), so reader
// and writer can be checked apart and together.
class CommandXml : public ::testing::Test {
 protected:
  std::string Path(const char* name) const { return dir_ + "/" + name; }

  // Every call writes the same in.xml and truncates it, so a document has to be imported before
  // the next one is written. The stream is a temporary that closes at the end of its statement, so
  // the file is complete when the path is returned.
  std::string WriteDoc(const std::string& text) const {
    const std::string path = Path("in.xml");
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }

  // Exports `command` and imports the file into `into`; both must succeed.
  void RoundTrip(DRX_SyncCommand* command, DRX_SyncCommand* into) {
    // An ASSERT leaves only this helper, not the test that called it. Callers therefore wrap the
    // call in ASSERT_NO_FATAL_FAILURE; without it a failed export would go on to comparisons with
    // an empty command.
    const std::string path = Path("cmd.xml");
    ASSERT_EQ(command->ExportXml(&product_, path.c_str()), 1);
    ASSERT_EQ(into->ImportXml(&product_, path.c_str()), 1) << ReadAll(path);
  }

  // A document with one valid pair and `body` after the directories.
  static std::string Doc(const std::string& body, const std::string& name = "t") {
    // Name and body are pasted in unescaped, which lets a test pass broken or hostile markup. The
    // pair is complete, with source, dest and mode, so a refused document points to the body and
    // not to the directories.
    return "<?xml version=\"1.0\"?>\n<sync name=\"" + name +
           "\"><directories><directory><source>/a</source><dest>/b</dest><mode>SYNC-DEST</mode></directory>"
           "</directories>" +
           body + "</sync>";
  }

  drx_test::TempTree tree_;
  // Initialised from tree_, and members are initialised in the order of their declaration, so
  // tree_ has to stay above this line.
  const std::string dir_ = tree_.Root();
  KRL_Config product_;
};

// A command with every setting the document carries away from its default.
void FillCommand(DRX_SyncCommand* c) {
  // Quotes, angle brackets, an ampersand and an apostrophe in one name: the name is written as an
  // attribute, where an unescaped quote would end the value early.
  ASSERT_TRUE(c->SetName("Nightly \"copy\" <A&B> it's"));
  ASSERT_TRUE(c->SetShortcut("Ctrl+<&>"));
  DRX_SyncPair* pair = nullptr;
  ASSERT_TRUE(c->AddSyncPair("/src/a & b/<x>", "/dst/\"quoted\" 'single'", DRX_SYNC_MODE_TWO_WAY, &pair));
  // `pair` is the out parameter of each AddSyncPair call, so the settings of one pair have to be
  // made before the next call overwrites the pointer.
  pair->SetRecursive(0);
  // The blanks at both ends show whether the reader trims a path, and "]]>" is a sequence that XML
  // does not allow unescaped in element text.
  ASSERT_TRUE(c->AddSyncPair("  /lead and trail blanks  ", "/dst/two]]>", DRX_SYNC_MODE_ACC_DEST_ZIP, &pair));
  // The path holds the five characters "&amp;" literally. Written without escaping, it would come
  // back as a single "&".
  ASSERT_TRUE(pair->SetDest2("/third/&amp;"));
  ASSERT_TRUE(pair->SetDest2Mode(DRX_SYNC_MODE_TWO_WAY_STATE + 1));

  ASSERT_TRUE(c->SetProcMode(DRX_PROC_MODE_STREAM_SYNC));
  ASSERT_TRUE(c->SetConfigMode(DRX_CONFIG_MODE_EXPERT));
  ASSERT_TRUE(c->SetSyncTimeDelta(17));
  ASSERT_TRUE(c->SetSyncPriority(DRX_SYNC_PRIORITY_CRITICAL));
  // Only the speed is set here, not the delays that follow from it. After the import the test
  // expects a file delay of 50, which shows that the reader went through the same setter.
  c->SetPerfMode(2);
  ASSERT_TRUE(c->SetStreamCount(7));
  ASSERT_TRUE(c->SetCommandStatus(DRX_COMMAND_PASSIVE));
  ASSERT_TRUE(c->SetScanMode(1));
  ASSERT_TRUE(c->SetScanThreads(5));
  c->SetVersionsMode(3);
  // The flags do not all travel in one element: the copy element lists words such as ATTR and
  // TIME, while no-buffering, for one, has an element of its own that the reader adds to the same
  // flags.
  c->SetCopyMetaData(DRX_COPY_FLAG_ATTR | DRX_COPY_FLAG_PERM | DRX_COPY_FLAG_TIME | DRX_COPY_FLAG_SNMR |
                     DRX_COPY_FLAG_ABORT_NO_SOURCE | DRX_COPY_FLAG_ABORT_NO_DEST | DRX_COPY_FLAG_WRITE_THROUGH |
                     DRX_COPY_FLAG_NO_BUFFERING | DRX_COPY_FLAG_DFPC);
  ASSERT_TRUE(c->SetCopyMode(DRX_COPY_MODE_FAULT_TOLERANT));
  ASSERT_TRUE(c->SetBufferSize(65536));
  ASSERT_TRUE(c->SetMemoryAlignment(512));
  ASSERT_TRUE(c->SetBlsBufferSize(8192));
  c->SetLFCopyThreshold(12345);
  c->SetCopyRetryCount(4);
  c->SetCopyRetryDelay(250);
  ASSERT_TRUE(c->SetCopyVerifyMode(2));
  c->SetSizeVerifyDelay(100);
  c->SetSizeVerifyCount(3);
  // The filter text is written only while the filter is in use. Without this switch the text set
  // next would be dropped and come back as "*".
  c->SetUseFilter(1);
  ASSERT_TRUE(c->SetFileFilter("*.txt;a&b<c>"));
  c->SetHistoryTasks(77);
  c->SetMaxPreviewActions(1234);

  c->SetTimeSync(1);
  c->SetTimeValue(0);  // kept as 0: the timer reads it as 1 hour
  ASSERT_TRUE(c->SetTimeUnits(DRX_TIME_UNITS_HOUR));
  c->SetSchedSync(1);
  ASSERT_TRUE(c->SetSchedMode(5));
  ASSERT_TRUE(c->SetSchedTime(7, 8, 9));
  c->SetEnableMonitor(1);
  ASSERT_TRUE(c->SetMonitorMode(DRX_MONITOR_MODE_ALL));
  c->SetMonitorThreshold(250);
  // These flags have to be written in decimal, as 31: the reader refuses a value such as 0x10 in
  // the monitor element.
  c->SetMonitorFlags(0x1F);

  // The switches matter as much as the values here. With the task log or the error notifications
  // off, their elements are left out, and the directory or address would come back empty.
  c->SetSaveTaskLog(1);
  ASSERT_TRUE(c->SetTaskLogDirectory("/logs/tasks <1>"));
  c->GetTaskLogOptions()->SetMode(3);
  c->GetTaskLogOptions()->SetHistory(9);
  c->SetSaveErrorLog(1);
  ASSERT_TRUE(c->SetErrorLogDirectory("/logs/errors & more"));
  c->GetErrorLogOptions()->SetFormat(2);
  c->SetSaveSyncLog(1);
  ASSERT_TRUE(c->SetSyncLogDirectory("/logs/sync"));
  c->GetSyncLogOptions()->SetMode(0);

  c->SetSendErrorNotifications(1);
  ASSERT_TRUE(c->SetErrorNotificationsAddress("ops@example.com; \"Boss\" <boss@example.com>"));
  c->GetErrorNotificationsOptions()->SetSubject("Errors in <%s> & more");
  c->GetErrorNotificationsOptions()->SetFormat(1);
  c->GetErrorNotificationsOptions()->SetFlags(2);
  c->SetSendStatusNotifications(1);
  ASSERT_TRUE(c->SetStatusNotificationsAddress("status@example.com"));
  c->GetStatusNotificationsOptions()->SetFlags(4);

  c->SetExecutePreSyncAction(1);
  ASSERT_TRUE(c->SetPreSyncAction("mount /mnt/x && echo \"<ok>\""));
  ASSERT_TRUE(c->SetPostSyncAction("umount '/mnt/x'"));
  c->SetCancelAfter(1);
  c->SetCancelTimeValue(5);
  c->SetCancelTimeUnits(2);

  // The factory is gone when this function returns, while the rules it made live on in the
  // command, so nothing used later may depend on it.
  DRX_SearchRuleFactory factory(nullptr, DRX_RULE_FACTORY_NESTED);
  DRX_SearchRuleList* rules = c->GetSearchRules();
  rules->SetRuleLogic(DRX_LOGIC_AND);
  DRX_SearchRule* rule = nullptr;
  ASSERT_TRUE(rules->AddRule(&factory, DRX_RULE_FILE_NAME, &rule, -1, DRX_INVALID_ID));
  ASSERT_TRUE(rule->SetCondition(DRX_OP_WILDCARD, "*.txt;a&b<c>"));
  ASSERT_TRUE(rules->AddRule(&factory, DRX_RULE_LIST, &rule, -1, DRX_INVALID_ID));
  // The cast holds because the rule was just requested as DRX_RULE_LIST. The list pointer is kept
  // separately because the next AddRule reuses `rule`. The result is an AND list of two rules, the
  // name rule and an OR list that holds the size rule, which is why the import is expected to show
  // a rule count of 2 and not 3.
  auto* nested = static_cast<DRX_SearchRuleList*>(rule);
  nested->SetRuleLogic(DRX_LOGIC_OR);
  ASSERT_TRUE(nested->AddRule(&factory, DRX_RULE_SIZE, &rule, -1, DRX_INVALID_ID));
  ASSERT_TRUE(rule->SetCondition(DRX_OP_GE, "1048576"));

  ASSERT_TRUE(c->GetExcludeDirs()->AddField("/srv/tmp & <cache>", ""));
  ASSERT_TRUE(c->GetExcludeDirs()->AddField("*.bak", ""));
}

// The record of a command, for comparing every stored value at once.
std::unique_ptr<DRX_ConfigObj> RecordOf(DRX_SyncCommand* command) {
  auto record = std::make_unique<DRX_ConfigObj>("Command");
  // EXPECT and not ASSERT, because ASSERT returns without a value and so works only in void
  // functions.
  EXPECT_EQ(command->Serialize(record.get()), 1);
  return record;
}

TEST_F(CommandXml, EveryWrittenValueComesBack) {
  DRX_SyncCommand original(nullptr);
  ASSERT_NO_FATAL_FAILURE(FillCommand(&original));
  DRX_SyncCommand imported(nullptr);
  ASSERT_NO_FATAL_FAILURE(RoundTrip(&original, &imported));

  // Created after the round trip, so the first record it holds comes from the comparison and not
  // from the export or import.
  DRX_ReportCapture capture;  // Compare names the first difference at level 2
  auto expected = RecordOf(&original);
  auto actual = RecordOf(&imported);
  // Comparing whole records also covers settings that have no check of their own below. The test
  // for an empty capture guards the access to the first record when Compare failed without a
  // report.
  EXPECT_EQ(expected->Compare(actual.get()), 1) << (capture.Records().empty() ? "" : capture.Records()[0].second);

  // Spot checks of what the record comparison stands for.
  EXPECT_STREQ(imported.GetName(), original.GetName());
  EXPECT_EQ(imported.GetPairCount(), 2u);
  EXPECT_STREQ(imported.GetPair(1)->GetSource(), "  /lead and trail blanks  ");
  EXPECT_EQ(imported.GetPair(0)->GetRecursive(), 0);
  // This mode is one above DRX_SYNC_MODE_TWO_WAY_STATE, so a reader that limited the second
  // destination to that constant would change it.
  EXPECT_EQ(imported.GetPair(1)->GetDest2Mode(), DRX_SYNC_MODE_TWO_WAY_STATE + 1);
  EXPECT_EQ(imported.GetCopyMetaData(), original.GetCopyMetaData());
  EXPECT_EQ(imported.GetFileDelay(), 50u);  // the speed went through its setter
  EXPECT_EQ(imported.GetTimeValue(), 0u);
  EXPECT_EQ(imported.GetSearchRules()->GetRuleCount(), 2u);
}

TEST_F(CommandXml, GroupsThatAreOffAreNotWrittenAndComeBackAsDefaults) {
  DRX_SyncCommand original(nullptr);
  ASSERT_TRUE(original.SetName("off"));
  ASSERT_TRUE(original.AddSyncPair("/s", "/d", 0, nullptr));
  // Values are set in each group while its switch stays off, so a lost value proves that the group
  // was skipped. The 33 seconds, for example, have to come back as the time value and units of a
  // new command.
  original.SetTimeValue(33);
  ASSERT_TRUE(original.SetTimeUnits(DRX_TIME_UNITS_SECOND));
  ASSERT_TRUE(original.SetSchedMode(3));
  ASSERT_TRUE(original.SetSchedTime(1, 2, 3));
  original.SetMonitorThreshold(999);
  ASSERT_TRUE(original.SetTaskLogDirectory("/logs"));
  ASSERT_TRUE(original.SetErrorNotificationsAddress("a@b"));
  ASSERT_TRUE(original.SetFileFilter("*.doc"));  // the filter is not used
  ASSERT_TRUE(original.SetProcMode(DRX_PROC_MODE_PREVIEW_SYNC));

  // Exported to a string first, so that missing elements can be searched for in the text. The
  // round trip below exports the same command again, this time to a file.
  DRX_XmlExporter exporter(&product_);
  ASSERT_EQ(DRX_WriteCommandXml(&original, &exporter), 1);
  const std::string text = exporter.SaveString();
  // The closing bracket in "<time>" keeps the search from matching "<time-delta>". The names that
  // end in a blank belong to elements that are written with attributes.
  for (const char* element : {"<time>", "<schedule ", "<monitor>", "<task-log ", "<error-notifications>", "<filter>",
                              "<rules ", "<exclude>", "<write-through>", "<shortcut>"}) {
    EXPECT_EQ(text.find(element), std::string::npos) << element << "\n" << text;
  }

  DRX_SyncCommand imported(nullptr);
  ASSERT_NO_FATAL_FAILURE(RoundTrip(&original, &imported));
  // The defaults are read from a new command instead of being repeated as numbers, so a changed
  // default does not break this test.
  DRX_SyncCommand fresh(nullptr);
  EXPECT_EQ(imported.GetTimeSync(), 0);
  EXPECT_EQ(imported.GetTimeValue(), fresh.GetTimeValue());
  EXPECT_EQ(imported.GetTimeUnits(), fresh.GetTimeUnits());
  EXPECT_EQ(imported.GetSchedSync(), 0);
  EXPECT_EQ(imported.GetSchedMode(), fresh.GetSchedMode());
  EXPECT_EQ(imported.GetSchedTime()->Hour, fresh.GetSchedTime()->Hour);
  EXPECT_EQ(imported.GetMonitorThreshold(), fresh.GetMonitorThreshold());
  EXPECT_STREQ(imported.GetTaskLogDirectory(), "");
  EXPECT_STREQ(imported.GetErrorNotificationsAddress(), "");
  EXPECT_STREQ(imported.GetFileFilter(), "*");
  EXPECT_EQ(imported.GetUseFilter(), 0);
  // "Preview Sync" comes back (written as a preview plus the element that carries it).
  EXPECT_NE(text.find("<preview>yes</preview>"), std::string::npos) << text;
  EXPECT_NE(text.find("<preview-sync>yes</preview-sync>"), std::string::npos) << text;
  // The preview element alone reads back as DRX_PROC_MODE_PREVIEW_SCAN, so the second element is
  // what keeps the two preview modes apart.
  EXPECT_EQ(imported.GetProcMode(), DRX_PROC_MODE_PREVIEW_SYNC);
}

TEST_F(CommandXml, HostileNamesAreEscapedAndComeBack) {
  const char* names[] = {"a\"b", "<sync name='x'>", "&amp;", "it's", "]]>", "x\" y=\"z", "&#60;", "tab\tx"};
  for (const char* name : names) {
    // A tab is a control byte: not a command name.
    const bool valid = DRX_ValidateCommandName(name) == 1;
    DRX_SyncCommand command(nullptr);
    if (!valid) {
      EXPECT_EQ(command.SetName(name), 1);  // the base class takes it; the import must not
    } else {
      ASSERT_TRUE(command.SetName(name));
    }
    // The same text serves as name and as source path, so each string is tested both as an
    // attribute and as element text.
    ASSERT_TRUE(command.AddSyncPair(name, "/d", 0, nullptr));
    const std::string path = Path("hostile.xml");
    ASSERT_EQ(command.ExportXml(&product_, path.c_str()), 1) << name;

    // Any XML reader sees the same texts.
    pugi::xml_document document;
    ASSERT_TRUE(document.load_file(path.c_str())) << ReadAll(path);
    // pugixml turns a raw tab in an attribute into a blank by default, so the name with the tab
    // compares equal only if it was written as a character reference.
    EXPECT_STREQ(document.child("sync").attribute("name").value(), name);
    EXPECT_STREQ(document.child("sync").child("directories").child("directory").child_value("source"), name);

    DRX_SyncCommand imported(nullptr);
    DRX_ReportCapture capture;
    EXPECT_EQ(imported.ImportXml(&product_, path.c_str()), valid ? 1 : 0) << name;
    if (valid) {
      EXPECT_STREQ(imported.GetName(), name);
      EXPECT_STREQ(imported.GetPair(0)->GetSource(), name);
    } else {
      // The report shows the tab as "?", so a control byte from a document does not reach the
      // message.
      EXPECT_TRUE(capture.Contains("DRX_SyncCommand::ImportXml: invalid command name - tab?x"));
    }
  }
}

TEST_F(CommandXml, WriterForms) {
  // The writer is called directly and the command has no pairs: an export does not need any. The
  // preview and config words checked below are those of a new command.
  DRX_SyncCommand command(nullptr);
  ASSERT_TRUE(command.SetName("forms"));
  command.SetCopyMetaData(DRX_COPY_FLAG_ATTR | DRX_COPY_FLAG_TIME);
  DRX_XmlExporter exporter(&product_);
  ASSERT_EQ(DRX_WriteCommandXml(&command, &exporter), 1);
  std::string text = exporter.SaveString();
  EXPECT_NE(text.find("<copy>ATTR TIME</copy>"), std::string::npos) << text;
  EXPECT_NE(text.find("<preview>yes</preview>"), std::string::npos);
  EXPECT_NE(text.find("<config>SIMPLE</config>"), std::string::npos);
  EXPECT_NE(text.find("encoding=\"UTF-8\""), std::string::npos);

  // No flag at all: a word, because an empty copy element is refused.
  command.SetCopyMetaData(0);
  // A second exporter, so that the search runs on a document that holds only the second export.
  DRX_XmlExporter none(&product_);
  ASSERT_EQ(DRX_WriteCommandXml(&command, &none), 1);
  EXPECT_NE(none.SaveString().find("<copy>NONE</copy>"), std::string::npos);
  DRX_SyncCommand imported(nullptr);
  ASSERT_TRUE(command.AddSyncPair("/s", "/d", 0, nullptr));
  ASSERT_NO_FATAL_FAILURE(RoundTrip(&command, &imported));
  EXPECT_EQ(imported.GetCopyMetaData(), 0u);
}

// Values the reader limits, defaults and alternative words.
TEST_F(CommandXml, ReaderDefaultsAndLimits) {
  // Where one getter checks several values, they are packed into one decimal number. "DST 7 12"
  // gives flags 12 * 10 + mode 1 = 121, and MEDIUM gives file delay 5 * 100 + block delay 1 = 501.
  // Out-of-range numbers are moved to the nearest limit and not refused: a time delta of 0 becomes
  // 1 and 90 becomes 60, 64 streams become 32. Element names match in either case, as the last row
  // shows.
  struct Case {
    const char* body;
    u32 (*get)(DRX_SyncCommand&);
    u32 expected;
  } cases[] = {
      {"", [](DRX_SyncCommand& c) { return c.GetBufferSize(); }, 262144},
      {"", [](DRX_SyncCommand& c) { return c.GetProcMode(); }, DRX_PROC_MODE_PREVIEW_SCAN},
      {"<preview>no</preview>", [](DRX_SyncCommand& c) { return c.GetProcMode(); }, DRX_PROC_MODE_STREAM_SYNC},
      {"<preview-sync>yes</preview-sync>", [](DRX_SyncCommand& c) { return c.GetProcMode(); },
       DRX_PROC_MODE_PREVIEW_SYNC},
      {"<preview>no</preview><preview-sync>no</preview-sync>", [](DRX_SyncCommand& c) { return c.GetProcMode(); },
       DRX_PROC_MODE_STREAM_SYNC},
      {"<time-delta>0</time-delta>", [](DRX_SyncCommand& c) { return c.GetSyncTimeDelta(); }, 1},
      {"<time-delta>90</time-delta>", [](DRX_SyncCommand& c) { return c.GetSyncTimeDelta(); }, 60},
      {"<streams>64</streams>", [](DRX_SyncCommand& c) { return c.GetStreamCount(); }, 32},
      {"<streams>0</streams>", [](DRX_SyncCommand& c) { return c.GetStreamCount(); }, 1},
      {"<config> expert </config>", [](DRX_SyncCommand& c) { return c.GetConfigMode(); }, DRX_CONFIG_MODE_EXPERT},
      {"<speed>MEDIUM</speed>", [](DRX_SyncCommand& c) { return c.GetFileDelay() * 100 + c.GetBlockDelay(); }, 501},
      {"<monitor>SRC 0</monitor>", [](DRX_SyncCommand& c) { return c.GetMonitorThreshold(); }, 100},
      {"<monitor>SRC 0</monitor>", [](DRX_SyncCommand& c) { return c.GetMonitorFlags(); }, 383},
      {"<monitor>DST 7 12</monitor>", [](DRX_SyncCommand& c) { return c.GetMonitorFlags() * 10 + c.GetMonitorMode(); },
       121},
      {"<copy>ADNS ADND</copy>", [](DRX_SyncCommand& c) { return c.GetCopyMetaData(); },
       DRX_COPY_FLAG_ABORT_NO_SOURCE | DRX_COPY_FLAG_ABORT_NO_DEST},
      {"<copy>ABNS</copy><no-buffering>yes</no-buffering>", [](DRX_SyncCommand& c) { return c.GetCopyMetaData(); },
       DRX_COPY_FLAG_ABORT_NO_SOURCE | DRX_COPY_FLAG_NO_BUFFERING},
      {"<filter>*.txt</filter>", [](DRX_SyncCommand& c) { return static_cast<u32>(c.GetUseFilter()); }, 1},
      {"<filter>*</filter>", [](DRX_SyncCommand& c) { return static_cast<u32>(c.GetUseFilter()); }, 0},
      {"<time>0 MIN</time>", [](DRX_SyncCommand& c) { return c.GetTimeValue() * 10 + c.GetTimeSync(); }, 1},
      {"<time></time>", [](DRX_SyncCommand& c) { return static_cast<u32>(c.GetTimeSync()); }, 0},
      {"<schedule mode='2'>6:5</schedule>",
       [](DRX_SyncCommand& c) {
         // Mode 2 at 6:05 gives 2 * 10000 + 6 * 100 + 5 = 20605. The seconds may be left out, and
         // hour and minute may have one digit.
         return c.GetSchedMode() * 10000 + c.GetSchedTime()->Hour * 100u + c.GetSchedTime()->Minute;
       },
       20605},
      {"<cancel-after value='9' units='0'>yes</cancel-after>",
       [](DRX_SyncCommand& c) { return c.GetCancelTimeValue() * 100 + c.GetCancelTimeUnits() * 10 + c.GetCancelAfter(); },
       901},
      {"<ERROR-NOTIFICATIONS>x@y</ERROR-NOTIFICATIONS>",
       [](DRX_SyncCommand& c) { return static_cast<u32>(c.GetSendErrorNotifications()); }, 1},
  };
  for (const Case& c : cases) {
    // A new command for each row, so a value set by an earlier document cannot pass for a default.
    DRX_SyncCommand command(nullptr);
    const std::string path = WriteDoc(Doc(c.body));
    ASSERT_EQ(command.ImportXml(&product_, path.c_str()), 1) << c.body;
    EXPECT_EQ(c.get(command), c.expected) << c.body;
  }
}

// A document with an entity declaration: nothing is expanded, the name stays as written.
TEST_F(CommandXml, EntitiesAreNotExpanded) {
  // Expanded, &b; would become four times &a;, which is 40 letters x. Longer chains of this kind
  // grow exponentially, so the reader has to leave the reference as plain text. The empty
  // directories element is accepted: a command without pairs can be imported.
  const std::string doc =
      "<?xml version=\"1.0\"?><!DOCTYPE sync [<!ENTITY a \"xxxxxxxxxx\"><!ENTITY b \"&a;&a;&a;&a;\">]>"
      "<sync name=\"&b;\"><directories/></sync>";
  DRX_SyncCommand command(nullptr);
  const std::string path = WriteDoc(doc);
  ASSERT_EQ(command.ImportXml(&product_, path.c_str()), 1);
  EXPECT_STREQ(command.GetName(), "&b;");
}

TEST_F(CommandXml, MalformedDocumentsAreRefusedWithTheirMessages) {
  // The 300 nested elements are all closed, so the document is well formed and only its depth can
  // be the reason for refusing it. It fails with the same message as a syntax error.
  std::string deep = "<sync name=\"d\"><directories/>";
  for (int i = 0; i < 300; ++i) deep += "<x>";
  for (int i = 0; i < 300; ++i) deep += "</x>";
  deep += "</sync>";

  // The rows run from files that do not load, through a wrong root or missing directories and bad
  // names, to bad values of single elements. A missing schedule mode reaches the setter as
  // 0xFFFFFFFF and is reported as 4294967295. A name of 260 letters is cut to 64 plus "..." in the
  // report. Copy flags and monitor modes have to be in capitals: "time" and "src" are refused.
  struct Case {
    std::string doc;
    std::string message;  // the text of the level-5 report; "@" stands for the file's path
  } cases[] = {
      {"this is not <xml", "Error loading XML command file - @"},
      {"<sync name=\"x\"><directories></sync>", "Error loading XML command file - @"},
      {deep, "Error loading XML command file - @"},
      {"<?xml version=\"1.0\"?><!-- nothing -->", "Invalid command XML file."},
      {"<other name=\"x\"><directories/></other>", "Invalid sync command XML file."},
      {"<sync name=\"x\"></sync>", "Invalid sync command XML file."},
      {"<sync><directories/></sync>", "DRX_SyncCommand::ImportXml: invalid command name - "},
      {"<sync name=\"..\"><directories/></sync>", "DRX_SyncCommand::ImportXml: invalid command name - .."},
      {"<sync name=\"a/b\"><directories/></sync>", "DRX_SyncCommand::ImportXml: invalid command name - a/b"},
      {"<sync name=\"" + std::string(260, 'n') + "\"><directories/></sync>",
       "DRX_SyncCommand::ImportXml: invalid command name - " + std::string(64, 'n') + "..."},
      {Doc("<copy></copy>"), "Copy flags value is missing"},
      {Doc("<copy>ATTR time</copy>"), "DRX_SyncCommand::ImportXml: Invalid copy flag - time"},
      {Doc("<time>5</time>"), "DRX_SyncCommand::ImportXml: Invalid periodic sync time - 5"},
      {Doc("<time>5 DAYS</time>"), "DRX_SyncCommand::ImportXml: Invalid periodic sync time units - DAYS"},
      {Doc("<schedule mode='1'></schedule>"), "DRX_SyncCommand::ImportXml: Scheduled sync time value is missing"},
      {Doc("<schedule mode='9'>10:00:00</schedule>"), "DRX_SyncCommand::SetSchedMode: invalid schedule mode - 9"},
      {Doc("<schedule>10:00:00</schedule>"), "DRX_SyncCommand::SetSchedMode: invalid schedule mode - 4294967295"},
      {Doc("<schedule mode='1'>24:00:00</schedule>"),
       "DRX_SyncCommand::SetSchedTime: invalid schedule time - 24:0:0"},
      {Doc("<schedule mode='1'>ten</schedule>"), "DRX_SyncCommand::ImportXml: Invalid scheduled sync time - ten"},
      {Doc("<monitor> </monitor>"), "DRX_SyncCommand::ImportXml: Invalid monitor mode"},
      {Doc("<monitor>src 5</monitor>"), "Invalid monitor mode"},
      {Doc("<monitor>SRC</monitor>"), "Invalid monitor threshold"},
      {Doc("<monitor>SRC 5 0x10</monitor>"), "DRX_SyncCommand::ImportXml: Invalid monitor flags - 0x10"},
      {Doc("<buffer-size>12ab</buffer-size>"),
       "DRX_XmlImporter::GetNumValue: invalid value of element BUFFER-SIZE - 12ab"},
      {Doc("<memory-alignment>1000</memory-alignment>"),
       "DRX_SyncCommand::SetMemoryAlignment: invalid memory alignment - 1000"},
      {Doc("<copy-mode>FAST</copy-mode>"), "DRX_SyncCommand::ImportXml: invalid value of element copy-mode - FAST"},
      {Doc("<preview>maybe</preview>"), "DRX_XmlImporter::GetBoolValue: invalid value of element PREVIEW - maybe"},
      {Doc("<task-log mode='7'>/l</task-log>"), "DRX_XmlImporter::GetLogData: invalid log mode in element TASK-LOG - 7"},
      {Doc("<exclude><dir></dir></exclude>"), "DRX_XmlImporter::GetExcludes: invalid excluded directory - (empty)"},
      {"<sync name=\"p\"><directories><directory><source>/a</source><dest>/b</dest></directory></directories></sync>",
       "DRX_SyncPair::ImportXml: invalid sync mode - (missing)"},
      {"<sync name=\"p\"><directories><directory><dest>/b</dest><mode>SYNC-DEST</mode></directory></directories>"
       "</sync>",
       "DRX_SyncPair::ImportXml: source directory is missing"},
      {Doc("<rules logic='MAYBE'/>"), "DRX_SearchRuleList::ImportXml: invalid rule logic - MAYBE"},
  };
  for (const Case& c : cases) {
    const std::string path = WriteDoc(c.doc);
    std::string message = c.message;
    // The path is known only at run time, so it is put in here. Only the first "@" is replaced,
    // and messages without one stay as they are.
    if (const size_t at = message.find('@'); at != std::string::npos) message.replace(at, 1, path);
    DRX_SyncCommand command(nullptr);
    // One capture for each document, so a report from an earlier row cannot satisfy this one. Has
    // looks for the message among the reports, and the first one is printed only to help when it
    // is missing.
    DRX_ReportCapture capture;
    EXPECT_EQ(command.ImportXml(&product_, path.c_str()), 0) << c.doc;
    EXPECT_TRUE(capture.Has(DRX_LEVEL_ERROR, message)) << c.doc << "\nwanted: " << message << "\nfirst: "
                                                       << (capture.Records().empty() ? "" : capture.Records()[0].second);
  }
}

TEST_F(CommandXml, MissingFileAndFailedSave) {
  DRX_SyncCommand command(nullptr);
  DRX_ReportCapture capture;
  const std::string missing = Path("missing.xml");
  EXPECT_EQ(command.ImportXml(&product_, missing.c_str()), 0);
  EXPECT_TRUE(capture.Has(DRX_LEVEL_ERROR, "Error loading XML command file - " + missing));

  ASSERT_TRUE(command.SetName("x"));
  // The export does not create missing parent directories: it fails and leaves nothing at the
  // path.
  const std::string noDir = Path("no/such/dir/cmd.xml");
  EXPECT_EQ(command.ExportXml(&product_, noDir.c_str()), 0);
  EXPECT_FALSE(fs::exists(noDir));

  // A pair whose stored mode was damaged (loaded as 0xFFFFFFFF) is not written.
  DRX_SyncPair* pair = nullptr;
  ASSERT_TRUE(command.AddSyncPair("/s", "/d", 0, &pair));
  DRX_ConfigObj record("SyncPair");
  // The record path is used because it accepts the bad value: Deserialize succeeds with 99 and
  // stores DRX_INVALID_ID as the mode.
  record.AddField("SyncMode", u32{99});
  ASSERT_EQ(pair->Deserialize(&record), 1);
  ASSERT_EQ(pair->GetSyncMode(), DRX_INVALID_ID);
  const std::string damaged = Path("damaged.xml");
  EXPECT_EQ(command.ExportXml(&product_, damaged.c_str()), 0);
  // A refused export must not leave a partial document behind that a later import could pick up.
  EXPECT_FALSE(fs::exists(damaged));
}

}  // namespace
