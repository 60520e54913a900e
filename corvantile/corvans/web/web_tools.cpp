// The web interface's tool pages: the server's message console (show, save for download,
// clear), the online help links, the about page and the OEM information form.

#include <sys/resource.h>

#include <cinttypes>
#include <cstdio>

#include "corvans/web/websrv.h"
#include "libbase/drx_file.h"
#include "libbase/drx_record_file.h"
#include "libbase/drx_report.h"
#include "libbase/drx_text.h"
#include "libbase/drx_time.h"
#include "libcore/config/syncconfiguser.h"
#include "libkrl/krl_config.h"
#include "libkrl/krl_debuglog.h"

namespace {

// A copy of the server's log, taken in one locked read.
struct LogLine {
  // Kept as a number because its readers differ: the console turns it into an icon, the saved file
  // into a text tag.
  u32 level;
  std::string date;
  std::string time;
  std::string text;
};

// The live log is serialized into a record and a private copy is loaded from that, so the loop
// below can walk the messages by position while other threads add to or clear the live log.
std::vector<LogLine> SnapshotLog(const DRX_DebugLog* log) {
  DRX_ConfigObj record("DebugLog");
  DRX_DebugLog copy;
  std::vector<LogLine> lines;
  // A failure of either step gives an empty list, which the callers show or save just like an
  // empty log.
  if (!log->Serialize(&record) || !copy.Deserialize(&record)) return lines;
  tagDRX_ERROR_DESCR* message = nullptr;
  // The message pointer refers to the local copy, which ends with this function; that is why each
  // text is copied into its line. The loop stops at the first position without a message.
  for (u32 i = 0; copy.GetMessageByPos(i, &message); ++i) {
    tagDRX_DATE date{};
    tagDRX_TIME time{};
    char day[64] = "NA";
    char clock[64] = "NA";
    // A message with time zero, or with a time that cannot be converted, keeps "NA" in both
    // columns instead of showing a made-up date.
    if (message->time != 0 && DRX_ConvertAbsTime(message->time, &date, &time)) {
      DRX_FormatDateString(&date, DRX_DATE_FORMAT_YMD, "/", day, sizeof(day));
      DRX_FormatTimeString(&time, clock, sizeof(clock));
    }
    lines.push_back({message->level, day, clock, message->text});
  }
  return lines;
}

const char* LevelIcon(u32 level) {
  switch (level) {
    case DRX_LEVEL_INFO: return "resources/ready_16px.png";
    case DRX_LEVEL_WARNING: return "resources/warning_16px.png";
    case DRX_LEVEL_ERROR: return "resources/error_16px.png";
    // Levels other than these three still need a picture, since the result is printed straight
    // into an img tag.
    default: return "resources/idle_16px.png";
  }
}

// The resident size of this process in bytes; 0 when it cannot be read.
u64 MemoryUsage() {
  unsigned long pages = 0, resident = 0;
  std::string text;
  if (!DRX_ReadWholeFile("/proc/self/statm", &text, 4096)) return 0;
  // The first two numbers of statm are the total and the resident size, both in pages. The first
  // is read only to get to the second: with 2560 resident pages of 4096 bytes the result is
  // 10485760.
  const int read = std::sscanf(text.c_str(), "%lu %lu", &pages, &resident);
  return read == 2 ? static_cast<u64>(resident) * static_cast<u64>(sysconf(_SC_PAGESIZE)) : 0;
}

// The OEM fields of the form, with their getters and setters.
struct OemField {
  const char* label;
  // Serves as the input's name in the form and as the key looked up in the posted data. A name
  // containing "_url" also makes the posted value subject to the address check, so renaming a
  // field can switch that check on or off.
  const char* name;
  // Pointers to members let the form and the save step loop over one table, so a new field needs
  // just one more row there.
  const char* (KRL_Config::*get)() const;
  int (KRL_Config::*set)(const char*);
};
constexpr OemField kOemFields[] = {
    {"OEM Vendor Name:", "oem_vendor_name", &KRL_Config::GetOemVendorName, &KRL_Config::SetOemVendorName},
    {"OEM Vendor URL:", "oem_vendor_url", &KRL_Config::GetOemVendorUrl, &KRL_Config::SetOemVendorUrl},
    {"OEM Product Name:", "oem_product_name", &KRL_Config::GetOemProductName, &KRL_Config::SetOemProductName},
    {"OEM Product URL:", "oem_product_url", &KRL_Config::GetOemProductUrl, &KRL_Config::SetOemProductUrl},
};

// `text` without the slashes at its ends.
std::string TrimSlashes(const std::string& text) {
  // Once one other character is known to exist, the search from the end cannot fail. For
  // "/help/docs/" first is 1 and the last match is 9, so 9 characters remain: "help/docs". Slashes
  // inside the text are kept.
  const size_t first = text.find_first_not_of('/');
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of('/') - first + 1);
}

// The address of the help pages' directory: "http://" (unless the server name brings its own
// http or https), the server name and the directory, each joined by one "/" whatever slashes
// the settings carry (a directory "/" is none).
std::string HelpBase(const std::string& server, const std::string& directory) {
  std::string scheme = "http://";
  std::string host = server;
  for (const char* own : {"http://", "https://"}) {
    // Searching backwards from position 0 tests the start of the name only. The prefix is cut off
    // before trimming and put back afterwards, so the slashes in the scheme are not touched.
    if (host.rfind(own, 0) == 0) {
      scheme = own;
      host.erase(0, scheme.size());
    }
  }
  std::string base = scheme + TrimSlashes(host);
  const std::string dir = TrimSlashes(directory);
  // Server "docs/" with directory "/help/" ends in "docs/help"; with directory "/" it ends in
  // "docs". The result has no closing slash, so callers add their own before a file name.
  if (!dir.empty()) base += "/" + dir;
  return base;
}

}  // namespace

int DRX_SyncWebSrv::MessageConsolePage(DRX_WebData* data) {
  DRX_HttpPage* page = data->Page();
  if (!page->OpenPage("Message Console") || !AddPageHeader(data)) return 0;
  page->AddString("<div style='margin-top: 100px;' class='caption'>%s Message Console</div>",
                  DRX_HtmlText(ProductName()).c_str());
  OpenListTable(page, "messages", "messages", {{"", 28}, {"Date", 100}, {"Time", 80}, {"Message", 0}});
  // Taken as a whole before the first row is written, because RowClass needs the final number of
  // rows. An empty log leaves a table with headings only.
  const std::vector<LogLine> lines = SnapshotLog(debug_log_);
  for (size_t i = 0; i < lines.size(); ++i) {
    // Date, time and message text are escaped since they are data; the class and the icon path are
    // put in as they are.
    page->AddString("<tr class='%s'><td><img src='%s'></td><td>%s</td><td>%s</td><td>%s</td></tr>",
                    RowClass(i, lines.size(), "mr"), LevelIcon(lines[i].level), DRX_HtmlText(lines[i].date).c_str(),
                    DRX_HtmlText(lines[i].time).c_str(), DRX_HtmlText(lines[i].text).c_str());
  }
  CloseListTable(page);
  const std::string sid = "?sid=" + DRX_UrlEncode(data->sid);
  AddToolbar(page, {{"Save", "save_message_log" + sid}, {"Clear", "clear_message_log" + sid}, {"Close", "status" + sid}});
  return AddPageFooter(data);
}

int DRX_SyncWebSrv::SaveMessageLogPage(DRX_WebData* data) {
  const std::string name = report_prefix_ + "_message_log.txt";
  const std::vector<LogLine> lines = SnapshotLog(debug_log_);
  // This function captures the lines by reference, so it must run before this method returns. It
  // gets the path to write from OfferDownload and its result tells whether the file was written.
  const auto write = [&lines](const char* path) {
    std::string text;
    for (const LogLine& line : lines) {
      // One message becomes one entry of tag, date, time and text separated by spaces; a message
      // without a usable time reads "NA NA" in the middle.
      text += std::string(DRX_GetReportTag(line.level)) + ' ' + line.date + ' ' + line.time + ' ' + line.text + '\n';
    }
    return DRX_WriteFileAtomic(path, text.data(), text.size(), 0, nullptr);
  };
  return OfferDownload(data, name, write, "Download the message log file: ", "Cannot save message log file.");
}

int DRX_SyncWebSrv::ClearMessageLogPage(DRX_WebData* data) {
  debug_log_->Clear();
  // Sent after the clearing: wherever reports land in this same log, one sent first would be wiped
  // along with the rest.
  DRX_Report()(DRX_LEVEL_INFO, "Clear server message log");
  return data->Page()->RedirectTo("status?sid=%s", DRX_UrlEncode(data->sid).c_str());
}

int DRX_SyncWebSrv::HelpPage(DRX_WebData* data) {
  struct HelpLink {
    const char* title;
    const char* file;
  };
  // The two arrays are the two columns of the help table, each with its own list.
  static constexpr HelpLink kFirst[] = {
      {"Corvantile Server Overview", "server_overview.html"},
      {"File Synchronization Commands", "server_commands.html"},
      {"Periodic File Synchronization", "server_periodic_sync.html"},
      {"Real-Time File Synchronization", "server_realtime_sync.html"},
  };
  static constexpr HelpLink kSecond[] = {
      {"Logs and E-Mail Notifications", "server_notifications.html"},
      {"Configuring Corvantile Server", "server_configuration.html"},
      {"Updating Corvantile Server", "server_update.html"},
  };
  DRX_HttpPage* page = data->Page();
  if (!page->OpenPage("Online Help") || !AddPageHeader(data)) return 0;
  std::string base;
  // Only the finished base address leaves the callback; the configuration pointer is not used
  // after it.
  service_->ReadConfiguration([&base](DRX_SyncConfigUser*, KRL_Config* product) {
    base = HelpBase(product->GetWebServerName(), product->GetWebDirectory());
    return 1;
  });
  // Generic because the arrays have different lengths, 4 and 3, and so different types; passed as
  // plain pointers they could not be looped over.
  const auto list = [&](const auto& links) {
    page->AddString("<td><ul class='help'>");
    for (const HelpLink& link : links) {
      // The configured base and the file name are joined first and escaped together for the
      // attribute. The titles are literals and are printed as they are.
      page->AddString("<li><img align=top src='resources/bullet_16px.png'><a href='%s' target=\"_blank\">%s</a></li>",
                      DRX_HtmlAttr(base + "/" + link.file).c_str(), link.title);
    }
    page->AddString("</ul></td>");
  };
  page->AddString("<div class='caption' style='margin-top: 100px;'>Corvantile Server Online Help</div>");
  page->AddString("<table class='help'><tr>");
  list(kFirst);
  list(kSecond);
  page->AddString("</tr></table>");
  AddToolbar(page, {{"Close", ""}});
  return AddPageFooter(data);
}

int DRX_SyncWebSrv::AboutPage(DRX_WebData* data) {
  DRX_HttpPage* page = data->Page();
  if (!page->OpenPage("About") || !AddPageHeader(data)) return 0;
  std::string vendorName, vendorUrl;
  service_->ReadConfiguration([&](DRX_SyncConfigUser*, KRL_Config* product) {
    vendorName = product->GetOemVendorName();
    vendorUrl = product->GetOemVendorUrl();
    return 1;
  });
  // The values are finished HTML and are printed unescaped below, so anything added here must be
  // escaped first, as the vendor's name and address are.
  std::vector<std::pair<const char*, std::string>> rows;
  rows.emplace_back("Product:", DRX_HtmlText(ProductName() + " v" + KRL_PRODUCT_VERSION));
  if (!vendorName.empty()) {
    // The name becomes a link only if its address passes the web address check; otherwise it is
    // shown as plain text. Without a vendor name the whole row is left out.
    rows.emplace_back("Vendor:", DRX_IsWebUrl(vendorUrl) ? "<a class='nf' href='" + DRX_HtmlAttr(vendorUrl) + "'>" +
                                                               DRX_HtmlText(vendorName) + "</a>"
                                                         : DRX_HtmlText(vendorName));
  }
  // The compiler fills these in when it compiles this source file, so they do not move when only
  // other sources are rebuilt.
  rows.emplace_back("Build Date:", DRX_HtmlText(std::string(__DATE__) + " " + __TIME__));
#ifdef NDEBUG
  rows.emplace_back("Build OS:", "Linux (64-Bit) (Release)");
#else
  rows.emplace_back("Build OS:", "Linux (64-Bit) (Debug)");
#endif
  const u64 memory = MemoryUsage();
  rows.emplace_back("Memory Usage:", memory == 0 ? std::string("NA") : DRX_FormatSize(memory));
  page->AddString("<table class='about'><tr><th colspan=2>About %s</th></tr>", DRX_HtmlText(ProductName()).c_str());
  for (size_t i = 0; i < rows.size(); ++i) {
    // The first and last rows get their own class, found by position because the vendor row is
    // optional: with it the last index is 4, without it 3.
    const char* position = i == 0 ? " class='fr'" : i + 1 == rows.size() ? " class='lr'" : "";
    page->AddString("<tr%s><td>%s</td><td>%s</td></tr>", position, rows[i].first, rows[i].second.c_str());
  }
  page->AddString("</table>");
  AddToolbar(page, {{"Set OEM Info", "set_oem_info?sid=" + DRX_UrlEncode(data->sid)}, {"Close", ""}});
  return AddPageFooter(data);
}

int DRX_SyncWebSrv::SetOemInfoPage(DRX_WebData* data) {
  const std::string sid = DRX_UrlEncode(data->sid);
  DRX_HttpPage* page = data->Page();
  // One address serves both steps: GET shows the form with the current values, POST checks and
  // stores the new ones.
  if (data->request->method == DRX_HTTP_GET) {
    if (!OpenFormPage(data, "Set OEM Info", "set_oem_info?sid=" + sid)) return 0;
    page->AddString("<table class='dialog'><tr><th colspan=2>Set OEM Info</th></tr>");
    service_->ReadConfiguration([page](DRX_SyncConfigUser*, KRL_Config* product) {
      for (const OemField& field : kOemFields) {
        page->AddString(
            "<tr><td>%s</td><td><input class='entry' type='text' name='%s' maxlength=130 value='%s'></td></tr>",
            field.label, field.name, DRX_HtmlAttr((product->*field.get)()).c_str());
      }
      return 1;
    });
    page->AddString("</table>");
    return CloseFormPage(data);
  }
  if (data->request->method != DRX_HTTP_POST) return 1;
  // Comes before any form field is read, so a request without a valid token cannot change a
  // setting.
  if (!CheckPostToken(data)) return 1;
  // Every posted field is checked first; nothing changes when one is refused.
  std::vector<std::pair<const OemField*, std::string>> changes;
  for (const OemField& field : kOemFields) {
    std::string value;
    // A field missing from the request keeps its present value, while one sent empty is stored as
    // empty.
    if (!data->request->form.GetField(field.name, &value)) continue;
    // The form's maxlength binds only the browser, so the limit is applied again here: 130 bytes
    // pass, 131 are refused.
    if (value.size() > 130) return ErrorPage(data, std::string(field.label) + " The text is too long.");
    const bool url = std::string(field.name).find("_url") != std::string::npos;
    // An empty address is let through so that a configured one can be removed.
    if (url && !value.empty() && !DRX_IsWebUrl(value)) {
      return ErrorPage(data, std::string(field.label) + " Only http and https addresses are accepted.");
    }
    changes.emplace_back(&field, value);
  }
  DRX_ServiceOutcome outcome;
  // All changes go through one call, so they are applied together rather than field by field.
  if (!service_->ChangeProductConfig(
          Caller("DRX_SyncWebSrv::SetOemInfo"),
          [&changes](KRL_Config* product, DRX_ServiceOutcome*) {
            // Here ->* binds more loosely than ->, so the setter is taken from the table entry
            // first and then called on the product.
            for (const auto& [field, value] : changes) (product->*field->set)(value.c_str());
            return 1;
          },
          &outcome)) {
    return AnswerOutcome(data, outcome, "Cannot save product configuration file.");
  }
  return page->RedirectTo("about?sid=%s", sid.c_str());
}
