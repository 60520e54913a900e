// The "Misc" page of the sync command editor: the tasks, error and sync actions logs (each
// with its directory and log options), the error and status e-mail notifications (address
// and e-mail options) and the pre- and post-sync actions. Its seven rows are one table
// (kMiscRows in the source) beside the command's boxed texts (libcore/command/boxedtexts.h),
// whose check the web forms share: building, enabling, validation, fill and update walk them.
// The page edits copies of the option objects; the command changes only in UpdateSyncCommand.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "libpanes/drx_synccommandtab.h"

class QCheckBox;
class QGridLayout;
class QLineEdit;
class QToolButton;
class DRX_ConfigObj;
class DRX_EmailOptions;
class DRX_LogOptions;
class DRX_SyncConfigUser;
class KRL_Config;

class DRX_SyncCommandTabM : public DRX_SyncCommandTab {
  Q_OBJECT
 public:
  // The rows in table order.
  enum Row { kTaskLog, kErrorLog, kSyncLog, kErrorNotifications, kStatusNotifications, kPreSyncAction,
             kPostSyncAction, kRowCount };

  DRX_SyncCommandTabM(QWidget* parent, KRL_Config* config, DRX_SyncConfigUser* user, DRX_ConfigObj* params);
  ~DRX_SyncCommandTabM() override;

  // The first ticked row with an empty text (a log directory: trimmed) or a log directory
  // that is not an absolute path once trimmed (the row's own request for a directory), or the
  // first text too long for its field, gets a "Warning" box and 0. Addresses and actions are
  // not trimmed: a single space passes.
  int ValidateInputs() override;
  int FillSyncCommand(DRX_SyncCommand* command) override;
  // 0 (command unchanged) when a text does not fit its field. A ticked directory is stored
  // trimmed.
  int UpdateSyncCommand(DRX_SyncCommand* command) override;
  // Each row's edit and buttons are enabled exactly when its box is ticked.
  void UpdateControls();

  QCheckBox* GetCheckBox(Row row) const { return rows_[row].check; }
  QLineEdit* GetEdit(Row row) const { return rows_[row].edit; }
  QToolButton* GetBrowseButton(Row row) const { return rows_[row].browse; }
  QToolButton* GetOptionsButton(Row row) const { return rows_[row].options; }
  // The record key of the row's box and of its text (the command's record).
  static const char* GetFlagKey(Row row);
  static const char* GetTextKey(Row row);

 public Q_SLOTS:
  // The options dialog of a log or notification row; accepted, it changes the page's copy.
  void OptionsClicked(int row);
  // The directory chooser of a log row, starting at the user's directory.
  void BrowseClicked(int row);

 private:
  struct RowWidgets {
    QCheckBox* check = nullptr;
    QLineEdit* edit = nullptr;
    QToolButton* browse = nullptr;
    QToolButton* options = nullptr;
    std::unique_ptr<DRX_LogOptions> log;      // the page's copy (log rows)
    std::unique_ptr<DRX_EmailOptions> email;  // the page's copy (notification rows)
  };
  // The row whose text is too long for its field, or kRowCount.
  int FindTooLong() const;
  // What the row's text is stored as (DRX_BoxedTextValue), in UTF-8.
  std::string StoredText(int row) const;

  KRL_Config* config_;        // not owned
  DRX_SyncConfigUser* user_;  // not owned
  DRX_ConfigObj* params_;     // not owned
  QGridLayout* grid_;
  std::vector<RowWidgets> rows_;
};
