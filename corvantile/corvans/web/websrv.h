// DRX_SyncWebSrv: the server's web interface. The URL command table maps a URL's first
// segment to a page handler; the frame checks sessions, serves resources, reports and
// downloads, and puts the header and footer around every page. Page groups live in their
// own files (web_status.cpp, web_control.cpp, web_tools.cpp, ...).
#pragma once

#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "corvans/service/commandservice.h"
#include "corvans/web/webhost.h"
#include "corvans/web/websessions.h"
#include "libbase/drx_configobj.h"
#include "libkrl/krl_http.h"

class DRX_DebugLog;
class DRX_SyncCommand;
class DRX_SyncConfigUser;
class KRL_Config;

// The request bundle handed to every page handler, the header and the footer.
struct tagDRX_HTTP_WEB_DATA {
  DRX_HttpRequest* request = nullptr;
  DRX_HttpResponse* response = nullptr;
  DRX_ConfigObj urlParams{"UrlParams"};
  int session = 0;  // 1 when this request's "sid" was found valid
  std::string sid;  // the validated session id, carried on by every link and form

  DRX_HttpPage* Page() { return &response->page; }
};
using DRX_WebData = tagDRX_HTTP_WEB_DATA;

class DRX_SyncWebSrv : public DRX_HttpServer {
 public:
  using Handler = int (DRX_SyncWebSrv::*)(DRX_WebData* data);
  // One URL command.
  struct tagDRX_SYNC_WEB_CMD {
    const char* name;
    u32 needsSession;
    Handler handler;
  };

  explicit DRX_SyncWebSrv(DRX_WebHost* host);
  ~DRX_SyncWebSrv() override;

  // Fills the host and account names and the URL command list. 1, or 0 when a row is refused.
  int BuildCommandTable();
  int AddUrlCommand(const char* name, Handler handler, u32 needsSession);
  const std::vector<tagDRX_SYNC_WEB_CMD>& GetUrlCommands() const { return commands_; }

  int ProcessRequest(DRX_HttpRequest* request, DRX_HttpResponse* response) override;
  // Every body is a small form's but a restore's with a valid session, which may be as large
  // as a backup (DRX_HTTP_MAX_BODY).
  size_t BodyLimit(const DRX_HttpRequest& head) override;
  int AddPageHeader(DRX_WebData* data);
  int AddPageFooter(DRX_WebData* data);

  // Sessions: a fresh id for a browser that logged in (or whose login changed). The sessions
  // and the form tokens' key are the host's, kept across restarts of the web interface.
  std::string BuildSessionId();
  int CheckSessionId(const std::string& id);
  DRX_WebSessions* GetSessions() { return sessions_; }

  // The directory of generated files offered for download (mode 0700, files 0600); made on
  // demand. 0 when it cannot be made safely.
  int GetDownloadDir(std::string* dir);
  // Writes `name` into the download directory through `write` (given the temporary path),
  // then renames it into place with mode 0600; *link is the URL that serves it.
  int PublishDownload(const std::string& name, const std::function<int(const char*)>& write,
                      const std::string& sid, std::string* link);
  // Publishes a download and answers the page: the information box "<lead><a href='link'>name</a>",
  // or the error box `failure` when it cannot be written.
  int OfferDownload(DRX_WebData* data, const std::string& name, const std::function<int(const char*)>& write,
                    const char* lead, const char* failure);

  // 1 when `name` is one plain file name ([A-Za-z0-9._-], not "." or "..") of a regular
  // file that lies inside `dir` once links are resolved; *path is the file.
  static int ResolvePlainName(const std::string& dir, const std::string& name, std::string* path);

  // ---- pages and helpers shared by the page groups ----
  // The query string's "cid" as an unsigned number; 0 when it is missing or not a number.
  // Command ids start at 0: 0 is a command like any other, never "none".
  static int GetCommandId(DRX_WebData* data, u32* id);
  // Answers the page of a "cid" that names no command: "Command ID is missing." without one,
  // else "Invalid command ID - <cid as sent>"; `method` ("Class::Method") goes before the
  // text when given. 1.
  int CommandIdRefusal(DRX_WebData* data, const char* method = nullptr);
  // The name of the command the query's "cid" names; 0 when there is none.
  int FindCommandName(DRX_WebData* data, u32* id, std::string* name);
  int ErrorPage(DRX_WebData* data, const std::string& text);  // opens the page, adds header, box, footer
  int InfoPage(DRX_WebData* data, const std::string& text);   // the same with an information box
  static int AnswerXml(DRX_WebData* data, std::string xml);   // an XML document ("text/xml")
  int CheckPostToken(DRX_WebData* data);                      // 1 when the posted token is right
  std::string PostToken(DRX_WebData* data);
  std::string ProductName() const;
  std::string Now() const;  // "yyyy-mm-dd hh:mm:ss"
  // The command service's view of the pages: a web login holds every right.
  static DRX_ServiceCaller Caller(const char* method);
  // The product name, its web resources and the prefix of its file names: fixed while the
  // server runs, read once.
  const std::string& GetReportPrefix() const { return report_prefix_; }
  u32 GetProductType() const { return product_type_; }
  // The class of row `index` of `count` by its position: "flr", "fr", "lr" or `middle`.
  static const char* RowClass(size_t index, size_t count, const char* middle);
  // A list whose rows scroll under a header that stays on top: one table (class and id as
  // given, inside a div of the same class), so header and body columns share their widths.
  // Each column has its header text and a width in pixels (0: what is left). The rows go
  // between the two calls.
  struct ListColumn {
    const char* title;
    u32 width;
  };
  static int OpenListTable(DRX_HttpPage* page, const char* cssClass, const char* id,
                           const std::vector<ListColumn>& columns);
  static int CloseListTable(DRX_HttpPage* page);
  // A toolbar: one row of buttons, centred. A button opens its (already escaped) location, or
  // goes back when the location is empty; a form's submit button and a button that calls a
  // page script stand in the same row, so a form's Save and Cancel are never two rows.
  struct ToolButton {
    enum Kind { kOpen, kSubmit, kScript };
    const char* label;
    std::string location;  // kOpen: where it leads; kScript: the call, such as "saveRule();"
    Kind kind = kOpen;
  };
  static ToolButton SubmitButton(const char* label) { return {label, std::string(), ToolButton::kSubmit}; }
  static int AddToolbar(DRX_HttpPage* page, const std::vector<ToolButton>& buttons);
  // Opens a form page: title, header, the form posting to `action` (with `attributes`, such
  // as " autocomplete='off'") and its token.
  int OpenFormPage(DRX_WebData* data, const char* title, const std::string& action, const char* attributes = "");
  // Ends a form page: the toolbar with the submit button and Cancel (back, or `cancel`, already
  // escaped, when given), the form's end and the footer.
  int CloseFormPage(DRX_WebData* data, const char* submit = "Save", const std::string& cancel = std::string());
  // The confirmation of a form (paragraphs as markup), with the Yes and No buttons; ends the
  // form and the page. No goes back, or to `noLocation` (already escaped) when given.
  int AddConfirmation(DRX_WebData* data, const std::vector<std::string>& paragraphs,
                      const std::string& noLocation = std::string());

  // ---- command editing (web_edit.cpp) ----
  // Why a form was refused: an error box, an information box, or the warning page whose
  // "OK" goes on to the status list.
  struct Refusal {
    enum Kind { kError, kInfo, kWarning } kind = kError;
    std::string text;
  };
  // A posted unsigned decimal number (digits only, at most 32 bits); 0 when it is missing
  // or not such a number.
  static int GetPostedNumber(DRX_WebData* data, const char* name, u32* value);
  // 1 when the tick box `name` is posted on ("on"); a box that is off is not posted at all.
  static int PostedTickOn(DRX_WebData* data, const char* name);
  // Answers the refusal in the page; 1.
  int AnswerRefusal(DRX_WebData* data, const Refusal& refusal);
  // A copy of the command "cid" names, taken through the service; null (and the page
  // answered by CommandIdRefusal) when there is none.
  std::unique_ptr<DRX_SyncCommand> CopyCommand(DRX_WebData* data, u32* id);
  // A form's change of one command through the service. `change` reads the form into a copy
  // of the command and returns 1, or 0 with the refusal. 1 when applied and saved; else the
  // page is answered.
  using CommandChange = std::function<int(DRX_SyncCommand* copy, Refusal* refusal)>;
  int ChangeCommand(DRX_WebData* data, u32 id, const CommandChange& change);
  // The rows of the excluded-directory pages and of the option forms (their files).
  struct ExcludeDirPage;
  struct OptionForm;
  // The refusal of a command that is running: "<name> - Command is Running", then the advice.
  int RunningPage(DRX_WebData* data, const std::string& name);
  // Answers a refusal of the command service in the page ("Invalid command ID - N", the
  // reason of a refused change, "Cannot save product configuration file." ...). 1.
  int AnswerOutcome(DRX_WebData* data, const DRX_ServiceOutcome& outcome, const std::string& fallback);

 private:
  // ---- the frame's own pages ----
  int LoginPage(DRX_WebData* data);
  int LogoutPage(DRX_WebData* data);
  int MessagePage(DRX_WebData* data, const std::string& text, int error);
  // Reads and checks "sid"; answers the refusal and returns 0 when it is missing or invalid.
  int CheckSession(DRX_WebData* data);
  int ServeResource(DRX_WebData* data, const std::string& rest);
  int ServeReport(DRX_WebData* data, const std::string& rest);
  int ServeDownload(DRX_WebData* data, const std::string& rest);
  // The login check; 1 accepted, else *refusal is the message.
  int CheckLogin(DRX_WebData* data, const std::string& user, const std::string& password, std::string* refusal);
  std::string Credentials();

  // ---- status pages (web_status.cpp) ----
  int StatusPage(DRX_WebData* data);
  int CommandsXml(DRX_WebData* data);
  int CommandPage(DRX_WebData* data);
  int CommandStatusXml(DRX_WebData* data);
  // ---- start and stop (web_control.cpp) ----
  int StartCommandPage(DRX_WebData* data);
  int StopCommandPage(DRX_WebData* data);
  int StartAllCommandsPage(DRX_WebData* data);
  int StopAllCommandsPage(DRX_WebData* data);
  // ---- tools (web_tools.cpp) ----
  int MessageConsolePage(DRX_WebData* data);
  int SaveMessageLogPage(DRX_WebData* data);
  int ClearMessageLogPage(DRX_WebData* data);
  int HelpPage(DRX_WebData* data);
  int AboutPage(DRX_WebData* data);
  int SetOemInfoPage(DRX_WebData* data);
  // ---- adding, editing, renaming and deleting commands (web_edit.cpp) ----
  int AddCommandPage(DRX_WebData* data);
  int EditCommandPage(DRX_WebData* data);
  int RenameCommandPage(DRX_WebData* data);
  int DeleteCommandPage(DRX_WebData* data);
  int DeleteAllCommandsPage(DRX_WebData* data);
  // ---- excluded directories (web_exclusions.cpp) ----
  int EditExcludeDirsPage(DRX_WebData* data);
  int AddExcludeDirPage(DRX_WebData* data);
  int EditExcludeDirPage(DRX_WebData* data);
  int DeleteExcludeDirPage(DRX_WebData* data);
  int DeleteExcludeDirsPage(DRX_WebData* data);
  int ServeExcludeDirPage(DRX_WebData* data, const ExcludeDirPage& page);
  // ---- file matching rules (web_rules.cpp) ----
  int EditCommandRulesPage(DRX_WebData* data);
  int AddCommandRulePage(DRX_WebData* data);
  int EditCommandRulePage(DRX_WebData* data);
  int DeleteCommandRulePage(DRX_WebData* data);
  int EditRule(DRX_WebData* data, int add);
  // The working copy of the command "cid" names; null (and the page answered by
  // CommandIdRefusal) when there is none. The caller holds rules_mutex_.
  DRX_SyncCommand* FindRuleCopy(DRX_WebData* data, const char* method, u32* id);
  int RuleSelectCategoryPage(DRX_WebData* data);
  int RuleSelectAttributesPage(DRX_WebData* data);
  int RuleSelectExifTagPage(DRX_WebData* data);
  int PluginGetCategoriesXml(DRX_WebData* data);
  // The chooser of row `chooser` of the chooser table (web_rules.cpp) for rule "rid" of the
  // working copy "cid": GET shows it, POST applies the choice. The caller holds rules_mutex_.
  int ServeRuleChooser(DRX_WebData* data, size_t chooser);
  // ---- command option forms (web_options.cpp) ----
  int EditCommandAdvancedPage(DRX_WebData* data);
  int EditCommandPerformancePage(DRX_WebData* data);
  int EditCommandOptionsPage(DRX_WebData* data);
  int EditCommandMiscPage(DRX_WebData* data);
  int ServeOptionForm(DRX_WebData* data, const OptionForm& form);
  // ---- settings (web_settings.cpp) ----
  int SettingsPage(DRX_WebData* data);
  int ServerOptionsPage(DRX_WebData* data);
  int SetupPortsPage(DRX_WebData* data);
  int SetupLoginPage(DRX_WebData* data);
  int SetupSmtpPage(DRX_WebData* data);
  int TestSmtpPage(DRX_WebData* data);
  int RestartServerPage(DRX_WebData* data);
  // ---- configuration backup and restore (web_backup.cpp) ----
  int BackupConfigurationPage(DRX_WebData* data);
  int RestoreConfigurationPage(DRX_WebData* data);
  // ---- sync errors, statistics and history (web_history.cpp) ----
  int SyncErrorsPage(DRX_WebData* data);
  int SaveSyncErrorsPage(DRX_WebData* data);
  int ViewStatisticsPage(DRX_WebData* data);
  int SaveStatisticsPage(DRX_WebData* data);
  int SyncHistoryPage(DRX_WebData* data);

 public:
  // Set at construction; the objects lock themselves.
  DRX_WebHost* const host_;
  DRX_CommandService* const service_;
  DRX_DebugLog* const debug_log_;

 private:
  static const tagDRX_SYNC_WEB_CMD kUrlCommands[];
  // Written by BuildCommandTable before the server starts, read-only afterwards.
  std::vector<tagDRX_SYNC_WEB_CMD> commands_;
  // Read at construction, fixed afterwards.
  u32 product_type_ = 0;
  std::string downloads_dir_;  // the configuration's own (KRL_CONF_DIR_DOWNLOADS)
  std::string httpd_dir_;
  std::string report_prefix_;
  std::string computer_name_;
  std::string account_name_;
  int running_as_system_ = 0;
  DRX_WebSessions* const sessions_;  // the host's (locks itself)
  std::mutex download_mutex_;  // serialises the making of the download directory
  // The rule pages' working copies of commands, by command id (web_rules.cpp); a rule page
  // holds rules_mutex_ for its whole request and takes the configuration's lock only inside it.
  std::mutex rules_mutex_;
  std::map<u32, std::unique_ptr<DRX_SyncCommand>> rule_copies_;  // guarded by rules_mutex_
};
