// The "Rules" page of the sync command editor: the file-matching rules widget over a copy of
// the rule list of the command the editor was built for. The copy is written back only in
// UpdateSyncCommand, so a cancelled editor leaves the command's rules as they were.
#pragma once

#include "libpanes/drx_synccommandtab.h"

class QVBoxLayout;
class DRX_ConfigObj;
class DRX_SearchRuleList;
class DRX_SearchRules;
class KRL_Config;
class KRL_ConfigUser;

class DRX_SyncCommandTabR : public DRX_SyncCommandTab {
  Q_OBJECT
 public:
  // `rules` is the rule list the page edits (the editor's command's), whatever command
  // FillSyncCommand and UpdateSyncCommand are given; null binds the page to theirs.
  DRX_SyncCommandTabR(QWidget* parent, KRL_Config* config, KRL_ConfigUser* user, DRX_ConfigObj* params,
                      DRX_SearchRuleList* rules);

  int FillSyncCommand(DRX_SyncCommand* command) override;
  int UpdateSyncCommand(DRX_SyncCommand* command) override;

  DRX_SearchRules* GetRulesWidget() const { return rules_widget_; }

 private:
  DRX_SearchRuleList* BoundList(DRX_SyncCommand* command) const;

  QVBoxLayout* layout_;
  DRX_SearchRules* rules_widget_;
  DRX_SearchRuleList* rules_;  // not owned
};
