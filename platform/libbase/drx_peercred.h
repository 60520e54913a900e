// Who is at the other end of a TCP connection: whether its address is this machine's
// loopback, and, for a peer on this machine, which account owns its socket (the kernel's
// socket diagnostics, NETLINK_SOCK_DIAG). Deciding what that identity may do is the caller's.
#pragma once

#include <string>

#include "libbase/drx_types.h"

// Splits "192.0.2.1:4000" or "[2001:db8::1]:4000" into address and port; 0 on another form.
int DRX_SplitAddressText(const char* text, std::string* host, u16* port);

// 1 when the address text ("host" or "host:port", as above) is a loopback address: any
// 127.x.y.z, ::1, or an IPv4 loopback address mapped into IPv6. 0 otherwise (also for a
// name or unreadable text: only a literal address counts).
int DRX_IsLoopbackAddress(const char* text);

// The owner (uid) of the local socket whose own address is `peerAddr` and whose other end is
// `localAddr` ("host:port" texts as above), i.e. the client's end of a connection this
// process accepted on `localAddr`. 1 on success; 0 with DRX_ERR_PEER_OWNER when no such
// socket exists on this machine, DRX_ERR_INVALID_ARGUMENT for unreadable texts, or the
// system's error when the query cannot be made.
int DRX_GetTcpPeerUid(const char* localAddr, const char* peerAddr, u32* uid, u32* error);
