// The classification plug-in: groups and classes, the plug-in file reader and writer, and
// the classification of one file by the classes' rule lists.
#include "libcore/preview/clsmodule.h"

#include <pugixml.hpp>

#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "libbase/drx_errors.h"
#include "libbase/drx_fileinfo.h"
#include "libbase/drx_record_file.h"
#include "libbase/drx_report.h"
#include "libkrl/krl_filetask.h"

namespace {

// Holds a tree of groups and classes in which the module's vectors own the objects and its lists
// carry raw pointers to them, so the two are filled and emptied together. Load empties the module,
// checks the file on disk, parses the XML and hands the document to Parser, which builds the tree
// through AddGroup and AddClass; a refusal at any step empties the module again. DoClassify then
// walks the flat class list and runs each class's rule list against a file. Save turns the same
// tree back into the XML that Parser accepts.
constexpr const char* kRootElement = "classification-plugin";
// Save writes this number and Document accepts no other, so raising it makes existing plug-in
// files unreadable unless the check there learns the old number too.
constexpr u32 kFormat = 1;
// 4 << 20 is 4194304 bytes. Load compares the size before parsing, so a larger file is never read
// into memory; a file of exactly this size still passes.
constexpr u64 kMaxFileSize = 4ull << 20;  // a plug-in is a few kilobytes
constexpr size_t kInfoTextSize = 260;        // the description's text fields, terminator included

// The description's attributes and the members they fill (one row per text).
struct InfoText {
  const char* attribute;
  const char* (DRX_ClsModuleInfo::*get)() const;
  // A result of 0 means the text was not taken, and Module then refuses the whole file.
  int (DRX_ClsModuleInfo::*set)(const char*);
};
// Both Module and Save loop over this table, so a new row is read and written at once and the
// attribute names cannot drift apart.
constexpr InfoText kInfoTexts[] = {
    {"name", &DRX_ClsModuleInfo::GetModuleName, &DRX_ClsModuleInfo::SetModuleName},
    {"version", &DRX_ClsModuleInfo::GetModuleVersion, &DRX_ClsModuleInfo::SetModuleVersion},
    {"date", &DRX_ClsModuleInfo::GetModuleDate, &DRX_ClsModuleInfo::SetModuleDate},
    {"time", &DRX_ClsModuleInfo::GetModuleTime, &DRX_ClsModuleInfo::SetModuleTime},
    {"status", &DRX_ClsModuleInfo::GetModuleStatus, &DRX_ClsModuleInfo::SetModuleStatus},
    {"author", &DRX_ClsModuleInfo::GetModuleAuthor, &DRX_ClsModuleInfo::SetModuleAuthor},
    {"icon", &DRX_ClsModuleInfo::GetIconName, &DRX_ClsModuleInfo::SetIconName},
};

// A decimal u32 attribute; an absent one gives `fallback` when it is optional.
bool ReadNumber(const pugi::xml_node& node, const char* name, bool required, u32 fallback, u32* value) {
  pugi::xml_attribute attribute = node.attribute(name);
  if (!attribute) {
    *value = fallback;
    // The value is set to the fallback even when a required attribute is missing; the caller must
    // go by the result.
    return !required;
  }
  const char* text = attribute.value();
  // strtoull itself would skip leading blanks and accept a sign, turning "-1" into a huge number,
  // so the first character has to be a digit. This also refuses an empty text.
  if (*text < '0' || *text > '9') return false;
  char* end = nullptr;
  errno = 0;
  unsigned long long number = std::strtoull(text, &end, 10);
  // Three separate refusals: a number too big for 64 bits sets errno (hence the reset above),
  // "12a" leaves end on the "a", and "4294967296" parses cleanly but is one more than a u32 holds.
  if (errno != 0 || *end != '\0' || number > UINT32_MAX) return false;
  *value = static_cast<u32>(number);
  return true;
}

}  // namespace

// The factory is built once on the user configuration and kept for the module's life; Parser
// passes it to each rule list it imports. ClearAll leaves it alone, so one module can load several
// files in turn.
DRX_ClsModule::DRX_ClsModule(KRL_Config* product, KRL_ConfigUser* user, DRX_ConfigObj* options)
    : product_(product), user_(user), options_(options), factory_(user, DRX_RULE_FACTORY_NESTED) {}

DRX_ClsModule::~DRX_ClsModule() { ClearAll(); }

// The two lists go first because they hold plain pointers into the owning vectors; the other way
// round they would point at destroyed objects for a while. Pointers to classes or groups that
// callers got earlier are dead after this call.
int DRX_ClsModule::ClearAll() {
  top_groups_.Clear();
  all_classes_.Clear();
  owned_classes_.clear();
  owned_groups_.clear();
  fallback_.clear();
  const DRX_ClsModuleInfo empty;
  info_.SetContent(&empty);
  return 1;
}

// A null parent puts the group at the top level. Names and ids are not compared with existing
// groups here: Group does that before calling, and Validate can do it afterwards.
DRX_ClsClassGroup* DRX_ClsModule::AddGroup(DRX_ClsClassGroup* parent, const char* name, u32 id) {
  auto group = std::make_unique<DRX_ClsClassGroup>();
  group->SetGroupName(name);
  group->SetGroupId(id);
  group->SetParentGroup(parent);
  DRX_List<DRX_ClsClassGroup*>* list = parent != nullptr ? parent->GetGroupList() : &top_groups_;
  // Ownership moves to the module only after the list has accepted the group. On failure the
  // unique_ptr destroys it and nothing refers to it. The later move keeps the object's address, so
  // the pointer in the list stays good.
  if (!list->AddItemToTail(group.get(), group->GetGroupName())) return nullptr;
  owned_groups_.push_back(std::move(group));
  return owned_groups_.back().get();
}

// A class is entered twice, in its group's list for the tree and in all_classes_ for lookup and
// classification. The order of calls fixes the order in which DoClassify tries the classes.
DRX_ClsClass* DRX_ClsModule::AddClass(DRX_ClsClassGroup* group, const char* name, u32 id) {
  if (group == nullptr) return nullptr;
  auto cls = std::make_unique<DRX_ClsClass>(user_);
  cls->SetClassName(name);
  cls->SetClassId(id);
  if (!group->GetClassList()->AddItemToTail(cls.get(), cls->GetClassName())) return nullptr;
  if (!all_classes_.AddItemToTail(cls.get(), cls->GetClassName())) {
    // Takes back the first entry, since the class is destroyed on return and the group would
    // otherwise keep a dangling pointer.
    group->GetClassList()->DeleteItem(cls->GetClassName());
    return nullptr;
  }
  owned_classes_.push_back(std::move(cls));
  return owned_classes_.back().get();
}

// The fallback is kept by name, so the class has to exist first. Null or an empty name removes the
// fallback; an unknown name gives 0 and leaves the current one in place.
int DRX_ClsModule::SetFallbackClass(const char* name) {
  if (name != nullptr && *name != '\0' && !IsClassExists(name)) return 0;
  fallback_ = name != nullptr ? name : "";
  return 1;
}

int DRX_ClsModule::GetClass(const char* name, DRX_ClsClass** cls) const {
  return DRX_ClsFind(all_classes_, DRX_ClsNameIs(&DRX_ClsClass::GetClassName, name), cls);
}

int DRX_ClsModule::GetClass(u32 id, DRX_ClsClass** cls) const {
  return DRX_ClsFind(all_classes_, DRX_ClsIdIs(&DRX_ClsClass::GetClassId, id), cls);
}

// Searches the owning vector rather than top_groups_, because that vector also holds the nested
// groups.
int DRX_ClsModule::GetGroup(const char* name, DRX_ClsClassGroup** group) const {
  return DRX_ClsFind(owned_groups_, DRX_ClsNameIs(&DRX_ClsClassGroup::GetGroupName, name), group);
}

int DRX_ClsModule::GetGroup(u32 id, DRX_ClsClassGroup** group) const {
  return DRX_ClsFind(owned_groups_, DRX_ClsIdIs(&DRX_ClsClassGroup::GetGroupId, id), group);
}

// Compares pointers, not names, and scans the class list of group after group, nested ones
// included. Null means that no group lists the class.
DRX_ClsClassGroup* DRX_ClsModule::GetClassGroup(const DRX_ClsClass* cls) const {
  for (const auto& g : owned_groups_) {
    DRX_ClsClass* found = nullptr;
    if (DRX_ClsFind(*g->GetClassList(), [cls](DRX_ClsClass* c) { return c == cls; }, &found)) return g.get();
  }
  return nullptr;
}

// Stops at the first problem, reports it as a warning and returns 0. Each object is compared with
// all others of its kind, so the work grows with the square of their number. Groups and classes
// are checked apart: a group and a class may both have id 1.
int DRX_ClsModule::Validate() {
  auto fail = [](const std::string& what) {
    DRX_Report()(DRX_LEVEL_WARNING, "DRX_ClsModule::Validate: %s", what.c_str());
    return 0;
  };
  if (*info_.GetModuleName() == '\0') return fail("the module has no name");
  for (const auto& g : owned_groups_) {
    if (*g->GetGroupName() == '\0') return fail("a group has no name");
    for (const auto& other : owned_groups_) {
      if (other != g && (std::strcmp(other->GetGroupName(), g->GetGroupName()) == 0 ||
                         other->GetGroupId() == g->GetGroupId())) {
        return fail(std::string("two groups share a name or id - ") + g->GetGroupName());
      }
    }
  }
  for (const auto& c : owned_classes_) {
    if (*c->GetClassName() == '\0') return fail("a class has no name");
    if (GetClassGroup(c.get()) == nullptr) return fail(std::string("a class is in no group - ") + c->GetClassName());
    for (const auto& other : owned_classes_) {
      if (other != c && (std::strcmp(other->GetClassName(), c->GetClassName()) == 0 ||
                         other->GetClassId() == c->GetClassId())) {
        return fail(std::string("two classes share a name or id - ") + c->GetClassName());
      }
    }
    char message[256] = "";
    if (!c->GetRuleList()->IsValid(message, sizeof message)) {
      return fail(std::string("class ") + c->GetClassName() + ": " + message);
    }
  }
  return 1;
}

// Classes do not exclude one another: a file that matches two classes gets both, in the order they
// were added, and one that matches none gets the fallback if there is one. The results are
// appended, so whatever the caller's list already holds stays. The result is 1 even when no class
// was found.
int DRX_ClsModule::DoClassify(DRX_FileTask* task, DRX_Event* stop, DRX_List<DRX_ClsClass*>* classes, u32* error) {
  if (error != nullptr) *error = DRX_ERR_NONE;
  if (task == nullptr || classes == nullptr) {
    if (error != nullptr) *error = DRX_ERR_INVALID_ARGUMENT;
    return 0;
  }
  u32 matched = 0;
  for (auto* item = all_classes_.GetHead(); item != nullptr; item = item->GetNext()) {
    DRX_ClsClass* cls = item->GetData();
    // The fallback's own rules are not evaluated; it can come in only after the loop, when nothing
    // else matched.
    if (!fallback_.empty() && fallback_ == cls->GetClassName()) continue;
    u32 evalError = DRX_ERR_NONE;
    if (cls->GetRuleList()->Evaluate(task, stop, 0, &evalError)) {
      classes->AddItemToTail(cls, cls->GetClassName());
      ++matched;
    } else if (evalError == DRX_ERR_STOPPED_RUN) {
      if (error != nullptr) *error = evalError;
      return 0;
    }
  }
  DRX_ClsClass* fallback = nullptr;
  if (matched == 0 && GetClass(fallback_.c_str(), &fallback)) {
    classes->AddItemToTail(fallback, fallback->GetClassName());
  }
  return 1;
}

// ---- the plug-in file ----

// Reads one document into a module; the first problem is kept in `problem`.
struct DRX_ClsModule::Parser {
  DRX_ClsModule* module;
  std::string problem;

  // Returns false so that callers can write "return Fail(...)". The outer levels just pass false
  // on, and the innermost message is the one Load reports.
  bool Fail(const std::string& what) {
    if (problem.empty()) problem = what;
    return false;
  }

  bool Module(const pugi::xml_node& node) {
    DRX_ClsModuleInfo* info = &module->info_;
    for (const InfoText& row : kInfoTexts) {
      pugi::xml_attribute attribute = node.attribute(row.attribute);
      // An absent attribute leaves the text as it is, which is empty after the ClearAll in Load.
      if (attribute && !(info->*row.set)(attribute.value())) {
        return Fail(std::string("module attribute \"") + row.attribute + "\" is not usable");
      }
    }
    if (*info->GetModuleName() == '\0') return Fail("the module has no \"name\"");
    u32 mode = 0;
    if (!ReadNumber(node, "mode", false, DRX_CLS_MODE_MANUAL, &mode) || mode > DRX_CLS_MODE_LAST) {
      return Fail("module attribute \"mode\" is not a classification mode");
    }
    info->SetMode(mode);
    return true;
  }

  bool Class(DRX_ClsClassGroup* group, const pugi::xml_node& node) {
    const char* name = node.attribute("name").value();
    u32 id = 0, type = 0, hashed = 0;
    if (*name == '\0') return Fail("a class has no \"name\"");
    const std::string where = std::string("class \"") + name + "\": ";
    if (!ReadNumber(node, "id", true, 0, &id)) return Fail(where + "\"id\" is missing or not a number");
    if (!ReadNumber(node, "type", false, 0, &type)) return Fail(where + "\"type\" is not a number");
    if (!ReadNumber(node, "hashed", false, 0, &hashed) || hashed > 1) return Fail(where + "\"hashed\" is not 0 or 1");
    // Checked against the classes read so far in the whole module, not just in this group, because
    // GetClass looks up names and ids across groups.
    if (module->IsClassExists(name) || module->GetClass(id, nullptr)) return Fail(where + "name or id used twice");
    pugi::xml_node rules;
    for (pugi::xml_node child : node.children()) {
      if (child.type() != pugi::node_element) continue;
      // The second test catches a repeated "rules" element: the node is already set when the next
      // one arrives.
      if (std::strcmp(child.name(), "rules") != 0 || rules) return Fail(where + "expects exactly one \"rules\" element");
      rules = child;
    }
    if (!rules) return Fail(where + "has no \"rules\" element");
    // The class joins the module before its rules are read, as the rule list belongs to the class.
    // If a rule then fails, the half-read class stays until Load clears the module.
    DRX_ClsClass* cls = module->AddClass(group, name, id);
    if (cls == nullptr) return Fail(where + "cannot be added");
    cls->SetClassType(type);
    cls->SetHashed(static_cast<int>(hashed));
    if (!cls->GetRuleList()->ImportXml(rules, &module->factory_)) return Fail(where + "a rule does not parse");
    char message[256] = "";
    if (!cls->GetRuleList()->IsValid(message, sizeof message)) return Fail(where + message);
    return true;
  }

  bool Group(DRX_ClsClassGroup* parent, const pugi::xml_node& node) {
    const char* name = node.attribute("name").value();
    u32 id = 0;
    if (*name == '\0') return Fail("a group has no \"name\"");
    const std::string where = std::string("group \"") + name + "\": ";
    if (!ReadNumber(node, "id", true, 0, &id)) return Fail(where + "\"id\" is missing or not a number");
    if (module->IsGroupExists(name) || module->GetGroup(id, nullptr)) return Fail(where + "name or id used twice");
    // Added before its children are read, since they need it as their group or parent. Nested
    // groups recurse through this method with the new group as parent.
    DRX_ClsClassGroup* group = module->AddGroup(parent, name, id);
    if (group == nullptr) return Fail(where + "cannot be added");
    for (pugi::xml_node child : node.children()) {
      if (child.type() != pugi::node_element) continue;
      if (std::strcmp(child.name(), "class") == 0) {
        if (!Class(group, child)) return false;
      } else if (std::strcmp(child.name(), "group") == 0) {
        if (!Group(group, child)) return false;
      } else {
        return Fail(where + "unknown element \"" + child.name() + "\"");
      }
    }
    return true;
  }

  bool Document(const pugi::xml_document& document) {
    pugi::xml_node root = document.document_element();
    if (std::strcmp(root.name(), kRootElement) != 0) {
      return Fail(std::string("the root element is not \"") + kRootElement + "\"");
    }
    u32 format = 0;
    if (!ReadNumber(root, "format", true, 0, &format) || format != kFormat) {
      return Fail("\"format\" is missing or not 1");
    }
    bool sawModule = false;
    for (pugi::xml_node child : root.children()) {
      if (child.type() != pugi::node_element) continue;
      // A second "module" element fails this test and ends in the "unexpected element" branch. The
      // element may stand before, between or after the groups.
      if (std::strcmp(child.name(), "module") == 0 && !sawModule) {
        sawModule = true;
        if (!Module(child)) return false;
      } else if (std::strcmp(child.name(), "group") == 0) {
        if (!Group(nullptr, child)) return false;
      } else {
        return Fail(std::string("unexpected element \"") + child.name() + "\"");
      }
    }
    if (!sawModule) return Fail("there is no \"module\" element");
    if (module->GetClassList()->Count() == 0) return Fail("the plug-in has no class");
    // Read only after the loop, when every class is known; the "module" element may come first in
    // the file and name a class defined further down. A missing attribute reads as an empty text,
    // which means no fallback.
    const char* fallback = root.child("module").attribute("fallback").value();
    if (!module->SetFallbackClass(fallback)) {
      return Fail(std::string("the fallback class is not defined - ") + fallback);
    }
    return true;
  }
};

// The old content is gone as soon as the call starts, so a failed load leaves an empty module, not
// the previous plug-in. The cheap checks on the path, file kind and size come before the parse.
int DRX_ClsModule::Load(const char* file, int /*flag1*/, int /*flag2*/, u32* error) {
  ClearAll();
  // Each failure leaves through here: it logs the reason, drops whatever Parser had already added
  // and sets the caller's error code.
  auto refuse = [&](const std::string& what, u32 code) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_ClsModule::Load: %s: %s", file != nullptr ? file : "(null)", what.c_str());
    ClearAll();
    if (error != nullptr) *error = code;
    return 0;
  };
  if (file == nullptr || *file == '\0') return refuse("no plug-in file named", DRX_ERR_INVALID_ARGUMENT);
  tagDRX_FILE_INFO info;
  u32 infoError = DRX_ERR_NONE;
  if (!DRX_GetFileInfo(file, DRX_FILEINFO_BASIC, &info, &infoError)) {
    return refuse(DRX_GetErrorText(infoError), infoError);
  }
  // A link is refused too: the plug-in is the file named, not what a link points to.
  if (!DRX_IsRegularFile(info)) return refuse("not a regular file", DRX_ERR_RECORD_FORMAT);
  if (info.size > kMaxFileSize) return refuse("the file is too large", DRX_ERR_RECORD_TOO_LARGE);
  pugi::xml_document document;
  // No DOCTYPE or entity handling: pugixml reads no external content.
  pugi::xml_parse_result parsed = document.load_file(file, pugi::parse_default, pugi::encoding_utf8);
  if (!parsed) {
    return refuse(std::string("not well-formed XML - ") + parsed.description() + " at offset " +
                      std::to_string(parsed.offset),
                  DRX_ERR_RECORD_FORMAT);
  }
  Parser parser{this, {}};
  if (!parser.Document(document)) return refuse(parser.problem, DRX_ERR_RECORD_FORMAT);
  if (std::strlen(file) < kInfoTextSize) info_.SetFileName(file);  // a longer path is simply not shown
  if (error != nullptr) *error = DRX_ERR_NONE;
  return 1;
}

namespace {

// Writes a group's classes before its subgroups, whatever their order was when read. Zero "type"
// and "hashed" values are left out because the reader takes 0 for a missing attribute.
void SaveGroup(DRX_ClsModule* module, DRX_ClsClassGroup* group, pugi::xml_node parent) {
  pugi::xml_node node = parent.append_child("group");
  node.append_attribute("name") = group->GetGroupName();
  node.append_attribute("id") = group->GetGroupId();
  for (auto* item = group->GetClassList()->GetHead(); item != nullptr; item = item->GetNext()) {
    DRX_ClsClass* cls = item->GetData();
    pugi::xml_node classNode = node.append_child("class");
    classNode.append_attribute("name") = cls->GetClassName();
    classNode.append_attribute("id") = cls->GetClassId();
    if (cls->GetClassType() != 0) classNode.append_attribute("type") = cls->GetClassType();
    if (cls->IsHashed()) classNode.append_attribute("hashed") = 1;
    cls->GetRuleList()->ExportXml(classNode);
  }
  for (auto* item = group->GetGroupList()->GetHead(); item != nullptr; item = item->GetNext()) {
    SaveGroup(module, item->GetData(), node);
  }
}

}  // namespace

// Does not call Validate, so a caller who has edited the module should do that first; Load
// refuses, for example, a module without a name or without any class.
int DRX_ClsModule::Save(const char* file, u32* error) const {
  auto* self = const_cast<DRX_ClsModule*>(this);  // the rule export is not const
  pugi::xml_document document;
  pugi::xml_node root = document.append_child(kRootElement);
  root.append_attribute("format") = kFormat;
  pugi::xml_node module = root.append_child("module");
  for (const InfoText& row : kInfoTexts) {
    const char* text = (info_.*row.get)();
    if (*text != '\0') module.append_attribute(row.attribute) = text;
  }
  module.append_attribute("mode") = info_.GetMode();
  if (!fallback_.empty()) module.append_attribute("fallback") = fallback_.c_str();
  for (auto* item = top_groups_.GetHead(); item != nullptr; item = item->GetNext()) {
    SaveGroup(self, item->GetData(), root);
  }
  // The whole document is built in memory first, so the writer gets the finished bytes and their
  // size in a single call.
  std::ostringstream text;
  document.save(text, "  ");
  const std::string data = text.str();
  if (!DRX_WriteFileAtomic(file, data.data(), data.size(), 0, error, 0644)) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_ClsModule::Save: %s: cannot write the plug-in file", file);
    return 0;
  }
  return 1;
}
