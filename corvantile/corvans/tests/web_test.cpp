// The web interface against a real HTTP client: the controller runs in this process on free
// loopback ports with the web interface enabled; cpp-httplib's client asks it. The URL
// table, logins and sessions, resources and downloads, escaping and the status, run control
// and tool pages.

#include <gtest/gtest.h>
#include <httplib.h>
#include <pugixml.hpp>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cinttypes>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <shared_mutex>
#include <string>

#include "corvans/corvansctrl.h"
#include "corvans/testing/server_fixture.h"
#include "corvans/tests/web_fixture.h"
#include "corvans/web/websrv.h"
#include "libbase/drx_report.h"
#include "libbase/testing/net_test_util.h"
#include "libbase/testing/process_test_util.h"
#include "libbase/testing/report_capture.h"
#include "libbase/testing/smtp_test_util.h"
#include "libcore/command/syncpair.h"
#include "libcore/config/syncconfiguser.h"
#include "libcore/config/userconfigfile.h"
#include "libcore/history/history.h"
#include "libcore/history/historytask.h"
#include "libbase/drx_time.h"
#include "libcore/protocol/login.h"
#include "libkrl/krl_debuglog.h"
#include "libkrl/krl_options_table.h"

namespace {

using namespace drx_web_test;

// Each row is checked twice: against the name and flag in the server's own table, and against the
// answer to a real request without a session. A command whose flag says it needs a session but
// which answers without one fails on the second check. A new command has to be added to kTable at
// the same position as in the server's table.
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
  // This has to stop the test on a mismatch: the loop runs over the server's table and uses the
  // same index for kTable, so a longer server table would read past the end of the array.
  ASSERT_EQ(commands.size(), std::size(kTable));
  for (size_t i = 0; i < commands.size(); ++i) {
    SCOPED_TRACE(kTable[i].name);
    EXPECT_STREQ(commands[i].name, kTable[i].name);
    EXPECT_EQ(commands[i].needsSession, kTable[i].sid ? 1u : 0u);
    // Both directions are checked: a row with sid true must be refused with this text, and a row
    // with sid false must not contain it, whatever else it answers when its other parameters are
    // missing.
    EXPECT_EQ(Has(Get(std::string("/") + kTable[i].name), "Session ID is missing."), kTable[i].sid);
  }
  // The segment is lower-cased; a wrong id is refused; unknown commands are not answered.
  EXPECT_TRUE(Has(Get("/STATUS"), "Session ID is missing."));
  // The id has the form of a real one, 32 lower-case hex digits, so the answer shows that an
  // unknown id is told apart from a missing one.
  EXPECT_TRUE(Has(Get("/status?sid=0123456789abcdef0123456789abcdef"), "Session ID is invalid."));
  EXPECT_EQ(Get("/nonesuch")->status, 404);
  // The segment is 301 characters long, far beyond the names in the table, and must end in the
  // same plain 404 as a short unknown name.
  EXPECT_EQ(Get(std::string("/x") + std::string(300, 'a'))->status, 404);
  EXPECT_TRUE(Has(Get("/?sid=1"), "Invalid HTTP Request"));
  // Pairs with an empty name or value are dropped.
  EXPECT_TRUE(Has(Get("/status?sid="), "Session ID is missing."));
}

TEST_F(WebTest, LoginRefusalsAndSession) {
  struct Case {
    const char* what;
    httplib::Params form;
    const char* message;
  };
  // One token serves the four cases that carry it, one after another, so the test also expects a
  // refused login to leave the token usable. The post that succeeds further down fetches its own
  // through PostLogin.
  const std::string token = TokenOf("/login");
  ASSERT_EQ(token.size(), 64u);
  // The first two cases carry the right name and password and are still refused, so the token is
  // required in addition to the account. The last case shows that the user name is compared with
  // its case. A refusal is an ordinary page with status 200 and a message; a redirect stands for
  // success.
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
    EXPECT_TRUE(Has(result, c.message)) << result->body;
  }

  httplib::Result result = PostLogin(kUser, kPassword);
  ASSERT_TRUE(result);
  ASSERT_EQ(result->status, 302);
  const std::string location = result->get_header_value("Location");
  // rfind with position 0 tests for a prefix: it can match at the start or not at all.
  // "status?sid=" is 11 characters long, so the rest of the address from index 11 is the session
  // id.
  ASSERT_EQ(location.rfind("status?sid=", 0), 0u) << location;
  const std::string sid = location.substr(11);
  ASSERT_EQ(sid.size(), 32u);
  EXPECT_EQ(sid.find_first_not_of("0123456789abcdef"), std::string::npos);

  httplib::Result status = Get("/status?sid=" + sid);
  EXPECT_TRUE(Has(status, "logout?sid=" + sid));
  // The session id travels in the address, so the page must not hand that address to other sites
  // as a referrer, and no-store keeps the browser from storing a copy of a page that belongs to a
  // login.
  EXPECT_EQ(status->get_header_value("Referrer-Policy"), "same-origin");
  EXPECT_EQ(status->get_header_value("Cache-Control"), "no-store");
  // A second browser gets its own session; logging one out leaves the other.
  const std::string other = Login();
  // A failed Login returns an empty string, which also differs from sid. The check at the end,
  // where the status page must open with this id, is what proves that the second login worked.
  ASSERT_NE(other, sid);
  EXPECT_EQ(Get("/logout?sid=" + sid)->status, 302);
  EXPECT_TRUE(Has(Get("/status?sid=" + sid), "Session ID is invalid."));
  EXPECT_TRUE(Has(Get("/status?sid=" + other), "Status</div>"));
}

// The session store reads its time through a function that returns the local variable clock, so
// the test crosses midnight by assigning to it instead of waiting. The second half changes the
// password directly in the configuration, without the login page, and expects the open session to
// end all the same.
TEST_F(WebTest, SessionsEndAtMidnightAndOnPasswordChange) {
  time_t now = std::time(nullptr);
  struct tm local {};
  localtime_r(&now, &local);
  // 23:59:58 of the current day in local time; mktime turns it back into a time_t. Four seconds
  // later it is 00:00:02 of the next day. The session is then just four seconds old, so it can end
  // because of the date and not because of its age.
  local.tm_hour = 23;
  local.tm_min = 59;
  local.tm_sec = 58;
  const time_t beforeMidnight = std::mktime(&local);
  time_t clock = beforeMidnight;
  web_->GetSessions()->SetClock([&clock] { return clock; });

  const std::string sid = Login();
  ASSERT_FALSE(sid.empty());
  // "Session ID" begins both refusals, the missing and the invalid one, so a single check rules
  // out both.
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
  // The refused session is also removed from the store, not just turned away. The session from
  // before midnight must be gone as well, or the count would not reach zero.
  EXPECT_EQ(web_->GetSessions()->Count(), 0u);
  // The function given to SetClock refers to a local variable of this test, while the controller
  // lives on until TearDown. Without this line the session store would be left with a reference to
  // a variable that no longer exists.
  web_->GetSessions()->SetClock(nullptr);
}

// The built-in password only from an administrator on this machine: the check sees the
// client's address and the local identity its connection was accepted with.
TEST_F(WebTest, DefaultPasswordOnlyFromAnAdministratorOnThisMachine) {
  {
    std::unique_lock<std::shared_mutex> lock(user_->GetConfigLock());
    user_->SetServerPassword(DRX_GetDefaultServerPassword());
  }
  // Each condition fails on its own in one row: the first has root's identity but a remote
  // address, the second has a local address but no identity, and the third has both but an
  // ordinary uid. Just the last two, root over IPv4 and IPv6 loopback, may log in.
  const struct {
    const char* address;
    int identified;
    u32 uid;
    bool accepted;
  } cases[] = {
      {"192.0.2.7", 1, 0, false},   // another machine
      {"127.0.0.1", 0, 0, false},   // no identity (as long as the HTTP server does not tell)
      {"127.0.0.1", 1, 65534, false},
      {"127.0.0.1", 1, 0, true},    // root
      {"::1", 1, 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.address) + " uid " + std::to_string(c.uid));
    // The request is built by hand and given to the web server directly, because a real client on
    // this machine could not present another machine's address or choose its own identity. Address
    // and identity are filled in before the token is built, so the token is made for the same
    // request that posts it.
    DRX_HttpRequest request;
    request.method = DRX_HTTP_POST;
    request.url = "/login";
    request.remoteAddress = c.address;
    request.localIdentity = c.identified;
    request.localUid = c.uid;
    std::string token;
    // The session argument is empty because the form is posted before a login exists.
    ASSERT_TRUE(web_->BuildPostToken(request, "", &token));
    request.form.AddField("token", token);
    request.form.AddField("username", kUser);
    request.form.AddField("password", DRX_GetDefaultServerPassword());
    DRX_HttpResponse response;
    ASSERT_EQ(web_->ProcessRequest(&request, &response), 1);
    // Both checks compare a bool with the expected outcome, so each row tests the refusal text and
    // the redirect together: an accepted login must not show the text and must redirect, and a
    // refused one must show the text and must not redirect.
    EXPECT_EQ(response.page.GetContent().find("The server password is still the built-in default; log in on this "
                                              "machine as root or as a member of corvantile-admin") !=
                  std::string::npos,
              !c.accepted);
    EXPECT_EQ(response.page.GetRedirect().rfind("status?sid=", 0) == 0, c.accepted);
  }
}

// The same through real connections: the web server takes the identity of each connection
// from the kernel when it accepts it, so a local user other than root cannot use the built-in
// password, while root on this machine can.
TEST_F(WebTest, DefaultPasswordByTheIdentityOfRealConnections) {
  // Changing to another uid needs root, so without it the test is skipped; the test before this
  // one covers the same rule with hand-made requests and needs no privilege.
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run a client as another user";
  {
    std::unique_lock<std::shared_mutex> lock(user_->GetConfigLock());
    user_->SetServerPassword(DRX_GetDefaultServerPassword());
  }
  const std::string url = "http://127.0.0.1:" + std::to_string(web_port_);
  // The login page's token, then the posted form; the answer's head and body. The script is
  // read by the shell that starts the client (the scratch directory is root's own).
  const std::string script = root_.Scratch("login") + "/login.sh";
  // The sed expression cuts the hex token out of the login form. --data-urlencode keeps special
  // characters in the token, name and password intact in the posted form, and -i prints the
  // answer's headers, since a successful login shows in the Location header and not in the page.
  // The Origin header names the server's own address, as a browser would for a form from that
  // server.
  std::ofstream(script) << "t=$(curl -s --max-time 30 " << url
                        << "/login | sed -n \"s/.*name='token' value='\\([0-9a-f]*\\)'.*/\\1/p\")\n"
                        << "curl -s -i --max-time 30 -H 'Origin: " << url << "' --data-urlencode \"token=$t\" "
                        << "--data-urlencode 'username=" << kUser << "' --data-urlencode 'password="
                        << DRX_GetDefaultServerPassword() << "' " << url << "/login\n";
  const std::string asRoot = drx_test::CommandOutput("bash < " + script);
  EXPECT_NE(asRoot.find("Location: status?sid="), std::string::npos) << asRoot;
  // The same script runs under uid and gid 65534. --clear-groups is needed too: otherwise the
  // client would keep root's supplementary groups, and the refusal text names a group whose
  // members may log in.
  const std::string asNobody =
      drx_test::CommandOutput("setpriv --reuid=65534 --regid=65534 --clear-groups bash < " + script);
  // Both the message and the missing redirect are checked, so the client is known to have reached
  // the login page and been refused, rather than having failed before it sent the form.
  EXPECT_NE(asNobody.find("The server password is still the built-in default"), std::string::npos) << asNobody;
  EXPECT_EQ(asNobody.find("Location: status?sid="), std::string::npos) << asNobody;
}

// A login while its group's delay runs is answered at once with the time to wait; the
// delay is the protocol's (one pacer per peer group).
TEST_F(WebTest, PacedLoginIsAnsweredAtOnce) {
  // SetUp switched the delays off, so this test turns them on again. Base and maximum are both
  // 3000 ms, which makes the first failure start the full delay and gives the message its fixed "3
  // seconds". TearDown puts the default settings back.
  DRX_LoginPacer::GetDefault()->SetSettings({.baseDelay = 3000, .maxDelay = 3000});
  // Posts a login from a made-up address, which a real client on the loopback interface could not
  // do. The returned string joins the page and the redirect target, so one search covers either
  // outcome. A successful login is recognized by the redirect at position 0, which also requires
  // that the page itself is empty.
  const auto post = [this](const char* address, const char* password) {
    DRX_HttpRequest request;
    request.method = DRX_HTTP_POST;
    request.url = "/login";
    request.remoteAddress = address;
    std::string token;
    EXPECT_TRUE(web_->BuildPostToken(request, "", &token));
    request.form.AddField("token", token);
    request.form.AddField("username", kUser);
    request.form.AddField("password", password);
    DRX_HttpResponse response;
    EXPECT_EQ(web_->ProcessRequest(&request, &response), 1);
    return response.page.GetContent() + response.page.GetRedirect();
  };
  // This wrong password is what starts the delay for the address; the answer itself is still the
  // ordinary refusal.
  EXPECT_NE(post("192.0.2.8", "wrong").find("The specified user name and/or password is incorrect."),
            std::string::npos);
  // The right password too waits its turn: told, not held.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_NE(post("192.0.2.8", kPassword).find("Too many failed logins - try again in 3 seconds."), std::string::npos);
  // The limit lies below the 3 second delay, so a request that was held back until the delay had
  // run out would exceed it, while a slow machine still has ample time for an immediate answer.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  // Another address (group) is not held up.
  EXPECT_EQ(post("192.0.2.9", kPassword).rfind("status?sid=", 0), 0u);
}

// Files are placed inside and outside the served directories, then requested by plain names, by
// relative paths, by encoded relative paths and through a link. The answers must come from inside
// the directory that belongs to the path, and kinds of files that are not part of the page design
// must ask for a session first.
TEST_F(WebTest, ResourcesReportsAndDownloadsStayInTheirDirectories) {
  std::ofstream(httpd_ + "/corvantile.css") << "body {}";
  std::ofstream(httpd_ + "/UPPER.CSS") << "p {}";
  std::ofstream(httpd_ + "/noext") << "x";
  std::ofstream(httpd_ + "/notes.txt") << "notes";
  // This file lies outside the resources directory and its content is the word the loop searches
  // for, so its text in an answer shows that a path led out of the directory.
  const std::string outside = root_.Scratch("outside") + "/secret.css";
  std::ofstream(outside) << "secret";
  // The link has a permitted name and extension and lies inside the directory; just its target is
  // outside. Checking the name alone would let it through, so the server has to look at where the
  // path really leads.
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
  // The encoded rows repeat the same step upwards as %2e%2e, %2E%2E, ..%2f and %2F, so a check
  // made before decoding would miss them. The .css files are served without a session, notes.txt
  // and the reports are not. A name without an extension gets a bare 404, whereas a name that
  // cannot be found gets a page with a message and status 200.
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
    // An empty expected text is found in every answer, so for the row with the bare 404 the status
    // is the real check.
    EXPECT_TRUE(Has(result, c.body));
    EXPECT_FALSE(Has(result, "secret"));
  }
  // The file name is in upper case, so the type must come from the extension without regard to
  // case.
  EXPECT_EQ(Get("/resources/UPPER.CSS")->get_header_value("Content-Type"), "text/css");
  // The text file is offered for saving rather than shown in the browser.
  EXPECT_NE(Get("/resources/notes.txt?sid=" + sid)->get_header_value("Content-Disposition").find("attachment"),
            std::string::npos);
}

// One command name with tags, an ampersand and both kinds of quotes goes through the XML list and
// through two HTML pages. The XML is parsed, so the test compares the value a client would see and
// not one particular way of escaping it.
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
  // If a quote or bracket had been written unescaped, the document would not parse or the
  // attribute would end early. Equality with the original name also rules out a name that was
  // escaped twice.
  EXPECT_EQ(commands.child("command").attribute("name").as_string(), hostile);
  EXPECT_EQ(commands.child("command").attribute("id").as_uint(), id);
  EXPECT_STREQ(commands.child("command").child_value(), "Idle");

  for (const std::string& path : {"/status?sid=" + sid, "/command?sid=" + sid + "&cid=" + std::to_string(id)}) {
    SCOPED_TRACE(path);
    httplib::Result page = Get(path);
    ASSERT_TRUE(page);
    // The search includes the x that follows the tag in the name, because the page may hold script
    // tags of its own. The positive check below stops before the quotes, so it does not depend on
    // which escape is used for them.
    EXPECT_FALSE(Has(page, "<script>x")) << page->body;
    EXPECT_TRUE(Has(page, "a&lt;script&gt;x"));
  }
  // A hostile session id is not reflected either.
  EXPECT_FALSE(Has(Get("/status?sid=%27%3E%3Cscript%3E"), "<script>"));
}

// The pages are read in three states: without commands, with commands but without a session, and
// with a session. The commands are never started, which is why their values are shown as NA.
TEST_F(WebTest, StatusPages) {
  // Without commands: the information box and an empty list.
  httplib::Result empty = Get("/commands");
  EXPECT_TRUE(Has(empty, "ccount='0' cstatus='"));
  EXPECT_TRUE(empty->body.ends_with("'></commands>")) << empty->body;
  EXPECT_TRUE(Has(Get("/"), "No file synchronization commands configured."));

  // Three commands are the smallest number that gives a first, a middle and a last row; the status
  // list marks them with the classes fr, nr and lr.
  const u32 one = AddCommand("one");
  const u32 two = AddCommand("two");
  const u32 three = AddCommand("three");
  const std::string sid = Login();

  httplib::Result anonymous = Get("/");
  // Without a session the list is still shown, but with sid='NA', a login button, no start or stop
  // controls and no links to the commands' pages.
  EXPECT_TRUE(Has(anonymous, "sid='NA'"));
  EXPECT_TRUE(Has(anonymous, "value='Login'"));
  EXPECT_FALSE(Has(anonymous, "ctrl_"));
  EXPECT_FALSE(Has(anonymous, "href='command?"));

  httplib::Result status = Get("/status?sid=" + sid);
  EXPECT_TRUE(Has(status, "sid='" + sid + "'"));
  EXPECT_TRUE(Has(status, DRX_Format("<tr cid='%" PRIu32 "' class='fr'>", one)));
  EXPECT_TRUE(Has(status, DRX_Format("<tr cid='%" PRIu32 "' class='nr'>", two)));
  EXPECT_TRUE(Has(status, DRX_Format("<tr cid='%" PRIu32 "' class='lr'>", three)));
  // The start link has to carry both the session and the command id, because the server reads them
  // from the address of the request.
  EXPECT_TRUE(Has(status, DRX_Format("id='ctrl_%" PRIu32 "' title='Start/Stop Command' href='start_command?sid=%s&cid=%" PRIu32 "'", one, sid.c_str(), one)));
  EXPECT_TRUE(Has(status, "value='Start All'"));

  httplib::Result page = Get(DRX_Format("/command?sid=%s&cid=%" PRIu32, sid.c_str(), two));
  EXPECT_TRUE(Has(page, "<tr><td>Total:</td><td>NA</td></tr>"));
  EXPECT_TRUE(Has(page, "<tr><td>Sync:</td><td>NA</td></tr>"));
  EXPECT_TRUE(Has(page, "corvantile_64px.png"));
  // No command has the id 999; the refusal repeats the number so the user sees which id was asked
  // for.
  EXPECT_TRUE(Has(Get("/command?sid=" + sid + "&cid=999"), "Invalid command ID - 999"));
  // The first command's id is 0: a missing id is told as missing, not as command 0.
  EXPECT_TRUE(Has(Get("/command?sid=" + sid), "Command ID is missing."));
  // Every page carries the viewport line, so a phone shows it at the phone's width.
  EXPECT_TRUE(Has(page, "<meta name='viewport' content='width=device-width, initial-scale=1'>"));

  // This address takes no session, as the table in the first test shows. It is meant to be read as
  // XML, and so the answer is parsed here instead of searched.
  httplib::Result one_xml = Get(DRX_Format("/command_status?cid=%" PRIu32, one));
  pugi::xml_document document;
  ASSERT_TRUE(document.load_string(one_xml->body.c_str()));
  EXPECT_EQ(document.child("command").attribute("cid").as_uint(), one);
  EXPECT_STREQ(document.child("command").attribute("data").as_string(), "NA") << one_xml->body;
  // An unknown id gives a plain 404 here, unlike the command page, which explains the error in a
  // page with status 200.
  EXPECT_EQ(Get("/command_status?cid=999")->status, 404);
}

// The command's pre-sync action sleeps for 60 seconds, so the run stays active while the pages are
// tried and can be ended by the stop pages. The second command is added later and made impossible
// to start, and the task manager is stopped last, since after that no further run can begin.
TEST_F(WebTest, StartAndStopPages) {
  const u32 id = AddCommand("long", true);
  const std::string sid = Login();
  const std::string ids = DRX_Format("sid=%s&cid=%" PRIu32, sid.c_str(), id);

  // Stop of an idle command goes back to the list; start acts on a plain link.
  EXPECT_EQ(Get("/stop_command?" + ids)->get_header_value("Location"), "status?sid=" + sid);
  // The client does not follow redirects unless it is told to, so the answer with the Location
  // header can be examined directly. The redirect goes to the command's page, not to the list.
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
  // The token has to be fetched while the command runs: for an idle command the stop page is a
  // redirect without a form, and TokenOf would return an empty string.
  const std::string token = TokenOf("/stop_command?" + ids);
  EXPECT_TRUE(Has(Get("/stop_command?" + ids), "<b>long</b> - Operation In Progress"));
  // The second token has the right length of 64 characters but a made-up value, so it passes as a
  // token by form and must be refused because of its content.
  const Case kRefusals[] = {
      {"no token", {}, "Cannot access the security token."},
      {"other session's token", {{"token", std::string(64, '0')}}, "The security token is invalid."},
  };
  for (const Case& c : kRefusals) {
    SCOPED_TRACE(c.what);
    EXPECT_TRUE(Has(Post("/stop_command?" + ids, c.form), c.message));
  }
  // Neither of the refused posts may have stopped the run. The same holds for the GET requests of
  // the stop page above, which merely show the question.
  EXPECT_EQ(controller_->GetTaskManager()->GetTaskState(id), DRX_PROCESS_RUNNING);
  httplib::Result stopped = Post("/stop_command?" + ids, {{"token", token}});
  EXPECT_EQ(stopped->get_header_value("Location"), "status?sid=" + sid);
  // The state is read right after the answer, without waiting: by the time the page redirects, the
  // run must already have ended. Starting is different, since there the run begins some time after
  // the answer and WaitState is needed.
  EXPECT_NE(controller_->GetTaskManager()->GetTaskState(id), DRX_PROCESS_RUNNING);

  // Start all and stop all ask first, then act on the posted token.
  EXPECT_TRUE(Has(Get("/start_all_commands?sid=" + sid), "Are you sure you would like to start all commands?"));
  EXPECT_TRUE(Has(Post("/start_all_commands?sid=" + sid, {}), "Cannot access the security token."));
  // The token is fetched from the confirmation page inside the call, so the question has been
  // asked before the post that acts on it.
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

  // A start the server refuses names its reason after the command's name, each time: the
  // reason comes with the refusal, whatever the server's log holds.
  const u32 broken = AddCommand("broken");
  std::string source;
  {
    std::unique_lock<std::shared_mutex> lock(user_->GetConfigLock());
    // command and pair point into the live configuration, so they are used just inside this block,
    // while the exclusive lock is held.
    DRX_SyncCommand* command = nullptr;
    DRX_SyncPair* pair = nullptr;
    ASSERT_TRUE(user_->GetCommandList()->GetCommand(broken, &command) && command->GetFirstPair(&pair));
    source = std::string(pair->GetSource()) + "/missing";
    ASSERT_TRUE(pair->SetSource(source.c_str()));
  }
  // The second round would fail if the reason were reported once and then lost, or if it were
  // taken from an earlier message instead of from the refusal itself.
  for (int attempt = 0; attempt < 2; ++attempt) {
    SCOPED_TRACE(attempt);
    httplib::Result refused = Get(DRX_Format("/start_command?sid=%s&cid=%" PRIu32, sid.c_str(), broken));
    EXPECT_TRUE(Has(refused, "Cannot Start Command - broken<br>Source directory does not exist - " + source))
        << (refused ? refused->body : "");
  }
  // Start All starts every command it can and names the first one that did not start, with
  // its reason on its own line.
  const std::string all = "/start_all_commands?sid=" + sid;
  // Two commands are in the list: "long" can start and "broken" cannot. The text differs slightly
  // from that of a single start, with a colon instead of a dash before the name.
  httplib::Result allRefused = Post(all, {{"token", TokenOf(all)}});
  EXPECT_TRUE(Has(allRefused, "Cannot Start Command: broken<br>Source directory does not exist - " + source))
      << (allRefused ? allRefused->body : "");
  ASSERT_TRUE(WaitState(id, DRX_PROCESS_RUNNING)) << "one refused start kept the others from starting";
  EXPECT_EQ(Post("/stop_all_commands?sid=" + sid, {{"token", TokenOf("/stop_all_commands?sid=" + sid)}})
                ->get_header_value("Location"),
            "status?sid=" + sid);
  EXPECT_NE(controller_->GetTaskManager()->GetTaskState(id), DRX_PROCESS_RUNNING);
  // A start the task manager cannot take says why too.
  ASSERT_EQ(controller_->GetTaskManager()->Stop(), 1);
  httplib::Result unqueued = Get("/start_command?" + ids);
  EXPECT_TRUE(Has(unqueued, "Cannot Start Command - long<br>Monitor task manager is not running."))
      << (unqueued ? unqueued->body : "");
  // Now neither command can start. "long" comes first in the list, so it is the one that is named,
  // although "broken" was named before.
  httplib::Result allUnqueued = Post(all, {{"token", TokenOf(all)}});
  EXPECT_TRUE(Has(allUnqueued, "Cannot Start Command: long<br>Monitor task manager is not running."))
      << (allUnqueued ? allUnqueued->body : "");
}

// The pages are tried in an order that matters for the log: a message is added, shown, saved to a
// file and then cleared. After that come the help links and the OEM fields, which do not depend on
// the log.
TEST_F(WebTest, ToolPages) {
  const std::string sid = Login();
  // In this process reports do not reach the server's log (the entry connects the two).
  controller_->GetDebugLog()->AddMessage(DRX_LEVEL_ERROR, "test", "a <b>bad</b> thing");
  httplib::Result console = Get("/message_console?sid=" + sid);
  EXPECT_TRUE(Has(console, "Message Console</div>"));
  // The console is an HTML page, so the tags in the message must be escaped. In the saved file
  // further down the same message appears as it was written, because that file is plain text.
  EXPECT_TRUE(Has(console, "a &lt;b&gt;bad&lt;/b&gt; thing"));
  EXPECT_TRUE(Has(console, "class='menu_errors' href='message_console?sid=" + sid + "'"));

  // The saved log is a private file offered only with the session.
  httplib::Result saved = Get("/save_message_log?sid=" + sid);
  const std::string link = ValueAfter(saved->body, "file: <a href='");
  // The link is built from a fixed file name and the session id. It is relative, which is why a
  // "/" is put in front when it is requested.
  ASSERT_EQ(link, "downloads/corvantile_message_log.txt?sid=" + sid) << saved->body;
  EXPECT_TRUE(Has(Get("/" + link), "a <b>bad</b> thing"));
  EXPECT_TRUE(Has(Get("/downloads/corvantile_message_log.txt"), "Session ID is missing."));
  struct stat info {};
  ASSERT_EQ(stat((std::string(controller_->GetConfig()->GetRootDir()) + "/web-downloads/corvantile_message_log.txt").c_str(), &info), 0);
  // The mask 0777 keeps the permission bits and drops the file type. 0600 lets just the owner read
  // and write the file, so other users of the machine cannot read the log from the disk either.
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  DRX_ReportCapture reports;
  EXPECT_EQ(Get("/clear_message_log?sid=" + sid)->get_header_value("Location"), "status?sid=" + sid);
  // The count can be exactly zero even though clearing is itself reported: in this process that
  // report goes to the capture and not to the log.
  EXPECT_EQ(controller_->GetDebugLog()->GetMessageCount(), 0u);
  EXPECT_TRUE(reports.Has(DRX_LEVEL_INFO, "Clear server message log"));

  // Help links: one "/" between server, directory and page, whatever slashes the settings carry
  // (the default directory is "/").
  const struct {
    const char* server;
    const char* directory;
    const char* address;
  } kHelp[] = {
      {"www.corvantile.example", "/", "http://www.corvantile.example/server_overview.html"},
      {"help.example/", "/docs/", "http://help.example/docs/server_overview.html"},
      {"help.example", "docs/v2", "http://help.example/docs/v2/server_overview.html"},
      {"https://help.example", "", "https://help.example/server_overview.html"},
  };
  for (const auto& c : kHelp) {
    SCOPED_TRACE(std::string(c.server) + " " + c.directory);
    {
      // The lock is given back at the end of this block, before the page is requested. The answer
      // is built in another thread, and if that thread needs the lock while this one waits for the
      // answer, neither could go on.
      std::unique_lock<std::shared_mutex> lock(user_->GetConfigLock());
      ASSERT_TRUE(controller_->GetConfig()->SetWebServerName(c.server));
      ASSERT_TRUE(controller_->GetConfig()->SetWebDirectory(c.directory));
    }
    EXPECT_TRUE(Has(Get("/help?sid=" + sid),
                    std::string("<a href='") + c.address + "' target=\"_blank\">Corvantile Server Overview</a>"));
  }

  // OEM information: only posted fields change; addresses must be http or https.
  EXPECT_FALSE(Has(Get("/about?sid=" + sid), "Vendor:"));
  const std::string oem = "/set_oem_info?sid=" + sid;
  // A link with the javascript scheme would run as a script when clicked, and this value ends up
  // in a link on the about page.
  EXPECT_TRUE(Has(Post(oem, {{"token", TokenOf(oem)}, {"oem_vendor_url", "javascript:alert(1)"}}),
                  "Only http and https addresses are accepted."));
  EXPECT_EQ(Post(oem, {{"token", TokenOf(oem)}, {"oem_vendor_name", "Acme <Sync>"}})->get_header_value("Location"),
            "about?sid=" + sid);
  // The name was posted without an address, so the address must still be empty. This also shows
  // that the refused javascript address above was not stored.
  EXPECT_STREQ(controller_->GetConfig()->GetOemVendorUrl(), "");
  httplib::Result about = Get("/about?sid=" + sid);
  EXPECT_TRUE(Has(about, "<td>Vendor:</td><td>Acme &lt;Sync&gt;</td>"));
  EXPECT_EQ(Post(oem, {{"token", TokenOf(oem)}, {"oem_vendor_url", "https://acme.example/"}})->status, 302);
  // Once an address is stored, the vendor's name turns into a link. The name was not posted again,
  // so it must have been kept from the earlier form.
  EXPECT_TRUE(Has(Get("/about?sid=" + sid), "<a class='nf' href='https://acme.example/'>Acme &lt;Sync&gt;</a>"));
  EXPECT_STREQ(controller_->GetConfig()->GetOemVendorName(), "Acme <Sync>");
}

// The controller's start and stop of the web interface on request.
// A login and a form opened before the stop both hold after the start: the sessions and the
// tokens' key are the controller's, not the web server object's.
TEST_F(WebTest, StopAndStartRequestsKeepSessionsAndForms) {
  // The session and the form's token are both taken before the stop and used again after the
  // start, so neither may depend on the web server object that goes away in between.
  const std::string sid = Login();
  ASSERT_FALSE(sid.empty());
  const std::string form = "/add_command?sid=" + sid;
  const std::string token = TokenOf(form);
  // The request is a flag that the controller acts on in its own time, so the test has to wait for
  // the effect: up to 3000 polls of 10 ms, about 30 seconds.
  controller_->WebStopRequest = 1;
  for (int i = 0; i < 3000 && controller_->GetWebServer() != nullptr; ++i) usleep(10000);
  EXPECT_EQ(controller_->GetWebServer(), nullptr);
  // The Result itself is tested here: with the interface stopped there must be no answer at all,
  // not merely an error page.
  EXPECT_FALSE(Get("/commands"));
  controller_->WebStartRequest = 1;
  for (int i = 0; i < 3000 && controller_->GetWebServer() == nullptr; ++i) usleep(10000);
  // The member web_ still holds the address of the web server from SetUp, so from here on the test
  // asks the controller for the current one.
  ASSERT_NE(controller_->GetWebServer(), nullptr);
  EXPECT_TRUE(Has(Get("/status?sid=" + sid), "logout?sid=" + sid));
  // The token was issued by the web server before the stop. A key made anew at each start would
  // turn this post into a refusal and the command would not be added.
  EXPECT_EQ(Post(form, {{"token", token}, {"command_name", "after"}})->get_header_value("Location"),
            "status?sid=" + sid);
  EXPECT_TRUE(user_->GetCommandList()->IsCommandExists("after"));
}

}  // namespace

namespace {

// With "WebUseTls" the interface speaks HTTPS with the server's certificate, and plain HTTP no
// longer reaches it.
TEST_F(WebTest, TlsOnRequest) {
  {
    std::unique_lock<std::shared_mutex> lock(user_->GetConfigLock());
    // The option is stored before the start is requested, since the restarted interface is to come
    // up with it.
    user_->GetAdvancedOptions()->AddField("WebUseTls", 1);
  }
  // The interface is already running here, so the start request has to replace it with one that
  // speaks TLS on the same port.
  controller_->WebStartRequest = 1;
  httplib::SSLClient tls("127.0.0.1", web_port_);
  // What is tested is that TLS is spoken, not who issued the certificate, so the client must not
  // refuse the server's certificate.
  tls.enable_server_certificate_verification(false);
  bool answered = false;
  // The change happens some time after the request, so connections that fail at first are
  // expected. 300 attempts with 100 ms between them allow about 30 seconds, plus the time the
  // attempts take.
  for (int i = 0; i < 300 && !answered; ++i) {
    answered = Has(tls.Get("/commands"), "<commands");
    if (!answered) usleep(100000);
  }
  EXPECT_TRUE(answered);
  EXPECT_FALSE(Has(Get("/commands"), "<commands"));
}

}  // namespace

// ---- settings, backup and restore, sync errors, statistics and history ----
namespace {

// Returns an empty string when there was no answer, so a check of the target fails instead of
// reading a missing result.
std::string LocationOf(const httplib::Result& result) { return result ? result->get_header_value("Location") : ""; }

// A redirect to a target that starts with `expected`, or an answer that holds it.
void ExpectAnswer(const httplib::Result& result, const std::string& expected) {
  // The result is read without a check, so callers have to assert first that an answer came. The
  // kind of comparison follows the status: a redirect target is compared from its start, which
  // leaves room for the session id at its end, and other answers are searched as a whole.
  if (result->status == 302) {
    EXPECT_EQ(LocationOf(result).rfind(expected, 0), 0u) << LocationOf(result);
  } else {
    EXPECT_TRUE(Has(result, expected)) << result->body;
  }
}

// Every settings page's answers: its form, the token refusal, each refusal of a bad form (which
// changes nothing) and the success redirect.
TEST_F(WebTest, SettingsPagesAnswerAndRefuse) {
  const std::string sid = Login();
  // The port is copied under a shared lock that ends with the lambda, so it is not held during the
  // requests that follow.
  const u16 webPort = [&] {
    std::shared_lock<std::shared_mutex> lock(user_->GetConfigLock());
    return user_->GetWebAccessPort();
  }();
  {
    std::unique_lock<std::shared_mutex> lock(user_->GetConfigLock());
    // 55 is a marker that none of the forms posts. Two of the refused forms carry the valid value
    // 9 next to a bad field, so if a form were stored field by field before its error was found,
    // the 55 would be gone.
    user_->SetMaxConsErrors(55);
  }
  struct Case {
    const char* page;
    httplib::Params form;  // posted with the page's token; "notoken" posts none
    const char* expected;  // in the body, or the redirect target's start
  };
  const std::string web = std::to_string(webPort);
  // The order matters. test_smtp expects a disabled mail server, so it has to come before the form
  // that enables it. The accepted server_options form replaces the marker 55, so rows after it
  // must end in a redirect, or the check in the loop would fail. The port form posts the port in
  // use, so the interface stays reachable.
  const Case kCases[] = {
      {"settings", {}, "Configure E-Mail Server</a>"},
      {"server_options", {}, "name='status_reports_interval'"},
      {"server_options", {{"notoken", ""}}, "Cannot access the security token."},
      {"server_options", {{"max_total_errors", "12x"}}, "Max Total Errors: the value is not accepted - 12x"},
      {"server_options",
       {{"max_cons_errors", "9"}, {"send_status_reports", "on"}, {"status_reports_address", "r@example"},
        {"status_reports_interval", "3"}},
       "Status Reports Interval: the value is not accepted - 3"},
      {"server_options", {{"max_cons_errors", "9"}, {"send_error_notifications", "on"}, {"error_notifications_address", ""}},
       "Error notifications e-mail address is missing."},
      {"server_options", {{"save_errors_logs", "on"}, {"errors_logs_dir", "/" + std::string(260, 'd')}}, "longer than 260 characters"},
      {"setup_ports", {}, "Enable Web Server on Port:"},
      {"setup_ports", {{"control_port", "65536"}}, "Server Control Port: the value is not accepted - 65536"},
      {"setup_login", {}, "name='cpassword'"},
      {"setup_login", {{"password", "a"}, {"cpassword", "a"}}, "User name is missing."},
      {"setup_login", {{"username", "u"}, {"cpassword", "a"}}, "Password is missing."},
      {"setup_login", {{"username", "u"}, {"password", "a"}}, "Password confirmation is missing."},
      {"setup_login", {{"username", "u"}, {"password", "a"}, {"cpassword", "b"}}, "The specified passwords do not match."},
      {"setup_smtp", {}, "Setup SMTP E-Mail Server"},
      {"setup_smtp", {{"smtp_enable", "on"}, {"smtp_server", ""}}, "The SMTP server host name is missing."},
      {"setup_smtp", {{"smtp_enable", "on"}, {"smtp_server", "mail"}, {"smtp_port", "65536"}},
       "Port: the value is not accepted - 65536"},
      {"setup_smtp", {{"smtp_enable", "on"}, {"smtp_server", "mail"}, {"smtp_connect_mode", "3"}},
       "Connect Mode: the value is not accepted"},
      {"setup_smtp", {{"smtp_enable", "on"}, {"smtp_server", "mail"}, {"smtp_login", "on"}, {"smtp_user", ""}},
       "The SMTP user name is missing."},
      {"setup_smtp",
       {{"smtp_enable", "on"}, {"smtp_server", "mail"}, {"smtp_login", "on"}, {"smtp_user", "u"}, {"smtp_password", ""}},
       "The SMTP user password is missing."},
      {"setup_smtp", {{"smtp_enable", "on"}, {"smtp_server", "mail"}, {"smtp_email_address", ""}},
       "The source E-Mail address is missing."},
      {"test_smtp", {}, "The SMTP server is disabled."},
      {"restart_server", {}, "should be restarted.</p>"},
      {"restart_server", {{"notoken", ""}}, "Cannot access the security token."},
      // Accepted forms last: each redirects, but mail on asks about a test first.
      {"setup_smtp",
       {{"smtp_enable", "on"}, {"smtp_server", "mail.example"}, {"smtp_port", "0"}, {"smtp_email_address", "a@example"}},
       "Would you like to test the SMTP server now?"},
      {"server_options",
       {{"max_total_errors", "0"}, {"max_cons_errors", "7"}, {"send_status_reports", "on"},
        {"status_reports_address", "reports@example"}, {"status_reports_interval", "12"},
        {"advanced_option_0", "0"}, {"advanced_option_999", "999"}},
       "status?sid="},
      {"setup_ports", {{"control_port", "0"}, {"enable_web_server", "on"}, {"web_access_port", web}},
       "restart_server?sid="},
  };
  for (const Case& c : kCases) {
    const std::string path = "/" + std::string(c.page) + "?sid=" + sid;
    SCOPED_TRACE(path + (c.form.empty() ? " GET" : " POST " + c.form.begin()->first));
    // The table is const, so the token is added to a copy. A "notoken" entry stands in for the
    // token: it makes the form non-empty, which selects a POST, and the server then finds no token
    // in it.
    httplib::Params form = c.form;
    if (!c.form.empty() && c.form.count("notoken") == 0) form.emplace("token", TokenOf(path));
    httplib::Result result = c.form.empty() ? Get(path) : Post(path, form);
    ASSERT_TRUE(result);
    ExpectAnswer(result, c.expected);
    // No refused form changed anything.
    std::shared_lock<std::shared_mutex> lock(user_->GetConfigLock());
    // Pages that were shown and forms that were refused answer without a redirect. The accepted
    // mail form does too, because it asks about a test, but it does not touch this value either.
    if (result->status != 302) {
      EXPECT_EQ(user_->GetMaxConsErrors(), 55u);
    }
  }
  std::shared_lock<std::shared_mutex> lock(user_->GetConfigLock());
  EXPECT_EQ(user_->GetMaxTotalErrors(), 1000u);  // 0 stands for the default
  EXPECT_EQ(user_->GetMaxConsErrors(), 7u);
  EXPECT_EQ(user_->GetStatusReportsInterval(), 12u);
  // A posted control port of 0 must be stored as the port from the controller's configuration,
  // just as the mail port of 0 becomes 25 in the next line.
  EXPECT_EQ(user_->GetServerControlPort(), controller_->GetConfig()->GetControlPort());
  EXPECT_EQ(user_->GetEmailServerPort(), 25u);
  EXPECT_STREQ(user_->GetEmailServer(), "mail.example");
  DRX_ConfigObj* advanced = user_->GetAdvancedOptions();
  // At least two options are needed, otherwise the loop below could not show that an option that
  // was not posted is off.
  ASSERT_GT(advanced->GetFieldCount(), 1u);
  for (u32 i = 0; i < advanced->GetFieldCount(); ++i) {
    DRX_Field* field = nullptr;
    ASSERT_TRUE(advanced->GetFieldByIndex(i, &field));
    // An option counts as on because its field was posted, not because of its value:
    // advanced_option_0 was sent with the value "0" and must still read 1. The others were not
    // posted and must read 0. The field with the index 999 has no matching option and must not
    // disturb the form.
    EXPECT_EQ(user_->GetAdvancedOption(field->GetName()), i == 0 ? 1 : 0) << field->GetName();
  }
}

// A field behind a tick box that is off is neither required nor read: every form saves with
// such fields posted empty or wrong, and each keeps its stored value (a mail relay without a
// login, mail switched off with its server fields emptied, notifications off, ...).
TEST_F(WebTest, FieldsBehindAnOffTickBoxAreNeitherRequiredNorRead) {
  const u32 id = AddCommand("boxes");
  u16 webPort = 0;
  {
    // The stored values are set first, each different from what the forms will post. A field that
    // was read although its box was off would therefore show up in the checks at the end.
    std::unique_lock<std::shared_mutex> lock(user_->GetConfigLock());
    user_->SetEnableEmail(1);
    user_->SetEmailServer("stored.mail");
    user_->SetEmailServerPort(2525);
    user_->SetEmailLogin(1);
    user_->SetEmailAccount("stored-user");
    user_->SetEmailAddress("from@stored");
    user_->SetTaskLogDirectory("/stored/tasks");
    user_->SetStatusReportsAddress("reports@stored");
    user_->SetStatusReportsInterval(4);
    webPort = user_->GetWebAccessPort();
    DRX_SyncCommand* command = nullptr;
    ASSERT_TRUE(user_->GetCommandList()->GetCommand(id, &command));
    command->SetSyncLogDirectory("/stored/log");
    command->SetErrorNotificationsAddress("errors@stored");
    command->SetTimeValue(33);
  }
  const std::string sid = Login();
  const std::string cid = DRX_Format("&cid=%" PRIu32, id);
  struct Case {
    const char* what;
    std::string page;
    httplib::Params form;
    const char* expected;  // the redirect target's start, or a text of the answer
  };
  // The two mail forms build on each other: the first switches mail on without a login and stores
  // relay.lan, port 25 and a@lan; the second switches mail off and posts the same fields empty,
  // which must leave those values alone. Some of the ignored values could not be stored at all,
  // such as "ten" for a period, so reading them would refuse the form.
  const Case kCases[] = {
      {"mail on without a login", "setup_smtp",
       {{"smtp_enable", "on"}, {"smtp_server", "relay.lan"}, {"smtp_port", "25"}, {"smtp_user", ""},
        {"smtp_password", ""}, {"smtp_email_address", "a@lan"}},
       "Would you like to test the SMTP server now?"},
      {"mail off, its fields emptied and the login box posted on", "setup_smtp",
       {{"smtp_server", ""}, {"smtp_port", ""}, {"smtp_login", "on"}, {"smtp_user", ""}, {"smtp_email_address", ""}},
       "settings?sid="},
      {"logs, notifications and reports off", "server_options",
       {{"max_cons_errors", "9"}, {"tasks_logs_dir", ""}, {"error_notifications_address", ""},
        {"status_reports_address", ""}, {"status_reports_interval", "5"}},
       "status?sid="},
      {"command logs and notifications off", "edit_command_misc",
       {{"sync_log_dir", ""}, {"error_notifications_address", std::string(200, 'm')}}, "edit_command?"},
      {"periodic, scheduled and real-time sync off", "edit_command_advanced",
       {{"periodic_sync_value", "ten"}, {"scheduled_sync_time", "99"}, {"change_monitor_trigger", "x"}},
       "edit_command?"},
      // Last: whether the web interface follows the change at once is not this test's concern.
      {"web server off", "setup_ports", {{"control_port", "0"}, {"web_access_port", ""}}, "restart_server?sid="},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    // Pages whose names begin with "edit_" belong to a command and need its id in the address; the
    // others concern the whole server.
    const std::string path = "/" + c.page + "?sid=" + sid + (c.page.rfind("edit_", 0) == 0 ? cid : "");
    httplib::Params form = c.form;
    form.emplace("token", TokenOf(path));
    httplib::Result result = Post(path, form);
    ASSERT_TRUE(result);
    ExpectAnswer(result, c.expected);
  }
  std::shared_lock<std::shared_mutex> lock(user_->GetConfigLock());
  EXPECT_EQ(user_->GetEnableEmail(), 0);
  // The value comes from the first mail form. The second one posted an empty server name while
  // mail was off, and that must not have replaced it.
  EXPECT_STREQ(user_->GetEmailServer(), "relay.lan");
  EXPECT_EQ(user_->GetEmailServerPort(), 25u);
  // The second mail form posted the login box as on, but the mail box above it was off. The inner
  // box must then be ignored as well, so the 0 from the first form remains.
  EXPECT_EQ(user_->GetEmailLogin(), 0);
  EXPECT_STREQ(user_->GetEmailAccount(), "stored-user");
  EXPECT_STREQ(user_->GetEmailAddress(), "a@lan");
  EXPECT_EQ(user_->GetMaxConsErrors(), 9u);
  EXPECT_STREQ(user_->GetTaskLogDirectory(), "/stored/tasks");
  EXPECT_STREQ(user_->GetStatusReportsAddress(), "reports@stored");
  // The form posted 5, which differs from the stored 4, but the box for status reports was off.
  EXPECT_EQ(user_->GetStatusReportsInterval(), 4u);
  EXPECT_EQ(user_->GetEnableWebServer(), 0);
  EXPECT_EQ(user_->GetWebAccessPort(), webPort);
  DRX_SyncCommand* command = nullptr;
  ASSERT_TRUE(user_->GetCommandList()->GetCommand(id, &command));
  EXPECT_STREQ(command->GetSyncLogDirectory(), "/stored/log");
  EXPECT_STREQ(command->GetErrorNotificationsAddress(), "errors@stored");
  EXPECT_EQ(command->GetTimeValue(), 33u);
}

// A field behind a tick box that is on is required, on every form: posted empty (or, for a
// text, not posted while its stored text is empty) or invalid it is refused with the command
// editor's text where the editor checks it, else with the web's own; nothing of a refused
// form is stored. Posted valid, the form is saved.
TEST_F(WebTest, FieldsBehindAnOnTickBoxAreRequired) {
  const u32 id = AddCommand("boxes");
  {
    std::unique_lock<std::shared_mutex> lock(user_->GetConfigLock());
    // Some cases below leave out a field completely, and then the stored text counts. It has to be
    // empty here, or those forms would be accepted with the stored value.
    user_->SetTaskLogDirectory("");
    user_->SetEmailLogin(0);
    user_->SetEmailPassword("");
  }
  const std::string sid = Login();
  const std::string cid = DRX_Format("&cid=%" PRIu32, id);
  // What the forms may change: the command's record and the user options.
  const auto stored = [&] {
    std::shared_lock<std::shared_mutex> lock(user_->GetConfigLock());
    DRX_ConfigObj record("Stored");
    DRX_SyncCommand* command = nullptr;
    EXPECT_TRUE(user_->GetCommandList()->GetCommand(id, &command));
    // The expectation above does not end the lambda when the command is missing, so the pointer
    // has to be checked before it is used.
    if (command != nullptr) command->Serialize(&record);
    std::string text;
    record.Encode(&text);
    KRL_OptionValues* options = user_->GetOptionValues();
    for (u32 i = 0; i < KRL_OPTION_COUNT; ++i) {
      text += DRX_Format("|%" PRIu64 ",%s", options->GetNumber(i), options->GetText(i));
    }
    return text;
  };
  const std::string before = stored();
  struct Case {
    const char* what;
    std::string page;
    httplib::Params form;
    const char* expected;  // the refusal
  };
  // Directories are tried empty, blank, relative and not posted, because each could slip past a
  // simpler check: "   " is not empty, and " logs " is still relative once its blanks are removed.
  // The refusal repeats the value as it was typed, which is why that row expects two blanks after
  // the dash, one from the message and one from the value.
  const Case kRefused[] = {
      {"sync log on, empty", "edit_command_misc", {{"enable_sync_log", "on"}, {"sync_log_dir", ""}},
       "Please enter a full sync log directory."},
      {"sync log on, too long", "edit_command_misc", {{"enable_sync_log", "on"}, {"sync_log_dir", std::string(261, 'l')}},
       "Invalid value for Sync Log Directory - "},
      {"sync log on, blank", "edit_command_misc", {{"enable_sync_log", "on"}, {"sync_log_dir", "   "}},
       "Please enter a full sync log directory."},
      {"sync log on, relative", "edit_command_misc", {{"enable_sync_log", "on"}, {"sync_log_dir", "relative/logs"}},
       "Invalid value for Sync Log Directory - relative/logs"},
      {"error log on, empty", "edit_command_misc", {{"enable_error_log", "on"}, {"error_log_dir", ""}},
       "Please enter a sync error log directory."},
      {"error log on, relative behind blanks", "edit_command_misc",
       {{"enable_error_log", "on"}, {"error_log_dir", " logs "}}, "Invalid value for Error Log Directory -  logs "},
      {"error notifications on, empty", "edit_command_misc",
       {{"send_error_notifications", "on"}, {"error_notifications_address", ""}},
       "Please enter a destination E-Mail address."},
      {"status notifications on, not posted and none stored", "edit_command_misc",
       {{"send_status_notifications", "on"}}, "Please enter a destination E-Mail address."},
      {"pre-sync action on, empty", "edit_command_misc", {{"execute_pre_sync_action", "on"}, {"pre_sync_action", ""}},
       "Please enter a pre-sync action command to execute."},
      {"post-sync action on, not posted and none stored", "edit_command_misc", {{"execute_post_sync_action", "on"}},
       "Please enter a post-sync action command to execute."},
      {"periodic sync on, empty", "edit_command_advanced",
       {{"enable_periodic_sync", "on"}, {"periodic_sync_value", ""}}, "Invalid value for Sync Every - "},
      {"scheduled sync on, empty time", "edit_command_advanced",
       {{"enable_scheduled_sync", "on"}, {"scheduled_sync_time", ""}}, "Invalid scheduled sync time value."},
      {"real-time sync on, empty trigger", "edit_command_advanced",
       {{"enable_change_monitor", "on"}, {"change_monitor_trigger", ""}},
       "Invalid value for Changes Trigger Sync - "},
      {"tasks logs on, empty", "server_options", {{"save_tasks_logs", "on"}, {"tasks_logs_dir", ""}},
       "Invalid value for Save Tasks Logs In - "},
      {"tasks logs on, not posted and none stored", "server_options", {{"save_tasks_logs", "on"}},
       "Invalid value for Save Tasks Logs In - "},
      {"tasks logs on, blank", "server_options", {{"save_tasks_logs", "on"}, {"tasks_logs_dir", "   "}},
       "Invalid value for Save Tasks Logs In - "},
      {"errors logs on, empty", "server_options", {{"save_errors_logs", "on"}, {"errors_logs_dir", ""}},
       "Invalid value for Save Errors Logs In - "},
      {"errors logs on, relative", "server_options", {{"save_errors_logs", "on"}, {"errors_logs_dir", "relative/logs"}},
       "Invalid value for Save Errors Logs In - relative/logs"},
      {"status reports on, empty", "server_options", {{"send_status_reports", "on"}, {"status_reports_address", ""}},
       "Status reports e-mail address is missing."},
      {"mail login on, no password posted and none stored", "setup_smtp",
       {{"smtp_enable", "on"}, {"smtp_server", "mail.lan"}, {"smtp_login", "on"}, {"smtp_user", "u"},
        {"smtp_email_address", "a@lan"}},
       "The SMTP user password is missing."},
      {"web server on, empty port", "setup_ports", {{"control_port", "0"}, {"enable_web_server", "on"},
                                                     {"web_access_port", ""}},
       "Web Server Port: the value is not accepted - "},
  };
  // The form is taken by value so that the token can be added without changing the table. The
  // token is fetched anew from the page that is about to be posted.
  const auto post = [&](const std::string& page, httplib::Params form) {
    const std::string path = "/" + page + "?sid=" + sid + (page.rfind("edit_", 0) == 0 ? cid : "");
    form.emplace("token", TokenOf(path));
    return Post(path, form);
  };
  for (const Case& c : kRefused) {
    SCOPED_TRACE(c.what);
    httplib::Result result = post(c.page, c.form);
    ASSERT_TRUE(result);
    // A redirect would mean that the form was accepted, so this check fails even if the expected
    // text were to appear for another reason.
    EXPECT_NE(result->status, 302) << LocationOf(result);
    EXPECT_TRUE(Has(result, c.expected)) << result->body;
    // The comparison is with the state before the first case, not with the previous one, so a
    // change that slipped in earlier keeps failing and cannot become the new reference.
    EXPECT_EQ(stored(), before) << "a refused form stored something";
  }
  // On and valid: saved.
  const Case kSaved[] = {
      {"every misc box on and filled", "edit_command_misc",
       {{"enable_sync_log", "on"}, {"sync_log_dir", " /logs/sync\t"}, {"enable_error_log", "on"},
        {"error_log_dir", "/logs/errors"}, {"send_error_notifications", "on"}, {"error_notifications_address", "e@lan"},
        {"send_status_notifications", "on"}, {"status_notifications_address", "s@lan"},
        {"execute_pre_sync_action", "on"}, {"pre_sync_action", "/bin/true"}, {"execute_post_sync_action", "on"},
        {"post_sync_action", "/bin/false"}},
       "edit_command?"},
      {"periodic sync on with its period", "edit_command_advanced",
       {{"enable_periodic_sync", "on"}, {"periodic_sync_value", "5"}, {"periodic_sync_units", "1"}}, "edit_command?"},
      {"tasks logs on with a directory", "server_options",
       {{"save_tasks_logs", "on"}, {"tasks_logs_dir", " /logs/tasks "}}, "status?sid="},
  };
  for (const Case& c : kSaved) {
    SCOPED_TRACE(c.what);
    httplib::Result result = post(c.page, c.form);
    ASSERT_TRUE(result);
    ExpectAnswer(result, c.expected);
  }
  std::shared_lock<std::shared_mutex> lock(user_->GetConfigLock());
  EXPECT_EQ(user_->GetSaveTaskLog(), 1);
  EXPECT_STREQ(user_->GetTaskLogDirectory(), "/logs/tasks");
  DRX_SyncCommand* command = nullptr;
  ASSERT_TRUE(user_->GetCommandList()->GetCommand(id, &command));
  EXPECT_EQ(command->GetSaveSyncLog(), 1);
  EXPECT_STREQ(command->GetSyncLogDirectory(), "/logs/sync");
  EXPECT_STREQ(command->GetErrorLogDirectory(), "/logs/errors");
  EXPECT_STREQ(command->GetErrorNotificationsAddress(), "e@lan");
  EXPECT_STREQ(command->GetStatusNotificationsAddress(), "s@lan");
  EXPECT_EQ(command->GetExecutePreSyncAction(), 1);
  EXPECT_STREQ(command->GetPreSyncAction(), "/bin/true");
  EXPECT_STREQ(command->GetPostSyncAction(), "/bin/false");
  // The period comes from a different form than the logs and actions above it, so both forms must
  // have kept what the other one stored.
  EXPECT_EQ(command->GetTimeSync(), 1);
  EXPECT_EQ(command->GetTimeValue(), 5u);
}

TEST_F(WebTest, LoginChangeEndsEverySessionButTheChangersNewOne) {
  const std::string sid = Login();
  // A second login with the same account, standing for another browser. It did not ask for the
  // change, and must be logged out by it.
  const std::string other = Login();
  const std::string path = "/setup_login?sid=" + sid;
  // The change is posted with the old session. The answer already has to carry a new one, because
  // the old id ends together with the old password.
  httplib::Result changed =
      Post(path, {{"token", TokenOf(path)}, {"username", "newadmin"}, {"password", "N3w-pass"}, {"cpassword", "N3w-pass"}});
  const std::string location = LocationOf(changed);
  ASSERT_EQ(location.rfind("settings?sid=", 0), 0u) << (changed ? changed->body : "");
  // "settings?sid=" is 13 characters long; what follows is the id of the new session.
  const std::string fresh = location.substr(13);
  EXPECT_NE(fresh, sid);
  EXPECT_TRUE(Has(Get("/status?sid=" + sid), "Session ID is invalid."));
  EXPECT_TRUE(Has(Get("/status?sid=" + other), "Session ID is invalid."));
  EXPECT_TRUE(Has(Get("/settings?sid=" + fresh), "Settings</div>"));
  // The old name and password must lead back to the login page with status 200, the new pair to a
  // redirect. Without the first check, a server that accepted both would pass.
  EXPECT_EQ(PostLogin(kUser, kPassword)->status, 200);
  EXPECT_EQ(PostLogin("newadmin", "N3w-pass")->status, 302);
}

TEST_F(WebTest, SmtpPasswordIsNeverSentBack) {
  // The text is unlikely to occur in a page by chance, so finding it would mean that the stored
  // password was sent.
  const std::string secret = "sm7p-Secret";
  {
    std::unique_lock<std::shared_mutex> lock(user_->GetConfigLock());
    user_->SetEmailPassword(secret.c_str());
  }
  const std::string sid = Login();
  const std::string path = "/setup_smtp?sid=" + sid;
  httplib::Result form = Get(path);
  ASSERT_TRUE(Has(form, "name='smtp_password'"));
  EXPECT_FALSE(Has(form, secret));
  // The password is posted empty, just as the browser would send the form when the user leaves the
  // field alone, because the page does not fill it in. The server has to take that as "unchanged".
  // The list stays without a token so that it can be used for two posts.
  const httplib::Params fields = {{"smtp_enable", "on"}, {"smtp_server", "127.0.0.1"}, {"smtp_port", "1"},
                                  {"smtp_login", "on"},  {"smtp_user", "mailer"},      {"smtp_password", ""},
                                  {"smtp_email_address", "a@example"}};
  httplib::Params post = fields;
  post.emplace("token", TokenOf(path));
  // Mail on: the answer asks whether to test the server.
  httplib::Result saved = Post(path, post);
  EXPECT_TRUE(Has(saved, "Would you like to test the SMTP server now?"));
  EXPECT_FALSE(Has(saved, secret));
  {
    std::shared_lock<std::shared_mutex> lock(user_->GetConfigLock());
    EXPECT_EQ(user_->GetEmailPassword(), secret);  // empty field: unchanged
    EXPECT_STREQ(user_->GetEmailAccount(), "mailer");
  }
  // Nothing listens on port 1 here.
  EXPECT_TRUE(Has(Post("/test_smtp?sid=" + sid, {{"token", TokenOf(path)}}), "Unable to connect to the specified SMTP server."));
  post = fields;
  // Params can hold several values for one name, so a second emplace alone would send the empty
  // and the new password together. The old entry has to go first.
  post.erase("smtp_password");
  post.emplace("smtp_password", "changed-pw");
  post.emplace("token", TokenOf(path));
  EXPECT_TRUE(Has(Post(path, post), "SMTP Server Configuration Updated"));
  std::shared_lock<std::shared_mutex> lock(user_->GetConfigLock());
  EXPECT_STREQ(user_->GetEmailPassword(), "changed-pw");
}

// "Use Secure Connect" and the connect mode are one setting: the page shows them in
// agreement, a post that disagrees is settled by the control the user changed, and the test
// page names the cause of a failure after its fixed text.
TEST_F(WebTest, SmtpSecureConnectAndConnectModeAreOneSetting) {
  // The server offers no TLS, which the last part of the test needs: a connection that requires
  // TLS must fail here, and one that uses it if available must succeed.
  drx_test::SmtpTestServer server;  // no TLS
  ASSERT_TRUE(server.Ready());
  const std::string sid = Login();
  const std::string path = "/setup_smtp?sid=" + sid;
  // Sets the mail settings to a known state directly, without the page, so that combinations can
  // be stored that the page itself would not produce, such as a ticked box with mode 0.
  auto store = [&](int secure, u32 mode) {
    std::unique_lock<std::shared_mutex> lock(user_->GetConfigLock());
    user_->SetEnableEmail(1);
    user_->SetEmailServer(server.Host().c_str());
    user_->SetEmailServerPort(server.Port());
    user_->SetEmailLogin(0);
    user_->SetEmailSecureConnect(secure);
    user_->SetEmailConnectMode(mode);
  };
  // Whichever control differs from its stored value decides. With 1 and 1 stored, a post with the
  // box on and mode 0 changed just the mode, so both become 0. With 0 and 0 stored, the box on and
  // mode 0 changed just the box, so the mode follows to 1. When both changed, the chosen mode 2 is
  // kept and the box is on.
  struct Case {
    const char* name;
    int storedSecure;
    u32 storedMode;
    const char* tick;  // null: not ticked
    const char* mode;
    int secure;        // stored after the post
    u32 storedAfter;
  } cases[] = {
      {"ticked only", 0, 0, "on", "0", 1, 1},
      {"unticked only", 1, 1, nullptr, "1", 0, 0},
      {"If Available chosen with the box left ticked", 1, 1, "on", "0", 0, 0},
      {"SSL chosen with the box left unticked", 0, 0, nullptr, "2", 1, 2},
      {"both changed in agreement", 0, 0, "on", "2", 1, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The starting values have to be stored before the post is built, since the server compares
    // the posted controls with them.
    store(c.storedSecure, c.storedMode);
    httplib::Params post = {{"smtp_enable", "on"},        {"smtp_server", server.Host()},
                            {"smtp_port", std::to_string(server.Port())}, {"smtp_user", "mailer"},
                            {"smtp_password", "pw"},      {"smtp_connect_mode", c.mode},
                            {"smtp_email_address", "a@example"},          {"token", TokenOf(path)}};
    // A browser sends nothing for a box that is not ticked, so the field is left out instead of
    // being posted with an empty value.
    if (c.tick != nullptr) post.emplace("smtp_secure_connect", c.tick);
    ASSERT_TRUE(Has(Post(path, post), "SMTP Server Configuration Updated"));
    std::shared_lock<std::shared_mutex> lock(user_->GetConfigLock());
    EXPECT_EQ(user_->GetEmailSecureConnect(), c.secure);
    EXPECT_EQ(user_->GetEmailConnectMode(), c.storedAfter);
  }

  // Stored under the other reading (an older default: ticked, mode 0): shown as what it does.
  store(1, 0);
  // The page must show the stored pair of 1 and 0 as a ticked box with mode 1 selected, so that
  // posting the form without a change would keep the secure connection.
  httplib::Result form = Get(path);
  EXPECT_TRUE(Has(form, "name='smtp_secure_connect' checked")) << form->body;
  EXPECT_TRUE(Has(form, "<option value='1' selected>Use Secure TLS Connection</option>")) << form->body;

  // TLS required against a server without STARTTLS: the fixed text, then the cause.
  httplib::Result failed = Post("/test_smtp?sid=" + sid, {{"token", TokenOf(path)}});
  EXPECT_TRUE(Has(failed, "Unable to connect to the specified SMTP server.<br>The mail server does not offer a "
                          "secure (TLS) connection"))
      << failed->body;
  // The last part of the cause has to reach the page as well, because the fixed text alone does
  // not say why the connection failed.
  EXPECT_TRUE(Has(failed, "STARTTLS not supported.</p>")) << failed->body;
  // If available: plain text to this server.
  store(0, 0);
  EXPECT_TRUE(Has(Post("/test_smtp?sid=" + sid, {{"token", TokenOf(path)}}),
                  "Successfully connected to the specified SMTP server."));
}

// The names of the commands of the configuration, in list order.
std::vector<std::string> CommandNames(DRX_SyncConfigUser* user) {
  // The lock is taken here, so a caller must not already hold it. The names are copied, and the
  // result can be compared after the lock is gone.
  std::shared_lock<std::shared_mutex> lock(user->GetConfigLock());
  std::vector<std::string> names;
  for (auto* item = user->GetCommandList()->GetHead(); item != nullptr; item = item->GetNext()) {
    names.push_back(item->GetData()->GetName());
  }
  return names;
}

// The backup is taken with one command and a second one is added afterwards. While both names are
// listed, a restore has not taken effect; when "beta" is gone, it has. The refused uploads
// therefore come before the one that succeeds.
TEST_F(WebTest, BackupThenRestoreAndRefusedRestores) {
  AddCommand("alpha");
  const std::string sid = Login();
  httplib::Result backup = Get("/backup_configuration?sid=" + sid);
  const std::string link = ValueAfter(backup ? backup->body : "", "Download Backup File: <a href='");
  ASSERT_EQ(link.rfind("downloads/corvantile_backup_", 0), 0u) << (backup ? backup->body : "");
  ASSERT_NE(link.find(".tdx?sid=" + sid), std::string::npos);
  // The generated file: private, and only for a valid session.
  const std::string name = link.substr(10, link.find('?') - 10);
  struct stat info {};
  const std::string downloads = std::string(controller_->GetConfig()->GetRootDir()) + "/web-downloads";
  ASSERT_EQ(stat((downloads + "/" + name).c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_TRUE(Has(Get("/downloads/" + name), "Session ID is missing."));
  EXPECT_TRUE(Has(Get("/downloads/" + name + "?sid=0123456789abcdef0123456789abcdef"), "Session ID is invalid."));
  httplib::Result file = Get("/" + link);
  ASSERT_TRUE(file);
  // The file is kept in memory and uploaded again in several forms below: without a token, in the
  // wrong field, against narrower roots and at last unchanged.
  const std::string bytes = file->body;
  ASSERT_GT(bytes.size(), 100u);

  AddCommand("beta");
  const std::string path = "/restore_configuration?sid=" + sid;
  EXPECT_TRUE(Has(Get(path), "enctype='multipart/form-data'"));
  // Sends content as a file upload in the form's own encoding. The field name and the token can be
  // changed by the caller so that a request can lack exactly one of them while the rest stays
  // valid.
  const auto upload = [&](const std::string& content, const char* field = "backup_file", bool token = true) {
    httplib::MultipartFormDataItems items = {{field, content, "backup.tdx", "application/octet-stream"}};
    if (token) items.push_back({"token", TokenOf(path), "", ""});
    return client_->Post(path.c_str(), items);
  };
  const std::string otherType = root_.Scratch("other") + "/list.tdx";
  // A well-formed file of another type. It can be loaded, unlike the row with plain text, so it
  // must be refused for its type and with a different message.
  DRX_ConfigObj list("SyncConfigList");
  list.AddField("FileType", 1012u);
  u32 error = 0;
  ASSERT_TRUE(list.Save(otherType.c_str(), 1012, 9, &error));
  std::ifstream in(otherType, std::ios::binary);
  const std::string otherBytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  struct Refusal {
    const char* what;
    httplib::Result result;
    const char* message;
  };
  // The uploads run while this table is being filled, so all five have been sent before the loop
  // begins. The check of the command names in the loop thus sees the state after the last of them,
  // not after the row it is reported for.
  const Refusal kRefusals[] = {
      {"no token", upload(bytes, "backup_file", false), "Cannot access the security token."},
      {"no file", upload(bytes, "other_field"), "Cannot access backup file data."},
      {"empty file", upload(""), "Cannot access backup file data."},
      {"not a record file", upload("just some text"), "Error loading configuration file - backup.tdx"},
      {"saved configurations list", upload(otherBytes), "The specified configuration file is invalid."},
  };
  for (const Refusal& r : kRefusals) {
    SCOPED_TRACE(r.what);
    EXPECT_TRUE(Has(r.result, r.message)) << (r.result ? r.result->body : "");
    EXPECT_EQ(CommandNames(user_), (std::vector<std::string>{"alpha", "beta"}));
  }

  // A backup whose commands lie outside the allowed roots goes through the same door as
  // SetUserConfig: refused whole, and nothing is cleared first.
  const auto setRoots = [&](const std::string& roots) {
    std::unique_lock<std::shared_mutex> lock(user_->GetConfigLock());
    ASSERT_TRUE(controller_->GetConfig()->SetAllowedRoots(roots.c_str()));
  };
  // The source and destination of "alpha" were created in other scratch directories, so they lie
  // outside this root although the backup itself is intact.
  setRoots(root_.Scratch("elsewhere"));
  httplib::Result outside = upload(bytes);
  EXPECT_TRUE(Has(outside, "The backup is refused: alpha - a directory of the command is outside the allowed roots"))
      << (outside ? outside->body : "");
  EXPECT_EQ(CommandNames(user_), (std::vector<std::string>{"alpha", "beta"}));
  setRoots("");

  // A backup with a pair whose directories are one path: the page says what the server
  // refuses, and nothing changes.
  const std::string samePath = root_.Scratch("same") + "/same.tdx";
  {
    std::unique_ptr<DRX_SyncConfigUser> copy;
    {
      // Clone reads the live configuration and so needs the lock. The copy belongs to this test
      // and is changed afterwards without it, leaving the server's own commands as they are.
      std::shared_lock<std::shared_mutex> lock(user_->GetConfigLock());
      copy.reset(user_->Clone(controller_->GetConfig()));
    }
    ASSERT_NE(copy, nullptr);
    DRX_SyncCommand* alpha = nullptr;
    DRX_SyncPair* pair = nullptr;
    ASSERT_TRUE(copy->GetCommandList()->GetCommand("alpha", &alpha));
    ASSERT_TRUE(alpha->GetFirstPair(&pair));
    // The destination is the source with a slash at the end. The two texts differ but name the
    // same directory, so a plain comparison of the strings would not notice it.
    ASSERT_TRUE(pair->SetDest((std::string(pair->GetSource()) + "/").c_str()));
    ASSERT_TRUE(DRX_ExportUserConfig(copy.get(), samePath.c_str(), &error)) << error;
  }
  std::ifstream sameFile(samePath, std::ios::binary);
  httplib::Result same = upload(std::string(std::istreambuf_iterator<char>(sameFile), std::istreambuf_iterator<char>()));
  EXPECT_TRUE(Has(same, "The backup is refused: alpha - The source and destination directories are identical. "
                        "Nothing was restored."))
      << (same ? same->body : "");
  EXPECT_EQ(CommandNames(user_), (std::vector<std::string>{"alpha", "beta"}));

  EXPECT_EQ(LocationOf(upload(bytes)), "restart_server?sid=" + sid);
  // A restore replaces the list instead of adding to it: "beta" was not in the backup and must be
  // gone.
  EXPECT_EQ(CommandNames(user_), std::vector<std::string>{"alpha"});
  // The uploaded copies are gone; only the backup stays.
  std::vector<std::string> left;
  // Just one entry is expected, so the order in which the directory is read does not matter. A
  // leftover copy from an accepted or refused upload would show up as a further name.
  for (const auto& entry : std::filesystem::directory_iterator(downloads)) left.push_back(entry.path().filename());
  EXPECT_EQ(left, std::vector<std::string>{name});
}

// A finished run of a command as the history records it.
DRX_SyncRunSummary FinishedRun(u32 id, u32 files, u64 bytes, u32 errors) {
  DRX_SyncRunSummary run;
  run.CommandId = id;
  run.CommandName = "cmd";
  run.HistoryTasks = 10;
  // Status and text have to agree: a run without errors is recorded as 1 and "Completed", one with
  // errors as 22 and "Completed With Errors". The pages choose their icon by the outcome, which
  // the history test relies on.
  run.TaskStatus = errors == 0 ? 1 : 22;
  run.TaskStatusString = errors == 0 ? "Completed" : "Completed With Errors";
  run.ErrorCount = errors;
  run.TotalFiles = files;
  run.TotalSpace = bytes;
  // Total and synchronized amounts are set to the same values, so charts of either kind show the
  // same numbers for a run made here.
  run.SyncFiles = files;
  run.SyncSpace = bytes;
  run.StartTime = run.StopTime = DRX_GetAbsTime();
  return run;
}

// The three commands have one, two and no recorded runs, which are the cases the history page
// treats differently: a table alone, a table with a chart, and a message. The records are written
// straight into the history, so no run has to take place.
TEST_F(WebTest, ErrorsStatisticsAndHistoryPages) {
  const u32 once = AddCommand("once");
  const u32 twice = AddCommand("twice");
  const u32 never = AddCommand("never");
  const std::string sid = Login();
  const auto ids = [&](u32 id) { return DRX_Format("?sid=%s&cid=%" PRIu32, sid.c_str(), id); };
  EXPECT_TRUE(Has(Get("/view_statistics?sid=" + sid), "No file synchronization statistics to display."));
  {
    std::unique_lock<std::shared_mutex> lock(user_->GetConfigLock());
    DRX_SyncHistory* history = user_->GetSyncHistory();
    // A shift by 20 turns megabytes into bytes. The runs of "twice" hold 40 MB and then 20 MB,
    // with 10 and 30 files; the expected numbers below follow from these.
    ASSERT_TRUE(history->Update(FinishedRun(once, 3, 3 << 20, 0)));
    ASSERT_TRUE(history->Update(FinishedRun(twice, 10, 40 << 20, 0)));
    ASSERT_TRUE(history->Update(FinishedRun(twice, 30, 20 << 20, 2)));
  }
  // No task: nothing to show or save.
  EXPECT_TRUE(Has(Get("/sync_errors" + ids(once)), "No file synchronization errors to display."));
  EXPECT_TRUE(Has(Get("/save_sync_errors" + ids(once)), "No file synchronization errors to save."));
  EXPECT_TRUE(Has(Get("/sync_errors" + ids(999)), "Invalid command ID - 999"));

  // One kept record: the summary and the table, no chart.
  httplib::Result one = Get("/sync_history" + ids(once));
  EXPECT_TRUE(Has(one, "Sync History - once"));
  EXPECT_TRUE(Has(one, "1 Last Sync Task</div>"));
  EXPECT_TRUE(Has(one, "<tr class='flr'>"));
  EXPECT_FALSE(Has(one, "flotr2.min.js"));
  EXPECT_FALSE(Has(one, "history_chart_data"));
  EXPECT_TRUE(Has(Get("/sync_history" + ids(never)), "No file synchronization history to display."));

  // Two: the chart over the records oldest first, the table newest first, the summary from
  // the newest.
  httplib::Result two = Get("/sync_history" + ids(twice));
  ASSERT_TRUE(two);
  EXPECT_TRUE(Has(two, "resources/flotr2.min.js"));
  // 30 files belong to the newest record, and 10 + 30 give the total of 40.
  EXPECT_TRUE(Has(two, "<td>Last Sync Files:</td><td>30</td>"));
  EXPECT_TRUE(Has(two, "<td>Total Sync Files:</td><td>40</td>"));
  // Point 0 is the older run with 40 MB and point 1 the newer with 20 MB, so the chart reads from
  // left to right in time.
  EXPECT_TRUE(Has(two, "<tr><td>0</td><td>40.00</td></tr><tr><td>1</td><td>20.00</td></tr>")) << two->body;
  // The bounds lie 10 below the smallest and 10 above the largest value: 20 - 10 = 10 and 40 + 10
  // = 50. The average in the next line is (40 + 20) / 2 = 30.
  EXPECT_TRUE(Has(two, "min='10' max='50'"));
  EXPECT_TRUE(Has(two, "<tr><td>Average:</td><td>30 MB</td></tr>"));
  // The newer run ended with errors and the older one without, so the warning icon must come first
  // in the page if the table lists the newest record first.
  EXPECT_LT(two->body.find("warning_16px.png"), two->body.find("ready_16px.png"));
  // The error counts are 0 and 2. The upper bound is 2 + 10 = 12, while 0 - 10 would be negative
  // and is raised to 0.
  httplib::Result errors = Post("/sync_history" + ids(twice), {{"chart_mode", "5"}});
  EXPECT_TRUE(Has(errors, "min='0' max='12'"));  // bounds never below 0
  EXPECT_TRUE(Has(Post("/sync_history" + ids(twice), {{"chart_mode", "9"}}), "Cannot build sync history chart data."));

  httplib::Result pie = Get("/view_statistics?sid=" + sid);
  EXPECT_TRUE(Has(pie, "resources/g.pie-min.js"));
  EXPECT_TRUE(Has(pie, "<table id='chart_data'"));
  EXPECT_TRUE(Has(pie, "<option value='0' selected>Show Total Number of Sync Operations</option>"));
  EXPECT_TRUE(Has(Post("/view_statistics?sid=" + sid, {{"chart_mode", "5"}}), "<option value='5' selected>"));

  const std::string save = "/save_statistics?sid=" + sid;
  EXPECT_TRUE(Has(Get(save), "<option value='9'>Excel Report</option>"));
  // Three posts take the form apart: without a format, with a number that is not offered, and with
  // a valid one. Each refusal has its own message, so a missing value is not mistaken for a wrong
  // one.
  EXPECT_TRUE(Has(Post(save, {{"token", TokenOf(save)}}), "Cannot get report format post data."));
  EXPECT_TRUE(Has(Post(save, {{"token", TokenOf(save)}, {"report_format", "3"}}), "Invalid report format - 3"));
  httplib::Result saved = Post(save, {{"token", TokenOf(save)}, {"report_title", "Weekly <sync>"}, {"report_format", "1"}});
  const std::string link = ValueAfter(saved ? saved->body : "", "<center><a href='");
  ASSERT_EQ(link.rfind("downloads/corvantile_report_", 0), 0u) << (saved ? saved->body : "");
  EXPECT_NE(link.find(".txt?sid="), std::string::npos);
  // The title keeps its angle brackets, because this format is a text file and not a page.
  EXPECT_TRUE(Has(Get("/" + link), "Weekly <sync>"));
  // The address is cut before the "?", which removes the session id, and the same report must then
  // be refused.
  EXPECT_TRUE(Has(Get("/" + link.substr(0, link.find('?'))), "Session ID is missing."));
}

// The history chart's disk space is in the largest unit that keeps its maximum at or above 1:
// runs below a megabyte are not all "0 MB". The unit reaches the statistics, the axis and the
// points.
TEST_F(WebTest, HistoryChartChoosesItsSpaceUnitFromItsValues) {
  // The largest value picks the unit for both points. 1023 and 1024 bytes reach 1 KB, and 1023 /
  // 1024 = 0.999 is printed as 1.00. 700 KB stays below 1 MB, so KB is kept. With 512 MB and 3 GB
  // the unit is GB, and the smaller point becomes 0.50. The axis ends 10 units above the maximum,
  // as in 700 + 10 = 710.
  const struct {
    u64 first, second;  // bytes of the two runs
    const char* maximum;
    const char* points;
    const char* axis;   // the upper bound's row
  } kCases[] = {
      {50, 20, "50 Bytes", "<tr><td>0</td><td>50.00</td></tr><tr><td>1</td><td>20.00</td></tr>",
       "<td>60</td><td>60 Bytes</td>"},
      {1023, 1024, "1 KB", "<tr><td>0</td><td>1.00</td></tr><tr><td>1</td><td>1.00</td></tr>",
       "<td>11</td><td>11 KB</td>"},
      {700u << 10, 3u << 10, "700 KB", "<tr><td>0</td><td>700.00</td></tr><tr><td>1</td><td>3.00</td></tr>",
       "<td>710</td><td>710 KB</td>"},
      {512u << 20, 3ull << 30, "3 GB", "<tr><td>0</td><td>0.50</td></tr><tr><td>1</td><td>3.00</td></tr>",
       "<td>13</td><td>13 GB</td>"},
  };
  const std::string sid = Login();
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.maximum);
    // Each case gets a command of its own, so the runs of earlier cases cannot enter its history
    // and change the maximum.
    const u32 id = AddCommand(c.maximum);
    {
      std::unique_lock<std::shared_mutex> lock(user_->GetConfigLock());
      ASSERT_TRUE(user_->GetSyncHistory()->Update(FinishedRun(id, 1, c.first, 0)));
      ASSERT_TRUE(user_->GetSyncHistory()->Update(FinishedRun(id, 1, c.second, 0)));
    }
    const std::string path = DRX_Format("/sync_history?sid=%s&cid=%" PRIu32, sid.c_str(), id);
    // FinishedRun stores the same number for both kinds of space, so both charts must show the
    // same points, maximum and axis.
    for (const char* mode : {"1", "3"}) {  // total and synchronized space
      httplib::Result page = Post(path, {{"chart_mode", mode}});
      ASSERT_TRUE(page);
      EXPECT_TRUE(Has(page, std::string("<tr><td>Maximum:</td><td>") + c.maximum + "</td></tr>")) << page->body;
      EXPECT_TRUE(Has(page, c.points));
      EXPECT_TRUE(Has(page, c.axis));
    }
  }
}

// The restart question leads to the controller's restart, after which the interface answers
// again.
// The browser that asked stays logged in: a login holds for its day, restarts included.
TEST_F(WebTest, RestartServerAsksThenRestarts) {
  const std::string sid = Login();
  const std::string path = "/restart_server?sid=" + sid;
  // This is the button that declines the restart: it leads back to the settings and needs no
  // token, since it changes nothing.
  EXPECT_TRUE(Has(Get(path), "onClick=\"window.location = 'settings?sid=" + sid + "';\""));
  // The capture has to exist before the post. It begins after SetUp has already started the
  // controller, so the message waited for below belongs to the restart and not to the first start.
  DRX_ReportCapture reports;
  EXPECT_EQ(LocationOf(Post(path, {{"token", TokenOf(path)}})), "settings?sid=" + sid);
  bool back = false;
  for (int i = 0; i < 300 && !back; ++i) {
    usleep(100000);
    // Both conditions are needed. The old web server may still answer shortly after the post, so
    // an answer alone proves nothing, and the message alone does not show that the interface can
    // be reached again.
    back = reports.Contains("Initialization Completed") && Has(Get("/commands"), "<commands");
  }
  ASSERT_TRUE(back);
  EXPECT_TRUE(reports.Contains("SERVER RESTART COMMAND"));
  // The session was opened before the restart and is used here without a new login.
  EXPECT_TRUE(Has(Get("/settings?sid=" + sid), "logout?sid=" + sid));
}

}  // namespace

namespace {

// A run with errors: its process log is shown, and saved as a private download; a special file
// passed over is listed too, as a warning.
TEST_F(WebTest, SyncErrorsOfARunAreShownAndSaved) {
  const u32 id = AddCommand("broken");
  {
    // A link that leads nowhere and a pipe: entries the run cannot copy.
    std::shared_lock<std::shared_mutex> lock(user_->GetConfigLock());
    // The command's source directory is looked up in the configuration because AddCommand returns
    // just the id. The lock protects that lookup; the two entries are then created in the file
    // system.
    DRX_SyncCommand* command = nullptr;
    ASSERT_TRUE(user_->GetCommandList()->GetCommand(id, &command));
    const std::string source = command->GetPairList()->GetHead()->GetData()->GetSource();
    // The target does not exist, so there is nothing behind the link that could be copied.
    ASSERT_EQ(symlink("/nonexistent/target", (source + "/dangling").c_str()), 0);
    ASSERT_EQ(mkfifo((source + "/pipe").c_str(), 0600), 0);
  }
  const std::string sid = Login();
  const std::string ids = DRX_Format("?sid=%s&cid=%" PRIu32, sid.c_str(), id);
  ASSERT_EQ(Get("/start_command" + ids)->status, 302);
  // There are three states in which a run can end, and the loop leaves at whichever comes first,
  // or after 3000 polls of 10 ms. It does not check the outcome itself; a run that has not
  // finished shows up in the expectations that follow.
  for (int i = 0; i < 3000 && controller_->GetTaskManager()->GetTaskState(id) != DRX_PROCESS_COMPLETED &&
                  controller_->GetTaskManager()->GetTaskState(id) != DRX_PROCESS_COMPLETED_WITH_ERRORS &&
                  controller_->GetTaskManager()->GetTaskState(id) != DRX_PROCESS_FAILED;
       ++i) {
    usleep(10000);
  }
  httplib::Result errors = Get("/sync_errors" + ids);
  ASSERT_FALSE(Has(errors, "No file synchronization errors to display.")) << errors->body;
  EXPECT_TRUE(Has(errors, "File Synchronization Errors</div>"));
  EXPECT_TRUE(Has(errors, "resources/warning_16px.png"));
  httplib::Result saved = Get("/save_sync_errors" + ids);
  const std::string link = ValueAfter(saved ? saved->body : "", "Download the errors log file: <a href='");
  // The file name is fixed and the link carries the session id, as with the other downloads. The
  // assertion also makes sure that the link is not empty before it is requested.
  ASSERT_EQ(link, "downloads/Corvantile_errors.txt?sid=" + sid) << (saved ? saved->body : "");
  EXPECT_FALSE(Get("/" + link)->body.empty());
}

}  // namespace
