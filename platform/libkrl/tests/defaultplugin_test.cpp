// The shipped classification plug-in: its install into the plug-ins directory, its entry in
// a plug-in list, and plug-in paths that would leave the directory.
#include "libkrl/krl_defaultplugin.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "libbase/testing/fs_test_util.h"
#include "libkrl/krl_clsmodule.h"
#include "libkrl/krl_config.h"
#include "libkrl/testing/data_root.h"

namespace {

using drx_test::ReadAll;

// Installs twice into a fresh data root and edits the file in between, so the second call meets a
// text that differs from the shipped one.
TEST(DefaultPlugin, InstallWritesTheShippedFileOnceAndNeverOverwrites) {
  krl_test::DataRoot root;
  KRL_Config config;
  u32 error = 0;
  ASSERT_EQ(config.Init(nullptr, &error), 1);
  const std::string path = std::string(config.GetPluginsDir()) + "/" + KRL_DEFAULT_PLUGIN_FILE;
  int created = 0;
  ASSERT_EQ(KRL_InstallDefaultPlugin(&config, &created, &error), 1) << error;
  EXPECT_EQ(created, 1);
  EXPECT_EQ(ReadAll(path), KRL_GetDefaultPluginText());

  // The temporary stream closes at the end of this statement, so the edit is in the file before
  // the next install looks at it.
  std::ofstream(path, std::ios::trunc) << "<edited/>";
  // Finding the file already there still counts as success; created is what tells the two outcomes
  // apart.
  ASSERT_EQ(KRL_InstallDefaultPlugin(&config, &created, &error), 1);
  EXPECT_EQ(created, 0);
  EXPECT_EQ(ReadAll(path), "<edited/>");
}

// Adding the entry again returns 1 but leaves the count at one, so callers need not check the list
// first.
TEST(DefaultPlugin, ListEntryIsAddedOnce) {
  DRX_ClsModuleList list;
  ASSERT_EQ(KRL_AddDefaultPlugin(&list), 1);
  ASSERT_EQ(KRL_AddDefaultPlugin(&list), 1);
  EXPECT_EQ(list.Count(), 1u);
  DRX_ClsModuleInfo* info = nullptr;
  ASSERT_EQ(list.GetModule(KRL_DEFAULT_PLUGIN_NAME, &info), 1);
  EXPECT_STREQ(info->GetFileName(), KRL_DEFAULT_PLUGIN_FILE);
  EXPECT_EQ(info->Validate(), 1);
}

TEST(DefaultPlugin, PluginPathsStayInThePluginsDirectory) {
  KRL_Config config;
  config.SetPluginsDir("/opt/cv/plugins");
  EXPECT_EQ(KRL_GetPluginPath(&config, "a.xml"), "/opt/cv/plugins/a.xml");
  EXPECT_EQ(KRL_GetPluginPath(&config, "sub/a.xml"), "/opt/cv/plugins/sub/a.xml");
  // A refused name gives an empty path. "sub/../../a.xml" goes down one level and up two, which
  // would end in /opt/cv, outside the directory.
  for (const char* bad : {"", "/etc/passwd", "../a.xml", "sub/../../a.xml", ".."}) {
    EXPECT_EQ(KRL_GetPluginPath(&config, bad), "") << bad;
  }
}

// Runs against a root prepared outside this test and is skipped when the environment variable does
// not name one.
TEST(InstalledRoot, DefaultPluginIsInstalled) {
  const char* fixture = std::getenv("CORVANTILE_FIXTURE_ROOT");
  if (fixture == nullptr) GTEST_SKIP() << "needs the corvantile_data_root fixture";
  EXPECT_EQ(ReadAll(std::string(fixture) + "/plugins/" + KRL_DEFAULT_PLUGIN_FILE), KRL_GetDefaultPluginText());
}

}  // namespace
