// The file an exported command goes to, an add whose settings the server refuses (against
// a scripted agent), and an edit whose values the command cannot take. Export and import end to end run against the real server in the
// console's tests (ConsoleCommandsServer).
#include <gtest/gtest.h>

#include <QDialog>

#include <mutex>
#include <string>
#include <vector>

#include "libclient/drx_commandfiles.h"
#include "libclient/drx_servercommands.h"
#include "libbase/drx_configobj.h"
#include "libcore/command/synccommand.h"
#include "libcore/config/syncconfiguser.h"
#include "libkrl/krl_config.h"
#include "libkrlui/testing/gui_test_util.h"

namespace command_files_test {

// Tests how a command name becomes a file path, how a half-finished add is undone, and how an edit
// stops before anything is sent. The path test is a plain table. The add test runs a client
// against a scripted server that logs each operation and refuses the one the test names, so the
// log shows the order of the requests. The edit test needs no server: it scripts the dialog and
// counts the calls of the save step.
TEST(CommandFiles, ACommandsFileIsItsSafeNameDirectlyInsideTheDirectory) {
  struct Case {
    const char* directory;
    std::string name;
    std::string path;
  };
  // Longer than a file name may be: the expected 251 bytes and the 4 of ".xml" add up to 255, the
  // usual limit on Linux.
  const std::string longName(300, 'n');
  std::string accents;
  for (int i = 0; i < 130; ++i) accents += "\xC3\xA9";  // 260 bytes of "é"
  const Case cases[] = {
      {"/srv/export", "Docs", "/srv/export/Docs.xml"},
      {"/srv/export/", "Nightly copy", "/srv/export/Nightly copy.xml"},
      {"/srv//export/.", "a/b", "/srv/export/a_b.xml"},
      {"/srv/export", "../../etc/x", "/srv/export/.._.._etc_x.xml"},
      {"/srv/export", "x:y*z?<>|\"\\w", "/srv/export/x_y_z______w.xml"},
      {"/srv/export", "..", "/srv/export/_.xml"},
      {"/srv/export", longName, "/srv/export/" + std::string(251, 'n') + ".xml"},
      // Cut on a character boundary: 125 characters of two bytes fit in 251 bytes.
      {"/srv/export", accents, "/srv/export/" + accents.substr(0, 250) + ".xml"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path;
    ASSERT_EQ(DRX_BuildCommandFilePath(c.directory, c.name.c_str(), &path), 1);
    EXPECT_EQ(path, c.path);
  }
  std::string path = "unchanged";
  // The directory alone has 4091 bytes and "/Docs.xml" adds 9, which makes 4100 and passes the
  // 4096 of Linux's PATH_MAX. The build must fail and leave the output as it was.
  EXPECT_EQ(DRX_BuildCommandFilePath("/" + std::string(4090, 'd'), "Docs", &path), 0);
  EXPECT_EQ(path, "unchanged");
}

class AddServerCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* op : {"AddCommand", "SetCommandObj", "DeleteCommand"}) {
      // Captures op by value: the loop variable is gone when a request arrives, but the string
      // literal it points to stays.
      server_.script.SetAnswer(op, [this, op](DRX_ConfigObj* inputs, DRX_ConfigObj* outputs, DRX_NetServerAgent*) {
        std::lock_guard<std::mutex> lock(mutex_);
        u32 id = 0;
        std::string text = op;
        // AddCommand is logged without a number, the later requests with theirs, as in
        // "SetCommandObj 77". That shows they were aimed at the new command.
        if (inputs->GetField("CommandId", &id)) text += " " + std::to_string(id);
        calls_.push_back(text);
        if (std::string(op) == "AddCommand") {
          // Removes a field that may already be there, so the answer holds one NewCommandId.
          outputs->DeleteField("NewCommandId");
          // The id is filled in even when the add is about to be refused, so the refused case also
          // shows that the caller still ends up with id 0.
          outputs->AddField("NewCommandId", 77u);
        }
        return std::string(op) == refuse_ ? 0 : 1;
      });
    }
    ASSERT_EQ(server_.Start(), 1);
    client_ = server_.Connect();
    ASSERT_NE(client_, nullptr);
    command_.SetName("Docs");
  }
  void Refuse(const char* op) {
    std::lock_guard<std::mutex> lock(mutex_);
    refuse_ = op;
  }
  std::vector<std::string> Calls() {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }

  drx_test::ProtocolServer server_;
  std::unique_ptr<DRX_CorvantileInterface> client_;
  KRL_Config config_{112};
  DRX_ConfigObj options_{"Options"};
  // Takes the addresses of the two members above, and command_ takes this one's, so the
  // declaration order must stay as it is.
  DRX_SyncConfigUser user_{&config_, &options_};
  DRX_SyncCommand command_{&user_};
  std::mutex mutex_;
  std::vector<std::string> calls_;  // guarded by mutex_
  std::string refuse_;              // guarded by mutex_
};

TEST_F(AddServerCommand, RefusedSettingsRemoveTheCommandTheServerMade) {
  struct Case {
    const char* refuse;
    int result;
    DRX_AddRefusal refusal;
    std::vector<std::string> calls;
  };
  // When the settings are refused, the server has already made command 77, so a delete must
  // follow. When the add itself is refused there is nothing to remove, and the log ends after one
  // entry.
  const Case cases[] = {
      {"", 1, DRX_AddRefusal::kNone, {"AddCommand", "SetCommandObj 77"}},
      {"SetCommandObj", 0, DRX_AddRefusal::kSettings, {"AddCommand", "SetCommandObj 77", "DeleteCommand 77"}},
      {"AddCommand", 0, DRX_AddRefusal::kName, {"AddCommand"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.refuse);
    Refuse(c.refuse);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // The rows share one server and one log, so the log is emptied before each run.
      calls_.clear();
    }
    u32 id = 0;
    // Starts at a value the first row does not expect, so that row proves a successful add writes
    // kNone.
    DRX_AddRefusal refusal = DRX_AddRefusal::kSettings;
    EXPECT_EQ(DRX_AddServerCommand(client_.get(), &command_, &id, &refusal, nullptr), c.result);
    EXPECT_EQ(refusal, c.refusal);
    EXPECT_EQ(id, c.result == 1 ? 77u : 0u);
    EXPECT_EQ(Calls(), c.calls);
  }
}

TEST(EditServerCommand, ValuesTheCommandCannotTakeAreToldAndNotSent) {
  drx_test::RecordingUiServices ui;
  KRL_Config config{112};
  DRX_ConfigObj options{"Options"};
  DRX_SyncConfigUser user{&config, &options};
  DRX_SyncCommand command{&user};
  command.SetName("Docs");
  ASSERT_EQ(command.AddSyncPair("/srv/a", "/srv/b", DRX_SYNC_MODE_DEST, nullptr), 1);
  ASSERT_EQ(command.SetConfigMode(2), 1);
  // A pair with a mode the strict read refuses: the editor's Dirs page cannot store the list.
  DRX_ConfigObj record("SyncCommand");
  // The bad pair goes in through the serialized form: the valid list is written to a record, pair
  // 9 with mode 99 is added there, and the list is read back. That read succeeds, so the mode
  // stays unnoticed until the editor tries to store it.
  ASSERT_EQ(command.SerializePairList(&record), 1);
  DRX_ConfigObj* list = nullptr;
  ASSERT_EQ(record.GetField("PairList", &list), 1);
  DRX_ConfigObj* pair = list->AddConfigObj("9");
  pair->AddField("Id", 9u);
  pair->AddField("SyncMode", 99u);
  pair->AddField("Source", "/srv/c");
  pair->AddField("Dest", "/srv/d");
  ASSERT_EQ(command.DeserializePairList(&record), 1);

  // Only the first dialog has a script. The second one, opened after the warning, finds the queue
  // empty and counts as a cancel, which ends the loop with 0.
  ui.dialogs.push_back([](QDialog*) { return int(QDialog::Accepted); });  // then the user cancels
  int saves = 0;
  DRX_CorvantileInterface unused;
  drx_test::ScriptedLink link(&unused);  // ready: only the editor's own check holds the save
  const int saved = DRX_EditCommandUntilSaved(nullptr, &config, &user, &options, &command, 1, &link,
                                              [&saves](DRX_CorvantileInterface*, DRX_ConfigObj*, std::string*) {
                                                ++saves;
                                                return DRX_SaveStep::kSaved;
                                              });
  EXPECT_EQ(saved, 0);
  EXPECT_EQ(saves, 0) << "nothing goes to the server";
  ASSERT_EQ(ui.Calls("Warning").size(), 1u);
  EXPECT_EQ(ui.Calls("Warning")[0].title, "Warning");
  // rfind from position 0 tests for a prefix only. The reason after the blank line is left open.
  EXPECT_EQ(ui.Calls("Warning")[0].text.rfind("Cannot save sync command - Docs\n\n", 0), 0u) << ui.Calls("Warning")[0].text;
  EXPECT_EQ(ui.Calls("Dialog").size(), 2u) << "the editor comes back with what the user entered";
}

}  // namespace command_files_test
