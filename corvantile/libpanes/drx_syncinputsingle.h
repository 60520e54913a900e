// The single-pair inputs: DRX_SyncInputSimple (source, destination, sync mode) and
// DRX_SyncInputExtended (the same plus a second destination with its own mode; also the body
// of the pair dialog). Both show and edit the first pair of a command, or one pair given by
// their host; further pairs of the command are neither shown nor changed. Paths are typed in.
#pragma once

#include "libpanes/drx_syncinputwidget.h"

class QAction;
class QGridLayout;
class QLabel;

// What the two single-pair inputs share: the source and destination edits, the mode combo
// with its description button, and the checks of one pair.
class DRX_SyncInputSingle : public DRX_SyncInputWidget {
  Q_OBJECT
 public:
  int FillSyncPair(DRX_SyncPair* pair) override;
  // The first pair of the command; without pairs the inputs stay as they are.
  int FillSyncCommand(DRX_SyncCommand* command) override;
  // Into the first pair; a command without pairs gets one when both the source and the
  // destination are given (nothing is added otherwise).
  int UpdateSyncCommand(DRX_SyncCommand* command) override;
  // The mode of the current combo item (a pair whose mode the combo does not show keeps it),
  // the paths lexically normalised. 0 when a path cannot be stored (too long).
  int UpdateSyncPair(DRX_SyncPair* pair) override;
  int ValidateInputs() override;

  QLineEdit* GetSourceEdit() const { return source_; }
  QLineEdit* GetDestEdit() const { return dest_; }
  QComboBox* GetModeCombo() const { return mode_combo_; }
  QToolButton* GetHelpButton() const { return help_button_; }

 public Q_SLOTS:
  void ShowSyncModeHelp();

 protected:
  DRX_SyncInputSingle(QWidget* parent, KRL_Config* config, KRL_ConfigUser* user, DRX_ConfigObj* params,
                      const char* className);
  // A "Warning" box with the text; 0.
  int Refuse(const char* text);
  // 0 (after the "Warning" box) when the edit's text takes more bytes than a pair path may.
  int CheckLength(QLineEdit* edit, const char* what);
  QLabel* MakeLabel(const char* text);
  QLineEdit* MakePathEdit(const char* toolTip);
  // Normalises the edit's text and stores it with the setter; 0 when it does not fit.
  static int StorePath(QLineEdit* edit, DRX_SyncPair* pair, int (DRX_SyncPair::*setter)(const char*));

  QGridLayout* grid_;
  QLineEdit* source_;
  QLineEdit* dest_;
  QComboBox* mode_combo_;
  QToolButton* help_button_;

 private:
  const char* const class_name_;
};

class DRX_SyncInputSimple : public DRX_SyncInputSingle {
  Q_OBJECT
 public:
  DRX_SyncInputSimple(QWidget* parent, KRL_Config* config, KRL_ConfigUser* user, DRX_ConfigObj* params);
};

class DRX_SyncInputExtended : public DRX_SyncInputSingle {
  Q_OBJECT
 public:
  DRX_SyncInputExtended(QWidget* parent, KRL_Config* config, KRL_ConfigUser* user, DRX_ConfigObj* params);

  int FillSyncPair(DRX_SyncPair* pair) override;
  // Also the second destination (its text is written even when the second destination is
  // off) and its mode.
  int UpdateSyncPair(DRX_SyncPair* pair) override;
  int ValidateInputs() override;

  // 0 when off, else the second destination's sync mode + 1 (9: stateful two-way).
  u32 GetSecondDestMode() const { return dest2_mode_; }
  QLineEdit* GetSecondDestEdit() const { return dest2_; }
  QToolButton* GetSecondDestButton() const { return dest2_button_; }
  QString GetSecondDestIcon() const { return dest2_icon_; }

 public Q_SLOTS:
  // Opens the second-destination mode menu at the mouse cursor.
  void SelectSecondDestSyncMode();
  void SetSecondDestSyncMode(QAction* action);

 private:
  // The second destination edit is enabled only while it is on; the button shows its mode.
  void UpdateSecondDestControls();

  u32 dest2_mode_ = 0;
  QToolButton* dest2_button_;
  QLineEdit* dest2_;
  QString dest2_icon_;
};
