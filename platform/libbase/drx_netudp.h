// Discovery over UDP: a client asks "who is there" on a server's control port number and
// the server's UDP side answers with a small record. Requests are fixed-size and carry a
// random id that the answer echoes; answers are rate-limited per peer group.
#pragma once

#include <sys/socket.h>

#include <list>
#include <memory>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>

#include "libbase/drx_configobj.h"
#include "libbase/drx_netsocket.h"
#include "libbase/drx_object.h"

// The protocol number of the product's discovery datagrams.
inline constexpr u32 DRX_UDP_PROTOCOL_DISCOVERY = 20150525;
// The one command a server answers: its identity, in a record named "ServerInfo".
inline constexpr u32 DRX_UDP_CMD_SERVER_INFO = 1;
inline constexpr const char* DRX_UDP_SERVER_INFO = "ServerInfo";
// A request is exactly this long; an answer is this header and the record.
inline constexpr size_t DRX_UDP_HEADER_SIZE = 28;
inline constexpr size_t DRX_UDP_ID_SIZE = 16;
// The largest answer sent (it fits any path's MTU).
inline constexpr size_t DRX_UDP_MAX_ANSWER = 1200;
// The most the record of one answer may cost once decoded (DRX_RecordNodeCost): a server's
// answer is a handful of fields, and a datagram of tiny nodes never costs the client more.
inline constexpr u64 DRX_UDP_MAX_RECORD_COST = 64 * 1024;

// One request as the server's callback sees it.
struct tagDRX_UDP_SERVER_CMD_DATA {
  u32 command = 0;
  DRX_ConfigObj* reply = nullptr;  // named "ServerInfo", empty; the callback fills it
  void* context = nullptr;         // the server's context pointer
  int answer = 0;                  // set to 1 to send the reply
  std::string source;              // "address:port" of the asker
};
using DRX_UdpServerCallback = int (*)(tagDRX_UDP_SERVER_CMD_DATA* data);

struct DRX_UdpServerSettings {
  // Answers one peer group may have at once, and the time that gives back one.
  u32 burst = 10;
  u32 refillMs = 200;
  // Peer groups tracked at once; a new group past that takes the place of the group that asked
  // least recently.
  u32 maxGroups = 4096;
  // The allowance of the loopback group (every 127.0.0.0/8 and ::1 source together), kept
  // apart from the table; 0: as burst and refillMs.
  u32 loopbackBurst = 0;
  u32 loopbackRefillMs = 0;
};

// The answers allowed to each peer group (DRX_PeerGroup: an IPv4 address, an IPv6 /64), a
// token bucket per group: a flood from many addresses of one group counts once, and every
// address of this machine's loopback is one group with an allowance of its own, which no
// flood of other groups evicts and whose flood takes no place in the table. When the table is
// full, the group that asked least recently gives its place to a new one. A group that has its
// whole allowance back by then costs nothing to forget, and the new group starts with a full
// allowance. While the table holds only groups that asked lately (a flood cycling through
// more groups than the table holds, each datagram from a group just forgotten), a new group
// starts with an empty allowance and its first answer comes from one allowance that all such
// newcomers share (`burst`, one more every `refillMs`): the flood is answered no more than one
// group is, and a new group is still answered within one refill period.
// Not thread-safe: the server's thread uses it.
class DRX_UdpLimiter {
 public:
  explicit DRX_UdpLimiter(const DRX_UdpServerSettings& settings);
  DRX_UdpLimiter(const DRX_UdpLimiter&) = delete;
  DRX_UdpLimiter& operator=(const DRX_UdpLimiter&) = delete;

  // Takes one answer from the allowance of the group of `address` (an address text, with or
  // without its port) at `now` (ms of any steady clock); false when none is left.
  bool Allow(const std::string& address, u64 now);
  // Groups in the table (the loopback group not counted).
  size_t GroupCount() const { return groups_.size(); }

 private:
  struct Bucket {
    u32 tokens = 0;
    u64 refilled = 0;  // when the last token came back (or the bucket was made)
  };
  using Recent = std::list<std::pair<std::string, Bucket>>;  // most recent first

  static bool Take(Bucket* bucket, u32 burst, u32 refillMs, u64 now);

  const u32 burst_;
  const u32 refill_ms_;
  const size_t max_groups_;
  const u32 loopback_burst_;
  const u32 loopback_refill_ms_;
  Bucket loopback_;  // full at first: its first refill fills it whatever the clock's origin
  Bucket newcomers_;  // shared by groups let in while every group in the table asked lately
  Recent recent_;
  std::unordered_map<std::string, Recent::iterator> groups_;  // into recent_
};

class DRX_UdpServer : public DRX_Object {
 public:
  // Binds the UDP port (0: any; GetPort() tells which) on every address; invalid with the
  // cause in *error when it cannot.
  DRX_UdpServer(u32 protocolId, u16 port, DRX_UdpServerCallback callback, void* context, u32* error,
                const DRX_UdpServerSettings& settings = {});
  ~DRX_UdpServer() override;

  int Start(u32* error);
  // Stops and joins the thread.
  void Stop();
  u16 GetPort() const { return port_; }

 private:
  void Loop();
  // The answer to a datagram from `from`; false when it gets none.
  bool Answer(const u8* datagram, size_t length, const sockaddr_storage& from, std::string* answer);

  const u32 protocol_;
  const DRX_UdpServerCallback callback_;
  void* const context_;
  DRX_NetFd socket_;
  u16 port_ = 0;
  std::unique_ptr<DRX_NetStopSignal> stop_;
  std::thread thread_;     // started by Start, joined by Stop
  DRX_UdpLimiter limiter_;  // server thread only
};

class DRX_UdpClient : public DRX_Object {
 public:
  explicit DRX_UdpClient(u32 protocolId);

  // Resolves host and fixes the one address that answers may come from.
  int Connect(const char* host, u16 port, u32* error);
  // Sends `command` and waits up to `timeout` ms for the answer that carries this request's
  // id from that address; others are ignored. The answer's record replaces *reply. Discovery
  // requests carry no record: a non-empty `request` is refused.
  int SendCommand(u32 command, u32 timeout, u32* error, DRX_ConfigObj* request, DRX_ConfigObj* reply);

 private:
  const u32 protocol_;
  DRX_NetFd socket_;
};

// The datagram header shared by requests and answers (exposed for the tests).
struct DRX_UdpHeader {
  u32 protocol = 0;
  u8 kind = 0;  // 1 request, 2 answer
  u32 command = 0;
  u8 id[DRX_UDP_ID_SIZE] = {};
};
void DRX_UdpEncodeHeader(const DRX_UdpHeader& header, std::string* out);
// 0 when shorter than the header or a reserved byte is set.
int DRX_UdpDecodeHeader(const void* data, size_t length, DRX_UdpHeader* header);
