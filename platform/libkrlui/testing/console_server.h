// GUI tests against the real server: the built corvans in console mode on a free loopback
// port with a data root of its own (the server tests' fixture), and typed clients logged in
// to it as the server account.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>

#include <memory>

#include "corvans/testing/server_client.h"
#include "corvans/testing/server_fixture.h"
#include "libbase/testing/fs_test_util.h"
#include "libcore/protocol/corvantileinterface.h"

namespace drx_test {

class ConsoleServerTest : public DRX_ServerProgramTest {
 protected:
  void SetUp() override {
    DRX_ServerProgramTest::SetUp();
    StartServer(ConsoleArgs());
    ASSERT_TRUE(WaitForOutput(server_, "Initialization Completed\n"))
        << "the server did not start:\n" << ReadAll(server_.outPath) << ReadAll(server_.errPath);
  }
  void TearDown() override {
    if (server_.pid > 0) Stop(SIGTERM);
    DRX_ServerProgramTest::TearDown();
  }

  // A client logged in to the server, or null (with a test failure).
  std::unique_ptr<DRX_CorvantileInterface> Login() { return corvans_test::LoginClient(port_); }
};

}  // namespace drx_test
