// The connection agent's administration operations through the wire: the success and
// refusal texts of each operation, secrets in records by the peer's permissions (blank ones
// written back keep the stored values), refused records that change nothing, network drives
// that answer through Status and ErrorCode, and changes that reach the file.
#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <shared_mutex>

#include "corvans/tests/agent_fixture.h"
#include "libbase/testing/report_capture.h"
#include "libcore/config/syncconfiguser.h"
#include "libkrl/krl_secret.h"
#include "libkrl/krl_users.h"

namespace {

// Drives the agent's operations through a logged-in client and compares what each call answers
// with the live configuration in `user_` and, for changes that must last, with a second
// configuration loaded from the file. SetUp plants a server password and one account, "ann", which
// the tests then try to read, duplicate, blank or delete. Clients made with fewer permissions read
// the same records, so their contents can be set side by side. The tests touch `user_` from their
// own thread, so direct access to its passwords, accounts and commands goes through the
// configuration lock.
constexpr const char* kServerPassword = "s3cret-Server";
constexpr const char* kAccountPassword = "pw-of-ann";

class AgentAdminTest : public DRX_AgentFixture {
 protected:
  void SetUp() override {
    DRX_AgentFixture::SetUp();
    // A fatal assertion in the base SetUp only leaves that function. Without this check the lines
    // below would go on with fixture objects that may not exist.
    if (HasFatalFailure()) return;
    agent_host_.report_index = index_.get();
    // Held exclusively to the end of SetUp, so it is free again before a test makes its first
    // client call.
    std::unique_lock<std::shared_mutex> lock(user_->GetConfigLock());
    ASSERT_TRUE(user_->SetServerPassword(kServerPassword));
    ASSERT_TRUE(user_->GetUserList()->AddUser("ann", kAccountPassword, 1));
  }

  // The configuration as the file holds it now.
  std::unique_ptr<DRX_SyncConfigUser> Saved() {
    // A fresh object rather than `user_`, so a change that was made in memory but not written
    // cannot satisfy a check. The expectations here are non-fatal because gtest's ASSERT macros
    // cannot be used in a function that returns a value; after a failed load the caller still gets
    // a non-null object.
    auto saved = std::make_unique<DRX_SyncConfigUser>(&config_, nullptr);
    EXPECT_TRUE(saved->Init(&config_, nullptr));
    EXPECT_TRUE(saved->LoadConfig(&config_));
    return saved;
  }
  // Returns null when GetField finds nothing to set. Callers do not free the result and use it
  // only while the holder of the parent record is alive.
  static DRX_ConfigObj* Child(DRX_ConfigObj* record, const char* name) {
    DRX_ConfigObj* child = nullptr;
    record->GetField(name, &child);
    return child;
  }
  // The password of the first account in a user list record.
  static std::string FirstAccountPassword(DRX_ConfigObj* users) {
    // The marker text keeps a missing list or account apart from a blanked password: the
    // permission test expects "", and "(no account)" fails it.
    DRX_ConfigObj* user = users != nullptr ? Child(users, "User") : nullptr;
    return user != nullptr ? Text(user, "Password") : "(no account)";
  }
  // The holder takes over the raw pointer. If the call fails without setting it, the holder is
  // null, so tests check it before reading fields.
  DRX_RecordHolder UserConfigOf(DRX_CorvantileInterface* client) {
    DRX_ConfigObj* raw = nullptr;
    EXPECT_TRUE(client->GetUserConfig(&raw));
    return DRX_RecordHolder(raw);
  }
  // The string is built before the lock is released, so the caller compares a copy that a later
  // change cannot touch.
  std::string StoredServerPassword() {
    std::shared_lock<std::shared_mutex> lock(user_->GetConfigLock());
    return user_->GetServerPassword();
  }
};

TEST_F(AgentAdminTest, EachOperationReportsItsSuccessOrRefusal) {
  u32 out = 0;
  u32 error = 0;
  DRX_ConfigObj* raw = nullptr;
  DRX_ConfigObj account("User");
  // Each row gives a name, the call, its expected result, and the expected report level and text,
  // with 0 and nullptr where no text is named. Order matters: `out` is shared, and the drive row
  // must stay the last one to use it, because the checks after the run read `out` and `error` as
  // that row's answer.
  const DRX_AgentCase cases[] = {
      {"clear log", [&] { return client_->ClearDebugLog(); }, 1, 3, "Clear Debug Log"},
      {"unknown option", [&] { return client_->SetAdvancedOption("No Such Option", 1); }, 0, 5,
       "DRX_CorvantileAgent::SetAdvancedOption: Cannot set advanced option - No Such Option"},
      {"option", [&] { return client_->SetAdvancedOption("Enable File Synchronization Priorities", 1); }, 1, 3,
       "Set Advanced Option: Enable File Synchronization Priorities = Enabled"},
      {"user name", [&] { return client_->SetServerUserName("admin"); }, 1, 3, "Set Corvantile User Name: admin"},
      {"password", [&] { return client_->SetServerPassword("n3w-pass"); }, 1, 3, "Set Corvantile Password"},
      {"port", [&] { return client_->SetServerPort(0x10000 + 6001); }, 1, 3,
       "Set Corvantile Server Control Port - 6001"},
      {"monitor id", [&] { return client_->GetSpaceMonitorObj(kBad, 0, &raw); }, 0, 5,
       "DRX_BrastelwynAgent::GetSpaceMonitorObj: invalid monitor id - 4242"},
      {"add duplicate user", [&] { return client_->AddUser("ann", "x", 1, &out); }, 0, 5,
       "DRX_CorvantileAgent::AddUser: cannot add user - ann"},
      {"add user", [&] { return client_->AddUser("bob", "pw-bob", 3, &out); }, 1, 0, nullptr},
      {"user object", [&] { return client_->GetUserObj("nobody", &raw); }, 0, 5,
       "DRX_CorvantileAgent::GetUserObj: invalid user name - nobody"},
      {"set user object", [&] { return client_->SetUserObj("nobody", &account); }, 0, 5,
       "DRX_CorvantileAgent::GetUserObj: invalid user name - nobody"},
      {"report", [&] { return client_->GetReport(kBad, &raw); }, 0, 5,
       "DRX_CorvantileAgent::GetReport: Cannot load sync report - 4242"},
      {"monitor unknown on", [&] { return client_->EnableSpaceMonitor(kBad, 1); }, 1, 0, nullptr},
      {"drive refused name", [&] { return client_->ConnectNetworkDrive("../x", "//srv/share", "", "", &out, &error); },
       1, 0, nullptr},
      {"status report", [&] { return client_->SendStatusReport("ops@example.org", "Status", 0); }, 1, 0, nullptr},
      {"web start", [&] { return client_->StartWebServer(); }, 1, 0, nullptr},
      {"stop server", [&] { return client_->StopServer(); }, 1, 0, nullptr},
      {"history", [&] { return client_->GetSyncHistory(&raw); }, 1, 0, nullptr},
      {"report index", [&] { return client_->GetReportIndex(&raw); }, 1, 0, nullptr},
  };
  // Taken before the run, because enabling an unknown monitor answers 1 and yet must leave this
  // number as it was.
  const u32 monitorsStatus = user_->GetSpaceMonitors()->GetMonitorsStatus();
  // The new server password never reaches a report.
  RunCases(cases, &raw, [](DRX_ReportCapture& reports) {
    for (const std::string& text : reports.Texts()) EXPECT_EQ(text.find("n3w-pass"), std::string::npos) << text;
  });

  // A drive name that is refused is an answer, not a failed operation.
  EXPECT_EQ(out, 0u);
  EXPECT_NE(error, 0u);
  EXPECT_EQ(user_->GetSpaceMonitors()->GetMonitorsStatus(), monitorsStatus);
  {
    std::lock_guard<std::mutex> lock(agent_host_.mutex);
    EXPECT_EQ(agent_host_.status_report_to, "ops@example.org");
    // Compares the whole list, so a second request would fail as well. The stop row leaves no
    // entry here; it shows in the `stop` event checked next.
    EXPECT_EQ(agent_host_.requests, std::vector<DRX_AgentRequest>{DRX_AgentRequest::WebStart});
  }
  EXPECT_EQ(agent_host_.stop.Wait(0), DRX_WAIT_SIGNALED);

  // Every change reached the file.
  auto saved = Saved();
  EXPECT_STREQ(saved->GetServerUserName(), "admin");
  EXPECT_STREQ(saved->GetServerPassword(), "n3w-pass");
  // The call sent 0x10000 + 6001 = 71537; only the low 16 bits, 6001, are kept, both in the report
  // and in the file.
  EXPECT_EQ(saved->GetServerControlPort(), 6001);
  EXPECT_TRUE(saved->GetAdvancedOption("Enable File Synchronization Priorities"));
  EXPECT_TRUE(saved->GetUserList()->IsUserExists("bob"));
}

TEST_F(AgentAdminTest, DebugLogGivesAtMostCountMessagesAfterTheClientsLast) {
  const u32 first = debug_log_.AddMessage(5, "test", "one");
  debug_log_.AddMessage(5, "test", "two");
  const u32 last = debug_log_.AddMessage(5, "test", "three");
  // `lastId` is exclusive and `count` takes from the oldest: after "one", a count of 1 gives
  // "two", not "three". A count of 0 sets no limit.
  const struct {
    u32 lastId;
    u32 count;
    std::vector<std::string> texts;  // the messages given, oldest first
  } cases[] = {
      {first, 1, {"two"}},
      {first, 0, {"two", "three"}},
      {last, 0, {}},
      {0xFFFFFFFF, 0, {"one", "two", "three"}},  // "all messages"
      {0xFFFFFFFF, 2, {"one", "two"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.lastId << "/" << c.count);
    u32 session = 0;
    DRX_ConfigObj* raw = nullptr;
    ASSERT_TRUE(client_->GetDebugLog(c.lastId, c.count, &session, &raw));
    DRX_RecordHolder log(raw);
    EXPECT_EQ(session, debug_log_.GetSessionId());
    std::vector<std::string> texts;
    for (DRX_Field* field = log->GetHead(); field != nullptr; field = field->GetNext()) {
      // The field is cast to a record below, which is valid only after IsRecord has said so.
      if (field->IsRecord() && std::string_view(field->GetName()) == "Message") {
        const std::string text = Text(static_cast<DRX_ConfigObj*>(field), "Text");
        // Skips messages from other sources, but such a message still uses up a place in the count
        // already applied. The row asking for two of all messages therefore needs "one" and "two"
        // to be the first in the log.
        if (text == "one" || text == "two" || text == "three") texts.push_back(text);
      }
    }
    EXPECT_EQ(texts, c.texts);
  }
}

TEST_F(AgentAdminTest, SecretsFollowThePeersPermissions) {
  auto reader = ConnectWith(1);
  auto configurer = ConnectWith(32);
  ASSERT_NE(reader, nullptr);
  ASSERT_NE(configurer, nullptr);

  DRX_RecordHolder forReader = UserConfigOf(reader.get());
  DRX_RecordHolder forConfigurer = UserConfigOf(configurer.get());
  DRX_RecordHolder forAdmin = UserConfigOf(client_.get());
  ASSERT_TRUE(forReader && forConfigurer && forAdmin);
  EXPECT_EQ(Text(forReader.get(), "ServerPassword"), "");
  EXPECT_EQ(Text(forConfigurer.get(), "ServerPassword"), kServerPassword);
  EXPECT_EQ(Text(forAdmin.get(), "ServerPassword"), kServerPassword);
  // Account passwords only to a peer that manages accounts.
  EXPECT_EQ(FirstAccountPassword(Child(forReader.get(), "UserList")), "");
  EXPECT_EQ(FirstAccountPassword(Child(forConfigurer.get(), "UserList")), "");
  EXPECT_EQ(FirstAccountPassword(Child(forAdmin.get(), "UserList")), kAccountPassword);
  DRX_ConfigObj* raw = nullptr;
  // This record, with its password blank, is kept and written back further down by the client that
  // may manage accounts.
  ASSERT_TRUE(configurer->GetUserObj("ann", &raw));
  DRX_RecordHolder account(raw);
  EXPECT_EQ(Text(account.get(), "Password"), "");

  // Written back with blank secrets: the stored ones stay, the rest is taken.
  forConfigurer->DeleteField("ServerUserName");
  forConfigurer->AddField("ServerUserName", "operator");
  ASSERT_TRUE(configurer->SetUserConfig(forConfigurer.get(), KRL_PART_ALL));
  forReader->DeleteField("ServerPassword");
  forReader->AddField("ServerPassword", "");
  // The sender here may see the secrets, so the blank password is not explained by missing rights.
  // The record was read before the rename and still carries the earlier user name, so "operator"
  // cannot be expected afterwards.
  ASSERT_TRUE(client_->SetUserConfig(forReader.get(), KRL_PART_ALL));
  EXPECT_EQ(StoredServerPassword(), kServerPassword);
  ASSERT_TRUE(client_->SetUserObj("ann", account.get()));
  auto saved = Saved();
  EXPECT_STREQ(saved->GetServerPassword(), kServerPassword);
  DRX_KrlUser* ann = nullptr;
  ASSERT_TRUE(saved->GetUserList()->GetUser("ann", &ann));
  EXPECT_TRUE(ann->CheckPassword(kAccountPassword));
  // A sealed text from a file never becomes a password.
  forAdmin->DeleteField("ServerPassword");
  forAdmin->AddField("ServerPassword", std::string(KRL_SECRET_PREFIX) + "AAAA");
  // The result is left unchecked on purpose: whether the call is refused or the field ignored,
  // what counts is the stored password below.
  client_->SetUserConfig(forAdmin.get(), KRL_PART_ALL);
  EXPECT_EQ(StoredServerPassword(), kServerPassword);
}

TEST_F(AgentAdminTest, RefusedUserConfigurationChangesNothing) {
  Add("Kept");
  DRX_RecordHolder record = UserConfigOf(client_.get());
  ASSERT_NE(record, nullptr);
  record->DeleteField("ServerUserName");
  // An acceptable change placed beside an unacceptable one, the blank command name below. If the
  // record were applied piece by piece, this name would remain after the refusal.
  record->AddField("ServerUserName", "intruder");
  DRX_ConfigObj* list = Child(record.get(), "CommandList");
  ASSERT_NE(list, nullptr);
  DRX_ConfigObj* command = static_cast<DRX_ConfigObj*>(list->GetHead());
  ASSERT_NE(command, nullptr);
  command->DeleteField("Name");
  command->AddField("Name", "");

  DRX_ReportCapture reports;
  EXPECT_EQ(client_->SetUserConfig(record.get(), KRL_PART_ALL), 0);
  EXPECT_TRUE(reports.Has(5, "DRX_CorvantileAgent::SetUserConfig: Cannot deserialize configuration object"));
  // Held until the test ends, so put no client call after it: one that needs the lock for writing
  // would wait for this thread.
  std::shared_lock<std::shared_mutex> lock(user_->GetConfigLock());
  EXPECT_STRNE(user_->GetServerUserName(), "intruder");
  DRX_SyncCommand* kept = nullptr;
  EXPECT_TRUE(user_->GetCommand("Kept", &kept));
}

TEST_F(AgentAdminTest, SpaceMonitorsAndAccountsChangeAndSave) {
  DRX_ConfigObj monitor("SpaceMon");
  monitor.AddField("Path", src_.c_str());
  // Both monitors start enabled, so switching all of them off has two to change.
  monitor.AddField("Enabled", 1u);
  ASSERT_TRUE(client_->AddSpaceMonitorObj(&monitor));
  monitor.DeleteField("Path");
  monitor.AddField("Path", "/");
  ASSERT_TRUE(client_->AddSpaceMonitorObj(&monitor));
  // Read after both additions, so that only the effect of the next call is measured.
  const u32 before = user_->GetSpaceMonitors()->GetMonitorsStatus();
  u32 count = 0;
  ASSERT_TRUE(client_->EnableAllSpaceMonitors(0, &count));
  EXPECT_EQ(count, 2u);
  // One step for the whole call, not one per monitor: two monitors were changed and the number
  // rises by 1.
  EXPECT_EQ(user_->GetSpaceMonitors()->GetMonitorsStatus(), before + 1);
  ASSERT_TRUE(client_->MoveSpaceMonitorUp(2));
  // The argument is an id, not a position. After the move, monitor 2 ("/") stands first; deleting
  // by position would remove it and leave the `src_` monitor, which the checks on the saved file
  // would catch.
  ASSERT_TRUE(client_->DeleteSpaceMonitor(1));
  ASSERT_TRUE(client_->DeleteUser("ann"));

  auto saved = Saved();
  DRX_SpaceMon* kept = nullptr;
  ASSERT_TRUE(saved->GetSpaceMonitors()->GetMonitor(2, &kept));
  EXPECT_STREQ(kept->GetPath(), "/");
  EXPECT_FALSE(kept->IsEnabled());
  EXPECT_EQ(saved->GetSpaceMonitors()->Count(), 1u);
  EXPECT_FALSE(saved->GetUserList()->IsUserExists("ann"));

  DRX_ConfigObj* raw = nullptr;
  ASSERT_TRUE(client_->GetSpaceMonitorsStatusObj(&raw));
  DRX_RecordHolder status(raw);
  // The status record names its fields by monitor id, so the survivor appears as "2" although it
  // is now the only one.
  EXPECT_EQ(FieldNames(status.get()), std::vector<std::string>{"2"});
}

}  // namespace
