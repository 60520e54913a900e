// The desktop programs' start-up steps: the command line as a table, the -update file on each
// kind of entry, and the own user configuration's load: first start, a damaged file kept aside
// (0600, named in a warning) before the defaults are written, a secret sealed elsewhere.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "libbase/drx_configobj.h"
#include "libbase/testing/fs_test_util.h"
#include "libbase/testing/report_capture.h"
#include "libclient/drx_clientcmdline.h"
#include "libclient/drx_clientstartup.h"
#include "libcore/config/syncconfiguser.h"
#include "libkrl/krl_config.h"
#include "libkrl/testing/data_root.h"

namespace clientstartup_test {

namespace fs = std::filesystem;

// Covers three start-up steps: arguments become fields of an options object, an update file is
// deleted only if it is a regular file, and the user configuration is loaded, created or reset.
// The configuration tests share a fixture with its own data directory and a saved product
// configuration. Each load there gets a fresh user object on the same file, so what one load wrote
// is what the next one finds. Results are read from return values, from the files left on disk
// and, where messages matter, from captured reports.
struct CommandLineCase {
  const char* name;
  std::vector<std::string> args;  // after the program name
  int result;
  const char* confName;  // expected field value; null: the field is absent
  const char* update;
};

TEST(ClientCommandLine, OptionsAsATable) {
  const CommandLineCase cases[] = {
      {"no arguments", {}, 1, nullptr, nullptr},
      {"two values", {"-conf_name", "my", "config"}, 1, "my config", nullptr},
      {"the option twice", {"-conf_name", "my", "-conf_name", "config"}, 1, "my config", nullptr},
      {"a value first stops parsing", {"config", "-conf_name", "x"}, 0, nullptr, nullptr},
      {"an option without value", {"-update"}, 1, nullptr, ""},
      {"two options", {"-update", "/tmp/u.bin", "-conf_name", "c"}, 1, "c", "/tmp/u.bin"},
      {"a value after a value-less option", {"-conf_name", "-update", "a b"}, 1, "", "a b"},
  };
  for (const CommandLineCase& c : cases) {
    std::vector<std::string> all = {"corvanc"};
    all.insert(all.end(), c.args.begin(), c.args.end());
    std::vector<char*> argv;
    // Pointers are taken only once the list is complete, because a growing vector may move its
    // strings and leave argv pointing at freed memory.
    for (std::string& a : all) argv.push_back(a.data());
    DRX_ConfigObj options("Options");
    // Words after an option are joined with a space, and repeating the option adds to its value:
    // "-conf_name my -conf_name config" gives "my config".
    EXPECT_EQ(DRX_ParseClientCommandLine(static_cast<int>(argv.size()), argv.data(), &options), c.result) << c.name;
    std::string value;
    if (c.confName == nullptr) {
      EXPECT_FALSE(options.IsFieldExists("conf_name")) << c.name;
    } else {
      EXPECT_TRUE(options.GetField("conf_name", &value)) << c.name;
      EXPECT_EQ(value, c.confName) << c.name;
    }
    // An absent field and an empty one are different results: no argument leaves no update field,
    // while a bare "-update" creates one holding "".
    if (c.update == nullptr) {
      EXPECT_FALSE(options.IsFieldExists("update")) << c.name;
    } else {
      EXPECT_TRUE(options.GetField("update", &value)) << c.name;
      EXPECT_EQ(value, c.update) << c.name;
    }
  }
}

// -update removes a regular file only: never a directory, a link or what a link points to.
TEST(UpdateFile, OnlyARegularFileIsDeleted) {
  drx_test::TempTree tree;
  const std::string file = tree.File("update.bin", "package");
  const std::string target = tree.File("target.bin", "keep me");
  const std::string link = tree.Path("link.bin");
  // The target exists and is a regular file, so a check that followed the link would wrongly
  // accept the link for deletion.
  fs::create_symlink(target, link);
  const std::string dir = tree.Dir("update.dir");
  tree.File("update.dir/inside", "x");

  DRX_ReportCapture reports;
  EXPECT_EQ(DRX_DeleteUpdateFile(file.c_str()), 1);
  EXPECT_FALSE(fs::exists(file));
  // A missing file counts as success, since the wanted state is already reached.
  EXPECT_EQ(DRX_DeleteUpdateFile(tree.Path("missing.bin").c_str()), 1);
  // This has to come before the refusals below, which add warnings to the same capture.
  EXPECT_TRUE(reports.Records().empty()) << "a deleted or missing file is no news";

  EXPECT_EQ(DRX_DeleteUpdateFile(link.c_str()), 0);
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(drx_test::ReadAll(target), "keep me");
  EXPECT_EQ(DRX_DeleteUpdateFile(dir.c_str()), 0);
  EXPECT_TRUE(fs::exists(tree.Path("update.dir/inside")));
  EXPECT_TRUE(reports.Has(DRX_LEVEL_WARNING, "DRX_DeleteUpdateFile: Not a regular file, kept - " + link));
  EXPECT_TRUE(reports.Has(DRX_LEVEL_WARNING, "DRX_DeleteUpdateFile: Not a regular file, kept - " + dir));
}

class ClientUserConfig : public ::testing::Test {
 protected:
  void SetUp() override {
    u32 error = 0;
    ASSERT_TRUE(product_.Init("corvan", &error)) << error;
    ASSERT_TRUE(product_.SaveConfig(&error)) << error;
  }
  // A fresh configuration object Init'ed on the console's file.
  std::unique_ptr<DRX_SyncConfigUser> User() {
    auto user = std::make_unique<DRX_SyncConfigUser>(&product_, &options_);
    EXPECT_TRUE(user->Init(&product_, "_client"));
    return user;
  }
  // The product name "corvan" and the "_client" passed to Init show up in this name, so a change
  // to either must be made here and in Kept() too.
  std::string File() { return root_.Root() + "/corvan_client_user.tdx"; }
  // Matches by prefix because the rest of the name is chosen by the load. The tests compare it
  // with the path the load hands back.
  std::vector<std::string> Kept() {
    return drx_test::PathsStartingWith(root_.Root(), "corvan_client_user.tdx.corrupt-");
  }

  // Members are built in this order and destroyed in reverse, so the data directory is set up
  // before the product configuration and outlasts it.
  krl_test::DataRoot root_{"clientconfig"};
  KRL_Config product_;
  DRX_ConfigObj options_{"Options"};
};

TEST_F(ClientUserConfig, FirstStartWritesTheDefaultsAndTheNextStartReadsThem) {
  // Starts non-empty, so the check below proves that the load clears it when nothing was moved
  // aside.
  std::string kept = "x";
  // The temporary user object lives until the call is over. The second load builds a new one, so
  // kLoaded can only come from the file and not from values left in memory.
  EXPECT_EQ(DRX_LoadClientUserConfig(User().get(), &product_, &kept), DRX_ClientConfigLoad::kDefaults);
  EXPECT_TRUE(kept.empty());
  ASSERT_TRUE(fs::exists(File()));
  EXPECT_EQ(DRX_LoadClientUserConfig(User().get(), &product_, &kept), DRX_ClientConfigLoad::kLoaded);
  EXPECT_TRUE(Kept().empty());
}

TEST_F(ClientUserConfig, ADamagedFileIsKeptAsidePrivateBeforeTheDefaults) {
  std::ofstream(File(), std::ios::binary) << "not a record file at all";
  // Opens the permissions up first, so the 0600 found later must have been set by the load and not
  // by the way the file was created.
  ASSERT_EQ(chmod(File().c_str(), 0644), 0);
  DRX_ReportCapture reports;
  std::string kept;
  EXPECT_EQ(DRX_LoadClientUserConfig(User().get(), &product_, &kept), DRX_ClientConfigLoad::kReset);
  ASSERT_EQ(Kept().size(), 1u);
  EXPECT_EQ(kept, Kept()[0]);
  EXPECT_EQ(drx_test::ReadAll(kept), "not a record file at all");
  struct stat st {};
  ASSERT_EQ(stat(kept.c_str(), &st), 0);
  // The mask drops the file type bits and keeps the permission, set-id and sticky bits, so an
  // extra one of those fails the check as well.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_TRUE(reports.Contains(DRX_LEVEL_WARNING, "moved aside as " + kept)) << "the kept file is named at level 4";
  // The defaults are in place and read back.
  EXPECT_EQ(DRX_LoadClientUserConfig(User().get(), &product_, nullptr), DRX_ClientConfigLoad::kLoaded);
}

TEST_F(ClientUserConfig, ASecretSealedByAnotherKeyIsNoDamage) {
  {
    auto user = User();
    ASSERT_EQ(DRX_LoadClientUserConfig(user.get(), &product_, nullptr), DRX_ClientConfigLoad::kDefaults);
    ASSERT_TRUE(user->SetConnectPassword("sealed here"));
    u32 error = 0;
    // The load above wrote only the defaults. Without this save the file would hold no sealed
    // password and the rest of the test would have nothing to open.
    ASSERT_TRUE(user->SaveConfig(&error)) << error;
  }
  // Another machine key: the sealed password no longer opens.
  const std::string key = root_.Root() + "/secret.key";
  ASSERT_TRUE(fs::exists(key));
  fs::rename(key, root_.Root() + "/secret.key.other");
  // A key still remembered in the process would open the password although its file is gone, so it
  // has to be dropped after the rename and before the next load.
  KRL_ForgetSecretKeys();
  // Taken before the load, to show that an unopened secret does not make it rewrite the file. A
  // rewrite could lose the sealed password, which the old key could still open.
  const std::string before = drx_test::ReadAll(File());

  auto user = User();
  EXPECT_EQ(DRX_LoadClientUserConfig(user.get(), &product_, nullptr), DRX_ClientConfigLoad::kLoaded);
  // The getter returns "" for a secret that cannot be opened, just as for an empty password, so
  // this flag is what tells the two apart.
  EXPECT_TRUE(user->IsSecretOptionUnopened("ConnectPassword"));
  EXPECT_STREQ(user->GetConnectPassword(), "");
  EXPECT_TRUE(Kept().empty());
  EXPECT_EQ(drx_test::ReadAll(File()), before);
}

}  // namespace clientstartup_test
