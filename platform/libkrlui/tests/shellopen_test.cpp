// Shell open: which paths reach the desktop (and as which URL) and which are refused with a
// box, through the recording UI services.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "libbase/testing/fs_test_util.h"
#include "libkrlui/krl_shellopen.h"
#include "libkrlui/testing/gui_test_util.h"

namespace {

// Runs the shell-open calls against paths in a temporary tree and reads back from the recording UI
// services what reached the desktop. Each table row holds either a url or a refusal, and an empty
// url selects the refusal checks: return 0, a nonzero error, no OpenUrl call and one box. The
// second test lets the desktop itself turn down a valid directory, which must end in the same
// return, a nonzero error and one box.
struct ShellCase {
  const char* label;
  std::string path;
  std::string url;      // the URL opened, or empty for a refusal
  std::string refusal;  // the box text of a refusal
};

TEST(ShellOpen, OpensOnlySafeTargets) {
  drx_test::TempTree tree;
  const std::string dir = tree.Dir("docs");
  const std::string doc = tree.File("docs/report.txt", "x");
  const std::string tool = tree.File("docs/tool.sh", "#!/bin/sh\n");
  // Two refusal rows, the tool and the link to it, rest on this bit, so the test stops here if it
  // cannot be set.
  ASSERT_EQ(chmod(tool.c_str(), 0755), 0);
  // Made by the same helper as the accepted report.txt and given no execute bit, so its refusal
  // has to come from something other than the file mode.
  const std::string launcher = tree.File("docs/run.desktop", "[Desktop Entry]\n");
  const std::string link = tree.Path("docs/link-to-tool");
  std::filesystem::create_symlink(tool, link);
  const std::string docLink = tree.Path("docs/link-to-doc");
  std::filesystem::create_symlink(doc, docLink);
  const std::string refused = "The file is a program or a launcher and is not opened.";
  const std::string missing = "File does not exist.";
  const std::string foreign = "This is neither a local path nor a network name.";

  // The link rows expect the result of the target: docLink must open as the URL of report.txt, not
  // under its own name. In the backslash row the C++ literal stands for \\host\share, which must
  // give the same smb URL as //host/share.
  const ShellCase cases[] = {
      {"directory", dir, "file://" + dir, ""},
      {"regular file", doc, "file://" + doc, ""},
      {"link to a document opens its target", docLink, "file://" + doc, ""},
      {"file with an execute bit", tool, "", refused},
      {"desktop launcher", launcher, "", refused},
      {"link to an executable", link, "", refused},
      {"missing file", tree.Path("docs/gone.txt"), "", missing},
      {"network name", "//host/share", "smb://host/share", ""},
      {"network name, backslashes", "\\\\host\\share", "smb://host/share", ""},
      {"network name with a folder", "//host/share/dir", "smb://host/share/dir", ""},
      {"network name climbing out", "//host/share/../etc", "", foreign},
      {"mixed separators", "//host\\share", "", foreign},
      {"web address", "http://x", "", foreign},
      {"smb address", "smb://x/../y", "", foreign},
      {"relative path", "docs/report.txt", "", foreign},
  };
  for (const ShellCase& c : cases) {
    SCOPED_TRACE(c.label);
    // A new recorder for each row, so the counts of 1 and 0 below belong to this row alone.
    drx_test::RecordingUiServices ui;
    u32 error = 0;
    const int opened = DRX_ShellExecuteEx(c.path.c_str(), nullptr, nullptr, 1, &error);
    if (!c.url.empty()) {
      EXPECT_EQ(opened, 1);
      // ASSERT rather than EXPECT, since the next line indexes the first call.
      ASSERT_EQ(ui.Calls("OpenUrl").size(), 1u);
      EXPECT_EQ(ui.Calls("OpenUrl")[0].title, c.url);
      EXPECT_TRUE(ui.Calls("Information").empty());
    } else {
      EXPECT_EQ(opened, 0);
      EXPECT_NE(error, 0u);
      EXPECT_TRUE(ui.Calls("OpenUrl").empty());
      ASSERT_EQ(ui.Calls("Information").size(), 1u);
      EXPECT_EQ(ui.Calls("Information")[0].title, "Message");
      EXPECT_EQ(ui.Calls("Information")[0].text, c.refusal);
    }
  }
}

TEST(ShellOpen, DesktopRefusalIsReportedNotCounted) {
  drx_test::TempTree tree;
  drx_test::RecordingUiServices ui;
  // Makes the recorder answer an OpenUrl call with failure.
  ui.openUrlResult = 0;
  u32 error = 0;
  EXPECT_EQ(DRX_ShellExecute(tree.Dir("d").c_str(), nullptr, &error), 0);
  EXPECT_NE(error, 0u);
  EXPECT_EQ(ui.Calls("Information").size(), 1u);
}

}  // namespace
