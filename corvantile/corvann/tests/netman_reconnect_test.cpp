// The network manager's servers come back behind an action's dialogs: a real `corvans
// -console` stops and starts again while one of the dialogs that talk to their server on
// their own is open. The window's timer makes the poller's passes under the action's lock, the
// dialog stays open, says the connection is down and works on the new connection.
#include <gtest/gtest.h>

#include <QDialog>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "corvann/drx_syncnetgui.h"
#include "corvann/hosts/drx_syncnethost.h"
#include "corvann/tests/netman_test_util.h"
#include "libkrl/krl_secret.h"
#include "libclient/testing/tick_timer.h"
#include "libkrlui/testing/gui_test_util.h"
#include "libpanes/testing/reconnect_checks.h"

namespace netman_reconnect_test {

class NetmanReconnect : public drx_test::NetManServerTest {
 protected:
  void SetUp() override {
    NetManServerTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_NE(host_, drx_test::kNetNoHost);
    ASSERT_TRUE(net_->PassUntilConnected(host_));
    ASSERT_EQ(net_->RefreshViews(), 1);
    ASSERT_EQ(window_->GetServerView()->topLevelItemCount(), 1);
    ASSERT_TRUE(net_->WithHost(host_, [this](DRX_SyncNetHost* host) { first_ = host; }));
  }
  // The first server started again on its own data root.
  void RestartServer() {
    root_.Use("root");
    StartServer(ConsoleArgs());
    root_.Use("manager");
    KRL_ForgetSecretKeys();
  }

  DRX_SyncNetHost* first_ = nullptr;  // the first server's host; its state is an atomic
};

TEST_F(NetmanReconnect, EveryServerDialogStaysOpenAndWorksAgainWhileTheServerComesBack) {
  u32 id = 0;
  {
    auto client = Login();
    ASSERT_NE(client, nullptr);
    id = drx_test::AddPreviewedCommand(client.get(), root_.Scratch("trees"));
    ASSERT_FALSE(HasFailure());
  }
  drx_test::TickTimer ticks(window_.get());
  const auto rowStatus = [this] { return window_->GetServerView()->topLevelItem(0)->text(2).toStdString(); };
  // A command action's dialog on the host, under the host lock as the command actions hold it.
  const auto onHost = [this](const std::function<void(DRX_SyncNetHost*)>& run) {
    DRX_NetHostsLock lock(window_->GetManager());
    ASSERT_EQ(lock.Locked(), 1);
    run(first_);
  };
  struct Open {
    std::function<void()> run;
    bool rowsFollow;  // the server rows follow under it (not while the refresh is suspended)
  };
  const std::map<std::string, Open> opens = {
      {"preview", {[&] { onHost([&](DRX_SyncNetHost* host) { window_->ShowPreviewDialog(host, id, "Alpha"); }); }, false}},
      {"saved configurations", {[&] { window_->ManageConfigurations(); }, true}},
      {"configuration sync", {[&] { window_->SyncConfiguration(); }, true}},
      {"cluster", {[&] { window_->ConfigureSyncCluster(); }, true}},
      {"progress", {[&] { onHost([&](DRX_SyncNetHost* host) { window_->ShowProcessDialog(host, id, "Alpha"); }); }, false}},
      {"server message console", {[&] { window_->ShowServerDebugLog(); }, true}},
  };
  size_t checked = 0;
  for (const drx_test::ReconnectCheck& c : drx_test::ReconnectChecks(&ui_, "127.0.0.1:" + std::to_string(port_))) {
    if (opens.count(c.dialog) == 0) continue;  // a dialog of the console
    ++checked;
    SCOPED_TRACE(c.dialog);
    const Open& open = opens.at(c.dialog);
    ui_.calls.clear();
    // The server's row selected (the command actions clear the selection when they end).
    QTreeWidget* view = window_->GetServerView();
    view->setCurrentItem(view->topLevelItem(0));
    bool ran = false;
    ui_.dialogs.push_back([&](QDialog* dialog) {
      ran = true;
      bool closed = false;
      QObject::connect(dialog, &QDialog::finished, dialog, [&closed] { closed = true; });
      Stop(SIGTERM);
      EXPECT_TRUE(QTest::qWaitFor([&] { return first_->GetStatus() == DRX_NETHOST_DISCONNECTED; }, 60000))
          << "the loss was not seen behind the dialog";
      if (open.rowsFollow) {
        EXPECT_TRUE(QTest::qWaitFor([&] { return rowStatus() == "Disconnected"; }, 30000)) << rowStatus();
      }
      c.whileDown(dialog);
      EXPECT_FALSE(closed) << "the dialog closed while the server was away";
      RestartServer();
      EXPECT_TRUE(WaitForOutput(server_, "Initialization Completed\n")) << drx_test::ReadAll(server_.errPath);
      const u32 returned = ticks.Ticks();
      EXPECT_TRUE(QTest::qWaitFor([&] { return first_->GetStatus() == DRX_NETHOST_CONNECTED; }, 60000))
          << "not connected again";
      EXPECT_LE(ticks.Ticks() - returned, 12u) << "connected again only after the ticks counted";
      if (open.rowsFollow) {
        EXPECT_TRUE(QTest::qWaitFor([&] { return rowStatus() == "Connected"; }, 30000)) << rowStatus();
      }
      EXPECT_FALSE(closed) << "the dialog closed when the connection came back";
      if (!HasFailure()) c.afterBack(dialog);
      return static_cast<int>(QDialog::Rejected);
    });
    open.run();
    EXPECT_TRUE(ran) << "the dialog was not opened: " << drx_test::LastBox(ui_);
    ui_.dialogs.clear();
    if (HasFailure()) return;
  }
  EXPECT_EQ(checked, opens.size()) << "a dialog has no checks";
}

}  // namespace netman_reconnect_test
