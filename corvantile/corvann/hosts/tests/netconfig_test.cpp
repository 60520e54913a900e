// The network manager's host list: adding, deleting and moving hosts, and the record
// "NetConfig" in the user configuration file (ids, sealed passwords, UTF-8 names).
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "corvann/hosts/drx_syncnetconfig.h"
#include "corvann/hosts/drx_syncnethost.h"
#include "corvann/hosts/drx_syncnetmanager.h"
#include "libbase/drx_configobj.h"
#include "libcore/config/syncconfiguser.h"
#include "libkrl/krl_config.h"
#include "libkrl/krl_secret.h"
#include "libkrl/testing/data_root.h"

namespace netconfig_test {

// Renders each host as name#id in list order, such as "beta#1", so that one vector comparison
// checks order, names and ids together.
std::vector<std::string> Names(const DRX_SyncNetConfig& config) {
  std::vector<std::string> names;
  for (auto* item = config.GetHostList()->GetHead(); item != nullptr; item = item->GetNext()) {
    names.push_back(item->GetData()->GetHostName() + "#" + std::to_string(item->GetData()->GetHostId()));
  }
  return names;
}

// A name of exactly 259 UTF-8 bytes, most of them two-byte characters.
std::string Utf8Name259() {
  // The first loop adds 129 two-byte characters, 258 bytes, and the second a single "a" to reach
  // 259. One more byte gives the shortest name that is refused.
  std::string name;
  while (name.size() + 2 <= 258) name += "\xC3\xA9";  // é
  while (name.size() < 259) name += "a";
  return name;
}

// One change to the starting list and what must hold after it. A change made of several calls
// joins them with &&, so its result is 1 only when every part held.
struct ListCase {
  const char* what;
  std::function<int(DRX_SyncNetConfig*)> change;
  int result;
  std::vector<std::string> order;
  // A refused or repeated host must leave the counter at 3; deleting a host does not lower it
  // either, so ids are not used again.
  u32 nextHostId;
};

}  // namespace netconfig_test

// Each case starts from alpha, beta, gamma (ids 0, 1, 2; NextHostId 3).
TEST(NetConfigList, ChangesOfTheList) {
  using namespace netconfig_test;
  // Some of the lambdas below capture this string by reference, so it has to outlive the cases.
  const std::string longName = Utf8Name259();
  const std::vector<ListCase> cases = {
      {"add", [](DRX_SyncNetConfig* c) { return c->AddHost("delta", 9121, "u", "p"); }, 1,
       {"alpha#0", "beta#1", "gamma#2", "delta#3"}, 4},
      {"same name, same case: the entry keeps its settings",
       [](DRX_SyncNetConfig* c) {
         DRX_SyncNetHost* host = nullptr;
         // The second add offers port 1 and user "other"; finding 9121 and "user-beta" afterwards
         // shows that the success it returned changed nothing.
         return c->AddHost("beta", 1, "other", "other") && c->GetHost("beta", &host) && host->GetPortNumber() == 9121 &&
                host->GetUserName() == "user-beta";
       },
       1, {"alpha#0", "beta#1", "gamma#2"}, 3},
      {"same name, other case: a new host", [](DRX_SyncNetConfig* c) { return c->AddHost("Beta", 9121, "u", "p"); }, 1,
       {"alpha#0", "beta#1", "gamma#2", "Beta#3"}, 4},
      {"no name", [](DRX_SyncNetConfig* c) { return c->AddHost("", 9121, "u", "p"); }, 0,
       {"alpha#0", "beta#1", "gamma#2"}, 3},
      {"a name of 259 UTF-8 bytes fits",
       [&](DRX_SyncNetConfig* c) { return c->AddHost(longName.c_str(), 9121, "u", "p"); }, 1,
       {"alpha#0", "beta#1", "gamma#2", longName + "#3"}, 4},
      {"a name of 260 bytes is refused",
       [&](DRX_SyncNetConfig* c) { return c->AddHost((longName + "b").c_str(), 9121, "u", "p"); }, 0,
       {"alpha#0", "beta#1", "gamma#2"}, 3},
      {"a password of 260 bytes is refused",
       [](DRX_SyncNetConfig* c) { return c->AddHost("delta", 9121, "u", std::string(260, 'p').c_str()); }, 0,
       {"alpha#0", "beta#1", "gamma#2"}, 3},
      {"delete", [](DRX_SyncNetConfig* c) { return c->DeleteHost(1); }, 1, {"alpha#0", "gamma#2"}, 3},
      {"delete an unknown id", [](DRX_SyncNetConfig* c) { return c->DeleteHost(7); }, 0,
       {"alpha#0", "beta#1", "gamma#2"}, 3},
      {"delete the last, add: a new id",
       [](DRX_SyncNetConfig* c) { return c->DeleteHost(2) && c->AddHost("gamma", 9121, "u", "p"); }, 1,
       {"alpha#0", "beta#1", "gamma#3"}, 4},
      {"move up", [](DRX_SyncNetConfig* c) { return c->MoveHostUp(2); }, 1, {"alpha#0", "gamma#2", "beta#1"}, 3},
      {"move the first up", [](DRX_SyncNetConfig* c) { return c->MoveHostUp(0); }, 1,
       {"alpha#0", "beta#1", "gamma#2"}, 3},
      {"move down", [](DRX_SyncNetConfig* c) { return c->MoveHostDown(0); }, 1, {"beta#1", "alpha#0", "gamma#2"}, 3},
      {"move the last down", [](DRX_SyncNetConfig* c) { return c->MoveHostDown(2); }, 1,
       {"alpha#0", "beta#1", "gamma#2"}, 3},
      {"move an unknown id", [](DRX_SyncNetConfig* c) { return c->MoveHostUp(9) + c->MoveHostDown(9); }, 0,
       {"alpha#0", "beta#1", "gamma#2"}, 3},
      {"rename: found by the new name only",
       [](DRX_SyncNetConfig* c) {
         // The old name must stop matching while the id stays 1, which shows that the entry was
         // renamed and not replaced.
         DRX_SyncNetHost* host = nullptr;
         return c->RenameHost(1, "bravo") && c->GetHost("bravo", &host) && host->GetHostId() == 1 &&
                !c->GetHost("beta", &host);
       },
       1, {"alpha#0", "bravo#1", "gamma#2"}, 3},
  };
  for (const ListCase& test : cases) {
    SCOPED_TRACE(test.what);
    // A fresh list for each case, so that no case depends on the ones before it.
    DRX_SyncNetConfig config;
    for (const char* name : {"alpha", "beta", "gamma"}) {
      // Each host gets a user name of its own, which the case of the repeated name checks for.
      ASSERT_EQ(config.AddHost(name, 9121, (std::string("user-") + name).c_str(), "pw"), 1);
    }
    EXPECT_EQ(test.change(&config), test.result);
    EXPECT_EQ(Names(config), test.order);
    EXPECT_EQ(config.GetNextHostId(), test.nextHostId);
  }
}

// Ids are given from 0 in the order of adding, so alpha is 0 and beta is 1.
TEST(NetConfigList, LookupByIdAndName) {
  DRX_SyncNetConfig config;
  ASSERT_TRUE(config.AddHost("alpha", 1, "u", "p"));
  ASSERT_TRUE(config.AddHost("beta", 2, "u", "p"));
  DRX_SyncNetHost* host = nullptr;
  ASSERT_TRUE(config.GetHost(1, &host));
  EXPECT_EQ(host->GetHostName(), "beta");
  ASSERT_TRUE(config.GetHost("alpha", &host));
  EXPECT_EQ(host->GetHostId(), 0u);
  // The checks at the end still read host after these two misses, so the test relies on a failed
  // lookup not setting the pointer to null.
  EXPECT_FALSE(config.GetHost(5, &host));
  EXPECT_FALSE(config.GetHost("ALPHA", &host));
  // A new host waits for the poller: disconnected, to be connected on its first poll.
  EXPECT_EQ(host->GetStatus(), DRX_NETHOST_DISCONNECTED);
  // AutoConnect 1 together with PollCount 0 makes the first UpdateStatus call Connect, since 0 is
  // a multiple of six.
  EXPECT_EQ(host->GetAutoConnect(), 1);
  EXPECT_EQ(host->GetPollCount(), 0u);
}

// Records read as they were stored: the counter, ids and missing fields.
TEST(NetConfigRecord, ReadsStoredRecords) {
  struct Case {
    const char* what;
    std::function<void(DRX_ConfigObj*)> fill;
    std::vector<std::string> order;
    u32 nextHostId;
  };
  // Writes a stored host by hand, keyed by its id. UserName and Password are left out, so the
  // cases also show that an entry loads without them.
  auto host = [](DRX_ConfigObj* list, u32 id, const char* name) {
    DRX_ConfigObj* child = list->AddConfigObj(std::to_string(id).c_str());
    child->AddField("HostId", id);
    child->AddField("HostName", name);
    child->AddField("PortNumber", static_cast<u16>(9121));
  };
  const std::vector<Case> cases = {
      {"no host list: empty, the stored counter", [](DRX_ConfigObj* r) { r->AddField("NextHostId", 7u); }, {}, 7},
      {"a counter below a stored id moves above every id",
       [&](DRX_ConfigObj* r) {
         // The counter says 1 while ids 4 and 2 are in use, so it has to end at 4 + 1 = 5. The
         // hosts keep the record's order and are not sorted by id.
         r->AddField("NextHostId", 1u);
         DRX_ConfigObj* list = r->AddConfigObj("HostList");
         host(list, 4, "alpha");
         host(list, 2, "beta");
       },
       {"alpha#4", "beta#2"}, 5},
      {"a host without HostId or port",
       [](DRX_ConfigObj* r) {
         r->AddField("NextHostId", 3u);
         // The key "x" is no number and there is no HostId, so the host keeps its initial id with
         // all bits set, 4294967295. The expected counter of 3 shows that this id does not raise
         // it; one above it would wrap to 0.
         r->AddConfigObj("HostList")->AddConfigObj("x")->AddField("HostName", "bare");
       },
       {"bare#4294967295"}, 3},
      {"an entry whose name is too long is passed over; the others load",
       [&](DRX_ConfigObj* r) {
         // 9 is already above the highest id loaded, 4, so it stays as stored.
         r->AddField("NextHostId", 9u);
         DRX_ConfigObj* list = r->AddConfigObj("HostList");
         host(list, 1, "alpha");
         // 260 bytes is one over the limit. The host's own Deserialize refuses the name, yet the
         // list's must still return 1.
         host(list, 2, std::string(260, 'n').c_str());
         host(list, 4, "gamma");
       },
       {"alpha#1", "gamma#4"}, 9},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.what);
    DRX_ConfigObj record("NetConfig");
    test.fill(&record);
    DRX_SyncNetConfig config;
    ASSERT_EQ(config.Deserialize(&record), 1);
    EXPECT_EQ(netconfig_test::Names(config), test.order);
    EXPECT_EQ(config.GetNextHostId(), test.nextHostId);
  }
  // After a counter that fell behind, a new host gets an id of its own.
  DRX_ConfigObj record("NetConfig");
  // Taken by position, here and with cases[2] below: a case put in before these would change what
  // the rest of the test reads.
  cases[1].fill(&record);
  DRX_SyncNetConfig config;
  ASSERT_TRUE(config.Deserialize(&record));
  ASSERT_TRUE(config.AddHost("gamma", 1, "u", "p"));
  DRX_SyncNetHost* added = nullptr;
  ASSERT_TRUE(config.GetHost("gamma", &added));
  // The stored counter of 1 would have given out 1 and then 2, which beta already has.
  EXPECT_EQ(added->GetHostId(), 5u);
  DRX_SyncNetHost* bare = nullptr;
  DRX_ConfigObj bareRecord("NetConfig");
  cases[2].fill(&bareRecord);
  // The list still holds the hosts of the first record at this call; only the lookup of "bare" is
  // checked after it.
  ASSERT_TRUE(config.Deserialize(&bareRecord));
  ASSERT_TRUE(config.GetHost("bare", &bare));
  EXPECT_EQ(bare->GetPortNumber(), 0);
}

// The list through the user configuration file: order, ids, UTF-8 texts and the password,
// which the file holds only sealed.
class NetConfigFile : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running, so the tests can rely on product_ being
  // set up.
  void SetUp() override {
    u32 error = 0;
    ASSERT_TRUE(product_.Init("corvan", &error)) << error;
  }

  // A user configuration of the "_network" profile, with its defaults.
  std::unique_ptr<DRX_SyncConfigUser> NewUser() {
    // The checks below are EXPECT and not ASSERT because a fatal assertion can only stand in a
    // function that returns void.
    auto user = std::make_unique<DRX_SyncConfigUser>(&product_, nullptr);
    EXPECT_TRUE(user->Init(&product_, "_network"));
    EXPECT_TRUE(user->InitDefConfig(&product_));
    return user;
  }

  // Reads the bytes unchanged. A file that cannot be opened gives an empty string and no failure
  // of its own.
  static std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  // Declared before product_, so the data root is there before the configuration is built and goes
  // only after it.
  krl_test::DataRoot root_{"netconfig"};
  KRL_Config product_;
};

// Saves a list through one user configuration and loads it through a second one read from the
// file, then reads the same record again without the machine key.
TEST_F(NetConfigFile, SavesAndLoadsWithSealedPasswords) {
  const std::string password = "p\xC3\xA4ss-Word-4711";
  const std::string user = "b\xC3\xA9la";
  // The manager is never started, so its host lock is still closed and its own AddHost would fail
  // as busy. The test therefore works on the list directly, which no other thread uses.
  DRX_SyncNetManager saved(&product_, nullptr, nullptr);
  DRX_SyncNetConfig* list = saved.GetNetConfig();
  ASSERT_TRUE(list->AddHost("alpha.example", 9121, user.c_str(), password.c_str()));
  ASSERT_TRUE(list->AddHost("b\xC3\xA9ta", 9200, "root", ""));
  ASSERT_TRUE(list->AddHost("gamma", 9300, "g", "gamma-secret"));
  // Leaves ids 0 and 1 with the counter at 3. Since the highest id left would only give 2, the 3
  // expected after loading must come from the stored counter.
  ASSERT_TRUE(list->DeleteHost(2));
  ASSERT_TRUE(list->MoveHostUp(1));

  auto first = NewUser();
  ASSERT_TRUE(saved.SaveHostList(first.get()));
  ASSERT_TRUE(saved.SaveHostList(first.get()));  // rewritten whole, not added twice
  u32 error = 0;
  ASSERT_TRUE(first->SaveConfig(&error)) << error;

  const std::string file = ReadFile(first->GetConfigFileName());
  // Has to come first: in an empty or missing file the searches for the plain passwords below
  // would find nothing and pass.
  ASSERT_NE(file.find("NetConfig"), std::string::npos);
  // The plain ASCII tail is searched for as well, so the password would be noticed even if the
  // file wrote its two-byte character in another form.
  EXPECT_EQ(file.find("ss-Word-4711"), std::string::npos);
  EXPECT_EQ(file.find(password), std::string::npos);
  EXPECT_EQ(file.find("gamma-secret"), std::string::npos);
  EXPECT_NE(file.find(KRL_SECRET_PREFIX), std::string::npos);

  auto second = NewUser();
  ASSERT_TRUE(second->LoadConfig(&product_));
  DRX_SyncNetManager loaded(&product_, nullptr, nullptr);
  ASSERT_TRUE(loaded.LoadHostList(second.get()));
  EXPECT_EQ(netconfig_test::Names(*loaded.GetNetConfig()), (std::vector<std::string>{"b\xC3\xA9ta#1", "alpha.example#0"}));
  EXPECT_EQ(loaded.GetNetConfig()->GetNextHostId(), 3u);
  DRX_SyncNetHost* host = nullptr;
  ASSERT_TRUE(loaded.GetNetConfig()->GetHost("alpha.example", &host));
  EXPECT_EQ(host->GetPassword(), password);
  EXPECT_EQ(host->GetUserName(), user);
  EXPECT_EQ(host->GetPortNumber(), 9121);
  EXPECT_EQ(host->IsPasswordUnopened(), 0);
  ASSERT_TRUE(loaded.GetNetConfig()->GetHost(1, &host));
  // An empty password must come back empty and is no failure to load.
  EXPECT_EQ(host->GetPassword(), "");

  // Without the machine key the sealed password stays sealed: empty in memory, written back
  // unchanged, so the file keeps it until the user gives it again.
  DRX_ConfigObj* record = nullptr;
  ASSERT_TRUE(second->GetCustomConfigs()->GetField("NetConfig", &record));
  DRX_ConfigObj copy(*record);
  // The key file goes first and then the keys this process holds, so that the read below finds
  // neither.
  std::remove((root_.Root() + "/secret.key").c_str());
  KRL_ForgetSecretKeys();
  DRX_SyncNetConfig keyless;
  ASSERT_TRUE(keyless.Deserialize(&copy));
  ASSERT_TRUE(keyless.GetHost("alpha.example", &host));
  EXPECT_EQ(host->GetPassword(), "");
  // Tells this empty password from one that was stored empty, for which the flag stays 0.
  EXPECT_EQ(host->IsPasswordUnopened(), 1);
  DRX_ConfigObj rewritten("NetConfig");
  ASSERT_TRUE(keyless.Serialize(&rewritten));
  std::string before, after;
  DRX_ConfigObj *a = nullptr, *b = nullptr;
  // Each step goes one level down and reuses the same pointer; && stops at the first field that is
  // missing, so a null record is not followed.
  ASSERT_TRUE(copy.GetField("HostList", &a) && a->GetField("0", &a) && a->GetField("Password", &before));
  ASSERT_TRUE(rewritten.GetField("HostList", &b) && b->GetField("0", &b) && b->GetField("Password", &after));
  // The same text shows that the sealed password was passed through and not replaced by a sealing
  // of the empty one in memory.
  EXPECT_EQ(after, before);
}
