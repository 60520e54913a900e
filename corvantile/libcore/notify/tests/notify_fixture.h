// Fixture of the notification tests: engines whose runs were refused at their start (their
// process logs hold the reason, so a body has errors to list without a sync), and the user
// configuration's e-mail account pointed at a test SMTP server.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "libbase/testing/smtp_test_util.h"
#include "libcore/engine/tests/engine_fixture.h"

// E-mail on, sent plainly (no login, no TLS) to the test server.
inline void DRX_UseTestMailServer(DRX_SyncConfigUser* user, const drx_test::SmtpTestServer& server) {
  user->SetEnableEmail(1);
  user->SetEmailServer(server.Host().c_str());
  user->SetEmailServerPort(server.Port());
  user->SetEmailAddress("corvantile@example.com");
  user->SetEmailLogin(0);
  user->SetEmailSecureConnect(0);
  user->SetEmailConnectMode(0);
}

class NotifyFixture : public DRX_EngineFixture<> {
 protected:
  // An engine that was asked to run `name` (changed by `edit` first): with a pair from a
  // missing source, or without a pair; either way Init refuses it and its process log holds
  // the reason. `extraErrors` more errors (on a file whose name holds a line break) are
  // added to the log. The engine reports to `ctrl` (none by default).
  std::unique_ptr<DRX_SyncManager> RefusedRun(const std::string& name, bool withPair, int extraErrors = 0,
                                              DRX_SyncActionsCtrl* ctrl = nullptr,
                                              const std::function<void(DRX_SyncCommand*)>& edit = nullptr) {
    DRX_SyncCommand command(user_.get());
    EXPECT_TRUE(command.SetName(name.c_str()));
    if (edit) edit(&command);
    if (withPair) {
      EXPECT_TRUE(command.AddSyncPair((tree_.Root() + "/missing <src>").c_str(), tree_.Dir("dst").c_str(), 0, nullptr));
    }
    auto engine = std::make_unique<DRX_SyncManager>(&config_, user_.get(), nullptr, ctrl);
    EXPECT_FALSE(engine->Init(&command, DRX_PROCESS_STREAM_SYNC, 0));
    for (int i = 0; i < extraErrors; ++i) engine->GetProcessLog()->AddError("extra\n<file>", "Extra error %d", i);
    return engine;
  }

  // E-mail on, sent plainly to the server; error notifications on to "ops@example.com".
  void UseServer(const drx_test::SmtpTestServer& server) {
    DRX_UseTestMailServer(user_.get(), server);
    user_->SetSendErrorNotifications(1);
    user_->SetErrorNotificationsAddress("ops@example.com");
  }
};
