// The drawing primitives under the PDF document classes (drx_pdf.h): a cairo PDF surface
// writing into memory, pango text in the document's two font families, rectangles and
// lines. Internal to the PDF classes; report code uses drx_pdf.h.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "libbase/drx_types.h"

typedef struct _cairo cairo_t;
typedef struct _PangoLayout PangoLayout;

struct DRX_PdfColor {
  double r, g, b;
};

// The faces the layer writes in.
enum class DRX_PdfFont { kBody, kBold, kSmall, kSmallBold, kCaption };
enum class DRX_PdfAlign { kLeft, kCenter, kRight };

// A text as it can be shown: valid UTF-8 (bad bytes become U+FFFD) on one line (control
// characters become blanks).
std::string DRX_PdfCleanText(std::string_view text);

// Copies at most 259 bytes of `text` (null gives ""), cut on a whole character: the
// layer's fixed 260-byte texts.
std::string DRX_PdfShortText(const char* text);

// How wide a text is on one line, and its widest piece that cannot be broken (between two
// places where the text may wrap: blanks, after "/" or "-", and the others Unicode allows).
struct DRX_PdfTextSize {
  double width;
  double widest_piece;
};

// A text laid out in a width, wrapped onto as many lines as it needs (a piece wider than the
// width alone is broken between characters), for drawing whole or a range of its lines.
// Made by DRX_PdfPainter::Wrap; valid while its painter is.
class DRX_PdfTextBlock {
 public:
  struct Line {
    double top;       // from the block's top
    double bottom;
    double baseline;
    double x;         // from the block's left (alignment)
  };
  ~DRX_PdfTextBlock();
  DRX_PdfTextBlock(const DRX_PdfTextBlock&) = delete;
  DRX_PdfTextBlock& operator=(const DRX_PdfTextBlock&) = delete;

  size_t LineCount() const { return lines_.size(); }
  const Line& GetLine(size_t index) const { return lines_[index]; }
  double Height() const { return lines_.empty() ? 0.0 : lines_.back().bottom; }

 private:
  friend class DRX_PdfPainter;
  DRX_PdfTextBlock() = default;

  PangoLayout* layout_ = nullptr;  // owned
  std::vector<Line> lines_;
};

class DRX_PdfPainter {
 public:
  // A painter on a new PDF surface of the page size (points) that appends the file's bytes
  // to *output. Null when cairo or pango cannot start. Empty font names mean DejaVu Sans.
  static std::unique_ptr<DRX_PdfPainter> Create(std::string* output, double width, double height,
                                                const std::string& bodyFont, const std::string& captionFont);
  ~DRX_PdfPainter();
  DRX_PdfPainter(const DRX_PdfPainter&) = delete;
  DRX_PdfPainter& operator=(const DRX_PdfPainter&) = delete;

  // Document metadata (title, author, keywords); empty texts are left out.
  void SetMetadata(const char* title, const char* author, const char* keywords);

  // Draws `text` with its top-left corner at (x, y). With width > 0 the text is aligned
  // in that width and shortened with "…" in its middle when longer. Returns the line's
  // height.
  double Text(std::string_view text, double x, double y, double width, DRX_PdfFont font,
              DRX_PdfAlign align = DRX_PdfAlign::kLeft, DRX_PdfColor color = {0.1, 0.1, 0.1});
  double TextWidth(std::string_view text, DRX_PdfFont font);
  DRX_PdfTextSize MeasureText(std::string_view text, DRX_PdfFont font);
  // `text` set in `width` points, wrapped; null when pango cannot make a layout.
  std::unique_ptr<DRX_PdfTextBlock> Wrap(std::string_view text, double width, DRX_PdfFont font,
                                         DRX_PdfAlign align = DRX_PdfAlign::kLeft);
  // Draws lines [first, last) of a block with the top of line `first` at y; each line is one
  // text run. With a uri the lines are a link to it, in the link colour.
  void DrawLines(const DRX_PdfTextBlock& block, double x, double y, size_t first, size_t last,
                 DRX_PdfColor color = {0.1, 0.1, 0.1});
  void DrawLines(const DRX_PdfTextBlock& block, double x, double y, size_t first, size_t last,
                 std::string_view uri);
  double LineHeight(DRX_PdfFont font);

  void FillRect(double x, double y, double width, double height, DRX_PdfColor color);
  void StrokeRect(double x, double y, double width, double height, DRX_PdfColor color, double lineWidth = 0.5);
  void Line(double x1, double y1, double x2, double y2, DRX_PdfColor color, double lineWidth = 0.5);
  // A pie slice from angle a1 to a2 (radians, clockwise from 12 o'clock).
  void FillSlice(double cx, double cy, double radius, double a1, double a2, DRX_PdfColor color);
  void StrokeCircle(double cx, double cy, double radius, DRX_PdfColor color);
  void FillCircle(double cx, double cy, double radius, DRX_PdfColor color);
  cairo_t* Context() const;

  // Ends the page and starts a blank one.
  void ShowPage();
  // Finishes the file: its last bytes reach the output. 1 when cairo reported no error.
  int Finish();

 private:
  struct Impl;
  explicit DRX_PdfPainter(std::unique_ptr<Impl> impl);
  void PrepareLayout(std::string_view text, double width, DRX_PdfFont font, DRX_PdfAlign align);

  std::unique_ptr<Impl> impl_;
};

// The colours of chart series and slices, in the order they are used; indexes past the
// table wrap round.
DRX_PdfColor DRX_PdfSeriesColor(u32 index);
