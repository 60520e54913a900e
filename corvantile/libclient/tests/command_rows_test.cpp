// The command rows of the desktop programs' lists: the two icon tables, and the writer that
// puts a server's command status entry into a row (texts always, icons only on a change).
#include <gtest/gtest.h>

#include <QIcon>
#include <QImage>
#include <QTreeWidgetItem>

#include <string>

#include "libbase/drx_configobj.h"
#include "libclient/drx_commandicons.h"

namespace command_rows_test {

// Checks the two tables that turn a command's status and code into icon resources, and the writer
// that fills a list row from a status entry. The row itself remembers the last status and code as
// item data, and the writer sets icons only when one of them differs or the caller forces it. The
// row tests send several entries to one row and look at its texts, numbers and pictures in
// between. Their steps depend on order, since each starts from what the one before left.
constexpr const char* kErrors = ":/images/sync_errors_48px.png";
constexpr const char* kTime = ":/images/sync_time_48px.png";
constexpr const char* kMonitor = ":/images/sync_mon_48px.png";
constexpr const char* kReady = ":/images/sync_ready_48px.png";
constexpr const char* kCommand = ":/images/sync_command_48px.png";

TEST(CommandIcons, StateIconByStatusAndCode) {
  // Among these rows the code matters only for statuses 1 and 10. Code 50 gives the time picture
  // and 51 the monitor picture for both; with the other codes listed, 1 shows ready and 10 the
  // plain command.
  const struct {
    u32 status, code;
    const char* icon;
  } cases[] = {
      {0, 60, kErrors},   {22, 1, kErrors},  {24, 50, kErrors},  // errors whatever the code
      {10, 50, kTime},    {1, 50, kTime},    {10, 51, kMonitor}, {1, 51, kMonitor},
      {1, 1, kReady},     {1, 61, kReady},   {10, 60, kCommand}, {10, 0, kCommand},
      {11, 11, ":/images/sync_task_48px.png"},      {11, 50, ":/images/sync_task_48px.png"},
      {12, 12, ":/images/sync_paused_48px.png"},    {14, 14, ":/images/sync_pending_48px.png"},
      {17, 17, kCommand}, {99, 50, kCommand},  // canceled and unknown: the plain command
  };
  for (const auto& c : cases) {
    EXPECT_STREQ(DRX_GetCommandStateIcon(c.status, c.code), c.icon) << c.status << "/" << c.code;
  }
}

TEST(CommandIcons, CodeIconByCode) {
  // This table is separate from the state icons: 22 is a warning here, while status 22 shows the
  // error picture above. The unknown code 99 gets the same icon as 10, 12 and 60.
  const struct {
    u32 code;
    const char* icon;
  } cases[] = {
      {0, "error"},   {24, "error"}, {1, "ready"}, {51, "ready"}, {11, "sync"}, {14, "bar"}, {17, "warning"},
      {22, "warning"}, {50, "time"}, {61, "gnc"},  {62, "gau"},   {63, "gad"},  {60, "grnc"}, {12, "grnc"},
      {10, "grnc"},   {99, "grnc"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DRX_GetCommandCodeIcon(c.code), ":/images/" + std::string(c.icon) + "_16px.png") << c.code;
  }
}

// 1 when the row's icon in the column is the picture of the resource.
bool ShowsIcon(const QTreeWidgetItem& row, int column, const char* resource) {
  // Both pictures are rendered at the size used in that column, 48 pixels for the state icon and
  // 16 elsewhere, so their pixels can be compared directly.
  const int size = column == DRX_CMD_COLUMN_ICON ? 48 : 16;
  const QImage shown = row.icon(column).pixmap(size, size).toImage();
  // The null check is needed because two null images compare equal: a row without an icon would
  // otherwise match a resource that failed to load.
  return !shown.isNull() && shown == QIcon(QString::fromLatin1(resource)).pixmap(size, size).toImage();
}

// Only the status, the code and the status text vary between entries; the other texts are fixed so
// that tests can expect them by value.
DRX_ConfigObj Entry(u32 status, u32 code, const char* statusText) {
  DRX_ConfigObj entry("7");
  entry.AddField("Id", 7u);
  entry.AddField("LastSync", "2024-05-01\n10:00:00");
  entry.AddField("Data", "12 Files\n3.00 KB");
  entry.AddField("Status", status);
  entry.AddField("StatusCode", code);
  entry.AddField("StatusString", statusText);
  return entry;
}

TEST(CommandRows, IconsChangeOnlyWithStatusOrCodeTextsAlways) {
  QTreeWidgetItem row;
  DRX_ConfigObj idle = Entry(10, 50, "Next Sync 10:00");
  ASSERT_EQ(DRX_UpdateCommandRow(&row, &idle, 1), 1);
  EXPECT_TRUE(ShowsIcon(row, DRX_CMD_COLUMN_ICON, kTime));
  EXPECT_TRUE(ShowsIcon(row, DRX_CMD_COLUMN_STATUS, ":/images/time_16px.png"));
  // The status is kept under the name column and the code under the status column. These numbers
  // are what the next write is measured against.
  EXPECT_EQ(DRX_GetCommandRowData(&row, DRX_CMD_COLUMN_NAME), 10u);
  EXPECT_EQ(DRX_GetCommandRowData(&row, DRX_CMD_COLUMN_STATUS), 50u);
  EXPECT_EQ(row.text(DRX_CMD_COLUMN_LAST_SYNC).toStdString(), "2024-05-01\n10:00:00");

  // Icons taken away show whether a later write sets them again.
  row.setIcon(DRX_CMD_COLUMN_ICON, QIcon());
  row.setIcon(DRX_CMD_COLUMN_STATUS, QIcon());
  // Same status and code as stored, with a new text. The text must arrive while both icons stay
  // empty, which proves that the writer skipped them.
  DRX_ConfigObj sameState = Entry(10, 50, "Next Sync 11:00");
  DRX_UpdateCommandRow(&row, &sameState, 0);
  EXPECT_EQ(row.text(DRX_CMD_COLUMN_STATUS).toStdString(), "Next Sync 11:00");
  EXPECT_TRUE(row.icon(DRX_CMD_COLUMN_ICON).isNull());
  EXPECT_TRUE(row.icon(DRX_CMD_COLUMN_STATUS).isNull());

  // A change of the code alone sets both icons.
  DRX_ConfigObj watched = Entry(10, 51, "No Changes");
  DRX_UpdateCommandRow(&row, &watched, 0);
  EXPECT_TRUE(ShowsIcon(row, DRX_CMD_COLUMN_ICON, kMonitor));
  EXPECT_TRUE(ShowsIcon(row, DRX_CMD_COLUMN_STATUS, ":/images/ready_16px.png"));

  // Force writes the icons even for an unchanged state.
  row.setIcon(DRX_CMD_COLUMN_ICON, QIcon());
  // The same entry again, so nothing differs from the stored numbers; without the 1 the emptied
  // icon would stay empty.
  DRX_UpdateCommandRow(&row, &watched, 1);
  EXPECT_TRUE(ShowsIcon(row, DRX_CMD_COLUMN_ICON, kMonitor));
}

TEST(CommandRows, TextsAreUtf8AndMissingFieldsKeepTheRow) {
  QTreeWidgetItem row;
  // The dash takes several bytes in UTF-8, so a conversion that treated each byte as a character
  // would give a different text.
  DRX_ConfigObj first = Entry(12, 12, "Pausiert – 50 %");
  DRX_UpdateCommandRow(&row, &first, 1);
  EXPECT_EQ(row.text(DRX_CMD_COLUMN_STATUS), QString::fromUtf8("Pausiert – 50 %"));
  EXPECT_TRUE(ShowsIcon(row, DRX_CMD_COLUMN_ICON, ":/images/sync_paused_48px.png"));
  EXPECT_TRUE(ShowsIcon(row, DRX_CMD_COLUMN_STATUS, ":/images/grnc_16px.png"));

  // Carries no status, code or other texts. A missing number must not be read as 0, since status 0
  // would show the error picture; the row keeps 12 and its old texts, and only the data column
  // changes.
  DRX_ConfigObj bare("7");
  bare.AddField("Data", "Ärger\n0 B");
  DRX_UpdateCommandRow(&row, &bare, 0);
  EXPECT_EQ(row.text(DRX_CMD_COLUMN_DATA), QString::fromUtf8("Ärger\n0 B"));
  EXPECT_EQ(row.text(DRX_CMD_COLUMN_STATUS), QString::fromUtf8("Pausiert – 50 %"));
  EXPECT_EQ(row.text(DRX_CMD_COLUMN_LAST_SYNC).toStdString(), "2024-05-01\n10:00:00");
  EXPECT_EQ(DRX_GetCommandRowData(&row, DRX_CMD_COLUMN_NAME), 12u);
}

}  // namespace command_rows_test
