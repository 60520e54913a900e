// The Qt implementation of the UI services and the boxes of the dialog conventions.
#include "libkrlui/krl_uiservices.h"

#include <QAction>
#include <QApplication>
#include <QDesktopServices>
#include <QDialog>
#include <QFileDialog>
#include <QMenu>
#include <QPoint>
#include <QUrl>

namespace {

// Sends boxes, file dialogs, menus, dialogs and URLs through one replaceable service object, with
// Qt as the default. The box functions fetch the current object at each call, so one set with
// KRL_SetUiServices() takes over their boxes as well. Boxes, dialogs and menus run an event loop
// of their own, so other work of the GUI thread can happen before they return. The byte-limit
// check measures text as UTF-8 and warns through the same boxes.
class QtUiServices final : public KRL_UiServices {
 public:
  QMessageBox::StandardButton MessageBox(QWidget* parent, KRL_BoxKind kind, const QString& title, const QString& text,
                                         QMessageBox::StandardButtons buttons, Qt::TextFormat format) override {
    // Also the icon for a kind outside the enumeration, which no case below would set.
    QMessageBox::Icon icon = QMessageBox::Information;
    switch (kind) {
      case KRL_BoxKind::Information: icon = QMessageBox::Information; break;
      case KRL_BoxKind::Warning: icon = QMessageBox::Warning; break;
      case KRL_BoxKind::Critical: icon = QMessageBox::Critical; break;
      case KRL_BoxKind::Question: icon = QMessageBox::Question; break;
    }
    // A box belongs to the window that raised it (it stays above that window and is modal over
    // it); one raised without a parent goes to the modal window open, else the active one.
    if (parent == nullptr) parent = QApplication::activeModalWidget();
    // If no window is active either, the box opens without a parent.
    if (parent == nullptr) parent = QApplication::activeWindow();
    QMessageBox box(icon, title, text, buttons, parent);
    box.setTextFormat(format);
    // The box holds standard buttons only, so the result of exec() is one of their values and the
    // cast is valid.
    return static_cast<QMessageBox::StandardButton>(box.exec());
  }
  QString GetSaveFileName(QWidget* parent, const QString& caption, const QString& proposed,
                          const QString& filter) override {
    // An empty string means that the user cancelled. The same holds for the other single-path
    // dialogs here, while GetOpenFileNames() returns an empty list.
    return QFileDialog::getSaveFileName(parent, caption, proposed, filter);
  }
  QString GetOpenFileName(QWidget* parent, const QString& caption, const QString& directory,
                          const QString& filter) override {
    return QFileDialog::getOpenFileName(parent, caption, directory, filter);
  }
  QStringList GetOpenFileNames(QWidget* parent, const QString& caption, const QString& directory,
                               const QString& filter) override {
    return QFileDialog::getOpenFileNames(parent, caption, directory, filter);
  }
  QString GetExistingDirectory(QWidget* parent, const QString& caption, const QString& directory) override {
    return QFileDialog::getExistingDirectory(parent, caption, directory);
  }
  int RunDialog(QDialog* dialog) override { return dialog->exec(); }
  // Returns null when the menu closes without a choice.
  QAction* ExecMenu(QMenu* menu, const QPoint& globalPos) override { return menu->exec(globalPos); }
  // 1 means that the desktop accepted the request, not that the application managed to open the
  // item.
  int OpenUrl(const QUrl& url) override { return QDesktopServices::openUrl(url) ? 1 : 0; }
};

QtUiServices g_qt_services;
// Starts with a constant address, so the pointer is set before the constructors of global objects
// run.
KRL_UiServices* g_services = &g_qt_services;  // GUI thread only

void Box(QWidget* parent, KRL_BoxKind kind, const char* title, const QString& text) {
  // Plain text keeps markup in a message, such as a file name containing "<b>", visible as typed
  // instead of being rendered.
  KRL_GetUiServices()->MessageBox(parent, kind, QString::fromUtf8(title), text, QMessageBox::Ok, Qt::PlainText);
}

}  // namespace

KRL_UiServices* KRL_GetUiServices() { return g_services; }

KRL_UiServices* KRL_SetUiServices(KRL_UiServices* services) {
  KRL_UiServices* previous = g_services;
  // Null brings the Qt object back, so the pointer never becomes null. The object is not owned and
  // must live until it is replaced.
  g_services = services != nullptr ? services : &g_qt_services;
  // The caller can pass this back later to restore the former services.
  return previous;
}

void KRL_MessageBox(QWidget* parent, const QString& text) { Box(parent, KRL_BoxKind::Information, "Message", text); }
void KRL_WarningBox(QWidget* parent, const QString& text) { Box(parent, KRL_BoxKind::Warning, "Warning", text); }
void KRL_ErrorBox(QWidget* parent, const QString& text) { Box(parent, KRL_BoxKind::Critical, "Error", text); }

QMessageBox::StandardButton KRL_QuestionBox(QWidget* parent, const QString& title, const QString& text,
                                            QMessageBox::StandardButtons buttons) {
  return KRL_GetUiServices()->MessageBox(parent, KRL_BoxKind::Question, title, text, buttons, Qt::PlainText);
}

int KRL_FitsBytes(const QString& text, u64 maxBytes) {
  // Counts bytes, not characters: "é" is one character but two bytes in UTF-8, so it fails a limit
  // of 1 and fits a limit of 2.
  return static_cast<u64>(text.toUtf8().size()) <= maxBytes ? 1 : 0;
}

QString KRL_TooLongText(const QString& what, u64 maxBytes) {
  return QStringLiteral("%1 is too long: at most %2 bytes are allowed.").arg(what).arg(maxBytes);
}

int KRL_CheckBytes(QWidget* parent, const QString& text, u64 maxBytes, const QString& what) {
  // A text that fits returns 1 without a box; on 0 the user has already been told.
  if (KRL_FitsBytes(text, maxBytes)) return 1;
  KRL_WarningBox(parent, KRL_TooLongText(what, maxBytes));
  return 0;
}
