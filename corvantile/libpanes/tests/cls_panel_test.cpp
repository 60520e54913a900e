// The preview's category panel pieces: the category model's rows, order and share bars, the
// category view's look and event handlers, and the mode combo.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDialog>
#include <QHeaderView>
#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include <cstring>
#include <string>

#include "libcore/preview/clsmodes.h"
#include "libcore/preview/syncactionlist.h"
#include "libkrlui/drx_pixmapfactory.h"
#include "libkrlui/testing/gui_test_util.h"
#include "libpanes/drx_clsfilters.h"
#include "libpanes/drx_syncclsmodel.h"
#include "libpanes/drx_syncclsview.h"

namespace cls_panel_test {

// Files of the source side in one directory, by name and size.
void AddFile(DRX_SyncActionList* list, const char* name, u64 size) {
  tagDRX_SYNC_ACTION* action = list->GetMemPool()->AllocAction();
  ASSERT_NE(action, nullptr);
  action->type = DRX_SYNC_ACTION_COPY_TO_DST;
  action->selected = 1;
  action->srcDirId = list->AddDirPath("/srv/data");
  action->srcSize = size;
  action->name = list->GetMemPool()->AllocName(name, static_cast<u32>(std::strlen(name)));
  ASSERT_EQ(list->AppendAction(action), 1);
}

// Pixels of the bar's second row that carry the fill: darker than the frame's gradient
// (red 0xF5 there), lighter than its outline (0x80); the last column stays transparent.
int FillWidth(const QPixmap& bar) {
  const QImage image = bar.toImage();
  int width = 0;
  for (int x = 0; x < DRX_CLS_BAR_WIDTH; ++x) {
    const QRgb pixel = image.pixel(x, 1);
    if (qAlpha(pixel) == 0xFF && qRed(pixel) > 0xC0 && qRed(pixel) < 0xE8) ++width;
  }
  return width;
}

// Categories of 300, 100 and 100 bytes (made in the order LOG, TXT, JPG) by extension.
class ClsPanelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    AddFile(&list_, "a.log", 60);
    AddFile(&list_, "b.txt", 300);
    AddFile(&list_, "c.jpg", 100);
    AddFile(&list_, "d.log", 40);
    ASSERT_EQ(classifier_.DoClassify(&list_, DRX_CLS_BY_EXTENSION, nullptr), 1);
  }

  DRX_SyncActionList list_;
  DRX_SyncClassifier classifier_{nullptr, nullptr, nullptr};
  DRX_PixmapFactory icons_;
  DRX_SyncClsModel model_{nullptr, &icons_, &classifier_};
};

TEST_F(ClsPanelTest, RowsLargestFirstFromOneReset) {
  QSignalSpy aboutToReset(&model_, &QAbstractItemModel::modelAboutToBeReset);
  QSignalSpy reset(&model_, &QAbstractItemModel::modelReset);
  ASSERT_EQ(model_.UpdateCategories(), 1);
  EXPECT_EQ(aboutToReset.count(), 1);
  EXPECT_EQ(reset.count(), 1);

  ASSERT_EQ(model_.rowCount(), 3);
  EXPECT_EQ(model_.columnCount(), DRX_CLS_COLUMNS);
  EXPECT_EQ(model_.Mode(), DRX_CLS_BY_EXTENSION);
  EXPECT_EQ(model_.CategoryAt(0)->name, "TXT Files");  // 300 bytes; LOG and JPG (100 each) in either order
  EXPECT_EQ(model_.CategoryAt(1)->bytes + model_.CategoryAt(2)->bytes, 200u);
  EXPECT_EQ(model_.CategoryAt(3), nullptr);
  const QModelIndex log = model_.index(std::string("LOG Files"));
  ASSERT_TRUE(log.isValid());
  EXPECT_EQ(log.column(), 0);
  EXPECT_EQ(model_.CategoryAt(log.row())->files, 2u);
  EXPECT_FALSE(model_.index(std::string("GZ Files")).isValid());
  EXPECT_FALSE(model_.index(3, 0).isValid());
  EXPECT_FALSE(model_.index(0, DRX_CLS_COLUMNS).isValid());
  EXPECT_EQ(model_.rowCount(model_.index(0, 0)), 0);  // a flat list

  const auto text = [this](int row, int column) { return model_.data(model_.index(row, column)).toString().toStdString(); };
  EXPECT_EQ(text(log.row(), DRX_CLS_COLUMN_NAME), "LOG Files");
  EXPECT_EQ(text(log.row(), DRX_CLS_COLUMN_FILES), "2");
  EXPECT_EQ(text(log.row(), DRX_CLS_COLUMN_SPACE), "100 Bytes");
  EXPECT_TRUE(model_.data(model_.index(0, DRX_CLS_COLUMN_SHARE)).isNull());
  EXPECT_FALSE(model_.data(model_.index(0, DRX_CLS_COLUMN_ICON), Qt::DecorationRole).value<QIcon>().isNull());
  const char* headers[] = {"", "Category", "Files", "Disk Space", "Disk Space (%)", ""};
  for (int section = 0; section <= DRX_CLS_COLUMNS; ++section) {
    EXPECT_EQ(model_.headerData(section, Qt::Horizontal).toString().toStdString(), headers[section]) << section;
  }

  // After the classifier is cleared the next update empties the model.
  classifier_.ClearAll();
  ASSERT_EQ(model_.UpdateCategories(), 1);
  EXPECT_EQ(model_.rowCount(), 0);
  EXPECT_EQ(reset.count(), 2);
}

TEST_F(ClsPanelTest, ShareBarFillIsTheShareOf118Pixels) {
  const struct {
    u64 bytes;
    u64 total;
    int fill;
  } cases[] = {{500, 500, 118}, {250, 500, 59}, {1, 500, 0}, {0, 500, 0}, {300, 0, 0}};
  for (const auto& c : cases) {
    const QPixmap bar = DRX_SyncClsModel::PaintShareBar(c.bytes, c.total);
    EXPECT_EQ(bar.size(), QSize(DRX_CLS_BAR_WIDTH, DRX_CLS_BAR_HEIGHT));
    EXPECT_EQ(FillWidth(bar), c.fill) << c.bytes << " of " << c.total;
  }
  // The percentage is written in dark blue across the middle.
  const QImage full = DRX_SyncClsModel::PaintShareBar(1, 1).toImage();
  int dark = 0;
  for (int x = 40; x < 80; ++x) {
    for (int y = 3; y < 12; ++y) dark += qRed(full.pixel(x, y)) < 0x80 ? 1 : 0;
  }
  EXPECT_GT(dark, 10);

  // The model's bar: 300 of the 500 classified bytes.
  ASSERT_EQ(model_.UpdateCategories(), 1);
  const QPixmap bar = model_.data(model_.index(0, DRX_CLS_COLUMN_SHARE), Qt::DecorationRole).value<QPixmap>();
  EXPECT_EQ(FillWidth(bar), 70);  // 0.6 x 118 = 70.8
}

TEST_F(ClsPanelTest, ViewLookAndHandlers) {
  ASSERT_EQ(model_.UpdateCategories(), 1);
  QDialog dialog;
  QVBoxLayout layout(&dialog);
  DRX_SyncClsView* view = new DRX_SyncClsView(&dialog);
  layout.addWidget(view);
  view->setModel(&model_);
  dialog.resize(660, 160);
  dialog.show();
  EXPECT_TRUE(view->header()->isHidden());
  EXPECT_FALSE(view->header()->sectionsMovable());
  EXPECT_EQ(view->selectionMode(), QAbstractItemView::ExtendedSelection);
  EXPECT_FALSE(view->rootIsDecorated());
  const int widths[] = {22, 280, 108, 135, 124};
  for (int column = 0; column < DRX_CLS_COLUMNS; ++column) {
    EXPECT_EQ(view->header()->sectionSize(column), widths[column]) << column;
  }
  view->selectionModel()->select(model_.index(1, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
  drx_test::SaveScreenshot(&dialog, "cls_panel", "categories");

  // Without a key handler Escape closes the dialog as usual; with one it goes to the handler.
  QTest::keyClick(view, Qt::Key_Escape);
  EXPECT_FALSE(dialog.isVisible());
  dialog.show();
  int escapes = 0, others = 0, menus = 0;
  view->SetKeyHandler([&](QKeyEvent* event) { ++(event->key() == Qt::Key_Escape ? escapes : others); });
  view->SetContextMenuHandler([&](QContextMenuEvent*) { ++menus; });
  view->setCurrentIndex(model_.index(0, 1));
  QTest::keyClick(view, Qt::Key_Escape);
  QTest::keyClick(view, Qt::Key_Down);
  EXPECT_TRUE(dialog.isVisible());
  EXPECT_EQ(escapes, 1);
  EXPECT_EQ(others, 1);
  EXPECT_EQ(view->currentIndex().row(), 1);  // the view still moves with the arrows
  QContextMenuEvent menu(QContextMenuEvent::Mouse, QPoint(10, 10), view->viewport()->mapToGlobal(QPoint(10, 10)));
  QApplication::sendEvent(view->viewport(), &menu);
  EXPECT_EQ(menus, 1);
}

TEST(ClsModeCombo, ItemsCarryTheirModes) {
  QComboBox combo;
  DRX_FillClsModeCombo(&combo);
  ASSERT_EQ(combo.count(), 11);
  EXPECT_EQ(combo.itemText(0).toStdString(), "Categorize By File Extension");
  EXPECT_EQ(combo.itemData(0, Qt::UserRole).toUInt(), DRX_CLS_BY_EXTENSION);
  EXPECT_EQ(combo.itemText(10).toStdString(), "Categorize By User Name");
  EXPECT_EQ(combo.itemData(10, Qt::UserRole).toUInt(), DRX_CLS_BY_OWNER);
  EXPECT_FALSE(combo.itemIcon(1).isNull());
}

}  // namespace cls_panel_test
