// Who is at the other end of a connection: for TCP, whether its address is this machine's
// loopback, and, for a peer on this machine, which account owns its socket (the kernel's
// socket diagnostics, NETLINK_SOCK_DIAG); for a local (AF_UNIX) socket, the account of the
// process at the other end (SO_PEERCRED). Deciding what that identity may do is the caller's.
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
// process accepted on `localAddr`. Only an ESTABLISHED socket that still belongs to a process
// (a non-zero inode) counts: once its process has closed it, a socket reports uid 0 whoever
// made it, so a closed or closing end has no owner. Ask once, when the connection is
// accepted and before any byte of it is read. 1 on success; 0 with DRX_ERR_PEER_OWNER when no
// such socket exists on this machine, DRX_ERR_INVALID_ARGUMENT for unreadable texts, or the
// system's error when the query cannot be made.
int DRX_GetTcpPeerUid(const char* localAddr, const char* peerAddr, u32* uid, u32* error);

// The group a peer counts in for the limits before login and for login pacing: its IPv4
// address, the first 64 bits of its IPv6 address ("2001:db8:1:2::/64"), or for a loopback
// peer (every user of this machine can send from all of 127.0.0.0/8) its local identity:
// "local uid 1000", or "local, no identity" when none was found. `peer` is an address text
// with or without its port.
std::string DRX_PeerGroup(const char* peer, int hasIdentity, u32 uid);

// The account (uid) of the process at the other end of a connected local (AF_UNIX) stream
// socket `fd`, as the kernel recorded it when that end connected (or, for the listening end,
// when it began to listen): never what the peer says. 1 on success; 0 with the platform error
// code in *error (optional) when `fd` is no such socket or the kernel cannot say.
int DRX_GetLocalSocketPeerUid(int fd, u32* uid, u32* error = nullptr);
