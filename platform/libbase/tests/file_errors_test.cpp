// The errno table of the file services: the code each errno becomes, the class the engine
// acts on ("absent", "refused", "path too long", "disk full", a critical read error, or an
// error of the item), and a description that names the real cause of a real failure.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>

#include "libbase/drx_errors.h"
#include "libbase/drx_fileops.h"
#include "libbase/drx_path.h"
#include "libbase/drx_rooted.h"
#include "libbase/testing/fs_test_util.h"

namespace {

using drx_test::TempTree;

TEST(FileErrorTest, TranslatesErrnoByTheTable) {
  struct Case {
    int osError;
    u32 code;         // what the file services give
    u32 engineClass;  // what the engine acts on
  };
  const auto own = [](int e) { return static_cast<u32>(e); };
  const Case cases[] = {
      {0, DRX_ERR_NONE, DRX_ERR_NONE},
      {EACCES, 100109, 100109},
      {EPERM, 100109, 100109},
      {ENOENT, 100113, 100113},
      {ENAMETOOLONG, 100114, 100114},
      // The rest keep their errno, so that the description names them; the class decides.
      {ENOSPC, own(ENOSPC), 100106},
      {EDQUOT, own(EDQUOT), 100106},
      {EIO, own(EIO), 100136},
      {ESTALE, own(ESTALE), 100136},
      {ENOTCONN, own(ENOTCONN), 100136},
      {EHOSTDOWN, own(EHOSTDOWN), 100136},
      // An error of the item, never "absent".
      {ENOTDIR, own(ENOTDIR), 100135},
      {ENOTEMPTY, own(ENOTEMPTY), 100135},
      {ELOOP, own(ELOOP), 100135},
      {EEXIST, own(EEXIST), 100135},
      {EROFS, own(EROFS), 100135},
      {EBUSY, own(EBUSY), 100135},
      {EINVAL, own(EINVAL), 100135},
      {12345, 12345, 100135},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("errno " + std::to_string(c.osError));
    EXPECT_EQ(DRX_TranslateFileError(c.osError), c.code);
    EXPECT_EQ(DRX_GetFileErrorClass(c.code), c.engineClass);
  }
  // Platform codes are their own class.
  for (u32 code : {DRX_ERR_NOT_DIRECTORY, DRX_ERR_PATH_LINK, DRX_ERR_FATAL, DRX_ERR_CRITICAL_SCAN}) {
    EXPECT_EQ(DRX_GetFileErrorClass(code), code);
  }
}

TEST(FileErrorTest, EachErrnoHasItsOwnDescription) {
  struct Case {
    int osError;
    const char* text;
  };
  const Case cases[] = {
      {EACCES, "Access is denied."},
      {EPERM, "Access is denied."},
      {ENOENT, "The system cannot find the file specified."},
      {ENOTDIR, "Not a directory."},
      {ENOTEMPTY, "The directory is not empty."},
      {EEXIST, "Cannot create a file when that file already exists."},
      {ENOSPC, "There is not enough space on the disk."},
      {EDQUOT, "The disk quota has been exceeded."},
      {EROFS, "The file system is read-only."},
      {EBUSY, "The requested resource is in use."},
      {ENAMETOOLONG, "The file name or path is too long."},
      {ELOOP, "A symbolic link in the path cannot be followed."},
      {EXDEV, "The system cannot move the file to a different disk drive."},
      {EIO, "The request could not be performed because of an I/O device error."},
      {EMFILE, "Too many files are open in this process."},
      {ENFILE, "Too many files are open in the system."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DRX_GetErrorText(DRX_TranslateFileError(c.osError)), c.text) << "errno " << c.osError;
  }
  // The run's abort texts stay those of the classes; an errno without a row keeps the system's.
  EXPECT_EQ(DRX_GetErrorText(DRX_ERR_FATAL), "Disk Full");
  EXPECT_EQ(DRX_GetErrorText(EHWPOISON), std::strerror(EHWPOISON));
  char text[260];
  EXPECT_EQ(DRX_GetErrorDescr(DRX_ERR_NO_PRIVILEGE, text, sizeof text), 1);
  EXPECT_EQ(DRX_GetErrorDescr(ENOTEMPTY, text, sizeof text), 1);
  EXPECT_STREQ(text, "The directory is not empty.");
  EXPECT_EQ(DRX_GetErrorDescr(199999, text, sizeof text), 0);
}

// Real failures on a temporary tree: the description an operation's error gets.
TEST(FileErrorTest, FailedOperationsAreDescribedByTheirCause) {
  TempTree tree;
  tree.Dir("closed");
  ASSERT_EQ(chmod(tree.Path("closed").c_str(), 0555), 0);
  tree.File("full/kept.txt", "x");
  tree.File("a", "A");
  tree.File("b", "B");
  DRX_RootedTree rooted;
  ASSERT_EQ(rooted.Open(tree.Root().c_str(), 0), 1);
  const std::string longName(300, 'n');

  struct Case {
    const char* label;
    std::function<int(u32*)> operation;
    const char* text;
    bool permissionCheck = false;  // meets "permission denied", which root must not bypass
  };
  const Case cases[] = {
      {"mkdir in a read-only directory",
       [&](u32* e) { return DRX_CreateDirectory(tree.Path("closed/sub").c_str(), 0777, e); }, "Access is denied.",
       true},
      {"rooted mkdir in a read-only directory",
       [&](u32* e) { return rooted.CreateDirectory(tree.Path("closed/sub").c_str(), 0777, e); },
       "Access is denied.", true},
      {"rmdir of a directory with files",
       [&](u32* e) { return DRX_DeleteDirectoryEx(tree.Path("full").c_str(), 0, e); }, "The directory is not empty."},
      {"rooted rmdir of a directory with files",
       [&](u32* e) { return rooted.DeleteDirectory(tree.Path("full").c_str(), e); }, "The directory is not empty."},
      {"rmdir below a missing parent",
       [&](u32* e) { return DRX_DeleteDirectoryEx(tree.Path("missing/child").c_str(), 0, e); },
       "The system cannot find the file specified."},
      {"move into a missing directory",
       [&](u32* e) { return DRX_MoveFileEx(tree.Path("a").c_str(), tree.Path("missing/a").c_str(), 0, e); },
       "The system cannot find the file specified."},
      {"mkdir with a name too long",
       [&](u32* e) { return DRX_CreateDirectory(tree.Path(longName).c_str(), 0777, e); },
       "The file name or path is too long."},
      {"mkdir below a file", [&](u32* e) { return DRX_CreateDirectory(tree.Path("a/sub").c_str(), 0777, e); },
       "Not a directory."},
      {"rmdir of a file", [&](u32* e) { return DRX_DeleteDirectoryEx(tree.Path("a").c_str(), 0, e); },
       "Not a directory."},
      {"move onto an existing file",
       [&](u32* e) { return DRX_MoveFileEx(tree.Path("a").c_str(), tree.Path("b").c_str(), 0, e); },
       "Cannot create a file when that file already exists."},
  };
  // As root the permission checks do not apply unless the override is dropped.
  drx_test::CapabilityDrop drop(drx_test::DacCapabilities());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    if (c.permissionCheck && !drop.Effective()) continue;
    u32 error = DRX_ERR_NONE;
    EXPECT_EQ(c.operation(&error), 0);
    EXPECT_EQ(DRX_GetErrorText(error), c.text) << "code " << error;
  }
  EXPECT_EQ(drx_test::ReadAll(tree.Path("full/kept.txt")), "x");
  EXPECT_EQ(drx_test::ReadAll(tree.Path("b")), "B");
}

}  // namespace
