// gzip files: byte and line round trips, appended members, over-long lines, damaged data,
// and no writing through a symlink.

#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "libbase/drx_errors.h"
#include "libbase/drx_gzfile.h"
#include "libbase/testing/fs_test_util.h"

namespace {

using drx_test::ReadAll;
using drx_test::TempTree;

// Bytes that do not compress well (a simple generator), so the file spans many blocks.
std::string Noise(size_t size) {
  std::string data(size, '\0');
  u32 state = 12345;
  for (char& c : data) {
    // Unsigned arithmetic wraps at 32 bits, so the sequence is well defined and the same on each
    // run. The top byte is taken because the low bits of such a generator repeat after a short
    // period.
    state = state * 1103515245u + 12345u;
    c = static_cast<char>(state >> 24);
  }
  return data;
}

std::string ReadWhole(DRX_GZFile* file) {
  std::string out;
  std::vector<char> buffer(70000);
  for (;;) {
    u32 done = 0;
    u32 error = 0;
    // A failed read is recorded but does not end the helper here. The loop still stops, because
    // done is reset to 0 on each pass and then counts as a short read.
    EXPECT_EQ(file->Read(buffer.data(), static_cast<u32>(buffer.size()), &done, &error), 1);
    out.append(buffer.data(), done);
    // Only a short read marks the end. 300000 bytes take four full reads of 70000 and one of
    // 20000; content of an exact multiple would need one more read that returns 0.
    if (done < buffer.size()) return out;
  }
}

TEST(GZFileTest, RoundTripsBytesAndLines) {
  TempTree tree;
  const std::string path = tree.Path("data.gz");
  const std::string noise = Noise(300000);
  DRX_GZFile file;
  u32 error = 1;
  ASSERT_EQ(file.Open(path.c_str(), DRX_GZ_WRITE, &error), 1);
  EXPECT_EQ(file.WriteString("<html>"), 1);
  EXPECT_EQ(file.WriteStringEx("%s %d", "row", 42), 1);
  // Write adds nothing of its own, while the two string calls above each end their line. That is
  // why the lines can be read back one by one and the noise has to match to the byte.
  EXPECT_EQ(file.Write(noise.data(), static_cast<u32>(noise.size()), &error), 1);
  ASSERT_EQ(file.Close(&error), 1);
  const std::string raw = ReadAll(path);
  ASSERT_GE(raw.size(), 2u);
  EXPECT_EQ(static_cast<unsigned char>(raw[0]), 0x1F);
  EXPECT_EQ(static_cast<unsigned char>(raw[1]), 0x8B);

  ASSERT_EQ(file.Open(path.c_str(), DRX_GZ_READ, &error), 1);
  char line[64];
  ASSERT_EQ(file.ReadString(line, sizeof line, &error), 1);
  EXPECT_STREQ(line, "<html>");
  ASSERT_EQ(file.ReadString(line, sizeof line, &error), 1);
  EXPECT_STREQ(line, "row 42");
  // Byte reads continue right behind the last line read, so whatever ReadString buffered ahead
  // must not be lost.
  EXPECT_EQ(ReadWhole(&file), noise);
  EXPECT_EQ(file.Write("x", 1, &error), 0);  // opened for reading
}

TEST(GZFileTest, AppendsMembersAndReadsLines) {
  TempTree tree;
  const std::string path = tree.Path("log.gz");
  DRX_GZFile file;
  u32 error = 0;
  ASSERT_EQ(file.Open(path.c_str(), DRX_GZ_APPEND, &error), 1);
  // WriteString adds the newline, so this line is stored with "\r\n" at its end.
  file.WriteString("first\r");
  file.WriteString(std::string(20, 'L').c_str());
  ASSERT_EQ(file.Close(&error), 1);
  // The second append starts a new gzip member behind the first. The reads below cross from one to
  // the other without noticing.
  ASSERT_EQ(file.Open(path.c_str(), DRX_GZ_APPEND, &error), 1);
  file.WriteString(std::string(7, 'x').c_str());  // exactly fills an 8-byte buffer
  file.WriteString("last");
  ASSERT_EQ(file.Close(&error), 1);

  ASSERT_EQ(file.Open(path.c_str(), DRX_GZ_READ, &error), 1);
  char line[8];
  ASSERT_EQ(file.ReadString(line, sizeof line, &error), 1);
  EXPECT_STREQ(line, "first");  // "\r\n" ends a line too
  // The line of 20 characters does not fit into 7 plus the terminator. It is refused with an empty
  // buffer but consumed as a whole: the next read gives the x line and not the remaining L's.
  EXPECT_EQ(file.ReadString(line, sizeof line, &error), 0);
  EXPECT_EQ(error, DRX_ERR_BUFFER_TOO_SMALL);
  EXPECT_STREQ(line, "");
  ASSERT_EQ(file.ReadString(line, sizeof line, &error), 1);
  EXPECT_STREQ(line, "xxxxxxx");
  ASSERT_EQ(file.ReadString(line, sizeof line, &error), 1);
  EXPECT_STREQ(line, "last");
  // The end of the file returns 0 just as a failure does; only the error value tells the two
  // apart.
  EXPECT_EQ(file.ReadString(line, sizeof line, &error), 0);
  EXPECT_EQ(error, DRX_ERR_NONE);  // the end
}

TEST(GZFileTest, DamagedDataIsAnError) {
  TempTree tree;
  const std::string path = tree.Path("cut.gz");
  const std::string noise = Noise(200000);
  DRX_GZFile file;
  u32 error = 0;
  ASSERT_EQ(file.Open(path.c_str(), DRX_GZ_WRITE, &error), 1);
  ASSERT_EQ(file.Write(noise.data(), static_cast<u32>(noise.size()), &error), 1);
  ASSERT_EQ(file.Close(&error), 1);
  // Noise hardly shrinks, so the compressed file is well over 100000 bytes and this really cuts
  // it. Compressible data could end up shorter, and truncate would then lengthen the file instead.
  ASSERT_EQ(truncate(path.c_str(), 100000), 0);
  // The start of the file is intact, so opening succeeds and the damage shows only when a read
  // reaches the cut. The buffer asks for the full original size to make sure of that.
  ASSERT_EQ(file.Open(path.c_str(), DRX_GZ_READ, &error), 1);
  std::vector<char> buffer(noise.size());
  u32 done = 0;
  EXPECT_EQ(file.Read(buffer.data(), static_cast<u32>(buffer.size()), &done, &error), 0);
  EXPECT_EQ(error, DRX_ERR_IO);
}

TEST(GZFileTest, NeverWritesThroughALink) {
  TempTree tree;
  const std::string target = tree.File("target", "keep");
  const std::string link = tree.Link("link.gz", target);
  DRX_GZFile file;
  u32 error = 0;
  EXPECT_EQ(file.Open(link.c_str(), DRX_GZ_WRITE, &error), 0);
  EXPECT_EQ(ReadAll(target), "keep");
  EXPECT_EQ(file.Open(tree.Path("missing.gz").c_str(), DRX_GZ_READ, &error), 0);
  EXPECT_EQ(error, DRX_ERR_NOT_FOUND);
  EXPECT_EQ(file.Open(target.c_str(), 99, &error), 0);
  EXPECT_EQ(error, DRX_ERR_INVALID_ARGUMENT);
}

}  // namespace
