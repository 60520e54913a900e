// DRX_SyncClsModel: the preview's categories as a flat five-column list (icon, name, files,
// disk space, share bar), largest first. It shows the classifier's published picture only
// (GetSnapshot), copied at each UpdateCategories; it never reads the classifier's records.
#pragma once

#include <QAbstractItemModel>
#include <QPixmap>

#include <string>
#include <vector>

#include "libbase/drx_types.h"
#include "libcore/preview/syncclassifier.h"

class DRX_PixmapFactory;

// Column numbers of the category view.
inline constexpr int DRX_CLS_COLUMN_ICON = 0;
inline constexpr int DRX_CLS_COLUMN_NAME = 1;
inline constexpr int DRX_CLS_COLUMN_FILES = 2;
inline constexpr int DRX_CLS_COLUMN_SPACE = 3;
inline constexpr int DRX_CLS_COLUMN_SHARE = 4;
inline constexpr int DRX_CLS_COLUMNS = 5;

// The share bar: a 120 x 14 picture, its frame 118 pixels wide inside.
inline constexpr int DRX_CLS_BAR_WIDTH = 120;
inline constexpr int DRX_CLS_BAR_HEIGHT = 14;
inline constexpr int DRX_CLS_BAR_FILL = 118;

// Threads: the model lives on the GUI thread; the classifier's thread only publishes the
// picture the model copies under the classifier's own lock.
class DRX_SyncClsModel : public QAbstractItemModel {
 public:
  // Neither pointer is owned; `icons` may be null (then no file-type icons).
  DRX_SyncClsModel(QObject* parent, DRX_PixmapFactory* icons, DRX_SyncClassifier* cls);
  ~DRX_SyncClsModel() override;
  DRX_SyncClsModel(const DRX_SyncClsModel&) = delete;
  DRX_SyncClsModel& operator=(const DRX_SyncClsModel&) = delete;

  // Rebuilds the rows from the classifier's picture, sorted by disk space, largest first
  // (equal sizes in the order the classifier made them), inside beginResetModel and
  // endResetModel. Returns 1; 0 without a classifier (the model is then empty).
  int UpdateCategories();
  // The row of a category name in column 0; invalid when no row has that name.
  QModelIndex index(const std::string& name) const;
  // The category of a row; null outside the rows.
  const DRX_ClsCategoryInfo* CategoryAt(int row) const;
  // The classification mode of the rows shown (the classifier's at the last update).
  u32 Mode() const { return mode_; }
  // Files and bytes of all the classified files at the last update.
  u32 GetTotalFiles() const { return total_files_; }
  u64 GetTotalSpace() const { return total_space_; }

  // The share bar of `bytes` out of `total` (an empty bar when either is 0).
  static QPixmap PaintShareBar(u64 bytes, u64 total);

  QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
  QModelIndex parent(const QModelIndex& index) const override;
  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

 private:
  QVariant Decoration(int row) const;

  DRX_PixmapFactory* icons_;  // not owned
  DRX_SyncClassifier* cls_;   // not owned
  DRX_ClsSnapshot snapshot_;  // the picture shown; reused between updates
  std::vector<const DRX_ClsCategoryInfo*> rows_;  // into snapshot_.categories, largest first
  u32 mode_ = DRX_INVALID_ID;
  u32 total_files_ = 0;
  u64 total_space_ = 0;
};
