// libFuzzer target for everything that reads bytes from the network: the frame header, the
// message body with its record tree, the hello body and the discovery datagram header. A
// message that decodes must encode again and decode to the same message.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "libbase/drx_netframe.h"
#include "libbase/drx_netmessage.h"
#include "libbase/drx_netudp.h"
#include "libbase/drx_record_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size >= DRX_NET_HEADER_SIZE) {
    DRX_NetFrameHeader header;
    if (DRX_NetParseHeader(data, DRX_NET_DEFAULT_MAX_BODY, &header, nullptr) &&
        header.bodyLength > DRX_NET_DEFAULT_MAX_BODY) {
      abort();
    }
  }
  DRX_NetMessage message;
  if (DRX_NetDecodeMessage(data, size, &message, nullptr)) {
    std::string body;
    DRX_NetMessage again;
    if (!DRX_NetEncodeMessage(message, &body, nullptr) || !DRX_NetDecodeMessage(body.data(), body.size(), &again, nullptr) ||
        std::string(again.GetCommandName()) != message.GetCommandName() ||
        again.GetControlCode() != message.GetControlCode() || !again.GetData()->Compare(message.GetData())) {
      abort();
    }
  }
  size_t position = 0;
  std::unique_ptr<DRX_ConfigObj> record;
  if (DRX_DecodeRecordTree(data, size, &position, &record, nullptr) && position > size) abort();
  DRX_NetHello hello;
  DRX_NetDecodeHello(data, size, &hello, nullptr);
  DRX_UdpHeader udp;
  DRX_UdpDecodeHeader(data, size, &udp);
  return 0;
}
