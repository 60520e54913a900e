// Why a server refused a request: the reason its reply "ERR" carries (a permission refusal),
// and what its message log says. The server reports a refusal with its reason, but a
// connection's first refusal only, and most refusals travel without a reason. A client marks
// the log before the request and, after a refusal, takes the reply's reason and the warnings
// and errors reported since the mark. Used by the utility's server words and the desktop
// clients.
#pragma once

#include <string>
#include <vector>

#include "libbase/drx_types.h"

class DRX_CorvantileInterface;

// The id of the last message of the server's log (DRX_INVALID_ID when the log cannot be
// read: then no reason is found later).
u32 DRX_MarkServerLog(DRX_CorvantileInterface* client);

// Called right after the refused request: the reason its reply carried (when it did), then
// the warnings and errors the server reported after `mark`, oldest first, each without the
// "Class::Method: " its report begins with (a report of the reply's reason is not repeated).
// Reports of other clients in that moment may be among them. The log's part is empty when
// the mark is DRX_INVALID_ID or the log cannot be read.
std::vector<std::string> DRX_GetServerReasons(DRX_CorvantileInterface* client, u32 mark);
