// DRX_CorvantileServer: the server's side of the command protocol. It listens on the
// control port, has the factory make an agent per connection, checks that the connection
// may call the operation (login, permission bit: operations.h), unpacks the request into
// the operation's arguments, calls the agent and packs the reply. The handlers are
// generated from the operation table.
#pragma once

#include <cstring>
#include <tuple>

#include "libbase/drx_netcmdserver.h"
#include "libcore/protocol/corvantilefactory.h"

// The version the server reports.
inline constexpr const char* DRX_CORVANTILE_VERSION = "18.4.16";

class DRX_CorvantileServer : public DRX_NetServer<DRX_CorvantileServer> {
 public:
  // Opens the port, registers one handler per operation, then starts accepting. Invalid
  // when the port cannot be opened (*error) or the server cannot start.
  DRX_CorvantileServer(DRX_CorvantileVirtualFactory* factory, u16 port, u32* error,
                       const DRX_NetServerSettings& settings);
  ~DRX_CorvantileServer() override;

  int ConnectEvent(DRX_NetServerAgent* connection) final;
  int DisconnectEvent(DRX_NetServerAgent* connection) final;
  u32 GetLoginMode() { return factory_->GetLoginMode(); }

  // May this connection call an operation of that access? Reports why not, at level 5, for
  // the first refusal of the connection only.
  static int CheckAccess(DRX_NetServerAgent* connection, u32 access);
  // The same, silently.
  static bool MayCall(DRX_NetServerAgent* connection, u32 access);
  // A request's limit by its operation and the connection's permissions (DRX_OpBodyLimit);
  // a name that is no operation is not callable.
  DRX_NetRequestGate::Limit RequestLimit(DRX_NetServerAgent* connection, const std::string& name) override;

  // The handler of one operation.
  template <class Op>
  int Handle(DRX_NetServerAgent* connection, DRX_NetMessage* request, DRX_NetMessage* reply) {
    return HandleWith<Op>(connection, request, reply, typename Op::Args{});
  }

 private:
  // What a handler keeps for one argument while the agent runs.
  template <class A>
  struct Slot {
    using Param = typename A::Param;
    std::conditional_t<A::kKind == DRX_ArgKind::InText || A::kKind == DRX_ArgKind::OutText, std::string,
                       std::conditional_t<A::kKind == DRX_ArgKind::OutU64, u64, u32>>
        value{};
    DRX_ConfigObj* record = nullptr;  // a request child (in) or the agent's new record (out)
    Slot() = default;
    Slot(const Slot&) = delete;
    Slot& operator=(const Slot&) = delete;
    ~Slot() {
      if (A::kKind == DRX_ArgKind::OutRecord && record != nullptr) record->Destroy();
    }
    Param Pass() {
      if constexpr (A::kKind == DRX_ArgKind::InU32) return value;
      if constexpr (A::kKind == DRX_ArgKind::InText) return value.c_str();
      if constexpr (A::kKind == DRX_ArgKind::InRecord) return record;
      if constexpr (A::kKind == DRX_ArgKind::OutRecord) return &record;
      if constexpr (A::kKind == DRX_ArgKind::OutU32 || A::kKind == DRX_ArgKind::OutU64 ||
                    A::kKind == DRX_ArgKind::OutText)
        return &value;
    }
    // Reads an input from the request; outputs need nothing.
    int Read(DRX_ConfigObj* data) {
      if constexpr (A::kKind == DRX_ArgKind::InU32 || A::kKind == DRX_ArgKind::InText)
        return data->GetField(A::kName, &value);
      if constexpr (A::kKind == DRX_ArgKind::InRecord) return data->GetField(A::kName, &record);
      (void)data;
      return 1;
    }
    // Adds an output to the reply; a record goes under its wire name and the reply owns it.
    int Write(DRX_ConfigObj* data) {
      if constexpr (A::kKind == DRX_ArgKind::OutU32 || A::kKind == DRX_ArgKind::OutU64 ||
                    A::kKind == DRX_ArgKind::OutText)
        return data->AddField(A::kName, value);
      if constexpr (A::kKind == DRX_ArgKind::OutRecord) {
        if (record == nullptr || !record->SetName(A::kName) || !data->AddField(record)) return 0;
        record = nullptr;
      }
      (void)data;
      return 1;
    }
  };

  template <class Op, class... A>
  int HandleWith(DRX_NetServerAgent* connection, DRX_NetMessage* request, DRX_NetMessage* reply, DRX_OpArgs<A...>) {
    if (!CheckAccess(connection, Op::kAccess)) return 0;
    std::tuple<Slot<A>...> slots;
    DRX_ConfigObj* in = request->GetData();
    DRX_ConfigObj* out = reply->GetData();
    // Every input is read before the agent is asked and before any output is added.
    const auto read = [in](auto&... slot) { return (1 && ... && slot.Read(in)); };
    if (!std::apply(read, slots)) return 0;
    DRX_CorvantileVirtual* agent = factory_->GetAgent(connection->GetId());
    if (agent == nullptr) return 0;
    const auto call = [agent](auto&... slot) { return (agent->*Op::kMember)(slot.Pass()...); };
    if (!std::apply(call, slots)) return 0;
    const auto write = [out](auto&... slot) { return (1 && ... && slot.Write(out)); };
    if (!std::apply(write, slots)) return 0;
    reply->SetCommandName("OK");
    return 1;
  }

  DRX_CorvantileVirtualFactory* const factory_;  // not owned; outlives the server
};
