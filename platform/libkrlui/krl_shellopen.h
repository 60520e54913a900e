// Opening paths with the desktop: a directory in the file manager, a document with the
// application the desktop associates with it, a network share as smb://host/share. Nothing
// that could run code is handed on: a file is opened only when its real path is a regular
// file without an execute bit that is not a ".desktop" launcher. Refusals show a box (through
// the UI services) and are reported; the desktop is reached through KRL_UiServices::OpenUrl.
#pragma once

#include <QString>
#include <QUrl>

#include "libbase/drx_types.h"

class QWidget;

// Where a path leads: 1 and the URL to open, or 0, the refusal text for the box and the error
// code (DRX_ERR_NOT_FOUND for a missing file, DRX_ERR_ACCESS_DENIED for one that is refused,
// DRX_ERR_INVALID_ARGUMENT for a text that is neither a local path nor a network name).
int KRL_ResolveShellTarget(const char* path, QUrl* url, QString* refusal, u32* error);

// Opens a directory (or a network share). 1 when the desktop took it; else 0 with *error
// (optional) after a box titled "Message" saying why.
int DRX_ShellExecute(const char* path, const char* parameters, u32* error, QWidget* parent = nullptr);
// Opens a file with its associated application; `directory` and `showMode` are accepted for
// the callers' sake and not used (the desktop starts the application). Same results.
int DRX_ShellExecuteEx(const char* file, const char* parameters, const char* directory, int showMode, u32* error,
                       QWidget* parent = nullptr);
