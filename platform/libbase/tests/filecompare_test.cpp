// File comparison on real files: equal files, changed ranges, different lengths, the files it
// refuses (links, directories, FIFOs), a stop in the middle, a reader polling while it runs;
// and a file's properties read for display (ACL, extended attributes, a link as a link).

#include <gtest/gtest.h>

#include <sys/acl.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <cstdio>
#include <string>
#include <vector>

#include "libbase/drx_errors.h"
#include "libbase/drx_faults.h"
#include "libbase/drx_filecompare.h"
#include "libbase/drx_metadata.h"
#include "libbase/testing/acl_test_util.h"
#include "libbase/testing/fs_test_util.h"

namespace filecompare_test {

using drx_test::TempTree;

// The byte at i depends on i alone, so two calls agree over their common length: 7 at 0, 138 at 1.
// The sequence repeats every 251 bytes, and 4096 is not a multiple of 251, so neighbouring blocks
// differ and a block compared at the wrong offset would show as changed.
std::string Pattern(size_t size) {
  std::string data(size, '\0');
  for (size_t i = 0; i < size; ++i) data[i] = static_cast<char>((i * 131 + 7) % 251);
  return data;
}

// Runs one comparison to its end and returns its last state. If Start() returns 0, the caller gets
// the state as default-constructed. The wait is bounded at 60 seconds, so a comparison that hangs
// becomes a test failure, and Stop() comes before the state is read.
tagDRX_FILE_COMPARE_STATE CompareAndWait(DRX_FileComparator* comparator, const std::string& a, const std::string& b) {
  tagDRX_FILE_COMPARE_STATE state;
  if (!comparator->Start(a.c_str(), b.c_str())) return state;
  EXPECT_EQ(comparator->GetReadyEvent()->Wait(60000), DRX_WAIT_SIGNALED) << "the comparison never ended";
  comparator->Stop();
  comparator->GetState(&state);
  return state;
}

// Index 0 asks for the whole list; the polling test below passes a later index to fetch only what
// is new.
std::vector<tagDRX_FILE_CHANGES> Changes(DRX_FileComparator* comparator) {
  std::vector<tagDRX_FILE_CHANGES> changes;
  comparator->GetChanges(0, &changes);
  return changes;
}

struct ChangeCase {
  const char* what;
  std::string first;
  std::string second;
  std::vector<tagDRX_FILE_CHANGES> expected;
  double similarity;
};

TEST(FileComparator, ChangedRangesAndSimilarityOfRealFiles) {
  TempTree tree;
  const std::string base = Pattern(20000);
  std::string oneBlock = base;  // bytes 4100..4199 changed: one range inside the second block
  for (size_t i = 4100; i < 4200; ++i) oneBlock[i] = static_cast<char>(~oneBlock[i]);
  std::string scattered = base;  // two bytes 10 apart (one range), one far away (another)
  // XOR with 1 always alters the byte. The range from 100 to 110 is 11 long because it takes in
  // the nine equal bytes between, yet similarity counts only the three bytes that differ: 19997 of
  // 20000.
  scattered[100] ^= 1;
  scattered[110] ^= 1;
  scattered[9000] ^= 1;
  std::string acrossBlocks = base;  // a range that spans the 4096-byte block boundary
  for (size_t i = 4090; i < 4100; ++i) acrossBlocks[i] ^= 0x55;
  // Similarity is the share of equal bytes in the longer file, in percent: 20000 equal of 25000
  // gives 80. Two empty files have nothing to divide by and count as 100.
  const ChangeCase cases[] = {
      {"equal", base, base, {}, 100.0},
      {"both empty", "", "", {}, 100.0},
      {"one block changed", base, oneBlock, {{4100, 100, DRX_FILE_CHANGE_MODIFIED}}, 100.0 * 19900 / 20000},
      {"near bytes merge, far ones do not", base, scattered,
       {{100, 11, DRX_FILE_CHANGE_MODIFIED}, {9000, 1, DRX_FILE_CHANGE_MODIFIED}}, 100.0 * 19997 / 20000},
      {"range across a block boundary", base, acrossBlocks, {{4090, 10, DRX_FILE_CHANGE_MODIFIED}},
       100.0 * 19990 / 20000},
      {"second longer", base, base + Pattern(5000), {{20000, 5000, DRX_FILE_CHANGE_SECOND_ONLY}}, 100.0 * 20000 / 25000},
      {"first longer by a block and more", base + std::string(9000, 'x'), base,
       {{20000, 9000, DRX_FILE_CHANGE_FIRST_ONLY}}, 100.0 * 20000 / 29000},
      {"empty against data", "", "abc", {{0, 3, DRX_FILE_CHANGE_SECOND_ONLY}}, 0.0},
  };
  for (const ChangeCase& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string a = tree.File("a", c.first);
    const std::string b = tree.File("b", c.second);
    DRX_FileComparator comparator;
    // The offsets in the cases are chosen for this block size: 4090..4099 puts six bytes in the
    // first block and four in the second, and 20000 lies 3616 bytes into the fifth, so a longer
    // file's tail starts inside a block.
    comparator.SetBlockSize(4096);
    const tagDRX_FILE_COMPARE_STATE state = CompareAndWait(&comparator, a, b);
    EXPECT_EQ(state.processStatus, 1u) << state.statusText;
    EXPECT_EQ(state.progress, 100u);
    EXPECT_EQ(state.firstSize, c.first.size());
    EXPECT_EQ(state.secondSize, c.second.size());
    EXPECT_EQ(state.totalChanges, c.expected.size());
    EXPECT_NEAR(state.similarity, c.similarity, 1e-9);
    const std::vector<tagDRX_FILE_CHANGES> changes = Changes(&comparator);
    // A fatal check, because the loop below indexes the expected ranges by the number of ranges
    // found.
    ASSERT_EQ(changes.size(), c.expected.size());
    for (size_t i = 0; i < changes.size(); ++i) {
      EXPECT_EQ(changes[i].offset, c.expected[i].offset) << "range " << i;
      EXPECT_EQ(changes[i].length, c.expected[i].length) << "range " << i;
      EXPECT_EQ(changes[i].kind, c.expected[i].kind) << "range " << i;
    }
  }
}

TEST(FileComparator, RefusesAnythingButTwoRegularFiles) {
  TempTree tree;
  const std::string file = tree.File("file", "data");
  const std::string link = tree.Link("link", file);
  const std::string dir = tree.Dir("dir");
  const std::string fifo = tree.Path("fifo");
  // Nobody ever opens this FIFO for writing, so a plain blocking open for reading would hang until
  // the wait in CompareAndWait runs out.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const struct {
    std::string first, second;
    const char* text;
  } cases[] = {
      {file, link, "Not a regular file (a symbolic link): "},
      {link, file, "Not a regular file (a symbolic link): "},
      {file, dir, "Not a regular file (a directory): "},
      {fifo, file, "Not a regular file: "},
      {file, "/dev/null", "Not a regular file: "},
      {file, tree.Path("missing"), "Cannot open "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first + " / " + c.second);
    DRX_FileComparator comparator;
    const tagDRX_FILE_COMPARE_STATE state = CompareAndWait(&comparator, c.first, c.second);
    EXPECT_EQ(state.processStatus, 0u);
    EXPECT_NE(state.statusCode, 0u);
    // rfind with position 0 matches only at the start, so this is a prefix test, and whatever
    // follows the prefix is left unchecked. The colon keeps "Not a regular file: " from matching
    // the texts that name a link or a directory.
    EXPECT_EQ(state.statusText.rfind(c.text, 0), 0u) << state.statusText;
    EXPECT_TRUE(Changes(&comparator).empty());
  }
}

TEST(FileComparator, StopsBetweenBlocksAndSaysSo) {
  TempTree tree;
  // 64 KiB is 16 blocks of 4096, so a stop at the third leaves most of the file unread.
  const std::string a = tree.File("a", Pattern(64 * 1024));
  const std::string b = tree.File("b", Pattern(64 * 1024));
  DRX_FileComparator comparator;
  comparator.SetBlockSize(4096);
  // Before its third block the comparison is asked to stop, from its own thread.
  DRX_ArmFault(DRX_FaultPoint::kCompareRead, 0, 2, 1, [&comparator] { comparator.RequestStop(); });
  ASSERT_EQ(comparator.Start(a.c_str(), b.c_str()), 1);
  ASSERT_EQ(comparator.GetReadyEvent()->Wait(60000), DRX_WAIT_SIGNALED);
  DRX_DisarmFaults();
  tagDRX_FILE_COMPARE_STATE state;
  comparator.GetState(&state);
  EXPECT_EQ(state.processStatus, 17u);
  EXPECT_EQ(state.statusCode, DRX_ERR_STOPPED);
  // After a stop firstSize holds the bytes read so far, 12288, not the file's 65536.
  EXPECT_EQ(state.firstSize, 3u * 4096);  // the third block was read before the stop was seen
  EXPECT_LT(state.progress, 100u);
  // Stopped, it can compare again.
  EXPECT_EQ(CompareAndWait(&comparator, a, b).processStatus, 1u);
}

TEST(FileComparator, ReaderSeesAGrowingConsistentStateWhileItRuns) {
  TempTree tree;
  std::string first = Pattern(2 * 1024 * 1024);
  std::string second = first;
  // One byte changes every 8192, too far apart to merge: 2097152 / 8192 = 256 ranges, two in each
  // 16384-byte block.
  for (size_t i = 0; i < second.size(); i += 8192) second[i] ^= 1;  // 256 ranges
  const std::string a = tree.File("a", first);
  const std::string b = tree.File("b", second);
  DRX_FileComparator comparator;
  comparator.SetBlockSize(16384);
  ASSERT_EQ(comparator.Start(a.c_str(), b.c_str()), 1);
  std::vector<tagDRX_FILE_CHANGES> seen;
  u32 lastUpdate = 0;
  u32 lastProgress = 0;
  tagDRX_FILE_COMPARE_STATE state;
  for (;;) {
    // The event is sampled before the state and the list are read. In the other order the
    // comparison could end in between, and the loop would leave with a state from before the end.
    const bool ended = comparator.GetReadyEvent()->Wait(0) == DRX_WAIT_SIGNALED;
    comparator.GetState(&state);
    EXPECT_GE(state.updateId, lastUpdate);
    EXPECT_GE(state.progress, lastProgress);
    // The list is fetched after the state, so it may already be longer than this turn's
    // totalChanges; it is therefore compared with the count of the next turn.
    EXPECT_GE(state.totalChanges, seen.size());  // what was listed before stays counted
    lastUpdate = state.updateId;
    lastProgress = state.progress;
    // The size already held is the index to go on from, and new ranges are appended to the vector.
    comparator.GetChanges(static_cast<u32>(seen.size()), &seen);
    if (ended) break;
  }
  // Everything was fetched in the last turn, so this call must add nothing; a repeated range would
  // break the count of 256.
  comparator.GetChanges(static_cast<u32>(seen.size()), &seen);
  EXPECT_EQ(state.processStatus, 1u);
  ASSERT_EQ(seen.size(), 256u);
  for (size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i].offset, i * 8192) << "range " << i;
}

// ---- properties for display ----

TEST(FileProperties, AclXattrsAndALinkShownAsALink) {
  TempTree tree;
  const std::string file = tree.File("file.txt", "hello");
  const std::string link = tree.Link("link", file);
  // The named user entry is what makes the ACL an extended one, and such an ACL must carry a mask
  // entry.
  const bool acl = drx_test::SetAcl(file, ACL_TYPE_ACCESS, "u::rw-,u:12345:r--,g::r--,m::r--,o::---");
  // The length 4 leaves out the terminating NUL, so the value read back equals "kept" exactly.
  const bool xattr = setxattr(file.c_str(), "user.note", "kept", 4, 0) == 0;

  tagDRX_FILE_PROPERTIES props;
  u32 error = 0;
  ASSERT_EQ(DRX_GetFileProperties(file.c_str(), &props, &error), 1) << error;
  EXPECT_EQ(props.info.size, 5u);
  EXPECT_FALSE(props.info.isLink);
  if (acl) {
    EXPECT_EQ(props.aclState, DRX_PROPS_READ);
    EXPECT_EQ(props.aclExtended, 1);
    EXPECT_NE(props.accessAcl.find("user:12345:r--"), std::string::npos) << props.accessAcl;
  } else {
    std::printf("[ skipped ] the ACL part: the file system under %s refuses ACLs\n", tree.Root().c_str());
  }
  if (xattr) {
    EXPECT_EQ(props.xattrState, DRX_PROPS_READ);
    bool found = false;
    for (const tagDRX_XATTR& x : props.xattrs) found = found || (x.name == "user.note" && x.value == "kept");
    EXPECT_TRUE(found);
  } else {
    std::printf("[ skipped ] the xattr part: the file system under %s refuses user attributes\n", tree.Root().c_str());
  }

  // The same props object is filled again, so the ACL state and attributes of the file must not
  // linger in the link's result.
  ASSERT_EQ(DRX_GetFileProperties(link.c_str(), &props, &error), 1) << error;
  EXPECT_TRUE(props.info.isLink);
  EXPECT_EQ(props.info.linkTarget, file);
  EXPECT_EQ(props.info.size, file.size());  // the link's own size, not the file's 5 bytes
  EXPECT_EQ(props.aclState, DRX_PROPS_NOT_APPLICABLE);
  EXPECT_TRUE(props.xattrs.empty());

  EXPECT_EQ(DRX_GetFileProperties(tree.Path("missing").c_str(), &props, &error), 0);
  EXPECT_EQ(error, DRX_ERR_NOT_FOUND);
}

}  // namespace filecompare_test
