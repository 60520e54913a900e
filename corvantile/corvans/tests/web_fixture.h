// The web interface's test fixture: the controller runs in this process on free loopback
// ports with the web interface enabled; cpp-httplib's client asks it, logged in or not.
#pragma once

#include <gtest/gtest.h>
#include <httplib.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <shared_mutex>
#include <string>
#include <vector>

#include "corvans/corvansctrl.h"
#include "corvans/testing/server_fixture.h"
#include "corvans/web/websrv.h"
#include "libbase/testing/net_test_util.h"
#include "libcore/config/syncconfiguser.h"
#include "libcore/protocol/login.h"

namespace drx_web_test {

constexpr const char* kUser = "webadmin";
constexpr const char* kPassword = "Tr0ub4dor&3";

// An unanswered request leaves the Result empty and counts as text not found. An EXPECT_FALSE on
// Has therefore also passes when no answer came, so pair it with a check of the result itself.
inline bool Has(const httplib::Result& result, const std::string& text) {
  return result && result->body.find(text) != std::string::npos;
}

// The value of `name='...'`-style attribute after `marker` in a page.
inline std::string ValueAfter(const std::string& body, const std::string& marker) {
  const size_t at = body.find(marker);
  if (at == std::string::npos) return {};
  // The value starts right behind the marker, so the marker has to contain the opening quote. A
  // missing marker and a missing closing quote both give an empty string.
  const size_t start = at + marker.size();
  const size_t end = body.find('\'', start);
  return end == std::string::npos ? std::string() : body.substr(start, end - start);
}

class WebTest : public DRX_ServerProgramTest {
 protected:
  void SetUp() override {
    DRX_ServerProgramTest::SetUp();
    drx_test::LoopbackPort free(false);
    web_port_ = free.port();
    ASSERT_NE(web_port_, 0);
    // No pacing delay: the suites here send failed logins on purpose, faster than any delay.
    DRX_LoginPacer::GetDefault()->SetSettings({0, 0, 1000, 4096});
    controller_ = std::make_unique<DRX_CorvantileCtrl>();
    std::vector<std::string> words = {"corvans", "-control_port", std::to_string(port_), "-web_access_port",
                                      std::to_string(web_port_)};
    // argv points into the strings of words, so words must not grow or change between here and the
    // return of Init.
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    ASSERT_EQ(controller_->Init(static_cast<int>(argv.size()), argv.data()), 1);
    user_ = controller_->GetUserConfig();
    {
      // The web server is enabled between Init, which provides the user configuration, and
      // StartProcess, so it comes up with the test's account.
      std::unique_lock<std::shared_mutex> lock(user_->GetConfigLock());
      user_->SetEnableWebServer(1);
      user_->SetServerUserName(kUser);
      user_->SetServerPassword(kPassword);
    }
    httpd_ = controller_->GetConfig()->GetHttpdDir();
    std::filesystem::create_directories(httpd_);
    ASSERT_EQ(controller_->StartProcess(), 1);
    ASSERT_EQ(controller_->WaitStarted(kWaitMs), 1);
    web_ = controller_->GetWebServer();
    ASSERT_NE(web_, nullptr);
    client_ = std::make_unique<httplib::Client>("127.0.0.1", web_port_);
    // Paths go out as a test spells them; escapes such as %2e%2e have to reach the server's own
    // decoding unchanged.
    client_->set_url_encode(false);
    client_->set_read_timeout(90, 0);
  }
  void TearDown() override {
    client_.reset();
    controller_.reset();
    // The default pacer is shared by the process, so the zero delays must not stay behind for a
    // later test.
    DRX_LoginPacer::GetDefault()->SetSettings({});
    DRX_ServerProgramTest::TearDown();
  }

  httplib::Result Get(const std::string& path) { return client_->Get(path.c_str()); }
  httplib::Result Post(const std::string& path, const httplib::Params& form) { return client_->Post(path.c_str(), form); }
  // The form token of a page's GET.
  std::string TokenOf(const std::string& path) { return ValueAfter(Get(path)->body, "name='token' value='"); }

  httplib::Result PostLogin(const std::string& user, const std::string& password) {
    // The token comes from a fresh GET of the login page, as a post without one is refused.
    return Post("/login", {{"token", TokenOf("/login")}, {"username", user}, {"password", password}});
  }
  // Logs in; the session id.
  std::string Login() {
    httplib::Result result = PostLogin(kUser, kPassword);
    if (!result || result->status != 302) return {};
    const std::string location = result->get_header_value("Location");
    const size_t at = location.find("sid=");
    // The id is taken to the end of the address, so sid has to be its last parameter; 4 is the
    // length of "sid=".
    return at == std::string::npos ? std::string() : location.substr(at + 4);
  }

  u32 AddCommand(const std::string& name, bool longRun = false) {
    // The running number gives each command its own source and destination directories.
    const std::string n = std::to_string(++trees_);
    const std::string src = root_.Scratch("src" + n);
    const std::string dst = root_.Scratch("dst" + n);
    DRX_SyncCommand command(user_);
    EXPECT_TRUE(command.SetName(name.c_str()));
    EXPECT_TRUE(command.AddSyncPair(src.c_str(), dst.c_str(), 1, nullptr));
    if (longRun) {
      command.SetExecutePreSyncAction(1);
      command.SetPreSyncAction("sleep 60");
    }
    std::unique_lock<std::shared_mutex> lock(user_->GetConfigLock());
    u32 id = DRX_INVALID_ID;
    EXPECT_TRUE(user_->GetCommandList()->AddCommand(&command, &id));
    return id;
  }
  bool WaitState(u32 id, u32 state) {
    // 6000 polls of 10 ms wait for about a minute; a state that comes and goes between two polls
    // can be missed.
    for (int i = 0; i < 6000; ++i) {
      if (controller_->GetTaskManager()->GetTaskState(id) == state) return true;
      usleep(10000);
    }
    return false;
  }

  u16 web_port_ = 0;
  int trees_ = 0;
  std::unique_ptr<DRX_CorvantileCtrl> controller_;
  // Borrowed from controller_, like web_: both pointers are void once the controller is reset, and
  // web_ also once the controller replaces its web server.
  DRX_SyncConfigUser* user_ = nullptr;
  DRX_SyncWebSrv* web_ = nullptr;
  std::string httpd_;
  std::unique_ptr<httplib::Client> client_;
};

}  // namespace drx_web_test
