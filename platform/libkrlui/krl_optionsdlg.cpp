// The options dialog: its page table and the dialog that builds its pages from it.
#include "libkrlui/krl_optionsdlg.h"

#include <QHBoxLayout>
#include <QIcon>
#include <QListWidget>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <iterator>

#include "libkrl/krl_config.h"
#include "libkrl/krl_configuser.h"
#include "libkrl/krl_options_table.h"
#include "libkrlui/krl_accountspage.h"
#include "libkrlui/krl_dialogbuttons.h"
#include "libkrlui/krl_optionspages.h"
#include "libkrlui/krl_shortcutspage.h"

namespace krl_optionsdlg {

namespace groups = krl_options_rows;

// Each array names the option groups of one page, and each group becomes a box on it, in this
// order. The page table's spans only refer to these arrays, so they must have static storage.
constexpr const char* kGeneral[] = {groups::kEngine};
constexpr const char* kServer[] = {groups::kServer};
constexpr const char* kConnection[] = {groups::kConn};
constexpr const char* kEmail[] = {groups::kMail, groups::kNotify};
constexpr const char* kLogs[] = {groups::kLogs, groups::kDisk};
constexpr const char* kReports[] = {groups::kReports};

using Kind = KRL_OptionsPageKind;

// THE page table, in the order the dialog shows the pages. The bits 0x1, 0x2 and 0x4 are the
// pages every program's own options have; 0x8 to 0x200 a server's pages; 0x400 the accounts,
// which only a login that may manage them sees; 0x800 the console's own GUI options, which
// it brings into the server's options (and which a server's options shown by the network
// manager leave out). Bits 0x10 and 0x20 have no page.
constexpr KRL_OptionsPageDef kPages[] = {
    {0x001, "General", ":/images/options_16px.png", Kind::Options, kGeneral},
    {0x200, "Server", ":/images/system_16px.png", Kind::Options, kServer},
    {0x008, "Connection", ":/images/proxy_16px.png", Kind::Options, kConnection},
    {0x040, "E-mail", ":/images/email_16px.png", Kind::Options, kEmail},
    {0x080, "Logs", ":/images/file_text_16px.png", Kind::Options, kLogs},
    {0x100, "Reports", ":/images/file_html_16px.png", Kind::Options, kReports},
    {0x002, "Advanced", ":/images/advanced_16px.png", Kind::Advanced, {}},
    {0x800, "GUI", ":/images/layouts_16px.png", Kind::GuiOptions, {}},
    {0x004, "Keyboard Shortcuts", ":/images/keyboard_16px.png", Kind::Shortcuts, {}},
    {0x400, "User Accounts", ":/images/user_16px.png", Kind::Accounts, {}},
};

// Every page has a bit of its own, and the masks the programs pass select whole pages only.
constexpr u32 kAllPageBits = [] {
  // For the present table the bits add up to 0xFCF, which is 4047: all twelve low bits but 0x10
  // and 0x20.
  u32 bits = 0;
  for (const KRL_OptionsPageDef& page : kPages) bits |= page.bit;
  return bits;
}();
constexpr bool BitsAreDistinct() {
  for (size_t i = 0; i < std::size(kPages); ++i) {
    // Clearing the lowest set bit must leave nothing: 0x008 & 0x007 is 0 and passes, while 0x00C &
    // 0x00B is 0x008 and fails.
    if (kPages[i].bit == 0 || (kPages[i].bit & (kPages[i].bit - 1)) != 0) return false;
    for (size_t j = i + 1; j < std::size(kPages); ++j) {
      if (kPages[i].bit == kPages[j].bit) return false;
    }
  }
  return true;
}
static_assert(BitsAreDistinct(), "each page has one bit of its own");
// Adding a page with a new bit stops the build here until the console's mask in the header
// includes it.
static_assert(kAllPageBits == KRL_OPTIONS_CONSOLE_ACCOUNTS, "the console's full mask shows every page");
// 4047 ^ 3023 and 1999 ^ 975 are both 1024, the accounts bit 0x400.
static_assert((KRL_OPTIONS_CONSOLE_ACCOUNTS ^ KRL_OPTIONS_CONSOLE) == 0x400 &&
                  (KRL_OPTIONS_SERVER_ACCOUNTS ^ KRL_OPTIONS_SERVER) == 0x400,
              "the masks with and without accounts differ by the accounts page");

// Creates the widget for one table row, without values; FillDialog brings those. The page belongs
// to the parent it is given.
KRL_OptionsPage* MakePage(QWidget* parent, const KRL_OptionsPageDef& def, u32 pageMask, u32 clientUserId) {
  switch (def.kind) {
    case Kind::Options: return new KRL_OptionGroupsPage(parent, def.groups);
    case Kind::Advanced: {
      // With a GUI page of their own the GUI options are not shown twice.
      bool guiPage = false;
      // Looks for the GUI page in the whole table, not just in the rows before this one, because
      // that page may come later. The mask 4047 contains 0x800, so the advanced page leaves the
      // GUI options out; the mask 7 does not, so it lists them itself.
      for (const KRL_OptionsPageDef& page : kPages) {
        if (page.kind == Kind::GuiOptions && (pageMask & page.bit) != 0) guiPage = true;
      }
      return new KRL_AdvancedOptionsPage(parent, false, guiPage);
    }
    case Kind::GuiOptions: return new KRL_AdvancedOptionsPage(parent, true, false);
    case Kind::Shortcuts: return new KRL_ShortcutsPage(parent);
    case Kind::Accounts: return new KRL_UserAccountsPage(parent, clientUserId);
  }
  // Reached only by a kind without a case above; the dialog's constructor skips a null page.
  return nullptr;
}

}  // namespace krl_optionsdlg

std::span<const KRL_OptionsPageDef> KRL_GetOptionsPages() { return krl_optionsdlg::kPages; }

// The pointers refer to the static table and stay valid for the whole run. The order is the
// table's, not that of the bits: the mask 7 gives General, Advanced, Keyboard Shortcuts.
std::vector<const KRL_OptionsPageDef*> KRL_GetOptionsPages(u32 pageMask) {
  std::vector<const KRL_OptionsPageDef*> pages;
  for (const KRL_OptionsPageDef& page : krl_optionsdlg::kPages) {
    if ((pageMask & page.bit) != 0) pages.push_back(&page);
  }
  return pages;
}

KRL_OptionsDlg::KRL_OptionsDlg(QWidget* parent, KRL_Config* config, KRL_ConfigUser* user, DRX_ConfigObj*,
                               u32 pageMask, u32 clientUserId)
    : QDialog(parent), user_(user) {
  // The configuration is used only for the title. Without it the user configuration names the
  // product, and without both the type is 0.
  const u32 productType = config != nullptr ? config->GetProductType() : (user != nullptr ? user->GetProductType() : 0);
  setWindowTitle(QStringLiteral("%1 Options").arg(QString::fromUtf8(KRL_GetProductName(productType))));
  auto* layout = new QVBoxLayout(this);
  auto* body = new QHBoxLayout;
  page_list_ = new QListWidget(this);
  page_list_->setIconSize(QSize(16, 16));
  stack_ = new QStackedWidget(this);
  for (const KRL_OptionsPageDef* def : KRL_GetOptionsPages(pageMask)) {
    KRL_OptionsPage* page = krl_optionsdlg::MakePage(stack_, *def, pageMask, clientUserId);
    // Skipped before anything is added: the stack, the list and pages_ must grow together, since
    // one index serves all three.
    if (page == nullptr) continue;
    stack_->addWidget(page);
    new QListWidgetItem(QIcon(QString::fromUtf8(def->icon)), QString::fromUtf8(def->title), page_list_);
    pages_.push_back(Page{def, page});
  }
  // Measured only now, when all the titles are in the list.
  page_list_->setFixedWidth(page_list_->sizeHintForColumn(0) + 32);
  body->addWidget(page_list_);
  body->addWidget(stack_, 1);
  layout->addLayout(body, 1);
  KRL_AddDialogButtons(this, layout);
  // Row number and stack index are the same, so the list alone decides which page shows.
  connect(page_list_, &QListWidget::currentRowChanged, stack_, &QStackedWidget::setCurrentIndex);
  if (!pages_.empty()) page_list_->setCurrentRow(0);
  setMinimumSize(760, 500);
}

KRL_OptionsDlg::~KRL_OptionsDlg() = default;

// Goes on after a page has failed, so one refused value does not keep the other pages from being
// filled or written.
int KRL_OptionsDlg::EveryPage(int (KRL_OptionsPage::*step)(KRL_ConfigUser*)) {
  if (user_ == nullptr) return 0;
  int ok = 1;
  for (const Page& page : pages_) {
    if (!(page.widget->*step)(user_)) ok = 0;
  }
  return ok;
}

int KRL_OptionsDlg::FillDialog() { return EveryPage(&KRL_OptionsPage::Fill); }

int KRL_OptionsDlg::UpdateConfig() { return EveryPage(&KRL_OptionsPage::Update); }

// Only checks and closes; nothing is written to the user configuration here. That is left to
// UpdateConfig, which the caller runs once the dialog has been accepted.
void KRL_OptionsDlg::accept() {
  for (int index = 0; index < GetPageCount(); ++index) {
    QWidget* refused = pages_[index].widget->Check();
    if (refused == nullptr) continue;
    // The page comes to the front first, so that the focus lands on a control the user can see.
    ShowPage(index);
    refused->setFocus(Qt::OtherFocusReason);
    return;
  }
  if (!PassesAcceptCheck()) return;
  QDialog::accept();
}

const KRL_OptionsPageDef* KRL_OptionsDlg::GetPageDef(int index) const {
  return index >= 0 && index < GetPageCount() ? pages_[index].def : nullptr;
}

KRL_OptionsPage* KRL_OptionsDlg::GetPage(int index) const {
  return index >= 0 && index < GetPageCount() ? pages_[index].widget : nullptr;
}

// Returns the first page of the kind in table order.
KRL_OptionsPage* KRL_OptionsDlg::FindPage(KRL_OptionsPageKind kind) const {
  for (const Page& page : pages_) {
    if (page.def->kind == kind) return page.widget;
  }
  return nullptr;
}

// Goes through the list, not the stack, so the highlighted title and the visible page stay
// together. An index out of range changes nothing.
void KRL_OptionsDlg::ShowPage(int index) {
  if (index >= 0 && index < GetPageCount()) page_list_->setCurrentRow(index);
}
