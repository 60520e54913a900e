// Menus of the desktop programs as tables: one row per entry (text, icon, slot of the
// program's window), a row without text standing for a separator.
#pragma once

#include <QAction>
#include <QIcon>
#include <QMenu>
#include <QString>

#include <cstddef>

template <class Window>
struct DRX_MenuRow {
  const char* text;  // null: a separator
  const char* icon;  // ":/images/..." or null
  void (Window::*slot)();
};

// Adds the rows to the menu in order, each entry's triggered() connected to its slot of
// `window`.
template <class Window, std::size_t N>
void DRX_AddMenuRows(QMenu* menu, Window* window, const DRX_MenuRow<Window> (&rows)[N]) {
  for (const DRX_MenuRow<Window>& row : rows) {
    if (row.text == nullptr) {
      menu->addSeparator();
      continue;
    }
    QAction* action = menu->addAction(row.icon != nullptr ? QIcon(QString::fromUtf8(row.icon)) : QIcon(),
                                      QString::fromUtf8(row.text));
    QObject::connect(action, &QAction::triggered, window, row.slot);
  }
}
