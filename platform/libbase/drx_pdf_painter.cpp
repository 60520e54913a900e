// Drawing primitives of the PDF classes on cairo and pango: one font map, context and
// layout per document (no shared pango state between threads), texts cleaned before
// pango sees them.

#include "libbase/drx_pdf_painter.h"

#include <cairo-pdf.h>
#include <cairo.h>
#include <glib.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <new>

#include "libbase/drx_text.h"

namespace {

// unique_ptr deleters from the libraries' own release functions.
template <auto Release>
struct Releaser {
  // Has no null check because unique_ptr calls its deleter only for a non-null pointer.
  template <typename T>
  void operator()(T* p) const {
    Release(p);
  }
};
// Takes void*, so one Releaser type serves the font map, the context and the layout, whose
// pointers convert to it implicitly.
void UnrefObject(void* object) { g_object_unref(object); }

using SurfacePtr = std::unique_ptr<cairo_surface_t, Releaser<cairo_surface_destroy>>;
using CairoPtr = std::unique_ptr<cairo_t, Releaser<cairo_destroy>>;
using FontMapPtr = std::unique_ptr<PangoFontMap, Releaser<UnrefObject>>;
using PangoContextPtr = std::unique_ptr<PangoContext, Releaser<UnrefObject>>;
using LayoutPtr = std::unique_ptr<PangoLayout, Releaser<UnrefObject>>;
using FontPtr = std::unique_ptr<PangoFontDescription, Releaser<pango_font_description_free>>;

constexpr char kFallbackFamily[] = "DejaVu Sans";
constexpr DRX_PdfColor kLinkColor = {0.12, 0.30, 0.60};

struct FontSpec {
  DRX_PdfFont font;
  // Selects the caption family list in Create; false selects the body list.
  bool caption_family;
  double size;
  PangoWeight weight;
};
// Sizes in points; the index is the DRX_PdfFont value.
constexpr FontSpec kFonts[] = {
    {DRX_PdfFont::kBody, false, 8.5, PANGO_WEIGHT_NORMAL},
    {DRX_PdfFont::kBold, false, 8.5, PANGO_WEIGHT_BOLD},
    {DRX_PdfFont::kSmall, false, 7.5, PANGO_WEIGHT_NORMAL},
    {DRX_PdfFont::kSmallBold, false, 7.0, PANGO_WEIGHT_BOLD},
    {DRX_PdfFont::kCaption, true, 11.0, PANGO_WEIGHT_BOLD},
};
constexpr size_t kFontCount = sizeof kFonts / sizeof kFonts[0];
// Works only while kCaption is the last enumerator: a new face goes before it and gets its own row
// in kFonts.
static_assert(kFontCount == static_cast<size_t>(DRX_PdfFont::kCaption) + 1, "one spec per font");

// A family list for pango: the configured family first, DejaVu Sans behind it.
std::string FamilyList(const std::string& configured) {
  // Cleaning turns control characters into blanks, so a name made only of those or of spaces
  // shrinks to nothing below and falls back. For example, "Noto Sans" followed by a newline
  // becomes "Noto Sans,DejaVu Sans".
  std::string family = DRX_PdfCleanText(configured);
  while (!family.empty() && family.back() == ' ') family.pop_back();
  return family.empty() ? std::string(kFallbackFamily) : family + "," + kFallbackFamily;
}

// cairo's write callback: the closure is the output string given to Create. The data is binary, so
// it is appended by length and may contain zero bytes.
cairo_status_t AppendBytes(void* closure, const unsigned char* data, unsigned int length) {
  try {
    static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
    return CAIRO_STATUS_SUCCESS;
  } catch (const std::bad_alloc&) {
    // An exception must not unwind through cairo's C frames. The error status puts the surface in
    // error instead, which Finish reports.
    return CAIRO_STATUS_WRITE_ERROR;
  }
}

// A value of cairo's tag attribute syntax: single quotes, with ' and \ escaped.
std::string QuoteAttribute(std::string_view value) {
  std::string quoted = "'";
  for (char c : value) {
    // Without the backslash a quote in the value would end the attribute early: it's becomes
    // 'it\'s'.
    if (c == '\'' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return quoted + "'";
}

}  // namespace

#if defined(__SANITIZE_ADDRESS__)
// Fontconfig keeps a few bytes of its parsed configuration for the life of the process
// with no pointer left to them; leak checks of programs that draw PDF pages ignore them.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
#endif

// Works in two passes: first make the text valid UTF-8, then blank the control characters. The
// second pass may go byte by byte because in valid UTF-8 every byte of a multi-byte character is
// 0x80 or above, so a byte below 0x20 is a character of its own.
std::string DRX_PdfCleanText(std::string_view text) {
  std::string valid;
  if (DRX_IsValidUtf8(text)) {
    valid.assign(text);
  } else {
    // The length is passed because a string_view need not end in a zero byte. The result is glib's
    // allocation, hence g_free below.
    char* made = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
    valid = made != nullptr ? made : "";
    g_free(made);
  }
  std::string clean;
  clean.reserve(valid.size());
  // U+0085 (C2 85) becomes one blank and both bytes are consumed, while U+00A0 (C2 A0) is copied
  // unchanged. A byte such as 85 after another lead byte is copied too, since only C2 starts a C1
  // control. The result is never longer than the input, so the reserve suffices.
  for (size_t i = 0; i < valid.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(valid[i]);
    if (c < 0x20 || c == 0x7F) {
      clean += ' ';
    } else if (c == 0xC2 && i + 1 < valid.size() && static_cast<unsigned char>(valid[i + 1]) < 0xA0) {
      clean += ' ';  // a C1 control character (U+0080..U+009F)
      ++i;
    } else {
      clean += static_cast<char>(c);
    }
  }
  return clean;
}

std::string DRX_PdfShortText(const char* text) {
  // Must come before the string_view, which may not be built from a null pointer.
  if (text == nullptr) return std::string();
  std::string_view view(text);
  return std::string(view.substr(0, DRX_Utf8CutLength(view, DRX_MAX_NAME - 1)));
}

DRX_PdfColor DRX_PdfSeriesColor(u32 index) {
  static constexpr DRX_PdfColor kSeries[] = {
      {0.26, 0.52, 0.80}, {0.95, 0.55, 0.15}, {0.35, 0.70, 0.35}, {0.85, 0.30, 0.30},
      {0.58, 0.45, 0.75}, {0.60, 0.42, 0.32}, {0.90, 0.50, 0.72}, {0.74, 0.74, 0.22},
      {0.20, 0.72, 0.78}, {0.15, 0.30, 0.55}, {0.98, 0.76, 0.35}, {0.55, 0.80, 0.55},
  };
  // The divisor comes from the table, so colours can be added freely. With twelve entries, index
  // 12 gives the first colour again and 14 the third.
  return kSeries[index % (sizeof kSeries / sizeof kSeries[0])];
}

struct DRX_PdfPainter::Impl {
  // Release order is the reverse of this order: pango's objects before cairo's.
  SurfacePtr surface;
  CairoPtr cr;
  FontMapPtr font_map;
  PangoContextPtr context;
  LayoutPtr layout;
  // Indexed by the DRX_PdfFont value; Create fills every slot before a painter exists.
  FontPtr fonts[kFontCount];
};

DRX_PdfPainter::DRX_PdfPainter(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defined here because destroying the unique_ptr needs the complete Impl, which the header only
// declares.
DRX_PdfPainter::~DRX_PdfPainter() = default;

std::unique_ptr<DRX_PdfPainter> DRX_PdfPainter::Create(std::string* output, double width, double height,
                                                       const std::string& bodyFont, const std::string& captionFont) {
  auto impl = std::make_unique<Impl>();
  // cairo keeps the raw output pointer and writes through it later, so the string must stay alive
  // until Finish has run or the painter is destroyed.
  impl->surface.reset(cairo_pdf_surface_create_for_stream(AppendBytes, output, width, height));
  // cairo's constructors return an error object rather than null, so the status is tested. The
  // early returns here release whatever impl already holds.
  if (cairo_surface_status(impl->surface.get()) != CAIRO_STATUS_SUCCESS) return nullptr;
  impl->cr.reset(cairo_create(impl->surface.get()));
  if (cairo_status(impl->cr.get()) != CAIRO_STATUS_SUCCESS) return nullptr;
  impl->font_map.reset(pango_cairo_font_map_new());
  if (!impl->font_map) return nullptr;
  impl->context.reset(pango_font_map_create_context(impl->font_map.get()));
  if (!impl->context) return nullptr;
  // Glyphs at their font's own advances. Rounded to whole points (pango's default, made for
  // screens), nearly every glyph is shifted against the advance the PDF font declares, so a
  // text is written as one string per glyph with a position adjustment between each pair,
  // where text extractors guess blanks from the gaps.
  pango_context_set_round_glyph_positions(impl->context.get(), FALSE);
  // Outline metrics as they are, not rounded to a screen's pixels.
  cairo_font_options_t* options = cairo_font_options_create();
  cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
  cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
  pango_cairo_context_set_font_options(impl->context.get(), options);
  cairo_font_options_destroy(options);
  // Copies the target surface's settings into the context. Done before the layout is made, because
  // a layout that already exists would have to be told that its context changed.
  pango_cairo_update_context(impl->cr.get(), impl->context.get());
  impl->layout.reset(pango_layout_new(impl->context.get()));
  if (!impl->layout) return nullptr;
  // Cleaning leaves separators such as U+2029 in place; this mode keeps pango from starting a new
  // paragraph at them.
  pango_layout_set_single_paragraph_mode(impl->layout.get(), TRUE);
  const std::string body = FamilyList(bodyFont);
  const std::string caption = FamilyList(captionFont.empty() ? bodyFont : captionFont);
  for (const FontSpec& spec : kFonts) {
    // The slot comes from spec.font, not from the row's position in kFonts.
    FontPtr& font = impl->fonts[static_cast<size_t>(spec.font)];
    font.reset(pango_font_description_new());
    pango_font_description_set_family(font.get(), (spec.caption_family ? caption : body).c_str());
    // An absolute size is in device units, here points, and ignores the font map's resolution. A
    // plain size of 8.5 would be scaled by pango's default 96 dpi to about 11.3 units. 8.5 points
    // are 8704 pango units, at 1024 to the point.
    pango_font_description_set_absolute_size(font.get(), spec.size * PANGO_SCALE);
    pango_font_description_set_weight(font.get(), spec.weight);
  }
  return std::unique_ptr<DRX_PdfPainter>(new DRX_PdfPainter(std::move(impl)));
}

void DRX_PdfPainter::SetMetadata(const char* title, const char* author, const char* keywords) {
  // The author text is written twice, as the author and as the creator.
  const struct {
    cairo_pdf_metadata_t key;
    const char* value;
  } entries[] = {
      {CAIRO_PDF_METADATA_TITLE, title},
      {CAIRO_PDF_METADATA_AUTHOR, author},
      {CAIRO_PDF_METADATA_KEYWORDS, keywords},
      {CAIRO_PDF_METADATA_CREATOR, author},
  };
  for (const auto& entry : entries) {
    if (entry.value == nullptr || *entry.value == '\0') continue;
    cairo_pdf_surface_set_metadata(impl_->surface.get(), entry.key, DRX_PdfCleanText(entry.value).c_str());
  }
}

// Borrowed: the painter keeps ownership, and the pointer is null after Finish. Colour, line width
// or path changed through it carry over into later drawing.
cairo_t* DRX_PdfPainter::Context() const { return impl_->cr.get(); }

// Loads the one shared layout for Text, TextWidth, MeasureText and LineHeight. Each call replaces
// the text and settings of the call before, so text, font, width, ellipsis and alignment are all
// set every time, and a result must be read before the next call.
void DRX_PdfPainter::PrepareLayout(std::string_view text, double width, DRX_PdfFont font, DRX_PdfAlign align) {
  PangoLayout* layout = impl_->layout.get();
  const std::string clean = DRX_PdfCleanText(text);
  pango_layout_set_font_description(layout, impl_->fonts[static_cast<size_t>(font)].get());
  pango_layout_set_text(layout, clean.c_str(), static_cast<int>(clean.size()));
  if (width > 0) {
    pango_layout_set_width(layout, static_cast<int>(width * PANGO_SCALE));
    pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_MIDDLE);
  } else {
    // In pango -1 means no width limit, so the text keeps its natural length on one line. This is
    // how the measuring methods, which pass 0, get the full width.
    pango_layout_set_width(layout, -1);
    pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_NONE);
  }
  static constexpr PangoAlignment kAlign[] = {PANGO_ALIGN_LEFT, PANGO_ALIGN_CENTER, PANGO_ALIGN_RIGHT};
  // The table is indexed by the DRX_PdfAlign value, so its order must follow the enum; Wrap has a
  // table of its own that must agree.
  pango_layout_set_alignment(layout, kAlign[static_cast<size_t>(align)]);
}

double DRX_PdfPainter::Text(std::string_view text, double x, double y, double width, DRX_PdfFont font,
                            DRX_PdfAlign align, DRX_PdfColor color) {
  PrepareLayout(text, width, font, align);
  cairo_t* cr = impl_->cr.get();
  cairo_set_source_rgb(cr, color.r, color.g, color.b);
  cairo_move_to(cr, x, y);
  pango_cairo_show_layout(cr, impl_->layout.get());
  int w = 0, h = 0;
  pango_layout_get_size(impl_->layout.get(), &w, &h);
  return static_cast<double>(h) / PANGO_SCALE;
}

void DRX_PdfPainter::DrawLines(const DRX_PdfTextBlock& block, double x, double y, size_t first, size_t last,
                               std::string_view uri) {
  // Not a recursion: with five arguments only the colour overload fits, because uri has no
  // default.
  if (uri.empty()) return DrawLines(block, x, y, first, last);
  const std::string attributes = "uri=" + QuoteAttribute(DRX_PdfCleanText(uri));
  cairo_tag_begin(impl_->cr.get(), CAIRO_TAG_LINK, attributes.c_str());
  // Passing a colour selects the other overload. Its early returns come back here, so the link tag
  // is closed in every case, as cairo requires tags to be balanced.
  DrawLines(block, x, y, first, last, kLinkColor);
  cairo_tag_end(impl_->cr.get(), CAIRO_TAG_LINK);
}

double DRX_PdfPainter::TextWidth(std::string_view text, DRX_PdfFont font) {
  PrepareLayout(text, 0, font, DRX_PdfAlign::kLeft);
  int w = 0, h = 0;
  pango_layout_get_size(impl_->layout.get(), &w, &h);
  return static_cast<double>(w) / PANGO_SCALE;
}

DRX_PdfTextSize DRX_PdfPainter::MeasureText(std::string_view text, DRX_PdfFont font) {
  PrepareLayout(text, 0, font, DRX_PdfAlign::kLeft);
  PangoLayout* layout = impl_->layout.get();
  int w = 0, h = 0;
  pango_layout_get_size(layout, &w, &h);
  // Example with letters 5 points wide and a blank of 3: in "ab cde" the first piece ends at 10,
  // the blank is skipped, a break before "c" moves the start to 13, and "e" ends at 28. The widest
  // piece is 15 and the width 28.
  DRX_PdfTextSize size = {static_cast<double>(w) / PANGO_SCALE, 0.0};
  // Walk the characters: a piece starts where a line may break before a character, and
  // reaches to the end of its last character that is not a blank.
  int attrCount = 0;
  // One entry per character, plus one for the end of the text, so index must advance in step with
  // the iterator. The array belongs to the layout and is not freed here.
  const PangoLogAttr* attrs = pango_layout_get_log_attrs_readonly(layout, &attrCount);
  PangoLayoutIter* iter = pango_layout_get_iter(layout);
  int pieceStart = 0;
  int widest = 0;
  int index = 0;
  do {
    PangoRectangle extents;
    pango_layout_iter_get_char_extents(iter, &extents);
    if (index < attrCount) {
      if (index > 0 && attrs[index].is_line_break) pieceStart = extents.x;
      if (!attrs[index].is_white) widest = std::max(widest, extents.x + extents.width - pieceStart);
    }
    ++index;
  } while (pango_layout_iter_next_char(iter));
  pango_layout_iter_free(iter);
  size.widest_piece = static_cast<double>(widest) / PANGO_SCALE;
  return size;
}

DRX_PdfTextBlock::~DRX_PdfTextBlock() {
  // The layout is null when Wrap could not make one, and g_object_unref does not accept null.
  if (layout_ != nullptr) g_object_unref(layout_);
}

std::unique_ptr<DRX_PdfTextBlock> DRX_PdfPainter::Wrap(std::string_view text, double width, DRX_PdfFont font,
                                                       DRX_PdfAlign align) {
  std::unique_ptr<DRX_PdfTextBlock> block(new DRX_PdfTextBlock());
  // A layout of its own, unlike PrepareLayout's shared one, so the block keeps its lines while
  // other texts are drawn or measured.
  block->layout_ = pango_layout_new(impl_->context.get());
  if (block->layout_ == nullptr) return nullptr;
  PangoLayout* layout = block->layout_;
  const std::string clean = DRX_PdfCleanText(text);
  pango_layout_set_single_paragraph_mode(layout, TRUE);
  pango_layout_set_font_description(layout, impl_->fonts[static_cast<size_t>(font)].get());
  pango_layout_set_text(layout, clean.c_str(), static_cast<int>(clean.size()));
  // At least one point: a negative width could reach pango as -1, which turns wrapping off.
  pango_layout_set_width(layout, static_cast<int>(std::max(width, 1.0) * PANGO_SCALE));
  pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
  pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_NONE);
  static constexpr PangoAlignment kAlign[] = {PANGO_ALIGN_LEFT, PANGO_ALIGN_CENTER, PANGO_ALIGN_RIGHT};
  pango_layout_set_alignment(layout, kAlign[static_cast<size_t>(align)]);
  PangoLayoutIter* iter = pango_layout_get_iter(layout);
  // Lines are stored in pango's order, so an index into lines_ is also the layout's line index,
  // which DrawLines relies on. An empty text still has one line, with the font's height.
  do {
    PangoRectangle logical;
    pango_layout_iter_get_line_extents(iter, nullptr, &logical);
    block->lines_.push_back({static_cast<double>(logical.y) / PANGO_SCALE,
                             static_cast<double>(logical.y + logical.height) / PANGO_SCALE,
                             static_cast<double>(pango_layout_iter_get_baseline(iter)) / PANGO_SCALE,
                             static_cast<double>(logical.x) / PANGO_SCALE});
  } while (pango_layout_iter_next_line(iter));
  pango_layout_iter_free(iter);
  return block;
}

void DRX_PdfPainter::DrawLines(const DRX_PdfTextBlock& block, double x, double y, size_t first, size_t last,
                               DRX_PdfColor color) {
  // Clamping lets a caller pass a large last to mean "to the end"; an empty or reversed range
  // draws nothing.
  last = std::min(last, block.LineCount());
  if (first >= last) return;
  cairo_t* cr = impl_->cr.get();
  cairo_set_source_rgb(cr, color.r, color.g, color.b);
  const double origin = y - block.GetLine(first).top;
  for (size_t i = first; i < last; ++i) {
    PangoLayoutLine* line = pango_layout_get_line_readonly(block.layout_, static_cast<int>(i));
    if (line == nullptr) break;
    const DRX_PdfTextBlock::Line& at = block.GetLine(i);
    // A single line is drawn from its baseline and without the layout's alignment, so both the
    // baseline and the line's own x offset are added here.
    cairo_move_to(cr, x + at.x, origin + at.baseline);
    pango_cairo_show_layout_line(cr, line);
  }
}

double DRX_PdfPainter::LineHeight(DRX_PdfFont font) {
  // The height is the logical one, taken from the font's metrics rather than from the ink of these
  // two letters.
  PrepareLayout("Ag", 0, font, DRX_PdfAlign::kLeft);
  int w = 0, h = 0;
  pango_layout_get_size(impl_->layout.get(), &w, &h);
  return static_cast<double>(h) / PANGO_SCALE;
}

void DRX_PdfPainter::FillRect(double x, double y, double width, double height, DRX_PdfColor color) {
  cairo_t* cr = impl_->cr.get();
  cairo_set_source_rgb(cr, color.r, color.g, color.b);
  cairo_rectangle(cr, x, y, width, height);
  cairo_fill(cr);
}

void DRX_PdfPainter::StrokeRect(double x, double y, double width, double height, DRX_PdfColor color,
                                double lineWidth) {
  cairo_t* cr = impl_->cr.get();
  cairo_set_source_rgb(cr, color.r, color.g, color.b);
  cairo_set_line_width(cr, lineWidth);
  // The stroke is centred on the edge, so half the line width falls outside the rectangle: 0.25
  // points at the default 0.5.
  cairo_rectangle(cr, x, y, width, height);
  cairo_stroke(cr);
}

void DRX_PdfPainter::Line(double x1, double y1, double x2, double y2, DRX_PdfColor color, double lineWidth) {
  cairo_t* cr = impl_->cr.get();
  cairo_set_source_rgb(cr, color.r, color.g, color.b);
  cairo_set_line_width(cr, lineWidth);
  cairo_move_to(cr, x1, y1);
  cairo_line_to(cr, x2, y2);
  cairo_stroke(cr);
}

void DRX_PdfPainter::FillSlice(double cx, double cy, double radius, double a1, double a2, DRX_PdfColor color) {
  cairo_t* cr = impl_->cr.get();
  cairo_set_source_rgb(cr, color.r, color.g, color.b);
  // Starting at the centre makes cairo_arc draw the first straight side itself; closing the path
  // draws the second. For a1 = 0 and a2 = pi/2 the arc runs from -pi/2 to 0, the quarter from 12
  // to 3 o'clock.
  cairo_move_to(cr, cx, cy);
  // cairo's angles start at 3 o'clock; ours at 12.
  cairo_arc(cr, cx, cy, radius, a1 - M_PI / 2, a2 - M_PI / 2);
  cairo_close_path(cr);
  cairo_fill(cr);
}

void DRX_PdfPainter::StrokeCircle(double cx, double cy, double radius, DRX_PdfColor color) {
  cairo_t* cr = impl_->cr.get();
  // cairo_arc joins an existing current point to the arc's start with a line. Text and DrawLines
  // leave such a point behind through cairo_move_to, so without a new path a stray line would be
  // stroked.
  cairo_new_path(cr);
  cairo_set_source_rgb(cr, color.r, color.g, color.b);
  cairo_set_line_width(cr, 0.75);
  cairo_arc(cr, cx, cy, radius, 0, 2 * M_PI);
  cairo_stroke(cr);
}

void DRX_PdfPainter::FillCircle(double cx, double cy, double radius, DRX_PdfColor color) {
  cairo_t* cr = impl_->cr.get();
  // Clears the leftover current point as in StrokeCircle; here it would add a wedge to the filled
  // disc.
  cairo_new_path(cr);
  cairo_set_source_rgb(cr, color.r, color.g, color.b);
  cairo_arc(cr, cx, cy, radius, 0, 2 * M_PI);
  cairo_fill(cr);
}

void DRX_PdfPainter::ShowPage() { cairo_show_page(impl_->cr.get()); }

// The last call on a painter: the drawing and measuring methods use the layout or the cairo
// context released here. Dropping the context first ends its hold on the surface, and the status
// is read after finishing so that a failed final write counts too.
int DRX_PdfPainter::Finish() {
  impl_->layout.reset();
  impl_->context.reset();
  impl_->cr.reset();
  cairo_surface_finish(impl_->surface.get());
  return cairo_surface_status(impl_->surface.get()) == CAIRO_STATUS_SUCCESS;
}
