// Test helper: a discovery server on loopback that answers probes as a server of the product
// (type 112) until it is silenced, standing in for a partner or primary server.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "libbase/drx_netudp.h"

class DRX_TestDiscoveryServer {
 public:
  // Port 0: any free one.
  explicit DRX_TestDiscoveryServer(u16 port = 0) {
    DRX_UdpServerSettings settings;
    settings.burst = 1000;
    server_ = std::make_unique<DRX_UdpServer>(DRX_UDP_PROTOCOL_DISCOVERY, port, &Answer, this, nullptr, settings);
  }
  // 1 when it answers from now on.
  int Start() { return server_->IsValid() && server_->Start(nullptr) ? 1 : 0; }
  u16 GetPort() const { return server_->GetPort(); }

  std::atomic<bool> silent{false};  // no answer while set

 private:
  static int Answer(tagDRX_UDP_SERVER_CMD_DATA* data) {
    const auto* self = static_cast<DRX_TestDiscoveryServer*>(data->context);
    if (self->silent) return 1;
    data->reply->AddField("ProductType", 112u);
    data->reply->AddField("ProductVersion", "18.4.16");
    data->answer = 1;
    return 1;
  }

  std::unique_ptr<DRX_UdpServer> server_;
};
