// The product's XML documents (sync command files): DRX_XmlExporter builds a document on
// pugixml and saves it atomically; DRX_XmlImporter reads typed values, log and e-mail
// options and excluded directories out of a DRX_XmlElement tree (libbase/drx_xml.h).
// Every text goes into the document through pugixml's API, so every value is escaped.
#pragma once

#include <pugixml.hpp>

#include <string>
#include <string_view>

#include "libbase/drx_configobj.h"
#include "libbase/drx_xml.h"

class DRX_EmailOptions;
class DRX_LogOptions;
class KRL_Config;

// Builds one document element by element. The exporter keeps a current element: Open
// makes a new child of it current, Close goes back to its parent, Add appends a child
// holding a text. A failed step (no memory) is remembered and makes SaveFile fail.
class DRX_XmlExporter : public DRX_Object {
 public:
  // The product configuration (not owned; may be null) names the program in the
  // document's comment.
  explicit DRX_XmlExporter(KRL_Config* product);
  ~DRX_XmlExporter() override;

  // Appends an element to the current one (the document itself at first) and makes it
  // current; an empty node on failure.
  pugi::xml_node OpenElement(const char* name);
  // Makes the parent of the current element current; 0 at the document level.
  int CloseElement();
  // Appends an element holding `value` (null or empty: no text) to the current one.
  pugi::xml_node AddElement(const char* name, std::string_view value);
  pugi::xml_node AddElement(const char* name, const char* value);
  pugi::xml_node AddElement(const char* name, u64 value);
  // Sets an attribute of `element`; 0 on failure.
  int SetAttribute(pugi::xml_node element, const char* name, std::string_view value);
  int SetAttribute(pugi::xml_node element, const char* name, u64 value);
  pugi::xml_node GetCurrent() const { return current_; }
  // Marks the document as failed (a part written by someone else failed).
  void SetFailed() { failed_ = true; }
  int IsFailed() const { return failed_ ? 1 : 0; }

  // <name mode="2" format="1" history="30">directory</name>
  int AddLogData(const char* name, const char* directory, const DRX_LogOptions* options);
  // <name format="0" flags="3">subject</name>
  int AddEmailOptions(const char* name, const DRX_EmailOptions* options);
  // <exclude><dir>pattern</dir>...</exclude>, one dir per field name of the record.
  int AddExcludeDirs(DRX_ConfigObj* record);

  // The document as text: an XML declaration (UTF-8), the comment, the elements indented
  // by two blanks per level.
  std::string SaveString() const;
  // Writes SaveString() to `path` atomically (a new file renamed over the old one); 0 with
  // *error (optional) when the file cannot be written or a step failed before.
  int SaveFile(const char* path, u32* error);

 private:
  pugi::xml_document document_;
  pugi::xml_node current_;
  bool failed_ = false;
};

// Typed reads out of a parsed document. Element and attribute names are compared with ASCII
// case ignored (the command reader's parser delivers them in capitals). Getters with a default give the default for an absent element and return 1;
// a present value that cannot be converted is reported (level 5, naming the element and
// the value) and gives 0 with the output untouched. Getters without default give 0 for an
// absent element without a report.
class DRX_XmlImporter : public DRX_Object {
 public:
  DRX_XmlImporter() = default;
  ~DRX_XmlImporter() override = default;

  // Texts: at most maxBytes bytes (longer values are refused with a report).
  int GetStringValue(DRX_XmlElement* parent, const char* name, std::string* out, const char* def, u32 maxBytes);
  int GetStringValue(DRX_XmlElement* element, std::string* out, u32 maxBytes);
  int GetStringProperty(DRX_XmlElement* element, const char* name, std::string* out, u32 maxBytes);
  // yes/no (also true/false, 1/0; case ignored) into 1/0.
  int GetBoolValue(DRX_XmlElement* parent, const char* name, int* out, int def);
  int GetBoolValue(DRX_XmlElement* element, int* out, int def);
  int GetBoolProperty(DRX_XmlElement* element, const char* name, int* out, int def);
  // Decimal numbers (blanks around them allowed).
  int GetNumValue(DRX_XmlElement* parent, const char* name, u32* out, u32 def);
  int GetNumProperty(DRX_XmlElement* element, const char* name, u32* out, u32 def);

  // The first direct child element of that name; null when none.
  static DRX_XmlElement* FindElement(DRX_XmlElement* parent, const char* name);
  // The value of an attribute of that name; null when none.
  static const char* FindProperty(DRX_XmlElement* element, const char* name);

  // Reads what AddLogData wrote: the directory (at most 4095 bytes) and the options whose
  // attributes are present (mode 0 to 3).
  int GetLogData(DRX_XmlElement* element, std::string* directory, DRX_LogOptions* options);
  // Reads what AddEmailOptions wrote; a format the options do not support is refused.
  int GetEmailOptions(DRX_XmlElement* element, DRX_EmailOptions* options);
  // Replaces the fields of the record by the "dir" children of what AddExcludeDirs wrote;
  // an empty pattern or one of 4096 bytes or more fails (report).
  int GetExcludes(DRX_XmlElement* element, DRX_ConfigObj* record);

  // A value as reports show it: at most 64 bytes, control bytes as "?".
  static std::string Shown(std::string_view text);
  // 1 for yes/true/1, 0 for no/false/0 (case ignored); -1 for anything else.
  static int ParseBool(std::string_view text);
  // A decimal number with optional blanks around it; 0 when it is not one.
  static int ParseNumber(std::string_view text, u32* value);
};
