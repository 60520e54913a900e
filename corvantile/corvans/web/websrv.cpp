// The web interface's frame: the URL command table, the dispatch of a request (resources,
// reports, downloads, session check, URL parameters), sessions, the page header and footer,
// the login and logout pages and the task requests pages share.

#include "corvans/web/websrv.h"

#include <openssl/crypto.h>

#include <cctype>
#include <cinttypes>
#include <cstdlib>
#include <shared_mutex>

#include "libbase/drx_crypto.h"
#include "libbase/drx_fileinfo.h"
#include "libbase/drx_logon.h"
#include "libbase/drx_metadata.h"
#include "libbase/drx_path.h"
#include "libbase/drx_peercred.h"
#include "libbase/drx_report.h"
#include "libbase/drx_system.h"
#include "libbase/drx_tempname.h"
#include "libbase/drx_time.h"
#include "libcore/config/syncconfiguser.h"
#include "libcore/protocol/login.h"
#include "libkrl/krl_config.h"
#include "libkrl/krl_debuglog.h"
#include "libkrl/krl_paths.h"

namespace {

// Bounds both the whole request URL, where 260 characters still pass, and each decoded name, value
// and posted token, which must stay below 260.
constexpr size_t kMaxUrl = 260;
// A relative link that comes back through ServeResource. Its extension is not one of those that
// need a session, so the login page is styled before a session exists.
constexpr const char* kStyleSheet = "resources/corvantile.css";

std::string Lower(std::string text) {
  // The cast to unsigned char is needed because tolower is undefined for a negative char other
  // than EOF, which a byte above 127 would be where char is signed.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Only the text after the last dot counts, so "log.tar.gz" gives "GZ". A name without a dot and a
// name that ends in one both give an empty text, which ServeResource refuses.
std::string UpperExtension(const std::string& name) {
  const size_t dot = name.find_last_of('.');
  if (dot == std::string::npos) return {};
  std::string extension = name.substr(dot + 1);
  for (char& c : extension) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return extension;
}

// "UrlParams": the query's pairs with a non-empty name and value, decoded, in order.
void ParseQuery(const std::string& query, DRX_ConfigObj* params) {
  size_t start = 0;
  while (start < query.size()) {
    size_t end = query.find('&', start);
    if (end == std::string::npos) end = query.size();
    const std::string piece = query.substr(start, end - start);
    // The first equals sign splits the pair, so "f=a=b" gives the name "f" and the value "a=b".
    // For "cid=0&&sid=&x" only cid is stored: the empty piece and "x" have no equals sign and sid
    // has no value. Handlers therefore see an empty parameter as a missing one.
    const size_t equal = piece.find('=');
    std::string name, value;
    // The length and emptiness tests run on the decoded texts, since decoding changes the length.
    // A pair that fails to decode is dropped and the rest of the query is still read.
    if (equal != std::string::npos && DRX_UrlDecode(piece.substr(0, equal), &name) &&
        DRX_UrlDecode(piece.substr(equal + 1), &value) && !name.empty() && !value.empty() &&
        name.size() < kMaxUrl && value.size() < kMaxUrl) {
      params->AddField(name.c_str(), value);
    }
    start = end + 1;
  }
}

}  // namespace

// ---- the URL command table ----

const DRX_SyncWebSrv::tagDRX_SYNC_WEB_CMD DRX_SyncWebSrv::kUrlCommands[] = {
    {"status", 1, &DRX_SyncWebSrv::StatusPage},
    {"commands", 0, &DRX_SyncWebSrv::CommandsXml},
    {"login", 0, &DRX_SyncWebSrv::LoginPage},
    {"command", 1, &DRX_SyncWebSrv::CommandPage},
    {"command_status", 0, &DRX_SyncWebSrv::CommandStatusXml},
    {"sync_errors", 1, &DRX_SyncWebSrv::SyncErrorsPage},
    {"save_sync_errors", 1, &DRX_SyncWebSrv::SaveSyncErrorsPage},
    {"sync_history", 1, &DRX_SyncWebSrv::SyncHistoryPage},
    {"view_statistics", 1, &DRX_SyncWebSrv::ViewStatisticsPage},
    {"save_statistics", 1, &DRX_SyncWebSrv::SaveStatisticsPage},
    {"start_command", 1, &DRX_SyncWebSrv::StartCommandPage},
    {"stop_command", 1, &DRX_SyncWebSrv::StopCommandPage},
    {"start_all_commands", 1, &DRX_SyncWebSrv::StartAllCommandsPage},
    {"stop_all_commands", 1, &DRX_SyncWebSrv::StopAllCommandsPage},
    {"add_command", 1, &DRX_SyncWebSrv::AddCommandPage},
    {"edit_command", 1, &DRX_SyncWebSrv::EditCommandPage},
    {"edit_command_advanced", 1, &DRX_SyncWebSrv::EditCommandAdvancedPage},
    {"edit_command_performance", 1, &DRX_SyncWebSrv::EditCommandPerformancePage},
    {"edit_command_options", 1, &DRX_SyncWebSrv::EditCommandOptionsPage},
    {"edit_command_misc", 1, &DRX_SyncWebSrv::EditCommandMiscPage},
    {"edit_exclude_dirs", 1, &DRX_SyncWebSrv::EditExcludeDirsPage},
    {"add_exclude_dir", 1, &DRX_SyncWebSrv::AddExcludeDirPage},
    {"edit_exclude_dir", 1, &DRX_SyncWebSrv::EditExcludeDirPage},
    {"delete_exclude_dir", 1, &DRX_SyncWebSrv::DeleteExcludeDirPage},
    {"delete_exclude_dirs", 1, &DRX_SyncWebSrv::DeleteExcludeDirsPage},
    {"rename_command", 1, &DRX_SyncWebSrv::RenameCommandPage},
    {"delete_command", 1, &DRX_SyncWebSrv::DeleteCommandPage},
    {"delete_all_commands", 1, &DRX_SyncWebSrv::DeleteAllCommandsPage},
    {"edit_command_rules", 1, &DRX_SyncWebSrv::EditCommandRulesPage},
    {"add_command_rule", 1, &DRX_SyncWebSrv::AddCommandRulePage},
    {"edit_command_rule", 1, &DRX_SyncWebSrv::EditCommandRulePage},
    {"delete_command_rule", 1, &DRX_SyncWebSrv::DeleteCommandRulePage},
    {"rule_select_category", 1, &DRX_SyncWebSrv::RuleSelectCategoryPage},
    {"plugin_get_categories", 0, &DRX_SyncWebSrv::PluginGetCategoriesXml},
    {"rule_select_attributes", 1, &DRX_SyncWebSrv::RuleSelectAttributesPage},
    {"rule_select_exif_tag", 1, &DRX_SyncWebSrv::RuleSelectExifTagPage},
    {"settings", 1, &DRX_SyncWebSrv::SettingsPage},
    {"backup_configuration", 1, &DRX_SyncWebSrv::BackupConfigurationPage},
    {"restore_configuration", 1, &DRX_SyncWebSrv::RestoreConfigurationPage},
    {"server_options", 1, &DRX_SyncWebSrv::ServerOptionsPage},
    {"setup_ports", 1, &DRX_SyncWebSrv::SetupPortsPage},
    {"setup_login", 1, &DRX_SyncWebSrv::SetupLoginPage},
    {"setup_smtp", 1, &DRX_SyncWebSrv::SetupSmtpPage},
    {"test_smtp", 1, &DRX_SyncWebSrv::TestSmtpPage},
    {"restart_server", 1, &DRX_SyncWebSrv::RestartServerPage},
    {"message_console", 1, &DRX_SyncWebSrv::MessageConsolePage},
    {"save_message_log", 1, &DRX_SyncWebSrv::SaveMessageLogPage},
    {"clear_message_log", 1, &DRX_SyncWebSrv::ClearMessageLogPage},
    {"help", 1, &DRX_SyncWebSrv::HelpPage},
    {"about", 1, &DRX_SyncWebSrv::AboutPage},
    {"set_oem_info", 1, &DRX_SyncWebSrv::SetOemInfoPage},
    // Ends the browser's session (the header's "Logout").
    {"logout", 1, &DRX_SyncWebSrv::LogoutPage},
};

namespace {

// The product configuration the HTTP server is made on (a pointer only; its values are read
// through the service).
KRL_Config* ProductOf(DRX_WebHost* host) {
  KRL_Config* product = nullptr;
  host->GetCommandService()->ReadConfiguration([&product](DRX_SyncConfigUser*, KRL_Config* config) {
    product = config;
    return 1;
  });
  return product;
}

// A request path's first segment, in lower case (the URL command), and what follows its slash.
std::string FirstSegment(const std::string& path, std::string* rest) {
  const size_t begin = !path.empty() && path[0] == '/' ? 1 : 0;
  const size_t slash = path.find('/', begin);
  *rest = slash == std::string::npos ? std::string() : path.substr(slash + 1);
  return Lower(path.substr(begin, slash == std::string::npos ? std::string::npos : slash - begin));
}

}  // namespace

DRX_SyncWebSrv::DRX_SyncWebSrv(DRX_WebHost* host)
    : DRX_HttpServer(ProductOf(host)),
      host_(host),
      service_(host->GetCommandService()),
      debug_log_(host->GetDebugLog()),
      sessions_(host->GetWebSessions()) {
  // The host's key: a form opened before a restart of the web interface still posts after it.
  SetTokenKey(sessions_->GetTokenKey());
  // The values are copied here so that later requests can use them without taking the
  // configuration again. A changed product directory is therefore seen only by the next object
  // made, unlike the reports directory, which ServeReport reads on each request.
  service_->ReadConfiguration([this](DRX_SyncConfigUser*, KRL_Config* product) {
    product_type_ = product->GetProductType();
    downloads_dir_ = KRL_GetOwnDir(product, KRL_CONF_DIR_DOWNLOADS);
    httpd_dir_ = product->GetHttpdDir();
    report_prefix_ = product->GetReportFilePrefix();
    return 1;
  });
}

DRX_ServiceCaller DRX_SyncWebSrv::Caller(const char* method) {
  DRX_ServiceCaller caller;
  caller.method = method;
  return caller;
}

// Serving has to end here, in the derived destructor: ProcessRequest and BodyLimit are virtual and
// use members of this class, which are gone by the time the base destructor runs.
DRX_SyncWebSrv::~DRX_SyncWebSrv() { StopAll(); }

// To be called once per object. A second call would meet the rows of the first in AddUrlCommand,
// report "status" as a duplicate and return 0.
int DRX_SyncWebSrv::BuildCommandTable() {
  char name[DRX_MAX_NAME] = "";
  DRX_GetHostName(name, sizeof(name));
  computer_name_ = name;
  // Emptied between the two calls so that a user name lookup that writes nothing leaves the
  // account name empty instead of repeating the host name.
  name[0] = '\0';
  DRX_GetUserName(name, sizeof(name));
  account_name_ = name;
  running_as_system_ = account_name_ == "SYSTEM" ? 1 : 0;
  for (const tagDRX_SYNC_WEB_CMD& row : kUrlCommands) {
    if (!AddUrlCommand(row.name, row.handler, row.needsSession)) return 0;
  }
  return 1;
}

// The name is kept as a pointer, not copied, so its text must outlive this object; the table's
// rows use literals. It must be in lower case, because ProcessRequest compares it with a
// lower-cased segment and "Status" would never match. Note that the parameters run handler, then
// session flag, while the struct has them the other way round.
int DRX_SyncWebSrv::AddUrlCommand(const char* name, Handler handler, u32 needsSession) {
  for (const tagDRX_SYNC_WEB_CMD& row : commands_) {
    if (std::string(row.name) == name) {
      DRX_Report()(DRX_LEVEL_ERROR, "Duplicate command name - %s", name);
      return 0;
    }
  }
  commands_.push_back({name, needsSession, handler});
  return 1;
}

// ---- dispatch ----

int DRX_SyncWebSrv::ProcessRequest(DRX_HttpRequest* request, DRX_HttpResponse* response) {
  DRX_WebData data;
  data.request = request;
  data.response = response;
  if (request->url.size() > kMaxUrl) return 0;
  // An HTML page is the default kind, so page handlers need not set it. The file, download and XML
  // answers overwrite it.
  response->kind = DRX_HTTP_ANSWER_PAGE;
  response->page.SetTitle(DRX_Format("%s @ %s", ProductName().c_str(), computer_name_.c_str()));
  // A phone shows the pages at its own width (the style sheet narrows them), not as a shrunken
  // desktop page.
  response->page.AddMeta("viewport", "width=device-width, initial-scale=1");
  response->page.AddStyleSheet(kStyleSheet, "all");
  // This route passes no session check, so StatusPage must cope with session 0 and an empty sid
  // here, while through the table it is entered after CheckSession. Only the exact URL "/"
  // matches: "/?x=1" goes on, yields an empty segment and gets the error page.
  if (request->url == "/") return StatusPage(&data);

  const size_t question = request->url.find('?');
  // Without a question mark the position is npos and substr takes the whole URL as the path.
  const std::string path = request->url.substr(0, question);
  if (path.empty()) return ErrorPage(&data, "Invalid HTTP Request");
  // The parameters must be in place before the dispatch below, since CheckSession takes the
  // session id from them.
  if (question != std::string::npos) ParseQuery(request->url.substr(question + 1), &data.urlParams);

  std::string rest;
  const std::string segment = FirstSegment(path, &rest);
  if (segment.empty()) return ErrorPage(&data, "Invalid HTTP Request");
  if (segment == "resources") return ServeResource(&data, rest);
  if (segment == "favicon.ico") return ServeResource(&data, "favicon.ico");
  // A failed CheckSession has already written its error page, so the request is answered and 1 is
  // returned.
  if (segment == "reports") return CheckSession(&data) ? ServeReport(&data, rest) : 1;
  if (segment == "downloads") return CheckSession(&data) ? ServeDownload(&data, rest) : 1;

  for (const tagDRX_SYNC_WEB_CMD& row : commands_) {
    if (segment != row.name) continue;
    // The check also fills data.sid and data.session. A handler whose row has needsSession 0
    // starts with both unset, even when the URL carries a sid.
    if (row.needsSession && !CheckSession(&data)) return 1;
    return (this->*row.handler)(&data);
  }
  return 0;
}

// Decided from the request head alone, before the body is accepted, so the session id has to come
// from the query string and not from a form field. The path goes through FirstSegment just as in
// ProcessRequest, so both agree on which URLs are a restore, whatever their case.
size_t DRX_SyncWebSrv::BodyLimit(const DRX_HttpRequest& head) {
  // A restore carries a whole backup, and only for a browser that is logged in; its form token
  // is checked with the body, as on every form.
  const size_t question = head.url.find('?');
  std::string rest;
  if (head.method != DRX_HTTP_POST || question == std::string::npos ||
      FirstSegment(head.url.substr(0, question), &rest) != "restore_configuration") {
    return DRX_HttpServer::BodyLimit(head);
  }
  DRX_ConfigObj params("UrlParams");
  ParseQuery(head.url.substr(question + 1), &params);
  std::string sid;
  // A missing, empty or ended session falls back to the ordinary limit; the request is not refused
  // here but later, by CheckSession in the dispatch.
  return params.GetField("sid", &sid) && !sid.empty() && CheckSessionId(sid) ? DRX_HTTP_MAX_BODY
                                                                             : DRX_HttpServer::BodyLimit(head);
}

// On success data.sid and data.session are set together, and links, forms and tokens build on
// them. On failure the sid is cleared before the error page is made, so an id that was not
// accepted is not carried into the page.
int DRX_SyncWebSrv::CheckSession(DRX_WebData* data) {
  if (!data->urlParams.GetField("sid", &data->sid) || data->sid.empty()) {
    data->sid.clear();
    ErrorPage(data, "Session ID is missing.");
    return 0;
  }
  if (!CheckSessionId(data->sid)) {
    data->sid.clear();
    ErrorPage(data, "Session ID is invalid.");
    return 0;
  }
  data->session = 1;
  return 1;
}

// ---- resources, reports and downloads ----

int DRX_SyncWebSrv::ResolvePlainName(const std::string& dir, const std::string& name, std::string* path) {
  return DRX_ResolvePlainName(dir, name, path);
}

// Open without a session for static files, because the login page needs them too. The name is
// resolved before its extension is looked at, so a missing file gets an error page, while an
// existing file without an extension is reported and returns 0.
int DRX_SyncWebSrv::ServeResource(DRX_WebData* data, const std::string& rest) {
  if (rest.empty()) return ErrorPage(data, "Invalid HTTP Resource Name");
  std::string path;
  if (!ResolvePlainName(httpd_dir_, rest, &path)) return ErrorPage(data, "Resource does not exist");
  const std::string extension = UpperExtension(rest);
  if (extension.empty()) {
    DRX_Report()(DRX_LEVEL_ERROR, "Unknown HTTP resource file - %s", path.c_str());
    return 0;
  }
  // Configuration and text files are no static assets: offered to a logged-in browser only.
  const bool attachment = extension == "TDX" || extension == "TXT";
  if (attachment && !CheckSession(data)) return 1;
  DRX_HttpResponse* response = data->response;
  // Archives are answered by path; the other kinds are loaded into the response's own data below,
  // where the content type and disposition can be set.
  if (extension == "GZ" || extension == "ZIP") {
    response->kind = DRX_HTTP_ANSWER_FILE;
    response->filePath = path;
    return 1;
  }
  if (!response->data.LoadFile(path.c_str())) {
    DRX_Report()(DRX_LEVEL_ERROR, "Cannot load HTTP server resource file - %s", path.c_str());
    return 0;
  }
  response->kind = DRX_HTTP_ANSWER_DATA;
  if (extension == "CSS") response->data.contentType = "text/css";
  if (attachment) {
    // The name can stand between the quotes unescaped because ResolvePlainName has limited it to
    // letters, digits, dot, underscore and hyphen.
    response->data.contentDisposition = "attachment; filename=\"" + rest + "\"";
    response->data.contentType = "application/octet-stream";
  }
  return 1;
}

int DRX_SyncWebSrv::ServeReport(DRX_WebData* data, const std::string& rest) {
  if (rest.empty()) return ErrorPage(data, "Invalid HTTP Resource Name");
  std::string dir;
  // Read afresh for each request, so a changed reports directory applies at once. The text is
  // copied out, and the file is looked up after the configuration has been released.
  service_->ReadConfiguration([&dir](DRX_SyncConfigUser* user, KRL_Config*) {
    dir = user->GetReportsDirectory();
    return 1;
  });
  std::string path;
  if (!ResolvePlainName(dir, rest, &path)) return ErrorPage(data, "Report file does not exist");
  data->response->kind = DRX_HTTP_ANSWER_FILE;
  data->response->filePath = path;
  return 1;
}

// Loads the file and sends it as an attachment, so the browser saves it instead of showing it. A
// directory that fails its checks and a name that does not resolve give the same message.
int DRX_SyncWebSrv::ServeDownload(DRX_WebData* data, const std::string& rest) {
  if (rest.empty()) return ErrorPage(data, "Invalid HTTP Resource Name");
  std::string dir, path;
  if (!GetDownloadDir(&dir) || !ResolvePlainName(dir, rest, &path)) {
    return ErrorPage(data, "Resource does not exist");
  }
  DRX_HttpResponse* response = data->response;
  if (!response->data.LoadFile(path.c_str())) return ErrorPage(data, "Resource does not exist");
  response->kind = DRX_HTTP_ANSWER_DATA;
  response->data.contentType = "application/octet-stream";
  response->data.contentDisposition = "attachment; filename=\"" + rest + "\"";
  return 1;
}

int DRX_SyncWebSrv::GetDownloadDir(std::string* dir) {
  const std::string& path = downloads_dir_;
  // Held over the whole sequence of making, checking and correcting the directory, so two requests
  // cannot interleave these steps.
  std::lock_guard<std::mutex> lock(download_mutex_);
  DRX_FILE_INFO info;
  // The directory is examined after the create call, so the checks below apply equally to one that
  // was already there.
  if (!DRX_CreateDirectory(path.c_str(), 0700) || !DRX_GetFileInfo(path.c_str(), 0, &info, nullptr)) return 0;
  // Never a link, always ours and private.
  if (!info.isDirectory || info.isLink || info.uid != DRX_GetProcessUserId()) return 0;
  // The mode is corrected only once the directory is known to be no link and owned by this
  // process, so a mode change never lands on something else. A directory found with 0755, for
  // example, is set back to 0700. The output is written only after this last step.
  if ((info.mode & 0777) != 0700 && !DRX_SetFileMode(path.c_str(), 0700)) return 0;
  *dir = path;
  return 1;
}

// The name must be a plain file name: it is joined to the directory as it stands, and
// ServeDownload will later refuse to serve a name that is not plain. Publishing the same name
// again replaces the earlier file. The link carries the sid because the downloads path needs a
// session.
int DRX_SyncWebSrv::PublishDownload(const std::string& name, const std::function<int(const char*)>& write,
                                    const std::string& sid, std::string* link) {
  std::string dir;
  if (!GetDownloadDir(&dir)) return 0;
  const std::string target = dir + "/" + name;
  // A fresh name in the private directory: the writer creates the file, which then gets
  // the mode 0600 and is renamed over the published name.
  const std::string temporary = dir + "/" + DRX_MakeTempName(name);
  // The order matters: the file is complete and has its final mode before it takes the published
  // name, so a download sees the previous file or the new one, not a half-written one. If any step
  // fails the temporary file is deleted and the published one stays.
  if (!write(temporary.c_str()) || !DRX_SetFileMode(temporary.c_str(), 0600) ||
      !DRX_CommitTempFile(temporary.c_str(), target.c_str())) {
    DRX_DeleteFile(temporary.c_str());
    return 0;
  }
  *link = "downloads/" + DRX_UrlEncode(name) + "?sid=" + DRX_UrlEncode(sid);
  return 1;
}

int DRX_SyncWebSrv::OfferDownload(DRX_WebData* data, const std::string& name,
                                  const std::function<int(const char*)>& write, const char* lead,
                                  const char* failure) {
  std::string link;
  if (!PublishDownload(name, write, data->sid, &link)) return ErrorPage(data, failure);
  DRX_HttpPage* page = data->Page();
  // A handler may already have opened the page and written to it; the box is then added below that
  // content instead of starting a second page.
  if (!page->IsOpen() && (!page->OpenPage("") || !AddPageHeader(data))) return 0;
  // The lead is inserted as markup, so the caller escapes it where needed. The failure text, in
  // contrast, goes through ErrorPage, which escapes it.
  AddInfoMessage(page, 200, 1, "%s<a href='%s'>%s</a>", lead, DRX_HtmlAttr(link).c_str(), DRX_HtmlText(name).c_str());
  return AddPageFooter(data);
}

// ---- header, footer and shared page parts ----

int DRX_SyncWebSrv::AddPageHeader(DRX_WebData* data) {
  DRX_HttpPage* page = data->Page();
  int ok = page->AddString(
      "<div id='header'><table border=0 padding=0 cellpadding=0 cellspacing=0 width='100%c'><tr>", '%');
  ok = ok && page->AddString("<td width=%lu align=left>%s v%s</td>", 220ul, DRX_HtmlText(ProductName()).c_str(),
                             KRL_PRODUCT_VERSION);
  if (data->session && !data->sid.empty()) {
    const std::string sid = DRX_UrlEncode(data->sid);
    page->AddString("<td align=center><div class='header_menu'>");
    page->AddString("<a href='status?sid=%s'>Home</a> -", sid.c_str());
    page->AddString("<a href='settings?sid=%s'>Settings</a> -", sid.c_str());
    const u32 errors = debug_log_->GetErrorCount();
    // The link to the message console appears only when there are errors: 1 gives "1 Error", 3
    // gives "3 Errors".
    if (errors > 0) {
      page->AddString("<a class='menu_errors' href='message_console?sid=%s'>%" PRIu32 " Error%s</a> -", sid.c_str(),
                      errors, errors == 1 ? "" : "s");
    }
    page->AddString("<a href='help?sid=%s'>Help</a> -", sid.c_str());
    page->AddString("<a href='about?sid=%s'>About</a> -", sid.c_str());
    page->AddString("<a href='logout?sid=%s'>Logout</a>", sid.c_str());
    page->AddString("</div></td>");
  } else {
    page->AddString("<td></td>");
  }
  ok = ok && page->AddString("<td width=%lu align=right id='stime'>%s</td>", 220ul, Now().c_str());
  ok = ok && page->AddString("</tr></table></div>") && page->AddString("<div id='content'>");
  return ok;
}

int DRX_SyncWebSrv::AddPageFooter(DRX_WebData* data) { return data->Page()->AddString("</div>"); }

int DRX_SyncWebSrv::ErrorPage(DRX_WebData* data, const std::string& text) { return MessagePage(data, text, 1); }

int DRX_SyncWebSrv::InfoPage(DRX_WebData* data, const std::string& text) { return MessagePage(data, text, 0); }

// Turns the answer from the default page into a data answer, so anything written to the page
// before this call is not what the response is marked to send.
int DRX_SyncWebSrv::AnswerXml(DRX_WebData* data, std::string xml) {
  DRX_HttpResponse* response = data->response;
  response->kind = DRX_HTTP_ANSWER_DATA;
  response->data.contentType = "text/xml";
  response->data.xml = 1;
  return response->data.SetData(std::move(xml));
}

// Takes plain text and escapes it here, so callers can include what the browser sent and must not
// escape it themselves. The text is passed as an argument, not as the format, so a percent sign in
// it is harmless. The page is finished with the footer, so a handler must add nothing afterwards
// and can return this 1 as its own result.
int DRX_SyncWebSrv::MessagePage(DRX_WebData* data, const std::string& text, int error) {
  DRX_HttpPage* page = data->Page();
  if (!page->IsOpen() && (!page->OpenPage("") || !AddPageHeader(data))) return 0;
  if (error) {
    AddErrorMessage(page, 200, 1, "%s", DRX_HtmlText(text).c_str());
  } else {
    AddInfoMessage(page, 200, 1, "%s", DRX_HtmlText(text).c_str());
  }
  AddPageFooter(data);
  return 1;
}

// Built from the request and the session id, so data.sid must hold the same value when the form is
// shown and when it is posted. The login form meets this with an empty sid on both sides.
std::string DRX_SyncWebSrv::PostToken(DRX_WebData* data) {
  std::string token;
  BuildPostToken(*data->request, data->sid.c_str(), &token);
  return token;
}

int DRX_SyncWebSrv::CheckPostToken(DRX_WebData* data) {
  std::string posted;
  if (!data->request->form.GetField("token", &posted)) {
    ErrorPage(data, "Cannot access the security token.");
    return 0;
  }
  // The expected token is rebuilt from the posting request instead of being looked up. The length
  // is tested first, so an overlong text never reaches the comparison.
  if (posted.size() >= kMaxUrl || !DRX_WebSessions::SameText(posted, PostToken(data))) {
    ErrorPage(data, "The security token is invalid.");
    return 0;
  }
  return 1;
}

int DRX_SyncWebSrv::GetCommandId(DRX_WebData* data, u32* id) {
  *id = 0;
  std::string text;
  if (!data->urlParams.GetField("cid", &text)) return 0;
  char* end = nullptr;
  const unsigned long long value = std::strtoull(text.c_str(), &end, 10);
  // strtoull alone would accept leading blanks and a sign, so the first character must be a digit,
  // and the end test refuses "12x". 4294967295 is the largest id accepted; a number too big even
  // for strtoull comes back as its maximum and fails the range test as well.
  if (text.empty() || *end != '\0' || !std::isdigit(static_cast<unsigned char>(text[0])) || value > 0xFFFFFFFFull) {
    return 0;
  }
  *id = static_cast<u32>(value);
  return 1;
}

// Serves both a cid that is no number and a number that names no command: "cid=abc" gives "Invalid
// command ID - abc". "cid=" is reported as missing, since ParseQuery does not store it.
int DRX_SyncWebSrv::CommandIdRefusal(DRX_WebData* data, const char* method) {
  const std::string lead = method != nullptr ? std::string(method) + ": " : std::string();
  std::string text;
  if (!data->urlParams.GetField("cid", &text) || text.empty()) return ErrorPage(data, lead + "Command ID is missing.");
  return ErrorPage(data, lead + "Invalid command ID - " + text);
}

int DRX_SyncWebSrv::FindCommandName(DRX_WebData* data, u32* id, std::string* name) {
  if (!GetCommandId(data, id)) return 0;
  // The command pointer is used only inside the callback, and the name is copied out. When 0 is
  // returned the id may still be set, namely for a valid number that no command has, so callers
  // must go by the result.
  return service_->ReadConfiguration([&](DRX_SyncConfigUser* user, KRL_Config*) {
    DRX_SyncCommand* command = nullptr;
    if (!user->GetCommandList()->GetCommand(*id, &command) || command == nullptr) return 0;
    *name = command->GetName();
    return 1;
  });
}

std::string DRX_SyncWebSrv::ProductName() const { return KRL_GetProductName(product_type_); }

std::string DRX_SyncWebSrv::Now() const {
  char text[64] = "";
  DRX_GetDateTimeStringEx(text, sizeof(text), "-", ":");
  return text;
}

const char* DRX_SyncWebSrv::RowClass(size_t index, size_t count, const char* middle) {
  // The single row has to be tested first, as it is both first and last. With three rows, index 0
  // gives "fr", 1 the middle class and 2 "lr".
  if (count == 1) return "flr";
  if (index == 0) return "fr";
  if (index + 1 == count) return "lr";
  return middle;
}

int DRX_SyncWebSrv::OpenListTable(DRX_HttpPage* page, const char* cssClass, const char* id,
                                  const std::vector<ListColumn>& columns) {
  // The class, id and column titles are written as given, so they must already be fit for markup.
  // The table body stays open until CloseListTable.
  page->AddString("<div class='list %s'><table class='list %s' id='%s'><thead><tr>", cssClass, cssClass, id);
  for (const ListColumn& column : columns) {
    if (column.width == 0) {
      page->AddString("<th>%s</th>", column.title);
    } else {
      page->AddString("<th width=%" PRIu32 ">%s</th>", column.width, column.title);
    }
  }
  return page->AddString("</tr></thead><tbody>");
}

int DRX_SyncWebSrv::CloseListTable(DRX_HttpPage* page) { return page->AddString("</tbody></table></div>"); }

int DRX_SyncWebSrv::AddToolbar(DRX_HttpPage* page, const std::vector<ToolButton>& buttons) {
  page->AddString("<div class='toolbar'>");
  for (const ToolButton& button : buttons) {
    switch (button.kind) {
      case ToolButton::kSubmit: page->AddString("<input type=submit value='%s'>", button.label); break;
      case ToolButton::kScript:
        // The call stands inside a single-quoted attribute, so it must hold no bare single quote;
        // texts within it need double quotes.
        page->AddString("<input type='button' value='%s' onClick='%s'>", button.label, button.location.c_str());
        break;
      case ToolButton::kOpen:
        if (button.location.empty()) {
          page->AddString("<input type='button' value='%s' onClick=\"history.go(-1);\">", button.label);
        } else {
          // Here the quoting is the reverse of the script button's: the location is a
          // single-quoted script text inside a double-quoted attribute, so it must hold neither
          // quote unescaped.
          page->AddString("<input type='button' value='%s' onClick=\"window.location = '%s';\">", button.label,
                          button.location.c_str());
        }
        break;
    }
  }
  return page->AddString("</div>");
}

// The page must not be open yet, and the session must have been checked, because the token depends
// on data.sid. The action has to carry that same sid for the posted token to match. Action and
// attributes are inserted as given, and attributes needs its own leading space.
int DRX_SyncWebSrv::OpenFormPage(DRX_WebData* data, const char* title, const std::string& action,
                                 const char* attributes) {
  DRX_HttpPage* page = data->Page();
  if (!page->OpenPage(title) || !AddPageHeader(data)) return 0;
  page->AddString("<form method='POST'%s action='%s'>", attributes, action.c_str());
  return page->AddString("<input type=hidden id='token' name='token' value='%s'>", PostToken(data).c_str());
}

int DRX_SyncWebSrv::CloseFormPage(DRX_WebData* data, const char* submit, const std::string& cancel) {
  DRX_HttpPage* page = data->Page();
  // The toolbar is written before the form's end tag, so that the submit button belongs to the
  // form. An empty cancel text becomes the button that goes back in the browser's history.
  AddToolbar(page, {SubmitButton(submit), {"Cancel", cancel}});
  page->AddString("</form>");
  return AddPageFooter(data);
}

// Must follow OpenFormPage, whose form it closes: "Yes" submits that form with its token, while
// "No" only navigates away. The paragraphs are markup, so names in them must be escaped by the
// caller.
int DRX_SyncWebSrv::AddConfirmation(DRX_WebData* data, const std::vector<std::string>& paragraphs,
                                    const std::string& noLocation) {
  DRX_HttpPage* page = data->Page();
  page->AddString(
      "<div class='error_message' style='margin-top: 160px; margin-bottom: 20px; font-weight: normal;'>");
  for (const std::string& paragraph : paragraphs) page->AddText(paragraph);
  page->AddString("</div>");
  AddToolbar(page, {SubmitButton("Yes"), {"No", noLocation}});
  page->AddString("</form>");
  return AddPageFooter(data);
}

// ---- sessions and login ----

std::string DRX_SyncWebSrv::Credentials() {
  std::string text;
  service_->ReadConfiguration([&text](DRX_SyncConfigUser* user, KRL_Config*) {
    text = user->GetServerUserName();
    // The zero characters keep the parts apart. Without them user "ab" with password "c" and user
    // "a" with password "bc" would give the same text, and a change from one to the other would
    // end no session.
    text += '\0';
    text += user->GetServerPassword();
    text += '\0';
    // The logon mode is part of the text, so switching it ends the sessions just as a new password
    // does.
    text += user->GetEnableOsLogon() ? '1' : '0';
    return 1;
  });
  return text;
}

// Reads the current credentials, so after a change of the server login a page calls this for a new
// id; the old ones no longer hold. The local copy contains the password and is wiped before
// returning. An empty result means that no session exists.
std::string DRX_SyncWebSrv::BuildSessionId() {
  std::string credentials = Credentials();
  std::string id = sessions_->Create(credentials);
  DRX_Cleanse(credentials.data(), credentials.size());
  return id;
}

int DRX_SyncWebSrv::CheckSessionId(const std::string& id) {
  // Read anew for each check, so a changed user name or password takes effect with the browser's
  // next request.
  std::string credentials = Credentials();
  const int valid = sessions_->Check(id, credentials);
  DRX_Cleanse(credentials.data(), credentials.size());
  return valid;
}

// Once TryBegin has succeeded, control must reach the End call below on every path, so the
// refusals are returned only after it. An early return in between would leave the attempt of this
// peer group unfinished.
int DRX_SyncWebSrv::CheckLogin(DRX_WebData* data, const std::string& user, const std::string& password,
                               std::string* refusal) {
  const DRX_HttpRequest* request = data->request;
  const std::string& address = request->remoteAddress;
  // The protocol's logins and these share one pacer per peer group; a page never sleeps on a
  // worker thread: while the group's delay runs (or another attempt of it is judged) the
  // answer comes at once.
  const std::string group = DRX_PeerGroup(address.c_str(), request->localIdentity, request->localUid);
  DRX_LoginPacer* pacer = DRX_LoginPacer::GetDefault();
  u32 seconds = 0;
  if (!pacer->TryBegin(group, &seconds)) {
    *refusal = DRX_Format("Too many failed logins - try again in %" PRIu32 " seconds.", seconds);
    return 0;
  }
  int osLogon = 0;
  std::string serverUser, serverPassword;
  service_->ReadConfiguration([&](DRX_SyncConfigUser* config, KRL_Config*) {
    osLogon = config->GetEnableOsLogon();
    serverUser = config->GetServerUserName();
    serverPassword = config->GetServerPassword();
    return 1;
  });
  int accepted = 0;
  bool defaultRefused = false;
  if (osLogon) {
    u32 code = 0;
    // With system logon a correct password is not enough: the account must also be an
    // administrator, and this is asked only after the logon succeeded. The server's own user name
    // and password play no part in this case.
    accepted = DRX_LogonUser(user.c_str(), password.c_str(), 0, &code) && DRX_IsAdminUser(user.c_str());
  } else {
    // Both compared in full, whatever the first shows. An empty name or password (a secret
    // that could not be opened) never matches.
    accepted = DRX_WebSessions::SameText(user, serverUser) & DRX_WebSessions::SameText(password, serverPassword);
    if (serverUser.empty() || serverPassword.empty()) accepted = 0;
    // Looked at only after both texts matched, so a wrong password never leads to the message
    // about the default one. Clearing accepted makes the pacer receive this attempt as a failure
    // too.
    if (accepted && serverPassword == DRX_GetDefaultServerPassword() &&
        !DRX_MayUseDefaultPassword(address.c_str(), request->localIdentity, request->localUid)) {
      accepted = 0;
      defaultRefused = true;
    }
  }
  // Comes after the last use of the password, the comparison with the default above.
  DRX_Cleanse(serverPassword.data(), serverPassword.size());
  pacer->End(group, accepted != 0);
  if (defaultRefused) {
    *refusal = DRX_DEFAULT_PASSWORD_REFUSED;
    DRX_Report()(DRX_LEVEL_ERROR, "Web login of '%s' from %s refused: %s", user.c_str(), address.c_str(),
                 DRX_DEFAULT_PASSWORD_REFUSED);
    return 0;
  }
  if (!accepted) {
    *refusal = "The specified user name and/or password is incorrect.";
    return 0;
  }
  return 1;
}

// GET shows the form and POST judges it; another method returns 1 with nothing written to the
// page. The row needs no session, so data.sid is empty in both steps and the form's token matches
// when it comes back.
int DRX_SyncWebSrv::LoginPage(DRX_WebData* data) {
  DRX_HttpPage* page = data->Page();
  const DRX_HttpRequest* request = data->request;
  if (request->method == DRX_HTTP_GET) {
    if (!OpenFormPage(data, "Login", "login")) return 0;
    page->AddString("<table border=0 padding=0 cellpadding=0 cellspacing=0 class='login'>");
    page->AddString("<tr><th>%s Login</th></tr>", DRX_HtmlText(ProductName()).c_str());
    page->AddString(
        "<tr><td><table border=0 padding=0 cellpadding=0 cellspacing=0 width=100%c class='login_data'>", '%');
    page->AddString("<tr><td>User Name:</td><td><input type='text' name='username' maxlength=64></td></tr>");
    page->AddString("<tr><td>Password:</td><td><input type='password' name='password' maxlength=64></td></tr>");
    page->AddString("</table></td></tr>");
    page->AddString("</table>");
    return CloseFormPage(data, "Login", "/");
  }
  if (request->method != DRX_HTTP_POST) return 1;
  // Checked before any field is read, so a post without a valid token never reaches CheckLogin and
  // starts no attempt with the pacer.
  if (!CheckPostToken(data)) return 1;
  std::string user, password, refusal;
  if (!data->request->form.GetField("username", &user) || user.empty()) return ErrorPage(data, "User name is missing.");
  if (!data->request->form.GetField("password", &password) || password.empty()) {
    return ErrorPage(data, "Password is missing.");
  }
  const int accepted = CheckLogin(data, user, password, &refusal);
  // Wiped before the result is looked at, so both outcomes pass through it.
  DRX_Cleanse(password.data(), password.size());
  if (!accepted) return ErrorPage(data, refusal);
  const std::string sid = BuildSessionId();
  if (sid.empty()) return ErrorPage(data, "Cannot create a session.");
  DRX_Report()(DRX_LEVEL_INFO, "Web login: %s from %s", user.c_str(), data->request->remoteAddress.c_str());
  // The id consists of hex digits only, so it needs no URL encoding here. From now on the sid in
  // each link carries the login; no cookie is set here.
  return page->RedirectTo("status?sid=%s", sid.c_str());
}

// The table runs CheckSession before this handler, so data.sid is the id of a live session. It is
// ended on the server, so saved links that carry it stop working as well.
int DRX_SyncWebSrv::LogoutPage(DRX_WebData* data) {
  sessions_->Delete(data->sid);
  return data->Page()->RedirectTo("/");
}
