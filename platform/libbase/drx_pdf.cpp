// The PDF document (pages, header band, footer, placing blocks one below the other and
// the atomic save), its tables and its status frames. The charts are in drx_pdf_chart.cpp,
// the cairo and pango calls in drx_pdf_painter.cpp.

#include "libbase/drx_pdf.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <memory>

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
  cursor_ = PageTop();
  return 1;
}

DRX_PdfPainter* DRX_PdfDocument::Drawing() const { return finished_ ? nullptr : painter_.get(); }

double DRX_PdfDocument::ContentLeft() const { return kMargin; }
double DRX_PdfDocument::PageTop() const { return kMargin + kHeaderBand + kHeaderGap; }
double DRX_PdfDocument::ContentWidth() const { return page_width_ - 2 * kMargin; }
double DRX_PdfDocument::ContentBottom() const { return page_height_ - kMargin - kFooterBand - kFooterGap; }

int DRX_PdfDocument::Reserve(double height, double* top) {
  if (Drawing() == nullptr) return 0;
  const double pageTop = PageTop();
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
  cursor_ = PageTop();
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

namespace {

constexpr double kShortCell = 144;        // a column with no cell wider than this is "short"
constexpr double kMaxPieceShare = 0.40;   // an unbreakable piece claims at most this share
constexpr double kMinTextWidth = 48;      // a text column gets at least this much
constexpr double kStatusColumn = 20;      // the width a status cell asks for

// Width of a measured text with the cell's padding, rounded up so that a text set in
// exactly its own width stays on one line.
double Padded(double width) { return std::ceil(width + 2 * kCellPadding + 0.5); }

// Shares `room` among the columns `which` in proportion to `natural`, none below its floor.
void Share(std::vector<double>* widths, const std::vector<size_t>& which, const std::vector<double>& natural,
           const std::vector<double>& floor, double room) {
  std::vector<bool> pinned(widths->size(), false);
  for (;;) {
    double left = room;
    double total = 0;
    size_t open = 0;
    for (size_t i : which) {
      if (pinned[i]) {
        left -= (*widths)[i];
      } else {
        total += natural[i];
        ++open;
      }
    }
    if (open == 0) return;
    bool pinnedOne = false;
    for (size_t i : which) {
      if (pinned[i]) continue;
      const double share = total > 0 ? left * natural[i] / total : left / open;
      if (share < floor[i]) {
        (*widths)[i] = floor[i];
        pinned[i] = true;
        pinnedOne = true;
      }
    }
    if (pinnedOne) continue;
    for (size_t i : which) {
      if (!pinned[i]) (*widths)[i] = total > 0 ? left * natural[i] / total : left / open;
    }
    return;
  }
}

}  // namespace

// A closed row made ready to draw: each text cell wrapped in its column.
struct DRX_PdfTable::DrawnRow {
  std::vector<std::unique_ptr<DRX_PdfTextBlock>> blocks;  // null for status and empty cells
  double height = 0;
};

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

int DRX_PdfTable::CloseHeader() {
  if (phase_ != Phase::kHeader || columns_.empty()) return 0;
  DRX_PdfPainter* p = document_->Drawing();
  if (p == nullptr) return 0;
  for (Column& column : columns_) {
    if (column.title.empty()) continue;
    const DRX_PdfTextSize size = p->MeasureText(column.title, DRX_PdfFont::kBold);
    column.title_width = Padded(size.width);
    column.title_piece = Padded(size.widest_piece);
  }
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
  if (p == nullptr) return 0;
  for (size_t i = 0; i < cells_.size(); ++i) {
    Column& column = columns_[i];
    const Cell& cell = cells_[i];
    if (cell.status) {
      column.cell_width = std::max(column.cell_width, kStatusColumn);
      column.cell_piece = std::max(column.cell_piece, kStatusColumn);
    } else if (!cell.text.empty()) {
      const DRX_PdfTextSize size = p->MeasureText(cell.text, DRX_PdfFont::kBody);
      column.cell_width = std::max(column.cell_width, Padded(size.width));
      column.cell_piece = std::max(column.cell_piece, Padded(size.widest_piece));
    }
  }
  rows_.push_back(std::move(cells_));
  cells_.clear();
  phase_ = Phase::kBody;
  return 1;
}

int DRX_PdfTable::AddTextRow(const char* name, const char* value) {
  return OpenRow() && AddDataText(name) && AddDataText(value) && CloseRow();
}

// Short columns as wide as their widest cell, text columns sharing the rest in proportion
// to their content. When the page is too narrow for that, the text columns give way first
// (to their widest unbreakable piece, then to 48 pt), then the short ones (down to their
// widest piece, those with the most to give first), and last all of them in proportion
// (see drx_pdf.h).
void DRX_PdfTable::LayOutColumns() {
  const double available = document_->ContentWidth();
  const size_t count = columns_.size();
  std::vector<double> natural(count), full(count), piece(count), widths(count);
  std::vector<size_t> text, rigid, all;
  for (size_t i = 0; i < count; ++i) {
    const Column& column = columns_[i];
    const bool fixed = column.requested > 0;
    all.push_back(i);
    if (!fixed && column.cell_width > kShortCell) {
      text.push_back(i);
      natural[i] = std::max(column.cell_width, column.title_width);
    } else {
      rigid.push_back(i);
      // A short column keeps its cells on one line; its title wraps when space is short.
      natural[i] = fixed ? column.requested : std::max({column.cell_width, column.title_piece, 2 * kCellPadding});
    }
    full[i] = fixed ? column.requested : std::max(natural[i], column.title_width);
    const double widest = std::min(std::max(column.cell_piece, column.title_piece), available * kMaxPieceShare);
    piece[i] = std::min(std::max(widest, 2 * kCellPadding), natural[i]);
  }
  const auto sum = [](const std::vector<size_t>& which, const std::vector<double>& values) {
    double total = 0;
    for (size_t i : which) total += values[i];
    return total;
  };
  std::vector<double> wordFloor(count), narrowFloor(count);
  for (size_t i : text) {
    narrowFloor[i] = std::min(natural[i], kMinTextWidth);
    wordFloor[i] = std::max(piece[i], narrowFloor[i]);
  }
  const double rigidWidth = sum(rigid, natural);
  for (size_t i : rigid) widths[i] = natural[i];
  if (sum(all, full) <= available) {
    widths = full;
    if ((flag_ & 1) != 0) {
      // A full-width table gives the spare width to its text columns (to all without any).
      const std::vector<size_t>& growing = text.empty() ? all : text;
      Share(&widths, growing, full, full, available - sum(all, full) + sum(growing, full));
    }
  } else if (rigidWidth + sum(text, wordFloor) <= available) {
    Share(&widths, text, natural, wordFloor, available - rigidWidth);
  } else if (rigidWidth + sum(text, narrowFloor) <= available) {
    Share(&widths, text, natural, narrowFloor, available - rigidWidth);
  } else if (sum(text, narrowFloor) + sum(rigid, piece) <= available) {
    // Fixed columns first shrink to their content; then the short columns with the most to
    // give wrap first, one after the other, so that as few of them as possible wrap at all.
    for (size_t i : text) widths[i] = narrowFloor[i];
    double excess = sum(text, narrowFloor) + rigidWidth - available;
    for (const bool wrapping : {false, true}) {
      std::vector<double> least(count);
      for (size_t i : rigid) {
        const Column& column = columns_[i];
        least[i] = wrapping ? piece[i] : std::max({column.cell_width, column.title_piece, piece[i]});
      }
      std::vector<size_t> order = rigid;
      std::stable_sort(order.begin(), order.end(),
                       [&](size_t a, size_t b) { return widths[a] - least[a] > widths[b] - least[b]; });
      for (size_t i : order) {
        const double give = std::clamp(widths[i] - least[i], 0.0, excess);
        widths[i] -= give;
        excess -= give;
      }
    }
  } else {
    std::vector<double> floor = piece;
    for (size_t i : text) floor[i] = std::min(piece[i], narrowFloor[i]);
    const double floors = sum(all, floor);
    if (floors > available) {
      for (double& f : floor) f *= available / floors;
    }
    Share(&widths, all, natural, floor, available);
  }
  width_ = 0;
  for (size_t i = 0; i < count; ++i) {
    columns_[i].width = widths[i];
    width_ += widths[i];
  }
  left_ = document_->ContentLeft();
}

int DRX_PdfTable::DrawHeaderRow(double top, double* bottom) {
  DRX_PdfPainter* p = document_->Drawing();
  if (p == nullptr) return 0;
  std::vector<std::unique_ptr<DRX_PdfTextBlock>> titles;
  const double offset = (header_height_ - p->LineHeight(DRX_PdfFont::kBold)) / 2;
  double height = header_height_;
  for (const Column& column : columns_) {
    titles.push_back(p->Wrap(column.title, column.width - 2 * kCellPadding, DRX_PdfFont::kBold));
    if (!titles.back()) return 0;
    height = std::max(height, 2 * offset + titles.back()->Height());
  }
  p->FillRect(left_, top, width_, height, kHeaderFill);
  p->StrokeRect(left_, top, width_, height, kRuleColor);
  double x = left_;
  for (size_t i = 0; i < columns_.size(); ++i) {
    p->DrawLines(*titles[i], x + kCellPadding, top + offset, 0, titles[i]->LineCount());
    x += columns_[i].width;
  }
  header_drawn_height_ = height;
  *bottom = top + height;
  document_->Advance(*bottom);
  return 1;
}

// Draws one row below the cursor: on this page when it fits, else at the top of the next
// one under the column headers; a row taller than a page goes on over pages, cut between
// lines.
int DRX_PdfTable::DrawRow(size_t index) {
  DRX_PdfPainter* p = document_->Drawing();
  if (p == nullptr) return 0;
  const std::vector<Cell>& cells = rows_[index];
  const double textOffset = (row_height_ - p->LineHeight(DRX_PdfFont::kBody)) / 2;
  DrawnRow row;
  row.height = row_height_;
  for (size_t i = 0; i < cells.size(); ++i) {
    std::unique_ptr<DRX_PdfTextBlock> block;
    if (!cells[i].status && !cells[i].text.empty()) {
      block = p->Wrap(cells[i].text, columns_[i].width - 2 * kCellPadding, DRX_PdfFont::kBody);
      if (!block) return 0;
      row.height = std::max(row.height, 2 * textOffset + block->Height());
    }
    row.blocks.push_back(std::move(block));
  }
  const double pageTop = document_->PageTop();
  const auto newPageWithHeader = [&](double* top) {
    return document_->NewPage() && DrawHeaderRow(pageTop, top);
  };
  double from = 0;  // the part of the row drawn so far, from its top
  double top = document_->Cursor();
  std::vector<size_t> next(cells.size(), 0);  // each cell's first line not drawn yet
  while (from < row.height) {
    const double room = document_->ContentBottom() - top;
    const double wholePage = document_->ContentBottom() - pageTop - header_drawn_height_;
    const bool wholeRowMoves = from == 0 && row.height <= wholePage;
    if (row.height - from > room && (wholeRowMoves || room < row_height_) && top > pageTop + header_drawn_height_) {
      if (!newPageWithHeader(&top)) return 0;
      continue;
    }
    // The cut: the end of the row, or the page's bottom moved up to the line it would cross.
    double cut = std::min(row.height, from + room);
    if (cut < row.height) {
      for (bool moved = true; moved;) {
        moved = false;
        for (size_t i = 0; i < cells.size(); ++i) {
          if (!row.blocks[i]) continue;
          const DRX_PdfTextBlock& block = *row.blocks[i];
          for (size_t l = next[i]; l < block.LineCount(); ++l) {
            const double lineTop = textOffset + block.GetLine(l).top;
            const double lineBottom = textOffset + block.GetLine(l).bottom;
            if (lineTop < cut && lineBottom > cut && lineTop > from) {
              cut = lineTop;
              moved = true;
            }
          }
        }
      }
      if (cut <= from) cut = std::min(row.height, from + std::max(room, 1.0));  // a line taller than the page
    }
    const double height = cut - from;
    if (index % 2 == 1) p->FillRect(left_, top, width_, height, kStripeFill);
    double x = left_;
    for (size_t i = 0; i < cells.size(); ++i) {
      const double width = columns_[i].width;
      if (cells[i].status && from == 0) {
        const double side = std::min(kStatusSquare, width - 2);
        p->FillRect(x + (width - side) / 2, top + (row_height_ - side) / 2, side, side, StatusColorOf(cells[i].code));
      } else if (row.blocks[i]) {
        const DRX_PdfTextBlock& block = *row.blocks[i];
        size_t last = next[i];
        while (last < block.LineCount() && (cut >= row.height || textOffset + block.GetLine(last).bottom <= cut)) ++last;
        if (last > next[i]) {
          const double lineTop = textOffset + block.GetLine(next[i]).top;
          p->DrawLines(block, x + kCellPadding, top + std::max(0.0, lineTop - from), next[i], last);
          next[i] = last;
        }
      }
      x += width;
    }
    const double bottom = top + height;
    p->Line(left_, bottom, left_ + width_, bottom, kLightRule);
    p->Line(left_, top, left_, bottom, kRuleColor);
    p->Line(left_ + width_, top, left_ + width_, bottom, kRuleColor);
    document_->Advance(bottom);
    from = cut;
    if (from < row.height && !newPageWithHeader(&top)) return 0;
  }
  return 1;
}

int DRX_PdfTable::Close() {
  if (phase_ != Phase::kBody) return 0;
  DRX_PdfPainter* p = document_->Drawing();
  if (p == nullptr) return 0;
  LayOutColumns();
  // The caption, the header row and the first row start together on a page.
  std::unique_ptr<DRX_PdfTextBlock> caption;
  double captionHeight = 0;
  if (!title_.empty()) {
    caption = p->Wrap(title_, document_->ContentWidth(), DRX_PdfFont::kCaption);
    if (!caption) return 0;
    captionHeight = caption->Height() + kCaptionGap;
  }
  double top = 0;
  if (!document_->Reserve(captionHeight + 2 * header_height_ + row_height_, &top)) return 0;
  if (caption) p->DrawLines(*caption, left_, top, 0, caption->LineCount(), kCaptionColor);
  double bottom = 0;
  if (!DrawHeaderRow(top + captionHeight, &bottom)) return 0;
  for (size_t i = 0; i < rows_.size(); ++i) {
    if (!DrawRow(i)) return 0;
  }
  bottom = document_->Cursor();
  p->Line(left_, bottom, left_ + width_, bottom, kRuleColor);
  document_->Advance(bottom + GetMarginBottom());
  rows_.clear();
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
  const double bodyLine = p->LineHeight(DRX_PdfFont::kBody);
  // Each field's name on one line, its value wrapped in the rest of the field's share (a
  // long path is never shortened); a row grows by the extra lines of its longest value.
  struct Field {
    double name_width;
    std::unique_ptr<DRX_PdfTextBlock> value;  // null when no room is left for it
  };
  struct Row {
    std::vector<Field> fields;
    double height;
  };
  std::vector<Row> laid;
  double wanted = GetMarginTop() + band + 2 * padding;
  for (auto* item = rows_.GetHead(); item != nullptr; item = item->GetNext()) {
    const DRX_PdfStatusRow* row = item->GetData();
    const auto& fields = row->GetFields();
    const double share = fields.empty() ? width : (width - 2 * padding) / fields.size();
    Row made{{}, row->GetHeight()};
    for (const auto& field : fields) {
      Field one{std::min(p->TextWidth(field.name, DRX_PdfFont::kBold) + 2, share * 0.45), nullptr};
      const double valueWidth = share - one.name_width - 10;
      if (valueWidth > 0) {
        one.value = p->Wrap(field.value, valueWidth, DRX_PdfFont::kBody);
        if (!one.value) return 0;
        made.height = std::max(made.height, row->GetHeight() - bodyLine + one.value->Height());
      }
      made.fields.push_back(std::move(one));
    }
    made.height += row->GetPaddingBottom();
    wanted += made.height;
    laid.push_back(std::move(made));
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
  size_t index = 0;
  for (auto* item = rows_.GetHead(); item != nullptr; item = item->GetNext(), ++index) {
    const DRX_PdfStatusRow* row = item->GetData();
    const Row& made = laid[index];
    if (y + made.height > document_->ContentBottom()) {
      p->StrokeRect(left, segmentTop, width, y - segmentTop, kRuleColor);
      document_->Advance(y);
      if (!document_->Reserve(made.height + padding, &y)) return 0;
      segmentTop = y;
    }
    openArea(y, made.height);
    const auto& fields = row->GetFields();
    const double share = fields.empty() ? width : (width - 2 * padding) / fields.size();
    const double textTop = y + (row->GetHeight() - bodyLine) / 2;
    double x = left + padding;
    for (size_t i = 0; i < fields.size(); ++i) {
      const Field& field = made.fields[i];
      p->Text(fields[i].name, x + 2, textTop, field.name_width, DRX_PdfFont::kBold, DRX_PdfAlign::kLeft, kCaptionColor);
      if (field.value) {
        p->DrawLines(*field.value, x + field.name_width + 6, textTop, 0, field.value->LineCount(), fields[i].link);
      }
      x += share;
    }
    y += made.height;
  }
  openArea(y, padding);
  y += padding;
  p->StrokeRect(left, segmentTop, width, y - segmentTop, kRuleColor);
  document_->Advance(y + GetMarginTop());
  closed_ = true;
  return 1;
}
