// The typed wrappers of DRX_CorvantileInterface: each turns the caller's object into the
// record an operation sends, or the record an operation hands back into the caller's object,
// and reports what failed. Records that carry secrets travel in plain form (the channel is
// TLS); a sealed value is never taken from a peer. The login lives in its own file.
#include <cinttypes>
#include <memory>
#include <string>

#include "libbase/drx_report.h"
#include "libcore/command/synccommand.h"
#include "libcore/config/clusterconfig.h"
#include "libcore/config/configlist.h"
#include "libcore/config/syncconfiguser.h"
#include "libcore/history/history.h"
#include "libcore/history/historycmd.h"
#include "libcore/preview/syncactionlist.h"
#include "libcore/protocol/corvantileinterface.h"
#include "libcore/reports/syncreport.h"
#include "libkrl/krl_config.h"
#include "libkrl/krl_debuglog.h"
#include "libkrl/krl_netdisk.h"
#include "libkrl/krl_netuse.h"
#include "libkrl/krl_processlog.h"
#include "libkrl/krl_recordtext.h"
#include "libkrl/krl_secret.h"
#include "libkrl/krl_spacemon.h"
#include "libkrl/krl_users.h"

namespace {

// Every part a configuration record can carry.
constexpr u32 kAllParts = 0xFFFFFFFFu;

// Passing the text as an argument of "%s" keeps a percent sign in it, say from a saved
// configuration's name, from being read as a format directive. An empty message means the failure
// stays silent here, or that the caller has reported it already.
void ReportFailure(const std::string& message) {
  if (!message.empty()) DRX_Report()(DRX_LEVEL_ERROR, "%s", message.c_str());
}

// Gives DRX_Format a printable string, because a null pointer for "%s" is undefined behaviour. It
// is used for message texts only; the operations still receive the name exactly as the caller
// passed it.
const char* OrEmpty(const char* text) { return text != nullptr ? text : ""; }

// A getting wrapper: `call` hands over the operation's record, `read` loads it into the
// caller's object; the record is destroyed either way. An empty message reports nothing.
template <class T, class Call, class Read>
int Fetch(T* object, Call call, Read read, const std::string& callFailed, const std::string& readFailed) {
  // A null object ends the wrapper before the server is asked, with 0 and no report, so a caller
  // that sees 0 can't assume there is a message in the log.
  if (object == nullptr) return 0;
  // Starts as null so that an operation that returns success without handing over a record can be
  // told apart; the test below counts that as a failed call.
  DRX_ConfigObj* handed = nullptr;
  if (!call(&handed) || handed == nullptr) {
    ReportFailure(callFailed);
    return 0;
  }
  // From here on both exits release the record. `read` only borrows the pointer and must copy
  // whatever the object is to keep.
  std::unique_ptr<DRX_ConfigObj> record(handed);
  // Nothing here puts the object back when `read` fails, so after a 0 the caller should not rely
  // on its contents.
  if (!read(object, record.get())) {
    ReportFailure(readFailed);
    return 0;
  }
  return 1;
}

// A setting wrapper: the caller's object is written into a local record named `localName`,
// which `call` sends (under the operation's wire name) and which is destroyed afterwards.
template <class T, class Write, class Call>
int Send(T* object, const char* localName, Write write, Call call, const std::string& callFailed,
         const std::string& writeFailed) {
  // As in Fetch, a null object gives 0 silently and nothing is sent.
  if (object == nullptr) return 0;
  // The record lives on the stack, so `call` must be finished with it when it returns and must not
  // take ownership of it.
  DRX_ConfigObj record(localName);
  // Writing comes first, so an object that can't be serialized never reaches the server. Note the
  // parameter order: callFailed stands before writeFailed although the write runs first, and
  // swapped texts would still compile.
  if (!write(object, &record)) {
    ReportFailure(writeFailed);
    return 0;
  }
  if (!call(&record)) {
    ReportFailure(callFailed);
    return 0;
  }
  return 1;
}

}  // namespace

// The call inside the lambda is not recursion: `out` is a DRX_ConfigObj**, so overload resolution
// picks the record operation of the base class, which the header's using declaration keeps
// visible. The wrappers below that share a name with their operation depend on the same thing.
int DRX_CorvantileInterface::GetProductConfig(KRL_Config* config) {
  return Fetch(
      config, [&](DRX_ConfigObj** out) { return GetProductConfig(out); },
      [](KRL_Config* c, DRX_ConfigObj* r) { return c->Deserialize(r); },
      "DRX_CorvantileInterface::GetProductConfig: Cannot get product config object.",
      "DRX_CorvantileInterface::GetProductConfig: Cannot deserialize config object.");
}

// The lambda's DRX_ConfigObj* selects the record operation, while the caller's KRL_Config*
// selected this wrapper. The local record needs no name of its own here, hence the empty string.
int DRX_CorvantileInterface::SetProductConfig(KRL_Config* config) {
  return Send(
      config, "", [](KRL_Config* c, DRX_ConfigObj* r) { return c->Serialize(r); },
      [&](DRX_ConfigObj* r) { return SetProductConfig(r); },
      "DRX_CorvantileInterface::SetProductConfig: Cannot save product configuration.",
      "DRX_CorvantileInterface::SetProductConfig: Cannot serialize product configuration.");
}

// Fetch tests `user`, the object being filled; `config` is passed on to its Deserialize as given.
// kAllParts asks for every part in the record, and KRL_SECRETS_PLAIN must agree with the form in
// which the other side writes the secrets.
int DRX_CorvantileInterface::GetUserConfig(KRL_Config* config, DRX_SyncConfigUser* user) {
  return Fetch(
      user, [&](DRX_ConfigObj** out) { return GetUserConfig(out); },
      [&](DRX_SyncConfigUser* u, DRX_ConfigObj* r) { return u->Deserialize(config, r, kAllParts, KRL_SECRETS_PLAIN); },
      "DRX_CorvantileInterface::GetUserConfig: Cannot get config object.",
      "DRX_CorvantileInterface::GetUserConfig: Cannot deserialize config object.");
}

// The secrets are written in plain form, the same form GetUserConfig reads. `flags` is not stored
// in the record but travels beside it as a separate argument of the operation.
int DRX_CorvantileInterface::SetUserConfig(DRX_SyncConfigUser* user, u32 flags) {
  return Send(
      user, "", [](DRX_SyncConfigUser* u, DRX_ConfigObj* r) { return u->Serialize(r, KRL_SECRETS_PLAIN); },
      [&](DRX_ConfigObj* r) { return SetUserConfig(r, flags); },
      // Refused or failed: the server's own reports say which (nothing may have been saved).
      "Error saving configuration.", "Unable to serialize configuration.");
}

// Loads the list record into the caller's object; no secrets mode is passed, unlike for the
// configurations themselves.
int DRX_CorvantileInterface::GetConfigList(DRX_SyncConfigList* list) {
  return Fetch(
      list, [&](DRX_ConfigObj** out) { return GetConfigList(out); },
      [](DRX_SyncConfigList* l, DRX_ConfigObj* r) { return l->Deserialize(r); },
      "DRX_CorvantileInterface::GetConfigList: Cannot get config list object",
      "DRX_CorvantileInterface::GetConfigList: Cannot deserialize config list object");
}

// Reads a configuration by name with the same parts and secrets mode as GetUserConfig, but through
// the GetConfig operation. Both messages are arguments and so are formatted on every call, even a
// successful one, which is why OrEmpty is needed before it is known whether anything failed.
int DRX_CorvantileInterface::GetSavedConfig(const char* name, KRL_Config* config, DRX_SyncConfigUser* user) {
  return Fetch(
      user, [&](DRX_ConfigObj** out) { return GetConfig(name, out); },
      [&](DRX_SyncConfigUser* u, DRX_ConfigObj* r) { return u->Deserialize(config, r, kAllParts, KRL_SECRETS_PLAIN); },
      DRX_Format("DRX_CorvantileInterface::GetSavedConfig: Cannot get config object - %s", OrEmpty(name)),
      DRX_Format("DRX_CorvantileInterface::GetSavedConfig: Cannot deserialize config object - %s", OrEmpty(name)));
}

// Counterpart of GetSavedConfig: `name` goes to SetConfig as its own argument, and "UserConfig" is
// just the name of the local record, not the name the configuration is saved under.
int DRX_CorvantileInterface::SetSavedConfig(const char* name, DRX_SyncConfigUser* user) {
  return Send(
      user, "UserConfig", [](DRX_SyncConfigUser* u, DRX_ConfigObj* r) { return u->Serialize(r, KRL_SECRETS_PLAIN); },
      [&](DRX_ConfigObj* r) { return SetConfig(name, r); },
      DRX_Format("DRX_CorvantileInterface::SetSavedConfig: Cannot set configuration - %s", OrEmpty(name)),
      "DRX_CorvantileInterface::SetSavedConfig: cannot serialize product configuration");
}

// The cluster configuration and the cluster options are separate records with separate operations;
// loading one leaves the other untouched.
int DRX_CorvantileInterface::GetClusterConfig(DRX_SyncClusterConfig* cluster) {
  return Fetch(
      cluster, [&](DRX_ConfigObj** out) { return GetClusterConfig(out); },
      [](DRX_SyncClusterConfig* c, DRX_ConfigObj* r) { return c->Deserialize(r); },
      "DRX_CorvantileInterface::GetClusterConfig: Cannot get cluster config object",
      "DRX_CorvantileInterface::GetClusterConfig: Cannot deserialize cluster config object");
}

// Sends what the object's Serialize writes; a failed write is reported with the second text and
// leaves the server unasked.
int DRX_CorvantileInterface::SetClusterConfig(DRX_SyncClusterConfig* cluster) {
  return Send(
      cluster, "ClusterConfig", [](DRX_SyncClusterConfig* c, DRX_ConfigObj* r) { return c->Serialize(r); },
      [&](DRX_ConfigObj* r) { return SetClusterConfig(r); },
      "DRX_CorvantileInterface::SetClusterConfig: Cannot set cluster configuration.",
      "DRX_CorvantileInterface::SetClusterConfig: Cannot serialize cluster configuration.");
}

// Fills only the options object, through its own operation, so a caller that needs the cluster
// configuration too makes two calls.
int DRX_CorvantileInterface::GetClusterOptions(DRX_SyncClusterOptions* options) {
  return Fetch(
      options, [&](DRX_ConfigObj** out) { return GetClusterOptions(out); },
      [](DRX_SyncClusterOptions* o, DRX_ConfigObj* r) { return o->Deserialize(r); },
      "DRX_CorvantileInterface::GetClusterOptions: Cannot get cluster options object",
      "DRX_CorvantileInterface::GetClusterOptions: Cannot deserialize cluster options object");
}

// Sends the options alone; saving them together with the cluster configuration takes two calls,
// and the first may succeed while the second fails.
int DRX_CorvantileInterface::SetClusterOptions(DRX_SyncClusterOptions* options) {
  return Send(
      options, "ClusterOptions", [](DRX_SyncClusterOptions* o, DRX_ConfigObj* r) { return o->Serialize(r); },
      [&](DRX_ConfigObj* r) { return SetClusterOptions(r); },
      "DRX_CorvantileInterface::SetClusterOptions: Cannot set cluster options.",
      "DRX_CorvantileInterface::SetClusterOptions: Cannot serialize cluster options.");
}

// logSessionId goes straight to the operation and is not part of the record, so it may already
// have been written when reading the log fails. The empty last text makes such a read failure
// silent: the caller gets 0 and this wrapper reports nothing.
int DRX_CorvantileInterface::GetDebugLog(u32 lastMessageId, u32 count, u32* logSessionId, DRX_DebugLog* log) {
  return Fetch(
      log, [&](DRX_ConfigObj** out) { return GetDebugLog(lastMessageId, count, logSessionId, out); },
      [](DRX_DebugLog* l, DRX_ConfigObj* r) { return l->Deserialize(r); },
      "DRX_CorvantileInterface::GetDebugLog: Cannot get debug log", "");
}

// PRIu32 is joined into the format string at compile time and matches the 32-bit id; for command
// 12 the message ends in "Cannot get command - 12". A record that can't be read gives 0 without a
// report from here.
int DRX_CorvantileInterface::GetCommand(u32 commandId, DRX_SyncCommand* command) {
  return Fetch(
      command, [&](DRX_ConfigObj** out) { return GetCommandObj(commandId, out); },
      [](DRX_SyncCommand* c, DRX_ConfigObj* r) { return c->Deserialize(r); },
      DRX_Format("DRX_CorvantileInterface::GetCommand: Cannot get command - %" PRIu32, commandId), "");
}

// The id is an argument of the operation, separate from the record, so it is commandId and not
// anything inside the object that tells the server which command is meant. Both failures name the
// id.
int DRX_CorvantileInterface::SetCommand(u32 commandId, DRX_SyncCommand* command) {
  return Send(
      command, "CommandObj", [](DRX_SyncCommand* c, DRX_ConfigObj* r) { return c->Serialize(r); },
      [&](DRX_ConfigObj* r) { return SetCommandObj(commandId, r); },
      DRX_Format("DRX_CorvantileInterface::SetCommand: Cannot set command - %" PRIu32, commandId),
      DRX_Format("DRX_CorvantileInterface::SetCommand: Cannot serialize command - %" PRIu32, commandId));
}

// The record is loaded through AddActions instead of a Deserialize. startPos and maxActions pass
// unchanged to the operation; no range is checked here, and a failed load is silent.
int DRX_CorvantileInterface::GetActions(u32 commandId, u32 startPos, u32 maxActions, DRX_SyncActionList* actions) {
  return Fetch(
      actions, [&](DRX_ConfigObj** out) { return GetActionsObj(commandId, startPos, maxActions, out); },
      [](DRX_SyncActionList* a, DRX_ConfigObj* r) { return a->AddActions(r); },
      DRX_Format("DRX_CorvantileInterface::GetActions: Cannot get action list for command - %" PRIu32, commandId), "");
}

int DRX_CorvantileInterface::UpdateActions(u32 commandId, DRX_SyncActionList* actions) {
  // The selection names each action by its name (empty for an action without one: "*" is a
  // real file name here) and holds its selected value, in chain order, repeats included.
  return Send(
      actions, "Actions", [](DRX_SyncActionList* a, DRX_ConfigObj* r) { return a->GetSelection(r); },
      [&](DRX_ConfigObj* r) {
        // Success leaves early so that Send sees 1; on failure this lambda reports by itself,
        // which is why the callFailed text given to Send below is empty and the error appears
        // once.
        if (UpdateActionsObj(commandId, r)) return 1;
        // The text has to be built here, after the operation: arguments of Send are evaluated
        // before it runs, so a GetStatusCode() there would give the status from before this call.
        // For command 7 and status 3 the log reads "Cannot set action list (ERR:3) for command -
        // 7".
        ReportFailure(DRX_Format("DRX_CorvantileInterface::UpdateActions: Cannot set action list (ERR:%" PRIu32
                                 ") for command - %" PRIu32,
                                 GetStatusCode(), commandId));
        return 0;
      },
      "", "DRX_CorvantileInterface::UpdateActions: Cannot add action status field");
}

// The log belongs to the one command named by the id; only a failed call is reported, a record
// that can't be read just gives 0.
int DRX_CorvantileInterface::GetCommandErrors(u32 commandId, DRX_ProcessLog* log) {
  return Fetch(
      log, [&](DRX_ConfigObj** out) { return GetCommandErrors(commandId, out); },
      [](DRX_ProcessLog* l, DRX_ConfigObj* r) { return l->Deserialize(r); },
      DRX_Format("DRX_CorvantileInterface::GetCommandErrors: Cannot get error log for command - %" PRIu32, commandId), "");
}

// Fills the history of a single command, a different type and operation from GetSyncHistory. A
// read failure is silent here as well.
int DRX_CorvantileInterface::GetCommandHistory(u32 commandId, DRX_SyncHistoryCmd* history) {
  return Fetch(
      history, [&](DRX_ConfigObj** out) { return GetCommandHistory(commandId, out); },
      [](DRX_SyncHistoryCmd* h, DRX_ConfigObj* r) { return h->Deserialize(r); },
      DRX_Format("DRX_CorvantileInterface::GetCommandHistory: Cannot get sync history for command - %" PRIu32, commandId),
      "");
}

// The shares are read with their secrets in plain form, and SetNetShareList writes them the same
// way; the two modes must change together with the other side of the connection.
int DRX_CorvantileInterface::GetNetShareList(DRX_NetShareList* shares) {
  return Fetch(
      shares, [&](DRX_ConfigObj** out) { return GetNetShareList(out); },
      [](DRX_NetShareList* s, DRX_ConfigObj* r) { return s->Deserialize(r, KRL_SECRETS_PLAIN); },
      "DRX_CorvantileInterface::GetNetShareList: cannot get network shares config object",
      "DRX_CorvantileInterface::GetNetShareList: cannot deserialize network shares config object");
}

// Sends the object's whole list in one record, so one failed call covers all the shares in it.
int DRX_CorvantileInterface::SetNetShareList(DRX_NetShareList* shares) {
  return Send(
      shares, "NetShares", [](DRX_NetShareList* s, DRX_ConfigObj* r) { return s->Serialize(r, KRL_SECRETS_PLAIN); },
      [&](DRX_ConfigObj* r) { return SetNetShareList(r); },
      "DRX_CorvantileInterface::SetNetShareList: cannot set network shares list object",
      "DRX_CorvantileInterface::SetNetShareList: cannot serialize network shares list object");
}

// Unlike the share list, this list is read without a secrets mode.
int DRX_CorvantileInterface::GetNetUseList(DRX_NetUseList* uses) {
  return Fetch(
      uses, [&](DRX_ConfigObj** out) { return GetNetUseList(out); },
      [](DRX_NetUseList* u, DRX_ConfigObj* r) { return u->Deserialize(r); },
      "DRX_CorvantileInterface::GetNetUseList: cannot get net use list config object",
      "DRX_CorvantileInterface::GetNetUseList: cannot deserialize net use list");
}

// The operation has a name of its own, GetUserListObj, so this wrapper needs no using declaration
// in the header. Secrets in the list are read in plain form.
int DRX_CorvantileInterface::GetUserList(DRX_KrlUserList* users) {
  return Fetch(
      users, [&](DRX_ConfigObj** out) { return GetUserListObj(out); },
      [](DRX_KrlUserList* u, DRX_ConfigObj* r) { return u->Deserialize(r, KRL_SECRETS_PLAIN); },
      "DRX_CorvantileInterface::GetUserList: cannot get user list",
      "DRX_CorvantileInterface::GetUserList: cannot deserialize user list");
}

// Takes no command id, in contrast to GetCommandHistory; of the two failures only the call is
// reported.
int DRX_CorvantileInterface::GetSyncHistory(DRX_SyncHistory* history) {
  return Fetch(
      history, [&](DRX_ConfigObj** out) { return GetSyncHistory(out); },
      [](DRX_SyncHistory* h, DRX_ConfigObj* r) { return h->Deserialize(r); },
      "DRX_CorvantileInterface::GetSyncHistory: Cannot get sync history", "");
}

// Loads the index; single reports are fetched by id with GetReport.
int DRX_CorvantileInterface::GetReportIndex(DRX_SyncReportIndex* index) {
  return Fetch(
      index, [&](DRX_ConfigObj** out) { return GetReportIndex(out); },
      [](DRX_SyncReportIndex* i, DRX_ConfigObj* r) { return i->Deserialize(r); },
      "DRX_CorvantileInterface::GetReportIndex: Cannot get sync report index", "");
}

// The id goes to the operation only, and the message does not name it. A record that can't be read
// gives a silent 0.
int DRX_CorvantileInterface::GetReport(u32 reportId, DRX_SyncReport* report) {
  return Fetch(
      report, [&](DRX_ConfigObj** out) { return GetReport(reportId, out); },
      [](DRX_SyncReport* p, DRX_ConfigObj* r) { return p->Deserialize(r); },
      "DRX_CorvantileInterface::GetReport: Cannot get sync report object", "");
}

// addRuntimeData is used twice, in the request and when the record is read, so that the reader
// expects what was asked for. Passing different values would make the two disagree.
int DRX_CorvantileInterface::GetSpaceMonitorList(DRX_SpaceMonList* monitors, u32 addRuntimeData) {
  return Fetch(
      monitors, [&](DRX_ConfigObj** out) { return GetSpaceMonitorListObj(out, addRuntimeData); },
      [&](DRX_SpaceMonList* m, DRX_ConfigObj* r) { return m->Deserialize(r, static_cast<int>(addRuntimeData)); },
      "DRX_CorvantileInterface::GetSpaceMonList: cannot get space monitor list",
      "DRX_CorvantileInterface::GetSpaceMonList: cannot deserialize space mon list");
}

// Sends no id, as the monitor is new; SetSpaceMonitor is the call for one that has an id already.
int DRX_CorvantileInterface::AddSpaceMonitor(DRX_SpaceMon* monitor) {
  return Send(
      monitor, "SpaceMon", [](DRX_SpaceMon* m, DRX_ConfigObj* r) { return m->Serialize(r, 0); },
      [&](DRX_ConfigObj* r) { return AddSpaceMonitorObj(r); },
      "DRX_CorvantileInterface::AddSpaceMonitor: cannot add space monitor",
      "DRX_CorvantileInterface::AddSpaceMonitor: cannot serialize space monitor");
}

// Serializes exactly as AddSpaceMonitor does; the monitor to change is chosen by monitorId, which
// travels beside the record and appears in both messages.
int DRX_CorvantileInterface::SetSpaceMonitor(u32 monitorId, DRX_SpaceMon* monitor) {
  return Send(
      monitor, "SpaceMon", [](DRX_SpaceMon* m, DRX_ConfigObj* r) { return m->Serialize(r, 0); },
      [&](DRX_ConfigObj* r) { return SetSpaceMonitorObj(monitorId, r); },
      DRX_Format("DRX_CorvantileInterface::SetSpaceMonitor: cannot set space monitor - %" PRIu32, monitorId),
      DRX_Format("DRX_CorvantileInterface::SetSpaceMonitor: cannot serialize space monitor - %" PRIu32, monitorId));
}

// Single-monitor form of GetSpaceMonitorList: the same addRuntimeData value steers both the
// request and the reading.
int DRX_CorvantileInterface::GetSpaceMonitor(u32 monitorId, u32 addRuntimeData, DRX_SpaceMon* monitor) {
  return Fetch(
      monitor, [&](DRX_ConfigObj** out) { return GetSpaceMonitorObj(monitorId, addRuntimeData, out); },
      [&](DRX_SpaceMon* m, DRX_ConfigObj* r) { return m->Deserialize(r, static_cast<int>(addRuntimeData)); },
      DRX_Format("DRX_CorvantileInterface::GetSpaceMonitor: cannot get space monitor - %" PRIu32, monitorId),
      DRX_Format("DRX_CorvantileInterface::GetSpaceMonitor: cannot deserialize space monitor - %" PRIu32, monitorId));
}

// Does the work of Fetch by hand, with two differences: a null `status` is reported instead of
// passed over silently, and the reader is told where it was called from.
int DRX_CorvantileInterface::GetCommandStatus(u32 commandId, u32 mode, tagDRX_SYNC_COMMAND_STATUS* status) {
  static constexpr const char* kWhere = "DRX_CorvantileInterface::GetCommandStatus";
  DRX_ConfigObj* handed = nullptr;
  // The order matters: a null `status` stops the test before the server is asked, and `handed` is
  // looked at only after the operation has had its chance to set it.
  if (status == nullptr || !GetCommandStatus(commandId, mode, &handed) || handed == nullptr) {
    ReportFailure(DRX_Format("DRX_CorvantileInterface::GetCommandStatus: Cannot get status object for command - %" PRIu32,
                         commandId));
    return 0;
  }
  // Each letter that is present sets its member; a missing one leaves the caller's value.
  std::unique_ptr<DRX_ConfigObj> record(handed);
  // The reader's result is returned as it is, with no further report from this wrapper. The record
  // is released after the reader is done with it.
  return DRX_ReadCommandStatus(record.get(), status, kWhere);
}
