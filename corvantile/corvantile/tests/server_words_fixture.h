// Test fixture of the server words: the built server started on loopback with its own data
// root, the built utility run against it, and a table runner for word invocations with their
// expected lines ("@" stands for the line of a made connection) and exit codes.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "corvans/testing/server_client.h"
#include "corvans/testing/server_fixture.h"
#include "corvantile.h"
#include "corvantile/testing/program_runner.h"

namespace corvantile_test {

using Result = ProgramResult;

// One invocation: its arguments, what it prints after the banner ("@" stands for the
// connected line) and its exit code.
struct WordCase {
  std::vector<std::string> args;
  std::string out;
  int exitCode;
};

inline std::string Expand(const std::string& pattern, const std::string& connected) {
  std::string out;
  for (char c : pattern) out += c == '@' ? connected : std::string(1, c);
  return out;
}

class ServerWords : public DRX_ServerProgramTest {
 protected:
  void SetUp() override {
    DRX_ServerProgramTest::SetUp();
    unsetenv(DRX_PASSWORD_VARIABLE);
    StartServer(ConsoleArgs());
    ASSERT_TRUE(WaitForOutput(server_, "Initialization Completed\n"));
    connected_ = ConnectedLine(port_);
    ASSERT_FALSE(connected_.empty());
  }

  // The line a word prints once it is logged in to the server on `port`.
  static std::string ConnectedLine(u16 port) {
    auto client = corvans_test::LoginClient(port);
    if (client == nullptr) return "";
    u32 type = 0;
    std::string version, host;
    if (!client->GetServerInfo(&type, &version, &host)) return "";
    return "Connected To: " + std::string(KRL_GetProductName(type)) + " v" + version + " @ " + host + "\n\n";
  }

  // Runs the utility on the server of `port` (this test's server when 0) with `input` as its
  // standard input.
  // `waitMs` guards against a hang only.
  Result Run(std::vector<std::string> args, u16 port = 0, const std::string& input = "/dev/null",
             u32 waitMs = kWaitMs) {
    args.insert(args.end(), {"-host", "127.0.0.1", "-port", std::to_string(port != 0 ? port : port_)});
    return FinishProgram(
        StartProgram(args, root_.Scratch("utility"), CORVANTILE_PROGRAM, input.c_str()), waitMs);
  }

  std::string Dir(const std::string& name) const { return root_.Scratch(name); }

  void RunCases(const std::vector<WordCase>& cases) {
    for (const WordCase& c : cases) {
      const Result r = Run(c.args);
      std::string line;
      for (const std::string& a : c.args) line += a + " ";
      EXPECT_EQ(r.exitCode, c.exitCode) << line << "\n" << r.out << r.err;
      EXPECT_EQ(AfterBanner(r.out), Expand(c.out, connected_)) << line << "\n" << r.err;
    }
  }

  std::string connected_;
};

}  // namespace corvantile_test
