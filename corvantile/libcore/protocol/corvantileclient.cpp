// The proxy's exchange steps; the operations themselves are generated (corvantileclient.h).
#include "libcore/protocol/corvantileclient.h"

#include <cinttypes>

#include "libbase/drx_errors.h"
#include "libbase/drx_report.h"
#include "libkrl/krl_paths.h"

DRX_CorvantileProxyCore::DRX_CorvantileProxyCore() : transport_(std::make_unique<DRX_NetTransport>()) {}

DRX_CorvantileProxyCore::~DRX_CorvantileProxyCore() {
  // The messages go before the transport, which closes the connection.
  request_.Init("");
  reply_.Init("");
}

DRX_CorvantileProxyCore::LinkedRecords::~LinkedRecords() {
  for (DRX_ConfigObj* record : records_) Unlink(owner_, record);
}

int DRX_CorvantileProxyCore::LinkedRecords::Link(const char* wireName, DRX_ConfigObj* record) {
  if (record == nullptr || !record->SetName(wireName)) return 0;
  if (!owner_->AddField(record)) return 0;
  records_.push_back(record);
  return 1;
}

int DRX_CorvantileProxyCore::Connect(const char* host, u16 port, u32 timeout, u32* error) {
  if (transport_->GetPinFile().empty()) transport_->SetPinFile(KRL_GetDataPath("server-pins"));
  // The TLS handshake and the opening exchange are bounded like a reply, not by `timeout`.
  transport_->SetHandshakeTimeout(reply_timeout_);
  if (!transport_->Connect(host, port, timeout, error)) return 0;
  closed_told_ = 0;
  host_ = host != nullptr ? host : "";
  port_ = port;
  full_name_ = host_ + ":" + std::to_string(port);
  return 1;
}

void DRX_CorvantileProxyCore::BeginCall(const char* name) {
  request_.Init(name);
  reply_.Init("ERR");
  last_request_ = name;
  last_failure_ = DRX_CallFailure::kNone;
  missing_output_ = "";
  refusal_reason_.clear();
  found_closed_ = 0;
}

int DRX_CorvantileProxyCore::EndCall(DRX_CallFailure failure) {
  last_failure_ = failure;
  if (failure == DRX_CallFailure::kNone) return 1;
  if (failure == DRX_CallFailure::kRefused || !observer_) return 0;
  // Once a told failure has closed the connection, every later call fails for that one
  // reason: it is not told again.
  if (found_closed_ && closed_told_) return 0;
  if (!transport_->IsConnected()) closed_told_ = 1;
  observer_(*this);
  return 0;
}

DRX_CallFailure DRX_CorvantileProxyCore::Exchange() {
  status_code_ = DRX_ERR_NONE;
  found_closed_ = transport_->IsConnected() ? 0 : 1;
  if (!transport_->Call(&request_, &reply_, reply_timeout_, &status_code_)) {
    // A reply refused by the reply time-out is told with the request (one over the body
    // limit is told by the transport, which closes the connection).
    if (status_code_ == DRX_ERR_TIMEOUT) {
      DRX_Report()(DRX_LEVEL_WARNING,
                   "DRX_CorvantileClient: the reply of %s from %s exceeds the reply time-out of %" PRIu32 " ms",
                   request_.GetCommandName(), full_name_.c_str(), reply_timeout_);
    }
    return DRX_CallFailure::kTransport;
  }
  if (std::strcmp(reply_.GetCommandName(), "ERR") != 0) return DRX_CallFailure::kNone;
  reply_.GetData()->GetField(DRX_NET_REFUSAL_REASON, &refusal_reason_);
  return DRX_CallFailure::kRefused;
}

std::string DRX_CorvantileProxyCore::DescribeLastFailure() const {
  switch (last_failure_) {
    case DRX_CallFailure::kNone:
    case DRX_CallFailure::kRefused:
      return "";
    case DRX_CallFailure::kRequest:
      return "the request could not be built";
    case DRX_CallFailure::kIncomplete:
      return std::string("the reply lacks its field ") + missing_output_;
    case DRX_CallFailure::kTransport:
      break;
  }
  switch (status_code_) {
    case DRX_ERR_TIMEOUT:
      return reply_timeout_ % 1000 == 0
                 ? DRX_Format("no reply within the reply time-out of %" PRIu32 " s", reply_timeout_ / 1000)
                 : DRX_Format("no reply within the reply time-out of %" PRIu32 " ms", reply_timeout_);
    case DRX_ERR_NET_CLOSED:
      return found_closed_ ? "the connection is closed" : "the connection was closed";
    case DRX_ERR_NET_FRAME:
      return "a malformed or unexpected reply";
    case DRX_ERR_RECORD_TOO_LARGE:
      return "a reply larger than this client takes (the connection is closed)";
    case DRX_ERR_NET_TLS:
      // After the handshake: the stream broke off (an end without TLS's close, a damaged record).
      return "the connection was closed (secure channel error)";
    default:
      return DescribeStatusCode(status_code_);
  }
}

std::string DRX_CorvantileProxyCore::DescribeStatusCode(u32 code) {
  std::string text = DRX_GetErrorText(code);
  while (!text.empty() && (text.back() == '.' || text.back() == ' ')) text.pop_back();
  return text;
}

DRX_ConfigObj* DRX_CorvantileProxyCore::FindRecord(DRX_ConfigObj* answer, const char* name) {
  DRX_ConfigObj* record = nullptr;
  return answer->GetField(name, &record) ? record : nullptr;
}

DRX_ConfigObj* DRX_CorvantileProxyCore::Unlink(DRX_ConfigObj* owner, DRX_ConfigObj* record) {
  if (record != nullptr && record->GetParent() == owner) {
    owner->GetFieldList()->RemoveListItem(record);
    record->SetParent(nullptr);
  }
  return record;
}

DRX_CorvantileClient::DRX_CorvantileClient() = default;
DRX_CorvantileClient::~DRX_CorvantileClient() = default;
