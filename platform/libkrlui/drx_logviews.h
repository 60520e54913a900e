// The log views: DRX_ClientLogView (a server's or the program's messages, appended as they
// arrive) and DRX_ProcessLogDlg (the operations of a process log, a run's file errors).
#pragma once

#include <QDialog>
#include <QTreeWidget>

#include "libbase/drx_object.h"
#include "libbase/drx_types.h"

class DRX_DebugLog;
class DRX_ProcessLog;

// A level's icon and name ("Debug", "Information", "Warning", "Error").
const char* KRL_GetLevelIcon(u32 level);
const char* KRL_GetLevelName(u32 level);

// A message list whose rows may be cut at the view's edge: a double click on a row shows its
// date, time and whole text (column `textColumn`) in a box. The rows' tooltips hold the text.
void KRL_ShowMessageOnDoubleClick(QTreeWidget* list, int textColumn);

class DRX_ClientLogView : public QTreeWidget {
  Q_OBJECT
 public:
  // `lastMessageId` is the caller's: Update advances it; 0xFFFFFFFF means none yet. The view
  // keeps at most `maxRows` messages (0: DRX_DEBUG_LOG_MAX_MESSAGES).
  DRX_ClientLogView(QWidget* parent, u32* lastMessageId, u32 maxRows = 0);
  // Appends the log's messages newer than the last message id and advances it; past the row
  // limit the oldest rows go first. A session id other than the last one (a restarted
  // server) first empties the view. Each row's tooltip holds the whole message, and a double
  // click shows it in a box. 1.
  int Update(DRX_DebugLog* log, u32 sessionId);
  void SetMaxRows(u32 maxRows);
  u32 GetMaxRows() const { return max_rows_; }
  // Empties the view and forgets the session (the next Update shows everything).
  void ClearDebugLog();

 Q_SIGNALS:
  // The user chose "Clear" in the view's context menu.
  void ClearLog();

 private Q_SLOTS:
  void ShowMenu(const QPoint& pos);

 private:
  void DropOldestRows();

  u32* const last_message_id_;
  u32 max_rows_;
  u32 session_id_ = 0;
  bool has_session_ = false;
};

class DRX_ProcessLogDlg : public QDialog, public DRX_Object {
  Q_OBJECT
 public:
  DRX_ProcessLogDlg(QWidget* parent, DRX_ProcessLog* log);
  // Refills the list from the log. 1.
  int UpdateLogView();
  QTreeWidget* GetList() const { return list_; }

 private:
  DRX_ProcessLog* const log_;
  QTreeWidget* list_;
};
