// The error notification bodies: which parts each flag adds in text and HTML, the error
// heading's count, the alternating error rows, the directory row only with a pair, and
// every outside text escaped (HTML) or made printable (text).

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "libbase/drx_stringlist.h"
#include "libbase/testing/report_capture.h"
#include "libcore/notify/syncsummary.h"
#include "libcore/notify/tests/notify_fixture.h"
#include "libkrl/krl_logoptions.h"

namespace syncsummary_test {

// Builds notification bodies and searches them for what must and must not appear. RefusedRun
// supplies an engine with one error plus the requested extra ones, Build turns it into a body for
// a format (0 HTML, 1 text) and a flag set, and Lines copies the resulting list into a vector.
// Tests that look at single rows use the vector directly, while those that search for a phrase go
// through Joined first. The fixture's configuration and user are shared by the summaries built
// within a test.
std::vector<std::string> Lines(DRX_StringList* list) {
  std::vector<std::string> lines;
  for (auto* item = list->GetHead(); item != nullptr; item = item->GetNext()) lines.push_back(item->GetData());
  return lines;
}

// The last line gets its newline too, so a search part that ends in "\n" can pin the end of a line
// wherever that line stands in the body.
std::string Joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class SyncSummaryBody : public NotifyFixture {
 protected:
  // The list is local, so its texts are copied out by Lines before it goes away. The lines are
  // returned after a refused build as well, which lets a test check that nothing was written.
  std::vector<std::string> Build(DRX_SyncManager* engine, u32 format, u32 flags, int expectOk = 1) {
    DRX_EmailOptions options(3, 3, format);
    options.SetFlags(flags);
    DRX_StringList body;
    DRX_SyncSummary summary(&config_, user_.get());
    EXPECT_EQ(summary.BuildEmailNotification(engine, &options, &body), expectOk);
    return Lines(&body);
  }
};

TEST_F(SyncSummaryBody, FlagsChooseTheParts) {
  struct Case {
    u32 format, flags;
    bool withPair;
    // Comes on top of the one error the run already has: 0 gives the heading "1 - ... Error", 2
    // gives "3 - ... Errors".
    int extraErrors;
    std::vector<std::string> present, absent;
  };
  // The singular heading is pinned from both sides: its line must end right after "Error", and
  // "Errors" at a line end must be absent.
  const Case cases[] = {
      // Flags 0: the generator line alone / header, caption and footer alone.
      {1, 0, true, 0, {"GENERATOR: Corvantile"}, {"Sync Command:", "File Synchronization"}},
      {0, 0, true, 0, {"<div class='caption'>", "</html>"}, {"table class='summary'", "table class='log'"}},
      // The summary, with the directory rows only when the command has a pair.
      {1, 1, true, 0, {"Sync Command:        ", "Source Dir:          ", "Dest Dir:", "Sync Errors:         1"},
       {"File Synchronization Error"}},
      {0, 1, false, 0, {"table class='summary'", "<td class='fname'>Sync Errors:</td><td class='fvalue'>1</td>"},
       {"Source Dir:", "Destination Dir:"}},
      // The error list and its heading: one error, then three.
      {1, 2, true, 0, {"\n1 - File Synchronization Error\n"}, {"Sync Command:", "Errors\n"}},
      {0, 2, false, 2, {"<div class='caption'>3 - File Synchronization Errors</div>", "<th>Description</th>"},
       {"table class='summary'"}},
  };
  for (const Case& c : cases) {
    // The engine is made anew for each case because the pair and the error count differ between
    // them.
    auto engine = RefusedRun("Docs", c.withPair, c.extraErrors);
    const std::vector<std::string> lines = Build(engine.get(), c.format, c.flags);
    const std::string body = Joined(lines);
    const std::string label = "format " + std::to_string(c.format) + " flags " + std::to_string(c.flags);
    // Searching for parts cannot show that nothing else was added, so the generator-only body is
    // also checked by its line count.
    if (c.format == 1 && c.flags == 0) {
      EXPECT_EQ(lines.size(), 1u) << label;
    }
    for (const std::string& part : c.present) EXPECT_TRUE(Has(body, part)) << label << ": " << part << "\n" << body;
    for (const std::string& part : c.absent) EXPECT_FALSE(Has(body, part)) << label << ": " << part << "\n" << body;
  }
}

TEST_F(SyncSummaryBody, ErrorRowsAlternateAndListEveryOperation) {
  // One error plus two extras gives three rows. The extras count from 0, so the last row holds
  // "Extra error 1".
  auto engine = RefusedRun("Docs", false, 2);
  std::vector<std::string> rows;
  for (const std::string& line : Build(engine.get(), 0, DRX_EMAIL_FLAG_ERRORS)) {
    // The "c1" data cell tells error rows from the heading row, which also starts with "<tr". An
    // rfind from position 0 can match only at the start, so it serves as a prefix test.
    if (line.rfind("<tr", 0) == 0 && Has(line, "<td class='c1'>")) rows.push_back(line);
  }
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].rfind("<tr class='er'>", 0), 0u) << rows[0];
  // The cell follows "<tr>" directly, which shows that the middle row carries no class at all.
  EXPECT_EQ(rows[1].rfind("<tr><td", 0), 0u) << rows[1];
  EXPECT_EQ(rows[2].rfind("<tr class='er'>", 0), 0u) << rows[2];
  EXPECT_TRUE(Has(rows[2], "<td>Extra error 1</td><td>extra&#10;&lt;file&gt;</td>")) << rows[2];
}

TEST_F(SyncSummaryBody, OutsideTextsAreEscapedInHtmlAndPrintableInText) {
  const std::string hostile = "<script>alert('x')</script> & \"co\"";  // a listed name has "_" for "/"
  auto engine = RefusedRun(hostile, true, 1);
  const std::string html = Joined(Build(engine.get(), 0, DRX_EMAIL_FLAG_SUMMARY | DRX_EMAIL_FLAG_ERRORS));
  // Each of the three raw tags comes in by another way: the command's name, the first error and
  // the extra error.
  EXPECT_FALSE(Has(html, "<script>")) << html;
  EXPECT_FALSE(Has(html, "<src>")) << html;
  EXPECT_FALSE(Has(html, "<file>")) << html;
  // The closing tag is expected as "&lt;_script&gt;" because its slash was already replaced in the
  // name, before any escaping.
  EXPECT_TRUE(Has(html, "<title>&lt;script&gt;alert(&apos;x&apos;)&lt;_script&gt; &amp; &quot;co&quot; - ")) << html;
  EXPECT_TRUE(Has(html, "missing &lt;src&gt;")) << html;

  const std::string text = Joined(Build(engine.get(), 1, DRX_EMAIL_FLAG_ERRORS));
  // Angle brackets stay as they are in text; the line break inside the description becomes "?", so
  // one error cannot spill over into a second line.
  EXPECT_TRUE(Has(text, " Extra error 0") && Has(text, " extra?<file>\n")) << text;
}

TEST_F(SyncSummaryBody, OtherFormatsAreRefused) {
  auto engine = RefusedRun("Docs", true);
  // The capture has to exist before Build runs, or the report would be missed.
  DRX_ReportCapture reports;
  // Flags 3 ask for both the summary and the errors, so an empty body can only come from the
  // refused format.
  EXPECT_TRUE(Build(engine.get(), DRX_REPORT_FORMAT_PDF, 3, 0).empty());
  EXPECT_TRUE(reports.Has(DRX_LEVEL_ERROR, "DRX_SyncSummary::BuildEmailNotification: invalid format - 6"));
}

}  // namespace syncsummary_test
