// Tests of the data root and its paths, and of the sealing of secret record fields under
// the machine key.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "libbase/drx_configobj.h"
#include "libbase/drx_errors.h"
#include "libbase/drx_filelock.h"
#include "libbase/testing/fs_test_util.h"
#include "libkrl/krl_logoptions.h"
#include "libkrl/krl_paths.h"
#include "libkrl/krl_secret.h"
#include "libbase/testing/report_capture.h"
#include "libkrl/testing/data_root.h"

namespace {

// Sets an environment variable for a scope and restores it.
class EnvVar {
 public:
  // A null value unsets the variable for the scope. The old text is copied at once, because a
  // later setenv may invalidate the pointer that getenv returned.
  EnvVar(const char* name, const char* value) : name_(name) {
    const char* old = getenv(name);
    // Kept apart from the text so that a variable that was set but empty is restored as empty and
    // not removed.
    had_ = old != nullptr;
    if (had_) old_ = old;
    if (value != nullptr) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  ~EnvVar() {
    if (had_) {
      setenv(name_.c_str(), old_.c_str(), 1);
    } else {
      unsetenv(name_.c_str());
    }
  }

 private:
  std::string name_;
  std::string old_;
  bool had_ = false;
};

// Gives the permission bits together with the setuid, setgid and sticky bits. A failed stat gives
// 0, so a missing path fails a comparison with 0700 or 0600.
mode_t ModeOf(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0;
}


// ---- data root ----

TEST(DataRoot, EnvironmentOverrideIsCreatedPrivate) {
  krl_test::DataRoot temp;
  std::string wanted = temp.Use("deep/er/root");
  std::string root;
  ASSERT_EQ(KRL_GetDataRoot(&root), 1);
  EXPECT_EQ(root, wanted);
  EXPECT_EQ(ModeOf(root), 0700u);
  // For "deep/er/root" this looks at "deep/er", a directory that the call had to make on its way
  // down.
  EXPECT_EQ(ModeOf(root + "/.."), 0700u);  // missing parents are made private too

  std::string dir;
  ASSERT_EQ(KRL_GetStateDir(&dir), 1);
  EXPECT_EQ(dir, root + "/state");
  EXPECT_EQ(ModeOf(dir), 0700u);
  ASSERT_EQ(KRL_GetReportsDir(&dir), 1);
  EXPECT_EQ(dir, root + "/reports");
  // The default configuration keeps those; every other has its own pair.
  for (const char* name : {"", "corvan"}) {
    ASSERT_EQ(KRL_GetStateDir(&dir, nullptr, name), 1);
    EXPECT_EQ(dir, root + "/state");
    ASSERT_EQ(KRL_GetReportsDir(&dir, nullptr, name), 1);
    EXPECT_EQ(dir, root + "/reports");
  }
  ASSERT_EQ(KRL_GetStateDir(&dir, nullptr, "other"), 1);
  EXPECT_EQ(dir, root + "/other_state");
  EXPECT_EQ(ModeOf(dir), 0700u);
  ASSERT_EQ(KRL_GetReportsDir(&dir, nullptr, "other"), 1);
  EXPECT_EQ(dir, root + "/other_reports");
  {
    DRX_ReportCapture reports;
    // The name becomes part of a directory name, so one that would climb out of the root is
    // refused.
    EXPECT_EQ(KRL_GetStateDir(&dir, nullptr, "../up"), 0);
  }

  // Trailing slashes do not change the root.
  setenv("CORVANTILE_ROOT", (wanted + "//").c_str(), 1);
  ASSERT_EQ(KRL_GetDataRoot(&root), 1);
  EXPECT_EQ(root, wanted);
}

TEST(DataRoot, RelativeOverrideIsRefused) {
  krl_test::DataRoot temp;
  EnvVar relative("CORVANTILE_ROOT", "relative/root");
  DRX_ReportCapture reports;
  // The marker text shows that a refused call leaves the caller's string untouched.
  std::string root = "unchanged";
  EXPECT_EQ(KRL_GetDataRoot(&root), 0);
  EXPECT_EQ(root, "unchanged");
  EXPECT_TRUE(reports.Contains(DRX_LEVEL_ERROR, "CORVANTILE_ROOT"));
  // Without a usable root the result is empty, not a path relative to the working directory.
  EXPECT_EQ(KRL_GetDataPath("x"), "");
}

TEST(DataRoot, UserAccountsUseTheXdgDataHome) {
  if (geteuid() == 0) GTEST_SKIP() << "root always uses /var/lib/corvantile";
  krl_test::DataRoot temp;
  EnvVar noOverride("CORVANTILE_ROOT", nullptr);
  std::string xdg = temp.Scratch("xdg");
  std::string root;
  {
    // The inner block ends this override before the next case, which needs the variable unset.
    EnvVar data("XDG_DATA_HOME", xdg.c_str());
    ASSERT_EQ(KRL_GetDataRoot(&root), 1);
    EXPECT_EQ(root, xdg + "/corvantile");
  }
  std::string home = temp.Scratch("home");
  // With XDG_DATA_HOME unset the root falls back to .local/share below HOME.
  EnvVar noData("XDG_DATA_HOME", nullptr);
  EnvVar homeVar("HOME", home.c_str());
  ASSERT_EQ(KRL_GetDataRoot(&root), 1);
  EXPECT_EQ(root, home + "/.local/share/corvantile");
}

TEST(DataRoot, PathsBelowTheRoot) {
  krl_test::DataRoot temp;
  EXPECT_EQ(KRL_GetDataPath("secret.key"), temp.Root() + "/secret.key");
  EXPECT_EQ(KRL_GetDataPath("a/b.txt"), temp.Root() + "/a/b.txt");
  DRX_ReportCapture reports;
  EXPECT_EQ(KRL_GetDataPath("../outside"), "");
  // This one starts inside the root and climbs out midway: one step down, two steps up. Looking
  // just at the start of the path would miss it.
  EXPECT_EQ(KRL_GetDataPath("a/../../outside"), "");
  EXPECT_EQ(KRL_GetDataPath("/etc/passwd"), "");
  EXPECT_EQ(KRL_GetDataPath(nullptr), "");

  std::string path;
  ASSERT_EQ(KRL_GetProductConfigPath(nullptr, &path), 1);
  EXPECT_EQ(path, temp.Root() + "/corvan.tdx");
  ASSERT_EQ(KRL_GetUserConfigPath("my config", &path), 1);
  EXPECT_EQ(path, temp.Root() + "/my config_user.tdx");
  // Files that go with a user configuration take its name; another name keeps its own.
  EXPECT_EQ(KRL_FileBesideUserConfig(path, "monitored_runs"), temp.Root() + "/my config_monitored_runs.tdx");
  EXPECT_EQ(KRL_FileBesideUserConfig("/d/own.cfg", "monitored_runs"), "/d/own.cfg.monitored_runs");
  EXPECT_EQ(KRL_FileBesideUserConfig("/d/x_user.tdx.old", "commit_replaced"), "/d/x_user.tdx.old.commit_replaced");
  EXPECT_EQ(KRL_FileBesideUserConfig("", "monitored_runs"), "");
}

// The run lock holds while its file is deleted or replaced: the server's check takes the path
// again, so that a second server is refused as before; a file another process holds at the
// path is a lost lock; a link planted there is never followed, and nobody takes the lock
// through it.
TEST(RunLock, TheCheckTakesADeletedOrReplacedLockAgainAndTellsALostOne) {
  krl_test::DataRoot temp;
  DRX_FileLock server;
  u32 error = 0, holder = 0;
  int retaken = 0;
  ASSERT_EQ(KRL_LockServerRun("corvan", &server, &error), 1) << error;
  const std::string lock = temp.Root() + "/corvan.lock";
  // The lock file holds the process id in decimal and a newline; the holder reported to a refused
  // caller is read from it.
  const std::string mine = std::to_string(getpid()) + "\n";
  // While the file at the path is still the one held, the check succeeds and leaves the retaken
  // flag at 0.
  EXPECT_EQ(KRL_CheckServerRun(&server, &error, &holder, &retaken), 1);
  EXPECT_EQ(retaken, 0);

  const std::string spare = temp.Root() + "/spare";
  // Each case takes the held file away from the path in its own way. The lambdas refer to the
  // paths by reference, and a failed ASSERT in one leaves just that lambda, not the test.
  const struct {
    const char* what;
    std::function<void()> make;
  } retake[] = {
      {"deleted", [&] { ASSERT_EQ(unlink(lock.c_str()), 0); }},
      {"replaced by a file nobody holds",
       [&] {
         std::ofstream(spare) << "stale\n";
         // The rename puts a different file at the path in one step, while the server still holds
         // the old one, which no longer has a name.
         ASSERT_EQ(rename(spare.c_str(), lock.c_str()), 0);
       }},
  };
  for (const auto& c : retake) {
    SCOPED_TRACE(c.what);
    c.make();
    // The gap: without the check the path is free for anyone.
    {
      // The inner scope matters: the lock has to be released again before the check below, which
      // would otherwise find the path held and report the lock as lost.
      DRX_FileLock early;
      EXPECT_EQ(KRL_LockServerRun("corvan", &early, &error), 1) << error;
    }
    ASSERT_EQ(KRL_CheckServerRun(&server, &error, &holder, &retaken), 1) << error;
    EXPECT_EQ(retaken, 1);
    // Taking the path again also writes the process id anew, so neither "stale" nor an empty file
    // is left for a refused server to read.
    EXPECT_EQ(drx_test::ReadAll(lock), mine);
    DRX_FileLock second;
    // Both lock objects live in this one process, so the lock has to exclude per object and not
    // merely per process. The holder named is therefore the test's own id.
    EXPECT_EQ(KRL_LockServerRun("corvan", &second, &error, &holder), 0);
    EXPECT_EQ(error, static_cast<u32>(DRX_ERR_FILE_IN_USE));
    EXPECT_EQ(holder, static_cast<u32>(getpid()));
  }

  // A link at the path: the check takes nothing through it, nor does anyone else; the file
  // it points to is never written. Once the link is gone, the check takes the path again.
  const std::string victim = temp.Root() + "/victim.txt";
  std::ofstream(victim) << "precious";
  ASSERT_EQ(unlink(lock.c_str()), 0);
  ASSERT_EQ(symlink(victim.c_str(), lock.c_str()), 0);
  EXPECT_EQ(KRL_CheckServerRun(&server, &error, &holder, &retaken), 0);
  // A link is told apart from a lock held elsewhere: the caller must not take this failure as a
  // sign that another server is running.
  EXPECT_NE(error, static_cast<u32>(DRX_ERR_FILE_IN_USE));
  u32 otherError = 0;
  DRX_FileLock other;
  EXPECT_EQ(KRL_LockServerRun("corvan", &other, &otherError), 0);
  EXPECT_EQ(otherError, error);
  EXPECT_EQ(drx_test::ReadAll(victim), "precious");
  ASSERT_EQ(unlink(lock.c_str()), 0);
  // The failed check did not spoil the lock object; the same one can take the path once it is
  // free.
  ASSERT_EQ(KRL_CheckServerRun(&server, &error, &holder, &retaken), 1) << error;
  EXPECT_EQ(retaken, 1);

  // Another process got in first and holds the file now at the path: the lock is lost.
  std::ofstream(spare) << "4242\n";
  DRX_FileLock intruder;
  // The spare file is locked first and then moved to the path. The lock belongs to the file and
  // not to its name, so it is already held when it appears there.
  ASSERT_EQ(intruder.Lock(spare.c_str(), &error), 1) << error;
  ASSERT_EQ(rename(spare.c_str(), lock.c_str()), 0);
  EXPECT_EQ(KRL_CheckServerRun(&server, &error, &holder, &retaken), 0);
  EXPECT_EQ(error, static_cast<u32>(DRX_ERR_FILE_IN_USE));
  // The number comes from the text in the file. The lock is really held by this process, which
  // shows that the holder is read and not asked of the system.
  EXPECT_EQ(holder, 4242u);
  // A check that finds the lock lost must leave the other holder's line as it is.
  EXPECT_EQ(drx_test::ReadAll(lock), "4242\n");
}

TEST(DataRoot, ConfigurationNames) {
  struct Case {
    std::string name;
    int valid;
  };
  // The longest name has 259 bytes; 260 are refused. A dot may stand inside a name but not lead
  // it, bytes above 0x7F pass, as in the UTF-8 name, and control characters do not.
  const Case cases[] = {
      {"corvan", 1}, {"my config", 1}, {"a.b", 1},   {"\xC3\xA4nderung", 1}, {std::string(259, 'n'), 1},
      {"", 0},       {".", 0},         {"..", 0},    {".hidden", 0},         {"a/b", 0},
      {"x\ny", 0},   {"x\x7Fy", 0},    {std::string(260, 'n'), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(KRL_IsValidConfName(c.name.c_str()), c.valid);
  }
  EXPECT_EQ(KRL_IsValidConfName(nullptr), 0);
}

// ---- secrets ----

constexpr const char* kSecret = "Tulmo-Secret-42";

TEST(Secrets, SealedRoundTripNeverShowsTheSecret) {
  krl_test::DataRoot temp;
  DRX_ConfigObj record("Options");
  ASSERT_EQ(KRL_WriteSecret(&record, "ServerPassword", kSecret, KRL_SECRETS_SEALED), 1);
  std::string stored;
  ASSERT_EQ(record.GetField("ServerPassword", &stored), 1);
  // Searching backwards from position 0 can match just at the start, so this is a prefix test.
  EXPECT_EQ(stored.rfind("$cv1$", 0), 0u);
  EXPECT_EQ(stored.find(kSecret), std::string::npos);

  char out[64] = "before";
  ASSERT_EQ(KRL_ReadSecret(&record, "ServerPassword", out, sizeof(out), KRL_SECRETS_SEALED), 1);
  EXPECT_STREQ(out, kSecret);

  // Two seals of the same secret differ (fresh nonce), both open.
  DRX_ConfigObj second("Options");
  ASSERT_EQ(KRL_WriteSecret(&second, "ServerPassword", kSecret, KRL_SECRETS_SEALED), 1);
  std::string other;
  second.GetField("ServerPassword", &other);
  EXPECT_NE(other, stored);

  // A saved record file does not hold the secret in clear.
  std::string file = temp.Root() + "/options.tdx";
  u32 error = 0;
  ASSERT_EQ(record.Save(file.c_str(), 1011, 9, &error), 1);
  EXPECT_EQ(drx_test::ReadAll(file).find(kSecret), std::string::npos);
}

TEST(Secrets, EmptySecretIsSealedAndRestored) {
  krl_test::DataRoot temp;
  DRX_ConfigObj record("Options");
  // Sealing an empty secret gives a value that is not empty. That keeps "the password is empty"
  // apart from an empty field, which means "unchanged" when read.
  ASSERT_EQ(KRL_WriteSecret(&record, "ConnectPassword", "", KRL_SECRETS_SEALED), 1);
  char out[16] = "old";
  ASSERT_EQ(KRL_ReadSecret(&record, "ConnectPassword", out, sizeof(out), KRL_SECRETS_SEALED), 1);
  EXPECT_STREQ(out, "");
}

TEST(Secrets, SealedValueIsBoundToItsField) {
  krl_test::DataRoot temp;
  DRX_ConfigObj record("Options");
  ASSERT_EQ(KRL_WriteSecret(&record, "ServerPassword", kSecret, KRL_SECRETS_SEALED), 1);
  std::string sealed;
  record.GetField("ServerPassword", &sealed);
  // The sealed text is copied unaltered under another name. The key is right and the value intact,
  // so the field name alone makes the read fail.
  record.AddField("EmailPassword", sealed);
  DRX_ReportCapture reports;
  char out[64] = "kept";
  EXPECT_EQ(KRL_ReadSecret(&record, "EmailPassword", out, sizeof(out), KRL_SECRETS_SEALED), 0);
  EXPECT_STREQ(out, "kept");
}

TEST(Secrets, AnotherMachinesKeyKeepsTheValueAndWarns) {
  krl_test::DataRoot temp;
  DRX_ConfigObj record("Options");
  ASSERT_EQ(KRL_WriteSecret(&record, "ServerPassword", kSecret, KRL_SECRETS_SEALED), 1);

  // The key file lies below the data root, so a second root acts as another machine with a key of
  // its own.
  temp.Use("other-machine");
  DRX_ReportCapture reports;
  char out[64] = "current";
  EXPECT_EQ(KRL_ReadSecret(&record, "ServerPassword", out, sizeof(out), KRL_SECRETS_SEALED), 0);
  EXPECT_STREQ(out, "current");
  EXPECT_TRUE(reports.Contains(DRX_LEVEL_WARNING, "ServerPassword"));
  EXPECT_FALSE(reports.Contains(kSecret));
  std::string stored;
  record.GetField("ServerPassword", &stored);
  // The report may name the field but not quote the value. The first five characters, "$cv1$", are
  // skipped so that the search is for the sealed part itself.
  EXPECT_FALSE(reports.Contains(stored.substr(5)));

  // Damaged and unsealed values are refused the same way.
  for (const char* value : {"$cv1$not-base64!", "$cv1$AAAA", "plain-text"}) {
    SCOPED_TRACE(value);
    DRX_ConfigObj bad("Options");
    bad.AddField("ServerPassword", value);
    EXPECT_EQ(KRL_ReadSecret(&bad, "ServerPassword", out, sizeof(out), KRL_SECRETS_SEALED), 0);
    EXPECT_STREQ(out, "current");
  }
}

TEST(Secrets, PlainOmitAbsentAndEmpty) {
  krl_test::DataRoot temp;
  DRX_ConfigObj record("Options");
  ASSERT_EQ(KRL_WriteSecret(&record, "Plain", kSecret, KRL_SECRETS_PLAIN), 1);
  // Omitting still writes the field, with an empty value, so a reader finds it present but keeps
  // its current secret.
  ASSERT_EQ(KRL_WriteSecret(&record, "Omitted", kSecret, KRL_SECRETS_OMIT), 1);
  EXPECT_EQ(KRL_WriteSecret(&record, "Bad", kSecret, 7), 0);
  std::string stored;
  ASSERT_EQ(record.GetField("Plain", &stored), 1);
  EXPECT_EQ(stored, kSecret);
  ASSERT_EQ(record.GetField("Omitted", &stored), 1);
  EXPECT_EQ(stored, "");

  char out[64] = "current";
  ASSERT_EQ(KRL_ReadSecret(&record, "Plain", out, sizeof(out), KRL_SECRETS_PLAIN), 1);
  EXPECT_STREQ(out, kSecret);
  // An empty value means "unchanged"; so does an absent field; OMIT never reads.
  std::strcpy(out, "current");
  EXPECT_EQ(KRL_ReadSecret(&record, "Omitted", out, sizeof(out), KRL_SECRETS_PLAIN), 0);
  EXPECT_EQ(KRL_ReadSecret(&record, "Omitted", out, sizeof(out), KRL_SECRETS_SEALED), 0);
  EXPECT_EQ(KRL_ReadSecret(&record, "Absent", out, sizeof(out), KRL_SECRETS_SEALED), 0);
  // The field holds a readable value here, so it is the mode alone that stops the read.
  EXPECT_EQ(KRL_ReadSecret(&record, "Plain", out, sizeof(out), KRL_SECRETS_OMIT), 0);
  EXPECT_STREQ(out, "current");
}

TEST(Secrets, PlainReadRefusesASealedValue) {
  krl_test::DataRoot temp;
  DRX_ConfigObj record("Options");
  ASSERT_EQ(KRL_WriteSecret(&record, "ServerPassword", kSecret, KRL_SECRETS_SEALED), 1);
  record.AddField("Relayed", "$cv1$anything");
  DRX_ReportCapture reports;
  std::string out = "current";
  // Even a value this machine could open is not taken as a password from a peer.
  EXPECT_EQ(KRL_ReadSecret(&record, "ServerPassword", &out, KRL_SECRETS_PLAIN), 0);
  EXPECT_EQ(KRL_ReadSecret(&record, "Relayed", &out, KRL_SECRETS_PLAIN), 0);
  EXPECT_EQ(out, "current");
  EXPECT_TRUE(reports.Contains(DRX_LEVEL_WARNING, "Relayed"));
  // The warning names the field without repeating any of the sealed text.
  EXPECT_FALSE(reports.Contains("$cv1$"));
}

TEST(Secrets, ValueThatDoesNotFitIsRefused) {
  krl_test::DataRoot temp;
  DRX_ConfigObj record("Options");
  ASSERT_EQ(KRL_WriteSecret(&record, "ServerPassword", kSecret, KRL_SECRETS_SEALED), 1);
  DRX_ReportCapture reports;
  // The secret has 15 characters and needs 16 bytes with its terminator. It is refused whole,
  // since a password cut to 7 characters would be a different password.
  char out[8] = "short";
  EXPECT_EQ(KRL_ReadSecret(&record, "ServerPassword", out, sizeof(out), KRL_SECRETS_SEALED), 0);
  EXPECT_STREQ(out, "short");
  EXPECT_TRUE(reports.Contains(DRX_LEVEL_WARNING, "ServerPassword"));
  EXPECT_FALSE(reports.Contains(kSecret));
}

TEST(Secrets, MachineKeyIsPrivateAndMadeOnce) {
  krl_test::DataRoot temp;
  const std::string keyFile = temp.Root() + "/secret.key";
  DRX_ConfigObj record("Options");
  ASSERT_EQ(KRL_WriteSecret(&record, "A", kSecret, KRL_SECRETS_SEALED), 1);
  struct stat first {};
  ASSERT_EQ(stat(keyFile.c_str(), &first), 0);
  EXPECT_EQ(first.st_mode & 07777, 0600u);
  EXPECT_EQ(first.st_size, 32);
  const std::string key = drx_test::ReadAll(keyFile);

  // Read back from the file (not the memory cache), the key is the same file.
  KRL_ForgetSecretKeys();
  // With the cache dropped, this seal has to load the key from disk. A new key made here would
  // leave field "A" impossible to open.
  ASSERT_EQ(KRL_WriteSecret(&record, "B", kSecret, KRL_SECRETS_SEALED), 1);
  char out[64] = "";
  ASSERT_EQ(KRL_ReadSecret(&record, "A", out, sizeof(out), KRL_SECRETS_SEALED), 1);
  struct stat second {};
  ASSERT_EQ(stat(keyFile.c_str(), &second), 0);
  // The inode shows that the file was not replaced, and the comparison of its contents that it was
  // not rewritten in place.
  EXPECT_EQ(second.st_ino, first.st_ino);
  EXPECT_EQ(drx_test::ReadAll(keyFile), key);
}

TEST(Secrets, ConcurrentFirstUseAgreesOnOneKey) {
  krl_test::DataRoot temp;
  constexpr int kThreads = 8;
  // Sized before the threads start, so each one writes its own element and nothing is reallocated;
  // no lock is needed.
  std::vector<std::string> sealed(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    // The index is captured by value because the loop goes on changing it. The result is not
    // looked at here; a failed seal shows up when the value is opened below.
    threads.emplace_back([&sealed, i] { KRL_SealSecret("Field", kSecret, &sealed[i]); });
  }
  for (auto& t : threads) t.join();
  // From here on the key comes from the file. A value sealed with a key that lost the race would
  // not open with it.
  KRL_ForgetSecretKeys();
  for (int i = 0; i < kThreads; ++i) {
    std::string plain;
    ASSERT_EQ(KRL_OpenSecret("Field", sealed[i], &plain), 1) << i;
    EXPECT_EQ(plain, kSecret);
  }
}

// Processes that make the key at once: the one whose key is published first wins, and the
// others take its key instead of failing.
TEST(Secrets, ConcurrentFirstUseOfProcessesAgreesOnOneKey) {
  krl_test::DataRoot temp;
  constexpr int kProcesses = 6;
  const std::string out = temp.Root() + "/sealed.";
  std::vector<pid_t> children;
  for (int i = 0; i < kProcesses; ++i) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    // The child uses no test assertions: its failures would be recorded in its own copy of the
    // test state. It reports through its exit status.
    if (child == 0) {
      std::string sealed;
      const int ok = KRL_SealSecret("Field", kSecret, &sealed);
      FILE* file = ok ? fopen((out + std::to_string(i)).c_str(), "w") : nullptr;
      if (file != nullptr) fputs(sealed.c_str(), file);
      // _exit skips destructors and exit handlers, so the child does not clean up the directory
      // that the parent and the other children still use. Status 0 needs a seal, an opened file
      // and a clean close, which flushes the text.
      _exit(file != nullptr && fclose(file) == 0 ? 0 : 1);
    }
    children.push_back(child);
  }
  for (const pid_t child : children) {
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // A child killed by a signal counts as failed too. EXPECT lets the loop go on and collect the
    // remaining children.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a process could not seal with the key made meanwhile";
  }
  KRL_ForgetSecretKeys();
  for (int i = 0; i < kProcesses; ++i) {
    std::string plain;
    ASSERT_EQ(KRL_OpenSecret("Field", drx_test::ReadAll(out + std::to_string(i)), &plain), 1) << i;
    EXPECT_EQ(plain, kSecret);
  }
}

TEST(Secrets, KeyReadableByOthersIsTightened) {
  krl_test::DataRoot temp;
  std::string sealed;
  ASSERT_EQ(KRL_SealSecret("Field", kSecret, &sealed), 1);
  const std::string keyFile = temp.Root() + "/secret.key";
  ASSERT_EQ(chmod(keyFile.c_str(), 0644), 0);
  // The mode is looked at when the key is loaded, so the cached key has to go before the changed
  // file is noticed.
  KRL_ForgetSecretKeys();
  DRX_ReportCapture reports;
  std::string plain;
  // The loose mode is corrected with a warning and the key stays in use; a new key would make the
  // values already sealed unreadable.
  ASSERT_EQ(KRL_OpenSecret("Field", sealed, &plain), 1);
  EXPECT_EQ(ModeOf(keyFile), 0600u);
  EXPECT_TRUE(reports.Contains(DRX_LEVEL_WARNING, "secret.key"));
}

}  // namespace

TEST(ReportFileName, GivenNameIsUsedElseAStampedNameInTheUserDirectory) {
  char path[DRX_MAX_PATH];
  // A given name is taken as it stands, without regard to the format's extension.
  ASSERT_EQ(KRL_BuildReportFileName(0, "Corvantile", "Preview", "/tmp/mine.html", path, sizeof path), 1);
  EXPECT_STREQ(path, "/tmp/mine.html");

  EnvVar home("HOME", "/home/tester");
  ASSERT_EQ(KRL_BuildReportFileName(9, "Corvantile", "Sync/Log", "", path, sizeof path), 1);
  const std::string made = path;
  // The product and report names are put in lower case, and the slash in "Sync/Log" becomes an
  // underscore so that it does not name a directory.
  const std::string prefix = "/home/tester/corvantile_sync_log_report_";
  ASSERT_EQ(made.compare(0, prefix.size(), prefix), 0) << made;
  // The time stamp differs on each run, so just the length is compared: 8 digits, an underscore, 6
  // digits and ".xlsx" make 20 characters.
  EXPECT_EQ(made.size(), prefix.size() + std::string("20240715_083000.xlsx").size()) << made;
  EXPECT_EQ(made.substr(made.size() - 5), ".xlsx");

  char small[8];
  u32 error = 0;
  // A null name counts like an empty one, so a name is made up, and it cannot fit in 8 bytes. The
  // buffer is then set to an empty string and not left with part of a path.
  EXPECT_EQ(KRL_BuildReportFileName(1, "Corvantile", "Preview", nullptr, small, sizeof small, &error), 0);
  EXPECT_EQ(error, static_cast<u32>(DRX_ERR_BUFFER_TOO_SMALL));
  EXPECT_STREQ(small, "");

  // The last pair, 3, stands for a format without an extension of its own, which falls back to
  // "txt".
  const std::pair<u32, const char*> extensions[] = {{0, "html"}, {1, "txt"}, {2, "csv"}, {5, "xml"},
                                                    {6, "pdf"},  {9, "xlsx"}, {14, "json"}, {3, "txt"}};
  for (const auto& [format, extension] : extensions) EXPECT_STREQ(KRL_GetReportFileExtension(format), extension);
  // The same number gives "xlsx" for reports above, so the two extension lookups are not
  // interchangeable.
  EXPECT_STREQ(DRX_LogOptions::GetFileExtension(9), "txt");  // log series know no workbooks
}
