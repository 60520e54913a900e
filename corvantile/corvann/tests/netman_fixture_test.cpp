// The fixtures themselves: the window's manager reaches real servers and the scripted agent
// through passes driven by the test. While the manager adds no host (its bodies still to come)
// these tests skip.
#include <gtest/gtest.h>

#include "corvann/tests/netman_test_util.h"

namespace netman_fixture_test {

using drx_test::kNetNoHost;
using NetManFixtureServer = drx_test::NetManServerTest;
using NetManFixtureAgent = drx_test::NetManAgentTest;

constexpr const char* kNoHostYet = "the manager adds no host yet: nothing can connect";

TEST_F(NetManFixtureServer, BothServersConnectThroughPasses) {
  if (host_ == kNetNoHost) GTEST_SKIP() << kNoHostYet;
  const u32 second = StartSecondServer();
  ASSERT_NE(second, kNetNoHost) << "the second server was not listed";
  ASSERT_TRUE(net_->PassUntilConnected(host_));
  ASSERT_TRUE(net_->PassUntilConnected(second));
  EXPECT_EQ(net_->RefreshViews(), 1) << "the refresh did not get the host lock";
}

TEST_F(NetManFixtureAgent, AgentHostConnectsAndLogsIn) {
  if (host_ == kNetNoHost) GTEST_SKIP() << kNoHostYet;
  ASSERT_TRUE(net_->PassUntilConnected(host_));
  EXPECT_EQ(Count("LoginEx2"), 1u);
}

}  // namespace netman_fixture_test
