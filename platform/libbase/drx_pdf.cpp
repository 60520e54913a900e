// The PDF document (pages, header band, footer, placing blocks one below the other and
// the atomic save), its tables and its status frames. The charts are in drx_pdf_chart.cpp,
// the cairo and pango calls in drx_pdf_painter.cpp.

#include "libbase/drx_pdf.h"

#include <algorithm>
#include <cstdarg>

#include "libbase/drx_errors.h"
#include "libbase/drx_pdf_painter.h"
#include "libbase/drx_record_file.h"
#include "libbase/drx_report.h"

namespace {

constexpr double kMargin = 40;             // page margins, all four sides
constexpr double kHeaderBand = 22;         // height of the header band
constexpr double kHeaderGap = 14;          // between the header band and the first block
constexpr double kFooterBand = 16;         // the footer's line sits this far above the margin
constexpr double kFooterGap = 10;          // between the last block and the footer line
constexpr double kCellPadding = 3;         // left and right inside a table cell
constexpr double kMinShareWidth = 48;      // a 0-width column gets at least this much
constexpr double kMinShareFraction = 0.18; // ... and at least this share of the text width
constexpr double kStatusSquare = 8;        // side of a status cell's square
constexpr double kCaptionGap = 6;          // between a caption and what it names

constexpr DRX_PdfColor kRuleColor = {0.55, 0.60, 0.68};
constexpr DRX_PdfColor kLightRule = {0.82, 0.84, 0.88};
constexpr DRX_PdfColor kHeaderFill = {0.88, 0.90, 0.93};
constexpr DRX_PdfColor kStripeFill = {0.96, 0.97, 0.98};
constexpr DRX_PdfColor kCaptionColor = {0.13, 0.25, 0.38};
constexpr DRX_PdfColor kFrameFill = {0.95, 0.97, 1.0};
constexpr DRX_PdfColor kFrameBand = {0.85, 0.90, 0.96};

struct PageSize {
  u32 layout;
  double width, height;
};
constexpr PageSize kPageSizes[] = {
    {DRX_PDF_A4_PORTRAIT, 595.276, 841.89},
    {DRX_PDF_A4_LANDSCAPE, 841.89, 595.276},
};

struct StatusColor {
  u32 status;
  DRX_PdfColor color;
};
constexpr StatusColor kStatusColors[] = {
    {DRX_PDF_STATUS_COMPLETED, {0.20, 0.66, 0.25}},
    {DRX_PDF_STATUS_WARNING, {0.96, 0.67, 0.10}},
    {DRX_PDF_STATUS_FAILED, {0.85, 0.16, 0.16}},
    {DRX_PDF_STATUS_IDLE, {0.60, 0.60, 0.60}},
};

DRX_PdfColor StatusColorOf(u32 status) {
  for (const StatusColor& entry : kStatusColors) {
    if (entry.status == status) return entry.color;
  }
  return kStatusColors[3].color;  // an unknown code is shown as idle
}

std::string TextOf(const char* text) { return text != nullptr ? std::string(text) : std::string(); }

}  // namespace

// ---- DRX_PdfDocument ----

DRX_PdfDocument::DRX_PdfDocument() = default;

DRX_PdfDocument::~DRX_PdfDocument() { painter_.reset(); }

void DRX_PdfDocument::SetHeaderLeft(const char* text) { header_left_ = DRX_PdfShortText(text); }
void DRX_PdfDocument::SetHeaderRight(const char* text) { header_right_ = DRX_PdfShortText(text); }
void DRX_PdfDocument::SetFooterLeft(const char* text) { footer_left_ = DRX_PdfShortText(text); }
void DRX_PdfDocument::SetFooterRight(const char* text) { footer_right_ = DRX_PdfShortText(text); }

void DRX_PdfDocument::SetHeaderBackground(float red, float green, float blue) {
  const float rgb[3] = {red, green, blue};
  for (int i = 0; i < 3; ++i) header_rgb_[i] = std::clamp(rgb[i], 0.0f, 1.0f);
}

int DRX_PdfDocument::Init(u32 layout, const char* title, const char* author, const char* keywords,
                          const char* defaultFont, const char* captionFont) {
  if (painter_ || finished_) {
    error_ = DRX_ERR_INVALID_ARGUMENT;
    return 0;
  }
  const PageSize* size = nullptr;
  for (const PageSize& entry : kPageSizes) {
    if (entry.layout == layout) size = &entry;
  }
  if (size == nullptr) {
    error_ = DRX_ERR_INVALID_ARGUMENT;
    return 0;
  }
  default_font_ = DRX_PdfShortText(defaultFont);
  caption_font_ = DRX_PdfShortText(captionFont);
  painter_ = DRX_PdfPainter::Create(&output_, size->width, size->height, default_font_, caption_font_);
  if (!painter_) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_PdfDocument::Init: cannot start the PDF surface");
    error_ = DRX_ERR_NO_OBJECT;
    output_.clear();
    return 0;
  }
  painter_->SetMetadata(title, author, keywords);
  page_width_ = size->width;
  page_height_ = size->height;
  page_ = 1;
  cursor_ = kMargin + kHeaderBand + kHeaderGap;
  return 1;
}

DRX_PdfPainter* DRX_PdfDocument::Drawing() const { return finished_ ? nullptr : painter_.get(); }

double DRX_PdfDocument::ContentLeft() const { return kMargin; }
double DRX_PdfDocument::ContentWidth() const { return page_width_ - 2 * kMargin; }
double DRX_PdfDocument::ContentBottom() const { return page_height_ - kMargin - kFooterBand - kFooterGap; }

int DRX_PdfDocument::Reserve(double height, double* top) {
  if (Drawing() == nullptr) return 0;
  const double pageTop = kMargin + kHeaderBand + kHeaderGap;
  if (cursor_ + height > ContentBottom() && cursor_ > pageTop && !NewPage()) return 0;
  *top = cursor_;
  return 1;
}

// The header band and the footer of the page being finished: drawn last, so texts set
// while the page was filled are the ones shown.
void DRX_PdfDocument::FinishPage() {
  DRX_PdfPainter* p = painter_.get();
  const double left = ContentLeft();
  const double width = ContentWidth();
  if (header_background_) {
    p->FillRect(left, kMargin, width, kHeaderBand, {header_rgb_[0], header_rgb_[1], header_rgb_[2]});
  } else {
    p->Line(left, kMargin + kHeaderBand, left + width, kMargin + kHeaderBand, kRuleColor, 0.75);
  }
  const double headerText = kMargin + (kHeaderBand - p->LineHeight(DRX_PdfFont::kBold)) / 2;
  const double half = width / 2 - kCellPadding * 2;
  p->Text(header_left_, left + kCellPadding, headerText, half, DRX_PdfFont::kBold, DRX_PdfAlign::kLeft, kCaptionColor);
  p->Text(header_right_, left + width / 2 + kCellPadding, headerText, half, DRX_PdfFont::kBody, DRX_PdfAlign::kRight);
  const double footerLine = page_height_ - kMargin - kFooterBand;
  p->Line(left, footerLine, left + width, footerLine, kRuleColor, 0.75);
  const double footerText = footerLine + 4;
  const double third = width / 3;
  p->Text(footer_left_, left, footerText, third, DRX_PdfFont::kSmall);
  p->Text(DRX_Format("Page %" PRIu32, page_), left + third, footerText, third, DRX_PdfFont::kSmall,
          DRX_PdfAlign::kCenter);
  p->Text(footer_right_, left + 2 * third, footerText, third, DRX_PdfFont::kSmall, DRX_PdfAlign::kRight);
}

int DRX_PdfDocument::NewPage() {
  if (Drawing() == nullptr) return 0;
  FinishPage();
  painter_->ShowPage();
  ++page_;
  cursor_ = kMargin + kHeaderBand + kHeaderGap;
  return 1;
}

int DRX_PdfDocument::AddPage() {
  if (Drawing() == nullptr) {
    error_ = DRX_ERR_INVALID_ARGUMENT;
    return 0;
  }
  return NewPage();
}

int DRX_PdfDocument::Save(const char* fileName) {
  if (fileName == nullptr || *fileName == '\0' || (!painter_ && !finished_)) {
    error_ = DRX_ERR_INVALID_ARGUMENT;
    return 0;
  }
  if (!finished_) {
    FinishPage();
    const int complete = painter_->Finish();
    painter_.reset();
    finished_ = true;
    if (!complete) output_.clear();  // never write a file cairo could not complete
  }
  if (output_.empty()) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_PdfDocument::Save: the document could not be completed - %s", fileName);
    error_ = DRX_ERR_IO;
    return 0;
  }
  u32 error = 0;
  // A report is a user's document: readable as the umask allows, like the text reports.
  if (!DRX_WriteFileAtomic(fileName, output_.data(), output_.size(), 0, &error, 0666)) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_PdfDocument::Save: cannot write file - %s (%s)", fileName,
                 DRX_GetErrorText(error).c_str());
    error_ = error;
    return 0;
  }
  return 1;
}

// ---- DRX_PdfTable ----

DRX_PdfTable::DRX_PdfTable(DRX_PdfDocument* document, const char* title, u32 flag)
    : document_(document), title_(TextOf(title)), flag_(flag) {
  if (document_ == nullptr) SetValid(0);
}

DRX_PdfTable::~DRX_PdfTable() = default;

int DRX_PdfTable::OpenHeader(u32 height) {
  if (phase_ != Phase::kNew || document_ == nullptr || document_->Drawing() == nullptr) return 0;
  header_height_ = std::clamp(static_cast<double>(height), 14.0, 60.0);
  row_height_ = header_height_;
  phase_ = Phase::kHeader;
  return 1;
}

int DRX_PdfTable::AddColumn(u32 width, const char* title) {
  if (phase_ != Phase::kHeader) return 0;
  columns_.push_back({static_cast<double>(width), 0.0, TextOf(title)});
  return 1;
}

// Fixed widths as asked, 0-width columns share the rest; then everything is scaled to the
// text width when it is wider (or, for a full-width table, narrower).
void DRX_PdfTable::LayOutColumns() {
  const double available = document_->ContentWidth();
  double fixed = 0;
  u32 shared = 0;
  for (const Column& column : columns_) {
    if (column.requested > 0) {
      fixed += column.requested;
    } else {
      ++shared;
    }
  }
  // A shared column keeps a useful width (it holds names and paths); the fixed columns
  // give way first.
  const double minShare = std::max(kMinShareWidth, available * kMinShareFraction);
  const double share = shared > 0 ? std::max((available - fixed) / shared, minShare) : 0;
  const double fixedRoom = available - share * shared;
  const double fixedScale = shared > 0 && fixed > fixedRoom && fixedRoom > 0 ? fixedRoom / fixed : 1.0;
  double total = 0;
  for (Column& column : columns_) {
    column.width = column.requested > 0 ? column.requested * fixedScale : share;
    total += column.width;
  }
  if (total > available || ((flag_ & 1) != 0 && total < available)) {
    for (Column& column : columns_) column.width *= available / total;
    total = available;
  }
  left_ = document_->ContentLeft();
  width_ = total;
}

namespace {

// Draws a cell's text: a text too wide for its column is set in the smaller face before it
// is shortened.
void CellText(DRX_PdfPainter* p, std::string_view text, double x, double textTop, double width, DRX_PdfFont face,
              DRX_PdfFont smaller) {
  const double room = width - 2 * kCellPadding;
  const bool fits = p->TextWidth(text, face) <= room;
  p->Text(text, x + kCellPadding, fits ? textTop : textTop + 1, room, fits ? face : smaller);
}

}  // namespace

int DRX_PdfTable::DrawHeaderRow(double top) {
  DRX_PdfPainter* p = document_->Drawing();
  if (p == nullptr) return 0;
  p->FillRect(left_, top, width_, header_height_, kHeaderFill);
  p->StrokeRect(left_, top, width_, header_height_, kRuleColor);
  const double textTop = top + (header_height_ - p->LineHeight(DRX_PdfFont::kBold)) / 2;
  double x = left_;
  for (const Column& column : columns_) {
    CellText(p, column.title, x, textTop, column.width, DRX_PdfFont::kBold, DRX_PdfFont::kSmallBold);
    x += column.width;
  }
  document_->Advance(top + header_height_);
  return 1;
}

int DRX_PdfTable::CloseHeader() {
  if (phase_ != Phase::kHeader || columns_.empty()) return 0;
  DRX_PdfPainter* p = document_->Drawing();
  if (p == nullptr) return 0;
  LayOutColumns();
  const double captionHeight = title_.empty() ? 0 : p->LineHeight(DRX_PdfFont::kCaption) + kCaptionGap;
  double top = 0;
  if (!document_->Reserve(captionHeight + header_height_ + row_height_, &top)) return 0;
  if (!title_.empty()) p->Text(title_, left_, top, width_, DRX_PdfFont::kCaption, DRX_PdfAlign::kLeft, kCaptionColor);
  if (!DrawHeaderRow(top + captionHeight)) return 0;
  page_ = document_->GetCurrentPage();
  phase_ = Phase::kBody;
  return 1;
}

int DRX_PdfTable::OpenRow() {
  if (phase_ != Phase::kBody) return 0;
  cells_.clear();
  phase_ = Phase::kRow;
  return 1;
}

int DRX_PdfTable::AddCell(Cell cell) {
  if (phase_ != Phase::kRow || cells_.size() >= columns_.size()) return 0;
  cells_.push_back(std::move(cell));
  return 1;
}

int DRX_PdfTable::AddDataText(const char* text) { return AddCell({false, 0, TextOf(text)}); }

int DRX_PdfTable::AddDataString(const char* format, ...) {
  if (format == nullptr) return 0;
  va_list args;
  va_start(args, format);
  std::string text = DRX_FormatV(format, args);
  va_end(args);
  return AddCell({false, 0, std::move(text)});
}

int DRX_PdfTable::AddDataStatus(u32 status) { return AddCell({true, status, std::string()}); }

int DRX_PdfTable::CloseRow() {
  if (phase_ != Phase::kRow) return 0;
  DRX_PdfPainter* p = document_->Drawing();
  double top = 0;
  if (p == nullptr || !document_->Reserve(row_height_, &top)) return 0;
  if (document_->GetCurrentPage() != page_) {  // continued on a new page: headers again
    if (!DrawHeaderRow(top)) return 0;
    top += header_height_;
    page_ = document_->GetCurrentPage();
  }
  if (rows_ % 2 == 1) p->FillRect(left_, top, width_, row_height_, kStripeFill);
  const double textTop = top + (row_height_ - p->LineHeight(DRX_PdfFont::kBody)) / 2;
  double x = left_;
  for (size_t i = 0; i < cells_.size(); ++i) {
    const Cell& cell = cells_[i];
    const double width = columns_[i].width;
    if (cell.status) {
      const double side = std::min(kStatusSquare, width - 2);
      p->FillRect(x + (width - side) / 2, top + (row_height_ - side) / 2, side, side, StatusColorOf(cell.code));
    } else {
      CellText(p, cell.text, x, textTop, width, DRX_PdfFont::kBody, DRX_PdfFont::kSmall);
    }
    x += width;
  }
  const double bottom = top + row_height_;
  p->Line(left_, bottom, left_ + width_, bottom, kLightRule);
  p->Line(left_, top, left_, bottom, kRuleColor);
  p->Line(left_ + width_, top, left_ + width_, bottom, kRuleColor);
  document_->Advance(bottom);
  ++rows_;
  cells_.clear();
  phase_ = Phase::kBody;
  return 1;
}

int DRX_PdfTable::AddTextRow(const char* name, const char* value) {
  return OpenRow() && AddDataText(name) && AddDataText(value) && CloseRow();
}

int DRX_PdfTable::Close() {
  if (phase_ != Phase::kBody) return 0;
  DRX_PdfPainter* p = document_->Drawing();
  double bottom = 0;
  if (p == nullptr || !document_->Reserve(0, &bottom)) return 0;
  p->Line(left_, bottom, left_ + width_, bottom, kRuleColor);
  document_->Advance(bottom + GetMarginBottom());
  phase_ = Phase::kClosed;
  return 1;
}

// ---- DRX_PdfStatusFrame ----

int DRX_PdfStatusRow::AddField(const char* name, const char* value, const char* link) {
  fields_.push_back({TextOf(name), TextOf(value), TextOf(link)});
  return 1;
}

DRX_PdfStatusFrame::DRX_PdfStatusFrame(DRX_PdfDocument* document, const char* title, u32 flag)
    : document_(document), title_(TextOf(title)), flag_(flag) {
  if (document_ == nullptr) SetValid(0);
}

DRX_PdfStatusFrame::~DRX_PdfStatusFrame() = default;

DRX_PdfStatusRow* DRX_PdfStatusFrame::AddRow() {
  if (closed_) return nullptr;
  auto row = std::make_unique<DRX_PdfStatusRow>();
  if (!rows_.AddItemToTail(row.get())) return nullptr;
  return row.release();
}

int DRX_PdfStatusFrame::Close() {
  if (closed_ || document_ == nullptr) return 0;
  DRX_PdfPainter* p = document_->Drawing();
  if (p == nullptr) return 0;
  const double left = document_->ContentLeft();
  const double width = document_->ContentWidth();
  const double band = p->LineHeight(DRX_PdfFont::kCaption) + 8;
  const double padding = 6;
  double wanted = GetMarginTop() + band + 2 * padding;
  for (auto* item = rows_.GetHead(); item != nullptr; item = item->GetNext()) {
    wanted += item->GetData()->GetHeight() + item->GetData()->GetPaddingBottom();
  }
  double top = 0;
  if (!document_->Reserve(wanted, &top)) return 0;
  top += GetMarginTop();
  const bool filled = (flag_ & 1) == 0;
  p->FillRect(left, top, width, band, kFrameBand);
  p->Text(title_, left + 8, top + 4, width - 16, DRX_PdfFont::kCaption, DRX_PdfAlign::kLeft, kCaptionColor);
  double segmentTop = top;  // the box is drawn per page
  double y = top + band;
  auto openArea = [&](double from, double height) {
    if (filled) p->FillRect(left, from, width, height, kFrameFill);
  };
  openArea(y, padding);
  y += padding;
  for (auto* item = rows_.GetHead(); item != nullptr; item = item->GetNext()) {
    const DRX_PdfStatusRow* row = item->GetData();
    const double rowHeight = row->GetHeight() + row->GetPaddingBottom();
    if (y + rowHeight > document_->ContentBottom()) {
      p->StrokeRect(left, segmentTop, width, y - segmentTop, kRuleColor);
      document_->Advance(y);
      if (!document_->Reserve(rowHeight + padding, &y)) return 0;
      segmentTop = y;
    }
    openArea(y, rowHeight);
    const auto& fields = row->GetFields();
    const double share = fields.empty() ? width : (width - 2 * padding) / fields.size();
    const double textTop = y + (row->GetHeight() - p->LineHeight(DRX_PdfFont::kBody)) / 2;
    double x = left + padding;
    for (const auto& field : fields) {
      const double nameWidth = std::min(p->TextWidth(field.name, DRX_PdfFont::kBold) + 2, share * 0.45);
      p->Text(field.name, x + 2, textTop, nameWidth, DRX_PdfFont::kBold, DRX_PdfAlign::kLeft, kCaptionColor);
      const double valueWidth = share - nameWidth - 10;
      if (valueWidth > 0) p->LinkText(field.value, field.link, x + nameWidth + 6, textTop, valueWidth, DRX_PdfFont::kBody);
      x += share;
    }
    y += rowHeight;
  }
  openArea(y, padding);
  y += padding;
  p->StrokeRect(left, segmentTop, width, y - segmentTop, kRuleColor);
  document_->Advance(y + GetMarginTop());
  closed_ = true;
  return 1;
}
