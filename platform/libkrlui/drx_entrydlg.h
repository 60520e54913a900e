// The entry dialogs: DRX_EntryDlg (labelled single-line entries), DRX_InputDlg (one entry,
// optionally with a directory chooser) and DRX_FieldDlg (a read-only view of one field's
// value). Texts leave them only whole: a text whose UTF-8 form does not fit the caller's
// buffer is refused with a "Warning" box, never cut.
#pragma once

#include <QDialog>
#include <QList>

#include "libbase/drx_object.h"
#include "libbase/drx_types.h"

class QGridLayout;
class QLineEdit;
class QVBoxLayout;
class DRX_ToolButton;

// Copies a text's UTF-8 form with its terminator into buffer (size bytes). When it does not
// fit: a "Warning" box with `parent`, an empty buffer (when size > 0) and 0.
int KRL_CopyDialogText(QWidget* parent, const QString& text, char* buffer, u32 size);

// The base of the entry dialogs: entries in a grid above an Ok/Cancel row. Enter accepts
// (after the length check), Escape cancels.
class KRL_EntryDialogBase : public QDialog, public DRX_Object {
  Q_OBJECT
 public:
  KRL_EntryDialogBase(QWidget* parent, const char* title);
  // The most bytes (with the terminator) an entry's text may take; a longer text keeps the
  // dialog open with a "Warning" box when the user accepts. 260 unless set.
  void SetTextLimit(u32 size) { text_limit_ = size; }
  QLineEdit* GetEntry(int index) const { return index >= 0 && index < entries_.size() ? entries_[index] : nullptr; }
  int GetEntryCount() const { return static_cast<int>(entries_.size()); }

 public Q_SLOTS:
  void accept() override;

 protected:
  QLineEdit* AddLine(const char* label, const char* text, int labelWidth);
  // Enter accepts (the buttons are tool buttons, which QDialog does not press by default).
  void keyPressEvent(QKeyEvent* event) override;

  QGridLayout* grid_;
  QVBoxLayout* layout_;
  DRX_ToolButton* ok_;
  DRX_ToolButton* cancel_;

 private:
  QList<QLineEdit*> entries_;
  u32 text_limit_ = 260;
};

class DRX_EntryDlg : public KRL_EntryDialogBase {
  Q_OBJECT
 public:
  // `flags` is kept for the callers; 0 gives the plain dialog.
  DRX_EntryDlg(QWidget* parent, const char* title, int flags = 0);
  // Adds an entry with a label of `labelWidth` pixels (at least) and an initial text.
  int AddEntry(const char* label, const char* text, int labelWidth);
  // The text of entry `index`; 0 for an unknown entry or a text that does not fit.
  int GetData(int index, char* buffer, u32 size);
};

class DRX_InputDlg : public KRL_EntryDialogBase {
  Q_OBJECT
 public:
  // browseDirectory 1 adds a "Browse ..." button that picks a directory; `flags` is kept
  // for the callers.
  DRX_InputDlg(QWidget* parent, const char* title, int browseDirectory, int flags);
  int FillDialog(const char* text);
  // The text; 0 when it does not fit (the last argument is kept for the callers).
  int GetInputValue(char* buffer, u32 size, int flags = 0);

 private Q_SLOTS:
  void Browse();
};

class DRX_FieldDlg : public QDialog, public DRX_Object {
  Q_OBJECT
 public:
  DRX_FieldDlg(QWidget* parent, const char* title, const char* name, const char* value);
};
