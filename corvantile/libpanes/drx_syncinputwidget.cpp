// The pair inputs' base, the sync-mode table and the helpers the inputs share.
#include "libpanes/drx_syncinputwidget.h"

#include <QComboBox>
#include <QFrame>
#include <QIcon>
#include <QToolButton>

#include <string>

#include "libbase/drx_configobj.h"
#include "libbase/drx_path.h"
#include "libbase/drx_report.h"
#include "libcore/command/synccommand.h"
#include "libkrlui/krl_uiservices.h"
#include "libkrlui/krl_widgets.h"

namespace syncinput_table {

// Holds the table of sync modes and the helpers that the pair inputs share for paths, pair lists
// and small widgets. The combo and the second-destination menu walk the rows in table order, while
// icons and descriptions are found by mode number through FindRow. Order and number differ, since
// mode 8 stands at index 4 and mode 4 at index 5, so a mode must not be used as an index. Path
// comparison normalises both texts first, and DRX_ReplacePairList carries pairs between commands
// through a config record. A new row needs DRX_SYNC_MODE_ROWS raised with it.
constexpr DRX_SyncModeRow kRows[DRX_SYNC_MODE_ROWS] = {
    {0, "Synchronize Destination Directory", ":/images/gar_16px.png", "Synchronize Second Destination",
     {"All changes made in the source directory will be propagated to destination.<br>",
      "Files deleted from the source directory will be deleted from destination.<br>",
      "All files changed or deleted in destination will be restored from source.<br>",
      "No changes will be made in the source directory."}},
    {1, "Update Destination Directory", ":/images/gar_16px.png", "Update Second Destination",
     {"Newly created and modified source files will be copied to destination.<br>",
      "Files deleted from the source directory will be deleted from destination.<br>",
      "Files deleted from the destination directory will be restored from source.<br>",
      "No changes will be made in the source directory."}},
    {2, "Accumulate and Update Files in Destination", ":/images/gar_16px.png", "Accumulate Files in Second Destination",
     {"Newly created and modified source files will be copied to destination.<br>",
      "Files deleted from the destination directory will be restored from source.<br>",
      "Newly created and modified destination files will be kept in place.<br>",
      "No changes will be made in the source directory."}},
    {3, "Two-Way File Synchronization", ":/images/sync_16px.png", "Two-Way Sync With Second Destination",
     {"Newly created and modified files will be synchronized in both directions.<br>",
      "Files deleted from the source directory will be deleted from destination.<br>",
      "Files deleted from the destination directory will be restored from source.<br>",
      "After finishing the synchronization process both locations will be identical."}},
    {8, "Two-Way Stateful File Synchronization", ":/images/sync_16px.png",
     "Two-Way Stateful Sync With Second Destination",
     {"Newly created and modified files will be synchronized in both directions.<br>",
      "Files deleted from the source directory will be deleted from destination.<br>",
      "Files deleted from the destination directory will be deleted from source.<br>",
      "After finishing the synchronization process both locations will be identical."}},
    {4, "Two-Way Accumulation and Update", ":/images/sync_16px.png", "Two-Way Accumulation With Second Destination",
     {"Newly created and modified files will be updated in both directions.<br>",
      "Files deleted in one location will be restored from the second location.<br>",
      "After finishing the synchronization process both locations will be identical.<br>",
      "Changes may be made in both locations."}},
    {5, "Compress & Sync Destination Directory", ":/images/gzip_file_16px.png", "Compress and Sync Second Destination",
     {"All changes made in the source directory will be compressed in destination.<br>",
      "Files deleted from the source directory will be deleted from destination.<br>",
      "All files changed or deleted in destination will be restored from source.<br>",
      "No changes will be made in the source directory."}},
    {6, "Compress & Update Destination Directory", ":/images/gzip_file_16px.png",
     "Compress and Update Second Destination",
     {"Newly created and modified source files will be compressed in destination.<br>",
      "Files deleted from the source directory will be deleted from destination.<br>",
      "Files deleted from the destination directory will be restored from source.<br>",
      "No changes will be made in the source directory."}},
    {7, "Compress & Accumulate Files in Destination", ":/images/gzip_copy_16px.png",
     "Compress and Accumulate Second Destination",
     {"Newly created and modified source files will be compressed in destination.<br>",
      "Files deleted from the destination directory will be restored from source.<br>",
      "Newly created and modified destination files will be kept in place.<br>",
      "No changes will be made in the source directory."}},
};

// Stands for every value without a row, including the wrapped value that a switched-off second
// destination asks for.
constexpr const char* kNoModeIcon = ":/images/next_16px.png";

// The small square buttons: a border of their own, no padding that would crop the icon.
constexpr const char* kSquareButtonStyle =
    "QToolButton { border: 1px solid #88A4B8; border-radius: 2px; background-color: qlineargradient(x1: 0, y1: 0, "
    "x2: 0, y2: 1, stop: 0.0 #f8fdff, stop: 0.5 #d8dddf, stop: 0.7 #d8dddf, stop: 1.0 #f8fdff); } "
    "QToolButton:hover { background-color: #f4f8fd; } "
    "QToolButton:disabled { background-color: #d0d0d0; border: 1px solid #a0a0a0; }";

// Searches by mode because the row's position says nothing about it. The result points into the
// constant table, so callers may keep it and must not free it; null means the mode has no row.
const DRX_SyncModeRow* FindRow(u32 mode) {
  for (const DRX_SyncModeRow& row : kRows) {
    if (row.mode == mode) return &row;
  }
  return nullptr;
}

// Gives the form in which two directories are compared. "/data//a" and "/data/./a" both become
// "/data/a", while "/data/A" stays different.
std::string NormalizedPath(const QString& text) {
  const QByteArray bytes = text.toUtf8();
  std::string out;
  if (DRX_NormalizePath(std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())), &out,
                        DRX_NORMALIZE_ABSOLUTE) != 1) {
    // A text that cannot be normalised is compared as typed; assign replaces anything the failed
    // call may have left in out. Two such texts then match only when their bytes are equal.
    out.assign(bytes.constData(), static_cast<size_t>(bytes.size()));
  }
  return out;
}

}  // namespace syncinput_table

const DRX_SyncModeRow* DRX_GetSyncModeRows() { return syncinput_table::kRows; }

// Takes a plain sync mode. A stored second-destination mode is one higher, so its caller subtracts
// 1 first.
const char* DRX_GetSyncModeIcon(u32 mode) {
  const DRX_SyncModeRow* row = syncinput_table::FindRow(mode);
  return row != nullptr ? row->icon : syncinput_table::kNoModeIcon;
}

int ShowSyncModeDescription(QWidget* parent, QComboBox* combo) {
  if (combo == nullptr || combo->currentText().isEmpty()) return 0;
  bool isNumber = false;
  // The flag tells a real mode 0 from an item without a number: toUInt gives 0 for both, and
  // without the check such an item would show the description of mode 0.
  const u32 mode = combo->currentData(Qt::UserRole).toUInt(&isNumber);
  const DRX_SyncModeRow* row = isNumber ? syncinput_table::FindRow(mode) : nullptr;
  if (row == nullptr) return 0;
  const QString name = combo->currentText();
  // The box shows rich text, so the "&" in a name such as "Compress & Sync Destination Directory"
  // has to be escaped here. The table's lines carry their own line break tags and go in unescaped,
  // and the box title takes the plain name.
  QString text = QStringLiteral("Sync Mode Description: <b>") + name.toHtmlEscaped() + QStringLiteral("</b><br><br>");
  for (const char* line : row->lines) text += QString::fromUtf8(line);
  KRL_GetUiServices()->MessageBox(parent, KRL_BoxKind::Information, name, text, QMessageBox::Ok, Qt::RichText);
  return 1;
}

// Both texts go through the same normalisation, including the raw fallback, so the order of the
// arguments does not matter.
int DRX_IsSamePairPath(const QString& a, const QString& b) {
  return syncinput_table::NormalizedPath(a) == syncinput_table::NormalizedPath(b) ? 1 : 0;
}

// Works in three steps: write the source's pairs to a record, read the record into a scratch
// command as a trial, then read the same record into the target. Each failing step reports under
// the caller's method name and gives 0; a null command gives 0 without a report.
int DRX_ReplacePairList(DRX_SyncCommand* target, DRX_SyncCommand* source, KRL_ConfigUser* user, const char* method) {
  if (target == nullptr || source == nullptr) return 0;
  DRX_ConfigObj record("SyncCommand");
  if (source->SerializePairList(&record) != 1) {
    DRX_Report()(DRX_LEVEL_ERROR, "%s: cannot write the sync pairs", method);
    return 0;
  }
  // Starts empty so that the reports below have a valid string to print even if a read fails
  // without giving a reason.
  char message[DRX_SYNC_MESSAGE_SIZE] = "";
  DRX_SyncCommand scratch(user);
  // The trial must use the same record and the same strict mode as the read into the target; a
  // looser one here would let a list through that the target then refuses halfway.
  if (scratch.DeserializePairList(&record, DRX_READ_STRICT, message, sizeof message) != 1) {
    DRX_Report()(DRX_LEVEL_ERROR, "%s: the sync pairs are refused - %s", method, message);
    return 0;
  }
  // The only step that touches the target. By now the pairs are in the record, so the source is
  // not read again.
  if (target->DeserializePairList(&record, DRX_READ_STRICT, message, sizeof message) != 1) {
    DRX_Report()(DRX_LEVEL_ERROR, "%s: cannot store the sync pairs - %s", method, message);
    return 0;
  }
  return 1;
}

QFrame* DRX_MakeSeparator(QWidget* parent, int height) {
  auto* line = new QFrame(parent);
  line->setFrameStyle(QFrame::HLine | QFrame::Sunken);
  line->setFixedHeight(height);
  return line;
}

// Whether an icon is given decides the button's style for good: null makes it text-only. A caller
// that means to change the icon later has to pass one from the start.
QToolButton* DRX_MakeSquareButton(QWidget* parent, const char* text, const char* icon, const char* toolTip) {
  auto* button = new DRX_ToolButton(parent, text, KRL_CONTROL_HEIGHT, icon);
  button->setToolButtonStyle(icon != nullptr ? Qt::ToolButtonIconOnly : Qt::ToolButtonTextOnly);
  // Width and height are both fixed to the control height, which keeps the button square and level
  // with the edits and combos beside it in the grid.
  button->setFixedSize(KRL_CONTROL_HEIGHT, KRL_CONTROL_HEIGHT);
  button->setStyleSheet(QString::fromUtf8(syncinput_table::kSquareButtonStyle));
  button->setToolTip(QString::fromUtf8(toolTip));
  return button;
}

// Returns 1, which counts as success, so an input that works on whole commands, such as
// DRX_SyncInputExpert, need not override the pair methods.
int DRX_SyncInputWidget::FillSyncPair(DRX_SyncPair*) { return 1; }

// Like FillSyncPair, reports success without touching the pair; an input that edits a single pair
// has to override both.
int DRX_SyncInputWidget::UpdateSyncPair(DRX_SyncPair*) { return 1; }
