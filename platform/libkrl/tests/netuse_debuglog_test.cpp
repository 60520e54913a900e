// The records the server hands its clients about itself: the mounted network file systems
// (read from a mount-table fixture, shown, and carried through records) and the bounded debug
// log (ids, error count, the 500-message bound, record round trips, its text report).

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "libbase/drx_errors.h"
#include "libbase/testing/fs_test_util.h"
#include "libkrl/krl_debuglog.h"
#include "libkrl/krl_netuse.h"

namespace {

// Local and network mounts, with the mount table's escapes and a line it cannot read.
constexpr const char* kMountInfo =
    "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
    "23 22 0:21 / /proc rw,nosuid - proc proc rw\n"
    "40 22 0:40 / /mnt/team\\040share rw,relatime shared:20 - cifs //fs1/team\\040share "
    "rw,vers=3.1.1,username=alice,domain=CORP,uid=0\n"
    "41 22 0:41 / /srv/data ro,relatime - nfs4 nas:/export/data ro,vers=4.2\n"
    "42 22 0:42 / /home/bob/remote rw,nosuid shared:5 master:3 - fuse.sshfs bob@build:/home/bob "
    "rw,user_id=1000\n"
    "43 22 0:43 / /tmp/scratch rw - tmpfs tmpfs rw\n"
    "44 22 0:44 / /mnt/cloud rw - fuse.rclone drive: rw,user_id=1000\n"
    "45 22 0:45 / /mnt/team2 rw - cifs //fs1/team\\040share rw,username=alice\n"
    "broken line without the separator\n"
    "46 22 0:46 / /mnt/portal rw - fuse.portal portal rw\n";

// One expected entry of the list, with the fields in the order in which the test reads them back.
struct MountCase {
  const char* local;
  const char* remote;
  u32 use_id;
  u32 type;
  u32 status;
  const char* user;
  const char* domain;
  u32 use_count;
};

// Five of the ten fixture lines are kept. The ext4, proc, tmpfs and fuse.portal mounts and the
// line without a separator are passed over, and the bad line does not fail the update. The use id
// is the first number of the line, "\040" becomes a blank, and "ro" gives the read-only status.
// The sshfs user comes from "bob@build:", as its options name none. //fs1/team share is mounted
// twice, so both of its entries carry a use count of 2.
TEST(NetUseList, ListsOnlyNetworkMountsWithDecodedNamesInTableOrder) {
  drx_test::TempTree tree;
  const std::string table = tree.File("mountinfo", kMountInfo);
  DRX_NetUseList list;
  // Starts at a value that is not success, so the 0 checked below shows that Update writes the
  // error on success too.
  u32 error = 99;
  ASSERT_EQ(list.Update(&error, table.c_str()), 1);
  EXPECT_EQ(error, 0u);
  const MountCase expected[] = {
      {"/mnt/team share", "//fs1/team share", 40, DRX_NETUSE_TYPE_SMB, DRX_NETUSE_STATUS_OK, "alice", "CORP", 2},
      {"/srv/data", "nas:/export/data", 41, DRX_NETUSE_TYPE_NFS, DRX_NETUSE_STATUS_READ_ONLY, "", "", 1},
      {"/home/bob/remote", "bob@build:/home/bob", 42, DRX_NETUSE_TYPE_SSHFS, DRX_NETUSE_STATUS_OK, "bob", "", 1},
      {"/mnt/cloud", "drive:", 44, DRX_NETUSE_TYPE_FUSE, DRX_NETUSE_STATUS_OK, "", "", 1},
      {"/mnt/team2", "//fs1/team share", 45, DRX_NETUSE_TYPE_SMB, DRX_NETUSE_STATUS_OK, "alice", "", 2},
  };
  // An ASSERT and not an EXPECT: with fewer entries the loop below would go on through a null
  // item.
  ASSERT_EQ(list.Count(), std::size(expected));
  auto* item = list.GetHead();
  for (const MountCase& c : expected) {
    const DRX_NetUse* use = item->GetData();
    EXPECT_STREQ(use->GetLocalName(), c.local);
    EXPECT_STREQ(use->GetRemoteName(), c.remote);
    EXPECT_EQ(use->GetUseId(), c.use_id) << c.local;
    EXPECT_EQ(use->GetType(), c.type) << c.local;
    EXPECT_EQ(use->GetStatus(), c.status) << c.local;
    EXPECT_STREQ(use->GetUserName(), c.user);
    EXPECT_STREQ(use->GetDomainName(), c.domain);
    EXPECT_EQ(use->GetUseCount(), c.use_count) << c.local;
    item = item->GetNext();
  }

  testing::internal::CaptureStdout();
  list.Show();
  const std::string shown = testing::internal::GetCapturedStdout();
  // Only the beginning of the output is compared: the whole first entry and the second as far as
  // its status. Text that follows can change without failing the test.
  EXPECT_EQ(shown.rfind("\n//fs1/team share\n\n"
                        "Local Name           - /mnt/team share\n"
                        "Type                 - SMB\n"
                        "Status               - Read-write\n"
                        "User Name            - alice\n"
                        "Domain Name          - CORP\n"
                        "\nnas:/export/data\n\n"
                        "Local Name           - /srv/data\n"
                        "Type                 - NFS\n"
                        "Status               - Read-only\n",
                        0),
            0u)
      << shown;
}

TEST(NetUseList, AnUnreadableTableFailsAndKeepsTheList) {
  drx_test::TempTree tree;
  DRX_NetUseList list;
  ASSERT_EQ(list.Update(nullptr, tree.File("mountinfo", kMountInfo).c_str()), 1);
  u32 error = 0;
  // The list already holds five entries from the good table, so the count afterwards shows that a
  // failed read does not clear it first.
  EXPECT_EQ(list.Update(&error, tree.Path("absent").c_str()), 0);
  EXPECT_EQ(error, static_cast<u32>(DRX_ERR_NOT_FOUND));
  EXPECT_EQ(list.Count(), 5u);

  DRX_NetUseList none;
  // A table with local mounts only is a success with an empty list, unlike a table that cannot be
  // read. The line also has no optional field before the "-", which the reader must accept.
  ASSERT_EQ(none.Update(nullptr, tree.File("local", "22 1 8:1 / / rw - ext4 /dev/sda1 rw\n").c_str()), 1);
  testing::internal::CaptureStdout();
  none.Show();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "No network shares are connected.\n");
}

TEST(NetUseList, TravelsThroughARecordWhole) {
  DRX_NetUseList list;
  auto* use = new DRX_NetUse();
  use->SetUseId(7);
  use->SetRemoteName("//srv/share");
  use->SetUserName("u");
  use->SetDomainName("d");
  use->SetStatus(DRX_NETUSE_STATUS_READ_ONLY);
  use->SetType(DRX_NETUSE_TYPE_SMB);
  use->SetRefCount(3);
  use->SetUseCount(4);
  ASSERT_EQ(list.AddItemToTail(use, use->GetRemoteName()), 1);
  // "NA" is only a form for display. The name itself stays empty and must come out of the record
  // as "", which is checked after the round trip.
  EXPECT_STREQ(use->GetLocalNameEx(), "NA");  // no local name
  DRX_ConfigObj record("NetUseList");
  ASSERT_EQ(list.Serialize(&record), 1);
  // A field the list did not write must neither fail the reading nor add an entry.
  record.AddField("Unrelated", "x");

  DRX_NetUseList read;
  ASSERT_EQ(read.Deserialize(&record), 1);
  ASSERT_EQ(read.Count(), 1u);
  const DRX_NetUse* back = read.GetHead()->GetData();
  EXPECT_EQ(back->GetUseId(), 7u);
  EXPECT_STREQ(back->GetLocalName(), "");
  EXPECT_STREQ(back->GetRemoteName(), "//srv/share");
  EXPECT_STREQ(back->GetUserName(), "u");
  EXPECT_STREQ(back->GetDomainName(), "d");
  EXPECT_EQ(back->GetStatus(), DRX_NETUSE_STATUS_READ_ONLY);
  EXPECT_EQ(back->GetType(), DRX_NETUSE_TYPE_SMB);
  EXPECT_EQ(back->GetRefCount(), 3u);
  EXPECT_EQ(back->GetUseCount(), 4u);

  // Changing the copy's remote name must not reach the entry it was copied from, which the list
  // `read` still holds.
  DRX_NetUse copy(*back);  // a copy is independent
  copy.SetRemoteName("//other");
  EXPECT_STREQ(back->GetRemoteName(), "//srv/share");
}

// ---- the debug log ----

TEST(DebugLog, KeepsTheNewestMessagesWithIncreasingIdsAndCountsErrors) {
  // first_id is the id at position 0, the oldest message kept, and equals added - kept + 1: for
  // 1234 added and 500 kept that is 735. The rows 499, 500 and 501 lie on both sides of the bound.
  const struct {
    u32 max;
    u32 added;
    u32 kept;
    u32 first_id;
  } cases[] = {
      {DRX_DEBUG_LOG_MAX_MESSAGES, 499, 499, 1},
      {DRX_DEBUG_LOG_MAX_MESSAGES, 500, 500, 1},
      {DRX_DEBUG_LOG_MAX_MESSAGES, 501, 500, 2},
      {DRX_DEBUG_LOG_MAX_MESSAGES, 1234, 500, 735},
      {0, 3, 1, 3},  // a maximum of 0 keeps one
  };
  for (const auto& c : cases) {
    DRX_DebugLog log(c.max);
    for (u32 i = 0; i < c.added; ++i) {
      // Ids start at 1 and count every message, including those dropped later. Every second
      // message, beginning with the first, is an error.
      EXPECT_EQ(log.AddMessage(i % 2 == 0 ? DRX_LEVEL_ERROR : DRX_LEVEL_INFO, "x.cpp:1", "text"), i + 1);
    }
    EXPECT_EQ(log.GetMessageCount(), c.kept) << c.added;
    EXPECT_EQ(log.GetLastMessageId(), c.added);
    // Half of the additions, rounded up, are errors: 3 messages give 2. Dropped messages still
    // count, so 1234 additions give 617 errors although only 500 messages are kept.
    EXPECT_EQ(log.GetErrorCount(), (c.added + 1) / 2);
    tagDRX_ERROR_DESCR* first = nullptr;
    ASSERT_EQ(log.GetMessageByPos(0, &first), 1);
    EXPECT_EQ(first->message_id, c.first_id) << c.added;
    tagDRX_ERROR_DESCR* unchanged = first;
    // Positions run from 0 to kept - 1, so this one is just past the end. The call fails and must
    // leave the caller's pointer as it was.
    EXPECT_EQ(log.GetMessageByPos(c.kept, &unchanged), 0);
    EXPECT_EQ(unchanged, first);
  }
}

TEST(DebugLog, SettingALowerMaximumDropsTheOldestAndClearKeepsTheIdsButNotTheErrors) {
  DRX_DebugLog log;
  // The three errors come first, so they have the ids 1 to 3 and are among the messages that the
  // lower maximum drops.
  for (int i = 0; i < 10; ++i) log.AddMessage(i < 3 ? DRX_LEVEL_ERROR : DRX_LEVEL_INFO, "", "m");
  log.SetMaxDebugMessage(4);
  tagDRX_ERROR_DESCR* first = nullptr;
  ASSERT_EQ(log.GetMessageByPos(0, &first), 1);
  // Of the ids 1 to 10 the newest four stay, 7 to 10. The error count below is still 3 although
  // none of those four is an error: lowering the maximum does not reduce it, only Clear does.
  EXPECT_EQ(first->message_id, 7u);
  EXPECT_EQ(log.GetErrorCount(), 3u);
  log.Clear();
  EXPECT_EQ(log.GetMessageCount(), 0u);
  EXPECT_EQ(log.GetErrorCount(), 0u);  // the header no longer counts errors that are gone
  DRX_ConfigObj header("DebugLog");
  ASSERT_EQ(log.Serialize(&header), 1);
  u32 errors = 99;
  ASSERT_EQ(header.GetField("ErrorCount", &errors), 1);
  EXPECT_EQ(errors, 0u);
  // Ten ids were given out before Clear, and the numbering goes on from there. Starting again at 1
  // would break a client that asks for what came after its last id.
  EXPECT_EQ(log.AddMessage(DRX_LEVEL_WARNING, "", "after"), 11u);
  EXPECT_EQ(log.GetEvent()->Wait(0), 1);  // an addition sets the event
}

TEST(DebugLog, TravelsThroughARecordFromAGivenIdAndWithinTheBound) {
  DRX_DebugLog log;
  log.SetSessionId(4242);
  // 600 messages against a bound of 500 leave the ids 101 to 600. Only the last is an error, so
  // its level and the error count can be checked together.
  for (u32 i = 1; i <= 600; ++i) log.AddMessage(i == 600 ? DRX_LEVEL_ERROR : DRX_LEVEL_DEBUG, "src.cpp:9", "line");
  DRX_ConfigObj record("DebugLog");
  ASSERT_EQ(log.Serialize(&record), 1);
  // Built with a maximum of 10 to show that the one in the record replaces it; otherwise only ten
  // messages would arrive.
  DRX_DebugLog read(10);
  ASSERT_EQ(read.Deserialize(&record), 1);
  EXPECT_EQ(read.GetMessageCount(), 500u);
  EXPECT_EQ(read.GetMaxDebugMessage(), 500u);
  EXPECT_EQ(read.GetSessionId(), 4242u);
  EXPECT_EQ(read.GetLastMessageId(), 600u);
  EXPECT_EQ(read.GetErrorCount(), 1u);
  tagDRX_ERROR_DESCR* last = nullptr;
  ASSERT_EQ(read.GetMessageByPos(499, &last), 1);
  EXPECT_EQ(last->message_id, 600u);
  EXPECT_EQ(last->level, DRX_LEVEL_ERROR);
  EXPECT_STREQ(last->source.c_str(), "src.cpp:9");
  EXPECT_STREQ(last->text.c_str(), "line");
  EXPECT_NE(last->time, 0u);

  // Only what came after the client's last id (the id 0xFFFFFFFF asks for everything); a
  // record holding more than its maximum keeps the newest.
  DRX_ConfigObj newer("DebugLog");
  // The given id itself is excluded: 595 yields 596 to 600, five messages. For the same reason,
  // asking with 600, the newest id, below gives a valid record without messages.
  ASSERT_EQ(log.Serialize(&newer, 595), 1);
  DRX_DebugLog client;
  ASSERT_EQ(client.Deserialize(&newer), 1);
  EXPECT_EQ(client.GetMessageCount(), 5u);
  DRX_ConfigObj all("DebugLog");
  ASSERT_EQ(log.Serialize(&all, DRX_DEBUG_LOG_ALL_MESSAGES), 1);
  DRX_DebugLog everything;
  ASSERT_EQ(everything.Deserialize(&all), 1);
  EXPECT_EQ(everything.GetMessageCount(), 500u);
  DRX_ConfigObj none("DebugLog");
  ASSERT_EQ(log.Serialize(&none, 600), 1);
  DRX_DebugLog nothing;
  ASSERT_EQ(nothing.Deserialize(&none), 1);
  EXPECT_EQ(nothing.GetMessageCount(), 0u);
  // Without this field the reader keeps its own maximum. `small` holds two, so of the five
  // messages 596 to 600 only 599 and 600 remain.
  newer.DeleteField("MaxDebugMessage");
  DRX_DebugLog small(2);
  ASSERT_EQ(small.Deserialize(&newer), 1);
  ASSERT_EQ(small.GetMessageCount(), 2u);
  tagDRX_ERROR_DESCR* first = nullptr;
  ASSERT_EQ(small.GetMessageByPos(0, &first), 1);
  EXPECT_EQ(first->message_id, 599u);
  EXPECT_EQ(small.Deserialize(nullptr), 0);
}

TEST(DebugLog, TextReportHasOneLinePerMessageOldestFirstOrNoFileAtAll) {
  // Four messages go into a log of three, so the first must be missing from the report, which is
  // why three lines are expected.
  DRX_DebugLog log(3);
  log.AddMessage(DRX_LEVEL_DEBUG, "a.cpp:1", "dropped: beyond the maximum");
  log.AddMessage(DRX_LEVEL_DEBUG, "a.cpp:2", "scan started");
  log.AddMessage(DRX_LEVEL_WARNING, "a.cpp:3", "two\nlines\tand a tab");
  log.AddMessage(DRX_LEVEL_ERROR, "a.cpp:4", "Cannot copy file - /data/x");
  drx_test::TempTree tree;
  const std::string path = tree.Path("server log.txt");
  ASSERT_EQ(log.SaveTextReport(path.c_str()), 1);

  std::vector<std::string> lines;
  std::string text = drx_test::ReadAll(path), line;
  // Splits on line breaks. What remains in `line` after the loop is text behind the last break, so
  // it is empty only when the report ends with one.
  for (char c : text) {
    if (c == '\n') {
      lines.push_back(line);
      line.clear();
    } else {
      line += c;
    }
  }
  EXPECT_TRUE(line.empty()) << "the last line ends with a line break";
  ASSERT_EQ(lines.size(), 3u) << text;
  tagDRX_ERROR_DESCR* first = nullptr;
  ASSERT_EQ(log.GetMessageByPos(0, &first), 1);
  std::string date, time;
  // The expected stamp is made from the stored time of the first message with the library's own
  // function, so the test depends on neither the clock nor the time zone. Ten characters of date,
  // a blank, eight of time and two blanks make 21.
  DRX_GetMessageDateTime(first->time, &date, &time);
  ASSERT_EQ(date.size(), 10u);
  ASSERT_EQ(time.size(), 8u);
  const std::string stamp = date + " " + time + "  ";
  // The messages' own times, the level names padded to one column, control characters as "?".
  EXPECT_EQ(lines[0], stamp + "Debug        scan started");
  // The stamp is cut off by length and not compared, since this message may have been added a
  // second later than the first. The level takes 13 columns with its padding: "Warning" and six
  // blanks, or "Error" and eight. A line break kept in the text would split the message over two
  // lines of the report.
  EXPECT_EQ(lines[1].substr(stamp.size()), "Warning      two?lines?and a tab");
  EXPECT_EQ(lines[2].substr(stamp.size()), "Error        Cannot copy file - /data/x");

  // A file that cannot be written is not left behind.
  EXPECT_EQ(log.SaveTextReport(tree.Path("missing/log.txt").c_str()), 0);
  // The report is not saved because its directory does not exist, and the call must not create
  // that directory either.
  EXPECT_FALSE(std::filesystem::exists(tree.Path("missing")));
  EXPECT_EQ(log.SaveTextReport(""), 0);
}

}  // namespace
