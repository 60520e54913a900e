// The file properties dialog on real entries (a file with an access list and extended
// attributes, a symbolic link shown as a link, a missing file), its value formats, and the
// compare dialog following a real comparison; screenshots of both.
#include <gtest/gtest.h>

#include <sys/acl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <QTreeWidget>

#include <cstdio>
#include <string>

#include "libbase/drx_filecompare.h"
#include "libbase/testing/acl_test_util.h"
#include "libbase/testing/fs_test_util.h"
#include "libkrlui/drx_filecomparedlg.h"
#include "libkrlui/drx_fileprops.h"
#include "libkrlui/testing/gui_test_util.h"

namespace fileprops_test {

using drx_test::TempTree;

// Checks the value formats on fixed inputs, then drives the properties and compare dialogs over
// real files in a temporary tree. The recording UI services collect message boxes, so a test can
// tell an answer shown inside a dialog from one raised as a box. Access lists and user attributes
// depend on the file system: they are tried first, and their checks are left out with a printed
// note where they are refused. A comparison is started, waited for through its event and taken
// over with Poll, in that order, before the dialog's texts are read.
TEST(FilePropsFormat, ModesSizesAndAttributeValues) {
  // The special bits share the place of an execute bit: 0755 with the sticky bit ends in "t" and
  // reads 1755. Set-group-id on 0640 gives a capital "S", because the group has no execute right
  // there.
  const struct {
    u32 mode;
    const char* text;
  } modes[] = {
      {S_IFREG | 0644, "-rw-r--r-- (0644)"},
      {S_IFDIR | S_ISVTX | 0755, "drwxr-xr-t (1755)"},
      {S_IFREG | S_ISUID | 0754, "-rwsr-xr-- (4754)"},
      {S_IFREG | S_ISGID | 0640, "-rw-r-S--- (2640)"},
      {S_IFLNK | 0777, "lrwxrwxrwx (0777)"},
      {S_IFIFO | 0600, "prw------- (0600)"},
  };
  for (const auto& m : modes) EXPECT_EQ(KRL_FormatFileMode(m.mode), m.text);

  EXPECT_EQ(KRL_FormatFileSize(5), "5 Bytes");
  // 1536 / 1024 = 1.50; the exact count follows in brackets. Below 1 KB the byte count stands
  // alone.
  EXPECT_EQ(KRL_FormatFileSize(1536), "1.50 KB (1,536 Bytes)");
  EXPECT_EQ(KRL_FormatFileTime(0), "NA");

  // 64 times "7f": of a 70-byte value the first 64 bytes are shown, then dots and the full size.
  std::string longHex = "0x";
  for (int i = 0; i < 64; ++i) longHex += "7f";
  const struct {
    // std::string with explicit lengths, because a value may hold null bytes. One null at the end
    // is dropped and valid UTF-8 stays text; control characters such as 0x7f turn the whole value
    // into hex, and an empty value is "0x" with no digits.
    std::string value;
    std::string text;
  } values[] = {
      {"kept", "kept"},
      {std::string("C string\0", 9), "C string"},
      {"caf\xc3\xa9", "caf\xc3\xa9"},
      {std::string("\x01\x02", 2), "0x0102 (2 Bytes)"},
      {"", "0x (0 Bytes)"},
      {std::string(70, '\x7f'), longHex + "... (70 Bytes)"},
  };
  for (const auto& v : values) EXPECT_EQ(KRL_FormatXattrValue(v.value), v.text);
}

TEST(FilePropDlg, RealFileWithAccessListAndAttributesAndALinkShownAsALink) {
  drx_test::RecordingUiServices ui;
  TempTree tree;
  const std::string file = tree.File("report.txt", "hello");
  // Set explicitly, since the mode of a new file depends on the umask.
  chmod(file.c_str(), 0640);
  const std::string link = tree.Link("latest", file);
  // With an access list the group bits of the mode show the mask. The mask is r-- here, so the
  // permissions read -rw-r----- whether or not the list could be set.
  const bool acl = drx_test::SetAcl(file, ACL_TYPE_ACCESS, "u::rw-,u:12345:r--,g::r--,m::r--,o::---");
  const bool xattr = setxattr(file.c_str(), "user.note", "kept", 4, 0) == 0 &&
                     setxattr(file.c_str(), "user.blob", "\x01\x02", 2, 0) == 0;

  DRX_FilePropDlg dialog(nullptr, nullptr, nullptr, nullptr);
  ASSERT_EQ(dialog.Init(file.c_str(), 0), 1);
  EXPECT_EQ(dialog.windowTitle().toStdString(), "report.txt Properties");
  EXPECT_EQ(dialog.GetValue("Name:").toStdString(), "report.txt");
  EXPECT_EQ(dialog.GetValue("Location:").toStdString(), tree.Root());
  EXPECT_EQ(dialog.GetValue("Type:").toStdString(), "Regular File");
  EXPECT_EQ(dialog.GetValue("Size:").toStdString(), "5 Bytes");
  EXPECT_TRUE(dialog.GetValue("Link Target:").isEmpty());
  EXPECT_EQ(dialog.GetValue("Permissions:").toStdString().substr(0, 10), "-rw-r-----");
  // The account name differs between machines, so only the numeric id at the end is compared. The
  // test created the file, so the owner is its effective user.
  EXPECT_TRUE(dialog.GetValue("Owner:").endsWith(QStringLiteral("(%1)").arg(geteuid())));
  if (acl) {
    EXPECT_TRUE(dialog.GetAclText().contains(QStringLiteral("user:12345:r--"))) << dialog.GetAclText().toStdString();
  } else {
    std::printf("[ skipped ] the access list part: the file system under %s refuses ACLs\n", tree.Root().c_str());
  }
  if (xattr) {
    QTreeWidget* list = dialog.GetXattrList();
    std::string rows;
    // The rows are joined and searched because the order of attributes is not fixed and the system
    // may add its own.
    for (int i = 0; i < list->topLevelItemCount(); ++i) {
      rows += list->topLevelItem(i)->text(0).toStdString() + "=" + list->topLevelItem(i)->text(1).toStdString() + ";";
    }
    EXPECT_NE(rows.find("user.note=kept;"), std::string::npos) << rows;
    EXPECT_NE(rows.find("user.blob=0x0102 (2 Bytes);"), std::string::npos) << rows;
  } else {
    std::printf("[ skipped ] the attribute part: the file system under %s refuses user attributes\n",
                tree.Root().c_str());
  }
  EXPECT_EQ(drx_test::SaveScreenshot(&dialog, "fileprops", "file_properties"), 1);

  DRX_FilePropDlg linkDialog(nullptr, nullptr, nullptr, nullptr);
  ASSERT_EQ(linkDialog.Init(link.c_str(), 0), 1);
  EXPECT_EQ(linkDialog.GetValue("Type:").toStdString(), "Symbolic Link");
  EXPECT_EQ(linkDialog.GetValue("Link Target:").toStdString(), file);
  // The size of a symbolic link is the length of the path it holds, not the 5 bytes of the file
  // behind it.
  EXPECT_EQ(linkDialog.GetValue("Size:").toStdString(), std::to_string(file.size()) + " Bytes");
  EXPECT_EQ(linkDialog.GetAclText().toStdString(), "A symbolic link has no access control list of its own.");
  EXPECT_EQ(linkDialog.GetXattrNote().toStdString(), "A symbolic link has no extended attributes of its own.");
  // No box so far, so the single Critical box below belongs to the missing file.
  EXPECT_TRUE(ui.calls.empty());

  DRX_FilePropDlg missing(nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(missing.Init(tree.Path("gone").c_str(), 0), 0);
  ASSERT_EQ(ui.Calls("Critical").size(), 1u);
  EXPECT_EQ(ui.Calls("Critical")[0].title, "Error");
}

// Runs the dialog's comparison to its end and shows it.
void CompareToEnd(DRX_FileCompareDlg* dialog) {
  // Blocks this thread for up to 60 seconds without running the event loop, which is why the
  // dialog is polled by hand afterwards.
  ASSERT_EQ(dialog->GetComparator()->GetReadyEvent()->Wait(60000), DRX_WAIT_SIGNALED);
  dialog->Poll();
}

TEST(FileCompareDlg, ShowsChangesSimilarityAndRefusals) {
  drx_test::RecordingUiServices ui;
  TempTree tree;
  std::string data(50000, 'a');
  // The first file is written before the two bytes change, so the second differs at 1000 and 30000
  // and has four bytes more.
  const std::string a = tree.File("a.bin", data);
  data[1000] = 'b';
  data[30000] = 'c';
  const std::string b = tree.File("b.bin", data + "tail");

  DRX_FileCompareDlg dialog(nullptr);
  ASSERT_EQ(dialog.CompareFiles(a.c_str(), b.c_str()), 1);
  CompareToEnd(&dialog);
  EXPECT_EQ(dialog.GetStatusText().toStdString(), "The files differ.");
  // Two single bytes and the four-byte tail make 3 changes and 1 + 1 + 4 = 6 bytes. 6 of 50,004 is
  // about 0.012 %, which leaves 99.99 %.
  EXPECT_TRUE(dialog.GetResultText().startsWith(QStringLiteral("Changes: 3    Different Bytes: 6    Similarity: 99.99%")))
      << dialog.GetResultText().toStdString();
  QTreeWidget* list = dialog.GetChangeList();
  ASSERT_EQ(list->topLevelItemCount(), 3);
  EXPECT_EQ(list->topLevelItem(0)->text(0).toStdString(), "Changed");
  EXPECT_EQ(list->topLevelItem(0)->text(1).toStdString(), "0x000003e8 (1,000)");
  EXPECT_EQ(list->topLevelItem(2)->text(0).toStdString(), "Only In Second File");
  EXPECT_EQ(list->topLevelItem(2)->text(2).toStdString(), "4 Bytes");
  EXPECT_EQ(drx_test::SaveScreenshot(&dialog, "fileprops", "compare"), 1);

  // Equal files; then a link in place of a file is refused, not followed.
  DRX_FileCompareDlg same(nullptr);
  ASSERT_EQ(same.CompareFiles(a.c_str(), a.c_str()), 1);
  CompareToEnd(&same);
  EXPECT_EQ(same.GetStatusText().toStdString(), "The files are identical.");
  EXPECT_EQ(same.GetChangeList()->topLevelItemCount(), 0);

  const std::string link = tree.Link("link.bin", a);
  DRX_FileCompareDlg refused(nullptr);
  // Returns 1 although the link is refused: the call only starts the comparison, and the refusal
  // appears in the status text once it has run.
  ASSERT_EQ(refused.CompareFiles(a.c_str(), link.c_str()), 1);
  CompareToEnd(&refused);
  EXPECT_EQ(refused.GetStatusText().toStdString(), "Not a regular file (a symbolic link): " + link);

  // A list without two paths starts nothing.
  DRX_List<unsigned long> one;
  one.AddItemToTail(0, a.c_str());
  EXPECT_EQ(refused.CompareFiles(&one), 0);
  EXPECT_TRUE(ui.calls.empty());
}

}  // namespace fileprops_test
