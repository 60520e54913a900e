// DRX_TestConnect: tries a TCP connection to every address a host name resolves to and
// records what happened to each, for the utility's connection test. It only connects and
// closes; it sends nothing. Not a transport (the command protocol has its own).
#pragma once

#include "libbase/drx_configobj.h"
#include "libbase/drx_types.h"

// Address families of the test.
inline constexpr u32 DRX_CONNECT_FAMILY_ANY = 0;
inline constexpr u32 DRX_CONNECT_FAMILY_IPV4 = 1;
inline constexpr u32 DRX_CONNECT_FAMILY_IPV6 = 2;

// Resolves host for the family (0 any, 1 IPv4, 2 IPv6) and connects to port on each address
// in the resolver's order: non-blocking, giving up on one address after connectTimeoutMs
// (0: 1000), waiting delayMs between two attempts (0 or less: none), and stopping after the
// first success when stopAtFirst is not 0. Each attempt adds one child record to results,
// named by the address and port ("127.0.0.1:80", "[::1]:80"), with the text fields "Host",
// "Address", "Family" ("IPv4"/"IPv6"), "Status" ("Connected", "Refused", "Timed out",
// "Failed"), "Connect Time" ("<n> ms") and, after a failure, "Error".
// 1 when the test ran (whatever each attempt gave); 0 with *error set when an argument is
// invalid (empty host, port 0, unknown family: DRX_ERR_INVALID_ARGUMENT) or the name cannot
// be resolved (DRX_ERR_NOT_FOUND, reported with the resolver's reason).
int DRX_TestConnect(const char* host, u16 port, u32 family, u32 stopAtFirst, int delayMs, u32 connectTimeoutMs,
                    DRX_ConfigObj* results, u32* error);
