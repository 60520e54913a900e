// The built server and its accounts, on loopback: which login reads which account's password
// (on every door that carries accounts), an account bringing its blank password back, the
// server user name beside the account names, and what four operations need.

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "corvans/testing/server_client.h"
#include "corvans/testing/server_fixture.h"
#include "libbase/testing/smtp_test_util.h"
#include "libcore/command/commandlist.h"
#include "libcore/command/synccommand.h"
#include "libcore/config/syncconfiguser.h"
#include "libcore/notify/tests/notify_fixture.h"
#include "libcore/preview/syncactionlist.h"
#include "libcore/run/processmodes.h"
#include "libkrl/krl_debuglog.h"
#include "libkrl/krl_logoptions.h"
#include "libkrl/krl_users.h"

namespace server_accounts_test {

using corvans_test::kServerPassword;
using corvans_test::kServerUser;
using corvans_test::LoginClient;
using Client = std::unique_ptr<DRX_CorvantileInterface>;

// The accounts the tests start from; each logs in with PasswordOf(name).
struct Account {
  const char* name;
  // Permission mask given to AddUser. Logins are later expected to be granted exactly this value.
  u32 bits;
};
// The masks overlap only in part, so that "holds every bit of" has both answers among them: 0x60
// covers 0x20 and 0x40 but not 0x1C0, 0x1C0 covers 0x40 but not 0x20, and 0x7FF covers the whole
// table. a0 has no bits and is covered by any mask.
constexpr Account kAccounts[] = {{"a0", 0x0},   {"a20", 0x20},   {"a40", 0x40},
                                 {"a60", 0x60}, {"a1c0", 0x1C0}, {"a7ff", 0x7FF}};

// Differs from account to account, so a password handed out under the wrong name fails the
// comparison.
std::string PasswordOf(const std::string& name) { return "Pw-" + name; }

// Name -> password of the "User" children of an account list record.
using Passwords = std::map<std::string, std::string>;

// A null list gives an empty map. The result of reading "Password" is ignored on purpose: an
// account whose password was held back still gets an entry, so callers can tell a blank password
// from an account that is not listed.
Passwords PasswordsOf(DRX_ConfigObj* list) {
  Passwords passwords;
  for (DRX_Field* field = list != nullptr ? list->GetHead() : nullptr; field != nullptr; field = field->GetNext()) {
    auto* user = dynamic_cast<DRX_ConfigObj*>(field);
    std::string name, password;
    if (user == nullptr || !user->HasName("User") || !user->GetField("UserName", &name)) continue;
    user->GetField("Password", &password);
    passwords[name] = password;
  }
  return passwords;
}

// The record an operation handed out, owned.
using Record = std::unique_ptr<DRX_ConfigObj>;
// Owns `raw` before looking at `ok`, so a record left behind by a failed call is still freed. The
// failure is recorded without ending the test, and callers must cope with null. Call sites store
// `ok` in a statement of its own: written as one call, `raw` could be copied as an argument before
// the operation has set it.
Record Take(int ok, DRX_ConfigObj* raw) {
  Record record(raw);
  if (!ok || record == nullptr) ADD_FAILURE() << "the record was not handed out";
  return ok ? std::move(record) : nullptr;
}

// The account list inside a configuration record.
DRX_ConfigObj* UserListOf(DRX_ConfigObj* config) {
  // The list stays part of `config`: nobody frees it here, and edits made through the pointer are
  // sent along with the record. It must not be used once the owning Record is gone.
  DRX_ConfigObj* users = nullptr;
  return config != nullptr && config->GetField("UserList", &users) ? users : nullptr;
}

class ServerAccountsTest : public DRX_ServerProgramTest {
 protected:
  // The tests connect right after this, hence the wait for the server's own message. A failed
  // ASSERT leaves only this helper, not its caller, which is why StartWithAccounts asks
  // HasFatalFailure before it logs in.
  void StartAndWait() {
    StartServer(ConsoleArgs());
    ASSERT_TRUE(WaitForOutput(server_, "Initialization Completed\n")) << drx_test::ReadAll(server_.outPath);
  }

  // A connection logged in as `user`; null when the login was refused (*permissions: what it
  // granted).
  Client Login(const std::string& user, const std::string& password, u32* permissions = nullptr) {
    // Keeps two kinds of null apart. An exchange that breaks down adds a test failure, while a
    // refusal (status other than 1) returns null quietly. A test that expects a refused login
    // therefore cannot pass because of a dead connection.
    auto client = std::make_unique<DRX_CorvantileInterface>();
    u32 status = 0, id = 0, granted = 0;
    if (!client->Connect("127.0.0.1", port_, 10000, nullptr) ||
        !client->Login(user.c_str(), password.c_str(), &status, &id, &granted)) {
      ADD_FAILURE() << "the login exchange of " << user << " failed";
      return nullptr;
    }
    // Set for a refused login too, but left untouched when the exchange itself failed, so callers
    // start their variable at 0.
    if (permissions != nullptr) *permissions = granted;
    return status == 1 ? std::move(client) : nullptr;
  }
  Client LoginAccount(const std::string& name) {
    // The server account is not in kAccounts and has no PasswordOf password, so it takes the
    // LoginClient path.
    Client client = name == kServerUser ? LoginClient(port_) : Login(name, PasswordOf(name));
    if (client == nullptr) ADD_FAILURE() << name << " cannot log in";
    return client;
  }

  // Starts the server, whose account adds kAccounts and saves the configuration as "snap";
  // the server account's connection (null, with a failure, when a step failed).
  Client StartWithAccounts() {
    // The accounts are added before SaveConfig because the tests read them, with their passwords,
    // out of "snap" as well as out of the running configuration. After a failed step the remaining
    // ones are skipped and null comes back, which the callers assert on.
    StartAndWait();
    Client root = HasFatalFailure() ? nullptr : LoginClient(port_);
    for (const Account& account : kAccounts) {
      u32 id = 0;
      if (root != nullptr && !root->AddUser(account.name, PasswordOf(account.name).c_str(), account.bits, &id)) {
        ADD_FAILURE() << "AddUser " << account.name;
        return nullptr;
      }
    }
    if (root != nullptr && !root->SaveConfig("snap")) {
      ADD_FAILURE() << "SaveConfig snap";
      return nullptr;
    }
    return root;
  }

  // The server's debug log lines at `level` that hold `part`.
  static size_t CountLogLines(DRX_CorvantileInterface* reader, u32 level, const std::string& part) {
    // Looks through the log the server hands out at this moment, so counts add up over a test: a
    // caller that expects one line per step compares the total. The level must match exactly, and
    // a line that holds `part` twice counts once.
    DRX_DebugLog log;
    u32 session = 0;
    if (!reader->GetDebugLog(0, 0, &session, &log)) {
      ADD_FAILURE() << "GetDebugLog";
      return 0;
    }
    size_t count = 0;
    for (auto* item = log.GetMessageList().GetHead(); item != nullptr; item = item->GetNext()) {
      count += item->GetData()->level == level && item->GetData()->text.find(part) != std::string::npos;
    }
    return count;
  }
};

// ---- account passwords ----

TEST_F(ServerAccountsTest, AnAccountsPasswordReachesOnlyALoginHoldingEveryBitOfIt) {
  // Tries six callers on four doors for six accounts, 144 combinations, against one rule worked
  // out from the masks. The doors differ in how the record is fetched and nested but must give the
  // same answer.
  Client root = StartWithAccounts();
  ASSERT_NE(root, nullptr);

  // Every door that carries accounts, each giving name -> password as this caller reads it.
  const std::map<std::string, std::function<Passwords(DRX_CorvantileInterface*)>> doors = {
      {"GetUserObj",
       [](DRX_CorvantileInterface* c) {
         // A record that is refused leaves no entry, and the check for the name below then fails.
         // Callers without the account right are thus expected to get the record as well, with the
         // password blank.
         Passwords passwords;
         for (const Account& account : kAccounts) {
           DRX_ConfigObj* raw = nullptr;
           const int ok = c->GetUserObj(account.name, &raw);
           Record user = Take(ok, raw);
           if (user != nullptr) user->GetField("Password", &passwords[account.name]);
         }
         return passwords;
       }},
      {"GetUserListObj",
       [](DRX_CorvantileInterface* c) {
         DRX_ConfigObj* raw = nullptr;
         const int ok = c->GetUserListObj(&raw);
         return PasswordsOf(Take(ok, raw).get());
       }},
      {"GetUserConfig",
       [](DRX_CorvantileInterface* c) {
         DRX_ConfigObj* raw = nullptr;
         const int ok = c->GetUserConfig(&raw);
         // The temporary Record lives until the end of the full expression, so the list inside it
         // is still valid while PasswordsOf copies the strings out.
         return PasswordsOf(UserListOf(Take(ok, raw).get()));
       }},
      {"GetConfig",
       [](DRX_CorvantileInterface* c) {
         DRX_ConfigObj* raw = nullptr;
         const int ok = c->GetConfig("snap", &raw);
         return PasswordsOf(UserListOf(Take(ok, raw).get()));
       }},
  };

  // Callers: a20 cannot manage accounts at all; a40 and a60 manage accounts with few bits;
  // a1c0 holds 64 with bits others lack; a7ff and the server account hold everything.
  const std::map<std::string, u32> callers = {{"a20", 0x20},   {"a40", 0x40},   {"a60", 0x60},
                                              {"a1c0", 0x1C0}, {"a7ff", 0x7FF}, {kServerUser, 0xFFFFFFFF}};
  // Names whose password was seen in clear at least once. a7ff and the server account cover every
  // mask in the table, so the set has to end up complete before the passwords are tried as logins.
  std::set<std::string> readInClear;
  for (const auto& [caller, bits] : callers) {
    Client client = LoginAccount(caller);
    ASSERT_NE(client, nullptr);
    for (const auto& [door, read] : doors) {
      const Passwords passwords = read(client.get());
      for (const Account& account : kAccounts) {
        SCOPED_TRACE(caller + " reads " + account.name + " through " + door);
        // Clear needs the account right and no bit in the account that the caller lacks. For a60
        // reading a20, 0x20 & ~0x60 is 0: clear. For a60 reading a1c0, 0x1C0 & ~0x60 leaves 0x180:
        // blank. For a1c0 reading a60, 0x20 is left over: blank. a20 fails the first half, even
        // for its own password.
        const bool clear = (bits & KRL_PERM_USER_ACCOUNTS) != 0 && (account.bits & ~bits) == 0;
        // Has to come before at(), which throws for a name that is not in the map.
        ASSERT_TRUE(passwords.contains(account.name));
        EXPECT_EQ(passwords.at(account.name), clear ? PasswordOf(account.name) : "");
        if (!passwords.at(account.name).empty()) readInClear.insert(account.name);
      }
    }
  }
  // What was read logs in as that account, with that account's bits.
  ASSERT_EQ(readInClear.size(), std::size(kAccounts));
  for (const Account& account : kAccounts) {
    u32 granted = 0;
    EXPECT_NE(Login(account.name, PasswordOf(account.name), &granted), nullptr) << account.name;
    EXPECT_EQ(granted, account.bits) << account.name;
  }
}

// Four ways of sending accounts back with blank passwords, run one after another on the same
// server, so each round starts from what the one before left. After each, every account must still
// log in with its old password and its old mask.
TEST_F(ServerAccountsTest, AnAccountBroughtBackWithoutItsPasswordKeepsIt) {
  Client root = StartWithAccounts();
  ASSERT_NE(root, nullptr);
  Client a60 = LoginAccount("a60");  // reads a1c0 and a7ff without their passwords
  ASSERT_NE(a60, nullptr);

  const struct {
    const char* what;
    // Returns exactly 1 on success. In the rounds that read first, a failed read gives 0 and
    // nothing is sent.
    std::function<int()> send;
  } rounds[] = {
      {"the user configuration read and sent back",
       [&] {
         KRL_Config config;
         DRX_SyncConfigUser user(&config, nullptr);
         return a60->GetUserConfig(&config, &user) && a60->SetUserConfig(&user, KRL_PART_ALL);
       }},
      {"a saved configuration read and sent back",
       [&] {
         KRL_Config config;
         DRX_SyncConfigUser user(&config, nullptr);
         return a60->GetSavedConfig("snap", &config, &user) && a60->SetSavedConfig("snap", &user);
       }},
      {"an account record with an empty password",
       [&] {
         DRX_ConfigObj record("UserObj");
         record.AddField("Password", "");
         // The mask a40 already has, so the check of the granted bits after the round holds for
         // a40 like for the others.
         record.AddField("Permissions", 0x40u);
         return a60->SetUserObj("a40", &record);
       }},
      {"the account list without ids and passwords",
       [&] {
         DRX_ConfigObj* raw = nullptr;
         // Read by the server account, which gets the passwords in clear, and then stripped by
         // hand. This way the blanks cover all accounts, not just the two that a60 cannot read.
         const int ok = root->GetUserConfig(&raw);
         Record config = Take(ok, raw);
         DRX_ConfigObj* users = UserListOf(config.get());
         if (users == nullptr) return 0;
         // The loop changes fields inside each user record, not the list it is walking, so GetNext
         // stays valid.
         for (DRX_Field* field = users->GetHead(); field != nullptr; field = field->GetNext()) {
           auto* user = dynamic_cast<DRX_ConfigObj*>(field);
           if (user == nullptr) continue;
           // Without the id, the user name is what is left to tie the entry to the stored account.
           user->DeleteField("UserId");
           user->DeleteField("Password");
           // Added back empty, so the field is present with no value rather than absent.
           user->AddField("Password", "");
         }
         return root->SetUserConfig(config.get(), KRL_PART_USERS);
       }},
  };
  for (const auto& round : rounds) {
    SCOPED_TRACE(round.what);
    ASSERT_EQ(round.send(), 1);
    for (const Account& account : kAccounts) {
      u32 granted = 0;
      EXPECT_NE(Login(account.name, PasswordOf(account.name), &granted), nullptr) << account.name;
      EXPECT_EQ(granted, account.bits) << account.name;
    }
  }
  // The second round overwrote "snap" with what a60 could read, blanks for a1c0 and a7ff included.
  // The server account reads it back here to show that the stored passwords survived. "missing"
  // tells a lost account from a blank password.
  DRX_ConfigObj* raw = nullptr;
  const int ok = root->GetConfig("snap", &raw);
  const Passwords saved = PasswordsOf(UserListOf(Take(ok, raw).get()));
  for (const Account& account : kAccounts) {
    EXPECT_EQ(saved.count(account.name) ? saved.at(account.name) : "missing", PasswordOf(account.name));
  }
}

// ---- the server user name beside the accounts ----

TEST_F(ServerAccountsTest, NoAccountTakesTheServerUserName) {
  Client root = StartWithAccounts();
  ASSERT_NE(root, nullptr);
  // The whole account list of a configuration record with one account renamed.
  const auto renamed = [](DRX_ConfigObj* config, const std::string& from, const std::string& to) {
    // Edits the record in place. The old field is deleted before the new one is added so that the
    // account does not carry two names; the other accounts stay as read. Without a match nothing
    // changes.
    DRX_ConfigObj* users = UserListOf(config);
    for (DRX_Field* field = users != nullptr ? users->GetHead() : nullptr; field != nullptr; field = field->GetNext()) {
      auto* user = dynamic_cast<DRX_ConfigObj*>(field);
      std::string name;
      if (user == nullptr || !user->GetField("UserName", &name) || name != from) continue;
      user->DeleteField("UserName");
      user->AddField("UserName", to);
    }
  };
  const struct {
    const char* what;
    std::function<int(DRX_CorvantileInterface*)> send;
  } cases[] = {
      {"AddUser",
       [](DRX_CorvantileInterface* c) {
         u32 id = 0;
         return c->AddUser(kServerUser, "Other-pw1", 0x1, &id);
       }},
      {"SetUserObj renaming an account",
       [](DRX_CorvantileInterface* c) {
         DRX_ConfigObj record("UserObj");
         record.AddField("UserName", kServerUser);
         return c->SetUserObj("a40", &record);
       }},
      {"SetServerUserName to an account's name", [](DRX_CorvantileInterface* c) { return c->SetServerUserName("a40"); }},
      {"SetUserConfig with an account renamed",
       [&](DRX_CorvantileInterface* c) {
         DRX_ConfigObj* raw = nullptr;
         const int ok = c->GetUserConfig(&raw);
         Record config = Take(ok, raw);
         renamed(config.get(), "a40", kServerUser);
         // A record that could not be read also gives 0, the value expected of a refusal, but Take
         // has by then recorded a failure, so the case cannot pass that way.
         return config != nullptr && c->SetUserConfig(config.get(), KRL_PART_ALL);
       }},
      {"SetConfig with an account renamed",
       [&](DRX_CorvantileInterface* c) {
         DRX_ConfigObj* raw = nullptr;
         const int ok = c->GetConfig("snap", &raw);
         Record config = Take(ok, raw);
         renamed(config.get(), "a40", kServerUser);
         return config != nullptr && c->SetConfig("snap", config.get());
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Taken afresh for each case. Equal counts, the server login with its full mask and a40's own
    // login together show that nothing of the refused change was applied in part.
    DRX_KrlUserList before;
    ASSERT_TRUE(root->GetUserList(&before));
    EXPECT_EQ(c.send(root.get()), 0);
    DRX_KrlUserList after;
    ASSERT_TRUE(root->GetUserList(&after));
    EXPECT_EQ(after.Count(), before.Count());
    EXPECT_FALSE(after.IsUserExists(kServerUser));
    u32 granted = 0;
    EXPECT_NE(Login(kServerUser, kServerPassword, &granted), nullptr);
    EXPECT_EQ(granted, 0xFFFFFFFFu);
    EXPECT_NE(Login("a40", PasswordOf("a40")), nullptr);
  }
  // The log keeps the lines of all five cases, so a total equal to the number of cases ties the
  // refusals to the name clash rather than to some other cause.
  EXPECT_EQ(CountLogLines(root.get(), DRX_LEVEL_ERROR, "would be both the server user name and an account's name"),
            std::size(cases));
  DRX_ConfigObj* raw = nullptr;
  const int ok = root->GetConfig("snap", &raw);
  EXPECT_FALSE(PasswordsOf(UserListOf(Take(ok, raw).get())).contains(kServerUser));
  // The server is stopped before the saved configuration is changed underneath it; the next start
  // loads the change.
  EXPECT_EQ(Stop(SIGTERM).exitCode, 0);

  // Stored so already (by an older version): one warning at the start; the server account
  // wins the name, the account's own password opens nothing, and other changes go on.
  ASSERT_TRUE(corvans_test::ChangeSavedConfig([](DRX_SyncConfigUser* user) {
    // Added straight to the configuration object, which accepts the name that the running server
    // refused above. The ASSERT leaves only this lambda.
    ASSERT_TRUE(user->GetUserList()->AddUser(kServerUser, "Shadow-pw1", 0x40));
  }));
  StartAndWait();
  u32 granted = 0;
  Client server = Login(kServerUser, kServerPassword, &granted);
  ASSERT_NE(server, nullptr);
  EXPECT_EQ(granted, 0xFFFFFFFFu);
  // Login reports a broken exchange as a failure, so null here means the server answered and
  // refused.
  EXPECT_EQ(Login(kServerUser, "Shadow-pw1"), nullptr);
  EXPECT_EQ(CountLogLines(server.get(), DRX_LEVEL_WARNING, "has the server user name"), 1u);
  u32 id = 0;
  EXPECT_TRUE(server->AddUser("later", "Later-pw1", 0x1, &id));
  // Frees the old name. From here on kServerUser belongs to the stored account, which the last
  // line relies on, so the order of these steps matters.
  EXPECT_TRUE(server->SetServerUserName("admin"));
  EXPECT_NE(Login("admin", kServerPassword), nullptr);
  EXPECT_NE(Login(kServerUser, "Shadow-pw1"), nullptr) << "renamed away, the account logs in as itself";
}

// ---- what four operations need ----

TEST_F(ServerAccountsTest, FourOperationsNeedTheRightsOfWhatTheyChange) {
  // Has to be up first: its settings go into the saved configuration that the server reads when it
  // starts.
  drx_test::SmtpTestServer mail;
  ASSERT_TRUE(mail.Ready()) << mail.Log();
  ASSERT_TRUE(corvans_test::ChangeSavedConfig([&](DRX_SyncConfigUser* user) {
    DRX_UseTestMailServer(user, mail);
    // This address and the subject below are what the "as configured" case repeats; the refused
    // "reader" cases each depart from one of the two.
    user->SetStatusReportsAddress("own@example.com");
    user->GetStatusReportsOptions()->SetSubject("Own subject");
  }));
  StartAndWait();
  Client root = LoginClient(port_);
  ASSERT_NE(root, nullptr);
  // editor and runner each serve twice, as the caller that is allowed one operation and as the one
  // refused another. This shows that a specific bit is needed and not merely some bit.
  for (const auto& [name, bits] : std::map<std::string, u32>{
           {"none", 0x0}, {"reader", 0x1}, {"admin", 0x21}, {"config", 0x20}, {"editor", 0x100}, {"runner", 0x400}}) {
    u32 id = 0;
    ASSERT_TRUE(root->AddUser(name.c_str(), PasswordOf(name).c_str(), bits, &id));
  }
  std::string failure;
  const std::string src = root_.Scratch("src"), dst = root_.Scratch("dst");
  corvans_test::MakeTree(src, 1);
  // Added before "alpha" so that the list starts out of alphabetical order and a sort shows.
  const u32 zeta = corvans_test::AddPairCommand(root.get(), "zeta", src, dst, &failure);
  ASSERT_NE(zeta, DRX_INVALID_ID) << failure;
  ASSERT_NE(corvans_test::AddPairCommand(root.get(), "alpha", src, dst, &failure), DRX_INVALID_ID) << failure;
  ASSERT_EQ(root->StartCommand(zeta, DRX_PROCESS_PREVIEW_SCAN, 1), 1);
  tagDRX_SYNC_COMMAND_STATUS status{};
  // The run has to end before its actions are read; the value compared against is the one that
  // stands for no result.
  ASSERT_NE(corvans_test::WaitRunEnd(root.get(), zeta, &status), 0xFFFFFFFFu);

  const auto commandOrder = [&] {
    DRX_ConfigObj* raw = nullptr;
    const int ok = root->GetCommandList(&raw);
    Record record = Take(ok, raw);
    DRX_SyncCommandList list(nullptr);
    std::string order;
    // A list that cannot be read gives an empty string, which matches neither expected order, so
    // it does not pass for an unchanged or a sorted list.
    if (record == nullptr || !list.Deserialize(record.get())) return order;
    for (auto* item = list.GetHead(); item != nullptr; item = item->GetNext()) order += item->GetData()->GetName() + std::string(" ");
    return order;
  };
  // The actions of the preview list that a preview sync would carry out.
  const auto selectedActions = [&] {
    DRX_SyncActionList actions;
    DRX_ConfigObj selection("Actions");
    // 99 stands for a failed read. Being other than 0, it cannot pass for a selection that was
    // cleared.
    if (!root->GetActions(zeta, 0, 100, &actions) || !actions.GetSelection(&selection)) return 99u;
    u32 selected = 0;
    for (DRX_Field* field = selection.GetHead(); field != nullptr; field = field->GetNext()) {
      // The value is taken with its length and compared as text: anything but "0" counts as
      // selected, and a field without a value does not count.
      selected += field->GetValue() != nullptr && std::string(field->GetValue(), field->GetValueLength()) != "0";
    }
    return selected;
  };
  const auto deselectAll = [&](DRX_CorvantileInterface* c) {
    // The current selection is read through the server account, so the caller's rights are tested
    // by the update alone. Each action is sent back under its own field name with 0. -1 for a
    // failed preparation matches neither expected result, 1 or 0.
    DRX_SyncActionList actions;
    DRX_ConfigObj selection("Actions"), none("Actions");
    if (!root->GetActions(zeta, 0, 100, &actions) || !actions.GetSelection(&selection)) return -1;
    for (DRX_Field* field = selection.GetHead(); field != nullptr; field = field->GetNext()) {
      none.AddField(field->GetName(), 0u);
    }
    return c->UpdateActionsObj(zeta, &none);
  };
  const auto suspended = [&] { return CountLogLines(root.get(), DRX_LEVEL_INFO, " Suspended"); };
  // The mails to that address under that subject.
  const auto mailsTo = [&](const std::string& to, const std::string& subject) {
    size_t count = 0;
    for (const std::string& message : mail.Messages()) {
      drx_test::ParsedMail parsed = drx_test::ParseMail(message);
      // Subjects may arrive as encoded header words, so they are decoded before the comparison.
      count += parsed.headers["to"] == to && drx_test::DecodeHeaderWords(parsed.headers["subject"]) == subject;
    }
    return count;
  };

  const std::string unsorted = commandOrder();
  ASSERT_EQ(unsorted, "zeta alpha ");
  ASSERT_GT(selectedActions(), 0u);
  const struct {
    const char* what;
    const char* caller;  // "" for a connection that never logged in
    std::function<int(DRX_CorvantileInterface*)> call;
    bool allowed;
    std::function<bool()> changed;  // whether the call's effect shows (mail shows later)
  } cases[] = {
      {"status report without 1", "none",
       [](auto* c) { return c->SendStatusReport("own@example.com", "", DRX_REPORT_FORMAT_JSON); }, false, nullptr},
      {"status report elsewhere with 1", "reader",
       [](auto* c) { return c->SendStatusReport("other@example.com", "", 14); }, false, nullptr},
      {"status report with another subject with 1", "reader",
       [](auto* c) { return c->SendStatusReport("own@example.com", "Other", 14); }, false, nullptr},
      {"status report as configured with 1", "reader",
       [](auto* c) { return c->SendStatusReport("own@example.com", "Own subject", DRX_REPORT_FORMAT_JSON); }, true,
       nullptr},
      {"status report elsewhere with 1 and 32", "admin",
       [](auto* c) { return c->SendStatusReport("other@example.com", "Other", DRX_REPORT_FORMAT_JSON); }, true,
       nullptr},
      {"sort without 256", "runner", [](auto* c) { return c->SortCommandList(0); }, false,
       [&] { return commandOrder() != unsorted; }},
      {"sort with 256", "editor", [](auto* c) { return c->SortCommandList(0); }, true,
       [&] { return commandOrder() == "alpha zeta "; }},
      {"selection without 1024", "editor", deselectAll, false, [&] { return selectedActions() == 0; }},
      {"selection with 1024", "runner", deselectAll, true, [&] { return selectedActions() == 0; }},
      {"suspend without a login", "", [](auto* c) { return c->Suspend(); }, false, [&] { return suspended() > 0; }},
      {"suspend without 32", "runner", [](auto* c) { return c->Suspend(); }, false, [&] { return suspended() > 0; }},
      {"suspend with 32", "config", [](auto* c) { return c->Suspend(); }, true, [&] { return suspended() == 1; }},
  };
  // The order of the cases matters. Effects stay in place, so the refused sort, selection and
  // suspend come before the allowed one of the same kind; the other way round, the old effect
  // would look like the refused call's doing. Suspending comes last.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Client caller;
    if (*c.caller != '\0') {
      caller = LoginAccount(c.caller);
    } else {
      caller = std::make_unique<DRX_CorvantileInterface>();
      ASSERT_TRUE(caller->Connect("127.0.0.1", port_, 10000, nullptr));
    }
    ASSERT_NE(caller, nullptr);
    EXPECT_EQ(c.call(caller.get()), c.allowed ? 1 : 0);
    if (c.changed) {
      EXPECT_EQ(c.changed(), c.allowed);
    }
    // The connection without a login is left out because the expected text ends in a login name.
    if (!c.allowed && *c.caller != '\0') {
      // The refusal's reply names the missing permission and the login, at the dispatcher
      // and in the agent's own check (a status report elsewhere) alike.
      const std::string& reason = caller->GetRefusalReason();
      EXPECT_EQ(reason.rfind("Permission to '", 0), 0u) << reason;
      EXPECT_TRUE(reason.ends_with(std::string("' has been denied. - ") + c.caller)) << reason;
    }
  }

  // The two reports sent, each once where it was asked to go, and nothing for the refused
  // ones (which would have come first): the JSON report is a JSON body.
  const u64 until = DRX_GetTickCount64() + kWaitMs;
  while (mail.Messages().size() < 2 && DRX_GetTickCount64() < until) DRX_Event().Wait(20);
  // One copy, so that the count and the contents checked below come from the same set. If the wait
  // ran out, the count fails here.
  const std::vector<std::string> messages = mail.Messages();
  ASSERT_EQ(messages.size(), 2u) << mail.Log();
  EXPECT_EQ(mailsTo("own@example.com", "Own subject"), 1u);
  EXPECT_EQ(mailsTo("other@example.com", "Other"), 1u);
  for (const std::string& message : messages) {
    const drx_test::ParsedMail parsed = drx_test::ParseMail(message);
    ASSERT_EQ(parsed.parts.size(), 1u);
    EXPECT_EQ(parsed.parts[0].headers.at("content-type").rfind("application/json", 0), 0u)
        << parsed.parts[0].headers.at("content-type");
    // With exceptions turned off, parse marks bad input as discarded instead of throwing, so a
    // broken body shows up as a test failure with its text.
    EXPECT_FALSE(nlohmann::json::parse(parsed.parts[0].body, nullptr, false).is_discarded()) << parsed.parts[0].body;
  }
}

TEST_F(ServerAccountsTest, SetUserConfigThatSelectsNoPartIsRefused) {
  StartAndWait();
  Client root = LoginClient(port_);
  ASSERT_NE(root, nullptr);
  DRX_ConfigObj* raw = nullptr;
  const int ok = root->GetUserConfig(&raw);
  Record config = Take(ok, raw);
  ASSERT_NE(config, nullptr);
  config->DeleteField("ServerControlPort");
  // A port value changed on purpose: if the call were applied despite selecting nothing, reading
  // the configuration again would show 1.
  config->AddField("ServerControlPort", 1u);
  EXPECT_EQ(root->SetUserConfig(config.get(), 0), 0);
  EXPECT_EQ(CountLogLines(root.get(), DRX_LEVEL_ERROR, "selects no part of the configuration (Flags 0)"), 1u);
  // The first record is already owned by `config`, so `raw` can be used again without losing it.
  ASSERT_TRUE(root->GetUserConfig(&raw));
  Record now(raw);
  u32 port = 0;
  EXPECT_TRUE(now->GetField("ServerControlPort", &port));
  EXPECT_NE(port, 1u);
}

// The add right deletes a command only where nothing of it is in force: one that its own
// connection added and that no change has reached since (a refused setting is no change). Any
// other command (another connection's add, one set by its adder or by anyone else, one of the
// server's, an unknown id) is refused as the delete right is; a connection's unset adds go
// when it ends. The delete right still deletes them all.
TEST_F(ServerAccountsTest, TheAddRightTakesBackOnlyItsOwnCommandsNeverSet) {
  StartAndWait();
  Client root = LoginClient(port_);
  ASSERT_NE(root, nullptr);
  u32 id = 0;
  // Has the add and edit rights but not the delete right, so a delete by this account can succeed
  // only through the add right.
  ASSERT_TRUE(root->AddUser("adder", PasswordOf("adder").c_str(), KRL_PERM_ADD_COMMAND | KRL_PERM_EDIT_COMMANDS, &id));
  std::string failure;
  const std::string src = root_.Scratch("src"), dst = root_.Scratch("dst");
  const u32 kept = corvans_test::AddPairCommand(root.get(), "kept", src, dst, &failure);
  ASSERT_NE(kept, DRX_INVALID_ID) << failure;
  Client adder = LoginAccount("adder");
  // A second connection of the same account, to show that the right goes by connection and not by
  // account name.
  Client other = LoginAccount("adder");
  ASSERT_NE(adder, nullptr);
  ASSERT_NE(other, nullptr);
  const auto add = [&](const char* name) {
    u32 added = DRX_INVALID_ID;
    EXPECT_TRUE(adder->AddCommand(name, &added)) << name;
    return added;
  };
  // The call's own result says that the question was answered; the status holds the answer, 1 for
  // a command that exists.
  const auto exists = [&](const char* name) {
    u32 status = 0;
    EXPECT_TRUE(root->IsCommandExists(name, &status));
    return status == 1;
  };
  const std::string denied = "Permission to 'Delete Commands' has been denied. - adder";

  // A setting the server refuses leaves the add unset: its adder takes it back.
  const u32 refused = add("refused");
  DRX_SyncCommand relative(nullptr);
  ASSERT_TRUE(adder->GetCommand(refused, &relative));
  // The target is not an absolute path, which makes the server refuse the SetCommand that follows.
  ASSERT_TRUE(relative.AddSyncPair(src.c_str(), "relative", 0, nullptr));
  EXPECT_FALSE(adder->SetCommand(refused, &relative));
  EXPECT_TRUE(adder->DeleteCommand(refused)) << adder->GetRefusalReason();
  EXPECT_FALSE(exists("refused"));

  const u32 unset = add("unset");
  const u32 setByAdder = add("set by adder");
  const u32 setByRoot = add("set by root");
  DRX_SyncCommand command(nullptr);
  ASSERT_TRUE(adder->GetCommand(setByAdder, &command));
  ASSERT_TRUE(command.AddSyncPair(src.c_str(), dst.c_str(), 0, nullptr));
  ASSERT_TRUE(adder->SetCommand(setByAdder, &command));
  // A change by another login counts too. The command is looked up under its new name from here
  // on.
  ASSERT_TRUE(root->RenameCommand(setByRoot, "renamed by root"));
  const struct {
    const char* what;
    DRX_CorvantileInterface* client;
    u32 id;
  } kRefused[] = {
      {"another connection's add", other.get(), unset}, {"an add its adder set", adder.get(), setByAdder},
      {"an add another login changed", adder.get(), setByRoot}, {"the server's command", adder.get(), kept},
      {"an unknown id", adder.get(), 9999},
  };
  for (const auto& c : kRefused) {
    EXPECT_FALSE(c.client->DeleteCommand(c.id)) << c.what;
    // The same text for all five, so an unknown id is answered just like a command that exists.
    EXPECT_EQ(c.client->GetRefusalReason(), denied) << c.what;
  }
  EXPECT_TRUE(exists("unset") && exists("set by adder") && exists("renamed by root") && exists("kept"));

  // The adder's connection ends: its unset add goes with it, nothing else does.
  adder.reset();
  // The server notices the closed connection in its own time, hence the wait. `adder` is null now,
  // so the `add` helper must not be called any more.
  EXPECT_TRUE(WaitUntil([&] { return !exists("unset"); })) << "the unset add outlived its connection";
  EXPECT_TRUE(exists("set by adder") && exists("renamed by root") && exists("kept"));
  // The server account deletes a command that was set, which the add right could not do above.
  EXPECT_TRUE(root->DeleteCommand(setByAdder));
}

}  // namespace server_accounts_test
