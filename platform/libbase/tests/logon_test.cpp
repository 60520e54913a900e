// Tests of the account logon check (PAM), the administrators' rule, loopback addresses and
// the owner lookup of a local TCP connection.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "libbase/drx_errors.h"
#include "libbase/drx_logon.h"
#include "libbase/drx_peercred.h"
#include "libbase/testing/account_test_util.h"
#include "libbase/testing/net_test_util.h"

namespace {

TEST(PeerAddress, LoopbackIsAnyLiteral127OrIpv6One) {
  const struct {
    const char* text;
    int loopback;
  } cases[] = {
      {"127.0.0.1:9121", 1}, {"127.45.3.9:1", 1},   {"127.0.0.1", 1},        {"[::1]:9121", 1},
      {"::1", 1},            {"[::ffff:127.0.0.2]:80", 1}, {"10.0.0.1:9121", 0}, {"128.0.0.1:9121", 0},
      {"[::2]:9121", 0},     {"[::ffff:10.0.0.1]:5", 0},   {"localhost:9121", 0}, {"", 0},
      {"1.2.3:4", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(c.loopback, DRX_IsLoopbackAddress(c.text)) << c.text;
  // Null gets the same answer as the empty text in the table.
  EXPECT_EQ(0, DRX_IsLoopbackAddress(nullptr));
}

// The brackets around an IPv6 host are dropped from the result, and 65535 is the highest port a
// u16 can hold.
TEST(PeerAddress, SplitsHostAndPortAndRefusesOtherForms) {
  std::string host;
  u16 port = 0;
  ASSERT_TRUE(DRX_SplitAddressText("[2001:db8::1]:4000", &host, &port));
  EXPECT_EQ("2001:db8::1", host);
  EXPECT_EQ(4000, port);
  ASSERT_TRUE(DRX_SplitAddressText("192.0.2.1:65535", &host, &port));
  EXPECT_EQ("192.0.2.1", host);
  // An IPv6 address with a port needs brackets: in "2001:db8::1:80" the 80 could as well be the
  // last group of the address. The other entries lack a port or a host, overflow the port by one
  // (65536), or have a letter after the digits.
  for (const char* bad : {"192.0.2.1", "2001:db8::1:80", "192.0.2.1:65536", "192.0.2.1:", ":80", "a:8x"}) {
    EXPECT_FALSE(DRX_SplitAddressText(bad, &host, &port)) << bad;
  }
}

// Gives one end of a connected IPv4 socket as "address:port", the form the owner lookup takes: the
// remote end when peer is true, otherwise the socket's own. The port is stored in network byte
// order, hence ntohs.
std::string AddressOf(int fd, bool peer) {
  sockaddr_in address{};
  socklen_t size = sizeof(address);
  if (peer) {
    getpeername(fd, reinterpret_cast<sockaddr*>(&address), &size);
  } else {
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  }
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &address.sin_addr, text, sizeof(text));
  return std::string(text) + ":" + std::to_string(ntohs(address.sin_port));
}

TEST(PeerOwner, FindsTheOwnerOfTheOtherEndOfALocalConnection) {
  drx_test::LoopbackPort listener(true);
  ASSERT_NE(0, listener.port());
  int client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(listener.port());
  // The kernel completes the connection once it is queued on the listening socket, so the test
  // itself needs no accept.
  ASSERT_EQ(0, connect(client, reinterpret_cast<sockaddr*>(&address), sizeof(address)));
  // What the accepting side sees: its own address and the client's.
  const std::string serverSide = AddressOf(client, true), clientSide = AddressOf(client, false);

  // The starting uid is an arbitrary non-zero value, so a lookup that succeeds without writing uid
  // does not pass for root's 0.
  u32 uid = 12345, error = 0;
  ASSERT_TRUE(DRX_GetTcpPeerUid(serverSide.c_str(), clientSide.c_str(), &uid, &error)) << DRX_GetErrorText(error);
  EXPECT_EQ(geteuid(), uid);

  // No socket has this pair (the ends swapped would be the server's; a port nobody uses).
  EXPECT_FALSE(DRX_GetTcpPeerUid(serverSide.c_str(), "127.0.0.1:1", &uid, &error));
  EXPECT_EQ(DRX_ERR_PEER_OWNER, error);
  // Text that does not parse as an address is reported differently from a well-formed pair that
  // matches no socket.
  EXPECT_FALSE(DRX_GetTcpPeerUid("no address", clientSide.c_str(), &uid, &error));
  EXPECT_EQ(DRX_ERR_INVALID_ARGUMENT, error);

  // Once its process has closed it, the client's end lingers as an orphan that the kernel
  // shows as uid 0: it has no owner any more, whoever made it.
  close(client);
  // The same pair succeeded above; only the close has changed the outcome. Accepting the orphan's
  // uid 0 would make the peer look like root.
  EXPECT_FALSE(DRX_GetTcpPeerUid(serverSide.c_str(), clientSide.c_str(), &uid, &error));
  EXPECT_EQ(DRX_ERR_PEER_OWNER, error);
}

// IPv6 peers share a group when their first 64 bits match, so both 2001:db8:1:2 rows give one /64.
// The uid is used only for an identified loopback peer: uid 0 with identified set is "local uid
// 0", while the last row's 0 means nothing.
TEST(PeerAddress, GroupIsTheIpv4AddressTheIpv6PrefixOrTheLocalUser) {
  const struct {
    const char* peer;
    int identified;
    u32 uid;
    const char* group;
  } cases[] = {
      {"192.0.2.7:4000", 0, 0, "192.0.2.7"},
      {"192.0.2.7", 1, 5, "192.0.2.7"},  // an identity counts on loopback only
      {"[2001:db8:1:2:3:4:5:6]:80", 0, 0, "2001:db8:1:2::/64"},
      {"2001:db8:1:2:ffff::1", 0, 0, "2001:db8:1:2::/64"},
      {"[::ffff:192.0.2.9]:5", 0, 0, "192.0.2.9"},
      {"127.0.0.1:9121", 1, 1000, "local uid 1000"},
      {"127.8.9.10:1", 1, 1000, "local uid 1000"},  // any loopback source address
      {"[::1]:9121", 1, 0, "local uid 0"},
      {"127.0.0.1:9121", 0, 0, "local, no identity"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.group, DRX_PeerGroup(c.peer, c.identified, c.uid)) << c.peer;
}

TEST(Logon, RefusesBadArgumentsWithoutAskingTheSystem) {
  u32 error = 0;
  EXPECT_FALSE(DRX_LogonUser(nullptr, "x", 0, &error));
  EXPECT_EQ(DRX_ERR_INVALID_ARGUMENT, error);
  EXPECT_FALSE(DRX_LogonUser("", "x", 0, &error));
  EXPECT_FALSE(DRX_LogonUser("root", nullptr, 0, &error));
  // Name and password are well formed here, so the third argument alone causes the refusal.
  EXPECT_FALSE(DRX_LogonUser("root", "x", 1, &error));
  EXPECT_EQ(DRX_ERR_INVALID_ARGUMENT, error);
}

TEST(Logon, ChecksPasswordsAndAdministratorsOfThisMachine) {
  drx_test::TestAccount plain, admin(true);
  if (!plain.Ready() || !admin.Ready()) GTEST_SKIP() << "needs root to make throw-away accounts";

  u32 error = 0;
  EXPECT_TRUE(DRX_LogonUser(plain.Name().c_str(), plain.Password().c_str(), 0, &error)) << DRX_GetErrorText(error);
  // The password is valid, but for the other account: it must belong to the name given.
  EXPECT_FALSE(DRX_LogonUser(plain.Name().c_str(), admin.Password().c_str(), 0, &error));
  EXPECT_EQ(DRX_ERR_LOGON_FAILED, error);
  EXPECT_FALSE(DRX_LogonUser(plain.Name().c_str(), "", 0, &error));
  // An unknown name yields the same error as a wrong password, so the caller cannot tell from it
  // which accounts exist.
  EXPECT_FALSE(DRX_LogonUser("cv-no-such-user", plain.Password().c_str(), 0, &error));
  EXPECT_EQ(DRX_ERR_LOGON_FAILED, error);

  EXPECT_TRUE(DRX_IsAdminUser("root"));
  EXPECT_TRUE(DRX_IsAdminUser(admin.Name().c_str()));
  EXPECT_FALSE(DRX_IsAdminUser(plain.Name().c_str()));
  EXPECT_FALSE(DRX_IsAdminUser("cv-no-such-user"));
  u32 uid = 0;
  EXPECT_TRUE(DRX_GetUserIdByName(plain.Name().c_str(), &uid));
  EXPECT_NE(0u, uid);
  EXPECT_FALSE(DRX_GetUserIdByName("cv-no-such-user", &uid));
}

}  // namespace
