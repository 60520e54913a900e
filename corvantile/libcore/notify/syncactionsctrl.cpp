// The notification controller: the four requests share Begin (e-mail on, controller active,
// action made) and Queue (texts checked, appended and pushed under the list's lock); the
// thread takes action ids from the queue and sends each through Deliver.

#include "libcore/notify/syncactionsctrl.h"

#include <cinttypes>
#include <cstring>
#include <mutex>
#include <new>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "libbase/drx_path.h"
#include "libbase/drx_privatedir.h"
#include "libbase/drx_report.h"
#include "libbase/drx_smtp.h"
#include "libbase/drx_stringlist.h"
#include "libbase/drx_system.h"
#include "libbase/drx_text.h"
#include "libbase/drx_time.h"
#include "libcore/command/synccommand.h"
#include "libcore/config/syncconfiguser.h"
#include "libcore/history/history.h"
#include "libcore/history/historycmd.h"
#include "libcore/notify/mailaccount.h"
#include "libcore/notify/syncsummary.h"
#include "libkrl/krl_config.h"

namespace {

// Deliver reports this hint after a failed connection and after a refused message alike, since
// wrong account settings can cause either.
constexpr const char* kVerifySettings = "Please, open the options dialog and verify e-mail account settings.";
constexpr const char* kOverflow = "Action queue overflow";

// A null text counts as having no line break, because strpbrk must not be given a null pointer. A
// single CR or a single LF is enough for 1.
int HasLineBreak(const char* text) { return text != nullptr && std::strpbrk(text, "\r\n") != nullptr; }

int HasFlag(const DRX_EmailOptions* options, u32 flag) { return (options->GetFlags() & flag) != 0 ? 1 : 0; }

// How a status report is mailed in each format it can be sent in: HTML, text and JSON as the
// message body (JSON as application/json); PDF and XLSX as an attachment beside an HTML body
// with the history of all commands.
struct StatusReportKind {
  // The format number doubles as a bit position in StatusReportFormats, so it must stay below 32.
  u32 format;
  u32 body;         // the body's format
  bool attachment;  // the report travels as a file
};
// Both sides of a status report depend on this table: SendStatusReport accepts the formats listed
// here, and DoSendStatusReport looks up here how to mail them. A new row therefore enables a
// format in both places at once.
constexpr StatusReportKind kStatusReportKinds[] = {
    {DRX_REPORT_FORMAT_HTML, DRX_NOTIFY_FORMAT_HTML, false}, {DRX_REPORT_FORMAT_TEXT, DRX_NOTIFY_FORMAT_TEXT, false},
    {DRX_REPORT_FORMAT_JSON, DRX_REPORT_FORMAT_JSON, false}, {DRX_REPORT_FORMAT_PDF, DRX_NOTIFY_FORMAT_HTML, true},
    {DRX_REPORT_FORMAT_XLSX, DRX_NOTIFY_FORMAT_HTML, true},
};

// The supported-formats mask of the status report kinds.
constexpr u32 StatusReportFormats() {
  u32 mask = 0;
  // Sets one bit for each row: a format numbered 3 would add 1 << 3 = 8 to the mask.
  for (const StatusReportKind& kind : kStatusReportKinds) mask |= 1u << kind.format;
  return mask;
}

// Null means that no row has the format. The result points into the static table, so it stays
// valid and must not be freed.
const StatusReportKind* FindStatusReportKind(u32 format) {
  for (const StatusReportKind& kind : kStatusReportKinds) {
    if (kind.format == format) return &kind;
  }
  return nullptr;
}

// Gives the action's own options the body format that will be written (HTML for a format no
// body supports, with the one warning).
void SetBodyFormat(DRX_EmailOptions* options, const char* where) {
  // The resolved format is written back into the action's own options, so Deliver later reads a
  // format that a body can have and the warning is not repeated on the thread. The mask is widened
  // before SetFormat because SetFormat can refuse a format that the mask lacks.
  const u32 format = DRX_ResolveBodyFormat(options->GetFormat(), where);
  options->SetSupportedFormats(options->GetSupportedFormats() | (1u << format));
  options->SetFormat(format);
}

// The subject of a run's notification without a subject of its own: "Corvantile
// Notification: <name> - <status>". A name too long for the subject's field is cut on a
// character boundary so that the status still fits.
std::string RunSubject(const std::string& name, const char* status) {
  constexpr std::string_view kPrefix = "Corvantile Notification: ";
  const std::string tail = std::string(" - ") + (status != nullptr ? status : "");
  // One byte of the field is kept for the terminating zero.
  const size_t room = DRX_MAX_NAME - 1;
  // The second test covers a status so long that no byte is left for the name. It also keeps the
  // subtraction below from wrapping, since the sizes are unsigned: past this point at least one
  // byte remains for the name.
  if (kPrefix.size() + name.size() + tail.size() <= room || kPrefix.size() + tail.size() >= room) {
    return std::string(kPrefix) + name + tail;  // fits, or is cut as a whole when stored
  }
  // With the status "Failed" the prefix takes 25 bytes and the tail 9, so the name keeps at most
  // room - 34 bytes, or slightly fewer when the cut would split a UTF-8 character.
  const size_t keep = DRX_Utf8CutLength(name, room - kPrefix.size() - tail.size());
  return std::string(kPrefix) + name.substr(0, keep) + tail;
}

}  // namespace

u32 DRX_ResolveBodyFormat(u32 format, const char* where) {
  if (format == DRX_NOTIFY_FORMAT_HTML || format == DRX_NOTIFY_FORMAT_TEXT) return format;
  DRX_Report()(DRX_LEVEL_WARNING, "%s: no message body in format %" PRIu32 ", HTML is sent", where, format);
  return DRX_NOTIFY_FORMAT_HTML;
}

DRX_SyncActionsCtrl::DRX_SyncActionsCtrl(KRL_Config* config, DRX_SyncConfigUser* userConfig)
    : DRX_ThreadObj(0), config_(config), user_config_(userConfig) {
  // The controller is valid only when the thread object, the list and the queue all are. A caller
  // should check this before StartProcess, which does not test it.
  SetValid(DRX_ThreadObj::IsValid() && actions_.IsValid() && queue_.IsValid() ? 1 : 0);
}

DRX_SyncActionsCtrl::~DRX_SyncActionsCtrl() {
  // The thread must end here, in the body: the list and the queue are destroyed before the base
  // class, and a thread still running would go on using them. ClearAll comes second because the
  // thread may hold a pointer to an action until it has stopped.
  StopAll();
  ClearAll();
}

int DRX_SyncActionsCtrl::StartProcess() {
  if (process_status_.load() == DRX_NOTIFY_CTRL_ACTIVE) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncActionsCtrl::StartProcess: already running");
    return 0;
  }
  // The state is set before the thread starts. Set afterwards, it could overwrite the ENDED of a
  // thread that had already finished, and requests would then be accepted with nobody to send
  // them.
  process_status_.store(DRX_NOTIFY_CTRL_ACTIVE);
  u32 error = 0;
  if (!Lock(&error)) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncActionsCtrl::StartProcess: Cannot start process thread (ERR:%" PRIu32 ")",
                 error);
    process_status_.store(DRX_NOTIFY_CTRL_FAILED);
    return 0;
  }
  return 1;
}

int DRX_SyncActionsCtrl::StopAll() {
  if (GetThreadStatus() == DRX_THREAD_STATUS_RUNNING) {
    // The thread looks at its stop event between 100 ms waits on the queue: the event first,
    // then a wake-up of the wait, so that it ends now and the caller (every utility run, at
    // its end) does not wait out the rest of that wait.
    GetStopEvent()->Set();
    queue_.Wake();
    Unlock(__FILE__);
  }
  return 1;
}

int DRX_SyncActionsCtrl::ClearAll() {
  u32 id = 0;
  // A wait of 0 empties the queue without blocking. The ids go before their actions so that they
  // do not keep occupying places in the queue; an id pushed between the two steps is harmless, as
  // Process passes over an id it cannot find.
  while (queue_.Pop(0, &id)) {
  }
  return actions_.ClearAll();
}

int DRX_SyncActionsCtrl::ResetCounters() {
  executed_.store(0);
  return 1;
}

u32 DRX_SyncActionsCtrl::GetActionCount() {
  DRX_MutexLock lock(*actions_.GetMutex());
  return actions_.Count();
}

// Tests the pointer as well as the setting, so code that runs after a 1 from here may use
// user_config_ without another null check.
int DRX_SyncActionsCtrl::EmailEnabled() const { return user_config_ != nullptr && user_config_->GetEnableEmail(); }

std::string DRX_SyncActionsCtrl::ComputerName() {
  // Zeroed first, so that the buffer is a terminated string even if the host name call writes
  // nothing.
  char name[DRX_MAX_NAME] = {};
  DRX_GetHostName(name, sizeof name);
  return DRX_StrToUpper(name);
}

// Serves both as the default subject when a report is queued and as the title inside the report
// when it is built.
std::string DRX_SyncActionsCtrl::StatusReportTitle() const {
  return DRX_Format("%s Status Report - %s", config_ != nullptr ? config_->GetProductName() : "Corvantile",
                    ComputerName().c_str());
}

// ---------------------------------------------------------------------------------------
// Queueing

int DRX_SyncActionsCtrl::Begin(const char* operation, std::unique_ptr<DRX_SyncAction>* action) {
  // The null action is how a request tells "e-mail is off" from "ready to fill in", since Begin
  // returns 1 for both. Callers must therefore test the result first and the pointer second.
  action->reset();
  if (!EmailEnabled()) return 1;
  if (process_status_.load() != DRX_NOTIFY_CTRL_ACTIVE) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncActionsCtrl::%s: Corvantile actions controller is not active.", operation);
    return 0;
  }
  action->reset(new (std::nothrow) DRX_SyncAction());
  // Two failures are told apart from success here: no memory gives null, while an object whose own
  // setup failed exists but is not valid.
  if (!*action || !(*action)->IsValid()) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncActionsCtrl::%s: Cannot create Corvantile action object", operation);
    action->reset();
    return 0;
  }
  return 1;
}

int DRX_SyncActionsCtrl::Queue(const char* operation, const char* overflowText,
                               std::unique_ptr<DRX_SyncAction> action) {
  // A line break would end the header it stands in and start another one of the caller's.
  if (HasLineBreak(action->GetEmailAddress()) || HasLineBreak(action->GetEmailSubject())) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncActionsCtrl::%s: line break in the e-mail address or subject", operation);
    return 0;
  }
  action->UpdateDateTime();
  // Held to the end of the function. The thread may pop the id as soon as it is pushed, but
  // Process then waits for this lock, so the completed count cannot run ahead of the submitted
  // one.
  DRX_MutexLock lock(*actions_.GetMutex());
  // Remembered so that a refused push can give the id back. This works because the lock keeps
  // other requests from taking an id in between.
  const u32 nextId = actions_.GetNextItemId();
  // Ownership passes to the list only on success. On failure the unique_ptr still holds the action
  // and deletes it on return.
  if (!actions_.AppendAction(action.get())) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncActionsCtrl::%s: Cannot add Corvantile action object", operation);
    return 0;
  }
  // The list owns the action from here on, so the pointer is released to avoid a second delete,
  // and a failed push must remove the action through the list.
  DRX_SyncAction* queued = action.release();
  if (!queue_.Push(queued->GetActionId())) {
    actions_.DeleteItem(queued->GetActionId());
    actions_.SetNextItemId(nextId);
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncActionsCtrl::%s: %s", operation, overflowText);
    return 0;
  }
  actions_.AddAction();
  return 1;
}

int DRX_SyncActionsCtrl::SendNotification(const char* address, const char* subject, DRX_EmailOptions* options,
                                          DRX_StringList* body) {
  std::unique_ptr<DRX_SyncAction> action;
  if (!Begin("SendNotification", &action)) return 0;
  if (!action) return 1;
  action->SetActionType(DRX_NOTIFY_ACTION_EMAIL);
  if (!action->SetEmailAddress(address) || !action->SetEmailSubject(subject)) return 0;
  // The options are copied into the action, so the caller's object is not needed once the request
  // returns. Without options the action keeps the ones it was made with.
  if (options != nullptr) action->GetEmailOptions()->SetContent(options);
  SetBodyFormat(action->GetEmailOptions(), "DRX_SyncActionsCtrl::SendNotification");
  // The body is exported to the action's own list because the thread sends it later, when the
  // caller's list may have changed or gone.
  if (body != nullptr && !body->Export(action->GetStringList())) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncActionsCtrl::SendNotification: Cannot create export string list");
    return 0;
  }
  return Queue("SendNotification", "Too many actions", std::move(action));
}

int DRX_SyncActionsCtrl::SendStatusNotification(DRX_SyncCommand* command, const char* statusText,
                                                const char* address, DRX_EmailOptions* options,
                                                DRX_SyncHistoryCmd* history) {
  std::unique_ptr<DRX_SyncAction> action;
  if (!Begin("SendStatusNotification", &action)) return 0;
  if (!action) return 1;
  if (command == nullptr || options == nullptr || history == nullptr) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncActionsCtrl::SendStatusNotification: no command, options or history");
    return 0;
  }
  const std::string subject =
      options->GetSubject()[0] != '\0' ? std::string(options->GetSubject()) : RunSubject(command->GetRunName(), statusText);
  action->SetActionType(DRX_NOTIFY_ACTION_EMAIL);
  if (!action->SetEmailAddress(address) || !action->SetEmailSubject(subject.c_str()) ||
      !action->SetCommandName(command->GetRunName().c_str())) {
    return 0;
  }
  DRX_EmailOptions* own = action->GetEmailOptions();
  own->SetContent(options);
  SetBodyFormat(own, "DRX_SyncActionsCtrl::SendStatusNotification");
  // The report is written now, on the caller's thread, so the sending thread needs neither the
  // command nor the history object. It uses the resolved format in own, not the one in the
  // caller's options, so that body and declared format agree.
  if (!history->SaveReport(config_, user_config_, command, own->GetFormat(), HasFlag(own, DRX_EMAIL_FLAG_SUMMARY),
                           HasFlag(own, DRX_EMAIL_FLAG_DETAILS), action->GetStringList())) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncActionsCtrl::SendStatusNotification: Cannot save history report - %s",
                 command->GetName());
    return 0;
  }
  return Queue("SendStatusNotification", kOverflow, std::move(action));
}

int DRX_SyncActionsCtrl::SendStatusReport(const char* address, const char* subject, unsigned long format) {
  std::unique_ptr<DRX_SyncAction> action;
  if (!Begin("SendStatusReport", &action)) return 0;
  if (!action) return 1;
  DRX_EmailOptions* own = action->GetEmailOptions();
  // Begin has returned an action, so e-mail is on and user_config_ is not null.
  own->SetContent(user_config_->GetStatusReportsOptions());
  // A request may ask for every format this controller mails a status report in.
  own->SetSupportedFormats(own->GetSupportedFormats() | StatusReportFormats());
  if (format != DRX_NOTIFY_KEEP_FORMAT) {
    // The range test precedes the cast because unsigned long may have 64 bits: 0x100000001 would
    // otherwise be cut to 1 and pass as a different format. For the same reason a 64-bit value
    // with all bits set is refused, not taken as DRX_NOTIFY_KEEP_FORMAT.
    if (format > 0xFFFFFFFFul || !own->SetFormat(static_cast<u32>(format))) {
      DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncActionsCtrl::SendStatusReport: unsupported report format - %lu", format);
      return 0;
    }
    // An explicit format replaces the stored flags, so a report asked for by format comes complete
    // even if the options have the summary or the details turned off.
    own->SetFlags(DRX_EMAIL_FLAG_SUMMARY | DRX_EMAIL_FLAG_DETAILS);
  }
  std::string title;
  if (subject != nullptr && subject[0] != '\0') {
    title = subject;
  } else if (own->GetSubject()[0] != '\0') {
    title = own->GetSubject();
  } else {
    title = StatusReportTitle();
  }
  action->SetActionType(DRX_NOTIFY_ACTION_STATUS_REPORT);
  const char* to = address != nullptr && address[0] != '\0' ? address : user_config_->GetStatusReportsAddress();
  if (!action->SetEmailAddress(to) || !action->SetEmailSubject(title.c_str())) return 0;
  return Queue("SendStatusReport", kOverflow, std::move(action));
}

int DRX_SyncActionsCtrl::NotifyRunErrors(const DRX_FinishedRun& run) {
  // Checked ahead of the e-mail setting, so a run without a command gives 0 even when e-mail is
  // off.
  if (run.Command == nullptr) return 0;
  if (!EmailEnabled()) return 1;
  DRX_SyncCommand* command = run.Command;
  // The choice made here governs both the address and the options. They come from the same place
  // and are not mixed, so a command with its own notifications on does not borrow the user
  // configuration's address.
  const int own = command->GetSendErrorNotifications();
  if (!own && !user_config_->GetSendErrorNotifications()) return 1;
  const char* address = own ? command->GetErrorNotificationsAddress() : user_config_->GetErrorNotificationsAddress();
  DRX_EmailOptions* options =
      own ? command->GetErrorNotificationsOptions() : user_config_->GetErrorNotificationsOptions();
  const std::string statusText =
      DRX_Format("%s - %s", command->GetRunName().c_str(), run.Summary.TaskStatusString.c_str());
  const std::string subject = options->GetSubject()[0] != '\0'
                                  ? std::string(options->GetSubject())
                                  : RunSubject(command->GetRunName(), run.Summary.TaskStatusString.c_str());
  return SendErrorNotification(run, address, subject.c_str(), statusText.c_str(), options);
}

int DRX_SyncActionsCtrl::SendErrorNotification(const DRX_FinishedRun& run, const char* address, const char* subject,
                                               const char* statusText, DRX_EmailOptions* options) {
  (void)statusText;  // the body's title is made from the run itself
  std::unique_ptr<DRX_SyncAction> action;
  if (!Begin("SendErrorNotification", &action)) return 0;
  if (!action) return 1;
  action->SetActionType(DRX_NOTIFY_ACTION_EMAIL);
  if (!action->SetEmailAddress(address) || !action->SetEmailSubject(subject) ||
      !action->SetCommandName(run.Command->GetRunName().c_str())) {
    return 0;
  }
  DRX_EmailOptions* own = action->GetEmailOptions();
  if (options != nullptr) own->SetContent(options);
  SetBodyFormat(own, "DRX_SyncActionsCtrl::SendErrorNotification");
  // Like the status notification, the body is built before queueing, so the action holds its
  // finished text and does not refer to the run any more.
  DRX_SyncSummary summary(config_, user_config_);
  if (!summary.BuildEmailNotification(run, own, action->GetStringList())) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncActionsCtrl::SendErrorNotification: Cannot build notification - %s",
                 run.Command->GetRunName().c_str());
    return 0;
  }
  return Queue("SendErrorNotification", kOverflow, std::move(action));
}

// ---------------------------------------------------------------------------------------
// The thread

u32 DRX_SyncActionsCtrl::ThreadFunc() {
  // The event is polled without waiting; the pause of an idle thread is in Pop. Because the event
  // is tested before the next id is taken, a stop leaves the remaining ids in the queue.
  while (GetStopEvent()->Wait(0) != DRX_WAIT_SIGNALED) {
    u32 id = 0;
    if (queue_.Pop(100, &id)) Process(id);
    // Runs on every turn, also after an empty wait, so a lowered limit takes effect while no mail
    // is being sent.
    actions_.TrimFinished(max_action_.load());
  }
  // Stored last. From then on Begin refuses requests, and StartProcess may start the thread again
  // because the state is no longer ACTIVE.
  process_status_.store(DRX_NOTIFY_CTRL_ENDED);
  return 0;
}

void DRX_SyncActionsCtrl::Process(u32 actionId) {
  DRX_SyncAction* action = nullptr;
  {
    // The lock covers the lookup and the change to RUNNING as one step, then is released for the
    // send. Holding it through an SMTP exchange would block every caller that wants to queue a
    // request.
    DRX_MutexLock lock(*actions_.GetMutex());
    action = actions_.FindAction(actionId);
    if (action == nullptr || action->GetProcessStatus() != DRX_NOTIFY_STATUS_PENDING) return;  // cleared meanwhile
    action->SetProcessStatus(DRX_NOTIFY_STATUS_RUNNING);
  }
  // Running: no other thread deletes the action or changes its texts and body until it is
  // finished below.
  int ok = 0;
  switch (action->GetActionType()) {
    case DRX_NOTIFY_ACTION_EMAIL:
      ok = DoSendNotification(action);
      break;
    case DRX_NOTIFY_ACTION_STATUS_REPORT:
      ok = DoSendStatusReport(action);
      break;
    default:
      // ok stays 0, so an unknown type ends as an error but is still counted as completed. A
      // caller waiting for the completed count to reach the submitted one is not left hanging.
      DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncActionsCtrl::ThreadFunc: unsupported action type - %" PRId32,
                   action->GetActionType());
      break;
  }
  DRX_MutexLock lock(*actions_.GetMutex());
  action->SetProcessStatus(ok ? DRX_NOTIFY_STATUS_READY : DRX_NOTIFY_STATUS_ERROR);
  // Frees the texts and the body, while the finished entry with its status stays in the list until
  // TrimFinished removes it.
  action->ClearAll();
  actions_.ActionCompleted(ok);
  // Counts failed sends as well as successful ones.
  executed_.fetch_add(1);
}

int DRX_SyncActionsCtrl::Deliver(DRX_SyncAction* action, u32 bodyFormat, const char* attachment,
                                 u32 attachmentFormat) {
  DRX_MailAccount account;
  {
    // The lock is held just long enough to read the account. It is released before connecting, so
    // a slow server does not keep the configuration locked.
    std::shared_lock<std::shared_mutex> lock(user_config_->GetConfigLock());
    account.Read(user_config_);
  }
  DRX_SmtpClient client;
  client.SetTimeout(DRX_NOTIFY_SMTP_TIMEOUT);
  // Lets StopAll interrupt an exchange in progress, which would otherwise hold up the stop until
  // the server answers or the timeout ends.
  client.SetStopEvent(GetStopEvent());
  if (!account.Connect(&client)) {
    DRX_Report()(DRX_LEVEL_ERROR, "Unable to connect to the specified SMTP server.");
    DRX_Report()(DRX_LEVEL_ERROR, "%s", kVerifySettings);
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncActionsCtrl::Deliver: %s", client.GetLastErrorText());
    return 0;
  }
  const int sent =
      attachment != nullptr
          ? client.SendMessageA(account.from.c_str(), action->GetEmailAddress(), action->GetEmailSubject(),
                                action->GetStringList(), bodyFormat, attachment, attachmentFormat, nullptr)
          : client.SendMessageA(account.from.c_str(), action->GetEmailAddress(), action->GetEmailSubject(),
                                action->GetStringList(), bodyFormat, nullptr);
  if (!sent) {
    DRX_Report()(DRX_LEVEL_ERROR, "Unable to send e-mail notification to - %s", action->GetEmailAddress());
    DRX_Report()(DRX_LEVEL_ERROR, "%s", kVerifySettings);
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncActionsCtrl::Deliver: %s", client.GetLastErrorText());
    return 0;
  }
  return 1;
}

int DRX_SyncActionsCtrl::DoSendNotification(DRX_SyncAction* action) {
  // The body was completed and its format resolved when the request was queued, so nothing is left
  // to build here.
  return Deliver(action, action->GetEmailOptions()->GetFormat(), nullptr, 0);
}

int DRX_SyncActionsCtrl::DoSendStatusReport(DRX_SyncAction* action) {
  DRX_Report()(DRX_LEVEL_INFO, "Send Status Report To: %s", action->GetEmailAddress());
  const std::string title = StatusReportTitle();
  const DRX_EmailOptions* options = action->GetEmailOptions();
  const int summary = HasFlag(options, DRX_EMAIL_FLAG_SUMMARY);
  const u32 details = static_cast<u32>(HasFlag(options, DRX_EMAIL_FLAG_DETAILS));
  DRX_SyncHistory* history = user_config_->GetSyncHistory();
  // The history of all commands as the body (beside an attachment without the details, which
  // the attachment carries).
  auto saveSummary = [&](u32 format, u32 withDetails) {
    // Taken here and not around the whole method, because Deliver takes the same lock itself and a
    // shared_mutex must not be locked twice by one thread.
    std::shared_lock<std::shared_mutex> lock(user_config_->GetConfigLock());
    if (history->SaveReport(title.c_str(), format, withDetails, action->GetStringList())) return 1;
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncActionsCtrl::DoSendStatusReport: Cannot save summary report.");
    return 0;
  };

  const StatusReportKind* kind = FindStatusReportKind(options->GetFormat());
  if (kind == nullptr || !kind->attachment) {
    // A stored format no status report has gives HTML, with the one warning.
    constexpr const char* kWhere = "DRX_SyncActionsCtrl::DoSendStatusReport";
    const u32 format = kind != nullptr ? kind->format : DRX_ResolveBodyFormat(options->GetFormat(), kWhere);
    // Without the summary flag no body is written, but the message is still sent.
    if (summary && !saveSummary(format, details)) return 0;
    return Deliver(action, kind != nullptr ? kind->body : format, nullptr, 0);
  }

  // The attachment is made for this send only, in a directory no other account can enter,
  // under the name the recipient sees; it is gone when the send is over.
  if (summary && !saveSummary(kind->body, 0)) return 0;
  // Must stay alive until Deliver returns, since the attachment is handed over as a path inside
  // this directory.
  DRX_PrivateTempDir dir;
  u32 error = 0;
  if (!dir.Create("corvantile_report_", &error)) {
    DRX_Report()(DRX_LEVEL_ERROR,
                 "DRX_SyncActionsCtrl::DoSendStatusReport: Cannot make a private directory (ERR:%" PRIu32 ")", error);
    return 0;
  }
  tagDRX_DATE date{};
  tagDRX_TIME time{};
  DRX_GetDateTime(&date, &time);
  char name[DRX_MAX_NAME] = {};
  // The numbers are padded with zeros, so month 3 becomes 03 and second 9 becomes 09, which makes
  // the names from one computer sort by time. The finished name is normalized because the prefix
  // and the computer name may hold characters that do not suit a file name.
  DRX_NormalizeFileName(DRX_Format("%s_status_%s_%.4d%.2d%.2d_%.2d%.2d%.2d.%s",
                                   config_ != nullptr ? config_->GetReportFilePrefix() : "corvantile",
                                   ComputerName().c_str(), date.Year, date.Month, date.Day, time.Hour, time.Minute,
                                   time.Second, KRL_GetReportFileExtension(kind->format))
                            .c_str(),
                        name, sizeof name);
  const std::string path = DRX_JoinPath(dir.GetPath(), name);
  int written = 0;
  {
    std::shared_lock<std::shared_mutex> lock(user_config_->GetConfigLock());
    written = history->SaveReport(title.c_str(), kind->format, details, path.c_str());
  }
  // The file is made private only after it has been written, and nothing is mailed unless both
  // steps succeed.
  if (!written || !dir.MakeFilePrivate(path.c_str(), &error)) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncActionsCtrl::DoSendStatusReport: Cannot save the status report - %s",
                 path.c_str());
    return 0;
  }
  const int sent = Deliver(action, kind->body, path.c_str(), kind->format);
  // The result of the send is kept in sent beforehand, so the outcome of the delete does not
  // change what is returned.
  DRX_DeleteFileEx(path.c_str(), 0xFFFFFFFFu, &error);
  return sent;
}
