// The preview dialog against the real server: a preview of 20,000 actions of a generated
// tree is paged in, part of it unselected, accepted, and the preview sync that follows
// carries out exactly the selected actions.
#include <gtest/gtest.h>

#include <QContextMenuEvent>
#include <QTest>
#include <QTreeWidget>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "corvantile/testing/program_runner.h"
#include "libcore/config/syncconfiguser.h"
#include "libkrl/krl_config.h"
#include "libkrlui/testing/console_server.h"
#include "libkrlui/krl_widgets.h"
#include "libkrlui/testing/gui_test_util.h"
#include "libpanes/drx_syncview.h"
#include "libpanes/tests/preview_test_util.h"

namespace preview_server_test {

namespace fs = std::filesystem;

class PreviewServer : public drx_test::ConsoleServerTest {
 protected:
  corvantile_test::ProgramResult Utility(std::vector<std::string> args) {
    args.insert(args.end(), {"-host", "127.0.0.1", "-port", std::to_string(port_)});
    return corvantile_test::FinishProgram(
        corvantile_test::StartProgram(args, root_.Scratch("utility"), CORVANTILE_PROGRAM), kWaitMs);
  }

  drx_test::RecordingUiServices ui_;
};

// 20 directories of 1,000 files; every seventh file is a ".skip" file.
void MakeTree(const std::string& src) {
  for (int dir = 0; dir < 20; ++dir) {
    const fs::path path = fs::path(src) / ("d" + std::to_string(dir));
    fs::create_directories(path);
    for (int file = 0; file < 1000; ++file) {
      char name[32];
      std::snprintf(name, sizeof(name), "f%04d.%s", file, file % 7 == 0 ? "skip" : "txt");
      std::ofstream(path / name) << dir << ':' << file;
    }
  }
}

TEST_F(PreviewServer, TwentyThousandActionsPagedInAndOnlyTheSelectedOnesCarriedOut) {
  const std::string src = root_.Scratch("src"), dst = root_.Scratch("dst");
  MakeTree(src);
  const corvantile_test::ProgramResult added = Utility({"-server_add_command", "Docs", "-source", src, "-dest", dst});
  ASSERT_EQ(added.exitCode, 0) << added.out << added.err;
  auto client = Login();
  ASSERT_NE(client, nullptr);
  KRL_Config config(KRL_PRODUCT_SERVER);
  DRX_ConfigObj params;
  DRX_SyncConfigUser user(&config, &params);

  ASSERT_EQ(client->StartCommand(0, 0, 1), 1);
  DRX_ClientPreviewDlg dialog(nullptr, &config, &user, &params, client.get(), 0, "Docs");
  ASSERT_EQ(dialog.UpdateDialog(), 1) << (ui_.calls.empty() ? std::string("no box") : ui_.calls.back().text)
                                      << " B=" << dialog.GetCommandStatus().B << " A=" << dialog.GetCommandStatus().A;
  ASSERT_TRUE(preview_test::Settle(dialog, 600000)) << "the preview did not arrive";
  DRX_SyncActionList* list = dialog.GetActionList();
  // 20,020 actions: the files and their directories; the view shows the first 10,000.
  ASSERT_EQ(list->GetActionCount(), dialog.GetCommandStatus().F);
  ASSERT_EQ(list->GetActionCount(), 20020u);
  EXPECT_EQ(dialog.GetDisplayedCount(), 10000u);
  EXPECT_NE(dialog.GetStatusBanner()->GetText().toStdString().find("(first 10000 of 20020 actions shown)"),
            std::string::npos);

  // Unselect the ".skip" files among the rows shown, from the context menu of one of them.
  QTreeWidget* view = dialog.GetSyncView();
  int skipRow = -1;
  for (int row = 0; row < view->topLevelItemCount() && skipRow < 0; ++row) {
    const tagDRX_SYNC_ACTION* action = DRX_GetSyncViewAction(view->topLevelItem(row));
    if (action->name != nullptr && std::string(action->name).ends_with(".skip")) skipRow = row;
  }
  ASSERT_GE(skipRow, 0);
  view->setCurrentItem(view->topLevelItem(skipRow));
  QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(1, 1), QPoint(1, 1));
  ASSERT_EQ(dialog.ContextMenuEvent(&event), 1);
  dialog.UnselectActionsByExt();
  ASSERT_TRUE(dialog.GetToolButton("Sync")->isEnabled());
  dialog.Sync();
  ASSERT_EQ(dialog.result(), QDialog::Accepted);

  ASSERT_EQ(client->UpdateActions(0, list), 1);
  ASSERT_EQ(client->StartCommand(0, 2, 1), 1);
  const u32 previewSession = dialog.GetCommandStatus().S;
  tagDRX_SYNC_COMMAND_STATUS status;
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        return client->GetCommandStatus(0, 1, &status) && status.S != previewSession && status.A != 10 &&
               status.A != 11 && status.A != 12 && status.A != 14;
      },
      600000))
      << "the preview sync did not end";
  EXPECT_EQ(status.A, 1u) << status.E;

  u32 index = 0, selected = 0, unselected = 0;
  for (const tagDRX_SYNC_ACTION* a = nullptr; (a = list->GetNextAction(a, index)) != nullptr; ++index) {
    const std::string target = DRX_GetSyncActionPath(list, a->dstDirId, a->name);
    const bool exists = fs::exists(target);
    EXPECT_EQ(exists, a->selected == 1) << target << " type " << a->type;
    (a->selected == 1 ? selected : unselected) += 1;
    if (::testing::Test::HasFailure() && index > 20) break;
  }
  // Of the 10,000 rows shown about one in seven was unselected; the rest kept the server's flag.
  EXPECT_GT(unselected, 1000u);
  EXPECT_GT(selected, 18000u);
}

}  // namespace preview_server_test
