// The map-network-drive dialog (which names it offers, what it refuses, what it gives back)
// and the update dialog (what it shows, that it keeps no FTP login, that its one button only
// closes it and its link goes to the desktop only for https).
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QToolButton>
#include <QUrl>

#include <string>

#include "libbase/drx_configobj.h"
#include "libkrl/krl_config.h"
#include "libkrlui/drx_netdrivedlg.h"
#include "libkrlui/drx_updatedlg.h"
#include "libkrlui/testing/gui_test_util.h"

namespace netdrive_update_dialogs_test {

TEST(ConnectDriveDialog, OffersOnlyDriveNamesAndGivesBackWholeCheckedValues) {
  drx_test::RecordingUiServices ui;
  KRL_Config config;
  DRX_ConfigObj params;
  KRL_ConfigUser* user = nullptr;  // neither dialog reads it
  DRX_ConnectNetworkDriveDlg dialog(nullptr, &config, user);
  EXPECT_EQ(dialog.windowTitle().toStdString(), "Map Network Drive");
  EXPECT_EQ(dialog.GetPasswordEdit()->echoMode(), QLineEdit::Password);

  DRX_ConfigObj letters("Letters");
  letters.AddField("D", "/data/mnt/D");
  letters.AddField("E:", "/data/mnt/E");            // the server never names a drive so
  letters.AddField("<b>x", "/data/mnt/x");          // markup is no drive name
  letters.AddField("..", "/data");                  // neither is a way up
  letters.AddConfigObj("F");                        // a record is no drive
  letters.AddField("backup-1", "/data/mnt/backup-1");
  EXPECT_EQ(dialog.UpdateAvailableDiskLetters(&letters), 2);
  ASSERT_EQ(dialog.GetLetterCombo()->count(), 2);
  EXPECT_EQ(dialog.GetLetterCombo()->itemText(1).toStdString(), "backup-1");

  const struct {
    const char* share;
    const char* sent;  // null: refused
    DRX_NetDriveKind kind;
  } cases[] = {
      {"\\\\srv\\docs", "//srv/docs", DRX_NetDriveKind::kCifs},
      {" //srv/docs/sub ", "//srv/docs/sub", DRX_NetDriveKind::kCifs},
      {"nfs1:/export/home", "nfs1:/export/home", DRX_NetDriveKind::kNfs},
      {"", nullptr, DRX_NetDriveKind::kCifs},
      {"srv/docs", nullptr, DRX_NetDriveKind::kCifs},
      {"-o//srv/docs", nullptr, DRX_NetDriveKind::kCifs},
  };
  dialog.GetLetterCombo()->setCurrentIndex(1);
  dialog.GetUserEdit()->setText(QStringLiteral("LAB\\bob"));
  dialog.GetPasswordEdit()->setText(QStringLiteral("pa ss"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.share);
    ui.calls.clear();
    dialog.GetShareEdit()->setText(QString::fromUtf8(c.share));
    char letter[260], share[260], name[260], password[260], point[4096];
    DRX_NetDriveKind kind = DRX_NetDriveKind::kNfs;
    const int got = dialog.GetData(letter, sizeof letter, share, sizeof share, name, sizeof name, password,
                                   sizeof password, point, sizeof point, &kind);
    if (c.sent == nullptr) {
      EXPECT_EQ(got, 0);
      ASSERT_EQ(ui.Calls("Warning").size(), 1u);
      EXPECT_EQ(ui.calls[0].text, "Please enter the network share as //server/share or server:/path.");
      // Accepting keeps the dialog open for the same reason.
      dialog.accept();
      EXPECT_NE(dialog.result(), QDialog::Accepted);
      continue;
    }
    ASSERT_EQ(got, 1);
    EXPECT_TRUE(ui.calls.empty());
    EXPECT_STREQ(letter, "backup-1");
    EXPECT_STREQ(share, c.sent);
    EXPECT_STREQ(name, "LAB\\bob");
    EXPECT_STREQ(password, "pa ss");
    EXPECT_STREQ(point, "/data/mnt/backup-1");
    EXPECT_EQ(kind, c.kind);
  }
  EXPECT_EQ(drx_test::SaveScreenshot(&dialog, "netdrives", "map_drive_dialog"), 1);

  // A server without a free drive: nothing can be chosen, and the user is told why.
  DRX_ConfigObj none("Letters");
  EXPECT_EQ(dialog.UpdateAvailableDiskLetters(&none), 0);
  ui.calls.clear();
  dialog.GetShareEdit()->setText(QStringLiteral("//srv/docs"));
  dialog.accept();
  ASSERT_EQ(ui.calls.size(), 1u);
  EXPECT_EQ(ui.calls[0].text, "The server has no free drive.");
}

TEST(UpdateDialog, OnlyInformsAndKeepsNoFtpLogin) {
  drx_test::RecordingUiServices ui;
  KRL_Config config;
  DRX_ConfigObj params;
  KRL_ConfigUser* user = nullptr;  // neither dialog reads it
  DRX_UpdateDlg dialog(nullptr, &config, user, &params, nullptr);
  EXPECT_EQ(dialog.windowTitle().toStdString(), "Software Update");

  KRL_Update update;
  update.SetProductName("Corvantile <i>Server</i>");
  update.SetVersion("19.0.1");
  update.SetPackageType(KRL_UPDATE_PACKAGE_UPDATE);
  update.SetReleaseNotesUrl("https://dl.example/notes?v=19&x=\"1\"");
  update.SetFtpServer("ftp.example");
  update.SetFtpUser("fu");
  update.SetFtpPassword("ftp-secret");
  update.SetOpCode(KRL_UPDATE_OP_UPDATE);
  ASSERT_EQ(dialog.SetUpdate(update), 1);
  const QString text = dialog.GetTextLabel()->text();
  EXPECT_TRUE(text.contains(QStringLiteral("Corvantile &lt;i&gt;Server&lt;/i&gt;"))) << text.toStdString();
  EXPECT_TRUE(text.contains(QStringLiteral("Version 19.0.1 (Update)."))) << text.toStdString();
  EXPECT_STREQ(dialog.GetDescriptor().GetFtpPassword(), "");
  EXPECT_STREQ(dialog.GetDescriptor().GetFtpUser(), "");
  EXPECT_STREQ(dialog.GetDescriptor().GetFtpServer(), "");
  EXPECT_STREQ(update.GetFtpPassword(), "ftp-secret");  // the caller's descriptor is its own

  // The one button closes without accepting: nothing is installed, nobody quits.
  const QList<QToolButton*> buttons = dialog.findChildren<QToolButton*>();
  ASSERT_EQ(buttons.size(), 1);
  EXPECT_EQ(buttons[0]->text().toStdString(), "Close");
  dialog.show();
  buttons[0]->click();
  EXPECT_EQ(dialog.result(), QDialog::Rejected);

  // The link goes to the desktop as the descriptor has it, and only for https.
  ASSERT_TRUE(dialog.GetNotesLabel()->text().contains(QStringLiteral("Release notes")));
  Q_EMIT dialog.GetNotesLabel()->linkActivated(QStringLiteral("file:///etc/passwd"));
  ASSERT_EQ(ui.Calls("OpenUrl").size(), 1u);
  EXPECT_EQ(QUrl(QString::fromStdString(ui.Calls("OpenUrl")[0].title)),
            QUrl(QStringLiteral("https://dl.example/notes?v=19&x=%221%22")));
  for (const char* notes : {"http://dl.example/notes", "file:///etc/passwd", "javascript:alert(1)"}) {
    ui.calls.clear();
    update.SetReleaseNotesUrl(notes);
    ASSERT_EQ(dialog.SetUpdate(update), 1);
    EXPECT_TRUE(dialog.GetNotesLabel()->text().isEmpty()) << notes;
    Q_EMIT dialog.GetNotesLabel()->linkActivated(QString::fromUtf8(notes));
    EXPECT_TRUE(ui.Calls("OpenUrl").empty()) << notes;
  }

  // Nothing newer: nothing to show.
  update.SetOpCode(KRL_UPDATE_OP_CURRENT);
  EXPECT_EQ(dialog.SetUpdate(update), 0);
  EXPECT_EQ(KRL_CheckProductUpdate(nullptr, &config, user, &update), 1);
  EXPECT_TRUE(ui.Calls("Dialog").empty());
  EXPECT_EQ(KRL_CheckProductUpdate(nullptr, &config, user, nullptr), 0);
}

}  // namespace netdrive_update_dialogs_test
