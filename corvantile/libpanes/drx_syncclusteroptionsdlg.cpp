// The cluster options dialog and its three configuration copies.
#include "libpanes/drx_syncclusteroptionsdlg.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>

#include <cinttypes>
#include <iterator>

#include "libbase/drx_report.h"
#include "libbase/drx_text.h"
#include "libcore/command/commandlist.h"
#include "libcore/command/synccommand.h"
#include "libcore/config/clusterconfig.h"
#include "libcore/config/syncconfiguser.h"
#include "libcore/protocol/corvantileinterface.h"
#include "libkrl/krl_config.h"
#include "libkrlui/krl_uiservices.h"
#include "libkrlui/krl_valuecombo.h"
#include "libkrlui/krl_widgets.h"
#include "libpanes/drx_configcopyjob.h"

namespace cluster_options_dlg {

// Counted in characters for the edits. It does not bound the bytes, so Validate checks
// kMaxTextBytes separately.
constexpr int kMaxText = 130;
// What an option text may take, terminator excluded.
constexpr u64 kMaxTextBytes = 259;

// SyncConfiguration has one case for each of these values. A mode added here needs a case there
// too, or the button ends in the "invalid sync mode" report and copies nothing.
constexpr KRL_ValueRow kModes[] = {
    {"Copy Commands and Options", DRX_SYNC_CONFIG_COPY_ALL},
    {"Copy Commands Only", DRX_SYNC_CONFIG_COPY_COMMANDS},
    {"Update Commands", DRX_SYNC_CONFIG_UPDATE},
};

QLabel* AddLabel(QWidget* parent, QGridLayout* grid, int row, const char* text) {
  auto* label = new QLabel(QString::fromUtf8(text), parent);
  label->setFixedHeight(KRL_CONTROL_HEIGHT);
  grid->addWidget(label, row, 0);
  return label;
}

QLineEdit* AddEdit(QWidget* parent, QGridLayout* grid, int row) {
  auto* edit = new QLineEdit(parent);
  edit->setMaxLength(kMaxText);
  edit->setFixedHeight(KRL_CONTROL_HEIGHT);
  grid->addWidget(edit, row, 1);
  return edit;
}

}  // namespace cluster_options_dlg

// The source server's configuration as a copy takes it.
struct DRX_SyncClusterOptionsDlg::Source {
  // The user configuration is built from this object's address, so it is declared first: it then
  // exists before user and is destroyed after it.
  KRL_Config config{KRL_PRODUCT_SERVER};
  // Null until RunCopy has read the product configuration, because the constructor takes the
  // filled config.
  std::unique_ptr<DRX_SyncConfigUser> user;
};

// One copy mode: the reports' prefix, the texts of a source that cannot be read, and its part.
struct DRX_SyncClusterOptionsDlg::CopyMode {
  const char* method;
  const char* noProductConfig;
  const char* noUserConfig;
  // Runs after the source was read and the destination connected. It stores the result on the
  // destination under the given name and returns 1, or returns what the job's Fail gives.
  int (DRX_SyncClusterOptionsDlg::*part)(DRX_ConfigCopyJob*, Source*, const char*);
};

// Sets up the controls without asking the server anything. The link is kept and not the server
// behind it, so each request asks for the connection of that moment.
DRX_SyncClusterOptionsDlg::DRX_SyncClusterOptionsDlg(QWidget* parent, KRL_Config* config, DRX_SyncConfigUser* user,
                                                     DRX_ConfigObj* params, KRL_DialogLink link)
    : QDialog(parent), config_(config), user_(user), params_(params), link_(std::move(link)) {
  using namespace cluster_options_dlg;
  setModal(true);
  setWindowTitle(QStringLiteral("Sync Product Configuration"));
  layout_ = new QGridLayout(this);

  enable_ = new DRX_CheckBox(this, "Automatically Sync Configuration To:");
  // The clicked signal comes from the user only and not from setChecked, which is why FillDialog
  // calls UpdateControls itself.
  connect(enable_, &QCheckBox::clicked, this, &DRX_SyncClusterOptionsDlg::AutoSyncConfigClicked);
  layout_->addWidget(enable_, 0, 0);
  name_ = AddEdit(this, layout_, 0);
  AddLabel(this, layout_, 1, "Destination Corvantile Server Host:");
  host_ = AddEdit(this, layout_, 1);
  AddLabel(this, layout_, 2, "Destination Corvantile Server Port:");
  port_ = new QSpinBox(this);
  port_->setRange(1, 65535);
  port_->setValue(KRL_GetControlPort(KRL_PRODUCT_SERVER));
  port_->setFixedHeight(KRL_CONTROL_HEIGHT);
  layout_->addWidget(port_, 2, 1);
  AddLabel(this, layout_, 3, "Product Configuration Sync Mode:");
  mode_ = new QComboBox(this);
  mode_->setFixedHeight(KRL_CONTROL_HEIGHT);
  KRL_FillValueCombo(mode_, kModes, std::size(kModes), DRX_SYNC_CONFIG_COPY_ALL);
  layout_->addWidget(mode_, 3, 1);

  auto* buttons = new QHBoxLayout();
  sync_ = new DRX_ToolButton(this, "Sync Configuration ", 60, ":/images/play_16px.png");
  connect(sync_, &QToolButton::clicked, this, &DRX_SyncClusterOptionsDlg::SyncConfiguration);
  buttons->addWidget(sync_);
  buttons->addStretch(1);
  ok_ = new DRX_ToolButton(this, "Ok", 60);
  connect(ok_, &QToolButton::clicked, this, &DRX_SyncClusterOptionsDlg::Accept);
  buttons->addWidget(ok_);
  cancel_ = new DRX_ToolButton(this, "Cancel", 60);
  connect(cancel_, &QToolButton::clicked, this, &QDialog::reject);
  buttons->addWidget(cancel_);
  // The empty row 4 takes the spare height and keeps the buttons in row 5 at the bottom.
  layout_->setRowStretch(4, 1);
  layout_->addLayout(buttons, 5, 0, 1, 2);

  setFixedSize(QSize(420, 180).expandedTo(sizeHint()));
  UpdateControls();
}

DRX_SyncClusterOptionsDlg::~DRX_SyncClusterOptionsDlg() = default;

// Keeps the caller's pointer, since Accept reads and overwrites the object behind it, so the
// options must outlive the dialog's use. On 0 neither the controls nor options_ have changed.
int DRX_SyncClusterOptionsDlg::FillDialog(DRX_SyncClusterOptions* options) {
  u32 productType = 0;
  std::string version, host;
  DRX_CorvantileInterface* server = link_->GetServer();
  if (options == nullptr || server == nullptr || !server->GetServerInfo(&productType, &version, &host)) return 0;
  options_ = options;
  // Host "alpha" gives a title that starts with "ALPHA - ". The nested strings are temporaries
  // that last until the title has been built.
  setWindowTitle(QString::fromUtf8(DRX_Format("%s - %s Sync Product Configuration", DRX_StrToUpper(host).c_str(),
                                              KRL_GetProductName(productType))
                                       .c_str()));
  enable_->setChecked(options->IsSyncConfigEnabled() != 0);
  name_->setText(QString::fromUtf8(options->GetSyncConfigName()));
  host_->setText(QString::fromUtf8(options->GetSyncConfigHost()));
  port_->setValue(options->GetSyncConfigPort());
  KRL_SelectComboValue(mode_, options->GetSyncConfigMode());
  UpdateControls();
  return 1;
}

// The enabled flag and the port are set first, then name, host and mode until one is refused. A 0
// can thus leave the options half written, which is why Accept passes a copy.
int DRX_SyncClusterOptionsDlg::GetOptions(DRX_SyncClusterOptions* options) {
  options->SetSyncConfigEnabled(enable_->isChecked() ? 1 : 0);
  options->SetSyncConfigPort(static_cast<u16>(port_->value()));
  return options->SetSyncConfigName(name_->text().toUtf8().constData()) &&
         options->SetSyncConfigHost(host_->text().toUtf8().constData()) &&
         options->SetSyncConfigMode(KRL_GetComboValue(mode_, DRX_SYNC_CONFIG_COPY_ALL));
}

// Sync Configuration goes off together with the fields, so a copy starts only while the box is
// ticked and Validate insists on a name and a host. Ok stays usable, so that the automatic sync
// can be switched off and saved.
void DRX_SyncClusterOptionsDlg::UpdateControls() {
  const bool enabled = enable_->isChecked();
  for (QWidget* control : {static_cast<QWidget*>(name_), static_cast<QWidget*>(host_),
                           static_cast<QWidget*>(port_), static_cast<QWidget*>(mode_), static_cast<QWidget*>(sync_)}) {
    control->setEnabled(enabled);
  }
}

void DRX_SyncClusterOptionsDlg::AutoSyncConfigClicked() { UpdateControls(); }

// Shared by Accept and SyncConfiguration. Empty texts are refused only while the box is ticked.
// The lengths are checked in either case, because GetOptions stores both texts even when the sync
// is off.
int DRX_SyncClusterOptionsDlg::Validate() {
  using namespace cluster_options_dlg;
  if (enable_->isChecked()) {
    if (name_->text().isEmpty()) {
      KRL_MessageBox(this, QStringLiteral("Please, specify a destination Corvantile configuration name."));
      return 0;
    }
    if (host_->text().isEmpty()) {
      KRL_MessageBox(this, QStringLiteral("Please, specify a destination Corvantile Server host name."));
      return 0;
    }
  }
  // 130 characters of three bytes each would make 390 bytes, far above the 259 allowed. The host
  // is checked only after the name has passed, so one warning at most appears.
  return KRL_CheckBytes(this, name_->text(), kMaxTextBytes, QStringLiteral("The configuration name")) &&
         KRL_CheckBytes(this, host_->text(), kMaxTextBytes, QStringLiteral("The host name"));
}

// Saves in a fixed order: check, edit a copy, store on the server, then update the caller's
// options and close. A failure at any step leaves the dialog open with the user's input.
void DRX_SyncClusterOptionsDlg::Accept() {
  if (!Validate()) return;
  // Without options to edit there is nothing to store, and the dialog just closes as accepted.
  if (options_ == nullptr) {
    accept();
    return;
  }
  // The caller's object stays as it was until the server has taken the new values, so the two do
  // not drift apart when a setter or the request fails.
  DRX_SyncClusterOptions edited(*options_);
  if (!GetOptions(&edited)) return;
  DRX_CorvantileInterface* server = link_->GetServer();
  if (server == nullptr || !server->SetClusterOptions(&edited)) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncClusterOptionsDlg::Accept: Cannot save the configuration sync options");
    KRL_RequestFailedBox(this, link_.Get(), QStringLiteral("Cannot save the configuration sync options."));
    return;
  }
  *options_ = edited;
  accept();
}

// Copies with the values now in the controls, saved or not. It neither stores the options nor
// closes the dialog, so Cancel afterwards discards the settings but does not undo the copy.
void DRX_SyncClusterOptionsDlg::SyncConfiguration() {
  if (!Validate()) return;
  // Kept as strings because the char pointers are used through the whole copy, longer than the
  // temporaries of toUtf8 would live.
  const std::string name = name_->text().toUtf8().toStdString(), host = host_->text().toUtf8().toStdString();
  const u16 port = static_cast<u16>(port_->value());
  const u32 mode = KRL_GetComboValue(mode_, DRX_SYNC_CONFIG_COPY_ALL);
  int done = 0;
  switch (mode) {
    case DRX_SYNC_CONFIG_COPY_ALL: done = DoCopyConfiguration(name.c_str(), host.c_str(), port); break;
    case DRX_SYNC_CONFIG_COPY_COMMANDS: done = DoCopyCommands(name.c_str(), host.c_str(), port); break;
    case DRX_SYNC_CONFIG_UPDATE: done = DoUpdateCommands(name.c_str(), host.c_str(), port); break;
    // Ends with a report only: neither the success box nor an error box appears.
    default:
      DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncClusterOptionsDlg::SyncConfiguration: invalid sync mode - %" PRIu32, mode);
      return;
  }
  // Success only; RunCopy has already shown the reason for a failure.
  if (done) KRL_MessageBox(this, QStringLiteral("Corvantile Product Configuration Synchronized"));
}

// Sends the source's options and commands together. Nothing is read from the destination first,
// unlike in the other two modes.
int DRX_SyncClusterOptionsDlg::DoCopyConfiguration(const char* name, const char* host, u16 port) {
  static constexpr CopyMode kMode = {"DRX_SyncClusterOptionsDlg::DoCopyConfiguration",
                                     "Cannot get Corvantile server configuration",
                                     "Cannot get Corvantile server configuration", &DRX_SyncClusterOptionsDlg::CopyAll};
  return RunCopy(kMode, name, host, port);
}

// Sends the source's commands combined with the options the destination is running with.
int DRX_SyncClusterOptionsDlg::DoCopyCommands(const char* name, const char* host, u16 port) {
  static constexpr CopyMode kMode = {"DRX_SyncClusterOptionsDlg::DoCopyCommands",
                                     "Cannot get source server configuration",
                                     "Cannot get source server user configuration",
                                     &DRX_SyncClusterOptionsDlg::CopyCommands};
  return RunCopy(kMode, name, host, port);
}

// Merges the source's commands into the destination's saved configuration and keeps the commands
// that only the destination has.
int DRX_SyncClusterOptionsDlg::DoUpdateCommands(const char* name, const char* host, u16 port) {
  static constexpr CopyMode kMode = {"DRX_SyncClusterOptionsDlg::DoUpdateConfiguration",
                                     "Cannot get Corvantile server configuration",
                                     "Cannot get Corvantile server configuration",
                                     &DRX_SyncClusterOptionsDlg::UpdateCommands};
  return RunCopy(kMode, name, host, port);
}

// The frame of all three modes: read the source, clean it, connect, run the mode's part, copy the
// state files. The job is created outside the lambda because it must still hold the failure when
// ShowFailure runs, after the source is gone. The lambda gives every failing step the same way
// out, so the box is raised in one place.
int DRX_SyncClusterOptionsDlg::RunCopy(const CopyMode& mode, const char* name, const char* host, u16 port) {
  DRX_CorvantileInterface* server = link_->GetServer();
  DRX_ConfigCopyJob job(this, config_, user_, params_, server, mode.method);
  const auto copy = [&] {
    Source source;
    // A missing connection is tested here and not at the top, so that it too goes through Fail and
    // ends in the box.
    if (server == nullptr || !server->GetProductConfig(&source.config)) return job.Fail(mode.noProductConfig);
    // Must follow GetProductConfig, since the user configuration is created from the product
    // configuration just read.
    source.user = std::make_unique<DRX_SyncConfigUser>(&source.config, params_);
    if (!source.user->IsValid() || !server->GetUserConfig(&source.config, source.user.get())) {
      return job.Fail(mode.noUserConfig);
    }
    // The copy takes over neither this server's cluster role nor runs it does not have.
    source.user->GetClusterOptions()->ResetAll();
    // Done on the local copy before any part runs, so all three modes pass on commands with
    // cleared status. The source server itself is not changed.
    source.user->GetCommandList()->ResetCommandsStatus();
    // Each step needs the one before: the part asks the job for its destination, and the state
    // files follow only once the configuration is stored under that name. Connecting comes after
    // the source was read, so an unreadable source never opens a connection to the destination.
    const bool copied = job.ConnectDestination(host, port) && (this->*mode.part)(&job, &source, name) &&
                        job.CopyStateFiles("", source.user->GetCommandList(), name);
    return copied ? 1 : 0;
  };
  if (copy()) return 1;
  // For host "beta" and port 5000 the text ends in "to - beta:5000".
  job.ShowFailure(QString::fromUtf8(
                      DRX_Format("Cannot synchronize the product configuration to - %s:%d", host, static_cast<int>(port))
                          .c_str()),
                  link_.Get());
  return 0;
}

// The source object is sent as RunCopy prepared it, with cluster options and command status
// already reset.
int DRX_SyncClusterOptionsDlg::CopyAll(DRX_ConfigCopyJob* job, Source* source, const char* name) {
  if (job->GetDestination()->SetSavedConfig(name, source->user.get())) return 1;
  return job->Fail(DRX_Format("Cannot set Corvantile server configuration - %s", name));
}

// The base is the destination's current user configuration, not a saved one that may already have
// this name. Only the command list is exchanged, so the options sent are the destination's own.
int DRX_SyncClusterOptionsDlg::CopyCommands(DRX_ConfigCopyJob* job, Source* source, const char* name) {
  DRX_CorvantileInterface* dest = job->GetDestination();
  KRL_Config config(KRL_PRODUCT_SERVER);
  if (!dest->GetProductConfig(&config)) return job->Fail("Cannot get dest server configuration");
  DRX_SyncConfigUser target(&config, params_);
  if (!target.IsValid() || !dest->GetUserConfig(&config, &target)) {
    return job->Fail("Cannot get dest server user configuration");
  }
  DRX_SyncCommandList* commands = target.GetCommandList();
  // The destination's commands are dropped before the source's come in, so none of them is left in
  // the stored list. Only the local target changes here.
  commands->ClearAll();
  if (!commands->SetContent(source->user->GetCommandList())) return job->Fail("Cannot copy command list.");
  commands->ResetCommandsStatus();
  // The first and only write to the destination, so any earlier failure leaves its saved
  // configuration as it was.
  if (dest->SetSavedConfig(name, &target)) return 1;
  return job->Fail(DRX_Format("Cannot set dest server saved configuration - %s", name));
}

// Merges by command name. With A and B in the source and B and C in the saved configuration, A is
// added, B takes the source's content and C stays. The merge happens in a local target, so a
// failure halfway through the list stores nothing.
int DRX_SyncClusterOptionsDlg::UpdateCommands(DRX_ConfigCopyJob* job, Source* source, const char* name) {
  DRX_CorvantileInterface* dest = job->GetDestination();
  KRL_Config config(KRL_PRODUCT_SERVER);
  if (!dest->GetProductConfig(&config)) return job->Fail("Cannot get dest server product configuration");
  u32 exists = 0;
  // Asked before loading, so that a missing name is told apart from a request that failed: the
  // first starts a new configuration, the second ends the copy.
  if (!dest->IsConfigExists(name, &exists)) return job->Fail("Cannot get dest saved configuration status");
  DRX_SyncConfigUser target(&config, params_);
  if (!target.IsValid()) return job->Fail("Cannot get dest server user configuration");
  // Only 1 counts as present; any other answer takes the branch that starts from an empty list.
  if (exists == 1) {
    if (!dest->GetSavedConfig(name, &config, &target)) {
      return job->Fail(DRX_Format("Cannot get dest saved configuration - %s", name));
    }
  } else {
    // No saved configuration of that name yet: the destination's own options, no commands.
    if (!dest->GetUserConfig(&config, &target)) return job->Fail("Cannot get dest server user configuration");
    // The new configuration must not inherit the cluster role the destination is running with. A
    // saved configuration that was loaded keeps its own cluster options.
    target.GetClusterOptions()->ResetAll();
    target.GetCommandList()->ResetCommandsStatus();
    // With the list empty, every source command starts out as an addition and none of the
    // destination's running commands gets in.
    target.GetCommandList()->ClearAll();
  }
  DRX_SyncCommandList* targets = target.GetCommandList();
  for (auto* item = source->user->GetCommandList()->GetHead(); item != nullptr; item = item->GetNext()) {
    DRX_SyncCommand* command = item->GetData();
    // Set to null for each command, so a lookup that finds nothing cannot leave the previous match
    // behind and have the wrong command overwritten.
    DRX_SyncCommand* existing = nullptr;
    // Both the answer and the pointer must say that the command was found; otherwise it is added.
    if (targets->GetCommand(command->GetName(), &existing) && existing != nullptr) {
      if (!existing->SetContent(command)) {
        return job->Fail(DRX_Format("Cannot update sync command - %s", command->GetName()));
      }
    } else if (!targets->AddCommand(command, nullptr)) {
      return job->Fail(DRX_Format("Cannot add sync command - %s", command->GetName()));
    }
  }
  // Sends the merged list in one request after the loop, so the destination never holds a
  // half-updated configuration from this loop.
  if (dest->SetSavedConfig(name, &target)) return 1;
  return job->Fail(DRX_Format("Cannot set Corvantile server configuration - %s", name));
}
