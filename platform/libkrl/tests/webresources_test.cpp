// Tests of the web resource name rule, the install step's copy of a resource directory, and
// (with the data-root fixture) that the installed web directory holds every file the pages name.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "libbase/drx_errors.h"
#include "libbase/testing/fs_test_util.h"
#include "libkrl/krl_config.h"
#include "libkrl/krl_webresources.h"
#include "libkrl/testing/data_root.h"

namespace {

using drx_test::ReadAll;

// Checks the path of a web resource from its name to the installed file. The name rule decides
// which directory entries KRL_InstallWebResources copies, and the fixture supplies a source tree
// and a configuration whose web directory is the target. The last test installs nothing itself and
// only reads a directory prepared beforehand, so it is skipped unless the environment names one.
// Results are checked on disk as well as by return value, because passed-over entries are no
// error.
TEST(WebResourceName, OnlyOnePlainNameIsAccepted) {
  const struct {
    const char* name;
    int accepted;
  } cases[] = {
      {"corvantile.css", 1}, {"g.raphael-min.js", 1}, {"active_16px.gif", 1}, {"favicon.ico", 1}, {"NoExtension", 1},
      {"", 0}, {".", 0}, {"..", 0}, {"../corvan.tdx", 0}, {"a/b.css", 0}, {"%2e%2e", 0}, {"a%2fb", 0},
      {"a b.css", 0}, {"a\\b.css", 0}, {"caf\xC3\xA9.css", 0}, {"x\ny", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(KRL_IsWebResourceName(c.name), c.accepted);
  }
  EXPECT_EQ(KRL_IsWebResourceName(std::string(255, 'a').c_str()), 1);
  EXPECT_EQ(KRL_IsWebResourceName(std::string(256, 'a').c_str()), 0);
  EXPECT_EQ(KRL_IsWebResourceName(nullptr), 0);
}

// The data root is declared before the configuration, so it exists when the configuration is built
// and initialized and is removed after it. web_ is only a path at this point; the directory itself
// is not created here.
class WebResourcesInstall : public ::testing::Test {
 protected:
  void SetUp() override {
    u32 error = 0;
    ASSERT_EQ(config_.Init("corvan", &error), 1) << error;
    web_ = config_.GetHttpdDir();
  }
  krl_test::DataRoot root_{"webres"};
  KRL_Config config_{0};
  std::string web_;
  drx_test::TempTree from_;
};

TEST_F(WebResourcesInstall, CopiesResourceFilesAndKeepsOthers) {
  from_.File("corvantile.css", "body { margin: 0; }\n");
  from_.File("status.js", "function scheduleStatusUpdate() {}\n");
  // This entry and the next two must be passed over: a name with a space, a file in a subdirectory
  // and a symbolic link. Following the link would publish the content of a file outside the source
  // directory.
  from_.File("bad name.js", "x");
  from_.File("sub/inner.css", "x");
  from_.Link("linked.css", "/etc/passwd");
  // An older copy is replaced; a file the install does not ship stays.
  ASSERT_EQ(mkdir(web_.c_str(), 0700), 0);
  std::ofstream(web_ + "/status.js") << "old";
  std::ofstream(web_ + "/site-logo.png") << "mine";

  u32 copied = 0;
  u32 error = 0;
  ASSERT_EQ(KRL_InstallWebResources(&config_, from_.Root().c_str(), &copied, &error), 1) << error;
  // Counts the files written, including the one that replaced an older copy, but not the three
  // passed over.
  EXPECT_EQ(copied, 2u);
  EXPECT_EQ(ReadAll(web_ + "/corvantile.css"), "body { margin: 0; }\n");
  EXPECT_EQ(ReadAll(web_ + "/status.js"), "function scheduleStatusUpdate() {}\n");
  EXPECT_EQ(ReadAll(web_ + "/site-logo.png"), "mine");
  // Nothing else arrived: no passed-over entry, no temporary file.
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(web_)) names.insert(entry.path().filename());
  EXPECT_EQ(names, (std::set<std::string>{"corvantile.css", "site-logo.png", "status.js"}));
  struct stat info {};
  ASSERT_EQ(stat((web_ + "/corvantile.css").c_str(), &info), 0);
  // Read permission for everyone, although the web directory was made with 0700: the mode of the
  // files does not follow that of the directory.
  EXPECT_EQ(info.st_mode & 0777, 0644u);
}

TEST_F(WebResourcesInstall, MissingSourceDirectoryFailsAndChangesNothing) {
  // Starts at 7 so that the check for 0 shows the count is set on failure too, not just left
  // alone.
  u32 copied = 7;
  u32 error = 0;
  EXPECT_EQ(KRL_InstallWebResources(&config_, from_.Path("missing").c_str(), &copied, &error), 0);
  EXPECT_EQ(error, static_cast<u32>(DRX_ERR_NOT_FOUND));
  EXPECT_EQ(copied, 0u);
  struct stat info {};
  // The target directory must not have been created, so the source is checked before the target is
  // touched.
  EXPECT_NE(stat(web_.c_str(), &info), 0);
  // An empty path is refused as a bad argument, which keeps it apart from a directory that does
  // not exist.
  EXPECT_EQ(KRL_InstallWebResources(&config_, "", &copied, &error), 0);
  EXPECT_EQ(error, static_cast<u32>(DRX_ERR_INVALID_ARGUMENT));
}

// Every file the web pages name, and for the chart scripts a text their package's file holds
// (so that a wrong file under the right name is caught).
TEST(InstalledRoot, WebResourcesAreInstalled) {
  const char* fixture = std::getenv("CORVANTILE_FIXTURE_ROOT");
  // Both variables are needed: the first gives the root to read, and the second tells that the web
  // resources were built into it.
  if (fixture == nullptr || std::getenv("CORVANTILE_WEB_RESOURCES") == nullptr) {
    GTEST_SKIP() << "needs the corvantile_data_root fixture with the built web resources";
  }
  const std::string web = std::string(fixture) + "/httpd/";
  const char* named[] = {
      "corvantile.css", "favicon.ico", "status.js", "command_status.js", "command_edit.js", "server_options.js",
      "rules.js", "command_advanced.js", "command_performance.js", "command_misc.js", "view_statistics.js",
      "sync_history.js", "error_16px.png", "ready_16px.png", "idle_16px.png", "active_16px.gif",
      "pending_16px.png", "warning_16px.png", "time_16px.png", "monitor_16px.png", "ask_16px.png",
      "stop_16px.png", "start_16px.png", "options_16px.png", "delete_16px.png", "exclude_16px.png",
      "active_64px.gif", "pending_64px.gif", "corvantile_64px.png", "corvantile_16px.png", "console_16px.png",
      "actions_16px.png", "login_16px.png", "ports_16px.png", "email_16px.png", "bullet_16px.png",
  };
  for (const char* name : named) {
    SCOPED_TRACE(name);
    // A file that is there but empty fails as well, which a mere check for existence would let
    // through.
    EXPECT_FALSE(ReadAll(web + name).empty());
  }
  const struct {
    const char* name;
    const char* holds;
  } charts[] = {
      {"raphael-min.js", "Raphael 1.5.2"},
      {"g.raphael-min.js", "g.Raphael 0.4.1"},
      {"g.pie-min.js", "Raphael.fn.g.piechart"},
      {"flotr2.min.js", "Flotr"},
  };
  for (const auto& chart : charts) {
    SCOPED_TRACE(chart.name);
    const std::string text = ReadAll(web + chart.name);
    EXPECT_NE(text.find(chart.holds), std::string::npos);
  }
}

}  // namespace
