// Text reports built line by line and written to a file as a whole: what the logs' text,
// CSV and process log reports share. Not a report format of its own; each log says what
// its lines hold.
#pragma once

#include <functional>
#include <string>

#include "libbase/drx_types.h"

// Receives the lines of a report, one at a time without the line end; 0 stops the report.
using KRL_LineSink = std::function<int(const std::string&)>;
// Gives the lines of a report to the sink; 0 when a line could not be made or the sink refused.
using KRL_LineSource = std::function<int(const KRL_LineSink&)>;

// Gathers the lines `lines` gives, each ended by "\n", and writes them to fileName beside the
// target under a temporary name, renamed over it when complete: a failed save leaves an
// existing file as it was. 1 on success; 0 for an empty name, a source that fails or a file
// that cannot be written, the last two reported as "<where>: Cannot write report file
// (ERR:<code>) - <fileName>". *error (optional) receives the file layer's code of a file that
// cannot be written (0 otherwise).
int KRL_SaveReportLines(const char* fileName, const char* where, const KRL_LineSource& lines, u32* error = nullptr);
