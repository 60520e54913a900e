// The add-command dialog: a name field over a host choice with Add and Cancel.
#include "corvann/drx_addcommanddlg.h"

#include <QComboBox>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include <algorithm>

#include "corvann/hosts/drx_syncnetconfig.h"
#include "corvann/hosts/drx_syncnethost.h"
#include "libcore/command/synccommand.h"
#include "libkrlui/krl_uiservices.h"
#include "libkrlui/krl_widgets.h"

// Enter in the name field and the Add button both lead to Accept, so neither can close the dialog
// without its checks; Cancel goes straight to reject and skips them.
DRX_AddCommandDlg::DRX_AddCommandDlg(QWidget* parent) : QDialog(parent) {
  setModal(true);
  setWindowTitle(QStringLiteral("Select a host and enter a command name"));
  auto* layout = new QVBoxLayout(this);
  layout->addStretch();

  auto* nameRow = new QHBoxLayout();
  auto* label = new QLabel(QStringLiteral("Command Name:"), this);
  label->setMinimumSize(100, KRL_CONTROL_HEIGHT);
  label->setFixedHeight(KRL_CONTROL_HEIGHT);
  name_ = new QLineEdit(this);
  name_->setFixedHeight(KRL_CONTROL_HEIGHT);
  // The limit counts UTF-16 units, not bytes: 130 letters "é" fit the field but take 260 bytes in
  // UTF-8. The byte length is therefore checked separately in Accept and GetData.
  name_->setMaxLength(kNameLength);
  nameRow->addWidget(label);
  nameRow->addWidget(name_, 1);
  layout->addLayout(nameRow);
  layout->addStretch();
  layout->addWidget(KRL_MakeSeparator(this));

  auto* buttonRow = new QHBoxLayout();
  hosts_ = new QComboBox(this);
  hosts_->setMinimumSize(124, KRL_CONTROL_HEIGHT);
  hosts_->setFixedHeight(KRL_CONTROL_HEIGHT);
  hosts_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
  // This entry must stay at index 0, since Accept takes that index to mean that no host is chosen.
  hosts_->addItem(QIcon(QStringLiteral(":/images/ask_16px.png")), QStringLiteral("Select Host"));
  add_ = new DRX_ToolButton(this, "Add");
  cancel_ = new DRX_ToolButton(this, "Cancel");
  buttonRow->addWidget(hosts_);
  buttonRow->addStretch();
  buttonRow->addWidget(add_);
  buttonRow->addWidget(cancel_);
  layout->addLayout(buttonRow);

  connect(name_, &QLineEdit::returnPressed, this, &DRX_AddCommandDlg::Accept);
  connect(add_, &QToolButton::clicked, this, &DRX_AddCommandDlg::Accept);
  connect(cancel_, &QToolButton::clicked, this, &QDialog::reject);
  // Wide enough for the whole title beside the window's icon and buttons.
  const int width = std::max(340, QFontMetrics(font()).horizontalAdvance(windowTitle()) + 140);
  // A title 250 pixels wide gives 250 + 140 = 390; one of 150 gives 290, so the floor of 340
  // applies.
  setMinimumSize(width, 100);
  resize(width, 100);
  name_->setFocus();
}

// Takes no lock while walking the list, so the caller must hold the host lock. Entries are
// appended, so a second call would list the hosts twice.
int DRX_AddCommandDlg::FillDialog(DRX_SyncNetConfig* hosts, u32 preselected) {
  const QIcon icon(QStringLiteral(":/images/system_16px.png"));
  for (auto* item = hosts->GetHostList()->GetHead(); item != nullptr; item = item->GetNext()) {
    const std::string& name = item->GetData()->GetHostName();
    hosts_->addItem(icon, QString::fromUtf8(name.data(), static_cast<int>(name.size())));
    if (preselected != DRX_INVALID_ID && item->GetData()->GetHostId() == preselected) {
      // The entry just added is the last one: the third host sits at index 3, after the
      // placeholder. Without a match the placeholder stays chosen.
      hosts_->setCurrentIndex(hosts_->count() - 1);
    }
  }
  return 1;
}

int DRX_AddCommandDlg::GetData(std::string* hostName, std::string* commandName) const {
  const QByteArray name = name_->text().toUtf8();
  // Checked before either output is written, so a 0 leaves both strings as the caller had them.
  if (static_cast<u64>(name.size()) > DRX_MAX_COMMAND_NAME) return 0;
  *hostName = hosts_->currentText().toStdString();
  *commandName = name.toStdString();
  return 1;
}

void DRX_AddCommandDlg::Accept() {
  if (name_->text().isEmpty()) {
    KRL_MessageBox(this, QStringLiteral("Enter a command name."));
    return;
  }
  // Also covers -1, which Qt returns when the combo box has no current entry.
  if (hosts_->currentIndex() <= 0) {
    KRL_MessageBox(this, QStringLiteral("Select a host to add the command to."));
    return;
  }
  if (!KRL_CheckBytes(this, name_->text(), DRX_MAX_COMMAND_NAME, QStringLiteral("Command name"))) return;
  accept();
}
