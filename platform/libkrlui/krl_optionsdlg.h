// KRL_OptionsDlg: the options dialog of the GUI programs, generated from tables. One table
// (KRL_GetOptionsPages) maps each bit of a page mask to a page; a page of user options lists
// the options of its groups from the option table (krl_options_table.h), and the other pages
// show the advanced options, the GUI options, the keyboard shortcuts and the user accounts.
// The dialog works on its own widgets: the user configuration it was given changes only in
// UpdateConfig, and then only where the user changed a value.
#pragma once

#include <QDialog>

#include <cstddef>
#include <span>
#include <vector>

#include "libbase/drx_object.h"
#include "libbase/drx_types.h"
#include "libkrlui/krl_acceptcheck.h"

class DRX_ConfigObj;
class KRL_Config;
class KRL_ConfigUser;
class KRL_OptionsPage;
class QListWidget;
class QStackedWidget;

// What a page shows.
enum class KRL_OptionsPageKind {
  Options,     // the user options of its groups (the option table's rows, in table order)
  Advanced,    // the flags of the advanced-options record, but the GUI options when the mask has their page
  GuiOptions,  // the GUI options of KRL_GUI_OPTION_NAMES that the record holds
  Shortcuts,   // the keyboard shortcuts, each edited with a key-sequence editor
  Accounts,    // the server's user accounts
};

// One row of the page table: the mask bit that selects the page, its title and icon, its
// kind, and for a page of options the groups of the option table it lists.
struct KRL_OptionsPageDef {
  u32 bit;
  const char* title;
  const char* icon;
  KRL_OptionsPageKind kind;
  std::span<const char* const> groups;
};

// The page masks the programs pass.
inline constexpr u32 KRL_OPTIONS_CONSOLE_ACCOUNTS = 4047;  // client console, a login that may manage accounts
inline constexpr u32 KRL_OPTIONS_CONSOLE = 3023;           // client console, any other login
inline constexpr u32 KRL_OPTIONS_SERVER_ACCOUNTS = 1999;   // network manager, a server's options, accounts allowed
inline constexpr u32 KRL_OPTIONS_SERVER = 975;             // network manager, a server's options
inline constexpr u32 KRL_OPTIONS_OWN = 7;                  // network manager, its own options

// The advanced options that are the GUI programs' own settings, in the order their page shows them.
inline constexpr const char* KRL_GUI_OPTION_NAMES[] = {"Show Main Toolbar", "Save Last GUI Layout",
                                                       "Minimize To System Tray", "Start Minimized"};

// The page table, in the order the dialog shows its pages.
std::span<const KRL_OptionsPageDef> KRL_GetOptionsPages();
// The rows whose bit is in the mask, in table order (bits without a row select nothing).
std::vector<const KRL_OptionsPageDef*> KRL_GetOptionsPages(u32 pageMask);

class KRL_OptionsDlg : public QDialog, public DRX_Object, public KRL_AcceptCheck {
  Q_OBJECT
 public:
  // `user` is the user configuration the dialog shows and UpdateConfig writes (the caller
  // keeps it); `clientUserId` is the account of the login (0xFFFFFFFF: the server account),
  // which the accounts page does not let the user delete.
  KRL_OptionsDlg(QWidget* parent, KRL_Config* config, KRL_ConfigUser* user, DRX_ConfigObj* options, u32 pageMask,
                 u32 clientUserId);
  ~KRL_OptionsDlg() override;
  KRL_OptionsDlg(const KRL_OptionsDlg&) = delete;
  KRL_OptionsDlg& operator=(const KRL_OptionsDlg&) = delete;

  // Shows the user configuration's values on every page. 0 without a user configuration.
  int FillDialog();
  // Writes into the user configuration what the user changed (a value left as it was shown is
  // not written, so a value the widgets cannot show survives). 0 when a value was refused.
  int UpdateConfig();

  // OK: every page checks its inputs first (texts must fit their byte limits); the first
  // refusal shows its box and its page, and the dialog stays open. Then the caller's accept
  // check (KRL_AcceptCheck), which may keep it open too.
  void accept() override;

  // ---- for the programs' tests ----
  int GetPageCount() const { return static_cast<int>(pages_.size()); }
  const KRL_OptionsPageDef* GetPageDef(int index) const;
  KRL_OptionsPage* GetPage(int index) const;
  // The page of that kind, or null when the mask left it out.
  KRL_OptionsPage* FindPage(KRL_OptionsPageKind kind) const;
  void ShowPage(int index);
  QListWidget* GetPageList() const { return page_list_; }

 private:
  struct Page {
    const KRL_OptionsPageDef* def;
    KRL_OptionsPage* widget;
  };
  // Runs the step (Fill or Update) on every page with the user configuration; 0 when one failed.
  int EveryPage(int (KRL_OptionsPage::*step)(KRL_ConfigUser*));

  KRL_ConfigUser* const user_;
  std::vector<Page> pages_;
  QListWidget* page_list_;
  QStackedWidget* stack_;
};
