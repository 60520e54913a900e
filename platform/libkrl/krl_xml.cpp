// DRX_XmlExporter and DRX_XmlImporter: the typed writing and reading of the product's XML
// documents on pugixml, including the layouts of log options, e-mail options and excluded
// directories (docs/command-xml.md).
#include "libkrl/krl_xml.h"

#include <strings.h>

#include <cstring>

#include "libbase/drx_errors.h"
#include "libbase/drx_record_file.h"
#include "libbase/drx_report.h"
#include "libbase/drx_text.h"
#include "libkrl/krl_config.h"
#include "libkrl/krl_logoptions.h"

namespace {

// Collects pugixml's output in a string.
class StringWriter : public pugi::xml_writer {
 public:
  explicit StringWriter(std::string* out) : out_(out) {}
  // pugixml may deliver one document in several chunks, so each call appends to what is already
  // there and must not replace it.
  void write(const void* data, size_t size) override { out_->append(static_cast<const char*>(data), size); }

 private:
  // Not owned: the string belongs to the caller and has to outlive the writer.
  std::string* out_;
};

// A comment may not hold "--" nor end in "-".
std::string CommentText(std::string text) {
  // The second dash of a pair becomes a blank before the next pair is looked at, so longer runs
  // are broken up too: "a--b" becomes "a- b", and "a---" becomes "a- -".
  for (size_t i = 0; i + 1 < text.size(); ++i) {
    if (text[i] == '-' && text[i + 1] == '-') text[i + 1] = ' ';
  }
  if (!text.empty() && text.back() == '-') text += ' ';
  return " " + text + " ";
}

// Returns a view into the caller's text, not a copy, so the result is valid just as long as that
// text.
std::string_view Trim(std::string_view text) {
  const char* blanks = " \t\r\n";
  const size_t first = text.find_first_not_of(blanks);
  // A text of blanks alone has to leave here, because substr with npos as its start throws.
  if (first == std::string_view::npos) return {};
  // Both positions are inclusive, hence the + 1: for "  30 " first is 2 and the last is 3, giving
  // a length of 2 and the text "30".
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

}  // namespace

// ---- DRX_XmlExporter ----

DRX_XmlExporter::DRX_XmlExporter(KRL_Config* product) {
  // The declaration is a node of the document itself. pugixml then writes this one on saving and
  // does not add its own.
  pugi::xml_node declaration = document_.append_child(pugi::node_declaration);
  declaration.append_attribute("version") = "1.0";
  declaration.append_attribute("encoding") = "UTF-8";
  if (product != nullptr) {
    std::string comment = std::string(product->GetProductName()) + " v" + KRL_PRODUCT_VERSION;
    document_.append_child(pugi::node_comment).set_value(CommentText(comment).c_str());
  }
  // A node is a light handle, so this points at the document and copies no content. Top-level
  // elements are appended here until OpenElement moves the handle.
  current_ = document_;
  if (!declaration) failed_ = true;
}

DRX_XmlExporter::~DRX_XmlExporter() = default;

// On failure the current element stays where it was, so a caller must not pair a failed open with
// CloseElement, which would close the enclosing element instead.
pugi::xml_node DRX_XmlExporter::OpenElement(const char* name) {
  pugi::xml_node element = current_.append_child(name);
  if (!element) {
    failed_ = true;
    return element;
  }
  current_ = element;
  return element;
}

int DRX_XmlExporter::CloseElement() {
  // The document has no parent: stepping up from it would leave an empty handle, and each later
  // append would fail.
  if (current_ == document_) return 0;
  current_ = current_.parent();
  return 1;
}

pugi::xml_node DRX_XmlExporter::AddElement(const char* name, std::string_view value) {
  pugi::xml_node element = current_.append_child(name);
  if (!element) {
    failed_ = true;
    return element;
  }
  // pugixml's set takes a text ended by a zero byte, while a view need not have one, hence the
  // copy; a zero byte inside the value ends the text there. When setting the text fails the
  // element is still returned, so that failure shows in failed_ and not in the result.
  if (!value.empty() && !element.text().set(std::string(value).c_str())) failed_ = true;
  return element;
}

pugi::xml_node DRX_XmlExporter::AddElement(const char* name, const char* value) {
  // A view must not be built from a null pointer, so null is turned into the empty view, which
  // adds no text.
  return AddElement(name, value != nullptr ? std::string_view(value) : std::string_view());
}

pugi::xml_node DRX_XmlExporter::AddElement(const char* name, u64 value) {
  return AddElement(name, std::string_view(std::to_string(value)));
}

int DRX_XmlExporter::SetAttribute(pugi::xml_node element, const char* name, std::string_view value) {
  // append_attribute does not look for an attribute of the same name, so set each name once per
  // element. A second call would write a duplicate, which is not well-formed XML.
  pugi::xml_attribute attribute = element.append_attribute(name);
  if (!attribute || !attribute.set_value(std::string(value).c_str())) {
    failed_ = true;
    return 0;
  }
  return 1;
}

int DRX_XmlExporter::SetAttribute(pugi::xml_node element, const char* name, u64 value) {
  return SetAttribute(element, name, std::string_view(std::to_string(value)));
}

int DRX_XmlExporter::AddLogData(const char* name, const char* directory, const DRX_LogOptions* options) {
  if (name == nullptr || options == nullptr) return 0;
  pugi::xml_node element = AddElement(name, directory);
  if (!element) return 0;
  // The plain & has no short circuit: each attribute is tried even when another one fails, and the
  // result is 1 if all three were set.
  return SetAttribute(element, "mode", options->GetMode()) & SetAttribute(element, "format", options->GetFormat()) &
         SetAttribute(element, "history", options->GetHistory());
}

int DRX_XmlExporter::AddEmailOptions(const char* name, const DRX_EmailOptions* options) {
  if (name == nullptr || options == nullptr) return 0;
  pugi::xml_node element = AddElement(name, options->GetSubject());
  if (!element) return 0;
  return SetAttribute(element, "format", options->GetFormat()) & SetAttribute(element, "flags", options->GetFlags());
}

int DRX_XmlExporter::AddExcludeDirs(DRX_ConfigObj* record) {
  if (record == nullptr) return 0;
  if (!OpenElement("exclude")) return 0;
  int ok = 1;
  for (DRX_Field* field = record->GetFieldList()->GetHead(); field != nullptr; field = field->GetNext()) {
    // A pattern is kept as the name of a field, not as its value. Nested records are no patterns
    // and are left out.
    if (field->GetName() == nullptr || field->IsRecord()) continue;
    // One failed entry does not end the loop. The remaining patterns are still written and the
    // result turns 0.
    if (!AddElement("dir", field->GetName())) ok = 0;
  }
  // Reached after a failed entry as well, so the caller gets back the current element it had
  // before the call.
  CloseElement();
  return ok;
}

// Does not look at failed_: after a failed step the text is whatever was built so far. SaveFile is
// the call that refuses such a document.
std::string DRX_XmlExporter::SaveString() const {
  std::string text;
  StringWriter writer(&text);
  document_.save(writer, "  ", pugi::format_indent, pugi::encoding_utf8);
  return text;
}

int DRX_XmlExporter::SaveFile(const char* path, u32* error) {
  // Checked before anything is written, so an incomplete document cannot take the place of an
  // earlier good file.
  if (path == nullptr || failed_) {
    if (error != nullptr) *error = path == nullptr ? DRX_ERR_INVALID_ARGUMENT : DRX_ERR_NO_OBJECT;
    return 0;
  }
  const std::string text = SaveString();
  return DRX_WriteFileAtomic(path, text.data(), text.size(), 0, error);
}

// ---- DRX_XmlImporter ----

std::string DRX_XmlImporter::Shown(std::string_view text) {
  // The cut counts bytes and the mark comes on top: 100 plain letters are shown as 64 letters and
  // "...", 67 bytes in all.
  std::string out(text.substr(0, DRX_Utf8CutLength(text, 64)));
  for (char& c : out) {
    // Without the cast, bytes from 0x80 up would be negative where char is signed and would count
    // as control bytes, turning UTF-8 letters into question marks.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  }
  // Control bytes are replaced one for one, so a shorter result can just come from the cut.
  if (out.size() < text.size()) out += "...";
  return out;
}

int DRX_XmlImporter::ParseBool(std::string_view text) {
  text = Trim(text);
  // The comparison is made in capitals after trimming, so " yes " gives 1. An empty text matches
  // no word and gives -1, which the getters treat as a wrong value and not as an absent one.
  const std::string word = DRX_StrToUpper(text);
  if (word == "YES" || word == "TRUE" || word == "1") return 1;
  if (word == "NO" || word == "FALSE" || word == "0") return 0;
  return -1;
}

int DRX_XmlImporter::ParseNumber(std::string_view text, u32* value) { return DRX_ParseU32(Trim(text), value); }

DRX_XmlElement* DRX_XmlImporter::FindElement(DRX_XmlElement* parent, const char* name) {
  if (parent == nullptr || name == nullptr) return nullptr;
  // Looks at direct children in list order and stops at the first match, so a second element of
  // the same name is ignored.
  for (auto* item = parent->GetHead(); item != nullptr; item = item->GetNext()) {
    if (strcasecmp(item->GetData()->GetName(), name) == 0) return item->GetData();
  }
  return nullptr;
}

const char* DRX_XmlImporter::FindProperty(DRX_XmlElement* element, const char* name) {
  if (element == nullptr || name == nullptr) return nullptr;
  for (DRX_Field* field = element->GetProperties()->GetFieldList()->GetHead(); field != nullptr;
       field = field->GetNext()) {
    if (field->GetName() != nullptr && strcasecmp(field->GetName(), name) == 0) {
      // An attribute without a value gives the empty text, since null already means that the
      // attribute is absent.
      return field->GetValue() != nullptr ? field->GetValue() : "";
    }
  }
  return nullptr;
}

namespace {

// Reports the length and not the text, and returns 0 so that a getter can report and fail in one
// return statement.
int RefuseText(const char* method, const char* what, const char* name, size_t length, u32 maxBytes) {
  DRX_Report()(DRX_LEVEL_ERROR, "DRX_XmlImporter::%s: %s %s too long - %zu bytes (at most %" PRIu32 ")", method, what,
               name, length, maxBytes);
  return 0;
}

// The value comes from the document, so it passes through Shown, which keeps the report line short
// and free of control bytes. Returns 0 for the same use as RefuseText.
int RefuseValue(const char* method, const char* what, const char* name, const char* value) {
  DRX_Report()(DRX_LEVEL_ERROR, "DRX_XmlImporter::%s: invalid value of %s %s - %s", method, what, name,
               DRX_XmlImporter::Shown(value).c_str());
  return 0;
}

}  // namespace

int DRX_XmlImporter::GetStringValue(DRX_XmlElement* parent, const char* name, std::string* out, const char* def,
                                    u32 maxBytes) {
  if (out == nullptr) return 0;
  // A null parent finds nothing and is therefore handled like an absent element: the default, or 0
  // when there is none.
  DRX_XmlElement* element = FindElement(parent, name);
  if (element == nullptr) {
    if (def == nullptr) return 0;
    *out = def;
    return 1;
  }
  const size_t length = std::strlen(element->GetValue());
  // Checked before *out is assigned, so a refused value leaves the caller's string as it was. A
  // value of exactly maxBytes still fits.
  if (length > maxBytes) return RefuseText("GetStringValue", "value of element", name, length, maxBytes);
  *out = element->GetValue();
  return 1;
}

int DRX_XmlImporter::GetStringValue(DRX_XmlElement* element, std::string* out, u32 maxBytes) {
  if (element == nullptr || out == nullptr) return 0;
  const size_t length = std::strlen(element->GetValue());
  if (length > maxBytes) return RefuseText("GetStringValue", "value of element", element->GetName(), length, maxBytes);
  *out = element->GetValue();
  return 1;
}

int DRX_XmlImporter::GetStringProperty(DRX_XmlElement* element, const char* name, std::string* out, u32 maxBytes) {
  const char* value = FindProperty(element, name);
  if (value == nullptr || out == nullptr) return 0;
  const size_t length = std::strlen(value);
  if (length > maxBytes) return RefuseText("GetStringProperty", "attribute", name, length, maxBytes);
  *out = value;
  return 1;
}

int DRX_XmlImporter::GetBoolValue(DRX_XmlElement* parent, const char* name, int* out, int def) {
  DRX_XmlElement* element = FindElement(parent, name);
  if (element == nullptr) {
    if (out != nullptr) *out = def;
    return out != nullptr ? 1 : 0;
  }
  // The element exists here, so the overload converts it and its default is not used.
  return GetBoolValue(element, out, def);
}

int DRX_XmlImporter::GetBoolValue(DRX_XmlElement* element, int* out, int def) {
  if (out == nullptr) return 0;
  if (element == nullptr) {
    *out = def;
    return 1;
  }
  const int value = ParseBool(element->GetValue());
  // An element that is present but empty ends here as well; the default stands in for a missing
  // element, not for a wrong one.
  if (value < 0) return RefuseValue("GetBoolValue", "element", element->GetName(), element->GetValue());
  *out = value;
  return 1;
}

int DRX_XmlImporter::GetBoolProperty(DRX_XmlElement* element, const char* name, int* out, int def) {
  if (out == nullptr) return 0;
  const char* text = FindProperty(element, name);
  if (text == nullptr) {
    *out = def;
    return 1;
  }
  const int value = ParseBool(text);
  if (value < 0) return RefuseValue("GetBoolProperty", "attribute", name, text);
  *out = value;
  return 1;
}

int DRX_XmlImporter::GetNumValue(DRX_XmlElement* parent, const char* name, u32* out, u32 def) {
  if (out == nullptr) return 0;
  DRX_XmlElement* element = FindElement(parent, name);
  if (element == nullptr) {
    *out = def;
    return 1;
  }
  u32 value = 0;
  // Converted into a local first, so a failed conversion cannot leave a half-made number in *out.
  if (!ParseNumber(element->GetValue(), &value)) {
    return RefuseValue("GetNumValue", "element", element->GetName(), element->GetValue());
  }
  *out = value;
  return 1;
}

int DRX_XmlImporter::GetNumProperty(DRX_XmlElement* element, const char* name, u32* out, u32 def) {
  if (out == nullptr) return 0;
  const char* text = FindProperty(element, name);
  if (text == nullptr) {
    *out = def;
    return 1;
  }
  u32 value = 0;
  if (!ParseNumber(text, &value)) return RefuseValue("GetNumProperty", "attribute", name, text);
  *out = value;
  return 1;
}

int DRX_XmlImporter::GetLogData(DRX_XmlElement* element, std::string* directory, DRX_LogOptions* options) {
  if (element == nullptr || directory == nullptr || options == nullptr) return 0;
  std::string path;
  // The present options serve as defaults: an element with just mode="2" changes the mode and
  // keeps format and history.
  u32 mode = options->GetMode();
  u32 format = options->GetFormat();
  u32 history = options->GetHistory();
  if (!GetStringValue(element, &path, DRX_MAX_PATH - 1) || !GetNumProperty(element, "mode", &mode, mode) ||
      !GetNumProperty(element, "format", &format, format) || !GetNumProperty(element, "history", &history, history)) {
    return 0;
  }
  // The mode is checked after all reads and before the first assignment, so a refusal leaves both
  // the directory and the options unchanged.
  if (mode > DRX_LOG_MODE_PER_MONTH) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_XmlImporter::GetLogData: invalid log mode in element %s - %" PRIu32,
                 element->GetName(), mode);
    return 0;
  }
  *directory = std::move(path);
  options->SetMode(mode);
  options->SetFormat(format);
  options->SetHistory(history);
  return 1;
}

int DRX_XmlImporter::GetEmailOptions(DRX_XmlElement* element, DRX_EmailOptions* options) {
  if (element == nullptr || options == nullptr) return 0;
  std::string subject;
  // As in GetLogData, everything is read into locals that start from the present options, and the
  // options are changed once all checks have passed.
  u32 format = options->GetFormat();
  u32 flags = options->GetFlags();
  if (!GetStringValue(element, &subject, DRX_MAX_NAME - 1) || !GetNumProperty(element, "format", &format, format) ||
      !GetNumProperty(element, "flags", &flags, flags)) {
    return 0;
  }
  // Applies to a format kept from the options too, because by now it cannot be told from one that
  // was read.
  if (!options->IsFormatSupported(format)) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_XmlImporter::GetEmailOptions: format not supported in element %s - %" PRIu32,
                 element->GetName(), format);
    return 0;
  }
  options->SetSubject(subject.c_str());
  options->SetFormat(format);
  options->SetFlags(flags);
  return 1;
}

int DRX_XmlImporter::GetExcludes(DRX_XmlElement* element, DRX_ConfigObj* record) {
  if (element == nullptr || record == nullptr) return 0;
  // The new list is built aside, so a bad entry halfway through returns with the caller's record
  // untouched.
  DRX_ConfigObj patterns("ExcludeDirs");
  for (auto* item = element->GetHead(); item != nullptr; item = item->GetNext()) {
    DRX_XmlElement* child = item->GetData();
    // Children with other names are passed over without a report. An element without "dir"
    // children therefore leaves the record empty.
    if (strcasecmp(child->GetName(), "dir") != 0) continue;
    const char* pattern = child->GetValue();
    const size_t length = std::strlen(pattern);
    if (length == 0 || length >= DRX_MAX_PATH) {
      DRX_Report()(DRX_LEVEL_ERROR, "DRX_XmlImporter::GetExcludes: invalid excluded directory - %s",
                   length == 0 ? "(empty)" : Shown(pattern).c_str());
      return 0;
    }
    // A repeated pattern is skipped rather than refused, so each pattern ends up as one field.
    if (!patterns.IsFieldExists(pattern) && !patterns.AddField(pattern, "")) return 0;
  }
  // The old patterns leave with `patterns`.
  return record->SwapChildren(patterns);
}
