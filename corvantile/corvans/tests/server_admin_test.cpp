// The server as an administrator runs it: a service's reports in the journal with their
// priorities, the web interface turned on from the command line for one run, its bind
// address kept through the options page and a restart, and the cause of a failed web start.

#include <httplib.h>
#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "corvans/testing/server_fixture.h"
#include "libcore/app/programconfig.h"
#include "libcore/config/syncconfiguser.h"

namespace {

constexpr const char* kUser = "webadmin";
constexpr const char* kPassword = "Tr0ub4dor&3";

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t begin = 0;
  for (size_t end; (end = text.find('\n', begin)) != std::string::npos; begin = end + 1) {
    lines.push_back(text.substr(begin, end - begin));
  }
  if (begin < text.size()) lines.push_back(text.substr(begin));
  return lines;
}

// The value of the attribute `name='...'` inside `tag`; "" when it has none.
std::string Attribute(const std::string& tag, const std::string& name) {
  const size_t at = tag.find(" " + name + "='");
  if (at == std::string::npos) {
    // Unquoted, as in "type=hidden".
    const size_t bare = tag.find(" " + name + "=");
    if (bare == std::string::npos) return {};
    const size_t start = bare + name.size() + 2;
    return tag.substr(start, tag.find_first_of(" >", start) - start);
  }
  const size_t start = at + name.size() + 3;
  return tag.substr(start, tag.find('\'', start) - start);
}

// What a browser posts for a form left as it is: its text and hidden fields, the ticked
// boxes and the chosen entries of its lists.
httplib::Params UnchangedForm(const std::string& page) {
  httplib::Params form;
  for (size_t at = 0; (at = page.find("<input", at)) != std::string::npos; ++at) {
    const std::string tag = page.substr(at, page.find('>', at) - at);
    const std::string type = Attribute(tag, "type"), name = Attribute(tag, "name");
    if (name.empty() || type == "submit" || type == "button") continue;
    if (type == "checkbox" && tag.find(" checked") == std::string::npos) continue;
    const std::string value = Attribute(tag, "value");
    form.emplace(name, value.empty() && type == "checkbox" ? "on" : value);
  }
  for (size_t at = 0; (at = page.find("<select", at)) != std::string::npos; ++at) {
    const size_t end = page.find("</select>", at);
    const std::string list = page.substr(at, end - at);
    const size_t chosen = list.find(" selected");
    if (chosen == std::string::npos) continue;
    const size_t option = list.rfind("<option", chosen);
    form.emplace(Attribute(list.substr(0, list.find('>')), "name"), Attribute(list.substr(option, chosen - option + 1), "value"));
  }
  return form;
}

class ServerAdminTest : public DRX_ServerProgramTest {
 protected:
  // The user configuration a server finds at its start: the web login, and the bind address
  // when one is given.
  void WriteUserConfig(const std::string& bindAddress) {
    KRL_Config config(KRL_PRODUCT_SERVER);
    DRX_SyncConfigUser user(&config, nullptr);
    ASSERT_TRUE(DRX_LoadProgramConfigs(&config, &user, "corvan", DRX_ACCEPT_SERVER_ONLY));
    u32 error = 0;
    user.SetServerUserName(kUser);
    user.SetServerPassword(kPassword);
    if (!bindAddress.empty()) {
      ASSERT_EQ(user.SetAdvancedText("WebBindAddress", bindAddress.c_str()), 1);
    }
    ASSERT_TRUE(user.SaveConfig(&error)) << error;
  }
  // Reads the user configuration the server saved.
  void ReadUserConfig(const std::function<void(DRX_SyncConfigUser*)>& check) {
    KRL_Config config(KRL_PRODUCT_SERVER);
    DRX_SyncConfigUser user(&config, nullptr);
    ASSERT_TRUE(DRX_LoadProgramConfigs(&config, &user, "corvan", DRX_ACCEPT_SERVER_ONLY));
    check(&user);
  }
  // The saved advanced options, name and text of each.
  std::map<std::string, std::string> SavedAdvancedOptions() {
    std::map<std::string, std::string> options;
    ReadUserConfig([&options](DRX_SyncConfigUser* user) {
      DRX_ConfigObj* advanced = user->GetAdvancedOptions();
      for (u32 i = 0; i < advanced->GetFieldCount(); ++i) {
        DRX_Field* field = nullptr;
        if (advanced->GetFieldByIndex(i, &field) && field != nullptr && field->GetName() != nullptr) {
          options[field->GetName()] = field->GetValue() != nullptr ? field->GetValue() : "";
        }
      }
    });
    return options;
  }
  // Starts the server in console mode with the web interface on web_port_ and waits until
  // it has started.
  void StartWithWeb(const std::string& name = "server") {
    server_ = Start({"-console", "-control_port", std::to_string(port_), "-web_access_port", std::to_string(web_port_)}, name);
    ASSERT_TRUE(WaitForOutput(server_, "Initialization Completed\n")) << drx_test::ReadAll(server_.outPath);
  }
  // The login page from `address`: true when the web interface answers there.
  bool Answers(const std::string& address) {
    httplib::Client client(address, web_port_);
    client.set_connection_timeout(5, 0);
    const httplib::Result result = client.Get("/login");
    return result && result->status == 200 && result->body.find("name='password'") != std::string::npos;
  }

  u16 web_port_ = drx_test::LoopbackPort(false).port();
};

// Under systemd (NOTIFY_SOCKET, and JOURNAL_STREAM naming its standard error) every report is
// one line on standard error with the priority the journal reads from its prefix; the update
// check that cannot reach its address says so once, as information (nothing to act on), and
// prints nothing else.
// The data root is new: the user configuration the first start writes is no error.
TEST_F(ServerAdminTest, ServiceReportsGoToTheJournalWithTheirPriorities) {
  {
    KRL_Config config(KRL_PRODUCT_SERVER);
    u32 error = 0;
    ASSERT_TRUE(config.Init("corvan", &error)) << error;
    config.SetProductType(KRL_PRODUCT_SERVER);
    ASSERT_TRUE(config.SetUpdateServerName("127.0.0.1"));
    config.SetUpdatePortNumber(drx_test::LoopbackPort(false).port());  // nothing listens there
    ASSERT_TRUE(config.SaveConfig(&error)) << error;
  }
  const std::string errPath = root_.Scratch("server") + "/err.txt";
  ASSERT_TRUE(std::ofstream(errPath).good());
  struct stat err {};
  ASSERT_EQ(stat(errPath.c_str(), &err), 0);  // the program's standard error keeps this inode
  NotifySocket notify(root_.Dir() + "/notify");
  ASSERT_TRUE(notify.IsBound());
  setenv("NOTIFY_SOCKET", (root_.Dir() + "/notify").c_str(), 1);
  setenv("JOURNAL_STREAM", (std::to_string(err.st_dev) + ":" + std::to_string(err.st_ino)).c_str(), 1);
  StartServer({"-control_port", std::to_string(port_)});
  unsetenv("NOTIFY_SOCKET");
  unsetenv("JOURNAL_STREAM");
  ASSERT_EQ(server_.errPath, errPath);
  ASSERT_EQ(notify.Receive(kWaitMs), "READY=1");
  ASSERT_TRUE(WaitForText(server_, errPath, "Cannot check for updates")) << drx_test::ReadAll(errPath);
  const corvantile_test::ProgramResult stopped = Stop(SIGTERM);
  EXPECT_EQ(stopped.exitCode, 0);

  int started = 0, updates = 0;
  for (const std::string& line : Lines(stopped.err)) {
    SCOPED_TRACE(line);
    ASSERT_GE(line.size(), 4u);
    EXPECT_TRUE(line.rfind("<6>", 0) == 0 || line.rfind("<7>", 0) == 0)
        << "no warning or error on a first start, and every line has its priority";
    started += line.rfind("<6>Corvantile Server v" + std::string(KRL_PRODUCT_VERSION) + " Started on - ", 0) == 0;
    if (line.find("Cannot check for updates") != std::string::npos) {
      ++updates;
      EXPECT_EQ(line.rfind("<6>", 0), 0u);
    }
  }
  EXPECT_EQ(started, 1) << stopped.err;
  EXPECT_EQ(updates, 1) << stopped.err;
  EXPECT_EQ(stopped.out, "");
}

// "-web_access_port" turns the web interface on for the run it is given to; EnableWebServer
// stays off in the saved configuration, so the next start without it has no web interface.
TEST_F(ServerAdminTest, WebAccessPortTurnsTheWebInterfaceOnForThatRun) {
  StartWithWeb();
  EXPECT_TRUE(Answers("127.0.0.1"));
  EXPECT_EQ(Stop(SIGTERM).exitCode, 0);
  ReadUserConfig([](DRX_SyncConfigUser* user) { EXPECT_EQ(user->GetEnableWebServer(), 0); });

  server_ = Start(ConsoleArgs(), "again");
  ASSERT_TRUE(WaitForOutput(server_, "Initialization Completed\n"));
  EXPECT_FALSE(Answers("127.0.0.1"));
}

// A bind address is text: an unchanged Save of the server-options page and a restart keep it,
// and the web interface listens there and nowhere else.
TEST_F(ServerAdminTest, WebBindAddressSurvivesTheOptionsPageAndARestart) {
  WriteUserConfig("127.0.0.2");
  const std::map<std::string, std::string> before = SavedAdvancedOptions();
  ASSERT_EQ(before.at("WebBindAddress"), "127.0.0.2");
  StartWithWeb();
  ASSERT_TRUE(Answers("127.0.0.2"));
  EXPECT_FALSE(Answers("127.0.0.1"));

  httplib::Client client("127.0.0.2", web_port_);
  client.set_read_timeout(90, 0);
  const httplib::Result loginPage = client.Get("/login");
  ASSERT_TRUE(loginPage);
  const httplib::Result login = client.Post(
      "/login", httplib::Params{{"token", UnchangedForm(loginPage->body).find("token")->second},
                                {"username", kUser},
                                {"password", kPassword}});
  ASSERT_TRUE(login);
  const std::string location = login->get_header_value("Location");
  ASSERT_NE(location.find("sid="), std::string::npos) << login->status << login->body;
  const std::string sid = location.substr(location.find("sid=") + 4);
  const std::string path = "/server_options?sid=" + sid;
  const httplib::Result page = client.Get(path);
  ASSERT_TRUE(page);
  ASSERT_NE(page->body.find("name='status_reports_interval'"), std::string::npos) << page->body;
  EXPECT_EQ(page->body.find("WebBindAddress"), std::string::npos) << "a text setting is offered as a tick box";
  httplib::Params form = UnchangedForm(page->body);
  // The page's script disables (so the browser does not post) the entries of unticked boxes.
  const std::pair<const char*, std::vector<const char*>> kEnabledBy[] = {
      {"save_tasks_logs", {"tasks_logs_dir"}},
      {"save_errors_logs", {"errors_logs_dir"}},
      {"send_error_notifications", {"error_notifications_address"}},
      {"send_status_notifications", {"status_notifications_address"}},
      {"send_status_reports", {"status_reports_address", "status_reports_interval"}},
  };
  for (const auto& [tick, fields] : kEnabledBy) {
    if (form.count(tick) != 0) continue;
    for (const char* field : fields) form.erase(field);
  }
  const httplib::Result saved = client.Post(path, form);
  ASSERT_TRUE(saved);
  std::string posted;
  for (const auto& [name, value] : form) posted += name + "=" + value + " ";
  EXPECT_EQ(saved->status, 302) << posted << saved->body;
  EXPECT_EQ(Stop(SIGTERM).exitCode, 0);
  EXPECT_EQ(SavedAdvancedOptions(), before) << "the address and the flags are as they were";

  StartWithWeb("again");
  EXPECT_TRUE(Answers("127.0.0.2"));
  EXPECT_FALSE(Answers("127.0.0.1"));
}

// A web interface that cannot start says why, in words an administrator can act on; the
// server itself keeps running.
TEST_F(ServerAdminTest, FailedWebStartSaysWhy) {
  struct Case {
    const char* what;
    const char* bindAddress;  // "" for the default, 127.0.0.1
    bool portTaken;
    const char* cause;
  };
  const Case cases[] = {
      {"a port another program listens on", "", true, "Address already in use"},
      {"an address of another machine", "192.0.2.1", false, "Cannot assign requested address"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteUserConfig(c.bindAddress);
    drx_test::LoopbackPort taken(true);
    if (c.portTaken) web_port_ = taken.port();
    StartWithWeb(c.what);
    const std::string expected = "Cannot start web interface on port - " + std::to_string(web_port_) + " (" +
                                 (*c.bindAddress != '\0' ? c.bindAddress : "127.0.0.1") + "): " + c.cause + "\n";
    const corvantile_test::ProgramResult stopped = Stop(SIGTERM);
    EXPECT_EQ(stopped.exitCode, 0);
    bool found = false;
    for (const std::string& line : Lines(stopped.out)) {
      found = found || (line.rfind("ERR ", 0) == 0 && line.size() + 1 >= expected.size() &&
                        (line + "\n").compare(line.size() + 1 - expected.size(), expected.size(), expected) == 0);
    }
    EXPECT_TRUE(found) << stopped.out;
  }
}

}  // namespace
