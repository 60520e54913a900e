// The web interface against a real HTTP client: the controller runs in this process on free
// loopback ports with the web interface enabled; cpp-httplib's client asks it. The URL
// table, logins and sessions, resources and downloads, escaping and the status, run control
// and tool pages.

#include <gtest/gtest.h>
#include <httplib.h>
#include <pugixml.hpp>
#include <sys/stat.h>
#include <unistd.h>

#include <cinttypes>
#include <filesystem>
#include <fstream>
#include <shared_mutex>
#include <string>

#include "corvans/corvansctrl.h"
#include "corvans/tests/server_fixture.h"
#include "corvans/tests/web_fixture.h"
#include "corvans/websrv.h"
#include "libbase/drx_report.h"
#include "libbase/testing/net_test_util.h"
#include "libbase/testing/report_capture.h"
#include "libcore/config/syncconfiguser.h"
#include "libcore/protocol/login.h"
#include "libkrl/krl_debuglog.h"

namespace {

using namespace drx_web_test;

TEST_F(WebTest, UrlTableOrderAndSessionFlags) {
  struct Row {
    const char* name;
    bool sid;
  };
  const Row kTable[] = {
      {"status", true}, {"commands", false}, {"login", false}, {"command", true}, {"command_status", false},
      {"sync_errors", true}, {"save_sync_errors", true}, {"sync_history", true}, {"view_statistics", true},
      {"save_statistics", true}, {"start_command", true}, {"stop_command", true}, {"start_all_commands", true},
      {"stop_all_commands", true}, {"add_command", true}, {"edit_command", true}, {"edit_command_advanced", true},
      {"edit_command_performance", true}, {"edit_command_options", true}, {"edit_command_misc", true},
      {"edit_exclude_dirs", true}, {"add_exclude_dir", true}, {"edit_exclude_dir", true},
      {"delete_exclude_dir", true}, {"delete_exclude_dirs", true}, {"rename_command", true},
      {"delete_command", true}, {"delete_all_commands", true}, {"edit_command_rules", true},
      {"add_command_rule", true}, {"edit_command_rule", true}, {"delete_command_rule", true},
      {"rule_select_category", true}, {"plugin_get_categories", false}, {"rule_select_attributes", true},
      {"rule_select_exif_tag", true}, {"settings", true}, {"backup_configuration", true},
      {"restore_configuration", true}, {"server_options", true}, {"setup_ports", true}, {"setup_login", true},
      {"setup_smtp", true}, {"test_smtp", true}, {"restart_server", true}, {"message_console", true},
      {"save_message_log", true}, {"clear_message_log", true}, {"help", true}, {"about", true},
      {"set_oem_info", true}, {"logout", true},
  };
  const auto& commands = web_->GetUrlCommands();
  ASSERT_EQ(commands.size(), std::size(kTable));
  for (size_t i = 0; i < commands.size(); ++i) {
    SCOPED_TRACE(kTable[i].name);
    EXPECT_STREQ(commands[i].name, kTable[i].name);
    EXPECT_EQ(commands[i].needsSession, kTable[i].sid ? 1u : 0u);
    EXPECT_EQ(Has(Get(std::string("/") + kTable[i].name), "Session ID is missing."), kTable[i].sid);
  }
  // The segment is lower-cased; a wrong id is refused; unknown commands are not answered.
  EXPECT_TRUE(Has(Get("/STATUS"), "Session ID is missing."));
  EXPECT_TRUE(Has(Get("/status?sid=0123456789abcdef0123456789abcdef"), "Session ID is invalid."));
  EXPECT_EQ(Get("/nonesuch")->status, 404);
  EXPECT_EQ(Get(std::string("/x") + std::string(300, 'a'))->status, 404);
  EXPECT_TRUE(Has(Get("/?sid=1"), "Invalid HTTP Request"));
  // Pairs with an empty name or value are dropped.
  EXPECT_TRUE(Has(Get("/status?sid="), "Session ID is missing."));
  const std::string sid = Login();
  EXPECT_TRUE(Has(Get("/settings?sid=" + sid), "This page is not available in this build."));
}

TEST_F(WebTest, LoginRefusalsAndSession) {
  struct Case {
    const char* what;
    httplib::Params form;
    const char* message;
  };
  const std::string token = TokenOf("/login");
  ASSERT_EQ(token.size(), 64u);
  const Case kCases[] = {
      {"no token", {{"username", kUser}, {"password", kPassword}}, "Cannot access the security token."},
      {"bad token", {{"token", std::string(64, 'a')}, {"username", kUser}, {"password", kPassword}},
       "The security token is invalid."},
      {"no user", {{"token", token}, {"password", kPassword}}, "User name is missing."},
      {"no password", {{"token", token}, {"username", kUser}, {"password", ""}}, "Password is missing."},
      {"wrong password", {{"token", token}, {"username", kUser}, {"password", "nope"}},
       "The specified user name and/or password is incorrect."},
      {"user in other case", {{"token", token}, {"username", "WebAdmin"}, {"password", kPassword}},
       "The specified user name and/or password is incorrect."},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    httplib::Result result = Post("/login", c.form);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 200);
    EXPECT_TRUE(Has(result, c.message));
  }

  httplib::Result result = PostLogin(kUser, kPassword);
  ASSERT_TRUE(result);
  ASSERT_EQ(result->status, 302);
  const std::string location = result->get_header_value("Location");
  ASSERT_EQ(location.rfind("status?sid=", 0), 0u) << location;
  const std::string sid = location.substr(11);
  ASSERT_EQ(sid.size(), 32u);
  EXPECT_EQ(sid.find_first_not_of("0123456789abcdef"), std::string::npos);

  httplib::Result status = Get("/status?sid=" + sid);
  EXPECT_TRUE(Has(status, "logout?sid=" + sid));
  EXPECT_EQ(status->get_header_value("Referrer-Policy"), "no-referrer");
  EXPECT_EQ(status->get_header_value("Cache-Control"), "no-store");
  // A second browser gets its own session; logging one out leaves the other.
  const std::string other = Login();
  ASSERT_NE(other, sid);
  EXPECT_EQ(Get("/logout?sid=" + sid)->status, 302);
  EXPECT_TRUE(Has(Get("/status?sid=" + sid), "Session ID is invalid."));
  EXPECT_TRUE(Has(Get("/status?sid=" + other), "Status</div>"));
}

TEST_F(WebTest, SessionsEndAtMidnightAndOnPasswordChange) {
  time_t now = std::time(nullptr);
  struct tm local {};
  localtime_r(&now, &local);
  local.tm_hour = 23;
  local.tm_min = 59;
  local.tm_sec = 58;
  const time_t beforeMidnight = std::mktime(&local);
  time_t clock = beforeMidnight;
  web_->GetSessions()->SetClock([&clock] { return clock; });

  const std::string sid = Login();
  ASSERT_FALSE(sid.empty());
  EXPECT_FALSE(Has(Get("/status?sid=" + sid), "Session ID"));
  clock = beforeMidnight + 4;  // 00:00:02 of the next day
  EXPECT_TRUE(Has(Get("/status?sid=" + sid), "Session ID is invalid."));
  const std::string today = Login();
  EXPECT_FALSE(Has(Get("/status?sid=" + today), "Session ID"));

  {
    std::unique_lock<std::shared_mutex> lock(user_->GetConfigLock());
    user_->SetServerPassword("another-Passw0rd");
  }
  EXPECT_TRUE(Has(Get("/status?sid=" + today), "Session ID is invalid."));
  EXPECT_EQ(web_->GetSessions()->Count(), 0u);
  web_->GetSessions()->SetClock(nullptr);
}

// The built-in password only from this machine (the check sees the client's address).
TEST_F(WebTest, DefaultPasswordOnlyFromLoopback) {
  {
    std::unique_lock<std::shared_mutex> lock(user_->GetConfigLock());
    user_->SetServerPassword(DRX_GetDefaultServerPassword());
  }
  for (const char* address : {"192.0.2.7", "127.0.0.1"}) {
    SCOPED_TRACE(address);
    DRX_HttpRequest request;
    request.method = DRX_HTTP_POST;
    request.url = "/login";
    request.remoteAddress = address;
    std::string token;
    ASSERT_TRUE(web_->BuildPostToken(request, "", &token));
    request.form.AddField("token", token);
    request.form.AddField("username", kUser);
    request.form.AddField("password", DRX_GetDefaultServerPassword());
    DRX_HttpResponse response;
    ASSERT_EQ(web_->ProcessRequest(&request, &response), 1);
    const bool remote = std::string(address) != "127.0.0.1";
    EXPECT_EQ(response.page.GetContent().find("Change the server password") != std::string::npos, remote);
    EXPECT_EQ(response.page.GetRedirect().rfind("status?sid=", 0) == 0, !remote);
  }
}

TEST_F(WebTest, ResourcesReportsAndDownloadsStayInTheirDirectories) {
  std::ofstream(httpd_ + "/corvantile.css") << "body {}";
  std::ofstream(httpd_ + "/UPPER.CSS") << "p {}";
  std::ofstream(httpd_ + "/noext") << "x";
  std::ofstream(httpd_ + "/notes.txt") << "notes";
  const std::string outside = root_.Scratch("outside") + "/secret.css";
  std::ofstream(outside) << "secret";
  ASSERT_EQ(symlink(outside.c_str(), (httpd_ + "/link.css").c_str()), 0);
  const std::string reports = user_->GetReportsDirectory();
  std::filesystem::create_directories(reports);
  std::ofstream(reports + "/run.html") << "<p>report</p>";
  const std::string sid = Login();

  struct Case {
    std::string path;
    int status;
    const char* body;  // expected in the answer
  };
  const Case kCases[] = {
      {"/resources/corvantile.css", 200, "body {}"},
      {"/resources/UPPER.CSS", 200, "p {}"},
      {"/resources/", 200, "Invalid HTTP Resource Name"},
      {"/resources/nothere.css", 200, "Resource does not exist"},
      {"/resources/noext", 404, ""},
      {"/resources/../corvan.tdx", 200, "Resource does not exist"},
      {"/resources/%2e%2e/corvan.tdx", 200, "Resource does not exist"},
      {"/resources/..%2fcorvan.tdx", 200, "Resource does not exist"},
      {"/resources/%2E%2E%2Foutside%2Fsecret.css", 200, "Resource does not exist"},
      {"/resources/..", 200, "Resource does not exist"},
      {"/resources/link.css", 200, "Resource does not exist"},
      {"/resources/notes.txt", 200, "Session ID is missing."},
      {"/resources/notes.txt?sid=" + sid, 200, "notes"},
      {"/reports/run.html", 200, "Session ID is missing."},
      {"/reports/run.html?sid=" + sid, 200, "<p>report</p>"},
      {"/reports/../corvan.tdx?sid=" + sid, 200, "Report file does not exist"},
      {"/reports/%2e%2e%2fcorvan.tdx?sid=" + sid, 200, "Report file does not exist"},
      {"/downloads/..%2fcorvan.tdx?sid=" + sid, 200, "Resource does not exist"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.path);
    httplib::Result result = Get(c.path);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, c.status);
    EXPECT_TRUE(Has(result, c.body));
    EXPECT_FALSE(Has(result, "secret"));
  }
  EXPECT_EQ(Get("/resources/UPPER.CSS")->get_header_value("Content-Type"), "text/css");
  EXPECT_NE(Get("/resources/notes.txt?sid=" + sid)->get_header_value("Content-Disposition").find("attachment"),
            std::string::npos);
}

TEST_F(WebTest, HostileNamesAreEscaped) {
  const std::string hostile = "a<script>x<b>&\"'";
  const u32 id = AddCommand(hostile);
  const std::string sid = Login();

  httplib::Result xml = Get("/commands");
  ASSERT_TRUE(xml);
  EXPECT_EQ(xml->get_header_value("Content-Type"), "text/xml");
  pugi::xml_document document;
  ASSERT_TRUE(document.load_string(xml->body.c_str())) << xml->body;
  pugi::xml_node commands = document.child("commands");
  EXPECT_EQ(commands.attribute("ccount").as_uint(), 1u);
  EXPECT_EQ(commands.child("command").attribute("name").as_string(), hostile);
  EXPECT_EQ(commands.child("command").attribute("id").as_uint(), id);
  EXPECT_STREQ(commands.child("command").child_value(), "Idle");

  for (const std::string& path : {"/status?sid=" + sid, "/command?sid=" + sid + "&cid=" + std::to_string(id)}) {
    SCOPED_TRACE(path);
    httplib::Result page = Get(path);
    ASSERT_TRUE(page);
    EXPECT_FALSE(Has(page, "<script>x")) << page->body;
    EXPECT_TRUE(Has(page, "a&lt;script&gt;x"));
  }
  // A hostile session id is not reflected either.
  EXPECT_FALSE(Has(Get("/status?sid=%27%3E%3Cscript%3E"), "<script>"));
}

TEST_F(WebTest, StatusPages) {
  // Without commands: the information box and an empty list.
  httplib::Result empty = Get("/commands");
  EXPECT_TRUE(Has(empty, "ccount='0' cstatus='"));
  EXPECT_TRUE(empty->body.ends_with("'></commands>")) << empty->body;
  EXPECT_TRUE(Has(Get("/"), "No file synchronization commands configured."));

  const u32 one = AddCommand("one");
  const u32 two = AddCommand("two");
  const u32 three = AddCommand("three");
  const std::string sid = Login();

  httplib::Result anonymous = Get("/");
  EXPECT_TRUE(Has(anonymous, "sid='NA'"));
  EXPECT_TRUE(Has(anonymous, "value='Login'"));
  EXPECT_FALSE(Has(anonymous, "ctrl_"));
  EXPECT_FALSE(Has(anonymous, "href='command?"));

  httplib::Result status = Get("/status?sid=" + sid);
  EXPECT_TRUE(Has(status, "sid='" + sid + "'"));
  EXPECT_TRUE(Has(status, DRX_Format("<tr cid='%" PRIu32 "' class='fr'>", one)));
  EXPECT_TRUE(Has(status, DRX_Format("<tr cid='%" PRIu32 "' class='nr'>", two)));
  EXPECT_TRUE(Has(status, DRX_Format("<tr cid='%" PRIu32 "' class='lr'>", three)));
  EXPECT_TRUE(Has(status, DRX_Format("id='ctrl_%" PRIu32 "' title='Start/Stop Command' href='start_command?sid=%s&cid=%" PRIu32 "'", one, sid.c_str(), one)));
  EXPECT_TRUE(Has(status, "value='Start All'"));

  httplib::Result page = Get(DRX_Format("/command?sid=%s&cid=%" PRIu32, sid.c_str(), two));
  EXPECT_TRUE(Has(page, "<tr><td>Total:</td><td>NA</td></tr>"));
  EXPECT_TRUE(Has(page, "<tr><td>Sync:</td><td>NA</td></tr>"));
  EXPECT_TRUE(Has(page, "corvantile_64px.png"));
  EXPECT_TRUE(Has(Get("/command?sid=" + sid + "&cid=999"), "Invalid command ID - 999"));
  EXPECT_TRUE(Has(Get("/command?sid=" + sid), "Invalid command ID - 0"));

  httplib::Result one_xml = Get(DRX_Format("/command_status?cid=%" PRIu32, one));
  pugi::xml_document document;
  ASSERT_TRUE(document.load_string(one_xml->body.c_str()));
  EXPECT_EQ(document.child("command").attribute("cid").as_uint(), one);
  EXPECT_STREQ(document.child("command").attribute("data").as_string(), "NA") << one_xml->body;
  EXPECT_EQ(Get("/command_status?cid=999")->status, 404);
}

TEST_F(WebTest, StartAndStopPages) {
  const u32 id = AddCommand("long", true);
  const std::string sid = Login();
  const std::string ids = DRX_Format("sid=%s&cid=%" PRIu32, sid.c_str(), id);

  // Stop of an idle command goes back to the list; start acts on a plain link.
  EXPECT_EQ(Get("/stop_command?" + ids)->get_header_value("Location"), "status?sid=" + sid);
  httplib::Result started = Get("/start_command?" + ids);
  ASSERT_TRUE(started);
  EXPECT_EQ(started->get_header_value("Location"), "command?" + ids);
  ASSERT_TRUE(WaitState(id, DRX_PROCESS_RUNNING));
  // Already running: redirected without a second request.
  EXPECT_EQ(Get("/start_command?" + ids)->get_header_value("Location"), "command?" + ids);
  EXPECT_TRUE(Has(Get("/status?sid=" + sid), "href='stop_command?" + ids + "'"));
  EXPECT_TRUE(Has(Get("/commands"), ">Active</command>"));

  struct Case {
    const char* what;
    httplib::Params form;
    const char* message;
  };
  const std::string token = TokenOf("/stop_command?" + ids);
  EXPECT_TRUE(Has(Get("/stop_command?" + ids), "<b>long</b> - Operation In Progress"));
  const Case kRefusals[] = {
      {"no token", {}, "Cannot access the security token."},
      {"other session's token", {{"token", std::string(64, '0')}}, "The security token is invalid."},
  };
  for (const Case& c : kRefusals) {
    SCOPED_TRACE(c.what);
    EXPECT_TRUE(Has(Post("/stop_command?" + ids, c.form), c.message));
  }
  EXPECT_EQ(controller_->GetTaskManager()->GetTaskState(id), DRX_PROCESS_RUNNING);
  httplib::Result stopped = Post("/stop_command?" + ids, {{"token", token}});
  EXPECT_EQ(stopped->get_header_value("Location"), "status?sid=" + sid);
  EXPECT_NE(controller_->GetTaskManager()->GetTaskState(id), DRX_PROCESS_RUNNING);

  // Start all and stop all ask first, then act on the posted token.
  EXPECT_TRUE(Has(Get("/start_all_commands?sid=" + sid), "Are you sure you would like to start all commands?"));
  EXPECT_TRUE(Has(Post("/start_all_commands?sid=" + sid, {}), "Cannot access the security token."));
  EXPECT_EQ(Post("/start_all_commands?sid=" + sid, {{"token", TokenOf("/start_all_commands?sid=" + sid)}})
                ->get_header_value("Location"),
            "status?sid=" + sid);
  ASSERT_TRUE(WaitState(id, DRX_PROCESS_RUNNING));
  EXPECT_TRUE(Has(Get("/stop_all_commands?sid=" + sid), "All running commands will be canceled."));
  EXPECT_EQ(Post("/stop_all_commands?sid=" + sid, {{"token", TokenOf("/stop_all_commands?sid=" + sid)}})
                ->get_header_value("Location"),
            "status?sid=" + sid);
  EXPECT_NE(controller_->GetTaskManager()->GetTaskState(id), DRX_PROCESS_RUNNING);
  EXPECT_TRUE(Has(Get("/start_command?sid=" + sid + "&cid=999"), "Invalid command ID - 999"));
}

TEST_F(WebTest, ToolPages) {
  const std::string sid = Login();
  // In this process reports do not reach the server's log (the entry connects the two).
  controller_->GetDebugLog()->AddMessage(DRX_LEVEL_ERROR, "test", "a <b>bad</b> thing");
  httplib::Result console = Get("/message_console?sid=" + sid);
  EXPECT_TRUE(Has(console, "Message Console</div>"));
  EXPECT_TRUE(Has(console, "a &lt;b&gt;bad&lt;/b&gt; thing"));
  EXPECT_TRUE(Has(console, "class='menu_errors' href='message_console?sid=" + sid + "'"));

  // The saved log is a private file offered only with the session.
  httplib::Result saved = Get("/save_message_log?sid=" + sid);
  const std::string link = ValueAfter(saved->body, "file: <a href='");
  ASSERT_EQ(link, "downloads/corvantile_message_log.txt?sid=" + sid) << saved->body;
  EXPECT_TRUE(Has(Get("/" + link), "a <b>bad</b> thing"));
  EXPECT_TRUE(Has(Get("/downloads/corvantile_message_log.txt"), "Session ID is missing."));
  struct stat info {};
  ASSERT_EQ(stat((std::string(controller_->GetConfig()->GetRootDir()) + "/web-downloads/corvantile_message_log.txt").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  DRX_ReportCapture reports;
  EXPECT_EQ(Get("/clear_message_log?sid=" + sid)->get_header_value("Location"), "status?sid=" + sid);
  EXPECT_EQ(controller_->GetDebugLog()->GetMessageCount(), 0u);
  EXPECT_TRUE(reports.Has(DRX_LEVEL_INFO, "Clear server message log"));

  EXPECT_TRUE(Has(Get("/help?sid=" + sid), "/server_overview.html' target=\"_blank\">Corvantile Server Overview</a>"));

  // OEM information: only posted fields change; addresses must be http or https.
  EXPECT_FALSE(Has(Get("/about?sid=" + sid), "Vendor:"));
  const std::string oem = "/set_oem_info?sid=" + sid;
  EXPECT_TRUE(Has(Post(oem, {{"token", TokenOf(oem)}, {"oem_vendor_url", "javascript:alert(1)"}}),
                  "Only http and https addresses are accepted."));
  EXPECT_EQ(Post(oem, {{"token", TokenOf(oem)}, {"oem_vendor_name", "Acme <Sync>"}})->get_header_value("Location"),
            "about?sid=" + sid);
  EXPECT_STREQ(controller_->GetConfig()->GetOemVendorUrl(), "");
  httplib::Result about = Get("/about?sid=" + sid);
  EXPECT_TRUE(Has(about, "<td>Vendor:</td><td>Acme &lt;Sync&gt;</td>"));
  EXPECT_EQ(Post(oem, {{"token", TokenOf(oem)}, {"oem_vendor_url", "https://acme.example/"}})->status, 302);
  EXPECT_TRUE(Has(Get("/about?sid=" + sid), "<a class='nf' href='https://acme.example/'>Acme &lt;Sync&gt;</a>"));
  EXPECT_STREQ(controller_->GetConfig()->GetOemVendorName(), "Acme <Sync>");
}

// The controller's start and stop of the web interface on request.
TEST_F(WebTest, StopAndStartRequests) {
  controller_->WebStopRequest = 1;
  for (int i = 0; i < 3000 && controller_->GetWebServer() != nullptr; ++i) usleep(10000);
  EXPECT_EQ(controller_->GetWebServer(), nullptr);
  EXPECT_FALSE(Get("/commands"));
  controller_->WebStartRequest = 1;
  for (int i = 0; i < 3000 && controller_->GetWebServer() == nullptr; ++i) usleep(10000);
  ASSERT_NE(controller_->GetWebServer(), nullptr);
  EXPECT_TRUE(Has(Get("/commands"), "<commands"));
}

}  // namespace

namespace {

// With "WebUseTls" the interface speaks HTTPS with the server's certificate, and plain HTTP no
// longer reaches it.
TEST_F(WebTest, TlsOnRequest) {
  {
    std::unique_lock<std::shared_mutex> lock(user_->GetConfigLock());
    user_->GetAdvancedOptions()->AddField("WebUseTls", 1);
  }
  controller_->WebStartRequest = 1;
  httplib::SSLClient tls("127.0.0.1", web_port_);
  tls.enable_server_certificate_verification(false);
  bool answered = false;
  for (int i = 0; i < 300 && !answered; ++i) {
    answered = Has(tls.Get("/commands"), "<commands");
    if (!answered) usleep(100000);
  }
  EXPECT_TRUE(answered);
  EXPECT_FALSE(Has(Get("/commands"), "<commands"));
}

}  // namespace
