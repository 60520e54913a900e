// The typed client wrappers against a loopback server with the test agent: objects that go
// out and come back equal, the failure reports of every wrapper, the command status letters,
// preview selections, and secrets that travel plain but are never taken sealed.
#include "libcore/protocol/corvantileinterface.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "libbase/testing/report_capture.h"
#include "libcore/config/configlist.h"
#include "libcore/config/tests/userconf_fixtures.h"
#include "libcore/history/history.h"
#include "libcore/history/historycmd.h"
#include "libcore/preview/syncactionlist.h"
#include "libcore/protocol/testing/test_agent.h"
#include "libcore/reports/syncreport.h"
#include "libkrl/krl_debuglog.h"
#include "libkrl/krl_netdisk.h"
#include "libkrl/krl_netuse.h"
#include "libkrl/krl_processlog.h"
#include "libkrl/krl_spacemon.h"
#include "libkrl/krl_users.h"

namespace {

using drx_test::AgentScript;

// The record `wire` of a call's inputs (null when absent).
DRX_ConfigObj* Sent(DRX_ConfigObj* call, const char* wire) {
  // The result points into the call's record, so a caller has to keep the call alive while using
  // it. Null covers both a null call and a call without such a record.
  DRX_ConfigObj* record = nullptr;
  return call != nullptr && call->GetField(wire, &record) ? record : nullptr;
}

// Replaces the output record `wire` by a copy of `record`.
void Answer(DRX_ConfigObj* outputs, const char* wire, DRX_ConfigObj* record) {
  // The old field goes first because a record can hold several fields of one name, and the answer
  // must not sit behind a stale one. The copy is renamed since the source may be called something
  // else: the preview test serves a record named "Page" as "ActionsObj". The copy is handed over
  // to the outputs, while `record` stays with the caller.
  outputs->DeleteField(wire);
  auto* copy = new DRX_ConfigObj(*record);
  copy->SetName(wire);
  outputs->AddField(copy);
}

// The record in the tree that holds a field named `name` (null when none does).
DRX_ConfigObj* Holder(DRX_ConfigObj* record, const char* name) {
  // The search is depth first and looks at a record before its children, so tests need not know
  // how deep a setting lies. Plain fields are skipped, which is what makes the cast below valid.
  if (record->IsFieldExists(name)) return record;
  for (DRX_Field* field = record->GetHead(); field != nullptr; field = field->GetNext()) {
    if (!field->IsRecord()) continue;
    if (DRX_ConfigObj* found = Holder(static_cast<DRX_ConfigObj*>(field), name)) return found;
  }
  return nullptr;
}

// A test scripts the agent's answer for an operation by name, calls a wrapper on client_, and then
// checks the returned object, the captured reports or the inputs the agent last received. The
// configuration and user objects come from the base fixture.
class InterfaceTest : public userconf_testing::UserConfTest {
 protected:
  void SetUp() override {
    UserConfTest::SetUp();
    // A fatal failure in SetUp keeps the test body from running, so the tests use client_ without
    // checking it for null.
    ASSERT_TRUE(server_.Start());
    client_ = server_.Connect();
    ASSERT_NE(client_, nullptr);
  }
  void TearDown() override {
    // The reverse of SetUp: the connection closes while the server still runs, and the base
    // fixture goes last.
    client_.reset();
    server_.Stop();
    UserConfTest::TearDown();
  }

  // The agent keeps the record a setting operation receives and hands it back from the
  // getting operation.
  void Echo(const char* setOp, const char* setWire, const char* getOp, const char* getWire) {
    // The slot and its mutex are shared pointers because both answers outlive this function and
    // must see the same record. The lock covers the case that the two answers run on different
    // threads. The operation and wire names are captured as bare pointers, so pass string
    // literals.
    auto kept = std::make_shared<std::unique_ptr<DRX_ConfigObj>>();
    auto mutex = std::make_shared<std::mutex>();
    server_.script.SetAnswer(setOp, [=](DRX_ConfigObj* inputs, DRX_ConfigObj*, DRX_NetServerAgent*) {
      std::lock_guard<std::mutex> lock(*mutex);
      *kept = std::make_unique<DRX_ConfigObj>(*Sent(inputs, setWire));
      return 1;
    });
    server_.script.SetAnswer(getOp, [=](DRX_ConfigObj*, DRX_ConfigObj* outputs, DRX_NetServerAgent*) {
      std::lock_guard<std::mutex> lock(*mutex);
      // Getting before anything was set answers 0, the same failed operation that Fail scripts, so
      // a setter that never reached the agent cannot pass as an empty result.
      if (*kept == nullptr) return 0;
      Answer(outputs, getWire, kept->get());
      return 1;
    });
  }
  // The getting operation answers `record` under `wire`.
  void Serve(const char* op, const char* wire, const DRX_ConfigObj& record) {
    // The answer holds its own copy, so the caller may change or drop its record afterwards.
    // Serving the same operation again replaces the earlier answer, which the command status test
    // relies on.
    auto copy = std::make_shared<DRX_ConfigObj>(record);
    server_.script.SetAnswer(op, [=](DRX_ConfigObj*, DRX_ConfigObj* outputs, DRX_NetServerAgent*) {
      Answer(outputs, wire, copy.get());
      return 1;
    });
  }
  void Fail(const char* op) {
    // An answer of 0 makes the operation fail, and the outputs are left as they were.
    server_.script.SetAnswer(op, [](DRX_ConfigObj*, DRX_ConfigObj*, DRX_NetServerAgent*) { return 0; });
  }
  // The caller owns the returned call. Keep it in a variable when using pointers that Sent finds
  // inside it; a temporary will do for reading a number.
  std::unique_ptr<DRX_ConfigObj> LastCall() { return server_.script.LastCall(); }

  // Both objects written as records are equal.
  template <class T, class Write>
  static void ExpectSame(T* a, T* b, Write write) {
    // Both records get the same name so that just their contents can differ. `write` is passed in
    // because the Serialize signatures vary: some classes also take a secrets mode or flags. A
    // fatal assertion here leaves this helper but not the calling test.
    DRX_ConfigObj ra("A"), rb("A");
    ASSERT_TRUE(write(a, &ra));
    ASSERT_TRUE(write(b, &rb));
    EXPECT_TRUE(ra.Compare(&rb));
  }

  drx_test::ProtocolServer server_;
  std::unique_ptr<DRX_CorvantileInterface> client_;
};

TEST_F(InterfaceTest, ObjectsGoOutAndComeBackEqual) {
  // Each pair of wrappers through the wire: the agent echoes what the setter sent.
  {
    SCOPED_TRACE("cluster settings");
    Echo("SetClusterConfig", "ClusterConfigObj", "GetClusterConfig", "ClusterConfigObj");
    // `in` stays as constructed, so the values set on `out` can reach it just through the agent's
    // echo.
    DRX_SyncClusterConfig out(&config_, user_.get()), in(&config_, user_.get());
    out.SetClusterEnabled(1);
    ASSERT_TRUE(out.SetMonitorHostName("primary.example"));
    out.SetSwitchOverTime(99);
    ASSERT_TRUE(client_->SetClusterConfig(&out));
    ASSERT_TRUE(client_->GetClusterConfig(&in));
    ExpectSame(&out, &in, [](DRX_SyncClusterConfig* c, DRX_ConfigObj* r) { return c->Serialize(r); });
  }
  {
    SCOPED_TRACE("cluster options");
    Echo("SetClusterOptions", "ClusterOptionsObj", "GetClusterOptions", "ClusterOptionsObj");
    DRX_SyncClusterOptions out, in;
    out.SetSyncConfigEnabled(1);
    ASSERT_TRUE(out.SetSyncConfigHost("peer.example"));
    out.SetSyncConfigPort(9300);
    ASSERT_TRUE(client_->SetClusterOptions(&out));
    ASSERT_TRUE(client_->GetClusterOptions(&in));
    ExpectSame(&out, &in, [](DRX_SyncClusterOptions* o, DRX_ConfigObj* r) { return o->Serialize(r); });
  }
  {
    SCOPED_TRACE("command");
    Echo("SetCommandObj", "CommandObj", "GetCommandObj", "CommandObj");
    auto out = userconf_testing::MakeCommand(user_.get(), "Nightly", 8);
    DRX_SyncCommand in(user_.get());
    ASSERT_TRUE(client_->SetCommand(4, out.get()));
    // The command's id travels beside the record, not inside it, so comparing the two commands
    // would not notice a wrong one. It is checked in the call the agent received, before the
    // getter becomes the last call.
    u32 id = 0;
    EXPECT_TRUE(LastCall()->GetField("CommandId", &id) && id == 4u);
    ASSERT_TRUE(client_->GetCommand(4, &in));
    ExpectSame(out.get(), &in, [](DRX_SyncCommand* c, DRX_ConfigObj* r) { return c->Serialize(r); });
  }
  {
    SCOPED_TRACE("user configuration");
    Echo("SetUserConfig", "Config", "GetUserConfig", "Config");
    Add(user_.get(), "Alpha");
    ASSERT_TRUE(user_->SetServerPassword("server-secret-7"));
    // The new user has neither the added command nor the password, so the count of 1 and the text
    // below must have come over the wire.
    auto in = NewUser();
    ASSERT_TRUE(client_->SetUserConfig(user_.get(), 0x4));
    u32 flags = 0;
    EXPECT_TRUE(LastCall()->GetField("Flags", &flags) && flags == 0x4u);
    ASSERT_TRUE(client_->GetUserConfig(&config_, in.get()));
    EXPECT_EQ(in->GetCommandList()->Count(), 1u);
    EXPECT_STREQ(in->GetServerPassword(), "server-secret-7");
  }
  {
    SCOPED_TRACE("network shares");
    Echo("SetNetShareList", "NetShareListObj", "GetNetShareList", "NetShareListObj");
    DRX_NetShareList out, in;
    auto* share = new DRX_NetShareInfo();
    ASSERT_TRUE(share->SetShareName("//server/share"));
    // A secret is set on purpose: the comparison below serializes with plain secrets, so a
    // password lost or altered on the way makes the two lists differ.
    ASSERT_TRUE(share->SetPassword("share-secret-9"));
    ASSERT_TRUE(out.AddShare(share));
    ASSERT_TRUE(client_->SetNetShareList(&out));
    ASSERT_TRUE(client_->GetNetShareList(&in));
    ExpectSame(&out, &in, [](DRX_NetShareList* s, DRX_ConfigObj* r) { return s->Serialize(r, KRL_SECRETS_PLAIN); });
  }
  {
    SCOPED_TRACE("space monitor");
    Echo("AddSpaceMonitorObj", "SpaceMonObj", "GetSpaceMonitorObj", "SpaceMonObj");
    DRX_SpaceMon out, in;
    ASSERT_TRUE(out.SetPath("/data"));
    out.SetFrequency(300);
    ASSERT_TRUE(client_->AddSpaceMonitor(&out));
    // The agent's echo does not look at its inputs, so asking for monitor 2 returns the one just
    // added. This checks the record and not the lookup by id.
    ASSERT_TRUE(client_->GetSpaceMonitor(2, 0, &in));
    ExpectSame(&out, &in, [](DRX_SpaceMon* m, DRX_ConfigObj* r) { return m->Serialize(r, 0); });
  }
  {
    SCOPED_TRACE("product configuration");
    Echo("SetProductConfig", "Config", "GetProductConfig", "Config");
    KRL_Config in;
    config_.SetCommandMode(1);
    config_.SetSaveTime(123456789);
    ASSERT_TRUE(client_->SetProductConfig(&config_));
    ASSERT_TRUE(client_->GetProductConfig(&in));
    // Directories are never read from a record: only the settings come back.
    EXPECT_EQ(in.GetCommandMode(), 1);
    EXPECT_EQ(in.GetSaveTime(), 123456789u);
    EXPECT_EQ(in.GetProductType(), config_.GetProductType());
  }
}

TEST_F(InterfaceTest, ListsAndRecordsArriveWhole) {
  {
    SCOPED_TRACE("saved configurations");
    // The record is built by hand, because the client side only reads this list. The entry is a
    // record named after its id, with the id repeated inside. With 3 as the sole id in use, the
    // next free one is 4.
    DRX_ConfigObj record("SyncConfigList");
    DRX_ConfigObj* entries = nullptr;
    record.AddField("FileType", DRX_CONFIG_LIST_FILE_TYPE);
    ASSERT_TRUE(record.AddConfigObj("ConfigList", &entries));
    DRX_ConfigObj* entry = entries->AddConfigObj("3");
    entry->AddField("ConfigId", 3u);
    entry->AddField("ConfigName", "Backup");
    Serve("GetConfigList", "ConfigListObj", record);
    DRX_SyncConfigList list(&config_, user_.get(), nullptr);
    ASSERT_TRUE(client_->GetConfigList(&list));
    EXPECT_TRUE(list.IsConfigExists("Backup"));
    EXPECT_EQ(list.GetNextConfigId(), 4u);
  }
  {
    SCOPED_TRACE("accounts");
    DRX_KrlUserList users;
    ASSERT_TRUE(users.AddUser("ops", "account-secret", 32));
    DRX_ConfigObj record("Users");
    // The accounts are written with plain secrets because the client does not take sealed ones;
    // the comparison below then covers the password as well.
    ASSERT_TRUE(users.Serialize(&record, KRL_SECRETS_PLAIN));
    Serve("GetUserListObj", "UserListObj", record);
    DRX_KrlUserList in;
    ASSERT_TRUE(client_->GetUserList(&in));
    ExpectSame(&users, &in, [](DRX_KrlUserList* u, DRX_ConfigObj* r) { return u->Serialize(r, KRL_SECRETS_PLAIN); });
  }
  {
    SCOPED_TRACE("preview page and selection");
    DRX_SyncActionList serverList;
    // Two actions share a name and a directory, and a third is named "*", so a selection matched
    // by name alone could not tell which "a.txt" was dropped. The order of the fields has to carry
    // that.
    for (const char* name : {"a.txt", "*", "a.txt"}) {
      tagDRX_SYNC_ACTION* action = serverList.GetMemPool()->AllocAction();
      action->type = 1;
      action->selected = 1;
      action->srcDirId = serverList.GetPathHash()->GetPathId("/s");
      action->dstDirId = serverList.GetPathHash()->GetPathId("/d");
      action->name = serverList.GetMemPool()->AllocName(name, static_cast<u32>(std::strlen(name)));
      ASSERT_TRUE(serverList.AppendAction(action));
    }
    // The directory action has no name and no destination. It is selected too, but the file count
    // set below is 3, so directories are not part of that count.
    tagDRX_SYNC_ACTION* dir = serverList.GetMemPool()->AllocAction();
    dir->type = 3;
    dir->selected = 1;
    dir->srcDirId = serverList.GetPathHash()->GetPathId("/s/sub");
    dir->dstDirId = DRX_INVALID_ID;
    ASSERT_TRUE(serverList.AppendAction(dir));
    serverList.SetSelectedFiles(3);
    DRX_ConfigObj page("Page");
    // The limit of 100 is well above the four actions, so the whole list fits on one page.
    ASSERT_TRUE(serverList.GetActions(1, DRX_ACTIONS_FROM_START, 100, &page));
    Serve("GetActionsObj", "ActionsObj", page);

    DRX_SyncActionList clientList;
    // The served page is fixed, so the limit of 500 does not shape the answer; the test reads it
    // back from the call instead.
    ASSERT_TRUE(client_->GetActions(7, DRX_ACTIONS_FROM_START, 500, &clientList));
    auto call = LastCall();
    u32 maxActions = 0;
    EXPECT_TRUE(call->GetField("MaxActions", &maxActions) && maxActions == 500u);
    ASSERT_EQ(clientList.GetActionCount(), 4u);

    // The user drops the second "a.txt"; the selection the server receives applies to its list.
    const tagDRX_SYNC_ACTION* action = nullptr;
    // Passing null starts the walk: step 0 gives the first "a.txt", step 1 the "*", and step 2 the
    // second "a.txt".
    for (u32 n = 0; n < 3; ++n) action = clientList.GetNextAction(action, n);
    // The list hands out const actions, so the cast is needed to edit the entry in place, where
    // UpdateActions will read it.
    const_cast<tagDRX_SYNC_ACTION*>(action)->selected = 0;
    ASSERT_TRUE(client_->UpdateActions(7, &clientList));
    auto update = LastCall();
    DRX_ConfigObj* selection = Sent(update.get(), "ActionsObj");
    ASSERT_NE(selection, nullptr);
    // Names are collected in field order with duplicates kept, which shows that the dropped action
    // still has its field. Leaving it out would shift the ones after it. A null name is turned
    // into an empty string so the nameless directory can be compared.
    std::vector<std::string> names;
    for (DRX_Field* field = selection->GetHead(); field != nullptr; field = field->GetNext()) {
      names.push_back(field->GetName() != nullptr ? field->GetName() : "");
    }
    EXPECT_EQ(names, (std::vector<std::string>{"a.txt", "*", "a.txt", ""}));
    // serverList plays the server's side and applies the record that crossed the wire. It started
    // at 3 selected files and one was dropped, so 2 remain; the directory, still selected, adds
    // nothing.
    ASSERT_TRUE(serverList.UpdateActions(selection));
    EXPECT_EQ(serverList.GetSelectedFiles(), 2u);
  }
}

TEST_F(InterfaceTest, EveryWrapperReportsAFailedOperation) {
  // These objects serve as arguments for the calls in the table. The lambdas capture them by
  // reference, so they must be declared before the rows and outlive the loop.
  DRX_SyncClusterConfig cluster(&config_, user_.get());
  DRX_SyncClusterOptions options;
  DRX_SyncConfigList list(&config_, user_.get(), nullptr);
  DRX_SyncCommand command(user_.get());
  DRX_SyncActionList actions;
  DRX_DebugLog debugLog;
  DRX_ProcessLog processLog(&config_, user_.get());
  DRX_SyncHistoryCmd commandHistory;
  DRX_SyncHistory history(&config_, user_.get());
  DRX_SyncReportIndex index(&config_, user_.get());
  DRX_SyncReport report(&config_, user_.get());
  DRX_NetShareList shares;
  DRX_NetUseList uses;
  DRX_KrlUserList users;
  DRX_SpaceMonList monitors;
  DRX_SpaceMon monitor;
  tagDRX_SYNC_COMMAND_STATUS status;
  u32 session = 0;
  DRX_CorvantileInterface* c = client_.get();
  // `op` is the operation's name on the wire, which can differ from the wrapper's: GetSavedConfig
  // calls "GetConfig", and GetCommand calls "GetCommandObj".
  struct Row {
    const char* op;
    std::function<int()> call;
    std::string report;
  };
  // The messages are compared in full, uneven wording included: SetUserConfig reports without a
  // class prefix, GetSpaceMonitorList names itself GetSpaceMonList, and some texts end in a full
  // stop while others do not. Where a row passes an id or a name, such as 12 or "Night", it often
  // appears in the text, which shows that the argument reached the report. A new wrapper needs a
  // row here.
  const Row rows[] = {
      {"GetProductConfig", [&] { return c->GetProductConfig(&config_); },
       "DRX_CorvantileInterface::GetProductConfig: Cannot get product config object."},
      {"SetProductConfig", [&] { return c->SetProductConfig(&config_); },
       "DRX_CorvantileInterface::SetProductConfig: Cannot save product configuration."},
      {"GetUserConfig", [&] { return c->GetUserConfig(&config_, user_.get()); },
       "DRX_CorvantileInterface::GetUserConfig: Cannot get config object."},
      {"SetUserConfig", [&] { return c->SetUserConfig(user_.get(), 0); }, "Error saving configuration."},
      {"GetConfigList", [&] { return c->GetConfigList(&list); },
       "DRX_CorvantileInterface::GetConfigList: Cannot get config list object"},
      {"GetConfig", [&] { return c->GetSavedConfig("Night", &config_, user_.get()); },
       "DRX_CorvantileInterface::GetSavedConfig: Cannot get config object - Night"},
      {"SetConfig", [&] { return c->SetSavedConfig("Night", user_.get()); },
       "DRX_CorvantileInterface::SetSavedConfig: Cannot set configuration - Night"},
      {"GetClusterConfig", [&] { return c->GetClusterConfig(&cluster); },
       "DRX_CorvantileInterface::GetClusterConfig: Cannot get cluster config object"},
      {"SetClusterConfig", [&] { return c->SetClusterConfig(&cluster); },
       "DRX_CorvantileInterface::SetClusterConfig: Cannot set cluster configuration."},
      {"GetClusterOptions", [&] { return c->GetClusterOptions(&options); },
       "DRX_CorvantileInterface::GetClusterOptions: Cannot get cluster options object"},
      {"SetClusterOptions", [&] { return c->SetClusterOptions(&options); },
       "DRX_CorvantileInterface::SetClusterOptions: Cannot set cluster options."},
      {"GetDebugLog", [&] { return c->GetDebugLog(0, 10, &session, &debugLog); },
       "DRX_CorvantileInterface::GetDebugLog: Cannot get debug log"},
      {"GetCommandObj", [&] { return c->GetCommand(12, &command); },
       "DRX_CorvantileInterface::GetCommand: Cannot get command - 12"},
      {"SetCommandObj", [&] { return c->SetCommand(12, &command); },
       "DRX_CorvantileInterface::SetCommand: Cannot set command - 12"},
      {"GetActionsObj", [&] { return c->GetActions(12, 0, 500, &actions); },
       "DRX_CorvantileInterface::GetActions: Cannot get action list for command - 12"},
      {"UpdateActionsObj", [&] { return c->UpdateActions(12, &actions); },
       "DRX_CorvantileInterface::UpdateActions: Cannot set action list (ERR:0) for command - 12"},
      {"GetCommandErrors", [&] { return c->GetCommandErrors(12, &processLog); },
       "DRX_CorvantileInterface::GetCommandErrors: Cannot get error log for command - 12"},
      {"GetCommandHistory", [&] { return c->GetCommandHistory(12, &commandHistory); },
       "DRX_CorvantileInterface::GetCommandHistory: Cannot get sync history for command - 12"},
      {"GetNetShareList", [&] { return c->GetNetShareList(&shares); },
       "DRX_CorvantileInterface::GetNetShareList: cannot get network shares config object"},
      {"SetNetShareList", [&] { return c->SetNetShareList(&shares); },
       "DRX_CorvantileInterface::SetNetShareList: cannot set network shares list object"},
      {"GetNetUseList", [&] { return c->GetNetUseList(&uses); },
       "DRX_CorvantileInterface::GetNetUseList: cannot get net use list config object"},
      {"GetUserListObj", [&] { return c->GetUserList(&users); },
       "DRX_CorvantileInterface::GetUserList: cannot get user list"},
      {"GetSyncHistory", [&] { return c->GetSyncHistory(&history); },
       "DRX_CorvantileInterface::GetSyncHistory: Cannot get sync history"},
      {"GetReportIndex", [&] { return c->GetReportIndex(&index); },
       "DRX_CorvantileInterface::GetReportIndex: Cannot get sync report index"},
      {"GetReport", [&] { return c->GetReport(5, &report); },
       "DRX_CorvantileInterface::GetReport: Cannot get sync report object"},
      {"GetSpaceMonitorListObj", [&] { return c->GetSpaceMonitorList(&monitors, 1); },
       "DRX_CorvantileInterface::GetSpaceMonList: cannot get space monitor list"},
      {"AddSpaceMonitorObj", [&] { return c->AddSpaceMonitor(&monitor); },
       "DRX_CorvantileInterface::AddSpaceMonitor: cannot add space monitor"},
      {"SetSpaceMonitorObj", [&] { return c->SetSpaceMonitor(6, &monitor); },
       "DRX_CorvantileInterface::SetSpaceMonitor: cannot set space monitor - 6"},
      {"GetSpaceMonitorObj", [&] { return c->GetSpaceMonitor(6, 0, &monitor); },
       "DRX_CorvantileInterface::GetSpaceMonitor: cannot get space monitor - 6"},
      {"GetCommandStatus", [&] { return c->GetCommandStatus(12, 1, &status); },
       "DRX_CorvantileInterface::GetCommandStatus: Cannot get status object for command - 12"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.op);
    Fail(row.op);
    // The capture is created anew for each row, so messages from earlier rows cannot mix with this
    // one's.
    DRX_ReportCapture reports;
    EXPECT_EQ(row.call(), 0);
    // Exactly the one message: the record class was never asked to read anything.
    EXPECT_EQ(reports.Texts(), std::vector<std::string>{row.report});
    // Confirms that the wrapper called the operation the row scripts to fail, and not another one
    // that happened to fail as well.
    EXPECT_STREQ(LastCall()->GetName(), row.op);
  }
}

TEST_F(InterfaceTest, RecordsThatCannotBeReadAreReported) {
  // Here the operation succeeds and the record arrives under the expected wire name, but its
  // content belongs to neither class. The wrappers must therefore report "Cannot deserialize" and
  // not the "Cannot get" of a failed operation.
  DRX_ConfigObj foreign("Foreign");
  foreign.AddField("FileType", 1011u);
  Serve("GetConfigList", "ConfigListObj", foreign);
  Serve("GetClusterConfig", "ClusterConfigObj", foreign);
  DRX_SyncConfigList list(&config_, user_.get(), nullptr);
  DRX_SyncClusterConfig cluster(&config_, user_.get());
  DRX_ReportCapture reports;
  EXPECT_FALSE(client_->GetConfigList(&list));
  EXPECT_FALSE(client_->GetClusterConfig(&cluster));
  // Has looks for one message among those captured, so the record classes may add reports of their
  // own without failing the test.
  EXPECT_TRUE(reports.Has(DRX_LEVEL_ERROR,
                          "DRX_CorvantileInterface::GetConfigList: Cannot deserialize config list object"));
  EXPECT_TRUE(reports.Has(DRX_LEVEL_ERROR,
                          "DRX_CorvantileInterface::GetClusterConfig: Cannot deserialize cluster config object"));
}

TEST_F(InterfaceTest, CommandStatusTakesTheLettersThatArePresent) {
  DRX_ConfigObj partial("Status");
  partial.AddField("S", 11u);
  partial.AddField("A", 2u);
  partial.AddField("B", 3u);
  partial.AddField("C", 4u);
  partial.AddField("D", 5u);
  // The low 32 bits of this value are zero, so a reader that cut it to 32 bits would return 0.
  partial.AddField("R", u64{1} << 40);
  Serve("GetCommandStatus", "StatusObj", partial);
  tagDRX_SYNC_COMMAND_STATUS status;
  // F, M and E are missing from the partial record. They are given values of the caller's own
  // beforehand, so that clearing them would show just as much as overwriting them.
  status.F = 77;
  status.M = -3;
  status.E = "caller's";
  ASSERT_TRUE(client_->GetCommandStatus(9, 2, &status));
  EXPECT_EQ(status.S, 11u);
  EXPECT_EQ(status.D, 5u);
  EXPECT_EQ(status.R, u64{1} << 40);
  EXPECT_EQ(status.F, 77u);
  EXPECT_EQ(status.M, -3);
  EXPECT_EQ(status.E, "caller's");
  u32 mode = 0;
  EXPECT_TRUE(LastCall()->GetField("Mode", &mode) && mode == 2u);

  DRX_ConfigObj full("Status");
  // The long texts are cut, not refused: 259 of the 300 bytes of E arrive and 4095 of the 5000 of
  // P, while the call still succeeds.
  full.AddField("E", std::string(300, 'e'));
  full.AddField("H", u64{5} << 33);
  full.AddField("K", 2.5);
  full.AddField("M", -7);
  full.AddField("O", 0.25);
  full.AddField("P", std::string(5000, 'p'));
  Serve("GetCommandStatus", "StatusObj", full);
  ASSERT_TRUE(client_->GetCommandStatus(9, 2, &status));
  EXPECT_EQ(status.E, std::string(259, 'e'));  // texts keep to their sizes
  EXPECT_EQ(status.P, std::string(4095, 'p'));
  EXPECT_EQ(status.H, u64{5} << 33);
  EXPECT_EQ(status.K, 2.5);
  EXPECT_EQ(status.M, -7);
  EXPECT_EQ(status.O, 0.25);
  // The second record has no S, so the 11 from the first answer is still there. The same status
  // object is reused on purpose to show that a read merges into it.
  EXPECT_EQ(status.S, 11u);
}

TEST_F(InterfaceTest, AnEmptyPreviewSendsAnEmptySelection) {
  DRX_SyncActionList empty;
  // No answer is scripted for this operation, yet the call succeeds, so the agent's default reply
  // is a success. The selection record must be sent even with nothing in it: absent and empty are
  // told apart by the null check and the field count below.
  ASSERT_TRUE(client_->UpdateActions(3, &empty));
  auto call = LastCall();
  DRX_ConfigObj* selection = Sent(call.get(), "ActionsObj");
  ASSERT_NE(selection, nullptr);
  EXPECT_EQ(selection->GetFieldCount(), 0u);
}

TEST_F(InterfaceTest, SavedConfigurationsTravelAsConfigObjWithPlainSecrets) {
  Add(user_.get(), "Alpha");
  ASSERT_TRUE(user_->SetServerPassword("server-secret-7"));
  ASSERT_TRUE(client_->SetSavedConfig("Night", user_.get()));
  auto call = LastCall();
  std::string name;
  EXPECT_TRUE(call->GetField("ConfigName", &name));
  EXPECT_EQ(name, "Night");
  DRX_ConfigObj* sent = Sent(call.get(), "ConfigObj");
  ASSERT_NE(sent, nullptr);
  // The password sits somewhere inside the configuration's nested records, so it is searched for
  // and not read from the top.
  DRX_ConfigObj* holder = Holder(sent, "ServerPassword");
  ASSERT_NE(holder, nullptr);
  std::string password;
  ASSERT_TRUE(holder->GetField("ServerPassword", &password));
  EXPECT_EQ(password, "server-secret-7");

  // The same record back, its password as a sealed file holds it: the configuration is
  // read, the password is not taken.
  DRX_ConfigObj sealed(*sent);
  holder = Holder(&sealed, "ServerPassword");
  holder->DeleteField("ServerPassword");
  ASSERT_TRUE(KRL_WriteSecret(holder, "ServerPassword", "server-secret-7", KRL_SECRETS_SEALED));
  Serve("GetConfig", "ConfigObj", sealed);
  auto in = NewUser();
  // This differs from the password in the record, so keeping the old one and taking the new one
  // cannot be confused.
  ASSERT_TRUE(in->SetServerPassword("current"));
  DRX_ReportCapture reports;
  // A refused secret does not fail the read: the call succeeds, the command list arrives with its
  // one command, and the password stays "current". The refusal shows as a warning that names the
  // field.
  ASSERT_TRUE(client_->GetSavedConfig("Night", &config_, in.get()));
  EXPECT_EQ(in->GetCommandList()->Count(), 1u);
  EXPECT_STREQ(in->GetServerPassword(), "current");
  EXPECT_TRUE(reports.Contains(DRX_LEVEL_WARNING, "ServerPassword"));
}

}  // namespace
