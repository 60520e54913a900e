// The entry dialogs.
#include "libkrlui/drx_entrydlg.h"

#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QVBoxLayout>

#include "libkrlui/krl_uiservices.h"
#include "libkrlui/krl_widgets.h"

namespace {

// Returns a row without a parent; the layout it is added to takes it over. The buttons belong to
// the dialog and are handed back through the two out parameters.
QHBoxLayout* ButtonRow(QDialog* dialog, DRX_ToolButton** ok, DRX_ToolButton** cancel) {
  auto* row = new QHBoxLayout;
  row->addStretch(1);
  *ok = new DRX_ToolButton(dialog, "OK", 60, ":/images/ok_16px.png");
  *cancel = new DRX_ToolButton(dialog, "Cancel", 60, ":/images/close_16px.png");
  row->addWidget(*ok);
  row->addWidget(*cancel);
  // QDialog::accept is virtual, so the click runs the dialog's own override, and with it the
  // length check in KRL_EntryDialogBase::accept.
  QObject::connect(*ok, &QToolButton::clicked, dialog, &QDialog::accept);
  QObject::connect(*cancel, &QToolButton::clicked, dialog, &QDialog::reject);
  return row;
}

QFrame* Separator(QWidget* parent) {
  auto* line = new QFrame(parent);
  line->setFrameStyle(QFrame::HLine | QFrame::Sunken);
  return line;
}

}  // namespace

int KRL_CopyDialogText(QWidget* parent, const QString& text, char* buffer, u32 size) {
  const QByteArray bytes = text.toUtf8();
  // The extra byte is the terminator: a 260-byte buffer takes at most 259 bytes of text. Length is
  // measured after the UTF-8 conversion, so 130 two-byte letters are already too long for it. A
  // null buffer, or a size of 0, is refused in the same way, even for an empty text.
  if (buffer == nullptr || static_cast<u64>(bytes.size()) + 1 > size) {
    if (buffer != nullptr && size > 0) buffer[0] = '\0';
    KRL_WarningBox(parent, KRL_TooLongText(QStringLiteral("The text"), size > 0 ? size - 1 : 0));
    return 0;
  }
  // QByteArray keeps a terminator behind its data, so copying one byte more than size() also ends
  // the caller's string.
  memcpy(buffer, bytes.constData(), static_cast<size_t>(bytes.size()) + 1);
  return 1;
}

// The entry grid goes in first and starts out empty. Entries that AddLine puts into it later
// therefore still appear above the separator and the buttons.
KRL_EntryDialogBase::KRL_EntryDialogBase(QWidget* parent, const char* title)
    : QDialog(parent), grid_(new QGridLayout), layout_(new QVBoxLayout(this)) {
  setWindowTitle(QString::fromUtf8(title));
  layout_->addLayout(grid_);
  layout_->addStretch(1);
  layout_->addWidget(Separator(this));
  layout_->addLayout(ButtonRow(this, &ok_, &cancel_));
  setMinimumWidth(360);
}

// An empty QGridLayout already reports one row, so the first entry lands in row 1, the next in row
// 2. Reading rowCount() before adding anything puts the caption and its entry in the same row. A
// null label leaves column 0 empty; a null text counts as empty. The first entry added takes the
// focus.
QLineEdit* KRL_EntryDialogBase::AddLine(const char* label, const char* text, int labelWidth) {
  const int row = grid_->rowCount();
  if (label != nullptr) {
    auto* caption = new QLabel(QString::fromUtf8(label), this);
    caption->setMinimumWidth(labelWidth);
    grid_->addWidget(caption, row, 0);
  }
  auto* entry = new QLineEdit(QString::fromUtf8(text != nullptr ? text : ""), this);
  entry->setFixedHeight(KRL_CONTROL_HEIGHT);
  grid_->addWidget(entry, row, 1);
  entries_.append(entry);
  if (entries_.size() == 1) entry->setFocus();
  return entry;
}

void KRL_EntryDialogBase::accept() {
  // Stops at the first entry that is too long and puts the focus there, so the user sees one
  // warning at a time. The test for 0 keeps the unsigned subtraction from wrapping round to a huge
  // limit.
  for (QLineEdit* entry : entries_) {
    if (!KRL_CheckBytes(this, entry->text(), text_limit_ > 0 ? text_limit_ - 1 : 0, QStringLiteral("The text"))) {
      entry->setFocus();
      return;  // stays open
    }
  }
  QDialog::accept();
}

void KRL_EntryDialogBase::keyPressEvent(QKeyEvent* event) {
  // Enter on the numeric keypad arrives with KeypadModifier set, so that value must pass as well.
  // With other modifiers, such as Ctrl, the key goes on to QDialog, which also handles Escape.
  if (event->modifiers() == Qt::NoModifier || event->modifiers() == Qt::KeypadModifier) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
      accept();
      return;
    }
  }
  QDialog::keyPressEvent(event);
}

DRX_EntryDlg::DRX_EntryDlg(QWidget* parent, const char* title, int /*flags*/) : KRL_EntryDialogBase(parent, title) {}

int DRX_EntryDlg::AddEntry(const char* label, const char* text, int labelWidth) {
  AddLine(label, text, labelWidth);
  return 1;
}

// An unknown index returns 0 without a box and leaves the buffer untouched, whereas a text that
// does not fit warns the user and empties the buffer.
int DRX_EntryDlg::GetData(int index, char* buffer, u32 size) {
  QLineEdit* entry = GetEntry(index);
  if (entry == nullptr) return 0;
  return KRL_CopyDialogText(this, entry->text(), buffer, size);
}

DRX_InputDlg::DRX_InputDlg(QWidget* parent, const char* title, int browseDirectory, int /*flags*/)
    : KRL_EntryDialogBase(parent, title) {
  // This entry is created in every case and none is added later, which is why the other methods
  // use GetEntry(0) without a null test.
  QLineEdit* entry = AddLine(nullptr, "", 0);
  if (browseDirectory != 0) {
    auto* browse = new DRX_ToolButton(this, "Browse ...", 80, ":/images/folder_16px.png");
    // The entry has just been placed in the last row, so rowCount() - 1 is its row and the button
    // lands beside it in column 2.
    grid_->addWidget(browse, grid_->rowCount() - 1, 2);
    connect(browse, &QToolButton::clicked, this, &DRX_InputDlg::Browse);
  }
  SetTextLimit(4096);
  entry->setMinimumWidth(320);
}

int DRX_InputDlg::FillDialog(const char* text) {
  GetEntry(0)->setText(QString::fromUtf8(text != nullptr ? text : ""));
  return 1;
}

// Accepting the dialog allows up to 4095 bytes, but the caller's buffer may be smaller. A 300-byte
// text passes accept and is still refused here for a 260-byte buffer, so the result has to be
// checked.
int DRX_InputDlg::GetInputValue(char* buffer, u32 size, int /*flags*/) {
  return KRL_CopyDialogText(this, GetEntry(0)->text(), buffer, size);
}

void DRX_InputDlg::Browse() {
  const QString dir = KRL_GetUiServices()->GetExistingDirectory(this, windowTitle(), GetEntry(0)->text());
  // An empty answer means no directory was picked, so the typed text stays.
  if (!dir.isEmpty()) GetEntry(0)->setText(dir);
}

DRX_FieldDlg::DRX_FieldDlg(QWidget* parent, const char* title, const char* name, const char* value) : QDialog(parent) {
  setWindowTitle(QString::fromUtf8(title));
  auto* layout = new QVBoxLayout(this);
  auto* caption = new QLabel(QString::fromUtf8(name != nullptr ? name : ""), this);
  // Plain text keeps QLabel from guessing at rich text, so a field name that contains markup is
  // shown literally.
  caption->setTextFormat(Qt::PlainText);
  auto* view = new QPlainTextEdit(QString::fromUtf8(value != nullptr ? value : ""), this);
  view->setReadOnly(true);
  layout->addWidget(caption);
  layout->addWidget(view, 1);
  layout->addWidget(Separator(this));
  auto* row = new QHBoxLayout;
  row->addStretch(1);
  auto* close = new DRX_ToolButton(this, "Close", 60, ":/images/close_16px.png");
  connect(close, &QToolButton::clicked, this, &QDialog::accept);
  row->addWidget(close);
  layout->addLayout(row);
  setMinimumSize(400, 260);
}
