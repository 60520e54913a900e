// The dialogs' placement filter and the modal windows' stacking.
#include "libkrlui/krl_windowplace.h"

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QMargins>
#include <QScreen>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <vector>

namespace {

// How far the range [low, high] must move to lie within [min, max]; its low end wins when it
// is longer.
int ShiftInto(int low, int high, int min, int max) {
  int shift = 0;
  if (high > max) shift = max - high;
  if (low + shift < min) shift = min - low;
  return shift;
}

class DialogPlacement final : public QObject {
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    const QEvent::Type type = event->type();
    if (type != QEvent::Show && type != QEvent::Resize) return false;
    auto* dialog = qobject_cast<QDialog*>(watched);
    if (dialog == nullptr || !dialog->isWindow()) return false;
    // A resize the window system reports is the user's (or the window manager's): left alone.
    if (type == QEvent::Resize && (event->spontaneous() || !dialog->isVisible())) return false;
    KRL_PlaceInScreen(dialog);
    return false;
  }
};

// The modal windows a window lies inside (its parents' windows that are modal).
int ModalDepth(const QWidget* window) {
  int depth = 0;
  for (const QWidget* parent = window->parentWidget(); parent != nullptr; parent = parent->parentWidget()) {
    const QWidget* top = parent->window();
    if (top->isModal() && top->isVisible()) ++depth;
    parent = top;
  }
  return depth;
}

}  // namespace

int KRL_PlaceInScreen(QWidget* window) {
  // A window the user or the window manager sized to the screen is where it should be.
  if (window == nullptr || !window->isWindow() || (window->windowState() & ~Qt::WindowActive) != Qt::WindowNoState) {
    return 0;
  }
  const QWidget* parent = window->parentWidget();
  QScreen* screen = parent != nullptr ? parent->window()->screen() : window->screen();
  if (screen == nullptr) screen = QGuiApplication::primaryScreen();
  if (screen == nullptr) return 0;
  const QRect available = screen->availableGeometry();
  // The frame as the platform window has it (the widget learns its frame only once shown).
  const QWindow* handle = window->windowHandle();
  const QRect frame = window->geometry().marginsAdded(handle != nullptr ? handle->frameMargins() : QMargins());
  const int dx = ShiftInto(frame.left(), frame.right(), available.left(), available.right());
  const int dy = ShiftInto(frame.top(), frame.bottom(), available.top(), available.bottom());
  if (dx == 0 && dy == 0) return 0;
  window->setGeometry(window->geometry().translated(dx, dy));
  return 1;
}

void KRL_InstallDialogPlacement() {
  static DialogPlacement* installed = nullptr;
  if (installed != nullptr || qApp == nullptr) return;
  installed = new DialogPlacement(qApp);  // owned by the application
  qApp->installEventFilter(installed);
}

void KRL_RaiseModalWindows() {
  std::vector<QWidget*> modals;
  for (QWidget* window : QApplication::topLevelWidgets()) {
    if (window->isVisible() && window->isModal()) modals.push_back(window);
  }
  std::stable_sort(modals.begin(), modals.end(),
                   [](const QWidget* a, const QWidget* b) { return ModalDepth(a) < ModalDepth(b); });
  for (QWidget* window : modals) window->raise();
}
