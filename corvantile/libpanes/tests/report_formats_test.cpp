// The report formats of the Save menus: the table, the menu built from it, the proposed file
// name and the chooser's answer.
#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>

#include <cstdlib>
#include <string>
#include <vector>

#include "libkrlui/testing/gui_test_util.h"
#include "libpanes/drx_reportformats.h"

namespace {

TEST(ReportFormats, TableRowsAndUnknownCodes) {
  struct Case {
    u32 format;
    const char* caption;
    const char* filter;
    const char* extension;
  };
  for (const Case& c : {Case{0, "Save HTML Report", "HTML Files (*.html)", "html"},
                        Case{1, "Save Text Report", "Text Files (*.txt)", "txt"},
                        Case{2, "Save CSV Report", "CSV Files (*.csv)", "csv"},
                        Case{5, "Save XML Report", "XML Files (*.xml)", "xml"},
                        Case{6, "Save PDF Report", "PDF Files (*.pdf)", "pdf"},
                        Case{9, "Save Excel Report", "XLSX Files (*.xlsx)", "xlsx"},
                        Case{14, "Save JSON Report", "JSON Files (*.json)", "json"}}) {
    // The row is asserted non-null before its fields are read, because a fatal failure ends the
    // test here instead of dereferencing null.
    const DRX_ReportFormat* row = DRX_FindReportFormat(c.format);
    ASSERT_NE(row, nullptr) << c.format;
    EXPECT_STREQ(row->caption, c.caption);
    EXPECT_STREQ(row->filter, c.filter);
    EXPECT_STREQ(row->extension, c.extension);
  }
  // These codes lie in the gaps between the rows (3 and 4, 7 and 8, 10) and past the end (15), so
  // a lookup that took the nearest row or used the code as an index would fail here.
  for (u32 unknown : {3u, 4u, 7u, 8u, 10u, 15u}) EXPECT_EQ(DRX_FindReportFormat(unknown), nullptr) << unknown;
}

TEST(ReportFormats, MenuKeepsTheCallersOrderAndTellsTheCode) {
  QMenu menu;
  std::vector<u32> chosen;
  // Code 99 has no row and must add no entry: six codes go in and five entries come out, in the
  // order given here, not sorted by code.
  DRX_AddReportMenuEntries(&menu, {6, 0, 1, 99, 14, 2}, [&chosen](u32 format) { chosen.push_back(format); });
  std::vector<std::string> texts;
  for (QAction* action : menu.actions()) {
    texts.push_back(action->text().toStdString());
    // The callback has run by the time trigger returns, so chosen fills in step with texts and
    // both lists can be compared position by position.
    action->trigger();
  }
  EXPECT_EQ(texts, (std::vector<std::string>{"PDF Report ...", "HTML Report ...", "Text Report ...",
                                             "JSON Report ...", "CSV Report ..."}));
  EXPECT_EQ(chosen, (std::vector<u32>{6, 0, 1, 14, 2}));
}

TEST(ReportFormats, ProposedPathAndChosenPath) {
  const char* home = std::getenv("HOME");
  // HOME is copied before setenv, which may invalidate the text getenv returned; afterwards home
  // serves as a null test alone.
  const std::string saved = home != nullptr ? home : "";
  ASSERT_EQ(setenv("HOME", "/home/tester", 1), 0);
  const std::string proposed = DRX_ProposedReportPath("Corvantile Sync Preview Report", "txt");
  // "/home/tester/Corvantile Sync Preview Report YYYY-MM-DD HHMMSS.txt"
  const std::string head = "/home/tester/Corvantile Sync Preview Report ";
  EXPECT_EQ(proposed.rfind(head, 0), 0u) << proposed;
  // The clock decides the digits, so the length is compared: 17 characters of date and time plus 4
  // of ".txt".
  EXPECT_EQ(proposed.size(), head.size() + std::string("2026-12-15 203000.txt").size()) << proposed;
  EXPECT_EQ(proposed.substr(proposed.size() - 4), ".txt");

  drx_test::RecordingUiServices ui;
  // The doubled slash and the "." segment must be gone from the path handed back.
  ui.fileNames.push_back("/tmp//reports/./preview.txt");
  std::string path;
  EXPECT_EQ(DRX_AskReportPath(nullptr, *DRX_FindReportFormat(1), "Corvantile Sync Preview Report", &path), 1);
  EXPECT_EQ(path, "/tmp/reports/preview.txt");
  ASSERT_EQ(ui.Calls("SaveFile").size(), 1u);
  EXPECT_EQ(ui.Calls("SaveFile")[0].title, "Save Text Report");
  EXPECT_EQ(ui.Calls("SaveFile")[0].text.rfind(head, 0), 0u);
  // Cancelled: nothing chosen.
  EXPECT_EQ(DRX_AskReportPath(nullptr, *DRX_FindReportFormat(1), "x", &path), 0);
  if (home != nullptr) setenv("HOME", saved.c_str(), 1);
}

}  // namespace
