// The disk-space watching thread: measuring with statvfs, the monitors' status and trend,
// and the actions (status, mail, command, repeats) carried out outside the list's lock.

#include "libkrl/krl_spacemonctrl.h"


#include <cerrno>
#include <cinttypes>
#include <cstring>
#include <iterator>
#include <set>
#include <sstream>
#include <vector>

#include "libbase/drx_errors.h"
#include "libbase/drx_fileops.h"
#include "libbase/drx_process.h"
#include "libbase/drx_report.h"
#include "libbase/drx_stringlist.h"
#include "libbase/drx_text.h"
#include "libbase/drx_time.h"
#include "libkrl/krl_spacemon.h"

namespace {

// Turns a monitor's frequency in seconds into the unit of the `now` times: 60 seconds are
// 600000000 ticks.
constexpr u64 kTicksPerSecond = 10000000ull;  // 100-ns units
// Also bounds how long a stop request can go unnoticed while a command runs.
constexpr u32 kCommandPoll = 50;               // ms between looks at a running command

// Indexed by the condition type, so the order must follow the DRX_SPACEMON_COND_ values; the
// assertion below catches a wrong number of texts but not a wrong order.
constexpr const char* kConditionTexts[] = {"Free space below", "Free space above", "Used space above",
                                           "Used space below"};
static_assert(std::size(kConditionTexts) == DRX_SPACEMON_COND_USED_BELOW + 1);
constexpr const char* kUnitTexts[] = {"bytes", "KB", "MB", "GB", "TB", "%"};
static_assert(std::size(kUnitTexts) == DRX_SPACEMON_UNIT_PERCENT + 1);

// "Free space below 10 %": the action's own status text, else its condition in words.
std::string ActionText(const DRX_SpaceMonAction* action) {
  if (action->GetRepStatusString()[0] != '\0') return action->GetRepStatusString();
  const u32 type = action->GetConditionType(), units = action->GetConditionUnits();
  // Type and units are range-checked because the action's setters take any number; an unknown one
  // gets a neutral word instead of reading past the table.
  return DRX_Format("%s %" PRIu32 " %s", type < std::size(kConditionTexts) ? kConditionTexts[type] : "Condition",
                    action->GetConditionValue(), units < std::size(kUnitTexts) ? kUnitTexts[units] : "units");
}

// How serious a report status is: error over warning over ready over anything else.
int Severity(u32 repStatus) {
  // Ranks instead of comparing the raw numbers, so that an unlisted status with a high number
  // cannot outrank an error.
  switch (repStatus) {
    case DRX_SPACEMON_REP_ERROR: return 3;
    case DRX_SPACEMON_REP_WARNING: return 2;
    case DRX_SPACEMON_REP_READY: return 1;
    default: return 0;
  }
}

std::string Figures(u64 total, u64 free, double percent) {
  return DRX_Format("Free %s of %s (%s)", DRX_FormatSize(free).c_str(), DRX_FormatSize(total).c_str(),
                    DRX_FormatPercent(percent).c_str());
}

// Splits at white space only and knows no quoting: an argument written as "a b" becomes two words,
// each keeping its quote mark.
std::vector<std::string> SplitAtBlanks(const std::string& text) {
  std::vector<std::string> words;
  std::istringstream in(text);
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

}  // namespace

// What one round asks for beyond the status: filled under the list's lock, carried out after.
struct DRX_SpaceMonCtrl::Work {
  // Holds copies of the texts, not pointers to the action, because the action may be changed or
  // deleted once the list's lock is released.
  struct Mail {
    std::string address, subject;
    DRX_StringList body;
  };
  struct Command {
    u32 type;
    // `monitor` is the path of the monitor, kept for the failure report.
    std::string text, monitor;
  };
  std::vector<std::unique_ptr<Mail>> mails;
  std::vector<Command> commands;
};

DRX_SpaceMonCtrl::DRX_SpaceMonCtrl(KRL_Config* config, KRL_ConfigUser* userConfig, DRX_SpaceMonList* monitors)
    : DRX_ThreadObj(0), config_(config), user_config_(userConfig), monitors_(monitors) {}

DRX_SpaceMonCtrl::~DRX_SpaceMonCtrl() { StopAll(); }

int DRX_SpaceMonCtrl::StartProcess(int measureAtOnce, u32 sendEmail, u32 runCommands) {
  if (monitors_ == nullptr) return 0;
  // The old thread is stopped before the options, the schedule and the ready event are set up for
  // the new one.
  StopAll();
  measure_at_once_.store(measureAtOnce != 0);
  send_email_.store(sendEmail);
  run_commands_.store(runCommands);
  {
    DRX_MutexLock hold(*monitors_->GetMutex());
    // The schedule is guarded by the list's mutex, as in Plan. Emptying it makes the first round
    // count each interval from this start.
    next_due_.clear();
  }
  monitors_->GetReady()->Reset();
  u32 error = DRX_ERR_NONE;
  if (!Lock(&error)) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_SpaceMonCtrl::StartProcess: Cannot start the space monitors (ERR:%lu)",
                 static_cast<unsigned long>(error));
    return 0;
  }
  return 1;
}

int DRX_SpaceMonCtrl::StopAll() {
  Unlock(__FILE__);
  return 1;
}

u32 DRX_SpaceMonCtrl::ThreadFunc() {
  bool first = true;
  do {
    Work work;
    // The first round either measures every enabled monitor or only gives each its first due time;
    // later rounds take what is due.
    const Round round = !first ? Round::kDue : measure_at_once_.load() ? Round::kAll : Round::kSchedule;
    Evaluate(DRX_GetAbsTime(), round, &work);
    Carry(&work, GetStopEvent());
    // Raised after the first round including its mails and commands, and also when that round only
    // made the schedule.
    if (first) monitors_->GetReady()->Set();
    // The wait comes after the round, so at least one round runs per start. Anything but a
    // time-out ends the loop, and the tick is read anew each turn, so a changed value counts from
    // the next wait.
    first = false;
  } while (GetStopEvent()->Wait(tick_ms_.load()) == DRX_WAIT_TIMEOUT);
  return 0;
}

// Measures in the caller's thread whatever the schedule says, though disabled monitors are still
// left out. There is no stop event here, so a running command is cut short only by its time-out.
void DRX_SpaceMonCtrl::MeasureAll(u64 now) {
  Work work;
  Evaluate(now, Round::kAll, &work);
  Carry(&work, nullptr);
}

// Gives 0 and leaves the outputs alone when the monitor has no successful measurement yet or was
// dropped from the list. Both outputs are optional; the text is copied under the lock.
int DRX_SpaceMonCtrl::GetTrend(u32 monitorId, u32* statusCode, std::string* text) {
  DRX_MutexLock hold(trend_mutex_);
  auto found = trends_.find(monitorId);
  if (found == trends_.end()) return 0;
  if (statusCode != nullptr) *statusCode = found->second->GetStatusCode();
  if (text != nullptr) *text = found->second->GetTrendString();
  return 1;
}

// One path to measure: planned under the list's lock, measured without it (statvfs on a
// network path may take long), applied under the lock again.
struct DRX_SpaceMonCtrl::Measurement {
  u32 id = 0;
  std::string path;
  int error = 0;  // errno of statvfs; 0 when measured
  u64 total = 0, free = 0;
  bool read_only = false;
};

void DRX_SpaceMonCtrl::Evaluate(u64 now, Round round, Work* work) {
  std::vector<Measurement> due = Plan(now, round);
  for (Measurement& m : due) {
    int readOnly = 0;
    // A failed path stays in `due` with its error number, so that Apply can count the error.
    if (!DRX_GetVolumeSpace(m.path.c_str(), &m.total, &m.free, &readOnly, &m.error)) continue;
    m.read_only = readOnly != 0;
  }
  Apply(now, due, work);
}

std::vector<DRX_SpaceMonCtrl::Measurement> DRX_SpaceMonCtrl::Plan(u64 now, Round round) {
  DRX_MutexLock hold(*monitors_->GetMutex());
  std::vector<Measurement> due;
  bool changed = false;
  std::set<u32> seen;
  for (auto* item = monitors_->GetHead(); item != nullptr; item = item->GetNext()) {
    DRX_SpaceMon* monitor = item->GetData();
    const u32 id = monitor->GetMonitorId();
    seen.insert(id);
    if (!monitor->IsEnabled()) {
      // Re-enabled later, it is measured at once and its actions fire anew.
      next_due_.erase(id);
      // Raises the status number only on the round that turns the monitor idle, not on each later
      // round.
      changed |= monitor->GetStatus() != DRX_SPACEMON_STATUS_IDLE;
      monitor->SetStatus(DRX_SPACEMON_STATUS_IDLE);
      for (auto* a = monitor->GetActionList()->GetHead(); a != nullptr; a = a->GetNext()) a->GetData()->SetTriggered(0);
      continue;
    }
    // A frequency of 0 counts as 1 second. The product needs 64 bits: 430 seconds are already
    // 4300000000 ticks.
    const u64 interval = static_cast<u64>(monitor->GetFrequency() == 0 ? 1 : monitor->GetFrequency()) * kTicksPerSecond;
    auto next = next_due_.find(id);
    const bool unscheduled = next == next_due_.end();
    // In a due round a monitor without an entry, newly added or just re-enabled, falls through and
    // is measured at once. The schedule round measures nothing and only fills in missing due
    // times.
    if (round == Round::kSchedule || (round == Round::kDue && !unscheduled && now < next->second)) {
      if (unscheduled) next_due_[id] = now + interval;
      continue;
    }
    // Counted from this round, not from the old due time, so a late round causes no burst of
    // catch-up measurements. A failed measurement waits a full interval too.
    next_due_[id] = now + interval;
    Measurement m;
    m.id = id;
    m.path = monitor->GetPath();
    due.push_back(std::move(m));
  }
  // Drops due times of monitors no longer in the list, so that a later monitor with the same id
  // does not inherit them.
  for (auto it = next_due_.begin(); it != next_due_.end();) it = seen.count(it->first) ? std::next(it) : next_due_.erase(it);
  {
    // The trend mutex is taken inside the list's mutex, here and in ApplyFigures. Code holding the
    // trend mutex must not ask for the list's mutex, or the two could deadlock.
    DRX_MutexLock trends(trend_mutex_);
    for (auto it = trends_.begin(); it != trends_.end();) it = seen.count(it->first) ? std::next(it) : trends_.erase(it);
  }
  if (changed) monitors_->UpdateMonitorsStatus();
  return due;
}

void DRX_SpaceMonCtrl::Apply(u64 now, const std::vector<Measurement>& measured, Work* work) {
  DRX_MutexLock hold(*monitors_->GetMutex());
  bool changed = false;
  for (const Measurement& m : measured) {
    DRX_SpaceMon* monitor = nullptr;
    // A monitor deleted, disabled or pointed elsewhere meanwhile keeps what it has.
    if (!monitors_->GetMonitor(m.id, &monitor) || !monitor->IsEnabled() || m.path != monitor->GetPath()) continue;
    const u32 statusBefore = monitor->GetStatus(), repBefore = monitor->GetRepStatus();
    if (m.error != 0) {
      monitor->AddError();
      monitor->SetStatus(DRX_SPACEMON_STATUS_ERROR);
      monitor->SetRepStatus(DRX_SPACEMON_REP_ERROR);
      monitor->SetStatusString(DRX_Format("Cannot measure %s - %s", m.path.c_str(), std::strerror(m.error)).c_str());
      // The error just added counts, and a success sets the count back to 0: with a maximum of 10,
      // the tenth failure in a row disables the monitor. Its report status and text stay those of
      // the error.
      if (monitor->GetAutoDisable() && monitor->GetErrorCount() >= monitor->GetMaxErrorCount()) {
        monitor->SetEnabled(0);
        monitor->SetStatus(DRX_SPACEMON_STATUS_IDLE);
        DRX_Report()(DRX_LEVEL_WARNING, "DRX_SpaceMonCtrl: monitor of %s disabled after %" PRIu32 " errors",
                     m.path.c_str(), monitor->GetErrorCount());
      }
    } else {
      ApplyFigures(monitor, m, now, work);
    }
    // New figures alone do not raise the status number; only a changed status or report status
    // does.
    changed |= statusBefore != monitor->GetStatus() || repBefore != monitor->GetRepStatus();
  }
  if (changed) monitors_->UpdateMonitorsStatus();
}

void DRX_SpaceMonCtrl::ApplyFigures(DRX_SpaceMon* monitor, const Measurement& m, u64 now, Work* work) {
  const u64 total = m.total, free = m.free;
  // A disk of total 0 gives 0 percent instead of a division by zero.
  const double percent = total != 0 ? static_cast<double>(free) * 100.0 / static_cast<double>(total) : 0.0;
  monitor->SetTotalDiskSpace(total);
  monitor->SetFreeDiskSpace(free);
  monitor->SetFreeSpacePercent(percent);
  monitor->SetUpdateTime(now);
  monitor->SetErrorCount(0);
  monitor->SetReadOnly(m.read_only);
  monitor->SetStatus(DRX_SPACEMON_STATUS_MEASURED);
  {
    DRX_MutexLock trends(trend_mutex_);
    auto& trend = trends_[m.id];
    if (!trend) trend = std::make_unique<KRL_ValueTrend>();
    trend->AddValue(free, now);
  }

  const bool mails = send_email_.load() != 0, commands = run_commands_.load() != 0;
  // Starts at ready with the plain figures; the actions below can only make it more serious.
  u32 rep = DRX_SPACEMON_REP_READY;
  std::string text = Figures(total, free, percent);
  for (auto* a = monitor->GetActionList()->GetHead(); a != nullptr; a = a->GetNext()) {
    DRX_SpaceMonAction* action = a->GetData();
    if (!action->IsConditionMet(total, free)) {
      // Rearms the action. With "free below 10 %", 9 % fires, 8 % stays quiet, 12 % rearms, and
      // the next 9 % fires again.
      action->SetTriggered(0);
      continue;
    }
    bool fire = false;
    if (!action->IsTriggered()) {
      action->SetTriggered(1);
      // While the condition goes on holding, the action fires again only when repeats are on and
      // the interval since its last firing has passed. An interval of 0, as from unknown units,
      // never repeats.
      fire = true;
    } else if (action->GetRepeatAction() && action->GetRepeatInterval() != 0 &&
               now - action->GetTriggerTime() >= action->GetRepeatInterval()) {
      fire = true;
    }
    const std::string actionText = ActionText(action);
    // Every action whose condition holds counts here, whether or not it fires this round. The
    // comparison is strict, so among equally serious actions the first in the list gives the text.
    if (Severity(action->GetRepStatus()) > Severity(rep)) {
      rep = action->GetRepStatus();
      text = actionText + " - " + Figures(total, free, percent);
    }
    if (!fire) continue;
    action->SetTriggerTime(now);
    // Counted before the mail is built, so "Times triggered" includes this firing.
    action->AddTrigger();
    if (mails && action->GetSendEmail() && action->GetEmailAddress()[0] != '\0') {
      auto mail = std::make_unique<Work::Mail>();
      mail->address = action->GetEmailAddress();
      mail->subject = DRX_Format("Disk Space Monitor: %s - %s", m.path.c_str(), actionText.c_str());
      mail->body.AddStringEx("Disk space monitor: %s", m.path.c_str());
      mail->body.AddStringEx("Condition: %s", actionText.c_str());
      mail->body.AddStringEx("Total space: %s", DRX_FormatSize(total).c_str());
      mail->body.AddStringEx("Free space: %s (%s)", DRX_FormatSize(free).c_str(), DRX_FormatPercent(percent).c_str());
      mail->body.AddStringEx("Times triggered: %" PRIu32, action->GetTriggerCount());
      work->mails.push_back(std::move(mail));
    }
    if (commands && action->GetExecuteCommand() && action->GetCommandName()[0] != '\0') {
      work->commands.push_back({action->GetCommandType(), action->GetCommandName(), m.path});
    }
  }
  monitor->SetRepStatus(rep);
  monitor->SetStatusString(text.c_str());
}

void DRX_SpaceMonCtrl::Carry(Work* work, DRX_Event* stop) {
  DRX_SpaceMonMailer* mailer = mailer_.load();
  for (const auto& mail : work->mails) {
    // A mail that cannot be sent is reported and dropped; the action stays triggered, so nothing
    // tries again until it next fires.
    if (mailer == nullptr || !mailer->SendSpaceMonMail(mail->address.c_str(), mail->subject.c_str(), &mail->body)) {
      DRX_Report()(DRX_LEVEL_ERROR, "DRX_SpaceMonCtrl: Cannot send the space monitor mail to %s - %s",
                   mail->address.c_str(), mailer == nullptr ? "no mail service" : "refused");
    }
  }
  // Commands run one after another in this thread, so a slow one delays the next round by up to
  // its time-out.
  for (const Work::Command& command : work->commands) {
    std::string failure;
    if (!RunCommand(command.type, command.text, stop, &failure)) {
      DRX_Report()(DRX_LEVEL_ERROR, "DRX_SpaceMonCtrl: Command of the monitor of %s failed - %s: %s",
                   command.monitor.c_str(), command.text.c_str(), failure.c_str());
    }
  }
}

int DRX_SpaceMonCtrl::RunCommand(u32 type, const std::string& command, DRX_Event* stop, std::string* failure) {
  DRX_Process process;
  u32 error = DRX_ERR_NONE;
  // A shell command is passed on as one line; every other type is split into words and started
  // from the argument list.
  const int started = type == DRX_SPACEMON_COMMAND_SHELL
                          ? process.Start(command.c_str(), nullptr, DRX_PROCESS_QUIET, &error)
                          : process.StartArgv(SplitAtBlanks(command), nullptr, DRX_PROCESS_QUIET, &error);
  if (!started) {
    *failure = "cannot start - " + DRX_GetErrorText(error);
    return 0;
  }
  const u32 timeout = command_timeout_.load();
  // `waited` adds up poll steps, not clock time, and is checked after each wait: a time-out of 120
  // ms ends the command after four waits, about 200 ms.
  for (u32 waited = 0; process.Wait(kCommandPoll, kCommandPoll / 5) != DRX_WAIT_SIGNALED; waited += kCommandPoll) {
    if (waited >= timeout || (stop != nullptr && stop->Wait(0) != DRX_WAIT_TIMEOUT)) {
      process.Terminate();
      *failure = waited >= timeout ? "ended after its time-out" : "ended by the stop of the monitors";
      return 0;
    }
  }
  u32 exitCode = 0;
  process.GetExitCode(&exitCode);
  // A command that ran but returned a non-zero exit code counts as failed, too.
  if (exitCode != 0) {
    *failure = DRX_Format("exit code %" PRIu32, exitCode);
    return 0;
  }
  return 1;
}
