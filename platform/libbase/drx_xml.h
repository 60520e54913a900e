// Reading XML documents: DRX_XmlParser loads a file with pugixml into a DRX_XmlFile, a tree
// of DRX_XmlElement (name, text value, attributes as a record, child elements in order).
// Writing goes through DRX_XmlExporter (libkrl/krl_xml.h), which sets every value through
// pugixml's API so that it is always escaped.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "libbase/drx_configobj.h"
#include "libbase/drx_list.h"

namespace pugi {
class xml_document;
class xml_node;
struct xml_node_struct;
}  // namespace pugi

// Limits of a document the parser accepts; larger or deeper documents are refused.
inline constexpr u64 DRX_XML_MAX_FILE_SIZE = 16ull << 20;
inline constexpr u32 DRX_XML_MAX_DEPTH = 256;
inline constexpr u32 DRX_XML_MAX_ELEMENTS = 100000;

// One element: its name, its text (the element's own character data, CDATA included, in
// document order; the text of child elements is not part of it), its attributes as the
// fields of a record (name = attribute name, value = attribute value) and its child
// elements, which the element owns. Not copyable.
class DRX_XmlElement : public DRX_List<DRX_XmlElement*> {
 public:
  DRX_XmlElement() = default;
  ~DRX_XmlElement() override { Clear(); }

  const char* GetName() const { return name_.c_str(); }
  // Null or empty leaves the name empty. 1.
  int SetName(const char* name);
  const char* GetValue() const { return value_.c_str(); }
  // Null or empty leaves the value empty. 1.
  int SetValue(const char* value);
  // The attributes (field name = attribute name).
  DRX_ConfigObj* GetProperties() { return &properties_; }
  // The value of an attribute; null when the element has none of that name.
  const char* GetProperty(const char* name);

  // The first direct child element whose name is exactly `name`; 0 (out untouched) when
  // there is none.
  int GetElement(const char* name, DRX_XmlElement** out) const;
  // The pugixml node the element was read from, valid while its DRX_XmlFile lives (an
  // empty node for elements built by hand). Lets readers of nested parts, such as rule
  // lists, work on the original document, with names as written.
  pugi::xml_node GetNode() const;
  void SetNode(pugi::xml_node_struct* node) { node_ = node; }

 protected:
  void DestroyItemData(DRX_XmlElement*& element) override { DRX_Destroy(element); }

 private:
  std::string name_;
  std::string value_;
  DRX_ConfigObj properties_{"Properties"};
  pugi::xml_node_struct* node_ = nullptr;  // owned by the document of the DRX_XmlFile
};

// A loaded document: its children are the top-level elements (one, the root, in a
// well-formed document). Owns the pugixml document the elements refer to.
class DRX_XmlFile : public DRX_XmlElement {
 public:
  DRX_XmlFile();
  ~DRX_XmlFile() override;

  // The root element; 0 when the document has none.
  int GetRoot(DRX_XmlElement** out) const;
  // Drops the elements and the document.
  void Reset();
  pugi::xml_document* GetDocument() const { return document_.get(); }

 private:
  friend class DRX_XmlParser;
  std::unique_ptr<pugi::xml_document> document_;
};

class DRX_XmlParser : public DRX_Object {
 public:
  // upperNames: element names are delivered in capitals (ASCII); upperProperties: attribute
  // names likewise. Values are never changed. The command reader uses (1, 1).
  DRX_XmlParser(int upperNames = 0, int upperProperties = 0);
  ~DRX_XmlParser() override = default;

  // Loads a file (a regular file of at most DRX_XML_MAX_FILE_SIZE bytes) into `file`,
  // replacing what it held. 0 on failure with *error (optional): the operating system's
  // code when the file cannot be read, DRX_ERR_RECORD_TOO_LARGE for a file over the limit,
  // DRX_ERR_RECORD_FORMAT for a document that is not well-formed or passes a limit;
  // GetErrorText() then says why. A document without any element (empty, or only a
  // declaration and comments) loads with no root. No report is made: callers report in
  // their own words.
  int LoadXmlFile(const char* path, DRX_XmlFile* file, u32* error);
  // The same for a document held in memory.
  int LoadXmlString(std::string_view text, DRX_XmlFile* file, u32* error);
  // Why the last load failed ("" after a success).
  const char* GetErrorText() const { return error_text_.c_str(); }

 private:
  int Fail(u32 code, std::string text, u32* error);

  bool upper_names_;
  bool upper_properties_;
  std::string error_text_;
};
