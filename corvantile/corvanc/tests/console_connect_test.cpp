// The console's connection to the server: connect and its failures, the connect dialog, the
// disconnect that empties the window, and the deferral of a disconnect asked for inside a slot.
#include <gtest/gtest.h>

#include "corvanc/tests/console_test_util.h"

namespace console_connect_test {

using ConsoleConnect = drx_test::ConsoleAgentTest;

TEST_F(ConsoleConnect, ConnectsToTheScriptedAgent) {
  ConnectOrFail();
  EXPECT_EQ(window_->IsConnected(), 1);
}

}  // namespace console_connect_test

using ConsoleConnectServer = drx_test::ConsoleServerWindowTest;

TEST_F(ConsoleConnectServer, ConnectsAndLogsInToARealServer) {
  EXPECT_EQ(window_->IsConnected(), 1);
  EXPECT_EQ(window_->GetTrayTooltip(), std::string("Corvantile Client - Connected To: ") + corvans_test::kServerUser +
                                           "@127.0.0.1");
  ASSERT_EQ(LoginWithoutServerConfig(), 1);
  EXPECT_EQ(window_->GetPermissions() & KRL_PERM_SERVER_CONFIG, 0u);
  const u16 second = StartSecondServer();
  ASSERT_NE(second, 0);
  EXPECT_EQ(ConnectWindow(corvans_test::kServerUser, corvans_test::kServerPassword, second), 1);
}
