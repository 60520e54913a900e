// The "Speed" page of the sync command editor.
#include "libpanes/drx_synccommandtabo.h"

#include <QGridLayout>
#include <QLabel>
#include <QSpinBox>

#include <utility>

#include "libcore/command/synccommand.h"
#include "libkrlui/krl_widgets.h"
#include "libpanes/drx_editorcontrols.h"

namespace speed_tab {

// Shows the command's performance numbers in combo boxes and spin boxes and writes them back. Each
// combo table pairs a label with the value the command stores, and a value with no row is left
// alone on update. The update runs in two stages: thread counts, scan mode and buffer settings go
// through a batch whose setters report a result, and the rest are set directly only once that
// batch has been applied, so a refusal returns 0 before the direct setters run.
constexpr DRX_ComboRow kPerfModes[] = {{"Full Speed", 0}, {"Medium Speed", 1}, {"Low Speed", 2}};
constexpr DRX_ComboRow kScanModes[] = {{"Sequential", 0}, {"Parallel", 1}};
// Values are in bytes: 256 KB is 256 * 1024 = 262144 = 0x40000, and each row doubles the one
// before.
constexpr DRX_ComboRow kBufferSizes[] = {
    {"256 KB", 0x40000}, {"512 KB", 0x80000}, {"1024 KB", 0x100000}, {"2048 KB", 0x200000}, {"4096 KB", 0x400000},
};
// No "none": the command takes a power of two from 512 to 4096 bytes only (the copy buffers
// of unbuffered I/O must be aligned).
constexpr DRX_ComboRow kAlignments[] = {
    {"512 Bytes", 0x200}, {"1024 Bytes", 0x400}, {"2048 Bytes", 0x800}, {"4096 Bytes", 0x1000},
};
// Not only powers of two: 24 KB is 0x6000 = 24576 bytes and 40 KB is 0xA000 = 40960.
constexpr DRX_ComboRow kBlsBufferSizes[] = {
    {"16 KB", 0x4000}, {"24 KB", 0x6000}, {"32 KB", 0x8000}, {"40 KB", 0xA000}, {"48 KB", 0xC000}, {"64 KB", 0x10000},
};
constexpr DRX_ComboRow kLFCopyThresholds[] = {
    {"1 MB", 0x100000}, {"2 MB", 0x200000}, {"4 MB", 0x400000}, {"8 MB", 0x800000},
};

}  // namespace speed_tab

DRX_SyncCommandTabO::DRX_SyncCommandTabO(QWidget* parent, KRL_Config* config, DRX_SyncConfigUser* user)
    : DRX_SyncCommandTab(parent), config_(config), user_(user) {
  layout_ = new QGridLayout(this);
  layout_->setContentsMargins(0, 0, 0, 0);
  perf_mode_ = new DRX_CodedCombo(this, speed_tab::kPerfModes);
  stream_count_ = DRX_MakeSpinBox(this, 1, 64);
  scan_mode_ = new DRX_CodedCombo(this, speed_tab::kScanModes);
  scan_threads_ = DRX_MakeSpinBox(this, 1, 64);
  buffer_size_ = new DRX_CodedCombo(this, speed_tab::kBufferSizes);
  memory_alignment_ = new DRX_CodedCombo(this, speed_tab::kAlignments);
  bls_buffer_size_ = new DRX_CodedCombo(this, speed_tab::kBlsBufferSizes);
  lf_copy_threshold_ = new DRX_CodedCombo(this, speed_tab::kLFCopyThresholds);
  retry_count_ = DRX_MakeSpinBox(this, 0, 10);
  // The unit is milliseconds, so the upper limit of 3600000 is one hour.
  retry_delay_ = DRX_MakeSpinBox(this, 0, 3600000, nullptr, " ms.");
  verify_count_ = DRX_MakeSpinBox(this, 0, 1000000);
  verify_delay_ = DRX_MakeSpinBox(this, 0, 3600000, nullptr, " ms.");

  // Each control is named by the record key of its field.
  struct Cell {
    const char* label;
    QWidget* control;
    const char* key;
  };
  // One entry per grid row, each with a left and a right half. The controls must exist by now
  // because the table copies their pointers.
  const Cell grid[][2] = {
      {{"Performance Mode:", perf_mode_, "PerfMode"}, {"File Sync Threads:", stream_count_, "StreamCount"}},
      {{"Dir Scan Mode:", scan_mode_, "ScanMode"}, {"Dir Scan Threads:", scan_threads_, "ScanThreads"}},
      {{"Memory Buffer:", buffer_size_, "BufferSize"}, {"Memory Alignment:", memory_alignment_, "MemoryAlignment"}},
      {{"Bit-Level Buffer:", bls_buffer_size_, "BlsBufferSize"},
       {"No-Buffering Size:", lf_copy_threshold_, "LFCopyThreshold"}},
      {{"Copy Retry Count:", retry_count_, "CopyRetryCount"}, {"Copy Retry Delay:", retry_delay_, "CopyRetryDelay"}},
      {{"Size Verify Count:", verify_count_, "SizeVerifyCount"},
       {"Size Verify Delay:", verify_delay_, "SizeVerifyDelay"}},
  };
  int row = 0;
  for (const auto& cells : grid) {
    for (int half = 0; half < 2; ++half) {
      QLabel* label = DRX_MakeLabel(this, cells[half].label);
      cells[half].control->setObjectName(QString::fromUtf8(cells[half].key));
      // Half 0 takes columns 0 and 1, half 1 columns 2 and 3: the label "File Sync Threads:" lands
      // in row 0, column 2, and its spin box in column 3.
      layout_->addWidget(label, row, half * 2);
      layout_->addWidget(cells[half].control, row, half * 2 + 1);
    }
    ++row;
  }
  layout_->setColumnStretch(1, 1);
  layout_->setColumnStretch(3, 1);
  // row is 6 here, one past the last filled row; this empty row takes the spare height and keeps
  // the controls together at the top.
  layout_->setRowStretch(row, 1);
}

int DRX_SyncCommandTabO::FillSyncCommand(DRX_SyncCommand* command) {
  if (command == nullptr) return 0;
  perf_mode_->SetValue(command->GetPerfMode());
  DRX_SetSpinValue(stream_count_, command->GetStreamCount());
  scan_mode_->SetValue(command->GetScanMode());
  DRX_SetSpinValue(scan_threads_, command->GetScanThreads());
  buffer_size_->SetValue(command->GetBufferSize());
  memory_alignment_->SetValue(command->GetMemoryAlignment());
  bls_buffer_size_->SetValue(command->GetBlsBufferSize());
  lf_copy_threshold_->SetValue(command->GetLFCopyThreshold());
  DRX_SetSpinValue(retry_count_, command->GetCopyRetryCount());
  DRX_SetSpinValue(retry_delay_, command->GetCopyRetryDelay());
  DRX_SetSpinValue(verify_count_, command->GetSizeVerifyCount());
  DRX_SetSpinValue(verify_delay_, command->GetSizeVerifyDelay());
  return 1;
}

int DRX_SyncCommandTabO::UpdateSyncCommand(DRX_SyncCommand* command) {
  if (command == nullptr) return 0;
  DRX_SettingBatch checked("DRX_SyncCommandTabO::UpdateSyncCommand");
  checked.Add("StreamCount", DRX_GetSpinValue(stream_count_), [command](u32 v) { return command->SetStreamCount(v); });
  // The command may hold a mode with no row in kScanModes; it is then skipped, so that saving the
  // page does not replace it.
  if (scan_mode_->IsRowValue()) {
    checked.Add("ScanMode", scan_mode_->GetValue(), [command](u32 v) { return command->SetScanMode(v); });
  }
  checked.Add("ScanThreads", DRX_GetSpinValue(scan_threads_), [command](u32 v) { return command->SetScanThreads(v); });
  const std::pair<DRX_CodedCombo*, std::pair<const char*, int (DRX_SyncCommand::*)(u32)>> buffers[] = {
      {buffer_size_, {"BufferSize", &DRX_SyncCommand::SetBufferSize}},
      {memory_alignment_, {"MemoryAlignment", &DRX_SyncCommand::SetMemoryAlignment}},
      {bls_buffer_size_, {"BlsBufferSize", &DRX_SyncCommand::SetBlsBufferSize}},
  };
  for (const auto& [combo, field] : buffers) {
    if (!combo->IsRowValue()) continue;
    // The setter is copied into the lambda, so the callback does not refer to the loop's bindings
    // when it runs.
    checked.Add(field.first, combo->GetValue(), [command, setter = field.second](u32 v) { return (command->*setter)(v); });
  }
  // The direct setters must stay below this line: on a refusal the page returns before the
  // performance mode, threshold, retry and verify values are set.
  if (!checked.Apply()) return 0;

  // The mode sets the file and block delays with it; a mode without a row keeps its delays.
  if (perf_mode_->IsRowValue()) command->SetPerfMode(perf_mode_->GetValue());
  // A threshold without a row stays as the command has it; the spin boxes below need no such test,
  // as they always hold a number.
  if (lf_copy_threshold_->IsRowValue()) command->SetLFCopyThreshold(lf_copy_threshold_->GetValue());
  command->SetCopyRetryCount(DRX_GetSpinValue(retry_count_));
  command->SetCopyRetryDelay(DRX_GetSpinValue(retry_delay_));
  command->SetSizeVerifyCount(DRX_GetSpinValue(verify_count_));
  command->SetSizeVerifyDelay(DRX_GetSpinValue(verify_delay_));
  return 1;
}
