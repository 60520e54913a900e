// The common dialogs: titles, controls and sizes; whole texts only; Enter and Escape; the
// progress dialog over a process run by another thread; a screenshot of each.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>

#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "libbase/drx_progress.h"
#include "libkrl/krl_config.h"
#include "libkrl/krl_configuser.h"
#include "libkrl/krl_processlog.h"
#include "libkrlui/drx_clientdlgs.h"
#include "libkrlui/drx_entrydlg.h"
#include "libkrlui/drx_logviews.h"
#include "libkrlui/drx_progressdlg.h"
#include "libkrlui/testing/gui_test_util.h"

namespace {

// 129 two-byte characters and one byte: 259 bytes, 130 characters.
const std::string kLongText = [] {
  // The bytes c3 a4 form one character in UTF-8, so 129 rounds give 258 bytes and the last letter
  // makes 259. With its terminating null the text just fills a 260-byte buffer, while a check that
  // counted characters would see 130.
  std::string text;
  for (int i = 0; i < 129; ++i) text += "\xc3\xa4";
  return text + "a";
}();

// One row per dialog. The sizes are lower bounds, so a dialog may ask for more, and a height of 0
// demands nothing.
struct DialogCase {
  const char* shot;
  // A factory instead of a finished dialog: each dialog is built inside the loop and destroyed at
  // the end of its round, so no two exist together.
  std::function<std::unique_ptr<QDialog>()> make;
  const char* title;
  int entries;  // line edits
  int minWidth;
  int minHeight;
};

TEST(CommonDialogs, TitlesControlsAndSizes) {
  // The config, the log and the progress object stand before the table because the dialogs get
  // pointers to them; they have to outlive every dialog the factories make.
  KRL_Config config;
  DRX_ProcessLog log(&config, nullptr);
  DRX_ProgressObjEx progress;
  const DialogCase cases[] = {
      {"connect", [] { return std::make_unique<DRX_ClientConnectDlg>(nullptr, "Connect to Corvantile Server",
                                                                     ":/images/connect_48px.png", "localhost", 9080,
                                                                     "admin", "secret"); },
       "Connect to Corvantile Server", 4, 400, 200},
      {"entry", [] {
         // This dialog starts without input lines and gets its one line from AddEntry, hence the
         // entry count of 1.
         auto d = std::make_unique<DRX_EntryDlg>(nullptr, "Add Configuration", 0);
         d->AddEntry("Configuration Name:", "", 130);
         return d;
       },
       "Add Configuration", 1, 360, 0},
      {"input", [] { return std::make_unique<DRX_InputDlg>(nullptr, "Add Exclude Directory", 1, 0); },
       "Add Exclude Directory", 1, 360, 0},
      {"field", [] { return std::make_unique<DRX_FieldDlg>(nullptr, "Name", "Name", "value <b>as text</b>"); },
       "Name", 0, 400, 260},
      {"about", [] { return std::make_unique<DRX_ClientAboutDlg>(nullptr, ":/images/corvan_64px.png", 112,
                                                                 "Corvantile Server", "18.4.16"); },
       "About Corvantile Server", 0, 340, 150},
      {"processlog", [&log] { return std::make_unique<DRX_ProcessLogDlg>(nullptr, &log); }, "Error Log", 0, 540, 240},
      {"progress", [&progress] { return std::make_unique<DRX_ProgressDlg>(nullptr, &progress, 0, 1); }, "Progress", 0,
       380, 120},
  };
  for (const DialogCase& c : cases) {
    SCOPED_TRACE(c.shot);
    std::unique_ptr<QDialog> dialog = c.make();
    EXPECT_EQ(dialog->windowTitle().toStdString(), c.title);
    // findChildren searches the whole widget tree, so line edits nested in other widgets count
    // too. The connect dialog's four are host, port, user name and password.
    EXPECT_EQ(static_cast<int>(dialog->findChildren<QLineEdit*>().size()), c.entries);
    EXPECT_GE(dialog->minimumWidth(), c.minWidth);
    EXPECT_GE(dialog->minimumHeight(), c.minHeight);
    EXPECT_EQ(drx_test::SaveScreenshot(dialog.get(), "dialogs", c.shot), 1);
  }
}

TEST(CommonDialogs, PasswordIsHiddenAndValuesComeBackWhole) {
  // Declared before the dialog, so its call list is ready for any box the dialog raises.
  drx_test::RecordingUiServices ui;
  DRX_ClientConnectDlg dialog(nullptr, "Connect to Corvantile Server", ":/images/connect_48px.png", "host", 9080,
                              "user", "pass word");
  EXPECT_EQ(dialog.GetEntry(3)->echoMode(), QLineEdit::Password);
  char host[260];
  char user[260];
  char password[260];
  u16 port = 0;
  // Each text buffer goes with its size, which lets the dialog refuse a text that does not fit;
  // the port comes back as a number.
  ASSERT_EQ(dialog.GetData(host, sizeof(host), &port, user, sizeof(user), password, sizeof(password)), 1);
  EXPECT_STREQ(host, "host");
  EXPECT_EQ(port, 9080);
  EXPECT_STREQ(password, "pass word");
  // A bad port keeps the dialog open with a warning.
  dialog.GetEntry(1)->setText(QStringLiteral("70000"));
  // The dialog has to be shown first, since isVisible() below would be false for one that was
  // never opened. The port 70000 is above 65535 and would turn into 4464 if it were squeezed into
  // a u16.
  dialog.show();
  dialog.accept();
  EXPECT_TRUE(dialog.isVisible());
  ASSERT_EQ(ui.Calls("Warning").size(), 1u);
  // 0 is QDialog::Rejected and also the result of a dialog that has not finished, so accept() did
  // not get through.
  EXPECT_EQ(dialog.result(), 0);
}

TEST(CommonDialogs, OverLongUtf8TextIsRefusedNeverCut) {
  drx_test::RecordingUiServices ui;
  DRX_EntryDlg dialog(nullptr, "Copy Command", 0);
  // The 130 given here does not shorten the text: all 259 bytes come back below.
  dialog.AddEntry("New Command Name", kLongText.c_str(), 130);
  char fits[260];
  ASSERT_EQ(dialog.GetData(0, fits, sizeof(fits)), 1);
  EXPECT_EQ(std::string(fits), kLongText);
  EXPECT_TRUE(ui.calls.empty());

  // Eight bytes more than the size passed on. Filled with 'x', they show any write behind the 130
  // bytes the dialog was told about.
  char small[130 + 8];
  std::memset(small, 'x', sizeof(small));
  // The text needs 260 bytes with its null. The call fails and leaves an empty string, so a caller
  // that ignores the result does not work with half a text.
  EXPECT_EQ(dialog.GetData(0, small, 130), 0);
  EXPECT_EQ(small[0], '\0');
  EXPECT_EQ(small[130], 'x') << "written past the caller's size";
  ASSERT_EQ(ui.Calls("Warning").size(), 1u);
  EXPECT_EQ(ui.Calls("Warning")[0].title, "Warning");

  DRX_InputDlg input(nullptr, "Edit Exclude Directory", 0, 0);
  input.FillDialog(kLongText.c_str());
  EXPECT_EQ(input.GetInputValue(small, 130, 0), 0);
  // The refusal one line above left the dialog's text alone: the same dialog delivers it once the
  // buffer is large enough.
  EXPECT_EQ(input.GetInputValue(fits, sizeof(fits), 0), 1);
}

TEST(CommonDialogs, EnterAcceptsEscapeCancelsOverLongTextKeepsOpen) {
  const struct {
    const char* label;
    std::string text;
    Qt::Key key;
    // Qt reports the keypad's Enter as a key of its own with KeypadModifier, so it gets its own
    // row.
    Qt::KeyboardModifiers modifiers;
    bool staysOpen;
    // Rejected is 0, the same as the result of an unfinished dialog. The cancelled row and the one
    // that stays open therefore differ in staysOpen, not here.
    int result;
    size_t warnings;
  } cases[] = {
      {"Enter accepts", "Docs", Qt::Key_Return, Qt::NoModifier, false, QDialog::Accepted, 0},
      {"keypad Enter accepts", "Docs", Qt::Key_Enter, Qt::KeypadModifier, false, QDialog::Accepted, 0},
      {"Escape cancels", "Docs", Qt::Key_Escape, Qt::NoModifier, false, QDialog::Rejected, 0},
      {"over-long text stays", kLongText, Qt::Key_Return, Qt::NoModifier, true, QDialog::Rejected, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // A new recorder and a new dialog per row, so warnings are counted from zero.
    drx_test::RecordingUiServices ui;
    DRX_EntryDlg dialog(nullptr, "Rename Command", 0);
    dialog.AddEntry("New Command Name", c.text.c_str(), 130);
    dialog.SetTextLimit(130);
    // open() returns at once, unlike exec(), so the test itself can send the key next.
    dialog.open();
    // The key goes to the line edit and has to find its way from there to the dialog.
    QTest::keyClick(dialog.GetEntry(0), c.key, c.modifiers);
    EXPECT_EQ(dialog.isVisible(), c.staysOpen);
    EXPECT_EQ(dialog.result(), c.result);
    EXPECT_EQ(ui.Calls("Warning").size(), c.warnings);
  }
}

// Runs a process on a test thread: advances to 100, then ends with 1, or with 17 when asked
// to stop after `stopAt` percent.
class TestProcess {
 public:
  // The status is set before a thread exists, so a dialog opened ahead of Start() already finds
  // 11.
  explicit TestProcess(u32 stopAt) : stop_at_(stopAt) { progress.SetProcessStatus(11); }
  // Destroying a joinable std::thread ends the program, so it is joined first. The members are
  // still alive at this point, and the thread uses them until it returns.
  ~TestProcess() { if (thread_.joinable()) thread_.join(); }
  void Start() {
    thread_ = std::thread([this] {
      // There is no pause between the steps, so the run may be over before the dialog looks at it
      // for the first time.
      for (u32 p = 0; p <= 100; ++p) {
        progress.SetProgress(p);
        progress.SetStatusString(("Exporting " + std::to_string(p) + " %").c_str());
        if (p == stop_at_) {
          // Raised before the wait: once the test sees it, the process is held at this percentage
          // and cannot end before a stop is requested.
          reached.store(true);
          // Waits for the stop request (the dialog asks for it).
          while (!progress.IsStopRequested()) std::this_thread::yield();
          progress.SetProcessStatus(17);
          // Leaves the function so that the 1 after the loop does not overwrite the 17.
          return;
        }
      }
      progress.SetProcessStatus(1);
    });
  }
  DRX_ProgressObjEx progress;
  // Atomic because the thread writes it while the test reads it.
  std::atomic<bool> reached{false};

 private:
  const u32 stop_at_;
  std::thread thread_;
};

TEST(CommonDialogs, ProgressDialogClosesWhenTheProcessEnds) {
  // 1000 is never reached by a loop that ends at 100, so the process runs through and ends with 1.
  TestProcess process(1000);
  // Declared after the process, the dialog is destroyed first and its pointer to the progress
  // object stays valid.
  DRX_ProgressDlg dialog(nullptr, &process.progress, 0, 1);
  QSignalSpy finished(&dialog, &QDialog::finished);
  ASSERT_EQ(dialog.StartProcess(), 1);
  dialog.open();
  process.Start();
  // wait() runs the event loop until the signal comes, for 30 seconds at most. No events are
  // handled between Start() and this line, so the signal cannot have passed already.
  ASSERT_TRUE(finished.wait(30000)) << "the dialog did not close after the process ended";
  EXPECT_EQ(finished.at(0).at(0).toInt(), QDialog::Accepted);
}

TEST(CommonDialogs, ProgressDialogClosedByHandWaitsForTheProcessToStop) {
  TestProcess process(30);
  DRX_ProgressDlg dialog(nullptr, &process.progress, 0, 1);
  QSignalSpy finished(&dialog, &QDialog::finished);
  ASSERT_EQ(dialog.StartProcess(), 1);
  dialog.open();
  process.Start();
  // Handles events while it waits, so the dialog goes on working until the thread has arrived at
  // 30 percent.
  ASSERT_TRUE(QTest::qWaitFor([&] { return process.reached.load(); }, 30000));
  QTest::keyClick(&dialog, Qt::Key_Escape);
  // Whatever the thread's timing, the dialog is still open right after the request unless
  // the process already said it stopped.
  EXPECT_EQ(dialog.IsStopRequested(), 1);
  // The key press and the wait before it may already have delivered the signal, and wait() counts
  // only new ones; hence the look at the size first.
  ASSERT_TRUE(finished.size() == 1 || finished.wait(30000)) << "the dialog did not close after the stop";
  EXPECT_EQ(process.progress.GetProcessStatus(), 17u);
  EXPECT_EQ(finished.at(0).at(0).toInt(), QDialog::Rejected);
}

}  // namespace
