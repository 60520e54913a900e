// The XML document of one sync command (export and import, docs/command-xml.md). The
// entry points are DRX_SyncCommand::ExportXml/ImportXml and the pair's ExportXml/ImportXml;
// this header adds what tools and tests need beside them.
#pragma once

#include "libbase/drx_types.h"

class DRX_SyncCommand;
class DRX_XmlExporter;

// The copy word written when a command has no copy flag at all (an empty copy element is
// refused as "Copy flags value is missing"); the reader takes it as no flag.
inline constexpr const char* DRX_XML_COPY_NONE = "NONE";

// Writes the document of `command` into `exporter` (the elements ExportXml saves). 0 when a
// pair, the rules or the exporter failed; the exporter then refuses to save.
int DRX_WriteCommandXml(DRX_SyncCommand* command, DRX_XmlExporter* exporter);
