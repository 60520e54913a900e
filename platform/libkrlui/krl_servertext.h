// Texts that come from a server or from the files it syncs (command names, file names, status
// texts, messages) as the desktop programs show them. Such a text is anyone's who may name a
// command or create a file, so it is shown through the platform's printable rule: controls
// that could change what the reader sees (C0 and C1 controls, bidirectional controls) show as
// "?" and malformed UTF-8 as U+FFFD. (Defined with the shared widgets, krl_widgets.cpp.)
#pragma once

#include <QString>

#include <string_view>

// A name (command, file, path): one line, every control shown as "?".
QString KRL_ServerText(std::string_view text);
// A text of several lines (a status cell, a message): each line as a name, the line ends kept.
QString KRL_ServerLines(std::string_view text);
