// A client's preview list as the preview dialog fills it: pages of a server list appended
// (AddActions, new directory paths with them) while the display feeder, the classifier and
// the exporter read the same list on their threads. Runs under ThreadSanitizer too.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <memory>
#include <string>

#include "libbase/drx_configobj.h"
#include "libbase/testing/fs_test_util.h"
#include "libcore/config/syncconfiguser.h"
#include "libcore/preview/exporter.h"
#include "libcore/preview/syncactionlist.h"
#include "libcore/preview/syncclassifier.h"
#include "libcore/preview/syncdisplay.h"
#include "libkrl/krl_config.h"

namespace preview_paging_test {

constexpr u32 kTotal = 6000;
constexpr u32 kPage = 500;
constexpr u32 kAgent = 3;

// The server's list: copies and deletions spread over many directories, so every page
// brings paths the client does not hold yet.
void FillServerList(DRX_SyncActionList* list) {
  for (u32 n = 0; n < kTotal; ++n) {
    tagDRX_SYNC_ACTION* action = list->GetMemPool()->AllocAction();
    action->type = n % 5 == 0 ? 6 : 1;
    action->selected = 1;
    const std::string dir = "/d" + std::to_string(n / 40);
    action->srcDirId = list->AddDirPath(("/src" + dir).c_str());
    action->dstDirId = list->AddDirPath(("/dst" + dir).c_str());
    action->srcSize = n;
    const std::string name = "f" + std::to_string(n) + (n % 3 == 0 ? ".txt" : ".dat");
    action->name = list->GetMemPool()->AllocName(name.c_str(), static_cast<u32>(name.size()));
    ASSERT_EQ(list->AppendAction(action), 1);
  }
}

TEST(PreviewPaging, PagesAppendedWhileFeederClassifierAndExporterRead) {
  KRL_Config config;
  DRX_SyncConfigUser user(&config, nullptr);
  drx_test::TempTree tree;
  DRX_SyncActionList server;
  FillServerList(&server);

  DRX_SyncActionList client;
  DRX_SyncDisplay feeder(&config, &user, nullptr);
  DRX_SyncClassifier classifier(&config, &user, nullptr);
  ASSERT_EQ(feeder.StartProcess(&client, kTotal, 0, DRX_CLS_BY_EXTENSION), 1);
  ASSERT_EQ(classifier.StartProcess(&client, DRX_CLS_BY_EXTENSION), 1);

  // The first page, then an export of what is held while the rest arrives.
  auto Page = [&](u32 startMode) {
    DRX_ConfigObj page("ActionsObj");
    ASSERT_EQ(server.GetActions(kAgent, startMode, kPage, &page), 1);
    ASSERT_EQ(client.AddActions(&page), 1);
  };
  Page(DRX_ACTIONS_FROM_START);
  DRX_SyncExporter exporter(&config, &user);
  const std::string file = tree.Path("preview.json");
  DRX_ConfigObj summary("Summary");
  ASSERT_EQ(exporter.StartExport(nullptr, &summary, &client, 14, file.c_str(), "Preview"), 1);

  u32 popped = 0;
  tagDRX_SYNC_ACTION* action = nullptr;
  DRX_ClsSnapshot snapshot;
  while (client.GetActionCount() < kTotal) {
    Page(DRX_ACTIONS_CONTINUE);
    if (::testing::Test::HasFatalFailure()) return;
    // What the dialog's refresh reads between pages.
    while (feeder.GetDisplayQueue()->Pop(0, &action)) {
      ASSERT_NE(client.GetDirPath(action->dstDirId), nullptr);
      ++popped;
    }
    classifier.GetSnapshot(&snapshot);
  }
  ASSERT_EQ(exporter.Wait(120000), 1u);
  EXPECT_EQ(exporter.GetProcessStatus(), 1u) << exporter.GetStatusString();
  while (popped < kTotal && feeder.GetDisplayQueue()->Pop(20000, &action)) ++popped;
  EXPECT_EQ(popped, kTotal);
  ASSERT_TRUE(drx_test::Eventually([&] {
    classifier.GetSnapshot(&snapshot);
    return snapshot.ready_actions == kTotal;
  }));
  EXPECT_EQ(snapshot.total_files, kTotal);
  EXPECT_EQ(client.GetSelectedFiles(), kTotal);
  EXPECT_EQ(classifier.StopProcess(), 1);
  EXPECT_EQ(feeder.StopProcess(1), 1);

  // The export covers the actions held when it started, each with its paths.
  const std::string text = drx_test::ReadAll(file);
  ASSERT_TRUE(nlohmann::json::accept(text)) << text.substr(0, 300);
  EXPECT_NE(text.find("/dst/d0"), std::string::npos);
}

}  // namespace preview_paging_test
