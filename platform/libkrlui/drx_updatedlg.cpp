// The software update dialog and the presentation of a finished check.
#include "libkrlui/drx_updatedlg.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QUrl>
#include <QVBoxLayout>

#include "libbase/drx_report.h"
#include "libkrl/krl_config.h"
#include "libkrlui/krl_uiservices.h"
#include "libkrlui/krl_widgets.h"

namespace update_dlg {

// What a check that never answers may take beyond its own time-out before the dialog gives up.
constexpr u32 kWaitMarginMs = 5000;

QString Escaped(const char* text) { return QString::fromUtf8(text != nullptr ? text : "").toHtmlEscaped(); }

// The release-notes address when it is one the dialog may hand on (https only).
QUrl NotesUrl(const KRL_Update& update) {
  const QUrl url(QString::fromUtf8(update.GetReleaseNotesUrl()), QUrl::TolerantMode);
  // The empty QUrl is the one sign for "no notes": an http or file address, or an https one
  // without a host, ends up like a missing address. QUrl lower-cases the scheme, so "HTTPS"
  // passes.
  return url.isValid() && url.scheme() == QStringLiteral("https") && !url.host().isEmpty() ? url : QUrl();
}

}  // namespace update_dlg

// The pointers are kept as given and used again by GetUpdate and SetUpdate, so the objects behind
// them must outlive the dialog.
DRX_UpdateDlg::DRX_UpdateDlg(QWidget* parent, KRL_Config* config, KRL_ConfigUser* user, DRX_ConfigObj* params,
                             const char* hostName)
    : QDialog(parent), config_(config), user_(user), params_(params), text_(new QLabel(this)),
      notes_(new QLabel(this)) {
  const QString host = QString::fromUtf8(hostName != nullptr ? hostName : "").toUpper();
  setWindowTitle(host.isEmpty() ? QStringLiteral("Software Update") : host + QStringLiteral(" - Software Update"));
  auto* layout = new QVBoxLayout(this);
  auto* top = new QHBoxLayout;
  auto* picture = new QLabel(this);
  picture->setPixmap(QPixmap(QStringLiteral(":/images/update_48px.png")));
  top->addWidget(picture, 0, Qt::AlignTop);
  auto* texts = new QVBoxLayout;
  text_->setTextFormat(Qt::RichText);  // every foreign text in it is escaped
  text_->setWordWrap(true);
  texts->addWidget(text_);
  notes_->setTextFormat(Qt::RichText);
  notes_->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
  // With this off, QLabel emits linkActivated instead of opening the address itself; the slot
  // connected below depends on it.
  notes_->setOpenExternalLinks(false);  // the link goes through the UI services
  connect(notes_, &QLabel::linkActivated, this, &DRX_UpdateDlg::OpenReleaseNotes);
  texts->addWidget(notes_);
  texts->addStretch(1);
  top->addLayout(texts, 1);
  layout->addLayout(top, 1);
  layout->addWidget(KRL_MakeSeparator(this));
  auto* row = new QHBoxLayout;
  row->addStretch(1);
  close_ = new DRX_ToolButton(this, "Close", 60);
  connect(close_, &QToolButton::clicked, this, &QDialog::reject);
  row->addWidget(close_);
  layout->addLayout(row);
  close_->setFocus();
  setMinimumSize(420, 170);
  SetUpdate(KRL_Update());
}

// Blocks until the check ends or the wait runs out. 0 covers both a check that could not start,
// where the labels keep their text, and one that ended without an offer.
int DRX_UpdateDlg::GetUpdate() {
  KRL_UpdateManager manager(config_, user_, params_);
  KRL_Update found;
  u32 error = 0;
  if (!manager.GetUpdateEx(&found, &error)) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_UpdateDlg::GetUpdate: Cannot start the update check (ERR:%" PRIu32 ")", error);
    return 0;
  }
  // The margin lets the check's own time-out expire first, so StopAll is left for a check that
  // does not end by itself.
  if (manager.Wait(KRL_UPDATE_DEFAULT_TIMEOUT + update_dlg::kWaitMarginMs) != 1) {
    manager.StopAll();
    DRX_Report()(DRX_LEVEL_WARNING, "DRX_UpdateDlg::GetUpdate: the update check did not end in time");
  }
  // The status decides which descriptor is shown: `found` counts only after DONE, otherwise the
  // manager's own descriptor replaces it. A stopped check still goes on to SetUpdate, so the
  // labels are refreshed.
  if (manager.GetProcessStatus() != KRL_UPDATE_STATUS_DONE) {
    found = manager.GetUpdate();
    DRX_Report()(DRX_LEVEL_WARNING, "DRX_UpdateDlg::GetUpdate: %s", manager.GetStatusText().c_str());
  }
  return SetUpdate(found);
}

int DRX_UpdateDlg::SetUpdate(const KRL_Update& update) {
  // The login is blanked in the member copy, so the caller's descriptor is left as it was.
  update_ = update;
  // The dialog neither shows nor keeps an FTP login.
  update_.SetFtpServer("");
  update_.SetFtpUser("");
  update_.SetFtpPassword("");
  const int offered = KRL_IsUpdateOffered(update_.GetOpCode());
  QString product = QString::fromUtf8(update_.GetProductName());
  if (product.isEmpty() && config_ != nullptr) product = QString::fromUtf8(config_->GetProductName());
  if (!offered) {
    // Only the CURRENT code may claim "up to date". Any other code outside the offered range, such
    // as that of a check without a result, gets the weaker wording.
    text_->setText(update_.GetOpCode() == KRL_UPDATE_OP_CURRENT
                       ? QStringLiteral("<b>%1 is up to date.</b>").arg(product.toHtmlEscaped())
                       : QStringLiteral("<b>No newer release of %1 is known.</b>").arg(product.toHtmlEscaped()));
    // Removes the link an earlier offer may have left.
    notes_->clear();
    return 0;
  }
  // The three texts go into one arg() call, which replaces all markers in a single pass. With
  // chained calls a product name containing "%2" would take the version's place.
  QString text = QStringLiteral("<b>A new release of %1 is available.</b><br><br>Version %2 (%3)")
                     .arg(product.toHtmlEscaped(), update_dlg::Escaped(update_.GetVersion()),
                          update_dlg::Escaped(update_.GetPackageTypeName()));
  if (*update_.GetDate() != '\0') text += QStringLiteral(", released %1").arg(update_dlg::Escaped(update_.GetDate()));
  text_->setText(text + QLatin1Char('.'));
  const QUrl notes = update_dlg::NotesUrl(update_);
  // Encoding alone leaves the "&" of a query in place, so the address is escaped again for the
  // attribute. An empty text shows no link.
  notes_->setText(notes.isEmpty() ? QString()
                                  : QStringLiteral("<a href=\"%1\">Release notes</a>")
                                        .arg(notes.toString(QUrl::FullyEncoded).toHtmlEscaped()));
  return 1;
}

void DRX_UpdateDlg::OpenReleaseNotes(const QString& /*link*/) {
  // The address is taken from the descriptor again, never from the label's text.
  const QUrl notes = update_dlg::NotesUrl(update_);
  if (!notes.isEmpty()) KRL_GetUiServices()->OpenUrl(notes);
}

int KRL_CheckProductUpdate(QWidget* parent, KRL_Config* config, KRL_ConfigUser* user, KRL_Update* update) {
  if (update == nullptr) {
    DRX_Report()(DRX_LEVEL_ERROR, "KRL_CheckProductUpdate: no update descriptor");
    return 0;
  }
  // Null params and host name suffice because GetUpdate is not called here; SetUpdate's result
  // alone decides whether the dialog runs.
  DRX_UpdateDlg dialog(parent, config, user, nullptr, nullptr);
  if (dialog.SetUpdate(*update)) KRL_GetUiServices()->RunDialog(&dialog);
  return 1;
}
