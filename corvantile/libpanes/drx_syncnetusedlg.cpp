// The network-drive dialog.
#include "libpanes/drx_syncnetusedlg.h"

#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIcon>
#include <QMenu>
#include <QUrl>
#include <QVBoxLayout>

#include <cinttypes>
#include <iterator>
#include <memory>
#include <utility>
#include <vector>

#include "libbase/drx_configobj.h"
#include "libbase/drx_errors.h"
#include "libbase/drx_report.h"
#include "libcore/protocol/corvantileinterface.h"
#include "libkrlui/drx_netdrivedlg.h"
#include "libkrlui/krl_serverlink.h"
#include "libkrlui/krl_shellopen.h"
#include "libkrlui/krl_uiservices.h"
#include "libkrlui/krl_widgets.h"

namespace netuse_dlg {

// The list's columns: header and width.
struct Column {
  const char* header;
  int width;
};
// UpdateUseView fills the cells by index, so the order here must match its setText calls. Column 0
// has no header because it holds only the icon and, as item data, the use id.
constexpr Column kColumns[] = {{"", 22},           {"Drive Letter", 76}, {"Network Share", 124}, {"User Name", 100},
                               {"Domain", 100},    {"Users", 60},        {"Open Files", 60}};

// The context menu: text, icon and slot; a null text is a separator.
struct MenuEntry {
  const char* text;
  const char* icon;
  // A member pointer lets one loop connect every entry. The slots take no arguments, which is why
  // the normal and the forced disconnect each have their own.
  void (DRX_SyncNetUseDlg::*slot)();
};
constexpr MenuEntry kMenu[] = {
    {"Connect ...", ":/images/link_16px.png", &DRX_SyncNetUseDlg::Connect},
    {nullptr, nullptr, nullptr},
    {"Explore ...", ":/images/folder_16px.png", &DRX_SyncNetUseDlg::OpenNetworkLocation},
    {"Refresh", ":/images/sync_16px.png", &DRX_SyncNetUseDlg::Refresh},
    {nullptr, nullptr, nullptr},
    {"Disconnect", ":/images/clear_16px.png", &DRX_SyncNetUseDlg::Disconnect},
    {"Force Disconnect", ":/images/close_16px.png", &DRX_SyncNetUseDlg::ForceDisconnect},
};

// A null text becomes an empty one, so a field that is missing shows as an empty cell.
QString Text(const char* text) { return QString::fromUtf8(text != nullptr ? text : ""); }

// The text of an error code as the server's system would give it.
QString ErrorText(u32 code) {
  // Starts as an empty string, so if no description gets written the result is empty text and not
  // uninitialised memory.
  char text[DRX_MAX_NAME] = "";
  DRX_GetErrorDescr(code, text, sizeof text);
  return Text(text);
}

void Message(QWidget* parent, const char* text) { KRL_MessageBox(parent, QString::fromUtf8(text)); }

}  // namespace netuse_dlg

// Qt delivers the event to the view that was clicked; passing it on lets the dialog build the
// menu, whose entries are the dialog's own slots.
void DRX_NetUseListView::contextMenuEvent(QContextMenuEvent* event) { dialog_->ContextMenuEvent(event); }

// Builds the widgets only. uses_ starts as an empty list and not as null, so FindUse can walk it
// even before the first fetch.
DRX_SyncNetUseDlg::DRX_SyncNetUseDlg(QWidget* parent, KRL_Config* config, KRL_ConfigUser* user, KRL_DialogLink link)
    : QDialog(parent), uses_(std::make_unique<DRX_NetUseList>()), config_(config), user_(user), link_(std::move(link)) {
  setModal(true);
  setWindowTitle(QStringLiteral("Connect Network Drive"));
  auto* layout = new QVBoxLayout(this);

  // The dialog is given twice: as the Qt parent, which deletes the view, and as the receiver of
  // its context menu events.
  view_ = new DRX_NetUseListView(this, this);
  KRL_SetupList(view_);
  // DoDisconnect works on several rows at once, so the list has to allow more than one to be
  // selected.
  view_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  view_->setColumnCount(static_cast<int>(std::size(netuse_dlg::kColumns)));
  QStringList headers;
  for (const netuse_dlg::Column& column : netuse_dlg::kColumns) headers << QString::fromUtf8(column.header);
  view_->setHeaderLabels(headers);
  for (int i = 0; i < static_cast<int>(std::size(netuse_dlg::kColumns)); ++i) {
    view_->header()->resizeSection(i, netuse_dlg::kColumns[i].width);
  }
  connect(view_, &QTreeWidget::itemDoubleClicked, this, &DRX_SyncNetUseDlg::ItemClicked);
  layout->addWidget(view_, 1);

  layout->addWidget(KRL_MakeSeparator(this));

  auto* row = new QHBoxLayout;
  connect_ = new DRX_ToolButton(this, "Connect", 80, ":/images/link_16px.png");
  disconnect_ = new DRX_ToolButton(this, "Disconnect", 90, ":/images/clear_16px.png");
  refresh_ = new DRX_ToolButton(this, "Refresh", 76, ":/images/sync_16px.png");
  close_ = new DRX_ToolButton(this, "Close", 60);
  row->addWidget(connect_);
  row->addWidget(disconnect_);
  row->addStretch(1);
  row->addWidget(refresh_);
  row->addStretch(1);
  row->addWidget(close_);
  layout->addLayout(row);
  connect(connect_, &QToolButton::clicked, this, &DRX_SyncNetUseDlg::Connect);
  connect(disconnect_, &QToolButton::clicked, this, &DRX_SyncNetUseDlg::Disconnect);
  connect(refresh_, &QToolButton::clicked, this, &DRX_SyncNetUseDlg::Refresh);
  connect(close_, &QToolButton::clicked, this, &QDialog::accept);
  close_->setFocus();
  // The designed size is the least size, so no column text is clipped.
  setMinimumSize(600, 260);
  resize(600, 260);
}

DRX_SyncNetUseDlg::~DRX_SyncNetUseDlg() = default;

// The result of the fetch is dropped, so a failure at opening shows no box from here; Refresh is
// the call that reports one.
int DRX_SyncNetUseDlg::FillDialog() {
  UpdateUseView();
  return 1;
}

int DRX_SyncNetUseDlg::UpdateUseView() {
  // The answer goes into a separate list, so a failed request cannot spoil uses_, which the
  // visible rows still refer to.
  auto fetched = std::make_unique<DRX_NetUseList>();
  DRX_CorvantileInterface* server = link_.GetServer();
  if (server == nullptr || !server->GetNetUseList(fetched.get())) {
    // A connection that is down keeps the list as it was; a refusal empties it.
    if (KRL_IsLinkReady(link_.Get())) {
      view_->clear();
      uses_->Clear();
    }
    return 0;
  }
  // Rows and uses_ are replaced together, because FindUse looks up a row's id in uses_; changing
  // only one of them would leave rows that match nothing or the wrong entry.
  view_->clear();
  uses_ = std::move(fetched);
  const QIcon icon(QStringLiteral(":/images/network_drive_16px.png"));
  for (auto* item = uses_->GetHead(); item != nullptr; item = item->GetNext()) {
    const DRX_NetUse* use = item->GetData();
    auto* row = new QTreeWidgetItem(view_);
    row->setIcon(0, icon);
    // The row keeps the id and not a pointer to the entry, so it never points into a list that has
    // been replaced.
    row->setData(0, Qt::UserRole, QVariant(use->GetUseId()));
    row->setText(1, netuse_dlg::Text(use->GetLocalNameEx()));
    row->setText(2, netuse_dlg::Text(use->GetRemoteName()));
    row->setText(3, netuse_dlg::Text(use->GetUserName()));
    row->setText(4, netuse_dlg::Text(use->GetDomainName()));
    row->setText(5, QString::number(use->GetUseCount()));
    row->setText(6, QString::number(use->GetRefCount()));
  }
  return 1;
}

// Walks uses_ from the head. The result points into that list, so it must not be kept across
// UpdateUseView, which replaces it.
const DRX_NetUse* DRX_SyncNetUseDlg::FindUse(const QTreeWidgetItem* row) const {
  if (row == nullptr) return nullptr;
  const u32 id = row->data(0, Qt::UserRole).toUInt();
  for (auto* item = uses_->GetHead(); item != nullptr; item = item->GetNext()) {
    if (item->GetData()->GetUseId() == id) return item->GetData();
  }
  return nullptr;
}

int DRX_SyncNetUseDlg::ContextMenuEvent(QContextMenuEvent* event) {
  // A local menu, destroyed on return, so ExecMenu has to run it to its end. Its actions call the
  // same slots as the buttons and the double click.
  QMenu menu(this);
  for (const netuse_dlg::MenuEntry& entry : netuse_dlg::kMenu) {
    if (entry.text == nullptr) {
      menu.addSeparator();
      continue;
    }
    QAction* action = menu.addAction(QIcon(QString::fromUtf8(entry.icon)), QString::fromUtf8(entry.text));
    connect(action, &QAction::triggered, this, entry.slot);
  }
  KRL_GetUiServices()->ExecMenu(&menu, event->globalPos());
  return 1;
}

// The double click has already made the row current, so the arguments are not needed;
// OpenNetworkLocation finds the row itself.
void DRX_SyncNetUseDlg::ItemClicked(QTreeWidgetItem* /*item*/, int /*column*/) { OpenNetworkLocation(); }

void DRX_SyncNetUseDlg::Refresh() {
  // Success is silent. On failure UpdateUseView has already kept or emptied the rows, and only the
  // log entry and the box remain to be done.
  if (UpdateUseView()) return;
  DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncNetUseDlg::Refresh: Cannot get the network connections");
  KRL_TellConnectionDown(this, link_.Get(), QStringLiteral("Cannot get the network connections."));
}

void DRX_SyncNetUseDlg::NotReached(const char* text) {
  // The user learns why when the connection is the cause.
  if (!KRL_IsLinkReady(link_.Get())) {
    KRL_RequestFailedBox(this, link_.Get(), QString::fromUtf8(text));
  } else {
    netuse_dlg::Message(this, text);
  }
}

void DRX_SyncNetUseDlg::Disconnect() { DoDisconnect(0); }

void DRX_SyncNetUseDlg::ForceDisconnect() { DoDisconnect(1); }

void DRX_SyncNetUseDlg::Connect() {
  DRX_ConfigObj* letters = nullptr;
  DRX_CorvantileInterface* server = link_.GetServer();
  // The letters come first because the drive dialog offers them; without them there is nothing to
  // ask the user.
  if (server == nullptr || !server->GetAvailableDiskLetters(&letters)) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncNetUseDlg::Connect: Cannot get available disk letters");
    KRL_TellConnectionDown(this, link_.Get(), QStringLiteral("Cannot get the available drive letters."));
    return;
  }
  // Takes over the object the call handed back, so each return below frees it, the cancelled one
  // included.
  std::unique_ptr<DRX_ConfigObj> offered(letters);
  DRX_NetDriveRequest request;
  if (!DRX_AskNetworkDrive(this, config_, user_, offered.get(), &request)) return;  // cancelled, or it said why
  // Taken afresh: the window may have connected again while the drive dialog was open.
  server = link_.GetServer();
  u32 status = 0, errorCode = 0;
  // Two separate results: the return value tells whether the request was carried out at all,
  // status whether the server mapped the drive.
  if (server == nullptr || !server->ConnectNetworkDrive(request.letter, request.share, request.user, request.password,
                                                        &status, &errorCode)) {
    NotReached("Cannot communicate with the Corvantile Server.");
    return;
  }
  // Only 1 counts as connected. With any other status errorCode is turned into the text for the
  // user.
  if (status == 1) {
    netuse_dlg::Message(this, "Network Drive Successfully Connected");
  } else {
    KRL_MessageBox(this, QStringLiteral("Cannot connect to the specified network share (%1).")
                             .arg(netuse_dlg::ErrorText(errorCode)));
  }
  // Runs after a refusal too. Its result is ignored, since the user has already been told how the
  // connect went.
  UpdateUseView();
}

void DRX_SyncNetUseDlg::OpenNetworkLocation() {
  QTreeWidgetItem* row = view_->currentItem();
  // The current row may have been deselected with Ctrl+click; opening it then would act on a row
  // that no longer looks chosen.
  if (row == nullptr || !row->isSelected()) {
    netuse_dlg::Message(this, "Select a network share to open.");
    return;
  }
  const DRX_NetUse* use = FindUse(row);
  if (use == nullptr) return;
  // Only a "//host/share" name is opened, as smb://host/share on the user's machine; any other
  // text the server sent could name something local there.
  QUrl url;
  QString refusal;
  u32 error = 0;
  const bool share = KRL_ResolveShellTarget(use->GetRemoteName(), &url, &refusal, &error) &&
                     url.scheme() == QStringLiteral("smb");
  // The only silent way out once a row is found. A refused name and a failed open both go on to
  // the same log entry and box.
  if (share && KRL_GetUiServices()->OpenUrl(url)) return;
  DRX_Report()(DRX_LEVEL_WARNING, "DRX_SyncNetUseDlg::OpenNetworkLocation: not opened - %s", use->GetRemoteName());
  KRL_GetUiServices()->MessageBox(this, KRL_BoxKind::Warning, QStringLiteral("Message"),
                                  QStringLiteral("Cannot open the selected network share."), QMessageBox::Ok,
                                  Qt::PlainText);
}

// Checks the selection, asks if forced, then sends one request per selected row. Take rows A, B
// and C: if the server refuses B, a box says so, C is still sent, the list is refreshed and the
// result is 1. If the request for B cannot be made, C is not tried, the list is not refreshed and
// the result is 0.
int DRX_SyncNetUseDlg::DoDisconnect(int force) {
  QTreeWidgetItem* current = view_->currentItem();
  if (current == nullptr || !current->isSelected()) {
    netuse_dlg::Message(this, "Select one or more network shares to disconnect.");
    return 0;
  }
  // The question is asked once for the whole selection and before the first request, so No leaves
  // every drive as it was.
  if (force != 0 &&
      KRL_GetUiServices()->MessageBox(
          this, KRL_BoxKind::Warning, QStringLiteral("Warning"),
          QStringLiteral("Are you sure you want to force disconnect of the selected network shares?"),
          QMessageBox::Yes | QMessageBox::No, Qt::PlainText) != QMessageBox::Yes) {
    return 0;
  }
  // The selected rows in list order (the selection itself is in the order of clicking).
  std::vector<const QTreeWidgetItem*> rows;
  // The pointers belong to the view and last only until it is cleared, so UpdateUseView has to
  // stay after the loop that uses them.
  for (int i = 0; i < view_->topLevelItemCount(); ++i) {
    if (view_->topLevelItem(i)->isSelected()) rows.push_back(view_->topLevelItem(i));
  }
  for (const QTreeWidgetItem* row : rows) {
    const DRX_NetUse* use = FindUse(row);
    if (use == nullptr) {
      DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncNetUseDlg::Disconnect: invalid net use id - %" PRIu32,
                   row->data(0, Qt::UserRole).toUInt());
      return 0;
    }
    // The local name is preferred and the share name stands in when there is none: with local name
    // X and share //host/share, X is sent; with an empty local name, //host/share is sent.
    const char* resource = *use->GetLocalName() != '\0' ? use->GetLocalName() : use->GetRemoteName();
    u32 status = 0, errorCode = 0;
    // The connection as it is now (the question's box let the window connect again).
    DRX_CorvantileInterface* server = link_.GetServer();
    // Any non-zero force is sent as 1.
    if (server == nullptr || !server->DisconnectNetworkDrive(resource, force != 0 ? 1 : 0, &status, &errorCode)) {
      NotReached("Cannot disconnect the selected network share.");
      return 0;
    }
    // The server was reached but did not disconnect this one. The loop goes on, so one busy drive
    // does not hold up the others.
    if (status != 1) {
      // Rich text for the line break: every text of the server's is escaped.
      KRL_GetUiServices()->MessageBox(this, KRL_BoxKind::Information, QStringLiteral("Message"),
                                      QStringLiteral("Cannot discopnnect network share - %1<br>%2")
                                          .arg(netuse_dlg::Text(resource).toHtmlEscaped(),
                                               netuse_dlg::ErrorText(errorCode).toHtmlEscaped()),
                                      QMessageBox::Ok, Qt::RichText);
    }
  }
  UpdateUseView();
  return 1;
}
