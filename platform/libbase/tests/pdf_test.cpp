// PDF documents read back with poppler's tools: the texts pdftotext finds, the pages pdfinfo
// counts, and pixels of pages rendered by pdftoppm (PPM, parsed here).

#include "libbase/drx_pdf.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "libbase/drx_errors.h"
#include "libbase/drx_report.h"
#include "libbase/testing/fs_test_util.h"
#include "libbase/testing/pdf_test_util.h"
#include "libbase/testing/process_test_util.h"

namespace {

using drx_test::ReadAll;
using drx_test::TempTree;

// Standard output of a shell command (its arguments are our own temporary paths).
std::string RunTool(const std::string& command) { return drx_test::CommandOutput(command); }

std::string PdfText(const std::string& pdf, int page = 0) {
  const std::string pages = page > 0 ? " -f " + std::to_string(page) + " -l " + std::to_string(page) : "";
  return RunTool("pdftotext -layout" + pages + " '" + pdf + "' -");
}

// Whether pdftotext's output holds `expected`; blanks are not compared (pdftotext guesses
// word gaps from glyph positions).
std::string Squeezed(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c != ' ' && c != '\n') out += c;
  }
  return out;
}

bool HasText(const std::string& text, const std::string& expected) {
  return Squeezed(text).find(Squeezed(expected)) != std::string::npos;
}

void ExpectTexts(const std::string& text, std::initializer_list<const char*> expected) {
  for (const char* one : expected) EXPECT_TRUE(HasText(text, one)) << "missing: " << one;
}

int PdfPages(const std::string& pdf) {
  const std::string info = RunTool("pdfinfo '" + pdf + "'");
  const size_t at = info.find("Pages:");
  return at == std::string::npos ? -1 : std::atoi(info.c_str() + at + 6);
}

// Page 1 rendered at 72 dpi (one pixel per point): pixel colours and their counts.
struct Raster {
  int width = 0, height = 0;
  std::vector<u32> pixels;  // 0xRRGGBB
};

Raster RenderPage(const std::string& pdf, const TempTree& tree) {
  const std::string prefix = tree.Path("render");
  RunTool("pdftoppm -r 72 -f 1 -l 1 -singlefile '" + pdf + "' '" + prefix + "'");
  const std::string ppm = ReadAll(prefix + ".ppm");
  Raster raster;
  int maxValue = 0, consumed = 0;
  if (std::sscanf(ppm.c_str(), "P6 %d %d %d%n", &raster.width, &raster.height, &maxValue, &consumed) != 3 ||
      maxValue != 255) {
    return raster;
  }
  const size_t start = static_cast<size_t>(consumed) + 1;  // one blank after the header
  const size_t count = static_cast<size_t>(raster.width) * raster.height;
  if (ppm.size() < start + count * 3) return raster;
  raster.pixels.resize(count);
  for (size_t i = 0; i < count; ++i) {
    const auto* rgb = reinterpret_cast<const unsigned char*>(ppm.data() + start + 3 * i);
    raster.pixels[i] = (u32{rgb[0]} << 16) | (u32{rgb[1]} << 8) | rgb[2];
  }
  return raster;
}

bool Saturated(u32 rgb) {
  const int r = rgb >> 16, g = (rgb >> 8) & 0xFF, b = rgb & 0xFF;
  return std::max({r, g, b}) - std::min({r, g, b}) > 60;  // a chart or status colour, not grey or text
}

// Saturated colours of the page by pixel count, the most frequent first.
std::vector<std::pair<u32, size_t>> ColourCounts(const Raster& raster) {
  std::map<u32, size_t> counts;
  for (u32 pixel : raster.pixels) {
    if (Saturated(pixel)) ++counts[pixel];
  }
  std::vector<std::pair<u32, size_t>> sorted(counts.begin(), counts.end());
  std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  return sorted;
}

void InitDocument(DRX_PdfDocument* doc) {
  doc->SetHeaderLeft("Nightly Report");
  doc->SetHeaderRight("2024-05-06");
  doc->SetFooterLeft("Corvantile");
  doc->SetFooterRight("https://corvantile.example");
  ASSERT_EQ(doc->Init(DRX_PDF_A4_PORTRAIT, "File Synchronization Log", "Corvantile",
                      "File Sync, File Synchronization, Backup, Data Migration", "", ""),
            1);
}

// Opens a table's header with its columns (width, title) and closes it.
void DefineColumns(DRX_PdfTable* table, std::initializer_list<std::pair<u32, const char*>> columns) {
  ASSERT_EQ(table->OpenHeader(18), 1);
  for (const auto& [width, title] : columns) ASSERT_EQ(table->AddColumn(width, title), 1);
  ASSERT_EQ(table->CloseHeader(), 1);
}

// The task table of the report writer: a status column, a shared column, fixed ones.
void TaskTable(DRX_PdfDocument* doc, int rows) {
  DRX_PdfTable table(doc, "File Synchronization Tasks", 1);
  DefineColumns(&table, {{20, ""}, {108, "Date"}, {0, "Command"}, {120, "Status"}, {52, "Errors"},
                         {140, "Total Data"}, {140, "Synchronized"}});
  const u32 statuses[] = {1, 4, 5, 7};
  for (int i = 0; i < rows; ++i) {
    ASSERT_EQ(table.OpenRow(), 1);
    ASSERT_EQ(table.AddDataStatus(statuses[i % 4]), 1);
    ASSERT_EQ(table.AddDataText("2024-05-06 10:00"), 1);
    ASSERT_EQ(table.AddDataString("row %d", i), 1);
    ASSERT_EQ(table.AddDataText("Completed"), 1);
    ASSERT_EQ(table.AddDataString("%d", i % 3), 1);
    ASSERT_EQ(table.AddDataText("1.50 MB, 12 Files"), 1);
    ASSERT_EQ(table.CloseRow(), 1);  // the last cell left empty
  }
  ASSERT_EQ(table.Close(), 1);
}

TEST(PdfDocument, TableHeaderAndFooterTextsAreText) {
  TempTree tree;
  DRX_PdfDocument doc;
  InitDocument(&doc);
  DRX_PdfTable summary(&doc, "Summary", 0);
  DefineColumns(&summary, {{140, "Property"}, {160, "Value"}});
  ASSERT_EQ(summary.AddTextRow("Total Sync Tasks", "3"), 1);
  ASSERT_EQ(summary.AddTextRow("Total Sync Space", "12.00 MB"), 1);
  ASSERT_EQ(summary.AddTextRow("Total Sync Errors", "0"), 1);
  ASSERT_EQ(summary.Close(), 1);
  TaskTable(&doc, 3);
  const std::string pdf = tree.Path("report.pdf");
  ASSERT_EQ(doc.Save(pdf.c_str()), 1);

  EXPECT_EQ(PdfPages(pdf), 1);
  const std::string text = PdfText(pdf);
  ExpectTexts(text, {"Nightly Report", "2024-05-06", "Corvantile", "https://corvantile.example", "Page 1",
                               "Summary", "Property", "Total Sync Space", "12.00 MB", "File Synchronization Tasks",
                               "Command", "Synchronized", "row 0", "row 2", "1.50 MB, 12 Files"});
  EXPECT_NE(RunTool("pdfinfo '" + pdf + "'").find("File Synchronization Log"), std::string::npos);  // title metadata
  EXPECT_TRUE(drx_test::TemporariesIn(tree.Root()).empty());
}

TEST(PdfDocument, LongTableContinuesWithColumnHeaders) {
  TempTree tree;
  DRX_PdfDocument doc;
  InitDocument(&doc);
  TaskTable(&doc, 200);
  const std::string pdf = tree.Path("long.pdf");
  ASSERT_EQ(doc.Save(pdf.c_str()), 1);

  const int pages = PdfPages(pdf);
  ASSERT_GE(pages, 2);
  const std::string second = PdfText(pdf, 2);
  ExpectTexts(second, {"Date", "Command", "Total Data", "Synchronized", "Nightly Report", "Page 2"});
  EXPECT_EQ(second.find("File Synchronization Tasks"), std::string::npos);  // the caption is not repeated
  // Every row is there once, in order, and none is cut by a page break.
  const std::string all = Squeezed(PdfText(pdf));
  size_t at = 0;
  for (int i = 0; i < 200; ++i) {
    const std::string row = "row" + std::to_string(i) + "Completed";
    const size_t found = all.find(row, at);
    ASSERT_NE(found, std::string::npos) << row;
    at = found + row.size();
  }
}

TEST(PdfDocument, StatusCellsAreColouredByReportStatus) {
  TempTree tree;
  DRX_PdfDocument doc;
  InitDocument(&doc);
  TaskTable(&doc, 4);  // statuses 1, 4, 5, 7
  const std::string pdf = tree.Path("status.pdf");
  ASSERT_EQ(doc.Save(pdf.c_str()), 1);
  const Raster raster = RenderPage(pdf, tree);
  ASSERT_FALSE(raster.pixels.empty());
  // Each square is about 8 x 8 points; green, amber and red each appear as such a square.
  const auto colours = ColourCounts(raster);
  auto squareOf = [&](bool (*hue)(int r, int g, int b)) {
    size_t n = 0;
    for (const auto& [rgb, count] : colours) {
      if (hue(rgb >> 16, (rgb >> 8) & 0xFF, rgb & 0xFF)) n += count;
    }
    return n;
  };
  EXPECT_GE(squareOf([](int r, int g, int b) { return g > 140 && r < 100 && b < 100; }), 40u);  // completed
  EXPECT_GE(squareOf([](int r, int g, int b) { return r > 220 && g > 140 && g < 200 && b < 60; }), 40u);  // warning
  EXPECT_GE(squareOf([](int r, int g, int b) { return r > 190 && g < 60 && b < 60; }), 40u);  // failed
}

TEST(PdfDocument, PieSliceAreasFollowTheValues) {
  TempTree tree;
  DRX_PdfDocument doc;
  ASSERT_EQ(doc.Init(DRX_PDF_A4_PORTRAIT, "Pie", "Corvantile", "", "", ""), 1);
  DRX_PdfPieChart pie(&doc, "Total Disk Space", DRX_PDF_VALUE_SIZE, 120, 75);
  ASSERT_EQ(pie.AddValue("big", 3.0 * 1024 * 1024, 0.0), 1);
  ASSERT_EQ(pie.AddValue("small", 1.0 * 1024 * 1024, 0.0), 1);
  ASSERT_EQ(pie.AddValue("nothing", 0.0, 0.0), 1);  // left out of the pie and the legend
  EXPECT_EQ(pie.AddValue("negative", -1.0, 0.0), 0);
  ASSERT_EQ(pie.Close(), 1);
  EXPECT_EQ(pie.Close(), 0);
  const std::string pdf = tree.Path("pie.pdf");
  ASSERT_EQ(doc.Save(pdf.c_str()), 1);

  const Raster raster = RenderPage(pdf, tree);
  ASSERT_FALSE(raster.pixels.empty());
  const auto colours = ColourCounts(raster);
  ASSERT_GE(colours.size(), 2u);
  const double ratio = static_cast<double>(colours[0].second) / colours[1].second;
  EXPECT_NEAR(ratio, 3.0, 3.0 * 0.05);
  // The full pie: pi * 120^2 points, give or take its antialiased rim.
  EXPECT_NEAR(static_cast<double>(colours[0].second + colours[1].second), 3.14159 * 120 * 120, 3.14159 * 120 * 120 * 0.03);

  const std::string text = PdfText(pdf);
  ExpectTexts(text, {"Total Disk Space", "big", "3.00 MB", "75.0%", "small", "1.00 MB", "25.0%"});
  EXPECT_EQ(text.find("nothing"), std::string::npos);
}

TEST(PdfDocument, PieLegendLimitAndEmptyPie) {
  TempTree tree;
  DRX_PdfDocument doc;
  ASSERT_EQ(doc.Init(DRX_PDF_A4_PORTRAIT, "Pie", "Corvantile", "", "", ""), 1);
  DRX_PdfPieChart many(&doc, "File Count", DRX_PDF_VALUE_NUMBER, 120, 75);
  many.SetMaxLegendItems(4);
  many.SetValueLabel("Files");
  for (int i = 1; i <= 10; ++i) ASSERT_EQ(many.AddValue(("cmd" + std::to_string(i)).c_str(), i * 1000.0, 0.0), 1);
  ASSERT_EQ(many.Close(), 1);
  DRX_PdfPieChart empty(&doc, "Synchronized Disk Space", DRX_PDF_VALUE_SIZE, 120, 75);
  ASSERT_EQ(empty.Close(), 1);  // a history without commands still gets its chart
  const std::string pdf = tree.Path("pies.pdf");
  ASSERT_EQ(doc.Save(pdf.c_str()), 1);

  const std::string text = PdfText(pdf);
  // The three largest stay, the other seven (1+...+7 thousand) become "Other".
  ExpectTexts(text, {"cmd10", "10,000", "cmd9", "cmd8", "Other", "28,000", "Files", "No data"});
  EXPECT_EQ(text.find("cmd7"), std::string::npos);
}

TEST(PdfDocument, LineChartAxisAndLegendAreText) {
  TempTree tree;
  DRX_PdfDocument doc;
  InitDocument(&doc);
  DRX_PdfLineChart chart(&doc, "backup - Total Disk Space", 100);
  chart.SetLegendWidth(140);
  chart.SetMinValue(0);
  chart.SetMaxValue(140);
  chart.SetYLabelsSuffix(" MB");
  const std::pair<const char*, const char*> legend[] = {
      {"Average:", "75.00 MB"}, {"Minimum:", "10.00 MB"}, {"Maximum:", "130.00 MB"},
      {"From:", "09:00"},       {"Date:", "2024-05-01"},  {"To:", "18:30"}};
  for (const auto& [name, value] : legend) ASSERT_EQ(chart.AddLegendField(name, value), 1);
  const double values[] = {10, 40, 130, 90, 110};
  for (double v : values) ASSERT_EQ(chart.AddValue(v, "2024-05-01 09:00"), 1);
  EXPECT_EQ(chart.AddValue(std::nan(""), "x"), 0);
  ASSERT_EQ(chart.Close(), 1);
  const std::string pdf = tree.Path("line.pdf");
  ASSERT_EQ(doc.Save(pdf.c_str()), 1);

  const std::string text = PdfText(pdf);
  ExpectTexts(text, {"backup - Total Disk Space", "Average:", "75.00 MB", "Maximum:", "130.00 MB",
                               "From:", "09:00", "2024-05-01", "0 MB", "70 MB", "140 MB"});
  const Raster raster = RenderPage(pdf, tree);
  ASSERT_FALSE(raster.pixels.empty());
  EXPECT_GT(ColourCounts(raster).front().second, 100u);  // the line itself is drawn
}

TEST(PdfDocument, StatusFrameFieldsAndLinks) {
  TempTree tree;
  DRX_PdfDocument doc;
  InitDocument(&doc);
  DRX_PdfStatusFrame frame(&doc, "backup - File Sync History", 0);
  const std::pair<const char*, const char*> fields[][2] = {
      {{"Source Dir:", "/home/ann/work"}, {"Destination Dir:", "/mnt/backup/work"}},
      {{"Total Sync Files:", "1234"}, {"Total Sync Space:", "5.00 GB"}},
  };
  for (const auto& pair : fields) {
    DRX_PdfStatusRow* row = frame.AddRow();
    ASSERT_NE(row, nullptr);
    for (const auto& [name, value] : pair) ASSERT_EQ(row->AddField(name, value, nullptr), 1);
  }
  ASSERT_EQ(frame.AddRow()->AddField("Product:", "Corvantile", "https://corvantile.example/a'b"), 1);
  EXPECT_EQ(frame.GetRows()->Count(), 3u);
  ASSERT_EQ(frame.Close(), 1);
  EXPECT_EQ(frame.AddRow(), nullptr);
  EXPECT_EQ(frame.Close(), 0);
  DRX_PdfStatusFrame tall(&doc, "tall", 1);  // taller than a page: continues on the next
  for (int i = 0; i < 60; ++i) {
    ASSERT_EQ(tall.AddRow()->AddField(DRX_Format("field %d:", i).c_str(), DRX_Format("value %d", i).c_str(), nullptr), 1);
  }
  ASSERT_EQ(tall.Close(), 1);
  EXPECT_GE(doc.GetCurrentPage(), 2u);
  const std::string pdf = tree.Path("frame.pdf");
  ASSERT_EQ(doc.Save(pdf.c_str()), 1);

  const std::string text = PdfText(pdf);
  ExpectTexts(text, {"backup - File Sync History", "Source Dir:", "/home/ann/work", "Destination Dir:",
                               "/mnt/backup/work", "Total Sync Space:", "5.00 GB", "Product:"});
  EXPECT_NE(ReadAll(pdf).find("corvantile.example/a'b"), std::string::npos);  // the link's address
  const std::string all = Squeezed(PdfText(pdf));
  size_t at = 0;
  for (int i = 0; i < 60; ++i) {
    const size_t found = all.find(DRX_Format("field%d:value%d", i, i), at);
    ASSERT_NE(found, std::string::npos) << i;
    at = found;
  }
}

TEST(PdfDocument, FailedSaveLeavesTheTargetAsItWas) {
  TempTree tree;
  DRX_PdfDocument doc;
  InitDocument(&doc);
  TaskTable(&doc, 2);
  const std::string existing = tree.File("ro/report.pdf", "previous report");
  tree.Dir("target-is-dir.pdf/inside");
  struct Case {
    std::string path;
    const char* what;
  };
  const Case cases[] = {
      {tree.Path("missing/report.pdf"), "directory missing"},
      {tree.Path("target-is-dir.pdf"), "a directory in the way"},
      {existing, "read-only directory"},
  };
  ASSERT_EQ(chmod(tree.Path("ro").c_str(), 0555), 0);
  {
    drx_test::CapabilityDrop drop(drx_test::DacCapabilities());
    if (!drop.Effective()) GTEST_SKIP() << "cannot drop the permission override";
    for (const Case& c : cases) {
      EXPECT_EQ(doc.Save(c.path.c_str()), 0) << c.what;
      EXPECT_NE(doc.GetError(), 0u) << c.what;
    }
  }
  EXPECT_EQ(ReadAll(existing), "previous report");
  EXPECT_FALSE(drx_test::fs::exists(tree.Path("missing")));
  EXPECT_TRUE(drx_test::fs::is_directory(tree.Path("target-is-dir.pdf/inside")));
  EXPECT_TRUE(drx_test::TemporariesIn(tree.Root()).empty());
  EXPECT_TRUE(drx_test::TemporariesIn(tree.Path("ro")).empty());
  // The document survives a failed save and can still be written elsewhere.
  const std::string good = tree.Path("good.pdf");
  ASSERT_EQ(doc.Save(good.c_str()), 1);
  EXPECT_EQ(ReadAll(good).rfind("%PDF-", 0), 0u);
  EXPECT_TRUE(HasText(PdfText(good), "row 1"));
}

TEST(PdfDocument, HostileTextsComeOutAsText) {
  TempTree tree;
  DRX_PdfDocument doc;
  const std::string longText = "START" + std::string(5000, 'x') + "END";
  doc.SetHeaderLeft(longText.c_str());  // kept to 259 bytes
  EXPECT_EQ(std::string(doc.GetHeaderLeft()).size(), 259u);
  doc.SetHeaderRight("Grüße & <b>");
  doc.SetFooterLeft("bad\xff\xfe bytes");
  ASSERT_EQ(doc.Init(DRX_PDF_A4_PORTRAIT, "<title>&", "a\nb", nullptr, "No Such Font Family", nullptr), 1);
  DRX_PdfTable table(&doc, "<script>alert(1)</script>", 1);
  ASSERT_EQ(table.OpenHeader(18), 1);
  ASSERT_EQ(table.AddColumn(0, "Name"), 1);
  ASSERT_EQ(table.AddColumn(100, nullptr), 1);
  ASSERT_EQ(table.CloseHeader(), 1);
  const std::pair<const char*, const char*> rows[] = {
      {"<script>x</script>", "a & b"},  {"line1\nline2\ttab", "Grüße"}, {"%s%n%d", "\x01\x7f"},
      {longText.c_str(), "after long"}, {"", nullptr},
  };
  for (const auto& [name, value] : rows) ASSERT_EQ(table.AddTextRow(name, value), 1);
  ASSERT_EQ(table.Close(), 1);
  DRX_PdfPieChart pie(&doc, "Grüße\n", DRX_PDF_VALUE_NUMBER, 60, 20);
  ASSERT_EQ(pie.AddValue(longText.c_str(), 1.5, 0.0), 1);
  ASSERT_EQ(pie.AddValue("\xc3", 2.0, 0.0), 1);  // a cut UTF-8 character
  ASSERT_EQ(pie.Close(), 1);
  const std::string pdf = tree.Path("hostile.pdf");
  ASSERT_EQ(doc.Save(pdf.c_str()), 1);

  const std::string text = PdfText(pdf);
  ExpectTexts(text, {"<script>alert(1)</script>", "<script>x</script>", "a & b", "line1 line2 tab", "Grüße",
                               "Grüße & <b>", "%s%n%d", "START", "END", "after long", "bytes"});
  // The long cell wraps inside its column: it comes back whole, and no word of its row
  // reaches into the next cell.
  EXPECT_TRUE(HasText(text, longText));
  int sameRow = 0;
  for (int page = 1; page <= PdfPages(pdf); ++page) {
    const std::vector<drx_test::PdfWord> words = drx_test::PdfPageWords(pdf, page);
    const auto after = std::find_if(words.begin(), words.end(), [](const auto& w) { return w.text == "after"; });
    if (after == words.end()) continue;
    for (const auto& w : words) {
      if (w.text.find("xxx") == std::string::npos) continue;
      ++sameRow;
      EXPECT_LT(w.x_max, after->x_min) << w.text;
    }
  }
  EXPECT_GE(sameRow, 20);
}

// ---- tables sized by their content ----

const char* const kStatusTexts[] = {"Completed", "Completed With Errors", "Failed", "Canceled",
                                    "Idle",      "Active",                "Paused", "INV"};

// Every status text, dates, sizes and long paths in a full-width table whose columns are all
// sized by content: the short cells stay on one line, the paths wrap after "/", and every
// cell comes back from the text layer exactly as written.
TEST(PdfTable, ShortCellsStayOnOneLineAndPathsWrapWhole) {
  TempTree tree;
  DRX_PdfDocument doc;
  InitDocument(&doc);
  DRX_PdfTable table(&doc, "File Synchronization Tasks", 1);
  DefineColumns(&table, {{0, ""}, {0, "Date"}, {0, "Command"}, {0, "Status"}, {0, "Errors"}, {0, "Total Data"}});
  std::vector<std::string> cells, oneLine, dates;
  for (int i = 0; i < 8; ++i) {
    const std::string date = DRX_Format("2026/12/1%d 09:10:1%d", i, i);
    const std::string command =
        i % 2 == 0 ? DRX_Format("quarterly-reports %d", i)
                   : DRX_Format("/home/ann/Documents/accounting/quarterly_reports/2026/december_%d/final_versions/"
                                "summary_table.ods",
                                i);
    const std::string total = DRX_Format("1.50 GB, 12,34%d Files", i);
    const std::string row[] = {date, command, kStatusTexts[i], std::to_string(i * 7), total};
    ASSERT_EQ(table.OpenRow(), 1);
    ASSERT_EQ(table.AddDataStatus(i % 2 == 0 ? DRX_PDF_STATUS_COMPLETED : DRX_PDF_STATUS_FAILED), 1);
    for (const std::string& cell : row) ASSERT_EQ(table.AddDataText(cell.c_str()), 1);
    ASSERT_EQ(table.CloseRow(), 1);
    cells.insert(cells.end(), std::begin(row), std::end(row));
    oneLine.insert(oneLine.end(), {date, kStatusTexts[i], total});
    dates.push_back(date);
  }
  ASSERT_EQ(table.Close(), 1);
  const std::string pdf = tree.Path("sized.pdf");
  ASSERT_EQ(doc.Save(pdf.c_str()), 1);

  EXPECT_EQ(PdfPages(pdf), 1);
  EXPECT_TRUE(drx_test::HasCells(drx_test::PdfCellText(pdf), cells));
  EXPECT_FALSE(drx_test::PdfHasEllipsis(pdf));
  const std::vector<drx_test::PdfWord> words = drx_test::PdfPageWords(pdf, 1);
  for (const std::string& cell : oneLine) EXPECT_TRUE(drx_test::OnOneLine(words, cell));
  // Each glyph sits at its font's own advance, so a text without kerning pairs is one string
  // of the page's text, not a string per glyph with a position adjustment between them.
  const std::string streams = drx_test::PdfStreams(pdf);
  for (const std::string& date : dates) EXPECT_NE(streams.find("(" + date + ")"), std::string::npos) << date;
  // The date column is as wide as its widest date: the command starts right after the time.
  const auto at = [&](const std::string& text) {
    const auto found = std::find_if(words.begin(), words.end(), [&](const auto& w) { return w.text == text; });
    EXPECT_NE(found, words.end()) << text;
    return found != words.end() ? *found : drx_test::PdfWord{0, 0, 0, ""};
  };
  const drx_test::PdfWord time = at("09:10:10"), command = at("quarterly-reports");
  EXPECT_NEAR(command.y_min, time.y_min, 0.5);
  EXPECT_GT(command.x_min, time.x_max);
  EXPECT_LT(command.x_min - time.x_max, 10.0);
  // The path column takes the rest of the page and the paths wrap in it: the last column ends
  // at the right margin, and a path's first line is left of its status.
  const drx_test::PdfWord total = at("Files");
  EXPECT_GT(total.x_max, 595.276 - 40 - 60);
  EXPECT_LE(total.x_max, 595.276 - 40);
  EXPECT_FALSE(drx_test::OnOneLine(words, "/home/ann/Documents/accounting/quarterly_reports/2026/december_1/final_versions/"
                                          "summary_table.ods"));
}

// Rows of several lines fill pages whole: a row that does not fit starts the next page under
// the column headers; only a row taller than a page is cut, between lines, and its lines
// come back in order.
TEST(PdfTable, WrappedRowsMoveWholeToTheNextPage) {
  TempTree tree;
  DRX_PdfDocument doc;
  InitDocument(&doc);
  DRX_PdfTable table(&doc, "Actions", 1);
  DefineColumns(&table, {{0, "Action"}, {0, "Source"}, {0, "Direction"}, {0, "Destination"}});
  const auto path = [](const char* root, int row) {
    return DRX_Format("/%s/share/projects/row_%03d/deeply/nested/folder/with/many/levels/of/directories/file.txt",
                      root, row);
  };
  std::string tall;
  for (int segment = 0; segment < 150; ++segment) tall += DRX_Format("/segment_%03d", segment);
  constexpr int kRows = 60;
  for (int i = 0; i < kRows; ++i) {
    const std::string source = i == 30 ? tall : path("srv", i);
    ASSERT_EQ(table.OpenRow(), 1);
    for (const std::string& cell : {std::string("Update File"), source, std::string("-->"), path("mnt", i)}) {
      ASSERT_EQ(table.AddDataText(cell.c_str()), 1);
    }
    ASSERT_EQ(table.CloseRow(), 1);
  }
  ASSERT_EQ(table.Close(), 1);
  const std::string pdf = tree.Path("rows.pdf");
  ASSERT_EQ(doc.Save(pdf.c_str()), 1);

  const int pages = PdfPages(pdf);
  ASSERT_GE(pages, 4);
  std::vector<std::string> pageTexts;
  for (int page = 1; page <= pages; ++page) {
    pageTexts.push_back(drx_test::PdfCellText(pdf, page));
    EXPECT_TRUE(drx_test::HasCells(pageTexts.back(), {"Action", "Source", "Direction", "Destination"})) << "page " << page;
  }
  for (int i = 0; i < kRows; ++i) {
    if (i == 30) continue;
    int whole = 0;
    for (const std::string& text : pageTexts) {
      if (drx_test::HasCells(text, {path("srv", i), path("mnt", i)})) ++whole;
    }
    EXPECT_EQ(whole, 1) << "row " << i << " is not whole on one page";
  }
  const std::string all = drx_test::PdfCellText(pdf);
  size_t at = 0;
  for (int segment = 0; segment < 150; ++segment) {
    const size_t found = all.find(DRX_Format("/segment_%03d", segment), at);
    ASSERT_NE(found, std::string::npos) << segment;
    at = found;
  }
  EXPECT_FALSE(drx_test::PdfHasEllipsis(pdf));
}

TEST(PdfDocument, CallsOutOfOrderFail) {
  DRX_PdfDocument doc;
  EXPECT_EQ(doc.AddPage(), 0);
  EXPECT_EQ(doc.Save("/tmp/never.pdf"), 0);
  EXPECT_EQ(doc.Init(3, "t", "a", "k", "", ""), 0);  // no such layout
  DRX_PdfTable early(&doc, "t", 0);
  EXPECT_EQ(early.OpenHeader(18), 0);  // nothing to draw on yet
  ASSERT_EQ(doc.Init(DRX_PDF_A4_LANDSCAPE, "t", "a", "k", "", ""), 1);
  EXPECT_EQ(doc.Init(DRX_PDF_A4_PORTRAIT, "t", "a", "k", "", ""), 0);
  EXPECT_EQ(doc.GetCurrentPage(), 1u);

  DRX_PdfTable table(&doc, "t", 0);
  EXPECT_EQ(table.AddColumn(10, "a"), 0);
  EXPECT_EQ(table.OpenRow(), 0);
  ASSERT_EQ(table.OpenHeader(18), 1);
  EXPECT_EQ(table.OpenHeader(18), 0);
  EXPECT_EQ(table.CloseHeader(), 0);  // no columns
  ASSERT_EQ(table.AddColumn(100, "a"), 1);
  EXPECT_EQ(table.Close(), 0);  // header still open
  ASSERT_EQ(table.CloseHeader(), 1);
  EXPECT_EQ(table.AddDataText("x"), 0);  // no row open
  ASSERT_EQ(table.OpenRow(), 1);
  EXPECT_EQ(table.OpenRow(), 0);
  ASSERT_EQ(table.AddDataText("x"), 1);
  EXPECT_EQ(table.AddDataText("one too many"), 0);
  EXPECT_EQ(table.Close(), 0);  // row open
  ASSERT_EQ(table.CloseRow(), 1);
  ASSERT_EQ(table.Close(), 1);
  EXPECT_EQ(table.OpenRow(), 0);

  ASSERT_EQ(doc.AddPage(), 1);
  EXPECT_EQ(doc.GetCurrentPage(), 2u);
  TempTree tree;
  const std::string pdf = tree.Path("order.pdf");
  ASSERT_EQ(doc.Save(pdf.c_str()), 1);
  EXPECT_EQ(PdfPages(pdf), 2);
  // Finished: nothing more can be drawn, but the file can be written again.
  DRX_PdfTable late(&doc, "t", 0);
  EXPECT_EQ(late.OpenHeader(18), 0);
  EXPECT_EQ(doc.AddPage(), 0);
  EXPECT_EQ(doc.Save(tree.Path("again.pdf").c_str()), 1);
  EXPECT_EQ(ReadAll(tree.Path("again.pdf")), ReadAll(pdf));
}

// One page with a table, a pie and a line chart, as the history report shows them. With
// CORVANTILE_PDF_EXAMPLE set, the page is also written there (the picture in docs/).
TEST(PdfDocument, ExamplePageHoldsTableAndCharts) {
  TempTree tree;
  DRX_PdfDocument doc;
  doc.SetHeaderLeft("File Synchronization History");
  doc.SetHeaderRight("2024-05-06");
  doc.SetFooterLeft("Corvantile");
  doc.SetFooterRight("https://corvantile.example");
  doc.ShowHeaderBackground(1);
  ASSERT_EQ(doc.Init(DRX_PDF_A4_PORTRAIT, "File Synchronization History", "Corvantile", "", "", ""), 1);
  DRX_PdfTable table(&doc, "File Synchronization History", 1);
  DefineColumns(&table, {{0, ""}, {0, "Command"}, {0, "Last Sync"}, {0, "Sync Count"}, {0, "Disk Space"},
                         {0, "File Count"}, {0, "Errors"}});
  struct Row {
    u32 status;
    const char* name;
    const char* last;
    const char* count;
    const char* space;
    const char* files;
    const char* errors;
  };
  const Row rows[] = {
      {1, "documents", "2024-05-06 09:00", "42", "3.20 GB", "12,408", "0"},
      {4, "photos", "2024-05-06 08:30", "17", "41.75 GB", "8,112", "2"},
      {5, "mail archive", "2024-05-05 23:10", "9", "1.10 GB", "40,219", "14"},
      {7, "projects", "NA", "0", "NA", "NA", "NA"},
  };
  for (const Row& r : rows) {
    ASSERT_EQ(table.OpenRow(), 1);
    ASSERT_EQ(table.AddDataStatus(r.status), 1);
    for (const char* cell : {r.name, r.last, r.count, r.space, r.files, r.errors}) ASSERT_EQ(table.AddDataText(cell), 1);
    ASSERT_EQ(table.CloseRow(), 1);
  }
  ASSERT_EQ(table.Close(), 1);
  DRX_PdfPieChart pie(&doc, "Total Disk Space", DRX_PDF_VALUE_SIZE, 120, 75);
  const std::pair<const char*, double> slices[] = {
      {"documents", 3.2 * (1 << 30)}, {"photos", 41.75 * (1 << 30)}, {"mail archive", 1.1 * (1 << 30)}};
  for (const auto& [name, value] : slices) ASSERT_EQ(pie.AddValue(name, value, 0.0), 1);
  ASSERT_EQ(pie.Close(), 1);
  DRX_PdfLineChart line(&doc, "documents - Synchronized Disk Space", 100);
  line.SetLegendWidth(140);
  line.SetMinValue(0);
  line.SetMaxValue(160);
  line.SetYLabelsSuffix(" MB");
  const std::pair<const char*, const char*> legend[] = {{"Average:", "72.40 MB"}, {"Minimum:", "12.00 MB"},
                                                        {"Maximum:", "148.00 MB"}, {"From:", "09:00"},
                                                        {"Date:", "2024-04-29"},  {"To:", "09:00"},
                                                        {"Date:", "2024-05-06"}};
  for (const auto& [name, value] : legend) ASSERT_EQ(line.AddLegendField(name, value), 1);
  const double values[] = {12, 48, 95, 60, 148, 80, 64, 72};
  for (double v : values) ASSERT_EQ(line.AddValue(v, "2024-05-06 09:00"), 1);
  ASSERT_EQ(line.Close(), 1);
  EXPECT_EQ(doc.GetCurrentPage(), 1u);  // all of it on one page

  const std::string pdf = tree.Path("example.pdf");
  ASSERT_EQ(doc.Save(pdf.c_str()), 1);
  EXPECT_EQ(PdfPages(pdf), 1);
  if (const char* target = std::getenv("CORVANTILE_PDF_EXAMPLE")) {
    EXPECT_EQ(doc.Save(target), 1);
  }
}

}  // namespace
