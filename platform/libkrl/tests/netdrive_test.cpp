// Network drives: the names that are refused, the mount helper's arguments and credentials
// built for cifs and nfs, a connect through stand-in helpers (no real mount), the free drive
// names and a disconnect, both on a tmpfs mounted in a private mount namespace.

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "libbase/drx_configobj.h"
#include "libbase/drx_errors.h"
#include "libbase/testing/acl_test_util.h"
#include "libbase/testing/fs_test_util.h"
#include "libkrl/krl_netdisk.h"
#include "libkrl/krl_netdrive.h"
#include "libkrl/krl_netsharectrl.h"
#include "libkrl/krl_paths.h"
#include "libkrl/testing/data_root.h"

namespace {

using drx_test::ReadAll;
using drx_test::TempTree;
using Argv = std::vector<std::string>;

// The argument tables below spell this root out literally ("/data/mnt/Z"), so a change here has to
// be made in those rows as well. kCred enters the expectations only through withCred.
constexpr const char* kRoot = "/data/mnt";
constexpr const char* kCred = "/data/run/m.cred";

// Each row gives the raw input and the exact argument list it must become. "Z:" loses its colon,
// backslashes in the remote name turn into slashes, and "CORP\bob" is split into user bob and
// domain CORP. The form of the remote name selects the helper: "//server/share" gives mount.cifs,
// "host:/path" gives mount.nfs. A user that is null or empty means no login, which adds "guest"
// for cifs in the null case shown and nothing for nfs.
TEST(NetDriveCommand, ArgumentsAndCredentialsOfEachKind) {
  struct Case {
    const char *local, *remote, *user, *password;
    Argv argv;
    std::string credentials;
  };
  // The argument lists are compared whole, so the order of the options counts. The login appears
  // here only as the path of a file; its text is checked separately in `credentials`.
  const std::string withCred = std::string("credentials=") + kCred + ",nosuid,nodev";
  const Case cases[] = {
      {"Z:", "//server/share", "alice", "pw with blanks;$(x)", {"mount.cifs", "//server/share", "/data/mnt/Z", "-o", withCred},
       "username=alice\npassword=pw with blanks;$(x)\n"},
      {"backup", "\\\\server\\share\\sub", "CORP\\bob", "", {"mount.cifs", "//server/share/sub", "/data/mnt/backup", "-o", withCred},
       "username=bob\npassword=\ndomain=CORP\n"},
      {"G", "//server/share", nullptr, nullptr, {"mount.cifs", "//server/share", "/data/mnt/G", "-o", "guest,nosuid,nodev"}, ""},
      {"n.fs_1", "nas:/export/home", "", "", {"mount.nfs", "nas:/export/home", "/data/mnt/n.fs_1", "-o", "nosuid,nodev"}, ""},
      {"v6", "[fe80::1]:/export", nullptr, nullptr, {"mount.nfs", "[fe80::1]:/export", "/data/mnt/v6", "-o", "nosuid,nodev"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.remote);
    DRX_MountCommand command;
    u32 error = 0;
    ASSERT_TRUE(DRX_BuildMountCommand(c.local, c.remote, c.user, c.password, kRoot, kCred, &command, &error));
    EXPECT_EQ(command.argv, c.argv);
    EXPECT_EQ(command.credentials, c.credentials);
    // Null and empty passwords are left out: find() must not be given a null pointer, and an empty
    // string is found at position 0 of any argument, which would fail the check for the CORP\bob
    // row.
    if (c.password != nullptr && c.password[0] != '\0') {
      for (const std::string& arg : command.argv) EXPECT_EQ(arg.find(c.password), std::string::npos);
    }
  }
}

// Every row is built to break one rule, and the error code shows which argument was refused. The
// password row matters because the credentials are written as one key=value per line: a line break
// inside the password would add a second "username=" line. The last row has a valid user and
// remote name, but an nfs mount takes no login.
TEST(NetDriveCommand, RefusesNamesTheHelperCouldMisread) {
  struct Case {
    const char *local, *remote, *user, *password;
    u32 error;
  };
  // Has to outlive `cases`, which keeps only the pointer from c_str(). A name of 65 characters is
  // refused; the table does not show where the limit lies exactly.
  const std::string longName(65, 'a');
  const Case cases[] = {
      {"", "//s/x", nullptr, nullptr, DRX_ERR_NETDRIVE_LOCAL_NAME},
      {"..", "//s/x", nullptr, nullptr, DRX_ERR_NETDRIVE_LOCAL_NAME},
      {"a/b", "//s/x", nullptr, nullptr, DRX_ERR_NETDRIVE_LOCAL_NAME},
      {"a b", "//s/x", nullptr, nullptr, DRX_ERR_NETDRIVE_LOCAL_NAME},
      {longName.c_str(), "//s/x", nullptr, nullptr, DRX_ERR_NETDRIVE_LOCAL_NAME},
      {"Z", "-o//s/x", nullptr, nullptr, DRX_ERR_NETDRIVE_REMOTE_NAME},
      {"Z", "--help", nullptr, nullptr, DRX_ERR_NETDRIVE_REMOTE_NAME},
      {"Z", "//server", nullptr, nullptr, DRX_ERR_NETDRIVE_REMOTE_NAME},
      {"Z", "//server/", nullptr, nullptr, DRX_ERR_NETDRIVE_REMOTE_NAME},
      {"Z", "//server/../etc", nullptr, nullptr, DRX_ERR_NETDRIVE_REMOTE_NAME},
      {"Z", "/local/dir", nullptr, nullptr, DRX_ERR_NETDRIVE_REMOTE_NAME},
      {"Z", "server:relative", nullptr, nullptr, DRX_ERR_NETDRIVE_REMOTE_NAME},
      {"Z", ":/export", nullptr, nullptr, DRX_ERR_NETDRIVE_REMOTE_NAME},
      {"Z", "//s/x\n", nullptr, nullptr, DRX_ERR_NETDRIVE_REMOTE_NAME},
      {"Z", "//s/x", "a,uid=0", nullptr, DRX_ERR_NETDRIVE_USER_NAME},
      {"Z", "//s/x", "a=b", nullptr, DRX_ERR_NETDRIVE_USER_NAME},
      {"Z", "//s/x", "DOM,x\\user", nullptr, DRX_ERR_NETDRIVE_USER_NAME},
      {"Z", "//s/x", "user\x01", nullptr, DRX_ERR_NETDRIVE_USER_NAME},
      {"Z", "//s/x", "user", "line\nusername=root", DRX_ERR_NETDRIVE_PASSWORD},
      {"Z", "nas:/export", "user", nullptr, DRX_ERR_NETDRIVE_LOGIN},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.local) + " " + c.remote);
    DRX_MountCommand command;
    u32 error = 0;
    EXPECT_FALSE(DRX_BuildMountCommand(c.local, c.remote, c.user, c.password, kRoot, kCred, &command, &error));
    EXPECT_EQ(error, c.error);
    // `command` is new for each row, so an empty list shows that the refused call left no
    // half-built command a caller could run.
    EXPECT_TRUE(command.argv.empty());
  }
}

// Stand-in helpers that record their arguments, the credentials file's mode and text, and
// end with `exitCode`.
class NetDriveConnect : public ::testing::Test {
 protected:
  // Points at a directory without helpers, so a test that does not call UseHelpers gets
  // DRX_ERR_NETDRIVE_NO_HELPER and never starts the system's own mount helper.
  void SetUp() override { DRX_SetNetDriveHelperDir(tree_.Dir("none").c_str()); }
  // The helper directory is set through a free function and not on an object of the fixture, so
  // without this it would outlast the test and keep naming a directory inside its tree_.
  void TearDown() override { DRX_SetNetDriveHelperDir(nullptr); }

  // The directory name carries the exit code, so one test can switch from helpers0 to helpers32
  // without overwriting scripts. Both sets write to the same "calls" files, which therefore
  // describe the latest run.
  void UseHelpers(int exitCode) {
    const std::string dir = tree_.Dir("helpers" + std::to_string(exitCode));
    // Written one per line, the arguments are $1 remote name, $2 mount point, $3 "-o" and $4 the
    // options. sed takes the path up to the next comma, so "credentials=/r/run/f,nosuid,nodev"
    // yields "/r/run/f". The mode and text must be copied while the helper runs, because the file
    // is gone once the connect returns. With guest or nfs options nothing matches, and calls.mode
    // and calls.cred are not written.
    const std::string script = "#!/bin/sh\nout=" + tree_.Path("calls") +
                               "\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$out\"\n"
                               "cred=$(printf '%s' \"$4\" | sed -n 's/.*credentials=\\([^,]*\\).*/\\1/p')\n"
                               "if [ -n \"$cred\" ]; then stat -c %a \"$cred\" > \"$out.mode\"; cat \"$cred\" > \"$out.cred\"; fi\n"
                               "exit " + std::to_string(exitCode) + "\n";
    for (const char* name : {"mount.cifs", "mount.nfs"}) {
      tree_.File("helpers" + std::to_string(exitCode) + "/" + name, script);
      // Without the execute bits the script could not be started as a program.
      chmod((dir + "/" + name).c_str(), 0755);
    }
    DRX_SetNetDriveHelperDir(dir.c_str());
  }
  // Returns whatever is in the run directory, not just credentials files, so nothing else may be
  // left there when a test expects it empty. directory_iterator throws if the directory does not
  // exist.
  std::vector<std::string> Credentials() const {
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(data_.Root() + "/run")) left.push_back(entry.path());
    return left;
  }

  krl_test::DataRoot data_{"netdrive"};
  TempTree tree_;
};

TEST_F(NetDriveConnect, PassesThePasswordOnlyInAPrivateFileThatIsGoneAfterwards) {
  UseHelpers(0);
  u32 error = 0;
  ASSERT_TRUE(DRX_ConnectNetworkDrive("X:", "//files/team", "ACME\\carol", "s3cret-pw", &error)) << error;
  const std::string calls = ReadAll(tree_.Path("calls"));
  // Checks remote name, mount point, "-o" and the start of the options as one run of lines, which
  // also fixes their order. The file's name after "/run/" is left open.
  EXPECT_NE(calls.find("//files/team\n" + data_.Root() + "/mnt/X\n-o\ncredentials=" + data_.Root() + "/run/"),
            std::string::npos)
      << calls;
  EXPECT_EQ(calls.find("s3cret-pw"), std::string::npos);
  // Recorded by the helper itself, so this is the mode at the moment of the mount: readable and
  // writable by the owner alone. It also proves that the file existed, which gives the later check
  // for an empty run directory its meaning.
  EXPECT_EQ(ReadAll(tree_.Path("calls.mode")), "600\n");
  EXPECT_EQ(ReadAll(tree_.Path("calls.cred")), "username=carol\npassword=s3cret-pw\ndomain=ACME\n");
  EXPECT_TRUE(Credentials().empty());
  EXPECT_TRUE(std::filesystem::is_directory(data_.Root() + "/mnt/X"));
}

TEST_F(NetDriveConnect, AFailedOrImpossibleMountIsAnErrorAndLeavesNothing) {
  u32 error = 0;
  // No UseHelpers call has been made yet, so the directory from SetUp is still in force.
  EXPECT_FALSE(DRX_ConnectNetworkDrive("Y", "//files/team", nullptr, nullptr, &error));
  EXPECT_EQ(error, DRX_ERR_NETDRIVE_NO_HELPER);

  UseHelpers(32);
  EXPECT_FALSE(DRX_ConnectNetworkDrive("Y", "//files/team", "dave", "pw", &error));
  EXPECT_EQ(error, DRX_ERR_NETDRIVE_MOUNT);
  // The directory made for the mount must go when the helper fails, whereas a successful connect
  // keeps it, as the X drive in the test above shows.
  EXPECT_FALSE(std::filesystem::exists(data_.Root() + "/mnt/Y"));
  EXPECT_TRUE(Credentials().empty());

  // A refused name never reaches the helper.
  std::filesystem::remove(tree_.Path("calls"));
  EXPECT_FALSE(DRX_ConnectNetworkDrive("Y", "-oremount//x/y", nullptr, nullptr, &error));
  EXPECT_EQ(error, DRX_ERR_NETDRIVE_REMOTE_NAME);
  // The failed mount above had already written this file, which is why it is removed before the
  // refused call; otherwise its presence would prove nothing.
  EXPECT_FALSE(std::filesystem::exists(tree_.Path("calls")));
}

TEST_F(NetDriveConnect, AMountDirectoryThatIsALinkIsNeverFollowed) {
  UseHelpers(0);
  std::string root;
  ASSERT_TRUE(KRL_GetDataRoot(&root));
  // Must come before any call that creates the mnt directory, since symlink() fails when the name
  // exists. With mnt leading to "/", the drives "tmp" and "proc" would mean /tmp and /proc. The
  // helper would report success, so only the link check can make the connect fail.
  ASSERT_EQ(symlink("/", (root + "/mnt").c_str()), 0);
  u32 error = 0;
  EXPECT_FALSE(DRX_ConnectNetworkDrive("tmp", "//files/team", nullptr, nullptr, &error));
  EXPECT_EQ(error, DRX_ERR_PATH_LINK);
  EXPECT_FALSE(DRX_DisconnectNetworkDrive("proc", 1, &error));
  EXPECT_EQ(error, DRX_ERR_PATH_LINK);
  DRX_ConfigObj letters;
  EXPECT_FALSE(DRX_GetAvailableDiskLetters(&letters));
}

TEST_F(NetDriveConnect, SharesMarkedAutomaticAreConnectedWithTheirOwnLogin) {
  UseHelpers(0);
  DRX_NetShareList shares;
  struct Row {
    int automatic, letter;
    const char *drive, *name, *user;
  };
  for (const Row& row : {Row{1, 1, "S", "//nas/auto", "erin"}, Row{0, 1, "T", "//nas/manual", nullptr},
                         Row{1, 0, "", "nas:/export", nullptr}}) {
    auto* share = new DRX_NetShareInfo;
    share->SetAutoConnect(row.automatic);
    share->SetAssignDriveLetter(row.letter);
    share->SetDriveLetter(row.drive);
    share->SetShareName(row.name);
    // The nfs row must stay without a login, because a user name together with "nas:/export" is
    // refused with DRX_ERR_NETDRIVE_LOGIN.
    if (row.user != nullptr) {
      share->SetUseCustomLogin(1);
      share->SetUserName(row.user);
      share->SetPassword("pw");
    }
    ASSERT_TRUE(shares.AddShare(share));
  }
  EXPECT_EQ(DRX_NetShareCtrl::GetAutoConnectShareCount(&shares), 2u);
  DRX_NetShareCtrl ctrl;
  EXPECT_TRUE(ctrl.ConnectNetworkShares(&shares, 0));
  // A share without a drive letter gets a name made from its place in the whole list: the nfs
  // share is third, hence "share3", although only two shares are connected.
  EXPECT_EQ(ctrl.GetConnected(), (std::vector<std::string>{"S", "share3"}));
  const u32 expected[] = {DRX_NETSHARE_STATUS_CONNECTED, DRX_NETSHARE_STATUS_IDLE, DRX_NETSHARE_STATUS_CONNECTED};
  u32 i = 0;
  for (auto* item = shares.GetHead(); item != nullptr; item = item->GetNext()) {
    EXPECT_EQ(item->GetData()->GetStatus(), expected[i++]);
  }
  // The stand-ins mounted nothing: stopping finds nothing to unmount and sets them idle.
  EXPECT_TRUE(ctrl.StopAll(&shares));
  EXPECT_TRUE(ctrl.GetConnected().empty());
  EXPECT_EQ(shares.GetHead()->GetData()->GetStatus(), DRX_NETSHARE_STATUS_IDLE);

  // The same control object and list are used again, now with failing helpers, so the idle status
  // left by StopAll has to turn into an error.
  UseHelpers(32);
  EXPECT_FALSE(ctrl.ConnectNetworkShares(&shares, 0));
  EXPECT_TRUE(ctrl.GetConnected().empty());
  EXPECT_EQ(shares.GetHead()->GetData()->GetStatus(), DRX_NETSHARE_STATUS_ERROR);
}

TEST(NetDriveLetters, MountedNamesAreTakenAndADisconnectFreesThem) {
  krl_test::DataRoot data("letters");
  std::string mountRoot;
  ASSERT_TRUE(DRX_GetNetDriveRoot(&mountRoot));
  const std::string drive = mountRoot + "/E";
  // create_directory needs an existing parent, so this also relies on DRX_GetNetDriveRoot having
  // the mount root in place.
  ASSERT_TRUE(std::filesystem::create_directory(drive));
  // The body gathers its failures in a string and returns it, and the checks after the call judge
  // that string. Add new checks here in the same way.
  const std::string outcome = drx_test::RunOnPrivateMount(drive, "tmpfs", "size=1m", [&]() -> std::string {
    std::string failures;
    // Joins the field names of the record into one string, such as "DEFG...", and stops at the
    // first index without a field; the bound of 100 ends the loop in any case. A failed call gives
    // "<failed>", which cannot be mistaken for an empty list.
    auto letters = [] {
      DRX_ConfigObj record;
      std::string names;
      if (!DRX_GetAvailableDiskLetters(&record)) return std::string("<failed>");
      for (u32 i = 0; i < 100; ++i) {
        DRX_Field* field = nullptr;
        if (!record.GetFieldByIndex(i, &field)) break;
        names += field->GetName();
      }
      return names;
    };
    if (letters() != "DFGHIJKLMNOPQRSTUVWXYZ") failures += "E listed while mounted: " + letters() + "\n";
    u32 error = 0;
    if (DRX_ConnectNetworkDrive("E:", "//nas/x", nullptr, nullptr, &error) || error != DRX_ERR_NETDRIVE_IN_USE) {
      failures += "mounted over a drive: " + std::to_string(error) + "\n";
    }
    // Everything above needs E mounted and everything below needs it free, so the order of these
    // steps is part of the test.
    if (!DRX_DisconnectNetworkDrive("E:", 0, &error)) failures += "disconnect failed: " + std::to_string(error) + "\n";
    if (letters() != "DEFGHIJKLMNOPQRSTUVWXYZ") failures += "E not free after the disconnect: " + letters() + "\n";
    if (std::filesystem::exists(drive)) failures += "the empty mount point stayed\n";
    if (DRX_DisconnectNetworkDrive("E", 0, &error) || error != DRX_ERR_NETDRIVE_NOT_MOUNTED) {
      failures += "second disconnect: " + std::to_string(error) + "\n";
    }
    // Only drive mount points are ever unmounted.
    if (DRX_DisconnectNetworkDrive("/", 1, &error) || error != DRX_ERR_NETDRIVE_NOT_MOUNTED) {
      failures += "disconnect of / : " + std::to_string(error) + "\n";
    }
    return failures;
  });
  // rfind with position 0 matches only at the start, so this is a prefix test. GTEST_SKIP leaves
  // the test, and the comparison below is not reached.
  if (outcome.rfind("skip: ", 0) == 0) GTEST_SKIP() << outcome;
  EXPECT_EQ(outcome, "");
}

TEST(NetDriveLetters, ADriveIsAlsoNamedByItsMountPointButNothingBesideIt) {
  krl_test::DataRoot data("mountpoints");
  std::string mountRoot;
  ASSERT_TRUE(DRX_GetNetDriveRoot(&mountRoot));
  const std::string drive = mountRoot + "/F";
  ASSERT_TRUE(std::filesystem::create_directory(drive));
  const std::string outcome = drx_test::RunOnPrivateMount(drive, "tmpfs", "size=1m", [&]() -> std::string {
    std::string failures;
    u32 error = 0;
    // Names that lead elsewhere or deeper are no drive.
    for (const std::string& name : {mountRoot + "/../mnt/F", mountRoot + "/F/", mountRoot + "/F/x", mountRoot + "/"}) {
      // These attempts must run while F is still mounted: after the disconnect below,
      // DRX_ERR_NETDRIVE_NOT_MOUNTED would be the answer even for the right name. The first name
      // does resolve to F, yet is refused because of its "..".
      if (DRX_DisconnectNetworkDrive(name.c_str(), 0, &error) || error != DRX_ERR_NETDRIVE_NOT_MOUNTED) {
        failures += "disconnected by " + name + "\n";
      }
    }
    if (!DRX_DisconnectNetworkDrive(drive.c_str(), 0, &error)) {
      failures += "disconnect by the mount point failed: " + std::to_string(error) + "\n";
    }
    if (std::filesystem::exists(drive)) failures += "the mount point stayed mounted or was kept\n";
    return failures;
  });
  if (outcome.rfind("skip: ", 0) == 0) GTEST_SKIP() << outcome;
  EXPECT_EQ(outcome, "");
}

}  // namespace
