// The main-window base and its message console.
#include "libkrlui/krl_mainwindow.h"

#include <QApplication>
#include <QByteArray>
#include <QHBoxLayout>
#include <QMenuBar>
#include <QUrl>
#include <QVBoxLayout>

#include "libcore/protocol/corvantileserver.h"
#include "libkrl/krl_config.h"
#include "libkrl/krl_configuser.h"
#include "libkrlui/drx_clientdlgs.h"
#include "libkrlui/drx_logviews.h"
#include "libkrlui/krl_reportqueue.h"
#include "libkrlui/krl_uiservices.h"
#include "libkrlui/krl_widgets.h"
#include "libkrlui/krl_windowplace.h"

namespace {
// A stored limit of 0 means the built-in maximum, not an empty log. The constructor calls this
// while it initializes its members, so a null user must work here too.
u32 MessageLimit(KRL_ConfigUser* user) {
  const u32 limit = user != nullptr ? user->GetMaxLogMessage() : 0;
  return limit != 0 ? limit : DRX_DEBUG_LOG_MAX_MESSAGES;
}
}  // namespace

// The members are initialized in the order the header declares them: own_options_ before options_,
// which may point to it, and message_log_ before report_queue_, which is given its address. On
// destruction the queue goes before the log. Keep that order when adding members.
KRL_MainWindow::KRL_MainWindow(KRL_ConfigUser* user, QWidget* parent, DRX_ConfigObj* options)
    : QMainWindow(parent),
      user_(user),
      product_config_(user != nullptr ? user->GetConfig() : nullptr),
      options_(options != nullptr ? options : &own_options_),
      message_log_(MessageLimit(user)),
      report_queue_(std::make_unique<KRL_ReportQueue>(&message_log_)) {
  connect(report_queue_.get(), &KRL_ReportQueue::ReportsArrived, this, &KRL_MainWindow::MessagesArrived);
}

// Defined here because the header only forward-declares KRL_ReportQueue, and unique_ptr needs the
// complete type to delete it.
KRL_MainWindow::~KRL_MainWindow() = default;

void KRL_MainWindow::InstallReportSink() { report_queue_->Install(); }

void KRL_MainWindow::SetCornerWidget(QWidget* widget) { menuBar()->setCornerWidget(widget, Qt::TopRightCorner); }

// With 3 errors seen and 5 reported, the console opens and 5 are seen; at the next tick 5 is not
// above 5, so a console the user has closed stays closed.
void KRL_MainWindow::CheckMessageConsole(int hiddenInTray) {
  const u32 reported = GetReportedCount();
  if (reported > seen_count_ && !keep_console_closed_ && hiddenInTray == 0) ViewMessageConsole();
  // Stores the count read before the console opened, so an error reported during the opening is
  // still new at the next tick.
  seen_count_ = reported;
}

// Builds the console on the first call only; later calls refresh, show and raise the same dialog.
void KRL_MainWindow::ViewMessageConsole() {
  if (console_ == nullptr) {
    console_ = new QDialog(this);
    console_->setWindowTitle(QStringLiteral("Message Console"));
    auto* layout = new QVBoxLayout(console_);
    console_view_ = new DRX_ClientLogView(console_, &console_last_id_, message_log_.GetMaxDebugMessage());
    layout->addWidget(console_view_, 1);
    auto* row = new QHBoxLayout;
    auto* keepClosed = new DRX_CheckBox(console_, "Do not open this window for new errors");
    keepClosed->setChecked(keep_console_closed_);
    connect(keepClosed, &QCheckBox::toggled, this, [this](bool checked) { keep_console_closed_ = checked; });
    row->addWidget(keepClosed);
    row->addStretch(1);
    auto* clear = new DRX_ToolButton(console_, "Clear", 60, ":/images/clear_16px.png");
    auto* close = new DRX_ToolButton(console_, "Close", 60, ":/images/close_16px.png");
    row->addWidget(clear);
    row->addWidget(close);
    layout->addLayout(row);
    connect(clear, &QToolButton::clicked, this, &KRL_MainWindow::ClearMessages);
    connect(console_view_, &DRX_ClientLogView::ClearLog, this, &KRL_MainWindow::ClearMessages);
    // Hides rather than deletes, so console_ and console_view_ stay valid and MessagesArrived
    // keeps filling the hidden view.
    connect(close, &QToolButton::clicked, console_, &QDialog::hide);
    console_->setMinimumSize(600, 300);
  }
  console_view_->SetMaxRows(message_log_.GetMaxDebugMessage());
  console_view_->Update(&message_log_, message_log_.GetSessionId());
  // A box or dialog open (modal) stays above the console and keeps the focus: the user's
  // clicks must reach it, not a console they cannot use meanwhile.
  console_->setAttribute(Qt::WA_ShowWithoutActivating, QApplication::activeModalWidget() != nullptr);
  console_->show();
  console_->raise();
  // Must come after raise(), which has just put the console above any open modal box.
  KRL_RaiseModalWindows();
}

// Before the first view there is nothing to update: the reports wait in the log, and
// ViewMessageConsole loads them when it builds the view.
void KRL_MainWindow::MessagesArrived() {
  if (console_view_ == nullptr) return;
  // The view keeps what the log keeps, also after the user changed the limit.
  console_view_->SetMaxRows(message_log_.GetMaxDebugMessage());
  console_view_->Update(&message_log_, message_log_.GetSessionId());
}

void KRL_MainWindow::ClearMessages() {
  message_log_.Clear();
  // From 0, any error count the next tick finds above 0 is new to CheckMessageConsole.
  seen_count_ = 0;
  if (console_view_ != nullptr) console_view_->ClearDebugLog();
}

// The result 0 covers a missing user, no saved text, a text Qt refuses and a window restored at
// normal size, so it does not by itself mean failure.
int KRL_MainWindow::SetupGeometry() {
  const char* saved = user_ != nullptr ? user_->GetGuiGeometry() : nullptr;
  if (saved == nullptr || *saved == '\0') return 0;
  if (!restoreGeometry(QByteArray::fromBase64(QByteArray(saved)))) return 0;
  return isMaximized() || (windowState() & Qt::WindowMaximized) ? 1 : 0;
}

void KRL_MainWindow::SaveGeometry() {
  // Qt's geometry is binary and may contain zero bytes, which would cut a C string short; Base64
  // makes it plain text, and SetupGeometry decodes it.
  if (user_ != nullptr) user_->SetGuiGeometry(saveGeometry().toBase64().constData());
}

// Only a valid http or https address reaches the browser service. A null address becomes an empty
// one, which is not valid, so it ends in the message box like a text without a scheme.
void KRL_MainWindow::OpenConfiguredUrl(const char* url, const char* what) {
  const QUrl target(QString::fromUtf8(url != nullptr ? url : ""), QUrl::StrictMode);
  const QString scheme = target.scheme();
  if (!target.isValid() || (scheme != QStringLiteral("https") && scheme != QStringLiteral("http"))) {
    KRL_MessageBox(this, QStringLiteral("The %1 address is not set.").arg(QString::fromUtf8(what)));
    return;
  }
  KRL_GetUiServices()->OpenUrl(target);
}

void KRL_MainWindow::OnlineHelp() {
  OpenConfiguredUrl(product_config_ != nullptr ? product_config_->GetOnlineHelpUrl() : nullptr, "online help");
}

void KRL_MainWindow::ReleaseNotes() {
  OpenConfiguredUrl(product_config_ != nullptr ? product_config_->GetReleaseNotesUrl() : nullptr, "release notes");
}

void KRL_MainWindow::ProductWebPage() {
  OpenConfiguredUrl(product_config_ != nullptr ? product_config_->GetProductPageUrl() : nullptr, "product web page");
}

void KRL_MainWindow::About() {
  const u32 type = product_config_ != nullptr ? product_config_->GetProductType() : KRL_PRODUCT_SERVER;
  // The dialog lives on the stack, so it exists only for the RunDialog call.
  DRX_ClientAboutDlg dialog(this, ":/images/corvan_64px.png", type, KRL_GetProductName(type), DRX_CORVANTILE_VERSION);
  KRL_GetUiServices()->RunDialog(&dialog);
}
