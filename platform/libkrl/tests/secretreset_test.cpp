// The machine key's rules and the offline reset of the server password: a key is made only for
// a data root without sealed values, an unusable key is never replaced behind the sealed
// values' back, and the reset makes a new key when the old one is lost, damaged or opens
// nothing, seals again what it can, blanks the rest and sets the new server password.

#include "libkrl/krl_secretreset.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "libbase/drx_configobj.h"
#include "libbase/drx_errors.h"
#include "libbase/drx_filelock.h"
#include "libbase/testing/fs_test_util.h"
#include "libbase/testing/report_capture.h"
#include "libkrl/krl_configuser.h"
#include "libkrl/krl_paths.h"
#include "libkrl/krl_secret.h"
#include "libkrl/testing/data_root.h"

namespace fs = std::filesystem;

namespace {

using drx_test::ReadAll;

std::string Key(const krl_test::DataRoot& root) { return root.Root() + "/secret.key"; }

// A record file "<root>/<name>" of the user configuration type holding `secrets` (field, value),
// sealed under the root's key, and one account "bob" with a sealed password.
void WriteRecordFile(const std::string& path, const std::vector<std::pair<const char*, const char*>>& secrets,
                     const char* accountPassword = nullptr) {
  DRX_ConfigObj record("SyncConf");
  record.AddField("FileType", KRL_USER_CONFIG_FILE_TYPE);
  for (const auto& [name, value] : secrets) ASSERT_TRUE(KRL_WriteSecret(&record, name, value, KRL_SECRETS_SEALED));
  if (accountPassword != nullptr) {
    DRX_ConfigObj* user = record.AddConfigObj("UserList")->AddConfigObj("User");
    user->AddField("UserName", "bob");
    ASSERT_TRUE(KRL_WriteSecret(user, "Password", accountPassword, KRL_SECRETS_SEALED));
  }
  fs::create_directories(fs::path(path).parent_path());
  u32 error = 0;
  ASSERT_TRUE(record.Save(path.c_str(), KRL_USER_CONFIG_FILE_TYPE, DRX_RECORD_VERSION, &error)) << error;
}

// The secrets of a record file opened with the root's current key: path -> value ("?" when it
// does not open).
std::map<std::string, std::string> OpenSecrets(const std::string& path) {
  KRL_ForgetSecretKeys();
  DRX_ConfigObj record;
  u32 error = 0;
  std::map<std::string, std::string> values;
  if (!record.Load(path.c_str(), &error)) return values;
  KRL_ForEachSecretField(&record, [&](DRX_Field* field, const std::string& where) {
    std::string plain;
    values[where] = KRL_OpenSecret(field->GetName(), field->GetValue(), &plain) ? plain : "?";
    return 1;
  });
  return values;
}

TEST(MachineKey, IsMadeOnlyForADataRootWithoutSealedValues) {
  const struct {
    const char* holder;  // the file holding a sealed value, "" for none
    bool made;
  } cases[] = {
      {"", true},
      {"corvan_user.tdx", false},
      {"corvan_user.tdx.bak", false},
      {"corvan_user.tdx.corrupt-20260101000000", false},
      {"config/config_0003.tdx", false},
      {"notes.txt", true},  // not a record file of the root
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.holder);
    krl_test::DataRoot root("krl_keyrule");
    if (*c.holder != '\0') {
      std::string sealed;
      ASSERT_TRUE(KRL_SealSecret("ServerPassword", "x", &sealed));  // under a key since lost
      fs::create_directories(fs::path(root.Root() + "/" + c.holder).parent_path());
      std::ofstream(root.Root() + "/" + c.holder, std::ios::binary) << "record bytes " << sealed << " more";
      fs::remove(Key(root));
      KRL_ForgetSecretKeys();
    }
    DRX_ReportCapture reports;
    std::string first, second;
    EXPECT_EQ(KRL_SealSecret("EmailPassword", "m", &first), c.made ? 1 : 0);
    EXPECT_EQ(KRL_SealSecret("EmailPassword", "m", &second), c.made ? 1 : 0);
    EXPECT_EQ(fs::exists(Key(root)), c.made);
    size_t warnings = 0;
    for (const auto& [level, text] : reports.Records()) warnings += text.find("machine key") != std::string::npos;
    EXPECT_EQ(warnings, c.made ? 0u : 1u);  // said once, not at every seal
  }
}

TEST(MachineKey, AnUnusableKeyIsKeptAndNothingIsSealedUnderAnother) {
  const struct {
    std::string content;
    const char* problem;
  } cases[] = {
      {"short", "wrong size"},
      {std::string(32, '\0'), "zero bytes"},  // a wiped key would seal for anyone to open
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.problem);
    krl_test::DataRoot root("krl_keybad");
    std::string sealed;
    ASSERT_TRUE(KRL_SealSecret("ServerPassword", "pw", &sealed));
    std::ofstream(Key(root), std::ios::binary | std::ios::trunc) << c.content;
    KRL_ForgetSecretKeys();
    std::string again, plain, path, problem;
    EXPECT_EQ(KRL_SealSecret("ServerPassword", "pw", &again), 0);
    EXPECT_EQ(KRL_OpenSecret("ServerPassword", sealed, &plain), 0);
    EXPECT_EQ(ReadAll(Key(root)), c.content);
    EXPECT_EQ(KRL_CheckMachineKey(&path, &problem), 0);
    EXPECT_EQ(path, Key(root));
    EXPECT_NE(problem.find(c.problem), std::string::npos) << problem;
  }
}

// The offline reset over each state the key can be found in.
TEST(SecretReset, MakesANewKeyWhenNeededResealsWhatOpensAndBlanksTheRest) {
  const struct {
    const char* key;
    std::function<void(const std::string&)> damage;
    bool newKey;
    bool keptAside;
  } cases[] = {
      {"intact", [](const std::string&) {}, false, false},
      {"deleted", [](const std::string& key) { fs::remove(key); }, true, false},
      {"truncated", [](const std::string& key) { fs::resize_file(key, 7); }, true, true},
      {"zeroed", [](const std::string& key) { std::ofstream(key, std::ios::binary) << std::string(32, '\0'); }, true,
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    krl_test::DataRoot root("krl_reset");
    const std::string user = root.Root() + "/corvan_user.tdx";
    const std::string saved = root.Root() + "/config/config_0001.tdx";
    WriteRecordFile(user, {{"ServerPassword", "Real-1"}, {"EmailPassword", "mail-pw"}}, "bob-pw");
    WriteRecordFile(saved, {{"ServerPassword", "Snap-1"}});
    const std::string oldKey = ReadAll(Key(root));
    c.damage(Key(root));
    KRL_ForgetSecretKeys();

    KRL_SecretReset reset;
    u32 error = 0;
    ASSERT_EQ(KRL_ResetServerPassword("corvan", "New-2", &reset, &error), 1) << error;
    EXPECT_EQ(reset.newKey, c.newKey ? 1 : 0);
    EXPECT_EQ(!reset.keptKey.empty(), c.keptAside);
    if (c.keptAside) {
      EXPECT_EQ(fs::file_size(reset.keptKey), c.key[0] == 't' ? 7u : 32u);
    }
    if (!c.newKey) {
      EXPECT_EQ(ReadAll(Key(root)), oldKey);
    }
    EXPECT_EQ(fs::status(Key(root)).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

    // The new password opens; what the old key opened is kept, the rest blanked and listed.
    const std::map<std::string, std::string> expectUser =
        c.newKey ? std::map<std::string, std::string>{{"ServerPassword", "New-2"},
                                                      {"EmailPassword", ""},
                                                      {"UserList/User (bob)/Password", ""}}
                 : std::map<std::string, std::string>{{"ServerPassword", "New-2"},
                                                      {"EmailPassword", "mail-pw"},
                                                      {"UserList/User (bob)/Password", "bob-pw"}};
    EXPECT_EQ(OpenSecrets(user), expectUser);
    EXPECT_EQ(OpenSecrets(saved),
              (std::map<std::string, std::string>{{"ServerPassword", c.newKey ? "" : "Snap-1"}}));
    const std::vector<std::string> blanked =
        c.newKey ? std::vector<std::string>{"corvan_user.tdx: EmailPassword",
                                            "corvan_user.tdx: UserList/User (bob)/Password",
                                            "config/config_0001.tdx: ServerPassword"}
                 : std::vector<std::string>{};
    EXPECT_EQ(reset.blanked, blanked);
    EXPECT_EQ(reset.files, c.newKey ? (std::vector<std::string>{user, saved}) : std::vector<std::string>{user});
    EXPECT_TRUE(fs::exists(user + ".bak"));  // the previous file is kept
  }
}

TEST(SecretReset, ARootWithAKeyThatOpensNothingGetsANewOne) {
  krl_test::DataRoot root("krl_reset_other");
  WriteRecordFile(root.Root() + "/corvan_user.tdx", {{"ServerPassword", "Real-1"}, {"OdbcPassword", "db"}});
  // Another machine's valid key in place of this root's.
  fs::remove(Key(root));
  KRL_ForgetSecretKeys();
  std::string other;
  {
    krl_test::DataRoot elsewhere("krl_reset_elsewhere");
    ASSERT_TRUE(KRL_SealSecret("x", "y", &other));
    fs::copy_file(Key(elsewhere), Key(root));
  }
  KRL_SecretReset reset;
  ASSERT_EQ(KRL_ResetServerPassword("corvan", "New-3", &reset), 1);
  EXPECT_EQ(reset.newKey, 1);
  EXPECT_FALSE(reset.keptKey.empty());
  EXPECT_EQ(reset.blanked, std::vector<std::string>{"corvan_user.tdx: OdbcPassword"});
}

TEST(SecretReset, RefusedWhileTheServerRunsWithoutAConfigurationOrAPassword) {
  krl_test::DataRoot root("krl_reset_refused");
  WriteRecordFile(root.Root() + "/corvan_user.tdx", {{"ServerPassword", "Real-1"}});
  const std::string before = ReadAll(root.Root() + "/corvan_user.tdx");
  DRX_ReportCapture reports;
  KRL_SecretReset reset;
  u32 error = 0;
  for (const char* password : {"", "$cv1$looks-sealed"}) {
    EXPECT_EQ(KRL_ResetServerPassword("corvan", password, &reset, &error), 0);
    EXPECT_EQ(error, static_cast<u32>(DRX_ERR_INVALID_ARGUMENT));
  }
  {
    DRX_FileLock server;  // what a running server holds
    ASSERT_TRUE(KRL_LockServerRun("corvan", &server, &error));
    EXPECT_EQ(KRL_ResetServerPassword("corvan", "New-4", &reset, &error), 0);
    EXPECT_EQ(error, static_cast<u32>(DRX_ERR_FILE_IN_USE));
    EXPECT_TRUE(reports.Contains(DRX_LEVEL_ERROR, "running"));
  }
  EXPECT_EQ(KRL_ResetServerPassword("other", "New-4", &reset, &error), 0);
  EXPECT_EQ(error, static_cast<u32>(DRX_ERR_NOT_FOUND));
  EXPECT_EQ(ReadAll(root.Root() + "/corvan_user.tdx"), before);
  for (const auto& [level, text] : reports.Records()) EXPECT_EQ(text.find("New-4"), std::string::npos);
}

}  // namespace

namespace {

// The reset takes the run lock through the one door the server and the install step use: a
// lock file with other names is taken but never written (the other name keeps its content,
// with one warning), and another user's lock file refuses the reset, which then changes
// nothing.
TEST(SecretReset, TakesTheRunLockWithoutWritingALinkedOrForeignFile) {
  krl_test::DataRoot root("krl_reset_lockfile");
  WriteRecordFile(root.Root() + "/corvan_user.tdx", {{"ServerPassword", "Real-1"}});
  const std::string lock = root.Root() + "/corvan.lock";
  const std::string victim = root.Root() + "/victim.txt";
  std::ofstream(victim) << "precious";
  ASSERT_EQ(link(victim.c_str(), lock.c_str()), 0);
  {
    DRX_ReportCapture reports;
    KRL_SecretReset reset;
    u32 error = 0;
    ASSERT_EQ(KRL_ResetServerPassword("corvan", "New-5", &reset, &error), 1) << error;
    EXPECT_EQ(ReadAll(victim), "precious");
    EXPECT_TRUE(reports.Has(DRX_LEVEL_WARNING, "KRL_LockServerRun: the run lock " + lock +
                                                   " has other names (hard links); it is held without the process id "
                                                   "written into it"));
  }
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give the lock file to another user";
  fs::remove(lock);
  std::ofstream(lock) << "theirs";
  ASSERT_EQ(chown(lock.c_str(), 65534, 65534), 0);
  const std::string before = ReadAll(root.Root() + "/corvan_user.tdx");
  KRL_SecretReset reset;
  u32 error = 0;
  EXPECT_EQ(KRL_ResetServerPassword("corvan", "New-6", &reset, &error), 0);
  EXPECT_EQ(error, static_cast<u32>(DRX_ERR_FOREIGN_FILE));
  EXPECT_EQ(ReadAll(lock), "theirs");
  EXPECT_EQ(ReadAll(root.Root() + "/corvan_user.tdx"), before);
}

}  // namespace
