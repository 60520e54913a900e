// System start and process facts: repeated initialisation, SIGPIPE and the numeric
// locale, host and user names.

#include <gtest/gtest.h>

#include <pwd.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <clocale>
#include <cstring>
#include <string>

#include "libbase/drx_system.h"

TEST(SystemTest, InitTwiceSucceedsAndKeepsTheStartTime) {
  ASSERT_EQ(DRX_InitSystem(DRX_INIT_ALL), 1);
  const u64 started = DRX_GetProcessStartTime();
  EXPECT_GT(started, 130000000000000000ull);  // after 2012, in 100-ns units since 1601
  EXPECT_EQ(DRX_IsSystemInitialized(), 1);
  DRX_Sleep(2);
  ASSERT_EQ(DRX_InitSystem(0), 1);
  EXPECT_EQ(DRX_GetProcessStartTime(), started);

  struct sigaction action;
  ASSERT_EQ(sigaction(SIGPIPE, nullptr, &action), 0);
  EXPECT_EQ(action.sa_handler, SIG_IGN);
  EXPECT_STREQ(std::setlocale(LC_NUMERIC, nullptr), "C");

  DRX_ExitSystem();
  EXPECT_EQ(DRX_IsSystemInitialized(), 0);
  ASSERT_EQ(DRX_InitSystem(DRX_INIT_ALL), 1);
}

TEST(SystemTest, InitKeepsAHandlerThatTheProgramInstalled) {
  struct sigaction mine, before, after;
  std::memset(&mine, 0, sizeof mine);
  mine.sa_handler = [](int) {};
  ASSERT_EQ(sigaction(SIGPIPE, &mine, &before), 0);
  ASSERT_EQ(DRX_InitSystem(DRX_INIT_ALL), 1);
  ASSERT_EQ(sigaction(SIGPIPE, &before, &after), 0);  // restore
  EXPECT_EQ(after.sa_handler, mine.sa_handler);
}

TEST(SystemTest, HostAndUserNames) {
  char expected_host[256] = {};
  ASSERT_EQ(gethostname(expected_host, sizeof expected_host - 1), 0);
  char host[260];
  ASSERT_EQ(DRX_GetHostName(host, sizeof host), 1);
  EXPECT_STREQ(host, expected_host);

  char user[260];
  ASSERT_EQ(DRX_GetUserName(user, sizeof user), 1);
  const struct passwd* entry = getpwuid(geteuid());
  EXPECT_EQ(std::string(user), entry ? std::string(entry->pw_name) : std::to_string(geteuid()));

  // A buffer too small gives 0 and an empty text, never a cut name.
  const u32 tight = static_cast<u32>(std::strlen(user));
  char small[260];
  std::memset(small, 'x', sizeof small);
  EXPECT_EQ(DRX_GetUserName(small, tight), 0);
  EXPECT_STREQ(small, "");
  EXPECT_EQ(DRX_GetHostName(small, 0), 0);

  EXPECT_EQ(DRX_GetProcessId(), static_cast<u32>(getpid()));
}

TEST(SystemTest, UserDirComesFromHomeOrTheAccount) {
  const char* saved = getenv("HOME");
  const std::string old = saved != nullptr ? saved : "";
  char dir[DRX_MAX_PATH];
  setenv("HOME", "/home/someone", 1);
  EXPECT_EQ(DRX_GetUserDir(dir, sizeof dir), 1);
  EXPECT_STREQ(dir, "/home/someone");
  char small[4];
  EXPECT_EQ(DRX_GetUserDir(small, sizeof small), 0);
  EXPECT_STREQ(small, "");
  setenv("HOME", "relative/dir", 1);  // not a place to write to: the account's directory is used
  std::string fromAccount;
  if (DRX_GetUserDir(&fromAccount)) {
    EXPECT_EQ(fromAccount.front(), '/');
  }
  EXPECT_NE(fromAccount, "relative/dir");
  // No $HOME at all (a cron job, a service): the account's home in the password file.
  unsetenv("HOME");
  const passwd* account = getpwuid(geteuid());
  std::string withoutHome;
  if (account != nullptr && account->pw_dir != nullptr && account->pw_dir[0] == '/') {
    EXPECT_EQ(DRX_GetUserDir(&withoutHome), 1);
    EXPECT_EQ(withoutHome, account->pw_dir);
  } else {
    EXPECT_EQ(DRX_GetUserDir(&withoutHome), 0);
  }
  if (saved != nullptr) {
    setenv("HOME", old.c_str(), 1);
  } else {
    unsetenv("HOME");
  }
  EXPECT_EQ(DRX_GetSystemDisk(dir, sizeof dir), 1);
  EXPECT_STREQ(dir, "/");
}
