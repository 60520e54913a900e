// Why a server refused a request. The server's reply "ERR" carries the reason of the refusal
// (a permission, or what its command service refused with); a client then shows that reason
// alone. Only a reply without one (a server that does not send it) falls back to the server's
// message log: a client marks the log before the request and, after the refusal, takes the
// warnings and errors reported since the mark. Used by the utility's server words and the
// desktop clients.
#pragma once

#include <string>
#include <vector>

#include "libbase/drx_types.h"

class DRX_CorvantileInterface;

// The id of the last message of the server's log (DRX_INVALID_ID when the log cannot be
// read: then no reason is found later).
u32 DRX_MarkServerLog(DRX_CorvantileInterface* client);

// Called right after the refused request: the reasons its reply carried (one a line), alone;
// without any, the warnings and errors the server reported after `mark`, oldest first, each
// without the "Class::Method: " its report begins with (reports of other clients in that
// moment may be among them). Empty when neither says anything (no reason, and a mark of DRX_INVALID_ID or
// a log that cannot be read).
std::vector<std::string> DRX_GetServerReasons(DRX_CorvantileInterface* client, u32 mark);
