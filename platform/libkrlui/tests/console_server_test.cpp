// The GUI widgets against the real server in console mode: what a client shows is what the
// server sent, once.
#include <QTreeWidgetItem>

#include "libkrl/krl_debuglog.h"
#include "libkrlui/drx_logviews.h"
#include "libkrlui/testing/console_server.h"
#include "libkrlui/testing/gui_test_util.h"

namespace {

class ConsoleServer : public drx_test::ConsoleServerTest {};

int CountRows(const DRX_ClientLogView& view, const QString& text) {
  int count = 0;
  for (int i = 0; i < view.topLevelItemCount(); ++i) {
    if (view.topLevelItem(i)->text(3).contains(text)) ++count;
  }
  return count;
}

// The server's log in the client log view: its start-up lines appear, and fetching again from
// the last id shown adds only what is new.
TEST_F(ConsoleServer, ClientLogViewShowsTheServersLogOnce) {
  auto client = Login();
  ASSERT_NE(client, nullptr);
  u32 lastId = 0xFFFFFFFFu;
  DRX_ClientLogView view(nullptr, &lastId);
  for (int fetch = 0; fetch < 2; ++fetch) {
    DRX_DebugLog log;
    u32 session = 0;
    ASSERT_EQ(client->GetDebugLog(lastId, 1000, &session, &log), 1);
    ASSERT_EQ(view.Update(&log, session), 1);
  }
  EXPECT_EQ(CountRows(view, "Initialization Completed"), 1) << "rows: " << view.topLevelItemCount();
  EXPECT_EQ(CountRows(view, "Started on - "), 1);
  EXPECT_NE(lastId, 0xFFFFFFFFu);
  drx_test::SaveScreenshot(&view, "ConsoleServer", "client_log_view");
}

}  // namespace
