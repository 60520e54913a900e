// The update-check entry and the update dialog's own check, against a local HTTPS server with a
// certificate made for the test: a check that found a setup opens the dialog once, codes that
// offer nothing open none, and the dialog names the package type it offers.
#include <gtest/gtest.h>

#include <QLabel>

#include <string>

#include "libbase/testing/fs_test_util.h"
#include "libbase/testing/https_server.h"
#include "libkrl/krl_config.h"
#include "libcore/config/syncconfiguser.h"
#include "libkrl/krl_update.h"
#include "libkrlui/drx_updatedlg.h"
#include "libkrlui/testing/gui_test_util.h"
#include "libpanes/drx_cvtupdate.h"

namespace update_entry_test {

// Shared setting of the tests: a local server with two descriptions, and a configuration that
// Point directs at one of them. Tests either run a check through Check or let the dialog do its
// own.
class UpdateEntry : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_GT(https_.port(), 0);
    https_.Serve("setup.xml",
                 "<Update><PackageType>1</PackageType><ProductName>Corvantile Server</ProductName>"
                 "<Version>99.1.2</Version><Date>2031-02-03</Date><Url>https://dl.example/c.tar.gz</Url>"
                 "<ReleaseNotesUrl>https://dl.example/notes</ReleaseNotesUrl><FtpServer>ftp.example</FtpServer>"
                 "<FtpUser>fu</FtpUser><FtpPassword>ftp-secret</FtpPassword></Update>");
    // Offers exactly the running product's version, so a check against it succeeds but finds
    // nothing newer.
    https_.Serve("same.xml", std::string("<Update><Version>") + KRL_PRODUCT_VERSION + "</Version></Update>");
    Point("/setup.xml", https_.cert());
  }
  // Replaces the whole address in the shared configuration, so it can be called again within a
  // test. An empty caFile leaves the check without the certificate it needs to accept this server.
  void Point(const std::string& resource, const std::string& caFile) {
    ASSERT_EQ(config_.SetUpdateServerName("127.0.0.1"), 1);
    config_.SetUpdatePortNumber(static_cast<u16>(https_.port()));
    ASSERT_EQ(config_.SetUpdateResourceName(resource.c_str()), 1);
    ASSERT_EQ(config_.SetUpdateCaFile(caFile.c_str()), 1);
  }
  // What a finished check of the configured address gave.
  KRL_Update Check() {
    KRL_UpdateManager manager(&config_, &user_, &params_);
    KRL_Update update;
    u32 error = 0;
    // The manager fills update through the pointer, so the object has to stay alive until Wait has
    // returned.
    EXPECT_EQ(manager.GetUpdateEx(&update, &error), 1) << error;
    // Waits 5000 longer than the default timeout, so that a hanging check can run into its own
    // limit and report a status first.
    EXPECT_EQ(manager.Wait(KRL_UPDATE_DEFAULT_TIMEOUT + 5000), 1u);
    EXPECT_EQ(manager.GetProcessStatus(), KRL_UPDATE_STATUS_DONE) << manager.GetStatusText();
    return update;
  }

  // The order of these members matters, as they are built from top to bottom: the server takes the
  // tree, and the user configuration takes the addresses of config_ and params_.
  drx_test::TempTree tree_;
  drx_test::HttpsServer https_{tree_};
  KRL_Config config_;
  DRX_ConfigObj params_;
  DRX_SyncConfigUser user_{&config_, &params_};
  drx_test::RecordingUiServices ui_;
};

TEST_F(UpdateEntry, AFoundSetupOpensTheDialogOnceAndOtherCodesReturnOneWithoutIt) {
  KRL_Update found = Check();
  ASSERT_EQ(found.GetOpCode(), KRL_UPDATE_OP_SETUP);
  std::string shown;
  ui_.dialogs.push_back([&shown](QDialog* dialog) {
    auto* update = dynamic_cast<DRX_UpdateDlg*>(dialog);
    if (update == nullptr) return 1;
    // The text is copied out while the dialog is open, because the label belongs to it.
    shown = update->GetTextLabel()->text().toStdString();
    EXPECT_EQ(drx_test::SaveScreenshot(update, "update", "update_dialog"), 1);
    return 0;  // closed: the dialog has nothing to accept
  });
  EXPECT_EQ(DRX_CvtCheckProductUpdate(nullptr, &config_, &user_, &found, nullptr), 1);
  ASSERT_EQ(ui_.Calls("Dialog").size(), 1u);
  EXPECT_EQ(ui_.Calls("Dialog")[0].title, "Software Update");
  EXPECT_NE(shown.find("Version 99.1.2 (Setup), released 2031-02-03."), std::string::npos) << shown;

  // Expected number of dialogs per code. Codes 3 steps apart in meaning are not derived from each
  // other: each row stands alone, and 5 opens a dialog while 6 and 7 do not.
  const struct {
    u32 opCode;
    size_t dialogs;
  } codes[] = {{KRL_UPDATE_OP_NONE, 0}, {KRL_UPDATE_OP_CURRENT, 0}, {KRL_UPDATE_OP_CANNOT_CHECK, 0},
               {KRL_UPDATE_OP_UPDATE, 1}, {5, 1}, {6, 0}, {7, 0}};
  for (const auto& c : codes) {
    SCOPED_TRACE(c.opCode);
    // Drops the calls of the previous round, so that each count starts from zero.
    ui_.calls.clear();
    // A copy of the found update, so only the operation code varies between the rounds.
    KRL_Update update(found);
    update.SetOpCode(c.opCode);
    EXPECT_EQ(DRX_CvtCheckProductUpdate(nullptr, &config_, &user_, &update, nullptr), 1);
    EXPECT_EQ(ui_.Calls("Dialog").size(), c.dialogs);
  }
  // A missing update is the one case here that returns 0; every code above returns 1.
  EXPECT_EQ(DRX_CvtCheckProductUpdate(nullptr, &config_, &user_, nullptr, nullptr), 0);
}

TEST_F(UpdateEntry, TheDialogNamesThePackageTypeItOffers) {
  // Type 7 is unknown and must show as "INV".
  const struct {
    u32 type;
    const char* name;
  } types[] = {{KRL_UPDATE_PACKAGE_UPDATE, "Update"}, {KRL_UPDATE_PACKAGE_SETUP, "Setup"}, {7, "INV"}};
  for (const auto& t : types) {
    KRL_Update update;
    update.SetVersion("99.0");
    update.SetPackageType(t.type);
    // The code is the same for each type, which shows that the name in brackets follows the
    // package type and not the operation code.
    update.SetOpCode(KRL_UPDATE_OP_UPDATE);
    DRX_UpdateDlg dialog(nullptr, &config_, &user_, nullptr, nullptr);
    // Handing the update over directly needs no check, so this test makes no request of its own.
    ASSERT_EQ(dialog.SetUpdate(update), 1);
    EXPECT_NE(dialog.GetTextLabel()->text().toStdString().find(std::string("Version 99.0 (") + t.name + ")"),
              std::string::npos)
        << dialog.GetTextLabel()->text().toStdString();
  }
}

TEST_F(UpdateEntry, TheDialogsOwnCheckShowsANewerReleaseOnlyFromATrustedServer) {
  // Only the newer version from a server whose certificate is configured is shown. The other rows
  // cover an equal version, the same newer version without the certificate, and a resource that
  // was never served.
  const struct {
    const char* resource;
    bool trusted;
    int shown;
  } cases[] = {{"/setup.xml", true, 1}, {"/same.xml", true, 0}, {"/setup.xml", false, 0}, {"/none.xml", true, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.resource) + (c.trusted ? " trusted" : " untrusted"));
    Point(c.resource, c.trusted ? https_.cert() : "");
    DRX_UpdateDlg dialog(nullptr, &config_, &user_, &params_, "srv1");
    // The server name is given in lower case and appears in upper case in the title.
    EXPECT_EQ(dialog.windowTitle().toStdString(), "SRV1 - Software Update");
    EXPECT_EQ(dialog.GetUpdate() != 0 ? 1 : 0, c.shown);
    if (c.shown) {
      EXPECT_STREQ(dialog.GetDescriptor().GetVersion(), "99.1.2");
      // What was served for an FTP login is neither kept nor shown.
      EXPECT_STREQ(dialog.GetDescriptor().GetFtpServer(), "");
      EXPECT_STREQ(dialog.GetDescriptor().GetFtpUser(), "");
      EXPECT_STREQ(dialog.GetDescriptor().GetFtpPassword(), "");
      EXPECT_EQ(dialog.GetTextLabel()->text().indexOf(QStringLiteral("ftp")), -1);
    }
  }
  EXPECT_TRUE(ui_.calls.empty());  // a check alone opens nothing
}

}  // namespace update_entry_test
