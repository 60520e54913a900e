// The local information and configuration words run by the built program on its own data root:
// listing commands, showing and saving a command's history in every format, exporting the
// configuration and importing it on another machine (secrets to be entered again), and the
// refusals, which leave the user configuration file as it was.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <pugixml.hpp>
#include <string>
#include <vector>

#include "corvantile.h"
#include "libcore/history/tests/history_fixtures.h"
#include "libkrl/krl_config.h"
#include "libkrl/krl_logoptions.h"
#include "libkrl/krl_users.h"
#include "libkrl/testing/data_root.h"
#include "corvantile/testing/program_runner.h"
#include "user_configurations.h"

namespace {

namespace fs = std::filesystem;
using corvantile_test::AfterBanner;
using Result = corvantile_test::ProgramResult;

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

using corvantile_test::Configurations;
using corvantile_test::LoadConfigurations;

// A data root whose user configuration holds commands "Docs" (two runs of history) and "Idle"
// (none), and secrets: the mail and server passwords and the password of the account "admin".
class InfoWords : public ::testing::Test {
 protected:
  // The configuration is built in this process and saved, because the program sees only the file.
  // The file name and product type are kept in members since the loaded configuration is gone when
  // SetUp returns.
  void SetUp() override {
    std::unique_ptr<Configurations> c = LoadConfigurations();
    DRX_SyncConfigUser* user = c->user.get();
    for (const char* name : {"Docs", "Idle"}) {
      DRX_SyncCommand command(user);
      ASSERT_EQ(command.SetName(name), 1);
      ASSERT_EQ(command.AddSyncPair((dir_ / "src").c_str(), (dir_ / "dst").c_str(), 0, nullptr), 1);
      u32 id = 0;
      // AddCommand hands back the id that MakeRun needs below, so the command has to be stored
      // before its history is made.
      ASSERT_EQ(user->GetCommandList()->AddCommand(&command, &id), 1);
      for (int i = 0; i < (std::string(name) == "Docs" ? 2 : 0); ++i) {
        // The third argument gives 3 files for the first run and 4 for the second, which is the
        // total of 7 that the history test expects.
        DRX_SyncRunSummary run = history_testing::MakeRun(id, 10, 3 + i, 4096, i);
        run.CommandName = name;
        ASSERT_EQ(user->GetSyncHistory()->Update(run), 1);
      }
    }
    ASSERT_EQ(user->SetEmailPassword("mail-secret"), 1);
    ASSERT_EQ(user->SetServerPassword("server-secret"), 1);
    ASSERT_EQ(user->GetUserList()->AddUser("admin", "admin-secret", 1), 1);
    u32 error = 0;
    ASSERT_EQ(user->SaveConfig(&error), 1) << error;
    config_file_ = user->GetConfigFileName();
    product_type_ = c->config.GetProductType();
  }

  Result Run(const std::vector<std::string>& args) { return corvantile_test::RunProgram(args, dir_.string()); }

  // Exports the data root's configuration to `file`.
  void Export(const fs::path& file) {
    // The fatal checks here end only this helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE to
    // stop the test as well.
    const Result r = Run({"-export_configuration", file.string()});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    ASSERT_EQ(AfterBanner(r.out), "\nCorvantile configuration exported to - " + file.string() + "\n");
  }

  // Rewrites a record file with `change` applied to its record.
  template <typename Change>
  static void Rewrite(const fs::path& file, u32 fileType, Change change) {
    // The record is loaded, changed and saved over the same file, so what comes out is still a
    // well-formed record file and differs from a good export just in what the change did. The file
    // type goes to Save separately from the FileType field inside the record, so a test that wants
    // another type sets both.
    DRX_ConfigObj record("UserConfig");
    u32 error = 0;
    ASSERT_EQ(record.Load(file.c_str(), &error), 1) << error;
    change(&record);
    ASSERT_EQ(record.Save(file.c_str(), fileType, 9, &error), 1) << error;
  }

  static void Replace(DRX_ConfigObj* record, const char* name, const char* value) {
    // The old field goes first, so that the name does not end up with both the old and the new
    // value.
    record->DeleteField(name);
    record->AddField(name, value);
  }

  // The listing does not enter subdirectories and its order is unspecified, which does not matter
  // to callers that expect exactly one file.
  static std::vector<fs::path> FilesIn(const fs::path& dir) {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(dir)) found.push_back(entry.path());
    return found;
  }

  // This must stay declared before dir_, because members are initialized in order of declaration
  // and dir_ is read from it. dir_ is a copy, so it keeps its value when a test later moves data_
  // to another root.
  krl_test::DataRoot data_{"infowords"};
  const fs::path dir_ = data_.Dir();
  std::string config_file_;
  u32 product_type_ = 0;
};

TEST_F(InfoWords, ShowCommandsAndShowSyncHistory) {
  Result r = Run({"-show_commands"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(AfterBanner(r.out), "0    - Docs\n1    - Idle\n");

  r = Run({"-show_sync_history", "Docs"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(
      AfterBanner(r.out).starts_with("Docs - File Sync History:\n\nTotal Sync "
                                     "Count: 2\nTotal Sync Files: 7\n"))
      << r.out;
  EXPECT_TRUE(Contains(r.out, "\n2 Last Sync Tasks:\n\n")) << r.out;
}

// Every refusal prints its message (on standard output, or as a report on standard error), exits as
// the word says and leaves the user configuration file as it was.
TEST_F(InfoWords, RefusalsPrintTheirMessageAndChangeNothing) {
  // This directory is never created. It serves as a missing report directory and as a missing
  // parent for an export, and the end of the test checks that no word made it.
  const std::string absent = (dir_ / "absent").string();
  const std::string missingFile = (dir_ / "absent.tdx").string();
  const fs::path otherType = dir_ / "saved_configuration.tdx";
  const fs::path otherProduct = dir_ / "workstation.tdx";
  const fs::path badPart = dir_ / "bad_history.tdx";
  const fs::path badCommands = dir_ / "bad_commands.tdx";
  // Each file starts as a good export and gets one defect, so a refusal can be traced to that
  // defect and to nothing else.
  for (const fs::path* file : {&otherType, &otherProduct, &badPart, &badCommands}) {
    ASSERT_NO_FATAL_FAILURE(Export(*file));
  }
  Rewrite(otherType, 1012, [](DRX_ConfigObj* r) { Replace(r, "FileType", "1012"); });
  Rewrite(otherProduct, 1011, [](DRX_ConfigObj* r) { Replace(r, "ProductType", "111"); });
  // History is a nested record in a good export; a plain string in its place gives an import that
  // fails in one named part.
  Rewrite(badPart, 1011, [](DRX_ConfigObj* r) { Replace(r, "History", "not a record"); });
  Rewrite(badCommands, 1011, [](DRX_ConfigObj* r) {
    // GetField yields a pointer into the record itself, so the command added through it is written
    // out when Rewrite saves.
    DRX_ConfigObj* commands = nullptr;
    ASSERT_TRUE(r->GetField("CommandList", &commands));
    commands->AddConfigObj("Command")->AddField("Name",
                                                "");  // a command without a name
  });
  // The snapshots are taken after the exports above, so the comparisons cover the refused words
  // alone.
  const std::string before = drx_test::ReadAll(config_file_);
  const std::string backup = drx_test::ReadAll(config_file_ + ".bak");
  ASSERT_FALSE(before.empty());

  // "docs" differs from the stored "Docs" only in case, so names are matched exactly. The exit
  // codes are part of the contract and are not uniform: a missing or unknown command name exits
  // with 0, while an existing command without history, a bad directory and a refused export or
  // import exit with 1.
  const struct {
    std::vector<std::string> args;
    std::string out;  // after the banner
    std::string err;  // a part of standard error ("" for none)
    int exitCode;
  } cases[] = {
      {{"-show_sync_history"}, "Please, specify a sync command name.\n", "", 0},
      {{"-show_sync_history", "docs"}, "Invalid sync command name - docs\n", "", 0},
      {{"-show_sync_history", "Idle"}, "There is no sync history for the specified sync command.\n", "", 1},
      {{"-save_sync_history"}, "Please, specify a sync command name.\n", "", 0},
      {{"-save_sync_history", "Nope"}, "Invalid sync command name - Nope\n", "", 0},
      {{"-save_sync_history", "Idle", "-dir", dir_.string()},
       "There is no sync history for the specified sync command.\n",
       "",
       1},
      {{"-save_sync_history", "Docs", "-dir", absent},
       "The specified reports directory does not exist - " + absent + "\n",
       "",
       1},
      {{"-export_configuration"}, "\nPlease, specify a file name to export the configuration to.\n", "", 1},
      {{"-export_configuration", (fs::path(absent) / "c.tdx").string()},
       "",
       "Cannot export product configuration file - " + absent + "/c.tdx",
       1},
      {{"-import_configuration"}, "\nPlease, specify a file name to import the configuration from.\n", "", 1},
      {{"-import_configuration", missingFile}, "", "Cannot load configuration file - " + missingFile, 1},
      {{"-import_configuration", otherType.string()}, "", "The specified configuration file is invalid.", 1},
      {{"-import_configuration", otherProduct.string()},
       "",
       "The configuration file product type mismatch (expected " + std::to_string(product_type_) + ", actual 111).",
       1},
      {{"-import_configuration", badPart.string()},
       "",
       "The configuration file cannot be read (History) - " + badPart.string(),
       1},
      {{"-import_configuration", badCommands.string()}, "", "The configuration file cannot be read (CommandList: ", 1},
  };
  for (const auto& c : cases) {
    const std::string what = c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : "");
    const Result r = Run(c.args);
    EXPECT_EQ(r.exitCode, c.exitCode) << what << "\n" << r.out << r.err;
    EXPECT_EQ(AfterBanner(r.out), c.out) << what;
    EXPECT_TRUE(Contains(r.err, c.err)) << what << "\n" << r.err;
    // The file is compared after each word and not once at the end, so a failure names the word
    // that changed it.
    EXPECT_EQ(drx_test::ReadAll(config_file_), before) << what;
  }
  EXPECT_FALSE(fs::exists(absent));
  // An import that goes through leaves the previous configuration in the .bak file, so an
  // unchanged backup is further evidence that no refused word saved anything.
  EXPECT_EQ(drx_test::ReadAll(config_file_ + ".bak"), backup);
}

// ---- -save_sync_history in every format ----

std::string Cells(const fs::path& xlsx) {
  // The workbook is a zip archive, so its text cannot be searched for in the raw bytes. Python
  // with openpyxl prints the value of each filled cell on its own line. The path is placed between
  // single quotes in a shell command and so must not contain one itself.
  return corvantile_test::Capture(
      "/usr/bin/python3 -c 'import openpyxl, sys\n"
      "for sheet in openpyxl.load_workbook(sys.argv[1]):\n"
      "  for row in sheet.iter_rows(values_only=True):\n"
      "    print(\"\\n\".join(str(c) for c in row if c is not None))' '" +
      xlsx.string() + "' 2>&1");
}

// Whether a report, read the way its format's readers read it, names the command "Docs".
bool TextNames(const std::string& file) { return Contains(drx_test::ReadAll(file), "Docs"); }
bool HtmlNames(const std::string& file) {
  const std::string html = drx_test::ReadAll(file);
  return html.starts_with("<!DOCTYPE html>") && Contains(html, "Docs");
}
bool JsonNames(const std::string& file) {
  // The last argument turns exceptions off: malformed JSON gives a discarded value, which makes
  // the check return false instead of throwing out of the test.
  const nlohmann::json json = nlohmann::json::parse(drx_test::ReadAll(file), nullptr, false);
  // The quotes belong to the search, so the name must stand as a whole JSON string; "Docs Sync
  // History" would not match.
  return !json.is_discarded() && Contains(json.dump(), "\"Docs\"");
}
bool XmlNames(const std::string& file) {
  pugi::xml_document document;
  if (!document.load_file(file.c_str())) return false;
  // find_node walks the tree until the predicate holds and gives an empty node, equal to nullptr,
  // when it never does. The name must be the entire value of an attribute or the entire text of an
  // element, a stricter test than finding it somewhere in the file.
  return document.find_node([](pugi::xml_node node) {
    for (const pugi::xml_attribute a : node.attributes()) {
      if (std::string(a.value()) == "Docs") return true;
    }
    return std::string(node.text().get()) == "Docs";
  }) != nullptr;
}
bool PdfNames(const std::string& file) {
  // Text in a PDF is usually compressed, so after the signature check pdftotext has to extract it;
  // the dash sends its result to standard output.
  return drx_test::ReadAll(file).starts_with("%PDF") &&
         Contains(corvantile_test::Capture("pdftotext '" + file + "' - 2>/dev/null"), "Docs");
}
bool XlsxNames(const std::string& file) { return Contains(Cells(file), "Docs"); }

struct HistoryFormatCase {
  // This becomes the last part of the test's name, so it may hold only letters, digits and
  // underscores and must be unique in the table.
  const char* name;
  const char* format;  // null: no -format
  // The extension is listed separately because it need not equal the keyword: "xls" writes an
  // .xlsx file.
  const char* extension;
  bool (*names)(const std::string&);
};

// GoogleTest finds this overload by its name and signature and prints the case's name; without it
// a failure would show the raw bytes of the struct.
void PrintTo(const HistoryFormatCase& c, std::ostream* os) { *os << c.name; }

// SetUp of InfoWords runs anew for each format, so the reports directory starts empty and can be
// expected to hold exactly one file.
class SaveSyncHistory : public InfoWords, public ::testing::WithParamInterface<HistoryFormatCase> {};

TEST_P(SaveSyncHistory, WritesTheReportInItsFormatNamedAfterTheCommand) {
  const HistoryFormatCase& c = GetParam();
  const fs::path reports = dir_ / "reports";
  fs::create_directories(reports);
  std::vector<std::string> args = {"-save_sync_history", "Docs", "-dir", reports.string()};
  if (c.format != nullptr) args.insert(args.end(), {"-format", c.format});
  const Result r = Run(args);
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  const std::vector<fs::path> files = FilesIn(reports);
  ASSERT_EQ(files.size(), 1u) << r.out;
  // "Docs Sync History YYYYMMDD HHMMSS.<extension>"
  const std::string name = files[0].filename().string();
  // The date in the sample name is a placeholder of the right length, since the real time is not
  // known. For "pdf" the sum is 18 characters of "Docs Sync History ", 15 of date and time, the
  // dot and 3 of extension, 37 in total.
  EXPECT_EQ(name.size(), std::string("Docs Sync History 20240101 000000.").size() + strlen(c.extension)) << name;
  EXPECT_TRUE(name.starts_with("Docs Sync History ") && name.ends_with(std::string(".") + c.extension)) << name;
  EXPECT_EQ(AfterBanner(r.out), "Sync History Saved To: " + files[0].string() + "\n");
  EXPECT_TRUE(c.names(files[0].string())) << drx_test::ReadAll(files[0]);
}

// The keywords are taken in any mix of case, as "HTML", "Pdf" and "CSV" show. A keyword that is
// not known, such as "EXCEL" or "docx", is not refused: it gives a PDF, just like no -format at
// all.
const HistoryFormatCase kHistoryFormats[] = {
    {"Text", "text", "txt", TextNames},   {"Html", "HTML", "html", HtmlNames},
    {"Pdf", "Pdf", "pdf", PdfNames},      {"Json", "json", "json", JsonNames},
    {"Csv", "CSV", "csv", TextNames},     {"Xml", "xml", "xml", XmlNames},
    {"Xls", "xls", "xlsx", XlsxNames},    {"ExcelIsNotAKeyword", "EXCEL", "pdf", PdfNames},
    {"Unknown", "docx", "pdf", PdfNames}, {"NoFormat", nullptr, "pdf", PdfNames},
};

INSTANTIATE_TEST_SUITE_P(Formats, SaveSyncHistory, ::testing::ValuesIn(kHistoryFormats),
                         [](const ::testing::TestParamInfo<HistoryFormatCase>& info) { return info.param.name; });

// A command named as a spreadsheet formula: its history in CSV holds the name as text.
TEST_F(InfoWords, SaveSyncHistoryInCsvNeverStartsAFormula) {
  const std::string formula = "=cmd|' -C calc'!A0";
  {
    // The block limits the lifetime of this configuration: it is saved and released before the
    // program opens the same file.
    std::unique_ptr<Configurations> c = LoadConfigurations();
    DRX_SyncCommand command(c->user.get());
    ASSERT_EQ(command.SetName(formula.c_str()), 1);
    ASSERT_EQ(command.AddSyncPair((dir_ / "src").c_str(), (dir_ / "dst").c_str(), 0, nullptr), 1);
    u32 id = 0;
    ASSERT_EQ(c->user->GetCommandList()->AddCommand(&command, &id), 1);
    DRX_SyncRunSummary run = history_testing::MakeRun(id, 10, 3, 4096, 0);
    run.CommandName = formula.c_str();
    ASSERT_EQ(c->user->GetSyncHistory()->Update(run), 1);
    u32 error = 0;
    ASSERT_EQ(c->user->SaveConfig(&error), 1) << error;
  }
  const fs::path file = dir_ / "formula.csv";
  const Result r = Run({"-save_sync_history", formula, "-format", "CSV", "-file", file.string()});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  const std::string csv = drx_test::ReadAll(file.string());
  // Spreadsheets take a cell with a leading apostrophe as text, so the name is kept readable and
  // is not evaluated.
  EXPECT_TRUE(Contains(csv, "'" + formula + " - Sync History\n")) << csv;
  // A cell can start at the beginning of the file, after a line break or after the ", " separator,
  // so an equals sign is looked for in these three places.
  EXPECT_FALSE(Contains(csv, "\n=") || Contains(csv, ", =") || csv.starts_with("=")) << csv;
}

TEST_F(InfoWords, SaveSyncHistoryGoesToTheFileOrTheUsersDirectoryAndStaysThere) {
  // -file is the target and does not choose the format.
  const fs::path file = dir_ / "out.html";
  // No -format is given, so the content is the default PDF even though the file name ends in
  // .html.
  Result r = Run({"-save_sync_history", "Docs", "-file", file.string()});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(AfterBanner(r.out), "Sync History Saved To: " + file.string() + "\n");
  EXPECT_TRUE(PdfNames(file.string()));

  // Without -dir: into the user's directory.
  const fs::path home = dir_ / "home";
  fs::create_directories(home);
  // The home directory is replaced for the rest of the test, so that the report lands in an empty
  // directory and not in that of the person running the tests.
  const corvantile_test::ScopedHome scopedHome(home.string());
  r = Run({"-save_sync_history", "Docs", "-format", "TEXT"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  const std::vector<fs::path> files = FilesIn(home);
  ASSERT_EQ(files.size(), 1u);
  EXPECT_TRUE(files[0].filename().string().starts_with("Docs Sync History ")) << files[0];
  EXPECT_TRUE(TextNames(files[0].string()));
}

// Command names are checked when they are stored and repaired when they are read; the report name
// is made safe all the same, whatever a name holds.
TEST(HistoryReportPath, IsOneSafeFileDirectlyInTheDirectory) {
  // The test asks for a path and never creates this directory; TempDir already ends with a slash.
  const std::string dir = ::testing::TempDir() + "reports";
  const std::string longName(300, 'n');
  std::string longUtf8;
  // Each character takes two bytes, so 150 of them make 300 bytes, more than a file name can hold.
  for (int i = 0; i < 150; ++i) longUtf8 += "\xC3\xA9";  // cut on a whole character
  // Slashes, backslashes, control characters and the wildcards * and ? each become an underscore,
  // as in "../x/y\x01z\n", which turns into ".._x_y_z_". A name that would be empty or just ".."
  // becomes a single underscore. Long names are cut and the suffix is kept: " Sync History ", the
  // 15 characters of date and time and ".pdf" take 33 bytes, which leaves 222 of 255 for the name.
  const struct {
    std::string name;
    std::string expectedStart;
  } cases[] = {
      {"Docs", "Docs Sync History "},
      {"../x/y\x01z\n", ".._x_y_z_ Sync History "},
      {"..", "_ Sync History "},
      {"/", "_ Sync History "},
      {"", "_ Sync History "},
      {"a\\b:c*d?", "a_b_c_d_ Sync History "},
      {longName, std::string(255 - std::string(" Sync History 20240101 000000.pdf").size(), 'n') + " Sync History "},
      {longUtf8, "\xC3\xA9"},
  };
  for (const auto& c : cases) {
    std::string path;
    ASSERT_EQ(DRX_BuildHistoryReportPath(dir, c.name.c_str(), DRX_REPORT_FORMAT_PDF, &path), 1) << c.name;
    const fs::path report(path);
    // The parent must be the given directory itself, which fails if a slash from the name survives
    // as a separator.
    EXPECT_EQ(report.parent_path().string(), dir) << path;
    const std::string file = report.filename().string();
    EXPECT_TRUE(file.starts_with(c.expectedStart)) << file;
    EXPECT_TRUE(file.ends_with(".pdf")) << file;
    // 255 bytes is the usual limit for one file name on Linux file systems; it is counted in
    // bytes, not characters.
    EXPECT_LE(file.size(), 255u) << file;
    // For the two-byte name the character just before the suffix must be complete, so a cut
    // through its middle would fail here.
    EXPECT_TRUE(Contains(file, c.name == longUtf8 ? "\xC3\xA9 Sync History " : " Sync History ")) << file;
  }
}

// ---- export and import ----

// The configuration as a record with the secrets left out, without what names the machine,
// and without the time of its last save (each save has its own).
DRX_ConfigObj Comparable(DRX_SyncConfigUser* user) {
  DRX_ConfigObj record("UserConfig");
  // This function returns a value, so the ASSERT macros cannot be used in it.
  EXPECT_EQ(user->Serialize(&record, KRL_SECRETS_OMIT), 1);
  record.DeleteField("SaveTime");
  return record;
}

TEST_F(InfoWords, ExportThenImportOnAnotherMachineKeepsAllButTheSecrets) {
  const fs::path file = dir_ / "export.tdx";
  ASSERT_NO_FATAL_FAILURE(Export(file));
  struct stat info {};
  ASSERT_EQ(stat(file.c_str(), &info), 0);
  // The export carries sealed secrets, so only its owner may read or write it.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  const std::string exported = drx_test::ReadAll(file);
  // The prefix shows that sealed secrets are in the file; the next check shows that their plain
  // text is not.
  EXPECT_TRUE(Contains(exported, KRL_SECRET_PREFIX));
  for (const char* secret : {"mail-secret", "server-secret", "admin-secret"}) EXPECT_FALSE(Contains(exported, secret));
  // The original is loaded while its own data root is still current, as it is needed for the
  // comparison after the switch.
  std::unique_ptr<Configurations> original = LoadConfigurations();

  // Another machine: its own data root and key, and no commands yet.
  data_.Use("other");
  // This process has already worked with the first root's key, so the keys are dropped on each
  // change of root; otherwise it could go on using the key of the wrong machine.
  KRL_ForgetSecretKeys();
  LoadConfigurations();
  Result r = Run({"-show_commands"});
  EXPECT_EQ(AfterBanner(r.out), "No sync commands defined in the product configuration.\n");
  // This snapshot of the configuration before the import is what the .bak file must hold
  // afterwards.
  const std::string empty = drx_test::ReadAll(data_.Root() + "/corvan_user.tdx");

  r = Run({"-import_configuration", file.string()});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  // The list names a secret by its path in the record, with the user's name in brackets.
  // OdbcPassword and ConnectPassword appear although SetUp never sets them.
  EXPECT_EQ(AfterBanner(r.out),
            "\nCorvantile configuration imported from - " + file.string() +
                "\n\nThese secrets were sealed on another machine and are blank now; please enter them again:\n\n"
                "\tEmailPassword\n\tOdbcPassword\n\tServerPassword\n\tConnectPassword\n"
                "\tUserList/User (admin)/Password\n");
  EXPECT_EQ(drx_test::ReadAll(data_.Root() + "/corvan_user.tdx.bak"), empty);

  std::unique_ptr<Configurations> imported = LoadConfigurations();
  DRX_SyncConfigUser* user = imported->user.get();
  EXPECT_STREQ(user->GetEmailPassword(), "");
  EXPECT_STREQ(user->GetServerPassword(), "");  // not the built-in default
  DRX_KrlUser* admin = nullptr;
  ASSERT_EQ(user->GetUserList()->GetUser("admin", &admin), 1);
  EXPECT_STREQ(admin->GetPassword(), "");
  // Both sides are serialized without secrets, so the blanked passwords do not count as
  // differences and everything else has to match.
  DRX_ConfigObj expected = Comparable(original->user.get());
  DRX_ConfigObj actual = Comparable(user);
  EXPECT_EQ(actual.Compare(&expected), 1);
  EXPECT_EQ(user->GetCommandList()->Count(), 2u);
  ASSERT_NE(user->GetSyncHistory()->GetCommandHistory(0), nullptr);
  // Docs was added first and SetUp gave it two runs, so its history must have come across along
  // with the command.
  EXPECT_EQ(user->GetSyncHistory()->GetCommandHistory(0)->GetSyncCount(), 2u);

  // Back on the first machine its own export keeps every secret.
  data_.Use("root");
  // With the first root's key in use again, the same file opens fully, which shows that the
  // blanking depended on the machine and did not alter the export.
  KRL_ForgetSecretKeys();
  r = Run({"-import_configuration", file.string()});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_FALSE(Contains(r.out, "These secrets")) << r.out;
  // The configuration is loaded afresh from disk, and the temporary that owns it lives until the
  // comparison is done, so the returned string is still valid.
  EXPECT_STREQ(LoadConfigurations()->user->GetEmailPassword(), "mail-secret");
}

}  // namespace
