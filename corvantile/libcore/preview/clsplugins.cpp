// Loading classification plug-ins by name and the matcher of plug-in rules.
#include "libcore/preview/clsplugins.h"

#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "libbase/drx_report.h"
#include "libcore/preview/clsmodule.h"
#include "libkrl/krl_clsmodule.h"
#include "libkrl/krl_configuser.h"
#include "libkrl/krl_defaultplugin.h"
#include "libkrl/krl_rulekinds.h"

namespace {

// A plug-in whose classes use plug-in rules asks the matcher again; a chain deeper than this
// (a plug-in that names itself) matches nothing instead of recursing without end.
constexpr int kMaxMatchDepth = 8;
thread_local int t_match_depth = 0;

// The plug-ins one installation has loaded, by name.
class ClsPluginCache {
 public:
  ClsPluginCache(KRL_Config* product, KRL_ConfigUser* user) : product_(product), user_(user) {}

  // 1 when the plug-in `plugin` puts the task's file into the class `className`.
  int IsFileInClass(const char* plugin, const char* className, DRX_FileTask* task) {
    if (plugin == nullptr || className == nullptr || task == nullptr) return 0;
    std::shared_ptr<DRX_ClsModule> module = Get(plugin);
    if (!module || t_match_depth >= kMaxMatchDepth) return 0;
    ++t_match_depth;
    DRX_List<DRX_ClsClass*> classes;
    u32 error = 0;
    const int classified = module->DoClassify(task, nullptr, &classes, &error);
    --t_match_depth;
    return classified && classes.GetListItem(className) != nullptr ? 1 : 0;
  }

 private:
  // The loaded plug-in; null when it cannot be loaded (tried once).
  std::shared_ptr<DRX_ClsModule> Get(const char* plugin) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = modules_.find(plugin);
    if (found != modules_.end()) return found->second;
    auto module = std::make_shared<DRX_ClsModule>(product_, user_, nullptr);
    if (!DRX_LoadClsPlugin(product_, user_, plugin, module.get(), "DRX_ClsPluginCache::Get")) module.reset();
    modules_.emplace(plugin, module);
    return module;
  }

  KRL_Config* product_;   // not owned
  KRL_ConfigUser* user_;  // not owned
  std::mutex mutex_;
  // Loaded modules are only read after they were stored (classification is const for them).
  std::map<std::string, std::shared_ptr<DRX_ClsModule>> modules_;  // guarded by mutex_
};

}  // namespace

int DRX_LoadClsPlugin(KRL_Config* product, KRL_ConfigUser* user, const char* name, DRX_ClsModule* module,
                      const char* caller) {
  if (module == nullptr) return 0;
  module->ClearAll();
  DRX_ClsModuleInfo* info = nullptr;
  DRX_ClsModuleList* list = user != nullptr ? user->GetPluginList() : nullptr;
  if (name == nullptr || list == nullptr || !list->GetModule(name, &info)) {
    DRX_Report()(DRX_LEVEL_ERROR, "%s: Invalid plugin name - %s", caller, name != nullptr ? name : "");
    return 0;
  }
  const std::string path = KRL_GetPluginPath(product, info->GetFileName());
  u32 error = 0;
  return !path.empty() && module->Load(path.c_str(), 1, 1, &error) ? 1 : 0;
}

void DRX_InstallClassMatcher(KRL_Config* product, KRL_ConfigUser* user) {
  auto cache = std::make_shared<ClsPluginCache>(product, user);
  KRL_SetClassMatcher([cache](const char* plugin, const char* className, DRX_FileTask* task) {
    return cache->IsFileInClass(plugin, className, task);
  });
}

void DRX_RemoveClassMatcher() { KRL_SetClassMatcher(nullptr); }
