// The utility's network words as the built program runs them: -test_connect (its refusals, a
// listening and a closed loopback port), -show_connected_shares, and -check_updates against a
// local HTTPS server with a certificate made for the test (newer, same, malformed and oversized
// descriptors, a certificate it does not trust, no server at all).

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "libbase/testing/fs_test_util.h"
#include "libbase/testing/https_server.h"
#include "libbase/testing/net_test_util.h"
#include "libbase/testing/process_test_util.h"
#include "libkrl/krl_config.h"
#include "libkrl/testing/data_root.h"
#include "corvantile/testing/program_runner.h"

namespace {

using corvantile_test::AfterBanner;
using Result = corvantile_test::ProgramResult;

// The member data_ is built before SetUp runs, so the product configuration is installed into a
// fresh data root, and Run hands that same root to the program. What a test saves through
// KRL_Config is therefore what the program reads on its next run.
class NetWords : public ::testing::Test {
 protected:
  void SetUp() override {
    int created = 0;
    u32 error = 0;
    ASSERT_EQ(KRL_InstallProductConfig("corvan", &created, &error), 1) << error;
  }
  Result Run(const std::vector<std::string>& args) { return corvantile_test::RunProgram(args, data_.Dir()); }
  static bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

  krl_test::DataRoot data_{"networds"};
};

TEST_F(NetWords, TestConnectRefusesMissingOrBadOptions) {
  // The port is refused with one message when it is absent, 0, not a number or above 65535, the
  // highest TCP port (70000 here). The last two rows get past those checks and end in an error
  // code instead: "-hf 3" differs from a usable call in that value alone, and names under the
  // reserved domain .invalid never resolve.
  const struct {
    std::vector<std::string> args;
    const char* out;
  } cases[] = {
      {{"-test_connect"}, "Please specify a host name to connect to.\n"},
      {{"-test_connect", "-host", "", "-port", "80"}, "Please specify a host name to connect to.\n"},
      {{"-test_connect", "-host", "127.0.0.1"}, "Please specify a port number to connect to.\n"},
      {{"-test_connect", "-host", "127.0.0.1", "-port", "0"}, "Please specify a port number to connect to.\n"},
      {{"-test_connect", "-host", "127.0.0.1", "-port", "http"}, "Please specify a port number to connect to.\n"},
      {{"-test_connect", "-host", "127.0.0.1", "-port", "70000"}, "Please specify a port number to connect to.\n"},
      {{"-test_connect", "-host", "127.0.0.1", "-port", "80", "-hf", "3"}, "Cannot test network connection (ERR:100300)."},
      {{"-test_connect", "-host", "no-such-host.invalid", "-port", "80"}, "Cannot test network connection (ERR:100113)."},
  };
  for (const auto& c : cases) {
    const Result r = Run(c.args);
    EXPECT_EQ(r.exitCode, 1) << c.out;
    // The comparison is exact, so the final newline counts: the option messages end with one and
    // the two ERR messages do not.
    EXPECT_EQ(AfterBanner(r.out), c.out);
  }
}

TEST_F(NetWords, TestConnectPrintsEachAttempt) {
  const drx_test::LoopbackPortPair ports;
  ASSERT_TRUE(ports.IsReady());
  const struct {
    u16 port;
    const char* status;
  } cases[] = {{ports.open.port(), "Connected"}, {ports.closed.port(), "Refused"}};
  // Exit code 0 is expected for the closed port as well: a refused connection is a result to
  // print, not a failure of the word.
  for (const auto& c : cases) {
    const std::string port = std::to_string(c.port);
    const Result r = Run({"-test_connect", "-host", "127.0.0.1", "-port", port, "-hf", "1", "-ct", "3000"});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    const std::string out = AfterBanner(r.out);
    // Searching backwards from position 0 can match at index 0 and nowhere else, so this is a
    // prefix test. Lines printed after the status are left unchecked.
    EXPECT_EQ(out.rfind("\n127.0.0.1:" + port + "\n\n"
                        "Host                 - 127.0.0.1\n"
                        "Address              - 127.0.0.1\n"
                        "Family               - IPv4\n"
                        "Status               - " + c.status + "\n",
                        0),
              0u)
        << out;
  }
}

TEST_F(NetWords, ShowConnectedSharesListsThisMachine) {
  const Result r = Run({"-show_connected_shares"});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  const std::string out = AfterBanner(r.out);
  // The test machine may or may not have shares connected, so either the empty message or at least
  // one listed entry is accepted.
  EXPECT_TRUE(out == "No network shares are connected.\n" || Contains(out, "Local Name           - ")) << out;
}

// Points the product configuration of the data root at an update address.
void SetUpdateAddress(const std::string& server, u16 port, const std::string& resource, const std::string& caFile) {
  KRL_Config config(0xFFFFFFFFu);
  u32 error = 0;
  // The ASSERT macros return from the function they stand in, which is why this helper returns
  // void. The stored configuration is loaded before the setters run, so that saving changes the
  // update fields and keeps the rest, and the save comes last because the program reads the file
  // and not this object.
  ASSERT_EQ(config.Init("corvan", &error), 1);
  ASSERT_EQ(config.LoadConfig(&error), 1);
  ASSERT_EQ(config.SetUpdateServerName(server.c_str()), 1);
  config.SetUpdatePortNumber(port);
  ASSERT_EQ(config.SetUpdateResourceName(resource.c_str()), 1);
  ASSERT_EQ(config.SetUpdateCaFile(caFile.c_str()), 1);
  ASSERT_EQ(config.SaveConfig(&error), 1) << error;
}

TEST_F(NetWords, CheckUpdatesReportsWhatTheUpdateAddressServes) {
  drx_test::TempTree tree;
  drx_test::HttpsServer server(tree);
  ASSERT_GT(server.port(), 0);
  const u16 port = static_cast<u16>(server.port());
  // Product type 112 is accepted here while 101 is refused below, and same.xml shows that a
  // descriptor with no type at all is accepted.
  server.Serve("newer.xml",
               "<Update><ProductType>112</ProductType><Version>18.5.0</Version><Date>2026-12-01</Date>"
               "<Url>https://dl.example/corvantile-18.5.0.tar.gz</Url></Update>");
  // This version follows KRL_PRODUCT_VERSION, but the expected texts below spell out 18.4.16. A
  // new product version needs those texts changed, and newer.xml and older.xml must stay above and
  // below it.
  server.Serve("same.xml", std::string("<Update><Version>") + KRL_PRODUCT_VERSION + "</Version></Update>");
  server.Serve("older.xml", "<Update><Version>17.9.9</Version></Update>");
  server.Serve("broken.xml", "<Update><Version>18.5");
  // Version 99.0 would count as newer, so this passes only if the product type is checked before
  // an update is announced.
  server.Serve("other.xml", "<Update><ProductType>101</ProductType><Version>99.0</Version></Update>");
  // The 70000 filler bytes alone exceed the limit of 65536, and the version is again one that
  // would otherwise be announced.
  server.Serve("huge.xml", "<Update><Version>99.0</Version><Date>" + std::string(70000, 'x') + "</Date></Update>");
  const std::string cannot = "Cannot check for updates: ";
  const struct {
    const char* resource;
    bool trusted;
    std::string expected;
  } cases[] = {
      {"/newer.xml", true,
       "A newer version of Corvantile Server is available: 18.5.0 (installed 18.4.16).\n"
       "Release date: 2026-12-01\nDownload: https://dl.example/corvantile-18.5.0.tar.gz\n"},
      {"/same.xml", true, "Corvantile Server is up to date (version 18.4.16).\n"},
      {"/older.xml", true, "Corvantile Server is up to date (version 18.4.16).\n"},
      {"/broken.xml", true, cannot + "the update descriptor is invalid (not XML).\n"},
      {"/other.xml", true, cannot + "the update descriptor is for another product (type 101).\n"},
      {"/huge.xml", true, cannot + "the update descriptor is larger than 65536 bytes.\n"},
      {"/missing.xml", true, cannot + "the update server answered with HTTP status 404.\n"},
      {"/newer.xml", false, cannot},  // the test certificate is not trusted without its CA file
  };
  for (const auto& c : cases) {
    SetUpdateAddress("127.0.0.1", port, c.resource, c.trusted ? server.cert() : "");
    const Result r = Run({"-check_updates"});
    EXPECT_EQ(r.exitCode, 0) << c.resource;
    const std::string out = AfterBanner(r.out);
    const std::string started = "\nUpdate Manager Started ... \n\n";
    // This has to be fatal: substr below throws when the output is shorter than the opening text.
    ASSERT_EQ(out.rfind(started, 0), 0u) << out;
    if (c.trusted) {
      EXPECT_EQ(out.substr(started.size()), c.expected) << c.resource;
    } else {
      // The message must follow the opening text directly, but the reason after the colon is left
      // open.
      EXPECT_EQ(out.find(c.expected, started.size()), started.size()) << out;
      // The server did offer 18.5.0 in this case, so the check shows that nothing from an
      // untrusted server is reported as an update.
      EXPECT_FALSE(Contains(out, "newer version")) << out;
    }
  }

  // A whole address in the resource name: only https is taken.
  SetUpdateAddress("", 0, "http://127.0.0.1:" + std::to_string(port) + "/newer.xml", server.cert());
  Result r = Run({"-check_updates"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_TRUE(Contains(r.out, cannot + "the update address must use https - http://127.0.0.1:")) << r.out;
  // With an empty server name and port 0, the host and port can come only from the address in the
  // resource name.
  SetUpdateAddress("", 0, "https://127.0.0.1:" + std::to_string(port) + "/same.xml", server.cert());
  r = Run({"-check_updates"});
  EXPECT_TRUE(Contains(r.out, "is up to date")) << r.out;
}

TEST_F(NetWords, CheckUpdatesWithoutAServerSaysItCannotCheck) {
  drx_test::LoopbackPort closed(false);
  ASSERT_NE(closed.port(), 0);
  // The port is a real number with nobody listening, so the check fails at connecting, not at
  // reading the configuration.
  SetUpdateAddress("127.0.0.1", closed.port(), "/version.xml", "");
  Result r = Run({"-check_updates"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_TRUE(Contains(AfterBanner(r.out), "\nUpdate Manager Started ... \n\nCannot check for updates: ")) << r.out;
  // Port 443 and a path do not make an address: without a server name the word stops with its own
  // message.
  SetUpdateAddress("", 443, "/version.xml", "");
  r = Run({"-check_updates"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_TRUE(Contains(r.out, "Cannot check for updates: no update address is configured.\n")) << r.out;
}

}  // namespace
