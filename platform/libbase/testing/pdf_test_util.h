// Test helpers that read PDF files back with poppler's pdftotext: the text of table cells in
// the order they were drawn, the words of a page with their boxes, and whether any text of
// the file was shortened with an ellipsis.
#pragma once

#include <gtest/gtest.h>
#include <zlib.h>

#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "libbase/testing/fs_test_util.h"
#include "libbase/testing/process_test_util.h"

namespace drx_test {

// pdftotext -raw output (drawing order: the lines of a wrapped cell follow each other) with
// the line ends joined: directly after "/" or "-" (where a path or a word wraps), by one
// blank elsewhere. A cell's text is then found exactly as it was written, blanks included;
// a blank the drawing added (a glyph set apart from its neighbour) shows as a mismatch.
// page 0: every page.
inline std::string PdfCellText(const std::string& pdf, int page = 0) {
  const std::string pages = page > 0 ? " -f " + std::to_string(page) + " -l " + std::to_string(page) : "";
  std::istringstream lines(CommandOutput("pdftotext -raw" + pages + " '" + pdf + "' -"));
  std::string joined;
  for (std::string line; std::getline(lines, line);) {
    while (!line.empty() && (line.back() == ' ' || line.back() == '\f')) line.pop_back();
    if (!joined.empty() && joined.back() != '/' && joined.back() != '-') joined += ' ';
    joined += line;
  }
  return joined;
}

// Checks that `text` (from PdfCellText) holds each of `cells` exactly.
inline ::testing::AssertionResult HasCells(const std::string& text, const std::vector<std::string>& cells) {
  for (const std::string& cell : cells) {
    if (text.find(cell) == std::string::npos) {
      return ::testing::AssertionFailure() << "cell not found whole: \"" << cell << "\"\nin: " << text;
    }
  }
  return ::testing::AssertionSuccess();
}

// A word of a page with its box, as pdftotext -bbox gives it.
struct PdfWord {
  double x_min, y_min, x_max;
  std::string text;
};

inline std::vector<PdfWord> PdfPageWords(const std::string& pdf, int page) {
  std::vector<PdfWord> words;
  const std::string range = " -f " + std::to_string(page) + " -l " + std::to_string(page);
  std::istringstream lines(CommandOutput("pdftotext -bbox" + range + " '" + pdf + "' -"));
  for (std::string line; std::getline(lines, line);) {
    PdfWord w;
    char text[4096];
    if (std::sscanf(line.c_str(), " <word xMin=\"%lf\" yMin=\"%lf\" xMax=\"%lf\" yMax=\"%*f\">%4095[^<]", &w.x_min,
                    &w.y_min, &w.x_max, text) == 4) {
      w.text = text;
      words.push_back(w);
    }
  }
  return words;
}

// Checks that every occurrence of `cell` on the page is set on one line: its words follow
// each other on one baseline. Fails when the cell is not on the page at all.
inline ::testing::AssertionResult OnOneLine(const std::vector<PdfWord>& words, const std::string& cell) {
  std::vector<std::string> parts;
  std::istringstream split(cell);
  for (std::string part; split >> part;) parts.push_back(part);
  int found = 0;
  for (size_t i = 0; i + parts.size() <= words.size(); ++i) {
    if (words[i].text != parts[0]) continue;
    size_t n = 1;
    while (n < parts.size() && words[i + n].text == parts[n] && std::abs(words[i + n].y_min - words[i].y_min) < 0.5) ++n;
    if (n == parts.size()) {
      ++found;
    } else if (words[i + n].text == parts[n]) {
      return ::testing::AssertionFailure() << "\"" << cell << "\" is wrapped before \"" << parts[n] << "\"";
    }
  }
  if (found == 0) return ::testing::AssertionFailure() << "\"" << cell << "\" is not on the page as whole words";
  return ::testing::AssertionSuccess();
}

// The file's compressed streams (page contents, fonts' ToUnicode tables), inflated.
inline std::string PdfStreams(const std::string& pdf) {
  const std::string data = ReadAll(pdf);
  std::string out;
  for (size_t at = data.find("stream"); at != std::string::npos; at = data.find("stream", at + 1)) {
    size_t start = at + 6;
    if (data.compare(start, 2, "\r\n") == 0) {
      start += 2;
    } else if (start < data.size() && data[start] == '\n') {
      start += 1;
    } else {
      continue;  // "endstream", or the word elsewhere
    }
    z_stream z = {};
    if (inflateInit(&z) != Z_OK) continue;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data() + start));
    z.avail_in = static_cast<uInt>(data.size() - start);
    char buffer[16384];
    int status = Z_OK;
    while (status == Z_OK) {
      z.next_out = reinterpret_cast<Bytef*>(buffer);
      z.avail_out = sizeof buffer;
      status = inflate(&z, Z_NO_FLUSH);
      out.append(buffer, sizeof buffer - z.avail_out);
    }
    inflateEnd(&z);
  }
  return out;
}

// Whether some text was shortened: the ellipsis that stands for the cut text has a glyph in
// one of the file's fonts (its ToUnicode table maps the glyph to U+2026).
inline bool PdfHasEllipsis(const std::string& pdf) { return PdfStreams(pdf).find("<2026>") != std::string::npos; }

}  // namespace drx_test
