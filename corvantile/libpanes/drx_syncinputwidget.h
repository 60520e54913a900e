// The pair inputs of the sync command editor share this base: a host (the Dirs page or the
// pair dialog) fills an input from a command or a pair, lets the user edit, asks it to check
// its inputs and has it write them back. Also here: the table of sync modes as the inputs show
// them (combo position, texts, icons, description), the sync-mode description box, and the
// helpers every input uses for paths and for handing pairs to a command.
#pragma once

#include <QString>
#include <QWidget>

#include "libbase/drx_types.h"

class QComboBox;
class QFrame;
class QLineEdit;
class QToolButton;
class DRX_ConfigObj;
class DRX_SyncCommand;
class DRX_SyncPair;
class KRL_Config;
class KRL_ConfigUser;

// One sync mode as the inputs show it, in the order of the mode combo (mode 8, the stateful
// two-way mode, stands after mode 3).
struct DRX_SyncModeRow {
  u32 mode;
  const char* comboText;
  const char* icon;
  const char* secondDestText;  // the second-destination menu's entry
  const char* lines[4];        // the description box's lines (rich text)
};
inline constexpr int DRX_SYNC_MODE_ROWS = 9;
const DRX_SyncModeRow* DRX_GetSyncModeRows();
// The icon of a sync mode; ":/images/next_16px.png" for anything else.
const char* DRX_GetSyncModeIcon(u32 mode);

// The most bytes of UTF-8 a pair path may take (the pair's 4096-byte field less the
// terminator).
inline constexpr u32 DRX_PAIR_PATH_BYTES = 4095;

// Shows the description of the combo's current sync mode in an information box titled with
// the mode's text. 0 (nothing shown) when the combo has no current text or its item carries
// no sync mode of 0 to 8.
int ShowSyncModeDescription(QWidget* parent, QComboBox* combo);

// 1 when two directory texts name the same directory: equal byte for byte once lexically
// normalised (absolute, ".", ".." and repeated "/" resolved), as the engine compares pair
// directories. Letter case counts.
int DRX_IsSamePairPath(const QString& a, const QString& b);

// Replaces the pairs of `target` with those of `source`, each under its own id. The pairs are
// read strictly into a scratch command first and reach `target` only when that read
// succeeded, so a refused pair list leaves `target`'s pairs as they were (0, reported with
// `method` and the reason).
int DRX_ReplacePairList(DRX_SyncCommand* target, DRX_SyncCommand* source, KRL_ConfigUser* user, const char* method);

// The sunken horizontal line between a page's or dialog's parts.
QFrame* DRX_MakeSeparator(QWidget* parent, int height);

// A small square button of the inputs (24 x 24, icon or a short text).
QToolButton* DRX_MakeSquareButton(QWidget* parent, const char* text, const char* icon, const char* toolTip);

class DRX_SyncInputWidget : public QWidget {
  Q_OBJECT
 public:
  DRX_SyncInputWidget(QWidget* parent, KRL_Config* config, KRL_ConfigUser* user, DRX_ConfigObj* params)
      : QWidget(parent), config_(config), user_(user), params_(params) {}

  // Shows one pair. The base does nothing.
  virtual int FillSyncPair(DRX_SyncPair* pair);
  // Shows a command's pairs.
  virtual int FillSyncCommand(DRX_SyncCommand* command) = 0;
  // Writes the inputs into the command's pairs; 0 when they could not be stored.
  virtual int UpdateSyncCommand(DRX_SyncCommand* command) = 0;
  // Writes the inputs into one pair. The base does nothing.
  virtual int UpdateSyncPair(DRX_SyncPair* pair);
  // Checks the inputs; on a fault shows a "Warning" box and returns 0.
  virtual int ValidateInputs() = 0;

 protected:
  KRL_Config* const config_;        // not owned
  KRL_ConfigUser* const user_;      // not owned
  DRX_ConfigObj* const params_;     // not owned
};
