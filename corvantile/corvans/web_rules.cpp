// The web interface's file matching rule pages. They edit a working copy of the command
// (one per command id, kept by the interface between requests); Save on the top level
// writes the copy's rules into the command and saves the configuration.

#include <cinttypes>
#include <shared_mutex>

#include "corvans/websrv.h"
#include "libbase/drx_report.h"
#include "libcore/config/syncconfiguser.h"
#include "libkrl/krl_rulefactory.h"

namespace {

using Refusal = DRX_SyncWebSrv::Refusal;
// Buffer size for full rule ids, terminating zero included, so an id holds at most 259 characters.
// FindRule refuses longer ones before any lookup.
constexpr u32 kMaxIdText = 260;

// The full id is the address of a rule in links and form actions (pid, rid), and FindRule turns it
// back into a rule. It has to go through DRX_UrlEncode before it is put into a link.
std::string IdText(DRX_SearchRule* rule) {
  char text[kMaxIdText] = "";
  rule->BuildFullId(text, sizeof(text), nullptr);
  return text;
}

// Returns null for an empty id, for one of 260 characters or more, and for one the copy doesn't
// know. The rule belongs to the copy, so the pointer is good only while rules_mutex_ is held and
// the rule has not been deleted.
DRX_SearchRule* FindRule(DRX_SyncCommand* copy, const std::string& id) {
  DRX_SearchRule* rule = nullptr;
  if (id.empty() || id.size() >= kMaxIdText || !copy->GetSearchRules()->GetRuleById(id.c_str(), kMaxIdText, &rule)) {
    return nullptr;
  }
  return rule;
}

// Starts from an empty string, and callers read an empty result as "parameter not given". For rid
// that is a meaningful case, not just an error.
std::string Param(DRX_WebData* data, const char* name) {
  std::string value;
  data->urlParams.GetField(name, &value);
  return value;
}

// The rules of one level: description, edit and delete links.
void ShowRuleList(DRX_HttpPage* page, DRX_SearchRuleList* list, const std::string& ids) {
  // Every rule listed here has the same parent, so its id is built once and goes into each edit
  // link as pid.
  const std::string parent = DRX_UrlEncode(IdText(list));
  page->AddString("<table border=0 padding=0 cellpadding=0 cellspacing=0 class='rules'>");
  size_t index = 0;
  const size_t count = list->GetRuleCount();
  // index moves with the item because RowClass needs both the row's position and the total.
  for (auto* item = list->GetRuleList()->GetHead(); item != nullptr; item = item->GetNext(), ++index) {
    DRX_SearchRule* rule = item->GetData();
    char description[1024] = "";
    rule->BuildDescription(description, sizeof(description));
    const std::string rid = DRX_UrlEncode(IdText(rule));
    page->AddString("<tr class='%s'><td>%s</td><td width=46>", DRX_SyncWebSrv::RowClass(index, count, "nr"),
                    DRX_HtmlText(description).c_str());
    // ids is already a finished "sid=...&cid=..." piece with the session id encoded, so it is
    // inserted as it is. Only the rule ids are added to it.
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

// The rows of one rule: its kind, operator and value.
void ShowRule(DRX_HttpPage* page, DRX_SearchRule* rule) {
  page->AddString("<tr><td>Rule Type:</td><td><select id='rule_type' name='rule_type' onChange='ruleTypeChanged()'>");
  for (u32 i = 0; i < DRX_GetSearchRuleKindCount(); ++i) {
    const tagDRX_SEARCH_RULE_FACTORY* kind = DRX_GetSearchRuleKindByPos(i);
    page->AddString("<option value='%" PRIu32 "'%s>%s</option>", kind->ruleType,
                    kind->ruleType == rule->GetRuleType() ? " selected" : "", DRX_HtmlText(kind->name).c_str());
  }
  page->AddString("</select></td></tr>");
  // A list has no operator or value of its own, so the table ends after the type row.
  if (rule->GetRuleType() == DRX_RULE_LIST) return;
  page->AddString("<tr><td>Operator:</td><td><select id='rule_operator' name='rule_operator'>");
  // Bit n of the mask stands for operator n. A mask of binary 101 offers operators 0 and 2 and
  // skips 1.
  const u32 mask = DRX_GetSearchRuleOperators(rule->GetRuleType());
  for (u32 op = 0; op < DRX_OP_COUNT; ++op) {
    if ((mask & (1u << op)) == 0) continue;
    page->AddString("<option value='%" PRIu32 "'%s>%s</option>", op, op == rule->GetOperator() ? " selected" : "",
                    GetOpDescriptor(op));
  }
  page->AddString("</select></td></tr>");
  // The length limit leaves one place for the terminating zero. It only guides the browser;
  // whether a posted value is accepted is decided by SetCondition in EditRule.
  page->AddString("<tr><td>Value:</td><td><input type='text' id='rule_value' name='rule_value' maxlength=%" PRIu32
                  " value='%s'></td></tr>",
                  DRX_RULE_MAX_TEXT - 1, DRX_HtmlAttr(rule->GetValueText()).c_str());
}

}  // namespace

// Shows one level of rules on GET and takes its AND/OR logic on POST. Without a rid it starts over
// from the stored command; with one it continues on the existing working copy.
int DRX_SyncWebSrv::EditCommandRulesPage(DRX_WebData* data) {
  static const char* const kMethod = "DRX_SyncWebSrv::EditCommandRules";
  // Held for the whole request, because copy and level are plain pointers into rule_copies_.
  // Another request could otherwise replace the copy or delete the rule in between.
  std::lock_guard<std::mutex> lock(rules_mutex_);
  u32 id = 0;
  if (!GetCommandId(data, &id)) return ErrorPage(data, std::string(kMethod) + ": Command ID is missing");
  std::string rid = Param(data, "rid");
  DRX_SyncCommand* copy = nullptr;
  DRX_SearchRuleList* level = nullptr;
  // No rid means the editor is entered anew: the stored command is cloned, and unsaved edits in an
  // earlier copy for this id are dropped.
  if (rid.empty()) {
    std::unique_ptr<DRX_SyncCommand> fresh;
    {
      // The configuration is locked only while the command is cloned. rules_mutex_ is already held
      // here, so code that needs both locks must take them in this same order.
      std::shared_lock<std::shared_mutex> configLock(user_config_->GetConfigLock());
      DRX_SyncCommand* stored = nullptr;
      if (user_config_->GetCommandList()->GetCommand(id, &stored) && stored != nullptr) fresh.reset(stored->Clone());
    }
    if (fresh == nullptr || fresh->GetSearchRules() == nullptr) {
      return ErrorPage(data, DRX_Format("%s: Invalid command ID - %" PRIu32, kMethod, id));
    }
    // The raw pointer is taken before the move. The object itself stays where it is when ownership
    // passes to the map, so copy remains good.
    copy = fresh.get();
    rule_copies_[id] = std::move(fresh);
    level = copy->GetSearchRules();
    // From here on the page names the top list explicitly. The form and the Add link carry this
    // id, so the next request finds the same copy instead of cloning the stored command again.
    rid = IdText(level);
  } else {
    auto found = rule_copies_.find(id);
    if (found == rule_copies_.end()) {
      return ErrorPage(data, DRX_Format("%s: Invalid temp command ID - %" PRIu32, kMethod, id));
    }
    copy = found->second.get();
    DRX_SearchRule* rule = FindRule(copy, rid);
    if (rule == nullptr) return ErrorPage(data, std::string(kMethod) + ": Invalid nested rules ID - " + rid);
    // The cast below is valid only for a list, so any other kind of rule is refused first.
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
    AddToolbar(page, {{"Add Rule", "add_command_rule?" + ids + "&pid=" + DRX_UrlEncode(rid)}});
    page->AddString("<select class='rules_logic' name='rules_logic'>");
    page->AddString("<option value='%" PRIu32 "'%s>Match All Rules (AND)</option>", DRX_LOGIC_AND,
                    level->GetRuleLogic() == DRX_LOGIC_AND ? " selected" : "");
    page->AddString("<option value='%" PRIu32 "'%s>Match Any Rule (OR)</option>", DRX_LOGIC_OR,
                    level->GetRuleLogic() == DRX_LOGIC_OR ? " selected" : "");
    page->AddString("</select><input type=submit value='Save'>");
    AddToolbar(page, {{"Cancel", ""}});
    page->AddString("</form>");
    return AddPageFooter(data);
  }
  // Nothing from the posted form is applied before its token is checked.
  if (!CheckPostToken(data)) return 1;
  std::string logicText;
  // A form without this field leaves the logic as it is. The text is fetched separately so that
  // the refusal can quote what was posted.
  if (data->request->form.GetField("rules_logic", &logicText)) {
    u32 logic = 0;
    if (!GetPostedNumber(data, "rules_logic", &logic) || (logic != DRX_LOGIC_AND && logic != DRX_LOGIC_OR)) {
      return ErrorPage(data, "Invalid value for the rules logic - " + logicText);
    }
    level->SetRuleLogic(logic);
  }
  // Saving a nested level only goes up one level; its changes stay in the working copy. With a
  // list A directly under the top list, Save on A leads to the top page, and only Save there
  // reaches the configuration.
  if (level != copy->GetSearchRules() && level->GetParent() != nullptr) {
    return page->RedirectTo("edit_command_rules?%s&rid=%s", ids.c_str(), DRX_UrlEncode(IdText(level->GetParent())).c_str());
  }
  // The top level: only the rules go into the command, its other settings stay as they are.
  const int changed = ChangeCommand(data, id, [copy](DRX_SyncCommand* command, Refusal* refusal) {
    if (command->GetSearchRules() != nullptr && command->GetSearchRules()->SetContent(copy->GetSearchRules())) return 1;
    *refusal = {Refusal::kError, DRX_Format("DRX_SyncWebSrv::EditCommandRules: Cannot update command - %" PRIu32,
                                            command->GetId())};
    return 0;
  });
  if (!changed) return 1;
  // The working copy is not removed here; the next visit without a rid replaces it.
  DRX_Report()(DRX_LEVEL_INFO, "%s - Save file matching rules", copy->GetName());
  return page->RedirectTo("edit_command?%s", ids.c_str());
}

// The flag changes only the page's wording, the form's target and an error text. Whether a rule is
// created depends on rid being absent.
int DRX_SyncWebSrv::AddCommandRulePage(DRX_WebData* data) { return EditRule(data, 1); }
int DRX_SyncWebSrv::EditCommandRulePage(DRX_WebData* data) { return EditRule(data, 0); }

// GET shows the form for one rule, creating the rule first if no rid is given. POST checks the
// fields, replaces the rule if its type changed, sets the condition and goes back to the rule's
// level. All of it happens in the working copy.
int DRX_SyncWebSrv::EditRule(DRX_WebData* data, int add) {
  static const char* const kMethod = "DRX_SyncWebSrv::EditCommandRule";
  std::lock_guard<std::mutex> lock(rules_mutex_);
  u32 id = 0;
  GetCommandId(data, &id);
  // The copy must already exist: EditCommandRulesPage makes it, and this method never clones a
  // command itself.
  auto found = rule_copies_.find(id);
  if (found == rule_copies_.end()) {
    return ErrorPage(data, DRX_Format("DRX_SyncWebSrv::%s: Invalid command ID - %" PRIu32,
                                      add ? "AddCommandRule" : "EditCommandRule", id));
  }
  DRX_SyncCommand* copy = found->second.get();
  const std::string pid = Param(data, "pid");
  if (pid.empty()) return ErrorPage(data, std::string(kMethod) + ": Parent rule ID is missing");
  // The parent decides where a new rule goes on GET. On POST it is only checked, and the rule's
  // own parent is used instead.
  DRX_SearchRule* parentRule = FindRule(copy, pid);
  if (parentRule == nullptr) return ErrorPage(data, std::string(kMethod) + ": Invalid parent rule ID - " + pid);
  if (parentRule->GetRuleType() != DRX_RULE_LIST) {
    return ErrorPage(data, DRX_Format("%s: Invalid parent rule type - %" PRIu32, kMethod, parentRule->GetRuleType()));
  }
  auto* parent = static_cast<DRX_SearchRuleList*>(parentRule);
  std::string rid = Param(data, "rid");
  DRX_SearchRule* rule = nullptr;
  // An empty rid passes and leaves rule null, which GET takes as a request for a new rule and POST
  // refuses further down.
  if (!rid.empty() && (rule = FindRule(copy, rid)) == nullptr) {
    return ErrorPage(data, std::string(kMethod) + ": Invalid rule ID - " + rid);
  }
  const std::string sid = DRX_UrlEncode(data->sid);
  const std::string ids = DRX_Format("sid=%s&cid=%" PRIu32, sid.c_str(), id);
  DRX_HttpPage* page = data->Page();
  DRX_SearchRuleFactory factory(user_config_, DRX_RULE_FACTORY_NESTED);
  if (data->request->method == DRX_HTTP_GET) {
    if (rule == nullptr) {
      // The rule is added before its form is shown because the form needs a full id to post to.
      // File name is just the starting type, which the user can change in the form.
      if (!parent->AddRule(&factory, DRX_RULE_FILE_NAME, &rule, -1, DRX_INVALID_ID) || rule == nullptr) {
        return ErrorPage(data, std::string(kMethod) + ": Cannot create file matching rule");
      }
      // With the new id in the form's action, the POST edits this rule and doesn't add another.
      rid = IdText(rule);
    }
    // A list is edited on the rules page, as a level of its own.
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
    // Read back after the rule is stored, to choose the next page. SAVE matches none of the
    // special modes, so it leads to the parent level.
    page->AddString("<input type=hidden id='submit_mode' name='submit_mode' value='SAVE'>");
    page->AddString("<table border=0 padding=0 cellpadding=0 cellspacing=0 id='rule' class='rule'>");
    ShowRule(page, rule);
    page->AddString("</table>");
    page->AddString("<input type='button' value='Save' onClick='saveRule();'>");
    AddToolbar(page, {{"Cancel", ""}});
    page->AddString("</form>");
    return AddPageFooter(data);
  }
  if (!CheckPostToken(data)) return 1;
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
  // The old operator and value belong to the old type, so a new type starts from DRX_OP_EQ and an
  // empty value. With the type unchanged, the rule's present condition is the starting point.
  const bool retype = type != rule->GetRuleType();
  u32 op = retype ? DRX_OP_EQ : rule->GetOperator();
  std::string value = retype ? std::string() : rule->GetValueText();
  std::string opText;
  // A missing operator keeps the starting one chosen above; one that is posted but unreadable is
  // refused.
  if (data->request->form.GetField("rule_operator", &opText) && !GetPostedNumber(data, "rule_operator", &op)) {
    return ErrorPage(data, "Invalid rule operator - " + opText);
  }
  data->request->form.GetField("rule_value", &value);
  std::unique_ptr<DRX_SearchRule> scratch;
  // A list has no condition to try out, so scratch stays null for it.
  if (type != DRX_RULE_LIST) {
    DRX_SearchRule* made = nullptr;
    if (!factory.CreateRule(type, &made)) return ErrorPage(data, "DRX_SyncWebSrv::AddCommandRule: cannot create new rule object");
    scratch.reset(made);
    // The rule kind itself judges the operator and value. The scratch rule is freed on return,
    // whatever the outcome.
    if (!scratch->SetCondition(op, value.c_str())) {
      return ErrorPage(data, "The rule's operator or value is not accepted - " + value);
    }
  }
  if (retype) {
    // The top list has no parent to be replaced in, so its type can't be changed.
    DRX_SearchRuleList* own = rule->GetParent();
    if (own == nullptr) return ErrorPage(data, "DRX_SyncWebSrv::AddCommandRule: cannot create new rule object");
    // Id and position must be read before DeleteRule, since the rule can't be used afterwards.
    // Both are given to the replacement, which keeps the order of the rules and lets the rid from
    // the request still name this rule.
    const u32 ruleId = rule->GetRuleId();
    const u32 position = own->GetRulePos(ruleId);
    own->DeleteRule(ruleId);
    rule = nullptr;
    // An unknown position is passed as -1, the same value used when a new rule is added.
    if (!own->AddRule(&factory, type, &rule, position == DRX_INVALID_ID ? -1 : static_cast<i32>(position), ruleId) ||
        rule == nullptr) {
      return ErrorPage(data, "DRX_SyncWebSrv::AddCommandRule: cannot create new rule object");
    }
  }
  // The same operator and value have just been accepted by the scratch rule of this type.
  if (type != DRX_RULE_LIST) rule->SetCondition(op, value.c_str());
  std::string mode;
  data->request->form.GetField("submit_mode", &mode);
  if (mode == "SELECT-NESTED-RULES") {
    if (rule->GetRuleType() != DRX_RULE_LIST) {
      return ErrorPage(data, DRX_Format("DRX_SyncWebSrv::RuleSelectNestedRules: Invalid rule type - %" PRIu32,
                                        rule->GetRuleType()));
    }
    // rid is still right after a change of type, because the replacement took over the old rule's
    // id. This opens the list just chosen, not its parent.
    return page->RedirectTo("edit_command_rules?%s&rid=%s", ids.c_str(), DRX_UrlEncode(rid).c_str());
  }
  if (mode == "SELECT-CATEGORY" || mode == "SELECT-ATTRIBUTES" || mode == "SELECT-EXIF") {
    return NotAvailablePage(data);
  }
  char message[kMaxIdText] = "";
  if (rule->GetRuleType() != DRX_RULE_LIST && !rule->IsValid(message, sizeof(message))) return ErrorPage(data, message);
  return page->RedirectTo("edit_command_rules?%s&rid=%s", ids.c_str(),
                          DRX_UrlEncode(IdText(rule->GetParent())).c_str());
}

// Deletes from the working copy only; the stored command keeps the rule until the top level is
// saved.
int DRX_SyncWebSrv::DeleteCommandRulePage(DRX_WebData* data) {
  static const char* const kMethod = "DRX_SyncWebSrv::DeleteCommandRule";
  std::lock_guard<std::mutex> lock(rules_mutex_);
  u32 id = 0;
  GetCommandId(data, &id);
  auto found = rule_copies_.find(id);
  if (found == rule_copies_.end()) return ErrorPage(data, DRX_Format("%s: Invalid command ID - %" PRIu32, kMethod, id));
  const std::string rid = Param(data, "rid");
  if (rid.empty()) return ErrorPage(data, std::string(kMethod) + ": cannot access rule ID");
  DRX_SearchRule* rule = FindRule(found->second.get(), rid);
  if (rule == nullptr) return ErrorPage(data, std::string(kMethod) + ": invalid rule ID - " + rid);
  // Fetched before the deletion, as the rule can't be asked afterwards. The top list has no parent
  // and so can't be deleted.
  DRX_SearchRuleList* parent = rule->GetParent();
  if (parent == nullptr) return ErrorPage(data, std::string(kMethod) + ": internal error");
  parent->DeleteRule(rule->GetRuleId());
  // The parent's id has to be in the link: without a rid the rules page would clone the stored
  // command again and the deletion would be lost.
  return data->Page()->RedirectTo("edit_command_rules?sid=%s&cid=%" PRIu32 "&rid=%s", DRX_UrlEncode(data->sid).c_str(),
                                  id, DRX_UrlEncode(IdText(parent)).c_str());
}
