// Tests of the preview exporter: every format written from one list that holds every action
// type and hostile names, read back by a real reader of the format; the target file replaced
// only by a complete report; a stop in the middle of a long list; refused starts.

#include "libcore/preview/exporter.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <pugixml.hpp>

#include <algorithm>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "libbase/drx_configobj.h"
#include "libbase/drx_text.h"
#include "libbase/testing/fs_test_util.h"
#include "libbase/testing/pdf_test_util.h"
#include "libbase/testing/report_capture.h"
#include "libcore/config/syncconfiguser.h"
#include "libcore/preview/syncactionlist.h"
#include "libkrl/krl_config.h"

namespace {

using drx_test::ReadAll;
using drx_test::TempTree;
using drx_test::TemporariesIn;

// fontconfig and glib, which the PDF writer reaches through pango, are not built with
// ThreadSanitizer and run threads of their own; the sanitizer reports races inside them that
// it cannot see the locks of. The ThreadSanitizer pass leaves the PDF format out (the
// exporter's threads are the same for every format); the other passes run it.
#if defined(__SANITIZE_THREAD__)
constexpr bool kSkipPdf = true;
#else
constexpr bool kSkipPdf = false;
#endif

// Stands for a side that has no directory. DirId gives it for a null path, while an empty path
// gives kMissingDir, so the two cases stay apart in the test data.
constexpr u32 NONE = DRX_INVALID_ID;
constexpr u32 kMissingDir = 4242;  // an id the path table does not hold

// Holds the five characters that markup has to escape (< > & ' "). CheckHtml expects them as
// entities, while CheckJson and CheckXml expect the parser to give back this exact name.
const char kHostile[] = "<b>&'\"hostile\".txt";
// The comma and the quotes force a CSV writer to quote the cell and to double the inner quotes.
const char kCommaQuote[] = "back, \"quoted\".txt";
// JSON and XML must return the tab and the newline unchanged. Text, CSV and XLSX show each as "?",
// because a raw newline would split one action over two lines.
const char kControls[] = "ctl\tname\n.txt";

// One action of the test list. A null name marks a directory action and a null path an absent
// side. `exists` tells whether the file to be written is already there, so it turns a copy into an
// update: type 1 with 0 is reported as "Copy File", with 1 as "Update File". For type 2 that file
// is the one on the source side.
struct ActionSpec {
  i32 type;
  const char* name;
  const char* src;
  const char* dst;
  i32 exists;
};

// Every action type, in the order the reports show them.
const ActionSpec kActions[] = {
    {1, "new.txt", "/src", "/dst", 0},
    {1, kHostile, "/src", "/dst", 1},
    {2, kCommaQuote, "/src", "/dst", 0},
    {2, kControls, "/src", "/dst", 1},
    {3, nullptr, "/src/sub", "/dst/sub", 0},
    {4, nullptr, "/src/sub", "/dst/sub", 0},
    {5, "gone-src.txt", "/src", "/dst", 0},
    {6, "orphan.txt", nullptr, "", 0},  // "" stands for kMissingDir
    {7, nullptr, "/src/sub", nullptr, 0},
    {8, nullptr, nullptr, "/dst/sub", 0},
    {-1, nullptr, nullptr, nullptr, 0},
};
// The value is 11. The captions expected in CheckHtml, CheckCsv and CheckPdf carry that number as
// literal text, and several checks address rows by index, so a new row in kActions needs changes
// there too.
constexpr u32 kCount = sizeof kActions / sizeof kActions[0];

// Runs parallel to kActions by index and serves both the JSON and the XML check. The null at the
// end belongs to type -1, which gets a record without an action name.
const char* const kJsonActions[kCount] = {
    "copy_new_file_to_destination", "update_destination_file", "copy_new_file_to_source", "update_source_file",
    "create_source_directory",      "create_destination_directory", "delete_source_file", "delete_file",
    "delete_source_directory",      "delete_destination_directory", nullptr};

// The lookup has to happen before the record is filled, since an action stores directory ids and
// not paths. A path that is neither null nor empty is entered in the list's own table, so the id
// means something only together with that list.
u32 DirId(DRX_SyncActionList& list, const char* path) {
  if (path == nullptr) return NONE;
  if (*path == '\0') return kMissingDir;
  return list.AddDirPath(path);
}

// It returns void because the ASSERT macros need that. A failed assertion leaves only this helper,
// and the calling test goes on unless it checks for the failure.
void AddAction(DRX_SyncActionList& list, const ActionSpec& spec, u32 id) {
  tagDRX_SYNC_ACTION* action = list.GetMemPool()->AllocAction();
  ASSERT_NE(action, nullptr);
  action->id = id;
  action->type = spec.type;
  action->selected = 1;
  action->srcDirId = DirId(list, spec.src);
  action->dstDirId = DirId(list, spec.dst);
  action->dstExists = spec.exists;
  // The id is worked into the sizes so that a report shows which row and side a number came from:
  // row 1 has a destination size of 2001, row 6 a source size of 1006. CheckJson relies on both.
  action->srcSize = 1000 + id;
  action->dstSize = 2000 + id;
  // Fixed times keep the reports independent of the clock, with the source later than the
  // destination.
  action->srcTime = 133000000000000000ull;
  action->dstTime = 132000000000000000ull;
  if (spec.name != nullptr) {
    action->name = list.GetMemPool()->AllocName(spec.name, static_cast<u32>(std::strlen(spec.name)));
  }
  // The append comes last, when the record is filled, because other code may read a record as soon
  // as it is in the list.
  ASSERT_EQ(list.AppendAction(action), 1);
}

// Returns what the shell command printed on standard output. The exit status is not passed on, so
// a command that fails shows up as empty or short text, which the callers' searches or JSON parse
// then reject.
std::string Run(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[4096];
  size_t n = 0;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  pclose(pipe);
  return out;
}

// getline drops the newline, and a final newline adds no empty line: "a\nb\n" gives two entries.
// CheckText depends on this when it counts back from the end to find the actions.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A CSV reader as a spreadsheet reads it with "skip initial space": fields separated by
// ",", one blank after the comma skipped, a quoted field with doubled quotes inside.
std::vector<std::string> CsvFields(const std::string& line) {
  std::vector<std::string> fields;
  size_t i = 0;
  while (true) {
    // The blank is skipped only after a comma, so a blank at the very start of the line stays part
    // of the first field.
    if (!fields.empty() && i < line.size() && line[i] == ' ') ++i;
    std::string field;
    if (i < line.size() && line[i] == '"') {
      for (++i; i < line.size(); ++i) {
        // Two quotes in a row stand for one. The cell "back, ""quoted"".txt" is read as back,
        // "quoted".txt, and its comma does not end the field because this loop runs up to the
        // closing quote.
        if (line[i] == '"' && i + 1 < line.size() && line[i + 1] == '"') {
          field += '"';
          ++i;
        } else if (line[i] == '"') {
          ++i;
          break;
        } else {
          field += line[i];
        }
      }
    }
    while (i < line.size() && line[i] != ',') field += line[i++];
    fields.push_back(field);
    // The check comes after the push, so an empty line gives one empty field and "a," gives two,
    // the second one empty.
    if (i >= line.size()) return fields;
    ++i;
  }
}

// Shared ground of the exporter tests: a configuration, a summary with awkward values and a list
// with one action per row of kActions. Export runs a format on it and leaves the status text and
// progress in members for the test to read.
class SyncExporterTest : public ::testing::Test {
 protected:
  SyncExporterTest() : user_(&config_, nullptr), summary_("Summary") {
    // This option puts the byte-order mark in front of the text, CSV and JSON reports. Tests that
    // parse those files therefore drop three bytes first.
    user_.GetAdvancedOptions()->AddField("Add UTF-8 Header to Text and CSV Reports", 1);
    summary_.AddField("Sync Command", "Nightly <copy> & \"more\"");
    // The comma is in the field name, so a CSV writer has to quote names as well as values.
    summary_.AddField("Pairs, Count", "1");
    u32 id = 0;
    // Ids run from 0 in table order, so an id equals the index in kActions and kJsonActions.
    for (const ActionSpec& spec : kActions) AddAction(list_, spec, id++);
  }

  // Runs one export to the end; the exporter's final status.
  u32 Export(u32 format, const std::string& file, DRX_SyncActionList* list = nullptr) {
    // A new exporter is needed for each export, since one that has already run refuses a second
    // start. StartExport returns 1 even for an unknown format; that error appears only in the
    // final status.
    DRX_SyncExporter exporter(&config_, &user_);
    EXPECT_EQ(exporter.StartExport(nullptr, &summary_, list != nullptr ? list : &list_, format, file.c_str(),
                                   "Preview <of> Nightly"),
              1);
    // The status, the text and the progress are final only after the wait. They are copied into
    // members because the exporter is gone when this function returns.
    EXPECT_EQ(exporter.Wait(120000), 1u);
    status_ = exporter.GetStatusString();
    progress_ = exporter.GetProgress();
    return exporter.GetProcessStatus();
  }

  // The order of the members matters: user_ is built with a pointer to config_, so config_ must be
  // declared first. It is then also destroyed after user_.
  KRL_Config config_;
  DRX_SyncConfigUser user_;
  DRX_ConfigObj summary_;
  DRX_SyncActionList list_;
  TempTree tree_;
  std::string status_;
  u32 progress_ = 0;
};

// ---- each format, read back ----

void CheckHtml(const std::string& text) {
  EXPECT_NE(text.find("&lt;b&gt;&amp;&apos;&quot;hostile&quot;.txt"), std::string::npos);
  // The search above finds an escaped copy; this one makes sure that no raw copy stands elsewhere
  // in the page.
  EXPECT_EQ(text.find("<b>&"), std::string::npos);
  EXPECT_NE(text.find("<div class='caption'>Preview &lt;of&gt; Nightly</div>"), std::string::npos);
  EXPECT_NE(text.find("<td>Nightly &lt;copy&gt; &amp; &quot;more&quot;</td>"), std::string::npos);
  EXPECT_NE(text.find("<div class='caption'>11 - File Synchronization Actions</div>"), std::string::npos);
  // A deletion fills only the column of its own side and leaves the arrow cell empty. The next
  // check is the mirror case, where the unknown directory id adds nothing before "/orphan.txt".
  EXPECT_NE(text.find("<td>Delete File</td><td>/src/gone-src.txt</td><td></td><td></td>"), std::string::npos);
  EXPECT_NE(text.find("<td>Delete File</td><td></td><td></td><td>/orphan.txt</td>"), std::string::npos);
  EXPECT_NE(text.find("<td>Create Dir</td><td>/src/sub</td><td>--&#060;</td><td>/dst/sub</td>"), std::string::npos);
  EXPECT_NE(text.find("<tr class='er'></tr>"), std::string::npos);  // the unknown type: an empty row
  // The closing tags come last, so finding them shows that the writer reached the end of the page.
  EXPECT_NE(text.find("</table>\n</body>\n</html>\n"), std::string::npos);
}

void CheckText(const std::string& text) {
  const std::vector<std::string> lines = Lines(text);
  // Ten lines for eleven actions, as the unknown type writes none. The labels are padded to 17
  // characters, the same width as the summary names checked below.
  const std::vector<std::string> expected = {
      "Copy File:       /src/new.txt --> /dst/new.txt",
      "Update File:     /src/<b>&'\"hostile\".txt --> /dst/<b>&'\"hostile\".txt",
      "Copy File:       /src/back, \"quoted\".txt <-- /dst/back, \"quoted\".txt",
      "Update File:     /src/ctl?name?.txt <-- /dst/ctl?name?.txt",
      "Create Dir:      /src/sub",
      "Create Dir:      /dst/sub",
      "Delete File:     /src/gone-src.txt",
      "Delete File:     /orphan.txt",
      "Delete Dir:      /src/sub",
      "Delete Dir:      /dst/sub",
  };
  // The assertion protects the iterator arithmetic on the next line, which would otherwise step
  // before the start of a short report.
  ASSERT_GE(lines.size(), expected.size());
  EXPECT_EQ(std::vector<std::string>(lines.end() - expected.size(), lines.end()), expected);
  EXPECT_EQ(lines[2], "Preview <of> Nightly");
  EXPECT_EQ(lines[6], "Sync Command     Nightly <copy> & \"more\"");
}

void CheckCsv(const std::string& text) {
  const std::vector<std::string> lines = Lines(text);
  const auto caption = std::find(lines.begin(), lines.end(), "11 - File Synchronization Actions");
  ASSERT_NE(caption, lines.end());
  EXPECT_EQ(CsvFields(lines[6]), (std::vector<std::string>{"Sync Command", "Nightly <copy> & \"more\""}));
  EXPECT_EQ(CsvFields(lines[7]), (std::vector<std::string>{"Pairs, Count", "1"}));
  std::vector<std::vector<std::string>> rows;
  // Skips the caption and the one line that follows it, so rows[i] matches kActions[i].
  for (auto it = caption + 2; it != lines.end(); ++it) rows.push_back(CsvFields(*it));
  ASSERT_EQ(rows.size(), kCount - 1);  // the unknown type has no line
  // Types 1 and 2 have four cells (action, source, arrow, destination), the others two (action,
  // path). Type -1 would also pass the "<= 2" test, but the loop ends at row 9 and does not reach
  // it.
  for (u32 i = 0; i < rows.size(); ++i) EXPECT_EQ(rows[i].size(), kActions[i].type <= 2 ? 4u : 2u) << i;
  EXPECT_EQ(rows[2], (std::vector<std::string>{"Copy File", "/src/back, \"quoted\".txt", "<--",
                                               "/dst/back, \"quoted\".txt"}));
  EXPECT_EQ(rows[7], (std::vector<std::string>{"Delete File", "/orphan.txt"}));
}

void CheckJson(const std::string& text) {
  const nlohmann::json doc = nlohmann::json::parse(text);  // throws on a malformed document
  EXPECT_EQ(doc["summary"]["title"], "Preview <of> Nightly");
  EXPECT_EQ(doc["summary"]["Pairs, Count"], "1");
  const nlohmann::json& actions = doc["actions"];
  ASSERT_EQ(actions.size(), kCount);
  for (u32 i = 0; i < kCount; ++i) {
    // The unknown type still takes a place in the array, which keeps the indexes in step with
    // kActions.
    if (kJsonActions[i] == nullptr) {
      EXPECT_TRUE(actions[i].empty());
    } else {
      EXPECT_EQ(actions[i]["action"], kJsonActions[i]) << i;
    }
  }
  EXPECT_EQ(actions[1]["source_file"], std::string("/src/") + kHostile);
  EXPECT_EQ(actions[3]["destination_file"], std::string("/dst/") + kControls);
  // Only the sides that exist carry a date and a size.
  EXPECT_FALSE(actions[0].contains("destination_file_size"));
  EXPECT_EQ(actions[1]["destination_file_size"], "2001 Bytes");
  // Row 2 copies to the source side, where no file exists yet, so the size missing here is the
  // source's. In row 0 it is the destination's.
  EXPECT_FALSE(actions[2].contains("source_file_size"));
  EXPECT_EQ(actions[6]["file_size"], "1006 Bytes");
  EXPECT_EQ(actions[7]["file_name"], "/orphan.txt");
  EXPECT_EQ(actions[8]["directory"], "/src/sub");
}

void CheckXml(const std::string& text) {
  pugi::xml_document doc;
  ASSERT_TRUE(doc.load_string(text.c_str())) << text;
  const pugi::xml_node preview = doc.child("preview");
  // pugixml answers a missing node or attribute with an empty one, so a wrong structure fails the
  // comparison and does not crash the chain of calls.
  EXPECT_STREQ(preview.attribute("title").value(), "Preview <of> Nightly");
  EXPECT_STREQ(preview.child("summary").find_child_by_attribute("field", "name", "Sync Command")
                   .attribute("value").value(),
               "Nightly <copy> & \"more\"");
  std::vector<pugi::xml_node> actions;
  for (pugi::xml_node a : preview.child("actions").children("action")) actions.push_back(a);
  ASSERT_EQ(actions.size(), kCount);
  for (u32 i = 0; i < kCount; ++i) {
    EXPECT_STREQ(actions[i].attribute("action").value(), kJsonActions[i] ? kJsonActions[i] : "") << i;
  }
  EXPECT_STREQ(actions[1].attribute("destination_file").value(), (std::string("/dst/") + kHostile).c_str());
  // By default pugixml turns raw tabs and newlines in attribute values into blanks. The name comes
  // back whole only if the writer stored them as character references.
  EXPECT_STREQ(actions[3].attribute("source_file").value(), (std::string("/src/") + kControls).c_str());
}

void CheckPdf(const std::string& file) {
  // The PDF is read from its path by pdftotext, and "-" sends the text to standard output. Only
  // the presence of the parts is checked, not their order or columns.
  const std::string text = Run("pdftotext -layout '" + file + "' -");
  for (const char* part : {"Preview <of> Nightly", "Property", "11 - File Synchronization Actions", "Delete Dir",
                           "Create Dir", "/src/gone-src.txt", "Update File", "<--"}) {
    EXPECT_NE(text.find(part), std::string::npos) << part << "\n" << text;
  }
}

void CheckXlsx(const std::string& file) {
  const std::string script =
      "import json, openpyxl, sys\n"
      "wb = openpyxl.load_workbook(sys.argv[1])\n"
      "ws = wb.worksheets[0]\n"
      "print(json.dumps({'names': wb.sheetnames, 'rows': [[c for c in r if c is not None] "
      "for r in ws.iter_rows(values_only=True)]}))\n";
  // The stream is a temporary, so the script is flushed and closed at the end of this statement,
  // before python opens it.
  std::ofstream(file + ".py") << script;
  const std::string out = Run("/usr/bin/python3 '" + file + ".py' '" + file + "'");
  // If python or openpyxl is not available, the output is empty and the parse throws, which fails
  // the test.
  const nlohmann::json doc = nlohmann::json::parse(out);
  EXPECT_EQ(doc["names"], nlohmann::json::array({"Sync Preview"}));
  const nlohmann::json& rows = doc["rows"];
  // Keeps the unsigned subtractions below from wrapping on a short sheet.
  ASSERT_GE(rows.size(), kCount - 1);
  EXPECT_EQ(rows[2], nlohmann::json::array({"Preview <of> Nightly"}));
  // The sheet ends with the ten known actions, so the seventh row from the end is kActions[3], the
  // name with the controls. Empty cells were left out by the script.
  EXPECT_EQ(rows[rows.size() - 7],
            nlohmann::json::array({"Update File", "/src/ctl?name?.txt", "<--", "/dst/ctl?name?.txt"}));
  EXPECT_EQ(rows[rows.size() - 1], nlohmann::json::array({"Delete Dir", "/dst/sub"}));
}

TEST_F(SyncExporterTest, EachFormatWritesEveryActionTypeAndReadsBack) {
  struct Case {
    u32 format;
    const char* file;
    bool bom;
    std::function<void(const std::string& text, const std::string& path)> check;
  };
  const Case cases[] = {
      {DRX_REPORT_FORMAT_HTML, "p.html", false, [](auto& t, auto&) { CheckHtml(t); }},
      {DRX_REPORT_FORMAT_TEXT, "p.txt", true, [](auto& t, auto&) { CheckText(t); }},
      {DRX_REPORT_FORMAT_CSV, "p.csv", true, [](auto& t, auto&) { CheckCsv(t); }},
      {DRX_REPORT_FORMAT_JSON, "p.json", true, [](auto& t, auto&) { CheckJson(t); }},
      {DRX_REPORT_FORMAT_XML, "p.xml", false, [](auto& t, auto&) { CheckXml(t); }},
      {DRX_REPORT_FORMAT_PDF, "p.pdf", false, [](auto&, auto& p) { CheckPdf(p); }},
      {DRX_REPORT_FORMAT_XLSX, "p.xlsx", false, [](auto&, auto& p) { CheckXlsx(p); }},
  };
  for (const Case& c : cases) {
    if (kSkipPdf && c.format == DRX_REPORT_FORMAT_PDF) continue;
    SCOPED_TRACE(c.file);
    const std::string path = tree_.Path(c.file);
    ASSERT_EQ(Export(c.format, path), 1u);
    EXPECT_EQ(status_, "Operation Successfully Completed");
    EXPECT_EQ(progress_, 100u);
    std::string text = ReadAll(path);
    // rfind with position 0 looks only at the start of the text, so this compares "begins with the
    // mark" to what the format should do.
    EXPECT_EQ(text.rfind("\xEF\xBB\xBF", 0) == 0, c.bom);
    if (c.bom) text.erase(0, 3);
    c.check(text, path);
  }
  EXPECT_TRUE(TemporariesIn(tree_.Root()).empty());
}

// Names a local user made (a direction override, a C1 control, malformed bytes) and a command
// name and title that a spreadsheet would run: the text and CSV exports are valid UTF-8, show
// the controls as "?", and no CSV cell starts a formula.
TEST_F(SyncExporterTest, TextAndCsvHideControlsAndNeverStartAFormula) {
  DRX_ConfigObj summary("Summary");
  summary.AddField("Sync Command", "=cmd|' -C calc'!A0");
  DRX_SyncActionList list;
  AddAction(list, {1, "\xE2\x80\xAEtxt.exe\xC2\x85\xFF", "/src", "/dst", 0}, 0);
  // The three bytes of the direction override become one "?", the two bytes of the C1 control
  // another, and the malformed 0xFF becomes the UTF-8 replacement character.
  const std::string shown = "?txt.exe?\xEF\xBF\xBD";
  struct Case {
    u32 format;
    const char* file;
    const char* title;
    const char* command;
    std::string action;
  };
  // In CSV a leading apostrophe makes the spreadsheet take the cell as text, so "-2+3" becomes
  // "'-2+3". The plain text report has no cells and keeps the value as it is.
  const Case cases[] = {
      {DRX_REPORT_FORMAT_TEXT, "f.txt", "-2+3", "Sync Command     =cmd|' -C calc'!A0",
       "Copy File:       /src/" + shown + " --> /dst/" + shown},
      {DRX_REPORT_FORMAT_CSV, "f.csv", "'-2+3", "Sync Command, '=cmd|' -C calc'!A0",
       "Copy File, /src/" + shown + ", -->, /dst/" + shown},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string path = tree_.Path(c.file);
    DRX_SyncExporter exporter(&config_, &user_);
    ASSERT_EQ(exporter.StartExport(nullptr, &summary, &list, c.format, path.c_str(), "-2+3"), 1);
    ASSERT_EQ(exporter.Wait(120000), 1u);
    std::string text = ReadAll(path);
    // Checked with the byte-order mark still in place, which is itself valid UTF-8.
    EXPECT_EQ(DRX_IsValidUtf8(text), 1);
    text.erase(0, 3);  // the byte-order mark
    const std::vector<std::string> lines = Lines(text);
    ASSERT_GE(lines.size(), 7u) << text;
    EXPECT_EQ(lines[2], c.title);
    EXPECT_EQ(lines[6], c.command);
    EXPECT_EQ(lines.back(), c.action);
  }
}

// A preview of files deep in long directories: the PDF's action table wraps each path after
// a "/" and gives it back whole, so a printed preview shows where every file goes.
TEST_F(SyncExporterTest, PdfShowsLongPathsWhole) {
  if (kSkipPdf) GTEST_SKIP() << "PDF is left out under ThreadSanitizer (see kSkipPdf)";
  const std::string source = "/home/ann/Documents/accounting/quarterly-reports/2026/december/final-versions/scans";
  const std::string dest = "/mnt/backup/ann/Documents/accounting/quarterly-reports/2026/december/final-versions/scans";
  DRX_SyncActionList list;
  std::vector<std::string> cells = {"Copy File", "Update File", "Create Dir", "Delete File", "-->", "<--"};
  // The empty strings are placeholders that the loop replaces with the long paths before AddAction
  // sees them. A null destination stays null and means that the row has no destination cell.
  const ActionSpec specs[] = {
      {1, "invoice_2026_12_001_scanned_copy.pdf", "", "", 0},
      {2, "invoice_2026_12_002.pdf", "", "", 1},
      {4, nullptr, "", "", 0},
      {5, "invoice_2026_12_003.pdf", "", nullptr, 0},
  };
  u32 id = 0;
  for (ActionSpec spec : specs) {
    spec.src = source.c_str();
    spec.dst = spec.dst != nullptr ? dest.c_str() : nullptr;
    AddAction(list, spec, id++);
    const std::string name = spec.name != nullptr ? std::string("/") + spec.name : "";
    cells.push_back(source + name);
    if (spec.dst != nullptr) cells.push_back(dest + name);
  }
  // With this variable set, the PDF goes to the named directory and outlives the test, so it can
  // be looked at. That directory must exist, as the exporter does not create missing ones.
  const char* keep = std::getenv("CORVANTILE_KEEP_REPORTS");
  const std::string path = keep != nullptr ? std::string(keep) + "/preview.pdf" : tree_.Path("paths.pdf");
  ASSERT_EQ(Export(DRX_REPORT_FORMAT_PDF, path, &list), 1u);
  EXPECT_TRUE(drx_test::HasCells(drx_test::PdfCellText(path), cells));
  EXPECT_FALSE(drx_test::PdfHasEllipsis(path));
}

// ---- the target file ----

TEST_F(SyncExporterTest, TargetIsReplacedOnlyByACompleteReport) {
  const std::string target = tree_.File("keep.txt", "old report\n");

  DRX_ReportCapture reports;
  EXPECT_EQ(Export(99, target), 0u);  // a format without a writer
  EXPECT_EQ(status_, "Operation Failed");
  EXPECT_TRUE(reports.Has(DRX_LEVEL_ERROR, "DRX_SyncExporter: invalid report type - 99"));
  EXPECT_EQ(ReadAll(target), "old report\n");

  EXPECT_EQ(Export(DRX_REPORT_FORMAT_TEXT, tree_.Path("missing/dir/p.txt")), 0u);
  EXPECT_TRUE(reports.Contains("DRX_SyncExporterText::DoExport: Cannot create report file"));

  // A list without actions is still a complete report, so it succeeds with progress 100 and does
  // replace the old file.
  DRX_SyncActionList empty;
  ASSERT_EQ(Export(DRX_REPORT_FORMAT_JSON, target, &empty), 1u);
  EXPECT_EQ(progress_, 100u);
  const nlohmann::json doc = nlohmann::json::parse(ReadAll(target).substr(3));
  EXPECT_TRUE(doc["actions"].empty());
  EXPECT_TRUE(TemporariesIn(tree_.Root()).empty());
}

TEST_F(SyncExporterTest, OneExporterRunsOneExport) {
  DRX_SyncExporter exporter(&config_, &user_);
  // The status values these tests rely on are 10 before the start, 11 while running, 1 for
  // success, 0 for failure and 17 for canceled.
  EXPECT_EQ(exporter.GetProcessStatus(), 10u);
  ASSERT_EQ(exporter.StartExport(nullptr, nullptr, &list_, DRX_REPORT_FORMAT_CSV, tree_.Path("a.csv").c_str(),
                                 "T"),
            1);
  EXPECT_EQ(exporter.GetOperationName(), "Export");
  exporter.Wait(60000);
  DRX_ReportCapture reports;
  // The second start is refused although the first export has already ended. It leaves the first
  // result in place and creates no file.
  EXPECT_EQ(exporter.StartExport(nullptr, nullptr, &list_, DRX_REPORT_FORMAT_CSV, tree_.Path("b.csv").c_str(),
                                 "T"),
            0);
  EXPECT_TRUE(reports.Has(DRX_LEVEL_ERROR, "DRX_SyncExporter::StartExport: export manager is already running."));
  EXPECT_EQ(exporter.GetProcessStatus(), 1u);
  EXPECT_FALSE(drx_test::fs::exists(tree_.Path("b.csv")));
}

// ---- stop ----

class SyncExporterStopTest : public SyncExporterTest {
 protected:
  SyncExporterStopTest() {
    // The list must be long enough for the stop to arrive while actions are still being written. A
    // much shorter one could finish first and end with status 1.
    for (u32 i = 0; i < 300000; ++i) AddAction(long_, {1, "file.bin", "/src/a", "/dst/a", 1}, i);
  }

  // Starts an export of the long list, stops it once some actions are written.
  u32 StopMidway(u32 format, const std::string& file) {
    DRX_SyncExporter exporter(&config_, &user_);
    EXPECT_EQ(exporter.StartExport(nullptr, &summary_, &long_, format, file.c_str(), "Long"), 1);
    while (exporter.GetProgress() == 0 && exporter.GetProcessStatus() == 11) usleep(1000);
    // The loop above also ends when the status is no longer 11, so an export that fails early
    // cannot hang the test. The results are read directly after this call, which relies on StopAll
    // returning with the final status set.
    exporter.StopAll();
    status_ = exporter.GetStatusString();
    progress_ = exporter.GetProgress();
    return exporter.GetProcessStatus();
  }

  DRX_SyncActionList long_;
};

TEST_F(SyncExporterStopTest, StopKeepsAnOlderFileAndCancels) {
  const std::string target = tree_.File("old.json", "{\"complete\": true}\n");
  EXPECT_EQ(StopMidway(DRX_REPORT_FORMAT_JSON, target), 17u);
  EXPECT_EQ(status_, "Operation Canceled");
  EXPECT_LT(progress_, 100u);
  // The older complete report wins over the partial one, which is discarded together with its
  // temporary file.
  EXPECT_EQ(ReadAll(target), "{\"complete\": true}\n");
  EXPECT_TRUE(TemporariesIn(tree_.Root()).empty());
}

TEST_F(SyncExporterStopTest, StopWithoutOlderFileLeavesAWellFormedShorterReport) {
  const std::string target = tree_.Path("new.json");
  EXPECT_EQ(StopMidway(DRX_REPORT_FORMAT_JSON, target), 17u);
  // With no older file to protect, the partial report is kept. It parses only if the writer still
  // closes the array and the document after the stop.
  const nlohmann::json doc = nlohmann::json::parse(ReadAll(target).substr(3));
  EXPECT_GT(doc["actions"].size(), 0u);
  EXPECT_LT(doc["actions"].size(), 300000u);
  EXPECT_TRUE(TemporariesIn(tree_.Root()).empty());
}

}  // namespace
