// The console's start: the command line choosing the product configuration, a missing product
// configuration (its box, exit code 1), a damaged client configuration (the warning, the file
// kept aside), the update file, a stored layout id that is no layout, and a second console
// (two real processes: the second ends with 1 after the first answered).
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QTest>
#include <QToolBar>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "corvanc/drx_corvanc_main.h"
#include "corvanc/drx_corvantilecln.h"
#include "corvantile/testing/program_runner.h"
#include "libbase/drx_sync.h"
#include "libbase/drx_tickcount.h"
#include "libbase/testing/net_test_util.h"
#include "libbase/testing/report_capture.h"
#include "libkrl/krl_config.h"
#include "libkrl/krl_secret.h"
#include "libkrl/testing/data_root.h"
#include "libkrlui/testing/gui_test_util.h"

namespace console_start_test {

namespace fs = std::filesystem;

// A command line as the program gets it.
class Args {
 public:
  explicit Args(std::vector<std::string> args) : all_{"corvanc"} {
    all_.insert(all_.end(), args.begin(), args.end());
    for (std::string& a : all_) argv_.push_back(a.data());
    argv_.push_back(nullptr);
  }
  int argc() const { return static_cast<int>(all_.size()); }
  char** argv() { return argv_.data(); }

 private:
  std::vector<std::string> all_;
  std::vector<char*> argv_;
};

// Own data root and own runtime directory (the single-instance guard's), recorded UI services.
class ConsoleStart : public ::testing::Test {
 protected:
  void SetUp() override { chmod(runtime_dir_.c_str(), 0700); }

  void WriteProductConfig(const char* name = "corvan") {
    KRL_Config config;
    u32 error = 0;
    ASSERT_TRUE(config.Init(name, &error)) << error;
    ASSERT_TRUE(config.SaveConfig(&error)) << error;
  }
  std::string ClientFile(const std::string& confName = "corvan") { return root_.Root() + "/" + confName + "_client_user.tdx"; }
  std::vector<std::string> KeptFiles() {
    return drx_test::PathsStartingWith(root_.Root(), "corvan_client_user.tdx.corrupt-");
  }

  krl_test::DataRoot root_{"corvanc_start"};
  drx_test::RecordingUiServices ui_;
  const std::string runtime_dir_ = root_.Scratch("runtime");
  corvantile_test::ScopedVariable runtime_{"XDG_RUNTIME_DIR", runtime_dir_.c_str()};
};

// A first start on the configuration the install step made: the console's own profile holds
// the four GUI options, and "Start Minimized" starts the window minimized.
TEST_F(ConsoleStart, TheOwnProfileHoldsTheFourGuiOptionsAndStartMinimizedTakesEffect) {
  WriteProductConfig();
  {
    DRX_CorvantileCln first;
    ASSERT_EQ(first.Init(), 1);
    DRX_SyncConfigUser* local = first.GetLocalUserConfig();
    for (const char* name : {"Show Main Toolbar", "Save Last GUI Layout", "Minimize To System Tray", "Start Minimized"}) {
      EXPECT_EQ(local->IsAdvancedFlag(name), 1) << name;
    }
    ASSERT_EQ(local->SetAdvancedOption("Start Minimized", 1), 1);
  }  // saved at the end
  DRX_CorvantileCln second;
  ASSERT_EQ(second.Init(), 1);
  EXPECT_EQ(second.GetLocalUserConfig()->GetAdvancedOption("Start Minimized"), 1);
  ASSERT_EQ(second.InitGui(nullptr), 1);
  EXPECT_TRUE(second.isMinimized() || (second.windowState() & Qt::WindowMinimized) != 0);
}

TEST_F(ConsoleStart, CommandLineChoosesTheProductConfiguration) {
  WriteProductConfig("corvan");
  WriteProductConfig("my config");
  struct Case {
    std::vector<std::string> args;
    const char* confName;
  };
  const Case cases[] = {
      {{}, "corvan"},
      {{"-conf_name", "my", "config"}, "my config"},
      {{"-conf_name", "my", "-conf_name", "config"}, "my config"},
      {{"config", "-conf_name", "my config"}, "corvan"},  // a plain argument first: all of it ignored
  };
  for (const Case& c : cases) {
    Args args(c.args);
    DRX_CorvantileCln window;
    window.ParseCommandLine(args.argc(), args.argv());
    ASSERT_EQ(window.Init(), 1) << c.confName;
    EXPECT_STREQ(window.GetProductConfig()->GetConfName(), c.confName);
    EXPECT_EQ(window.windowTitle().toStdString(), "Corvantile Client");
    EXPECT_TRUE(fs::exists(ClientFile(c.confName))) << "the first start writes the defaults";
  }
  EXPECT_TRUE(ui_.calls.empty()) << ui_.calls.front().text;
}

TEST_F(ConsoleStart, AMissingProductConfigurationEndsTheStartWithOne) {
  Args args({"-conf_name", "absent"});
  EXPECT_EQ(DRX_CorvancMain(args.argc(), args.argv()), 1);
  ASSERT_EQ(ui_.calls.size(), 1u);
  EXPECT_EQ(ui_.calls[0].kind, "Critical");
  EXPECT_EQ(ui_.calls[0].title, "Error");
  EXPECT_EQ(ui_.calls[0].text, "Unable to load product configuration.");
  EXPECT_FALSE(fs::exists(ClientFile("absent"))) << "nothing is written for a start that ends";
}

TEST_F(ConsoleStart, ADamagedClientConfigurationIsKeptAndTheDefaultsWritten) {
  WriteProductConfig();
  std::ofstream(ClientFile(), std::ios::binary) << "damaged beyond reading";
  DRX_ReportCapture reports;
  {
    DRX_CorvantileCln window;
    ASSERT_EQ(window.Init(), 1) << "the start goes on after the warning";
  }
  ASSERT_EQ(ui_.calls.size(), 1u);
  EXPECT_EQ(ui_.calls[0].kind, "Warning");
  EXPECT_EQ(ui_.calls[0].title, "Warning");
  EXPECT_EQ(ui_.calls[0].text,
            "User configuration file is corrupted.\nReseting the current user profile to the default configuration.");
  const std::vector<std::string> kept = KeptFiles();
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(drx_test::ReadAll(kept[0]), "damaged beyond reading");
  struct stat st {};
  ASSERT_EQ(stat(kept[0].c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_TRUE(reports.Contains(DRX_LEVEL_WARNING, kept[0]));

  // The defaults were written and read back by the next start, without a box.
  ui_.calls.clear();
  DRX_CorvantileCln next;
  EXPECT_EQ(next.Init(), 1);
  EXPECT_TRUE(ui_.calls.empty());
  EXPECT_EQ(KeptFiles().size(), 1u);
}

TEST_F(ConsoleStart, TheGuiStartRemovesTheUpdateFileAndReportsAStoredLayoutIdThatIsNone) {
  WriteProductConfig();
  const std::string update = root_.Scratch("update") + "/package.bin";
  std::ofstream(update) << "package";
  Args args({"-update", update});
  DRX_CorvantileCln window;
  window.ParseCommandLine(args.argc(), args.argv());
  ASSERT_EQ(window.Init(), 1);
  window.GetLocalUserConfig()->SetLayoutId(3);
  DRX_ReportCapture reports;
  ASSERT_EQ(window.InitGui(nullptr), 1);
  EXPECT_FALSE(fs::exists(update));
  EXPECT_NE(window.GetTimerId(), -1);
  EXPECT_TRUE(reports.Has(DRX_LEVEL_INFO, "Corvantile Client v18.4.16 Started ..."));

  // Layout 3: reported, the widgets stay as built until the next switch gives layout 0.
  EXPECT_TRUE(reports.Has(DRX_LEVEL_ERROR, "DRX_CorvantileCln::SetLayout: Invalid GUI layout ID - 3"));
  EXPECT_EQ(window.GetLayoutId(), 3u);
  QAction* sync = window.GetToolBar()->actions().value(0);
  ASSERT_NE(sync, nullptr);
  EXPECT_TRUE(sync->icon().isNull());
  window.SwitchLayout();
  EXPECT_EQ(window.GetLayoutId(), 0u);
  EXPECT_FALSE(sync->icon().isNull());
  EXPECT_EQ(window.GetToolBar()->toolButtonStyle(), Qt::ToolButtonTextUnderIcon);
}

// A password sealed under another machine key is no damage: the file stays, and the first
// connect is the connect dialog, which asks for it.
TEST_F(ConsoleStart, ASealedPasswordThatDoesNotOpenIsAskedForAgain) {
  WriteProductConfig();
  {
    DRX_CorvantileCln first;
    ASSERT_EQ(first.Init(), 1);  // writes the defaults with their sealed password
  }
  const std::string key = root_.Root() + "/secret.key";
  ASSERT_TRUE(fs::exists(key));
  fs::rename(key, root_.Root() + "/secret.key.elsewhere");
  KRL_ForgetSecretKeys();

  DRX_ReportCapture reports;
  DRX_CorvantileCln window;
  ASSERT_EQ(window.Init(), 1);
  EXPECT_TRUE(ui_.calls.empty()) << "no warning: " << (ui_.calls.empty() ? "" : ui_.calls[0].text);
  EXPECT_TRUE(KeptFiles().empty());
  EXPECT_TRUE(window.GetLocalUserConfig()->IsSecretOptionUnopened("ConnectPassword"));
  EXPECT_TRUE(reports.Contains(DRX_LEVEL_WARNING, "connection password cannot be opened"));
  ASSERT_EQ(window.InitGui(nullptr), 1);
  EXPECT_TRUE(QTest::qWaitFor([&] { return !ui_.Calls("Dialog").empty(); }, 30000)) << "nothing asked for it";
  ASSERT_EQ(ui_.Calls("Dialog").size(), 1u);
  EXPECT_EQ(ui_.Calls("Dialog")[0].title, "Connect to Corvantile Server");
}

// Waits until `done` or the program's end, at most a minute; checks every 20 ms.
bool WaitWhileRunning(pid_t pid, const std::function<bool()>& done) {
  const u64 until = DRX_GetTickCount64() + 60000;
  while (DRX_GetTickCount64() < until) {
    if (done()) return true;
    if (kill(pid, 0) != 0) return false;
    DRX_Event().Wait(20);
  }
  return done();
}

TEST_F(ConsoleStart, ASecondConsoleEndsWithOneAfterTheFirstShowedItsWindow) {
  WriteProductConfig();
  // The first console's quiet connect goes to a port where nothing listens.
  {
    KRL_Config product;
    DRX_ConfigObj options("Options");
    DRX_SyncConfigUser user(&product, &options);
    u32 error = 0;
    ASSERT_TRUE(product.Init("corvan", &error) && product.LoadConfig(&error));
    ASSERT_TRUE(user.Init(&product, "_client"));
    ASSERT_TRUE(user.InitDefConfig(&product));
    drx_test::LoopbackPort closed(false);
    user.SetConnectHostName("127.0.0.1");
    user.SetConnectControlPort(closed.port());
    ASSERT_TRUE(user.SaveConfig(&error)) << error;
  }
  corvantile_test::ScopedVariable platform("QT_QPA_PLATFORM", "offscreen");
  corvantile_test::StartedProgram first = corvantile_test::StartProgram({}, root_.Scratch("first"), CORVANC_PROGRAM);
  ASSERT_GT(first.pid, 0);
  const std::string socket = runtime_dir_ + "/corvanc.socket";
  ASSERT_TRUE(WaitWhileRunning(first.pid, [&] { return fs::exists(socket); }))
      << "the first console did not take the guard:\n" << drx_test::ReadAll(first.errPath);

  const corvantile_test::ProgramResult second =
      corvantile_test::FinishProgram(corvantile_test::StartProgram({}, root_.Scratch("second"), CORVANC_PROGRAM), 60000);
  EXPECT_EQ(second.exitCode, 1) << second.err;
  EXPECT_EQ(second.out, "Corvantile Client is already running: its window was shown.\n")
      << "the first console answered only after it showed its window";
  EXPECT_TRUE(fs::exists(socket)) << "the second start leaves the first's guard alone";

  kill(first.pid, SIGTERM);
  corvantile_test::FinishProgram(first, 60000);
}

}  // namespace console_start_test
