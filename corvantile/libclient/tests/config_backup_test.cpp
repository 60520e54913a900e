// Backup and restore of a server's configuration copy through a file: the file written whole,
// 0600, with its secrets sealed; read back only when it is a user configuration of the
// server's product, and then taken whole; any refused file leaves the copy and the file as
// they were.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "libbase/drx_configobj.h"
#include "libbase/drx_record_file.h"
#include "libbase/testing/fs_test_util.h"
#include "libclient/drx_configbackup.h"
#include "libcore/command/synccommand.h"
#include "libcore/config/syncconfiguser.h"
#include "libkrl/krl_config.h"
#include "libkrl/testing/data_root.h"

namespace config_backup_test {

namespace fs = std::filesystem;

// Two user configurations are set up over one product configuration: a source with two commands
// and an e-mail password, and a target with a different command and password. The source, or a
// record altered from it, goes into a file that is then restored into the target. Because the two
// start out different, the target's command names and password show whether the restore took the
// file's values or kept the target's own.
class ConfigBackup : public ::testing::Test {
 protected:
  void SetUp() override {
    source_ = NewUser();
    target_ = NewUser();
    AddCommand(source_.get(), "Docs");
    AddCommand(source_.get(), "Pläne");
    ASSERT_TRUE(source_->SetEmailPassword("s3cret"));
    AddCommand(target_.get(), "Old");
    ASSERT_TRUE(target_->SetEmailPassword("kept"));
    file_ = root_.Scratch("backups") + "/Corvantile Server Config.tdx";
  }

  std::unique_ptr<DRX_SyncConfigUser> NewUser() {
    auto user = std::make_unique<DRX_SyncConfigUser>(&config_, &params_);
    EXPECT_TRUE(user->IsValid());
    return user;
  }
  static void AddCommand(DRX_SyncConfigUser* user, const char* name) {
    DRX_SyncCommand command(user);
    ASSERT_TRUE(command.SetName(name));
    ASSERT_TRUE(command.AddSyncPair("/data/src", "/data/dst", 0, nullptr));
    u32 id = 0;
    ASSERT_TRUE(user->GetCommandList()->AddCommand(&command, &id)) << name;
  }
  static std::vector<std::string> Names(DRX_SyncConfigUser* user) {
    std::vector<std::string> names;
    for (auto* item = user->GetCommandList()->GetHead(); item != nullptr; item = item->GetNext()) {
      names.push_back(item->GetData()->GetName());
    }
    return names;
  }
  int Restore(DRX_ConfigImportResult* result) {
    return DRX_RestoreUserConfig(&config_, &params_, file_.c_str(), target_.get(), result);
  }
  // Saves `record` as a record file of `fileType` at file_.
  void SaveRecord(DRX_ConfigObj* record, u32 fileType) {
    u32 error = 0;
    ASSERT_TRUE(record->Save(file_.c_str(), fileType, DRX_USER_CONFIG_EXPORT_VERSION, &error)) << error;
  }

  // Members are built in this order and destroyed in reverse: the data root outlives everything
  // below it, and the two users go before the config_ and params_ they were given pointers to.
  krl_test::DataRoot root_{"config_backup"};
  KRL_Config config_{KRL_PRODUCT_SERVER};
  DRX_ConfigObj params_{"Options"};
  std::unique_ptr<DRX_SyncConfigUser> source_;
  std::unique_ptr<DRX_SyncConfigUser> target_;
  std::string file_;
};

TEST_F(ConfigBackup, RoundTripTakesEveryCommandAndTheSecrets) {
  EXPECT_EQ(DRX_ProposedBackupPath(KRL_PRODUCT_SERVER).substr(0, 1), "/");
  EXPECT_TRUE(DRX_ProposedBackupPath(KRL_PRODUCT_SERVER).ends_with("/Corvantile Server Config.tdx"));

  u32 error = 0;
  ASSERT_EQ(DRX_BackupUserConfig(source_.get(), "ServerConfig", file_.c_str(), &error), 1) << error;
  struct stat info {};
  ASSERT_EQ(stat(file_.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  const std::string bytes = drx_test::ReadAll(file_);
  EXPECT_EQ(bytes.find("s3cret"), std::string::npos) << "the secret is sealed, never in clear";
  std::string payload;
  u32 fileType = 0, version = 0;
  ASSERT_TRUE(DRX_ReadRecordFile(file_.c_str(), &payload, &fileType, &version, &error));
  EXPECT_EQ(fileType, 1011u);
  // The name x must give way to ServerConfig below, which shows that Decode takes the name from
  // the payload.
  DRX_ConfigObj record("x");
  ASSERT_TRUE(record.Decode(payload.data(), payload.size()));
  EXPECT_STREQ(record.GetName(), "ServerConfig");
  u32 field = 0;
  EXPECT_TRUE(record.GetField("FileType", &field) && field == 1011u);
  EXPECT_TRUE(record.GetField("ProductType", &field) && field == KRL_PRODUCT_SERVER);

  DRX_ConfigImportResult result;
  ASSERT_EQ(Restore(&result), 1);
  // Exact equality also proves that Old is gone: the restore replaces the command list and does
  // not merge into it.
  EXPECT_EQ(Names(target_.get()), (std::vector<std::string>{"Docs", "Pläne"}));
  EXPECT_STREQ(target_->GetEmailPassword(), "s3cret");
  EXPECT_TRUE(result.lostSecrets.empty());
}

// The cases share one target_ that is not reset between them. This works because a refusal must
// leave it untouched; a restore wrongly taken in one case would also fail the cases after it.
TEST_F(ConfigBackup, RefusedFilesChangeNeitherTheCopyNorTheFile) {
  const struct {
    const char* what;
    std::function<void()> make;
    DRX_ConfigImportStatus status;
  } cases[] = {
      {"missing file", [] {}, DRX_ConfigImportStatus::kCannotLoad},
      {"damaged file",
       [&] {
         u32 error = 0;
         ASSERT_TRUE(DRX_BackupUserConfig(source_.get(), "ServerConfig", file_.c_str(), &error));
         fs::resize_file(file_, fs::file_size(file_) - 7);
       },
       DRX_ConfigImportStatus::kCannotLoad},
      {"saved configurations file",
       [&] {
         DRX_ConfigObj record("SyncConfigList");
         record.AddField("FileType", 1012u);
         record.AddField("ProductType", KRL_PRODUCT_SERVER);
         SaveRecord(&record, 1012);
       },
       DRX_ConfigImportStatus::kInvalidFile},
      {"record of another type in a 1011 file",
       [&] {
         DRX_ConfigObj record("ServerConfig");
         ASSERT_TRUE(source_->Serialize(&record));
         // The old value goes first so that the record carries only 1013, while the file is still
         // saved as 1011. The outer type fits, and the inner one must cause the refusal.
         record.DeleteField("FileType");
         record.AddField("FileType", 1013u);
         SaveRecord(&record, 1011);
       },
       DRX_ConfigImportStatus::kInvalidFile},
      {"another product",
       [&] {
         DRX_ConfigObj record("ServerConfig");
         ASSERT_TRUE(source_->Serialize(&record));
         // The file type stays 1011 inside and out and only the product differs, which has its own
         // status instead of kInvalidFile.
         record.DeleteField("ProductType");
         record.AddField("ProductType", KRL_PRODUCT_DESKTOP);
         SaveRecord(&record, 1011);
       },
       DRX_ConfigImportStatus::kProductMismatch},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(file_);
    c.make();
    // A missing file counts as empty text here and in the comparison after the restore, so the
    // first case needs no branch of its own.
    const std::string before = fs::exists(file_) ? drx_test::ReadAll(file_) : "";
    DRX_ConfigImportResult result;
    EXPECT_EQ(Restore(&result), 0);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(Names(target_.get()), std::vector<std::string>{"Old"});
    EXPECT_STREQ(target_->GetEmailPassword(), "kept");
    EXPECT_EQ(fs::exists(file_) ? drx_test::ReadAll(file_) : "", before);
    // A copy moved aside would show up beside file_ with .corrupt in its name, so the whole folder
    // is scanned and not just file_.
    for (const auto& entry : fs::directory_iterator(fs::path(file_).parent_path())) {
      EXPECT_EQ(entry.path().filename().string().find(".corrupt"), std::string::npos) << entry.path();
    }
  }
}

TEST_F(ConfigBackup, SecretSealedElsewhereLeavesTheCopysOwn) {
  u32 error = 0;
  ASSERT_TRUE(DRX_BackupUserConfig(source_.get(), "ServerConfig", file_.c_str(), &error));
  // The backup above was sealed under the first data root. file_ was fixed in SetUp, so the
  // restore still reads that same backup after the switch.
  root_.Use("other-machine");  // another data root: another machine key
  KRL_ForgetSecretKeys();
  DRX_ConfigImportResult result;
  // A secret that cannot be opened does not fail the restore: it still returns 1, takes the
  // commands, keeps the target's own password and names the field in lostSecrets.
  ASSERT_EQ(Restore(&result), 1);
  EXPECT_EQ(Names(target_.get()), (std::vector<std::string>{"Docs", "Pläne"}));
  EXPECT_STREQ(target_->GetEmailPassword(), "kept");
  EXPECT_NE(std::find(result.lostSecrets.begin(), result.lostSecrets.end(), "EmailPassword"), result.lostSecrets.end());
}

}  // namespace config_backup_test
