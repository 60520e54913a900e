// KRL_UiServices: the one seam through which the GUI code opens message boxes, file and
// directory choosers, runs entry dialogs, raises context menus and hands URLs to the desktop.
// The default implementation calls Qt; tests install a double that records each request and
// answers from a script, so no nested event loop runs in code under test. Not thread-safe:
// GUI thread only.
#pragma once

#include <QMessageBox>
#include <QString>
#include <QStringList>

#include "libbase/drx_types.h"

class QAction;
class QDialog;
class QMenu;
class QPoint;
class QUrl;
class QWidget;

// The kinds of message box; each has its own icon. The titles are the callers' ("Message",
// "Warning", "Error" or a question's own).
enum class KRL_BoxKind { Information, Warning, Critical, Question };

class KRL_UiServices {
 public:
  KRL_UiServices() = default;
  KRL_UiServices(const KRL_UiServices&) = delete;
  KRL_UiServices& operator=(const KRL_UiServices&) = delete;
  virtual ~KRL_UiServices() = default;

  // A modal message box over `parent` (without one: the modal window open, else the active
  // window); the button pressed (the escape button when it was closed). `format` is
  // Qt::PlainText unless the caller escaped every foreign text of a rich one.
  virtual QMessageBox::StandardButton MessageBox(QWidget* parent, KRL_BoxKind kind, const QString& title,
                                                 const QString& text, QMessageBox::StandardButtons buttons,
                                                 Qt::TextFormat format) = 0;
  // The chosen file or directory, empty when the user cancelled.
  virtual QString GetSaveFileName(QWidget* parent, const QString& caption, const QString& proposed,
                                  const QString& filter) = 0;
  virtual QString GetOpenFileName(QWidget* parent, const QString& caption, const QString& directory,
                                  const QString& filter) = 0;
  // Several existing files, in the order the chooser gives them; empty when cancelled.
  virtual QStringList GetOpenFileNames(QWidget* parent, const QString& caption, const QString& directory,
                                       const QString& filter) = 0;
  virtual QString GetExistingDirectory(QWidget* parent, const QString& caption, const QString& directory) = 0;
  // Runs a dialog modally (exec()); its result.
  virtual int RunDialog(QDialog* dialog) = 0;
  // Raises a context menu at a global position; the entry chosen or null.
  virtual QAction* ExecMenu(QMenu* menu, const QPoint& globalPos) = 0;
  // Hands a URL to the desktop (file manager, browser); 1 when it took it.
  virtual int OpenUrl(const QUrl& url) = 0;
};

// The services in use (the Qt implementation unless a test installed another).
KRL_UiServices* KRL_GetUiServices();
// Installs services (null: the Qt implementation again); returns the previous ones. The
// caller keeps ownership.
KRL_UiServices* KRL_SetUiServices(KRL_UiServices* services);

// The boxes of the dialog conventions, with the single button Ok: "Message" (information),
// "Warning" and "Error" (critical). Texts are shown as plain text.
void KRL_MessageBox(QWidget* parent, const QString& text);
void KRL_WarningBox(QWidget* parent, const QString& text);
void KRL_ErrorBox(QWidget* parent, const QString& text);
// The rule of every text that ends in a buffer of fixed size: it fits when its UTF-8 form has
// at most maxBytes bytes. KRL_FitsBytes says so; KRL_CheckBytes also shows the "Warning" box
// "<what> is too long: at most <maxBytes> bytes are allowed." when it does not fit, and gives
// 0 (the text is never cut).
int KRL_FitsBytes(const QString& text, u64 maxBytes);
QString KRL_TooLongText(const QString& what, u64 maxBytes);
int KRL_CheckBytes(QWidget* parent, const QString& text, u64 maxBytes, const QString& what);
// A question box; the button pressed.
QMessageBox::StandardButton KRL_QuestionBox(QWidget* parent, const QString& title, const QString& text,
                                            QMessageBox::StandardButtons buttons = QMessageBox::Yes | QMessageBox::No);
