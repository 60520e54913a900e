// Classification plug-ins and results: the plug-in file round trip, refusal of malformed
// files, the shipped default plug-in's classes, and the counting of classified files.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "libbase/drx_errors.h"
#include "libbase/testing/fs_test_util.h"
#include "libbase/testing/report_capture.h"
#include "libcore/preview/clsmodule.h"
#include "libcore/preview/clsresults.h"
#include "libkrl/krl_defaultplugin.h"
#include "libkrl/krl_filetask.h"

namespace {

using drx_test::ReadAll;
using drx_test::TempTree;

// The task describes a file that need not exist: /data is a made-up directory, and name, size and
// owner come straight from the arguments. The owner defaults to empty because just the per-owner
// counting test looks at it.
std::unique_ptr<DRX_FileTask> FileTask(const char* name, u64 size, const char* owner = "") {
  auto task = std::make_unique<DRX_FileTask>();
  task->SetFileName(name);
  task->SetFullName((std::string("/data/") + name).c_str());
  task->SetDirName("/data");
  task->SetSize(size);
  task->SetUserName(owner);
  // Takes no argument, so it can work only from what the task already holds. That is why it
  // follows the name setters.
  task->ExtractFileExtension();
  return task;
}

// Returns the names of all classes the module reports, in list order, so a file that lands in two
// classes gives two names and fails a comparison with a single one. The size is fixed at 1 byte,
// which suits rules that look at the name alone.
std::vector<std::string> Classify(DRX_ClsModule* module, const char* name) {
  DRX_List<DRX_ClsClass*> classes;
  u32 error = 0;
  // EXPECT and not ASSERT, because a fatal assertion needs a function returning void. The
  // temporary task lives until the call has returned, so passing its raw pointer is valid here.
  EXPECT_EQ(module->DoClassify(FileTask(name, 1).get(), nullptr, &classes, &error), 1) << name;
  std::vector<std::string> names;
  for (auto* item = classes.GetHead(); item != nullptr; item = item->GetNext()) {
    names.push_back(item->GetData()->GetClassName());
  }
  return names;
}

// A loaded copy of the shipped plug-in.
class DefaultPlugin : public ::testing::Test {
 protected:
  // Goes through a real file, so the shipped text takes the same Load path as a plug-in on disk. A
  // failed ASSERT here keeps the test body from running on an empty module.
  void SetUp() override {
    u32 error = 0;
    ASSERT_EQ(module_.Load(tree_.File("default.xml", KRL_GetDefaultPluginText()).c_str(), 1, 1, &error), 1) << error;
  }
  // Declared before module_, so the directory is destroyed after the module that was loaded from
  // it.
  TempTree tree_;
  DRX_ClsModule module_{nullptr, nullptr, nullptr};
};

// Besides one ordinary file per class, the table covers mixed case (report.PDF, photo.JpG), a
// double extension (a.tar.gz) and the names that must end in the fallback class: no dot, a leading
// dot, a trailing dot and an unlisted extension.
TEST_F(DefaultPlugin, ClassifiesByExtensionIntoOneClass) {
  const struct {
    const char* file;
    const char* cls;
  } cases[] = {
      {"report.PDF", "Documents"},        {"a.tar.gz", "Archives"},       {"x.cpp", "Source Code"},
      {"noext", "Other Files"},           {".profile", "Other Files"},    {"name.", "Other Files"},
      {"photo.JpG", "Images"},            {"budget.xlsx", "Spreadsheets"}, {"deck.pptx", "Presentations"},
      {"song.flac", "Audio"},             {"clip.mkv", "Video"},          {"libz.so", "Executables and Libraries"},
      {"app.db", "Databases"},            {"disk.iso", "Disk Images"},    {"font.woff2", "Fonts"},
      {"index.html", "Web Files"},        {"mail.eml", "E-mail"},         {"data.unknownext", "Other Files"},
  };
  for (const auto& c : cases) {
    // Compares the whole list, so a second matching class is a failure as well as a wrong one.
    EXPECT_EQ(Classify(&module_, c.file), std::vector<std::string>{c.cls}) << c.file;
  }
}

TEST_F(DefaultPlugin, DescribesItselfAndValidates) {
  EXPECT_STREQ(module_.GetModuleInfo()->GetModuleName(), KRL_DEFAULT_PLUGIN_NAME);
  EXPECT_STREQ(module_.GetFallbackClass(), "Other Files");
  EXPECT_EQ(module_.GetClassList()->Count(), 15u);
  // GetTotalClassCount includes the classes of nested groups (the round-trip test expects 3 for
  // "Top"). A class outside the listed groups would leave this sum short of 15, and one reached
  // through two of them would push it over.
  u32 grouped = 0;
  for (auto* item = module_.GetGroupList()->GetHead(); item != nullptr; item = item->GetNext()) {
    grouped += item->GetData()->GetTotalClassCount();
  }
  EXPECT_EQ(grouped, 15u);
  EXPECT_EQ(module_.Validate(), 1);
}

// Builds a module with nested groups, a nested rule list and a wildcard rule.
void BuildSample(DRX_ClsModule* module) {
  // The characters <, & and > have a meaning in XML, so this name comes back unchanged only if
  // Save escapes them and Load undoes it.
  module->GetModuleInfo()->SetModuleName("Sample <&> Plugin");
  module->GetModuleInfo()->SetModuleVersion("2.1");
  module->GetModuleInfo()->SetMode(3);
  DRX_ClsClassGroup* top = module->AddGroup(nullptr, "Top", 1);
  DRX_ClsClassGroup* inner = module->AddGroup(top, "Inner", 2);
  DRX_ClsClass* logs = module->AddClass(top, "Logs", 10);
  DRX_ClsClass* big = module->AddClass(inner, "Big Text", 11);
  DRX_ClsClass* rest = module->AddClass(inner, "Rest", 12);
  big->SetClassType(4);
  big->SetHashed(1);
  ASSERT_TRUE(logs && big && rest);
  DRX_SearchRule* rule = nullptr;
  DRX_SearchRuleFactory* factory = module->GetRuleFactory();
  ASSERT_EQ(logs->GetRuleList()->AddRule(factory, DRX_RULE_FILE_NAME, &rule, -1, DRX_INVALID_ID), 1);
  // Two patterns in one rule, separated by a semicolon. The ? stands for exactly one character, so
  // x.log.1 matches and x.log.txt does not.
  ASSERT_EQ(rule->Init("WILDCARD *.log;*.log.?"), 1);
  DRX_SearchRuleList* bigRules = big->GetRuleList();
  // With AND, a file needs both the size rule and the nested list below: at least 1M and an
  // extension of TXT or MD.
  bigRules->SetRuleLogic(DRX_LOGIC_AND);
  ASSERT_EQ(bigRules->AddRule(factory, DRX_RULE_SIZE, &rule, -1, DRX_INVALID_ID), 1);
  ASSERT_EQ(rule->Init("GE 1M"), 1);
  ASSERT_EQ(bigRules->AddRule(factory, DRX_RULE_LIST, &rule, -1, DRX_INVALID_ID), 1);
  DRX_SearchRule* ext = nullptr;
  // The cast holds because the rule was requested as DRX_RULE_LIST. The extension rule goes into
  // that inner list, which gives the file format a second level to store.
  ASSERT_EQ(static_cast<DRX_SearchRuleList*>(rule)->AddRule(factory, DRX_RULE_EXTENSION, &ext, -1, DRX_INVALID_ID), 1);
  ASSERT_EQ(ext->Init("EQ TXT MD"), 1);
  // "Rest" has no rules of its own; it receives files as the fallback, as small.md shows in the
  // round-trip test.
  ASSERT_EQ(module->SetFallbackClass("Rest"), 1);
}

// Turns a class's rules into text, so classes of two different modules can be compared without
// comparing pointers. The buffer starts as an empty string, so it is readable even if nothing is
// written to it.
std::string Describe(DRX_ClsClass* cls) {
  char text[512] = "";
  cls->GetRuleList()->BuildDescription(text, sizeof text);
  return text;
}

// Checks the round trip in three ways: single fields and rule texts against the module that was
// saved, a second save against the first file, and finally the decisions the loaded rules make.
TEST(ClsModuleFile, SaveAndLoadRoundTrip) {
  TempTree tree;
  DRX_ClsModule saved(nullptr, nullptr, nullptr);
  BuildSample(&saved);
  u32 error = 0;
  ASSERT_EQ(saved.Save(tree.Path("a.xml").c_str(), &error), 1);

  DRX_ClsModule loaded(nullptr, nullptr, nullptr);
  ASSERT_EQ(loaded.Load(tree.Path("a.xml").c_str(), 1, 1, &error), 1) << ReadAll(tree.Path("a.xml"));
  EXPECT_STREQ(loaded.GetModuleInfo()->GetModuleName(), "Sample <&> Plugin");
  EXPECT_STREQ(loaded.GetModuleInfo()->GetModuleVersion(), "2.1");
  EXPECT_EQ(loaded.GetModuleInfo()->GetMode(), 3u);
  EXPECT_STREQ(loaded.GetFallbackClass(), "Rest");
  DRX_ClsClassGroup* inner = nullptr;
  ASSERT_EQ(loaded.GetGroup("Inner", &inner), 1);
  ASSERT_NE(inner->GetParentGroup(), nullptr);
  EXPECT_STREQ(inner->GetParentGroup()->GetGroupName(), "Top");
  // Logs sits directly in Top, Big Text and Rest in Inner: 1 + 2 = 3, so the count covers nested
  // groups.
  EXPECT_EQ(inner->GetParentGroup()->GetTotalClassCount(), 3u);
  DRX_ClsClass* big = nullptr;
  ASSERT_EQ(loaded.GetClass(11u, &big), 1);
  // Compares pointers: the class must lead back to the very group object that GetGroup found by
  // name.
  EXPECT_EQ(loaded.GetClassGroup(big), inner);
  EXPECT_EQ(big->GetClassType(), 4u);
  EXPECT_EQ(big->IsHashed(), 1);
  for (const char* name : {"Logs", "Big Text", "Rest"}) {
    DRX_ClsClass* a = nullptr;
    DRX_ClsClass* b = nullptr;
    ASSERT_EQ(saved.GetClass(name, &a) && loaded.GetClass(name, &b), 1) << name;
    EXPECT_EQ(Describe(a), Describe(b)) << name;
  }
  // Saving what was loaded gives the same file.
  ASSERT_EQ(loaded.Save(tree.Path("b.xml").c_str(), &error), 1);
  // Comparing whole files also catches differences in saved data that the checks above do not ask
  // for one by one.
  EXPECT_EQ(ReadAll(tree.Path("a.xml")), ReadAll(tree.Path("b.xml")));

  // The rules were read, not just kept: the classes decide as built.
  auto classify = [&](const char* name, u64 size) {
    DRX_List<DRX_ClsClass*> classes;
    EXPECT_EQ(loaded.DoClassify(FileTask(name, size).get(), nullptr, &classes, &error), 1);
    std::string names;
    for (auto* item = classes.GetHead(); item != nullptr; item = item->GetNext()) {
      // Joins with commas, so a file that matched two classes would show both names and fail the
      // comparisons below.
      names += std::string(names.empty() ? "" : ",") + item->GetData()->GetClassName();
    }
    return names;
  };
  // 2 << 20 is 2,097,152 bytes, which is over 1M whether M means 1,000,000 or 1,048,576, and md is
  // in the nested list, so both parts of the AND hold.
  EXPECT_EQ(classify("big.md", 2 << 20), "Big Text");
  // The extension fits, but 10 bytes fail the size rule; no class with rules matches and the
  // fallback takes the file.
  EXPECT_EQ(classify("small.md", 10), "Rest");
  EXPECT_EQ(classify("x.log.1", 10), "Logs");
  // Three characters follow "x.log.", so the one-character wildcard of Logs fails, while size and
  // extension satisfy Big Text.
  EXPECT_EQ(classify("x.log.txt", 2 << 20), "Big Text");
  // Large enough for Big Text, but its extension is neither TXT nor MD, so Logs is the single
  // match.
  EXPECT_EQ(classify("x.log", 2 << 20), "Logs");
}

// A complete class that loads as it stands. Cases built on it therefore fail for what they change
// around it, and using it twice gives the duplicate name.
constexpr const char* kGoodClass = R"(<class name="C" id="1"><rules logic="OR"><rule type="6" op="EQ">TXT</rule></rules></class>)";

// Wraps the parts in a root element with format 1. An empty argument leaves that part out, which
// is how the "no module" case is made.
std::string Plugin(const std::string& module, const std::string& groups) {
  return "<classification-plugin format=\"1\">" + module + groups + "</classification-plugin>";
}

std::string Group(const std::string& body) { return "<group name=\"G\" id=\"1\">" + body + "</group>"; }

// Each row breaks the file in one way. The refusals share one error code, so the text in `why` is
// what shows that the intended check refused the file.
TEST(ClsModuleFile, RefusesMalformedFilesAndLoadsNothing) {
  const std::string module = R"(<module name="M"/>)";
  // The "truncated" row keeps 90 characters: 34 of the root tag, 18 of the module, 23 of the group
  // tag and 15 of the class. The text thus ends right after the class's name attribute, inside an
  // open tag.
  const struct {
    const char* label;
    std::string text;
    const char* why;
  } cases[] = {
      {"empty file", "", "not well-formed XML"},
      {"truncated", Plugin(module, Group(kGoodClass)).substr(0, 90), "not well-formed XML"},
      {"other root", "<plugin format=\"1\"/>", "root element"},
      {"no format", "<classification-plugin>" + module + Group(kGoodClass) + "</classification-plugin>", "format"},
      {"newer format", "<classification-plugin format=\"2\">" + module + "</classification-plugin>", "format"},
      {"no module", Plugin("", Group(kGoodClass)), "no \"module\""},
      {"module without name", Plugin("<module version=\"1\"/>", Group(kGoodClass)), "no \"name\""},
      {"mode not a number", Plugin(R"(<module name="M" mode="x"/>)", Group(kGoodClass)), "\"mode\""},
      {"mode out of range", Plugin(R"(<module name="M" mode="13"/>)", Group(kGoodClass)), "\"mode\""},
      {"no class", Plugin(module, Group("")), "no class"},
      {"group without id", Plugin(module, "<group name=\"G\">" + std::string(kGoodClass) + "</group>"), "\"id\""},
      {"class id not a number",
       Plugin(module, Group(R"(<class name="C" id="1x"><rules/></class>)")), "\"id\""},
      {"class id negative", Plugin(module, Group(R"(<class name="C" id="-1"><rules/></class>)")), "\"id\""},
      {"class without rules", Plugin(module, Group(R"(<class name="C" id="1"/>)")), "no \"rules\""},
      {"two rule lists",
       Plugin(module, Group(R"(<class name="C" id="1"><rules/><rules/></class>)")), "exactly one"},
      {"operator the kind refuses",
       Plugin(module, Group(R"(<class name="C" id="1"><rules><rule type="6" op="LT">TXT</rule></rules></class>)")),
       "a rule does not parse"},
      {"unknown rule type",
       Plugin(module, Group(R"(<class name="C" id="1"><rules><rule type="99" op="EQ">x</rule></rules></class>)")),
       "a rule does not parse"},
      {"bad regular expression",
       Plugin(module, Group(R"(<class name="C" id="1"><rules><rule type="1" op="REGEX">(</rule></rules></class>)")),
       "a rule does not parse"},
      {"class name twice", Plugin(module, Group(std::string(kGoodClass) + kGoodClass)), "used twice"},
      {"unknown element", Plugin(module, Group("<script>run()</script>")), "unknown element"},
      {"fallback not defined", Plugin(R"(<module name="M" fallback="Nope"/>)", Group(kGoodClass)), "fallback"},
      {"class outside a group", Plugin(module, kGoodClass), "unexpected element"},
  };
  TempTree tree;
  for (const auto& c : cases) {
    const std::string path = tree.File("bad.xml", c.text);
    // A new module for each row, so no state carries over from the row before. Inside the loop it
    // hides the XML string of the same name.
    DRX_ClsModule module(nullptr, nullptr, nullptr);
    // A module that held a plug-in before holds nothing after the refusal.
    ASSERT_EQ(module.Load(tree.File("good.xml", KRL_GetDefaultPluginText()).c_str(), 1, 1, nullptr), 1);
    // Created after the good load and just before the refused one, so the messages checked below
    // belong to the refusal.
    DRX_ReportCapture reports;
    u32 error = 0;
    EXPECT_EQ(module.Load(path.c_str(), 1, 1, &error), 0) << c.label;
    EXPECT_EQ(error, DRX_ERR_RECORD_FORMAT) << c.label;
    EXPECT_TRUE(reports.Contains(DRX_LEVEL_ERROR, "DRX_ClsModule::Load: " + path + ": ")) << c.label;
    EXPECT_TRUE(reports.Contains(DRX_LEVEL_ERROR, c.why)) << c.label << ": " << ::testing::PrintToString(reports.Texts());
    // The three checks from here on show that a refused load leaves neither the earlier plug-in
    // nor a partly read one: classes, groups and the module name are all gone.
    EXPECT_EQ(module.GetClassList()->Count(), 0u) << c.label;
    EXPECT_EQ(module.GetGroupList()->Count(), 0u) << c.label;
    EXPECT_STREQ(module.GetModuleInfo()->GetModuleName(), "") << c.label;
  }
}

TEST(ClsModuleFile, RefusesWhatIsNotAPluginFile) {
  TempTree tree;
  DRX_ClsModule module(nullptr, nullptr, nullptr);
  DRX_ReportCapture reports;
  u32 error = 0;
  EXPECT_EQ(module.Load(tree.Path("missing.xml").c_str(), 1, 1, &error), 0);
  EXPECT_EQ(error, DRX_ERR_NOT_FOUND);
  EXPECT_EQ(module.Load(tree.Dir("dir").c_str(), 1, 1, &error), 0);
  EXPECT_TRUE(reports.Contains(DRX_LEVEL_ERROR, "not a regular file"));
  // (4 << 20) + 1 is 4,194,305 bytes, one more than 4 MiB. Spaces alone are not valid XML either,
  // so the error code shows that the size is what decides.
  EXPECT_EQ(module.Load(tree.File("big.xml", std::string((4 << 20) + 1, ' ')).c_str(), 1, 1, &error), 0);
  EXPECT_EQ(error, DRX_ERR_RECORD_TOO_LARGE);
}

// Follows four files through classification into the counters. Documents gets 100 + 50 = 150
// bytes, the image 7 and the archive 1, in total 158; the owner ann has 100 + 7 + 1 = 108 bytes in
// 3 files.
TEST_F(DefaultPlugin, ResultsCountFilesAndBytesPerClassGroupAndOwner) {
  DRX_ClsResultsModule results;
  DRX_UserList users;
  const struct {
    const char* name;
    u64 size;
    const char* owner;
  } files[] = {{"a.pdf", 100, "ann"}, {"b.txt", 50, "bob"}, {"c.png", 7, "ann"}, {"longer-name.zip", 1, "ann"}};
  for (const auto& f : files) {
    DRX_List<DRX_ClsClass*> classes;
    auto task = FileTask(f.name, f.size, f.owner);
    ASSERT_EQ(module_.DoClassify(task.get(), nullptr, &classes, nullptr), 1);
    DRX_ClsResultsGroup* group = nullptr;
    // Adds the file under the first class found and returns the results group that took it. The
    // same call books the file on its owner in `users`, which the caller holds apart from the
    // results.
    ASSERT_EQ(results.AddFile(nullptr, &module_, classes.GetHead()->GetData(), nullptr, nullptr, &users, task.get(),
                              &group),
              1);
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(group->IsClassInGroup(classes.GetHead()->GetData()->GetClassName()), 1);
  }
  DRX_ClsResultsClass* docs = nullptr;
  ASSERT_EQ(results.GetClass("Documents", &docs), 1);
  EXPECT_EQ(docs->GetFileCount(), 2u);
  EXPECT_EQ(docs->GetTotalSize(), 150u);
  DRX_ClsResultsGroup* office = nullptr;
  ASSERT_EQ(results.GetGroup("Office Files", &office), 1);
  EXPECT_EQ(office->GetFileCount(), 2u);
  EXPECT_EQ(office->GetTotalSize(), 150u);
  EXPECT_EQ(office->GetClassCount(), 1u);  // only classes that received a file
  // The plug-in defines 15 classes, but the results list just the 3 that received files.
  EXPECT_EQ(results.GetClassList()->Count(), 3u);
  EXPECT_EQ(results.GetGroupList()->Count(), 3u);
  EXPECT_EQ(results.GetTotalFiles(), 4u);
  EXPECT_EQ(results.GetTotalSpace(), 158u);
  // The longest name is longer-name.zip, with 15 characters.
  EXPECT_EQ(results.GetMaxFileNameLength(), 15u);
  DRX_UserInfo* ann = nullptr;
  ASSERT_EQ(users.GetUserInfo("ann", &ann), 1);
  EXPECT_EQ(ann->GetTotalFiles(), 3u);
  EXPECT_EQ(ann->GetTotalSpace(), 108u);

  results.ClearAll();
  EXPECT_EQ(results.GetTotalFiles(), 0u);
  // The null output pointer makes this a plain lookup: 0 means that the class entry itself is
  // gone, not just its counts.
  EXPECT_EQ(results.GetClass("Documents", nullptr), 0);
}

// Follows one class through two removals and a merge. The counters are unsigned, so a removal that
// went below 0 would wrap to a huge number.
TEST(ClsResults, RemoveFileKeepsCountersConsistent) {
  tagKRL_FILE_EX entry;
  entry.size = 40;
  DRX_ListItem<tagKRL_FILE_EX*> item(&entry, 1);

  DRX_ClsResultsClass cls;
  EXPECT_EQ(cls.RemoveFile(1, &item), 0);  // nothing counted: nothing changes
  EXPECT_EQ(cls.GetTotalSize(), 0u);
  cls.AddFile(40);
  cls.AddFile(60);
  // From 2 files and 100 bytes, taking away the 40-byte entry leaves 1 file and 60 bytes.
  EXPECT_EQ(cls.RemoveFile(1, &item), 1);  // filter counters at 0 stay at 0
  EXPECT_EQ(cls.GetFileCount(), 1u);
  EXPECT_EQ(cls.GetTotalSize(), 60u);
  EXPECT_EQ(cls.GetFilterFiles(), 0u);
  EXPECT_EQ(cls.GetFilterSpace(), 0u);
  cls.AddFilterFiles(1);
  cls.AddFilterSpace(40);
  // The same entry can be taken away again because the class keeps sums and not a list of its
  // files: 60 - 40 leaves 20 bytes and no file.
  EXPECT_EQ(cls.RemoveFile(1, &item), 1);
  EXPECT_EQ(cls.GetFilterFiles(), 0u);
  EXPECT_EQ(cls.GetFilterSpace(), 0u);

  DRX_ClsResultsClass other;
  other.AddFile(5);
  other.AddFilterFiles(3);
  cls.MergeResults(&other);
  EXPECT_EQ(cls.GetFileCount(), 1u);
  EXPECT_EQ(cls.GetTotalSize(), 25u);  // 60 - 40 (second removal) + 5
  // The other class had 3 filter files, so a merge takes over the plain counters and leaves the
  // filter counters alone.
  EXPECT_EQ(cls.GetFilterFiles(), 0u);

  DRX_ClsResultsModule results;
  EXPECT_EQ(results.RemoveFile(0, &entry), 0);
}

TEST(ClsResults, GroupRemoveFileWalksUpAndFilterCountersSet) {
  DRX_ClsResultsGroup top;
  DRX_ClsResultsGroup child;
  // Links in one direction, from child to parent, which is the way RemoveFile walks. `top` is
  // declared first and so outlives the child that points to it.
  child.SetParentGroup(&top);
  EXPECT_EQ(child.RemoveFile(1, 10), 0);  // nothing counted: nothing changes
  // The 70-byte file is added to both groups by hand because AddFile does not walk up. If it did,
  // top would hold 150 bytes here instead of 80, and the 10 expected below would not come out.
  top.AddFile(10);
  top.AddFile(70);
  child.AddFile(70);
  top.SetFilterFiles(1);
  top.SetFilterSpace(70);
  // One call on the child also changes the parent: top goes from 2 files and 80 bytes to 1 file
  // and 10 bytes, and its filter counters from 1 and 70 to 0.
  EXPECT_EQ(child.RemoveFile(1, 70), 1);  // the child's filter counters at 0 stay at 0
  EXPECT_EQ(child.GetFileCount(), 0u);
  EXPECT_EQ(child.GetFilterFiles(), 0u);
  EXPECT_EQ(child.GetFilterSpace(), 0u);
  EXPECT_EQ(top.GetFileCount(), 1u);
  EXPECT_EQ(top.GetTotalSize(), 10u);
  EXPECT_EQ(top.GetFilterFiles(), 0u);
  EXPECT_EQ(top.GetFilterSpace(), 0u);

  DRX_ClsResultsModule results;
  results.SetFilterFiles(4);
  results.SetFilterSpace(400);
  // Adds to the value set before, 4 + 1 = 5, and touches the file counter alone, so the filter
  // space stays at 400.
  results.AddFilterFiles(1);
  EXPECT_EQ(results.GetFilterFiles(), 5u);
  EXPECT_EQ(results.GetFilterSpace(), 400u);
  EXPECT_EQ(results.GetTotalFiles(), 0u);  // the plain counters do not follow
}

}  // namespace
