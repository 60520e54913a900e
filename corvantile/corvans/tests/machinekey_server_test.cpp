// The built server on a data root made by the install step, after its machine key was
// truncated, zeroed or deleted: the built-in password never logs in, the real one is never
// overwritten, one level-5 report says what happened and the way back, and the offline reset
// brings the logins back with a new password. A root without sealed values gets a key at start.

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>

#include "corvans/testing/server_client.h"
#include "corvans/testing/server_fixture.h"
#include "libbase/drx_configobj.h"
#include "libkrl/krl_secret.h"
#include "libkrl/krl_users.h"

namespace {

namespace fs = std::filesystem;

using corvans_test::kServerPassword;
using corvans_test::kServerUser;

class MachineKeyServerTest : public DRX_ServerProgramTest {
 protected:
  std::string KeyFile() const { return root_.Root() + "/secret.key"; }
  std::string UserConfigFile() const { return root_.Root() + "/corvan_user.tdx"; }

  // The install step on the current data root.
  void Install() {
    const corvantile_test::ProgramResult r = corvantile_test::FinishProgram(
        corvantile_test::StartProgram({"-conf_name", "corvan"}, root_.Scratch("setup"), CORVANTILE_SETUP), kWaitMs);
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  }
  // The offline reset with `password` on standard input.
  corvantile_test::ProgramResult Reset(const std::string& password) {
    const std::string input = root_.Scratch("reset") + "/password.txt";
    std::ofstream(input) << password << "\n";
    return corvantile_test::FinishProgram(
        corvantile_test::StartProgram({"-conf_name", "corvan", "-reset_server_password"}, root_.Scratch("reset"),
                                      CORVANTILE_SETUP, input.c_str()),
        kWaitMs);
  }
  void StartAndWait() {
    StartServer(ConsoleArgs());
    ASSERT_TRUE(WaitForOutput(server_, "Initialization Completed\n")) << drx_test::ReadAll(server_.outPath);
  }
  // 1 when `user` logs in with `password`.
  int LogsIn(const char* user, const char* password) {
    DRX_CorvantileInterface client;
    u32 error = 0, status = 0, userId = 0, permissions = 0;
    if (client.Connect("127.0.0.1", port_, 30000, &error) != 1) {
      ADD_FAILURE() << "connect: " << error;
      return 0;
    }
    return client.Login(user, password, &status, &userId, &permissions) == 1 && status == 1 ? 1 : 0;
  }
  // The sealed texts the saved user configuration holds, by the secret's path.
  std::map<std::string, std::string> SealedTexts() {
    DRX_ConfigObj record;
    u32 error = 0;
    std::map<std::string, std::string> texts;
    EXPECT_TRUE(record.Load(UserConfigFile().c_str(), &error)) << error;
    KRL_ForEachSecretField(&record, [&](DRX_Field* field, const std::string& path) {
      texts[path] = field->GetValue();
      return 1;
    });
    return texts;
  }
  // The console lines of the server that hold `part`.
  size_t Lines(const std::string& tag, const std::string& part) {
    size_t count = 0;
    std::istringstream out(drx_test::ReadAll(server_.outPath));
    for (std::string line; std::getline(out, line);) {
      count += line.rfind(tag, 0) == 0 && line.find(part) != std::string::npos ? 1 : 0;
    }
    return count;
  }
};

TEST_F(MachineKeyServerTest, ALostKeyNeverResetsThePasswordAndTheOfflineResetBringsTheLoginsBack) {
  const struct {
    const char* fault;
    std::function<void(const std::string&)> damage;
  } faults[] = {
      {"truncated", [](const std::string& key) { fs::resize_file(key, 5); }},
      {"zeroed", [](const std::string& key) { std::ofstream(key, std::ios::binary) << std::string(32, '\0'); }},
      {"deleted", [](const std::string& key) { fs::remove(key); }},
  };
  for (const auto& f : faults) {
    SCOPED_TRACE(f.fault);
    root_.Use(std::string("root-") + f.fault);
    WriteProductConfig(KRL_PRODUCT_SERVER);
    Install();

    // A server password and an account of the administrator's, saved sealed.
    StartAndWait();
    {
      auto client = corvans_test::LoginClient(port_);
      ASSERT_NE(client, nullptr);
      ASSERT_TRUE(client->SetServerPassword("Real-Pass-1"));
      u32 id = 0;
      ASSERT_TRUE(client->AddUser("bob", "Bob-Pass-1", KRL_PERM_ALL, &id));
    }
    ASSERT_EQ(Stop(SIGTERM).exitCode, 0);
    const std::map<std::string, std::string> sealed = SealedTexts();
    ASSERT_TRUE(sealed.contains("ServerPassword"));
    ASSERT_TRUE(sealed.contains("UserList/User (bob)/Password"));

    f.damage(KeyFile());
    const std::string keyAfterDamage = fs::exists(KeyFile()) ? drx_test::ReadAll(KeyFile()) : "";
    StartAndWait();
    EXPECT_EQ(LogsIn(kServerUser, kServerPassword), 0);  // never the built-in password
    EXPECT_EQ(LogsIn(kServerUser, "Real-Pass-1"), 0);
    EXPECT_EQ(LogsIn("bob", "Bob-Pass-1"), 0);
    ASSERT_EQ(Stop(SIGTERM).exitCode, 0);  // the stop saves the configuration
    EXPECT_EQ(Lines("ERR", "-reset_server_password"), 1u) << drx_test::ReadAll(server_.outPath);
    EXPECT_EQ(Lines("ERR", "Logins by the server account, account bob are refused"), 1u);
    // The saved file still holds the original sealed texts; the key was neither replaced nor made.
    EXPECT_EQ(SealedTexts(), sealed);
    EXPECT_EQ(fs::exists(KeyFile()) ? drx_test::ReadAll(KeyFile()) : "", keyAfterDamage);

    // The offline reset: a new key, the new password, the secrets it had to blank listed.
    const corvantile_test::ProgramResult reset = Reset("New-Pass-2");
    ASSERT_EQ(reset.exitCode, 0) << reset.out << reset.err;
    EXPECT_NE(reset.out.find("Made a new machine key - " + KeyFile()), std::string::npos) << reset.out;
    EXPECT_NE(reset.out.find("  corvan_user.tdx: UserList/User (bob)/Password\n"), std::string::npos) << reset.out;
    EXPECT_NE(reset.out.find("  corvan_user.tdx: EmailPassword\n"), std::string::npos) << reset.out;
    EXPECT_EQ(reset.out.find("New-Pass-2"), std::string::npos);
    StartAndWait();
    EXPECT_EQ(LogsIn(kServerUser, "New-Pass-2"), 1);
    EXPECT_EQ(LogsIn("bob", "Bob-Pass-1"), 0);  // blanked: set again by the administrator
    ASSERT_EQ(Stop(SIGTERM).exitCode, 0);
    EXPECT_EQ(Lines("ERR", "-reset_server_password"), 0u) << drx_test::ReadAll(server_.outPath);
  }
}

TEST_F(MachineKeyServerTest, ARootWithoutSealedValuesGetsAKeyAtStartAndTheResetWaitsForTheServer) {
  Install();
  ASSERT_FALSE(fs::exists(KeyFile()));
  StartAndWait();
  ASSERT_TRUE(fs::exists(KeyFile()));
  EXPECT_EQ(fs::status(KeyFile()).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(fs::file_size(KeyFile()), 32u);
  // The reset refuses while the server runs, and changes nothing.
  const std::map<std::string, std::string> sealed = SealedTexts();
  const corvantile_test::ProgramResult refused = Reset("New-Pass-3");
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_NE(refused.err.find("running"), std::string::npos) << refused.err;
  EXPECT_EQ(SealedTexts(), sealed);
  EXPECT_EQ(LogsIn(kServerUser, kServerPassword), 1);
  ASSERT_EQ(Stop(SIGTERM).exitCode, 0);
}

}  // namespace
