// The engine test catalogue: every setup, every expected preview and the 89 tests in the order
// they run. The tests are sequences: a test without the clear flag starts from the trees the
// previous one left, and the two-way-with-state tests share one saved pair state.

#include "synctest.h"

namespace {

// Holds the engine test list as constant tables and feeds it to the test object. A step list
// changes the two trees, an expected list says what the preview must then contain, and a row of
// kCatalogue joins both with a sync mode, flags and counts; AddCatalogue passes the rows on in
// table order. The tables refer to one another by pointer, and lists end at a marker entry instead
// of carrying a length. Row order is part of the data: many rows rewrite, delete or unlock files
// that an earlier row created, so moving or dropping a row changes what later ones find.
constexpr u32 kSrc = DRX_SYNC_SIDE_SOURCE;
constexpr u32 kDst = DRX_SYNC_SIDE_DEST;
constexpr u32 kDir = DRX_SYNC_SETUP_CREATE_DIR;
constexpr u32 kNew = DRX_SYNC_SETUP_CREATE_FILE;
constexpr u32 kRewrite = DRX_SYNC_SETUP_REWRITE_FILE;
constexpr u32 kDel = DRX_SYNC_SETUP_DELETE_FILE;
constexpr u32 kDelDir = DRX_SYNC_SETUP_DELETE_DIR;
constexpr u32 kLock = DRX_SYNC_SETUP_LOCK_FILE;
constexpr u32 kUnlock = DRX_SYNC_SETUP_UNLOCK_FILE;
// Closes every step list. The arrays are reached through bare pointers without a count, so a list
// that lacks this entry has no end a reader could detect.
constexpr tagDRX_SYNC_SETUP_ACTION kEnd = {DRX_SYNC_SETUP_END, 0, 0, nullptr};

// ---- setup steps (kind, side, size, path) ----
constexpr tagDRX_SYNC_SETUP_ACTION kS1Steps[] = {{kNew, kSrc, 4096, "test1.txt"}, {kNew, kSrc, 4096, "test2.txt"}, kEnd};
// The directory step stands before the files, which need it to exist.
constexpr tagDRX_SYNC_SETUP_ACTION kS2Steps[] = {
    {kDir, kSrc, 0, "test"}, {kNew, kSrc, 4096, "test/test1.txt"}, {kNew, kSrc, 4096, "test/test2.txt"}, kEnd};
constexpr tagDRX_SYNC_SETUP_ACTION kS3Steps[] = {{kNew, kDst, 4096, "test1.txt"}, {kNew, kDst, 4096, "test2.txt"}, kEnd};
constexpr tagDRX_SYNC_SETUP_ACTION kS4Steps[] = {
    {kDir, kDst, 0, "test"}, {kNew, kDst, 4096, "test/test1.txt"}, {kNew, kDst, 4096, "test/test2.txt"}, kEnd};
// Expects both trees to hold test1.txt and test2.txt already, as a run after kS1 leaves them. The
// rewrites change the size from 4096 to 8192, and test3.txt is new, so one setup covers updates
// and a plain copy.
constexpr tagDRX_SYNC_SETUP_ACTION kS5Steps[] = {
    {kRewrite, kSrc, 8192, "test1.txt"}, {kRewrite, kSrc, 8192, "test2.txt"}, {kNew, kSrc, 8192, "test3.txt"}, kEnd};
constexpr tagDRX_SYNC_SETUP_ACTION kS6Steps[] = {
    {kRewrite, kDst, 8192, "test1.txt"}, {kRewrite, kDst, 8192, "test2.txt"}, {kNew, kDst, 8192, "test3.txt"}, kEnd};
constexpr tagDRX_SYNC_SETUP_ACTION kS7Steps[] = {{kDel, kSrc, 0, "test1.txt"}, {kDel, kSrc, 0, "test2.txt"}, kEnd};
constexpr tagDRX_SYNC_SETUP_ACTION kS8Steps[] = {{kDel, kDst, 0, "test1.txt"}, {kDel, kDst, 0, "test2.txt"}, kEnd};
// The reverse order of kS2Steps: the files go first, so the directory is empty when its own step
// comes.
constexpr tagDRX_SYNC_SETUP_ACTION kS9Steps[] = {
    {kDel, kSrc, 0, "test/test1.txt"}, {kDel, kSrc, 0, "test/test2.txt"}, {kDelDir, kSrc, 0, "test"}, kEnd};
constexpr tagDRX_SYNC_SETUP_ACTION kS10Steps[] = {
    {kDel, kDst, 0, "test/test1.txt"}, {kDel, kDst, 0, "test/test2.txt"}, {kDelDir, kDst, 0, "test"}, kEnd};
// Gives each side one newer file, so a two-way run has to copy in both directions at once.
// kS12Steps then swaps the sides and uses 16384, which differs from the 8192 left here.
constexpr tagDRX_SYNC_SETUP_ACTION kS11Steps[] = {
    {kRewrite, kSrc, 8192, "test1.txt"}, {kRewrite, kDst, 8192, "test2.txt"}, kEnd};
constexpr tagDRX_SYNC_SETUP_ACTION kS12Steps[] = {
    {kRewrite, kDst, 16384, "test1.txt"}, {kRewrite, kSrc, 16384, "test2.txt"}, kEnd};
// The lock comes last because the file must exist first. It outlasts the test that sets it: later
// rows run with test2.txt still locked until kS15 releases it.
constexpr tagDRX_SYNC_SETUP_ACTION kS13Steps[] = {
    {kNew, kSrc, 4096, "test1.txt"}, {kNew, kSrc, 4096, "test2.txt"}, {kLock, kSrc, 0, "test2.txt"}, kEnd};
constexpr tagDRX_SYNC_SETUP_ACTION kS14Steps[] = {
    {kNew, kDst, 4096, "test1.txt"}, {kNew, kDst, 4096, "test2.txt"}, {kLock, kDst, 0, "test2.txt"}, kEnd};
constexpr tagDRX_SYNC_SETUP_ACTION kS15Steps[] = {{kUnlock, kSrc, 0, "test2.txt"}, kEnd};
constexpr tagDRX_SYNC_SETUP_ACTION kS16Steps[] = {{kUnlock, kDst, 0, "test2.txt"}, kEnd};
constexpr tagDRX_SYNC_SETUP_ACTION kS17Steps[] = {{kNew, kSrc, 81920, "test1.txt"}, {kNew, kSrc, 81920, "test2.txt"}, kEnd};
constexpr tagDRX_SYNC_SETUP_ACTION kS18Steps[] = {
    {kRewrite, kSrc, 40960, "test1.txt"}, {kRewrite, kSrc, 40960, "test2.txt"}, kEnd};

// ---- setups: the ones that rewrite files first wait until a rewrite is newer ----
constexpr tagDRX_SYNC_SETUP kS1 = {0, kS1Steps};
constexpr tagDRX_SYNC_SETUP kS2 = {0, kS2Steps};
constexpr tagDRX_SYNC_SETUP kS3 = {0, kS3Steps};
constexpr tagDRX_SYNC_SETUP kS4 = {0, kS4Steps};
constexpr tagDRX_SYNC_SETUP kS5 = {1, kS5Steps};
constexpr tagDRX_SYNC_SETUP kS6 = {1, kS6Steps};
constexpr tagDRX_SYNC_SETUP kS7 = {0, kS7Steps};
constexpr tagDRX_SYNC_SETUP kS8 = {0, kS8Steps};
constexpr tagDRX_SYNC_SETUP kS9 = {0, kS9Steps};
constexpr tagDRX_SYNC_SETUP kS10 = {0, kS10Steps};
constexpr tagDRX_SYNC_SETUP kS11 = {1, kS11Steps};
constexpr tagDRX_SYNC_SETUP kS12 = {1, kS12Steps};
constexpr tagDRX_SYNC_SETUP kS13 = {0, kS13Steps};
constexpr tagDRX_SYNC_SETUP kS14 = {0, kS14Steps};
constexpr tagDRX_SYNC_SETUP kS15 = {0, kS15Steps};
constexpr tagDRX_SYNC_SETUP kS16 = {0, kS16Steps};
constexpr tagDRX_SYNC_SETUP kS17 = {0, kS17Steps};
constexpr tagDRX_SYNC_SETUP kS18 = {1, kS18Steps};

// ---- expected previews (type, source dir, dest dir, name, update, zip copy) ----
// Directory texts: "" the root, "test" the root's "test", null "NA".
constexpr tagDRX_SYNC_EXPECTED_ACTION kX = {DRX_SYNC_EXPECTED_END, nullptr, nullptr, nullptr, 0, 0};
constexpr tagDRX_SYNC_EXPECTED_ACTION kE1[] = {{1, "", "", "test1.txt", 0, 0}, {1, "", "", "test2.txt", 0, 0}, kX};
constexpr tagDRX_SYNC_EXPECTED_ACTION kE2[] = {{2, "", "", "test1.txt", 0, 0}, {2, "", "", "test2.txt", 0, 0}, kX};
// The directory is created by the first action, so both directory texts read "test" even though
// one side did not have it when the preview was made.
constexpr tagDRX_SYNC_EXPECTED_ACTION kE3[] = {
    {4, "test", "test", "NA", 0, 0}, {1, "test", "test", "test1.txt", 0, 0}, {1, "test", "test", "test2.txt", 0, 0}, kX};
constexpr tagDRX_SYNC_EXPECTED_ACTION kE4[] = {
    {3, "test", "test", "NA", 0, 0}, {2, "test", "test", "test1.txt", 0, 0}, {2, "test", "test", "test2.txt", 0, 0}, kX};
constexpr tagDRX_SYNC_EXPECTED_ACTION kE5[] = {{6, "", "", "test1.txt", 0, 0}, {6, "", "", "test2.txt", 0, 0}, kX};
// Here the source never gets the directory, so its text is null. The file rows stand before the
// row of the directory that held them, the opposite of kE3; kE7 is the same for the other side.
constexpr tagDRX_SYNC_EXPECTED_ACTION kE6[] = {
    {6, nullptr, "test", "test1.txt", 0, 0}, {6, nullptr, "test", "test2.txt", 0, 0}, {8, nullptr, "test", "NA", 0, 0}, kX};
constexpr tagDRX_SYNC_EXPECTED_ACTION kE7[] = {
    {5, "test", nullptr, "test1.txt", 0, 0}, {5, "test", nullptr, "test2.txt", 0, 0}, {7, "test", nullptr, "NA", 0, 0}, kX};
// The update mark is 1 for test1.txt and test2.txt, which exist on both sides, and 0 for
// test3.txt, which the destination does not have yet.
constexpr tagDRX_SYNC_EXPECTED_ACTION kE8[] = {
    {1, "", "", "test1.txt", 1, 0}, {1, "", "", "test2.txt", 1, 0}, {1, "", "", "test3.txt", 0, 0}, kX};
// One of five outcomes for kS6, where the destination holds the newer files and an extra
// test3.txt. Mode 0 copies the older source files over them and removes the extra file (this
// list), mode 1 only removes the extra file (kE10), mode 2 does nothing (null), mode 3 copies the
// newer files back and removes the extra one (kE12), and mode 4 copies all three back (kE13). A
// change to kS6 therefore has to be checked against all five.
constexpr tagDRX_SYNC_EXPECTED_ACTION kE9[] = {
    {1, "", "", "test1.txt", 1, 0}, {1, "", "", "test2.txt", 1, 0}, {6, "", "", "test3.txt", 0, 0}, kX};
constexpr tagDRX_SYNC_EXPECTED_ACTION kE10[] = {{6, "", "", "test3.txt", 0, 0}, kX};
constexpr tagDRX_SYNC_EXPECTED_ACTION kE12[] = {
    {2, "", "", "test1.txt", 1, 0}, {2, "", "", "test2.txt", 1, 0}, {6, "", "", "test3.txt", 0, 0}, kX};
constexpr tagDRX_SYNC_EXPECTED_ACTION kE13[] = {
    {2, "", "", "test1.txt", 1, 0}, {2, "", "", "test2.txt", 1, 0}, {2, "", "", "test3.txt", 0, 0}, kX};
// Follows kS8, which deletes the destination files: with a saved state the missing files count as
// deletions to repeat on the source, not as files to copy again.
constexpr tagDRX_SYNC_EXPECTED_ACTION kE14[] = {{5, "", "", "test1.txt", 0, 0}, {5, "", "", "test2.txt", 0, 0}, kX};
constexpr tagDRX_SYNC_EXPECTED_ACTION kE15[] = {{1, "", "", "test1.txt", 1, 0}, {2, "", "", "test2.txt", 1, 0}, kX};
constexpr tagDRX_SYNC_EXPECTED_ACTION kE16[] = {{2, "", "", "test1.txt", 1, 0}, {1, "", "", "test2.txt", 1, 0}, kX};
// Same actions as kE1, used with kS13: a locked source file is still listed in the preview.
constexpr tagDRX_SYNC_EXPECTED_ACTION kE17[] = {{1, "", "", "test1.txt", 0, 0}, {1, "", "", "test2.txt", 0, 0}, kX};
// What remains after the kS13 run: test1.txt went across, while the locked test2.txt did not and
// is listed again until a run after the unlock copies it.
constexpr tagDRX_SYNC_EXPECTED_ACTION kE18[] = {{1, "", "", "test2.txt", 0, 0}, kX};
constexpr tagDRX_SYNC_EXPECTED_ACTION kE19[] = {{2, "", "", "test1.txt", 0, 0}, {2, "", "", "test2.txt", 0, 0}, kX};
constexpr tagDRX_SYNC_EXPECTED_ACTION kE20[] = {{2, "", "", "test2.txt", 0, 0}, kX};
// The two updates only: the wait belongs to the setup (S18).
constexpr tagDRX_SYNC_EXPECTED_ACTION kE21[] = {{1, "", "", "test1.txt", 1, 0}, {1, "", "", "test2.txt", 1, 0}, kX};

// ---- the tests; a null expected list is an empty preview ----
struct CatalogueRow {
  const char* name;
  // The expected lists of modes 0 to 2 change the destination alone; those of modes 3, 4 and 8 can
  // also change the source.
  u32 syncMode;
  // Null leaves the trees as they are, for the reset rows and for repeat runs such as "Test Sync
  // TW ST 21", which expects nothing to do after the run before it.
  const tagDRX_SYNC_SETUP* setup;
  const tagDRX_SYNC_EXPECTED_ACTION* expected;
  // 0xb, 0x1b and 0x2b start from cleared trees; 0x0, 0x2, 0x12 and 0x22 go on from what the
  // previous row left. The 0x2 bit is absent exactly in the rows that run while test2.txt is
  // locked. The 0x10 bit is set in the four rows whose expected preview leaves the trees
  // different, such as "Test ACC Dest 3", where two destination files stay and nothing is listed.
  // The 0x20 bit is set in the Bit-Level rows.
  u32 flags;
  // Zero except in the last two rows, even where files are copied, so zero does not mean that no
  // file is expected to be copied.
  u32 files;
  // Must agree with the setup's sizes: kS17 writes 2 files of 81920 bytes, giving 163840, and kS18
  // rewrites both at 40960, giving 81920.
  u64 bytes;
};

// The reset rows in mode 8 run on empty trees so that the shared pair state forgets the files of
// the tests before. Without "Reset 2", the state would still know test1.txt and test2.txt from "TW
// ST 1", and finding them only on the destination would look like a deletion on the source, as in
// "TW ST 8" (kE5), instead of two new files to copy back (kE2). The rows after a reset then build
// on one another: "TW ST 14" needs the files that "TW ST 13" put on both sides.
constexpr CatalogueRow kCatalogue[] = {
    {"Test Sync Dest 1", 0, &kS1, kE1, 0xb, 0, 0},  // 1
    {"Test Sync Dest 2", 0, &kS2, kE3, 0xb, 0, 0},  // 2
    {"Test Sync Dest 3", 0, &kS3, kE5, 0xb, 0, 0},  // 3
    {"Test Sync Dest 4", 0, &kS4, kE6, 0xb, 0, 0},  // 4
    {"Test Sync Dest 5 Init", 0, &kS1, kE1, 0xb, 0, 0},  // 5
    {"Test Sync Dest 5", 0, &kS5, kE8, 0x2, 0, 0},  // 6
    {"Test Sync Dest 6 Init", 0, &kS1, kE1, 0xb, 0, 0},  // 7
    {"Test Sync Dest 6", 0, &kS6, kE9, 0x2, 0, 0},  // 8
    {"Test Update Dest 1", 1, &kS1, kE1, 0xb, 0, 0},  // 9
    {"Test Update Dest 2", 1, &kS2, kE3, 0xb, 0, 0},  // 10
    {"Test Update Dest 3", 1, &kS3, kE5, 0xb, 0, 0},  // 11
    {"Test Update Dest 4", 1, &kS4, kE6, 0xb, 0, 0},  // 12
    {"Test Update Dest 5 Init", 1, &kS1, kE1, 0xb, 0, 0},  // 13
    {"Test Update Dest 5", 1, &kS5, kE8, 0x2, 0, 0},  // 14
    {"Test Update Dest 6 Init", 1, &kS1, kE1, 0xb, 0, 0},  // 15
    {"Test Update Dest 6", 1, &kS6, kE10, 0x12, 0, 0},  // 16
    {"Test ACC Dest 1", 2, &kS1, kE1, 0xb, 0, 0},  // 17
    {"Test ACC Dest 2", 2, &kS2, kE3, 0xb, 0, 0},  // 18
    {"Test ACC Dest 3", 2, &kS3, nullptr, 0x1b, 0, 0},  // 19
    {"Test ACC Dest 4", 2, &kS4, nullptr, 0x1b, 0, 0},  // 20
    {"Test ACC Dest 5 Init", 2, &kS1, kE1, 0xb, 0, 0},  // 21
    {"Test ACC Dest 5", 2, &kS5, kE8, 0x2, 0, 0},  // 22
    {"Test ACC Dest 6 Init", 2, &kS1, kE1, 0xb, 0, 0},  // 23
    {"Test ACC Dest 6", 2, &kS6, nullptr, 0x12, 0, 0},  // 24
    {"Test Sync TW 1", 3, &kS1, kE1, 0xb, 0, 0},  // 25
    {"Test Sync TW 2", 3, &kS2, kE3, 0xb, 0, 0},  // 26
    {"Test Sync TW 3", 3, &kS3, kE5, 0xb, 0, 0},  // 27
    {"Test Sync TW 4", 3, &kS4, kE6, 0xb, 0, 0},  // 28
    {"Test Sync TW 5 Init", 3, &kS1, kE1, 0xb, 0, 0},  // 29
    {"Test Sync TW 5", 3, &kS5, kE8, 0x2, 0, 0},  // 30
    {"Test Sync TW 6 Init", 3, &kS1, kE1, 0xb, 0, 0},  // 31
    {"Test Sync TW 6", 3, &kS6, kE12, 0x2, 0, 0},  // 32
    {"Test Sync TW ACC 1", 4, &kS1, kE1, 0xb, 0, 0},  // 33
    {"Test Sync TW ACC 2", 4, &kS2, kE3, 0xb, 0, 0},  // 34
    {"Test Sync TW ACC 3", 4, &kS3, kE2, 0xb, 0, 0},  // 35
    {"Test Sync TW ACC 4", 4, &kS4, kE4, 0xb, 0, 0},  // 36
    {"Test Sync TW ACC 5 Init", 4, &kS1, kE1, 0xb, 0, 0},  // 37
    {"Test Sync TW ACC 5", 4, &kS5, kE8, 0x2, 0, 0},  // 38
    {"Test Sync TW ACC 6 Init", 4, &kS1, kE1, 0xb, 0, 0},  // 39
    {"Test Sync TW ACC 6", 4, &kS6, kE13, 0x2, 0, 0},  // 40
    {"Test Sync TW ST Reset", 8, nullptr, nullptr, 0xb, 0, 0},  // 41
    {"Test Sync TW ST 1", 8, &kS1, kE1, 0xb, 0, 0},  // 42
    {"Test Sync TW ST Reset 2", 8, nullptr, nullptr, 0xb, 0, 0},  // 43
    {"Test Sync TW ST 2", 8, &kS3, kE2, 0xb, 0, 0},  // 44
    {"Test Sync TW ST Reset 3", 8, nullptr, nullptr, 0xb, 0, 0},  // 45
    {"Test Sync TW ST 3", 8, &kS2, kE3, 0xb, 0, 0},  // 46
    {"Test Sync TW ST Reset 4", 8, nullptr, nullptr, 0xb, 0, 0},  // 47
    {"Test Sync TW ST 4", 8, &kS4, kE4, 0xb, 0, 0},  // 48
    {"Test Sync TW ST Reset 5", 8, nullptr, nullptr, 0xb, 0, 0},  // 49
    {"Test Sync TW ST 5", 8, &kS3, kE2, 0x2, 0, 0},  // 50
    {"Test Sync TW ST 6", 8, &kS8, kE14, 0x2, 0, 0},  // 51
    {"Test Sync TW ST 7", 8, &kS1, kE1, 0x2, 0, 0},  // 52
    {"Test Sync TW ST 8", 8, &kS7, kE5, 0x2, 0, 0},  // 53
    {"Test Sync TW ST Reset 6", 8, nullptr, nullptr, 0xb, 0, 0},  // 54
    {"Test Sync TW ST 9", 8, &kS4, kE4, 0x2, 0, 0},  // 55
    {"Test Sync TW ST 10", 8, &kS10, kE7, 0x2, 0, 0},  // 56
    {"Test Sync TW ST 11", 8, &kS2, kE3, 0x2, 0, 0},  // 57
    {"Test Sync TW ST 12", 8, &kS9, kE6, 0x2, 0, 0},  // 58
    {"Test Sync TW ST Reset 7", 8, nullptr, nullptr, 0xb, 0, 0},  // 59
    {"Test Sync TW ST 13", 8, &kS1, kE1, 0x2, 0, 0},  // 60
    {"Test Sync TW ST 14", 8, &kS11, kE15, 0x2, 0, 0},  // 61
    {"Test Sync TW ST 15", 8, &kS12, kE16, 0x2, 0, 0},  // 62
    {"Test Sync TW ST 16", 8, &kS8, kE14, 0x2, 0, 0},  // 63
    {"Test Sync TW ST 17", 8, &kS3, kE2, 0x2, 0, 0},  // 64
    {"Test Sync TW ST 18", 8, &kS7, kE5, 0x2, 0, 0},  // 65
    {"Test Sync TW ST Reset 8", 8, nullptr, nullptr, 0xb, 0, 0},  // 66
    {"Test Sync TW ST 19", 8, &kS13, kE17, 0x0, 0, 0},  // 67
    {"Test Sync TW ST 20", 8, &kS15, kE18, 0x2, 0, 0},  // 68
    {"Test Sync TW ST 21", 8, nullptr, nullptr, 0x2, 0, 0},  // 69
    {"Test Sync TW ST Reset 9", 8, nullptr, nullptr, 0xb, 0, 0},  // 70
    {"Test Sync TW ST 22", 8, &kS14, kE19, 0x0, 0, 0},  // 71
    {"Test Sync TW ST 23", 8, &kS16, kE20, 0x2, 0, 0},  // 72
    {"Test Sync TW ST 24", 8, nullptr, nullptr, 0x2, 0, 0},  // 73
    {"Test Sync TW ST Reset 10", 8, nullptr, nullptr, 0xb, 0, 0},  // 74
    {"Test Sync TW ST 25", 8, &kS13, kE17, 0x0, 0, 0},  // 75
    {"Test Sync TW ST 26", 8, nullptr, kE18, 0x0, 0, 0},  // 76
    {"Test Sync TW ST 27", 8, nullptr, kE18, 0x0, 0, 0},  // 77
    {"Test Sync TW ST 28", 8, &kS15, kE18, 0x2, 0, 0},  // 78
    {"Test Sync TW ST 29", 8, nullptr, nullptr, 0x2, 0, 0},  // 79
    {"Test Sync TW ST Reset 11", 8, nullptr, nullptr, 0xb, 0, 0},  // 80
    {"Test Sync TW ST 30", 8, &kS14, kE19, 0x0, 0, 0},  // 81
    {"Test Sync TW ST 31", 8, nullptr, kE20, 0x0, 0, 0},  // 82
    {"Test Sync TW ST 32", 8, nullptr, kE20, 0x0, 0, 0},  // 83
    {"Test Sync TW ST 33", 8, &kS16, kE20, 0x2, 0, 0},  // 84
    {"Test Sync TW ST 34", 8, nullptr, nullptr, 0x2, 0, 0},  // 85
    {"Test Sync Bit-Level 1", 0, &kS1, kE1, 0x2b, 0, 0},  // 86
    {"Test Sync Bit-Level 2", 0, &kS5, kE8, 0x22, 0, 0},  // 87
    {"Test Sync Bit-Level 3", 0, &kS17, kE1, 0x2b, 2, 163840},  // 88
    {"Test Sync Bit-Level 4", 0, &kS18, kE21, 0x22, 2, 81920},  // 89
};

}  // namespace

// Adds the rows in table order and returns 1 if every one was accepted, otherwise 0. The rows
// point to constants with static storage, so the pointers handed over stay valid for the whole
// run.
int DRX_SyncTest::AddCatalogue() {
  int all = 1;
  // A refused test is reported; the rest of the list is still built.
  for (const CatalogueRow& row : kCatalogue) {
    // One refusal is enough to turn the result to 0, and later successes do not set it back. Rows
    // that build on a refused one are still added, so after a 0 the list may hold tests whose
    // starting trees are not the intended ones.
    if (!AddTest(row.name, row.syncMode, row.setup, row.expected, row.flags, row.files, row.bytes)) all = 0;
  }
  return all;
}
