// The web interface's file matching rule pages. They edit a working copy of the command
// (one per command id, kept by the interface between requests); Save on the top level
// writes the copy's rules into the command and saves the configuration. The choosers of a
// rule's category and attributes, and the plug-in categories their script asks for, too.

#include <algorithm>
#include <cinttypes>
#include <vector>

#include "corvans/web/websrv.h"
#include "libbase/drx_path.h"
#include "libbase/drx_report.h"
#include "libcore/config/syncconfiguser.h"
#include "libcore/preview/clsmodule.h"
#include "libcore/preview/clsplugins.h"
#include "libkrl/krl_clsmodule.h"
#include "libkrl/krl_fileattr.h"
#include "libkrl/krl_rulefactory.h"
#include "libkrl/krl_rulekinds.h"

namespace {

using Refusal = DRX_SyncWebSrv::Refusal;
// Size in bytes of the id buffer, terminator included, so the longest id FindRule accepts has 259
// characters. EditRule borrows it for the buffer of IsValid's message.
constexpr u32 kMaxIdText = 260;

// Turns a rule into the text that travels as 'pid' or 'rid' in the page links; FindRule is the way
// back. The buffer starts out empty, so if BuildFullId writes nothing the result is an empty
// string, which FindRule refuses.
std::string IdText(DRX_SearchRule* rule) {
  char text[kMaxIdText] = "";
  rule->BuildFullId(text, sizeof(text), nullptr);
  return text;
}

// Resolves an id from a URL inside the working copy. An empty, overlong or unknown id gives
// nullptr, and each caller words its own error. The result points into the copy, so edits through
// it are edits of the copy, and it must not be used once the rule is deleted or rules_mutex_ is
// released.
DRX_SearchRule* FindRule(DRX_SyncCommand* copy, const std::string& id) {
  DRX_SearchRule* rule = nullptr;
  if (id.empty() || id.size() >= kMaxIdText || !copy->GetSearchRules()->GetRuleById(id.c_str(), kMaxIdText, &rule)) {
    return nullptr;
  }
  return rule;
}

// A missing parameter and an empty one look alike here, because the result of GetField is dropped;
// callers test for empty().
std::string Param(DRX_WebData* data, const char* name) {
  std::string value;
  data->urlParams.GetField(name, &value);
  return value;
}

// The rules of one level: description, edit and delete links.
void ShowRuleList(DRX_HttpPage* page, DRX_SearchRuleList* list, const std::string& ids) {
  // The list's own id becomes the 'pid' of the edit links. The delete links carry no 'pid', since
  // DeleteCommandRulePage asks the rule itself for its parent.
  const std::string parent = DRX_UrlEncode(IdText(list));
  page->AddString("<table border=0 padding=0 cellpadding=0 cellspacing=0 class='rules'>");
  size_t index = 0;
  const size_t count = list->GetRuleCount();
  for (auto* item = list->GetRuleList()->GetHead(); item != nullptr; item = item->GetNext(), ++index) {
    DRX_SearchRule* rule = item->GetData();
    char description[1024] = "";
    rule->BuildDescription(description, sizeof(description));
    const std::string rid = DRX_UrlEncode(IdText(rule));
    page->AddString("<tr class='%s'><td>%s</td><td width=46>", DRX_SyncWebSrv::RowClass(index, count, "nr"),
                    DRX_HtmlText(description).c_str());
    // `ids` is already a finished "sid=...&cid=..." piece with its value encoded by the caller, so
    // it goes in as it is; encoding it again would spoil the separators.
    page->AddString(
        "<a title='Edit Rule' href='edit_command_rule?%s&pid=%s&rid=%s'><img src='resources/options_16px.png'></a>",
        ids.c_str(), parent.c_str(), rid.c_str());
    page->AddString(
        "<a title='Delete Rule' href='delete_command_rule?%s&rid=%s'><img src='resources/delete_16px.png'></a></td>"
        "</tr>",
        ids.c_str(), rid.c_str());
  }
  page->AddString("</table>");
}

// ---- the choosers ----

// The classification plug-ins the user options list, in list order.
std::vector<std::string> PluginNames(DRX_CommandService* service) {
  std::vector<std::string> names;
  // The names are copied into strings inside the callback, so the result does not depend on the
  // configuration objects after the read ends. If the callback never runs the list stays empty,
  // which ShowCategories reports as no plug-in configured.
  service->ReadConfiguration([&names](DRX_SyncConfigUser* user, KRL_Config*) {
    for (auto* item = user->GetPluginList()->GetHead(); item != nullptr; item = item->GetNext()) {
      names.push_back(item->GetData()->GetModuleName());
    }
    return 1;
  });
  return names;
}

// The categories (class names, in the plug-in's order) of the listed plug-in `name`; 0 when
// the list has no such plug-in or its file cannot be loaded.
int PluginCategories(DRX_CommandService* service, const std::string& name, std::vector<std::string>* categories) {
  // Names are appended to `categories` without clearing it, so callers pass an empty vector or, as
  // PluginGetCategoriesXml does, a fresh one for each plug-in.
  return service->ReadConfiguration([&](DRX_SyncConfigUser* user, KRL_Config* product) {
    // The module lives only as long as this callback, which is why the class names are copied out
    // below instead of keeping pointers to its class list.
    DRX_ClsModule module(product, user, nullptr);
    // A name the list does not hold is the asker's mistake, not the server's: no report.
    if (!user->GetPluginList()->IsModuleExists(name.c_str()) ||
        !DRX_LoadClsPlugin(product, user, name.c_str(), &module, "DRX_SyncWebSrv::PluginCategories")) {
      return 0;
    }
    for (auto* item = module.GetClassList()->GetHead(); item != nullptr; item = item->GetNext()) {
      categories->push_back(item->GetData()->GetClassName());
    }
    return 1;
  });
}

// The comparison is exact, upper and lower case included. The Apply functions rely on it to accept
// only values that the server itself offers.
int Contains(const std::vector<std::string>& values, const std::string& value) {
  return std::find(values.begin(), values.end(), value) != values.end() ? 1 : 0;
}

// Builds the options of a select box. When `selected` is not among the values, no option is marked
// and a browser shows the first one; that happens for a rule whose stored category the plug-in
// does not offer.
std::string Options(const std::vector<std::string>& values, const std::string& selected) {
  std::string html;
  for (const std::string& value : values) {
    html += DRX_Format("<option value='%s'%s>%s</option>", DRX_HtmlAttr(value).c_str(),
                       value == selected ? " selected" : "", DRX_HtmlText(value).c_str());
  }
  return html;
}

// What a chooser works on: the server (for the configurations), the request and the rule.
struct ChooserContext {
  DRX_SyncWebSrv* web;
  DRX_WebData* data;
  // Lies in the working copy. Each handler casts it to the class it needs and treats a null result
  // of the cast as a refusal.
  DRX_SearchRule* rule;
};

// Category of a plug-in rule: the plug-in and one of its categories. The page's script
// refills the categories from plugin_get_categories when another plug-in is chosen.
int ShowCategories(const ChooserContext& c, std::string* rows, std::string* refusal) {
  auto* rule = dynamic_cast<DRX_SearchRulePlugin*>(c.rule);
  const std::vector<std::string> plugins = PluginNames(c.web->service_);
  if (rule == nullptr || plugins.empty()) {
    *refusal = "No classification plug-in is configured.";
    return 0;
  }
  // A rule that names no listed plug-in, such as one just created or one whose plug-in has left
  // the user options, starts on the first listed plug-in. front() is valid because an empty list
  // was refused above.
  const std::string plugin = Contains(plugins, rule->GetPluginName()) ? rule->GetPluginName() : plugins.front();
  std::vector<std::string> categories;
  // The result is not needed: a plug-in that cannot be loaded leaves the category box empty, and
  // the page still opens so that another plug-in can be chosen.
  PluginCategories(c.web->service_, plugin, &categories);
  *rows = "<tr><td>Classification Plug-in:</td><td><select id='plugin' name='plugin' onChange='pluginChanged();'>" +
          Options(plugins, plugin) + "</select></td></tr>";
  *rows += "<tr><td>File Category:</td><td><select id='category' name='category'>" +
           Options(categories, rule->GetClassName()) + "</select></td></tr>";
  return 1;
}

// Takes nothing from the form on trust: the plug-in must be in the user's list and loadable, and
// the category must be one that this plug-in reports at this moment. The rule is touched only in
// the last line, after everything has passed.
int ApplyCategory(const ChooserContext& c, std::string* refusal) {
  auto* rule = dynamic_cast<DRX_SearchRulePlugin*>(c.rule);
  DRX_ConfigObj& form = c.data->request->form;
  std::string plugin, category;
  std::vector<std::string> categories;
  // The order of the tests matters: GetField fills `plugin` before it is looked up, and
  // `categories` is loaded only for a listed plug-in, ready for the category test below.
  if (!form.GetField("plugin", &plugin) || !Contains(PluginNames(c.web->service_), plugin) ||
      !PluginCategories(c.web->service_, plugin, &categories)) {
    *refusal = "Invalid classification plug-in - " + plugin;
    return 0;
  }
  // The chain stops at the first setter that fails, which would leave a rule with a new plug-in
  // and an old category. It is therefore run on a scratch rule first, and on the real one only if
  // that succeeded.
  const auto set = [&](DRX_SearchRulePlugin* target) {
    return target->SetPluginName(plugin.c_str()) && target->SetClassName(category.c_str()) &&
           target->SetClassName2(category.c_str());
  };
  DRX_SearchRulePlugin scratch;
  if (rule == nullptr || !form.GetField("category", &category) || !Contains(categories, category) || !set(&scratch)) {
    *refusal = "Invalid file category - " + category;
    return 0;
  }
  return set(rule);
}

// The attribute bits that have a name, in bit order.
std::vector<u32> NamedAttributes() {
  std::vector<u32> bits;
  // The single bit moves up from 1 until it is shifted out of the unsigned value, which then
  // becomes 0 and ends the loop; every bit of the u32, the highest included, is tried once.
  for (u32 bit = 1; bit != 0; bit <<= 1) {
    if (KRL_GetFileAttributeName(bit) != nullptr) bits.push_back(bit);
  }
  return bits;
}

// Attributes of an attribute rule: one tick box per named bit, "attr_<NAME>".
int ShowAttributes(const ChooserContext& c, std::string* rows, std::string* refusal) {
  auto* rule = dynamic_cast<DRX_SearchRuleAttr*>(c.rule);
  if (rule == nullptr) {
    *refusal = "Invalid rule type";
    return 0;
  }
  for (u32 bit : NamedAttributes()) {
    // Escaped for the page only. The browser posts the plain name back, so ApplyAttributes
    // compares with the unescaped "attr_" text, and both functions must build the name the same
    // way.
    const std::string field = DRX_HtmlAttr(std::string("attr_") + KRL_GetFileAttributeName(bit));
    *rows += DRX_Format(
        "<tr><td><input type='checkbox' id='%s' name='%s' value='1'%s></td><td><label for='%s'>%s</label></td></tr>",
        field.c_str(), field.c_str(), (rule->GetAttributes() & bit) ? " checked" : "", field.c_str(),
        DRX_HtmlText(KRL_GetFileAttributeName(bit)).c_str());
  }
  return 1;
}

// A browser posts only the boxes that are ticked, so a named attribute missing from the form means
// that it is to be cleared. The whole form is read before the rule changes, and one unknown field
// or a value other than "1" refuses it all.
int ApplyAttributes(const ChooserContext& c, std::string* refusal) {
  auto* rule = dynamic_cast<DRX_SearchRuleAttr*>(c.rule);
  u32 chosen = 0, named = 0;
  const std::vector<u32> bits = NamedAttributes();
  // The mask separates the bits this page controls from the others. With named bits 0111, a rule
  // holding 1001 and only 0010 ticked, the rule keeps 1000, loses 0001 and gains 0010, ending as
  // 1010.
  for (u32 bit : bits) named |= bit;
  for (DRX_Field* field = c.data->request->form.GetHead(); field != nullptr; field = field->GetNext()) {
    const std::string name = field->GetName() != nullptr ? field->GetName() : "";
    // The form's token is no attribute; ServeRuleChooser has already checked it before calling
    // this function.
    if (name == "token") continue;
    u32 bit = 0;
    // Finds the bit whose field name this is; 0 is no attribute bit, so it can stand for "not
    // found" in the test below.
    for (u32 each : bits) {
      if (name == std::string("attr_") + KRL_GetFileAttributeName(each)) bit = each;
    }
    if (bit == 0 || field->GetValue() == nullptr || std::string(field->GetValue()) != "1") {
      *refusal = "Invalid file attribute - " + name;
      return 0;
    }
    chosen |= bit;
  }
  // At least one named box must be ticked. Unnamed bits that the rule may still hold do not count,
  // as `chosen` collects ticked boxes only.
  if (rule == nullptr || chosen == 0) {
    *refusal = "No file attribute is selected.";
    return 0;
  }
  // Bits without a name (read from older settings) are not offered here and stay as they are.
  rule->SetAttributes((rule->GetAttributes() & ~named) | chosen);
  return 1;
}

// One chooser: the kind of rule whose value it chooses, its page and the rule form's button.
struct RuleChooser {
  // Used as the action of the chooser's form, so the POST comes back to the same chooser.
  const char* command;  // its URL command
  u32 ruleType;         // DRX_INVALID_ID: no kind of this system carries that value
  const char* title;  // the page's title and caption
  const char* value;  // what it chooses, for the refusal of another kind
  const char* button;
  const char* script;  // the rule form's handler in resources/rules.js
  // Appends the table rows and returns 1, or fills `refusal` and returns 0. It runs before the
  // page is opened, so a refusal can still become an error page.
  int (*show)(const ChooserContext& c, std::string* rows, std::string* refusal);
  // Checks the posted form and changes the rule, returning 1 on success. ServeRuleChooser calls it
  // only after the token and the rule type have been checked.
  int (*apply)(const ChooserContext& c, std::string* refusal);
};

// By the order of the handlers below.
constexpr size_t kCategoryChooser = 0;
constexpr size_t kAttributesChooser = 1;
constexpr size_t kExifTagChooser = 2;
const RuleChooser kChoosers[] = {
    {"rule_select_category", DRX_RULE_PLUGIN, "Select File Category", "file category", "Select Category", "selectCategory", ShowCategories,
     ApplyCategory},
    {"rule_select_attributes", DRX_RULE_ATTRIBUTES, "Select File Attributes", "file attributes", "Select Attributes", "selectAttributes",
     ShowAttributes, ApplyAttributes},
    // No rule kind reads image tags on this system (docs/rules.md): every rule is refused.
    {"rule_select_exif_tag", DRX_INVALID_ID, "Select Image Tag", "image tag", "Select Image Tag", "selectExifTag", nullptr, nullptr},
};

// The rows of one rule: its kind, operator and value.
void ShowRule(DRX_HttpPage* page, DRX_SearchRule* rule) {
  // Offers every rule kind the factory table knows. Picking another one is first handled by the
  // page's script; the rule itself changes type only when EditRule receives the post.
  page->AddString("<tr><td>Rule Type:</td><td><select id='rule_type' name='rule_type' onChange='ruleTypeChanged()'>");
  for (u32 i = 0; i < DRX_GetSearchRuleKindCount(); ++i) {
    const tagDRX_SEARCH_RULE_FACTORY* kind = DRX_GetSearchRuleKindByPos(i);
    page->AddString("<option value='%" PRIu32 "'%s>%s</option>", kind->ruleType,
                    kind->ruleType == rule->GetRuleType() ? " selected" : "", DRX_HtmlText(kind->name).c_str());
  }
  page->AddString("</select></td></tr>");
  // A nested list has no operator or value of its own, only rules and a logic that are edited on
  // the list page.
  if (rule->GetRuleType() == DRX_RULE_LIST) return;
  page->AddString("<tr><td>Operator:</td><td><select id='rule_operator' name='rule_operator'>");
  // Bit n of the mask says whether operator n fits this rule type: a mask of 5 (binary 101) offers
  // operators 0 and 2 and skips 1.
  const u32 mask = DRX_GetSearchRuleOperators(rule->GetRuleType());
  for (u32 op = 0; op < DRX_OP_COUNT; ++op) {
    if ((mask & (1u << op)) == 0) continue;
    page->AddString("<option value='%" PRIu32 "'%s>%s</option>", op, op == rule->GetOperator() ? " selected" : "",
                    GetOpDescriptor(op));
  }
  page->AddString("</select></td></tr>");
  page->AddString("<tr><td>Value:</td><td><input type='text' id='rule_value' name='rule_value' maxlength=%" PRIu32
                  " value='%s'></td></tr>",
                  DRX_RULE_MAX_TEXT - 1, DRX_HtmlAttr(rule->GetValueText()).c_str());
  // Every chooser's button; rules.js shows the one of the kind chosen in 'rule_type'.
  for (const RuleChooser& chooser : kChoosers) {
    // The image tag chooser belongs to no rule kind, so no button could ever become visible for
    // it.
    if (chooser.ruleType == DRX_INVALID_ID) continue;
    // The rule type is written into the row so that the script can match it with the select box;
    // at first only the row of the rule's present type is visible.
    page->AddString("<tr class='rule_chooser' data-rule-type='%" PRIu32 "'%s><td></td><td><input type='button' "
                    "value='%s' onClick='%s();'></td></tr>",
                    chooser.ruleType, chooser.ruleType == rule->GetRuleType() ? "" : " style='display: none;'",
                    chooser.button, chooser.script);
  }
}

}  // namespace

// Shows or saves one level of a command's rules. Without 'rid' it starts afresh: the stored
// command is cloned and replaces any earlier working copy of that id, unsaved edits included. With
// 'rid' it works on a list inside the existing copy, which is how nested levels, returns from the
// rule form and posts arrive.
int DRX_SyncWebSrv::EditCommandRulesPage(DRX_WebData* data) {
  static const char* const kMethod = "DRX_SyncWebSrv::EditCommandRules";
  // Held for the whole request, because `copy` and `level` are plain pointers into rule_copies_
  // and another request could otherwise replace the copy under them.
  std::lock_guard<std::mutex> lock(rules_mutex_);
  u32 id = 0;
  if (!GetCommandId(data, &id)) return CommandIdRefusal(data, kMethod);
  std::string rid = Param(data, "rid");
  DRX_SyncCommand* copy = nullptr;
  DRX_SearchRuleList* level = nullptr;
  if (rid.empty()) {
    std::unique_ptr<DRX_SyncCommand> fresh;
    // The clone is made inside the callback, while the stored command is at hand; from then on the
    // edits work on the clone and leave the configuration alone.
    service_->ReadConfiguration([&](DRX_SyncConfigUser* user, KRL_Config*) {
      DRX_SyncCommand* stored = nullptr;
      if (user->GetCommandList()->GetCommand(id, &stored) && stored != nullptr) fresh.reset(stored->Clone());
      return 1;
    });
    // Tested before the map is touched, so a bad command id does not throw away an existing
    // working copy.
    if (fresh == nullptr || fresh->GetSearchRules() == nullptr) return CommandIdRefusal(data, kMethod);
    // The plain pointer is taken before the move, which leaves `fresh` empty; the object itself
    // stays where it is and now belongs to the map.
    copy = fresh.get();
    rule_copies_[id] = std::move(fresh);
    level = copy->GetSearchRules();
    // The top list's id goes into the form's action and the Add Rule link. Without it the Save
    // post would arrive with no 'rid' and clone the stored command again, losing the edits.
    rid = IdText(level);
  } else {
    auto found = rule_copies_.find(id);
    if (found == rule_copies_.end()) {
      return ErrorPage(data, DRX_Format("%s: Invalid temp command ID - %" PRIu32, kMethod, id));
    }
    copy = found->second.get();
    DRX_SearchRule* rule = FindRule(copy, rid);
    if (rule == nullptr) return ErrorPage(data, std::string(kMethod) + ": Invalid nested rules ID - " + rid);
    // The cast below is unchecked, so this test is what guarantees that the rule really is a list.
    if (rule->GetRuleType() != DRX_RULE_LIST) {
      return ErrorPage(data, DRX_Format("%s: Invalid rule type - %" PRIu32, kMethod, rule->GetRuleType()));
    }
    level = static_cast<DRX_SearchRuleList*>(rule);
  }
  const std::string sid = DRX_UrlEncode(data->sid);
  const std::string ids = DRX_Format("sid=%s&cid=%" PRIu32, sid.c_str(), id);
  DRX_HttpPage* page = data->Page();
  if (data->request->method == DRX_HTTP_GET) {
    if (!page->OpenPage("Synchronize Files Matching Rules") || !AddPageHeader(data)) return 0;
    page->AddString("<div class='caption'>Synchronize Files Matching Rules</div>");
    if (level->GetRuleCount() > 0) {
      ShowRuleList(page, level, ids);
    } else {
      AddInfoMessage(page, 20, 0, "No file matching rules configured.");
    }
    page->AddString("<form method='POST' action='edit_command_rules?%s&rid=%s'>", ids.c_str(),
                    DRX_UrlEncode(rid).c_str());
    page->AddString("<input type=hidden id='token' name='token' value='%s'>", PostToken(data).c_str());
    page->AddString("<div class='rules_logic'><select class='rules_logic' name='rules_logic'>");
    page->AddString("<option value='%" PRIu32 "'%s>Match All Rules (AND)</option>", DRX_LOGIC_AND,
                    level->GetRuleLogic() == DRX_LOGIC_AND ? " selected" : "");
    page->AddString("<option value='%" PRIu32 "'%s>Match Any Rule (OR)</option>", DRX_LOGIC_OR,
                    level->GetRuleLogic() == DRX_LOGIC_OR ? " selected" : "");
    page->AddString("</select></div>");
    AddToolbar(page, {{"Add Rule", "add_command_rule?" + ids + "&pid=" + DRX_UrlEncode(rid)}, SubmitButton("Save"),
                      {"Cancel", ""}});
    page->AddString("</form>");
    return AddPageFooter(data);
  }
  // Stops here when the token is not accepted, before anything in the working copy has changed.
  if (!CheckPostToken(data)) return 1;
  std::string logicText;
  // A post without the field leaves the level's logic as it is; one with the field must carry
  // exactly the AND or the OR value.
  if (data->request->form.GetField("rules_logic", &logicText)) {
    u32 logic = 0;
    if (!GetPostedNumber(data, "rules_logic", &logic) || (logic != DRX_LOGIC_AND && logic != DRX_LOGIC_OR)) {
      return ErrorPage(data, "Invalid value for the rules logic - " + logicText);
    }
    level->SetRuleLogic(logic);
  }
  // Saving a nested level only goes back up to its parent. The changes wait in the working copy
  // until Save is pressed on the top level.
  if (level != copy->GetSearchRules() && level->GetParent() != nullptr) {
    return page->RedirectTo("edit_command_rules?%s&rid=%s", ids.c_str(), DRX_UrlEncode(IdText(level->GetParent())).c_str());
  }
  // The top level: only the rules go into the command, its other settings stay as they are.
  const int changed = ChangeCommand(data, id, [copy](DRX_SyncCommand* command, Refusal* refusal) {
    // Runs on the command that ChangeCommand hands over. Returning 0 with a filled refusal turns
    // the change down.
    if (command->GetSearchRules() != nullptr && command->GetSearchRules()->SetContent(copy->GetSearchRules())) return 1;
    *refusal = {Refusal::kError, DRX_Format("DRX_SyncWebSrv::EditCommandRules: Cannot update command - %" PRIu32,
                                            command->GetId())};
    return 0;
  });
  if (!changed) return 1;
  DRX_Report()(DRX_LEVEL_INFO, "%s - Save file matching rules", copy->GetName());
  return page->RedirectTo("edit_command?%s", ids.c_str());
}

// Looks up the working copy but never makes one; only EditCommandRulesPage does that, when called
// without 'rid'. On nullptr the refusal has already been answered, so callers just return 1. The
// caller must hold rules_mutex_ for as long as it uses the pointer.
DRX_SyncCommand* DRX_SyncWebSrv::FindRuleCopy(DRX_WebData* data, const char* method, u32* id) {
  auto found = GetCommandId(data, id) ? rule_copies_.find(*id) : rule_copies_.end();
  if (found != rule_copies_.end()) return found->second.get();
  CommandIdRefusal(data, method);
  return nullptr;
}

// The flag affects only the wording, the form's action and one method name in errors. Whether a
// rule is created depends on a GET without 'rid', not on the flag.
int DRX_SyncWebSrv::AddCommandRulePage(DRX_WebData* data) { return EditRule(data, 1); }
int DRX_SyncWebSrv::EditCommandRulePage(DRX_WebData* data) { return EditRule(data, 0); }

// Serves the form of one rule. A GET without 'rid' creates the rule first; a GET for a list moves
// on to the list page. A POST checks type, operator and value, replaces the rule if its type
// changed, sets the condition, and then goes by 'submit_mode' to the nested rules, to a chooser or
// back to the parent level. All of it happens in the working copy.
int DRX_SyncWebSrv::EditRule(DRX_WebData* data, int add) {
  static const char* const kMethod = "DRX_SyncWebSrv::EditCommandRule";
  std::lock_guard<std::mutex> lock(rules_mutex_);
  u32 id = 0;
  DRX_SyncCommand* copy = FindRuleCopy(data, add ? "DRX_SyncWebSrv::AddCommandRule" : kMethod, &id);
  if (copy == nullptr) return 1;
  const std::string pid = Param(data, "pid");
  if (pid.empty()) return ErrorPage(data, std::string(kMethod) + ": Parent rule ID is missing");
  DRX_SearchRule* parentRule = FindRule(copy, pid);
  if (parentRule == nullptr) return ErrorPage(data, std::string(kMethod) + ": Invalid parent rule ID - " + pid);
  if (parentRule->GetRuleType() != DRX_RULE_LIST) {
    return ErrorPage(data, DRX_Format("%s: Invalid parent rule type - %" PRIu32, kMethod, parentRule->GetRuleType()));
  }
  auto* parent = static_cast<DRX_SearchRuleList*>(parentRule);
  std::string rid = Param(data, "rid");
  DRX_SearchRule* rule = nullptr;
  // A missing 'rid' is allowed and leaves `rule` null, whereas one that names no rule is an error.
  if (!rid.empty() && (rule = FindRule(copy, rid)) == nullptr) {
    return ErrorPage(data, std::string(kMethod) + ": Invalid rule ID - " + rid);
  }
  const std::string sid = DRX_UrlEncode(data->sid);
  const std::string ids = DRX_Format("sid=%s&cid=%" PRIu32, sid.c_str(), id);
  DRX_HttpPage* page = data->Page();
  // The working copy's options are the server's user options.
  DRX_SearchRuleFactory factory(copy->GetUserOptions(), DRX_RULE_FACTORY_NESTED);
  if (data->request->method == DRX_HTTP_GET) {
    if (rule == nullptr) {
      // The new rule enters the working copy already on this GET, as a file name rule, so that the
      // form has an 'rid' to post to and the choosers can find the rule.
      if (!parent->AddRule(&factory, DRX_RULE_FILE_NAME, &rule, -1, DRX_INVALID_ID) || rule == nullptr) {
        return ErrorPage(data, std::string(kMethod) + ": Cannot create file matching rule");
      }
      rid = IdText(rule);
    }
    if (rule->GetRuleType() == DRX_RULE_LIST) {
      return page->RedirectTo("edit_command_rules?%s&rid=%s", ids.c_str(), DRX_UrlEncode(rid).c_str());
    }
    const char* verb = add ? "Add" : "Edit";
    const std::string title = DRX_Format("%s File Matching Rule", verb);
    page->AddScript("resources/rules.js", "text/javascript");
    if (!page->OpenPage(title.c_str()) || !AddPageHeader(data)) return 0;
    page->AddString("<div class='caption'>%s</div>", title.c_str());
    page->AddString("<form name='rule_form' method='POST' action='%s_command_rule?%s&pid=%s&rid=%s'>",
                    add ? "add" : "edit", ids.c_str(), DRX_UrlEncode(pid).c_str(), DRX_UrlEncode(rid).c_str());
    page->AddString("<input type=hidden id='token' name='token' value='%s'>", PostToken(data).c_str());
    // The default matches none of the special modes tested at the end of the POST, so a plain save
    // goes on to the validity check.
    page->AddString("<input type=hidden id='submit_mode' name='submit_mode' value='SAVE'>");
    page->AddString("<table border=0 padding=0 cellpadding=0 cellspacing=0 id='rule' class='rule'>");
    ShowRule(page, rule);
    page->AddString("</table>");
    AddToolbar(page, {{"Save", "saveRule();", ToolButton::kScript}, {"Cancel", ""}});
    page->AddString("</form>");
    return AddPageFooter(data);
  }
  if (!CheckPostToken(data)) return 1;
  // A POST never creates a rule from nothing; it needs the 'rid' that the GET put into the form's
  // action.
  if (rule == nullptr) return ErrorPage(data, "Invalid rule ID - " + rid);
  // Everything posted is checked on a scratch rule first: a refused form changes nothing.
  u32 type = 0;
  std::string typeText;
  if (!data->request->form.GetField("rule_type", &typeText)) {
    return ErrorPage(data, "DRX_SyncWebSrv::AddCommandRule: cannot get rule type post data");
  }
  if (!GetPostedNumber(data, "rule_type", &type) || DRX_GetSearchRuleKind(type) == nullptr) {
    return ErrorPage(data, "Invalid rule type - " + typeText);
  }
  // Operator and value of the old kind mean nothing to a new one, so a changed type starts from
  // DRX_OP_EQ and an empty text. Posted fields override either starting point, and fields that are
  // absent leave it in force.
  const bool retype = type != rule->GetRuleType();
  u32 op = retype ? DRX_OP_EQ : rule->GetOperator();
  std::string value = retype ? std::string() : rule->GetValueText();
  std::string opText;
  if (data->request->form.GetField("rule_operator", &opText) && !GetPostedNumber(data, "rule_operator", &op)) {
    return ErrorPage(data, "Invalid rule operator - " + opText);
  }
  data->request->form.GetField("rule_value", &value);
  std::unique_ptr<DRX_SearchRule> scratch;
  // A list takes no condition, so there is nothing to try out and `scratch` stays empty.
  if (type != DRX_RULE_LIST) {
    DRX_SearchRule* made = nullptr;
    if (!factory.CreateRule(type, &made)) return ErrorPage(data, "DRX_SyncWebSrv::AddCommandRule: cannot create new rule object");
    scratch.reset(made);
    if (!scratch->SetCondition(op, value.c_str())) {
      return ErrorPage(data, "The rule's operator or value is not accepted - " + value);
    }
  }
  // A rule's class is fixed by its type, so changing the type means deleting the rule and adding
  // another under the same id and at the same position. A rule with id 7 at position 2 is added
  // again as 7 at 2, which keeps `rid` and the links made from it valid.
  if (retype) {
    DRX_SearchRuleList* own = rule->GetParent();
    // The top list has no parent to be replaced in, so its type cannot be changed.
    if (own == nullptr) return ErrorPage(data, "DRX_SyncWebSrv::AddCommandRule: cannot create new rule object");
    // Id and position must be read before DeleteRule, after which the old pointer is no longer
    // usable.
    const u32 ruleId = rule->GetRuleId();
    const u32 position = own->GetRulePos(ruleId);
    own->DeleteRule(ruleId);
    rule = nullptr;
    if (!own->AddRule(&factory, type, &rule, position == DRX_INVALID_ID ? -1 : static_cast<i32>(position), ruleId) ||
        rule == nullptr) {
      return ErrorPage(data, "DRX_SyncWebSrv::AddCommandRule: cannot create new rule object");
    }
  }
  // The same operator and value were accepted by a scratch rule of this type above.
  if (type != DRX_RULE_LIST) rule->SetCondition(op, value.c_str());
  std::string mode;
  data->request->form.GetField("submit_mode", &mode);
  if (mode == "SELECT-NESTED-RULES") {
    if (rule->GetRuleType() != DRX_RULE_LIST) {
      return ErrorPage(data, DRX_Format("DRX_SyncWebSrv::RuleSelectNestedRules: Invalid rule type - %" PRIu32,
                                        rule->GetRuleType()));
    }
    return page->RedirectTo("edit_command_rules?%s&rid=%s", ids.c_str(), DRX_UrlEncode(rid).c_str());
  }
  static const struct {
    const char* mode;
    size_t chooser;
  } kSelectModes[] = {
      {"SELECT-CATEGORY", kCategoryChooser}, {"SELECT-ATTRIBUTES", kAttributesChooser}, {"SELECT-EXIF", kExifTagChooser}};
  for (const auto& select : kSelectModes) {
    if (mode != select.mode) continue;
    // The chooser answers as for its own GET, on this request's parameters.
    data->request->method = DRX_HTTP_GET;
    // Called directly and not through the chooser's page method: that method would lock
    // rules_mutex_, which this function already holds, and a std::mutex must not be locked twice
    // by one thread.
    return ServeRuleChooser(data, select.chooser);
  }
  char message[kMaxIdText] = "";
  // Asked only on a plain save. A plug-in or attribute rule has to reach its chooser before it has
  // a value, so the modes above leave without this test.
  if (rule->GetRuleType() != DRX_RULE_LIST && !rule->IsValid(message, sizeof(message))) return ErrorPage(data, message);
  return page->RedirectTo("edit_command_rules?%s&rid=%s", ids.c_str(),
                          DRX_UrlEncode(IdText(rule->GetParent())).c_str());
}

int DRX_SyncWebSrv::DeleteCommandRulePage(DRX_WebData* data) {
  static const char* const kMethod = "DRX_SyncWebSrv::DeleteCommandRule";
  std::lock_guard<std::mutex> lock(rules_mutex_);
  u32 id = 0;
  DRX_SyncCommand* copy = FindRuleCopy(data, kMethod, &id);
  if (copy == nullptr) return 1;
  const std::string rid = Param(data, "rid");
  if (rid.empty()) return ErrorPage(data, std::string(kMethod) + ": cannot access rule ID");
  DRX_SearchRule* rule = FindRule(copy, rid);
  if (rule == nullptr) return ErrorPage(data, std::string(kMethod) + ": invalid rule ID - " + rid);
  // Fetched before the deletion, because the redirect needs the parent once the rule is gone. The
  // top list has no parent and so cannot be deleted here.
  DRX_SearchRuleList* parent = rule->GetParent();
  if (parent == nullptr) return ErrorPage(data, std::string(kMethod) + ": internal error");
  parent->DeleteRule(rule->GetRuleId());
  return data->Page()->RedirectTo("edit_command_rules?sid=%s&cid=%" PRIu32 "&rid=%s", DRX_UrlEncode(data->sid).c_str(),
                                  id, DRX_UrlEncode(IdText(parent)).c_str());
}

int DRX_SyncWebSrv::RuleSelectCategoryPage(DRX_WebData* data) {
  std::lock_guard<std::mutex> lock(rules_mutex_);
  return ServeRuleChooser(data, kCategoryChooser);
}

int DRX_SyncWebSrv::RuleSelectAttributesPage(DRX_WebData* data) {
  std::lock_guard<std::mutex> lock(rules_mutex_);
  return ServeRuleChooser(data, kAttributesChooser);
}

int DRX_SyncWebSrv::RuleSelectExifTagPage(DRX_WebData* data) {
  std::lock_guard<std::mutex> lock(rules_mutex_);
  return ServeRuleChooser(data, kExifTagChooser);
}

// Common body of the chooser pages: GET shows the choices, POST applies them and returns to the
// rule's form. It takes no lock itself, since EditRule calls it with rules_mutex_ held; each page
// method locks before calling.
int DRX_SyncWebSrv::ServeRuleChooser(DRX_WebData* data, size_t which) {
  static const char* const kMethod = "DRX_SyncWebSrv::CommandRuleSelectCategory";
  const RuleChooser& chooser = kChoosers[which];
  u32 id = 0;
  DRX_SyncCommand* copy = FindRuleCopy(data, kMethod, &id);
  if (copy == nullptr) return 1;
  const std::string rid = Param(data, "rid");
  DRX_SearchRule* rule = FindRule(copy, rid);
  if (rule == nullptr) return ErrorPage(data, std::string(kMethod) + ": Invalid rule ID - " + rid);
  // Also protects the lines below: the handlers get a rule of their own type, the image tag row
  // with its null handlers goes no further, and the parent used for the way back exists.
  if (rule->GetRuleType() != chooser.ruleType || rule->GetParent() == nullptr) {
    return ErrorPage(data, DRX_Format("%s rules take no %s.", rule->GetRuleTypeName(), chooser.value));
  }
  const ChooserContext context{this, data, rule};
  const std::string ids = DRX_Format("sid=%s&cid=%" PRIu32, DRX_UrlEncode(data->sid).c_str(), id);
  // The rule's edit form, used both after a successful POST and as the link handed to
  // CloseFormPage.
  const std::string back =
      "edit_command_rule?" + ids + "&pid=" + DRX_UrlEncode(IdText(rule->GetParent())) + "&rid=" + DRX_UrlEncode(rid);
  std::string refusal;
  if (data->request->method == DRX_HTTP_POST) {
    if (!CheckPostToken(data)) return 1;
    if (!chooser.apply(context, &refusal)) return ErrorPage(data, refusal);
    // Passed as an argument and not as the format, because the encoded ids can contain percent
    // signs that would be read as format directives.
    return data->Page()->RedirectTo("%s", back.c_str());
  }
  if (data->request->method != DRX_HTTP_GET) return 1;
  std::string rows;
  if (!chooser.show(context, &rows, &refusal)) return ErrorPage(data, refusal);
  DRX_HttpPage* page = data->Page();
  page->AddScript("resources/rules.js", "text/javascript");
  const std::string action = DRX_Format("%s?%s&rid=%s", chooser.command, ids.c_str(), DRX_UrlEncode(rid).c_str());
  if (!OpenFormPage(data, chooser.title, action)) return 0;
  page->AddString("<div class='caption'>%s - %s</div>", chooser.title,
                  DRX_HtmlText(DRX_BuildShortName(copy->GetName(), 40)).c_str());
  page->AddString("<table border=0 padding=0 cellpadding=0 cellspacing=0 class='rule'>");
  // The rows are finished HTML with names from plug-ins in them. AddString takes a format, so a
  // percent sign in a name would be misread there.
  page->AddText(rows);
  page->AddString("</table>");
  return CloseFormPage(data, "Select", back);
}

int DRX_SyncWebSrv::PluginGetCategoriesXml(DRX_WebData* data) {
  // Category names and nothing else: no session is needed to ask.
  std::vector<std::string> categories;
  std::string plugin;
  if (data->urlParams.GetField("plugin", &plugin)) {
    // The result is ignored: an unknown or unloadable plug-in simply yields an empty categories
    // element.
    PluginCategories(service_, plugin, &categories);
  } else {
    for (const std::string& name : PluginNames(service_)) {
      // Without a 'plugin' parameter the plug-ins are merged, each name kept where it first
      // appears: X, Y from one and Y, Z from the next give X, Y, Z.
      std::vector<std::string> more;
      PluginCategories(service_, name, &more);
      for (const std::string& category : more) {
        if (!Contains(categories, category)) categories.push_back(category);
      }
    }
  }
  std::string xml = "<categories>";
  for (const std::string& category : categories) xml += "<category name='" + DRX_XmlText(category) + "'/>";
  return AnswerXml(data, xml + "</categories>");
}
