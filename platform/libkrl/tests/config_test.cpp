// Tests of the product configuration: the product table, copies, records with their bounds,
// the configuration file in the data root and the install step.
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "libbase/drx_configobj.h"
#include "libbase/drx_errors.h"
#include "libkrl/krl_config.h"
#include "libkrl/krl_paths.h"
#include "libbase/testing/report_capture.h"
#include "libkrl/testing/data_root.h"

namespace {

// One row of the product table: a type code and the answers expected for it. The last three
// members are expected results of 1 or 0.
struct ProductCase {
  u32 type;
  const char* name;
  int server;
  int corvantile;
  int vennacord;
};

TEST(ProductTable, NamesPortsAndEditions) {
  // The rows include type 0 and the types 107 and 137, which give the plain product name. Type 111
  // is the row with a name of its own but no edition flag.
  const ProductCase cases[] = {
      {112, "Corvantile Server", 1, 1, 0},     {138, "Corvantile Server", 1, 1, 0},
      {101, "Corvantile Desktop", 0, 1, 0},    {102, "Corvantile Desktop Pro", 0, 1, 0},
      {111, "Corvantile Workstation", 0, 0, 0}, {0, "Corvantile", 0, 0, 0},
      {107, "Corvantile", 0, 0, 1},            {137, "Corvantile", 0, 0, 1},
  };
  for (const ProductCase& c : cases) {
    // Names the type in a failure message, since all rows share the same check lines.
    SCOPED_TRACE(c.type);
    EXPECT_STREQ(KRL_GetProductName(c.type), c.name);
    EXPECT_STREQ(KRL_GetProductSName(c.type), "Corvantile");
    EXPECT_STREQ(KRL_GetFamilyNameEx(c.type), "Corvantile");
    EXPECT_EQ(KRL_IsServer(c.type), c.server);
    // The control port is the same for every row, so it is not a column of the table.
    EXPECT_EQ(KRL_GetControlPort(c.type), 9121);
    KRL_Config config(c.type);
    EXPECT_EQ(config.IsCorvantile(), c.corvantile);
    EXPECT_EQ(config.IsVennacord(), c.vennacord);
  }
}

TEST(ProductConfig, DefaultsAndBrandingNames) {
  KRL_Config config;
  // The default constructor must choose type 112.
  EXPECT_EQ(config.GetProductType(), 112u);
  EXPECT_EQ(config.GetControlPort(), 9121);
  EXPECT_EQ(config.GetWebAccessPort(), 8080);
  EXPECT_STREQ(config.GetSavedProductVersion(), "18.4.16");
  // The object gives the plain name here, although the table has a longer one for type 112.
  EXPECT_STREQ(config.GetProductName(), "Corvantile");
  EXPECT_STREQ(config.GetReportFilePrefix(), "corvantile");
  // Without an OEM address the product address falls back to that of the product page.
  EXPECT_STREQ(config.GetProductUrl(), config.GetProductPageUrl());
  EXPECT_NE(std::string(config.GetReportVendorInfo()).find("Corvantile"), std::string::npos);

  // A re-branded installation names itself by its OEM texts.
  config.SetOemProductName("Acme Sync");
  config.SetOemProductUrl("https://acme.example/sync");
  config.SetOemVendorName("Acme");
  config.SetOemVendorUrl("https://acme.example");
  EXPECT_STREQ(config.GetProductName(), "Acme Sync");
  EXPECT_STREQ(config.GetProductUrl(), "https://acme.example/sync");
  EXPECT_STREQ(config.GetReportVendorInfo(), "Acme - https://acme.example");
  // Re-branding must not change the prefix of report files.
  EXPECT_STREQ(config.GetReportFilePrefix(), "corvantile");

  // Despite its name, the overload with a text stores the version and returns 1; the one without
  // an argument reads it.
  EXPECT_EQ(config.GetSavedProductVersion("17.0.1"), 1);
  EXPECT_STREQ(config.GetSavedProductVersion(), "17.0.1");
}

// Fills every member with a value other than its default.
void FillAll(KRL_Config* config) {
  // Whoever adds a member to the configuration should also set it here to a value that is not its
  // default. Otherwise a copy or a record that loses the member still compares equal.
  config->SetProductType(138);
  config->SetCommandMode(3);
  config->SetSaveTime(1234567890123ull);
  config->GetSavedProductVersion("18.0.1");
  config->SetWebServerName("web.example");
  config->SetWebDirectory("/w");
  config->SetWebPortNumber(8443);
  config->SetUpdateServerName("up.example");
  config->SetUpdateResourceName("/v.xml");
  config->SetUpdatePortNumber(9443);
  config->SetOnlineHelpUrl("https://h.example");
  config->SetReleaseNotesUrl("https://r.example");
  config->SetProductPageUrl("https://p.example");
  config->SetControlPort(9200);
  config->SetWebAccessPort(8081);
  config->SetAllowedRoots("/srv/a:/srv/b");
  config->SetOemProductName("Oem Product");
  config->SetOemProductUrl("https://oem.example");
  config->SetOemVendorName("Oem Vendor");
  config->SetOemVendorUrl("https://vendor.example");
  // The signatures are a record inside the configuration, so this also lets the copy tests tell a
  // deep copy from a shared pointer.
  config->GetSignatures()->AddField("Sig1", "abc");
  // The limits are set as one struct. They have to lie within the ranges that Deserialize checks,
  // or the round trip tests would fail on reading them back.
  config->SetConnectionLimits({.preLoginMaxBody = 4096, .loginDeadline = 5, .frameDeadline = 9, .preLoginPerGroup = 2,
                               .preLoginConnections = 8, .loginsPerAccount = 3, .loginsPerGroup = 5,
                               .loginReserve = 0, .keepAliveIdle = 30, .keepAliveInterval = 3,
                               .keepAliveCount = 4});
}

// Two configurations agree when their records do.
void ExpectSameRecords(KRL_Config* a, KRL_Config* b) {
  // Both records get the same name, so that only their content can differ. Members that Serialize
  // does not write go unnoticed by this helper and need a check of their own.
  DRX_ConfigObj ra("A");
  DRX_ConfigObj rb("A");
  // An ASSERT in a helper leaves just the helper; the calling test goes on with the failure
  // recorded.
  ASSERT_EQ(a->Serialize(&ra), 1);
  ASSERT_EQ(b->Serialize(&rb), 1);
  EXPECT_EQ(ra.Compare(&rb), 1);
}

TEST(ProductConfig, CopyConstructorAndAssignmentCopyEveryMember) {
  KRL_Config source;
  FillAll(&source);
  source.SetRootDir("/srv/x");
  KRL_Config copy(source);
  ExpectSameRecords(&source, &copy);
  // The root directory is checked apart from the records, because a record does not move the
  // directories.
  EXPECT_STREQ(copy.GetRootDir(), "/srv/x");
  EXPECT_STREQ(copy.GetReportVendorInfo(), "Oem Vendor - https://vendor.example");
  // The signatures are a copy, not shared.
  copy.GetSignatures()->AddField("Sig2", "def");
  // A field added to the copy must not show up in the source.
  EXPECT_EQ(source.GetSignatures()->IsFieldExists("Sig2"), 0);

  // The target starts as another type, so the assignment has to replace the type along with the
  // rest.
  KRL_Config assigned(101);
  assigned = source;
  ExpectSameRecords(&source, &assigned);
  std::string value;
  EXPECT_EQ(assigned.GetSignatures()->GetField("Sig1", &value), 1);
  EXPECT_EQ(value, "abc");
}

TEST(ProductConfig, RecordRoundTripKeepsDefaultsForAbsentKeys) {
  KRL_Config source;
  FillAll(&source);
  DRX_ConfigObj record("ProductConfig");
  ASSERT_EQ(source.Serialize(&record), 1);
  std::string text;
  // Reading the field as text shows that the record holds the port as plain decimal digits.
  EXPECT_EQ(record.GetField("ControlPort", &text), 1);
  EXPECT_EQ(text, "9200");

  // Starts from type 101, so equality with the source shows that the type came from the record.
  KRL_Config target(101);
  ASSERT_EQ(target.Deserialize(&record), 1);
  ExpectSameRecords(&source, &target);

  DRX_ConfigObj partial("ProductConfig");
  // The cast makes the value a port-sized number, so that the numeric AddField is taken.
  partial.AddField("WebAccessPort", static_cast<u16>(81));
  KRL_Config defaults;
  ASSERT_EQ(defaults.Deserialize(&partial), 1);
  EXPECT_EQ(defaults.GetWebAccessPort(), 81);
  // Keys that the record lacks leave the values of the constructor in place.
  EXPECT_EQ(defaults.GetControlPort(), 9121);
  EXPECT_EQ(defaults.GetProductType(), 112u);
}

TEST(ProductConfig, RecordNeverMovesTheDirectories) {
  KRL_Config config;
  config.SetRootDir("/var/lib/corvantile");
  DRX_ConfigObj record("ProductConfig");
  // The three directory keys are ignored rather than refused: Deserialize succeeds, and a record
  // cannot redirect where the product reads and writes.
  record.AddField("RootDir", "/etc");
  record.AddField("HttpdDir", "/etc");
  record.AddField("PluginsDir", "/etc");
  ASSERT_EQ(config.Deserialize(&record), 1);
  EXPECT_STREQ(config.GetRootDir(), "/var/lib/corvantile");
  // Empty because Init, which derives this path from the data root, has not run.
  EXPECT_STREQ(config.GetHttpdDir(), "");
  EXPECT_STREQ(config.GetPluginsDir(), "");
}

TEST(ProductConfig, RefusedValuesLeaveTheObjectUnchanged) {
  const std::string tooLong(300, 'h');
  struct Case {
    const char* key;
    std::string value;
  };
  // Each case breaks a different rule: 300 bytes exceed the 259 allowed for a name, 70000 does not
  // fit a 16-bit port, "x" is no number, and the last three lie outside the ranges of the
  // connection limits.
  const Case cases[] = {
      {"WebServerName", tooLong},
      {"ProductPageUrl", tooLong},
      {"ControlPort", "70000"},
      {"ProductType", "x"},
      {"LoginDeadline", "0"},  // the connection limits keep to their ranges
      {"PreLoginMaxBody", "100"},
      {"KeepAliveCount", "128"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    DRX_ReportCapture reports;
    KRL_Config config;
    DRX_ConfigObj record("ProductConfig");
    // A good value goes in ahead of the bad one. Had Deserialize stored values while reading, port
    // 81 would remain after the failure, so the 8080 below shows that it takes all or nothing.
    record.AddField("WebAccessPort", static_cast<u16>(81));
    record.AddField(c.key, c.value.c_str());
    EXPECT_EQ(config.Deserialize(&record), 0);
    EXPECT_EQ(config.GetWebAccessPort(), 8080);  // nothing of the record was taken
    // The report has to name the key, so that an operator can find the wrong entry.
    EXPECT_TRUE(reports.Contains(DRX_LEVEL_ERROR, c.key));
  }
}

TEST(ProductConfig, SettersBoundTheirTexts) {
  KRL_Config config;
  // Paths: 4095 bytes fit, 4096 are refused and the value kept.
  EXPECT_EQ(config.SetRootDir(std::string(4095, 'p').c_str()), 1);
  EXPECT_EQ(config.SetRootDir(std::string(4096, 'q').c_str()), 0);
  EXPECT_EQ(std::string(config.GetRootDir()), std::string(4095, 'p'));
  // Names and addresses: 259 bytes fit, 260 are refused.
  EXPECT_EQ(config.SetWebServerName(std::string(259, 'n').c_str()), 1);
  EXPECT_EQ(config.SetWebServerName(std::string(260, 'm').c_str()), 0);
  EXPECT_EQ(std::string(config.GetWebServerName()), std::string(259, 'n'));
  // Branding texts are cut on a whole UTF-8 character: 130 two-byte characters (260
  // bytes) keep 129 of them.
  std::string umlauts;
  for (int i = 0; i < 130; ++i) umlauts += "\xC3\xA4";
  // The result is 0 although a shortened text was stored. For the paths and names above, 0 means
  // that the old value was kept.
  EXPECT_EQ(config.SetOemProductName(umlauts.c_str()), 0);
  // 259 bytes would split the last character, so the cut falls back to 258, which is 129
  // characters of two bytes.
  EXPECT_EQ(std::string(config.GetOemProductName()), umlauts.substr(0, 258));
  // A null text stores the empty text.
  EXPECT_EQ(config.SetOemVendorName(nullptr), 1);
  EXPECT_STREQ(config.GetOemVendorName(), "");
}

TEST(ProductConfig, InitChoosesTheFileInTheDataRoot) {
  // Declared first, so that it is destroyed last: the temporary root outlives the configuration
  // that points into it.
  krl_test::DataRoot root;
  KRL_Config config;
  u32 error = 0;
  // A null name selects the default configuration name, which gives both the file and GetConfName.
  ASSERT_EQ(config.Init(nullptr, &error), 1);
  EXPECT_STREQ(config.GetConfName(), "corvan");
  EXPECT_EQ(std::string(config.GetConfigFileName()), root.Root() + "/corvan.tdx");
  EXPECT_EQ(std::string(config.GetRootDir()), root.Root());
  EXPECT_EQ(std::string(config.GetHttpdDir()), root.Root() + "/httpd");
  // Init must have created the root directory by now. The mask drops the file type bits and leaves
  // the permissions, which allow access to the owner alone.
  struct stat info {};
  ASSERT_EQ(stat(root.Root().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);

  // The name becomes part of a file name, so a way out of the directory, a slash, a leading dot
  // and a control character are each refused.
  for (const char* bad : {"../evil", "a/b", ".hidden", "tab\tname"}) {
    SCOPED_TRACE(bad);
    KRL_Config refused;
    EXPECT_EQ(refused.Init(bad, &error), 0);
    EXPECT_EQ(error, static_cast<u32>(DRX_ERR_INVALID_ARGUMENT));
  }
}

TEST(ProductConfig, SaveAndLoadThroughTheFile) {
  krl_test::DataRoot root;
  u32 error = 0;
  KRL_Config missing;
  // Init succeeds without a file, since it just settles the paths. The missing file shows up in
  // LoadConfig.
  ASSERT_EQ(missing.Init("other", &error), 1);
  DRX_ReportCapture reports;
  EXPECT_EQ(missing.LoadConfig(&error), 0);
  EXPECT_NE(error, 0u);

  KRL_Config saved;
  ASSERT_EQ(saved.Init("other", &error), 1);
  FillAll(&saved);
  // The time and the version are set to stale values, so that the checks after SaveConfig can pass
  // only if saving stamps both anew.
  saved.SetSaveTime(0);
  saved.GetSavedProductVersion("1.0");
  ASSERT_EQ(saved.SaveConfig(&error), 1) << error;
  EXPECT_NE(saved.GetSaveTime(), 0u);
  EXPECT_STREQ(saved.GetSavedProductVersion(), "18.4.16");

  KRL_Config loaded;
  ASSERT_EQ(loaded.Init("other", &error), 1);
  ASSERT_EQ(loaded.LoadConfig(&error), 1) << error;
  // Both sides are compared after the stamping, so the saved time and version must come back from
  // the file as well.
  ExpectSameRecords(&saved, &loaded);
}

TEST(ProductConfig, LoadRefusesAFileOfAnotherType) {
  krl_test::DataRoot root;
  std::string path;
  ASSERT_EQ(KRL_GetProductConfigPath("corvan", &path), 1);
  // A well-formed file in the right place but of another kind: it holds a key that the
  // configuration knows, so loading must be refused because of the type and not for lack of usable
  // content.
  DRX_ConfigObj userRecord("SyncConf");
  userRecord.AddField("ControlPort", static_cast<u16>(1));
  u32 error = 0;
  ASSERT_EQ(userRecord.Save(path.c_str(), 1011, 9, &error), 1);
  KRL_Config config;
  ASSERT_EQ(config.Init("corvan", &error), 1);
  DRX_ReportCapture reports;
  EXPECT_EQ(config.LoadConfig(&error), 0);
  // Port 1 from the foreign file must not have been taken.
  EXPECT_EQ(config.GetControlPort(), 9121);
}

TEST(InstallStep, WritesTheDefaultOnceAndNeverOverwrites) {
  krl_test::DataRoot root;
  int created = 0;
  u32 error = 0;
  ASSERT_EQ(KRL_InstallProductConfig(nullptr, &created, &error), 1) << error;
  EXPECT_EQ(created, 1);
  // The install step also makes the working directories. For the default name they carry no prefix
  // and are open to the owner alone.
  for (const char* dir : {"state", "reports"}) {
    struct stat info {};
    ASSERT_EQ(stat((root.Root() + "/" + dir).c_str(), &info), 0) << dir;
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0700u);
  }

  // An operator's change survives a second install step.
  KRL_Config config;
  // The explicit default name has to lead to the same file that the install with null wrote.
  ASSERT_EQ(config.Init("corvan", &error), 1);
  ASSERT_EQ(config.LoadConfig(&error), 1);
  EXPECT_EQ(config.GetProductType(), 112u);
  // Any value other than the default will do: if the second install wrote the defaults again, the
  // port would be back at 9121.
  config.SetControlPort(9999);
  ASSERT_EQ(config.SaveConfig(&error), 1);
  ASSERT_EQ(KRL_InstallProductConfig("corvan", &created, &error), 1);
  // An existing file counts as success, and created tells the two outcomes apart.
  EXPECT_EQ(created, 0);
  KRL_Config again;
  ASSERT_EQ(again.Init("corvan", &error), 1);
  ASSERT_EQ(again.LoadConfig(&error), 1);
  EXPECT_EQ(again.GetControlPort(), 9999);

  // Another configuration name gets its own file and directories.
  ASSERT_EQ(KRL_InstallProductConfig("second", &created, &error), 1);
  EXPECT_EQ(created, 1);
  // Other names prefix their directories, so two configurations in one root do not share state or
  // reports.
  for (const char* dir : {"second_state", "second_reports"}) {
    struct stat info {};
    ASSERT_EQ(stat((root.Root() + "/" + dir).c_str(), &info), 0) << dir;
    EXPECT_TRUE(S_ISDIR(info.st_mode));
  }
  // The install step has to refuse a name with a slash, as Init does.
  EXPECT_EQ(KRL_InstallProductConfig("bad/name", &created, &error), 0);
}

// Runs only under the CTest fixture "corvantile_data_root" (test libkrl_installed_root):
// the install step has run on the data root that CORVANTILE_ROOT names.
TEST(InstalledRoot, ProductConfigurationIsInstalled) {
  const char* fixture = std::getenv("CORVANTILE_FIXTURE_ROOT");
  // Without the fixture there is no installed root to look at, so the test is skipped instead of
  // failing.
  if (fixture == nullptr) GTEST_SKIP() << "needs the corvantile_data_root fixture";
  // Built as type 0, so that the 112 checked below can come only from the installed file.
  KRL_Config config(0);
  u32 error = 0;
  ASSERT_EQ(config.Init("corvan", &error), 1);
  // The path that Init derives has to match the root named by the fixture, which shows that both
  // mean the same directory.
  EXPECT_EQ(std::string(config.GetConfigFileName()), std::string(fixture) + "/corvan.tdx");
  ASSERT_EQ(config.LoadConfig(&error), 1) << error;
  EXPECT_EQ(config.GetProductType(), 112u);
  EXPECT_EQ(config.GetControlPort(), 9121);
  struct stat info {};
  EXPECT_EQ(stat((std::string(fixture) + "/state").c_str(), &info), 0);
  EXPECT_EQ(stat((std::string(fixture) + "/reports").c_str(), &info), 0);
}

}  // namespace
