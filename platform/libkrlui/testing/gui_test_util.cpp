// The recording UI-services double and the screenshot helper.
#include "libkrlui/testing/gui_test_util.h"

#include <QAction>
#include <QDialog>
#include <QDir>
#include <QImage>
#include <QMenu>
#include <QMessageBox>
#include <QPixmap>
#include <QToolBar>
#include <QToolButton>
#include <QWidget>

namespace drx_test {

namespace {

// Answers boxes, choosers, dialogs and menus without waiting for a user: a request is appended to
// calls, then answered from the front of a script deque, with a fixed fallback when that deque is
// empty. The four chooser overrides go through NextFile and so share one fileNames queue, which
// must be scripted in the order the choosers open. The kind string links the helpers: KindName
// writes it for boxes, Calls filters by it, and SaveBoxScreenshot maps it back to an icon.
const char* KindName(KRL_BoxKind kind) {
  switch (kind) {
    case KRL_BoxKind::Information: return "Information";
    case KRL_BoxKind::Warning: return "Warning";
    case KRL_BoxKind::Critical: return "Critical";
    case KRL_BoxKind::Question: return "Question";
  }
  return "?";
}

}  // namespace

// The setter's result is kept in previous_ so that the destructor can put it back.
RecordingUiServices::RecordingUiServices() : previous_(KRL_SetUiServices(this)) {}

// Doubles must end in reverse order of creation: if B was made while A was installed, B's
// previous_ points to A, and destroying A first would make B reinstall a dead object.
RecordingUiServices::~RecordingUiServices() { KRL_SetUiServices(previous_); }

// Returns copies in the order the requests came, so the result stays valid while calls grows.
std::vector<UiCall> RecordingUiServices::Calls(const std::string& kind) const {
  std::vector<UiCall> out;
  for (const UiCall& call : calls) {
    if (call.kind == kind) out.push_back(call);
  }
  return out;
}

QMessageBox::StandardButton RecordingUiServices::MessageBox(QWidget*, KRL_BoxKind kind, const QString& title,
                                                            const QString& text, QMessageBox::StandardButtons choices,
                                                            Qt::TextFormat) {
  // Recorded before the hook runs, so a box opened from inside the hook comes after its outer box
  // in calls.
  calls.push_back(
      UiCall{KindName(kind), title.toStdString(), text.toStdString(), static_cast<int>(choices), std::string()});
  if (!whileBoxOpen.empty()) {
    // Taken off the deque before it runs, because the hook may raise another box; left at the
    // front, it would be run again by that inner call.
    const std::function<void()> open = std::move(whileBoxOpen.front());
    whileBoxOpen.pop_front();
    open();
  }
  // Read only after the hook, so an inner box takes its answer first: with Yes, No scripted, the
  // inner box gets Yes and the outer one No. The hook may also push the answer itself. The answer
  // is not checked against choices.
  if (!buttons.empty()) {
    QMessageBox::StandardButton answer = buttons.front();
    buttons.pop_front();
    return answer;
  }
  // The order decides when several are offered: Ok with Cancel gives Cancel, Yes with No gives No.
  // A box offering none of the three gets NoButton.
  for (QMessageBox::StandardButton escape : {QMessageBox::Cancel, QMessageBox::No, QMessageBox::Ok}) {
    if (choices.testFlag(escape)) return escape;
  }
  return QMessageBox::NoButton;
}

QString RecordingUiServices::NextFile(const char* kind, const QString& caption, const QString& proposed,
                                      const QString& filter) {
  calls.push_back(UiCall{kind, caption.toStdString(), proposed.toStdString(), 0, filter.toStdString()});
  // An empty name is also what Qt's own choosers return when the user cancels.
  if (fileNames.empty()) return QString();
  QString name = fileNames.front();
  fileNames.pop_front();
  return name;
}

QString RecordingUiServices::GetSaveFileName(QWidget*, const QString& caption, const QString& proposed,
                                             const QString& filter) {
  return NextFile("SaveFile", caption, proposed, filter);
}

QString RecordingUiServices::GetOpenFileName(QWidget*, const QString& caption, const QString& directory,
                                             const QString& filter) {
  return NextFile("OpenFile", caption, directory, filter);
}

QStringList RecordingUiServices::GetOpenFileNames(QWidget*, const QString& caption, const QString& directory,
                                                  const QString&) {
  // The filter is not passed on, so an "OpenFiles" record has an empty one. The empty check is
  // needed because splitting an empty string yields a list with one empty name, which would not
  // look like a cancelled chooser.
  const QString names = NextFile("OpenFiles", caption, directory);
  return names.isEmpty() ? QStringList() : names.split(QLatin1Char('\n'));
}

QString RecordingUiServices::GetExistingDirectory(QWidget*, const QString& caption, const QString& directory) {
  return NextFile("Directory", caption, directory);
}

int RecordingUiServices::RunDialog(QDialog* dialog) {
  calls.push_back(UiCall{"Dialog", dialog->windowTitle().toStdString(), std::string(), 0, std::string()});
  if (dialogs.empty()) return 0;
  // Removed before the call, so a dialog opened while this one is being answered gets the next
  // entry. The dialog is not executed here; the function's return value is its result.
  std::function<int(QDialog*)> answer = std::move(dialogs.front());
  dialogs.pop_front();
  return answer(dialog);
}

QAction* RecordingUiServices::ExecMenu(QMenu* menu, const QPoint&) {
  std::string entries;
  // Disabled entries are recorded too, although the loop below does not choose them.
  for (QAction* action : menu->actions()) {
    if (action->isSeparator()) continue;
    if (!entries.empty()) entries += "|";
    entries += action->text().toStdString();
  }
  calls.push_back(UiCall{"Menu", menu->title().toStdString(), entries, 0, std::string()});
  if (menuEntries.empty()) return nullptr;
  QString wanted = menuEntries.front();
  menuEntries.pop_front();
  // The text must match exactly, including any "&" of a shortcut. The scripted entry is used up
  // even if nothing matches, and the null result then looks like a dismissed menu.
  for (QAction* action : menu->actions()) {
    if (action->text() == wanted && action->isEnabled()) {
      action->trigger();
      return action;
    }
  }
  return nullptr;
}

int RecordingUiServices::OpenUrl(const QUrl& url) {
  calls.push_back(UiCall{"OpenUrl", url.toString().toStdString(), std::string(), 0, std::string()});
  return openUrlResult;
}

int SaveScreenshot(QWidget* widget, const std::string& suite, const std::string& name) {
  QString root = qEnvironmentVariable("CORVANTILE_GUI_SHOTS");
#ifdef CORVANTILE_GUI_SHOTS_DIR
  if (root.isEmpty()) root = QStringLiteral(CORVANTILE_GUI_SHOTS_DIR);
#endif
  if (root.isEmpty()) root = QStringLiteral("gui-shots");
  const QString dir = root + QLatin1Char('/') + QString::fromStdString(suite);
  if (!QDir().mkpath(dir)) return 0;
  // The widget stays shown after the call.
  widget->show();
  const QPixmap picture = widget->grab();
  if (picture.isNull()) return 0;
  return picture.save(dir + QLatin1Char('/') + QString::fromStdString(name) + QStringLiteral(".png"), "PNG") ? 1 : 0;
}

int SaveBoxScreenshot(const UiCall& call, const std::string& suite, const std::string& name) {
  static const std::pair<const char*, QMessageBox::Icon> kIcons[] = {{"Information", QMessageBox::Information},
                                                                      {"Warning", QMessageBox::Warning},
                                                                      {"Critical", QMessageBox::Critical},
                                                                      {"Question", QMessageBox::Question}};
  for (const auto& [kind, icon] : kIcons) {
    if (call.kind != kind) continue;
    // A record without buttons is drawn with Ok.
    QMessageBox box(icon, QString::fromStdString(call.title), QString::fromStdString(call.text),
                    QMessageBox::StandardButtons(call.buttons == 0 ? int(QMessageBox::Ok) : call.buttons));
    // Plain text keeps a "<" in a path from being read as markup; the format of the original
    // request is not recorded in UiCall.
    box.setTextFormat(Qt::PlainText);
    return SaveScreenshot(&box, suite, name);
  }
  return 0;
}

QToolButton* ToolBarButton(QToolBar* toolBar, int n) {
  int seen = 0;
  for (QAction* action : toolBar->actions()) {
    if (action->isSeparator()) continue;
    // Separators do not advance seen: for Open, separator, Save, n = 1 gives Save. The cast gives
    // null if the action is shown by a widget other than a QToolButton.
    if (seen++ == n) return qobject_cast<QToolButton*>(toolBar->widgetForAction(action));
  }
  return nullptr;
}

}  // namespace drx_test
