// Context menus written as tables: one row per entry (text, icon, the owner's slot); a row
// without text is a separator. The entries carry no shortcut and are always enabled.
#pragma once

#include <QAction>
#include <QContextMenuEvent>
#include <QIcon>
#include <QMenu>
#include <QPoint>
#include <QString>

#include <cstddef>

#include "libkrlui/krl_uiservices.h"

template <typename Owner>
struct KRL_MenuRow {
  const char* text;  // null: a separator
  const char* icon;  // null: none
  void (Owner::*slot)();
};

// Adds the rows to the menu in order, each entry's triggered() connected to its slot of `owner`.
template <typename Owner, std::size_t N>
void KRL_AddMenuRows(QMenu* menu, Owner* owner, const KRL_MenuRow<Owner> (&rows)[N]) {
  for (const KRL_MenuRow<Owner>& row : rows) {
    if (row.text == nullptr) {
      menu->addSeparator();
      continue;
    }
    QAction* action = menu->addAction(row.icon != nullptr ? QIcon(QString::fromUtf8(row.icon)) : QIcon(),
                                      QString::fromUtf8(row.text));
    QObject::connect(action, &QAction::triggered, owner, row.slot);
  }
}

// Builds the menu on `owner` (a widget) and raises it at the event's global position through
// the UI services; the chosen entry's slot runs on `owner`.
template <typename Owner, std::size_t N>
void KRL_ExecMenuTable(Owner* owner, const KRL_MenuRow<Owner> (&rows)[N], QContextMenuEvent* event) {
  QMenu menu(owner);
  KRL_AddMenuRows(&menu, owner, rows);
  KRL_GetUiServices()->ExecMenu(&menu, event != nullptr ? event->globalPos() : QPoint());
}
