// DRX_File: open modes against existing and missing files, locks, read/write/seek/size
// round trips, text lines, the position failure value and the UTF-8 header.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "libbase/drx_errors.h"
#include "libbase/drx_file.h"
#include "libbase/testing/fs_test_util.h"

namespace {

namespace fs = std::filesystem;

// GoogleTest builds a new fixture object for each test, so each gets its own temporary tree and no
// file left by one test can sway another. Tests run real opens on that tree and read the result
// back by path, apart from the DRX_File under test.
class FileTest : public ::testing::Test {
 protected:
  drx_test::TempTree tree_;
  // Initialized from tree_, so it must stay declared below it: members are built in declaration
  // order.
  const std::string dir_ = tree_.Root();
};

// One row of the open table: the flags, whether the file is there beforehand, and what must hold
// after the call. Error and content are checked separately, because a refused open must also leave
// the file as it was.
struct OpenCase {
  const char* name;
  u32 flags;
  bool exists;
  u32 error;             // 0: the open succeeds
  const char* content;   // file content right after the open; null: still missing
};

// Rows with a missing file and null content prove that a failed open creates nothing. The last
// three rows hold flag sets that are refused as such; they expect "old" afterwards, so the flags
// must be rejected before the file is touched, above all for the create without write access. An
// existing file met by "create new" reports the plain EEXIST, while a missing one reports
// DRX_ERR_NOT_FOUND.
const OpenCase kOpenCases[] = {
    {"read text, existing", DRX_FILE_MODE_READ_TEXT, true, 0, "old"},
    {"read text, missing", DRX_FILE_MODE_READ_TEXT, false, DRX_ERR_NOT_FOUND, nullptr},
    {"write existing, existing", DRX_FILE_MODE_WRITE_EXISTING, true, 0, "old"},
    {"write existing, missing", DRX_FILE_MODE_WRITE_EXISTING, false, DRX_ERR_NOT_FOUND, nullptr},
    {"create, existing", DRX_FILE_MODE_CREATE, true, 0, ""},
    {"create, missing", DRX_FILE_MODE_CREATE, false, 0, ""},
    {"read, existing", DRX_FILE_MODE_READ, true, 0, "old"},
    {"read, missing", DRX_FILE_MODE_READ, false, DRX_ERR_NOT_FOUND, nullptr},
    {"write, existing", DRX_FILE_MODE_WRITE, true, 0, "old"},
    {"create shared, existing", DRX_FILE_MODE_CREATE_SHARED, true, 0, ""},
    {"create shared, missing", DRX_FILE_MODE_CREATE_SHARED, false, 0, ""},
    {"read write, existing", DRX_FILE_MODE_READ_WRITE, true, 0, "old"},
    {"read write, missing", DRX_FILE_MODE_READ_WRITE, false, DRX_ERR_NOT_FOUND, nullptr},
    {"read locked, existing", DRX_FILE_MODE_READ_LOCKED, true, 0, "old"},
    {"exclusive, existing", DRX_FILE_MODE_EXCLUSIVE, true, 0, "old"},
    {"create locked, existing", DRX_FILE_MODE_CREATE_LOCKED, true, 0, ""},
    {"create locked, missing", DRX_FILE_MODE_CREATE_LOCKED, false, 0, ""},
    {"create new, existing", DRX_FILE_WRITE | DRX_FILE_CREATE_NEW, true, static_cast<u32>(EEXIST), "old"},
    {"create new, missing", DRX_FILE_WRITE | DRX_FILE_CREATE_NEW, false, 0, ""},
    {"open always, existing", DRX_FILE_WRITE | DRX_FILE_OPEN_ALWAYS, true, 0, "old"},
    {"open always, missing", DRX_FILE_WRITE | DRX_FILE_OPEN_ALWAYS, false, 0, ""},
    {"truncate existing, existing", DRX_FILE_WRITE | DRX_FILE_OPEN_EXISTING | DRX_FILE_TRUNCATE, true, 0, ""},
    {"truncate existing, missing", DRX_FILE_WRITE | DRX_FILE_OPEN_EXISTING | DRX_FILE_TRUNCATE, false,
     DRX_ERR_NOT_FOUND, nullptr},
    {"no access", DRX_FILE_OPEN_EXISTING, true, DRX_ERR_INVALID_ARGUMENT, "old"},
    {"no disposition", DRX_FILE_READ, true, DRX_ERR_INVALID_ARGUMENT, "old"},
    {"create without write", DRX_FILE_READ | DRX_FILE_CREATE_ALWAYS, true, DRX_ERR_INVALID_ARGUMENT, "old"},
};


TEST_F(FileTest, OpenModesAgainstExistingAndMissingFiles) {
  for (const OpenCase& c : kOpenCases) {
    SCOPED_TRACE(c.name);
    const std::string path = tree_.Path("target");
    // The previous row may have left a file here; removing one that does not exist is no error.
    fs::remove(path);
    if (c.exists) tree_.File("target", "old");

    DRX_File file;
    // Starts at a value no row expects, so a successful open must itself reset the error to 0.
    u32 error = 12345;
    const int opened = file.Open(path.c_str(), c.flags, &error);
    EXPECT_EQ(opened, c.error == 0 ? 1 : 0);
    EXPECT_EQ(error, c.error);
    // The flags are kept even when the open fails.
    EXPECT_EQ(file.GetOpenFlags(), c.flags);
    if (c.content == nullptr) {
      EXPECT_FALSE(fs::exists(path));
    } else {
      EXPECT_EQ(drx_test::ReadAll(path), c.content);
    }
    if (!opened) {
      EXPECT_EQ(file.GetVirtualFile(), nullptr);
      continue;
    }
    // The access bits decide what the descriptor allows.
    char byte;
    u32 done = 0;
    // Back to the start, so the read does not depend on where the open left the position. On an
    // emptied file the read still returns 1, with no bytes.
    file.Seek(static_cast<u64>(0), nullptr);
    EXPECT_EQ(file.Read(&byte, 1, &done, &error), (c.flags & DRX_FILE_READ) ? 1 : 0);
    EXPECT_EQ(file.Write("x", 1, &done, &error), (c.flags & DRX_FILE_WRITE) ? 1 : 0);
  }
}

TEST_F(FileTest, AppendWritesAtTheEndWhereverThePositionIs) {
  const std::string path = tree_.File("log", "old");
  DRX_File file;
  ASSERT_EQ(file.Open(path.c_str(), DRX_FILE_WRITE | DRX_FILE_OPEN_EXISTING | DRX_FILE_APPEND, nullptr), 1);
  // With append, the seek succeeds but does not steer the write: at position 0 "new" would have
  // replaced "old", yet the file ends as "oldnew" plus the line break WriteString adds.
  ASSERT_EQ(file.Seek(static_cast<u64>(0), nullptr), 1);
  ASSERT_EQ(file.WriteString("new"), 1);
  file.Close();
  EXPECT_EQ(drx_test::ReadAll(path), "oldnew\n");
}

// Holder and openers live in the same process, so the exclusion has to work between two DRX_File
// objects and not only between processes.
TEST_F(FileTest, ExclusiveOpenKeepsOtherOpenersOut) {
  const std::string path = tree_.File("locked", "keep me");
  DRX_File holder;
  ASSERT_EQ(holder.Open(path.c_str(), DRX_FILE_MODE_EXCLUSIVE, nullptr), 1);

  // Two of these modes empty an existing file. They must get their lock before they truncate, or
  // the refused open would already have destroyed the holder's content.
  for (u32 mode : {DRX_FILE_MODE_READ, DRX_FILE_MODE_WRITE, DRX_FILE_MODE_READ_TEXT, DRX_FILE_MODE_EXCLUSIVE,
                   DRX_FILE_MODE_CREATE_SHARED, DRX_FILE_MODE_CREATE_LOCKED}) {
    SCOPED_TRACE(mode);
    DRX_File other;
    u32 error = 0;
    EXPECT_EQ(other.Open(path.c_str(), mode, &error), 0);
    EXPECT_EQ(error, DRX_ERR_FILE_IN_USE);
  }
  EXPECT_EQ(drx_test::ReadAll(path), "keep me");  // a refused create did not empty the file

  // Closing gives up the exclusive hold at once, so the same path opens again while the holder
  // object still exists.
  ASSERT_EQ(holder.Close(), 1);
  DRX_File after;
  EXPECT_EQ(after.Open(path.c_str(), DRX_FILE_MODE_READ, nullptr), 1);
}

TEST_F(FileTest, ReadersShareButKeepAnExclusiveOpenerOut) {
  const std::string path = tree_.File("shared", "data");
  DRX_File a, b, c;
  ASSERT_EQ(a.Open(path.c_str(), DRX_FILE_MODE_READ, nullptr), 1);
  ASSERT_EQ(b.Open(path.c_str(), DRX_FILE_MODE_READ_LOCKED, nullptr), 1);
  u32 error = 0;
  EXPECT_EQ(c.Open(path.c_str(), DRX_FILE_MODE_EXCLUSIVE, &error), 0);
  EXPECT_EQ(error, DRX_ERR_FILE_IN_USE);
}

TEST_F(FileTest, RefusedAndUnsuitableOpens) {
  DRX_File file;
  u32 error = 0;
  // On Linux a plain read-only open of a directory succeeds, so EISDIR here needs a check of the
  // file type by the class itself.
  EXPECT_EQ(file.Open(dir_.c_str(), DRX_FILE_MODE_READ, &error), 0);
  EXPECT_EQ(error, static_cast<u32>(EISDIR));

  const std::string fifo = tree_.Path("fifo");
  // A blocking read-only open of a FIFO waits for a writer, and this one has none. The open has to
  // return without waiting and then refuse the file for not being a regular one.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(file.Open(fifo.c_str(), DRX_FILE_MODE_READ, &error), 0);  // must not hang
  EXPECT_EQ(error, DRX_ERR_NOT_SUPPORTED);

  const std::string target = tree_.File("target", "t");
  const std::string link = tree_.Path("link");
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  // Links are followed by default; only DRX_FILE_NO_FOLLOW turns a link as the last path part into
  // ELOOP.
  EXPECT_EQ(file.Open(link.c_str(), DRX_FILE_MODE_READ, &error), 1);
  EXPECT_EQ(file.Open(link.c_str(), DRX_FILE_MODE_READ | DRX_FILE_NO_FOLLOW, &error), 0);
  EXPECT_EQ(error, static_cast<u32>(ELOOP));

  EXPECT_EQ(file.Open(nullptr, DRX_FILE_MODE_READ, &error), 0);
  EXPECT_EQ(error, DRX_ERR_INVALID_ARGUMENT);

  if (geteuid() != 0) {  // the super-user is never refused
    const std::string ro = tree_.File("readonly", "r");
    ASSERT_EQ(chmod(ro.c_str(), 0444), 0);
    EXPECT_EQ(file.Open(ro.c_str(), DRX_FILE_MODE_READ_WRITE, &error), 0);
    EXPECT_EQ(error, DRX_ERR_OPEN_REFUSED);
  }
}

TEST_F(FileTest, ReadWriteSeekAndSizeRoundTrip) {
  const std::string path = tree_.Path("data.bin");
  DRX_File file;
  ASSERT_EQ(file.Open(path.c_str(), DRX_FILE_READ | DRX_FILE_WRITE | DRX_FILE_CREATE_ALWAYS, nullptr), 1);
  u32 done = 0, error = 0;
  ASSERT_EQ(file.Write("0123456789", 10, &done, &error), 1);
  EXPECT_EQ(done, 10u);
  u64 size = 0;
  ASSERT_EQ(file.GetFileSize(&size, &error), 1);
  EXPECT_EQ(size, 10u);
  EXPECT_EQ(file.GetPos(), 10u);
  // Ten bytes written leave the position at 10, equal to the size, which already counts as end of
  // file without a read having come up short.
  EXPECT_EQ(file.IsEof(), 1);

  ASSERT_EQ(file.SetPos(2, &error), 1);
  EXPECT_EQ(file.IsEof(), 0);
  char buffer[100] = {};
  ASSERT_EQ(file.Read(buffer, 4, &done, &error), 1);
  EXPECT_EQ(std::string(buffer, done), "2345");
  // Filled with 99 so that both halves must be written. The read began at 2 and took 4 bytes,
  // hence position 6: high 0, low 6.
  u32 high = 99, low = 99;
  ASSERT_EQ(file.GetCurrentPos(&high, &low), 1);
  EXPECT_EQ(high, 0u);
  EXPECT_EQ(low, 6u);
  // A read past the end is a success with fewer bytes, then with none.
  ASSERT_EQ(file.Read(buffer, sizeof buffer, &done, &error), 1);
  EXPECT_EQ(std::string(buffer, done), "6789");
  ASSERT_EQ(file.Read(buffer, sizeof buffer, &done, &error), 1);
  EXPECT_EQ(done, 0u);

  // Resizing leaves the position where it is; growing fills with zeros.
  ASSERT_EQ(file.SetFileSize(4, &error), 1);
  EXPECT_EQ(file.GetPos(), 10u);
  ASSERT_EQ(file.SetFileSize(6, &error), 1);
  // The length 6 is given because the text holds zero bytes, which would end a plain C string at
  // "0123". Shrinking to 4 dropped "456789"; growing to 6 brings back zeros, not the old bytes.
  EXPECT_EQ(drx_test::ReadAll(path), std::string("0123\0\0", 6));

  // Positions above 4 GiB travel in two halves.
  const u64 far = (5ull << 30);
  // 5 GiB is 0x140000000, so the high half is 1 and the low half 0x40000000. Seeking past the end
  // of the 6-byte file is allowed.
  ASSERT_EQ(file.Seek(far, &error), 1);
  EXPECT_EQ(file.GetPos(), far);
  EXPECT_EQ(file.GetPosHigh(), 1u);
  ASSERT_EQ(file.GetCurrentPos(&high, &low), 1);
  EXPECT_EQ(high, 1u);
  EXPECT_EQ(low, 0x40000000u);
  // The three-argument form takes the high half first: 0x80000000 there means 2^63, one more than
  // a signed 64-bit offset can hold.
  ASSERT_EQ(file.Seek(0x80000000u, 0, &error), 0);  // beyond the largest offset
  EXPECT_EQ(error, static_cast<u32>(EINVAL));
  EXPECT_EQ(file.Flush(), 1);
}

TEST_F(FileTest, OperationsWithoutAnOpenFile) {
  DRX_File file;
  EXPECT_EQ(file.GetPos(), 0xFFFFFFFFu);  // the 32-bit failure value, not 64-bit all-ones
  EXPECT_EQ(file.GetPosHigh(), 0xFFFFFFFFu);
  // Starts at 7 to show that a failed read sets the count to 0, so a caller that looks only at the
  // count sees no bytes.
  u32 done = 7, error = 0;
  char byte;
  EXPECT_EQ(file.Read(&byte, 1, &done, &error), 0);
  EXPECT_EQ(done, 0u);
  EXPECT_EQ(error, static_cast<u32>(EBADF));
  EXPECT_EQ(file.WriteString("x"), 0);
  // Without a file the answer is "at the end", so a loop that runs until IsEof stops. Close
  // likewise succeeds with nothing to close.
  EXPECT_EQ(file.IsEof(), 1);
  EXPECT_EQ(file.Close(), 1);

  // After a failed open the earlier file is closed too.
  const std::string path = tree_.File("a", "a");
  ASSERT_EQ(file.Open(path.c_str(), DRX_FILE_MODE_READ, nullptr), 1);
  // Open gives up the current file before the new one is known to work, so a caller cannot fall
  // back on the old file after a failure.
  EXPECT_EQ(file.Open(tree_.Path("missing").c_str(), DRX_FILE_MODE_READ, &error), 0);
  EXPECT_EQ(file.GetPos(), 0xFFFFFFFFu);
}

TEST_F(FileTest, ReadStringGivesLinesWithoutTheirBreaks) {
  const std::string path = tree_.File("lines.txt", "first\r\nsecond\n\nthird without break");
  DRX_File file;
  ASSERT_EQ(file.Open(path.c_str(), DRX_FILE_MODE_READ_TEXT, nullptr), 1);
  char line[260];
  u32 error = 99;
  // The empty third line returns 1 with an empty buffer, while the end of the file returns 0 with
  // an empty buffer and error 0. Only the return value tells them apart.
  for (const char* expected : {"first", "second", "", "third without break"}) {
    ASSERT_EQ(file.ReadString(line, sizeof line, &error), 1) << expected;
    EXPECT_STREQ(line, expected);
    EXPECT_EQ(error, 0u);
  }
  EXPECT_EQ(file.ReadString(line, sizeof line, &error), 0);
  EXPECT_EQ(error, 0u);  // end of file is not an error
  EXPECT_STREQ(line, "");
}

TEST_F(FileTest, ReadStringLineLengthLimits) {
  struct Case {
    std::string text;
    int result;
  };
  // The buffer of 260 holds 259 characters and the terminator. The break does not count: 259
  // characters plus "\r\n" are 261 bytes in the file and still fit, while 260 characters fail with
  // any ending.
  const std::string fits(259, 'a'), too_long(260, 'b');
  const Case cases[] = {
      {fits + "\n", 1}, {too_long + "\n", 0}, {fits + "\r\n", 1}, {too_long + "\r\n", 0}, {fits, 1}, {too_long, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.size());
    const bool has_break = c.text.back() == '\n';
    // Lines with a break get a second line after them, to show that a line that was too long is
    // consumed up to its break and its tail is not returned as the next line.
    const std::string path = tree_.File("limit.txt", has_break ? c.text + "next\n" : c.text);
    DRX_File file;
    ASSERT_EQ(file.Open(path.c_str(), DRX_FILE_MODE_READ_TEXT, nullptr), 1);
    char line[260];
    u32 error = 0;
    EXPECT_EQ(file.ReadString(line, sizeof line, &error), c.result);
    if (c.result) {
      // Cuts off the break, if there is one, and leaves the 259 characters.
      EXPECT_EQ(std::string(line), c.text.substr(0, 259));
    } else {
      EXPECT_EQ(error, DRX_ERR_BUFFER_TOO_SMALL);
      EXPECT_STREQ(line, "");  // never a cut line
    }
    // The next line follows whatever happened to this one.
    if (has_break) {
      ASSERT_EQ(file.ReadString(line, sizeof line, &error), 1);
      EXPECT_STREQ(line, "next");
    }
    EXPECT_EQ(file.ReadString(line, sizeof line, &error), 0);
    EXPECT_EQ(error, 0u);
  }
}

TEST_F(FileTest, ReadStringAcrossChunksAndMixedWithRead) {
  // Long enough that the line may span several internal reads; the result must be joined without a
  // gap or a repeat.
  const std::string long_line(5000, 'z');
  const std::string path = tree_.File("mixed.txt", long_line + "\nab\ncd");
  DRX_File file;
  ASSERT_EQ(file.Open(path.c_str(), DRX_FILE_MODE_READ_TEXT, nullptr), 1);
  std::string buffer(8192, '\0');
  ASSERT_EQ(file.ReadString(buffer.data(), static_cast<u32>(buffer.size()), nullptr), 1);
  EXPECT_EQ(std::string(buffer.c_str()), long_line);
  ASSERT_EQ(file.ReadString(buffer.data(), static_cast<u32>(buffer.size()), nullptr), 1);
  EXPECT_STREQ(buffer.c_str(), "ab");
  char rest[8];
  u32 done = 0;
  // Read has to go on right after the last line returned. Any bytes ReadString fetched ahead must
  // be handed out here, or "cd" would be lost.
  ASSERT_EQ(file.Read(rest, sizeof rest, &done, nullptr), 1);
  EXPECT_EQ(std::string(rest, done), "cd");
}

TEST_F(FileTest, WriteStringAndWriteStringExWriteWholeLines) {
  const std::string path = tree_.Path("out.txt");
  DRX_File file;
  ASSERT_EQ(file.Open(path.c_str(), DRX_FILE_MODE_CREATE, nullptr), 1);
  // Far longer than a typical fixed formatting buffer, so WriteStringEx must not cut its output.
  const std::string big(10000, 'q');
  EXPECT_EQ(file.WriteString("plain"), 1);
  EXPECT_EQ(file.WriteString(""), 1);
  // A null string writes an empty line just as "" does, which gives the two lone breaks after
  // "plain".
  EXPECT_EQ(file.WriteString(nullptr), 1);
  // 4000000000 exceeds a signed 32-bit value and 2^40 exceeds any 32-bit one, so a wrong width or
  // sign would show in the text.
  EXPECT_EQ(file.WriteStringEx("%s=%" PRIu32 " %" PRIu64, "n", u32{4000000000u}, u64{1} << 40), 1);
  EXPECT_EQ(file.WriteStringEx("%s", big.c_str()), 1);
  file.Close();
  EXPECT_EQ(drx_test::ReadAll(path), "plain\n\n\nn=4000000000 1099511627776\n" + big + "\n");
}

TEST_F(FileTest, Utf8HeaderOnlyIntoAnEmptyFileAndSkippedWhenReading) {
  const std::string path = tree_.Path("report.csv");
  DRX_File file;
  ASSERT_EQ(file.Open(path.c_str(), DRX_FILE_MODE_CREATE_SHARED, nullptr), 1);
  u32 error = 99;
  ASSERT_EQ(file.AddHeaderUtf8(&error), 1);
  // The header is the three bytes EF BB BF, and the position moves past them so that the first
  // line follows directly.
  EXPECT_EQ(file.GetPos(), 3u);
  ASSERT_EQ(file.WriteString("/data/path"), 1);
  EXPECT_EQ(file.AddHeaderUtf8(&error), 0);  // not empty any more
  EXPECT_EQ(error, DRX_ERR_INVALID_ARGUMENT);
  file.Close();
  EXPECT_EQ(drx_test::ReadAll(path), "\xEF\xBB\xBF/data/path\n");

  ASSERT_EQ(file.Open(path.c_str(), DRX_FILE_MODE_READ_TEXT, nullptr), 1);
  char line[260];
  ASSERT_EQ(file.ReadString(line, sizeof line, &error), 1);
  EXPECT_STREQ(line, "/data/path");

  // A file with nothing but the header has no lines: the read reports a plain end of file, not an
  // empty first line.
  const std::string only_bom = tree_.File("bom.txt", "\xEF\xBB\xBF");
  ASSERT_EQ(file.Open(only_bom.c_str(), DRX_FILE_MODE_READ_TEXT, nullptr), 1);
  EXPECT_EQ(file.ReadString(line, sizeof line, &error), 0);
  EXPECT_EQ(error, 0u);
}

TEST_F(FileTest, PropertiesGiveAttributesLinksAndLastWriteTime) {
  const std::string path = tree_.File(".hidden", "h");
  ASSERT_EQ(link(path.c_str(), tree_.Path("second-name").c_str()), 0);
  // The first entry is the access time, the second the last write time. They differ by 500 ns, so
  // returning the wrong one would fail the check below.
  struct timespec times[2] = {{1577836800, 0}, {1577836800, 500}};  // 2020-01-01 00:00:00 UTC
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  ASSERT_EQ(chmod(path.c_str(), 0444), 0);

  DRX_File file;
  ASSERT_EQ(file.Open(path.c_str(), DRX_FILE_MODE_READ, nullptr), 1);
  u32 attributes = 0, links = 0;
  u64 written = 0;
  ASSERT_EQ(file.GetProperties(&attributes, &links, &written), 1);
  // Hidden comes from the leading dot of the name, read-only from mode 0444. The result is the
  // same for root, who could still write the file, so it must rest on the mode bits.
  EXPECT_EQ(attributes, DRX_FILE_ATTRIBUTE_READONLY | DRX_FILE_ATTRIBUTE_HIDDEN);
  EXPECT_EQ(links, 2u);
  EXPECT_EQ(file.GetHardLinks(), 2u);
  // 1577836800 s plus the 11644473600 s between 1601 and 1970 is 13222310400 s, or
  // 132223104000000000 units; the 500 ns add the final 5.
  EXPECT_EQ(written, 132223104000000005ull);  // 100-ns units since 1601

  const std::string plain = tree_.File("plain", "p");
  ASSERT_EQ(file.Open(plain.c_str(), DRX_FILE_MODE_READ, nullptr), 1);
  // Outputs the caller does not want may be null. NORMAL stands alone, when no other attribute
  // applies.
  ASSERT_EQ(file.GetProperties(&attributes, nullptr, nullptr), 1);
  EXPECT_EQ(attributes, DRX_FILE_ATTRIBUTE_NORMAL);
}

// Whole files are read also where the system gives no size (/proc), never past the limit,
// and a failure leaves the output as it was.
TEST_F(FileTest, ReadWholeFileReadsAllUpToItsLimit) {
  const std::string big(100000, 'x');
  const std::string path = tree_.File("big.bin", big);
  std::string out = "before";
  u32 error = 1;
  // The limit is inclusive: exactly 100000 bytes pass, and a limit one byte lower refuses the
  // whole file instead of returning a part.
  ASSERT_EQ(DRX_ReadWholeFile(path.c_str(), &out, big.size(), &error), 1);
  EXPECT_EQ(out, big);
  EXPECT_EQ(error, 0u);

  // Set again because the success above replaced it; the failures that follow must all leave this
  // text alone.
  out = "before";
  EXPECT_EQ(DRX_ReadWholeFile(path.c_str(), &out, big.size() - 1, &error), 0);
  EXPECT_EQ(error, DRX_ERR_BUFFER_TOO_SMALL);
  EXPECT_EQ(out, "before");
  EXPECT_EQ(DRX_ReadWholeFile(tree_.Path("missing").c_str(), &out, 10, &error), 0);
  EXPECT_EQ(error, DRX_ERR_NOT_FOUND);
  EXPECT_EQ(DRX_ReadWholeFile(tree_.Root().c_str(), &out, 10, &error), 0);  // a directory
  EXPECT_EQ(out, "before");

  // Files in /proc report size 0 though they have content, so the reader must go on until a read
  // returns nothing and not trust the size.
  ASSERT_EQ(DRX_ReadWholeFile("/proc/self/statm", &out, 4096, &error), 1);
  EXPECT_FALSE(out.empty());
}

// A private file is made 0600 whatever the umask allows; the owner and mode of the open file
// are read and changed through it.
TEST_F(FileTest, PrivateFilesAreMadeForTheOwnerAlone) {
  // With an empty umask nothing is masked off, so the 0600 found below can only come from the
  // open. The umask belongs to the whole process and is restored before the ASSERT, which would
  // leave the function early on a failure.
  const mode_t old = umask(0);
  DRX_File file;
  const std::string path = tree_.Path("private");
  const int opened = file.Open(path.c_str(), DRX_FILE_WRITE | DRX_FILE_CREATE_NEW | DRX_FILE_PRIVATE, nullptr);
  umask(old);
  ASSERT_EQ(opened, 1);
  // The uid starts at 1 so that a run as root, uid 0, also proves it was written.
  u32 mode = 0, uid = 1;
  ASSERT_EQ(file.GetModeAndOwner(&mode, &uid, nullptr), 1);
  EXPECT_TRUE(S_ISREG(mode));
  // The mode carries the file type bits too, as S_ISREG needs them; the mask leaves only the
  // permission bits.
  EXPECT_EQ(mode & 07777, 0600u);
  EXPECT_EQ(uid, static_cast<u32>(geteuid()));
  ASSERT_EQ(file.SetMode(0640, nullptr), 1);
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  file.Close();
  // After Close there is no descriptor to act on, so both calls fail even though the file still
  // exists under its path.
  u32 error = 0;
  EXPECT_EQ(file.GetModeAndOwner(&mode, &uid, &error), 0);
  EXPECT_EQ(file.SetMode(0600, &error), 0);
}

}  // namespace
