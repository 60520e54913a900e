// DRX_CorvantileClient: the network side of the command interface. Every operation is one
// request named after it, carrying its inputs under their wire names, and one reply, "OK"
// with the outputs or "ERR". One connection, one call at a time: the object has no lock,
// and a thread that talks to a server beside another thread uses its own proxy.
#pragma once

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "libbase/drx_netmessage.h"
#include "libbase/drx_nettransport.h"
#include "libcore/protocol/corvantilevirtual.h"

// The reply time-out of every operation.
inline constexpr u32 DRX_CORVANTILE_REPLY_TIMEOUT = 60000;
// The most rows of one list a client asks a server for, one request per row (GetCommandInfo
// by index and the like): a server that claims a longer list is not walked.
inline constexpr u32 DRX_MAX_LIST_ROWS = 100000;

// How the last operation of a proxy ended.
enum class DRX_CallFailure : u32 {
  kNone,        // it succeeded
  kRefused,     // the server answered "ERR": it refused the operation or could not carry it out
  kRequest,     // the request could not be built (an input field or record)
  kTransport,   // the send or the wait failed: time-out, closed connection, a malformed or unexpected frame
  kIncomplete,  // the reply was "OK" but lacks an output field or record
};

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

  // How the last operation ended (kNone after a success), the name of its request, and for
  // kIncomplete the output its reply lacked.
  DRX_CallFailure GetLastFailure() const { return last_failure_; }
  const char* GetLastRequest() const { return last_request_.c_str(); }
  const char* GetMissingOutput() const { return missing_output_; }
  // Why the server refused the last operation, when its reply "ERR" said so (field "Reason",
  // docs/protocol.md); empty otherwise and after any other ending.
  const std::string& GetRefusalReason() const { return refusal_reason_; }
  // Why the last operation failed other than by the server's refusal, as an administrator
  // reads it: "no reply within the reply time-out of 60 s", "the connection was closed", "the
  // connection is closed" (it was before the call), "a malformed or unexpected reply", "the
  // reply lacks its field <name>", ...; empty after a success and after "ERR".
  std::string DescribeLastFailure() const;
  // A transport status code as a phrase inside a sentence: the error's text without its
  // closing period.
  static std::string DescribeStatusCode(u32 code);
  // Called after each operation that failed other than by the server's refusal (kRequest,
  // kTransport, kIncomplete), once the proxy is ready for the next call. An operation that
  // finds the connection closed by a failure already told is not told again.
  using FailureObserver = std::function<void(const DRX_CorvantileProxyCore& proxy)>;
  void SetFailureObserver(FailureObserver observer) { observer_ = std::move(observer); }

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
    BeginCall(Op::kName);
    // The request goes out of scope before a failure is told: the caller's records are
    // unlinked by then.
    const DRX_CallFailure failure = [&] {
      LinkedRecords linked(request_.GetData());
      if (!(AddInput<A>(&linked, args) && ...)) return DRX_CallFailure::kRequest;
      const DRX_CallFailure exchanged = Exchange();
      if (exchanged != DRX_CallFailure::kNone) return exchanged;
      DRX_ConfigObj* answer = reply_.GetData();
      (void)answer;  // operations without outputs
      // Fields first, in order: the first one missing fails the call, earlier ones stay
      // written. Then the records, handed over only when all of them are there.
      if (!(ReadField<A>(answer, args, &missing_output_) && ...)) return DRX_CallFailure::kIncomplete;
      if (!(HasRecord<A>(answer, &missing_output_) && ...)) return DRX_CallFailure::kIncomplete;
      (TakeRecord<A>(answer, args), ...);
      return DRX_CallFailure::kNone;
    }();
    return EndCall(failure);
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
  // *missing names the output when it is not there.
  template <class A>
  static int ReadField(DRX_ConfigObj* answer, typename A::Param out, const char** missing) {
    if constexpr (A::kKind == DRX_ArgKind::OutU32 || A::kKind == DRX_ArgKind::OutU64 ||
                  A::kKind == DRX_ArgKind::OutText) {
      std::remove_pointer_t<typename A::Param> scratch{};
      if (answer->GetField(A::kName, out != nullptr ? out : &scratch)) return 1;
      *missing = A::kName;
      return 0;
    }
    (void)answer;
    (void)out;
    (void)missing;
    return 1;
  }
  template <class A>
  static int HasRecord(DRX_ConfigObj* answer, const char** missing) {
    if constexpr (A::kKind == DRX_ArgKind::OutRecord) {
      if (FindRecord(answer, A::kName) != nullptr) return 1;
      *missing = A::kName;
      return 0;
    }
    (void)answer;
    (void)missing;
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

  // Names the request and the reply ("ERR") of a new call and forgets how the last ended.
  void BeginCall(const char* name);
  // Keeps how the call ended and tells the observer of a failure; 1 for kNone, else 0.
  int EndCall(DRX_CallFailure failure);
  // Sends the request and waits for its reply: kTransport on a failed send or wait (the
  // status code says why), kRefused for a reply named exactly "ERR", else kNone.
  DRX_CallFailure Exchange();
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
  DRX_CallFailure last_failure_ = DRX_CallFailure::kNone;
  std::string last_request_;
  const char* missing_output_ = "";  // a wire name (static text) of the last kIncomplete
  std::string refusal_reason_;       // the last reply "ERR"'s reason
  int found_closed_ = 0;             // the last call found the connection closed before it sent
  int closed_told_ = 0;              // a failure that left the connection closed was told
  FailureObserver observer_;
};

class DRX_CorvantileClient : public DRX_OpImplementation<DRX_CorvantileProxyCore> {
 public:
  DRX_CorvantileClient();
  ~DRX_CorvantileClient() override;
};
