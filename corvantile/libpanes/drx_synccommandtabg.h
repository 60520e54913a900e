// The "Dirs" page of the sync command editor: the directory pairs and the configuration mode
// (Simple: one pair; Extended: one pair with a second destination; Expert: a list of pairs).
// The page shows one pair input at a time and keeps a working copy of the whole command, so
// pairs survive a change of mode; it refuses the dialog when the pairs are invalid.
#pragma once

#include "libcore/command/synccommand.h"
#include "libpanes/drx_synccommandtab.h"

class QLabel;
class QRadioButton;
class QVBoxLayout;
class DRX_ConfigObj;
class DRX_SyncInputWidget;
class KRL_Config;
class KRL_ConfigUser;

class DRX_SyncCommandTabG : public DRX_SyncCommandTab {
  Q_OBJECT
 public:
  DRX_SyncCommandTabG(QWidget* parent, KRL_Config* config, KRL_ConfigUser* user, DRX_ConfigObj* params);

  // The pair inputs' checks, then the command's own check ("Warning" box with its message),
  // then the question when a directory serves more than one pair (Yes accepts).
  int ValidateInputs() override;
  // Shows the command's pairs in the input of its configuration mode (a mode other than
  // Extended or Expert shows, and later stores, Simple).
  int FillSyncCommand(DRX_SyncCommand* command) override;
  // Replaces the command's pairs with the page's and sets its configuration mode; nothing
  // else of the command changes. 0, with the command's pairs as they were, when the pairs
  // cannot be stored.
  int UpdateSyncCommand(DRX_SyncCommand* command) override;

  // 0 Simple, 1 Extended, 2 Expert.
  u32 GetConfigMode() const { return mode_; }
  QRadioButton* GetModeButton(u32 mode) const { return mode < 3 ? mode_buttons_[mode] : nullptr; }
  DRX_SyncInputWidget* GetInput() const { return input_; }

 public Q_SLOTS:
  // A mode button was ticked: the inputs so far pass to the next mode's input.
  void InputsModeChanged(bool on);

 private:
  // Replaces the input by the one of the mode, filled from the working copy; with
  // keepInputs the old input first writes what it holds into the working copy. The new
  // input's fill result.
  int SwitchInput(int keepInputs);

  KRL_Config* const config_;     // not owned
  KRL_ConfigUser* const user_;   // not owned
  DRX_ConfigObj* const params_;  // not owned
  DRX_SyncCommand working_;
  QVBoxLayout* layout_;
  u32 mode_ = 0;
  QLabel* mode_label_;
  QRadioButton* mode_buttons_[3];
  DRX_SyncInputWidget* input_ = nullptr;
};
