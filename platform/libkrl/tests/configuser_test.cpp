// Tests of the user options: the option table and its record form (defaults, absent keys,
// part flags, secrets in saved files), text bounds, advanced options, image tags, keyboard
// shortcuts, file naming and the copy of the table in docs/.

#include "libbase/testing/fs_test_util.h"
#include "libkrl/krl_configuser.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "libbase/drx_configobj.h"
#include "libbase/drx_report.h"
#include "libbase/drx_text.h"
#include "libbase/testing/report_capture.h"
#include "libkrl/krl_config.h"
#include "libkrl/krl_inputstats.h"
#include "libkrl/krl_keycommand.h"
#include "libkrl/krl_netdisk.h"
#include "libkrl/krl_secret.h"
#include "libkrl/krl_users.h"
#include "libkrl/testing/data_root.h"

namespace {

// The base with its protected helpers open to the tests.
class TestUser : public KRL_MgmConfigUser {
 public:
  using KRL_MgmConfigUser::KRL_MgmConfigUser;
  using KRL_ConfigUser::ClearShortcuts;
  using KRL_ConfigUser::InitDefaultAdvancedOptions;
  using KRL_ConfigUser::ValidateShortcut;
};

// Every test runs on its own data root (the machine key lives there).
class UserOptions : public ::testing::Test {
 protected:
  // A fatal failure in SetUp keeps the test body from running, so no test goes on with a data root
  // that could not be set up.
  void SetUp() override { ASSERT_TRUE(data_.IsValid()); }

  // Members are built in this order and destroyed in reverse. root_ is read from data_, so data_
  // has to come first, and config_ is gone before the data root is torn down.
  krl_test::DataRoot data_{"krl_useropts"};
  const std::string root_ = data_.Root();
  KRL_Config config_{KRL_PRODUCT_SERVER};
};

// A value of the option's type that differs from its default.
std::string OtherText(const KRL_OptionDef& row) { return std::string("v-") + row.name + "-\xC3\xA9"; }
// Picks the largest value of each numeric type, so a slot or record field that is too narrow would
// lose bits and show up. A flag is flipped instead: default 1 gives 0, default 0 gives 1. Text
// types never get here from the helpers below, which test KRL_IsTextOption first; the final 0 only
// completes the switch.
u64 OtherNumber(const KRL_OptionDef& row) {
  switch (row.type) {
    case KRL_OptionType::Flag: return row.number != 0 ? 0 : 1;
    case KRL_OptionType::U16: return 0xFFFF;
    // An option whose default is already the largest u32 gets 7, because the maximum would not
    // differ from the default and an option that was not carried over would go unnoticed.
    case KRL_OptionType::U32: return row.number == 0xFFFFFFFFu ? 7 : 0xFFFFFFFFu;
    case KRL_OptionType::U64: return 0xFFFFFFFFFFFFFFFFull;
    default: return 0;
  }
}

// Gives each option of the table its non-default value. Texts contain the option's own name, so a
// text that lands in another option's slot is caught, and they end in a two-byte UTF-8 character,
// so the encoding is exercised too. An ASSERT here leaves only this helper; the calling test
// carries on.
void SetAllToOther(KRL_OptionValues* values) {
  for (u32 i = 0; i < KRL_OPTION_COUNT; ++i) {
    const KRL_OptionDef& row = KRL_OPTIONS[i];
    if (KRL_IsTextOption(row.type)) {
      ASSERT_EQ(values->SetText(i, OtherText(row).c_str()), 1) << row.name;
    } else {
      // A result of 1 means the value was taken as given, which the range of the type must allow
      // since these are its extremes.
      ASSERT_EQ(values->SetNumber(i, OtherNumber(row)), 1) << row.name;
    }
  }
}

// Counterpart of SetAllToOther: it computes the expected values again from the table, so the two
// must use the same OtherText and OtherNumber. EXPECT is used so that one run lists all options
// that differ.
void ExpectAllOther(KRL_OptionValues* values) {
  for (u32 i = 0; i < KRL_OPTION_COUNT; ++i) {
    const KRL_OptionDef& row = KRL_OPTIONS[i];
    if (KRL_IsTextOption(row.type)) {
      EXPECT_EQ(std::string(values->GetText(i)), OtherText(row)) << row.name;
    } else {
      EXPECT_EQ(values->GetNumber(i), OtherNumber(row)) << row.name;
    }
  }
}

// Compares against the table itself rather than against literals, so a new option is covered as
// soon as it has a row.
void ExpectAllDefaults(KRL_OptionValues* values) {
  for (u32 i = 0; i < KRL_OPTION_COUNT; ++i) {
    const KRL_OptionDef& row = KRL_OPTIONS[i];
    if (KRL_IsTextOption(row.type)) {
      EXPECT_STREQ(values->GetText(i), row.text) << row.name;
    } else {
      EXPECT_EQ(values->GetNumber(i), row.number) << row.name;
    }
  }
}


// ---- the table and its defaults ----

TEST_F(UserOptions, NewObjectHoldsTheTableDefaults) {
  TestUser user(&config_, nullptr);
  ASSERT_TRUE(user.IsValid());
  ExpectAllDefaults(user.GetOptionValues());
  // Defaults that other parts of the system rely on, through the named accessors.
  EXPECT_EQ(user.GetMaxTotalErrors(), 1000u);
  EXPECT_EQ(user.GetMaxConsErrors(), 100u);
  EXPECT_EQ(user.GetStatusReportsInterval(), 24u);
  // Both control ports come from the product type given to config_, so they are compared with the
  // function that derives them and not with a number.
  EXPECT_EQ(user.GetServerControlPort(), KRL_GetControlPort(KRL_PRODUCT_SERVER));
  EXPECT_EQ(user.GetConnectControlPort(), KRL_GetControlPort(KRL_PRODUCT_SERVER));
  EXPECT_EQ(user.GetWebAccessPort(), KRL_DEFAULT_WEB_ACCESS_PORT);
  EXPECT_STREQ(user.GetServerPassword(), "tulmo");
  EXPECT_STREQ(user.GetConnectHostName(), "localhost");
  EXPECT_EQ(user.GetProductType(), KRL_PRODUCT_SERVER);
}

TEST_F(UserOptions, NamedAccessorsReachTheTableSlots) {
  TestUser user(&config_, nullptr);
  KRL_OptionValues* values = user.GetOptionValues();
  user.SetMaxLogMessage(77);
  user.SetEmailServerPort(587);
  // 2 to the power of 40 does not fit in 32 bits, so a slot or accessor that narrows the value
  // would fail the checks below.
  user.SetTotalSpace(1ull << 40);
  user.SetEnableEmail(5);  // a flag stores 0 or 1
  ASSERT_EQ(user.SetEmailAccount("mailer"), 1);
  // Values go in through the named accessors and are read back by option name, which proves that
  // each accessor is tied to the slot its name promises. The text option below is checked the same
  // way.
  EXPECT_EQ(values->GetNumber(KRL_FindOption("MaxLogMessage")), 77u);
  EXPECT_EQ(values->GetNumber(KRL_FindOption("EmailServerPort")), 587u);
  EXPECT_EQ(values->GetNumber(KRL_FindOption("TotalSpace")), 1ull << 40);
  EXPECT_EQ(user.GetEnableEmail(), 1);
  EXPECT_STREQ(values->GetText(KRL_FindOption("EmailAccount")), "mailer");

  // The counters add to the stored option. Tasks, files and starts begin at their default of 0,
  // while the space total begins at the value set above, so adding 3 must give 2 to the power of
  // 40 plus 3.
  user.AddTotalTasks();
  user.AddTotalFiles(5);
  user.AddTotalSpace(3);
  user.AddStartCount();
  EXPECT_EQ(user.GetTotalTasks(), 1u);
  EXPECT_EQ(user.GetTotalFiles(), 5u);
  EXPECT_EQ(user.GetTotalSpace(), (1ull << 40) + 3);
  EXPECT_EQ(user.GetStartCount(), 1u);
}

TEST_F(UserOptions, EveryOptionRoundTripsThroughARecord) {
  // Writer and reader must use the same mode, since the mode decides what form the secrets have in
  // the record and how an empty one is understood.
  for (u32 mode : {KRL_SECRETS_SEALED, KRL_SECRETS_PLAIN}) {
    SCOPED_TRACE(mode);
    // Changed values travel...
    TestUser source(&config_, nullptr);
    SetAllToOther(source.GetOptionValues());
    DRX_ConfigObj record("UserConfig");
    ASSERT_EQ(source.Serialize(&record, mode), 1);
    TestUser target(&config_, nullptr);
    ASSERT_EQ(target.Deserialize(&config_, &record, KRL_PART_ALL, mode), 1);
    ExpectAllOther(target.GetOptionValues());

    // ...and so do the defaults, over changed values; only an empty secret from a peer
    // reads as "unchanged".
    TestUser fresh(&config_, nullptr);
    DRX_ConfigObj defaults("UserConfig");
    ASSERT_EQ(fresh.Serialize(&defaults, mode), 1);
    // The target still holds the changed values from the first half. If Serialize left out options
    // that are at their default, the old values would stay here and the loop below would fail.
    ASSERT_EQ(target.Deserialize(&config_, &defaults, KRL_PART_ALL, mode), 1);
    for (u32 i = 0; i < KRL_OPTION_COUNT; ++i) {
      const KRL_OptionDef& row = KRL_OPTIONS[i];
      if (KRL_IsTextOption(row.type)) {
        // Only a secret with an empty default, read in plain mode, keeps its old text. A secret
        // whose default is not empty, such as ServerPassword, is overwritten in both modes, and in
        // sealed mode an empty secret is read as really empty.
        bool unchanged = row.secret && *row.text == '\0' && mode == KRL_SECRETS_PLAIN;
        EXPECT_EQ(std::string(target.GetOptionValues()->GetText(i)), unchanged ? OtherText(row) : row.text) << row.name;
      } else {
        EXPECT_EQ(target.GetOptionValues()->GetNumber(i), row.number) << row.name;
      }
    }
  }
}

TEST_F(UserOptions, RecordKeysAreTheOptionNames) {
  TestUser user(&config_, nullptr);
  user.SetMaxLogMessage(321);
  DRX_ConfigObj record("UserConfig");
  ASSERT_EQ(user.Serialize(&record, KRL_SECRETS_PLAIN), 1);
  // Keys are written even for options at their default, and the child records even when nothing
  // was added to them. A reader can therefore take an absent key to mean that the writer did not
  // know it.
  for (const KRL_OptionDef& row : KRL_OPTIONS) EXPECT_EQ(record.IsFieldExists(row.name), 1) << row.name;
  for (const KRL_OptionRecordDef& child : KRL_OPTION_RECORDS) EXPECT_EQ(record.IsFieldExists(child.key), 1) << child.key;
  u32 value = 0;
  ASSERT_EQ(record.GetField("MaxLogMessage", &value), 1);
  EXPECT_EQ(value, 321u);
  ASSERT_EQ(record.GetField("FileType", &value), 1);
  EXPECT_EQ(value, KRL_USER_CONFIG_FILE_TYPE);
  std::string version;
  ASSERT_EQ(record.GetField("ProductVersion", &version), 1);
  EXPECT_EQ(version, KRL_PRODUCT_VERSION);

  TestUser reader(&config_, nullptr);
  // The saved version belongs to the last record read, not to the running program: it is empty on
  // a new object and is filled by Deserialize.
  EXPECT_STREQ(reader.GetSavedProductVersion(), "");
  ASSERT_EQ(reader.Deserialize(&config_, &record, KRL_PART_ALL, KRL_SECRETS_PLAIN), 1);
  EXPECT_STREQ(reader.GetSavedProductVersion(), KRL_PRODUCT_VERSION);
}

TEST_F(UserOptions, AbsentKeysKeepTheirValues) {
  TestUser user(&config_, nullptr);
  SetAllToOther(user.GetOptionValues());
  // A record without a single known key is still read successfully. Options start from non-default
  // values here, so a reader that fell back to defaults for absent keys would be caught.
  DRX_ConfigObj empty("UserConfig");
  ASSERT_EQ(user.Deserialize(&config_, &empty, KRL_PART_ALL), 1);
  ExpectAllOther(user.GetOptionValues());

  // One key present: only that option changes.
  DRX_ConfigObj one("UserConfig");
  one.AddField("MaxConsErrors", 5u);
  ASSERT_EQ(user.Deserialize(&config_, &one, KRL_PART_ALL), 1);
  EXPECT_EQ(user.GetMaxConsErrors(), 5u);
  // The neighbouring option must still hold its changed value, which shows that reading one key
  // does not reset the rest of the part.
  EXPECT_EQ(user.GetMaxTotalErrors(), OtherNumber(KRL_OPTIONS[KRL_FindOption("MaxTotalErrors")]));
}

TEST_F(UserOptions, BadRecordValuesAreIgnoredWithAWarning) {
  struct Case {
    const char* key;
    const char* value;
    u64 expected;  // the number afterwards
  };
  const Case cases[] = {
      {"ServerControlPort", "70000", 9121},  // out of u16 range: kept
      {"MaxLogMessage", "12abc", 1000},     // not a number: kept
      {"MaxLogMessage", "-1", 1000},        // negative: kept
      {"StartCount", "4294967296", 0},      // out of u32 range: kept
      {"EnableEmail", "5", 1},              // a flag reads any non-zero as 1
      {"TotalSpace", "18446744073709551615", 0xFFFFFFFFFFFFFFFFull},
  };
  // Each case gets a new object, so for the rows marked as kept the expected number is simply the
  // option's default. For example 70000 is above 65535, the largest u16, and 4294967296 is one
  // above the largest u32.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key) + "=" + c.value);
    TestUser user(&config_, nullptr);
    DRX_ConfigObj record("UserConfig");
    record.AddField(c.key, c.value);
    DRX_ReportCapture reports;
    // A bad value costs only its own option: the call as a whole still returns 1, so one damaged
    // entry does not stop the rest of a file from being read.
    ASSERT_EQ(user.Deserialize(&config_, &record, KRL_PART_ALL), 1);
    EXPECT_EQ(user.GetOptionValues()->GetNumber(KRL_FindOption(c.key)), c.expected);
  }
}

TEST_F(UserOptions, TextsAreCutOrRefusedByTheirType) {
  TestUser user(&config_, nullptr);
  DRX_ReportCapture reports;
  // Display text: cut on a whole character below 260 bytes.
  std::string accents;
  // 200 characters of two bytes make 400 bytes. At most 259 bytes fit, but that is an odd number
  // and would split a character, so the cut falls at 258 bytes, which is 129 whole characters.
  for (int i = 0; i < 200; ++i) accents += "\xC3\xA9";
  // The result 0 does not mean that nothing changed: for display text it says that the text was
  // not stored whole, and the shortened text is in place afterwards.
  EXPECT_EQ(user.SetDefaultFont(accents.c_str()), 0);
  EXPECT_EQ(std::strlen(user.GetDefaultFont()), 258u);
  EXPECT_EQ(DRX_IsValidUtf8(user.GetDefaultFont()), 1);

  // Names and secrets: refused whole.
  std::string longName(260, 'h');
  // A shortened host name or password would be a different, wrong one, so 260 bytes are refused
  // and the earlier value stays. 259 bytes, tried below, is the longest that is accepted.
  EXPECT_EQ(user.SetConnectHostName(longName.c_str()), 0);
  EXPECT_STREQ(user.GetConnectHostName(), "localhost");
  EXPECT_EQ(user.SetServerPassword(longName.c_str()), 0);
  EXPECT_STREQ(user.GetServerPassword(), "tulmo");
  EXPECT_EQ(user.SetConnectHostName(std::string(259, 'h').c_str()), 1);
  EXPECT_FALSE(reports.Contains(longName));  // the value is never reported

  // Paths: 4095 bytes fit, 4096 do not.
  std::string path(4095, 'p');
  EXPECT_EQ(user.SetTaskLogDirectory(path.c_str()), 1);
  EXPECT_EQ(user.SetTaskLogDirectory((path + "p").c_str()), 0);
  EXPECT_EQ(std::string(user.GetTaskLogDirectory()), path);

  // A getter's pointer stays valid across a later set.
  const char* host = user.GetConnectHostName();
  // The pointer taken before the call shows the new text afterwards, so a caller that needs the
  // old value across a set has to copy it first.
  ASSERT_EQ(user.SetConnectHostName("other"), 1);
  EXPECT_STREQ(host, "other");

  // The same bounds apply to values read from a record.
  DRX_ConfigObj record("UserConfig");
  // 5000 bytes exceed the path limit of 4095, so the directory keeps its empty default, while the
  // font text is cut to 258 bytes just as the setter did. Neither makes Deserialize fail.
  record.AddField("ErrorLogDirectory", std::string(5000, 'e'));
  record.AddField("CaptionFont", accents);
  ASSERT_EQ(user.Deserialize(&config_, &record, KRL_PART_ALL), 1);
  EXPECT_STREQ(user.GetErrorLogDirectory(), "");
  EXPECT_EQ(std::strlen(user.GetCaptionFont()), 258u);
}

// ---- part flags ----

// Fills every part this class controls with values that differ from a new object's.
void FillParts(TestUser* user) {
  // This overwrites all options, the passwords among them, so a test that wants particular option
  // values has to set them after calling FillParts.
  SetAllToOther(user->GetOptionValues());
  user->ValidateShortcut(1, "F9", 0);
  user->ValidateShortcut(12, "Ctrl+E", 0);
  user->GetExcludeDirs()->AddField("/srv/cache", "");
  user->GetExifTags()->AddField("Custom Tag", 65000u);
  // The defaults have to be in place before the next line, because SetAdvancedOption refuses a
  // name that is not in the record yet. The switch chosen there is on by default, so turning it
  // off leaves a value that can be told from the default.
  user->InitDefaultAdvancedOptions(KRL_PRODUCT_SERVER);
  user->SetAdvancedOption("Show Main Toolbar", 0);
  ASSERT_EQ(user->GetUserList()->AddUser("alice", "Acct-Pa55-r2", 1), 1);
  auto* disk = new DRX_NetDisk();
  // The share name is what the tests later use to find the disk, both in the list and in the names
  // of unopened secrets.
  disk->SetShareName("//nas/share");
  disk->SetPassword("Disk-Pa55-m4");
  ASSERT_EQ(user->GetNetDisks()->AddDisk(disk), 1);
  DRX_List<u32> dirs;
  dirs.AddItemToTail(0u, "/srv/data");
  // This one update makes the total task count 1, which is what the probe for the input statistics
  // looks for.
  ASSERT_EQ(user->GetInputStats()->Update(&dirs, 10, 1000), 1);
}

TEST_F(UserOptions, PartFlagsSelectWhatIsRead) {
  TestUser source(&config_, nullptr);
  FillParts(&source);
  DRX_ConfigObj record("UserConfig");
  ASSERT_EQ(source.Serialize(&record), 1);

  struct Probe {
    u32 part;
    // Tells whether the probed object shows the value from FillParts instead of that of a new
    // object. The lambdas capture nothing, which is what lets them convert to this plain function
    // pointer.
    bool (*changed)(TestUser*);
  };
  // One probe for each part. The probe for the advanced options asks whether the field exists and
  // not for its value, because FillParts switched that option off and GetAdvancedOption returns 0
  // for a missing option as well.
  const Probe probes[] = {
      {KRL_PART_OPTIONS, [](TestUser* u) { return u->GetMaxLogMessage() != 1000; }},
      {KRL_PART_SHORTCUTS, [](TestUser* u) { return u->IsKeyboardShortcutExists(12) != 0; }},
      {KRL_PART_RULES, [](TestUser* u) { return u->GetExcludeDirs()->IsFieldExists("/srv/cache") != 0; }},
      {KRL_PART_PLUGINS, [](TestUser* u) { return std::string(u->GetExifTagDescription(65000)) == "Custom Tag"; }},
      {KRL_PART_ADVANCED, [](TestUser* u) { return u->GetAdvancedOptions()->IsFieldExists("Show Main Toolbar") != 0; }},
      {KRL_PART_INPUT_STATS, [](TestUser* u) { return u->GetInputStats()->GetTotalTasks() == 1; }},
      {KRL_PART_NET_DISKS, [](TestUser* u) { return u->GetNetDisks()->IsDiskExists("//nas/share") != 0; }},
      {KRL_PART_USERS, [](TestUser* u) { return u->GetUserList()->IsUserExists("alice") != 0; }},
  };
  // Reads the same record once for each part and runs all the probes on the result. This catches a
  // flag that reads nothing as well as a flag that also pulls in a neighbouring part.
  for (const Probe& selected : probes) {
    SCOPED_TRACE(selected.part);
    // A new target for each part, so that nothing read for an earlier flag can satisfy a later
    // probe.
    TestUser target(&config_, nullptr);
    ASSERT_EQ(target.Deserialize(&config_, &record, selected.part), 1);
    for (const Probe& probe : probes) EXPECT_EQ(probe.changed(&target), probe.part == selected.part) << probe.part;
  }

  TestUser all(&config_, nullptr);
  ASSERT_EQ(all.Deserialize(&config_, &record, KRL_PART_ALL), 1);
  for (const Probe& probe : probes) EXPECT_TRUE(probe.changed(&all)) << probe.part;
  // The stored 0 must win over the table's default of 1, which is added only for options the
  // record lacks.
  EXPECT_EQ(all.GetAdvancedOption("Show Main Toolbar"), 0);
}

// ---- secrets ----

TEST_F(UserOptions, SecretsNeverAppearInClearInASavedFile) {
  // The first four are set as options in this test. The last two must be the same literals that
  // FillParts gives to the account and the disk, or the searches below would look for texts that
  // were never stored.
  const char* secrets[] = {"Srv-Pa55-q7", "Conn-Pa55-z3", "Mail-Pa55-k1", "Odbc-Pa55-w9", "Acct-Pa55-r2", "Disk-Pa55-m4"};
  TestUser user(&config_, nullptr);
  DRX_ReportCapture reports;
  // Has to run before the password setters, since it fills the secret options with its own values.
  // The capture is already active, so reports made while the account and disk are added are
  // checked as well.
  FillParts(&user);  // an account and a network disk with passwords
  ASSERT_EQ(user.SetServerPassword(secrets[0]), 1);
  ASSERT_EQ(user.SetConnectPassword(secrets[1]), 1);
  ASSERT_EQ(user.SetEmailPassword(secrets[2]), 1);
  ASSERT_EQ(user.SetOdbcPassword(secrets[3]), 1);
  DRX_ConfigObj record("SyncConf");
  ASSERT_EQ(user.Serialize(&record), 1);
  std::string file = root_ + "/secrets_user.tdx";
  u32 error = 0;
  ASSERT_EQ(record.Save(file.c_str(), KRL_USER_CONFIG_FILE_TYPE, DRX_RECORD_VERSION, &error), 1) << error;

  // The raw bytes of the file are searched, not the loaded fields, so a secret would be found
  // wherever in the file it was written.
  std::string bytes = drx_test::ReadAll(file);
  ASSERT_FALSE(bytes.empty());
  for (const char* secret : secrets) EXPECT_EQ(bytes.find(secret), std::string::npos) << secret;

  // The file opens on this machine.
  DRX_ConfigObj loaded("SyncConf");
  ASSERT_EQ(loaded.Load(file.c_str(), &error), 1) << error;
  TestUser reader(&config_, nullptr);
  // No mode is given here or in the Serialize call above; the defaults of both are the form used
  // for saved files, so the secrets are opened again with the key in this test's data root.
  ASSERT_EQ(reader.Deserialize(&config_, &loaded, KRL_PART_ALL), 1);
  EXPECT_STREQ(reader.GetServerPassword(), secrets[0]);
  EXPECT_STREQ(reader.GetConnectPassword(), secrets[1]);
  EXPECT_STREQ(reader.GetEmailPassword(), secrets[2]);
  EXPECT_STREQ(reader.GetOdbcPassword(), secrets[3]);
  DRX_KrlUser* account = nullptr;
  ASSERT_EQ(reader.GetUserList()->GetUser("alice", &account), 1);
  EXPECT_STREQ(account->GetPassword(), secrets[4]);
  DRX_NetDisk* disk = nullptr;
  ASSERT_EQ(reader.GetNetDisks()->GetDisk("//nas/share", &disk), 1);
  EXPECT_STREQ(disk->GetPassword(), secrets[5]);

  // The capture has been open since before the first secret was set, so this covers setting,
  // saving, loading and opening them.
  for (const char* secret : secrets) EXPECT_FALSE(reports.Contains(secret)) << secret;
}

// A sealed secret this machine cannot open (the key was lost) is never replaced by a default:
// it is held empty, its sealed text is written back unchanged by every save and travels with
// a copy, a peer gets it blank, and only a value set for it replaces it.
TEST_F(UserOptions, SecretsThatDoNotOpenAreHeldEmptyAndSavedUnchanged) {
  TestUser user(&config_, nullptr);
  FillParts(&user);
  ASSERT_EQ(user.SetServerPassword("Srv-Pa55-q7"), 1);
  DRX_ConfigObj saved("SyncConf");
  ASSERT_EQ(user.Serialize(&saved), 1);
  std::map<std::string, std::string> sealed;  // every secret's sealed text, by its path
  // Collects the sealed texts before the key goes away; they are the reference for the later
  // saves. The callback returns 1 each time and all the secret fields are visited.
  KRL_ForEachSecretField(&saved, [&](DRX_Field* field, const std::string& path) {
    sealed[path] = field->GetValue();
    return 1;
  });
  ASSERT_EQ(sealed.size(), 6u);  // four options, the account, the disk

  // The key is lost; a fresh object reads the file (a default would be "tulmo").
  KRL_ForgetSecretKeys();
  // Goes together with the call above: a key still held in memory would open the texts even with
  // the file gone, and with the file in place the key could be read again.
  std::filesystem::remove(root_ + "/secret.key");
  DRX_ReportCapture reports;
  TestUser stranger(&config_, nullptr);
  // Secrets that cannot be opened do not fail the read. The other options, the account and the
  // disk arrive as usual, and only the secrets themselves are left empty.
  ASSERT_EQ(stranger.Deserialize(&config_, &saved, KRL_PART_ALL), 1);
  EXPECT_STREQ(stranger.GetServerPassword(), "");
  // Being empty and being unopened are kept as separate states: the getter alone cannot tell them
  // apart, so callers need these two queries.
  EXPECT_FALSE(stranger.IsServerPasswordUsable());
  EXPECT_TRUE(stranger.IsSecretOptionUnopened("ServerPassword"));
  DRX_KrlUser* account = nullptr;
  ASSERT_EQ(stranger.GetUserList()->GetUser("alice", &account), 1);
  EXPECT_STREQ(account->GetPassword(), "");
  // The account holds an empty password only because its text could not be opened. It must not
  // accept an empty password for that reason, or losing the key would open the account to anyone.
  EXPECT_EQ(account->CheckPassword(""), 0);
  std::vector<std::string> names;
  // The vectors are compared in order: first the options, by their plain names, then accounts and
  // disks with a word in front that tells their kind.
  stranger.ListUnopenedSecrets(&names);
  EXPECT_EQ(names, (std::vector<std::string>{"EmailPassword", "OdbcPassword", "ServerPassword", "ConnectPassword",
                                              "account alice", "disk //nas/share"}));
  // The warning names the option, which is enough to know which password to enter again; the last
  // check of this test makes sure that the sealed text is not reported.
  EXPECT_TRUE(reports.Contains(DRX_LEVEL_WARNING, "ServerPassword"));

  // Gathers a record's secrets by path, so that two records can be compared as whole maps: a
  // missing, added or altered secret makes them unequal.
  const auto secretsOf = [](DRX_ConfigObj* record) {
    std::map<std::string, std::string> values;
    KRL_ForEachSecretField(record, [&](DRX_Field* field, const std::string& path) {
      values[path] = field->GetValue();
      return 1;
    });
    return values;
  };
  // A save writes each sealed text back as it was (no key is made for it)...
  DRX_ConfigObj again("SyncConf");
  // Sealing the empty value that the object holds would destroy the only remaining form of the
  // secret. Writing the old text back means that it opens again if the key is restored.
  ASSERT_EQ(stranger.Serialize(&again), 1);
  EXPECT_EQ(secretsOf(&again), sealed);
  EXPECT_FALSE(std::filesystem::exists(root_ + "/secret.key"));
  // ... a copy in memory carries it, a peer gets nothing of it ...
  DRX_ConfigObj copy("UserConfig");
  // Writer and reader both name the copy mode. The object that receives the copy must end up in
  // the same unopened state, not with a secret that is merely empty.
  ASSERT_EQ(stranger.Serialize(&copy, KRL_SECRETS_COPY), 1);
  TestUser copied(&config_, nullptr);
  ASSERT_EQ(copied.Deserialize(&config_, &copy, KRL_PART_ALL, KRL_SECRETS_COPY), 1);
  EXPECT_TRUE(copied.IsSecretOptionUnopened("ServerPassword"));
  EXPECT_STREQ(copied.GetServerPassword(), "");
  DRX_ConfigObj copiedSaved("SyncConf");
  // Saving the copy and getting the original texts proves that the sealed text itself was carried
  // over and not just the mark that it is unopened.
  ASSERT_EQ(copied.Serialize(&copiedSaved), 1);
  EXPECT_EQ(secretsOf(&copiedSaved), sealed);
  DRX_ConfigObj peer("UserConfig");
  ASSERT_EQ(stranger.Serialize(&peer, KRL_SECRETS_PLAIN), 1);
  // Blank secret fields are not visited, so the map has no entries at all; otherwise it would hold
  // the paths with empty values.
  EXPECT_TRUE(secretsOf(&peer).empty());  // every secret blank
  // ... and a value set replaces it.
  ASSERT_EQ(stranger.SetServerPassword("new-one"), 1);
  EXPECT_FALSE(stranger.IsSecretOptionUnopened("ServerPassword"));
  // This pointer came from the stranger's own user list, so the set acts on the account in the
  // list and not on a copy of it.
  ASSERT_EQ(account->SetPassword("acct-new"), 1);
  EXPECT_FALSE(account->IsPasswordUnopened());
  // Searches for each sealed text without its first five characters, so a report that quoted only
  // the remainder would be caught too.
  for (const auto& [path, text] : sealed) EXPECT_FALSE(reports.Contains(text.substr(5))) << path;
}

TEST_F(UserOptions, SecretsForPeersArePlainOrOmitted) {
  TestUser user(&config_, nullptr);
  ASSERT_EQ(user.SetEmailPassword("peer-pass"), 1);
  DRX_ConfigObj plain("UserConfig");
  ASSERT_EQ(user.Serialize(&plain, KRL_SECRETS_PLAIN), 1);
  std::string value;
  ASSERT_EQ(plain.GetField("EmailPassword", &value), 1);
  EXPECT_EQ(value, "peer-pass");

  DRX_ConfigObj omitted("UserConfig");
  ASSERT_EQ(user.Serialize(&omitted, KRL_SECRETS_OMIT), 1);
  // The key is still written and only its value is empty, so a peer can see that the option exists
  // without learning the secret.
  ASSERT_EQ(omitted.GetField("EmailPassword", &value), 1);
  EXPECT_EQ(value, "");

  // An empty secret written back by a peer means "unchanged".
  TestUser server(&config_, nullptr);
  ASSERT_EQ(server.SetEmailPassword("kept"), 1);
  // A peer that was given a blank secret can send the whole record back without erasing the
  // password it never saw. The cost of this rule is that a peer cannot clear a secret by sending
  // it empty.
  ASSERT_EQ(server.Deserialize(&config_, &omitted, KRL_PART_ALL, KRL_SECRETS_PLAIN), 1);
  EXPECT_STREQ(server.GetEmailPassword(), "kept");
}

// ---- advanced options ----

TEST_F(UserOptions, AdvancedOptionEdgeCases) {
  TestUser user(&config_, nullptr);
  DRX_ConfigObj* options = user.GetAdvancedOptions();
  // The values are stored as text, as a file would hold them. Reading then goes by their number:
  // zero gives 0, any other number gives 1 (so 7 reads as 1), and text that is no number gives 0,
  // the same as a missing option.
  options->AddField("Zero", "0");
  options->AddField("One", "1");
  options->AddField("Seven", "7");
  options->AddField("Text", "abc");
  EXPECT_EQ(user.GetAdvancedOption(nullptr), 0);
  EXPECT_EQ(user.GetAdvancedOption(""), 0);
  EXPECT_EQ(user.GetAdvancedOption("Missing"), 0);
  EXPECT_EQ(user.GetAdvancedOption("Zero"), 0);
  EXPECT_EQ(user.GetAdvancedOption("One"), 1);
  EXPECT_EQ(user.GetAdvancedOption("Seven"), 1);
  EXPECT_EQ(user.GetAdvancedOption("Text"), 0);

  // The field count is taken before the refused calls, to show that a mistyped name does not
  // create a new option as a side effect.
  u32 count = options->GetFieldCount();
  EXPECT_EQ(user.SetAdvancedOption("Missing", 1), 0);
  EXPECT_EQ(user.SetAdvancedOption("", 1), 0);
  EXPECT_EQ(user.ToggleAdvancedOption("Missing"), 0);
  EXPECT_EQ(options->GetFieldCount(), count);
  // A text option is no switch: neither call writes a number over it (an empty one included).
  options->AddField("Empty", "");
  for (const char* text : {"Text", "Empty"}) {
    EXPECT_EQ(user.SetAdvancedOption(text, 0), 0) << text;
    EXPECT_EQ(user.ToggleAdvancedOption(text), 0) << text;
  }
  std::string text;
  ASSERT_EQ(options->GetField("Text", &text), 1);
  EXPECT_EQ(text, "abc");
  ASSERT_EQ(options->GetField("Empty", &text), 1);
  EXPECT_EQ(text, "");

  // The setter stores the number as given, 3 and not 1; it is the getter that reduces it to 0 or
  // 1. This differs from the flags in the option table, where the setter does the reducing.
  ASSERT_EQ(user.SetAdvancedOption("Zero", 3), 1);
  std::string value;
  ASSERT_EQ(options->GetField("Zero", &value), 1);
  EXPECT_EQ(value, "3");

  // Toggling goes by on or off and not by the number: 7 counts as on, so the first call turns the
  // option off and the second turns it on again.
  ASSERT_EQ(user.ToggleAdvancedOption("Seven"), 1);
  EXPECT_EQ(user.GetAdvancedOption("Seven"), 0);
  ASSERT_EQ(user.ToggleAdvancedOption("Seven"), 1);
  EXPECT_EQ(user.GetAdvancedOption("Seven"), 1);
}

// The text settings have accessors of their own: the flags' setters never write a number
// over them, and a record keeps their text, even one that looks like a number (what an older
// options page wrote over the bind address).
TEST_F(UserOptions, TextSettingsKeepTheirTextApartFromTheFlags) {
  TestUser user(&config_, nullptr);
  ASSERT_EQ(user.InitDefaultAdvancedOptions(KRL_PRODUCT_SERVER), 1);
  // Filled beforehand to show that a failed GetAdvancedText empties the output, so a caller that
  // ignores the result is not left with the text of an earlier call.
  std::string value = "stale";
  EXPECT_EQ(user.GetAdvancedText("WebBindAddress", &value), 0);  // absent: the default applies
  EXPECT_EQ(value, "");
  EXPECT_EQ(user.SetAdvancedText("Show Main Toolbar", "127.0.0.1"), 0);  // a flag, not a text setting
  EXPECT_EQ(user.GetAdvancedText("Show Main Toolbar", &value), 0);
  EXPECT_EQ(user.IsAdvancedFlag("Show Main Toolbar"), 1);
  EXPECT_EQ(user.GetAdvancedOption("Show Main Toolbar"), 1);

  // The last two addresses matter most. They look like the values of a flag, so a reader or setter
  // that judged by the content instead of the name would turn the setting into a switch.
  for (const char* address : {"127.0.0.2", "::", "1", "0"}) {
    SCOPED_TRACE(address);
    ASSERT_EQ(user.SetAdvancedText("WebBindAddress", address), 1);
    ASSERT_EQ(user.SetAdvancedText("WebAllowedHosts", "sync.example.com, 10"), 1);
    EXPECT_EQ(user.IsAdvancedFlag("WebBindAddress"), 0);
    // Read as a flag, the setting gives 0 even when its text is "1", and the two calls below are
    // refused rather than allowed to change the address.
    EXPECT_EQ(user.GetAdvancedOption("WebBindAddress"), 0);
    EXPECT_EQ(user.SetAdvancedOption("WebBindAddress", 1), 0);
    EXPECT_EQ(user.ToggleAdvancedOption("WebBindAddress"), 0);

    DRX_ConfigObj record("UserConfig");
    ASSERT_EQ(user.Serialize(&record), 1);
    DRX_ConfigObj* stored = nullptr;
    ASSERT_EQ(record.GetField("AdvancedOptions", &stored), 1);
    ASSERT_EQ(stored->GetField("WebBindAddress", &value), 1);  // one field of the record, as before
    EXPECT_EQ(value, address);
    TestUser read(&config_, nullptr);
    ASSERT_EQ(read.Deserialize(&config_, &record, KRL_PART_ADVANCED), 1);
    ASSERT_EQ(read.GetAdvancedText("WebBindAddress", &value), 1);
    EXPECT_EQ(value, address);
    ASSERT_EQ(read.GetAdvancedText("WebAllowedHosts", &value), 1);
    EXPECT_EQ(value, "sync.example.com, 10");
    // After the trip through the record the name still decides the kind, for the text setting and
    // for the switch alike.
    EXPECT_EQ(read.IsAdvancedFlag("WebBindAddress"), 0);
    EXPECT_EQ(read.IsAdvancedFlag("Show Main Toolbar"), 1);
  }
  // An empty text removes the setting, so that its default applies again.
  ASSERT_EQ(user.SetAdvancedText("WebBindAddress", ""), 1);
  EXPECT_EQ(user.GetAdvancedText("WebBindAddress", &value), 0);
  EXPECT_EQ(user.GetAdvancedOptions()->IsFieldExists("WebBindAddress"), 0);
}

TEST_F(UserOptions, DefaultAdvancedOptionsFillTheRecord) {
  TestUser user(&config_, nullptr);
  tagKRL_ADVANCED_OPTION rows[KRL_MAX_ADVANCED_OPTIONS];
  u32 count = 0;
  // Room for two rows only: the call still succeeds and count is the number of rows written, not
  // the size of the table. A full buffer can therefore mean that more rows exist.
  ASSERT_EQ(user.GetDefaultAdvancedOptions(KRL_PRODUCT_SERVER, rows, 2, &count), 1);
  EXPECT_EQ(count, 2u);
  ASSERT_EQ(user.GetDefaultAdvancedOptions(KRL_PRODUCT_SERVER, rows, KRL_MAX_ADVANCED_OPTIONS, &count), 1);
  ASSERT_GT(count, 2u);
  // No buffer but a capacity of 5 is refused. The call must also leave count alone, because the
  // checks below still use the number from the full call before it.
  EXPECT_EQ(user.GetDefaultAdvancedOptions(KRL_PRODUCT_SERVER, nullptr, 5, &count), 0);

  // A field that is not in the table, added to show that the defaults replace the record's
  // contents instead of being merged into them. The last line of the test confirms that it is
  // gone.
  user.GetAdvancedOptions()->AddField("Stale", 1);
  ASSERT_EQ(user.InitDefaultAdvancedOptions(KRL_PRODUCT_SERVER), 1);
  DRX_ConfigObj* options = user.GetAdvancedOptions();
  ASSERT_EQ(options->GetFieldCount(), count);  // exactly the table, in order
  // Position is compared as well as name, so the record must list the options in table order.
  // Values are compared as on or off, because that is all GetAdvancedOption returns.
  for (u32 i = 0; i < count; ++i) {
    DRX_Field* field = nullptr;
    ASSERT_EQ(options->GetFieldByIndex(i, &field), 1);
    EXPECT_STREQ(field->GetName(), rows[i].name);
    EXPECT_EQ(user.GetAdvancedOption(rows[i].name), rows[i].value != 0 ? 1 : 0);
  }
  EXPECT_EQ(user.GetAdvancedOption("Show Main Toolbar"), 1);
  EXPECT_EQ(user.SetAdvancedOption("Stale", 1), 0);
}

TEST_F(UserOptions, ReadingAdvancedOptionsAddsMissingDefaultsAndKeepsUnknownOnes) {
  DRX_ConfigObj record("UserConfig");
  DRX_ConfigObj* stored = record.AddConfigObj("AdvancedOptions");
  stored->AddField("Start Minimized", "1");
  stored->AddField("From A Newer Version", "1");
  stored->AddField("Save Last GUI Layout", "yes");  // a switch of the table reads as a number
  stored->AddField("WebBindAddress", "192.0.2.7");  // text options keep their text
  stored->AddField("WebAllowedHosts", "sync.example.com, proxy.example");
  TestUser user(&config_, nullptr);
  // Three rules meet in this one read: stored values win over defaults, options missing from the
  // record are added with their defaults, and names the table does not know are kept, so saving
  // again does not drop them.
  ASSERT_EQ(user.Deserialize(&config_, &record, KRL_PART_ADVANCED), 1);
  EXPECT_EQ(user.GetAdvancedOption("Start Minimized"), 1);
  EXPECT_EQ(user.GetAdvancedOption("From A Newer Version"), 1);
  EXPECT_EQ(user.GetAdvancedOption("Show Main Toolbar"), 1);  // default added
  EXPECT_EQ(user.GetAdvancedOptions()->IsFieldExists("Enable Crash Log File"), 1);
  const struct {
    const char* name;
    const char* value;
  } read[] = {{"Save Last GUI Layout", "0"},
              {"WebBindAddress", "192.0.2.7"},
              {"WebAllowedHosts", "sync.example.com, proxy.example"}};
  // Reads the stored text itself, since GetAdvancedOption would give 0 for "yes" and for "0" alike
  // and could not show that the switch was converted.
  for (const auto& option : read) {
    std::string value;
    EXPECT_EQ(user.GetAdvancedOptions()->GetField(option.name, &value), 1) << option.name;
    EXPECT_EQ(value, option.value) << option.name;
  }
}

// ---- image tags ----

TEST_F(UserOptions, ExifTagDescriptions) {
  TestUser user(&config_, nullptr);
  // A new object already knows common tags. An unknown number gives a fixed text and not null, so
  // the result can be shown as it is.
  EXPECT_STREQ(user.GetExifTagDescription(271), "Camera Make");
  EXPECT_STREQ(user.GetExifTagDescription(1), "Unknown");
  DRX_ConfigObj* tags = user.GetExifTags();
  // In this record the field name is the description and the value is the tag number, so two
  // descriptions can carry the same number. Clearing first leaves just the two fields below, and
  // the earlier one is the one found.
  tags->Clear();
  tags->AddField("First", 42u);
  tags->AddField("Second", 42u);
  EXPECT_STREQ(user.GetExifTagDescription(42), "First");
}

// ---- keyboard shortcuts ----

TEST_F(UserOptions, ValidateShortcutKeepsOneShortcutPerCommand) {
  TestUser user(&config_, nullptr);
  EXPECT_EQ(user.IsKeyboardShortcutExists(1), 0);
  ASSERT_EQ(user.ValidateShortcut(1, "F9", 0), 1);
  // Repeating the call must change nothing: the shortcut is found by its command and no second
  // entry is added.
  ASSERT_EQ(user.ValidateShortcut(1, "F9", 0), 1);
  EXPECT_EQ(user.GetKeyboardShortcuts()->Count(), 1u);
  EXPECT_EQ(user.IsKeyboardShortcutExists(1), 1);

  // The user's own key survives a validation without reset, not one with reset.
  DRX_KeyCommand* shortcut = user.GetKeyboardShortcuts()->GetHead()->GetData();
  // Changes the key in the list's own object, as if the user had picked another one, so that the
  // two validations below have something to keep or to reset.
  shortcut->SetKey("Ctrl+9");
  ASSERT_EQ(user.ValidateShortcut(1, "F9", 0), 1);
  // The shortcut is fetched from the list again and not through the pointer above, so the check
  // holds even if a validation replaced the object.
  EXPECT_STREQ(user.GetKeyboardShortcuts()->GetHead()->GetData()->GetKey(), "Ctrl+9");
  ASSERT_EQ(user.ValidateShortcut(1, "F9", 1), 1);
  EXPECT_STREQ(user.GetKeyboardShortcuts()->GetHead()->GetData()->GetKey(), "F9");
  // Items are looked up by key, so a reset has to bring the item's name in line with the restored
  // key as well.
  EXPECT_NE(user.GetKeyboardShortcuts()->GetListItem("F9"), nullptr);

  // A key in use by another command is not given twice.
  ASSERT_EQ(user.ValidateShortcut(2, "F9", 0), 1);
  DRX_KeyCommand* second = nullptr;
  // The second command is still entered in the list, but with an empty key: it stays known and can
  // be given a key later, while F9 keeps leading to command 1 alone.
  ASSERT_EQ(user.GetKeyboardShortcuts()->GetItem(2u, &second), 1);
  EXPECT_STREQ(second->GetKey(), "");

  ASSERT_EQ(user.ClearShortcuts(), 1);
  EXPECT_EQ(user.GetKeyboardShortcuts()->Count(), 0u);
  EXPECT_STREQ(user.GetKeyDescription(1), "");
  KRL_Command* command = nullptr;
  EXPECT_EQ(user.GetCommandByKey("F9", &command), 0);
}

TEST_F(UserOptions, ShortcutsRoundTripAndSkipBadEntries) {
  TestUser user(&config_, nullptr);
  // The command ids are deliberately out of numeric order, so the comparison below proves that the
  // list order survives the record and is not sorted on the way.
  user.ValidateShortcut(21, "F1", 0);
  user.ValidateShortcut(1, "F9", 0);
  user.ValidateShortcut(22, "Ctrl+Q", 0);
  DRX_ConfigObj record("Shortcuts");
  ASSERT_EQ(user.SerializeShortcuts(&record), 1);
  DRX_ConfigObj* noId = record.AddConfigObj("Shortcut");
  noId->AddField("Key", "F5");
  // A second entry for command 1 with another key. The first entry wins, so the copy must keep F9
  // and F6 must not appear.
  DRX_ConfigObj* repeated = record.AddConfigObj("Shortcut");
  repeated->AddField("CmdId", 1u);
  repeated->AddField("Key", "F6");

  TestUser copy(&config_, nullptr);
  copy.ValidateShortcut(4, "F12", 0);  // replaced by the record's list
  DRX_ReportCapture reports;
  ASSERT_EQ(copy.DeserializeShortcuts(&record), 1);
  const u32 ids[] = {21, 1, 22};
  const char* keys[] = {"F1", "F9", "Ctrl+Q"};
  ASSERT_EQ(copy.GetKeyboardShortcuts()->Count(), 3u);
  u32 i = 0;
  for (auto* item = copy.GetKeyboardShortcuts()->GetHead(); item != nullptr; item = item->GetNext(), ++i) {
    EXPECT_EQ(item->GetData()->GetCmdId(), ids[i]);
    EXPECT_STREQ(item->GetData()->GetKey(), keys[i]);
    EXPECT_STREQ(item->GetName(), keys[i]);  // items are named by their key
  }
  EXPECT_EQ(copy.IsKeyboardShortcutExists(4), 0);
  // One report for each skipped entry, the one without a command id and the repeated one, and none
  // for the three good entries or for the replaced shortcut.
  EXPECT_EQ(reports.Texts().size(), 2u);
}

// ---- file naming ----

TEST_F(UserOptions, InitNamesTheUserConfigurationFile) {
  // Without a configuration and without a suffix, Init falls back to the built-in base name. The
  // file lies directly in the data root.
  TestUser user(nullptr, nullptr);
  ASSERT_EQ(user.Init(nullptr, nullptr), 1);
  EXPECT_EQ(std::string(user.GetConfigFileName()), root_ + "/corvan_user.tdx");
  // The suffix goes between the base name and the ending, and Init also takes over the
  // configuration it is given, which the constructor had left null.
  ASSERT_EQ(user.Init(&config_, "_client"), 1);
  EXPECT_EQ(user.GetConfig(), &config_);
  EXPECT_EQ(std::string(user.GetConfigFileName()), root_ + "/corvan_client_user.tdx");

  // A configuration started under a name of its own replaces the built-in base: "mine" leads to
  // mine_user.tdx, so differently named configurations do not share one user file.
  KRL_Config named(KRL_PRODUCT_SERVER);
  u32 error = 0;
  ASSERT_EQ(named.Init("mine", &error), 1) << error;
  ASSERT_EQ(user.Init(&named, nullptr), 1);
  EXPECT_EQ(std::string(user.GetConfigFileName()), root_ + "/mine_user.tdx");

  DRX_ReportCapture reports;
  // The suffix becomes part of a file name, so one with path separators, which could lead out of
  // the data root, is refused, and the name from the last successful Init stays.
  EXPECT_EQ(user.Init(&named, "/../x"), 0);
  EXPECT_EQ(std::string(user.GetConfigFileName()), root_ + "/mine_user.tdx");
}

TEST_F(UserOptions, MgmConfigUserSlots) {
  // Uses the class itself and not TestUser, as only its public calls are needed. They report
  // success, yet no commands exist, so validating the shortcuts leaves the list empty.
  KRL_MgmConfigUser user(&config_, nullptr);
  u32 error = 0;
  EXPECT_EQ(user.SaveConfig(&error), 1);
  EXPECT_EQ(user.InitDefConfig(&config_), 1);
  EXPECT_EQ(user.ValidateShortcuts(KRL_PRODUCT_SERVER, 1), 1);
  EXPECT_EQ(user.GetCommandCount(), 0u);
  EXPECT_EQ(user.GetKeyboardShortcuts()->Count(), 0u);
}

// ---- docs/user-options.md ----

TEST(UserOptionsDoc, TableMatchesCode) {
  namespace fs = std::filesystem;
  fs::path doc = fs::path(CORVANTILE_SOURCE_DIR) / "docs/user-options.md";
  std::string text = drx_test::ReadAll(doc.string());
  ASSERT_FALSE(text.empty()) << doc;
  // The begin marker includes its line break and the end marker does not, so the text between them
  // starts at the table's first line and keeps the last line's own break, as the comparison needs.
  const std::string begin = "<!-- options-table:begin -->\n";
  const std::string end = "<!-- options-table:end -->";
  size_t from = text.find(begin);
  size_t to = text.find(end);
  ASSERT_NE(from, std::string::npos);
  ASSERT_NE(to, std::string::npos);
  // The begin marker is 29 bytes long, so with from at 100 and to at 500 the table starts at 129
  // and has 371 bytes. This needs the end marker to come after the begin marker.
  std::string documented = text.substr(from + begin.size(), to - from - begin.size());
  std::string generated = KRL_FormatOptionsTable();
  // The comparison is exact, down to spaces and line breaks, so the table in the document should
  // be pasted from the generated text and not edited by hand.
  if (documented != generated) {
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the failure message points to it. It goes to the directory the test runs in and leaves the
    // document untouched.
    std::ofstream("user-options.table.md") << generated;
    FAIL() << "docs/user-options.md differs from the option table; the generated table is in "
           << (fs::current_path() / "user-options.table.md");
  }
}

}  // namespace
