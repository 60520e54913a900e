// Loopback test and socket-owner lookup through NETLINK_SOCK_DIAG (inet_diag), and the peer
// of a local socket through SO_PEERCRED, for drx_peercred.h.

#include "libbase/drx_peercred.h"

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "libbase/drx_errors.h"

namespace {

int Fail(u32 code, u32* error) {
  if (error) *error = code;
  return 0;
}

// An address literal in the form inet_diag wants (network order, IPv4 in the first word).
struct Address {
  int family = 0;
  u32 words[4] = {};
};

int ParseAddress(const std::string& host, Address* out) {
  in6_addr v6{};
  in_addr v4{};
  if (inet_pton(AF_INET, host.c_str(), &v4) == 1) {
    out->family = AF_INET;
    memcpy(out->words, &v4, sizeof(v4));
    return 1;
  }
  if (inet_pton(AF_INET6, host.c_str(), &v6) == 1) {
    out->family = AF_INET6;
    memcpy(out->words, &v6, sizeof(v6));
    return 1;
  }
  return 0;
}

// The same IPv4 address as an IPv6 socket sees it (::ffff:a.b.c.d).
Address MapToV6(const Address& v4) {
  Address mapped;
  mapped.family = AF_INET6;
  mapped.words[2] = htonl(0xFFFF);
  mapped.words[3] = v4.words[0];
  return mapped;
}

// Asks the kernel for the TCP socket with exactly this source and destination. Only an
// established socket that still belongs to a process (a non-zero inode) has an owner: a
// socket its process has closed lingers as an orphan or time-wait socket that reports uid 0
// whoever made it. 1 with *uid; 0 with *missing when there is no such socket.
int QueryOwner(int family, const Address& source, u16 sourcePort, const Address& dest, u16 destPort, u32* uid,
               bool* missing, u32* error) {
  int fd = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
  if (fd < 0) return Fail(DRX_TranslateOsError(errno), error);
  struct {
    nlmsghdr header;
    inet_diag_req_v2 request;
  } message{};
  message.header.nlmsg_len = sizeof(message);
  message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  message.header.nlmsg_flags = NLM_F_REQUEST;
  message.request.sdiag_family = static_cast<u8>(family);
  message.request.sdiag_protocol = IPPROTO_TCP;
  message.request.idiag_states = 1u << TCP_ESTABLISHED;
  message.request.id.idiag_sport = htons(sourcePort);
  message.request.id.idiag_dport = htons(destPort);
  memcpy(message.request.id.idiag_src, source.words, sizeof(source.words));
  memcpy(message.request.id.idiag_dst, dest.words, sizeof(dest.words));
  message.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  message.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  message.request.id.idiag_if = 0;

  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (sendto(fd, &message, sizeof(message), 0, reinterpret_cast<sockaddr*>(&kernel), sizeof(kernel)) < 0) {
    int code = errno;
    close(fd);
    return Fail(DRX_TranslateOsError(code), error);
  }
  alignas(nlmsghdr) char buffer[8192];
  ssize_t length;
  do {
    length = recv(fd, buffer, sizeof(buffer), 0);
  } while (length < 0 && errno == EINTR);
  int code = errno;
  close(fd);
  if (length < 0) return Fail(DRX_TranslateOsError(code), error);

  for (auto* h = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(h, static_cast<u32>(length));
       h = NLMSG_NEXT(h, length)) {
    if (h->nlmsg_type == NLMSG_ERROR) {
      const auto* failure = static_cast<const nlmsgerr*>(NLMSG_DATA(h));
      *missing = failure->error == -ENOENT;
      return Fail(*missing ? DRX_ERR_PEER_OWNER : DRX_TranslateOsError(-failure->error), error);
    }
    if (h->nlmsg_type == SOCK_DIAG_BY_FAMILY && h->nlmsg_len >= NLMSG_LENGTH(sizeof(inet_diag_msg))) {
      // A lookup of one socket answers whatever state it is in: check it here.
      const auto* found = static_cast<const inet_diag_msg*>(NLMSG_DATA(h));
      if (found->idiag_state != TCP_ESTABLISHED || found->idiag_inode == 0) break;
      *uid = found->idiag_uid;
      return 1;
    }
  }
  *missing = true;
  return Fail(DRX_ERR_PEER_OWNER, error);
}

}  // namespace

int DRX_SplitAddressText(const char* text, std::string* host, u16* port) {
  if (!text) return 0;
  std::string all(text);
  size_t colon = all.rfind(':');
  if (colon == std::string::npos || colon + 1 >= all.size()) return 0;
  std::string name = all.substr(0, colon);
  if (name.size() >= 2 && name.front() == '[' && name.back() == ']') {
    name = name.substr(1, name.size() - 2);
  } else if (name.find(':') != std::string::npos) {
    return 0;
  }
  char* end = nullptr;
  unsigned long number = strtoul(all.c_str() + colon + 1, &end, 10);
  if (*end != '\0' || number > 0xFFFF || name.empty()) return 0;
  *host = name;
  *port = static_cast<u16>(number);
  return 1;
}

int DRX_IsLoopbackAddress(const char* text) {
  if (!text) return 0;
  std::string host(text);
  u16 port = 0;
  if (!DRX_SplitAddressText(text, &host, &port) && !host.empty() && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  Address address;
  if (!ParseAddress(host, &address)) return 0;
  if (address.family == AF_INET) return (ntohl(address.words[0]) >> 24) == 127 ? 1 : 0;
  in6_addr v6;
  memcpy(&v6, address.words, sizeof(v6));
  if (IN6_IS_ADDR_LOOPBACK(&v6)) return 1;
  return IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127 ? 1 : 0;
}

std::string DRX_PeerGroup(const char* peer, int hasIdentity, u32 uid) {
  if (DRX_IsLoopbackAddress(peer)) {
    return hasIdentity ? "local uid " + std::to_string(uid) : std::string("local, no identity");
  }
  std::string host(peer ? peer : "");
  u16 port = 0;
  if (!DRX_SplitAddressText(peer, &host, &port) && host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  Address address;
  if (!ParseAddress(host, &address)) return host;
  if (address.family == AF_INET) return host;
  in6_addr v6;
  memcpy(&v6, address.words, sizeof(v6));
  if (IN6_IS_ADDR_V4MAPPED(&v6)) {
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &v6.s6_addr[12], text, sizeof(text));
    return text;
  }
  memset(&v6.s6_addr[8], 0, 8);
  char text[INET6_ADDRSTRLEN] = {};
  inet_ntop(AF_INET6, &v6, text, sizeof(text));
  return std::string(text) + "/64";
}

int DRX_GetTcpPeerUid(const char* localAddr, const char* peerAddr, u32* uid, u32* error) {
  std::string localHost, peerHost;
  u16 localPort = 0, peerPort = 0;
  Address local, peer;
  if (!uid || !DRX_SplitAddressText(localAddr, &localHost, &localPort) ||
      !DRX_SplitAddressText(peerAddr, &peerHost, &peerPort) || !ParseAddress(localHost, &local) ||
      !ParseAddress(peerHost, &peer) || local.family != peer.family) {
    return Fail(DRX_ERR_INVALID_ARGUMENT, error);
  }
  // The peer's socket is the one whose source is the peer and whose destination is us. A
  // client that reached an IPv4 address through an IPv6 socket shows as mapped addresses.
  bool missing = false;
  if (QueryOwner(peer.family, peer, peerPort, local, localPort, uid, &missing, error)) return 1;
  if (!missing || peer.family != AF_INET) return 0;
  return QueryOwner(AF_INET6, MapToV6(peer), peerPort, MapToV6(local), localPort, uid, &missing, error);
}

int DRX_GetLocalSocketPeerUid(int fd, u32* uid, u32* error) {
  if (fd < 0 || uid == nullptr) return Fail(DRX_ERR_INVALID_ARGUMENT, error);
  ucred credentials{};
  socklen_t length = sizeof credentials;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) {
    return Fail(DRX_TranslateOsError(errno), error);
  }
  if (length != sizeof credentials || credentials.pid == 0) return Fail(DRX_ERR_PEER_OWNER, error);
  *uid = static_cast<u32>(credentials.uid);
  if (error) *error = DRX_ERR_NONE;
  return 1;
}
