// The web interface's settings pages: the settings menu, the server options, the ports, the
// server login, the e-mail server and its test, and the restart question. Every form is read
// and checked whole into a list of changes first; only a form that passes changes anything.

#include <cinttypes>
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <functional>
#include <string_view>

#include "corvans/web/websrv.h"
#include "libbase/drx_crypto.h"
#include "libbase/drx_report.h"
#include "libbase/drx_smtp.h"
#include "libbase/drx_text.h"
#include "libcore/command/boxedtexts.h"
#include "libcore/config/syncconfiguser.h"
#include "libcore/notify/mailaccount.h"
#include "libkrl/krl_config.h"
#include "libkrl/krl_options_table.h"

namespace {

// How a posted field becomes an option value.
enum class FieldKind {
  kTick,      // a tick box: on when the field is "on", off otherwise (also when absent)
  kText,      // text of at most `limit` characters; `missing` refuses an empty one
  kSecret,    // like kText, but an empty or absent field keeps the stored value (one that is not empty)
  kDecimal,   // an unsigned decimal up to `limit`; 0 becomes `zero`
  kChoice,    // one of the offered values (`choices`)
};

struct FormField {
  const char* posted;
  const char* option;
  FieldKind kind;
  u64 limit = 0;
  u64 zero = 0;  // kDecimal: the value stored for 0 (0: stays 0)
  const char* missing = nullptr;
  std::initializer_list<u64> choices = {};
  const char* label = "";
  // The posted name of the tick box this field stands behind: while that box is off (or
  // itself behind a box that is off) the field is neither required nor read, and keeps its
  // stored value whether or not the browser posts it (the page disables it). While it is on
  // the field is required: an empty text is refused with `missing`, or else with "Invalid
  // value for <label> - <value>"; a text not posted keeps its stored value, which must not
  // be empty either.
  const char* behind = nullptr;
  // A directory (kText behind a box): trimmed, it must be an absolute path while the box is
  // on (DRX_CheckBoxedDirectory), and the trimmed text is what is stored; a kept one is held
  // to the same rule.
  bool directory = false;
};

constexpr const char* kAddressMissing[] = {"Error notifications e-mail address is missing.",
                                           "Status notifications e-mail address is missing.",
                                           "Status reports e-mail address is missing."};

const FormField kServerOptionsFields[] = {
    {"max_total_errors", "MaxTotalErrors", FieldKind::kDecimal, 0xFFFFFFFFu, 1000, nullptr, {}, "Max Total Errors"},
    {"max_cons_errors", "MaxConsErrors", FieldKind::kDecimal, 0xFFFFFFFFu, 100, nullptr, {}, "Max Consecutive Errors"},
    {"save_tasks_logs", "SaveTaskLog", FieldKind::kTick},
    {"tasks_logs_dir", "TaskLogDirectory", FieldKind::kText, 260, 0, nullptr, {}, "Save Tasks Logs In",
     "save_tasks_logs", true},
    {"save_errors_logs", "SaveErrorLog", FieldKind::kTick},
    {"errors_logs_dir", "ErrorLogDirectory", FieldKind::kText, 260, 0, nullptr, {}, "Save Errors Logs In",
     "save_errors_logs", true},
    {"send_error_notifications", "SendErrorNotifications", FieldKind::kTick},
    {"error_notifications_address", "ErrorNotificationsAddress", FieldKind::kText, 130, 0, kAddressMissing[0], {},
     "Send Error Notifications To", "send_error_notifications"},
    {"send_status_notifications", "SendStatusNotifications", FieldKind::kTick},
    {"status_notifications_address", "StatusNotificationsAddress", FieldKind::kText, 130, 0, kAddressMissing[1], {},
     "Send Status Notifications To", "send_status_notifications"},
    {"send_status_reports", "SendStatusReports", FieldKind::kTick},
    {"status_reports_address", "StatusReportsAddress", FieldKind::kText, 130, 0, kAddressMissing[2], {},
     "Send Status Reports To", "send_status_reports"},
    {"status_reports_interval", "StatusReportsInterval", FieldKind::kChoice, 0, 0, nullptr, {1, 2, 4, 8, 12, 24},
     "Status Reports Interval", "send_status_reports"},
};

// Everything of the e-mail server stands behind "Enable SMTP Server", the account behind
// "E-Mail User Name" as well.
const FormField kSmtpFields[] = {
    {"smtp_enable", "EnableEmail", FieldKind::kTick},
    {"smtp_server", "EmailServer", FieldKind::kText, 32, 0, "The SMTP server host name is missing.", {}, "SMTP Server",
     "smtp_enable"},
    {"smtp_port", "EmailServerPort", FieldKind::kDecimal, 0xFFFF, 25, "The SMTP server port number is missing.", {},
     "Port", "smtp_enable"},
    {"smtp_login", "EmailLogin", FieldKind::kTick, 0, 0, nullptr, {}, "", "smtp_enable"},
    {"smtp_user", "EmailAccount", FieldKind::kText, 32, 0, "The SMTP user name is missing.", {}, "E-Mail User Name",
     "smtp_login"},
    {"smtp_password", "EmailPassword", FieldKind::kSecret, 32, 0, "The SMTP user password is missing.", {},
     "Password", "smtp_login"},
    {"smtp_secure_connect", "EmailSecureConnect", FieldKind::kTick, 0, 0, nullptr, {}, "", "smtp_enable"},
    {"smtp_connect_mode", "EmailConnectMode", FieldKind::kChoice, 0, 0, nullptr, {0, 1, 2}, "Connect Mode",
     "smtp_enable"},
    {"smtp_email_address", "EmailAddress", FieldKind::kText, 64, 0, "The source E-Mail address is missing.", {},
     "Source E-Mail Address", "smtp_enable"},
};

// One checked change: a text or a number for an option of the user options table.
struct OptionChange {
  u32 index;
  bool text;
  std::string value;
  u64 number;
};

// 1 and *value when `text` is an unsigned decimal number (digits only) not above `limit`.
int ParseDecimal(const std::string& text, u64 limit, u64* value) {
  if (text.empty() || text.size() > 20 || text.find_first_not_of("0123456789") != std::string::npos) return 0;
  errno = 0;
  const unsigned long long parsed = std::strtoull(text.c_str(), nullptr, 10);
  if (errno != 0 || parsed > limit) return 0;
  *value = parsed;
  return 1;
}

// The refusal of an empty text where one is required.
std::string MissingText(const FormField& field, const std::string& posted) {
  if (field.missing != nullptr) return field.missing;
  return DRX_Format("Invalid value for %s - %s", field.label, posted.c_str());
}

// Reads the posted form by `fields` into `changes`; 0 with the refusal in *refusal when a
// field is missing, too long or not one of the accepted values. A field behind a tick box
// that is off is passed over. The stored texts are read through `stored`.
template <size_t N>
int ReadForm(DRX_WebData* data, const FormField (&fields)[N], KRL_OptionValues* stored,
             std::vector<OptionChange>* changes, std::string* refusal) {
  DRX_ConfigObj* form = &data->request->form;
  // The tick boxes of the table that are off or passed over; the table lists a box before
  // the fields behind it.
  std::vector<std::string_view> closed;
  for (const FormField& field : fields) {
    const u32 index = KRL_FindOption(field.option);
    if (index == DRX_INVALID_ID) {
      *refusal = DRX_Format("Unknown option - %s", field.option);
      return 0;
    }
    if (field.behind != nullptr && std::find(closed.begin(), closed.end(), field.behind) != closed.end()) {
      if (field.kind == FieldKind::kTick) closed.push_back(field.posted);
      continue;
    }
    std::string posted;
    const bool present = form->GetField(field.posted, &posted) != 0;
    // Behind a box that is on (a box comes before the fields behind it).
    const bool required = field.behind != nullptr;
    switch (field.kind) {
      case FieldKind::kTick: {
        const bool on = DRX_SyncWebSrv::PostedTickOn(data, field.posted);
        if (!on) closed.push_back(field.posted);
        changes->push_back({index, false, {}, on ? 1u : 0u});
        break;
      }
      case FieldKind::kSecret:
        if (posted.empty()) {
          // Empty keeps the stored secret; there must be one.
          if (stored->GetText(index)[0] == '\0' && (present || required)) {
            *refusal = field.missing;
            return 0;
          }
          break;
        }
        [[fallthrough]];
      case FieldKind::kText:
        if (field.directory && required) {
          // Trimmed; kept as stored when not posted, under the same rule.
          std::string_view value;
          if (DRX_CheckBoxedDirectory(present ? std::string_view(posted) : stored->GetText(index), &value) !=
              DRX_BoxedCheck::kAccepted) {
            *refusal = MissingText(field, std::string(value));
            return 0;
          }
          if (!present) break;
          posted = std::string(value);
        }
        if (!present) {
          // Kept as stored: behind a box that is on, it must not be empty.
          if (required && stored->GetText(index)[0] == '\0') {
            *refusal = MissingText(field, posted);
            return 0;
          }
          break;
        }
        if (posted.empty() && (field.missing != nullptr || required)) {
          *refusal = MissingText(field, posted);
          return 0;
        }
        if (posted.size() > field.limit) {
          *refusal = DRX_Format("%s: the text is longer than %" PRIu64 " characters.", field.label, field.limit);
          return 0;
        }
        changes->push_back({index, true, posted, 0});
        break;
      case FieldKind::kDecimal:
      case FieldKind::kChoice: {
        if (!present) break;
        if (posted.empty() && field.missing != nullptr) {
          *refusal = field.missing;
          return 0;
        }
        u64 value = 0;
        bool accepted = ParseDecimal(posted, field.kind == FieldKind::kChoice ? ~0ull : field.limit, &value) != 0;
        if (accepted && field.kind == FieldKind::kChoice) {
          accepted = std::find(field.choices.begin(), field.choices.end(), value) != field.choices.end();
        }
        if (!accepted) {
          *refusal = DRX_Format("%s: the value is not accepted - %s", field.label, posted.c_str());
          return 0;
        }
        if (value == 0 && field.zero != 0) value = field.zero;
        changes->push_back({index, false, {}, value});
        break;
      }
    }
  }
  return 1;
}

// Applies checked changes; the caller holds the configuration lock exclusively.
void ApplyChanges(KRL_OptionValues* options, const std::vector<OptionChange>& changes) {
  for (const OptionChange& change : changes) {
    if (change.text) {
      options->SetText(change.index, change.value.c_str());
    } else {
      options->SetNumber(change.index, change.number);
    }
  }
}

// The tick box and entry of one server option pair.
struct OptionPair {
  const char* label;
  const char* tick;
  const char* entry;
  const char* handler;
  u32 limit;
};
constexpr OptionPair kOptionPairs[] = {
    {"Save Tasks Logs In:", "save_tasks_logs", "tasks_logs_dir", "tasksLogsClicked()", 260},
    {"Save Errors Logs In:", "save_errors_logs", "errors_logs_dir", "errorsLogsClicked()", 260},
    {"Send Error Notifications To:", "send_error_notifications", "error_notifications_address",
     "sendErrorNotificationsClicked()", 130},
    {"Send Status Notifications To:", "send_status_notifications", "status_notifications_address",
     "sendStatusNotificationsClicked()", 130},
    {"Send Status Reports To:", "send_status_reports", "status_reports_address", "sendStatusReportsClicked()", 130},
};

struct Choice {
  u32 value;
  const char* label;
};
constexpr Choice kIntervals[] = {{1, "Every Hour"},     {2, "Every 2 Hours"},   {4, "Every 4 Hours"},
                                 {8, "Every 8 Hours"},  {12, "Every 12 Hours"}, {24, "Every 24 Hours"}};
constexpr Choice kConnectModes[] = {{DRX_SMTP_TLS_IF_AVAILABLE, "If Available, Use Secure TLS Connection"},
                                    {DRX_SMTP_TLS, "Use Secure TLS Connection"},
                                    {DRX_SMTP_SSL, "Use Secure SSL Connection"}};

// "Use Secure Connect" and the connect mode are one setting shown twice: unticked is "If
// Available, Use Secure TLS Connection", ticked is TLS or SSL (DRX_SmtpConnectMode). A
// posted pair that disagrees is settled by the control the user changed from what the page
// showed (the stored setting): a changed selector sets the tick, else the tick sets the
// selector.
void SettleSecureConnect(int storedSecure, u32 storedMode, u64* secure, u64* mode) {
  const bool ticked = *secure != 0;
  if (ticked == (*mode != DRX_SMTP_TLS_IF_AVAILABLE)) return;
  if (*mode != DRX_SmtpConnectMode(storedSecure, storedMode)) {
    *secure = *mode != DRX_SMTP_TLS_IF_AVAILABLE ? 1 : 0;
  } else {
    *mode = ticked ? DRX_SMTP_TLS : DRX_SMTP_TLS_IF_AVAILABLE;
  }
}

// The change of the option `name` among `changes`; null when the form did not post it.
OptionChange* FindChange(std::vector<OptionChange>* changes, const char* name) {
  const u32 index = KRL_FindOption(name);
  for (OptionChange& change : *changes) {
    if (change.index == index) return &change;
  }
  return nullptr;
}

template <size_t N>
void AddSelect(DRX_HttpPage* page, const char* name, const Choice (&choices)[N], u32 current) {
  page->AddString("<select name='%s' id='%s'>", name, name);
  for (const Choice& choice : choices) {
    page->AddString("<option value='%" PRIu32 "'%s>%s</option>", choice.value, choice.value == current ? " selected" : "",
                    choice.label);
  }
  page->AddString("</select>");
}

// How long the e-mail server test waits for the server.
constexpr u32 kSmtpTestTimeoutMs = 30000;

const char* Checked(int on) { return on ? " checked" : ""; }

// The script of the settings forms that disables the fields behind a tick box that is off
// (the server passes over them: FormField::behind), run when the page loads.
void AddTickBoxScript(DRX_HttpPage* page) {
  page->AddScript("resources/server_options.js", "text/javascript");
  page->SetBodyAttributes("onload='updateControls()'");
}

// Applies checked changes (and `alsoApply`, in the same change) through the service, which
// saves the user configuration; 0 with the error page answered when the change is refused.
int SaveChanges(DRX_SyncWebSrv* web, DRX_WebData* data, const std::vector<OptionChange>& changes,
                const std::function<void(DRX_SyncConfigUser*)>& alsoApply = nullptr) {
  DRX_ServiceOutcome outcome;
  if (web->service_->ChangeConfiguration(
          DRX_SyncWebSrv::Caller("DRX_SyncWebSrv::SaveSettings"), KRL_PART_OPTIONS | KRL_PART_ADVANCED,
          [&](DRX_SyncConfigUser* user, DRX_ServiceOutcome*) {
            ApplyChanges(user->GetOptionValues(), changes);
            if (alsoApply) alsoApply(user);
            return 1;
          },
          &outcome)) {
    return 1;
  }
  web->AnswerOutcome(data, outcome, "Cannot save product configuration file.");
  return 0;
}

// Reads a posted form into changes; 0 with the error page answered.
template <size_t N>
int ReadPostedForm(DRX_SyncWebSrv* web, DRX_WebData* data, const FormField (&fields)[N],
                   std::vector<OptionChange>* changes) {
  std::string refusal;
  if (web->service_->ReadConfiguration([&](DRX_SyncConfigUser* user, KRL_Config*) {
        return ReadForm(data, fields, user->GetOptionValues(), changes, &refusal);
      })) {
    return 1;
  }
  web->ErrorPage(data, refusal);
  return 0;
}

}  // namespace

int DRX_SyncWebSrv::SettingsPage(DRX_WebData* data) {
  struct Entry {
    const char* label;
    const char* command;
    const char* icon;
  };
  const std::string product = DRX_HtmlText(ProductName());
  const std::string about = "About " + product;
  const Entry kFirst[] = {{"Advanced Server Options", "server_options", "console_16px.png"},
                          {"View Message Console", "message_console", "actions_16px.png"},
                          {about.c_str(), "about", "corvantile_16px.png"}};
  const Entry kSecond[] = {{"Configure Server Login", "setup_login", "login_16px.png"},
                           {"Configure Server Ports", "setup_ports", "ports_16px.png"},
                           {"Configure E-Mail Server", "setup_smtp", "email_16px.png"}};
  const std::string sid = DRX_UrlEncode(data->sid);
  DRX_HttpPage* page = data->Page();
  if (!page->OpenPage("Settings") || !AddPageHeader(data)) return 0;
  page->AddString("<div class='caption' style='margin-top: 100px;'>%s Settings</div>", product.c_str());
  page->AddString("<table class='settings'><tr>");
  for (const auto* list : {&kFirst, &kSecond}) {
    page->AddString("<td><ul class='settings'>");
    for (const Entry& entry : *list) {
      page->AddString("<li><img align=top src='resources/%s'><a href='%s?sid=%s%s'>%s</a></li>", entry.icon,
                      entry.command, sid.c_str(), "", entry.label);
    }
    page->AddString("</ul></td>");
  }
  page->AddString("</tr></table>");
  AddToolbar(page, {{"Backup", "backup_configuration?sid=" + sid},
                    {"Restore", "restore_configuration?sid=" + sid},
                    {"Close", "status?sid=" + sid}});
  return AddPageFooter(data);
}

int DRX_SyncWebSrv::ServerOptionsPage(DRX_WebData* data) {
  const std::string sid = DRX_UrlEncode(data->sid);
  DRX_HttpPage* page = data->Page();
  if (data->request->method == DRX_HTTP_GET) {
    AddTickBoxScript(page);
    if (!OpenFormPage(data, "Advanced Server Options", "server_options?sid=" + sid)) return 0;
    service_->ReadConfiguration([&](DRX_SyncConfigUser* user, KRL_Config*) {
      KRL_OptionValues* options = user->GetOptionValues();
      page->AddString("<table class='server_options'><tr><th>Advanced Server Options</th></tr><tr><td>");
      page->AddString("<table class='server_options_data'>");
      page->AddString("<tr><td>Max Total Errors:</td><td><input type='text' name='max_total_errors' maxlength=10 "
                      "value='%" PRIu32 "'></td></tr>",
                      user->GetMaxTotalErrors());
      page->AddString("<tr><td>Max Consecutive Errors:</td><td><input type='text' name='max_cons_errors' maxlength=10 "
                      "value='%" PRIu32 "'></td></tr>",
                      user->GetMaxConsErrors());
      for (size_t i = 0; i < std::size(kOptionPairs); ++i) {
        const OptionPair& pair = kOptionPairs[i];
        // The pair's rows in the field table: the tick box and then its entry.
        const FormField& tick = kServerOptionsFields[2 + 2 * i];
        const FormField& entry = kServerOptionsFields[3 + 2 * i];
        const int on = options->GetNumber(KRL_FindOption(tick.option)) != 0;
        page->AddString(
            "<tr><td><input type='checkbox' class='server_options_checkbox' name='%s' id='%s' onchange='%s'%s>%s</td>"
            "<td><input type='text' class='server_options_entry' name='%s' id='%s' maxlength=%" PRIu32 " value='%s'></td></tr>",
            pair.tick, pair.tick, pair.handler, Checked(on), pair.label, pair.entry, pair.entry, pair.limit,
            DRX_HtmlAttr(options->GetText(KRL_FindOption(entry.option))).c_str());
      }
      page->AddString("<tr><td>Status Reports Interval:</td><td>");
      AddSelect(page, "status_reports_interval", kIntervals, user->GetStatusReportsInterval());
      page->AddString("</td></tr></table></td></tr></table>");
      page->AddString("<table class='advanced_options'>");
      DRX_ConfigObj* advanced = user->GetAdvancedOptions();
      const u32 count = advanced->GetFieldCount();
      for (u32 i = 0; i < count; ++i) {
        DRX_Field* field = nullptr;
        // Only flags get a tick box: a text setting (an address, host names) would come
        // back from an unchanged form as 0 or 1.
        if (!advanced->GetFieldByIndex(i, &field) || field == nullptr || !user->IsAdvancedFlag(field->GetName())) {
          continue;
        }
        const char* style = i == 0 ? " style='padding-top: 10px;'" : i + 1 == count ? " style='padding-bottom: 10px;'" : "";
        const char* value = field->GetValue();
        page->AddString("<tr><td width=16%s><center><input type='checkbox' name='advanced_option_%" PRIu32
                        "' value='%" PRIu32 "'%s></center></td><td%s>%s</td></tr>",
                        style, i, i, Checked(value != nullptr && std::atol(value) != 0), style,
                        DRX_HtmlText(field->GetName() != nullptr ? field->GetName() : "").c_str());
      }
      page->AddString("</table>");
      return 1;
    });
    return CloseFormPage(data);
  }
  if (data->request->method != DRX_HTTP_POST) return 1;
  if (!CheckPostToken(data)) return 1;
  std::vector<OptionChange> changes;
  if (!ReadPostedForm(this, data, kServerOptionsFields, &changes)) return 1;
  // The ticked advanced options by position; every other one goes off.
  std::vector<u32> ticked;
  DRX_ConfigObj* form = &data->request->form;
  for (u32 i = 0; i < form->GetFieldCount(); ++i) {
    DRX_Field* field = nullptr;
    if (!form->GetFieldByIndex(i, &field) || field == nullptr || field->GetName() == nullptr) continue;
    const std::string name = field->GetName();
    u64 position = 0;
    if (name.rfind("advanced_option_", 0) == 0 && ParseDecimal(name.substr(16), 0xFFFFFFFFu, &position)) {
      ticked.push_back(static_cast<u32>(position));
    }
  }
  const auto setAdvanced = [&ticked](DRX_SyncConfigUser* user) {
    DRX_ConfigObj* advanced = user->GetAdvancedOptions();
    const u32 count = advanced->GetFieldCount();
    for (u32 i = 0; i < count; ++i) {
      DRX_Field* field = nullptr;
      if (!advanced->GetFieldByIndex(i, &field) || field == nullptr || field->GetName() == nullptr) continue;
      const bool on = std::find(ticked.begin(), ticked.end(), i) != ticked.end();
      user->SetAdvancedOption(field->GetName(), on ? 1 : 0);
    }
  };
  if (!SaveChanges(this, data, changes, setAdvanced)) return 1;
  DRX_Report()(DRX_LEVEL_INFO, "Web: server options changed");
  return data->Page()->RedirectTo("status?sid=%s", DRX_UrlEncode(data->sid).c_str());
}

int DRX_SyncWebSrv::SetupPortsPage(DRX_WebData* data) {
  const std::string sid = DRX_UrlEncode(data->sid);
  DRX_HttpPage* page = data->Page();
  if (data->request->method == DRX_HTTP_GET) {
    AddTickBoxScript(page);
    if (!OpenFormPage(data, "Setup Server Ports", "setup_ports?sid=" + sid)) return 0;
    service_->ReadConfiguration([page](DRX_SyncConfigUser* user, KRL_Config*) {
      page->AddString("<table class='dialog'><tr><th colspan=2>Setup Server Ports</th></tr>");
      page->AddString("<tr><td>Server Control Port:</td><td><input type='text' class='port' name='control_port' "
                      "maxlength=6 value='%u'></td></tr>",
                      static_cast<unsigned>(user->GetServerControlPort()));
      page->AddString("<tr><td><input type='checkbox' class='cenable' id='enable_web_server' name='enable_web_server'%s "
                      "onchange='webServerClicked()'>Enable Web Server on Port:</td><td><input type='text' class='port' name='web_access_port' maxlength=6 value='%u'></td></tr>",
                      Checked(user->GetEnableWebServer()), static_cast<unsigned>(user->GetWebAccessPort()));
      page->AddString("</table>");
      return 1;
    });
    return CloseFormPage(data);
  }
  if (data->request->method != DRX_HTTP_POST) return 1;
  if (!CheckPostToken(data)) return 1;
  // 0 stands for the product's own port.
  u16 controlPort = 0, webPort = 0;
  service_->ReadConfiguration([&](DRX_SyncConfigUser*, KRL_Config* product) {
    controlPort = product->GetControlPort();
    webPort = product->GetWebAccessPort();
    return 1;
  });
  const FormField kFields[] = {
      {"control_port", "ServerControlPort", FieldKind::kDecimal, 0xFFFF, controlPort, nullptr, {},
       "Server Control Port"},
      {"enable_web_server", "EnableWebServer", FieldKind::kTick},
      {"web_access_port", "WebAccessPort", FieldKind::kDecimal, 0xFFFF, webPort, nullptr, {}, "Web Server Port",
       "enable_web_server"},
  };
  std::vector<OptionChange> changes;
  if (!ReadPostedForm(this, data, kFields, &changes) || !SaveChanges(this, data, changes)) return 1;
  DRX_Report()(DRX_LEVEL_INFO, "Web: server ports changed");
  return page->RedirectTo("restart_server?sid=%s", sid.c_str());
}

int DRX_SyncWebSrv::SetupLoginPage(DRX_WebData* data) {
  const std::string sid = DRX_UrlEncode(data->sid);
  DRX_HttpPage* page = data->Page();
  if (data->request->method == DRX_HTTP_GET) {
    if (!OpenFormPage(data, "Setup User Name and Password", "setup_login?sid=" + sid, " autocomplete='off'")) return 0;
    page->AddString("<table class='dialog'><tr><th colspan=2>Setup User Name and Password</th></tr>");
    page->AddString("<tr><td>User Name:</td><td><input type='text' name='username' maxlength=32></td></tr>");
    page->AddString("<tr><td>Password:</td><td><input type='password' name='password' maxlength=32></td></tr>");
    page->AddString("<tr><td>Confirm Password:</td><td><input type='password' name='cpassword' maxlength=32></td></tr>");
    page->AddString("</table>");
    return CloseFormPage(data);
  }
  if (data->request->method != DRX_HTTP_POST) return 1;
  if (!CheckPostToken(data)) return 1;
  DRX_ConfigObj* form = &data->request->form;
  std::string user, password, confirmation;
  if (!form->GetField("username", &user) || user.empty()) return ErrorPage(data, "User name is missing.");
  if (!form->GetField("password", &password) || password.empty()) return ErrorPage(data, "Password is missing.");
  if (!form->GetField("cpassword", &confirmation) || confirmation.empty()) {
    return ErrorPage(data, "Password confirmation is missing.");
  }
  const bool same = password == confirmation;
  DRX_Cleanse(confirmation.data(), confirmation.size());
  if (!same) {
    DRX_Cleanse(password.data(), password.size());
    return ErrorPage(data, "The specified passwords do not match.");
  }
  if (user.size() >= DRX_MAX_NAME || password.size() >= DRX_MAX_NAME) {
    DRX_Cleanse(password.data(), password.size());
    return ErrorPage(data, "The user name or password is too long.");
  }
  std::vector<OptionChange> changes = {{KRL_FindOption("ServerUserName"), true, user, 0},
                                       {KRL_FindOption("ServerPassword"), true, password, 0}};
  DRX_Cleanse(password.data(), password.size());
  const int saved = SaveChanges(this, data, changes);
  DRX_Cleanse(changes[1].value.data(), changes[1].value.size());
  if (!saved) return 1;
  // Every session ended with the old account; this browser gets a new one.
  const std::string fresh = BuildSessionId();
  DRX_Report()(DRX_LEVEL_INFO, "Web: server login changed");
  if (fresh.empty()) return page->RedirectTo("/");
  return page->RedirectTo("settings?sid=%s", fresh.c_str());
}

int DRX_SyncWebSrv::SetupSmtpPage(DRX_WebData* data) {
  const std::string sid = DRX_UrlEncode(data->sid);
  DRX_HttpPage* page = data->Page();
  if (data->request->method == DRX_HTTP_GET) {
    AddTickBoxScript(page);
    if (!OpenFormPage(data, "Setup SMTP E-Mail Server", "setup_smtp?sid=" + sid, " autocomplete='off'")) return 0;
    service_->ReadConfiguration([page](DRX_SyncConfigUser* user, KRL_Config*) {
      page->AddString("<table class='dialog smtp'><tr><th colspan=4>Setup SMTP E-Mail Server</th></tr>");
      page->AddString("<tr><td><input type='checkbox' id='smtp_enable' name='smtp_enable'%s onchange='smtpEnableClicked()'>"
                      "Enable SMTP Server:</td><td><input "
                      "type='text' name='smtp_server' maxlength=32 value='%s'></td><td>Port:</td><td><input type='text' "
                      "class='port' name='smtp_port' maxlength=5 value='%u'></td></tr>",
                      Checked(user->GetEnableEmail()), DRX_HtmlAttr(user->GetEmailServer()).c_str(),
                      static_cast<unsigned>(user->GetEmailServerPort()));
      // The stored password is never sent back: an empty field keeps it.
      page->AddString("<tr><td><input type='checkbox' id='smtp_login' name='smtp_login'%s onchange='smtpLoginClicked()'>"
                      "E-Mail User Name:</td><td><input "
                      "type='text' name='smtp_user' maxlength=32 value='%s'></td><td>Password:</td><td><input "
                      "type='password' name='smtp_password' maxlength=32 value='' placeholder='%s'></td></tr>",
                      Checked(user->GetEmailLogin()), DRX_HtmlAttr(user->GetEmailAccount()).c_str(),
                      user->GetEmailPassword()[0] != '\0' ? "(unchanged)" : "");
      page->AddString("<tr><td><input type='checkbox' id='smtp_secure_connect' name='smtp_secure_connect'%s>Use Secure "
                      "Connect:</td><td "
                      "colspan=3>",
                      Checked(user->GetEmailSecureConnect()));
      AddSelect(page, "smtp_connect_mode", kConnectModes,
                DRX_SmtpConnectMode(user->GetEmailSecureConnect(), user->GetEmailConnectMode()));
      page->AddString("</td></tr>");
      page->AddString("<tr><td>Source E-Mail Address:</td><td colspan=3><input type='text' name='smtp_email_address' "
                      "maxlength=64 value='%s'></td></tr>",
                      DRX_HtmlAttr(user->GetEmailAddress()).c_str());
      page->AddString("</table>");
      return 1;
    });
    return CloseFormPage(data);
  }
  if (data->request->method != DRX_HTTP_POST) return 1;
  if (!CheckPostToken(data)) return 1;
  std::vector<OptionChange> changes;
  if (!ReadPostedForm(this, data, kSmtpFields, &changes)) return 1;
  OptionChange* secure = FindChange(&changes, "EmailSecureConnect");
  OptionChange* mode = FindChange(&changes, "EmailConnectMode");
  if (secure != nullptr && mode != nullptr) {
    service_->ReadConfiguration([&](DRX_SyncConfigUser* user, KRL_Config*) {
      SettleSecureConnect(user->GetEmailSecureConnect(), user->GetEmailConnectMode(), &secure->number, &mode->number);
      return 1;
    });
  }
  const bool enabled = PostedTickOn(data, "smtp_enable");
  const int saved = SaveChanges(this, data, changes);
  for (OptionChange& change : changes) DRX_Cleanse(change.value.data(), change.value.size());
  if (!saved) return 1;
  DRX_Report()(DRX_LEVEL_INFO, "Web: e-mail server changed");
  if (!enabled) return page->RedirectTo("settings?sid=%s", sid.c_str());
  if (!OpenFormPage(data, "Test E-Mail Server", "test_smtp?sid=" + sid)) return 0;
  page->AddString("<div class='info_message' style='margin-top: 160px; margin-bottom: 20px; font-weight: normal;'>");
  page->AddString("<p>SMTP Server Configuration Updated</p>");
  page->AddString("<p>Would you like to test the SMTP server now?</p>");
  page->AddString("</div>");
  AddToolbar(page, {SubmitButton("Yes"), {"No", "settings?sid=" + sid}});
  page->AddString("</form>");
  return AddPageFooter(data);
}

int DRX_SyncWebSrv::TestSmtpPage(DRX_WebData* data) {
  DRX_MailAccount account;
  if (!service_->ReadConfiguration([&](DRX_SyncConfigUser* config, KRL_Config*) {
        if (!config->GetEnableEmail()) return 0;
        account.Read(config);
        return 1;
      })) {
    return ErrorPage(data, "The SMTP server is disabled.");
  }
  int connected = 0;
  std::string cause;
  {
    DRX_SmtpClient client;
    client.SetTimeout(kSmtpTestTimeoutMs);
    connected = account.Connect(&client);
    if (!connected) cause = client.GetLastErrorText();
  }
  DRX_HttpPage* page = data->Page();
  if (!page->OpenPage("Test E-Mail Server") || !AddPageHeader(data)) return 0;
  if (connected) {
    AddInfoMessage(page, 200, 0, "Successfully connected to the specified SMTP server.");
  } else {
    // The client's text names the cause and never holds the password.
    AddErrorMessage(page, 200, 0, "Unable to connect to the specified SMTP server.<br>%s", DRX_HtmlText(cause).c_str());
  }
  AddToolbar(page, {{"Close", "settings?sid=" + DRX_UrlEncode(data->sid)}});
  return AddPageFooter(data);
}

int DRX_SyncWebSrv::RestartServerPage(DRX_WebData* data) {
  const std::string sid = DRX_UrlEncode(data->sid);
  DRX_HttpPage* page = data->Page();
  if (data->request->method == DRX_HTTP_GET) {
    if (!OpenFormPage(data, "Restart", "restart_server?sid=" + sid)) return 0;
    return AddConfirmation(data,
                           {"<p><b>Warning</b>: " + DRX_HtmlText(ProductName()) + " should be restarted.</p>",
                            "<p>Would you like to restart the server now?</p>"},
                           "settings?sid=" + sid);
  }
  if (data->request->method != DRX_HTTP_POST) return 1;
  if (!CheckPostToken(data)) return 1;
  host_->RequestRestart();
  DRX_Report()(DRX_LEVEL_INFO, "Web: server restart requested");
  return page->RedirectTo("settings?sid=%s", sid.c_str());
}
