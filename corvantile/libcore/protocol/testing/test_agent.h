// Test helpers for the command protocol: a scripted in-memory agent that implements every
// operation, its factory, and a server on a loopback port with connected clients.
// Every operation of the test agent records its inputs and answers deterministic outputs
// (numbers from the operation's position, texts "<Operation>.<WireName>", records holding
// "Operation"), unless a test scripts another answer.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "libbase/testing/fs_test_util.h"
#include "libcore/protocol/corvantileinterface.h"
#include "libcore/protocol/corvantileserver.h"
#include "libcore/protocol/login.h"
#include "libcore/protocol/operations.h"

namespace drx_test {

// The default answers of the test agent.
inline u32 DefaultU32(u32 opIndex, u32 position) { return 1000 * (opIndex + 1) + position; }
inline u64 DefaultU64(u32 opIndex, u32 position) { return (u64{1} << 40) + 1000 * (opIndex + 1) + position; }
inline std::string DefaultText(const char* op, const char* wireName) { return std::string(op) + "." + wireName; }

// What every agent of one test server shares.
class AgentScript {
 public:
  // An answer: gets the call's inputs (a record named after the operation, inputs under
  // their wire names, records copied) and the default outputs to change; returns the
  // operation's result.
  using Answer = std::function<int(DRX_ConfigObj* inputs, DRX_ConfigObj* outputs, DRX_NetServerAgent* connection)>;

  void SetAnswer(const std::string& op, Answer answer) {
    std::lock_guard<std::mutex> lock(mutex_);
    answers_[op] = std::move(answer);
  }
  Answer GetAnswer(const std::string& op) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = answers_.find(op);
    return it != answers_.end() ? it->second : Answer();
  }
  void AddCall(std::unique_ptr<DRX_ConfigObj> inputs) {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back(std::move(inputs));
  }
  // A copy of the inputs of the last call (null when none).
  std::unique_ptr<DRX_ConfigObj> LastCall() {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_.empty() ? nullptr : std::make_unique<DRX_ConfigObj>(*calls_.back());
  }
  size_t CallCount() {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_.size();
  }

 private:
  std::mutex mutex_;
  std::map<std::string, Answer> answers_;                // guarded by mutex_
  std::vector<std::unique_ptr<DRX_ConfigObj>> calls_;    // guarded by mutex_
};

// Sends the calls of every operation (DRX_OPERATIONS) through `route`, which gets the
// operation's name and the answer scripted for it before (empty when none) besides the call's
// own arguments: the way a fixture records calls and overrides answers in one place.
using AgentRoute = std::function<int(const std::string& op, const AgentScript::Answer& earlier, DRX_ConfigObj* inputs,
                                     DRX_ConfigObj* outputs, DRX_NetServerAgent* connection)>;
inline void RouteAllOperations(AgentScript* script, const AgentRoute& route) {
  for (const DRX_OpInfo& op : DRX_OPERATIONS) {
    const std::string name = op.name;
    AgentScript::Answer earlier = script->GetAnswer(name);
    script->SetAnswer(name, [route, name, earlier](DRX_ConfigObj* in, DRX_ConfigObj* out, DRX_NetServerAgent* connection) {
      return route(name, earlier, in, out, connection);
    });
  }
}

// Scripts LoginEx2 to check logins against one server account, as a server does (the
// factory's autoLogin should be off); `pacer` paces failures and outlives the script's use.
inline void ScriptAccountLogin(AgentScript* script, const std::string& user, const std::string& password,
                               DRX_LoginPacer* pacer) {
  script->SetAnswer("LoginEx2", [=](DRX_ConfigObj* inputs, DRX_ConfigObj* outputs, DRX_NetServerAgent* connection) {
    DRX_ConfigObj* data = nullptr;
    if (!inputs->GetField("LoginData", &data)) return 0;
    DRX_LoginCheckInput input;
    input.serverUserName = user;
    input.serverPassword = password;
    input.pacer = pacer;
    std::unique_ptr<DRX_ConfigObj> sealed;
    DRX_LoginOutcome outcome;
    if (!DRX_CheckLogin(connection, data, input, &sealed, &outcome)) return 0;
    outputs->DeleteField("LoginResults");
    sealed->SetName("LoginResults");
    outputs->AddField(sealed.release());
    return 1;
  });
}

class TestAgentCore : public DRX_CorvantileVirtual {
 public:
  TestAgentCore(AgentScript* script, DRX_NetServerAgent* connection) : script_(script), connection_(connection) {}

  int IsLocalInterface() override { return 1; }

  template <class Op, class... P>
  int RunOperation(P... args) {
    return Run<Op>(typename Op::Args{}, args...);
  }

 private:
  template <class Op, class... A, class... P>
  int Run(DRX_OpArgs<A...>, P... args) {
    auto inputs = std::make_unique<DRX_ConfigObj>(Op::kName);
    DRX_ConfigObj outputs("Outputs");
    u32 position = 0;
    (Prepare<Op, A>(inputs.get(), &outputs, args, position++), ...);
    int result = 1;
    if (AgentScript::Answer answer = script_->GetAnswer(Op::kName)) result = answer(inputs.get(), &outputs, connection_);
    script_->AddCall(std::move(inputs));
    if (!result) return 0;
    (Deliver<A>(&outputs, args), ...);
    return 1;
  }

  template <class Op, class A>
  static void Prepare(DRX_ConfigObj* inputs, DRX_ConfigObj* outputs, typename A::Param value, u32 position) {
    if constexpr (A::kKind == DRX_ArgKind::InU32) inputs->AddField(A::kName, value);
    if constexpr (A::kKind == DRX_ArgKind::InText) inputs->AddField(A::kName, value != nullptr ? value : "(null)");
    if constexpr (A::kKind == DRX_ArgKind::InRecord) {
      auto* copy = value != nullptr ? new DRX_ConfigObj(*value) : new DRX_ConfigObj("(null)");
      copy->SetName(A::kName);
      inputs->AddField(copy);
    }
    if constexpr (A::kKind == DRX_ArgKind::OutU32) outputs->AddField(A::kName, DefaultU32(Op::kIndex, position));
    if constexpr (A::kKind == DRX_ArgKind::OutU64) outputs->AddField(A::kName, DefaultU64(Op::kIndex, position));
    if constexpr (A::kKind == DRX_ArgKind::OutText) outputs->AddField(A::kName, DefaultText(Op::kName, A::kName));
    if constexpr (A::kKind == DRX_ArgKind::OutRecord) outputs->AddConfigObj(A::kName)->AddField("Operation", Op::kName);
    (void)value;
  }

  template <class A>
  static void Deliver(DRX_ConfigObj* outputs, typename A::Param out) {
    if constexpr (A::kKind == DRX_ArgKind::OutU32 || A::kKind == DRX_ArgKind::OutU64 ||
                  A::kKind == DRX_ArgKind::OutText) {
      outputs->GetField(A::kName, out);
    }
    if constexpr (A::kKind == DRX_ArgKind::OutRecord) {
      DRX_ConfigObj* record = nullptr;
      *out = outputs->GetField(A::kName, &record) ? new DRX_ConfigObj(*record) : nullptr;
      // A scripted answer that removed the record makes the agent hand out none, as an agent
      // with a fault would; the handler then fails the call.
    }
    (void)outputs;
    (void)out;
  }

  AgentScript* const script_;
  DRX_NetServerAgent* const connection_;
};

// The agent whose every operation answers from its script. Its operations are compiled once,
// in test_agent.cpp: test files make agents through MakeTestAgent (a scripted answer changes
// what an operation does), so none of them compiles every operation again.
class TestAgent : public DRX_OpImplementation<TestAgentCore> {
 public:
  using DRX_OpImplementation<TestAgentCore>::DRX_OpImplementation;
};

std::unique_ptr<DRX_CorvantileVirtual> MakeTestAgent(AgentScript* script, DRX_NetServerAgent* connection);

// Makes agents; by default a new connection is taken as logged in with every permission
// (tests of the access rules set `autoLogin` false or a smaller mask).
class TestAgentFactory : public DRX_CorvantileVirtualFactory {
 public:
  using Maker = std::function<std::unique_ptr<DRX_CorvantileVirtual>(AgentScript*, DRX_NetServerAgent*)>;

  explicit TestAgentFactory(AgentScript* script) : script_(script) {}

  std::atomic<bool> autoLogin{true};
  std::atomic<u32> autoPermissions{0xFFFFFFFFu};
  std::atomic<u32> loginMode{2};

  void SetMaker(Maker maker) { maker_ = std::move(maker); }  // before the server starts

  DRX_CorvantileVirtual* CreateAgent(DRX_NetServerAgent* connection) override {
    if (autoLogin) {
      connection->SetAuthenticated(1);
      connection->SetPermissions(autoPermissions);
    }
    std::unique_ptr<DRX_CorvantileVirtual> agent =
        maker_ ? maker_(script_, connection) : MakeTestAgent(script_, connection);
    DRX_CorvantileVirtual* raw = agent.get();
    std::lock_guard<std::mutex> lock(mutex_);
    agents_[connection->GetId()] = std::move(agent);
    return raw;
  }
  DRX_CorvantileVirtual* GetAgent(u32 agentId) override {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = agents_.find(agentId);
    return it != agents_.end() ? it->second.get() : nullptr;
  }
  int DeleteAgent(u32 agentId) override {
    std::unique_ptr<DRX_CorvantileVirtual> gone;
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = agents_.find(agentId);
    if (it == agents_.end()) return 0;
    gone = std::move(it->second);
    agents_.erase(it);
    return 1;
  }
  u32 GetLoginMode() override { return loginMode; }
  size_t AgentCount() {
    std::lock_guard<std::mutex> lock(mutex_);
    return agents_.size();
  }

 private:
  AgentScript* const script_;
  Maker maker_;  // set before the server starts, read-only afterwards
  std::mutex mutex_;
  std::map<u32, std::unique_ptr<DRX_CorvantileVirtual>> agents_;  // guarded by mutex_
};

// A protocol server on a loopback port with its certificate in a temporary tree, and
// clients that pin it in the same tree.
class ProtocolServer {
 public:
  explicit ProtocolServer(DRX_NetServerSettings settings = {}) : factory(&script) { settings_ = std::move(settings); }
  ~ProtocolServer() { Stop(); }

  AgentScript script;
  TestAgentFactory factory;

  // 1 when the server listens.
  int Start() {
    if (settings_.certDir.empty()) settings_.certDir = tree_.Dir("server");
    u32 error = 0;
    server_ = std::make_unique<DRX_CorvantileServer>(&factory, 0, &error, settings_);
    return server_->IsValid();
  }
  void Stop() { server_.reset(); }
  DRX_CorvantileServer* server() { return server_.get(); }
  u16 port() const { return server_ ? server_->GetPort() : 0; }
  std::string PinFile() const { return tree_.Path("client-pins"); }

  // A connected client (null when Connect failed). A shortened reply time-out applies once
  // the client is connected, so a loaded machine's slow handshake and login cannot fail the
  // connect itself.
  std::unique_ptr<DRX_CorvantileInterface> Connect(u32 replyTimeout = DRX_CORVANTILE_REPLY_TIMEOUT) {
    auto client = std::make_unique<DRX_CorvantileInterface>();
    client->GetNetTransport()->SetPinFile(PinFile());
    u32 error = 0;
    if (!client->Connect("127.0.0.1", port(), 10000, &error)) return nullptr;
    client->SetReplyTimeout(replyTimeout);
    return client;
  }

 private:
  TempTree tree_;
  DRX_NetServerSettings settings_;
  std::unique_ptr<DRX_CorvantileServer> server_;
};

}  // namespace drx_test
