// The console's command list: rows built from a server's command status list and refreshed in
// place, the context menu's entries, and the list's own keys.
#include <gtest/gtest.h>

#include <QApplication>
#include <QIcon>
#include <QImage>
#include <QKeyEvent>
#include <QMenu>

#include <iterator>
#include <string>
#include <vector>

#include "corvanc/drx_corvantilecln.h"
#include "corvanc/drx_synccmdview.h"
#include "libbase/drx_configobj.h"
#include "libbase/drx_text.h"
#include "libclient/drx_commandicons.h"
#include "libkrl/testing/data_root.h"
#include "libkrlui/testing/gui_test_util.h"

namespace console_list_test {

// Fills a real console window's command view from hand-built status lists and compares the
// resulting rows with the values that went in. AddEntry turns one Command into a child of a status
// list, and the fixture's SetUp gives the view three of them before a test body runs, so tests
// begin with ids 4, 7 and 9 in rows 0 to 2. From there they pass further lists to FillCommandList
// or UpdateCommandList, or send Qt events to the view, and read the rows back. Icons are compared
// as rendered images.
struct Command {
  u32 id;
  const char* name;
  u32 status, code;
  const char* statusText;
};

// A command status list as the server sends it: one child per command named by its id.
void AddEntry(DRX_ConfigObj* list, const Command& command) {
  // The child's key is the id in decimal, so the entry for id 30 is found again under "30".
  DRX_ConfigObj* entry = list->AddConfigObj(std::to_string(command.id).c_str());
  entry->AddField("Id", command.id);
  entry->AddField("Name", command.name);
  // Last sync and data are the same for each entry; a test that needs another value has to replace
  // the field afterwards.
  entry->AddField("LastSync", "NA");
  entry->AddField("Data", "NA");
  entry->AddField("Status", command.status);
  entry->AddField("StatusCode", command.code);
  entry->AddField("StatusString", command.statusText);
}

// Compares pixels rendered at the same size, since separately built QIcon objects cannot be
// compared. The null check matters: a row without an icon and a wrong resource path would both
// give null images, which compare equal.
bool ShowsIcon(const QTreeWidgetItem* row, int column, const char* resource) {
  const int size = column == DRX_CMD_COLUMN_ICON ? 48 : 16;
  const QImage shown = row->icon(column).pixmap(size, size).toImage();
  return !shown.isNull() && shown == QIcon(QString::fromLatin1(resource)).pixmap(size, size).toImage();
}

class CommandListView : public ::testing::Test {
 protected:
  // A failed ASSERT here makes GoogleTest skip the test body, so tests use view_ without checking
  // it for null.
  void SetUp() override {
    window_ = std::make_unique<DRX_CorvantileCln>();
    // The view is created only if the window does not have one yet.
    if (window_->GetCommandView() == nullptr) window_->CreateCommandView();
    view_ = window_->GetCommandView();
    ASSERT_NE(view_, nullptr);
    for (const Command& command : commands_) AddEntry(&list_, command);
    ASSERT_EQ(window_->FillCommandList(&list_), 1);
  }

  // Members are destroyed in reverse order, so the window goes first, while the data root and the
  // recording services still exist.
  krl_test::DataRoot root_{"console_list"};
  drx_test::RecordingUiServices ui_;
  std::unique_ptr<DRX_CorvantileCln> window_;
  DRX_SyncCmdView* view_ = nullptr;
  // Tests index this vector by row, so its order is the expected row order. Status and code differ
  // between the entries, which gives each row its own pair of icons.
  const std::vector<Command> commands_ = {
      {4, "Docs", 10, 50, "Next Sync 10:00"},
      {7, "Pläne – 2024", 11, 11, "Scanning"},
      {9, "Fotos", 1, 51, "No Changes"},
  };
  DRX_ConfigObj list_{"StatusListObj"};
};

TEST_F(CommandListView, FillBuildsOneRowPerCommandInTheServersOrder) {
  const std::vector<std::string> headers = {"", "Command", "Last Sync", "Data", "Status"};
  const std::vector<int> widths = {58, 164, 110, 110, 100};
  // Both vectors need a value for each column, because the loop runs to the column count and
  // indexes them unchecked.
  for (int i = 0; i < DRX_CMD_COLUMN_COUNT; ++i) {
    EXPECT_EQ(view_->headerItem()->text(i).toStdString(), headers[i]);
    EXPECT_EQ(view_->columnWidth(i), widths[i]);
  }
  EXPECT_EQ(view_->selectionMode(), QAbstractItemView::ExtendedSelection);
  EXPECT_EQ(view_->iconSize(), QSize(48, 48));

  // Fatal, because topLevelItem returns null for a missing row and the loop dereferences it.
  ASSERT_EQ(view_->topLevelItemCount(), 3);
  // Expected by row: status 10 with code 50 gives sync_time and time, 11 with 11 gives sync_task
  // and sync, 1 with 51 gives sync_mon and ready.
  const char* stateIcons[] = {":/images/sync_time_48px.png", ":/images/sync_task_48px.png",
                              ":/images/sync_mon_48px.png"};
  const char* codeIcons[] = {":/images/time_16px.png", ":/images/sync_16px.png", ":/images/ready_16px.png"};
  for (int i = 0; i < 3; ++i) {
    const QTreeWidgetItem* row = view_->topLevelItem(i);
    SCOPED_TRACE(commands_[i].name);
    EXPECT_EQ(DRX_SyncCmdView::GetRowCommandId(row), commands_[i].id);
    EXPECT_EQ(DRX_SyncCmdView::GetRowCommandName(row), commands_[i].name);  // decoded as UTF-8 and back
    EXPECT_TRUE(row->font(DRX_CMD_COLUMN_NAME).bold());
    EXPECT_EQ(row->foreground(DRX_CMD_COLUMN_NAME).color(), QColor("#204060"));
    // The name column's row data holds the status; the status column's holds the status code.
    EXPECT_EQ(DRX_GetCommandRowData(row, DRX_CMD_COLUMN_NAME), commands_[i].status);
    EXPECT_EQ(row->text(DRX_CMD_COLUMN_STATUS).toStdString(), commands_[i].statusText);
    EXPECT_TRUE(ShowsIcon(row, DRX_CMD_COLUMN_ICON, stateIcons[i]));
    EXPECT_TRUE(ShowsIcon(row, DRX_CMD_COLUMN_STATUS, codeIcons[i]));
  }
  // Checks the visible text, while the loop checked the name the row keeps; the two can differ.
  EXPECT_EQ(view_->topLevelItem(1)->text(DRX_CMD_COLUMN_NAME), QString::fromUtf8("Pläne – 2024"));
  view_->resize(560, 200);
  EXPECT_EQ(drx_test::SaveScreenshot(view_, "console", "command_list"), 1);

  // A rebuild replaces every row.
  DRX_ConfigObj shorter("StatusListObj");
  AddEntry(&shorter, {9, "Fotos", 1, 51, "No Changes"});
  window_->FillCommandList(&shorter);
  ASSERT_EQ(view_->topLevelItemCount(), 1);
  // Id 9 was in row 2 before, so finding it in row 0 shows that the old rows are gone.
  EXPECT_EQ(DRX_SyncCmdView::GetRowCommandId(view_->topLevelItem(0)), 9u);
}

TEST_F(CommandListView, ServerTextsShowTheirControlsAndTheRowKeepsTheName) {
  // Whoever may name a command chooses these bytes: the list shows controls as "?" and bytes
  // that are no UTF-8 as U+FFFD; actions still name the command as the server knows it.
  struct Case {
    const char* name;
    const char* shown;
  };
  // The second name is split into two literals because a hex escape takes in all hex digits that
  // follow: "\xA6b" would be read as one escape. In the last case each bad byte gives its own
  // U+FFFD.
  const Case cases[] = {
      {"\xE2\x80\xAEgpj.exe", "?gpj.exe"},      // right-to-left override
      {"a\xE2\x81\xA6" "b\xE2\x80\x8F", "a?b?"},  // isolate, right-to-left mark
      {"next\xC2\x85line", "next?line"},          // C1 next line
      {"Esc\x1B[2J", "Esc?[2J"},
      {"two\nlines", "two?lines"},
      {"bad\xFF\xFE", "bad\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  DRX_ConfigObj list("StatusListObj");
  u32 id = 20;
  // The same bytes serve as name and status text, so one entry tests both cells.
  for (const Case& c : cases) AddEntry(&list, {id++, c.name, 10, 50, c.name});
  ASSERT_EQ(window_->FillCommandList(&list), 1);
  ASSERT_EQ(view_->topLevelItemCount(), static_cast<int>(std::size(cases)));
  for (int i = 0; i < view_->topLevelItemCount(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.shown);
    const QTreeWidgetItem* row = view_->topLevelItem(i);
    // The raw bytes must come back even where the cell shows replacements, so the name cannot be
    // recovered from the cell's text.
    EXPECT_EQ(DRX_SyncCmdView::GetRowCommandName(row), c.name);
    EXPECT_EQ(row->text(DRX_CMD_COLUMN_NAME).toStdString(), c.shown);
    // A status text keeps its line ends (the cells show several lines).
    if (std::string(c.name).find('\n') == std::string::npos) {
      EXPECT_EQ(row->text(DRX_CMD_COLUMN_STATUS).toStdString(), c.shown);
    }
  }
  // A status cell of several lines keeps them.
  DRX_ConfigObj data("StatusListObj");
  AddEntry(&data, {30, "Data", 10, 50, "NA"});
  DRX_ConfigObj* entry = nullptr;
  ASSERT_EQ(data.GetField("30", &entry), 1);
  // AddEntry has already stored "NA" under this name, so that field is removed before the new
  // value is added.
  entry->DeleteField("Data");
  entry->AddField("Data", "3 Files\n1.2 KB\x1B");
  ASSERT_EQ(window_->FillCommandList(&data), 1);
  EXPECT_EQ(view_->topLevelItem(0)->text(DRX_CMD_COLUMN_DATA).toStdString(), "3 Files\n1.2 KB?");
}

TEST_F(CommandListView, UpdateTouchesOnlyRowsTheListHolds) {
  // Blanking the icons first makes an untouched row recognisable: an icon that is still null
  // afterwards was not set by the update.
  for (int i = 0; i < 3; ++i) view_->topLevelItem(i)->setIcon(DRX_CMD_COLUMN_ICON, QIcon());
  DRX_ConfigObj update("StatusListObj");
  AddEntry(&update, {4, "Docs", 10, 50, "Next Sync 11:00"});  // the text alone changed
  AddEntry(&update, {9, "Fotos", 22, 22, "3 Errors"});        // status and code changed
  AddEntry(&update, {12, "New", 10, 60, "Passive"});          // no row: not added
  ASSERT_EQ(window_->UpdateCommandList(&update), 1);

  ASSERT_EQ(view_->topLevelItemCount(), 3);
  const QTreeWidgetItem* docs = view_->topLevelItem(0);
  EXPECT_EQ(docs->text(DRX_CMD_COLUMN_STATUS).toStdString(), "Next Sync 11:00");
  EXPECT_TRUE(docs->icon(DRX_CMD_COLUMN_ICON).isNull()) << "an unchanged state keeps the icons";
  const QTreeWidgetItem* missing = view_->topLevelItem(1);
  EXPECT_EQ(missing->text(DRX_CMD_COLUMN_STATUS).toStdString(), "Scanning");
  EXPECT_TRUE(missing->icon(DRX_CMD_COLUMN_ICON).isNull()) << "a command the list lacks keeps its row";
  const QTreeWidgetItem* fotos = view_->topLevelItem(2);
  EXPECT_TRUE(ShowsIcon(fotos, DRX_CMD_COLUMN_ICON, ":/images/sync_errors_48px.png"));
  EXPECT_TRUE(ShowsIcon(fotos, DRX_CMD_COLUMN_STATUS, ":/images/warning_16px.png"));
  EXPECT_EQ(DRX_GetCommandRowData(fotos, DRX_CMD_COLUMN_STATUS), 22u);
}

// Records the icon of every menu entry besides what the recording services record.
class MenuIconServices : public drx_test::RecordingUiServices {
 public:
  // One pair per action in menu order, with "|" standing for a separator.
  std::vector<std::pair<std::string, QImage>> entries;
  // Copies text and image while the menu is open, so the test need not hold QAction pointers after
  // it closes. The base call then records the "Menu" call that the test counts.
  QAction* ExecMenu(QMenu* menu, const QPoint& position) override {
    for (QAction* action : menu->actions()) {
      entries.emplace_back(action->isSeparator() ? "|" : action->text().toStdString(),
                           action->icon().pixmap(16, 16).toImage());
    }
    return RecordingUiServices::ExecMenu(menu, position);
  }
};

TEST_F(CommandListView, ContextMenuEntriesIconsAndSeparators) {
  MenuIconServices menuUi;
  // Sent to the viewport, because a scroll area receives its context menu events through it.
  // sendEvent returns only after the handler has run, so the entries are complete by then.
  QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5), view_->mapToGlobal(QPoint(5, 5)));
  QApplication::sendEvent(view_->viewport(), &event);
  const struct {
    const char* text;
    const char* icon;  // null: none
  } expected[] = {
      {"Add Command ...", "add_blue"}, {"|", nullptr},
      {"Start Command", "play"},       {"Batch Start", nullptr},          {"|", nullptr},
      {"Pause Command", "pause"},      {"Stop Command", "stop"},          {"|", nullptr},
      {"Sync Preview ...", "sync"},    {"|", nullptr},
      {"Edit Command ...", "profile"}, {"Copy Command ...", nullptr},     {"Rename Command ...", nullptr},
      {"|", nullptr},
      {"View Sync History ...", "history"}, {"Clear History", nullptr},  {"|", nullptr},
      {"Set Command Active", "select"},     {"Set Command Passive", nullptr}, {"|", nullptr},
      {"Export Command ...", "save"},       {"Import Command ...", nullptr},  {"|", nullptr},
      {"Move Command Up ...", "move_up"},   {"Move Command Down ...", "move_down"}, {"|", nullptr},
      {"Delete Command", "close"},
  };
  ASSERT_EQ(menuUi.Calls("Menu").size(), 1u);
  // Fatal, since the loop uses the same index for both lists.
  ASSERT_EQ(menuUi.entries.size(), std::size(expected));
  for (size_t i = 0; i < std::size(expected); ++i) {
    SCOPED_TRACE(expected[i].text);
    EXPECT_EQ(menuUi.entries[i].first, expected[i].text);
    // An action without an icon renders to a null image.
    if (expected[i].icon == nullptr) {
      EXPECT_TRUE(menuUi.entries[i].second.isNull());
    } else {
      // For example, "add_blue" becomes ":/images/add_blue_16px.png".
      const QString resource = QStringLiteral(":/images/%1_16px.png").arg(QString::fromLatin1(expected[i].icon));
      EXPECT_EQ(menuUi.entries[i].second, QIcon(resource).pixmap(16, 16).toImage());
    }
  }
}

TEST_F(CommandListView, EscapeClearsTheSelectionOtherKeysMoveTheRow) {
  // Making row 0 current also selects it, so adding row 2 gives two selected rows.
  view_->setCurrentItem(view_->topLevelItem(0));
  view_->topLevelItem(2)->setSelected(true);
  ASSERT_EQ(view_->GetSelectedRows().size(), 2u);
  ASSERT_NE(view_->GetCurrentSelectedRow(), nullptr);

  // The move from row 0 to row 1 shows that the view's own key handling still passes other keys on
  // to the tree. It also leaves a row selected for Escape to clear.
  QKeyEvent down(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier);
  QApplication::sendEvent(view_, &down);
  EXPECT_EQ(view_->currentItem(), view_->topLevelItem(1));

  QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  QApplication::sendEvent(view_, &escape);
  EXPECT_TRUE(view_->GetSelectedRows().empty());
  EXPECT_EQ(view_->GetCurrentSelectedRow(), nullptr);
}

}  // namespace console_list_test
