// The preview dialog against a scripted agent: paging on the wire, acceptance, the ways the
// dialog closes, and Continue.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QProgressBar>

#include <atomic>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include "libbase/testing/fs_test_util.h"
#include "libkrlui/krl_widgets.h"
#include "libpanes/drx_syncclsmodel.h"
#include "libpanes/drx_syncclsview.h"
#include "libpanes/drx_syncview.h"
#include "libpanes/tests/preview_test_util.h"

namespace preview_dialog_test {

using preview_test::PageCall;
using preview_test::ScriptedPreview;
using preview_test::Settle;
using preview_test::Tick;

using PreviewWire = ScriptedPreview;

// The 1234 actions come as pages of 500, 500 and 234. The two refreshes inside UpdateDialog fetch
// the first two pages, which lets the test look at a half-filled dialog before one more Tick
// brings the rest.
TEST_F(PreviewWire, PagesOf500OnConsecutiveRefreshesAndSyncOnlyAfterTheLastPage) {
  ServeActions(1234);
  auto dialog = MakeDialog();
  QToolButton* sync = dialog->GetToolButton("Sync");
  // UpdateDialog runs two refreshes: the first one and the one after the display started.
  ASSERT_EQ(dialog->UpdateDialog(), 1);
  // An id of -1 means that no timer is running, so here the dialog must already be refreshing by
  // itself.
  ASSERT_NE(dialog->GetRefreshTimerId(), -1);
  std::vector<PageCall> pages = Pages();
  ASSERT_EQ(pages.size(), 2u);
  EXPECT_EQ(dialog->GetActionList()->GetActionCount(), 1000u);
  // The scan has ended and files are selected, but 234 actions are still on the server.
  EXPECT_FALSE(sync->isEnabled()) << "Sync before the last page";

  Tick(*dialog);
  pages = Pages();
  ASSERT_EQ(pages.size(), 3u);
  EXPECT_EQ(dialog->GetActionList()->GetActionCount(), 1234u);
  EXPECT_TRUE(sync->isEnabled()) << "Sync after the last page";
  // startPos is not an offset: the first request sends 0 and both later ones send 1, where offsets
  // would have been 500 and 1000.
  const u32 starts[] = {0, 1, 1};
  for (size_t index = 0; index < pages.size(); ++index) {
    EXPECT_EQ(pages[index].commandId, 7u) << index;
    EXPECT_EQ(pages[index].startPos, starts[index]) << index;
    EXPECT_EQ(pages[index].maxActions, 500u) << index;
  }

  // The baseline is taken after the last page has arrived, so the three ticks below must add three
  // status requests and leave the page count at 3.
  const size_t statusCalls = StatusModes().size();
  for (int tick = 0; tick < 3; ++tick) Tick(*dialog);
  EXPECT_EQ(Pages().size(), 3u) << "no page after the list holds F actions";
  const std::vector<u32> modes = StatusModes();
  EXPECT_EQ(modes.size(), statusCalls + 3) << "one status request per tick";
  // The record reaches back to the dialog's first refresh, so this also covers the status requests
  // made while pages were still coming.
  for (u32 mode : modes) EXPECT_EQ(mode, 1u);
  // One Tick fetched the last page and three followed it; the two refreshes inside UpdateDialog
  // are not part of this count.
  EXPECT_EQ(dialog->GetTickCount(), 4u);
}

TEST_F(PreviewWire, MoreActionsThanShownAreAllFetchedAndTheBannerSaysSo) {
  // The 20 limits the rows that are displayed, not the actions that are fetched: the list must end
  // with 30 while the view stops at 20.
  ASSERT_TRUE(ServeCommand(20));
  ServeActions(30);
  auto dialog = MakeDialog();
  ASSERT_EQ(dialog->UpdateDialog(), 1);
  ASSERT_TRUE(Settle(*dialog));
  EXPECT_EQ(dialog->GetActionList()->GetActionCount(), 30u);
  EXPECT_EQ(dialog->GetDisplayedCount(), 20u);
  // Progress is measured against the rows that will be shown. Measured against the 30 fetched
  // actions it would stop near 66.
  EXPECT_EQ(dialog->GetDisplayProgress()->value(), 100);
  const std::string banner = dialog->GetStatusBanner()->GetText().toStdString();
  EXPECT_NE(banner.find(" (first 20 of 30 actions shown)"), std::string::npos) << banner;
  EXPECT_TRUE(dialog->GetToolButton("Sync")->isEnabled());
}

// Follows a selection from the menu to the wire. The dialog itself ends at accepting; sending the
// flags and starting the command are separate client calls that the test makes in its place.
TEST_F(PreviewWire, AcceptSendsTheSelectionInListOrderThenStartsThePreviewSync) {
  ServeActions(33);
  auto dialog = MakeDialog();
  ASSERT_EQ(dialog->UpdateDialog(), 1);
  ASSERT_TRUE(Settle(*dialog));
  ASSERT_EQ(dialog->GetDisplayedCount(), 33u);
  QToolButton* select = dialog->GetToolButton("Select");
  // Clearing first gives a known start, so the delete entry alone decides what is selected in
  // addition to the create-directory actions, which keep their flag.
  ASSERT_TRUE(preview_test::TriggerMenuEntry(select, "Unselect All Actions"));
  ASSERT_TRUE(preview_test::TriggerMenuEntry(select, "Select All Delete Actions"));
  ASSERT_TRUE(dialog->GetToolButton("Sync")->isEnabled());
  dialog->GetToolButton("Sync")->click();
  ASSERT_EQ(dialog->result(), QDialog::Accepted);
  // Accepting also ends the refresh timer, so no timed refresh changes the list while its flags
  // are being sent.
  EXPECT_EQ(dialog->GetRefreshTimerId(), -1);

  // The caller's part.
  ASSERT_EQ(client_->UpdateActions(kCommandId, dialog->GetActionList()), 1);
  // LastCall returns the newest request, so this one has to be taken before StartCommand goes out
  // and replaces it.
  std::unique_ptr<DRX_ConfigObj> update = server_.script.LastCall();
  ASSERT_EQ(client_->StartCommand(kCommandId, 2, 1), 1);
  std::unique_ptr<DRX_ConfigObj> start = server_.script.LastCall();

  ASSERT_STREQ(update->GetName(), "UpdateActionsObj");
  DRX_ConfigObj* sent = nullptr;
  ASSERT_TRUE(update->GetField("ActionsObj", &sent));
  DRX_Field* field = sent->GetHead();
  u32 count = 0;
  // List and fields are walked in step, so action number count must match field number count in
  // name and flag. GetNextAction takes the previous action and the index, nullptr and 0 for the
  // first, and ends the walk with nullptr.
  for (const tagDRX_SYNC_ACTION* action = nullptr;
       (action = dialog->GetActionList()->GetNextAction(action, count)) != nullptr; ++count) {
    // Stops before a null field is dereferenced if fewer fields than actions were sent. The
    // opposite case, surplus fields, is caught by the null check after the loop.
    ASSERT_NE(field, nullptr) << "field " << count;
    EXPECT_STREQ(field->GetName(), action->name != nullptr ? action->name : "") << count;
    // Types 5, 6 and 8 were set by the delete entry; 3 and 4 were never cleared. The rest must be
    // sent too, with "0", because the request carries one field for each action and not just the
    // selected ones.
    const bool wanted = action->type == 3 || action->type == 4 || action->type == 5 || action->type == 6 ||
                        action->type == 8;
    EXPECT_STREQ(field->GetValue(), wanted ? "1" : "0") << "action " << count << " of type " << action->type;
    field = field->GetNext();
  }
  EXPECT_EQ(count, 33u);
  EXPECT_EQ(field, nullptr);
  u32 procMode = 0, startMode = 0;
  ASSERT_STREQ(start->GetName(), "StartCommand");
  // The 2 and the 1 given to StartCommand must arrive as ProcMode and StartMode in that order;
  // swapped, both checks would fail.
  EXPECT_TRUE(start->GetField("ProcMode", &procMode) && procMode == 2u);
  EXPECT_TRUE(start->GetField("StartMode", &startMode) && startMode == 1u);
}

// Each case opens a preview, changes something behind its back and runs one refresh. That single
// refresh must be enough to show one message box and reject the dialog.
TEST_F(PreviewWire, ClosesOnARestartInAnotherModeAndOnALostConnection) {
  struct Case {
    const char* name;
    // This is a plain function pointer, so the lambdas in the table cannot capture and reach the
    // fixture through their argument.
    void (*cause)(PreviewWire* test);
    const char* kind;
    const char* text;
    bool namesPort;  // the text goes on with "<port> was lost."
  };
  const Case cases[] = {
      {"new session in sync mode",
       [](PreviewWire* t) { t->ChangeStatus([](tagDRX_SYNC_COMMAND_STATUS* s) { s->S += 1, s->B = 1; }); },
       "Information",
       "The command was restarted in a different mode by\nthe Corvantile server or another client application.", false},
      // A bare interface: nothing brings the connection back, and the box says why, naming
      // the server (the port follows below: the server restarts on a new one).
      {"connection lost", [](PreviewWire* t) { t->server_.Stop(); }, "Critical",
       "Cannot communicate with Corvantile server\n\nThe connection to Corvantile Server @ 127.0.0.1:", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A case that stops the server leaves nothing for a following one to talk to, so the server is
    // started again and the client replaced before the next dialog is made.
    if (server_.server() == nullptr) {
      ASSERT_TRUE(server_.Start());
      client_ = server_.Connect();
    }
    // Read before the cause runs, because the expected text must name the port the lost connection
    // was using.
    const u16 port = server_.port();
    ServeActions(12);
    // The status outlives a case: without this reset, the B = 1 set by the first one would already
    // be there when the next dialog opens.
    ChangeStatus([](tagDRX_SYNC_COMMAND_STATUS* s) { s->B = 0; });
    // Boxes recorded for an earlier case would otherwise be counted in this one.
    ui_.calls.clear();
    auto dialog = MakeDialog();
    ASSERT_EQ(dialog->UpdateDialog(), 1);
    // The spy is attached after the opening refreshes, so the one signal it records comes from the
    // Tick below.
    QSignalSpy finished(dialog.get(), &QDialog::finished);
    c.cause(this);
    Tick(*dialog);
    ASSERT_EQ(finished.size(), 1);
    EXPECT_EQ(finished.at(0).at(0).toInt(), QDialog::Rejected);
    EXPECT_EQ(dialog->GetRefreshTimerId(), -1);
    const std::vector<drx_test::UiCall> boxes = ui_.Calls(c.kind);
    ASSERT_EQ(boxes.size(), 1u);
    const std::string expected = c.text + (c.namesPort ? std::to_string(port) + " was lost." : std::string());
    EXPECT_EQ(boxes[0].text, expected);
  }
}

// QDialog normally rejects on Escape and may press a default button on Return; this dialog must
// ignore both. The same paused preview then shows that Continue resumes the running command and
// does not start it anew.
TEST_F(PreviewWire, EscapeDoesNothingAndContinueResumesWithoutStarting) {
  // Atomic counters stay correct even if the scripted answers run on a thread other than the
  // test's.
  std::atomic<int> resumes{0}, starts{0};
  server_.script.SetAnswer("ResumeCommand", [&](DRX_ConfigObj* inputs, DRX_ConfigObj*, DRX_NetServerAgent*) {
    u32 id = 0;
    // A resume for another command is not counted, so the later check for 1 also proves that the
    // right id was sent.
    if (inputs->GetField("CommandId", &id) && id == kCommandId) ++resumes;
    return 1;
  });
  server_.script.SetAnswer("StartCommand", [&](DRX_ConfigObj*, DRX_ConfigObj*, DRX_NetServerAgent*) {
    ++starts;
    return 1;
  });
  ServeActions(12);
  // The paused status is in place before the dialog exists, so its first refresh already finds it.
  ChangeStatus([](tagDRX_SYNC_COMMAND_STATUS* s) { s->A = 12, s->E = "Paused"; });
  auto dialog = MakeDialog();
  ASSERT_EQ(dialog->UpdateDialog(), 1);
  QSignalSpy finished(dialog.get(), &QDialog::finished);
  // open() shows the dialog without blocking, which lets the test go on and send it keys.
  dialog->open();
  QTest::keyClick(dialog.get(), Qt::Key_Escape);
  QTest::keyClick(dialog.get(), Qt::Key_Return);
  EXPECT_EQ(finished.size(), 0) << "a key closed the dialog";

  QToolButton* pause = dialog->GetToolButton("Continue");
  ASSERT_NE(pause, nullptr) << "a paused scan shows Continue";
  EXPECT_FALSE(dialog->GetToolButton("Sync")->isEnabled());
  pause->click();
  EXPECT_EQ(resumes.load(), 1);
  EXPECT_EQ(starts.load(), 0) << "Continue must never start the command";
  // The click alone is not expected to change the caption. The dialog follows the status the
  // server reports, so the script changes that and a refresh runs before "Pause" is looked up.
  ChangeStatus([](tagDRX_SYNC_COMMAND_STATUS* s) { s->A = 11, s->E = "Scanning"; });
  Tick(*dialog);
  EXPECT_NE(dialog->GetToolButton("Pause"), nullptr);
  dialog->close();
  // The spy has been recording since before the key presses, so a count of 1 shows that close()
  // alone finished the dialog, and did so once.
  ASSERT_EQ(finished.size(), 1);
  EXPECT_EQ(finished.at(0).at(0).toInt(), QDialog::Rejected);
}

TEST_F(PreviewWire, ANewPreviewSessionRefillsTheListWhileTheReadersRun) {
  // Two pages, 500 and 200, cover these, so UpdateDialog returns with the whole first session in
  // the list. Settle is left out on purpose, as it would let the readers finish first.
  ServeActions(700);
  auto dialog = MakeDialog();
  ASSERT_EQ(dialog->UpdateDialog(), 1);
  // The feeder and the classifier are reading the first session's list now.
  ServeActions(40);
  // The new actions are served before the status changes, so a refresh that notices the change
  // cannot fetch the old ones. Going from 700 down to 40 makes any leftover row visible in the
  // counts below.
  ChangeStatus([](tagDRX_SYNC_COMMAND_STATUS* s) { s->S += 1; });
  ASSERT_TRUE(Settle(*dialog));
  EXPECT_EQ(dialog->GetActionList()->GetActionCount(), 40u);
  EXPECT_EQ(dialog->GetDisplayedCount(), 40u);
  EXPECT_EQ(dialog->GetSyncView()->topLevelItemCount(), 40);
  EXPECT_EQ(Pages().back().startPos, 0u) << "the new session is fetched from its first action";
}

// Under AddressSanitizer: pages go on arriving while the feeder, the classifier and an export
// read the same list; the export covers what was held when it started.
TEST_F(PreviewWire, AnExportWhilePagesArriveLeavesEveryReaderWhole) {
  // Only 1000 of the 4000 actions are held when the export starts, which leaves six pages to
  // arrive while it runs.
  drx_test::TempTree tree;
  ServeActions(4000);
  auto dialog = MakeDialog();
  ASSERT_EQ(dialog->UpdateDialog(), 1);
  const u32 heldAtStart = dialog->GetActionList()->GetActionCount();
  ASSERT_LT(heldAtStart, 4000u);
  const std::string path = tree.Path("preview.json");
  ui_.fileNames.push_back(QString::fromUtf8(path.c_str()));
  DRX_ClientPreviewDlg* preview = dialog.get();
  // This handler is run for the progress dialog that SaveReport brings up. The spy is attached
  // before open() so that a quick finish is not missed.
  ui_.dialogs.push_back([preview](QDialog* progress) {
    QSignalSpy finished(progress, &QDialog::finished);
    progress->open();
    // The preview's refresh keeps fetching pages meanwhile.
    for (int round = 0; round < 3000 && finished.isEmpty(); ++round) {
      // Each round runs one refresh and then up to 20 ms of event loop, so the export and the
      // paging advance together. The 3000 rounds bound the wait to about a minute if the export
      // never finishes.
      Tick(*preview);
      finished.wait(20);
    }
    return progress->result();
  });
  dialog->SaveReport(14);
  ASSERT_TRUE(Settle(*dialog));
  EXPECT_EQ(dialog->GetActionList()->GetActionCount(), 4000u);
  // An independent count of the file actions in the finished list, to hold against the
  // classifier's total. An action missed or counted twice during paging would make them differ.
  u32 files = 0, index = 0;
  DRX_SyncActionList* list = dialog->GetActionList();
  for (const tagDRX_SYNC_ACTION* a = nullptr; (a = list->GetNextAction(a, index)) != nullptr; ++index) {
    files += DRX_IsFileAction(a->type) ? 1 : 0;
  }
  // The classifier can lag behind a settled display, so its total is polled for up to 30 seconds.
  EXPECT_TRUE(QTest::qWaitFor([&] { return dialog->GetClassifier()->GetTotalFiles() == files; }, 30000))
      << "the classifier counted " << dialog->GetClassifier()->GetTotalFiles() << " of " << files << " files";
  const std::string text = drx_test::ReadAll(path);
  ASSERT_FALSE(text.empty());
  EXPECT_NE(text.find("Docs - File Synchronization Preview"), std::string::npos);
  EXPECT_TRUE(ui_.Calls("Critical").empty());
}

TEST_F(PreviewWire, CompactAndExtendedViewsSizeTheWindowByTheirColumns) {
  ServeActions(33);
  auto dialog = MakeDialog();
  ASSERT_EQ(dialog->UpdateDialog(), 1);
  ASSERT_TRUE(Settle(*dialog));
  struct Case {
    const char* entry;
    u32 mask;
    int columns;
    QSize size;
    const char* shot;
  };
  // The column count is the number of bits set in the mask: 1983 = 1920 + 63 has 4 + 6 = 10, and
  // 399 = 384 + 15 has 2 + 4 = 6. A changed mask therefore needs a changed count.
  const Case cases[] = {
      {"Set Extended Sync Preview", 1983, 10, QSize(1080, 640), "extended"},
      {"Set Compact Sync Preview", 399, 6, QSize(740, 460), "compact"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shot);
    ASSERT_TRUE(preview_test::TriggerMenuEntry(dialog->GetToolButton("View"), c.entry));
    EXPECT_EQ(user_.GetSyncViewColumns(), c.mask);
    // A change of columns fills the view again, so rows and columns are checked after the display
    // has ended.
    ASSERT_TRUE(Settle(*dialog));
    EXPECT_EQ(dialog->GetSyncView()->columnCount(), c.columns);
    // The table's size, wider only where the status bar needs it.
    EXPECT_EQ(dialog->minimumHeight(), c.size.height());
    EXPECT_GE(dialog->minimumWidth(), c.size.width());
    EXPECT_LE(dialog->minimumWidth(), 1200);
    EXPECT_EQ(dialog->GetSyncView()->topLevelItemCount(), 33) << "the whole list is shown again";
    // At the minimum size: the two path columns are as wide as each other and every status
    // field shows its whole text.
    dialog->resize(dialog->minimumSize());
    EXPECT_EQ(drx_test::SaveScreenshot(dialog.get(), "preview", c.shot), 1);
    QTreeWidget* view = dialog->GetSyncView();
    // The columns are found by header text, since their positions depend on the mask; -1 means not
    // found and is ruled out before the widths are read.
    int source = -1, destination = -1;
    for (int column = 0; column < view->columnCount(); ++column) {
      if (view->headerItem()->text(column) == QStringLiteral("Source")) source = column;
      if (view->headerItem()->text(column) == QStringLiteral("Destination")) destination = column;
    }
    ASSERT_GE(source, 0);
    ASSERT_GE(destination, 0);
    EXPECT_EQ(view->columnWidth(source), view->columnWidth(destination));
    EXPECT_GE(view->columnWidth(source), 230);
    for (int index = 0; index < 4; ++index) {
      QLabel* field = dialog->GetStatusBarLabel(index);
      EXPECT_FALSE(field->text().isEmpty()) << index;
      // A label narrower than its size hint would cut its text off.
      EXPECT_GE(field->width(), field->sizeHint().width()) << field->text().toStdString();
    }
  }
  // The mask in use: nothing restarts.
  const u32 displayed = dialog->GetDisplayedCount();
  // The compact mask is still set from the last case, so this call has nothing to change and must
  // leave the finished display alone.
  dialog->SetCompactView();
  EXPECT_FALSE(dialog->IsDisplayActive());
  EXPECT_EQ(dialog->GetDisplayedCount(), displayed);
}

TEST_F(PreviewWire, TheCategoryPanelFiltersTheViewUntilClearedOrTheModeChanges) {
  ServeActions(66);
  auto dialog = MakeDialog();
  ASSERT_EQ(dialog->UpdateDialog(), 1);
  ASSERT_TRUE(Settle(*dialog));
  DRX_SyncClsModel* model = dialog->GetClsModel();
  // A settled display does not mean that the files are classified, so the total is polled, with a
  // refresh on each poll. The 66 actions are six rounds of 11, which gives 6 * 7 = 42 files.
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        Tick(*dialog);
        return model->GetTotalFiles() == 42u;  // 7 of every 11 actions are files
      },
      30000))
      << model->GetTotalFiles();
  // Checks the rows with EXPECT so that each wrong one is reported, and returns how many there
  // are, because an empty view would pass the loop.
  auto showsOnly = [&](const char* extension) {
    QTreeWidget* view = dialog->GetSyncView();
    int rows = 0;
    for (int row = 0; row < view->topLevelItemCount(); ++row, ++rows) {
      const tagDRX_SYNC_ACTION* action = DRX_GetSyncViewAction(view->topLevelItem(row));
      EXPECT_TRUE(action->name != nullptr && std::string(action->name).ends_with(extension)) << row;
    }
    return rows;
  };
  // ASSERT needs a function returning void, hence no result here. A failure leaves this lambda but
  // not the test that called it.
  auto filterBy = [&](const char* category) {
    const QModelIndex row = model->index(std::string(category));
    ASSERT_TRUE(row.isValid()) << category;
    // Select adds to the selection without clearing it, and ClsSetFilters is what turns the
    // selection into a filter.
    dialog->GetClsView()->selectionModel()->select(row, QItemSelectionModel::Select | QItemSelectionModel::Rows);
    dialog->ClsSetFilters();
    ASSERT_TRUE(Settle(*dialog));
  };

  filterBy("DAT Files");
  EXPECT_EQ(showsOnly(".dat"), 12);  // c.dat and g.dat, six times each
  EXPECT_EQ(dialog->GetClsBanner()->GetText().toStdString(), "File Filter is Active");
  EXPECT_TRUE(dialog->GetClsClearButton()->isEnabled());
  EXPECT_EQ(drx_test::SaveScreenshot(dialog.get(), "preview", "panel_filter"), 1);
  // Escape in the category view drops the filter.
  QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  // The event is handed straight to the category view's handler, and 1 means it was used. Escape
  // pressed on the dialog itself is a different path and does nothing.
  EXPECT_EQ(dialog->KeyPressEventCls(&escape), 1);
  ASSERT_TRUE(Settle(*dialog));
  EXPECT_EQ(dialog->IsClsFilterActive(), 0);
  EXPECT_EQ(dialog->GetSyncView()->topLevelItemCount(), 66);
  EXPECT_EQ(dialog->GetClsBanner()->GetText().toStdString(), "File Categories");

  // A mode change drops the filter too and classifies anew.
  filterBy("DAT Files");
  // Without an active filter at this point, finding none after the mode change would prove
  // nothing.
  ASSERT_EQ(dialog->IsClsFilterActive(), 1);
  QComboBox* modes = dialog->GetClsModeCombo();
  // The entry is found by its stored value, so the order of the entries in the box does not
  // matter.
  modes->setCurrentIndex(modes->findData(QVariant(u32{DRX_CLS_BY_ACTION_TYPE})));
  ASSERT_TRUE(Settle(*dialog));
  EXPECT_EQ(dialog->IsClsFilterActive(), 0);
  EXPECT_EQ(dialog->GetSyncView()->topLevelItemCount(), 66);
  // Both conditions are needed: the mode may already be the new one while its categories are still
  // to come, and filterBy needs a valid row.
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        Tick(*dialog);
        return model->Mode() == DRX_CLS_BY_ACTION_TYPE && model->index(std::string("Delete Destination File")).isValid();
      },
      30000));
  filterBy("Delete Destination File");
  QTreeWidget* view = dialog->GetSyncView();
  // Two of every 11 actions have type 6, so six rounds give 12 rows.
  ASSERT_EQ(view->topLevelItemCount(), 12);
  for (int row = 0; row < view->topLevelItemCount(); ++row) {
    EXPECT_EQ(DRX_GetSyncViewAction(view->topLevelItem(row))->type, 6) << row;
  }
}

}  // namespace preview_dialog_test
