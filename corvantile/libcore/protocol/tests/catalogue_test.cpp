// Every operation of the command interface through proxy, wire, dispatcher and the test
// agent, held against the hand-written catalogue in data/operations.txt: request and reply
// names, fields, types, order and record wire names, values, record ownership, and the
// access rules. Then the edges of the exchange: replies that fail a call or do not, requests
// the dispatcher refuses, the handler table, late replies and the proxy's connection data.

#include <gtest/gtest.h>

#include <atomic>
#include <charconv>
#include <functional>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "libbase/testing/fs_test_util.h"
#include "libbase/testing/net_test_util.h"
#include "libbase/testing/report_capture.h"
#include "libcore/protocol/testing/test_agent.h"
#include "libcore/protocol/tests/catalogue_fixture.h"

namespace {

using drx_test::AgentScript;
using drx_test::CatalogueRow;
using drx_test::DefaultU32;
using drx_test::TempTree;
using drx_test::TestAgentFactory;
using drx_test::WireItem;
using drx_test::WireKind;

const std::vector<CatalogueRow>& Catalogue() {
  static const std::vector<CatalogueRow> rows = [] {
    std::string error;
    auto loaded = drx_test::LoadCatalogue(
        std::string(CORVANTILE_SOURCE_DIR) + "/corvantile/libcore/protocol/tests/data/operations.txt", &error);
    EXPECT_TRUE(error.empty()) << error;
    return loaded;
  }();
  return rows;
}

const CatalogueRow* FindRow(const std::string& name) {
  for (const CatalogueRow& row : Catalogue()) {
    if (row.name == name) return &row;
  }
  return nullptr;
}

// ---- values the tests send and the agent answers ----

// Inputs: numbers above the signed range, texts longer than the 260 bytes of a fixed buffer.
u32 InputU32(u32 position) { return 0xFFFFFF00u + position; }
std::string LongText(const std::string& op, const std::string& wire) {
  return op + "." + wire + " " + std::string(280, 'x') + " \xc3\xa9";
}
// Reply values by the item's position in the catalogue row.
u32 ReplyU32(size_t item) { return 4000000000u + static_cast<u32>(item); }
u64 ReplyU64(size_t item) { return 0x123456789ABCull * 1000 + item; }

// The value text a catalogue item should carry.
std::string ReplyText(const std::string& op, const WireItem& item, size_t index) {
  switch (item.kind) {
    case WireKind::kU32:
      return std::to_string(ReplyU32(index));
    case WireKind::kU64:
      return std::to_string(ReplyU64(index));
    default:
      return LongText(op, item.name);
  }
}

// An answer for the test agent that replaces its default outputs by the values above.
AgentScript::Answer AnswerFromCatalogue(const CatalogueRow& row) {
  return [row](DRX_ConfigObj*, DRX_ConfigObj* outputs, DRX_NetServerAgent*) {
    for (size_t i = 0; i < row.reply.size(); ++i) {
      const WireItem& item = row.reply[i];
      if (item.kind == WireKind::kRecord) continue;
      DRX_Field* field = nullptr;
      if (!outputs->GetFieldByName(item.name.c_str(), &field)) return 0;
      field->SetValue(ReplyText(row.name, item, i).c_str());
    }
    return 1;
  };
}

// ---- the server under test, with the wire seen from its side ----

// The protocol server with the last request and reply kept as they crossed the wire, and
// an optional rewrite of each reply before it is sent (for replies no agent would give).
class RecordingServer : public DRX_CorvantileServer {
 public:
  using Rewrite = std::function<void(DRX_NetMessage* reply)>;
  using DRX_CorvantileServer::DRX_CorvantileServer;
  // The connection threads call DoCommand below: stop them while this object is whole.
  ~RecordingServer() override { StopAll(); }

  int DoCommand(DRX_NetServerAgent* connection, DRX_NetMessage* request, DRX_NetMessage* reply) override {
    const int result = DRX_CorvantileServer::DoCommand(connection, request, reply);
    std::lock_guard<std::mutex> lock(mutex_);
    if (rewrite_) rewrite_(reply);
    request_ = std::make_unique<DRX_NetMessage>(*request);
    reply_ = std::make_unique<DRX_NetMessage>(*reply);
    return result;
  }

  void SetRewrite(Rewrite rewrite) {
    std::lock_guard<std::mutex> lock(mutex_);
    rewrite_ = std::move(rewrite);
  }
  // Copies of the last exchange (null before the first).
  std::unique_ptr<DRX_NetMessage> LastRequest() { return Copy(request_); }
  std::unique_ptr<DRX_NetMessage> LastReply() { return Copy(reply_); }

 private:
  std::unique_ptr<DRX_NetMessage> Copy(const std::unique_ptr<DRX_NetMessage>& message) {
    std::lock_guard<std::mutex> lock(mutex_);
    return message ? std::make_unique<DRX_NetMessage>(*message) : nullptr;
  }

  std::mutex mutex_;
  Rewrite rewrite_;                          // guarded by mutex_
  std::unique_ptr<DRX_NetMessage> request_;  // guarded by mutex_
  std::unique_ptr<DRX_NetMessage> reply_;    // guarded by mutex_
};

class ProtocolCatalogueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(Catalogue().size(), static_cast<size_t>(DRX_OPERATION_COUNT));
    DRX_NetServerSettings settings;
    settings.certDir = tree_.Dir("server");
    u32 error = 0;
    server_ = std::make_unique<RecordingServer>(&factory_, 0, &error, settings);
    ASSERT_TRUE(server_->IsValid()) << error;
  }

  // A connected client whose agent exists when it returns; the factory's login settings at
  // the time of the call decide its rights.
  std::unique_ptr<DRX_CorvantileInterface> Connect(u32 replyTimeout = DRX_CORVANTILE_REPLY_TIMEOUT) {
    auto client = std::make_unique<DRX_CorvantileInterface>();
    client->GetNetTransport()->SetPinFile(tree_.Path("client-pins"));
    client->SetReplyTimeout(replyTimeout);
    u32 error = 0;
    if (!client->Connect("127.0.0.1", server_->GetPort(), 10000, &error)) return nullptr;
    u32 status = 0, id = 0;
    if (!client->GetStatus(&status, &id)) return nullptr;  // the agent is made before the first request
    return client;
  }

  // Sends a request by hand on the client's connection; the reply's name, or "(no reply)".
  static std::string CallRaw(DRX_CorvantileInterface* client, DRX_NetMessage* request) {
    DRX_NetMessage reply;
    u32 error = 0;
    if (!client->GetNetTransport()->Call(request, &reply, 10000, &error)) return "(no reply)";
    return reply.GetCommandName();
  }

  TempTree tree_;
  AgentScript script_;
  TestAgentFactory factory_{&script_};
  std::unique_ptr<RecordingServer> server_;
};

// ---- calling any operation with generated arguments ----

// The storage of one argument of an operation and what it should hold afterwards. The checks
// read it through this untyped part, so they are compiled once, not once per operation.
struct ArgStore {
  ArgStore(const char* op, const char* name, DRX_ArgKind kind, u32 position)
      : op(op), name(name), kind(kind), position(position) {
    if (kind == DRX_ArgKind::InText) text = LongText(op, name);
    if (kind == DRX_ArgKind::InRecord) {
      record = std::make_unique<DRX_ConfigObj>("CallersOwnName");
      record->AddField("Payload", op);
      record->AddConfigObj("Inner")->AddField("Deep", static_cast<u32>(7));
    }
  }
  ~ArgStore() {
    if (out != nullptr) out->Destroy();
  }
  ArgStore(const ArgStore&) = delete;
  ArgStore& operator=(const ArgStore&) = delete;

  // The value text an input should have on the wire.
  std::string InputText() const {
    if (kind == DRX_ArgKind::InU32) return std::to_string(InputU32(position));
    return text;
  }

  const char* const op;
  const char* const name;
  const DRX_ArgKind kind;
  const u32 position;
  std::string text;
  std::unique_ptr<DRX_ConfigObj> record;
  u32 u32_out = 0;
  u64 u64_out = 0;
  DRX_ConfigObj* out = nullptr;
};

template <class Op, class A>
struct Arg : ArgStore {
  explicit Arg(u32 position) : ArgStore(Op::kName, A::kName, A::kKind, position) {}

  typename A::Param Pass() {
    if constexpr (A::kKind == DRX_ArgKind::InU32) return InputU32(position);
    if constexpr (A::kKind == DRX_ArgKind::InText) return text.c_str();
    if constexpr (A::kKind == DRX_ArgKind::InRecord) return record.get();
    if constexpr (A::kKind == DRX_ArgKind::OutU32) return &u32_out;
    if constexpr (A::kKind == DRX_ArgKind::OutU64) return &u64_out;
    if constexpr (A::kKind == DRX_ArgKind::OutText) return &text;
    if constexpr (A::kKind == DRX_ArgKind::OutRecord) return &out;
  }
};

template <class Op, class Args>
struct CallOf;
template <class Op, class... A>
struct CallOf<Op, DRX_OpArgs<A...>> {
  CallOf() : CallOf(std::index_sequence_for<A...>{}) {}
  template <size_t... I>
  explicit CallOf(std::index_sequence<I...>) : args(static_cast<u32>(I)...) {}

  int Run(DRX_CorvantileVirtual* target) {
    return std::apply([target](auto&... arg) { return (target->*Op::kMember)(arg.Pass()...); }, args);
  }

  std::vector<ArgStore*> Stores() {
    return std::apply([](auto&... arg) { return std::vector<ArgStore*>{&arg...}; }, args);
  }

  std::tuple<Arg<Op, A>...> args;
};

template <class Op>
using CallFor = CallOf<Op, typename Op::Args>;

// ---- checks against the catalogue ----

bool ParsesAs(const char* value, u32 length, WireKind kind) {
  u64 number = 0;
  if (value == nullptr) return false;
  auto result = std::from_chars(value, value + length, number);
  if (result.ec != std::errc() || result.ptr != value + length) return false;
  return kind == WireKind::kU64 || number <= 0xFFFFFFFFu;
}

// The record's items are exactly the catalogue's: names, kinds and order.
void ExpectItems(DRX_ConfigObj* data, const std::vector<WireItem>& items, const std::string& where) {
  ASSERT_EQ(data->GetFieldCount(), items.size()) << where;
  for (u32 i = 0; i < items.size(); ++i) {
    DRX_Field* field = nullptr;
    ASSERT_TRUE(data->GetFieldByIndex(i, &field)) << where;
    const WireItem& item = items[i];
    EXPECT_STREQ(field->GetName(), item.name.c_str()) << where << " item " << i;
    EXPECT_EQ(field->IsRecord() != 0, item.kind == WireKind::kRecord) << where << " " << item.name;
    if (item.kind == WireKind::kU32 || item.kind == WireKind::kU64) {
      EXPECT_TRUE(ParsesAs(field->GetValue(), field->GetValueLength(), item.kind))
          << where << " " << item.name << " = " << (field->GetValue() ? field->GetValue() : "(none)");
    }
  }
}

std::string ValueOf(DRX_ConfigObj* data, const char* name) {
  std::string value;
  return data->GetField(name, &value) ? value : "(missing)";
}

// After a successful call: what the caller holds, what crossed the wire and what the agent got.
void ExpectArg(ArgStore& arg, const CatalogueRow& row, DRX_ConfigObj* sent, DRX_ConfigObj* received) {
  const std::string where = std::string(arg.op) + " " + arg.name;
  size_t index = 0;
  while (index < row.reply.size() && row.reply[index].name != arg.name) ++index;
  if (arg.kind == DRX_ArgKind::InU32 || arg.kind == DRX_ArgKind::InText) {
    EXPECT_EQ(ValueOf(sent, arg.name), arg.InputText()) << where << " on the wire";
    EXPECT_EQ(ValueOf(received, arg.name), arg.InputText()) << where << " at the agent";
  } else if (arg.kind == DRX_ArgKind::InRecord) {
    EXPECT_STREQ(arg.record->GetName(), arg.name) << where << ": the caller's record keeps its wire name";
    EXPECT_EQ(arg.record->GetParent(), nullptr) << where << ": still linked into the request";
    EXPECT_EQ(arg.record->GetFieldCount(), 2u) << where;
    DRX_ConfigObj* got = nullptr;
    ASSERT_TRUE(received->GetField(arg.name, &got)) << where;
    EXPECT_EQ(ValueOf(got, "Payload"), arg.op) << where;
    DRX_ConfigObj* inner = nullptr;
    ASSERT_TRUE(got->GetField("Inner", &inner)) << where;
    EXPECT_EQ(ValueOf(inner, "Deep"), "7") << where;
  } else if (arg.kind == DRX_ArgKind::OutRecord) {
    ASSERT_NE(arg.out, nullptr) << where;
    EXPECT_STREQ(arg.out->GetName(), arg.name) << where;
    EXPECT_EQ(arg.out->GetParent(), nullptr) << where << ": still linked into the reply";
    EXPECT_EQ(ValueOf(arg.out, "Operation"), arg.op) << where;
  } else {
    ASSERT_LT(index, row.reply.size()) << where << " is not in the catalogue's reply";
    const std::string expected = ReplyText(row.name, row.reply[index], index);
    std::string got = arg.text;
    if (arg.kind == DRX_ArgKind::OutU32) got = std::to_string(arg.u32_out);
    if (arg.kind == DRX_ArgKind::OutU64) got = std::to_string(arg.u64_out);
    EXPECT_EQ(got, expected) << where;
  }
}

// The catalogue's row of an operation, with the agent set to answer from it (null, and a
// failure, when the catalogue lacks it).
const CatalogueRow* PrepareOperation(const char* name, AgentScript* script) {
  const CatalogueRow* row = FindRow(name);
  EXPECT_NE(row, nullptr) << name << " is not in the catalogue";
  if (row != nullptr) script->SetAnswer(name, AnswerFromCatalogue(*row));
  return row;
}

// The exchange of one call, held against its catalogue row.
void ExpectExchange(const CatalogueRow& row, int result, RecordingServer* server, AgentScript* script,
                    const std::vector<ArgStore*>& args) {
  const char* name = row.name.c_str();
  ASSERT_TRUE(result) << name;
  auto request = server->LastRequest();
  auto reply = server->LastReply();
  auto received = script->LastCall();
  ASSERT_TRUE(request && reply && received) << name;
  EXPECT_STREQ(request->GetCommandName(), name);
  EXPECT_STREQ(reply->GetCommandName(), "OK") << name;
  ExpectItems(request->GetData(), row.request, row.name + " request");
  ExpectItems(reply->GetData(), row.reply, row.name + " reply");
  for (ArgStore* arg : args) ExpectArg(*arg, row, request->GetData(), received.get());
}

template <class Op>
void CheckOperation(DRX_CorvantileInterface* client, RecordingServer* server, AgentScript* script) {
  const CatalogueRow* row = PrepareOperation(Op::kName, script);
  if (row == nullptr) return;
  CallFor<Op> call;
  const int result = call.Run(client);
  ExpectExchange(*row, result, server, script, call.Stores());
}

// Calls every operation with generated arguments; the results in interface order.
std::vector<int> CallEveryOperation(DRX_CorvantileVirtual* client) {
  std::vector<int> results;
#define CAT_CALL(name, access, ...) results.push_back(CallFor<DRX_Op_##name>().Run(client));
  DRX_CORVANTILE_OPERATIONS(CAT_CALL)
#undef CAT_CALL
  return results;
}

// ---- the catalogue, operation by operation ----

TEST_F(ProtocolCatalogueTest, InterfaceOrderAndAccessAreTheCatalogues) {
  for (u32 i = 0; i < DRX_OPERATION_COUNT; ++i) {
    const CatalogueRow& row = Catalogue()[i];
    EXPECT_EQ(row.name, DRX_OPERATIONS[i].name) << "position " << i;
    const u32 access = row.open ? DRX_OP_OPEN : row.permission | (row.ownAdds ? DRX_OP_OWN_ADDS : 0);
    EXPECT_EQ(DRX_OPERATIONS[i].access, access) << row.name;
  }
}

TEST_F(ProtocolCatalogueTest, EveryOperationCrossesTheWireWithItsFieldsAndRecords) {
  auto client = Connect();
  ASSERT_NE(client, nullptr);
#define CAT_CHECK(name, access, ...) CheckOperation<DRX_Op_##name>(client.get(), server_.get(), &script_);
  DRX_CORVANTILE_OPERATIONS(CAT_CHECK)
#undef CAT_CHECK
}

TEST_F(ProtocolCatalogueTest, AnUnloggedClientReachesOnlyTheOpenOperations) {
  DRX_ReportCapture reports;
  factory_.autoLogin = false;
  auto client = Connect();
  ASSERT_NE(client, nullptr);
  size_t open = 0;
  for (const CatalogueRow& row : Catalogue()) open += row.open;
  const size_t callsBefore = script_.CallCount();
  const std::vector<int> results = CallEveryOperation(client.get());
  for (u32 i = 0; i < DRX_OPERATION_COUNT; ++i) EXPECT_EQ(results[i], Catalogue()[i].open ? 1 : 0) << Catalogue()[i].name;
  // The refused operations never reached the agent.
  EXPECT_EQ(script_.CallCount() - callsBefore, open);
  EXPECT_TRUE(reports.Has(5, "Corvantile Server authentication failed."));
}

TEST_F(ProtocolCatalogueTest, EachPermissionBitGuardsExactlyItsOperations) {
  DRX_ReportCapture reports;
  for (u32 mask : {0u, 1u, 2u, 32u, 64u, 128u, 256u, 512u, 1024u}) {
    factory_.autoPermissions = mask;
    auto client = Connect();
    ASSERT_NE(client, nullptr);
    const std::vector<int> results = CallEveryOperation(client.get());
    for (u32 i = 0; i < DRX_OPERATION_COUNT; ++i) {
      const CatalogueRow& row = Catalogue()[i];
      const int allowed = row.permission == 0 || row.permission == mask || (row.ownAdds && mask == 128u);
      EXPECT_EQ(results[i], allowed) << row.name << " with permissions " << mask;
    }
  }
  // Each connection reports its first refusal, once.
  EXPECT_TRUE(reports.Contains(5, "has been denied."));
}

// ---- replies that fail a call, and replies that do not ----

struct ReplyCase {
  const char* what;
  RecordingServer::Rewrite rewrite;
  int expected;
  bool idWritten;      // the field before the missing one
  bool statusWritten;  // the field after it
};

TEST_F(ProtocolCatalogueTest, OnlyAnExactErrReplyOrAMissingOutputFailsACall) {
  auto client = Connect();
  ASSERT_NE(client, nullptr);
  auto rename = [](const char* name) { return [name](DRX_NetMessage* reply) { reply->SetCommandName(name); }; };
  auto drop = [](const char* field) { return [field](DRX_NetMessage* reply) { reply->GetData()->DeleteField(field); }; };
  const ReplyCase cases[] = {
      {"ERR carrying every field", rename("ERR"), 0, false, false},
      {"a name that begins with ERR", rename("ERRX"), 1, true, true},
      {"an empty name", rename(""), 1, true, true},
      {"a name in other case", rename("err"), 1, true, true},
      {"OK without Name", drop("Name"), 0, true, false},
  };
  for (const ReplyCase& c : cases) {
    server_->SetRewrite(c.rewrite);
    u32 id = 0, status = 0;
    std::string name;
    EXPECT_EQ(client->GetCommandInfo(1, &id, &name, &status), c.expected) << c.what;
    EXPECT_EQ(id, c.idWritten ? DefaultU32(DRX_OP_GetCommandInfo, 1) : 0u) << c.what;
    EXPECT_EQ(status, c.statusWritten ? DefaultU32(DRX_OP_GetCommandInfo, 3) : 0u) << c.what;
  }
}

TEST_F(ProtocolCatalogueTest, AMissingOrMisnamedReplyRecordFailsAndLeavesNothingToFree) {
  auto client = Connect();
  ASSERT_NE(client, nullptr);
  auto rename = [](const char* from, const char* to) {
    return [from, to](DRX_NetMessage* reply) {
      DRX_ConfigObj* record = nullptr;
      if (reply->GetData()->GetField(from, &record)) record->SetName(to);
    };
  };
  DRX_ConfigObj* a = nullptr;
  DRX_ConfigObj* b = nullptr;
  DRX_ConfigObj* c = nullptr;

  server_->SetRewrite([](DRX_NetMessage* reply) { reply->GetData()->DeleteField("CommandsStatus"); });
  EXPECT_FALSE(client->GetStatusEx(&a, &b));
  EXPECT_EQ(a, nullptr);
  EXPECT_EQ(b, nullptr);
  server_->SetRewrite([](DRX_NetMessage* reply) { reply->GetData()->DeleteField("MonitorsStatus"); });
  EXPECT_FALSE(client->GetStatusEx2(&a, &b, &c));
  EXPECT_EQ(a, nullptr);

  // GetCommandHistory's record travels as "ErrorsObj" and is found only under that name.
  server_->SetRewrite(rename("ErrorsObj", "HistoryObj"));
  EXPECT_FALSE(client->GetCommandHistory(1, &a));
  EXPECT_EQ(a, nullptr);

  // GetCommandStatusFull reads its fields before its record.
  server_->SetRewrite([](DRX_NetMessage* reply) { reply->GetData()->DeleteField("StatusObj"); });
  u32 session = 0, mode = 0, proc = 0, perf = 0, progress = 0, errors = 0;
  std::string text;
  EXPECT_FALSE(client->GetCommandStatusFull(1, &session, &mode, &proc, &text, &perf, &progress, &errors, &a));
  EXPECT_EQ(errors, DefaultU32(DRX_OP_GetCommandStatusFull, 7));
  EXPECT_EQ(a, nullptr);

  server_->SetRewrite(nullptr);
  ASSERT_TRUE(client->GetCommandHistory(1, &a));
  std::unique_ptr<DRX_ConfigObj> owned(a);
  EXPECT_STREQ(a->GetName(), "ErrorsObj");
}

TEST_F(ProtocolCatalogueTest, TheCallersRecordIsLentOnEveryPath) {
  auto client = Connect();
  ASSERT_NE(client, nullptr);
  DRX_ConfigObj command("MyCommand");
  command.AddField("Name", "backup");
  const struct {
    const char* what;
    RecordingServer::Rewrite rewrite;
    int expected;
  } cases[] = {
      {"carried out", nullptr, 1},
      {"refused", [](DRX_NetMessage* reply) { reply->SetCommandName("ERR"); }, 0},
      {"carried out again", nullptr, 1},
  };
  for (const auto& c : cases) {
    server_->SetRewrite(c.rewrite);
    EXPECT_EQ(client->SetCommandObj(3, &command), c.expected) << c.what;
    EXPECT_STREQ(command.GetName(), "CommandObj") << c.what;
    EXPECT_EQ(command.GetParent(), nullptr) << c.what;
    EXPECT_EQ(command.GetFieldCount(), 1u) << c.what;
  }
  // SetUserConfig links its record before it adds Flags; a refused call unlinks it too.
  server_->SetRewrite([](DRX_NetMessage* reply) { reply->SetCommandName("ERR"); });
  DRX_ConfigObj user("UserConfig");
  EXPECT_FALSE(client->SetUserConfig(&user, 5));
  EXPECT_STREQ(user.GetName(), "Config");
  EXPECT_EQ(user.GetParent(), nullptr);
}

// ---- requests the dispatcher refuses ----

TEST_F(ProtocolCatalogueTest, RequestsTheDispatcherRefusesLeaveTheConnectionUsable) {
  DRX_ReportCapture reports;
  auto client = Connect();
  ASSERT_NE(client, nullptr);
  struct Case {
    const char* what;
    std::string name;
    std::function<void(DRX_ConfigObj*)> fill;
    bool logged;  // the dispatcher's "Invalid command" line
  };
  auto none = [](DRX_ConfigObj*) {};
  const Case cases[] = {
      {"name in other case", "getstatus", none, true},
      {"empty name", "", none, true},
      {"63 bytes, no such operation", std::string(63, 'G'), none, true},
      {"input field missing", "GetCommandInfo", none, false},
      {"number that is no number", "GetCommandInfo", [](DRX_ConfigObj* d) { d->AddField("Index", "seven"); }, false},
      {"number past 32 bits", "GetCommandInfo", [](DRX_ConfigObj* d) { d->AddField("Index", "4294967296"); }, false},
      {"negative number", "GetCommandInfo", [](DRX_ConfigObj* d) { d->AddField("Index", "-1"); }, false},
      {"number as a record", "GetCommandInfo", [](DRX_ConfigObj* d) { d->AddConfigObj("Index"); }, false},
      {"input record missing", "SetCommandObj",
       [](DRX_ConfigObj* d) { d->AddField("CommandId", static_cast<u32>(3)); }, false},
      {"input record sent as a text field", "SetCommandObj",
       [](DRX_ConfigObj* d) {
         d->AddField("CommandId", static_cast<u32>(3));
         d->AddField("CommandObj", "not a record");
       },
       false},
  };
  for (const Case& c : cases) {
    reports.Clear();
    // A connection reports its first refused request only: each case has its own.
    auto fresh = Connect();
    ASSERT_NE(fresh, nullptr);
    const size_t calls = script_.CallCount();
    DRX_NetMessage request;
    request.Init(c.name.c_str());
    c.fill(request.GetData());
    EXPECT_EQ(CallRaw(fresh.get(), &request), "ERR") << c.what;
    EXPECT_EQ(script_.CallCount(), calls) << c.what << ": the agent was called";
    EXPECT_EQ(reports.Has(5, "DRX_NetServer::DoCommand: Invalid command - " + c.name), c.logged) << c.what;
    u32 count = 0;
    EXPECT_TRUE(fresh->GetCommandCount(&count)) << c.what << ": the connection no longer serves";
  }
  // The first of two fields of one name is the one read.
  DRX_NetMessage request;
  request.Init("GetCommandInfo");
  request.GetData()->AddField("Index", static_cast<u32>(4));
  request.GetData()->AddField("Index", "garbage");
  EXPECT_EQ(CallRaw(client.get(), &request), "OK");
  EXPECT_EQ(ValueOf(script_.LastCall().get(), "Index"), "4");
}

// ---- the handler table ----

// An owner of handlers for a server that never starts: DoCommand is called directly.
class TableOwner {
 public:
  int ConnectEvent(DRX_NetServerAgent*) { return 1; }
  int DisconnectEvent(DRX_NetServerAgent*) { return 1; }
  u32 GetLoginMode() { return 2; }
  int First(DRX_NetServerAgent*, DRX_NetMessage*, DRX_NetMessage* reply) { return Answer(reply, "first"); }
  int Second(DRX_NetServerAgent*, DRX_NetMessage*, DRX_NetMessage* reply) { return Answer(reply, "second"); }

 private:
  static int Answer(DRX_NetMessage* reply, const char* name) {
    reply->SetCommandName(name);
    return 1;
  }
};

int ByteSum(const char* name) {
  u32 sum = 0;
  for (const char* p = name; *p != '\0'; ++p) sum += static_cast<unsigned char>(*p);
  return static_cast<int>(sum % 256);
}

TEST(ProtocolDispatchTest, HandlerTableKeepsTheFirstOfTwinsAndTellsBucketSharersApart) {
  TempTree tree;
  DRX_NetServerSettings settings;
  settings.certDir = tree.Dir("server");
  TableOwner owner;
  u32 error = 0;
  DRX_NetServer<TableOwner> table(&owner, "test", 0, &error, settings);
  ASSERT_TRUE(table.IsValid()) << error;
  DRX_ReportCapture reports;

  EXPECT_EQ(table.RegisterCommand("Twin", nullptr), 0);
  EXPECT_TRUE(reports.Has(5, "Invalid callback function !!!"));
  EXPECT_EQ(table.RegisterCommand(nullptr, &TableOwner::First), 1);
  EXPECT_EQ(table.RegisterCommand("Twin", &TableOwner::First), 1);
  EXPECT_EQ(table.RegisterCommand("Twin", &TableOwner::Second), 1);
  ASSERT_EQ(ByteSum("GetServerStatus"), ByteSum("EnableSpaceMonitor"));
  EXPECT_EQ(table.RegisterCommand("GetServerStatus", &TableOwner::First), 1);
  EXPECT_EQ(table.RegisterCommand("EnableSpaceMonitor", &TableOwner::Second), 1);

  const struct {
    const char* request;
    int result;
    const char* reply;
  } cases[] = {
      {"Twin", 1, "first"},
      {"GetServerStatus", 1, "first"},
      {"EnableSpaceMonitor", 1, "second"},
      {"MoveCommandUp", 0, "ERR"},  // same bucket, not registered
      {"twin", 0, "ERR"},
  };
  DRX_NetServerAgent connection;
  for (const auto& c : cases) {
    DRX_NetMessage request;
    DRX_NetMessage reply;
    request.Init(c.request);
    reply.Init("ERR");
    EXPECT_EQ(table.DoCommand(&connection, &request, &reply), c.result) << c.request;
    EXPECT_STREQ(reply.GetCommandName(), c.reply) << c.request;
  }
}

// ---- late replies and the proxy's connection data ----

TEST_F(ProtocolCatalogueTest, AReplyAfterTheTimeOutIsNeverTakenForTheNextCall) {
  std::atomic<int> calls{0};
  script_.SetAnswer("GetCommandCount", [&calls](DRX_ConfigObj*, DRX_ConfigObj* outputs, DRX_NetServerAgent*) {
    DRX_Field* field = nullptr;
    outputs->GetFieldByName("CommandCount", &field);
    if (calls++ == 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(600));
      field->SetValue("111");
    } else {
      field->SetValue("222");
    }
    return 1;
  });
  auto client = Connect(200);
  ASSERT_NE(client, nullptr);
  u32 count = 0;
  EXPECT_FALSE(client->GetCommandCount(&count));
  // Let the late reply arrive before the next call.
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  client->SetReplyTimeout(10000);
  EXPECT_TRUE(client->GetCommandCount(&count));
  EXPECT_EQ(count, 222u);
  u32 status = 0, id = 0;
  EXPECT_TRUE(client->GetStatus(&status, &id));
  EXPECT_EQ(status, DefaultU32(DRX_OP_GetStatus, 0));
}

// The machine has the IPv6 loopback address (some containers do not).
bool HasIpv6Loopback() {
  const int fd = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_addr = in6addr_loopback;
  const bool bound = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
  close(fd);
  return bound;
}

TEST_F(ProtocolCatalogueTest, ConnectKeepsTheHostNameWholeAndThePortOnlyOnSuccess) {
  drx_test::LoopbackPort closed(false);
  ASSERT_NE(closed.port(), 0);
  DRX_CorvantileInterface client;
  client.GetNetTransport()->SetPinFile(tree_.Path("client-pins"));
  EXPECT_EQ(client.GetPort(), 0xFFFF);
  u32 error = 0;
  EXPECT_FALSE(client.Connect("127.0.0.1", closed.port(), 2000, &error));
  EXPECT_NE(error, 0u);
  EXPECT_EQ(client.GetPort(), 0xFFFF);
  EXPECT_STREQ(client.GetName(), "");
  EXPECT_STREQ(client.GetFullName(), "");

  if (!HasIpv6Loopback()) GTEST_SKIP() << "no IPv6 loopback address";
  // The IPv6 loopback address written out to 31 characters, and to 39.
  for (const char* name : {"000:000:000:000:000:000:000:001", "0000:0000:0000:0000:0000:0000:0000:0001"}) {
    const std::string host = name;
    DRX_CorvantileInterface named;
    named.GetNetTransport()->SetPinFile(tree_.Path("client-pins"));
    ASSERT_TRUE(named.Connect(host.c_str(), server_->GetPort(), 10000, &error)) << host << " error " << error;
    EXPECT_EQ(named.GetName(), host);
    EXPECT_EQ(named.GetFullName(), host + ":" + std::to_string(server_->GetPort()));
    EXPECT_EQ(named.GetPort(), server_->GetPort());
    u32 status = 0, id = 0;
    EXPECT_TRUE(named.GetStatus(&status, &id)) << host;
  }
}

}  // namespace
