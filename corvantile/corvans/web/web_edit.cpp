// The web interface's command editing pages: add a command, edit its first pair, rename and
// delete it, delete them all; every change goes through the command service, whose checks
// and after-effects are those of the protocol's agents.

#include <cinttypes>

#include "corvans/web/websrv.h"
#include "libbase/drx_path.h"
#include "libbase/drx_report.h"
#include "libcore/config/syncconfiguser.h"
#include "libkrl/krl_config.h"

namespace {

// Serves the forms that create, change, rename and delete sync commands. Where a form concerns an
// existing command, it is drawn from a private clone made by CopyCommand; the POST is checked and
// handed to `service_`, so no handler writes to the stored configuration itself. Edits of a
// command's content pass through ChangeCommand, which runs the handler's callback on the service's
// copy and answers a refusal with a page. A successful change ends in a redirect to the status
// page. Rename and delete turn away a running or paused command before showing their form.
constexpr u32 kMaxCommandName = 130;  // what the name fields offer
constexpr u32 kMaxFormText = 260;     // the text fields of the pair form

// The sync modes in the order the selectors list them, with their offsets from the base.
struct SyncModeOption {
  // The offset is added to a base chosen by the selector, so one table serves both: with base 0
  // the stateful two-way mode is 8, and with base 1, where 0 means disabled, it is 9.
  u32 offset;
  const char* text;
};
// The rows follow the display order, not the numbers (8 comes between 3 and 4), so a value must be
// taken from its offset and not from its position. A larger offset also needs the upper limits in
// EditCommandPage raised, now 8 for the first mode and 9 for the second.
constexpr SyncModeOption kSyncModes[] = {
    {0, "Synchronize Destination Directory"},
    {1, "Update Destination Directory"},
    {2, "Accumulate and Update Files in Destination"},
    {3, "Two-Way File Synchronization"},
    {8, "Two-Way Stateful File Synchronization"},
    {4, "Two-Way Accumulation and Update"},
    {5, "Compress & Sync Destination Directory"},
    {6, "Compress & Update Destination Directory"},
    {7, "Compress & Accumulate Files in Destination"},
};

// Writes the options of one selector and marks the one equal to `current`. A `current` outside
// base to base + 8 marks none, which is how the second selector leaves its own Disabled option
// selected.
void AddSyncModeOptions(DRX_HttpPage* page, u32 base, u32 current) {
  for (const SyncModeOption& option : kSyncModes) {
    const u32 value = base + option.offset;
    page->AddString("<option value='%" PRIu32 "'%s>%s</option>", value, value == current ? " selected" : "",
                    option.text);
  }
}

int Posted(DRX_WebData* data, const char* name, std::string* value) {
  return data->request->form.GetField(name, value);
}

int IsRunningState(u32 state) { return state == DRX_PROCESS_RUNNING || state == DRX_TASK_PAUSED; }


}  // namespace

// ---- shared by every form that changes a command ----

int DRX_SyncWebSrv::RunningPage(DRX_WebData* data, const std::string& name) {
  DRX_HttpPage* page = data->Page();
  // The caller may have opened a page already; then the message is added to it and no second
  // header is written.
  if (!page->IsOpen() && (!page->OpenPage("") || !AddPageHeader(data))) return 0;
  AddErrorMessage(page, 200, 1, "%s - Command is Running<br>Stop the command and try again.",
                  DRX_HtmlText(DRX_BuildShortName(name, 32)).c_str());
  return AddPageFooter(data);
}

// Parses a posted field as an unsigned decimal number and writes `*value` only on success. Signs,
// blanks and letters are refused, where a library parser could accept a leading blank or minus.
int DRX_SyncWebSrv::GetPostedNumber(DRX_WebData* data, const char* name, u32* value) {
  std::string text;
  // Ten digits are the most a u32 needs (4294967295), and the limit keeps the u64 sum far from
  // overflowing: the largest input, 9999999999, still fits and is caught by the range check below.
  if (!Posted(data, name, &text) || text.empty() || text.size() > 10) return 0;
  u64 number = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return 0;
    number = number * 10 + static_cast<u64>(c - '0');
  }
  if (number > 0xFFFFFFFFull) return 0;
  *value = static_cast<u32>(number);
  return 1;
}

// Browsers leave an unticked checkbox out of the form and send "on" for a ticked one that has no
// value of its own, so a missing field reads as off.
int DRX_SyncWebSrv::PostedTickOn(DRX_WebData* data, const char* name) {
  std::string text;
  return Posted(data, name, &text) && text == "on";
}

// Writes the page for a refusal and returns 1 once it is written, whatever the footer returned. A
// warning differs from the other kinds in its page title and in carrying the status page's URL
// with the message.
int DRX_SyncWebSrv::AnswerRefusal(DRX_WebData* data, const Refusal& refusal) {
  DRX_HttpPage* page = data->Page();
  const char* title = refusal.kind == Refusal::kWarning ? "Warning" : "";
  if (!page->IsOpen() && (!page->OpenPage(title) || !AddPageHeader(data))) return 0;
  // The text is escaped here, once, so whoever fills a Refusal gives plain text, such as a posted
  // command name, and must not escape it first.
  const std::string text = DRX_HtmlText(refusal.text);
  switch (refusal.kind) {
    case Refusal::kError: AddErrorMessage(page, 200, 1, "%s", text.c_str()); break;
    case Refusal::kInfo: AddInfoMessage(page, 200, 1, "%s", text.c_str()); break;
    case Refusal::kWarning:
      AddMessage(page, 200, "error_message", ("status?sid=" + DRX_UrlEncode(data->sid)).c_str(), "%s", text.c_str());
      break;
  }
  AddPageFooter(data);
  return 1;
}

// Finds the command named in the request and hands the caller a clone that it owns, so a form can
// be drawn after the configuration read has ended. When the id is missing or unknown the refusal
// page is written here, and the caller has only to return on null.
std::unique_ptr<DRX_SyncCommand> DRX_SyncWebSrv::CopyCommand(DRX_WebData* data, u32* id) {
  std::unique_ptr<DRX_SyncCommand> copy;
  if (GetCommandId(data, id)) {
    service_->ReadConfiguration([&](DRX_SyncConfigUser* user, KRL_Config*) {
      DRX_SyncCommand* stored = nullptr;
      if (user->GetCommandList()->GetCommand(*id, &stored) && stored != nullptr) copy.reset(stored->Clone());
      return 1;
    });
  }
  if (copy == nullptr) CommandIdRefusal(data);
  return copy;
}

// The listed refusals show the service's own text when there is one; anything else, and a listed
// refusal without text, gets the caller's `fallback`.
int DRX_SyncWebSrv::AnswerOutcome(DRX_WebData* data, const DRX_ServiceOutcome& outcome, const std::string& fallback) {
  switch (outcome.refusal) {
    case DRX_ServiceRefusal::kDuplicateName:
    case DRX_ServiceRefusal::kInvalidName:
    case DRX_ServiceRefusal::kOutsideRoots:
    case DRX_ServiceRefusal::kPermission:
    case DRX_ServiceRefusal::kInvalidId:
    case DRX_ServiceRefusal::kSaveFailed:
    case DRX_ServiceRefusal::kRunning:
      if (!outcome.text.empty()) return ErrorPage(data, outcome.text);
      break;
    default:
      break;
  }
  return ErrorPage(data, fallback);
}

// Runs `change` on the service's copy of the command and returns 1 when the service accepted the
// result. On 0 the answer page is already written, so the caller must not add to it. `change`
// fills the refusal before it returns 0.
int DRX_SyncWebSrv::ChangeCommand(DRX_WebData* data, u32 id, const CommandChange& change) {
  Refusal refusal;
  bool refused = false;
  DRX_ServiceOutcome outcome;
  if (service_->ChangeCommand(
          Caller("DRX_SyncWebSrv::ChangeCommand"), id,
          [&](DRX_SyncCommand* copy, DRX_ServiceOutcome*) {
            if (change(copy, &refusal)) return 1;
            // Tells the two failures apart after the call: when set, the form's own check said no
            // and `refusal` holds the reason; when clear, the service failed by itself and
            // `outcome` has to explain it.
            refused = true;
            return 0;
          },
          DRX_CommandService::kResetTimer, &outcome)) {
    return 1;
  }
  if (refused) {
    AnswerRefusal(data, refusal);
    return 0;
  }
  AnswerOutcome(data, outcome, "Cannot update command.");
  return 0;
}

// ---- add_command ----

int DRX_SyncWebSrv::AddCommandPage(DRX_WebData* data) {
  DRX_HttpPage* page = data->Page();
  const std::string sid = DRX_UrlEncode(data->sid);
  if (data->request->method == DRX_HTTP_GET) {
    if (!OpenFormPage(data, "Add File Synchronization Command", "add_command?sid=" + sid)) return 0;
    page->AddString("<div class='caption'>Add File Synchronization Command</div>");
    page->AddString("<table border=0 padding=0 cellpadding=0 cellspacing=0 class='add_command'>");
    page->AddString(
        "<tr><td>Command Name:</td><td><input type='text' class='command_name' name='command_name' "
        "maxlength=%" PRIu32 "></td></tr></table>",
        kMaxCommandName);
    return CloseFormPage(data, "Add", "status?sid=" + sid);
  }
  if (data->request->method != DRX_HTTP_POST) return 1;
  if (!CheckPostToken(data)) return 1;
  std::string name;
  Posted(data, "command_name", &name);
  if (name.empty() || name.size() > kMaxCommandName) return ErrorPage(data, "Cannot add search command");
  u32 id = DRX_INVALID_ID;
  DRX_ServiceOutcome outcome;
  if (!service_->AddCommand(Caller("DRX_SyncWebSrv::AddCommand"), name, &id, &outcome)) {
    if (outcome.refusal == DRX_ServiceRefusal::kDuplicateName) {
      return AnswerRefusal(data, {Refusal::kInfo, name + " - Command Already Exists"});
    }
    if (outcome.refusal == DRX_ServiceRefusal::kSaveFailed) return ErrorPage(data, outcome.text);
    return ErrorPage(data, "Cannot add search command");
  }
  return page->RedirectTo("status?sid=%s", sid.c_str());
}

// ---- edit_command: the first pair and the way to the other forms ----

int DRX_SyncWebSrv::EditCommandPage(DRX_WebData* data) {
  DRX_HttpPage* page = data->Page();
  const std::string sid = DRX_UrlEncode(data->sid);
  u32 id = 0;
  if (data->request->method == DRX_HTTP_GET) {
    std::unique_ptr<DRX_SyncCommand> command = CopyCommand(data, &id);
    if (command == nullptr) return 1;
    // The pair stays null for a command that has none yet; the directory fields are then blank and
    // DRX_INVALID_ID takes the place of the modes.
    DRX_SyncPair* pair = nullptr;
    command->GetFirstPair(&pair);
    const std::string ids = DRX_Format("sid=%s&cid=%" PRIu32, sid.c_str(), id);
    page->AddScript("resources/command_edit.js", "text/javascript");
    page->SetBodyAttributes("onload='updateSyncControls()'");
    if (!OpenFormPage(data, "Edit File Synchronization Command", "edit_command?" + ids)) return 0;
    page->AddString("<div class='caption'>Edit File Synchronization Command</div>");
    page->AddString("<table border=0 padding=0 cellpadding=0 cellspacing=0 class='command'>");
    // `value` goes between single quotes without further escaping, so each caller passes it
    // through DRX_HtmlAttr first; a quote in a directory name would otherwise end the attribute.
    auto entry = [page](const char* name, const char* extra, const std::string& value) {
      page->AddString("<input type='text' class='command_entry' name='%s'%s maxlength=260 value='%s'>", name, extra,
                      value.c_str());
    };
    page->AddString("<tr><td>Source Directory:</td><td>");
    entry("source_dir", "", DRX_HtmlAttr(pair ? pair->GetSource() : ""));
    page->AddString("</td></tr><tr><td>Destination Directory:</td><td>");
    entry("dest_dir", "", DRX_HtmlAttr(pair ? pair->GetDest() : ""));
    page->AddString("</td></tr><tr><td>Synchronization Mode:</td><td><select name='sync_mode'>");
    AddSyncModeOptions(page, 0, pair ? pair->GetSyncMode() : DRX_INVALID_ID);
    page->AddString("</select></td></tr><tr><td>Second Destination:</td><td>");
    const u32 dest2 = pair ? pair->GetDest2Mode() : 0;
    page->AddString("<select name='dest2_mode' id='dest2_mode' onChange='secondDestModeChanged()'>");
    page->AddString("<option value='%" PRIu32 "'%s>Disabled</option>", 0u, dest2 == 0 ? " selected" : "");
    AddSyncModeOptions(page, 1, pair ? dest2 : DRX_INVALID_ID);
    page->AddString("</select></td></tr><tr id='dest2_row'><td></td><td>");
    entry("dest2_dir", " id='dest2_dir'", DRX_HtmlAttr(pair ? pair->GetDest2() : ""));
    page->AddString("</td></tr></table>");
    AddToolbar(page, {{"Advanced", "edit_command_advanced?" + ids},
                      {"Options", "edit_command_options?" + ids},
                      {"Exclude", "edit_exclude_dirs?" + ids},
                      {"Rules", "edit_command_rules?" + ids},
                      {"Misc", "edit_command_misc?" + ids},
                      {"Rename", "rename_command?" + ids}});
    return CloseFormPage(data, "Save", "status?sid=" + sid);
  }
  if (!GetCommandId(data, &id)) return CommandIdRefusal(data);
  if (!CheckPostToken(data)) return 1;
  const int system = running_as_system_;
  std::string name;
  // The checks and changes are all made on the copy inside this callback, so the form is saved
  // whole or not at all: a refusal at any step, even after some setters have run, ends in the
  // refusal page and a 0 from ChangeCommand.
  const int changed = ChangeCommand(data, id, [&](DRX_SyncCommand* copy, Refusal* refusal) {
    std::string source, dest, dest2;
    u32 mode = 0, dest2Mode = 0;
    auto refuse = [refusal](const char* text) {
      refusal->text = text;
      return 0;
    };
    if (!Posted(data, "source_dir", &source) || source.empty()) return refuse("The source directory is empty.");
    if (!Posted(data, "dest_dir", &dest) || dest.empty()) return refuse("The destination directory is empty.");
    if (source.size() >= kMaxFormText || dest.size() >= kMaxFormText) return refuse("The directory is too long.");
    if (!GetPostedNumber(data, "sync_mode", &mode) || mode > 8) return refuse("Cannot set file synchronization mode.");
    if (!GetPostedNumber(data, "dest2_mode", &dest2Mode) || dest2Mode > 9) {
      return refuse("Cannot set second destination directory mode.");
    }
    DRX_SyncPair* pair = nullptr;
    // A command that has a first pair gets it changed in place, and this form leaves further pairs
    // alone; one with no pair gets its first. Both ways leave `pair` set, which the
    // second-destination steps below rely on.
    if (copy->GetFirstPair(&pair) && pair != nullptr) {
      if (!pair->SetSource(source.c_str()) || !pair->SetDest(dest.c_str()) || !pair->SetSyncMode(mode)) {
        return refuse("Cannot set file synchronization mode.");
      }
    } else if (!copy->AddSyncPair(source.c_str(), dest.c_str(), mode, &pair) || pair == nullptr) {
      return refuse("Cannot add file synchronization directory pair.");
    }
    if (!pair->SetDest2Mode(dest2Mode)) return refuse("Cannot set second destination directory mode.");
    if (dest2Mode != 0) {
      if (!Posted(data, "dest2_dir", &dest2) || dest2.empty()) return refuse("The second destination directory is empty.");
      if (dest2.size() >= kMaxFormText || !pair->SetDest2(dest2.c_str())) return refuse("The directory is too long.");
    }
    // The buffer starts empty so that `refuse` has a terminated string even if Validate writes no
    // reason.
    char message[kMaxFormText] = "";
    if (!copy->Validate(message, sizeof(message))) return refuse(message);
    // This has to come after the setters, since it looks at the directories just put into the
    // copy; earlier it would judge the old ones.
    if (system && copy->ProcessesNetworkLocations()) {
      *refusal = {Refusal::kWarning,
                  "The server runs under the system account, which cannot reach network locations. The command "
                  "was not saved."};
      return 0;
    }
    name = copy->GetName();
    return 1;
  });
  if (!changed) return 1;
  DRX_Report()(DRX_LEVEL_INFO, "Save Command: %s", name.c_str());
  return page->RedirectTo("status?sid=%s", sid.c_str());
}

// ---- rename_command ----

int DRX_SyncWebSrv::RenameCommandPage(DRX_WebData* data) {
  DRX_HttpPage* page = data->Page();
  const std::string sid = DRX_UrlEncode(data->sid);
  u32 id = 0;
  std::unique_ptr<DRX_SyncCommand> command = CopyCommand(data, &id);
  if (command == nullptr) return 1;
  const std::string current = command->GetName();
  // The state is asked for on the GET and again on the POST, so a command started while the form
  // was open is turned away too.
  if (IsRunningState(service_->GetTaskState(id))) return RunningPage(data, current);
  const std::string ids = DRX_Format("sid=%s&cid=%" PRIu32, sid.c_str(), id);
  if (data->request->method == DRX_HTTP_GET) {
    if (!OpenFormPage(data, "Rename Command", "rename_command?" + ids)) return 0;
    page->AddString("<div class='caption'>Rename Command</div>");
    page->AddString("<table border=0 padding=0 cellpadding=0 cellspacing=0 class='add_command'>");
    page->AddString(
        "<tr><td>Rename Command:</td><td><input type='text' class='command_name' name='command_name' "
        "maxlength=%" PRIu32 " value='%s'></td></tr></table>",
        kMaxCommandName, DRX_HtmlAttr(current).c_str());
    return CloseFormPage(data);
  }
  if (data->request->method != DRX_HTTP_POST) return 1;
  if (!CheckPostToken(data)) return 1;
  std::string name;
  if (!Posted(data, "command_name", &name) || name.empty()) {
    return AnswerRefusal(data, {Refusal::kInfo, "Enter a new file sync command name."});
  }
  if (name == current) return page->RedirectTo("status?sid=%s", sid.c_str());
  DRX_ServiceOutcome outcome;
  if (name.size() > kMaxCommandName ||
      !service_->RenameCommand(Caller("DRX_SyncWebSrv::RenameCommand"), id, name, &outcome)) {
    if (outcome.refusal == DRX_ServiceRefusal::kDuplicateName) {
      return AnswerRefusal(data, {Refusal::kInfo, "The specified command name is already in use."});
    }
    if (outcome.refusal == DRX_ServiceRefusal::kSaveFailed || outcome.refusal == DRX_ServiceRefusal::kInvalidId) {
      return ErrorPage(data, outcome.text);
    }
    return AnswerRefusal(data, {Refusal::kInfo, "DRX_SyncWebSrv::RenameCommand: cannot rename file sync command"});
  }
  return page->RedirectTo("status?sid=%s", sid.c_str());
}

// ---- delete_command and delete_all_commands ----

int DRX_SyncWebSrv::DeleteCommandPage(DRX_WebData* data) {
  const std::string sid = DRX_UrlEncode(data->sid);
  u32 id = 0;
  std::unique_ptr<DRX_SyncCommand> command = CopyCommand(data, &id);
  if (command == nullptr) return 1;
  const std::string shortName = DRX_BuildShortName(command->GetName(), 32);
  if (IsRunningState(service_->GetTaskState(id))) return RunningPage(data, command->GetName());
  const std::string ids = DRX_Format("sid=%s&cid=%" PRIu32, sid.c_str(), id);
  if (data->request->method == DRX_HTTP_GET) {
    if (!OpenFormPage(data, "Delete Command", "delete_command?" + ids)) return 0;
    return AddConfirmation(data, {"<p>Delete Command - <b>" + DRX_HtmlText(shortName) + "</b></p>",
                                  "<p>Are you sure you would like to delete the command?</p>"});
  }
  if (data->request->method != DRX_HTTP_POST) return 1;
  if (!CheckPostToken(data)) return 1;
  // The task leaves first (it must not be running), then the command with its history.
  DRX_ServiceOutcome outcome;
  if (!service_->DeleteCommand(Caller("DRX_SyncWebSrv::DeleteCommand"), id, &outcome)) {
    // The check above covers only the moment the page was asked for; the command may start before
    // the service gets to it, and the service's own refusal then leads to the same page.
    if (outcome.refusal == DRX_ServiceRefusal::kRunning) return RunningPage(data, command->GetName());
    return AnswerOutcome(data, outcome, DRX_Format("Cannot Delete Task - %" PRIu32, id));
  }
  return data->Page()->RedirectTo("status?sid=%s", sid.c_str());
}

int DRX_SyncWebSrv::DeleteAllCommandsPage(DRX_WebData* data) {
  const std::string sid = DRX_UrlEncode(data->sid);
  if (data->request->method == DRX_HTTP_GET) {
    if (!OpenFormPage(data, "Delete All Commands", "delete_all_commands?sid=" + sid)) return 0;
    return AddConfirmation(data, {"<p><b>Warning</b>: All configured sync commands will be deleted.</p>",
                                  "<p>Are you sure you would like to delete all commands?</p>"});
  }
  if (data->request->method != DRX_HTTP_POST) return 1;
  if (!CheckPostToken(data)) return 1;
  // Every task is stopped first; a command whose task stays keeps it.
  u32 count = 0;
  DRX_ServiceOutcome outcome;
  if (!service_->DeleteAllCommands(Caller("DRX_SyncWebSrv::DeleteAllCommands"), true, &count, &outcome)) {
    // AnswerOutcome uses the outcome's text only for the refusals it lists, so the text is passed
    // as the fallback as well and shows for any other refusal.
    return AnswerOutcome(data, outcome, outcome.text.empty() ? "Cannot Stop Running Tasks" : outcome.text);
  }
  DRX_Report()(DRX_LEVEL_INFO, "Delete All Commands");
  return data->Page()->RedirectTo("status?sid=%s", sid.c_str());
}
