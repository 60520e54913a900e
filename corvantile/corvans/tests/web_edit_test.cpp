// The web interface's command editing pages against a real HTTP client: adding, editing,
// renaming and deleting commands, excluded directories, file matching rules and the option
// forms; refused forms that change nothing; hostile names escaped.

#include <gtest/gtest.h>
#include <httplib.h>

#include <cinttypes>
#include <fstream>
#include <shared_mutex>
#include <sstream>
#include <string>

#include "corvans/tests/web_fixture.h"
#include "libbase/drx_report.h"
#include "libkrl/krl_clsmodule.h"
#include "libkrl/krl_rulekinds.h"
#include "libkrl/krl_rules.h"

namespace {

using namespace drx_web_test;

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class WebEditTest : public WebTest {
 protected:
  void SetUp() override {
    WebTest::SetUp();
    sid_ = Login();
    ASSERT_FALSE(sid_.empty());
    // The token binds the browser and the session: one serves every form of this session.
    token_ = TokenOf("/add_command?sid=" + sid_);
    ASSERT_FALSE(token_.empty());
  }
  std::string Ids(u32 id) { return DRX_Format("sid=%s&cid=%" PRIu32, sid_.c_str(), id); }
  httplib::Result Send(const std::string& path, httplib::Params form) {
    form.emplace("token", token_);
    return Post(path, form);
  }
  // The stored command as its record text, and the saved configuration file.
  std::string Stored(u32 id) {
    std::shared_lock<std::shared_mutex> lock(user_->GetConfigLock());
    DRX_SyncCommand* command = nullptr;
    if (!user_->GetCommandList()->GetCommand(id, &command) || command == nullptr) return {};
    DRX_ConfigObj record("Command");
    std::string text;
    command->Serialize(&record);
    record.Encode(&text);
    return text;
  }
  std::string SavedFile() { return ReadFile(user_->GetConfigFileName()); }
  template <typename F>
  auto WithCommand(u32 id, F f) {
    std::unique_lock<std::shared_mutex> lock(user_->GetConfigLock());
    DRX_SyncCommand* command = nullptr;
    user_->GetCommandList()->GetCommand(id, &command);
    return f(command);
  }

  std::string sid_;
  std::string token_;
};

// Every page's form and action: the GET's caption, each refusal's text and each success's
// redirect, in one sequence on two commands.
TEST_F(WebEditTest, PagesAnswerTheirFormsRefusalsAndRedirects) {
  const u32 alpha = AddCommand("alpha");
  const u32 beta = AddCommand("beta");
  const std::string a = Ids(alpha);
  const std::string status = "status?sid=" + sid_;
  struct Case {
    std::string path;
    bool post;
    httplib::Params form;
    std::string expect;  // text of the answer, or the redirect's location
  };
  const Case kCases[] = {
      {"/add_command?sid=" + sid_, false, {}, "Add File Synchronization Command"},
      {"/add_command?sid=" + sid_, true, {{"command_name", "alpha"}}, "alpha - Command Already Exists"},
      {"/add_command?sid=" + sid_, true, {{"command_name", ""}}, "Cannot add search command"},
      {"/add_command?sid=" + sid_, true, {{"command_name", "a/b"}}, "Cannot add search command"},
      {"/add_command?sid=" + sid_, true, {{"command_name", "gamma"}}, status},
      {"/edit_command?" + a, false, {}, "name='dest2_dir' id='dest2_dir' maxlength=260 value=''"},
      {"/edit_command?" + a, true, {{"dest_dir", "/d"}, {"sync_mode", "0"}, {"dest2_mode", "0"}},
       "The source directory is empty."},
      {"/edit_command?" + a, true, {{"source_dir", "/s"}, {"sync_mode", "0"}, {"dest2_mode", "0"}},
       "The destination directory is empty."},
      {"/edit_command?" + a, true, {{"source_dir", "/s"}, {"dest_dir", "/d"}, {"sync_mode", "9"}, {"dest2_mode", "0"}},
       "Cannot set file synchronization mode."},
      {"/edit_command?" + a, true, {{"source_dir", "/s"}, {"dest_dir", "/d"}, {"sync_mode", "0"}},
       "Cannot set second destination directory mode."},
      {"/edit_command?" + a, true, {{"source_dir", "/s"}, {"dest_dir", "/d"}, {"sync_mode", "0"}, {"dest2_mode", "2"}},
       "The second destination directory is empty."},
      {"/edit_command?" + a, true, {{"source_dir", "/same"}, {"dest_dir", "/same"}, {"sync_mode", "0"}, {"dest2_mode", "0"}},
       "The source and destination directories are identical"},
      {"/rename_command?" + a, false, {}, "value='alpha'"},
      {"/rename_command?" + a, true, {{"command_name", "beta"}}, "The specified command name is already in use."},
      {"/rename_command?" + a, true, {}, "Enter a new file sync command name."},
      {"/rename_command?" + a, true, {{"command_name", "alpha"}}, status},
      {"/delete_command?" + a, false, {}, "Are you sure you would like to delete the command?"},
      {"/delete_all_commands?sid=" + sid_, false, {}, "All configured sync commands will be deleted."},
      {"/edit_exclude_dirs?" + a, false, {}, "No exclude directories configured."},
      {"/add_exclude_dir?" + a, true, {{"exclude_dir", ""}}, "Enter a directory to exclude."},
      {"/add_exclude_dir?" + a, true, {{"exclude_dir", std::string(300, 'x')}}, "Cannot add exclude directory."},
      {"/add_exclude_dir?" + a, true, {{"exclude_dir", "cache"}}, "edit_exclude_dirs?" + a},
      {"/add_exclude_dir?" + a, true, {{"exclude_dir", "cache"}}, "Cannot add exclude directory."},
      {"/edit_exclude_dir?" + a + "&did=1", false, {}, "Invalid exclude directory ID - 1"},
      {"/edit_exclude_dir?" + a + "&did=0", false, {}, "value='cache'"},
      {"/delete_exclude_dir?" + a + "&did=0", false, {}, "Are you sure you would like to delete the exclude directory?"},
      {"/delete_exclude_dirs?" + a, false, {}, "delete all exclude directories?"},
      {"/edit_command_advanced?" + a, false, {}, "Changes Trigger Sync"},
      {"/edit_command_advanced?" + a, true, {{"enable_scheduled_sync", "on"}, {"scheduled_sync_time", "10:30"}},
       "Invalid scheduled sync time value."},
      {"/edit_command_advanced?" + a, true, {{"enable_scheduled_sync", "on"}, {"scheduled_sync_time", "25:00:00"}},
       "Invalid scheduled sync time value."},
      {"/edit_command_advanced?" + a, true, {{"stream_count", "17"}}, "Invalid value for File Sync Threads - 17"},
      {"/edit_command_advanced?" + a, true, {{"perf_mode", "3"}}, "Invalid value for Speed - 3"},
      {"/edit_command_advanced?" + a, true, {{"enable_periodic_sync", "on"}, {"periodic_sync_value", "ten"}},
       "Invalid value for Sync Every - ten"},
      {"/edit_command_performance?" + a, false, {}, "<option value='524288' selected>512 KB</option>"},
      {"/edit_command_performance?" + a, true, {{"buffer_size", "1000"}}, "Invalid value for Buffer Size - 1000"},
      {"/edit_command_performance?" + a, true, {{"buffer_alignment", "0"}}, "Invalid value for Buffer Alignment - 0"},
      {"/edit_command_options?" + a, false, {}, "Invalidate Partially Copied Files"},
      {"/edit_command_options?" + a, true, {{"flags", "1"}, {"flags", "3"}}, "Invalid value for the copy flags - 3"},
      {"/edit_command_misc?" + a, true, {{"enable_sync_log", "on"}, {"sync_log_dir", std::string(300, 'l')}},
       "Invalid value for Sync Log Directory"},
      {"/edit_command_misc?" + a, false, {}, "id='enable_sync_log' name='enable_sync_log'"},
      {"/edit_command?" + Ids(999), false, {}, "Invalid command ID - 999"},
      {"/edit_command_misc?" + Ids(999), true, {}, "Invalid command ID - 999"},
      {"/edit_command_rules?sid=" + sid_, false, {}, "DRX_SyncWebSrv::EditCommandRules: Command ID is missing"},
      {"/add_command_rule?" + a + "&pid=0", false, {}, "DRX_SyncWebSrv::AddCommandRule: Invalid command ID"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.path + (c.post ? " POST" : " GET"));
    httplib::Result result = c.post ? Send(c.path, c.form) : Get(c.path);
    ASSERT_TRUE(result);
    if (result->status == 302) {
      EXPECT_EQ(result->get_header_value("Location"), c.expect);
    } else {
      EXPECT_TRUE(Has(result, c.expect)) << result->body;
    }
  }
  // The token check comes before anything else on every action.
  for (const char* page : {"/add_command?", "/edit_command?", "/rename_command?", "/delete_command?",
                           "/add_exclude_dir?", "/edit_command_options?", "/delete_all_commands?"}) {
    SCOPED_TRACE(page);
    EXPECT_TRUE(Has(Post(page + a, {}), "Cannot access the security token."));
    EXPECT_TRUE(Has(Post(page + a, {{"token", std::string(64, 'f')}}), "The security token is invalid."));
  }
  EXPECT_TRUE(user_->GetCommandList()->IsCommandExists("gamma"));
  EXPECT_EQ(user_->GetCommandList()->GetCommandCount(), 3u);
  EXPECT_NE(Stored(beta), "");
}

// A refused form changes nothing: neither the stored command, nor the saved file, nor the
// running change monitor.
TEST_F(WebEditTest, RefusedFormsChangeNothing) {
  const u32 id = AddCommand("watched");
  WithCommand(id, [](DRX_SyncCommand* command) {
    command->SetEnableMonitor(1);
    command->SetCommandStatus(DRX_COMMAND_ACTIVE);
    return command->StartMonitor();
  });
  ASSERT_TRUE(WithCommand(id, [](DRX_SyncCommand* command) { return command->IsMonitorActive(); }));
  {
    std::shared_lock<std::shared_mutex> lock(user_->GetConfigLock());
    u32 error = 0;
    ASSERT_TRUE(user_->SaveConfig(&error));
  }
  const std::string before = Stored(id);
  const std::string saved = SavedFile();
  const std::string ids = Ids(id);
  struct Case {
    std::string path;
    httplib::Params form;
  };
  const Case kCases[] = {
      // Fields before the bad one are valid: they must not stay changed either.
      {"/edit_command_advanced?" + ids,
       {{"enable_periodic_sync", "on"}, {"periodic_sync_value", "5"}, {"enable_scheduled_sync", "on"},
        {"scheduled_sync_time", "1:2"}}},
      {"/edit_command_advanced?" + ids, {{"change_monitor_mode", "2"}, {"dir_scan_threads", "65"}}},
      {"/edit_command_performance?" + ids, {{"copy_mode", "2"}, {"lfc_threshold", "12345"}}},
      {"/edit_command_misc?" + ids,
       {{"enable_sync_log", "on"}, {"sync_log_dir", "/logs/sync"}, {"send_error_notifications", "on"},
        {"error_notifications_address", std::string(200, 'm')}}},
      {"/edit_command_options?" + ids, {{"flags", "1"}, {"flags", "x"}}},
      {"/edit_command?" + ids, {{"source_dir", "/new/src"}, {"dest_dir", "/new/dst"}, {"sync_mode", "0"}}},
      {"/edit_command?" + ids, {{"source_dir", "/new/src"}, {"dest_dir", "/new/dst"}, {"sync_mode", "99"}, {"dest2_mode", "0"}}},
      {"/add_exclude_dir?" + ids, {{"exclude_dir", ""}}},
      {"/edit_exclude_dir?" + ids + "&did=0", {{"exclude_dir", "x"}}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.path);
    httplib::Result result = Send(c.path, c.form);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 200);
    EXPECT_TRUE(Has(result, "_message")) << result->body;
    EXPECT_EQ(Stored(id), before);
    EXPECT_EQ(SavedFile(), saved);
    EXPECT_TRUE(WithCommand(id, [](DRX_SyncCommand* command) { return command->IsMonitorActive(); }));
  }
  // An accepted form starts the monitor of the active command again.
  EXPECT_EQ(Send("/edit_command_advanced?" + ids, {{"enable_change_monitor", "on"}, {"change_monitor_trigger", "5"}})
                ->status,
            302);
  EXPECT_TRUE(WithCommand(id, [](DRX_SyncCommand* command) { return command->IsMonitorActive(); }));
  EXPECT_NE(SavedFile(), saved);
  WithCommand(id, [](DRX_SyncCommand* command) { return command->StopMonitor(); });
}

// Accepted forms reach the command and the saved file; the values the forms give a meaning
// to (0 for a default) and the edges of their ranges.
TEST_F(WebEditTest, AcceptedFormsApplyAndSave) {
  u32 id = DRX_INVALID_ID;
  {
    std::unique_lock<std::shared_mutex> lock(user_->GetConfigLock());
    DRX_SyncCommand bare(user_);
    bare.SetName("bare");
    ASSERT_TRUE(user_->GetCommandList()->AddCommand(&bare, &id));
  }
  const std::string ids = Ids(id);
  const std::string src = root_.Scratch("bare-src");
  const std::string dst = root_.Scratch("bare-dst");
  const std::string edit = "edit_command?" + ids;
  // Without pairs the form makes the first one; the second destination's text stays when
  // it is switched off.
  EXPECT_EQ(Send("/edit_command?" + ids, {{"source_dir", src}, {"dest_dir", dst}, {"sync_mode", "3"},
                                          {"dest2_mode", "2"}, {"dest2_dir", dst + "2"}})
                ->get_header_value("Location"),
            "status?sid=" + sid_);
  EXPECT_EQ(Send("/edit_command?" + ids, {{"source_dir", src}, {"dest_dir", dst}, {"sync_mode", "1"}, {"dest2_mode", "0"}})
                ->status,
            302);
  EXPECT_EQ(Send("/edit_command_advanced?" + ids,
                 {{"enable_periodic_sync", "on"}, {"periodic_sync_value", "0"}, {"periodic_sync_units", "1"},
                  {"enable_scheduled_sync", "on"}, {"scheduled_sync_time", "23:59:59"}, {"enable_change_monitor", "on"},
                  {"change_monitor_trigger", "0"}, {"stream_count", "0"},
                  {"dir_scan_threads", "16"}, {"perf_mode", "2"}})
                ->get_header_value("Location"),
            edit);
  EXPECT_EQ(Send("/edit_command_performance?" + ids,
                 {{"buffer_size", "1048576"}, {"buffer_alignment", "512"}, {"copy_retry_count", "7"}, {"copy_retry_delay", ""}})
                ->get_header_value("Location"),
            "edit_command_advanced?" + ids);
  EXPECT_EQ(Send("/edit_command_misc?" + ids, {{"enable_sync_log", "on"}, {"sync_log_dir", "/logs/sync"}, {"enable_error_log", "yes"}})
                ->get_header_value("Location"),
            edit);
  EXPECT_EQ(Send("/edit_command_options?" + ids, {{"flags", "1"}, {"flags", "8388608"}})->status, 200);  // not listed
  WithCommand(id, [](DRX_SyncCommand* c) {
    c->SetCopyMetaData(0xFFFFFFFF);
    return 1;
  });
  EXPECT_EQ(Send("/edit_command_options?" + ids, {})->get_header_value("Location"), edit);

  WithCommand(id, [&](DRX_SyncCommand* c) {
    DRX_SyncPair* pair = nullptr;
    EXPECT_EQ(c->GetPairCount(), 1u);
    EXPECT_TRUE(c->GetFirstPair(&pair));
    EXPECT_EQ(pair->GetSyncMode(), 1u);
    EXPECT_EQ(pair->GetDest2Mode(), 0u);
    EXPECT_EQ(std::string(pair->GetDest2()), dst + "2");
    EXPECT_TRUE(c->GetTimeSync());
    EXPECT_EQ(c->GetTimeValue(), 10u);
    EXPECT_EQ(c->GetTimeUnits(), 1u);
    EXPECT_EQ(c->GetSchedTime()->Hour, 23);
    EXPECT_EQ(c->GetSchedTime()->Second, 59);
    EXPECT_EQ(c->GetMonitorThreshold(), 100u);
    EXPECT_EQ(c->GetStreamCount(), 1u);
    EXPECT_EQ(c->GetScanThreads(), 16u);
    EXPECT_EQ(c->GetPerfMode(), 2u);
    EXPECT_EQ(c->GetBufferSize(), 1048576u);
    EXPECT_EQ(c->GetMemoryAlignment(), 512u);
    EXPECT_EQ(c->GetCopyRetryCount(), 7u);
    EXPECT_TRUE(c->GetSaveSyncLog());
    EXPECT_STREQ(c->GetSyncLogDirectory(), "/logs/sync");
    EXPECT_FALSE(c->GetSaveErrorLog());  // only "on" ticks a box
    EXPECT_EQ(c->GetCopyMetaData(), 0u);  // no box ticked clears every flag
    return 1;
  });
  // Every change is saved at once.
  const std::string saved = SavedFile();
  EXPECT_EQ(Send("/edit_command_performance?" + ids, {{"copy_retry_count", "8"}})->status, 302);
  EXPECT_NE(SavedFile(), saved);
}

TEST_F(WebEditTest, ExcludedDirectoriesByPosition) {
  const u32 id = AddCommand("excl");
  const std::string ids = Ids(id);
  for (const char* dir : {"first", "second", "third"}) {
    ASSERT_EQ(Send("/add_exclude_dir?" + ids, {{"exclude_dir", dir}})->status, 302);
  }
  auto dirs = [&] {
    return WithCommand(id, [](DRX_SyncCommand* c) {
      std::vector<std::string> names;
      for (u32 i = 0; i < c->GetExcludeDirs()->GetFieldCount(); ++i) {
        DRX_Field* field = nullptr;
        c->GetExcludeDirs()->GetFieldByIndex(i, &field);
        names.emplace_back(field->GetName());
      }
      return names;
    });
  };
  // Editing one to another's text keeps both; deleting position 0 moves the rest up.
  EXPECT_EQ(Send("/edit_exclude_dir?" + ids + "&did=2", {{"exclude_dir", "first"}})->status, 302);
  EXPECT_EQ(dirs(), (std::vector<std::string>{"first", "second", "first"}));
  EXPECT_EQ(Send("/delete_exclude_dir?" + ids + "&did=0", {})->status, 302);
  EXPECT_EQ(dirs(), (std::vector<std::string>{"second", "first"}));
  EXPECT_TRUE(Has(Get("/edit_exclude_dirs?" + ids), "delete_exclude_dir?" + ids + "&did=1'"));
  EXPECT_TRUE(Has(Send("/delete_exclude_dir?" + ids + "&did=2", {}), "Invalid exclude directory ID - 2"));
  EXPECT_EQ(Send("/delete_exclude_dirs?" + ids, {})->get_header_value("Location"), "edit_exclude_dirs?" + ids);
  EXPECT_TRUE(dirs().empty());
}

TEST_F(WebEditTest, RulesAreEditedOnACopyUntilSaved) {
  const u32 id = AddCommand("ruled");
  const std::string ids = Ids(id);
  auto ruleCount = [&] {
    return WithCommand(id, [](DRX_SyncCommand* c) { return c->GetSearchRules()->GetRuleCount(); });
  };
  httplib::Result list = Get("/edit_command_rules?" + ids);
  ASSERT_TRUE(Has(list, "No file matching rules configured."));
  const std::string top = ValueAfter(list->body, "add_command_rule?" + ids + "&pid=");
  ASSERT_FALSE(top.empty());
  // Opening the add page adds a rule to the copy; its form names the new rule.
  httplib::Result add = Get("/add_command_rule?" + ids + "&pid=" + top);
  ASSERT_TRUE(Has(add, "Add File Matching Rule"));
  const std::string action = ValueAfter(add->body, "name='rule_form' method='POST' action='");
  const std::string rid = action.substr(action.find("&rid=") + 5);
  ASSERT_FALSE(rid.empty()) << add->body;
  EXPECT_TRUE(Has(Get("/edit_command_rules?" + ids + "&rid=" + top), "edit_command_rule?"));
  EXPECT_EQ(ruleCount(), 0u);

  // Refused: an unknown kind or a value the kind does not take; the rule stays a file name rule.
  EXPECT_TRUE(Has(Send("/" + action, {{"rule_type", "999"}}), "Invalid rule type - 999"));
  EXPECT_TRUE(Has(Send("/" + action, {{"rule_type", "7"}, {"rule_operator", "0"}, {"rule_value", "huge"}}),
                  "error_message"));
  EXPECT_TRUE(Has(Send("/" + action, {}), "cannot get rule type post data"));
  EXPECT_TRUE(Has(Get("/edit_command_rule?" + ids + "&pid=" + top + "&rid=" + rid), "<option value='1' selected>"));
  // Re-typed: the same id and place.
  EXPECT_EQ(Send("/" + action, {{"rule_type", "6"}, {"rule_operator", "0"}, {"rule_value", "txt"}})
                ->get_header_value("Location"),
            "edit_command_rules?" + ids + "&rid=" + top);
  EXPECT_TRUE(Has(Get("/edit_command_rule?" + ids + "&pid=" + top + "&rid=" + rid), "<option value='6' selected>"));
  EXPECT_EQ(ruleCount(), 0u);

  // Save on the top level writes the rules (and only them) into the command.
  WithCommand(id, [](DRX_SyncCommand* c) {
    c->SetStreamCount(4);
    return 1;
  });
  EXPECT_EQ(Send("/edit_command_rules?" + ids + "&rid=" + top, {{"rules_logic", "1"}})->get_header_value("Location"),
            "edit_command?" + ids);
  EXPECT_EQ(ruleCount(), 1u);
  EXPECT_EQ(WithCommand(id, [](DRX_SyncCommand* c) { return c->GetSearchRules()->GetRuleLogic(); }), DRX_LOGIC_AND);
  EXPECT_EQ(WithCommand(id, [](DRX_SyncCommand* c) { return c->GetStreamCount(); }), 4u);
  EXPECT_TRUE(Has(Send("/edit_command_rules?" + ids + "&rid=" + top, {{"rules_logic", "2"}}),
                  "Invalid value for the rules logic - 2"));

  // Deleting acts on the copy only, from a plain link.
  EXPECT_EQ(Get("/delete_command_rule?" + ids + "&rid=" + rid)->get_header_value("Location"),
            "edit_command_rules?" + ids + "&rid=" + top);
  EXPECT_EQ(ruleCount(), 1u);
  EXPECT_TRUE(Has(Get("/delete_command_rule?" + ids + "&rid=" + rid), "invalid rule ID - " + rid));
  EXPECT_TRUE(Has(Get("/delete_command_rule?" + ids + "&rid=" + top), "internal error"));
  EXPECT_TRUE(Has(Get("/edit_command_rules?" + Ids(999) + "&rid=0"), "Invalid temp command ID - 999"));
}

// A classification plug-in "Shapes" with a category whose name is markup, listed in the user
// options; and a rule added to the working copy of a new command.
class WebRuleChooserTest : public WebEditTest {
 protected:
  void SetUp() override {
    WebEditTest::SetUp();
    const std::string dir = controller_->GetConfig()->GetPluginsDir();
    std::filesystem::create_directories(dir);
    std::ofstream(dir + "/shapes.xml") << R"(<classification-plugin format="1"><module name="Shapes"/>)"
                                          R"(<group name="G" id="1"><class name="Documents" id="1">)"
                                          R"(<rules logic="OR"><rule type="6" op="EQ">TXT</rule></rules></class>)"
                                          R"(<class name="&lt;b&gt;Bold&amp;Co" id="2">)"
                                          R"(<rules logic="OR"><rule type="6" op="EQ">B</rule></rules></class>)"
                                          R"(</group></classification-plugin>)";
    {
      std::unique_lock<std::shared_mutex> lock(user_->GetConfigLock());
      auto* info = new DRX_ClsModuleInfo();
      info->SetModuleName("Shapes");
      info->SetFileName("shapes.xml");
      ASSERT_TRUE(user_->GetPluginList()->AddModule(info));
    }
    id_ = AddCommand("chosen");
    ids_ = Ids(id_);
    const std::string list = Get("/edit_command_rules?" + ids_)->body;
    top_ = ValueAfter(list, "add_command_rule?" + ids_ + "&pid=");
    const std::string add = Get("/add_command_rule?" + ids_ + "&pid=" + top_)->body;
    form_ = "/" + ValueAfter(add, "name='rule_form' method='POST' action='");
    rid_ = form_.substr(form_.find("&rid=") + 5);
    ASSERT_FALSE(top_.empty());
    ASSERT_FALSE(rid_.empty());
  }
  // The rule form posted with a chooser's step: the chooser answers.
  httplib::Result Choose(const char* type, const char* value, const char* mode) {
    return Send(form_, {{"rule_type", type}, {"rule_operator", "0"}, {"rule_value", value}, {"submit_mode", mode}});
  }
  std::string Chooser(const char* command) { return "/" + std::string(command) + "?" + ids_ + "&rid=" + rid_; }
  // The working copy's rule value as its edit page shows it.
  std::string RuleValue() {
    const std::string page = Get("/edit_command_rule?" + ids_ + "&pid=" + top_ + "&rid=" + rid_)->body;
    const size_t field = page.find("name='rule_value'");
    return field == std::string::npos ? std::string() : ValueAfter(page.substr(field), " value='");
  }
  size_t StoredRules() {
    return WithCommand(id_, [](DRX_SyncCommand* c) { return c->GetSearchRules()->GetRuleCount(); });
  }

  u32 id_ = 0;
  std::string ids_, top_, form_, rid_;
};

TEST_F(WebRuleChooserTest, CategoryIsChosenAmongThePluginsOffers) {
  httplib::Result page = Choose("14", "Shapes|Documents|Documents", "SELECT-CATEGORY");
  ASSERT_TRUE(Has(page, "Select File Category - chosen")) << (page ? page->body : "");
  EXPECT_TRUE(Has(page, "<option value='Shapes' selected>Shapes</option>"));
  EXPECT_TRUE(Has(page, "<option value='Documents' selected>Documents</option>"));
  EXPECT_TRUE(Has(page, "<option value='&lt;b&gt;Bold&amp;Co'>&lt;b&gt;Bold&amp;Co</option>"));
  EXPECT_FALSE(Has(page, "<b>Bold"));
  EXPECT_TRUE(Has(page, "action='rule_select_category?" + ids_ + "&rid=" + rid_ + "'"));
  const std::string back = "edit_command_rule?" + ids_ + "&pid=" + top_ + "&rid=" + rid_;

  // Refused choices and requests change nothing.
  const std::string before = RuleValue();
  ASSERT_EQ(before, "Shapes|Documents|Documents");
  const struct {
    const char* what;
    std::string path;
    httplib::Params form;
    std::string message;
  } kRefusals[] = {
      {"category not offered", Chooser("rule_select_category"), {{"plugin", "Shapes"}, {"category", "Nope"}},
       "Invalid file category - Nope"},
      {"no category", Chooser("rule_select_category"), {{"plugin", "Shapes"}}, "Invalid file category - "},
      {"plug-in not listed", Chooser("rule_select_category"), {{"plugin", "Other"}, {"category", "Documents"}},
       "Invalid classification plug-in - Other"},
      {"another kind's chooser", Chooser("rule_select_attributes"), {{"attr_HIDDEN", "1"}},
       "File Type rules take no file attributes."},
      {"no kind takes image tags", Chooser("rule_select_exif_tag"), {}, "File Type rules take no image tag."},
      {"unknown copy", "/rule_select_category?" + Ids(999) + "&rid=" + rid_, {},
       "DRX_SyncWebSrv::CommandRuleSelectCategory: Invalid command ID - 999"},
      {"unknown rule", "/rule_select_category?" + ids_ + "&rid=7.7", {},
       "DRX_SyncWebSrv::CommandRuleSelectCategory: Invalid rule ID - 7.7"},
  };
  for (const auto& refusal : kRefusals) {
    SCOPED_TRACE(refusal.what);
    EXPECT_TRUE(Has(Send(refusal.path, refusal.form), refusal.message));
  }
  EXPECT_TRUE(Has(Post(Chooser("rule_select_category"), {{"plugin", "Shapes"}, {"category", "Documents"}}),
                  "Cannot access the security token."));
  EXPECT_TRUE(Has(Get(Chooser("rule_select_exif_tag")), "File Type rules take no image tag."));
  EXPECT_EQ(RuleValue(), before);

  // A choice lands in the working copy and leads back to the rule; the command has it after Save.
  httplib::Result chosen = Send(Chooser("rule_select_category"), {{"plugin", "Shapes"}, {"category", "<b>Bold&Co"}});
  ASSERT_TRUE(chosen);
  EXPECT_EQ(chosen->get_header_value("Location"), back);
  EXPECT_EQ(RuleValue(), "Shapes|&lt;b&gt;Bold&amp;Co|&lt;b&gt;Bold&amp;Co");
  EXPECT_TRUE(Has(Get(Chooser("rule_select_category")), "<option value='&lt;b&gt;Bold&amp;Co' selected>"));
  // The rule form shows the button of its kind's chooser; the others wait hidden for a change of kind.
  httplib::Result form = Get("/" + back);
  EXPECT_TRUE(Has(form, "data-rule-type='14'><td></td><td><input type='button' value='Select Category'"));
  EXPECT_TRUE(Has(form, "data-rule-type='11' style='display: none;'>"));
  EXPECT_EQ(StoredRules(), 0u);
  Send("/edit_command_rules?" + ids_ + "&rid=" + top_, {{"rules_logic", "1"}});
  ASSERT_EQ(StoredRules(), 1u);
  EXPECT_EQ(WithCommand(id_, [](DRX_SyncCommand* c) {
              return c->GetSearchRules()->GetRuleList()->GetHead()->GetData()->GetValueText();
            }),
            "Shapes|<b>Bold&Co|<b>Bold&Co");
}

TEST_F(WebRuleChooserTest, AttributesAreChosenFromThePlatformTable) {
  // 0x8 has no name: not offered, and kept through a choice.
  httplib::Result page = Choose("11", "0x8 READONLY HIDDEN", "SELECT-ATTRIBUTES");
  ASSERT_TRUE(Has(page, "Select File Attributes - chosen")) << (page ? page->body : "");
  for (const char* name : {"READONLY", "HIDDEN", "SYSTEM", "DIRECTORY", "ARCHIVE", "COMPRESSED", "ENCRYPTED"}) {
    const bool set = std::string(name) == "READONLY" || std::string(name) == "HIDDEN";
    EXPECT_TRUE(Has(page, std::string("name='attr_") + name + "' value='1'" + (set ? " checked>" : ">"))) << name;
  }
  const struct {
    httplib::Params form;
    const char* message;
  } kRefusals[] = {
      {{{"attr_SYSTEM", "1"}, {"attr_BOGUS", "1"}}, "Invalid file attribute - attr_BOGUS"},
      {{{"attr_system", "1"}}, "Invalid file attribute - attr_system"},
      {{{"attr_SYSTEM", "on"}}, "Invalid file attribute - attr_SYSTEM"},
      {{}, "No file attribute is selected."},
  };
  for (const auto& refusal : kRefusals) {
    SCOPED_TRACE(refusal.message);
    EXPECT_TRUE(Has(Send(Chooser("rule_select_attributes"), refusal.form), refusal.message));
  }
  EXPECT_EQ(RuleValue(), "0xB");
  EXPECT_TRUE(Has(Send(Chooser("rule_select_category"), {{"plugin", "Shapes"}, {"category", "Documents"}}),
                  "File Attributes rules take no file category."));

  const std::string back = "edit_command_rule?" + ids_ + "&pid=" + top_ + "&rid=" + rid_;
  EXPECT_EQ(Send(Chooser("rule_select_attributes"), {{"attr_SYSTEM", "1"}, {"attr_HIDDEN", "1"}})
                ->get_header_value("Location"),
            back);
  EXPECT_EQ(RuleValue(), "0xE");
  EXPECT_EQ(StoredRules(), 0u);
}

TEST_F(WebRuleChooserTest, PluginCategoriesNeedNoSessionAndNameOnlyCategories) {
  httplib::Result answer = Get("/plugin_get_categories?plugin=Shapes");
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->get_header_value("Content-Type"), "text/xml");
  EXPECT_EQ(answer->body, "<categories><category name='Documents'/><category name='&lt;b&gt;Bold&amp;Co'/></categories>");
  EXPECT_EQ(Get("/plugin_get_categories?plugin=Nope")->body, "<categories></categories>");
  EXPECT_TRUE(Has(Get("/plugin_get_categories"), "<category name='Documents'/>"));
}

TEST_F(WebEditTest, DeletingCommands) {
  const u32 idle = AddCommand("idle");
  const u32 ran = AddCommand("ran");
  const u32 busy = AddCommand("busy", true);
  ASSERT_EQ(Get("/start_command?" + Ids(ran))->status, 302);
  ASSERT_TRUE(WaitState(ran, DRX_PROCESS_COMPLETED));
  ASSERT_EQ(Get("/start_command?" + Ids(busy))->status, 302);
  ASSERT_TRUE(WaitState(busy, DRX_PROCESS_RUNNING));

  // A running command is neither renamed nor deleted.
  for (const char* page : {"/rename_command?", "/delete_command?"}) {
    SCOPED_TRACE(page);
    EXPECT_TRUE(Has(Get(page + Ids(busy)), "busy - Command is Running<br>Stop the command and try again."));
    EXPECT_TRUE(Has(Send(page + Ids(busy), {{"command_name", "other"}}), "busy - Command is Running<br>"));
  }
  // One that never ran and one with a finished task both go, with their tasks.
  for (u32 id : {idle, ran}) {
    EXPECT_EQ(Send("/delete_command?" + Ids(id), {})->get_header_value("Location"), "status?sid=" + sid_);
    EXPECT_FALSE(user_->GetCommandList()->IsCommandExists(id));
  }
  EXPECT_FALSE(controller_->GetTaskManager()->ReadTask(ran, [](DRX_SyncTask*) {}));
  // Delete all stops the running one first.
  EXPECT_EQ(Send("/delete_all_commands?sid=" + sid_, {})->get_header_value("Location"), "status?sid=" + sid_);
  EXPECT_EQ(user_->GetCommandList()->GetCommandCount(), 0u);
  EXPECT_FALSE(controller_->GetTaskManager()->ReadTask(busy, [](DRX_SyncTask*) {}));
}

// Command ids start at 0: every page that takes a "cid" serves command 0 like any other. A
// missing "cid" is told as missing (not as "Invalid command ID - 0") and is never taken for
// command 0: its rule working copy stays as it was.
TEST_F(WebEditTest, CommandZeroIsACommandAndAMissingIdIsMissing) {
  ASSERT_EQ(AddCommand("zero"), 0u);
  const std::string zero = Ids(0);
  const std::string top = ValueAfter(Get("/edit_command_rules?" + zero)->body, "add_command_rule?" + zero + "&pid=");
  ASSERT_FALSE(top.empty());
  const std::pair<const char*, std::string> kPages[] = {
      {"command", ""},
      {"stop_command", ""},
      {"sync_errors", ""},
      {"save_sync_errors", ""},
      {"sync_history", ""},
      {"edit_command", ""},
      {"edit_command_advanced", ""},
      {"edit_command_performance", ""},
      {"edit_command_options", ""},
      {"edit_command_misc", ""},
      {"edit_exclude_dirs", ""},
      {"add_exclude_dir", ""},
      {"rename_command", ""},
      {"delete_command", ""},
      {"add_command_rule", "&pid=" + top},
      {"edit_command_rules", "&rid=" + top},
      {"edit_command_rules", ""},
  };
  for (const auto& [page, extra] : kPages) {
    SCOPED_TRACE(page + extra);
    EXPECT_TRUE(Has(Get("/" + std::string(page) + "?sid=" + sid_ + extra), "Command ID is missing."));
  }
  // The rule page without "cid" added nothing to command 0's working copy.
  EXPECT_TRUE(Has(Get("/edit_command_rules?" + zero + "&rid=" + top), "No file matching rules configured."));
  for (const auto& [page, extra] : kPages) {
    SCOPED_TRACE(page + extra);
    httplib::Result result = Get("/" + std::string(page) + "?" + zero + extra);
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->status == 200 || result->status == 302) << result->status;
    EXPECT_FALSE(Has(result, "ommand ID")) << result->body;
  }
  EXPECT_TRUE(Has(Get("/command_status?cid=0"), "<command cid='0'"));
  EXPECT_EQ(Get("/start_command?" + zero)->get_header_value("Location"), "command?" + zero);
  EXPECT_TRUE(WaitState(0, DRX_PROCESS_COMPLETED));
  EXPECT_TRUE(Has(Get("/command?sid=" + sid_ + "&cid=x0"), "Invalid command ID - x0"));
}

TEST_F(WebEditTest, HostileNamesAreEscapedInEveryForm) {
  const std::string hostile = "a<script>x<b>&\"'";
  const u32 id = AddCommand(hostile);
  const std::string ids = Ids(id);
  ASSERT_EQ(Send("/add_exclude_dir?" + ids, {{"exclude_dir", "<script>d</script>'"}})->status, 302);
  ASSERT_EQ(Send("/edit_command_misc?" + ids, {{"execute_pre_sync_action", "on"}, {"pre_sync_action", "'><script>p</script>"}})
                ->status,
            302);
  const std::string pages[] = {
      "/rename_command?" + ids, "/delete_command?" + ids, "/edit_exclude_dirs?" + ids,
      "/edit_exclude_dir?" + ids + "&did=0", "/edit_command_misc?" + ids,
  };
  for (const std::string& page : pages) {
    SCOPED_TRACE(page);
    httplib::Result result = Get(page);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->body.find("<script>"), std::string::npos) << result->body;
    EXPECT_TRUE(Has(result, "&lt;script&gt;")) << result->body;
  }
  httplib::Result duplicate = Send("/add_command?sid=" + sid_, {{"command_name", hostile}});
  EXPECT_TRUE(Has(duplicate, "a&lt;script&gt;x&lt;b&gt;&amp;"));
  EXPECT_EQ(duplicate->body.find("<script>"), std::string::npos);
}

}  // namespace
