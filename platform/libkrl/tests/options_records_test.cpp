// Tests of the option and resource records: the name tables, record round trips with
// defaults and absent keys, list lookups, bounded texts, secrets in files, input statistics,
// space-monitor conditions and the copy buffer.
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "libbase/drx_configobj.h"
#include "libbase/testing/fs_test_util.h"
#include "libkrl/krl_clsmodule.h"
#include "libkrl/krl_config.h"
#include "libkrl/krl_copybuffer.h"
#include "libkrl/krl_inputstats.h"
#include "libkrl/krl_keycommand.h"
#include "libkrl/krl_logoptions.h"
#include "libkrl/krl_netdisk.h"
#include "libkrl/krl_sound.h"
#include "libkrl/krl_spacemon.h"
#include "libkrl/krl_users.h"
#include "libbase/testing/report_capture.h"
#include "libkrl/testing/data_root.h"

namespace {

// A record round trip through the whole-tree encoding, as a file or the wire carries it.
DRX_ConfigObj* Reencode(DRX_ConfigObj* record, DRX_ConfigObj* out) {
  // EXPECT is used here because a fatal ASSERT needs a function returning void. A failed step is
  // recorded and the caller goes on with whatever out holds. The result is out itself, so calls
  // can nest inside a Deserialize argument, and the caller's object must outlive the returned
  // pointer.
  std::string bytes;
  EXPECT_TRUE(record->Encode(&bytes));
  EXPECT_TRUE(out->Decode(bytes.data(), bytes.size()));
  return out;
}


// "é" is two bytes: a text of 129 of them is 258 bytes, of 130 it is 260.
std::string Accents(int count) {
  // The two bytes are appended as a pair, so character boundaries fall on even offsets and an odd
  // byte limit lands inside a character.
  std::string text;
  for (int i = 0; i < count; ++i) text += "\xC3\xA9";
  return text;
}

// ---------------------------------------------------------------------------------------
// Name tables

TEST(OptionTables, LogFileExtensionByFormat) {
  // Formats 3, 9, 14 and 0xFFFFFFFF have no extension of their own and must fall back to "txt",
  // the same text format 1 gives. One options object serves the whole loop, so each row also shows
  // that a new format replaces the one before.
  const struct {
    u32 format;
    const char* extension;
  } cases[] = {{0, "html"}, {1, "txt"}, {2, "csv"}, {3, "txt"}, {5, "xml"}, {6, "pdf"}, {9, "txt"}, {14, "txt"},
               {0xFFFFFFFF, "txt"}};
  DRX_LogOptions options;
  for (const auto& c : cases) {
    options.SetFormat(c.format);
    // The streamed format names the failing row, since EXPECT lets the loop run on after a
    // mismatch.
    EXPECT_STREQ(options.GetFileExtension(), c.extension) << c.format;
  }
}

TEST(OptionRecords, EmailFormatIsTakenOnlyWhenItsKindOfMessageHasIt) {
  // supported is a bit mask in which bit n admits format n. 3 is bits 0 and 1, so format 6 is
  // refused; 0x43 is 64 + 2 + 1, bits 0, 1 and 6, so 6 is taken and 14 is not. Format 40 lies
  // beyond the 32 bits and must be refused without a bit being looked up.
  const struct {
    u32 supported, format;
    bool taken;
  } cases[] = {{3, 1, true}, {3, 6, false}, {3, 9, false}, {0x43, 6, true}, {0x43, 14, false}, {3, 40, false}};
  for (const auto& c : cases) {
    // The options object is new in each row because a refused format must leave the starting value
    // 0. The capture is new as well: a message from an earlier refused row would otherwise break
    // the check that an accepted row reports nothing.
    DRX_EmailOptions options(5, c.supported, 0);
    DRX_ReportCapture reports;
    EXPECT_EQ(options.SetFormat(c.format), c.taken ? 1 : 0) << c.format;
    EXPECT_EQ(options.GetFormat(), c.taken ? c.format : 0u) << c.format;
    EXPECT_EQ(reports.Contains(DRX_LEVEL_ERROR, "DRX_EmailOptions::SetFormat: format not supported"), !c.taken);
  }
  // A stored format is read as it is: the writers fall back when they send.
  DRX_ConfigObj record;
  // Format 9 is outside mask 3, so SetFormat would refuse it. Deserialize must still keep it,
  // which means that code using GetFormat after a read cannot assume the value is a supported one.
  // The record has the same nesting Serialize gives it: a child record under the key.
  record.AddConfigObj("Options")->AddField("Format", u32{9});
  DRX_EmailOptions stored(3, 3, 0);
  ASSERT_TRUE(stored.Deserialize(&record, "Options"));
  EXPECT_EQ(stored.GetFormat(), 9u);
}

TEST(OptionTables, EmailFormatSupportIsOneBitPerFormat) {
  // 64 is 1 << 6, so format 6 alone may answer yes. The loop goes past 31 on purpose: shifting a
  // 32-bit value by 32 or more is undefined in C++, and on processors that take the count modulo
  // 32, format 38 would look like format 6.
  DRX_EmailOptions pdfOnly(0, 64, 6);
  for (u32 format = 0; format < 40; ++format) EXPECT_EQ(pdfOnly.IsFormatSupported(format) != 0, format == 6) << format;
  DRX_EmailOptions errors(3, 3, 0);
  EXPECT_TRUE(errors.IsFormatSupported(0));
  EXPECT_TRUE(errors.IsFormatSupported(1));
  EXPECT_FALSE(errors.IsFormatSupported(6));
  // With all the bits set, the mask itself can no longer refuse anything. Format 31 uses the last
  // bit, and a no for 32 and 0xFFFFFFFF can come only from a range check made before the shift.
  DRX_EmailOptions all(0, 0xFFFFFFFF, 0);
  EXPECT_TRUE(all.IsFormatSupported(31));
  EXPECT_FALSE(all.IsFormatSupported(32));
  EXPECT_FALSE(all.IsFormatSupported(0xFFFFFFFF));
}

TEST(OptionTables, KeyCommandNames) {
  // The position in this array is the command id, so the order is part of the test: EDIT stands at
  // 12 and EXIT at 22. Adding a name in the middle would shift the ids after it, and with them the
  // meaning of stored shortcuts.
  const char* expected[] = {"ABOUT",   "START",   "PAUSE",  "CONTINUE", "STOP",    "SAVE",    "LOAD",   "VIEW",
                            "CHARTS",  "REPORTS", "DATABASE", "NETWORK", "EDIT",   "COPY",    "INV",    "RENAME",
                            "DELETE",  "OPTIONS", "CONSOLE", "ERRORS",  "LAYOUT", "HELP",    "EXIT"};
  for (u32 id = 0; id < std::size(expected); ++id) EXPECT_STREQ(DRX_KeyCommand::GetCmdName(id), expected[id]) << id;
  // 23 is the first id past the table. Ids out of range give "INV", which is also the name at id
  // 14, so the name alone does not tell whether an id was in range.
  EXPECT_STREQ(DRX_KeyCommand::GetCmdName(23), "INV");
  EXPECT_STREQ(DRX_KeyCommand::GetCmdName(0xFFFFFFFF), "INV");
  DRX_KeyCommand shortcut(DRX_KEYCMD_EDIT, "Ctrl+E");
  EXPECT_STREQ(shortcut.GetName(), "EDIT");
}

TEST(OptionTables, ClassificationModes) {
  // The modes that need a master group are not one range: 1, 2, 6 to 9 and 12 do, while 0, 3 to 5,
  // 10 and 11 do not. Mode 13 is the first unknown value and must behave like mode 0 in both
  // columns, as must 0xFFFFFFFF.
  const struct {
    u32 mode;
    const char* name;
    int master;
  } cases[] = {{0, "MANUAL", 0},       {1, "AUTO-EXTENSION", 1}, {2, "AUTO-USER", 1},    {3, "AUTO-CDATE", 0},
               {4, "AUTO-MDATE", 0},   {5, "AUTO-ADATE", 0},     {6, "AUTO-CHOUR", 1},   {7, "AUTO-MHOUR", 1},
               {8, "AUTO-AHOUR", 1},   {9, "AUTO-GROUP", 1},     {10, "AUTO-PROGRAM", 0}, {11, "AUTO-DACL", 0},
               {12, "AUTO-TDIR", 1},   {13, "MANUAL", 0},        {0xFFFFFFFF, "MANUAL", 0}};
  DRX_ClsModuleInfo module;
  for (const auto& c : cases) {
    module.SetMode(c.mode);
    EXPECT_STREQ(module.GetModeName(), c.name) << c.mode;
    EXPECT_EQ(module.IsMasterGroupRequired(), c.master) << c.mode;
  }
}

TEST(OptionTables, NetDiskStatusIconAndBusy) {
  // Icon and busy flag are separate mappings of the status. Statuses 12, 14 and 24 share the ask
  // icon, yet 14 alone among them is busy, so neither result can be derived from the other. 1 and
  // 26 share the ready icon, 10 and 27 the idle one.
  const struct {
    u32 status;
    const char* icon;
    int busy;
  } cases[] = {{0, ":/images/error_16px.png", 0}, {1, ":/images/ready_16px.png", 0}, {26, ":/images/ready_16px.png", 0},
               {10, ":/images/idle_16px.png", 0}, {27, ":/images/idle_16px.png", 0}, {11, ":/images/bar_16px.png", 1},
               {14, ":/images/ask_16px.png", 1},  {12, ":/images/ask_16px.png", 0},  {24, ":/images/ask_16px.png", 0}};
  DRX_NetDisk disk;
  for (const auto& c : cases) {
    disk.SetStatus(c.status);
    EXPECT_STREQ(disk.GetStatusIcon(), c.icon) << c.status;
    EXPECT_EQ(disk.IsBusy(), c.busy) << c.status;
  }
}

// ---------------------------------------------------------------------------------------
// Log, e-mail and shortcut records

TEST(OptionRecords, LogOptionsRoundTripUnderTheirKey) {
  DRX_LogOptions written;
  // The three values differ from the defaults checked further down (per day, format 1, history
  // 30), so a Deserialize that read nothing could not pass.
  written.SetMode(DRX_LOG_MODE_PER_MONTH);
  written.SetFormat(2);
  written.SetHistory(7);
  DRX_ConfigObj record("Command");
  ASSERT_TRUE(written.Serialize(&record, "TaskLog"));
  DRX_ConfigObj decoded;
  Reencode(&record, &decoded);

  DRX_LogOptions read;
  ASSERT_TRUE(read.Deserialize(&decoded, "TaskLog"));
  // The plain 3 ties DRX_LOG_MODE_PER_MONTH to the number kept in records. Renumbering the
  // constant would pass a comparison by name but change the meaning of records already written.
  EXPECT_EQ(read.GetMode(), 3u);
  EXPECT_EQ(read.GetFormat(), 2u);
  EXPECT_EQ(read.GetHistory(), 7u);

  // Another key is absent: the defaults stay.
  DRX_LogOptions other;
  // An absent key is a success that changes nothing; a key of the wrong type is a failure, as the
  // next test shows. Callers can therefore read records that were written without this key.
  ASSERT_TRUE(other.Deserialize(&decoded, "SyncLog"));
  EXPECT_EQ(other.GetMode(), DRX_LOG_MODE_PER_DAY);
  EXPECT_EQ(other.GetFormat(), 1u);
  EXPECT_EQ(other.GetHistory(), 30u);
}

TEST(OptionRecords, LogOptionsKeepAbsentKeysAndRefuseATextUnderTheKey) {
  // One child record holds three cases at once: History is readable, Mode is a text that is no
  // number, and Format is missing. Each field must be handled alone, so the bad Mode may not stop
  // History from being read.
  DRX_ConfigObj record;
  DRX_ConfigObj* child = record.AddConfigObj("ErrorLog");
  child->AddField("History", u32{3});
  child->AddField("Mode", "not a number");
  record.AddField("SyncLog", "text, not a record");

  DRX_LogOptions options;
  // 5 is set before the read because it differs from the default 1. A kept value can then be told
  // from one reset to its default.
  options.SetFormat(5);
  ASSERT_TRUE(options.Deserialize(&record, "ErrorLog"));
  EXPECT_EQ(options.GetHistory(), 3u);
  EXPECT_EQ(options.GetFormat(), 5u);                     // absent: kept
  EXPECT_EQ(options.GetMode(), DRX_LOG_MODE_PER_DAY);     // unreadable: kept
  // The capture opens after the ErrorLog read, so the warning looked for below belongs to the
  // SyncLog call, not to the unreadable Mode.
  DRX_ReportCapture reports;
  EXPECT_FALSE(options.Deserialize(&record, "SyncLog"));
  EXPECT_TRUE(reports.Contains(DRX_LEVEL_WARNING, "not a record"));
}

TEST(OptionRecords, EmailOptionsKeepTheirKindAcrossRecords) {
  // The first constructor argument is expected back from GetSupportedFlags, and also from GetFlags
  // as long as nothing is set or read (see status below). The second is the format mask.
  DRX_EmailOptions written(3, 3, 0);
  written.SetSubject("Nightly run");
  written.SetFormat(1);
  written.SetFlags(DRX_EMAIL_FLAG_SUMMARY);
  DRX_ConfigObj record;
  ASSERT_TRUE(written.Serialize(&record, "ErrorNotifications"));

  // The reader's own masks stay: they describe what its owner offers.
  DRX_EmailOptions read(5, 1, 0);
  ASSERT_TRUE(read.Deserialize(&record, "ErrorNotifications"));
  EXPECT_STREQ(read.GetSubject(), "Nightly run");
  // The reader's mask 1 admits format 0 only, yet the stored format 1 is kept: the mask limits
  // SetFormat, not what a record brings.
  EXPECT_EQ(read.GetFormat(), 1u);
  EXPECT_EQ(read.GetFlags(), DRX_EMAIL_FLAG_SUMMARY);
  EXPECT_EQ(read.GetSupportedFlags(), 5u);
  EXPECT_EQ(read.GetSupportedFormats(), 1u);

  // SetContent copies everything, masks included.
  DRX_EmailOptions copy(0, 0, 9);
  ASSERT_TRUE(copy.SetContent(&written));
  EXPECT_STREQ(copy.GetSubject(), "Nightly run");
  EXPECT_EQ(copy.GetSupportedFlags(), 3u);
  EXPECT_EQ(copy.GetSupportedFormats(), 3u);
  EXPECT_FALSE(copy.SetContent(nullptr));

  // An empty record keeps the constructor's values.
  DRX_ConfigObj empty;
  // Reading an empty record succeeds and leaves the options as constructed: flags 5 from the first
  // argument, format 0 and an empty subject.
  DRX_EmailOptions status(5, 3, 0);
  ASSERT_TRUE(status.Deserialize(&empty, "StatusNotifications"));
  EXPECT_EQ(status.GetFlags(), 5u);
  EXPECT_EQ(status.GetFormat(), 0u);
  EXPECT_STREQ(status.GetSubject(), "");
}

TEST(OptionRecords, DisplayTextsAreCutOnACharacterBoundaryNamesAreRefused) {
  DRX_EmailOptions options(3, 3, 0);
  // A subject is shown to people, so an overlong one is shortened and the call still succeeds.
  EXPECT_TRUE(options.SetSubject(Accents(130).c_str()));  // 260 bytes: one character too many
  // The limit is 259 bytes. Cutting exactly there would leave the lead byte 0xC3 without its
  // second byte, which is invalid UTF-8, so the cut moves back to 258 bytes, 129 whole characters.
  EXPECT_EQ(std::string(options.GetSubject()), Accents(129));

  DRX_ReportCapture reports;
  DRX_KeyCommand shortcut(1, "F9");
  // A key is matched as a name, and a shortened one would be a different key. The overlong text is
  // therefore refused and "F9" stays. 259 bytes is the longest text accepted.
  EXPECT_FALSE(shortcut.SetKey(std::string(260, 'k').c_str()));
  EXPECT_STREQ(shortcut.GetKey(), "F9");
  EXPECT_TRUE(shortcut.SetKey(std::string(259, 'k').c_str()));
  EXPECT_TRUE(reports.Contains(DRX_LEVEL_ERROR, "DRX_KeyCommand::SetKey: Text too long (260 bytes, limit 259)"));

  // The same bounds hold for values read from records; a NUL inside a value is refused.
  DRX_ConfigObj record;
  record.AddField("CmdId", u32{4});
  record.AddField("Key", std::string(300, 'x'));
  // CmdId 4 is valid by itself, but the 300-byte key makes the whole record fail. The id must
  // still be 1 afterwards: a refused record may not be applied in part.
  EXPECT_FALSE(shortcut.Deserialize(&record));
  EXPECT_EQ(shortcut.GetCmdId(), 1u);
  DRX_ConfigObj withNul;
  // The length 5 is passed explicitly because the value is F, 1, NUL, F, 2 and a C string would
  // end after two characters. The octal escape stops at F; a digit from 0 to 7 after \0 would have
  // been taken into it.
  withNul.AddFieldData("Key", "F1\0F2", 5);
  EXPECT_FALSE(shortcut.Deserialize(&withNul));
}

TEST(OptionRecords, KeyCommandRoundTrip) {
  DRX_KeyCommand written(DRX_KEYCMD_STOP, "Ctrl+Shift+S");
  DRX_ConfigObj record("Shortcut");
  ASSERT_TRUE(written.Serialize(&record));
  DRX_KeyCommand read;
  ASSERT_TRUE(read.Deserialize(&record));
  EXPECT_EQ(read.GetCmdId(), DRX_KEYCMD_STOP);
  EXPECT_STREQ(read.GetKey(), "Ctrl+Shift+S");
}

// ---------------------------------------------------------------------------------------
// Plug-in descriptions

std::unique_ptr<DRX_ClsModuleInfo> MakeModule(u32 id, const char* name, u32 mode) {
  // The setters' results are not checked here; a refused value shows up later as a failed lookup
  // or comparison. The module is returned in a unique_ptr, and tests call release() when they hand
  // it to a list.
  auto module = std::make_unique<DRX_ClsModuleInfo>();
  module->SetModuleId(id);
  module->SetModuleName(name);
  module->SetFileName("default.cvp");
  module->SetMode(mode);
  return module;
}

TEST(PluginList, RoundTripAndLookups) {
  DRX_ClsModuleList list;
  auto first = MakeModule(4, "Default File Classification Plugin", 1);
  first->SetModuleVersion("1.2");
  first->SetModuleAuthor("Corvantile");
  first->SetProtected(1);
  first->SetMatchCount(17);
  // release() gives up ownership before the call, so from here the list owns the module and first
  // is null. The list has to free a module it refuses as well, since no one else holds the
  // pointer.
  ASSERT_TRUE(list.AddModule(first.release()));
  ASSERT_TRUE(list.AddModule(MakeModule(9, "Owners", 2).release()));
  EXPECT_FALSE(list.AddModule(new DRX_ClsModuleInfo()));  // no name: refused and freed

  DRX_ConfigObj record("PluginList");
  ASSERT_TRUE(list.Serialize(&record));
  DRX_ConfigObj decoded;
  DRX_ClsModuleList read;
  // Reencode fills decoded and returns its address, so encoding, decoding and reading happen in
  // one expression. Work on read from here on depends on the decoded bytes, not on the objects in
  // list.
  ASSERT_TRUE(read.Deserialize(Reencode(&record, &decoded)));
  ASSERT_EQ(read.Count(), 2u);

  DRX_ClsModuleInfo* found = nullptr;
  ASSERT_TRUE(read.GetModule("Default File Classification Plugin", &found));
  EXPECT_EQ(found->GetModuleId(), 4u);
  EXPECT_STREQ(found->GetModuleVersion(), "1.2");
  EXPECT_STREQ(found->GetModuleAuthor(), "Corvantile");
  EXPECT_EQ(found->IsProtected(), 1);
  EXPECT_EQ(found->GetMatchCount(), 17u);
  EXPECT_STREQ(found->GetModeName(), "AUTO-EXTENSION");
  // The u suffix selects the lookup by id; the call with a text looks up by name. The pointer
  // handed out refers to the list's own entry and is not to be freed by the caller.
  ASSERT_TRUE(read.GetModule(9u, &found));
  EXPECT_STREQ(found->GetModuleName(), "Owners");
  EXPECT_FALSE(read.IsModuleExists("owners"));  // exact and case-sensitive
  EXPECT_FALSE(read.GetModule(5u, &found));
  // found must not be used after this line, because it may still point at the entry being deleted.
  EXPECT_TRUE(read.DeleteModule("Owners"));
  EXPECT_EQ(read.Count(), 1u);
}

TEST(PluginList, ValidateNeedsNameFileAndKnownMode) {
  // Mode 12 is the last known mode and 13 the first refused. The last two rows separate a ".."
  // that is a whole path component, which is refused, from two dots inside a name such as
  // "p..cvp", which are fine. A plain search for ".." in the file name would get the last row
  // wrong.
  const struct {
    const char* name;
    const char* file;
    u32 mode;
    int valid;
  } cases[] = {{"P", "p.cvp", 0, 1},     {"P", "p.cvp", 12, 1},     {"", "p.cvp", 0, 0},
               {"P", "", 0, 0},          {"P", "p.cvp", 13, 0},     {"P", "../etc/p.cvp", 0, 0},
               {"P", "dir/p..cvp", 0, 1}};
  for (const auto& c : cases) {
    DRX_ClsModuleInfo module;
    module.SetModuleName(c.name);
    module.SetFileName(c.file);
    module.SetMode(c.mode);
    EXPECT_EQ(module.Validate(), c.valid) << c.name << " " << c.file << " " << c.mode;
  }
}

// ---------------------------------------------------------------------------------------
// Input statistics

DRX_List<u32>* Directories(DRX_List<u32>* list, std::initializer_list<const char*> paths) {
  // Each item carries the same value 0 and differs only in its text, so the paths are all that
  // Update can work from. The list is the caller's and is returned just to let the call nest.
  for (const char* path : paths) list->AddItemToTail(0u, path);
  return list;
}

TEST(InputStats, SplitsNetworkAndLocalPaths) {
  // Exactly two leading slashes mark a network path, with backslashes treated as slashes. The
  // share is then server plus first folder, so "//nas/backup/photos" gives "//nas/backup", and
  // "//nas" has only itself to offer. Other paths belong to the local server with their first
  // folder as share: "/srv/data/x" gives "/srv". Three slashes count as local and collapse to one.
  const struct {
    const char* path;
    const char* server;
    const char* share;
  } cases[] = {{"//nas/backup/photos", "nas", "//nas/backup"},
               {"\\\\nas\\backup\\photos", "nas", "//nas/backup"},
               {"//nas", "nas", "//nas"},
               {"/srv/data/x", DRX_INPUT_STATS_LOCAL_SERVER, "/srv"},
               {"/", DRX_INPUT_STATS_LOCAL_SERVER, "/"},
               {"///srv/x", DRX_INPUT_STATS_LOCAL_SERVER, "/srv"}};
  for (const auto& c : cases) {
    // Both strings are declared inside the loop, so a result left from the row before cannot make
    // a row pass.
    std::string server, share;
    ASSERT_TRUE(DRX_InputStats::SplitInputPath(c.path, &server, &share)) << c.path;
    EXPECT_EQ(server, c.server) << c.path;
    EXPECT_EQ(share, c.share) << c.path;
  }
  std::string server, share;
  EXPECT_FALSE(DRX_InputStats::SplitInputPath("", &server, &share));
}

TEST(InputStats, UpdateCountsServersAndSharesOnce) {
  // The first run names four directories on two servers, nas and the local one, in three shares,
  // because "//nas/a/x" and "//nas/a/y" share "//nas/a". The second run adds one new server and
  // one new share, "//other/c"; its "//nas/b/z" falls into a share already known.
  DRX_InputStats stats;
  DRX_List<u32> run1, run2;
  ASSERT_TRUE(stats.Update(Directories(&run1, {"//nas/a/x", "//nas/a/y", "//nas/b", "/srv/local"}), 10, 1000, 5000));
  ASSERT_TRUE(stats.Update(Directories(&run2, {"//nas/b/z", "//other/c"}), 5, 50, 9000));

  EXPECT_EQ(stats.GetTotalTasks(), 2u);
  // Files and space add up over the runs: 10 + 5 = 15 and 1000 + 50 = 1050. The last argument of
  // Update is the run's time, kept as first time once and as last time on each run.
  EXPECT_EQ(stats.GetTotalFiles(), 15u);
  EXPECT_EQ(stats.GetTotalSpace(), 1050u);
  EXPECT_EQ(stats.GetFirstTaskTime(), 5000u);
  EXPECT_EQ(stats.GetLastTaskTime(), 9000u);
  EXPECT_EQ(stats.GetTotalServers(), 3u);  // nas, localhost, other
  EXPECT_EQ(stats.GetTotalShares(), 4u);   // //nas/a, //nas/b, /srv, //other/c

  DRX_InputStatsTask* first = nullptr;
  DRX_InputStatsTask* second = nullptr;
  ASSERT_TRUE(stats.GetTasks()->GetHeadItem(&first));
  ASSERT_TRUE(stats.GetTasks()->GetTailItem(&second));
  // For a task, the input figures count distinct servers and shares within that run, and the new
  // figures count those not seen in an earlier run. For the first task the two agree, since
  // nothing was known before it.
  EXPECT_EQ(first->GetInputDirectories(), 4u);
  EXPECT_EQ(first->GetInputServers(), 2u);
  EXPECT_EQ(first->GetNewServers(), 2u);
  EXPECT_EQ(first->GetInputShares(), 3u);
  EXPECT_EQ(first->GetNewShares(), 3u);
  EXPECT_EQ(second->GetNewServers(), 1u);  // only "other" is new
  EXPECT_EQ(second->GetNewShares(), 1u);
  EXPECT_EQ(std::string(first->GetInputSignature()).size(), 32u);
  EXPECT_STRNE(first->GetInputSignature(), second->GetInputSignature());

  // nas is at the head because servers are listed in the order they first appear. It is named
  // three times in the first run and once in the second, yet its task count is 2: a run counts
  // once per server.
  DRX_InputStatsServer* nas = nullptr;
  ASSERT_TRUE(stats.GetServers()->GetHeadItem(&nas));
  EXPECT_STREQ(nas->GetServerName(), "nas");
  EXPECT_EQ(nas->GetTotalTasks(), 2u);
  EXPECT_EQ(nas->GetTotalShares(), 2u);
  EXPECT_EQ(nas->GetFirstTaskTime(), 5000u);
  EXPECT_EQ(nas->GetLastTaskTime(), 9000u);

  // The same directories in another order give the same signature.
  DRX_InputStats again;
  DRX_List<u32> reordered;
  // Files, space and time differ from the first run too (0, 0, 1 against 10, 1000, 5000), so equal
  // signatures mean that the signature depends on the set of directories alone.
  again.Update(Directories(&reordered, {"/srv/local", "//nas/b", "//nas/a/y", "//nas/a/x"}), 0, 0, 1);
  DRX_InputStatsTask* task = nullptr;
  ASSERT_TRUE(again.GetTasks()->GetHeadItem(&task));
  EXPECT_STREQ(task->GetInputSignature(), first->GetInputSignature());
  EXPECT_FALSE(stats.Update(nullptr, 0, 0));
}

TEST(InputStats, RoundTripAndBoundedTaskHistory) {
  DRX_InputStats stats;
  // Five runs more than the history holds, with times from 100 up. The last run has i equal to the
  // limit plus 4, which gives the last task time expected after the round trip.
  for (u32 i = 0; i < DRX_INPUT_STATS_MAX_TASKS + 5; ++i) {
    DRX_List<u32> run;
    stats.Update(Directories(&run, {"//nas/a"}), 1, 2, 100 + i);
  }
  EXPECT_EQ(stats.GetTasks()->Count(), DRX_INPUT_STATS_MAX_TASKS);
  // Dropping old tasks shortens the list but not the totals. TotalTasks therefore cannot be worked
  // out from the list and has to be stored in the record by itself.
  EXPECT_EQ(stats.GetTotalTasks(), DRX_INPUT_STATS_MAX_TASKS + 5);
  DRX_InputStatsTask* oldest = nullptr;
  stats.GetTasks()->GetHeadItem(&oldest);
  // Ids start at 1 and are not reused: with tasks 1 to 5 gone, the head is 6.
  EXPECT_EQ(oldest->GetTaskId(), 6u);  // the five oldest were dropped

  DRX_ConfigObj record("InputStats");
  ASSERT_TRUE(stats.Serialize(&record));
  DRX_ConfigObj decoded;
  DRX_InputStats read;
  ASSERT_TRUE(read.Deserialize(Reencode(&record, &decoded)));
  EXPECT_EQ(read.GetTotalTasks(), stats.GetTotalTasks());
  EXPECT_EQ(read.GetTotalFiles(), stats.GetTotalFiles());
  EXPECT_EQ(read.GetTotalSpace(), stats.GetTotalSpace());
  EXPECT_EQ(read.GetFirstTaskTime(), 100u);
  EXPECT_EQ(read.GetLastTaskTime(), 100u + DRX_INPUT_STATS_MAX_TASKS + 4);
  EXPECT_EQ(read.GetTasks()->Count(), DRX_INPUT_STATS_MAX_TASKS);
  EXPECT_EQ(read.GetTotalServers(), 1u);
  EXPECT_EQ(read.GetTotalShares(), 1u);
  DRX_InputStatsShare* share = nullptr;
  ASSERT_TRUE(read.GetShares()->GetHeadItem(&share));
  EXPECT_STREQ(share->GetShareName(), "//nas/a");
  // The share keeps its own task count, which, like the total, goes on past the length of the
  // history.
  EXPECT_EQ(share->GetTotalTasks(), DRX_INPUT_STATS_MAX_TASKS + 5);

  // A record without the lists keeps them; totals present are read.
  DRX_ConfigObj totals;
  // A read merges into the object instead of resetting it. After this partial record the total
  // says 1 while the list still holds the full history, so the two need not agree.
  totals.AddField("TotalTasks", u32{1});
  ASSERT_TRUE(read.Deserialize(&totals));
  EXPECT_EQ(read.GetTotalTasks(), 1u);
  EXPECT_EQ(read.GetTasks()->Count(), DRX_INPUT_STATS_MAX_TASKS);
}

// ---------------------------------------------------------------------------------------
// Secrets: accounts, disks and shares. Every test here gets its own data root (the key).

class SecretRecords : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture object for each test, so this root is made before the test
  // body and destroyed after it. Tests reach it to get a scratch folder or to switch to another
  // root.
  krl_test::DataRoot root_;
};

TEST_F(SecretRecords, UserListRoundTripAndLookups) {
  DRX_KrlUserList users;
  DRX_KrlUser* admin = nullptr;
  // The optional last argument returns the new account, which stays owned by the list. The first
  // account gets id 1.
  ASSERT_TRUE(users.AddUser("admin", "s3cr3t-admin", KRL_PERM_ALL, &admin));
  ASSERT_TRUE(users.AddUser("viewer", "s3cr3t-viewer", KRL_PERM_READ_HISTORY));
  EXPECT_EQ(admin->GetUserId(), 1u);
  EXPECT_FALSE(users.AddUser("admin", "other", 0));  // names are unique
  // An account needs a password: an empty one is refused when the account is added. The
  // 260-character name on the next line is one above the longest text accepted.
  EXPECT_FALSE(users.AddUser("nopass", "", 0));
  EXPECT_FALSE(users.AddUser(std::string(260, 'n').c_str(), "pw", 0));

  DRX_ConfigObj record("UserList");
  ASSERT_TRUE(users.Serialize(&record));
  DRX_ConfigObj decoded;
  DRX_KrlUserList read;
  ASSERT_TRUE(read.Deserialize(Reencode(&record, &decoded)));
  ASSERT_EQ(read.Count(), 2u);
  DRX_KrlUser* user = nullptr;
  ASSERT_TRUE(read.GetUser("viewer", &user));
  EXPECT_EQ(user->GetUserId(), 2u);
  EXPECT_STREQ(user->GetPassword(), "s3cr3t-viewer");
  EXPECT_TRUE(user->HasPermission(KRL_PERM_READ_HISTORY));
  EXPECT_FALSE(user->HasPermission(KRL_PERM_USER_ACCOUNTS));
  EXPECT_TRUE(user->CheckPassword("s3cr3t-viewer"));
  // One password is a character short and the next a character too long. A comparison over just
  // the common length would accept both.
  EXPECT_FALSE(user->CheckPassword("s3cr3t-viewe"));
  EXPECT_FALSE(user->CheckPassword("s3cr3t-viewer!"));
  ASSERT_TRUE(read.GetUser(1u, &user));
  EXPECT_STREQ(user->GetUserName(), "admin");
  EXPECT_FALSE(read.IsUserExists("Admin"));
  EXPECT_FALSE(read.GetUser(3u, &user));

  // New ids continue after the highest; moves and deletes go by name.
  ASSERT_TRUE(read.AddUser("third", "pw", 0, &user));
  EXPECT_EQ(user->GetUserId(), 3u);
  // The order goes from admin, viewer, third to admin, third, viewer. Moving admin down then gives
  // third, admin, viewer, so "third" ends at position 0.
  EXPECT_TRUE(read.MoveUserUp("third"));
  EXPECT_STREQ(read.GetItemNameByPos(1), "third");
  EXPECT_TRUE(read.MoveUserDown("admin"));
  EXPECT_STREQ(read.GetItemNameByPos(0), "third");
  EXPECT_TRUE(read.DeleteUser("viewer"));
  EXPECT_FALSE(read.DeleteUser("viewer"));
  EXPECT_EQ(read.Count(), 2u);
}

TEST_F(SecretRecords, PasswordsNeverInClearInAFile) {
  DRX_KrlUserList users;
  // The three passwords are long and distinct, so finding one of them in the raw bytes below
  // cannot be a coincidence.
  users.AddUser("admin", "UserPassword-7731", KRL_PERM_ALL);
  DRX_NetDiskList disks;
  auto* disk = new DRX_NetDisk();
  disk->SetShareName("//nas/backup");
  disk->SetUserName("backup");
  disk->SetPassword("DiskPassword-5521");
  // The list takes the object over, but disk still points at it while the list lives. The variable
  // is used again further down to receive the entry read back from the file.
  ASSERT_TRUE(disks.AddDisk(disk));
  DRX_NetShareList shares;
  auto* share = new DRX_NetShareInfo();
  share->SetShareName("//nas/media");
  share->SetPassword("SharePassword-9902");
  ASSERT_TRUE(shares.AddShare(share));

  DRX_ConfigObj config("SyncConf");
  ASSERT_TRUE(users.Serialize(config.AddConfigObj("UserList")));
  ASSERT_TRUE(disks.Serialize(config.AddConfigObj("NetDisks")));
  ASSERT_TRUE(shares.Serialize(config.AddConfigObj("NetShares")));
  const std::string path = root_.Scratch("files") + "/user.tdx";
  u32 error = 0;
  ASSERT_TRUE(config.Save(path.c_str(), 1011, 9, &error)) << error;

  // The file is read as raw bytes because a Load would already interpret the values. What counts
  // here is what anyone opening the file would see.
  const std::string bytes = drx_test::ReadAll(path);
  // An empty result would satisfy each of the searches below without proving anything, so the test
  // stops here in that case.
  ASSERT_FALSE(bytes.empty());
  for (const char* secret : {"UserPassword-7731", "DiskPassword-5521", "SharePassword-9902"}) {
    EXPECT_EQ(bytes.find(secret), std::string::npos) << secret;
  }
  // The prefix shows that sealed passwords were written and not simply left out. It also shows
  // that text is stored readably in this file, so the searches above could have found a clear
  // password.
  EXPECT_NE(bytes.find(KRL_SECRET_PREFIX), std::string::npos);

  // Loaded back on this machine, every password opens.
  DRX_ConfigObj loaded;
  ASSERT_TRUE(loaded.Load(path.c_str(), &error));
  DRX_ConfigObj* child = nullptr;
  DRX_KrlUserList users2;
  // child points into loaded, which has to stay alive until the last list has been read from it.
  ASSERT_TRUE(loaded.GetField("UserList", &child));
  ASSERT_TRUE(users2.Deserialize(child));
  DRX_KrlUser* user = nullptr;
  ASSERT_TRUE(users2.GetUser("admin", &user));
  EXPECT_STREQ(user->GetPassword(), "UserPassword-7731");
  DRX_NetDiskList disks2;
  ASSERT_TRUE(loaded.GetField("NetDisks", &child));
  ASSERT_TRUE(disks2.Deserialize(child));
  ASSERT_TRUE(disks2.GetDisk("//nas/backup", &disk));
  EXPECT_STREQ(disk->GetPassword(), "DiskPassword-5521");
  EXPECT_STREQ(disk->GetUserName(), "backup");
  DRX_NetShareList shares2;
  ASSERT_TRUE(loaded.GetField("NetShares", &child));
  ASSERT_TRUE(shares2.Deserialize(child));
  ASSERT_TRUE(shares2.GetShare("//nas/media", &share));
  EXPECT_STREQ(share->GetPassword(), "SharePassword-9902");
}

TEST_F(SecretRecords, WireModesAndEmptyMeansUnchanged) {
  DRX_KrlUserList server;
  server.AddUser("admin", "ServerSide-1", KRL_PERM_ALL);

  // A peer without the right to change the configuration gets no password at all.
  DRX_ConfigObj omitted;
  // The mode decides how a password is written: left out here, in clear with KRL_SECRETS_PLAIN,
  // and sealed when no mode is given.
  ASSERT_TRUE(server.Serialize(&omitted, KRL_SECRETS_OMIT));
  std::string bytes;
  omitted.Encode(&bytes);
  EXPECT_EQ(bytes.find("ServerSide-1"), std::string::npos);

  // It sends the list back (renaming the account): the empty password keeps the current one.
  DRX_ConfigObj* child = nullptr;
  ASSERT_TRUE(omitted.GetField("User", &child));
  // A record can hold several fields of one name, as the repeated "User" entries in these tests
  // show. The old UserName is therefore deleted before the new one is added.
  child->DeleteField("UserName");
  child->AddField("UserName", "root");
  // The account is now called root, so the name cannot link it to the current admin entry. The id
  // does, and through it the omitted password is filled in from the list being replaced.
  ASSERT_TRUE(server.Deserialize(&omitted, KRL_SECRETS_PLAIN));
  DRX_KrlUser* user = nullptr;
  ASSERT_TRUE(server.GetUser("root", &user));
  EXPECT_STREQ(user->GetPassword(), "ServerSide-1");

  // An allowed peer gets it in clear (the transport protects it) and may change it.
  DRX_ConfigObj plain;
  ASSERT_TRUE(server.Serialize(&plain, KRL_SECRETS_PLAIN));
  ASSERT_TRUE(plain.GetField("User", &child));
  std::string password;
  ASSERT_TRUE(child->GetField("Password", &password));
  EXPECT_EQ(password, "ServerSide-1");
  child->DeleteField("Password");
  child->AddField("Password", "Changed-2");
  // The mode has to match the one the record was written with. Read as a file record, the clear
  // value would not be accepted, which the next part checks.
  ASSERT_TRUE(server.Deserialize(&plain, KRL_SECRETS_PLAIN));
  ASSERT_TRUE(server.GetUser(1u, &user));
  EXPECT_STREQ(user->GetPassword(), "Changed-2");

  // A file record holding a clear value is not taken as a password.
  DRX_ConfigObj forged;
  DRX_ConfigObj* entry = forged.AddConfigObj("User");
  entry->AddField("UserId", u32{1});
  entry->AddField("UserName", "root");
  entry->AddField("Password", "planted");
  DRX_ReportCapture reports;
  // No mode means a file record, in which a password must be sealed. "planted" is not, so it is
  // dropped while the rest of the entry is read. Id 1 finds the current account, and its password
  // stays.
  ASSERT_TRUE(server.Deserialize(&forged));
  ASSERT_TRUE(server.GetUser(1u, &user));
  EXPECT_STREQ(user->GetPassword(), "Changed-2");
  // Reports must not repeat the rejected value, since a log can be read by people who may not see
  // passwords.
  for (const auto& [level, text] : reports.Records()) EXPECT_EQ(text.find("planted"), std::string::npos);
}

TEST_F(SecretRecords, AnUnopenableSecretLeavesANewAccountWithoutLogin) {
  DRX_KrlUserList users;
  users.AddUser("admin", "Original-3", KRL_PERM_ALL);
  DRX_ConfigObj record;
  ASSERT_TRUE(users.Serialize(&record));

  // Another machine: a new key that cannot open the sealed value.
  root_.Use("other-machine");
  KRL_ForgetSecretKeys();
  DRX_ReportCapture reports;
  DRX_KrlUserList elsewhere;
  ASSERT_TRUE(elsewhere.Deserialize(&record));
  DRX_KrlUser* user = nullptr;
  ASSERT_TRUE(elsewhere.GetUser("admin", &user));
  EXPECT_STREQ(user->GetPassword(), "");
  // The stored password is empty because the sealed value could not be opened. An empty password
  // must then never match; otherwise moving the file to another machine would open the account to
  // anyone who types nothing.
  EXPECT_FALSE(user->CheckPassword(""));
  EXPECT_TRUE(reports.Contains(DRX_LEVEL_WARNING, "Password"));
  for (const auto& [level, text] : reports.Records()) EXPECT_EQ(text.find("Original-3"), std::string::npos);
}

TEST_F(SecretRecords, UserListSkipsUnusableAndRepeatedEntries) {
  DRX_ConfigObj record;
  // An id of 0 stands for a missing UserId field: the lambda writes no field at all in that case.
  auto add = [&](u32 id, const std::string& name) {
    DRX_ConfigObj* child = record.AddConfigObj("User");
    if (id != 0) child->AddField("UserId", id);
    child->AddField("UserName", name);
  };
  add(5, "alice");
  add(5, "bob");                      // repeated id
  add(7, "alice");                    // repeated name
  add(8, "");                         // no name
  add(9, std::string(260, 'x'));      // name too long
  add(0, "carol");                    // no id: gets one above the others
  // The field has the name of an account entry but holds a text. It has to be skipped, not treated
  // as a failure of the whole list.
  record.AddField("User", "a text field, not a record");

  DRX_KrlUserList users;
  // This account exists before the read and is not in the record. The read replaces the list, so
  // it must be gone afterwards, unlike fields of an entry, which can keep current values.
  users.AddUser("old", "pw", 0);
  DRX_ReportCapture reports;
  ASSERT_TRUE(users.Deserialize(&record));
  ASSERT_EQ(users.Count(), 2u);
  DRX_KrlUser* user = nullptr;
  ASSERT_TRUE(users.GetUser("carol", &user));
  // 6 is one above alice's 5. The ids 7, 8 and 9 came from entries that were skipped and do not
  // count towards the highest.
  EXPECT_EQ(user->GetUserId(), 6u);
  EXPECT_FALSE(users.IsUserExists("old"));
  EXPECT_FALSE(users.IsUserExists("bob"));
  EXPECT_TRUE(reports.Contains(DRX_LEVEL_WARNING, "Repeated user id 5"));
  EXPECT_TRUE(reports.Contains(DRX_LEVEL_WARNING, "Repeated user name skipped - alice"));
}

TEST_F(SecretRecords, NetDiskRoundTripStateOnlyForPeersAndCaseInsensitiveLookup) {
  DRX_NetDiskList disks;
  auto* disk = new DRX_NetDisk();
  disk->SetShareName("//NAS/Backup");
  disk->SetDriveLetter("/mnt/backup");
  disk->SetAssignDriveLetter(1);
  disk->SetUseCustomLogin(1);
  disk->SetUserName("backup");
  disk->SetPassword("pw");
  disk->SetLastConnectTime(123456789);
  disk->SetStatus(1);
  disk->SetStatusCode(0);
  disk->SetStatusString("Connected");
  disk->SetTotalDiskSpace(1000);
  disk->SetFreeDiskSpace(400);
  ASSERT_TRUE(disks.AddDisk(disk));
  auto* second = new DRX_NetDisk();
  second->SetDiskId(1);  // taken: the list gives the next id
  second->SetShareName("//nas/other");
  ASSERT_TRUE(disks.AddDisk(second));
  EXPECT_EQ(second->GetDiskId(), 2u);
  EXPECT_FALSE(disks.AddDisk(new DRX_NetDisk()));  // no share name

  DRX_NetDisk* found = nullptr;
  ASSERT_TRUE(disks.GetDiskNoCase("//nas/backup", &found));
  // Comparing the pointers shows that the list holds the very object that was added, not a copy of
  // it.
  EXPECT_EQ(found, disk);
  EXPECT_FALSE(disks.GetDisk("//nas/backup", &found));  // exact lookup
  EXPECT_TRUE(disks.IsDiskExists("//NAS/Backup"));
  ASSERT_TRUE(disks.GetDisk(2u, &found));
  EXPECT_EQ(found, second);

  // The same list is written twice: for a file, with sealed passwords and without connection
  // state, and for a peer, with clear passwords and the state included.
  DRX_ConfigObj file, wire;
  ASSERT_TRUE(disks.Serialize(&file));
  ASSERT_TRUE(disks.Serialize(&wire, KRL_SECRETS_PLAIN));
  DRX_NetDiskList fromFile, fromWire;
  ASSERT_TRUE(fromFile.Deserialize(&file));
  ASSERT_TRUE(fromWire.Deserialize(&wire, KRL_SECRETS_PLAIN));
  // Settings, the password and the last connect time have to survive both ways. The differences
  // between the two, status and space figures, are checked after the loop.
  for (DRX_NetDiskList* read : {&fromFile, &fromWire}) {
    ASSERT_TRUE(read->GetDisk(1u, &found));
    EXPECT_STREQ(found->GetShareName(), "//NAS/Backup");
    EXPECT_STREQ(found->GetDriveLetter(), "/mnt/backup");
    EXPECT_EQ(found->GetAssignDriveLetter(), 1);
    EXPECT_EQ(found->GetUseCustomLogin(), 1);
    EXPECT_STREQ(found->GetUserName(), "backup");
    EXPECT_STREQ(found->GetPassword(), "pw");
    EXPECT_EQ(found->GetLastConnectTime(), 123456789u);
  }
  ASSERT_TRUE(fromFile.GetDisk(1u, &found));
  // 10 is the status a disk has when nothing was read for it. A connection that was up when the
  // file was written says nothing about the time when it is loaded.
  EXPECT_EQ(found->GetStatus(), 10u);  // a file brings back no state
  EXPECT_STREQ(found->GetStatusString(), "");
  ASSERT_TRUE(fromWire.GetDisk(1u, &found));
  EXPECT_EQ(found->GetStatus(), 1u);
  EXPECT_STREQ(found->GetStatusString(), "Connected");
  EXPECT_EQ(found->GetTotalDiskSpace(), 1000u);
  EXPECT_EQ(found->GetFreeDiskSpace(), 400u);
}

TEST_F(SecretRecords, NetShareListRoundTripAndRefusedEntries) {
  DRX_NetShareList shares;
  auto* share = new DRX_NetShareInfo();
  share->SetShareName("//nas/media");
  share->SetAutoConnect(1);
  share->SetAssignDriveLetter(1);
  share->SetDriveLetter("/mnt/media");
  share->SetUseCustomLogin(1);
  share->SetUserName("media");
  share->SetPassword("pw2");
  ASSERT_TRUE(shares.AddShare(share));

  DRX_ConfigObj record("NetShares");
  ASSERT_TRUE(shares.Serialize(&record));
  // The extra entry is added after Serialize, because a share with a 300-character name could not
  // be put in the list through its setter. The count of 1 below shows that it is skipped without
  // losing the good entry.
  DRX_ConfigObj* extra = record.AddConfigObj("Share");
  extra->AddField("ShareName", std::string(300, 's'));  // refused: skipped
  DRX_ConfigObj decoded;
  DRX_NetShareList read;
  ASSERT_TRUE(read.Deserialize(Reencode(&record, &decoded)));
  ASSERT_EQ(read.Count(), 1u);
  DRX_NetShareInfo* found = nullptr;
  ASSERT_TRUE(read.GetShare("//nas/media", &found));
  // No id was set on the share, so the 1 was given by the list when it was added, and it came back
  // through the record.
  EXPECT_EQ(found->GetShareId(), 1u);
  EXPECT_EQ(found->GetAutoConnect(), 1);
  EXPECT_EQ(found->GetAssignDriveLetter(), 1);
  EXPECT_STREQ(found->GetDriveLetter(), "/mnt/media");
  EXPECT_EQ(found->GetUseCustomLogin(), 1);
  EXPECT_STREQ(found->GetUserName(), "media");
  EXPECT_STREQ(found->GetPassword(), "pw2");
  EXPECT_FALSE(read.IsShareExists("//NAS/media"));
  EXPECT_TRUE(read.DeleteShare(1));
  EXPECT_EQ(read.Count(), 0u);

  // Setters refuse what does not fit.
  DRX_NetShareInfo bounded;
  // A drive letter holds up to 63 bytes, much less than the other texts here; it can be a mount
  // path, as "/mnt/media" above.
  EXPECT_FALSE(bounded.SetDriveLetter(std::string(64, 'd').c_str()));
  EXPECT_TRUE(bounded.SetDriveLetter(std::string(63, 'd').c_str()));
  EXPECT_FALSE(bounded.SetPassword(std::string(260, 'p').c_str()));
}

// ---------------------------------------------------------------------------------------
// Sounds

// A product sound list with two defaults, as the product's own lists add theirs.
class TestSoundList : public DRX_SoundList {
 public:
  int Init(KRL_Config* config) override {
    // The list is emptied first because AddSound refuses a type already listed, so a second Init
    // would fail otherwise. The two additions are joined with &&: if the first fails, the second
    // is not tried and Init returns 0.
    ClearAll();
    return AddSound(config, 0, 0, "started.wav", "Started") && AddSound(config, 3, 1, "/opt/failed.wav", "Failed");
  }
  // Offers type 0 a second time with another file and state, to show that an existing sound is
  // neither doubled nor replaced.
  int AddAgain(KRL_Config* config) { return AddSound(config, 0, 1, "x.wav", "X"); }
};

TEST(SoundList, InitResolvesFilesAndRoundTrips) {
  KRL_Config config;
  ASSERT_TRUE(config.SetRootDir("/var/lib/corvantile"));
  TestSoundList list;
  ASSERT_TRUE(list.Init(&config));
  EXPECT_FALSE(list.AddAgain(&config));  // type 0 is listed
  DRX_Sound* sound = nullptr;
  ASSERT_TRUE(list.GetSound(0u, &sound));
  // A relative name is placed in the "sounds" folder under the configured root. The absolute
  // "/opt/failed.wav" below is kept as it is.
  EXPECT_STREQ(sound->GetFileName(), "/var/lib/corvantile/sounds/started.wav");
  EXPECT_EQ(sound->IsEnabled(), 0);
  ASSERT_TRUE(list.GetSound(3u, &sound));
  EXPECT_STREQ(sound->GetFileName(), "/opt/failed.wav");
  EXPECT_FALSE(list.GetSound(1u, &sound));

  DRX_ConfigObj record("SoundList");
  ASSERT_TRUE(list.Serialize(&record));
  // This second entry for type 3 has no other fields. The first entry must win; taking the
  // repeated one would lose the description and file name checked below.
  DRX_ConfigObj* repeated = record.AddConfigObj("Sound");
  repeated->AddField("Type", u32{3});
  // The plain base class reads the record, so the two sounds come from the record and not from
  // defaults set by Init.
  DRX_SoundList read;
  ASSERT_TRUE(read.Deserialize(&record));
  ASSERT_EQ(read.Count(), 2u);
  ASSERT_TRUE(read.GetSound(3u, &sound));
  EXPECT_EQ(sound->IsEnabled(), 1);
  EXPECT_STREQ(sound->GetDescription(), "Failed");
  EXPECT_STREQ(sound->GetFileName(), "/opt/failed.wav");

  // The base list has no defaults.
  DRX_SoundList base;
  ASSERT_TRUE(base.Init(&config));
  EXPECT_EQ(base.Count(), 0u);
  // Without a configuration there is no root to resolve against, and the name comes back
  // unchanged.
  EXPECT_STREQ(DRX_SoundList::ResolveSoundFile(nullptr, "a.wav").c_str(), "a.wav");
}

// ---------------------------------------------------------------------------------------
// Space monitors

TEST(SpaceMonAction, ConditionTable) {
  constexpr u64 kGB = 1ull << 30;
  // The comparisons are strict: free space of exactly 10% does not meet "below 10%". Used space is
  // total minus free, so 100 GB with 96 free is 4 used, below 5. 0xFFFFFFFF TB is about 2^72 bytes
  // and must not wrap in 64 bits. With 200 free of 100, used is clamped to 0; an unsigned
  // subtraction would wrap to a huge number and meet the condition.
  const struct {
    u32 type, value, units;
    u64 total, free;
    int met;
  } cases[] = {
      {DRX_SPACEMON_COND_FREE_BELOW, 10, DRX_SPACEMON_UNIT_PERCENT, 100 * kGB, 9 * kGB, 1},
      {DRX_SPACEMON_COND_FREE_BELOW, 10, DRX_SPACEMON_UNIT_PERCENT, 100 * kGB, 10 * kGB, 0},  // exactly 10%
      {DRX_SPACEMON_COND_FREE_BELOW, 10, DRX_SPACEMON_UNIT_PERCENT, 0, 0, 0},                 // no total
      {DRX_SPACEMON_COND_FREE_ABOVE, 50, DRX_SPACEMON_UNIT_PERCENT, 100, 51, 1},
      {DRX_SPACEMON_COND_USED_ABOVE, 90, DRX_SPACEMON_UNIT_PERCENT, 100, 5, 1},
      {DRX_SPACEMON_COND_USED_BELOW, 5, DRX_SPACEMON_UNIT_GB, 100 * kGB, 96 * kGB, 1},
      {DRX_SPACEMON_COND_FREE_BELOW, 2, DRX_SPACEMON_UNIT_GB, 100 * kGB, 2 * kGB - 1, 1},
      {DRX_SPACEMON_COND_FREE_BELOW, 2, DRX_SPACEMON_UNIT_GB, 100 * kGB, 2 * kGB, 0},
      {DRX_SPACEMON_COND_FREE_BELOW, 0xFFFFFFFF, DRX_SPACEMON_UNIT_TB, UINT64_MAX, UINT64_MAX - 1, 1},  // no overflow
      {DRX_SPACEMON_COND_USED_ABOVE, 0, DRX_SPACEMON_UNIT_BYTES, 100, 200, 0},  // free above total: clamped
      {7, 10, DRX_SPACEMON_UNIT_PERCENT, 100, 1, 0},                             // unknown type
      {DRX_SPACEMON_COND_FREE_BELOW, 10, 9, 100, 1, 0},                          // unknown units
  };
  for (const auto& c : cases) {
    DRX_SpaceMonAction action;
    action.SetConditionType(c.type);
    action.SetConditionValue(c.value);
    action.SetConditionUnits(c.units);
    EXPECT_EQ(action.IsConditionMet(c.total, c.free), c.met)
        << c.type << " " << c.value << " " << c.units << " " << c.total << " " << c.free;
  }
  DRX_SpaceMonAction repeat;
  repeat.SetRepeatTimeValue(2);
  repeat.SetRepeatTimeUnits(DRX_SPACEMON_REPEAT_HOURS);
  // The interval is in units of 100 nanoseconds: a minute is 60 x 10,000,000 = 600,000,000 units,
  // and 2 hours are 72,000,000,000. The ull suffixes keep the product in 64 bits, as it does not
  // fit in 32.
  EXPECT_EQ(repeat.GetRepeatInterval(), 2ull * 60 * 600000000ull);
  repeat.SetRepeatTimeUnits(9);
  // Unknown units give 0, so a caller has to treat 0 as no usable interval.
  EXPECT_EQ(repeat.GetRepeatInterval(), 0u);
}

std::unique_ptr<DRX_SpaceMon> MakeMonitor(const char* path) {
  // The monitor gets settings as well as run-time values (status, space figures, error count,
  // trigger state), all different from the defaults. A round trip can then show exactly which of
  // them travelled.
  auto monitor = std::make_unique<DRX_SpaceMon>();
  monitor->SetPath(path);
  monitor->SetFrequency(30);
  monitor->SetAutoDisable(1);
  monitor->SetMaxErrorCount(3);
  auto* action = new DRX_SpaceMonAction();
  action->SetConditionType(DRX_SPACEMON_COND_FREE_BELOW);
  action->SetConditionValue(5);
  action->SetConditionUnits(DRX_SPACEMON_UNIT_GB);
  action->SetSendEmail(1);
  action->SetEmailAddress("ops@example.org");
  action->SetExecuteCommand(1);
  action->SetCommandName("/usr/local/bin/cleanup");
  action->SetRepeatAction(1);
  action->SetTriggered(1);
  action->SetTriggerCount(4);
  action->SetRepStatus(5);
  action->SetRepStatusString("Low space");
  // The monitor takes the action over, so it is created with new and not freed here. No action id
  // is set; the monitor gives it one, found as 1 in the round trip.
  monitor->AddAction(action);
  monitor->SetStatus(1);
  monitor->SetRepStatus(4);
  monitor->SetStatusString("Warning");
  monitor->SetTotalDiskSpace(1000);
  monitor->SetFreeDiskSpace(250);
  monitor->SetFreeSpacePercent(25.0);
  monitor->SetErrorCount(2);
  return monitor;
}

TEST(SpaceMonList, RoundTripWithAndWithoutRuntimeData) {
  DRX_SpaceMonList list;
  u32 id = 0;
  ASSERT_TRUE(list.AddMonitor(MakeMonitor("/srv").release(), &id));
  EXPECT_EQ(id, 1u);
  ASSERT_TRUE(list.AddMonitor(MakeMonitor("/home").release(), &id));
  EXPECT_EQ(id, 2u);

  // The same flag goes to Serialize and Deserialize. With 0 the record carries the settings alone,
  // as for a file; with 1 it also carries measurements and trigger state.
  for (int runtime : {0, 1}) {
    DRX_ConfigObj record("SpaceMonitors");
    ASSERT_TRUE(list.Serialize(&record, runtime));
    DRX_ConfigObj decoded;
    DRX_SpaceMonList read;
    ASSERT_TRUE(read.Deserialize(Reencode(&record, &decoded), runtime));
    ASSERT_EQ(read.Count(), 2u);
    DRX_SpaceMon* monitor = nullptr;
    ASSERT_TRUE(read.GetMonitor("/home", &monitor));
    EXPECT_EQ(monitor->GetMonitorId(), 2u);
    EXPECT_EQ(monitor->GetFrequency(), 30u);
    EXPECT_EQ(monitor->GetAutoDisable(), 1);
    EXPECT_EQ(monitor->GetMaxErrorCount(), 3u);
    ASSERT_EQ(monitor->GetActionCount(), 1u);
    DRX_SpaceMonAction* action = nullptr;
    ASSERT_TRUE(monitor->GetAction(1u, &action));
    EXPECT_EQ(action->GetConditionValue(), 5u);
    EXPECT_EQ(action->GetConditionUnits(), DRX_SPACEMON_UNIT_GB);
    EXPECT_STREQ(action->GetEmailAddress(), "ops@example.org");
    EXPECT_STREQ(action->GetCommandName(), "/usr/local/bin/cleanup");
    EXPECT_EQ(action->GetRepeatAction(), 1);
    // The measurements and the action's state travel only as run-time data.
    EXPECT_EQ(monitor->GetStatus(), runtime ? 1u : 10u) << runtime;
    // After a read without run-time data, the reported status of a monitor is back at 1, while its
    // status is 10 and its figures are 0. These are the values a monitor starts with.
    EXPECT_EQ(monitor->GetRepStatus(), runtime ? 4u : 1u);
    EXPECT_EQ(monitor->GetFreeDiskSpace(), runtime ? 250u : 0u);
    EXPECT_DOUBLE_EQ(monitor->GetFreeSpacePercent(), runtime ? 25.0 : 0.0);
    EXPECT_EQ(monitor->GetErrorCount(), runtime ? 2u : 0u);
    EXPECT_EQ(action->IsTriggered(), runtime);
    EXPECT_EQ(action->GetTriggerCount(), runtime ? 4u : 0u);
    // What the action reports is one of its settings.
    EXPECT_EQ(action->GetRepStatus(), 5u);
    EXPECT_STREQ(action->GetRepStatusString(), "Low space");
    EXPECT_FALSE(read.GetMonitor(3u, &monitor));
  }
}

TEST(SpaceMonList, AgentOperationsKeepIdsAndRaiseTheStatus) {
  DRX_SpaceMonList list;
  DRX_ConfigObj record("SpaceMon");
  // The temporary monitor is destroyed at the end of this statement. The record goes on by itself
  // and is added twice below.
  ASSERT_TRUE(MakeMonitor("/srv")->Serialize(&record, 0));
  // Taken before the additions, because the status is a counter that callers compare to notice
  // changes. The check asks only for a higher value, not for a given number of steps.
  const u32 before = list.GetMonitorsStatus();
  u32 id = 0;
  ASSERT_TRUE(list.AddMonitorA(&record, &id));
  EXPECT_EQ(id, 1u);
  ASSERT_TRUE(list.AddMonitorA(&record, &id));
  EXPECT_EQ(id, 2u);  // the record's id does not decide
  EXPECT_GT(list.GetMonitorsStatus(), before);

  // SetMonitor replaces settings; the id stays, a record without a path is refused.
  DRX_ConfigObj change;
  // The 77 must have no effect: SetMonitor goes by its first argument, and the lookup of id 2
  // still succeeds afterwards.
  change.AddField("MonitorId", u32{77});
  change.AddField("Path", "/data");
  change.AddField("Frequency", u32{5});
  ASSERT_TRUE(list.SetMonitor(2, &change));
  DRX_SpaceMon* monitor = nullptr;
  ASSERT_TRUE(list.GetMonitor(2u, &monitor));
  EXPECT_STREQ(monitor->GetPath(), "/data");
  EXPECT_EQ(monitor->GetFrequency(), 5u);
  EXPECT_EQ(monitor->GetActionCount(), 1u);  // no "Actions" in the record: kept
  DRX_ConfigObj noPath;
  noPath.AddField("Path", "");
  // The path is checked before anything is applied, so the refused record leaves "/data" in place.
  EXPECT_FALSE(list.SetMonitor(2, &noPath));
  EXPECT_STREQ(monitor->GetPath(), "/data");
  EXPECT_FALSE(list.SetMonitor(9, &change));

  // Moves go by monitor id, not by position. The order 1, 2 becomes 2, 1, which puts "/data" at
  // the head, and moving 1 up restores it.
  EXPECT_TRUE(list.MoveMonitorDown(1));
  EXPECT_STREQ(list.GetHead()->GetData()->GetPath(), "/data");
  EXPECT_TRUE(list.MoveMonitorUp(1));
  EXPECT_STREQ(list.GetHead()->GetData()->GetPath(), "/srv");

  DRX_ConfigObj status("MonitorsStatus");
  ASSERT_TRUE(list.BuildStatusList(&status));
  DRX_ConfigObj* entry = nullptr;
  // Entries in the status record are named by monitor id, here the text "2", and not by position
  // in the list.
  ASSERT_TRUE(status.GetField("2", &entry));
  std::string path;
  u32 statusValue = 0, repStatus = 0;
  int enabled = 0;
  u64 free = 0;
  double percent = -1;
  ASSERT_TRUE(entry->GetField("Path", &path));
  ASSERT_TRUE(entry->GetField("Enabled", &enabled));
  ASSERT_TRUE(entry->GetField("Status", &statusValue));
  ASSERT_TRUE(entry->GetField("RepStatus", &repStatus));
  ASSERT_TRUE(entry->GetField("Free", &free));
  ASSERT_TRUE(entry->GetField("Percent", &percent));
  EXPECT_TRUE(entry->IsFieldExists("RepString"));
  EXPECT_TRUE(entry->IsFieldExists("Total"));
  EXPECT_EQ(path, "/data");
  EXPECT_EQ(enabled, 1);
  // The monitor was added from a record written without run-time data, so its status is the
  // starting value 10 and not the 1 set in MakeMonitor.
  EXPECT_EQ(statusValue, 10u);

  EXPECT_TRUE(list.DeleteMonitorA(1));
  EXPECT_FALSE(list.DeleteMonitorA(1));
  // Read after the deletion, which may raise the counter itself, so the single step expected below
  // belongs to ClearAll.
  const u32 beforeClear = list.GetMonitorsStatus();
  EXPECT_TRUE(list.ClearAll());
  EXPECT_EQ(list.Count(), 0u);
  EXPECT_EQ(list.GetMonitorsStatus(), beforeClear + 1);
}

TEST(SpaceMonList, DeserializeSkipsUnusableMonitorsAndRenumbersActions) {
  DRX_ConfigObj record;
  DRX_ConfigObj* good = record.AddConfigObj("Monitor");
  good->AddField("MonitorId", u32{3});
  good->AddField("Path", "/srv");
  DRX_ConfigObj* actions = good->AddConfigObj("Actions");
  // The first 4 is kept, the repeated 4 becomes 5 and the missing id 0 becomes 6: each unusable id
  // is replaced by one above the highest so far. No action is dropped, unlike monitors with a
  // repeated id.
  for (u32 actionId : {4u, 4u, 0u}) actions->AddConfigObj("Action")->AddField("ActionId", actionId);
  record.AddConfigObj("Monitor")->AddField("MonitorId", u32{3});  // repeated id (and no path)
  record.AddConfigObj("Monitor")->AddField("Path", std::string(260, 'p'));

  DRX_SpaceMonList list;
  DRX_ReportCapture reports;
  ASSERT_TRUE(list.Deserialize(&record, 0));
  ASSERT_EQ(list.Count(), 1u);
  DRX_SpaceMon* monitor = nullptr;
  ASSERT_TRUE(list.GetMonitor(3u, &monitor));
  ASSERT_EQ(monitor->GetActionCount(), 3u);
  std::vector<u32> ids;
  for (auto* item = monitor->GetActionList()->GetHead(); item != nullptr; item = item->GetNext()) {
    // The list item and the action each hold the id. Renumbering has to change both, or a lookup
    // by id would return an action that reports a different one.
    EXPECT_EQ(item->GetId(), item->GetData()->GetActionId());
    ids.push_back(item->GetId());
  }
  EXPECT_EQ(ids, (std::vector<u32>{4, 5, 6}));
  EXPECT_TRUE(reports.Contains(DRX_LEVEL_WARNING, "without a valid path skipped"));
}

// ---------------------------------------------------------------------------------------
// Copy buffer

TEST(CopyBuffer, AlignmentAndLengths) {
  // Alignments below 4096, including 0, are raised to 4096, and larger powers of two are kept.
  // 3000 is refused because it is not a power of two. Lengths of 0 and one above the maximum are
  // refused as well; the effective column is not looked at in refused rows.
  const struct {
    u32 length, alignment;
    int ok;
    u32 effective;
  } cases[] = {{524288, 4096, 1, 4096}, {100, 0, 1, 4096}, {100, 512, 1, 4096}, {8192, 65536, 1, 65536},
               {100, 3000, 0, 0},       {0, 4096, 0, 0},   {DRX_COPY_BUFFER_MAX_LENGTH + 1, 4096, 0, 0}};
  for (const auto& c : cases) {
    DRX_CopyBuffer buffer;
    DRX_ReportCapture reports;
    EXPECT_EQ(buffer.Init(c.length, c.alignment), c.ok) << c.length << " " << c.alignment;
    if (!c.ok) {
      // A failed Init must leave the buffer empty, with a null pointer and length 0, so that a
      // caller cannot mistake it for a usable one.
      EXPECT_EQ(buffer.GetDataBuffer(), nullptr);
      EXPECT_EQ(buffer.GetBufferLength(), 0u);
      continue;
    }
    ASSERT_NE(buffer.GetDataBuffer(), nullptr);
    // The address itself is tested, as GetAlignment only repeats what was asked for. A remainder
    // of 0 means that the buffer starts on the boundary.
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(buffer.GetDataBuffer()) % c.effective, 0u);
    EXPECT_EQ(buffer.GetAlignment(), c.effective);
    EXPECT_EQ(buffer.GetBufferLength(), c.length);
    buffer.GetDataBuffer()[c.length - 1] = 0x5A;  // the whole length is usable (ASan checks)
  }

  DRX_CopyBuffer buffer;
  ASSERT_TRUE(buffer.Init(8192, 4096));
  // The buffer length can be lowered within the allocation but not raised above it: 8193 is one
  // byte more than the 8192 allocated.
  EXPECT_FALSE(buffer.SetBufferLength(8193));
  EXPECT_TRUE(buffer.SetBufferLength(4096));
  // The limit for the active length is the buffer length now set, 4096, and not the 8192 bytes
  // allocated.
  EXPECT_FALSE(buffer.SetActiveLength(4097));
  EXPECT_TRUE(buffer.SetActiveLength(4096));
  // Lowering the buffer length to 100 has to pull the active length down from 4096 too; otherwise
  // code using the active length would go past the buffer length.
  EXPECT_TRUE(buffer.SetBufferLength(100));
  EXPECT_EQ(buffer.GetActiveLength(), 100u);  // never beyond the buffer length
  // A second Init replaces the buffer; Release frees it.
  ASSERT_TRUE(buffer.Init(16384, 8192));
  // The active length of 100 belonged to the old buffer's contents. The new one holds no data yet
  // and starts at 0.
  EXPECT_EQ(buffer.GetActiveLength(), 0u);
  EXPECT_EQ(buffer.GetBufferLength(), 16384u);
  EXPECT_TRUE(buffer.Release());
  EXPECT_EQ(buffer.GetDataBuffer(), nullptr);
  // With the buffer released its length is 0, so even an active length of 1 is too much.
  EXPECT_FALSE(buffer.SetActiveLength(1));
  // The file name does not depend on the buffer and can be set after Release. Its limit is 4095
  // bytes, and one more is refused, not cut, since a shortened path would name another file.
  EXPECT_FALSE(buffer.SetDestFileName(std::string(4096, 'f').c_str()));
  EXPECT_TRUE(buffer.SetDestFileName(std::string(4095, 'f').c_str()));
}

}  // namespace
