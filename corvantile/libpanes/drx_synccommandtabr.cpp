// The "Rules" page of the sync command editor.
#include "libpanes/drx_synccommandtabr.h"

#include <QVBoxLayout>

#include "libcore/command/synccommand.h"
#include "libkrlui/drx_searchrules.h"

// Hosts one search-rule widget and forwards both the fill and the update call to it. Each call
// picks its rule list through BoundList: a list given at construction wins over the command's own,
// which is used only when that one was null. With neither, the widget receives null, and its
// result is returned unchanged.
DRX_SyncCommandTabR::DRX_SyncCommandTabR(QWidget* parent, KRL_Config* /*config*/, KRL_ConfigUser* user,
                                         DRX_ConfigObj* /*params*/, DRX_SearchRuleList* rules)
    : DRX_SyncCommandTab(parent), layout_(new QVBoxLayout(this)), rules_(rules) {
  layout_->setContentsMargins(0, 0, 0, 0);
  rules_widget_ = new DRX_SearchRules(this, user, "Synchronize Files Matching Criteria");
  layout_->addWidget(rules_widget_, 1);
}

DRX_SearchRuleList* DRX_SyncCommandTabR::BoundList(DRX_SyncCommand* command) const {
  if (rules_ != nullptr) return rules_;
  return command != nullptr ? command->GetSearchRules() : nullptr;
}

int DRX_SyncCommandTabR::FillSyncCommand(DRX_SyncCommand* command) {
  return rules_widget_->UpdateWidget(BoundList(command));
}

int DRX_SyncCommandTabR::UpdateSyncCommand(DRX_SyncCommand* command) {
  return rules_widget_->UpdateSearchOperation(BoundList(command));
}
