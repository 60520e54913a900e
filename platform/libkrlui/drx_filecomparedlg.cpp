// The compare dialog: a 100 ms timer reads the comparator's state and appends the ranges it
// has not shown yet.
#include "libkrlui/drx_filecomparedlg.h"

#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <cinttypes>
#include <cstdio>
#include <vector>

#include "libbase/drx_text.h"
#include "libkrlui/drx_fileprops.h"
#include "libkrlui/krl_widgets.h"

// Returns string literals, so the caller neither frees nor copies the result.
const char* KRL_GetFileChangeText(u32 kind) {
  switch (kind) {
    case DRX_FILE_CHANGE_MODIFIED: return "Changed";
    case DRX_FILE_CHANGE_FIRST_ONLY: return "Only In First File";
    case DRX_FILE_CHANGE_SECOND_ONLY: return "Only In Second File";
    default: return "INV";
  }
}

namespace drx_filecomparedlg {

QLineEdit* PathEdit(QWidget* parent) {
  auto* edit = new QLineEdit(parent);
  edit->setReadOnly(true);
  edit->setFixedHeight(KRL_CONTROL_HEIGHT);
  return edit;
}

// Gives the offset in hex and in decimal. The hex part is padded to at least eight digits, so 4096
// starts with 0x00001000, while a larger offset simply gets wider.
QString Offset(u64 offset) {
  char text[64];
  std::snprintf(text, sizeof text, "0x%08" PRIx64 " (%s)", offset, DRX_FormatCount(offset).c_str());
  return QString::fromUtf8(text);
}

}  // namespace drx_filecomparedlg

// Wires the timer and the buttons but starts nothing. Stop remains disabled until CompareFiles has
// a comparison under way, and Close leads to reject, so the button ends a running comparison just
// as Escape does.
DRX_FileCompareDlg::DRX_FileCompareDlg(QWidget* parent)
    : QDialog(parent), first_(drx_filecomparedlg::PathEdit(this)), second_(drx_filecomparedlg::PathEdit(this)),
      sizes_(new QLabel(this)), status_(new DRX_StatusLabel(this)), bar_(new DRX_ProgressBar(this)),
      result_(new QLabel(this)), changes_(new QTreeWidget(this)),
      stop_(new DRX_ToolButton(this, "Stop", 60, ":/images/stop_16px.png")), timer_(new QTimer(this)) {
  setWindowTitle(QStringLiteral("Compare Files"));
  setModal(true);
  setSizeGripEnabled(true);
  auto* layout = new QVBoxLayout(this);
  auto* grid = new QGridLayout;
  grid->addWidget(new QLabel(QStringLiteral("First File:"), this), 0, 0);
  grid->addWidget(first_, 0, 1);
  grid->addWidget(new QLabel(QStringLiteral("Second File:"), this), 1, 0);
  grid->addWidget(second_, 1, 1);
  grid->setColumnStretch(1, 1);
  layout->addLayout(grid);
  sizes_->setTextFormat(Qt::PlainText);
  layout->addWidget(sizes_);
  layout->addWidget(status_);
  layout->addWidget(bar_);
  result_->setTextFormat(Qt::PlainText);
  layout->addWidget(result_);
  KRL_SetupList(changes_);
  changes_->setColumnCount(3);
  changes_->setHeaderLabels({QStringLiteral("Change"), QStringLiteral("Offset"), QStringLiteral("Length")});
  changes_->setColumnWidth(0, 150);
  changes_->setColumnWidth(1, 220);
  layout->addWidget(changes_, 1);
  auto* separator = new QFrame(this);
  separator->setFrameStyle(QFrame::HLine | QFrame::Sunken);
  separator->setFixedHeight(10);
  layout->addWidget(separator);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(stop_);
  buttons->addStretch(1);
  auto* close = new DRX_ToolButton(this, "Close", 60, ":/images/close_16px.png");
  buttons->addWidget(close);
  layout->addLayout(buttons);
  connect(stop_, &QToolButton::clicked, this, &DRX_FileCompareDlg::StopCompare);
  connect(close, &QToolButton::clicked, this, &DRX_FileCompareDlg::reject);
  connect(timer_, &QTimer::timeout, this, &DRX_FileCompareDlg::Poll);
  stop_->setEnabled(false);
  close->setFocus();
  setMinimumSize(600, 420);
}

// Covers a dialog that is destroyed without passing through reject. The comparator is stopped
// while all members still exist.
DRX_FileCompareDlg::~DRX_FileCompareDlg() { comparator_.Stop(); }

// Takes the first two items in list order as first and second file; further items are ignored. The
// count is tested before the head is used, so an empty list never reaches GetNext.
int DRX_FileCompareDlg::CompareFiles(DRX_List<unsigned long>* files) {
  if (files == nullptr || files->Count() < 2) return 0;
  const auto* first = files->GetHead();
  const auto* second = first->GetNext();
  return CompareFiles(first->GetName(), second->GetName());
}

int DRX_FileCompareDlg::CompareFiles(const char* first, const char* second) {
  if (first == nullptr || second == nullptr) return 0;
  first_->setText(QString::fromUtf8(first));
  second_->setText(QString::fromUtf8(second));
  // The row count doubles as the index of the next change to fetch, so old rows must go before a
  // new comparison starts; otherwise Poll would skip that many of the new changes.
  changes_->clear();
  // Resetting the id makes the next Poll draw even when the comparator's update id equals the one
  // last shown.
  shown_update_ = 0xFFFFFFFFu;
  if (!comparator_.Start(first, second)) return 0;
  stop_->setEnabled(true);
  // Shows the first state at once instead of after the first 100 ms.
  Poll();
  timer_->start(100);
  return 1;
}

void DRX_FileCompareDlg::Poll() {
  tagDRX_FILE_COMPARE_STATE state;
  comparator_.GetState(&state);
  // The update id tells whether anything is new. When it is unchanged the widgets are left alone,
  // which keeps most idle ticks down to one state read and one comparison.
  if (state.updateId == shown_update_) return;
  shown_update_ = state.updateId;
  const bool running = state.processStatus == 11;
  sizes_->setText(QStringLiteral("First File: %1    Second File: %2")
                      .arg(QString::fromUtf8(KRL_FormatFileSize(state.firstSize).c_str()),
                           QString::fromUtf8(KRL_FormatFileSize(state.secondSize).c_str())));
  // The value is capped at 100 while still unsigned, before the cast to int, so the bar never
  // receives more than its full mark.
  bar_->setValue(static_cast<int>(state.progress > 100 ? 100 : state.progress));
  std::string text;
  u32 code = 4;
  // Picks the status code and text for the label. Status 11 is the running state and shows the
  // comparator's own text with code 3. Status 1 replaces the text with a verdict: no changes gives
  // code 1, one or more gives code 4. Status 17 keeps the preset 4 with the comparator's text, and
  // all other values show it with code 5.
  switch (state.processStatus) {
    case 11: code = 3; text = state.statusText; break;
    case 1:
      code = state.totalChanges == 0 ? 1 : 4;
      text = state.totalChanges == 0 ? "The files are identical." : "The files differ.";
      break;
    case 17: text = state.statusText; break;
    default: code = 5; text = state.statusText;
  }
  status_->SetStatusString(code, text.c_str());
  // With status 0 the result line is left as it was; for other values it is rebuilt from the
  // current counts, so it also follows a comparison that is still running.
  if (state.processStatus != 0) {
    QString result = QStringLiteral("Changes: %1    Different Bytes: %2    Similarity: %3")
                         .arg(QString::fromUtf8(DRX_FormatCount(state.totalChanges).c_str()),
                              QString::fromUtf8(DRX_FormatCount(state.differentBytes).c_str()),
                              QString::fromUtf8(DRX_FormatFixed(state.similarity, 2).c_str()) + QLatin1Char('%'));
    // The comparator can count more changes than it lists. With 1500 changes and 1000 listed, the
    // note says that only the first 1000 are shown, while the total above it stays exact.
    if (state.totalChanges > state.listedChanges) {
      result += QStringLiteral("\nOnly the first %1 changes are listed.").arg(state.listedChanges);
    }
    result_->setText(result);
  }
  std::vector<tagDRX_FILE_CHANGES> fresh;
  // Asks only for changes beyond those already in the list: with 40 rows shown, the request starts
  // at index 40. This holds as long as there is exactly one top-level row per change, in the
  // comparator's order, so no other rows may be added to this tree.
  comparator_.GetChanges(static_cast<u32>(changes_->topLevelItemCount()), &fresh);
  for (const tagDRX_FILE_CHANGES& change : fresh) {
    auto* item = new QTreeWidgetItem(changes_);
    item->setText(0, QString::fromUtf8(KRL_GetFileChangeText(change.kind)));
    item->setText(1, drx_filecomparedlg::Offset(change.offset));
    item->setText(2, QString::fromUtf8(KRL_FormatFileSize(change.length).c_str()));
  }
  // Uses the status from the state read at the top, so the button agrees with the text shown above
  // it.
  stop_->setEnabled(running);
  if (!running) timer_->stop();
}

// Polls right after stopping, so the final state and any changes found since the last tick appear
// without waiting for the timer.
void DRX_FileCompareDlg::StopCompare() {
  comparator_.Stop();
  Poll();
}

// The timer stops first so that no further tick is due while the dialog shuts down; the comparator
// is stopped before the base class hides the dialog.
void DRX_FileCompareDlg::reject() {
  timer_->stop();
  comparator_.Stop();
  QDialog::reject();
}

QString DRX_FileCompareDlg::GetStatusText() const { return status_->GetText(); }

QString DRX_FileCompareDlg::GetResultText() const { return result_->text(); }
