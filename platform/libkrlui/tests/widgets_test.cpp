// The status widgets (one table over the codes), the shared list setup and the screenshots of
// every widget.
#include <gtest/gtest.h>

#include <QHeaderView>
#include <QPixmap>
#include <QVBoxLayout>

#include "libkrlui/drx_pixmapfactory.h"
#include "libkrlui/krl_widgets.h"
#include "libkrlui/testing/gui_test_util.h"

namespace {

// Checks the widgets through their getters and Qt properties: status code to icon and text, list
// and button setup, and file type icons. The last test puts the widgets on one panel and saves a
// picture of it. The icon checks need the image resources to be linked in, because they load the
// pixmaps by their ":/images/" paths.
TEST(StatusWidgets, CodePicksIconAndText) {
  const struct {
    u32 code;
    const char* icon;  // "" for none
  } cases[] = {{0, ""},
               {1, ":/images/ready_16px.png"},
               {3, ":/images/led_blue_16px.png"},
               {4, ":/images/warning_16px.png"},
               {5, ":/images/error_16px.png"},
               {7, ":/images/idle_16px.png"},
               {42, ":/images/idle_16px.png"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    DRX_StatusLabel label;
    // The two escaped bytes are the UTF-8 form of ä, so the comparison below fails if the label
    // reads its text as Latin-1.
    label.SetStatusString(c.code, "Ready \xc3\xa4");
    EXPECT_EQ(label.GetIconName().toStdString(), c.icon);
    EXPECT_EQ(label.GetText(), QStringLiteral("Ready ä"));
    DRX_StatusLabelEx labelEx;
    // The text is a printf format: %u takes 3u and %s takes "5", giving "3 of 5". The argument
    // types must match the format.
    labelEx.SetStatusStringEx(c.code, "%u of %s", 3u, "5");
    EXPECT_EQ(labelEx.GetText(), QStringLiteral("3 of 5"));
    EXPECT_EQ(labelEx.GetIconName().toStdString(), c.icon);
    DRX_StatusIcon icon;
    icon.SetStatus(c.code);
    EXPECT_EQ(icon.GetIconName().toStdString(), c.icon);
    // Every named icon loads.
    if (*c.icon != '\0') { EXPECT_FALSE(QPixmap(QString::fromUtf8(c.icon)).isNull()); }
  }
}

TEST(StatusWidgets, ListsAndButtonsFollowTheDialogConventions) {
  DRX_StatusList list;
  // The number 77 is not shown as text: it is stored under Qt::UserRole in column 0, where a
  // caller can get it back from the row. The text "3" lands in column 2.
  QTreeWidgetItem* row = list.AddRow(1, "Tasks", "3", 77);
  EXPECT_EQ(row->data(0, Qt::UserRole).toUInt(), 77u);
  EXPECT_EQ(row->text(2), QStringLiteral("3"));
  EXPECT_FALSE(list.rootIsDecorated());
  EXPECT_FALSE(list.header()->sectionsMovable());
  EXPECT_TRUE(list.styleSheet().contains(QStringLiteral("selection-background-color")));
  DRX_ToolButton button(nullptr, "Save", 60, ":/images/save_16px.png");
  EXPECT_EQ(button.minimumWidth(), 60);
  EXPECT_EQ(button.height(), KRL_CONTROL_HEIGHT);
  EXPECT_FALSE(button.icon().isNull());
}

TEST(StatusWidgets, FileTypeIcons) {
  QPixmap pixmap;
  // The upper case ending must pick the same icon as a lower case one.
  EXPECT_EQ(DRX_PixmapFactory::CreateFileTypeIconSmall("/d/report.PDF", &pixmap), 1);
  EXPECT_EQ(pixmap.toImage(), QPixmap(QStringLiteral(":/images/file_pdf_16px.png")).toImage());
  // The only dot is in the directory name and must not count as the start of an extension; a name
  // without one gets the text icon.
  EXPECT_EQ(DRX_PixmapFactory::CreateFileTypeIconSmall("/d.x/noext", &pixmap), 1);
  // Compared as images because QPixmap has no comparison by content.
  EXPECT_EQ(pixmap.toImage(), QPixmap(QStringLiteral(":/images/file_text_16px.png")).toImage());
  EXPECT_EQ(DRX_IsImagePreviewSupported("a.png"), 1);
  EXPECT_EQ(DRX_IsImagePreviewSupported("a.txt"), 0);
}

TEST(Screenshots, Widgets) {
  // The panel is on the stack and is the parent of the widgets made with new below, so it deletes
  // them when the test ends.
  QWidget panel;
  auto* layout = new QVBoxLayout(&panel);
  auto* label = new DRX_StatusLabel(&panel);
  label->SetStatusString(1, "Server is ready");
  auto* labelEx = new DRX_StatusLabelEx(&panel);
  labelEx->SetStatusStringEx(5, "%d errors", 3);
  auto* icon = new DRX_StatusIcon(&panel);
  icon->SetStatus(4);
  auto* data = new DRX_DataLabelEx(&panel);
  data->SetValueString(4, "%s", "1.2 GB free");
  auto* stats = new DRX_DataLabelStats(&panel);
  stats->SetStatsString("%d files, %d folders", 120, 7);
  auto* select = new DRX_CtrlSelect(&panel);
  select->SetStatusString(3, "Commands");
  select->SetSelected(1);
  auto* bar = new DRX_ProgressBar(&panel);
  bar->setValue(42);
  auto* list = new DRX_StatusList(&panel);
  list->AddRow(1, "Active tasks", "2");
  list->AddRow(5, "Errors", "1");
  // The element type is spelled out because the pointers have different classes, from which no
  // common list type could be deduced.
  for (QWidget* w : std::initializer_list<QWidget*>{label, labelEx, icon, data, stats, select, bar, list,
                                                    new DRX_CheckBox(&panel, "Check box"),
                                                    new DRX_ToolButton(&panel, "Start", 60, ":/images/play_16px.png")})
    layout->addWidget(w);
  // A fixed size, so the picture does not depend on the size hints of the widgets.
  panel.resize(360, 420);
  EXPECT_EQ(drx_test::SaveScreenshot(&panel, "widgets", "status_widgets"), 1);
}

}  // namespace
