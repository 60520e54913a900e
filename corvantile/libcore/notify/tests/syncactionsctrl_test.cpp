// The notification controller against the SMTP test server: the engine's error notification
// (the user's or the command's own settings, a stored format no body has), a status
// notification, status reports in each format (the PDF and XLSX made in a private directory); requests refused
// or skipped; the 64-slot queue, the action states and a stop during a send that hangs; the
// trimming of finished actions; the action list's records and deletion rules.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "libbase/drx_stringlist.h"
#include "libbase/drx_text.h"
#include "libbase/testing/process_test_util.h"
#include "libbase/testing/report_capture.h"
#include "libcore/history/history.h"
#include "libcore/notify/syncactionsctrl.h"
#include "libcore/notify/tests/notify_fixture.h"
#include "libkrl/krl_logoptions.h"

namespace {

namespace fs = std::filesystem;
using drx_test::ParseMail;
using drx_test::ParsedMail;
using drx_test::SmtpServerOptions;
using drx_test::SmtpTestServer;

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Polls the condition every 10 ms for at most `seconds`; its last value.
bool WaitFor(const std::function<bool()>& condition, int seconds = 60) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

class SyncActionsCtrlTest : public NotifyFixture {
 protected:
  void SetUp() override {
    NotifyFixture::SetUp();
    ctrl_ = std::make_unique<DRX_SyncActionsCtrl>(&config_, user_.get());
    ASSERT_TRUE(ctrl_->IsValid());
  }
  void TearDown() override {
    ctrl_.reset();
    NotifyFixture::TearDown();
  }

  // Waits until every queued action was handled; true when all went out.
  bool WaitForAll() {
    EXPECT_TRUE(WaitFor([this] { return ctrl_->GetProcessedCount() == ctrl_->GetQueuedCount(); }));
    return ctrl_->GetActionList()->GetErrorActions() == 0;
  }

  // Runs a new command of that name (src to dst) once and records the run in the history;
  // the command's history (null, with a failure, when there is none).
  DRX_SyncHistoryCmd* RunIntoHistory(const std::string& name, DRX_SyncCommand** command) {
    *command = AddCommand(name, 0, tree_.Dir("src"), tree_.Dir("dst"));
    EXPECT_TRUE(RunToEnd(*command));
    EXPECT_TRUE(user_->GetSyncHistory()->Update(run_.get()));
    DRX_SyncHistoryCmd* history = user_->GetSyncHistory()->GetCommandHistory((*command)->GetId());
    EXPECT_NE(history, nullptr);
    return history;
  }

  // The action of an id (null when gone), under the list's lock.
  u32 StatusOf(u32 id) {
    DRX_SyncActionsList* list = ctrl_->GetActionList();
    DRX_MutexLock lock(*list->GetMutex());
    DRX_SyncAction* action = list->FindAction(id);
    return action != nullptr ? action->GetProcessStatus() : 0xFFFFFFFFu;
  }

  std::unique_ptr<DRX_SyncActionsCtrl> ctrl_;
};

TEST_F(SyncActionsCtrlTest, ErrorNotificationsOfTheEngineGoToTheChosenAddressInTheirFormat) {
  SmtpTestServer server;
  ASSERT_TRUE(server.Ready());
  UseServer(server);
  // The engine sends for every run with errors, not only for failed ones.
  ASSERT_TRUE(user_->SetAdvancedOption("Send Verbose Error Notifications", 1));
  ASSERT_TRUE(ctrl_->StartProcess());

  struct Case {
    const char* name;
    std::function<void(DRX_SyncCommand*)> edit;
    std::function<void()> options;  // changes the user's settings first
    std::string to, subject, type, bodyPart;
    int formatWarnings;
  };
  const std::string user = "User <&>";
  const Case cases[] = {
      {"the user's settings", nullptr, nullptr, "ops@example.com",
       "Corvantile Notification: " + user + " - Cannot Start Sync Operation", "text/html",
       "<div class='caption'>User &lt;&amp;&gt; - Cannot Start Sync Operation</div>", 0},
      {"the command's own settings, even with the user's on",
       [](DRX_SyncCommand* c) {
         c->SetSendErrorNotifications(1);
         c->SetErrorNotificationsAddress("own@example.com");
         c->GetErrorNotificationsOptions()->SetSubject("Own subject");
         c->GetErrorNotificationsOptions()->SetFormat(DRX_REPORT_FORMAT_TEXT);
       },
       nullptr, "own@example.com", "Own subject", "text/plain", "Sync Command:        " + user, 0},
      {"a stored format that no body has: HTML with one warning", nullptr,
       [this] {
         DRX_ConfigObj record;
         DRX_ConfigObj* stored = record.AddConfigObj("Options");
         stored->AddField("Format", u32{DRX_REPORT_FORMAT_XLSX});
         ASSERT_TRUE(user_->GetErrorNotificationsOptions()->Deserialize(&record, "Options"));
       },
       "ops@example.com", "Corvantile Notification: " + user + " - Cannot Start Sync Operation", "text/html",
       "<table class='summary'", 1},
  };
  size_t sent = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.options) c.options();
    DRX_ReportCapture reports;
    auto engine = RefusedRun(user, true, 0, ctrl_.get(), c.edit);
    EXPECT_TRUE(WaitForAll());
    const std::vector<std::string> messages = server.Messages();
    ASSERT_EQ(messages.size(), ++sent) << server.Log();
    ParsedMail mail = ParseMail(messages.back());
    EXPECT_EQ(mail.headers["to"], c.to);
    EXPECT_TRUE(Has(mail.headers["from"], "corvantile@example.com")) << mail.headers["from"];
    EXPECT_EQ(drx_test::DecodeHeaderWords(mail.headers["subject"]), c.subject);
    ASSERT_EQ(mail.parts.size(), 1u);
    EXPECT_TRUE(Has(mail.parts[0].headers["content-type"], c.type)) << mail.parts[0].headers["content-type"];
    EXPECT_TRUE(Has(mail.parts[0].body, c.bodyPart)) << mail.parts[0].body;
    int warnings = 0;
    for (const auto& [level, text] : reports.Records()) warnings += level == DRX_LEVEL_WARNING && Has(text, "format 9");
    EXPECT_EQ(warnings, c.formatWarnings);
  }
}

// Its own suite, outside the ThreadSanitizer pass: the PDF layer's fonts (fontconfig) work
// on threads of their own that the sanitizer cannot see into and reports.
class StatusReportMail : public SyncActionsCtrlTest {};

// The XLSX attachment as openpyxl reads it: every cell of every sheet, as JSON.
constexpr const char* kXlsxReader = R"(
import json, sys, openpyxl
book = openpyxl.load_workbook(sys.argv[1])
print(json.dumps([str(c) for ws in book.worksheets for row in ws.iter_rows(values_only=True) for c in row]))
)";

TEST_F(StatusReportMail, StatusNotificationAndStatusReportsInEachFormatWithTheFileMadeInAPrivateDirectory) {
  SmtpTestServer server;
  ASSERT_TRUE(server.Ready());
  UseServer(server);
  const std::string tmp = tree_.Dir("tmp");
  setenv("TMPDIR", tmp.c_str(), 1);
  DRX_SyncCommand* command = nullptr;
  DRX_SyncHistoryCmd* history = RunIntoHistory("Nightly <b>", &command);
  ASSERT_NE(history, nullptr);
  ASSERT_TRUE(ctrl_->StartProcess());

  ASSERT_TRUE(ctrl_->SendStatusNotification(command, "Completed", "status@example.com",
                                            command->GetStatusNotificationsOptions(), history));
  EXPECT_TRUE(WaitForAll());
  std::vector<std::string> messages = server.Messages();
  ASSERT_EQ(messages.size(), 1u) << server.Log();
  ParsedMail status = ParseMail(messages[0]);
  EXPECT_EQ(drx_test::DecodeHeaderWords(status.headers["subject"]), "Corvantile Notification: Nightly <b> - Completed");
  ASSERT_EQ(status.parts.size(), 1u);
  EXPECT_TRUE(Has(status.parts[0].body, "Nightly &lt;b&gt; - Sync History")) << status.parts[0].body;

  // PDF and XLSX travel as an attachment beside the HTML history of all commands; JSON is
  // the body itself, typed as JSON. Each is read back by a reader of its own.
  const struct {
    u32 format;
    const char* bodyType;
    const char* attachmentType;  // null: no attachment
    const char* extension;
    std::function<void(const std::string& content)> read;
  } cases[] = {
      {DRX_REPORT_FORMAT_PDF, "text/html", "application/pdf", ".pdf",
       [](const std::string& pdf) { EXPECT_EQ(pdf.rfind("%PDF", 0), 0u); }},
      {DRX_REPORT_FORMAT_XLSX, "text/html", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet",
       ".xlsx",
       [this](const std::string& xlsx) {
         const std::string file = tree_.File("report.xlsx", xlsx);
         const std::string script = tree_.File("reader.py", kXlsxReader);
         // The system's Python: python3-openpyxl is installed for it.
         const nlohmann::json cells =
             nlohmann::json::parse(drx_test::CommandOutput("/usr/bin/python3 '" + script + "' '" + file + "'"), nullptr,
                                   false);
         ASSERT_TRUE(cells.is_array()) << cells;
         EXPECT_NE(std::find(cells.begin(), cells.end(), "Nightly <b>"), cells.end()) << cells;
       }},
      {DRX_REPORT_FORMAT_JSON, "application/json", nullptr, nullptr,
       [](const std::string& body) {
         const nlohmann::json report = nlohmann::json::parse(body, nullptr, false);
         ASSERT_FALSE(report.is_discarded()) << body;
         ASSERT_TRUE(report["commands"].is_array()) << body;
         ASSERT_EQ(report["commands"].size(), 1u) << body;
         EXPECT_TRUE(Has(report["commands"][0].dump(), "Nightly <b>")) << body;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format);
    ASSERT_TRUE(ctrl_->SendStatusReport("reports@example.com", "", c.format));
    EXPECT_TRUE(WaitForAll());
    messages = server.Messages();
    ASSERT_FALSE(messages.empty());
    ParsedMail report = ParseMail(messages.back());
    EXPECT_EQ(report.headers["to"], "reports@example.com");
    EXPECT_TRUE(Has(drx_test::DecodeHeaderWords(report.headers["subject"]), " Status Report - "));
    ASSERT_EQ(report.parts.size(), c.attachmentType != nullptr ? 2u : 1u) << report.raw.substr(0, 2000);
    EXPECT_TRUE(Has(report.parts[0].headers["content-type"], c.bodyType)) << report.parts[0].headers["content-type"];
    if (c.attachmentType == nullptr) {
      c.read(report.parts[0].body);
      continue;
    }
    EXPECT_TRUE(Has(report.parts[0].body, "Nightly &lt;b&gt;")) << report.parts[0].body;
    EXPECT_TRUE(Has(report.parts[1].headers["content-type"], c.attachmentType));
    const std::string disposition = report.parts[1].headers["content-disposition"];
    EXPECT_TRUE(Has(disposition, "corvantile_status_")) << disposition;
    EXPECT_TRUE(Has(disposition, c.extension)) << disposition;
    c.read(report.parts[1].body);
  }
  unsetenv("TMPDIR");
  // Nothing of the attachments stays behind.
  EXPECT_TRUE(fs::is_empty(tmp));
}

// No mail is lost for the length of what it names: a subject that a long command name (or a
// local run's "<source> -> <destination>") makes too long is cut on a character boundary, the
// status kept at its end, and the error and the status notification both go out.
TEST_F(SyncActionsCtrlTest, LongNamesAndPathsAreCutInTheSubjectAndEveryMailGoesOut) {
  SmtpTestServer server;
  ASSERT_TRUE(server.Ready());
  UseServer(server);
  DRX_SyncCommand* reported = nullptr;
  DRX_SyncHistoryCmd* history = RunIntoHistory("History", &reported);
  ASSERT_NE(history, nullptr);
  ASSERT_TRUE(ctrl_->StartProcess());

  std::string cjk;
  for (int i = 0; i < 86; ++i) cjk += "\xE6\xBC\xA2";  // U+6F22, three bytes
  // Two paths of 200 bytes each; the source is missing, so that the run is refused.
  const auto path200 = [this](const std::string& stem) {
    const std::string base = tree_.Root() + "/" + stem + "-";
    return base + std::string(200 - base.size(), 'p');
  };
  const std::string source = path200("missing"), dest = path200("dst");
  const struct {
    const char* what;
    std::string name;  // empty: a local run's unnamed command of one pair
  } rows[] = {
      {"a name of 259 bytes", "x" + cjk},
      {"70 CJK characters", cjk.substr(0, 210)},
      {"a local pair of two 200-byte paths", ""},
  };
  size_t sent = 0;
  for (const auto& row : rows) {
    const std::string runName = row.name.empty() ? source + " -> " + dest : row.name;
    const auto edit = [&](DRX_SyncCommand* c) {
      if (row.name.empty()) {
        ASSERT_TRUE(c->AddSyncPair(source.c_str(), dest.c_str(), 0, nullptr));
      }
    };
    const struct {
      const char* kind;
      std::function<void()> send;
      std::string status;
    } kinds[] = {
        {"error", [&] { RefusedRun(row.name, !row.name.empty(), 0, ctrl_.get(), edit); }, "Cannot Start Sync Operation"},
        {"status",
         [&] {
           DRX_SyncCommand command(user_.get());
           ASSERT_TRUE(command.SetName(row.name.c_str()));
           ASSERT_TRUE(command.AddSyncPair(source.c_str(), dest.c_str(), 0, nullptr));
           ASSERT_EQ(ctrl_->SendStatusNotification(&command, "Completed", "status@example.com",
                                                   command.GetStatusNotificationsOptions(), history),
                     1);
         },
         "Completed"},
    };
    for (const auto& kind : kinds) {
      SCOPED_TRACE(std::string(row.what) + ", " + kind.kind);
      DRX_ReportCapture reports;
      kind.send();
      EXPECT_EQ(ctrl_->GetQueuedCount(), ++sent);
      EXPECT_TRUE(WaitForAll());
      const std::vector<std::string> messages = server.Messages();
      ASSERT_EQ(messages.size(), sent) << server.Log();
      const std::string subject = drx_test::DecodeHeaderWords(ParseMail(messages.back()).headers["subject"]);
      EXPECT_LE(subject.size(), 259u) << subject;
      EXPECT_GT(subject.size(), 240u) << subject;  // cut at the limit, not dropped
      EXPECT_TRUE(DRX_IsValidUtf8(subject)) << subject;
      EXPECT_EQ(subject.rfind("Corvantile Notification: " + runName.substr(0, 60), 0), 0u) << subject;
      EXPECT_TRUE(subject.ends_with(" - " + kind.status)) << subject;
      EXPECT_FALSE(reports.Contains("Text too long"));
    }
  }
}

TEST_F(SyncActionsCtrlTest, RequestsAreSkippedWithEmailOffAndRefusedWhenTheyCannotBeQueued) {
  DRX_StringList body;
  body.AddString("hello");
  const std::vector<std::pair<const char*, std::function<int()>>> requests = {
      {"SendNotification", [&] { return ctrl_->SendNotification("a@example.com", "Subject", nullptr, &body); }},
      {"SendStatusReport", [&] { return ctrl_->SendStatusReport("a@example.com", "Subject", DRX_NOTIFY_KEEP_FORMAT); }},
      {"SendErrorNotification", [&] { return RefusedRun("Docs", true, 0, ctrl_.get()) ? 1 : 0; }},
  };
  // E-mail off: every request succeeds and nothing is queued.
  ASSERT_TRUE(user_->SetAdvancedOption("Send Verbose Error Notifications", 1));
  user_->SetSendErrorNotifications(1);
  for (const auto& [name, request] : requests) EXPECT_EQ(request(), 1) << name;
  EXPECT_EQ(ctrl_->GetQueuedCount(), 0u);

  // E-mail on, the controller not started: refused with the operation's message.
  user_->SetEnableEmail(1);
  for (const auto& [name, request] : requests) {
    DRX_ReportCapture reports;
    request();
    EXPECT_TRUE(reports.Has(DRX_LEVEL_ERROR, std::string("DRX_SyncActionsCtrl::") + name +
                                                 ": Corvantile actions controller is not active."))
        << name;
  }

  // Started: a line break in a header or a format no message has is refused.
  ASSERT_TRUE(ctrl_->StartProcess());
  EXPECT_EQ(ctrl_->StartProcess(), 0);  // already running
  const struct {
    std::function<int()> request;
    const char* report;
  } refused[] = {
      {[&] { return ctrl_->SendNotification("a@example.com", "Subject\r\nBcc: x@example.com", nullptr, &body); },
       "DRX_SyncActionsCtrl::SendNotification: line break in the e-mail address or subject"},
      {[&] { return ctrl_->SendStatusReport("a@example.com\nb@example.com", "", DRX_NOTIFY_KEEP_FORMAT); },
       "DRX_SyncActionsCtrl::SendStatusReport: line break in the e-mail address or subject"},
      {[&] { return ctrl_->SendStatusReport("a@example.com", "", DRX_REPORT_FORMAT_CSV); },
       "DRX_EmailOptions::SetFormat: format not supported - 2"},
  };
  for (const auto& r : refused) {
    DRX_ReportCapture reports;
    EXPECT_EQ(r.request(), 0) << r.report;
    EXPECT_TRUE(reports.Has(DRX_LEVEL_ERROR, r.report)) << r.report;
  }
  EXPECT_EQ(ctrl_->GetQueuedCount(), 0u);
  EXPECT_EQ(ctrl_->GetActionCount(), 0u);
}

TEST_F(SyncActionsCtrlTest, QueueHoldsSixtyFourAndAStopEndsASendThatHangs) {
  SmtpServerOptions options;
  options.hang = true;
  SmtpTestServer server(options);
  ASSERT_TRUE(server.Ready());
  UseServer(server);
  ctrl_->SetMaxAction(100);  // keep the finished action to look at
  ASSERT_TRUE(ctrl_->StartProcess());
  EXPECT_EQ(ctrl_->GetProcessStatus(), DRX_NOTIFY_CTRL_ACTIVE);

  ASSERT_TRUE(ctrl_->SendNotification("a@example.com", "first", nullptr, nullptr));
  const u32 first = ctrl_->GetActionList()->GetHead()->GetId();
  ASSERT_TRUE(WaitFor([&] { return StatusOf(first) == DRX_NOTIFY_STATUS_RUNNING; }));
  EXPECT_EQ(ctrl_->GetActionList()->DeleteAction(first), 0);  // being sent: kept

  for (u32 i = 0; i < DRX_NOTIFY_QUEUE_SIZE; ++i) {
    ASSERT_TRUE(ctrl_->SendNotification("a@example.com", "waiting", nullptr, nullptr)) << i;
  }
  {
    DRX_ReportCapture reports;
    EXPECT_EQ(ctrl_->SendNotification("a@example.com", "one too many", nullptr, nullptr), 0);
    EXPECT_TRUE(reports.Has(DRX_LEVEL_ERROR, "DRX_SyncActionsCtrl::SendNotification: Too many actions"));
  }
  EXPECT_EQ(ctrl_->GetActionCount(), 65u);
  EXPECT_EQ(ctrl_->GetSubmittedActions(), 65u);
  EXPECT_EQ(StatusOf(first + 1), DRX_NOTIFY_STATUS_PENDING);

  // The stop reaches the hanging exchange long before its 60-second time-out.
  const auto before = std::chrono::steady_clock::now();
  ctrl_->StopAll();
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(30));
  EXPECT_EQ(ctrl_->GetProcessStatus(), DRX_NOTIFY_CTRL_ENDED);
  EXPECT_EQ(StatusOf(first), DRX_NOTIFY_STATUS_ERROR);  // not sent, never counted as sent
  EXPECT_EQ(ctrl_->GetCompletedActions(), 1u);
  EXPECT_EQ(ctrl_->GetActionList()->GetErrorActions(), 1u);
  EXPECT_EQ(StatusOf(first + 64), DRX_NOTIFY_STATUS_PENDING);
  EXPECT_TRUE(server.Messages().empty());

  ctrl_->ClearAll();
  EXPECT_EQ(ctrl_->GetActionCount(), 0u);
  EXPECT_EQ(ctrl_->GetQueuedCount(), 0u);
}

TEST_F(SyncActionsCtrlTest, FinishedActionsAreTrimmedOldestFirst) {
  user_->SetEnableEmail(1);
  user_->SetEmailServer("127.0.0.1");
  user_->SetEmailServerPort(1);  // nothing listens: every send fails at once
  ctrl_->SetMaxAction(2);
  ASSERT_TRUE(ctrl_->StartProcess());
  DRX_ReportCapture reports;
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(ctrl_->SendNotification("a@example.com", "s", nullptr, nullptr));
  EXPECT_FALSE(WaitForAll());
  ASSERT_TRUE(WaitFor([&] { return ctrl_->GetActionCount() == 2; }));
  const u32 first = 0;
  EXPECT_EQ(StatusOf(first), 0xFFFFFFFFu);
  EXPECT_EQ(StatusOf(first + 2), DRX_NOTIFY_STATUS_ERROR);
  EXPECT_EQ(ctrl_->GetActionList()->GetErrorActions(), 4u);
  EXPECT_EQ(ctrl_->GetExecutedActions(), 4u);
  EXPECT_TRUE(reports.Has(DRX_LEVEL_ERROR, "Unable to connect to the specified SMTP server."));
}

TEST(SyncActionsList, RecordsKeepTheActionsAndOnlyFinishedOnesAreDeleted) {
  DRX_SyncActionsList list;
  const u32 states[] = {DRX_NOTIFY_STATUS_READY, DRX_NOTIFY_STATUS_PENDING, DRX_NOTIFY_STATUS_RUNNING,
                        DRX_NOTIFY_STATUS_ERROR};
  for (u32 state : states) {
    auto* action = new DRX_SyncAction();
    action->SetActionType(DRX_NOTIFY_ACTION_STATUS_REPORT);
    action->SetProcessStatus(state);
    action->SetEmailAddress("to@example.com");
    action->GetEmailOptions()->SetSubject("Subject <x>");
    ASSERT_TRUE(list.AppendAction(action));
    list.AddAction();
  }
  list.ActionCompleted(1);
  DRX_ConfigObj record;
  ASSERT_TRUE(list.Serialize(&record));

  DRX_SyncActionsList copy;
  ASSERT_TRUE(copy.Deserialize(&record));
  ASSERT_EQ(copy.Count(), 4u);
  EXPECT_EQ(copy.GetSubmittedActions(), 4u);
  EXPECT_EQ(copy.GetActiveActions(), 3u);
  DRX_SyncAction* running = copy.FindAction(2);
  ASSERT_NE(running, nullptr);
  EXPECT_EQ(running->GetProcessStatus(), DRX_NOTIFY_STATUS_RUNNING);
  EXPECT_STREQ(running->GetEmailAddress(), "to@example.com");
  EXPECT_STREQ(running->GetEmailOptions()->GetSubject(), "Subject <x>");
  EXPECT_STREQ(running->GetStatusString(), "Running");

  // Pending and running actions stay; finished ones go.
  const bool deleted[] = {true, false, false, true};
  for (u32 id = 0; id < 4; ++id) EXPECT_EQ(copy.DeleteAction(id), deleted[id] ? 1 : 0) << id;
  // Clearing keeps the action being sent (its thread finishes it) and counts it alone.
  copy.ClearAll();
  ASSERT_EQ(copy.Count(), 1u);
  EXPECT_NE(copy.FindAction(2), nullptr);
  EXPECT_EQ(copy.GetSubmittedActions(), 1u);
  EXPECT_EQ(copy.GetCompletedActions(), 0u);
}

}  // namespace

namespace {

// A secure account logs in over STARTTLS; the server's certificate is verified against the
// certificates the user options name, and a server they do not vouch for gets nothing.
TEST_F(SyncActionsCtrlTest, SecureAccountVerifiesTheServerWithTheNamedCertificates) {
  drx_test::SmtpServerOptions options;
  options.user = "mailer";
  options.password = "s3cret-pw";
  options.tls = drx_test::SmtpServerOptions::Tls::kStartTlsRequired;
  SmtpTestServer server(options);
  ASSERT_TRUE(server.Ready());
  UseServer(server);
  user_->SetEmailLogin(1);
  user_->SetEmailSecureConnect(1);
  user_->SetEmailAccount("mailer");
  user_->SetEmailPassword("s3cret-pw");
  ASSERT_TRUE(ctrl_->StartProcess());

  ASSERT_TRUE(ctrl_->SendStatusReport("reports@example.com", "", DRX_REPORT_FORMAT_HTML));
  EXPECT_FALSE(WaitForAll());  // the system's certificates do not know the test server
  EXPECT_TRUE(server.Messages().empty());

  ASSERT_TRUE(user_->SetEmailCaFile(server.CaFile().c_str()));
  ASSERT_TRUE(ctrl_->SendStatusReport("reports@example.com", "", DRX_REPORT_FORMAT_HTML));
  WaitForAll();
  const std::vector<std::string> messages = server.Messages();
  ASSERT_EQ(messages.size(), 1u) << server.Log();
  EXPECT_EQ(ParseMail(messages[0]).headers["to"], "reports@example.com");
}

}  // namespace
