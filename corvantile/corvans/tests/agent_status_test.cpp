// The connection agent's status operations through the wire: the server status record, the
// commands status list of passive, timed and monitored commands, the status records of one
// command before and after a real run, and the reports of a login and of its connection's end.
#include <gtest/gtest.h>

#include <bit>
#include <functional>
#include <shared_mutex>

#include "corvans/tests/agent_fixture.h"
#include "libbase/testing/report_capture.h"
#include "libcore/config/syncconfiguser.h"
#include "libcore/protocol/corvantileserver.h"

namespace {

// Checks what a connected client is told about commands: each test sets up commands or sample
// values on the server side, asks through client_, and compares the record or report that comes
// back. Commands are changed in place through user_ under its configuration lock, while the agent
// answers from a thread of the server, so the locks here are held in short scopes that end before
// the next client call. Records arrive as raw pointers and pass straight into a DRX_RecordHolder,
// which destroys them when the test ends. Reports are checked with a DRX_ReportCapture made before
// the call that causes them.
class AgentStatusTest : public DRX_AgentFixture {
 protected:
  // The server account's name and password.
  void ServerAccount(std::string* user, std::string* password) {
    // One lock covers both copies, so name and password belong together. It ends with this helper,
    // before the caller sends a login that the server handles on its own thread.
    std::shared_lock<std::shared_mutex> lock(user_->GetConfigLock());
    *user = user_->GetServerUserName();
    *password = user_->GetServerPassword();
  }
};

// Three commands in three different states must give three different status codes: 60 for the
// passive one, 50 for the timed one and 51 for the monitored one.
TEST_F(AgentStatusTest, StatusListShowsPassiveTimedAndMonitoredCommands) {
  const u32 passive = Add("Passive", [](DRX_SyncCommand* command) { command->SetCommandStatus(0); });
  const u32 timed = Add("Timed", [](DRX_SyncCommand* command) {
    command->SetTimeSync(1);
    command->SetTimeValue(5);
  });
  const u32 watched = Add("Watched", [](DRX_SyncCommand* command) { command->SetEnableMonitor(1); });
  std::string nextRun;
  {
    // Exclusive, because ResetTime and StartMonitor change the commands. The enclosing block
    // releases it before GetStatusEx, which is answered from another thread.
    std::unique_lock<std::shared_mutex> lock(user_->GetConfigLock());
    DRX_SyncCommand* command = nullptr;
    ASSERT_TRUE(user_->GetCommand(timed, &command));
    // The expected text is taken from the command itself after the reset, so the timed row is
    // compared with what BuildStatusString gives here and not with a fixed string.
    command->ResetTime();
    char text[260];
    ASSERT_TRUE(command->BuildStatusString(text, sizeof(text)));
    nextRun = text;
    ASSERT_TRUE(user_->GetCommand(watched, &command));
    ASSERT_TRUE(command->StartMonitor());
  }

  DRX_ConfigObj* serverRaw = nullptr;
  DRX_ConfigObj* listRaw = nullptr;
  ASSERT_TRUE(client_->GetStatusEx(&serverRaw, &listRaw));
  // Both records get their owner before the first check, so an ASSERT that leaves the test early
  // still destroys them.
  DRX_RecordHolder server(serverRaw), list(listRaw);

  // All three commands are counted, but only the timed one as scheduled and only the watched one
  // as real time.
  EXPECT_EQ(Number(server.get(), "CommandCount"), 3u);
  EXPECT_EQ(Number(server.get(), "ScheduledCommands"), 1u);
  EXPECT_EQ(Number(server.get(), "RealTimeCommands"), 1u);
  // The number is read from the configuration after the reply came, so this holds only while
  // nothing changes the commands' status between the two.
  EXPECT_EQ(Number(server.get(), "CommandsStatusId"), user_->GetCommandsStatus());
  // Without an active system monitor the record ends with the monitors' status number.
  EXPECT_EQ(FieldNames(server.get()).back(), "MonitorsStatusId");

  // The list has one field per command, named by its decimal id. Comparing whole vectors also
  // checks the order, which is that of the Add calls, and that there are no extra rows.
  EXPECT_EQ(FieldNames(list.get()),
            (std::vector<std::string>{std::to_string(passive), std::to_string(timed), std::to_string(watched)}));
  struct Row {
    u32 id;
    u32 code;
    std::string text;
  };
  for (const Row& row : {Row{passive, 60, "Passive"}, Row{timed, 50, nextRun}, Row{watched, 51, "No Changes"}}) {
    SCOPED_TRACE(row.id);
    DRX_ConfigObj* entry = nullptr;
    // The row is reached through the list and gets no holder of its own; the list outlives its use
    // here.
    ASSERT_TRUE(list->GetField(std::to_string(row.id).c_str(), &entry));
    EXPECT_EQ(FieldNames(entry), (std::vector<std::string>{"Id", "Name", "LastSync", "Data", "Status", "Performance",
                                                           "StatusCode", "StatusString"}));
    EXPECT_EQ(Number(entry, "Id"), row.id);
    // None of the three commands has run, so the fields about a past run hold the text NA instead
    // of being left out.
    EXPECT_EQ(Text(entry, "LastSync"), "NA");
    EXPECT_EQ(Text(entry, "Data"), "NA");
    EXPECT_EQ(Number(entry, "Status"), DRX_PROCESS_IDLE);
    EXPECT_EQ(Text(entry, "Performance"), "NA");
    EXPECT_EQ(Number(entry, "StatusCode"), row.code);
    EXPECT_EQ(Text(entry, "StatusString"), row.text);
  }

  // One counted change: "1 Change", no plural.
  {
    std::unique_lock<std::shared_mutex> lock(user_->GetConfigLock());
    DRX_SyncCommand* command = nullptr;
    ASSERT_TRUE(user_->GetCommand(watched, &command));
    // Setting the counter directly gives exactly one change, without depending on when a real file
    // event would arrive.
    command->SetMonitorChanges(1);
  }
  u32 statusId = 0;
  DRX_ConfigObj* againRaw = nullptr;
  // The list fetched earlier is a copy from before the change, so a new one is needed to see the
  // count.
  ASSERT_TRUE(client_->GetCommandStatusList(&statusId, &againRaw));
  DRX_RecordHolder again(againRaw);
  DRX_ConfigObj* entry = nullptr;
  ASSERT_TRUE(again->GetField(std::to_string(watched).c_str(), &entry));
  EXPECT_EQ(Text(entry, "StatusString"), "1 Change");
}

TEST_F(AgentStatusTest, ServerStatusAddsSystemSamplesWhileTheMonitorRuns) {
  agent_host_.samples.status = 7;
  agent_host_.samples.cpu_usage = 12.5;
  agent_host_.samples.write_iops = 3.25;
  // Raised only after the samples are filled: the agent's thread reads them once it sees the flag,
  // and the atomic store makes the earlier writes visible to it.
  agent_host_.monitor_active = true;
  DRX_ConfigObj* serverRaw = nullptr;
  DRX_ConfigObj* listRaw = nullptr;
  DRX_ConfigObj* monitorsRaw = nullptr;
  ASSERT_TRUE(client_->GetStatusEx2(&serverRaw, &listRaw, &monitorsRaw));
  DRX_RecordHolder server(serverRaw), list(listRaw), monitors(monitorsRaw);
  const std::vector<std::string> names = FieldNames(server.get());
  // The samples are appended after the regular fields, so the last 13 names are compared, order
  // included.
  const std::vector<std::string> tail(names.end() - 13, names.end());
  EXPECT_EQ(tail,
            (std::vector<std::string>{"SysStatus", "CpuUsage", "MemUsage", "MemFree", "DiskAct", "ReadAct", "WriteAct",
                                      "DiskRate", "ReadRate", "WriteRate", "DiskIops", "ReadIops", "WriteIops"}));
  EXPECT_EQ(Number(server.get(), "SysStatus"), 7u);
  double value = 0;
  ASSERT_TRUE(server->GetField("WriteIops", &value));
  // 3.25 is 13/4 and exact in binary, so plain equality works without a tolerance.
  EXPECT_EQ(value, 3.25);

  DRX_ConfigObj* countersRaw = nullptr;
  ASSERT_TRUE(client_->GetServerStatus(&countersRaw));
  DRX_RecordHolder counters(countersRaw);
  EXPECT_EQ(Text(counters.get(), "Task Manager"), "Active");
  // The one agent is that of the fixture's client_; SetUp waits for it to exist, so the count is
  // settled by now.
  EXPECT_EQ(Number(counters.get(), "Connected Agents"), 1u);
  EXPECT_EQ(Number(counters.get(), "Command Count"), 0u);

  u32 product = 0;
  std::string version, host;
  ASSERT_TRUE(client_->GetServerInfo(&product, &version, &host));
  EXPECT_EQ(version, DRX_CORVANTILE_VERSION);
  EXPECT_EQ(product, config_.GetProductType());
  EXPECT_FALSE(host.empty());
}

TEST_F(AgentStatusTest, CommandStatusBeforeAndAfterARun) {
  // Two files of 100 and 300 bytes give the totals checked after the run: 2 files and 400 bytes.
  MakeFile("a.txt", 100);
  MakeFile("b.txt", 300);
  const u32 id = Add("Copy");

  // Never ran: the idle letters, and the full status of a command without a task.
  DRX_ConfigObj* raw = nullptr;
  // The second argument selects the detail: 0 gives six fields, 1 gives the same six followed by E
  // to P, without a J.
  ASSERT_TRUE(client_->GetCommandStatus(id, 0, &raw));
  DRX_RecordHolder brief(raw);
  EXPECT_EQ(FieldNames(brief.get()), (std::vector<std::string>{"S", "A", "B", "C", "D", "R"}));
  EXPECT_EQ(Number(brief.get(), "A"), DRX_PROCESS_IDLE);
  EXPECT_EQ(Number(brief.get(), "B"), 1u);
  // raw can be reused for each call because the record before it already belongs to a holder.
  ASSERT_TRUE(client_->GetCommandStatus(id, 1, &raw));
  DRX_RecordHolder idle(raw);
  EXPECT_EQ(FieldNames(idle.get()), (std::vector<std::string>{"S", "A", "B", "C", "D", "R", "E", "F", "G", "H", "I",
                                                              "K", "L", "M", "N", "O", "P"}));
  EXPECT_EQ(Text(idle.get(), "E"), "Idle");
  EXPECT_EQ(Text(idle.get(), "P"), "NA");
  u32 session = 0, mode = 0, status = 0, perf = 0, progress = 0, errors = 0;
  std::string text;
  // Keeps the session number from before the run for the comparison after it, so this call has to
  // stay ahead of StartCommand.
  ASSERT_TRUE(client_->GetCommandStatusFull(id, &session, &mode, &status, &text, &perf, &progress, &errors, &raw));
  DRX_RecordHolder noValues(raw);
  EXPECT_EQ(mode, 1u);
  EXPECT_EQ(status, DRX_PROCESS_IDLE);
  EXPECT_EQ(text, "NA");
  // Without a task the progress is the largest u32, which a caller can tell from a real 0.
  EXPECT_EQ(progress, 0xFFFFFFFFu);
  // A command without a task still gets a successful answer, with an empty record.
  EXPECT_EQ(noValues->GetFieldCount(), 0u);
  ASSERT_TRUE(client_->GetCommandStatusLabels(id, &raw));
  DRX_RecordHolder noLabels(raw);
  EXPECT_EQ(noLabels->GetFieldCount(), 0u);

  ASSERT_TRUE(client_->StartCommand(id, DRX_PROCESS_STREAM_SYNC, DRX_TASK_START_NOW));
  // StartCommand returns before the copy is done; all checks below need the finished state.
  ASSERT_TRUE(WaitState(id, DRX_PROCESS_COMPLETED));

  ASSERT_TRUE(client_->GetCommandStatus(id, 1, &raw));
  DRX_RecordHolder after(raw);
  EXPECT_EQ(Number(after.get(), "S"), session + 1);  // a new run is a new session
  EXPECT_EQ(Number(after.get(), "A"), DRX_PROCESS_COMPLETED);
  EXPECT_EQ(Number(after.get(), "C"), 2u);
  EXPECT_EQ(Number(after.get(), "D"), 2u);
  // The sizes come as text, not as numbers: 100 + 300 bytes reads "400".
  EXPECT_EQ(Text(after.get(), "H"), "400");
  EXPECT_EQ(Text(after.get(), "I"), "400");
  EXPECT_EQ(Number(after.get(), "F"), 0u);
  EXPECT_EQ(Number(after.get(), "G"), 0u);

  ASSERT_TRUE(client_->GetCommandStatusFull(id, &session, &mode, &status, &text, &perf, &progress, &errors, &raw));
  DRX_RecordHolder values(raw);
  EXPECT_EQ(status, DRX_PROCESS_COMPLETED);
  // The mask has 2+2+3+2+2+4 = 15 bits set, and the record must hold one value for each. A value's
  // field is named by its bit in decimal, as "4" below.
  EXPECT_EQ(values->GetFieldCount(), static_cast<u32>(std::popcount(0x337C6Fu)));
  EXPECT_EQ(Text(values.get(), "4"), "2");  // total files

  ASSERT_TRUE(client_->GetCommandStatusLabels(id, &raw));
  DRX_RecordHolder labels(raw);
  // Ten labels stand against fifteen values, so the two records cannot be matched by position.
  EXPECT_EQ(labels->GetFieldCount(), 10u);
  // 16 is also clear in the mask above, whose low byte is 0x6F. Asking for it succeeds and gives
  // an empty record instead of an error.
  ASSERT_TRUE(client_->GetCommandStatusLabelsEx(id, 16, &raw));  // a bit the engine does not know
  DRX_RecordHolder unknown(raw);
  EXPECT_EQ(unknown->GetFieldCount(), 0u);
  // Bits combine: 4 | 8 asks for two labels, each made of the bit's number, a space and the name.
  ASSERT_TRUE(client_->GetCommandStatusLabelsEx(id, 4 | 8, &raw));
  DRX_RecordHolder two(raw);
  EXPECT_EQ(FieldNames(two.get()), (std::vector<std::string>{"4 Total Files", "8 Total Space"}));

  ASSERT_TRUE(client_->GetCommandStatusEx(id, &raw));
  DRX_RecordHolder named(raw);
  // Here the same value goes by its name alone, without the leading number.
  EXPECT_EQ(Number(named.get(), "Total Files"), 2u);
  EXPECT_TRUE(named->IsFieldExists("Sync Manager"));

  // The list row of the finished run: its data, a status from the passive/active rules.
  u32 statusId = 0;
  ASSERT_TRUE(client_->GetCommandStatusList(&statusId, &raw));
  DRX_RecordHolder list(raw);
  DRX_ConfigObj* row = nullptr;
  ASSERT_TRUE(list->GetField(std::to_string(id).c_str(), &row));
  EXPECT_EQ(Number(row, "Status"), DRX_PROCESS_COMPLETED);
  // "2 Files" and its line break are 8 characters, so only the first line of the data is compared.
  EXPECT_EQ(Text(row, "Data").substr(0, 8), "2 Files\n");
  EXPECT_NE(Text(row, "LastSync"), "NA");

  // The history of the run, and its clearing.
  ASSERT_TRUE(client_->GetCommandHistory(id, &raw));
  DRX_RecordHolder history(raw);
  EXPECT_EQ(Number(history.get(), "SyncCount"), 1u);
  ASSERT_TRUE(client_->ClearCommandHistory(id));
  // The history is fetched again because the first record is a copy that the clearing does not
  // touch.
  ASSERT_TRUE(client_->GetCommandHistory(id, &raw));
  DRX_RecordHolder cleared(raw);
  EXPECT_EQ(Number(cleared.get(), "SyncCount"), 0u);
}

TEST_F(AgentStatusTest, LoginGrantsTheServerAccountAndAFailedOneLogsOut) {
  std::string user, password;
  ServerAccount(&user, &password);
  DRX_ReportCapture reports;
  u32 status = 0, clientUserId = 0, permissions = 0;
  // The call succeeds whenever the server answers; whether the login was accepted is told by
  // status, 1 or 0.
  ASSERT_TRUE(client_->Login(user.c_str(), password.c_str(), &status, &clientUserId, &permissions));
  EXPECT_EQ(status, 1u);
  EXPECT_EQ(permissions, 0xFFFFFFFFu);
  EXPECT_TRUE(reports.Contains(DRX_LEVEL_INFO, "Connected: " + user + "@"));
  u32 count = 0;
  EXPECT_TRUE(client_->GetCommandCount(&count));

  ASSERT_TRUE(client_->Login(user.c_str(), "wrong", &status, &clientUserId, &permissions));
  EXPECT_EQ(status, 0u);
  // The rejected login also takes away what the earlier one on this connection had granted: the
  // same request worked just before.
  EXPECT_FALSE(client_->GetCommandCount(&count));
}

// The end of a logged-in connection names the peer's address and port as the server saw them,
// as its login did: the host name is the client's own word.
TEST_F(AgentStatusTest, DisconnectedNamesThePeerAsTheServerSawIt) {
  std::string user, password;
  ServerAccount(&user, &password);
  DRX_ReportCapture reports;
  // A connection of its own, so that the test can close it and leave client_ to the fixture.
  auto client = server_.Connect();
  ASSERT_NE(client, nullptr);
  u32 status = 0, clientUserId = 0, permissions = 0;
  ASSERT_TRUE(client->Login(user.c_str(), password.c_str(), &status, &clientUserId, &permissions));
  ASSERT_EQ(status, 1u);
  // The client's local address is the peer address the server sees on this direct loopback
  // connection. It must be read before the client is destroyed.
  const std::string peer = " from " + client->GetNetTransport()->GetLocalAddress();
  std::string connected;
  for (const std::string& text : reports.Texts()) {
    if (text.rfind("Connected: " + user + "@", 0) == 0) connected = text;
  }
  // Also stops the test when no login report was found: connected is then empty, and the substr
  // below needs at least the 9 characters of "Connected".
  ASSERT_TRUE(connected.ends_with(peer)) << connected;
  client.reset();
  // Swaps only the first word, so "Connected: user@host from address" becomes "Disconnected:
  // user@host from address" and everything after it must match the login report.
  const std::string disconnected = "Disconnected" + connected.substr(std::string("Connected").size());
  // The server notices the closed connection on its own thread, so the report may come some time
  // after the reset.
  EXPECT_TRUE(WaitFor([&] { return reports.Has(DRX_LEVEL_INFO, disconnected); }))
      << "no \"" << disconnected << "\" in " << ::testing::PrintToString(reports.Texts());
}

TEST_F(AgentStatusTest, UnknownCommandIdsAreRefusedWithTheOperationsText) {
  const u32 bad = 4242;
  DRX_ConfigObj* raw = nullptr;
  u32 number = 0;
  std::string text;
  struct Case {
    const char* text;
    std::function<int()> call;
  };
  // Each row pairs a call with the exact report it must cause. The calls share their output
  // variables, even one number for several outputs, because only the result and the report are
  // checked.
  const Case cases[] = {
      {"DRX_CorvantileAgent::GetCommandStatus: Invalid command ID - 4242",
       [&] { return client_->GetCommandStatus(bad, 1, &raw); }},
      {"DRX_CorvantileAgent::GetCommandStatusEx: Invalid command ID - 4242",
       [&] { return client_->GetCommandStatusEx(bad, &raw); }},
      {"DRX_CorvantileAgent::GetCommandStatusFull: Invalid command ID - 4242",
       [&] {
         return client_->GetCommandStatusFull(bad, &number, &number, &number, &text, &number, &number, &number, &raw);
       }},
      {"DRX_CorvantileAgent::GetCommandStatusLabelsEx: Invalid command ID - 4242",
       [&] { return client_->GetCommandStatusLabelsEx(bad, 4, &raw); }},
      {"DRX_CorvantileAgent::SetCommandStatus: invalid command ID - 4242",
       [&] { return client_->GetCommandStatusAP(bad, &number); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // A new capture for each row keeps a report of one call from counting for the next.
    DRX_ReportCapture reports;
    EXPECT_FALSE(c.call());
    EXPECT_TRUE(reports.Has(DRX_LEVEL_ERROR, c.text));
  }
}

}  // namespace
