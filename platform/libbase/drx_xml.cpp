// DRX_XmlElement, DRX_XmlFile and DRX_XmlParser on pugixml. The parser never expands
// entities other than XML's own five and character references (pugixml does not), keeps a
// value that is only blanks, and does not rewrite line breaks inside values, so a value
// written through pugixml comes back byte for byte.
#include "libbase/drx_xml.h"

#include <pugixml.hpp>

#include <cstring>
#include <new>

#include "libbase/drx_errors.h"
#include "libbase/drx_file.h"
#include "libbase/drx_text.h"

// ---- DRX_XmlElement ----

int DRX_XmlElement::SetName(const char* name) {
  name_.assign(name != nullptr ? name : "");
  return 1;
}

int DRX_XmlElement::SetValue(const char* value) {
  value_.assign(value != nullptr ? value : "");
  return 1;
}

const char* DRX_XmlElement::GetProperty(const char* name) {
  DRX_Field* field = nullptr;
  if (name == nullptr || !properties_.GetFieldByName(name, &field) || field->IsRecord()) return nullptr;
  return field->GetValue() != nullptr ? field->GetValue() : "";
}

int DRX_XmlElement::GetElement(const char* name, DRX_XmlElement** out) const {
  if (name == nullptr || out == nullptr) return 0;
  for (Item* item = GetHead(); item != nullptr; item = item->GetNext()) {
    if (std::strcmp(item->GetData()->GetName(), name) == 0) {
      *out = item->GetData();
      return 1;
    }
  }
  return 0;
}

pugi::xml_node DRX_XmlElement::GetNode() const { return pugi::xml_node(node_); }

// ---- DRX_XmlFile ----

DRX_XmlFile::DRX_XmlFile() = default;

DRX_XmlFile::~DRX_XmlFile() {
  // The elements point into the document: drop them first.
  Clear();
}

int DRX_XmlFile::GetRoot(DRX_XmlElement** out) const { return GetHeadItem(out); }

void DRX_XmlFile::Reset() {
  Clear();
  document_.reset();
}

// ---- DRX_XmlParser ----

namespace {

struct BuildState {
  bool upper_names = false;
  bool upper_properties = false;
  u32 elements = 0;
  std::string error;
};

// The element's own character data, in document order.
std::string OwnText(const pugi::xml_node& node) {
  std::string text;
  for (pugi::xml_node child : node.children()) {
    if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata) text += child.value();
  }
  return text;
}

// Adds the child elements of `node` to `into`, depth first; 0 when a limit is passed or
// memory runs out.
int BuildChildren(const pugi::xml_node& node, DRX_XmlElement* into, u32 depth, BuildState* state) {
  for (pugi::xml_node child : node.children()) {
    if (child.type() != pugi::node_element) continue;
    if (depth >= DRX_XML_MAX_DEPTH) {
      state->error = "elements nested deeper than " + std::to_string(DRX_XML_MAX_DEPTH) + " levels";
      return 0;
    }
    if (++state->elements > DRX_XML_MAX_ELEMENTS) {
      state->error = "more than " + std::to_string(DRX_XML_MAX_ELEMENTS) + " elements";
      return 0;
    }
    DRX_XmlElement* element = new (std::nothrow) DRX_XmlElement();
    if (element == nullptr || !into->AddItemToTail(element)) {
      delete element;
      state->error = "out of memory";
      return 0;
    }
    const std::string name = state->upper_names ? DRX_StrToUpper(child.name()) : std::string(child.name());
    element->SetName(name.c_str());
    element->SetValue(OwnText(child).c_str());
    element->SetNode(child.internal_object());
    for (pugi::xml_attribute attribute : child.attributes()) {
      const std::string attributeName =
          state->upper_properties ? DRX_StrToUpper(attribute.name()) : std::string(attribute.name());
      if (!element->GetProperties()->AddField(attributeName.c_str(), attribute.value())) {
        state->error = "out of memory";
        return 0;
      }
    }
    if (!BuildChildren(child, element, depth + 1, state)) return 0;
  }
  return 1;
}

}  // namespace

DRX_XmlParser::DRX_XmlParser(int upperNames, int upperProperties)
    : upper_names_(upperNames != 0), upper_properties_(upperProperties != 0) {}

int DRX_XmlParser::Fail(u32 code, std::string text, u32* error) {
  error_text_ = std::move(text);
  if (error != nullptr) *error = code;
  return 0;
}

int DRX_XmlParser::LoadXmlFile(const char* path, DRX_XmlFile* file, u32* error) {
  if (path == nullptr || file == nullptr) return Fail(DRX_ERR_INVALID_ARGUMENT, "no file given", error);
  DRX_File input;
  u32 code = 0;
  u64 size = 0;
  if (!input.Open(path, DRX_FILE_MODE_READ, &code) || !input.GetFileSize(&size, &code)) {
    return Fail(code, "cannot read the file: " + DRX_GetErrorText(code), error);
  }
  if (size > DRX_XML_MAX_FILE_SIZE) {
    return Fail(DRX_ERR_RECORD_TOO_LARGE, "the file is larger than " + std::to_string(DRX_XML_MAX_FILE_SIZE) + " bytes",
                error);
  }
  std::string text(static_cast<size_t>(size), '\0');
  u32 done = 0;
  if (size > 0 && (!input.Read(text.data(), static_cast<u32>(size), &done, &code) || done != size)) {
    return Fail(code != 0 ? code : DRX_ERR_IO, "cannot read the file: " + DRX_GetErrorText(code != 0 ? code : DRX_ERR_IO),
                error);
  }
  return LoadXmlString(text, file, error);
}

int DRX_XmlParser::LoadXmlString(std::string_view text, DRX_XmlFile* file, u32* error) {
  if (file == nullptr) return Fail(DRX_ERR_INVALID_ARGUMENT, "no document given", error);
  file->Reset();
  if (text.size() > DRX_XML_MAX_FILE_SIZE) {
    return Fail(DRX_ERR_RECORD_TOO_LARGE, "the document is larger than " + std::to_string(DRX_XML_MAX_FILE_SIZE) +
                                              " bytes", error);
  }
  auto document = std::unique_ptr<pugi::xml_document>(new (std::nothrow) pugi::xml_document());
  if (!document) return Fail(DRX_ERR_NO_OBJECT, "out of memory", error);
  // Line breaks inside values stay as written (no parse_eol); a value of blanks only is kept.
  const unsigned options = (pugi::parse_default & ~pugi::parse_eol) | pugi::parse_ws_pcdata_single;
  pugi::xml_parse_result result = document->load_buffer(text.data(), text.size(), options, pugi::encoding_auto);
  // A document without any element is well-formed as far as it goes: the file has no root
  // (GetRoot fails), which callers tell apart from a file that is no XML at all.
  if (!result && result.status != pugi::status_no_document_element) {
    return Fail(DRX_ERR_RECORD_FORMAT,
                std::string(result.description()) + " at offset " + std::to_string(result.offset), error);
  }
  BuildState state;
  state.upper_names = upper_names_;
  state.upper_properties = upper_properties_;
  file->document_ = std::move(document);
  if (!BuildChildren(*file->document_, file, 0, &state)) {
    file->Reset();
    return Fail(DRX_ERR_RECORD_FORMAT, state.error, error);
  }
  error_text_.clear();
  if (error != nullptr) *error = 0;
  return 1;
}
