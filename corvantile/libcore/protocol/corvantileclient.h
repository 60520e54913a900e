// DRX_CorvantileClient: the network side of the command interface. Every operation is one
// request named after it, carrying its inputs under their wire names, and one reply, "OK"
// with the outputs or "ERR". One connection, one call at a time: the object has no lock,
// and a thread that talks to a server beside another thread uses its own proxy.
#pragma once

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "libbase/drx_netmessage.h"
#include "libbase/drx_nettransport.h"
#include "libcore/protocol/corvantilevirtual.h"

// The reply time-out of every operation.
inline constexpr u32 DRX_CORVANTILE_REPLY_TIMEOUT = 60000;

// What the generated operations of the proxy run on: the connection, the request and reply
// messages they reuse, and the steps of one exchange.
class DRX_CorvantileProxyCore : public DRX_CorvantileVirtual {
 public:
  DRX_CorvantileProxyCore();
  ~DRX_CorvantileProxyCore() override;

  // Connects (TLS, the server's certificate checked against the pin file: the transport's
  // when set, else "<data root>/server-pins") within `timeout` ms. On success the host,
  // port and full name "host:port" are kept; on failure nothing changes.
  int Connect(const char* host, u16 port, u32 timeout, u32* error);

  const char* GetName() const { return host_.c_str(); }
  const char* GetFullName() const { return full_name_.c_str(); }
  // 0xFFFF until a Connect succeeded.
  u16 GetPort() const { return port_; }
  // The transport's status code of the last send or wait.
  u32 GetStatusCode() const { return status_code_; }
  DRX_NetTransport* GetNetTransport() { return transport_.get(); }
  // 60000 ms. Shortened by tests, and by the network manager's poller (5 s for each status
  // request, so that one hung server does not hold its pass); the manager's GUI actions set
  // it back to DRX_CORVANTILE_REPLY_TIMEOUT before they use the interface.
  void SetReplyTimeout(u32 milliseconds) { reply_timeout_ = milliseconds; }
  u32 GetReplyTimeout() const { return reply_timeout_; }

  // One operation: see operations.h for what each parameter kind does.
  template <class Op, class... P>
  int RunOperation(P... args) {
    return Run<Op>(typename Op::Args{}, args...);
  }

 private:
  // Caller's records linked into the request; unlinked (never destroyed) on every path.
  class LinkedRecords {
   public:
    explicit LinkedRecords(DRX_ConfigObj* owner) : owner_(owner) {}
    ~LinkedRecords();
    LinkedRecords(const LinkedRecords&) = delete;
    LinkedRecords& operator=(const LinkedRecords&) = delete;
    int Link(const char* wireName, DRX_ConfigObj* record);

   private:
    DRX_ConfigObj* owner_;
    std::vector<DRX_ConfigObj*> records_;
  };

  template <class Op, class... A, class... P>
  int Run(DRX_OpArgs<A...>, P... args) {
    (ClearOutput<A>(args), ...);
    request_.Init(Op::kName);
    reply_.Init("ERR");
    LinkedRecords linked(request_.GetData());
    if (!(AddInput<A>(&linked, args) && ...)) return 0;
    if (!Exchange()) return 0;
    DRX_ConfigObj* answer = reply_.GetData();
    (void)answer;  // operations without outputs
    // Fields first, in order: the first one missing fails the call, earlier ones stay
    // written. Then the records, handed over only when all of them are there.
    if (!(ReadField<A>(answer, args) && ...)) return 0;
    if (!(HasRecord<A>(answer) && ...)) return 0;
    (TakeRecord<A>(answer, args), ...);
    return 1;
  }

  template <class A>
  static void ClearOutput(typename A::Param out) {
    if constexpr (A::kKind == DRX_ArgKind::OutRecord) {
      if (out != nullptr) *out = nullptr;
    } else {
      (void)out;
    }
  }
  template <class A>
  int AddInput(LinkedRecords* linked, typename A::Param value) {
    DRX_ConfigObj* data = request_.GetData();
    if constexpr (A::kKind == DRX_ArgKind::InU32) return data->AddField(A::kName, value);
    if constexpr (A::kKind == DRX_ArgKind::InText) return data->AddField(A::kName, value != nullptr ? value : "");
    if constexpr (A::kKind == DRX_ArgKind::InRecord) return linked->Link(A::kName, value);
    (void)linked;
    (void)value;
    return 1;
  }
  template <class A>
  static int ReadField(DRX_ConfigObj* answer, typename A::Param out) {
    if constexpr (A::kKind == DRX_ArgKind::OutU32 || A::kKind == DRX_ArgKind::OutU64 ||
                  A::kKind == DRX_ArgKind::OutText) {
      std::remove_pointer_t<typename A::Param> scratch{};
      return answer->GetField(A::kName, out != nullptr ? out : &scratch);
    }
    (void)answer;
    (void)out;
    return 1;
  }
  template <class A>
  static int HasRecord(DRX_ConfigObj* answer) {
    if constexpr (A::kKind == DRX_ArgKind::OutRecord) return FindRecord(answer, A::kName) != nullptr;
    (void)answer;
    return 1;
  }
  template <class A>
  static void TakeRecord(DRX_ConfigObj* answer, typename A::Param out) {
    if constexpr (A::kKind == DRX_ArgKind::OutRecord) {
      DRX_ConfigObj* record = Unlink(answer, FindRecord(answer, A::kName));
      if (out != nullptr) {
        *out = record;
      } else {
        record->Destroy();
      }
    }
    (void)answer;
    (void)out;
  }

  // Sends the request and waits for its reply; 0 on a failed send or wait and for a reply
  // named exactly "ERR".
  int Exchange();
  // The first child of that name when it is a record, else null.
  static DRX_ConfigObj* FindRecord(DRX_ConfigObj* answer, const char* name);
  static DRX_ConfigObj* Unlink(DRX_ConfigObj* owner, DRX_ConfigObj* record);

  u32 reply_timeout_ = DRX_CORVANTILE_REPLY_TIMEOUT;
  std::unique_ptr<DRX_NetTransport> transport_;
  DRX_NetMessage request_;
  DRX_NetMessage reply_;
  std::string host_;
  std::string full_name_;
  u16 port_ = 0xFFFF;
  u32 status_code_ = 0;
};

class DRX_CorvantileClient : public DRX_OpImplementation<DRX_CorvantileProxyCore> {
 public:
  DRX_CorvantileClient();
  ~DRX_CorvantileClient() override;
};
