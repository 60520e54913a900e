// Why a server refused a request, read from its message log: the replies carry no reason
// text ("ERR" alone), while the server reports every refusal with its reason. A client marks
// the log before the request and, after a refusal, takes the warnings and errors reported
// since the mark. Used by the utility's server words and the desktop clients.
#pragma once

#include <string>
#include <vector>

#include "libbase/drx_types.h"

class DRX_CorvantileInterface;

// The id of the last message of the server's log (DRX_INVALID_ID when the log cannot be
// read: then no reason is found later).
u32 DRX_MarkServerLog(DRX_CorvantileInterface* client);

// The warnings and errors the server reported after `mark`, oldest first, each without the
// "Class::Method: " its report begins with. Reports of other clients in that moment may be
// among them. Empty when the mark is DRX_INVALID_ID or the log cannot be read.
std::vector<std::string> DRX_GetServerReasons(DRX_CorvantileInterface* client, u32 mark);
