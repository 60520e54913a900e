// The saved-configuration dialog and its list.
#include "libpanes/drx_syncconfiglistdlg.h"

#include <QContextMenuEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIcon>
#include <QMenu>
#include <QVBoxLayout>

#include <cinttypes>
#include <memory>

#include "libbase/drx_report.h"
#include "libbase/drx_text.h"
#include "libcore/command/commandlist.h"
#include "libcore/command/synccommand.h"
#include "libcore/config/clusterconfig.h"
#include "libcore/config/configlist.h"
#include "libcore/config/syncconfiguser.h"
#include "libcore/protocol/corvantileinterface.h"
#include "libcore/protocol/syncconnector.h"
#include "libkrl/krl_config.h"
#include "libkrlui/drx_entrydlg.h"
#include "libkrlui/krl_uiservices.h"
#include "libkrlui/krl_widgets.h"
#include "libpanes/drx_configcopyjob.h"

namespace config_list_dlg {

// Shows the configurations saved on a server and runs six actions on them, each offered as a
// button and as a context-menu entry from one shared table. Apart from adding, an action starts by
// taking the name from the selected row. Actions then ask for the connection, send the request,
// and show either a failure box or a result. Adding, saving and deleting finish by fetching the
// list again, while a successful load closes the dialog. Copying also opens a connection to a
// second server, through a job object that lives only as long as the copy.
constexpr const char* kListIcon = ":/images/options_16px.png";
constexpr int kLabelWidth = 130;
constexpr u32 kTextSize = 260;
// The one state that CheckConfig counts as valid; a command in another state raises only the
// total.
constexpr u32 kStateValid = 1;

// One action of the dialog: its button and its context-menu entry, in the order both show.
struct Action {
  const char* button;
  const char* menu;
  const char* icon;
  int width;
  bool separatorBefore;  // in the menu
  void (DRX_SyncConfigListDlg::*slot)();
};

// The separators split the menu into four groups: Add, then Save and Load, then Copy and Check,
// then Delete. The buttons ignore that flag. Since the table takes the members' addresses from
// outside the class, the slots have to stay public.
constexpr Action kActions[] = {
    {"Add", "Add Configuration ...", ":/images/add_blue_16px.png", 60, false, &DRX_SyncConfigListDlg::AddConfig},
    {"Save", "Save Configuration", ":/images/save_16px.png", 60, true, &DRX_SyncConfigListDlg::SaveConfig},
    {"Load", "Load Configuration", ":/images/link_16px.png", 60, false, &DRX_SyncConfigListDlg::LoadConfig},
    {"Copy", "Copy Configuration ...", ":/images/copy_16px.png", 60, true, &DRX_SyncConfigListDlg::CopyConfig},
    {"Check", "Check Configuration", ":/images/select_16px.png", 66, false, &DRX_SyncConfigListDlg::CheckConfig},
    {"Delete", "Delete Configuration", ":/images/close_16px.png", 68, true, &DRX_SyncConfigListDlg::DeleteConfig},
};

QString Utf8(const std::string& text) { return QString::fromUtf8(text.c_str()); }

}  // namespace config_list_dlg

DRX_SyncConfigView::DRX_SyncConfigView(DRX_SyncConfigListDlg* dialog) : QTreeWidget(dialog), dialog_(dialog) {}

// The event carries a screen position, so the dialog can open the menu in the right place without
// converting the list's coordinates.
void DRX_SyncConfigView::contextMenuEvent(QContextMenuEvent* event) { dialog_->ContextMenuEvent(event); }

DRX_SyncConfigListDlg::DRX_SyncConfigListDlg(QWidget* parent, KRL_Config* config, DRX_SyncConfigUser* user,
                                             DRX_ConfigObj* params, KRL_DialogLink link)
    : QDialog(parent), config_(config), user_(user), params_(params), link_(std::move(link)) {
  setModal(true);
  setWindowTitle(QStringLiteral("Corvantile Server Saved Configurations"));
  setSizeGripEnabled(true);
  layout_ = new QVBoxLayout(this);

  list_ = new DRX_SyncConfigView(this);
  KRL_SetupList(list_);
  list_->setColumnCount(4);
  list_->setHeaderLabels({QString(), QStringLiteral("Date"), QStringLiteral("Time"),
                          QStringLiteral("Configuration Name")});
  list_->header()->resizeSection(0, 22);
  list_->header()->resizeSection(1, 80);
  list_->header()->resizeSection(2, 80);
  connect(list_, &QTreeWidget::itemDoubleClicked, this, &DRX_SyncConfigListDlg::ConfigDoubleClicked);
  layout_->addWidget(list_, 1);

  auto* line = new QFrame(this);
  line->setFrameStyle(QFrame::HLine | QFrame::Sunken);
  line->setFixedHeight(10);
  layout_->addWidget(line);

  auto* buttons = new QHBoxLayout();
  for (const config_list_dlg::Action& action : config_list_dlg::kActions) {
    auto* button = new DRX_ToolButton(this, action.button, action.width, action.icon);
    connect(button, &QToolButton::clicked, this, action.slot);
    buttons->addWidget(button);
  }
  buttons->addStretch(1);
  auto* close = new DRX_ToolButton(this, "Close", 60);
  // Closing ends the dialog as rejected, while LoadConfig ends it as accepted, so the caller can
  // tell from the result whether a configuration was loaded.
  connect(close, &QToolButton::clicked, this, &QDialog::reject);
  buttons->addWidget(close);
  layout_->addLayout(buttons);

  // The size is worked out after all buttons are in the layout, because the hint depends on them.
  // expandedTo takes the larger value in each direction: a hint of 600 by 200 gives 600 by 240.
  resize(QSize(540, 240).expandedTo(minimumSizeHint()));
  setMinimumSize(QSize(540, 240).expandedTo(minimumSizeHint()));
  close->setFocus();
  // The result is dropped, so without a connection the dialog still opens, with an empty list.
  UpdateConfigView();
}

DRX_SyncConfigListDlg::~DRX_SyncConfigListDlg() = default;

// Compares the text shown on the button exactly, so changing a button text in kActions also
// changes what callers have to ask for. Null when no button matches.
DRX_ToolButton* DRX_SyncConfigListDlg::GetButton(const char* text) const {
  for (DRX_ToolButton* button : findChildren<DRX_ToolButton*>()) {
    if (button->text() == QString::fromUtf8(text)) return button;
  }
  return nullptr;
}

int DRX_SyncConfigListDlg::FillDialog() {
  u32 productType = 0;
  std::string version, host;
  DRX_CorvantileInterface* server = link_->GetServer();
  if (server == nullptr || !server->GetServerInfo(&productType, &version, &host)) return 0;
  // The title changes before the list is fetched, so a return of 0 can still leave the new title
  // in place.
  setWindowTitle(QString::fromUtf8(
      DRX_Format("%s - %s Saved Configurations", DRX_StrToUpper(host).c_str(), KRL_GetProductName(productType))
          .c_str()));
  return UpdateConfigView();
}

int DRX_SyncConfigListDlg::UpdateConfigView() {
  DRX_SyncConfigList configs(config_, user_, params_);
  DRX_CorvantileInterface* server = link_->GetServer();
  if (server == nullptr || !server->GetConfigList(&configs)) return 0;
  // The rows are dropped only now that the new list has arrived; clearing any earlier would leave
  // an empty list after a failed request. The rebuild also drops the user's selection.
  list_->clear();
  for (auto* item = configs.GetHead(); item != nullptr; item = item->GetNext()) {
    const DRX_SyncConfigInfo* info = item->GetData();
    // Constructing the item with the tree as its parent appends it, and the tree then owns it.
    auto* row = new QTreeWidgetItem(list_);
    row->setIcon(0, QIcon(QString::fromUtf8(config_list_dlg::kListIcon)));
    row->setData(0, Qt::UserRole, QVariant(info->GetConfigId()));
    row->setText(1, QString::fromUtf8(info->GetConfigDate()));
    row->setText(2, QString::fromUtf8(info->GetConfigTime()));
    // SelectedName reads the name back from this column, and the requests identify a configuration
    // by that name, not by the id kept in column 0. Text added here for display would end up in
    // the requests.
    row->setText(3, QString::fromUtf8(info->GetConfigName()));
  }
  return 1;
}

int DRX_SyncConfigListDlg::ContextMenuEvent(QContextMenuEvent* event) {
  // The menu and its entries live on the stack, so they are gone when this method returns and
  // nothing may keep a pointer to them.
  QMenu menu(this);
  for (const config_list_dlg::Action& action : config_list_dlg::kActions) {
    if (action.separatorBefore) menu.addSeparator();
    QAction* entry = menu.addAction(QIcon(QString::fromUtf8(action.icon)), QString::fromUtf8(action.menu));
    connect(entry, &QAction::triggered, this, action.slot);
  }
  // The chosen entry has emitted triggered() inside exec: its slot has run already.
  KRL_GetUiServices()->ExecMenu(&menu, event->globalPos());
  return 1;
}

int DRX_SyncConfigListDlg::SelectedName(const char* missing, std::string* name) {
  QTreeWidgetItem* item = list_->currentItem();
  // In a tree widget the current item can be unselected, for example after a Ctrl+click on it, so
  // both are checked before an action touches a configuration the user does not see marked.
  if (item == nullptr || !item->isSelected()) {
    KRL_MessageBox(this, QString::fromUtf8(missing));
    return 0;
  }
  *name = item->text(3).toUtf8().toStdString();
  return 1;
}

int DRX_SyncConfigListDlg::Confirm(const char* text) {
  return KRL_QuestionBox(this, QStringLiteral("Warning"), QString::fromUtf8(text)) == QMessageBox::Yes;
}

int DRX_SyncConfigListDlg::Refused(const std::string& text) {
  DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncConfigListDlg: %s", text.c_str());
  return KRL_RequestFailedBox(this, link_.Get(), config_list_dlg::Utf8(text));
}

DRX_CorvantileInterface* DRX_SyncConfigListDlg::Server(const std::string& what) {
  DRX_CorvantileInterface* server = link_->GetServer();
  if (server == nullptr) Refused(what);
  return server;
}

// A double click takes the same path as the Load button, including the question before the running
// configuration is replaced.
void DRX_SyncConfigListDlg::ConfigDoubleClicked(QTreeWidgetItem*, int) { LoadConfig(); }

void DRX_SyncConfigListDlg::AddConfig() {
  DRX_EntryDlg dialog(this, "Add Configuration", 0);
  dialog.AddEntry("Configuration Name:", "", config_list_dlg::kLabelWidth);
  if (KRL_GetUiServices()->RunDialog(&dialog) != QDialog::Accepted) return;
  char name[config_list_dlg::kTextSize];
  // A failed read and an empty name get the same message, and nothing has been sent to the server
  // yet.
  if (!dialog.GetData(0, name, sizeof name) || *name == '\0') {
    KRL_MessageBox(this, QStringLiteral("Please, enter a configuration name."));
    return;
  }
  u32 exists = 0;
  const std::string checking = DRX_Format("Cannot check configuration name - %s", name);
  DRX_CorvantileInterface* server = Server(checking);
  if (server == nullptr) return;
  // Two different outcomes are kept apart: a request that fails is shown as an error, while a
  // successful one that sets exists to 1 only asks the user for another name.
  if (!server->IsConfigExists(name, &exists)) {
    Refused(checking);
    return;
  }
  if (exists == 1) {
    KRL_MessageBox(this, QStringLiteral("The specified configuration name is already in use.\n"
                                        "Please, enter a unique configuration name."));
    return;
  }
  // This is the same request that SaveConfig uses to replace an existing configuration, so the
  // check above is what keeps Add from being used as a replace.
  if (!server->SaveConfig(name)) {
    Refused(DRX_Format("Cannot save configuration - %s", name));
    return;
  }
  UpdateConfigView();
}

void DRX_SyncConfigListDlg::SaveConfig() {
  std::string name;
  if (!SelectedName("Please, select a configuration to save.", &name)) return;
  if (!Confirm("The selected configuration will be replaced with\nthe current configuration. Are you sure?")) return;
  // The text is built before the connection is asked for because it serves both failures: no
  // connection, and a refused request. The load and delete actions do the same.
  const std::string failed = DRX_Format("Cannot save configuration - %s", name.c_str());
  // The connection is fetched after the question box has closed. The box runs its own event loop,
  // so a pointer taken before it could be out of date by the time the user answers.
  DRX_CorvantileInterface* server = Server(failed);
  if (server == nullptr) return;
  if (!server->SaveConfig(name.c_str())) {
    Refused(failed);
    return;
  }
  KRL_MessageBox(this, config_list_dlg::Utf8(DRX_Format("%s - Configuration Saved", name.c_str())));
  UpdateConfigView();
}

void DRX_SyncConfigListDlg::LoadConfig() {
  std::string name;
  if (!SelectedName("Please, select a configuration to load.", &name)) return;
  if (!Confirm("The current configuration will be replaced with\nthe selected configuration. Are you sure?")) return;
  const std::string failed = DRX_Format("Cannot load configuration - %s", name.c_str());
  DRX_CorvantileInterface* server = Server(failed);
  if (server == nullptr) return;
  if (!server->LoadConfig(name.c_str())) {
    Refused(failed);
    return;
  }
  KRL_MessageBox(this, config_list_dlg::Utf8(DRX_Format("%s - Configuration Loaded", name.c_str())));
  // Closes the dialog with the accepted result, so the list is not refreshed here. A failed load
  // returns earlier and leaves the dialog open for another try.
  accept();
}

void DRX_SyncConfigListDlg::DeleteConfig() {
  std::string name;
  if (!SelectedName("Please, select a configuration to delete.", &name)) return;
  if (!Confirm("The selected configuration will be deleted. Are you sure?")) return;
  const std::string failed = DRX_Format("Cannot delete configuration - %s", name.c_str());
  DRX_CorvantileInterface* server = Server(failed);
  if (server == nullptr) return;
  if (!server->DeleteConfig(name.c_str())) {
    Refused(failed);
    return;
  }
  KRL_MessageBox(this, config_list_dlg::Utf8(DRX_Format("%s - Configuration Deleted", name.c_str())));
  // The deleted row disappears through a new fetch from the server, not by removing it locally, so
  // the list shows what the server now holds.
  UpdateConfigView();
}

void DRX_SyncConfigListDlg::CheckConfig() {
  std::string name;
  if (!SelectedName("Please, select a configuration to check.", &name)) return;
  // The request is given a copy, not config_ itself, because it takes the configuration as an
  // output. The copy is declared before the object that receives its address, so it is destroyed
  // after it.
  KRL_Config config(*config_);
  DRX_SyncConfigUser saved(&config, params_);
  const std::string unread = DRX_Format("Cannot get saved configuration - %s", name.c_str());
  DRX_CorvantileInterface* server = Server(unread);
  if (server == nullptr) return;
  if (!server->GetSavedConfig(name.c_str(), &config, &saved)) {
    Refused(unread);
    return;
  }
  unsigned long valid = 0, count = 0;
  // Sends one request for each command, and the counter advances with the list. States 1, 0 and 1
  // give "2 of 3", and an empty configuration gives "0 of 0".
  for (auto* item = saved.GetCommandList()->GetHead(); item != nullptr; item = item->GetNext(), ++count) {
    u32 state = 0;
    std::string text;
    if (!server->CheckConfigSyncState(name.c_str(), item->GetData()->GetName(), &state, &text)) {
      // One failed request ends the whole check without a summary, since counts over part of the
      // commands would be misleading.
      Refused(DRX_Format("Cannot check sync state for command - %s", item->GetData()->GetName()));
      return;
    }
    if (state == config_list_dlg::kStateValid) ++valid;
  }
  KRL_MessageBox(this, config_list_dlg::Utf8(DRX_Format(
                           "%s - successfully validated.\nFile system state is valid for %lu of %lu commands.",
                           name.c_str(), valid, count)));
}

// Reads the saved configuration from this server, adjusts it in memory, stores it on the
// destination under the target name and then copies the state files. The input is checked in full
// before a connection is used.
void DRX_SyncConfigListDlg::CopyConfig() {
  std::string source;
  if (!SelectedName("Please, select a configuration to copy.", &source)) return;
  DRX_EntryDlg dialog(this, "Copy Configuration", 0);
  dialog.AddEntry("Corvantile Server:", "", config_list_dlg::kLabelWidth);
  // Starts with the source name, so accepting it unchanged keeps the same name on the destination.
  dialog.AddEntry("Configuration Name:", source.c_str(), config_list_dlg::kLabelWidth);
  if (KRL_GetUiServices()->RunDialog(&dialog) != QDialog::Accepted) return;
  char address[config_list_dlg::kTextSize], target[config_list_dlg::kTextSize];
  if (!dialog.GetData(0, address, sizeof address) || *address == '\0') {
    KRL_MessageBox(this, QStringLiteral("Please, enter a destination Corvantile Server host name."));
    return;
  }
  if (!dialog.GetData(1, target, sizeof target) || *target == '\0') {
    KRL_MessageBox(this, QStringLiteral("Please, enter a destination configuration name."));
    return;
  }
  // "host", "host:port" or "[v6 address]:port"; a plain host is served on the product's port.
  std::string host = address;
  u32 port = 0;
  // The split works on host in place and leaves address as the user typed it, which is the form
  // the messages show. When it returns false, the default control port replaces the 0.
  if (!DRX_SplitHostPort(&host, &port)) port = KRL_GetControlPort(KRL_PRODUCT_SERVER);

  const std::string failed = DRX_Format("Cannot copy the configuration '%s' to - %s", source.c_str(), address);
  DRX_CorvantileInterface* server = Server(failed);
  if (server == nullptr) return;
  // The job (destination connection, local state files) is gone before the result is shown.
  const auto copied = [&] {
    DRX_ConfigCopyJob job(this, config_, user_, params_, server, "DRX_SyncConfigListDlg::CopyConfig");
    const auto fail = [&](const std::string& text) {
      // An empty text means that the job's own step failed and there is nothing to add; the
      // failure box is shown either way.
      if (!text.empty()) job.Fail(text);
      job.ShowFailure(config_list_dlg::Utf8(failed), link_.Get());
      return 0;
    };
    if (!job.ConnectDestination(host, static_cast<u16>(port))) return fail("");
    // Reading into copies matters even more here, because the cluster options and the command
    // status are reset below, and those resets are meant for the copied configuration alone.
    KRL_Config config(*config_);
    DRX_SyncConfigUser copy(&config, params_);
    if (!server->GetSavedConfig(source.c_str(), &config, &copy)) {
      return fail(DRX_Format("Cannot get saved configuration - %s", source.c_str()));
    }
    // The copy takes over neither this server's cluster role nor runs it does not have.
    copy.GetClusterOptions()->ResetAll();
    copy.GetCommandList()->ResetCommandsStatus();
    // Has to come after both resets, since this call sends the copy as it stands.
    if (!job.GetDestination()->SetSavedConfig(target, &copy)) {
      return fail(DRX_Format("Cannot copy '%s' configuration to - %s", target, address));
    }
    // The state files go last, once the destination has accepted the configuration they belong to.
    // The commands come from the fetched copy, not from the running configuration.
    if (!job.CopyStateFiles(source, copy.GetCommandList(), target)) return fail("");
    return 1;
  };
  if (!copied()) return;
  KRL_MessageBox(this, config_list_dlg::Utf8(DRX_Format("%s - configuration copied to - %s", source.c_str(), address)));
}
