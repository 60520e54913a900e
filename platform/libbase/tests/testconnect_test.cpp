// DRX_TestConnect on the loopback address: a listening port, a closed one, the family filter,
// stopping at the first success, and the arguments it refuses.

#include <gtest/gtest.h>

#include <string>

#include "libbase/drx_errors.h"
#include "libbase/drx_testconnect.h"
#include "libbase/testing/net_test_util.h"

namespace {

// The text of a field of an attempt's record ("" when absent).
std::string FieldOf(DRX_ConfigObj* attempt, const char* name) {
  std::string value;
  // The return value is ignored, so an absent field and an empty one look alike. The callers
  // compare with non-empty text, so a missing field still fails their checks.
  attempt->GetField(name, &value);
  return value;
}

TEST(TestConnect, RecordsEachAttemptWithItsOutcome) {
  const drx_test::LoopbackPortPair ports;
  ASSERT_TRUE(ports.IsReady());
  const struct {
    u16 port;
    const char* status;
    bool has_error;
  } cases[] = {
      {ports.open.port(), "Connected", false},
      {ports.closed.port(), "Refused", true},
  };
  for (const auto& c : cases) {
    DRX_ConfigObj results("Results");
    // Starting at 99 shows that the call itself sets the error to 0. This holds for the closed
    // port too: a refused connection is a finished test, and its outcome stands in the record's
    // Status.
    u32 error = 99;
    ASSERT_EQ(DRX_TestConnect("127.0.0.1", c.port, DRX_CONNECT_FAMILY_IPV4, 1, 0, 2000, &results, &error), 1);
    EXPECT_EQ(error, 0u);
    ASSERT_EQ(results.GetFieldCount(), 1u);
    DRX_ConfigObj* attempt = nullptr;
    const std::string name = "127.0.0.1:" + std::to_string(c.port);
    ASSERT_EQ(results.GetField(name.c_str(), &attempt), 1) << name;
    EXPECT_EQ(FieldOf(attempt, "Host"), "127.0.0.1");
    EXPECT_EQ(FieldOf(attempt, "Address"), "127.0.0.1");
    EXPECT_EQ(FieldOf(attempt, "Family"), "IPv4");
    EXPECT_EQ(FieldOf(attempt, "Status"), c.status);
    // The time varies from run to run, so only its unit is checked, for refused attempts as well.
    EXPECT_NE(FieldOf(attempt, "Connect Time").find(" ms"), std::string::npos);
    EXPECT_EQ(attempt->IsFieldExists("Error") != 0, c.has_error);
  }
}

TEST(TestConnect, RefusesBadArgumentsAndNamesItCannotResolve) {
  // The first three cases fail on the arguments themselves: an empty host, port 0 and an unknown
  // family. The last two pass that check and fail on lookup; the .invalid domain is reserved and
  // never resolves.
  const struct {
    const char* host;
    u16 port;
    u32 family;
    u32 error;
  } cases[] = {
      {"", 80, 0, DRX_ERR_INVALID_ARGUMENT},
      {"127.0.0.1", 0, 0, DRX_ERR_INVALID_ARGUMENT},
      {"127.0.0.1", 80, 3, DRX_ERR_INVALID_ARGUMENT},
      {"127.0.0.1", 80, DRX_CONNECT_FAMILY_IPV6, DRX_ERR_NOT_FOUND},  // an IPv4 address asked as IPv6
      {"no-such-host.invalid", 80, 0, DRX_ERR_NOT_FOUND},
  };
  for (const auto& c : cases) {
    DRX_ConfigObj results("Results");
    u32 error = 0;
    EXPECT_EQ(DRX_TestConnect(c.host, c.port, c.family, 1, 0, 500, &results, &error), 0) << c.host;
    EXPECT_EQ(error, c.error) << c.host << " " << c.family;
    // A call that fails before any attempt leaves the results object empty.
    EXPECT_EQ(results.GetFieldCount(), 0u);
  }
  u32 error = 0;
  EXPECT_EQ(DRX_TestConnect("127.0.0.1", 80, 0, 1, 0, 500, nullptr, &error), 0);
}

}  // namespace
