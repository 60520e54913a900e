// The preview dialog's category panel: the mode combo, the filter banner, the display's
// progress bar and the clear-filter button, and the classifier's start and stop.
#include <QBoxLayout>
#include <QComboBox>
#include <QFrame>
#include <QIcon>
#include <QProgressBar>
#include <QSplitter>
#include <QToolButton>

#include "libkrlui/krl_widgets.h"
#include "libpanes/drx_clientpreviewdlg.h"

extern const char* const DRX_PREVIEW_IDLE_PROGRESS_STYLE;

int DRX_ClientPreviewDlg::CreateClsPanel() {
  auto* panel = new QFrame(splitter_);
  panel->setFixedHeight(24);
  auto* layout = new QHBoxLayout(panel);
  layout->setSpacing(0);
  layout->setContentsMargins(0, 0, 0, 0);
  auto addLine = [panel, layout] {
    auto* line = new QFrame(panel);
    line->setFrameStyle(QFrame::HLine | QFrame::Sunken);
    line->setFixedHeight(18);
    layout->addWidget(line, 1);
    layout->addSpacing(10);
  };
  cls_mode_ = new QComboBox(panel);
  cls_mode_->setFixedHeight(22);
  cls_mode_->setFixedWidth(210);
  cls_mode_->setMaxVisibleItems(20);
  layout->addWidget(cls_mode_);
  layout->addSpacing(12);
  addLine();
  cls_banner_ = new DRX_StatusLabel(panel);
  cls_banner_->setFixedHeight(20);
  cls_banner_->setFixedWidth(220);
  cls_banner_->SetStatusString(0, "File Categories");
  layout->addWidget(cls_banner_);
  layout->addSpacing(10);
  addLine();
  cls_progress_ = new QProgressBar(panel);
  cls_progress_->setFixedHeight(18);
  cls_progress_->setFixedWidth(120);
  cls_progress_->setRange(0, 100);
  cls_progress_->setValue(100);
  cls_progress_->setTextVisible(true);
  cls_progress_->setStyleSheet(QString::fromUtf8(DRX_PREVIEW_IDLE_PROGRESS_STYLE));
  layout->addWidget(cls_progress_);
  layout->addSpacing(4);
  cls_clear_ = new QToolButton(panel);
  cls_clear_->setAutoRaise(true);
  cls_clear_->setToolButtonStyle(Qt::ToolButtonIconOnly);
  cls_clear_->setIconSize(QSize(16, 16));
  cls_clear_->setIcon(QIcon(QStringLiteral(":/images/clear_16px.png")));
  cls_clear_->setToolTip(QStringLiteral("Clear File Filter"));
  cls_clear_->setEnabled(false);
  layout->addWidget(cls_clear_);
  layout->addSpacing(3);
  splitter_->addWidget(panel);
  cls_panel_ = panel;
  return 1;
}

int DRX_ClientPreviewDlg::CreateClsView() { return 1; }

u32 DRX_ClientPreviewDlg::GetClsMode() const {
  const QVariant data = cls_mode_ != nullptr ? cls_mode_->currentData(Qt::UserRole) : QVariant();
  return data.isValid() ? data.toUInt() : DRX_CLS_BY_EXTENSION;
}

int DRX_ClientPreviewDlg::StartCls() {
  const u32 mode = GetClsMode();
  if (classifier_.GetProcessStatus() != DRX_CLS_STATUS_IDLE) classifier_.StopProcess();
  classifier_.ClearAll();
  ClsUpdateView();
  last_cls_pass_ = 0;
  if (!classifier_.StartProcess(&actions_, mode)) return 0;
  cls_running_ = 1;
  return 1;
}

int DRX_ClientPreviewDlg::StopCls() {
  if (classifier_.GetProcessStatus() != DRX_CLS_STATUS_IDLE) classifier_.StopProcess();
  classifier_.ClearAll();
  ClsUpdateView();
  cls_running_ = 0;
  return 1;
}

int DRX_ClientPreviewDlg::ClsUpdateView() { return 1; }

void DRX_ClientPreviewDlg::ClsClearSelection() {}
