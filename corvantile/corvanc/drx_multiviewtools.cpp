/*
 * Turns ready-made records into text on screen, in two shapes. The list views walk a constant
 * table once in the constructor to create their rows, and again on each update to write the
 * values, so a row's position in the table is its index in the list. The label views hold one
 * caption, value and statistics block and replace its texts on each update, or show a placeholder
 * when there is nothing to display. A derived label view has to hand its label to the base in its
 * constructor, because the base's later calls use it unchecked.
 */
#include "corvanc/drx_multiviewtools.h"

#include <QContextMenuEvent>
#include <QIcon>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QTreeWidgetItem>
#include <QVBoxLayout>

#include <cinttypes>
#include <cstdarg>
#include <vector>

#include "corvanc/drx_corvantilecln.h"
#include "libbase/drx_configobj.h"
#include "libbase/drx_report.h"
#include "libbase/drx_text.h"
#include "libbase/drx_time.h"
#include "libcore/command/keywords.h"
#include "libcore/command/synccommand.h"
#include "libkrl/krl_command.h"
#include "libkrlui/krl_uiservices.h"
#include "libkrlui/krl_widgets.h"

namespace drx_multiviewtools {

constexpr const char* kListStyle =
    "QTreeView { selection-color: black; selection-background-color: qlineargradient(x1: 0, y1: 0, x2: 0, y2: 1, "
    "stop: 0.0 #b0c8d8, stop: 0.06 #dae8f4, stop: 0.87 #dae8f4, stop: 1.0 #b0c8d8); }";
constexpr const char* kNoValue = "---";
// The same code as a label's initial one, and the one the space view uses when no monitor has a
// warning or an error.
constexpr u32 kNoValueCode = 7;

// Formats in two passes, the first only to learn the length. The measuring pass runs on a copy
// because vsnprintf uses up the va_list it is given, and the second pass still needs the
// arguments. An empty result and a format error both give an empty string.
std::string VFormat(const char* format, va_list args) {
  va_list copy;
  va_copy(copy, args);
  const int length = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (length <= 0) return std::string();
  // One byte more than the text, for the terminator that vsnprintf writes; the resize below cuts
  // it off again. For "abc" the length is 3, the buffer 4 and the result 3 characters.
  std::string text(static_cast<size_t>(length) + 1, '\0');
  std::vsnprintf(text.data(), text.size(), format, args);
  text.resize(static_cast<size_t>(length));
  return text;
}

// ---- the status view's rows: label, icon, counter of the server status ----
struct StatusRow {
  const char* label;
  const char* icon;
  // Key of the counter in the server status record, read as a u32.
  const char* field;
};
// The order here is the order on screen and the row index that UpdateStatus writes to, so rows can
// be added or moved in this table alone.
constexpr StatusRow kStatusRows[] = {
    {"File Sync Commands", ":/images/file_attr_16px.png", "CommandCount"},
    {"Scheduled Commands", ":/images/file_pending_16px.png", "ScheduledCommands"},
    {"Real-Time Commands", ":/images/file_sig_16px.png", "RealTimeCommands"},
    {"Running Commands", ":/images/file_process_16px.png", "RunningTasks"},
    {"Completed Commands", ":/images/file_ready_16px.png", "CompletedTasks"},
    {"Canceled Commands", ":/images/file_inf_16px.png", "CanceledTasks"},
    {"Failed Commands", ":/images/file_action_16px.png", "ErrorTasks"},
    {"Sync Errors", ":/images/file_action_16px.png", "SyncErrors"},
};

// ---- the command view's rows: label, icon, formatter (0: the row keeps its value) ----
DRX_SyncPair* FirstPair(DRX_SyncCommand* command) {
  // A command without pairs has no head item, and the callers get null.
  auto* item = command->GetPairList()->GetHead();
  return item != nullptr ? item->GetData() : nullptr;
}
// The date (or the time) of the last run's end; "NA" when it never ran.
int StopDateTime(DRX_SyncCommand* c, std::string* out, int time) {
  tagDRX_DATE date{};
  tagDRX_TIME clock{};
  char buffer[260] = "";
  // The stop time is tested first, then converted, and only then formatted, so neither formatter
  // sees an unfilled date or clock. A stop time of 0 or a failure in either step ends the chain
  // and gives "NA".
  const int ok = c->GetAbsStopTime() != 0 && DRX_ConvertAbsTime(c->GetAbsStopTime(), &date, &clock) &&
                 (time ? DRX_FormatTimeString(&clock, buffer, sizeof buffer)
                       : DRX_FormatDateString(&date, 0, "-", buffer, sizeof buffer));
  *out = ok ? buffer : "NA";
  return 1;
}
int YesNo(bool value, std::string* out) {
  *out = value ? "Yes" : "No";
  return 1;
}
// Formats one property of the first pair through the given function. Without a pair it returns 0
// and leaves the output untouched, which tells UpdateCommand not to write the row.
int PairText(DRX_SyncCommand* c, std::string* out, const char* (*text)(DRX_SyncPair*)) {
  DRX_SyncPair* pair = FirstPair(c);
  if (pair == nullptr) return 0;
  *out = text(pair);
  return 1;
}

struct CommandRow {
  const char* label;
  const char* icon;
  // Returns 1 when the string was set and 0 when the row has to stay as it is. The lambdas in the
  // table must not capture anything, as only then do they convert to this plain function pointer.
  int (*format)(DRX_SyncCommand*, std::string*);
};
constexpr const char* kCmdIcon = ":/images/file_attr_16px.png";
// The single-expression formatters use the comma operator: they assign the text and then yield 1.
// As with the status rows, the position in the table is the row index.
constexpr CommandRow kCommandRows[] = {
    {"Command Name", kCmdIcon, [](DRX_SyncCommand* c, std::string* o) { return (*o = c->GetName(), 1); }},
    {"Last Sync Date", kCmdIcon, [](DRX_SyncCommand* c, std::string* o) { return StopDateTime(c, o, 0); }},
    {"Last Sync Time", kCmdIcon, [](DRX_SyncCommand* c, std::string* o) { return StopDateTime(c, o, 1); }},
    {"Total File Count", kCmdIcon,
     [](DRX_SyncCommand* c, std::string* o) { return (*o = DRX_Format("%" PRIu64, c->GetTotalFiles()), 1); }},
    {"Total Disk Space", kCmdIcon,
     [](DRX_SyncCommand* c, std::string* o) { return (*o = DRX_FormatSize(c->GetTotalSpace()), 1); }},
    {"Sync File Count", kCmdIcon,
     [](DRX_SyncCommand* c, std::string* o) { return (*o = DRX_Format("%" PRIu32, c->GetSyncFiles()), 1); }},
    {"Sync Disk Space", kCmdIcon,
     [](DRX_SyncCommand* c, std::string* o) { return (*o = DRX_FormatSize(c->GetSyncSpace()), 1); }},
    {"Free Disk Space", kCmdIcon,
     [](DRX_SyncCommand* c, std::string* o) { return (*o = DRX_FormatSize(c->GetFreeDiskSpace()), 1); }},
    {"File Sync Errors", ":/images/file_action_16px.png",
     [](DRX_SyncCommand* c, std::string* o) { return (*o = DRX_Format("%" PRIu32, c->GetSyncErrors()), 1); }},
    {"Sync Process Time", kCmdIcon,
     [](DRX_SyncCommand* c, std::string* o) {
       // A process time of 0 is shown as "NA" rather than as a duration.
       return (*o = c->GetProcessTime() != 0 ? DRX_FormatTime(c->GetProcessTime()) : std::string("NA"), 1);
     }},
    {"Source Directory", kCmdIcon,
     [](DRX_SyncCommand* c, std::string* o) {
       return PairText(c, o, [](DRX_SyncPair* p) { return p->GetSource(); });
     }},
    {"Dest Directory", kCmdIcon,
     [](DRX_SyncCommand* c, std::string* o) { return PairText(c, o, [](DRX_SyncPair* p) { return p->GetDest(); }); }},
    {"File Sync Mode", kCmdIcon,
     [](DRX_SyncCommand* c, std::string* o) {
       return PairText(c, o, [](DRX_SyncPair* p) { return DRX_GetSyncModeDescr(p->GetSyncMode()); });
     }},
    {"Performance Mode", kCmdIcon,
     [](DRX_SyncCommand* c, std::string* o) { return (*o = DRX_GetPerfModeDescr(c->GetPerfMode()), 1); }},
    {"Sync With Preview", kCmdIcon, [](DRX_SyncCommand* c, std::string* o) { return YesNo(c->GetProcMode() == 0, o); }},
    {"Periodic Sync", kCmdIcon,
     [](DRX_SyncCommand* c, std::string* o) { return YesNo(c->GetTimeSync() != 0 || c->GetSchedSync() != 0, o); }},
    {"Real-Time Sync", kCmdIcon, [](DRX_SyncCommand* c, std::string* o) { return YesNo(c->GetEnableMonitor() != 0, o); }},
};

// ---- the disk view's modes: caption, the three counters (total, read, write), unit ----
struct DiskMode {
  const char* caption;
  // In the order total, read, write; DRX_MultiViewDisk::UpdateStatus picks them by position.
  const char* fields[3];
  // Decimals for all three figures: 12.34 appears as "12.3" with precision 1 and as "12" with
  // precision 0.
  int precision;
  const char* unit;
};
constexpr DiskMode kDiskModes[] = {
    {"Disk Activity Monitor", {"DiskAct", "ReadAct", "WriteAct"}, 1, "%"},
    {"Disk Trahsfer Rate", {"DiskRate", "ReadRate", "WriteRate"}, 1, "MB/Sec"},
    {"Disk IOPS Monitor", {"DiskIops", "ReadIops", "WriteIops"}, 0, "IOPS"},
};
// A mode beyond the table falls back to the first row instead of reading past the end: mode 2
// gives the IOPS row, mode 3 the activity row.
const DiskMode& DiskModeOf(u32 mode) { return kDiskModes[mode < std::size(kDiskModes) ? mode : 0]; }

}  // namespace drx_multiviewtools

// ---- data labels ----

DRX_ViewDataLabel::DRX_ViewDataLabel(QWidget* parent, const char* caption) : QFrame(parent) {
  // The three lines and the layout are children of this frame, so Qt deletes them with it.
  setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(8, 4, 8, 4);
  layout->setSpacing(2);
  caption_ = new QLabel(QString::fromUtf8(caption), this);
  caption_->setTextFormat(Qt::PlainText);
  // font() gives a copy to work on; the change shows only once it is set back with setFont.
  QFont bold = caption_->font();
  bold.setBold(true);
  caption_->setFont(bold);
  value_ = new DRX_DataLabelEx(this);
  QFont big = value_->font();
  // Relative to the label's own font size, so the value line keeps its distance from the other two
  // when the application font changes.
  big.setPointSize(big.pointSize() + 7);
  big.setBold(true);
  value_->setFont(big);
  stats_ = new DRX_DataLabelStats(this);
  // The pane may be narrower than the statistics: they wrap rather than clip.
  stats_->setWordWrap(true);
  caption_->setWordWrap(true);
  layout->addWidget(caption_);
  layout->addWidget(value_);
  layout->addWidget(stats_);
  // Takes up the spare height, which keeps the three lines together at the top of a tall pane.
  layout->addStretch(1);
}

// The arguments cannot be passed on to another variadic function as they are, so the text is
// finished here.
void DRX_ViewDataLabel::SetValueString(u32 code, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const std::string text = drx_multiviewtools::VFormat(format, args);
  va_end(args);
  code_ = code;
  // The finished text goes through "%s": values such as "12.3 %" contain a percent sign that would
  // otherwise be read as a format.
  value_->SetValueString(code, "%s", text.c_str());
}

// Works as SetValueString does, but the statistics line has no status code.
void DRX_ViewDataLabel::SetStatsString(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const std::string text = drx_multiviewtools::VFormat(format, args);
  va_end(args);
  stats_->SetStatsString("%s", text.c_str());
}

QString DRX_ViewDataLabel::GetCaption() const { return caption_->text(); }
QString DRX_ViewDataLabel::GetValue() const { return value_->text(); }
QString DRX_ViewDataLabel::GetStats() const { return stats_->text(); }

// The empty body matters: QWidget's own handler would ignore the event and Qt would pass it on to
// the parent widget. Here it stays accepted and ends at the label.
void DRX_SystemStatusLabel::mouseDoubleClickEvent(QMouseEvent*) {}
void DRX_SystemStatusLabel::contextMenuEvent(QContextMenuEvent*) {}

// The view is both the Qt parent, which owns the label, and the receiver of its mouse and menu
// events.
DRX_DiskSpaceLabel::DRX_DiskSpaceLabel(DRX_MultiViewSpace* view, const char* caption)
    : DRX_ViewDataLabel(view, caption), view_(view) {}

void DRX_DiskSpaceLabel::mouseDoubleClickEvent(QMouseEvent*) { view_->ViewMonitors(); }
void DRX_DiskSpaceLabel::contextMenuEvent(QContextMenuEvent* event) { view_->ShowContextMenu(event); }

// ---- list views ----

DRX_MultiViewList::DRX_MultiViewList(DRX_MultiView* pane) : DRX_MultiViewTool(pane) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  list_ = new DRX_StatusList(this);
  list_->setStyleSheet(QString::fromUtf8(drx_multiviewtools::kListStyle));
  list_->setHeaderHidden(true);
  layout->addWidget(list_, 1);
}

// Appends at the end, so the order of calls in the derived constructors fixes the indexes used by
// SetValue and GetValue. The icon goes into column 0, while the value is read and written in
// column 2.
void DRX_MultiViewList::AddRow(const char* icon, const char* label, const char* value) {
  QTreeWidgetItem* item = list_->AddRow(0, label, value);
  item->setIcon(0, QIcon(QString::fromUtf8(icon)));
}

// Only the values are overwritten; rows, icons and labels stay, so the indexes hold for the next
// update.
int DRX_MultiViewList::ClearList() {
  for (int i = 0; i < list_->topLevelItemCount(); ++i) SetValue(i, "-");
  return 1;
}

// topLevelItem gives null for an index out of range, which becomes an empty string here and a
// skipped write in SetValue.
QString DRX_MultiViewList::GetValue(int index) const {
  QTreeWidgetItem* item = list_->topLevelItem(index);
  return item != nullptr ? item->text(2) : QString();
}

void DRX_MultiViewList::SetValue(int index, const std::string& value) {
  QTreeWidgetItem* item = list_->topLevelItem(index);
  if (item != nullptr) item->setText(2, QString::fromUtf8(value.data(), static_cast<int>(value.size())));
}

// Creates the rows in table order with empty values; UpdateStatus later walks the same table to
// fill them.
DRX_MultiViewStatus::DRX_MultiViewStatus(DRX_MultiView* pane) : DRX_MultiViewList(pane) {
  for (const auto& row : drx_multiviewtools::kStatusRows) AddRow(row.icon, row.label, "");
}

int DRX_MultiViewStatus::UpdateStatus(DRX_ConfigObj* serverStatus) {
  int index = 0;
  for (const auto& row : drx_multiviewtools::kStatusRows) {
    SetValue(index++, DRX_Format("%" PRIu32, DRX_ViewField<u32>(serverStatus, row.field, 0)));
  }
  return 1;
}

DRX_MultiViewCommand::DRX_MultiViewCommand(DRX_MultiView* pane) : DRX_MultiViewList(pane) {
  for (const auto& row : drx_multiviewtools::kCommandRows) AddRow(row.icon, row.label, "-");
}

int DRX_MultiViewCommand::UpdateCommand(DRX_SyncCommand* command) {
  // Without a command the last one shown stays on screen, and the call still counts as done.
  if (command == nullptr) return 1;
  int index = 0;
  for (const auto& row : drx_multiviewtools::kCommandRows) {
    std::string value;
    if (row.format(command, &value)) SetValue(index, value);
    // Advances for a skipped row too, so the rows after it do not shift. For a command without
    // pairs, rows 10 to 12 keep their values and row 13 still receives the performance mode.
    ++index;
  }
  return 1;
}

// ---- label views ----

DRX_MultiViewLabel::DRX_MultiViewLabel(DRX_MultiView* pane) : DRX_MultiViewTool(pane) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
}

// Has to be called by the derived constructor before any update or ClearView, since ShowNoValue
// uses the label without a check. The cast holds because the constructor above installed a
// QVBoxLayout.
void DRX_MultiViewLabel::SetLabel(DRX_ViewDataLabel* label) {
  label_ = label;
  static_cast<QVBoxLayout*>(layout())->addWidget(label_, 1);
}

void DRX_MultiViewLabel::ShowNoValue(const char* stats) {
  label_->SetValueString(drx_multiviewtools::kNoValueCode, "%s", drx_multiviewtools::kNoValue);
  label_->SetStatsString("%s", stats);
}

int DRX_MultiViewLabel::ClearView() {
  ShowNoValue("Disconnected");
  return 1;
}

DRX_MultiViewSystem::DRX_MultiViewSystem(DRX_MultiView* pane) : DRX_MultiViewLabel(pane) {
  SetLabel(new DRX_SystemStatusLabel(this, "System Status"));
}

int DRX_MultiViewSystem::UpdateStatus(DRX_ConfigObj* serverStatus) {
  u32 sysStatus = 0;
  // A record without "SysStatus" is treated like no record at all: the placeholder is shown
  // instead of zeros that would look like real figures.
  if (serverStatus == nullptr || !serverStatus->GetField("SysStatus", &sysStatus)) {
    ShowNoValue("Loading, Please Wait ...");
    return 1;
  }
  // The status value itself becomes the code of the value line. The percent sign is passed as a
  // character argument, not written into the format.
  GetLabel()->SetValueString(sysStatus, "CPU  %.1f %c", DRX_ViewField<double>(serverStatus, "CpuUsage", 0), '%');
  GetLabel()->SetStatsString("Memory Usage: %.1f %c   Free: %.1f MB", DRX_ViewField<double>(serverStatus, "MemUsage", 0),
                             '%', DRX_ViewField<double>(serverStatus, "MemFree", 0));
  return 1;
}

DRX_MultiViewDisk::DRX_MultiViewDisk(DRX_MultiView* pane, u32 mode) : DRX_MultiViewLabel(pane), mode_(mode) {
  SetLabel(new DRX_DiskStatusLabel(this, drx_multiviewtools::DiskModeOf(mode).caption));
}

int DRX_MultiViewDisk::UpdateStatus(DRX_ConfigObj* serverStatus) {
  u32 sysStatus = 0;
  // Here "SysStatus" only proves that the record is filled; its value is not used, and the disk
  // figures are shown with code 0.
  if (serverStatus == nullptr || !serverStatus->GetField("SysStatus", &sysStatus)) {
    ShowNoValue("Loading, Please Wait ...");
    return 1;
  }
  const auto& mode = drx_multiviewtools::DiskModeOf(mode_);
  const double total = DRX_ViewField<double>(serverStatus, mode.fields[0], 0);
  const double read = DRX_ViewField<double>(serverStatus, mode.fields[1], 0);
  const double write = DRX_ViewField<double>(serverStatus, mode.fields[2], 0);
  // Each "%.*f" takes two arguments, the precision first and then the number, so their order in
  // the call must be kept.
  GetLabel()->SetStatsString("Read: %.*f %s   Write: %.*f %s", mode.precision, read, mode.unit, mode.precision, write,
                             mode.unit);
  GetLabel()->SetValueString(0, "%.*f %s", mode.precision, total, mode.unit);
  return 1;
}

DRX_MultiViewSpace::DRX_MultiViewSpace(DRX_MultiView* pane) : DRX_MultiViewLabel(pane) {
  SetLabel(new DRX_DiskSpaceLabel(this, "Free Disk Space"));
}

int DRX_MultiViewSpace::UpdateMonitors(DRX_ConfigObj*, DRX_ConfigObj* monitorsStatus) {
  // Without a record the label keeps its last figures, and the 0 tells the caller that nothing was
  // updated.
  if (monitorsStatus == nullptr) return 0;
  u32 count = 0;
  u32 warnings = 0;
  u32 errors = 0;
  u64 total = 0;
  u64 free = 0;
  for (DRX_Field* field = monitorsStatus->GetHead(); field != nullptr; field = field->GetNext()) {
    // Each nested record is one monitor; plain fields beside them are passed over.
    if (!field->IsRecord()) continue;
    auto* monitor = static_cast<DRX_ConfigObj*>(field);
    int enabled = 0;
    // A monitor without the field counts as disabled. Disabled ones add nothing to the sums, nor
    // do their warnings or errors affect the code.
    if (!monitor->GetField("Enabled", &enabled) || enabled == 0) continue;
    const u32 repStatus = DRX_ViewField<u32>(monitor, "RepStatus", 0);
    total += DRX_ViewField<u64>(monitor, "Total", 0);
    free += DRX_ViewField<u64>(monitor, "Free", 0);
    ++count;
    if (repStatus == 4) ++warnings;
    if (repStatus == 5) ++errors;
  }
  // The test of the total also protects the division below, as enabled monitors may not have
  // reported any size yet.
  if (count == 0 || total == 0) {
    ShowNoValue("No Active Disk Space Monitors");
    return 1;
  }
  // One error outweighs any number of warnings: 3 warnings and 1 error give 5, warnings alone give
  // 4.
  const u32 code = errors != 0 ? 5 : warnings != 0 ? 4 : 7;
  GetLabel()->SetValueString(code, "%s", DRX_FormatSize(free).c_str());
  // The share is taken over the sums and is not an average of the monitors' shares: 10 of 100 free
  // and 90 of 300 free give 100 of 400, shown as 25.0.
  GetLabel()->SetStatsString("Total: %s - Free: %.1f %c", DRX_FormatSize(total).c_str(),
                             static_cast<double>(free) * 100.0 / static_cast<double>(total), '%');
  return 1;
}

void DRX_MultiViewSpace::ShowContextMenu(QContextMenuEvent* event) {
  QMenu menu(this);
  QAction* action = menu.addAction(QIcon(QStringLiteral(":/images/chart_16px.png")),
                                   QStringLiteral("View Disk Space Monitors ..."));
  connect(action, &QAction::triggered, this, &DRX_MultiViewSpace::ViewMonitors);
  // Without an event the menu is placed at the point (0, 0). It lives on the stack, so it and its
  // action end with this call.
  KRL_GetUiServices()->ExecMenu(&menu, event != nullptr ? event->globalPos() : QPoint());
}

void DRX_MultiViewSpace::ViewMonitors() {
  // Without an owner window the request is dropped.
  DRX_CorvantileCln* owner = GetOwner();
  if (owner != nullptr) owner->ManageSpaceMonitors();
}
