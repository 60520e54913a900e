// The test agent's operations, compiled here once for every test program that serves with
// the test agent factory.
#include "libcore/protocol/testing/test_agent.h"

namespace drx_test {

std::unique_ptr<DRX_CorvantileVirtual> MakeTestAgent(AgentScript* script, DRX_NetServerAgent* connection) {
  return std::make_unique<TestAgent>(script, connection);
}

}  // namespace drx_test
