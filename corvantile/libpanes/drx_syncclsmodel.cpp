// The category model of the preview: rows from the classifier's published picture, the
// per-mode icons and the share bar.
#include "libpanes/drx_syncclsmodel.h"

#include <QBrush>
#include <QColor>
#include <QFont>
#include <QFontMetrics>
#include <QIcon>
#include <QLinearGradient>
#include <QPainter>
#include <QPen>
#include <QString>

#include <algorithm>
#include <cinttypes>

#include "libbase/drx_text.h"
#include "libcore/preview/clsfilters.h"
#include "libcore/preview/clsmodes.h"
#include "libkrlui/drx_pixmapfactory.h"

namespace drx_syncclsmodel {

// Rows of the extension mode beyond this many show the mode's icon, not their file type's.
constexpr int kTypeIconRows = 100;

// The icon column has no title; headerData returns before it would read the null entry.
const char* const kHeaders[DRX_CLS_COLUMNS] = {nullptr, "Category", "Files", "Disk Space", "Disk Space (%)"};

}  // namespace drx_syncclsmodel

using namespace drx_syncclsmodel;

DRX_SyncClsModel::DRX_SyncClsModel(QObject* parent, DRX_PixmapFactory* icons, DRX_SyncClassifier* cls)
    : QAbstractItemModel(parent), icons_(icons), cls_(cls) {}

DRX_SyncClsModel::~DRX_SyncClsModel() = default;

// The old picture is replaced as a whole, so views must drop every index they hold; the model
// reset tells them so.
int DRX_SyncClsModel::UpdateCategories() {
  beginResetModel();
  // The rows point into snapshot_.categories, so they are dropped before GetSnapshot overwrites
  // what they point to.
  rows_.clear();
  int updated = 0;
  if (cls_ != nullptr && cls_->GetSnapshot(&snapshot_)) {
    updated = 1;
    mode_ = cls_->GetClsMode();
    total_files_ = snapshot_.total_files;
    total_space_ = snapshot_.total_space;
    rows_.reserve(snapshot_.categories.size());
    // These addresses hold only while snapshot_ is left alone; anything that changes its
    // categories must rebuild rows_ as well.
    for (const DRX_ClsCategoryInfo& category : snapshot_.categories) rows_.push_back(&category);
    // Only the pointers move, not the categories. Sizes 5, 9, 5 become 9, 5, 5 with the two fives
    // in their former order.
    std::stable_sort(rows_.begin(), rows_.end(),
                     [](const DRX_ClsCategoryInfo* a, const DRX_ClsCategoryInfo* b) { return a->bytes > b->bytes; });
  } else {
    // Without a picture the totals and the mode are reset too, so nothing from the previous one
    // stays visible.
    snapshot_ = DRX_ClsSnapshot{};
    mode_ = DRX_INVALID_ID;
    total_files_ = 0;
    total_space_ = 0;
  }
  endResetModel();
  return updated;
}

// A linear search over the sorted rows; the first match wins. Rows move at each update, so a name
// is the way to find a category again afterwards.
QModelIndex DRX_SyncClsModel::index(const std::string& name) const {
  for (size_t row = 0; row < rows_.size(); ++row) {
    if (rows_[row]->name == name) return createIndex(static_cast<int>(row), 0);
  }
  return QModelIndex();
}

const DRX_ClsCategoryInfo* DRX_SyncClsModel::CategoryAt(int row) const {
  // The sign is tested before the cast, since a negative row would turn into a huge unsigned
  // number.
  return row >= 0 && static_cast<size_t>(row) < rows_.size() ? rows_[static_cast<size_t>(row)] : nullptr;
}

QModelIndex DRX_SyncClsModel::index(int row, int column, const QModelIndex& parent) const {
  // hasIndex goes through rowCount and columnCount, which are 0 under a valid parent, so no child
  // index is ever made.
  if (CategoryAt(row) == nullptr || !hasIndex(row, column, parent)) return QModelIndex();
  return createIndex(row, column);
}

QModelIndex DRX_SyncClsModel::parent(const QModelIndex&) const { return QModelIndex(); }

int DRX_SyncClsModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int DRX_SyncClsModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : DRX_CLS_COLUMNS; }

QVariant DRX_SyncClsModel::headerData(int section, Qt::Orientation, int) const {
  if (section <= DRX_CLS_COLUMN_ICON || section >= DRX_CLS_COLUMNS) return QVariant();
  return QString::fromUtf8(kHeaders[section]);
}

QVariant DRX_SyncClsModel::Decoration(int row) const {
  const DRX_ClsCategoryInfo* category = CategoryAt(row);
  // The file type's icon needs a sample file name from the category. A row past the limit, a
  // missing factory, an empty sample or a failed lookup all fall through to the mode's icon.
  if (mode_ == DRX_CLS_BY_EXTENSION && icons_ != nullptr && row < kTypeIconRows && !category->sample.empty()) {
    QPixmap pixmap;
    if (icons_->CreateFileTypeIconSmall(category->sample.c_str(), &pixmap)) return QIcon(pixmap);
  }
  return QIcon(QString::fromUtf8(DRX_GetClsModeIcon(mode_)));
}

// Handles two roles: pictures for the icon and share columns, text for the three columns between
// them. The share's percentage is drawn into its picture, so that column has no display text.
QVariant DRX_SyncClsModel::data(const QModelIndex& index, int role) const {
  const DRX_ClsCategoryInfo* category = index.isValid() ? CategoryAt(index.row()) : nullptr;
  if (category == nullptr) return QVariant();
  if (role == Qt::DecorationRole) {
    if (index.column() == DRX_CLS_COLUMN_ICON) return Decoration(index.row());
    if (index.column() == DRX_CLS_COLUMN_SHARE) return PaintShareBar(category->bytes, total_space_);
    return QVariant();
  }
  if (role != Qt::DisplayRole) return QVariant();
  switch (index.column()) {
    case DRX_CLS_COLUMN_NAME: return QString::fromStdString(category->name);
    case DRX_CLS_COLUMN_FILES: return QString::number(category->files);
    case DRX_CLS_COLUMN_SPACE: return QString::fromStdString(DRX_FormatSize(category->bytes));
    default: return QVariant();
  }
}

// For 250 of 1000 bytes the share is 0.25, and 0.25 * 118 = 29.5 is cut to 29 filled pixels.
QPixmap DRX_SyncClsModel::PaintShareBar(u64 bytes, u64 total) {
  // The zero test avoids a division by zero, and the conversion to double keeps the fraction that
  // an integer division would lose.
  const double share = bytes == 0 || total == 0 ? 0.0 : static_cast<double>(bytes) / static_cast<double>(total);
  QPixmap bar(DRX_CLS_BAR_WIDTH, DRX_CLS_BAR_HEIGHT);
  bar.fill(Qt::transparent);
  QPainter painter(&bar);
  QLinearGradient frame(0, 0, 0, 12);
  frame.setColorAt(0.0, QColor(0xF0, 0xF8, 0xFF));
  frame.setColorAt(0.3, QColor(0xFD, 0xFE, 0xFF));
  frame.setColorAt(0.7, QColor(0xFD, 0xFE, 0xFF));
  frame.setColorAt(1.0, QColor(0xF0, 0xF8, 0xFF));
  painter.setBrush(QBrush(frame));
  painter.setPen(QPen(QColor(0x80, 0xA0, 0xC0)));
  painter.drawRect(0, 0, DRX_CLS_BAR_FILL, 12);  // the outline covers x 0..118, y 0..12
  const int filled = static_cast<int>(share * DRX_CLS_BAR_FILL);
  // A share under 1/118, about 0.85 %, gives no filled pixel; its percentage is still written.
  if (filled > 0) {
    QLinearGradient fill(0, 0, 0, 12);
    fill.setColorAt(0.0, QColor(0xE0, 0xF0, 0xFF));
    fill.setColorAt(0.6, QColor(0xB0, 0xD0, 0xF0));
    fill.setColorAt(1.0, QColor(0xE0, 0xF0, 0xFF));
    painter.fillRect(1, 1, filled, 12, QBrush(fill));  // x 1..filled, y 1..12
  }
  QFont font = painter.font();
  font.setPixelSize(9);
  painter.setFont(font);
  const QString text = QString::fromStdString(DRX_FormatPercent(share * 100.0));
  painter.setPen(QColor(0x20, 0x40, 0x60));
  // Half the text's width is taken off the middle, x = 60, to centre it: a text 20 pixels wide
  // starts at x = 50. The 11 is the baseline, not the top.
  painter.drawText(60 - QFontMetrics(font).horizontalAdvance(text) / 2, 11, text);
  return bar;
}
