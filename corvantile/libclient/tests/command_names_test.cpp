// The checks of an entered command name (one table, in order, per action) and the entry
// dialog that asks again after each refusal, against a scripted agent's IsCommandExists.
#include <gtest/gtest.h>

#include <QLineEdit>

#include <mutex>
#include <string>
#include <vector>

#include "libbase/testing/report_capture.h"
#include "libclient/drx_commandnames.h"
#include "libkrlui/drx_entrydlg.h"
#include "libkrlui/testing/gui_test_util.h"

namespace command_names_test {

constexpr const char* kMissing = "Command name is missing";
constexpr const char* kIdentical = "The new command name is identical to the old one.\nEnter a different command name.";
constexpr const char* kExists = "The specified command name already exists.\nEnter a unique command name.";
constexpr const char* kCharacters =
    "The specified command name contains one\nor more special characters: '\\/.:*?<>\"'.\n";

struct Case {
  u32 action;
  const char* name;  // null: the entry could not be read
  const char* current;
  int exchange;      // what asking the server gives: 1 answered, 0 failed
  u32 exists;
  const char* expected;  // the refusal's message; "" accepted; null the server could not be asked
  bool asked;            // whether the server was asked
};

TEST(CommandNames, ChecksRunInOrderAndOnlyForTheirActions) {
  const Case cases[] = {
      {DRX_NAME_ADD, "", "", 1, 0, kMissing, false},
      {DRX_NAME_COPY, nullptr, "Docs", 1, 0, kMissing, false},
      {DRX_NAME_COPY, "Docs", "Docs", 1, 0, kIdentical, false},
      {DRX_NAME_RENAME, "Docs", "Docs", 1, 1, kIdentical, false},
      // Adding has no current name to compare with.
      {DRX_NAME_ADD, "Docs", "Docs", 1, 1, kExists, true},
      {DRX_NAME_RENAME, "docs", "Docs", 1, 1, kExists, true},
      // The server is asked before the characters are looked at.
      {DRX_NAME_ADD, "a/b", "", 1, 1, kExists, true},
      {DRX_NAME_ADD, "a/b", "", 1, 0, kCharacters, true},
      {DRX_NAME_COPY, "Docs.old", "Docs", 1, 0, kCharacters, true},
      {DRX_NAME_ADD, "\xE2\x80\xAEgpj.exe", "", 1, 0, kCharacters, true},  // right-to-left override
      {DRX_NAME_RENAME, "Docs 2", "Docs", 1, 0, "", true},
      {DRX_NAME_ADD, "Fresh", "", 0, 0, nullptr, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name != nullptr ? c.name : "(unreadable)") + " action " + std::to_string(c.action));
    bool asked = false;
    const DRX_NameCheckRow* refused = nullptr;
    const int result = DRX_CheckCommandName(
        c.action, c.name, c.current,
        [&](const char* name, u32* exists) {
          asked = true;
          EXPECT_STREQ(name, c.name);
          *exists = c.exists;
          return c.exchange;
        },
        &refused);
    EXPECT_EQ(asked, c.asked);
    if (c.expected == nullptr) {
      EXPECT_EQ(result, 0);
      EXPECT_EQ(refused, nullptr);
    } else if (*c.expected == '\0') {
      EXPECT_EQ(result, 1);
    } else {
      EXPECT_EQ(result, 0);
      ASSERT_NE(refused, nullptr);
      EXPECT_STREQ(refused->message, c.expected);
    }
  }
}

class NameEntry : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.script.SetAnswer("IsCommandExists", [this](DRX_ConfigObj* inputs, DRX_ConfigObj* outputs,
                                                       DRX_NetServerAgent*) {
      std::string name;
      inputs->GetField("Name", &name);
      std::lock_guard<std::mutex> lock(mutex_);
      asked_.push_back(name);
      if (fail_) return 0;
      outputs->DeleteField("Status");
      outputs->AddField("Status", name == "Taken" ? 1u : 0u);
      return 1;
    });
    ASSERT_EQ(server_.Start(), 1);
    client_ = server_.Connect();
    ASSERT_NE(client_, nullptr);
  }

  // A scripted run of the entry dialog: records the text it opened with, types `text` and
  // accepts.
  void Type(const char* text) {
    ui_.dialogs.push_back([this, text](QDialog* dialog) {
      auto* entry = dynamic_cast<DRX_EntryDlg*>(dialog);
      if (entry == nullptr || entry->GetEntry(0) == nullptr) return 0;
      shown_.push_back(entry->GetEntry(0)->text().toStdString());
      entry->GetEntry(0)->setText(QString::fromUtf8(text));
      return static_cast<int>(QDialog::Accepted);
    });
  }
  std::vector<std::string> Asked() {
    std::lock_guard<std::mutex> lock(mutex_);
    return asked_;
  }

  drx_test::ProtocolServer server_;
  std::unique_ptr<DRX_CorvantileInterface> client_;
  drx_test::RecordingUiServices ui_;
  std::vector<std::string> shown_;
  std::mutex mutex_;
  std::vector<std::string> asked_;  // guarded by mutex_
  bool fail_ = false;               // guarded by mutex_ (set before a request)
};

TEST_F(NameEntry, EachRefusalShowsItsMessageAndTheDialogAgainWithWhatWasTyped) {
  for (const char* text : {"", "Old", "Taken", "a/b", "Fresh"}) Type(text);
  const DRX_NameEntry entry{DRX_NAME_RENAME, "Rename Sync Command", "New Command Name:", "Old"};
  std::string name;
  drx_test::ScriptedLink link(client_.get());
  ASSERT_EQ(DRX_AskCommandName(nullptr, entry, &link, &name), 1);
  EXPECT_EQ(name, "Fresh");

  EXPECT_EQ(shown_, (std::vector<std::string>{"Old", "", "Old", "Taken", "a/b"}));
  std::vector<std::string> messages;
  for (const drx_test::UiCall& call : ui_.calls) {
    if (call.kind == "Dialog") {
      EXPECT_EQ(call.title, "Rename Sync Command");
    } else {
      EXPECT_EQ(call.kind, "Information");
      EXPECT_EQ(call.title, "Message");
      messages.push_back(call.text);
    }
  }
  EXPECT_EQ(messages, (std::vector<std::string>{kMissing, kIdentical, kExists, kCharacters}));
  EXPECT_EQ(Asked(), (std::vector<std::string>{"Taken", "a/b", "Fresh"}));
}

// A connection the window brings back keeps the entry (the box says why, the dialog comes
// back with the typed name, the server is asked once it is back); one gone for good, a
// refused exchange and a cancel end it.
TEST_F(NameEntry, ALostConnectionKeepsTheEntryWhileItIsRestoredAndEndsItOtherwise) {
  const DRX_NameEntry entry{DRX_NAME_ADD, "Add Sync Command", "Command Name:", ""};
  drx_test::ScriptedLink link(client_.get());
  std::string name = "unchanged";

  // Cancel: nothing asked, nothing shown.
  EXPECT_EQ(DRX_AskCommandName(nullptr, entry, &link, &name), 0);

  const std::string box = "Cannot check the command name.\n\nThe connection to Corvantile Server @ backup01:7450 was lost";
  link.state = KRL_LinkState::kReconnecting;
  Type("Fresh");
  ui_.dialogs.push_back([&](QDialog* dialog) {
    link.state = KRL_LinkState::kReady;  // back while the dialog is open again
    EXPECT_EQ(static_cast<DRX_EntryDlg*>(dialog)->GetEntry(0)->text().toStdString(), "Fresh");
    return static_cast<int>(QDialog::Accepted);
  });
  EXPECT_EQ(DRX_AskCommandName(nullptr, entry, &link, &name), 1);
  EXPECT_EQ(name, "Fresh");
  ASSERT_EQ(ui_.Calls("Critical").size(), 1u);
  EXPECT_EQ(ui_.Calls("Critical")[0].text, box + " and is being restored.\nTry again when it is back.");
  EXPECT_EQ(Asked(), std::vector<std::string>{"Fresh"}) << "asked while the connection was down";

  // Gone for good: the box, and the entry ends.
  ui_.calls.clear();
  link.state = KRL_LinkState::kDown;
  Type("Other");
  name = "unchanged";
  EXPECT_EQ(DRX_AskCommandName(nullptr, entry, &link, &name), 0);
  ASSERT_EQ(ui_.Calls("Critical").size(), 1u);
  EXPECT_EQ(ui_.Calls("Critical")[0].text, box + ".");
  EXPECT_EQ(ui_.Calls("Dialog").size(), 1u);

  // The exchange fails on a connection that stands: reported, no box, no second run.
  link.state = KRL_LinkState::kReady;
  ui_.calls.clear();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    fail_ = true;
  }
  Type("Fresh");
  Type("Never");
  DRX_ReportCapture reports;
  EXPECT_EQ(DRX_AskCommandName(nullptr, entry, &link, &name), 0);
  EXPECT_TRUE(reports.Contains(5, "Cannot communicate with Corvantile server"));
  EXPECT_EQ(ui_.dialogs.size(), 1u);
  EXPECT_EQ(name, "unchanged");
  EXPECT_TRUE(ui_.Calls("Information").empty());
  EXPECT_TRUE(ui_.Calls("Critical").empty());
}

}  // namespace command_names_test
