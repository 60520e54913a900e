// The file properties dialog: one read of the entry through libbase (never following a final
// link), then two pages of read-only rows, the access list and the attribute list.
#include "libkrlui/drx_fileprops.h"

#include <QFormLayout>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPixmap>
#include <QTabWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <sys/stat.h>

#include <cinttypes>
#include <cstdio>

#include "libbase/drx_errors.h"
#include "libbase/drx_metadata.h"
#include "libbase/drx_report.h"
#include "libbase/drx_text.h"
#include "libbase/drx_time.h"
#include "libkrl/krl_fileattr.h"
#include "libkrlui/drx_pixmapfactory.h"
#include "libkrlui/krl_uiservices.h"
#include "libkrlui/krl_widgets.h"

namespace drx_fileprops {

// One row serves two displays: the name goes to the "Type:" row, and the letter opens the
// permission string made by KRL_FormatFileMode.
struct TypeName {
  u32 type;  // S_IFMT bits
  const char* name;
  char letter;  // as ls shows it
};

constexpr TypeName kTypeNames[] = {
    {S_IFREG, "Regular File", '-'},     {S_IFDIR, "Directory", 'd'},         {S_IFLNK, "Symbolic Link", 'l'},
    {S_IFCHR, "Character Device", 'c'}, {S_IFBLK, "Block Device", 'b'},      {S_IFIFO, "FIFO (Named Pipe)", 'p'},
    {S_IFSOCK, "Socket", 's'},
};

// The type bits form a number, not a set of flags, so the masked value is compared as a whole.
// S_IFBLK (060000), for example, contains the bits of S_IFDIR (040000), and a simple bit test
// would take a block device for a directory. An unknown type gives null, which the callers turn
// into '?' or "Unknown".
const TypeName* FindType(u32 mode) {
  for (const TypeName& t : kTypeNames) {
    if ((mode & S_IFMT) == t.type) return &t;
  }
  return nullptr;
}

// What the access-list and attribute pages say when their part was not read.
std::string StateText(u32 state, const std::string& what) {
  // The phrase in `what` is set into the middle of a sentence, so it has to be a lower-case noun
  // phrase that fits all three. Other states, including a successful read, give an empty text.
  switch (state) {
    case DRX_PROPS_NOT_SUPPORTED: return "The file system keeps no " + what + ".";
    case DRX_PROPS_NOT_APPLICABLE: return "A symbolic link has no " + what + " of its own.";
    case DRX_PROPS_FAILED: return "The " + what + " cannot be read.";
    default: return std::string();
  }
}

// Works on the text alone, without asking the file system. "/etc/hosts" gives "/etc", "/etc" gives
// "/" because the root's slash must be kept, and a bare "hosts" gives "." for the current
// directory.
std::string Parent(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// The counterpart of Parent: "/etc/hosts" gives "hosts", and a path without a slash is returned
// whole.
std::string Leaf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace drx_fileprops

// A time of 0 stands for "not known" and is shown as "NA" instead of being converted into a date.
std::string KRL_FormatFileTime(u64 absTime) {
  if (absTime == 0) return "NA";
  tagDRX_DATE date{};
  tagDRX_TIME time{};
  char day[64] = "";
  char clock[64] = "";
  // The steps depend on each other: conversion fills date and time, and the two formatters read
  // them. The chain stops at the first failure, so the result is either complete or "NA", never a
  // date without its time.
  if (!DRX_ConvertAbsTime(absTime, &date, &time) || !DRX_FormatDateString(&date, 0, "-", day, sizeof day) ||
      !DRX_FormatTimeString(&time, clock, sizeof clock)) {
    return "NA";
  }
  return std::string(day) + " " + clock;
}

// From 1024 bytes up the size is followed by the exact byte count in brackets; below that the
// short form stands alone.
std::string KRL_FormatFileSize(u64 bytes) {
  if (bytes < 1024) return DRX_FormatSize(bytes);
  return DRX_FormatSize(bytes) + " (" + DRX_FormatCount(bytes) + " Bytes)";
}

// Builds the ten characters of an ls listing and adds the octal bits. A regular file with mode
// 0644 becomes "-rw-r--r-- (0644)", and a directory with 01777 becomes "drwxrwxrwt (1777)".
std::string KRL_FormatFileMode(u32 mode) {
  std::string text(10, '-');
  const drx_fileprops::TypeName* type = drx_fileprops::FindType(mode);
  text[0] = type != nullptr ? type->letter : '?';
  const char rwx[] = "rwx";
  for (int i = 0; i < 9; ++i) {
    // The mask moves from 0400 (owner read) down to 0001 (execute for others), while i % 3 cycles
    // through r, w and x. For i = 5 the mask is 0010, which puts an 'x' at place 6, the group's
    // execute place.
    if (mode & (0400u >> i)) text[1 + i] = rwx[i % 3];
  }
  // The special bits take the execute places, in capitals where the execute bit is off.
  const struct {
    u32 bit;
    int place;
    char on;
  } specials[] = {{S_ISUID, 3, 's'}, {S_ISGID, 6, 's'}, {S_ISVTX, 9, 't'}};
  for (const auto& s : specials) {
    // Reads the place the loop above has filled, so it must run after it. With 04755 the owner's
    // 'x' becomes 's' ("-rwsr-xr-x"); with 04644 the place still holds '-', and 's' - 'a' + 'A'
    // gives 'S' ("-rwSr--r--").
    if (mode & s.bit) text[s.place] = text[s.place] == 'x' ? s.on : static_cast<char>(s.on - 'a' + 'A');
  }
  char octal[16];
  std::snprintf(octal, sizeof octal, " (%04o)", mode & 07777u);
  return text + octal;
}

// Chooses between text and hex. Printable UTF-8 is returned as it is, the same with one trailing
// NUL loses the NUL, and the rest becomes hex with a byte count. An empty value also takes the hex
// path and reads "0x (0 Bytes)", so it does not look like a missing one.
std::string KRL_FormatXattrValue(const std::string& value) {
  const QByteArray bytes(value.data(), static_cast<qsizetype>(value.size()));
  const QString text = QString::fromUtf8(bytes);
  bool printable = text.toUtf8() == bytes;  // valid UTF-8 comes back unchanged
  // One unprintable character is enough to send the whole value to hex. This includes tabs and
  // line breaks, which would not show properly in a single list cell.
  for (QChar c : text) printable = printable && (c.isPrint() || c == QLatin1Char(' '));
  if (printable && !value.empty()) return value;
  // A C string with its terminator is still text.
  if (!value.empty() && value.back() == '\0' && value.find('\0') == value.size() - 1) {
    // The text without its NUL goes through the same function and counts as text only if it comes
    // back unchanged. The recursion ends after one level, because the NUL just removed was the
    // only one in the value.
    const std::string trimmed = value.substr(0, value.size() - 1);
    if (!trimmed.empty() && KRL_FormatXattrValue(trimmed) == trimmed) return trimmed;
  }
  std::string hex = "0x";
  char pair[4];
  // Shows at most 64 bytes in hex. A 100-byte value gives 64 pairs, "..." and "(100 Bytes)", so
  // the cut is visible and the true length is kept.
  const size_t shown = value.size() < 64 ? value.size() : 64;
  for (size_t i = 0; i < shown; ++i) {
    // The cast to unsigned char matters where char is signed: without it 0xff would be passed as a
    // negative int and print as ffffffff instead of ff.
    std::snprintf(pair, sizeof pair, "%02x", static_cast<unsigned char>(value[i]));
    hex += pair;
  }
  if (shown < value.size()) hex += "...";
  return hex + " (" + std::to_string(value.size()) + " Bytes)";
}

// Sets up the three pages without any file data. The two form layouts start without a parent and
// pass to their pages, and Init fills them later. The configuration pointers are only stored here.
DRX_FilePropDlg::DRX_FilePropDlg(QWidget* parent, KRL_Config* config, KRL_ConfigUser* userConfig,
                                 DRX_ConfigObj* options)
    : QDialog(parent), config_(config), user_config_(userConfig), options_(options), tabs_(new QTabWidget(this)),
      general_(new QFormLayout), security_(new QFormLayout), acl_(new QPlainTextEdit(this)), xattr_note_(new QLabel(this)),
      xattrs_(new QTreeWidget(this)) {
  setWindowTitle(QStringLiteral("File Properties"));
  setModal(true);
  setSizeGripEnabled(true);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(tabs_, 1);

  auto* generalPage = new QWidget(tabs_);
  generalPage->setLayout(general_);
  tabs_->addTab(generalPage, QStringLiteral("General"));

  auto* securityPage = new QWidget(tabs_);
  auto* securityLayout = new QVBoxLayout(securityPage);
  securityLayout->addLayout(security_);
  auto* aclCaption = new QLabel(QStringLiteral("Access Control List:"), securityPage);
  securityLayout->addWidget(aclCaption);
  acl_->setReadOnly(true);
  acl_->setObjectName(QStringLiteral("AccessControlList"));
  securityLayout->addWidget(acl_, 1);
  tabs_->addTab(securityPage, QStringLiteral("Security"));

  auto* attributesPage = new QWidget(tabs_);
  auto* attributesLayout = new QVBoxLayout(attributesPage);
  xattr_note_->setTextFormat(Qt::PlainText);
  attributesLayout->addWidget(xattr_note_);
  KRL_SetupList(xattrs_);
  xattrs_->setColumnCount(2);
  xattrs_->setHeaderLabels({QStringLiteral("Name"), QStringLiteral("Value")});
  xattrs_->setColumnWidth(0, 180);
  attributesLayout->addWidget(xattrs_, 1);
  tabs_->addTab(attributesPage, QStringLiteral("Extended Attributes"));

  auto* separator = new QFrame(this);
  separator->setFrameStyle(QFrame::HLine | QFrame::Sunken);
  separator->setFixedHeight(10);
  layout->addWidget(separator);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  auto* close = new DRX_ToolButton(this, "Close", 60, ":/images/close_16px.png");
  connect(close, &QToolButton::clicked, this, &QDialog::accept);
  buttons->addWidget(close);
  layout->addLayout(buttons);
  close->setFocus();
  setMinimumSize(480, 440);
  resize(520, 460);
}

DRX_FilePropDlg::~DRX_FilePropDlg() = default;

int DRX_FilePropDlg::Init(const char* path, int /*mode*/) {
  tagDRX_FILE_PROPERTIES props;
  u32 error = 0;
  const std::string name = path != nullptr ? path : "";
  // The properties are read in a single call before any row is made. On failure the reason goes to
  // the report and into an error box, and 0 is returned with the pages still empty, so the caller
  // can tell that there is nothing to show. A null path is treated as an empty one.
  if (!DRX_GetFileProperties(name.c_str(), &props, &error)) {
    char reason[260] = "";
    DRX_GetErrorDescr(error, reason, sizeof reason);
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_FilePropDlg::Init: Cannot read file properties - %s (%s)", name.c_str(), reason);
    KRL_ErrorBox(this, QStringLiteral("Cannot read the properties of %1 - %2")
                           .arg(QString::fromUtf8(name.c_str()), QString::fromUtf8(reason)));
    return 0;
  }
  Fill(name, props);
  return 1;
}

void DRX_FilePropDlg::AddRow(QFormLayout* form, const char* caption, const std::string& value) {
  auto* edit = new QLineEdit(QString::fromUtf8(value.c_str()), this);
  edit->setReadOnly(true);
  edit->setFixedHeight(KRL_CONTROL_HEIGHT);
  // Setting a text leaves the cursor at its end, which would scroll a long path out of view;
  // position 0 shows its beginning.
  edit->setCursorPosition(0);
  // The caption, colon included, becomes the object name that GetValue searches for. Captions must
  // therefore be unique across both pages, and changing one changes the key for callers of
  // GetValue.
  edit->setObjectName(QString::fromUtf8(caption));
  form->addRow(QString::fromUtf8(caption), edit);
}

// Turns the properties that Init has read into rows and texts. Size, times, permissions and lists
// come from that one read; only the icon and the names of owner and group are looked up here.
void DRX_FilePropDlg::Fill(const std::string& path, const tagDRX_FILE_PROPERTIES& props) {
  using namespace drx_fileprops;
  const tagDRX_FILE_INFO& info = props.info;
  setWindowTitle(QString::fromUtf8((Leaf(path) + " Properties").c_str()));

  QPixmap icon;
  // Directories are left out, and when no icon can be made the row is simply omitted.
  if (!info.isDirectory && DRX_PixmapFactory::CreateFileTypeIconSmall(path.c_str(), &icon)) {
    auto* label = new QLabel(this);
    label->setPixmap(icon);
    general_->addRow(label);
  }
  AddRow(general_, "Name:", Leaf(path));
  AddRow(general_, "Location:", Parent(path));
  const TypeName* type = FindType(info.mode);
  AddRow(general_, "Type:", type != nullptr ? type->name : "Unknown");
  if (info.isLink) AddRow(general_, "Link Target:", info.linkTarget);
  AddRow(general_, "Size:", KRL_FormatFileSize(info.size));
  AddRow(general_, "Size on Disk:", KRL_FormatFileSize(info.sizeOnDisk));
  // The row is present in either case: the creation time is used only when the read flagged it as
  // known, and "NA" stands in otherwise.
  AddRow(general_, "Created:", info.hasBirthTime ? KRL_FormatFileTime(info.creationTime) : "NA");
  AddRow(general_, "Modified:", KRL_FormatFileTime(info.modificationTime));
  AddRow(general_, "Accessed:", KRL_FormatFileTime(info.accessTime));
  AddRow(general_, "Changed:", KRL_FormatFileTime(info.changeTime));
  AddRow(general_, "Hard Links:", std::to_string(info.hardLinks));
  AddRow(general_, "Inode:", std::to_string(info.inode));

  // The number follows the name, so the id stays visible whatever the name lookup returns.
  AddRow(security_, "Owner:", KRL_GetUserNameOf(info.uid) + " (" + std::to_string(info.uid) + ")");
  AddRow(security_, "Group:", KRL_GetGroupNameOf(info.gid) + " (" + std::to_string(info.gid) + ")");
  AddRow(security_, "Permissions:", KRL_FormatFileMode(info.mode));

  std::string acl;
  // An access list that was read is shown as text, with a note when it says no more than the
  // permission bits. A default list, if there is one, follows under its own heading. In the other
  // states one sentence explains why there is no list.
  if (props.aclState == DRX_PROPS_READ) {
    acl = props.accessAcl;
    if (!props.aclExtended) acl += "(the permission bits only)\n";
    if (!props.defaultAcl.empty()) {
      acl += "\nDefault list of new entries:\n" + props.defaultAcl;
    }
  } else {
    acl = StateText(props.aclState, "access control list");
  }
  acl_->setPlainText(QString::fromUtf8(acl.c_str()));

  // Empties the list before the rows are added, so it holds the attributes of this read alone.
  xattrs_->clear();
  if (props.xattrState != DRX_PROPS_READ) {
    xattr_note_->setText(QString::fromUtf8(StateText(props.xattrState, "extended attributes").c_str()));
  } else {
    // Separates "read, but there are none" from "could not be read", which would otherwise look
    // the same, as the list is empty in both cases.
    xattr_note_->setText(props.xattrs.empty() ? QStringLiteral("The file has no extended attributes.")
                                              : QStringLiteral("%1 extended attributes:").arg(props.xattrs.size()));
  }
  for (const tagDRX_XATTR& x : props.xattrs) {
    auto* item = new QTreeWidgetItem(xattrs_);
    item->setText(0, QString::fromUtf8(x.name.c_str()));
    // An attribute whose value could not be read still gets its row, so its name is not lost.
    item->setText(1, x.readable ? QString::fromUtf8(KRL_FormatXattrValue(x.value).c_str())
                                : QStringLiteral("<cannot be read>"));
  }
}

// Searches all descendants of the dialog, because the forms move their edits onto the tab pages. A
// row that was not added, such as "Link Target:" for a regular file, gives a null QString.
QString DRX_FilePropDlg::GetValue(const char* caption) const {
  auto* edit = findChild<QLineEdit*>(QString::fromUtf8(caption));
  return edit != nullptr ? edit->text() : QString();
}

QString DRX_FilePropDlg::GetAclText() const { return acl_->toPlainText(); }

QString DRX_FilePropDlg::GetXattrNote() const { return xattr_note_->text(); }
