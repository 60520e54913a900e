// The small shared widgets of the dialogs: the tool button, the check box, the status labels
// and icon, the data labels, the status list, the progress bar and the status selector, and
// the one list style sheet. A status code picks the look through KRL_GetStatusLook
// (krl_status.h).
#pragma once

#include <QCheckBox>
#include <QIcon>
#include <QLabel>
#include <QProgressBar>
#include <QToolButton>
#include <QTreeWidget>
#include <QWidget>

#include "libbase/drx_types.h"

class QFrame;
class QHBoxLayout;
class QLineEdit;

// The height of the dialogs' controls.
inline constexpr int KRL_CONTROL_HEIGHT = 24;
// The selection style of every list of the dialogs.
extern const char* const KRL_LIST_STYLE_SHEET;
// The style of the small tool buttons.
extern const char* const KRL_TOOL_BUTTON_STYLE_SHEET;

// The icon of a resource or file path, made once and shared (GUI thread only). Rows and tray
// icons that are set again and again take their icon here: every new QIcon of a path loads its
// own pixmap, and the pixmaps scaled from each fill the pixmap cache anew, so a view redrawn
// with fresh icons grows the program up to that cache's limit.
const QIcon& KRL_CachedIcon(const char* path);

// Sets up a list as the dialogs' lists are: the list style sheet, no root decoration, uniform
// rows, sorting off, items not expandable, focus on all columns, header sections not movable.
void KRL_SetupList(QTreeWidget* list);
// The sunken horizontal line between a dialog's content and its buttons (fixed height 10).
QFrame* KRL_MakeSeparator(QWidget* parent);
// Makes the current row the one whose column 0 carries `id` (Qt::UserRole); 0 when none does.
int KRL_SelectRowById(QTreeWidget* list, u32 id);
// A line edit of control height named by the record key of its field.
QLineEdit* KRL_MakeKeyedEdit(QWidget* parent, const char* key);

// The push button of the dialogs: fixed height 24, a minimum width, text beside a 16 x 16 icon.
class DRX_ToolButton : public QToolButton {
  Q_OBJECT
 public:
  DRX_ToolButton(QWidget* parent, const char* text, int minWidth = 60, const char* icon = nullptr);
};

// A check box of control height carrying a UTF-8 text.
class DRX_CheckBox : public QCheckBox {
  Q_OBJECT
 public:
  DRX_CheckBox(QWidget* parent, const char* text);
};

// A label with a status icon before its text.
class DRX_StatusLabel : public QWidget {
  Q_OBJECT
 public:
  explicit DRX_StatusLabel(QWidget* parent = nullptr);
  void SetStatusString(u32 code, const char* text);
  // Marks whether the label follows a running process. The text keeps its status colour either
  // way: a finished result stays as readable as a running one.
  void SetActive(int active) { active_ = active != 0 ? 1 : 0; }
  int IsActive() const { return active_; }
  u32 GetStatusCode() const { return code_; }
  QString GetText() const { return text_->text(); }
  QString GetIconName() const { return icon_name_; }
  // A label of a fixed width whose text may be long (a server's status) wraps it within its
  // box instead of reaching under its neighbours.
  void SetWordWrap(int wrap) { text_->setWordWrap(wrap != 0); }
  QLabel* GetTextLabel() const { return text_; }

 protected:
  QLabel* icon_;
  QLabel* text_;
  QHBoxLayout* layout_;

 private:
  u32 code_ = 0;
  int active_ = 0;
  QString icon_name_;
};

// The status label with a printf-like form, its text in bold.
class DRX_StatusLabelEx : public DRX_StatusLabel {
  Q_OBJECT
 public:
  explicit DRX_StatusLabelEx(QWidget* parent = nullptr);
  void SetStatusStringEx(u32 code, const char* format, ...) __attribute__((format(printf, 3, 4)));
};

// A status icon alone.
class DRX_StatusIcon : public QLabel {
  Q_OBJECT
 public:
  explicit DRX_StatusIcon(QWidget* parent = nullptr);
  void SetStatus(u32 code);
  void SetActive(int active);
  QString GetIconName() const { return icon_name_; }

 private:
  QString icon_name_;
};

// A value label: its text coloured by the status code.
class DRX_DataLabelEx : public QLabel {
  Q_OBJECT
 public:
  explicit DRX_DataLabelEx(QWidget* parent = nullptr);
  void SetValueString(u32 code, const char* format, ...) __attribute__((format(printf, 3, 4)));
};

// The statistics line under a data label (small, grey).
class DRX_DataLabelStats : public QLabel {
  Q_OBJECT
 public:
  explicit DRX_DataLabelStats(QWidget* parent = nullptr);
  void SetStatsString(const char* format, ...) __attribute__((format(printf, 2, 3)));
};

// A three-column list (icon, label, value) that the caller fills.
class DRX_StatusList : public QTreeWidget {
  Q_OBJECT
 public:
  explicit DRX_StatusList(QWidget* parent = nullptr);
  // Appends a row; its key (column 0, Qt::UserRole) is `key`.
  QTreeWidgetItem* AddRow(u32 code, const char* label, const char* value, u32 key = 0);
  void SetRow(QTreeWidgetItem* item, u32 code, const char* value);
};

// A progress bar of control height showing its percentage.
class DRX_ProgressBar : public QProgressBar {
  Q_OBJECT
 public:
  explicit DRX_ProgressBar(QWidget* parent = nullptr);
};

// A status label that the user can click (a selector of the side bar and views).
class DRX_CtrlSelect : public DRX_StatusLabel {
  Q_OBJECT
 public:
  explicit DRX_CtrlSelect(QWidget* parent = nullptr);
  void SetSelected(int selected);

 Q_SIGNALS:
  void Clicked();

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override;
};
