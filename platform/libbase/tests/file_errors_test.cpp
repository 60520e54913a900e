// The errno table of the engine's file services: which operating-system errors mean
// "absent", "refused", "path too long", "disk full", a critical read error, or anything else.

#include <gtest/gtest.h>

#include <cerrno>

#include "libbase/drx_errors.h"

namespace {

TEST(FileErrorTest, TranslatesErrnoByTheTable) {
  struct Case {
    int osError;
    u32 code;
  };
  const Case cases[] = {
      {0, DRX_ERR_NONE},
      {EACCES, 100109},       {EPERM, 100109},
      {ENOENT, 100113},
      {ENAMETOOLONG, 100114},
      {ENOSPC, 100106},       {EDQUOT, 100106},
      {EIO, 100136},          {ESTALE, 100136},      {ENOTCONN, 100136}, {EHOSTDOWN, 100136},
      // Everything else is an error of the item, never "absent".
      {ENOTDIR, 100135},      {ELOOP, 100135},       {EEXIST, 100135},   {EROFS, 100135},
      {EBUSY, 100135},        {EINVAL, 100135},      {12345, 100135},
  };
  for (const Case& c : cases) EXPECT_EQ(DRX_TranslateFileError(c.osError), c.code) << "errno " << c.osError;
}

TEST(FileErrorTest, DiskFullHasItsDescription) {
  EXPECT_EQ(DRX_GetErrorText(DRX_ERR_FATAL), "Disk Full");
  char text[260];
  EXPECT_EQ(DRX_GetErrorDescr(DRX_ERR_NO_PRIVILEGE, text, sizeof text), 1);
}

}  // namespace
