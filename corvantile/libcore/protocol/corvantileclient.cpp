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
  host_ = host != nullptr ? host : "";
  port_ = port;
  full_name_ = host_ + ":" + std::to_string(port);
  return 1;
}

int DRX_CorvantileProxyCore::Exchange() {
  status_code_ = DRX_ERR_NONE;
  if (!transport_->Call(&request_, &reply_, reply_timeout_, &status_code_)) {
    // A reply refused by the reply time-out is told with the request (one over the body
    // limit is told by the transport, which closes the connection).
    if (status_code_ == DRX_ERR_TIMEOUT) {
      DRX_Report()(DRX_LEVEL_WARNING,
                   "DRX_CorvantileClient: the reply of %s from %s exceeds the reply time-out of %" PRIu32 " ms",
                   request_.GetCommandName(), full_name_.c_str(), reply_timeout_);
    }
    return 0;
  }
  return std::strcmp(reply_.GetCommandName(), "ERR") != 0;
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
