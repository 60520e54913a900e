// DRX_SystemLog: one message to the system log (syslog), the counterpart of the event log
// the server's error notifications were written to. Texts are made safe for one log line.
#pragma once

#include <string>

#include "libbase/drx_types.h"

// Writes `message` to syslog (facility LOG_DAEMON) under the identity `source` (the product
// name), as "[<eventId>] <message>". Report levels map to priorities: 5 LOG_ERR, 4
// LOG_WARNING, 3 LOG_INFO, 2 LOG_DEBUG, others LOG_NOTICE. Control characters in the
// message are shown as "?" (the reports' printable rule), so a text cannot forge further
// log lines.
// 1 once handed to syslog; 0 for a null message.
int DRX_SystemLog(const char* source, u32 eventId, u32 level, const char* message);

// The line DRX_SystemLog writes for an event id and a message.
std::string DRX_BuildSystemLogText(u32 eventId, const char* message);
