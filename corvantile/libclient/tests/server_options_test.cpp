// The login a client keeps for a server after saving the server's options, and the control
// port question: which of the server login's values replace the kept ones (the port only when
// the options changed it).
#include <gtest/gtest.h>

#include <string>

#include "libbase/drx_configobj.h"
#include "libclient/drx_serveroptions.h"
#include "libcore/config/syncconfiguser.h"
#include "libkrl/krl_config.h"
#include "libkrl/testing/data_root.h"
#include "libkrlui/testing/gui_test_util.h"

namespace server_options_test {

class ServerLogin : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(server_.InitDefConfig(&product_), 1); }
  krl_test::DataRoot root_{"server-options"};
  DRX_ConfigObj params_;
  KRL_Config product_{KRL_PRODUCT_SERVER};
  DRX_SyncConfigUser server_{&product_, &params_};
};

TEST_F(ServerLogin, TheKeptLoginFollowsOnlyTheServerLoginAndThePortOnlyWhenChanged) {
  struct Case {
    const char* name;
    const char* loginUser;       // the user name the client logged in with
    const char* serverPassword;  // what the server sent ("" : this login may not read it)
    u16 storedPort;              // the server's control port after the dialog (the page showed 9121)
    const char* keptUser;
    const char* keptPassword;
    u16 keptPort;                // the client connects on 29121
  };
  const Case cases[] = {
      {"server login", "admin", "New-pw2", 9121, "admin2", "New-pw2", 29121},
      {"server login, password not sent", "admin", "", 9121, "admin2", "Old-pw1", 29121},
      {"another account", "manager", "New-pw2", 9121, "manager", "Old-pw1", 29121},
      {"a name differing in case only", "Admin", "New-pw2", 9121, "Admin", "Old-pw1", 29121},
      {"port changed on the page", "manager", "", 9200, "manager", "Old-pw1", 9200},
      {"port changed to the one connected on", "admin", "", 29121, "admin2", "Old-pw1", 29121},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(server_.SetServerUserName("admin"), 1);
    server_.SetServerControlPort(9121);
    const u16 shownPort = server_.GetServerControlPort();
    // Asked before the dialog, which then renames the server login and sets its password.
    const int serverLogin = DRX_IsServerLogin(c.loginUser, &server_);
    ASSERT_EQ(server_.SetServerUserName("admin2"), 1);
    server_.ClearSecretOptions();
    if (*c.serverPassword != '\0') {
      ASSERT_EQ(server_.SetServerPassword(c.serverPassword), 1);
    }
    server_.SetServerControlPort(c.storedPort);

    DRX_SavedLogin saved{c.loginUser, "Old-pw1", 29121};
    EXPECT_EQ(DRX_FollowServerLogin(&server_, serverLogin, shownPort, &saved), 1);
    EXPECT_EQ(saved.userName, c.keptUser);
    EXPECT_EQ(saved.password, c.keptPassword);
    EXPECT_EQ(saved.port, c.keptPort);
  }
}

TEST_F(ServerLogin, AChangedPortIsKeptOnlyAfterOk) {
  drx_test::RecordingUiServices ui;
  struct Case {
    u16 port;
    QMessageBox::StandardButton answer;  // none: no question expected
    u16 kept;
  };
  const Case cases[] = {{8000, QMessageBox::NoButton, 8000}, {8100, QMessageBox::Ok, 8100},
                        {8100, QMessageBox::Cancel, 8000}, {8100, QMessageBox::Close, 8000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.port << " answered " << c.answer);
    ui.calls.clear();
    server_.SetServerControlPort(c.port);
    if (c.answer != QMessageBox::NoButton) ui.buttons.push_back(c.answer);
    EXPECT_EQ(DRX_ConfirmServerPort(nullptr, &server_, 8000), c.kept == c.port ? 1 : 0);
    EXPECT_EQ(server_.GetServerControlPort(), c.kept);
    if (c.answer == QMessageBox::NoButton) {
      EXPECT_TRUE(ui.calls.empty());
    } else {
      ASSERT_EQ(ui.Calls("Information").size(), 1u);
      EXPECT_EQ(ui.Calls("Information")[0].title, "Message");
      EXPECT_EQ(ui.Calls("Information")[0].text, DRX_SERVER_PORT_QUESTION);
    }
  }
}

}  // namespace server_options_test
