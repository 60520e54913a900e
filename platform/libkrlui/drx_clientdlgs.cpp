// The connection dialog and the about box.
#include "libkrlui/drx_clientdlgs.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QVBoxLayout>

#include "libkrlui/krl_uiservices.h"
#include "libkrlui/krl_widgets.h"

namespace {
// Entry numbers for GetEntry. They follow the order of the AddLine calls in the constructor, so a
// line added or moved there has to be matched here.
enum { kHost = 0, kPort = 1, kUser = 2, kPassword = 3 };

// Spaces around the number are accepted: " 8080 " gives 8080. Empty text, "abc", "0" and "70000"
// give 0 and leave *port as it was.
int ParsePort(const QString& text, u16* port) {
  bool ok = false;
  const uint value = text.trimmed().toUInt(&ok);
  // The range is tested on the wide value, before the cast: 65536 cut to 16 bits would become 0.
  if (!ok || value == 0 || value > 65535) return 0;
  *port = static_cast<u16>(value);
  return 1;
}
}  // namespace

DRX_ClientConnectDlg::DRX_ClientConnectDlg(QWidget* parent, const char* title, const char* icon, const char* host,
                                           u16 port, const char* user, const char* password)
    : KRL_EntryDialogBase(parent, title) {
  auto* picture = new QLabel(this);
  picture->setPixmap(QPixmap(QString::fromUtf8(icon != nullptr ? icon : "")));
  picture->setAlignment(Qt::AlignTop);
  // Four rows high in column 2, matching the four lines added below.
  grid_->addWidget(picture, 0, 2, 4, 1);
  AddLine("Host Name:", host, 90);
  // The temporary byte array lives until the end of this statement, so its pointer is valid during
  // the call.
  AddLine("Port:", QByteArray::number(port).constData(), 90);
  AddLine("User Name:", user, 90);
  // The echo mode changes only what is displayed; text() still returns the password as typed.
  AddLine("Password:", password, 90)->setEchoMode(QLineEdit::Password);
  setMinimumSize(400, 200);
}

// Returning without the base class's accept keeps the dialog open with the entries as they are, so
// the user can correct them. The parsed port is not kept; GetData reads it from the entry again.
void DRX_ClientConnectDlg::accept() {
  u16 port = 0;
  if (GetEntry(kHost)->text().trimmed().isEmpty()) {
    KRL_WarningBox(this, QStringLiteral("Please enter the host name."));
    return;
  }
  if (!ParsePort(GetEntry(kPort)->text(), &port)) {
    KRL_WarningBox(this, QStringLiteral("Please enter a port number from 1 to 65535."));
    return;
  }
  KRL_EntryDialogBase::accept();
}

int DRX_ClientConnectDlg::GetData(char* host, u32 hostSize, u16* port, char* user, u32 userSize, char* password,
                                  u32 passwordSize) {
  // A null or unreadable port ends the call with 0 before any text is copied, and without a box.
  if (port == nullptr || !ParsePort(GetEntry(kPort)->text(), port)) return 0;
  // Only the host is trimmed; spaces in the user name and password are passed on as typed. Copying
  // stops at the first text that fails, so after a 0 the port is already written and the output
  // must not be used.
  return KRL_CopyDialogText(this, GetEntry(kHost)->text().trimmed(), host, hostSize) &&
         KRL_CopyDialogText(this, GetEntry(kUser)->text(), user, userSize) &&
         KRL_CopyDialogText(this, GetEntry(kPassword)->text(), password, passwordSize);
}

DRX_ClientAboutDlg::DRX_ClientAboutDlg(QWidget* parent, const char* icon, u32 productType, const char* productName,
                                       const char* version)
    : QDialog(parent) {
  setWindowTitle(QStringLiteral("About %1").arg(QString::fromUtf8(productName != nullptr ? productName : "")));
  auto* layout = new QVBoxLayout(this);
  auto* top = new QHBoxLayout;
  auto* picture = new QLabel(this);
  picture->setPixmap(QPixmap(QString::fromUtf8(icon != nullptr ? icon : "")));
  top->addWidget(picture, 0, Qt::AlignTop);
  auto* text = new QLabel(this);
  // Markup characters in the product name or version are shown as they are, not interpreted.
  text->setTextFormat(Qt::PlainText);
  text->setText(QStringLiteral("%1\nVersion %2\nProduct type %3")
                    .arg(QString::fromUtf8(productName != nullptr ? productName : ""),
                         QString::fromUtf8(version != nullptr ? version : ""))
                    .arg(productType));
  top->addWidget(text, 1);
  layout->addLayout(top);
  auto* row = new QHBoxLayout;
  // The stretch takes the free width and so pushes the button to the right edge.
  row->addStretch(1);
  auto* ok = new DRX_ToolButton(this, "OK", 60, ":/images/ok_16px.png");
  connect(ok, &QToolButton::clicked, this, &QDialog::accept);
  row->addWidget(ok);
  layout->addLayout(row);
  setMinimumSize(340, 150);
}
