// The action properties dialog: two sides built from one description each, the size rules of
// the action kinds as one table, and the viewers reached through the platform's dialogs and
// the shell-open helper.
#include "libpanes/drx_syncpropdlg.h"

#include <QFont>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QToolButton>
#include <QVBoxLayout>

#include "libbase/drx_fileinfo.h"
#include "libbase/drx_list.h"
#include "libbase/drx_path.h"
#include "libbase/drx_sync.h"
#include "libbase/drx_text.h"
#include "libcore/preview/syncactionlist.h"
#include "libkrlui/drx_filecomparedlg.h"
#include "libkrlui/drx_fileprops.h"
#include "libkrlui/krl_shellopen.h"
#include "libkrlui/krl_uiservices.h"
#include "libkrlui/krl_widgets.h"

namespace syncprop_dlg {

// How a side's size is shown.
enum SizeShow {
  kEmpty,             // nothing
  kNA,                // "NA"
  kPlain,             // the size
  kCompareElsePlain,  // marked against the other side when the target exists, else plain
  kCompareElseNA,     // marked against the other side when the target exists, else "NA"
};

// FillSizes looks a row up by the action's kind and applies one display mode to each side, so a
// new kind needs only a new row.
struct SizeRule {
  i32 kind;
  SizeShow source;
  SizeShow dest;
};

// Kinds without a row (0, unknown) leave both fields empty.
constexpr SizeRule kSizeRules[] = {
    {DRX_SYNC_ACTION_COPY_TO_DST, kCompareElsePlain, kCompareElseNA},
    {DRX_SYNC_ACTION_COPY_TO_SRC, kCompareElseNA, kCompareElsePlain},
    {DRX_SYNC_ACTION_CREATE_SRC_DIR, kNA, kNA},
    {DRX_SYNC_ACTION_CREATE_DST_DIR, kNA, kNA},
    {DRX_SYNC_ACTION_DELETE_SRC_FILE, kPlain, kNA},
    {DRX_SYNC_ACTION_DELETE_DST_FILE, kNA, kPlain},
    {DRX_SYNC_ACTION_DELETE_SRC_DIR, kNA, kNA},
    {DRX_SYNC_ACTION_DELETE_DST_DIR, kNA, kNA},
    {DRX_SYNC_ACTION_UPDATE_DST_ATTR, kPlain, kPlain},
};

struct MenuEntry {
  const char* text;
  const char* icon;
  // The triggered signal cannot tell which side is meant, so each side has its own slots, and
  // these pass the side's index on.
  void (DRX_SyncPropDlg::*slot)();
};

// The entries of the Source and the Destination menu, in menu order.
const MenuEntry kMenus[2][3] = {
    {{"View Source File Properties ...", ":/images/options_16px.png", &DRX_SyncPropDlg::ViewSourceProperties},
     {"Open Source Directory ...", ":/images/folder_16px.png", &DRX_SyncPropDlg::OpenSourceDir},
     {"Open Source File ...", ":/images/filter_all_16px.png", &DRX_SyncPropDlg::OpenSourceFile}},
    {{"View Destination File Properties ...", ":/images/options_16px.png", &DRX_SyncPropDlg::ViewDestProperties},
     {"Open Destination Directory ...", ":/images/folder_16px.png", &DRX_SyncPropDlg::OpenDestDir},
     {"Open Destination File ...", ":/images/filter_all_16px.png", &DRX_SyncPropDlg::OpenDestFile}},
};

QLabel* Header(QWidget* parent, const char* text) {
  auto* label = new QLabel(QString::fromUtf8(text), parent);
  QFont font = label->font();
  font.setBold(true);
  label->setFont(font);
  label->setAlignment(Qt::AlignCenter);
  label->setFixedHeight(KRL_CONTROL_HEIGHT);
  return label;
}

QLabel* Caption(QWidget* parent, const char* text) {
  auto* label = new QLabel(QString::fromUtf8(text), parent);
  label->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  label->setFixedHeight(KRL_CONTROL_HEIGHT);
  return label;
}

// Read-only rather than disabled, so the text can still be selected and copied. The object name,
// SourceDate for example, lets findChild locate the field.
QLineEdit* Value(QWidget* parent, const char* name) {
  auto* edit = new QLineEdit(parent);
  edit->setReadOnly(true);
  edit->setFixedHeight(KRL_CONTROL_HEIGHT);
  edit->setObjectName(QString::fromUtf8(name));
  return edit;
}

QFrame* Separator(QWidget* parent, int height) {
  auto* line = new QFrame(parent);
  line->setFrameStyle(QFrame::HLine | QFrame::Sunken);
  line->setFixedHeight(height);
  return line;
}

}  // namespace syncprop_dlg

// Copies the fields it needs out of the action and builds both paths here, so the later methods
// work from sides_ and never go back to the action or the list. The value fields stay empty until
// FillDialog runs.
DRX_SyncPropDlg::DRX_SyncPropDlg(QWidget* parent, KRL_Config* config, KRL_ConfigUser* userConfig,
                                 DRX_ConfigObj* options, DRX_SyncActionList* actions, tagDRX_SYNC_ACTION* action)
    : QDialog(parent), config_(config), user_config_(userConfig), options_(options),
      layout_(new QVBoxLayout(this)), label_(new DRX_StatusLabel(this)) {
  using namespace syncprop_dlg;
  setWindowTitle(QStringLiteral("Sync Action Properties"));
  setModal(true);
  setSizeGripEnabled(true);
  if (action != nullptr) {
    has_action_ = true;
    action_type_ = action->type;
    dst_exists_ = action->dstExists;
    // Index 0 is the source and 1 the destination throughout, so 1 - side gives the opposite side.
    sides_[0].dirId = action->srcDirId;
    sides_[0].size = action->srcSize;
    sides_[0].time = action->srcTime;
    sides_[1].dirId = action->dstDirId;
    sides_[1].size = action->dstSize;
    sides_[1].time = action->dstTime;
  }
  for (Side& side : sides_) {
    if (actions == nullptr) break;
    // A directory that is not found leaves the text empty, which FillDialog shows as "NA" and
    // OpenDir treats as nothing to open.
    if (const char* dir = actions->GetDirPath(side.dirId)) side.dir = dir;
    // Without a name there is no file path to build; the directory alone is kept and shown.
    if (action == nullptr || action->name == nullptr) continue;
    // Held while the path hash is read to build the path, and released at the end of each pass.
    DRX_MutexLock lock(*actions->GetPathLock());
    // Drops whatever a failed build left behind, so the side falls back to its directory and the
    // file commands do nothing.
    if (!DRX_BuildActionPath(actions->GetPathHash(), side.dirId, action->name, &side.path)) side.path.clear();
  }
  label_->SetStatusString(3, DRX_GetSyncActionDescription(action));
  layout_->addWidget(label_, 1);
  layout_->addWidget(Separator(this, 14), 1);

  auto* grid = new QGridLayout;
  grid->addWidget(Header(this, "Source"), 0, 0, 1, 2);
  grid->addWidget(Header(this, "Destination"), 0, 2, 1, 2);
  const char* captions[] = {"Name:", "Date:", "Size:"};
  const char* names[2][3] = {{"SourceName", "SourceDate", "SourceSize"}, {"DestName", "DestDate", "DestSize"}};
  for (int side = 0; side < 2; ++side) {
    // Pointers to the members let one loop create and store all six fields. Each side takes two
    // grid columns: for side 1 the caption goes to column 2 and the value to column 3.
    QLineEdit** edits[] = {&sides_[side].name, &sides_[side].date, &sides_[side].sizeText};
    for (int row = 0; row < 3; ++row) {
      grid->addWidget(Caption(this, captions[row]), row + 1, side * 2);
      *edits[row] = Value(this, names[side][row]);
      grid->addWidget(*edits[row], row + 1, side * 2 + 1);
    }
  }
  // Columns 1 and 3 hold the values, so a wider dialog gives its extra width to them and not to
  // the captions.
  grid->setColumnStretch(1, 1);
  grid->setColumnStretch(3, 1);
  layout_->addLayout(grid, 0);
  layout_->addWidget(Separator(this, 10), 1);

  auto* buttons = new QHBoxLayout;
  buttons->addWidget(BuildSideMenu(0, "Source", 70));
  buttons->addWidget(BuildSideMenu(1, "Destination", 90));
  buttons->addStretch(1);
  compare_ = new DRX_ToolButton(this, "Compare Files ... ", 60, ":/images/select_16px.png");
  connect(compare_, &QToolButton::clicked, this, &DRX_SyncPropDlg::CompareFiles);
  // Comparing takes a file on both sides, so only a copy whose target already exists qualifies; a
  // delete or a directory action does not.
  compare_->setEnabled(has_action_ && dst_exists_ != 0 &&
                       (action_type_ == DRX_SYNC_ACTION_COPY_TO_DST || action_type_ == DRX_SYNC_ACTION_COPY_TO_SRC));
  buttons->addWidget(compare_);
  buttons->addStretch(1);
  auto* close = new DRX_ToolButton(this, "Close", 60);
  connect(close, &QToolButton::clicked, this, &QDialog::accept);
  buttons->addWidget(close);
  layout_->addLayout(buttons, 0);

  // Comes after the layout is filled, because the size hint depends on the widgets in it.
  setMinimumSize(QSize(520, 260).expandedTo(minimumSizeHint()));
  resize(minimumSize());
  close->setFocus();
}

DRX_SyncPropDlg::~DRX_SyncPropDlg() = default;

QToolButton* DRX_SyncPropDlg::BuildSideMenu(int side, const char* text, int minWidth) {
  auto* button = new DRX_ToolButton(this, text, minWidth, ":/images/arrow_down_16px.png");
  // A click opens the menu at once, so the button needs no clicked connection of its own.
  button->setPopupMode(QToolButton::InstantPopup);
  // A child of the button, since setMenu does not take ownership; it is deleted along with the
  // button.
  auto* menu = new QMenu(button);
  for (const syncprop_dlg::MenuEntry& entry : syncprop_dlg::kMenus[side]) {
    QAction* action = menu->addAction(QIcon(QString::fromUtf8(entry.icon)), QString::fromUtf8(entry.text));
    connect(action, &QAction::triggered, this, entry.slot);
  }
  button->setMenu(menu);
  sides_[side].menu = button;
  return button;
}

// Gives the path used to reach the file, while FillDialog shows the joined path as built. It is
// empty when no path was built, and the callers then do nothing.
std::string DRX_SyncPropDlg::FilePath(int side) const {
  const std::string& joined = sides_[side].path;
  // A path too long to normalise is kept as it is: the system then refuses it as missing.
  std::string normalised;
  return !joined.empty() && DRX_NormalizePath(joined, &normalised, 0) ? normalised : joined;
}

std::string DRX_SyncPropDlg::DateText(int side) const {
  const u64 mine = sides_[side].time;
  const u64 other = sides_[1 - side].time;
  std::string text = KRL_FormatFileTime(mine);
  // A zero time takes no part in the comparison. With times 200 and 100 the first side reads
  // "(Newer)" and the second "(Older)"; equal times, or a zero on either side, add no mark.
  if (mine != 0 && other != 0 && mine != other) text += mine > other ? " (Newer)" : " (Older)";
  return text;
}

int DRX_SyncPropDlg::BuildFileSizeString(u64 size, u64 otherSize, int compare, std::string* out) {
  if (out == nullptr) return 0;
  *out = DRX_FormatSize(size);
  // Sizes 300 and 200 give "(Larger)", the reverse "(Smaller)", and equal sizes no mark. With
  // compare 0 the other size is ignored, which is why a plain size can pass 0 for it.
  if (compare && size != otherSize) *out += size > otherSize ? " (Larger)" : " (Smaller)";
  return 1;
}

void DRX_SyncPropDlg::FillSizes() {
  using namespace syncprop_dlg;
  if (!has_action_) return;
  const SizeRule* rule = nullptr;
  for (const SizeRule& r : kSizeRules) {
    if (r.kind == action_type_) rule = &r;
  }
  if (rule == nullptr) return;
  const bool exists = dst_exists_ != 0;
  // Take a copy to the destination with sizes 300 and 200. If the target exists, the source is
  // marked larger and the destination smaller; if not, the source shows its plain size and the
  // destination "NA".
  const SizeShow shows[2] = {rule->source, rule->dest};
  for (int side = 0; side < 2; ++side) {
    std::string text;
    switch (shows[side]) {
      case kEmpty: break;
      case kNA: text = "NA"; break;
      case kPlain: BuildFileSizeString(sides_[side].size, 0, 0, &text); break;
      // The existence flag is passed as the compare switch, so without a target this gives the
      // same text as kPlain.
      case kCompareElsePlain: BuildFileSizeString(sides_[side].size, sides_[1 - side].size, exists, &text); break;
      case kCompareElseNA:
        if (exists) {
          BuildFileSizeString(sides_[side].size, sides_[1 - side].size, 1, &text);
        } else {
          text = "NA";
        }
        break;
    }
    sides_[side].sizeText->setText(QString::fromUtf8(text.c_str()));
  }
}

int DRX_SyncPropDlg::FillDialog() {
  for (int side = 0; side < 2; ++side) {
    Side& s = sides_[side];
    // The missing directory is tested first, so it gives "NA" whatever the path holds; after that
    // an empty path falls back to the directory.
    const std::string shown = s.dir.empty() ? "NA" : s.path.empty() ? s.dir : s.path;
    s.name->setText(QString::fromUtf8(shown.c_str()));
    // setText leaves the cursor at the end, which would scroll a long path to its tail; this shows
    // its beginning.
    s.name->setCursorPosition(0);
    s.date->setText(QString::fromUtf8(DateText(side).c_str()));
  }
  FillSizes();
  return 1;
}

void DRX_SyncPropDlg::ViewProperties(int side) {
  const std::string path = FilePath(side);
  if (path.empty()) return;
  // Any entry counts, a link too: the properties show a link as a link.
  tagDRX_FILE_INFO info;
  if (!DRX_GetFileInfo(path.c_str(), 0, &info, nullptr)) {
    KRL_MessageBox(this, QStringLiteral("File does not exist."));
    return;
  }
  DRX_FilePropDlg dialog(this, config_, user_config_, options_);
  // The dialog is run only if Init accepts the path, so no empty properties window appears.
  if (dialog.Init(path.c_str(), 0)) KRL_GetUiServices()->RunDialog(&dialog);
}

void DRX_SyncPropDlg::OpenFile(int side) {
  const std::string path = FilePath(side);
  if (path.empty()) return;
  // Tested at the moment of the click, since the file may have gone after the action was listed.
  if (!DRX_IsFileExists(path.c_str())) {
    KRL_MessageBox(this, QStringLiteral("File does not exist."));
    return;
  }
  u32 error = 0;
  DRX_ShellExecuteEx(path.c_str(), nullptr, sides_[side].dir.c_str(), 1, &error, this);
}

// Works from the directory and not from the file path, so it also serves an action without a name
// or one whose file does not exist yet.
void DRX_SyncPropDlg::OpenDir(int side) {
  const std::string& dir = sides_[side].dir;
  if (dir.empty()) return;
  if (!DRX_IsPathExists(dir.c_str())) {
    KRL_MessageBox(this, QStringLiteral("Directory does not exist."));
    return;
  }
  u32 error = 0;
  DRX_ShellExecute(dir.c_str(), nullptr, &error, this);
}

// The menu slots only fix the side, 0 for the source and 1 for the destination; the work is in the
// shared methods above.
void DRX_SyncPropDlg::ViewSourceProperties() { ViewProperties(0); }
void DRX_SyncPropDlg::OpenSourceFile() { OpenFile(0); }
void DRX_SyncPropDlg::OpenSourceDir() { OpenDir(0); }
void DRX_SyncPropDlg::ViewDestProperties() { ViewProperties(1); }
void DRX_SyncPropDlg::OpenDestFile() { OpenFile(1); }
void DRX_SyncPropDlg::OpenDestDir() { OpenDir(1); }

// Relies on the constructor enabling the button only for a copy with an existing target; it does
// not test that again. The source goes in first and the destination second.
void DRX_SyncPropDlg::CompareFiles() {
  DRX_List<unsigned long> files;
  files.AddItemToTail(0, sides_[0].path.c_str());
  files.AddItemToTail(0, sides_[1].path.c_str());
  DRX_FileCompareDlg dialog(this);
  if (dialog.CompareFiles(&files)) KRL_GetUiServices()->RunDialog(&dialog);
}
