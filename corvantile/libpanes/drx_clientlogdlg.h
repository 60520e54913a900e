// DRX_ClientLogDlg: a message log (a server's, fetched by the caller) as a list with a level
// icon per message, filtered by a lowest level, saved as a text report and cleared - on the
// server too when the dialog was given the server's connection, which it takes afresh at the
// Clear (its window may have connected again). It fetches no messages itself.
#pragma once

#include <QDialog>

#include "libbase/drx_object.h"
#include "libbase/drx_types.h"
#include "libkrlui/krl_serverlink.h"

class DRX_DebugLog;
class DRX_ToolButton;
class QComboBox;
class QTreeWidget;

class DRX_ClientLogDlg : public QDialog, public DRX_Object {
  Q_OBJECT
 public:
  // The log is not owned; `server` is the server's link or interface (nullptr: a local log).
  // Shows the messages whose level is at least `threshold`; the level combo selects the entry
  // of that level, or none when no entry has it (the list is still filtered by it).
  DRX_ClientLogDlg(QWidget* parent, const char* title, DRX_DebugLog* log, KRL_DialogLink server, u32 threshold);
  ~DRX_ClientLogDlg() override;
  DRX_ClientLogDlg(const DRX_ClientLogDlg&) = delete;
  DRX_ClientLogDlg& operator=(const DRX_ClientLogDlg&) = delete;

  // Refills the list from the log and scrolls to its last row. 1.
  int UpdateLogView();

  u32 GetThreshold() const { return threshold_; }
  QTreeWidget* GetList() const { return list_; }
  QComboBox* GetThresholdCombo() const { return combo_; }

 public Q_SLOTS:
  // The lowest level shown becomes the current entry's.
  void ThresholdChanged(int index);
  // With a server: asks it to clear its log and empties the local log and the list only
  // when it did; otherwise an "Error" box (which says why when the connection is down,
  // KRL_RequestFailedBox) and nothing changes. Without one: empties both.
  void ClearAll();
  // Asks for a text file and writes the log there; a failed write gets an "Error" box.
  void SaveTextReport();

 private:
  u32 threshold_;
  DRX_DebugLog* const log_;
  KRL_DialogLink server_;  // Get() null for a local log
  QComboBox* combo_;
  QTreeWidget* list_;
  DRX_ToolButton* save_;
  DRX_ToolButton* clear_;
  DRX_ToolButton* close_;
};
