// DRX_SystemLog: one message to the system log (syslog), the counterpart of the event log
// the server's error notifications were written to. Texts are made safe for one log line.
// Also what a service needs to know about the journal: whether its standard error is the
// journal's stream, and the priority of a report level.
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

// The syslog priority of a report level, as the system log and the journal read it: 5 LOG_ERR
// (3), 4 LOG_WARNING (4), 3 LOG_INFO (6), 2 LOG_DEBUG (7), others LOG_NOTICE (5).
int DRX_GetLogPriority(u32 level);

// 1 when JOURNAL_STREAM ("<device>:<inode>", set by systemd for a service whose output goes
// to the journal) names this process's standard error, so that a line written there with a
// "<priority>" prefix reaches the journal at that priority; 0 otherwise (not set, not
// decimal, or standard error was redirected elsewhere since).
int DRX_IsStderrJournal();
