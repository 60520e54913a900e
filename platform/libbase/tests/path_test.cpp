// Path helpers: normalisation and splitting tables, short names, environment expansion,
// file-name checks, and the file-system calls on a temporary directory.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "libbase/drx_errors.h"
#include "libbase/drx_path.h"
#include "libbase/drx_text.h"
#include "libbase/testing/fs_test_util.h"

namespace fs = std::filesystem;

// None of these paths has to exist, since the function works on the text alone. A ".." at the root
// is dropped, so "/../../x" gives "/x", while a relative path keeps each ".." that has nothing
// left to cancel: "a/../../b" gives "../b". A path that cancels out completely becomes ".", but
// empty input stays empty and still succeeds.
TEST(NormalizePathTest, LexicalRules) {
  const std::pair<const char*, const char*> cases[] = {
      {"/", "/"},
      {"//a///b/", "/a/b"},
      {"/a/./b/.", "/a/b"},
      {"/a/b/../c", "/a/c"},
      {"/..", "/"},
      {"/../../x", "/x"},
      {"/a/../..", "/"},
      {"a/b/..", "a"},
      {"a/..", "."},
      {"./a", "a"},
      {".", "."},
      {"../a", "../a"},
      {"a/../../b", "../b"},
      {"a\\b", "a\\b"},  // a backslash is an ordinary character
      {"", ""},
  };
  for (const auto& [in, out] : cases) {
    char buffer[DRX_MAX_PATH];
    // Preset to 1 so that the check below proves the call stores DRX_ERR_NONE on success and does
    // not leave the old value in place.
    u32 error = 1;
    EXPECT_EQ(DRX_NormalizePath(in, buffer, sizeof buffer, 0, &error), 1) << in;
    EXPECT_STREQ(buffer, out) << in;
    EXPECT_EQ(error, static_cast<u32>(DRX_ERR_NONE));
  }
}

TEST(NormalizePathTest, AbsoluteFlagPutsRelativePathsBelowTheWorkingDirectory) {
  std::string cwd;
  ASSERT_EQ(DRX_NormalizePath(fs::current_path().string(), &cwd, 0), 1);
  std::string out;
  ASSERT_EQ(DRX_NormalizePath("x/../y", &out, DRX_NORMALIZE_ABSOLUTE), 1);
  // A working directory of "/" already ends in the separator, so appending "/y" to it would
  // wrongly expect "//y".
  EXPECT_EQ(out, cwd == "/" ? "/y" : cwd + "/y");
  ASSERT_EQ(DRX_NormalizePath("/abs/./p", &out, DRX_NORMALIZE_ABSOLUTE), 1);
  EXPECT_EQ(out, "/abs/p");
}

TEST(ResolvePathTest, NamesOfOneDirectoryGiveOneText) {
  drx_test::TempTree tree;
  const std::string real = tree.Dir("real/sub");
  const std::string link = tree.Link("link", tree.Path("real"));
  std::string resolved;
  std::string expected;
  // The temporary directory may itself lie below a link, so the expected text is built from the
  // canonical path and not from the path the tree reports.
  ASSERT_EQ(DRX_NormalizePath(fs::canonical(real).string(), &expected, 0), 1);
  ASSERT_EQ(DRX_ResolvePath(link + "/sub", &resolved), 1);
  EXPECT_EQ(resolved, expected);
  ASSERT_EQ(DRX_ResolvePath(link + "/./sub/../sub/", &resolved), 1);
  EXPECT_EQ(resolved, expected);
  // A part that does not exist yet is kept as text below the resolved one.
  ASSERT_EQ(DRX_ResolvePath(link + "/new/../new2/x", &resolved), 1);
  // "new" does not exist, so "new/.." is cancelled as text; the link before it is still replaced
  // by the directory it leads to.
  EXPECT_EQ(resolved, fs::canonical(tree.Path("real")).string() + "/new2/x");
  // A loop of links cannot be resolved.
  tree.Link("loop", tree.Path("loop"));
  u32 error = 0;
  // The link names itself, so following it never ends. This must fail, unlike the missing parts
  // above, which are accepted.
  EXPECT_EQ(DRX_ResolvePath(tree.Path("loop") + "/x", &resolved, &error), 0);
  EXPECT_NE(error, static_cast<u32>(DRX_ERR_NONE));
}

TEST(NormalizePathTest, RefusesResultsOf4096BytesAndSmallBuffers) {
  char buffer[DRX_MAX_PATH];
  u32 error = 0;
  // The slash and 4094 letters make 4095 bytes, which with the terminating null fill the buffer
  // exactly: the longest result that is accepted.
  std::string longest = "/" + std::string(DRX_MAX_PATH - 2, 'a');  // 4095 bytes
  EXPECT_EQ(DRX_NormalizePath(longest.c_str(), buffer, sizeof buffer, 0, &error), 1);
  EXPECT_EQ(std::string(buffer), longest);

  std::string tooLong = "/" + std::string(DRX_MAX_PATH - 1, 'a');  // 4096 bytes
  EXPECT_EQ(DRX_NormalizePath(tooLong.c_str(), buffer, sizeof buffer, 0, &error), 0);
  EXPECT_EQ(error, static_cast<u32>(DRX_ERR_PATH_TOO_LONG));
  EXPECT_STREQ(buffer, "");
  std::string big;
  // The std::string overload has no buffer that could run out, yet it keeps the same limit. The
  // trailing slash is dropped by normalisation, which still leaves 4096 bytes.
  EXPECT_EQ(DRX_NormalizePath(tooLong + "/", &big, 0, &error), 0);

  // A long input that reduces below the limit is fine.
  std::string reducible = tooLong + "/../b";
  // The limit applies to the result and not to the input: the overlong component is cancelled by
  // "..", and only "/b" remains.
  EXPECT_EQ(DRX_NormalizePath(reducible.c_str(), buffer, sizeof buffer, 0, &error), 1);
  EXPECT_STREQ(buffer, "/b");

  // "/abc" needs five bytes with its terminator. The path itself is within the limit, so the error
  // names the buffer and not the path length, and the buffer is left as an empty string.
  char small[4];
  EXPECT_EQ(DRX_NormalizePath("/abc", small, sizeof small, 0, &error), 0);
  EXPECT_EQ(error, static_cast<u32>(DRX_ERR_BUFFER_TOO_SMALL));
  EXPECT_STREQ(small, "");
}

TEST(PathPartsTest, JoinSplitExtensionAndFileName) {
  EXPECT_EQ(DRX_JoinPath("/a", "b"), "/a/b");
  // Slashes on both sides of the joint collapse into one. With an empty directory no slash is
  // added, so "b" stays relative and does not turn into "/b".
  EXPECT_EQ(DRX_JoinPath("/a//", "/b"), "/a/b");
  EXPECT_EQ(DRX_JoinPath("/", "b"), "/b");
  EXPECT_EQ(DRX_JoinPath("", "b"), "b");
  // "/abc/def" has eight characters and needs nine bytes with the terminator, one more than there
  // is.
  char buffer[8];
  u32 error = 0;
  EXPECT_EQ(DRX_JoinPath("/abc", "def", buffer, sizeof buffer, &error), 0);
  EXPECT_EQ(error, static_cast<u32>(DRX_ERR_BUFFER_TOO_SMALL));

  struct Case {
    const char* path;
    const char* directory;
    const char* name;
    const char* extension;
  };
  // Only the last dot of the last component starts an extension, so "/a.b/c" has none and
  // "archive.tar.gz" gives "gz". A leading dot, as in ".profile", and a trailing dot, as in
  // "name.", belong to the name. The directory loses its final slash except when it is the root
  // itself.
  const Case cases[] = {
      {"/a/b/c.txt", "/a/b", "c", "txt"},
      {"c.txt", "", "c", "txt"},
      {"/c", "/", "c", ""},
      {"/a/.profile", "/a", ".profile", ""},
      {"archive.tar.gz", "", "archive.tar", "gz"},
      {"name.", "", "name.", ""},
      {"/a.b/c", "/a.b", "c", ""},
      {"/a/b/", "/a/b", "", ""},
      {"/d/file.corvantile", "/d", "file", "corvantile"},
  };
  for (const Case& c : cases) {
    DRX_PathParts parts = DRX_SplitFileName(c.path);
    EXPECT_EQ(parts.directory, c.directory) << c.path;
    EXPECT_EQ(parts.name, c.name) << c.path;
    EXPECT_EQ(parts.extension, c.extension) << c.path;
    EXPECT_STREQ(DRX_GetExtension(c.path), c.extension) << c.path;
  }
  EXPECT_STREQ(DRX_GetFileName("/usr/bin/corvanc.exe"), "corvanc.exe");
  EXPECT_STREQ(DRX_GetFileName("plain"), "plain");

  // Four bytes hold "/ab" and its terminator exactly. In the second call "/abc" is one byte too
  // long: the result is 0 and the directory is emptied, but the extension is filled in all the
  // same.
  char directory[4], name[16], extension[16];
  EXPECT_EQ(DRX_SplitFileName("/ab/c.txt", directory, sizeof directory, name, sizeof name, extension,
                              sizeof extension), 1);
  EXPECT_STREQ(directory, "/ab");
  EXPECT_EQ(DRX_SplitFileName("/abc/c.txt", directory, sizeof directory, nullptr, 0, extension, sizeof extension),
            0);
  EXPECT_STREQ(directory, "");
  EXPECT_STREQ(extension, "txt");
}

TEST(ShortNameTest, MiddleIsReplacedAndCharactersStayWhole) {
  struct Case {
    const char* text;
    u32 maxChars;
    const char* out;
  };
  // The limit counts characters, the three dots included. With a limit of 10, seven letters remain
  // and the odd one goes to the end: three, dots, four. A limit of 3 leaves no room beside the
  // dots, so the text is simply cut. In the last case ten two-byte characters are cut to 8: two,
  // dots, three, which is 13 bytes.
  const Case cases[] = {
      {"short", 32, "short"},
      {"abcdefghijklmnopqrstuvwxyz", 10, "abc...wxyz"},
      {"abcdefghijklmnopqrstuvwxyz", 26, "abcdefghijklmnopqrstuvwxyz"},
      {"abcdef", 3, "abc"},
      {"\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", 8,
       "\xC3\xA9\xC3\xA9...\xC3\xA9\xC3\xA9\xC3\xA9"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DRX_BuildShortName(c.text, c.maxChars), c.out) << c.text;
    char buffer[DRX_MAX_NAME];
    EXPECT_EQ(DRX_BuildShortName(c.text, c.maxChars, buffer, sizeof buffer), 1);
    EXPECT_STREQ(buffer, c.out);
  }
  // 40 two-byte characters asked for in full, but the buffer holds 19 bytes: the name is
  // shortened further and stays valid UTF-8.
  std::string wide;
  for (int i = 0; i < 40; ++i) wide += "\xC3\xA9";
  char buffer[20];
  // A buffer that is too small for the name is not an error here, unlike in the path functions:
  // the 80 bytes are shortened until they fit, and the call succeeds.
  ASSERT_EQ(DRX_BuildShortName(wide.c_str(), 40, buffer, sizeof buffer), 1);
  std::string result(buffer);
  EXPECT_LT(result.size(), sizeof buffer);
  EXPECT_NE(result.find("..."), std::string::npos);
  // A cut through the middle of a two-byte character would leave a stray byte and fail this check.
  EXPECT_EQ(DRX_IsValidUtf8(result), 1);
}

// The environment belongs to the whole process, so the variables are set before each test and
// removed after it, which keeps them out of the other tests in this program.
class EnvTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("CORV_TT_A", "alpha", 1);
    // setenv stores the text literally, so the value of this variable is itself a reference. The
    // table uses it to show that expansion makes a single pass.
    setenv("CORV_TT_B", "$CORV_TT_A", 1);
    unsetenv("CORV_TT_UNSET");
  }
  void TearDown() override {
    unsetenv("CORV_TT_A");
    unsetenv("CORV_TT_B");
  }
};

TEST_F(EnvTest, ExpandsThreeFormsAndLeavesUnsetVariablesAsWritten) {
  // The "$NAME" form ends at the first character that cannot be part of a name: a slash ends it,
  // but a following "x" makes it longer. Whatever does not form a reference to a set variable,
  // such as a lone percent sign or an unclosed brace, is copied through unchanged.
  const std::pair<const char*, const char*> cases[] = {
      {"%CORV_TT_A%/x", "alpha/x"},
      {"${CORV_TT_A}/x", "alpha/x"},
      {"$CORV_TT_A/x", "alpha/x"},
      {"/d/%CORV_TT_A%%CORV_TT_A%", "/d/alphaalpha"},
      {"$CORV_TT_Ax", "$CORV_TT_Ax"},  // another (unset) name
      {"%CORV_TT_UNSET%/x", "%CORV_TT_UNSET%/x"},
      {"${CORV_TT_UNSET}/x", "${CORV_TT_UNSET}/x"},
      {"%CORV_TT_B%", "$CORV_TT_A"},  // values are not expanded again
      {"100%", "100%"},
      {"50% and 60%", "50% and 60%"},
      {"a%/%b", "a%/%b"},
      {"$5 and $", "$5 and $"},
      {"${unclosed", "${unclosed"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(DRX_ExpandEnvStrings(in), out) << in;
}

TEST_F(EnvTest, BoundedExpansionReportsTheNeededLength) {
  char buffer[DRX_MAX_PATH];
  u32 length = 0;
  u32 error = 0;
  ASSERT_EQ(DRX_ExpandEnvStrings("%CORV_TT_A%", buffer, sizeof buffer, &length, &error), 1);
  EXPECT_STREQ(buffer, "alpha");
  EXPECT_EQ(length, 5u);

  // The reported length leaves out the terminator, so "alpha" is 5 and needs a buffer of 6. After
  // the failure with 5 bytes the length must be 5 again, which lets a caller allocate length + 1
  // and retry.
  char exact[6];
  EXPECT_EQ(DRX_ExpandEnvStrings("%CORV_TT_A%", exact, sizeof exact, &length, &error), 1);
  char small[5];
  EXPECT_EQ(DRX_ExpandEnvStrings("%CORV_TT_A%", small, sizeof small, &length, &error), 0);
  EXPECT_EQ(length, 5u);
  EXPECT_EQ(error, static_cast<u32>(DRX_ERR_BUFFER_TOO_SMALL));
  EXPECT_STREQ(small, "");
}

TEST(FileNameTest, ValidationAndSafeNames) {
  // The limit is 255 bytes. A dot is refused anywhere in the name, not only in "." and "..", and a
  // backslash is refused although path normalisation treats it as an ordinary character.
  const std::pair<std::string, int> cases[] = {
      {"Daily Backup", 1},
      {"caf\xC3\xA9", 1},
      {std::string(255, 'n'), 1},
      {std::string(256, 'n'), 0},
      {"", 0},
      {".", 0},
      {"..", 0},
      {"a.b", 0},
      {"a/b", 0},
      {"a\\b", 0},
      {"a:b", 0},
      {"a*b", 0},
      {"a?b", 0},
      {"a<b", 0},
      {"a>b", 0},
      {"a\"b", 0},
      {"tab\t", 0},
  };
  for (const auto& [name, valid] : cases) EXPECT_EQ(DRX_ValidateFileName(name.c_str()), valid) << name;

  char buffer[DRX_MAX_NAME];
  // Each refused character becomes one underscore, so "?", "|" and the control character give
  // three. The dot is kept here, although validation refuses it; only names that would be empty or
  // ".." turn into "_".
  EXPECT_EQ(DRX_NormalizeFileName("a/b:c?|\x01.xml", buffer, sizeof buffer), 1);
  EXPECT_STREQ(buffer, "a_b_c___.xml");
  EXPECT_EQ(DRX_NormalizeFileName("..", buffer, sizeof buffer), 1);
  EXPECT_STREQ(buffer, "_");
  EXPECT_EQ(DRX_NormalizeFileName("", buffer, sizeof buffer), 1);
  EXPECT_STREQ(buffer, "_");
  std::string longName = std::string(254, 'n') + "\xC3\xA9";  // 256 bytes
  // A name that is too long returns 0 but still leaves a shortened name in the buffer. The
  // two-byte character at the end is dropped whole, so 254 bytes remain and no half character.
  EXPECT_EQ(DRX_NormalizeFileName(longName.c_str(), buffer, sizeof buffer), 0);
  EXPECT_EQ(std::string(buffer), std::string(254, 'n'));

  char inPlace[DRX_MAX_NAME] = "Report: 1/2";
  // The name is rewritten in the caller's own buffer, and the result is 1 even though it had to be
  // changed. Spaces are kept.
  EXPECT_EQ(DRX_ValidateSafeFileName(inPlace, sizeof inPlace), 1);
  EXPECT_STREQ(inPlace, "Report_ 1_2");
}

// GoogleTest builds a new fixture object for each test, so each one starts with its own temporary
// tree and names such as "f" and "d" can be reused.
class FileOpsTest : public ::testing::Test {
 protected:
  std::string Path(const std::string& relative) const { return tree_.Path(relative); }
  // The temporary stream is destroyed at the end of the statement, so the data is written and the
  // file closed before the next call looks at it. The parent directory must already exist, because
  // a failed open is not reported.
  void Touch(const std::string& path) { std::ofstream(path) << "data"; }

  drx_test::TempTree tree_;
};

TEST_F(FileOpsTest, CreateDirectoryMakesParentsAndIsIdempotent) {
  u32 error = 0;
  std::string deep = Path("a/b/c");
  ASSERT_EQ(DRX_CreateDirectory(deep.c_str(), 0700, &error), 1);
  EXPECT_EQ(DRX_IsPathExists(deep.c_str()), 1);
  struct stat info {};
  // The mode is checked on a parent created along the way, not on the last directory, to show that
  // parents get the requested mode too.
  ASSERT_EQ(stat(Path("a/b").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  EXPECT_EQ(DRX_CreateDirectory((deep + "/").c_str(), 0700, &error), 1);

  Touch(Path("file"));
  EXPECT_EQ(DRX_CreateDirectory(Path("file/sub").c_str(), 0700, &error), 0);
  EXPECT_NE(error, static_cast<u32>(DRX_ERR_NONE));
  // An existing path counts as success only when it is a directory; a file of that name is a
  // failure.
  EXPECT_EQ(DRX_CreateDirectory(Path("file").c_str(), 0700, &error), 0);
}

TEST_F(FileOpsTest, ExistenceChecksTellFilesFromDirectories) {
  Touch(Path("f"));
  fs::create_directory(Path("d"));
  fs::create_symlink(Path("f"), Path("link-to-f"));
  EXPECT_EQ(DRX_IsFileExists(Path("f").c_str()), 1);
  EXPECT_EQ(DRX_IsFileExists(Path("link-to-f").c_str()), 1);
  EXPECT_EQ(DRX_IsFileExists(Path("d").c_str()), 0);
  EXPECT_EQ(DRX_IsFileExists(Path("missing").c_str()), 0);
  EXPECT_EQ(DRX_IsPathExists(Path("d").c_str()), 1);
  // DRX_IsPathExists answers for directories only, so an existing regular file gives 0.
  EXPECT_EQ(DRX_IsPathExists(Path("f").c_str()), 0);
  EXPECT_EQ(DRX_IsPathExists(""), 0);
}

TEST_F(FileOpsTest, DeleteRemovesFilesButNeverDirectoriesOrLinkTargets) {
  u32 error = 0;
  Touch(Path("f"));
  EXPECT_EQ(DRX_DeleteFileEx(Path("f").c_str(), 0, &error), 1);
  EXPECT_FALSE(fs::exists(Path("f")));
  EXPECT_EQ(DRX_DeleteFileEx(Path("f").c_str(), 0, &error), 0);
  EXPECT_EQ(error, static_cast<u32>(DRX_ERR_NOT_FOUND));

  fs::create_directory(Path("d"));
  Touch(Path("d/keep"));
  // Even with DRX_DELETE_ALL a directory is refused and its content stays.
  EXPECT_EQ(DRX_DeleteFileEx(Path("d").c_str(), DRX_DELETE_ALL, &error), 0);
  EXPECT_EQ(error, static_cast<u32>(DRX_ERR_ACCESS_DENIED));
  EXPECT_TRUE(fs::exists(Path("d/keep")));

  // A link to a directory goes; the directory and its content stay.
  fs::create_directory_symlink(Path("d"), Path("link-to-d"));
  EXPECT_EQ(DRX_DeleteFileEx(Path("link-to-d").c_str(), DRX_DELETE_ALL, &error), 1);
  EXPECT_FALSE(fs::is_symlink(Path("link-to-d")));
  EXPECT_TRUE(fs::exists(Path("d/keep")));

  Touch(Path("target"));
  fs::create_symlink(Path("target"), Path("link-to-file"));
  fs::create_symlink(Path("nowhere"), Path("dangling"));
  EXPECT_EQ(DRX_DeleteFileEx(Path("link-to-file").c_str(), 0, &error), 1);
  EXPECT_TRUE(fs::exists(Path("target")));
  EXPECT_EQ(DRX_DeleteFileEx(Path("dangling").c_str(), 0, &error), 1);
  // fs::exists follows links and would be false for a dangling one even before the delete.
  // fs::is_symlink looks at the link itself, so it shows that the link is gone.
  EXPECT_FALSE(fs::is_symlink(Path("dangling")));
}

TEST_F(FileOpsTest, ReadOnlyFilesGoOnlyWhenTheFlagsAllow) {
  u32 error = 0;
  Touch(Path("ro"));
  ASSERT_EQ(chmod(Path("ro").c_str(), 0400), 0);
  // On POSIX systems unlink depends on the permissions of the directory and not on those of the
  // file, so this refusal has to come from a check of the file's mode.
  EXPECT_EQ(DRX_DeleteFileEx(Path("ro").c_str(), 0, &error), 0);
  EXPECT_EQ(error, static_cast<u32>(DRX_ERR_ACCESS_DENIED));
  EXPECT_TRUE(fs::exists(Path("ro")));
  EXPECT_EQ(DRX_DeleteFile(Path("ro").c_str()), 0);
  EXPECT_EQ(DRX_DeleteFileEx(Path("ro").c_str(), DRX_DELETE_READONLY, &error), 1);
  EXPECT_FALSE(fs::exists(Path("ro")));
}

// A name served from one directory: only a regular file directly inside it, whatever links
// lead there, and only by a plain name.
TEST_F(FileOpsTest, PlainNamesResolveOnlyToRegularFilesDirectlyInside) {
  const std::string dir = tree_.Dir("served");
  const std::string file = tree_.File("served/report-1.pdf", "r");
  tree_.File("outside.txt", "o");
  tree_.Dir("served/sub");
  tree_.File("served/sub/deep.txt", "d");
  ASSERT_EQ(symlink("report-1.pdf", Path("served/alias.pdf").c_str()), 0);
  // A relative link target is read from the directory that holds the link, so this one leads out
  // of "served" to the file beside it.
  ASSERT_EQ(symlink("../outside.txt", Path("served/escape.txt").c_str()), 0);
  ASSERT_EQ(symlink("sub/deep.txt", Path("served/down.txt").c_str()), 0);
  ASSERT_EQ(symlink(dir.c_str(), Path("served-link").c_str()), 0);
  char real[PATH_MAX];
  // The successful cases are compared with the canonical path, so the result must be the file
  // itself with all links resolved, whichever name or directory link led to it.
  ASSERT_NE(realpath(file.c_str(), real), nullptr);

  struct Case {
    const char* directory;
    const char* name;
    bool found;
  };
  const Case cases[] = {
      {"served", "report-1.pdf", true},
      {"served", "alias.pdf", true},     // a link to a file beside it
      {"served-link", "report-1.pdf", true},  // the directory reached through a link
      {"served", "escape.txt", false},   // a link out of the directory
      {"served", "down.txt", false},     // a link into a subdirectory
      {"served", "sub", false},          // not a regular file
      {"served", "missing.pdf", false},
      {"served", "..", false},
      {"served", ".", false},
      {"served", "", false},
      {"served", "sub/deep.txt", false},  // not a plain name
      {"served", "a b.pdf", false},
      {"", "report-1.pdf", false},
  };
  for (const Case& c : cases) {
    // The preset text shows that a refused name leaves the output string untouched.
    std::string resolved = "unchanged";
    // An empty directory is passed on as an empty string and not joined to the tree's path, so
    // that the function itself has to refuse it.
    const std::string directory = *c.directory != '\0' ? Path(c.directory) : std::string();
    EXPECT_EQ(DRX_ResolvePlainName(directory, c.name, &resolved), c.found ? 1 : 0) << c.directory << "/" << c.name;
    EXPECT_EQ(resolved, c.found ? std::string(real) : std::string("unchanged")) << c.directory << "/" << c.name;
  }
  EXPECT_EQ(DRX_ResolvePlainName(dir, std::string(256, 'a'), nullptr), 0);
}
