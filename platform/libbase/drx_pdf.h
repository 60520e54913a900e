// PDF documents for reports: a document of A4 pages with a header band, a footer and page
// numbers, and the blocks the report writers put on it (tables, status frames, pie and
// line charts). Drawn with cairo's PDF surface and pango text; not a general PDF library.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "libbase/drx_list.h"
#include "libbase/drx_object.h"
#include "libbase/drx_types.h"

class DRX_PdfPainter;

// Page layouts of DRX_PdfDocument::Init.
inline constexpr u32 DRX_PDF_A4_PORTRAIT = 1;
inline constexpr u32 DRX_PDF_A4_LANDSCAPE = 2;

// Report status codes that a table's status cell shows as a coloured square.
inline constexpr u32 DRX_PDF_STATUS_COMPLETED = 1;  // green
inline constexpr u32 DRX_PDF_STATUS_WARNING = 4;    // amber
inline constexpr u32 DRX_PDF_STATUS_FAILED = 5;     // red
inline constexpr u32 DRX_PDF_STATUS_IDLE = 7;       // grey (also any other code)

// Pie chart value kinds: how the legend prints a slice's value.
inline constexpr u32 DRX_PDF_VALUE_NUMBER = 0;  // a plain number ("1,234" or "12.50")
inline constexpr u32 DRX_PDF_VALUE_SIZE = 3;    // a size in bytes ("1.50 MB", DRX_FormatSize)

// ---- Document -------------------------------------------------------------------------
// The pages and the drawing state every block draws through. Blocks are placed one below
// the other from the top of the page; one that does not fit on what is left of the page
// starts the next page (tables continue over pages). Everything lives in memory until
// Save, which writes the whole file under a temporary name and renames it into place.
//
// Texts: every text is shown as text (selectable, searchable), never as an image. Texts
// that are not valid UTF-8 have their bad bytes shown as U+FFFD; control characters
// (line breaks, tabs) are shown as blanks; markup characters are shown as they are.
//
//   DRX_PdfDocument()            an empty document; nothing can be drawn before Init.
//   Init(layout, title, author, keywords, defaultFont, captionFont) -> int
//                                starts page 1. layout: DRX_PDF_A4_PORTRAIT (1) or
//                                DRX_PDF_A4_LANDSCAPE (2), 40 pt margins. title, author and
//                                keywords go into the file's metadata. The fonts are
//                                family names for body text and captions; a missing or
//                                unknown family falls back to DejaVu Sans. 0 for another
//                                layout, a second Init, or when cairo cannot start.
//   Set/GetHeaderLeft, Set/GetHeaderRight, Set/GetFooterLeft, Set/GetFooterRight
//                                the texts of the header band and the footer (at most 259
//                                bytes, cut on a whole character). They are drawn when a
//                                page is finished, so they may be set before or after Init.
//                                The footer's middle shows "Page N".
//   ShowHeaderBackground(show)   fills the header band (off by default).
//   SetHeaderBackground(r, g, b) its colour, each 0..1 (default a light blue-grey).
//   AddPage() -> int             finishes the current page and starts the next one.
//   GetCurrentPage() -> u32      number of the page being drawn (1 after Init, 0 before).
//   GetHeaderFont() -> text      the caption font family given to Init ("" before).
//   Save(fileName) -> int        finishes the document (nothing can be drawn after it) and
//                                writes it: a temporary file beside the target, renamed over
//                                it when complete. 0 when it cannot be written; an existing
//                                file is then left as it was, and Save may be called again
//                                (also with another name). GetError() gives the reason.
//   GetError() -> u32            the platform error code of the last failure (drx_errors.h).
class DRX_PdfDocument : public DRX_Object {
 public:
  DRX_PdfDocument();
  ~DRX_PdfDocument() override;

  int Init(u32 layout, const char* title, const char* author, const char* keywords, const char* defaultFont,
           const char* captionFont);
  int AddPage();
  int Save(const char* fileName);

  const char* GetHeaderLeft() const { return header_left_.c_str(); }
  void SetHeaderLeft(const char* text);
  const char* GetHeaderRight() const { return header_right_.c_str(); }
  void SetHeaderRight(const char* text);
  const char* GetFooterLeft() const { return footer_left_.c_str(); }
  void SetFooterLeft(const char* text);
  const char* GetFooterRight() const { return footer_right_.c_str(); }
  void SetFooterRight(const char* text);
  void ShowHeaderBackground(int show) { header_background_ = show != 0; }
  void SetHeaderBackground(float red, float green, float blue);
  u32 GetCurrentPage() const { return page_; }
  const char* GetHeaderFont() const { return caption_font_.c_str(); }
  u32 GetError() const { return error_; }

 private:
  friend class DRX_PdfTable;
  friend class DRX_PdfStatusFrame;
  friend class DRX_PdfPieChart;
  friend class DRX_PdfLineChart;

  // For the blocks: the painter while pages can be drawn (null before Init and after Save).
  DRX_PdfPainter* Drawing() const;
  // Top of the free space of the page, after starting a new page when less than `height`
  // is left below the cursor (a block taller than a whole page starts at a page top).
  // 0 when nothing can be drawn.
  int Reserve(double height, double* top);
  // Moves the cursor below a block that ends at `bottom`.
  void Advance(double bottom) { cursor_ = bottom; }
  double Cursor() const { return cursor_; }
  // Where blocks start on a page: below the header band.
  double PageTop() const;
  double ContentLeft() const;
  double ContentWidth() const;
  double ContentBottom() const;
  int NewPage();
  void FinishPage();

  std::string output_;  // the PDF bytes cairo has written so far (declared first: the painter writes into it until it is gone)
  std::unique_ptr<DRX_PdfPainter> painter_;
  bool finished_ = false;
  double page_width_ = 0;
  double page_height_ = 0;
  double cursor_ = 0;
  u32 page_ = 0;
  u32 error_ = 0;
  std::string header_left_, header_right_, footer_left_, footer_right_;
  std::string default_font_, caption_font_;
  bool header_background_ = false;
  float header_rgb_[3] = {0.85f, 0.89f, 0.94f};
};

// ---- Table ----------------------------------------------------------------------------
// A table with a caption (its title), a row of column headers and rows of cells. The rows
// are kept until Close, which sizes the columns by their content and draws the table:
//   - a column of short cells (dates, times, numbers, statuses: none wider than 144 pt) gets
//     the width of its widest cell, so those cells stay on one line;
//   - the text columns (names, paths) share the rest of the width in proportion to their
//     widest cells, none narrower than its widest unbreakable piece (at most 40 % of the
//     width) or 48 pt;
//   - when even that does not fit, every column gives way in proportion to its content.
// A cell too long for its column wraps onto more lines (at blanks, after "/" or "-"; inside
// a word only when the word alone is wider than the column); no text is ever shortened.
// A row is as tall as its tallest cell. A row that does not fit on what is left of the page
// starts the next page, where the column headers are drawn again; only a row taller than a
// whole page is split, between lines. Each line of a cell is one text run, so text
// extraction gives the cell back as it was written.
//
//   DRX_PdfTable(document, title, flag)  flag 1: the table spans the text width of the
//                                page; 0: it is as wide as its columns.
//   OpenHeader(height) -> int     starts the column definitions; height is the header
//                                 row's height in points and that of a one-line row (at
//                                 least 14); rows of more lines grow by a line each.
//   AddColumn(width, title) -> int  a column; width 0: sized by its content (above); a
//                                 width in points: that width (cells wrap inside it).
//                                 Fixed columns wider than the page in total give way.
//   CloseHeader() -> int          ends the column definitions. 0 without columns.
//   OpenRow() -> int              starts a row (0 while one is open or outside the body).
//   AddDataText(text) -> int      the next cell, a text.
//   AddDataString(format, ...) -> int  the next cell, printf-formatted.
//   AddDataStatus(status) -> int  the next cell, a small square coloured by report status
//                                 (DRX_PDF_STATUS_*).
//   CloseRow() -> int             ends the row; cells not given stay empty.
//   AddTextRow(name, value) -> int  a whole row of two text cells.
//   Close() -> int                lays out and draws the table (caption, headers, rows,
//                                 bottom edge) and moves below it. 0 when the header is
//                                 not closed, a row is open or drawing fails.
//   GetMarginBottom() -> double   the space left below the table.
// Every call returns 0 when called out of this order, with more cells than columns, or
// when the document cannot be drawn on.
class DRX_PdfTable : public DRX_Object {
 public:
  DRX_PdfTable(DRX_PdfDocument* document, const char* title, u32 flag);
  ~DRX_PdfTable() override;

  int OpenHeader(u32 height);
  int AddColumn(u32 width, const char* title);
  int CloseHeader();
  int OpenRow();
  int AddDataText(const char* text);
  int AddDataString(const char* format, ...) __attribute__((format(printf, 2, 3)));
  int AddDataStatus(u32 status);
  int CloseRow();
  int AddTextRow(const char* name, const char* value);
  int Close();
  double GetMarginBottom() const { return 16.0; }

 private:
  enum class Phase { kNew, kHeader, kBody, kRow, kClosed };
  struct Column {
    double requested;  // 0: sized by content
    double width;
    std::string title;
    double title_width = 0;   // the title on one line, padding included
    double title_piece = 0;   // its widest unbreakable piece, padding included
    double cell_width = 0;    // the widest cell on one line, padding included
    double cell_piece = 0;    // the widest unbreakable piece of a cell, padding included
  };
  struct Cell {
    bool status;
    u32 code;
    std::string text;
  };
  struct DrawnRow;

  int AddCell(Cell cell);
  void LayOutColumns();
  int DrawHeaderRow(double top, double* bottom);
  int DrawRow(size_t index);

  DRX_PdfDocument* document_;
  std::string title_;
  u32 flag_;
  Phase phase_ = Phase::kNew;
  double header_height_ = 18;  // a one-line header row
  double row_height_ = 18;     // a one-line row
  double header_drawn_height_ = 0;  // the header row as drawn (its titles may wrap)
  double left_ = 0;
  double width_ = 0;
  std::vector<Column> columns_;
  std::vector<Cell> cells_;               // the open row's cells
  std::vector<std::vector<Cell>> rows_;   // the closed rows, drawn by Close
};

// ---- Status frame ---------------------------------------------------------------------
// A framed box with a title band and rows of "name value" fields, the fields of a row side
// by side in equal shares of the width (a summary of a command: source and destination,
// totals, first and last times). A name stays on one line; a value too long for the rest
// of its share wraps (a path after "/"), and its row grows by the extra lines. Drawn on
// Close; it moves to the next page when it does not fit, and continues on further pages
// when it is taller than a page.
//
//   DRX_PdfStatusFrame(document, title, flag)  flag 1: no background fill.
//   AddRow() -> DRX_PdfStatusRow*  a new row owned by the frame; null once closed.
//   GetRows()                      the rows, in order.
//   Close() -> int                 draws the frame; 0 when it was drawn already or the
//                                  document cannot be drawn on.
//   GetMarginTop() -> double       the space above the frame.
// DRX_PdfStatusRow:
//   AddField(name, value, link) -> int  a field; with a link (may be null) the value is a
//                                  link to that address.
//   GetHeight(), GetPaddingBottom()  a one-line row's height and the space below it.
class DRX_PdfStatusRow : public DRX_Object {
 public:
  struct Field {
    std::string name;
    std::string value;
    std::string link;
  };

  int AddField(const char* name, const char* value, const char* link);
  const std::vector<Field>& GetFields() const { return fields_; }
  double GetHeight() const { return 16.0; }
  double GetPaddingBottom() const { return 4.0; }

 private:
  std::vector<Field> fields_;
};

// The frame's row list owns its rows.
class DRX_PdfStatusRowList : public DRX_List<DRX_PdfStatusRow*> {
 public:
  ~DRX_PdfStatusRowList() override { Clear(); }

 protected:
  void DestroyItemData(DRX_PdfStatusRow*& row) override { DRX_Destroy(row); }
};

class DRX_PdfStatusFrame : public DRX_Object {
 public:
  DRX_PdfStatusFrame(DRX_PdfDocument* document, const char* title, u32 flag);
  ~DRX_PdfStatusFrame() override;

  DRX_PdfStatusRow* AddRow();
  DRX_List<DRX_PdfStatusRow*>* GetRows() { return &rows_; }
  int Close();
  double GetMarginTop() const { return 8.0; }

 private:
  DRX_PdfDocument* document_;
  std::string title_;
  u32 flag_;
  bool closed_ = false;
  DRX_PdfStatusRowList rows_;
};

// ---- Pie chart ------------------------------------------------------------------------
// A captioned pie of named values with a legend beside it (colour, name, value, percent).
// A chart without values (or whose values are all 0) shows an empty circle with "No data".
//
//   DRX_PdfPieChart(document, title, valueKind, radius, legendOffset)
//                                  valueKind DRX_PDF_VALUE_SIZE (3) or DRX_PDF_VALUE_NUMBER
//                                  (0); radius of the pie in points; the legend starts
//                                  legendOffset points right of the pie.
//   AddValue(name, value, percent) -> int  a slice; percent 0 means "of the total".
//                                  0 for a negative or non-finite value, or once closed.
//   Set/GetValueLabel              a heading over the legend's value column ("" none).
//   Set/GetMaxLegendItems          at most this many slices (default 12); the smallest
//                                  beyond it are drawn together as "Other".
//   Close() -> int                 draws the chart (once).
//   GetMarginTop(), GetMarginBottom()  the space above and below the chart.
class DRX_PdfPieChart : public DRX_Object {
 public:
  DRX_PdfPieChart(DRX_PdfDocument* document, const char* title, u32 valueKind, u32 radius, u32 legendOffset);
  ~DRX_PdfPieChart() override;

  int AddValue(const char* name, double value, double percent);
  const char* GetValueLabel() const { return value_label_.c_str(); }
  void SetValueLabel(const char* label);
  u32 GetMaxLegendItems() const { return max_legend_items_; }
  void SetMaxLegendItems(u32 count) { max_legend_items_ = count < 2 ? 2 : count; }
  int Close();
  double GetMarginTop() const { return 8.0; }
  double GetMarginBottom() const { return 16.0; }

 private:
  struct Slice {
    std::string name;
    double value;
    double percent;
    bool merged;  // the "Other" slice of those beyond the legend's limit
  };
  std::vector<Slice> LegendSlices() const;
  std::string ValueText(double value) const;

  DRX_PdfDocument* document_;
  std::string title_;
  std::string value_label_;
  u32 value_kind_;
  double radius_;
  double legend_offset_;
  u32 max_legend_items_ = 12;
  bool closed_ = false;
  std::vector<Slice> slices_;
};

// ---- Line chart -----------------------------------------------------------------------
// A captioned line chart of labelled values, oldest first, with a Y axis of five labelled
// grid lines and a legend of "name value" fields at its right.
//
//   DRX_PdfLineChart(document, title, height)  height of the plot area in points.
//   Set/GetMinValue, Set/GetMaxValue  the Y range; when the maximum is not above the
//                                  minimum the range is taken from the values.
//   Set/GetYLabelsSuffix           a text after each Y label (" MB").
//   Set/GetLegendWidth             width of the legend in points (default 140).
//   AddLegendField(name, value) -> int  one legend line.
//   AddValue(value, label) -> int  a point; its label is printed under the X axis for the
//                                  first and the last point. 0 for a non-finite value.
//   Close() -> int                 draws the chart (once); a single point is a dot.
//   GetMarginTop(), GetMarginBottom()  the space above and below the chart.
class DRX_PdfLineChart : public DRX_Object {
 public:
  DRX_PdfLineChart(DRX_PdfDocument* document, const char* title, u32 height);
  ~DRX_PdfLineChart() override;

  double GetMinValue() const { return min_value_; }
  void SetMinValue(double value) { min_value_ = value; }
  double GetMaxValue() const { return max_value_; }
  void SetMaxValue(double value) { max_value_ = value; }
  const char* GetYLabelsSuffix() const { return y_suffix_.c_str(); }
  void SetYLabelsSuffix(const char* suffix);
  u32 GetLegendWidth() const { return legend_width_; }
  void SetLegendWidth(u32 width) { legend_width_ = width; }
  int AddLegendField(const char* name, const char* value);
  int AddValue(double value, const char* label);
  int Close();
  double GetMarginTop() const { return 8.0; }
  double GetMarginBottom() const { return 16.0; }

 private:
  struct Point {
    double value;
    std::string label;
  };
  struct LegendField {
    std::string name;
    std::string value;
  };

  DRX_PdfDocument* document_;
  std::string title_;
  double height_;
  double min_value_ = 0;
  double max_value_ = 0;
  std::string y_suffix_;
  u32 legend_width_ = 140;
  bool closed_ = false;
  std::vector<Point> points_;
  std::vector<LegendField> legend_;
};
