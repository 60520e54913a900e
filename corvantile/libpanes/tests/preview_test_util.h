// What the preview dialog's tests share: a scripted agent that serves one command's status,
// its preview actions page by page from a list of its own, and records the paging calls; the
// dialog's refresh driven tick by tick.
#pragma once

#include <gtest/gtest.h>

#include <QAction>
#include <QCoreApplication>
#include <QMenu>
#include <QTest>
#include <QTimerEvent>
#include <QToolButton>

#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "libcore/command/synccommand.h"
#include "libcore/config/syncconfiguser.h"
#include "libcore/preview/syncactionlist.h"
#include "libcore/protocol/commandstatus.h"
#include "libkrl/krl_config.h"
#include "libkrlui/testing/gui_test_util.h"
#include "libpanes/drx_clientpreviewdlg.h"

namespace preview_test {

// One GetActionsObj request as the agent received it.
struct PageCall {
  u32 commandId;
  u32 startPos;
  u32 maxActions;
};

// The shape of one fixture action; the list cycles through the kinds given.
struct ActionSpec {
  i32 type;
  const char* name;  // null for directory actions
  const char* srcDir;
  const char* dstDir;
  u64 srcSize;
  u64 dstSize;
  i32 dstExists;
};

// A varied cycle: every kind, names with extensions in two letter cases and without one,
// files in two directories per side.
inline std::vector<ActionSpec> MixedCycle() {
  return {
      {1, "a.txt", "/src/one", "/dst/one", 100, 0, 0},   {1, "b.TXT", "/src/two", "/dst/two", 200, 50, 1},
      {2, "c.dat", "/src/one", "/dst/one", 30, 300, 1},  {3, nullptr, "/src/new", "/dst/new", 0, 0, 0},
      {4, nullptr, "/src/two", "/dst/two", 0, 0, 0},     {5, "d.Txt", "/src/one", "/dst/one", 400, 0, 0},
      {6, "e", "/src/two", "/dst/two", 0, 500, 0},       {7, nullptr, "/src/old", "/dst/old", 0, 0, 0},
      {8, nullptr, "/src/gone", "/dst/gone", 0, 0, 0},   {2, "f.txt", "/src/two", "/dst/two", 0, 60, 0},
      {6, "g.dat", "/src/one", "/dst/one", 0, 70, 0},
  };
}

// Appends `count` selected actions to a list, cycling through `cycle`; names get the index.
inline void FillList(DRX_SyncActionList* list, u32 count, const std::vector<ActionSpec>& cycle) {
  for (u32 index = 0; index < count; ++index) {
    const ActionSpec& spec = cycle[index % cycle.size()];
    tagDRX_SYNC_ACTION* action = list->GetMemPool()->AllocAction();
    action->type = spec.type;
    action->selected = 1;
    action->srcDirId = list->AddDirPath(spec.srcDir);
    action->dstDirId = list->AddDirPath(spec.dstDir);
    action->srcSize = spec.srcSize;
    action->dstSize = spec.dstSize;
    action->dstExists = spec.dstExists;
    action->srcTime = spec.srcSize != 0 ? 133000000000000000ULL + index : 0;
    action->dstTime = spec.dstSize != 0 ? 132000000000000000ULL + index : 0;
    if (spec.name != nullptr) {
      const std::string name = std::to_string(index) + "_" + spec.name;
      action->name = list->GetMemPool()->AllocName(name.c_str(), static_cast<u32>(name.size()));
    }
    list->AppendAction(action);
  }
}

// Runs one tick of the dialog's refresh timer.
inline void Tick(DRX_ClientPreviewDlg& dialog) {
  QTimerEvent event(dialog.GetRefreshTimerId());
  QCoreApplication::sendEvent(&dialog, &event);
}

// Ticks until every action is fetched and displayed and the display has gone idle.
inline bool Settle(DRX_ClientPreviewDlg& dialog, int timeoutMs = 60000) {
  return QTest::qWaitFor(
      [&] {
        Tick(dialog);
        return !dialog.IsDisplayActive();
      },
      timeoutMs);
}

// Triggers the entry of a tool button's menu by its text; false when there is none.
inline bool TriggerMenuEntry(QToolButton* button, const char* text) {
  if (button == nullptr || button->menu() == nullptr) return false;
  for (QAction* action : button->menu()->actions()) {
    if (action->text() == QString::fromUtf8(text)) {
      action->trigger();
      return true;
    }
  }
  return false;
}

class ScriptedPreview : public ::testing::Test {
 public:
  static constexpr u32 kCommandId = 7;

  void SetUp() override {
    ASSERT_TRUE(server_.Start());
    status_.S = 5;
    status_.A = 1;
    status_.B = 0;
    status_.C = 12;
    status_.H = 4096;
    status_.R = 1u << 30;
    status_.E = "Preview Scan Completed";
    ASSERT_TRUE(ServeCommand(10000));
    ScriptAgent();
    client_ = server_.Connect();
    ASSERT_NE(client_, nullptr);
  }
  void TearDown() override {
    client_.reset();
    server_.Stop();
  }

  // The command the server hands out: "Docs" showing at most maxPreview actions.
  bool ServeCommand(u32 maxPreview) {
    DRX_SyncCommand command(&user_);
    command.SetName("Docs");
    command.SetMaxPreviewActions(maxPreview);
    auto record = std::make_shared<DRX_ConfigObj>("CommandObj");
    if (!command.Serialize(record.get())) return false;
    std::lock_guard<std::mutex> lock(mutex_);
    command_record_ = record;
    return true;
  }
  // The preview the server holds: `count` actions of the cycle; F follows.
  void ServeActions(u32 count, const std::vector<ActionSpec>& cycle = MixedCycle()) {
    std::lock_guard<std::mutex> lock(mutex_);
    server_list_ = std::make_unique<DRX_SyncActionList>();
    FillList(server_list_.get(), count, cycle);
    status_.F = count;
  }
  template <class Change>
  void ChangeStatus(Change change) {
    std::lock_guard<std::mutex> lock(mutex_);
    change(&status_);
  }
  std::vector<PageCall> Pages() {
    std::lock_guard<std::mutex> lock(mutex_);
    return pages_;
  }
  std::vector<u32> StatusModes() {
    std::lock_guard<std::mutex> lock(mutex_);
    return status_modes_;
  }
  std::unique_ptr<DRX_ClientPreviewDlg> MakeDialog() {
    return std::make_unique<DRX_ClientPreviewDlg>(nullptr, &config_, &user_, &params_, client_.get(), kCommandId,
                                                  "Docs");
  }

  // Answers `record` as the output record `wire`.
  static void Answer(DRX_ConfigObj* outputs, const char* wire, DRX_ConfigObj* record) {
    outputs->DeleteField(wire);
    record->SetName(wire);
    outputs->AddField(record);
  }

  drx_test::ProtocolServer server_;
  std::unique_ptr<DRX_CorvantileInterface> client_;
  KRL_Config config_{KRL_PRODUCT_SERVER};
  DRX_ConfigObj params_;
  DRX_SyncConfigUser user_{&config_, &params_};
  drx_test::RecordingUiServices ui_;

 private:
  void ScriptAgent() {
    server_.script.SetAnswer("GetCommandObj", [this](DRX_ConfigObj*, DRX_ConfigObj* outputs, DRX_NetServerAgent*) {
      std::lock_guard<std::mutex> lock(mutex_);
      Answer(outputs, "CommandObj", new DRX_ConfigObj(*command_record_));
      return 1;
    });
    server_.script.SetAnswer("GetCommandStatus", [this](DRX_ConfigObj* inputs, DRX_ConfigObj* outputs,
                                                        DRX_NetServerAgent*) {
      u32 mode = 0;
      inputs->GetField("Mode", &mode);
      auto* record = new DRX_ConfigObj("StatusObj");
      std::lock_guard<std::mutex> lock(mutex_);
      status_modes_.push_back(mode);
      DRX_WriteCommandStatus(status_, mode, record);
      Answer(outputs, "StatusObj", record);
      return 1;
    });
    server_.script.SetAnswer("GetActionsObj", [this](DRX_ConfigObj* inputs, DRX_ConfigObj* outputs,
                                                     DRX_NetServerAgent* connection) {
      PageCall call{};
      inputs->GetField("CommandId", &call.commandId);
      inputs->GetField("StartPos", &call.startPos);
      inputs->GetField("MaxActions", &call.maxActions);
      std::lock_guard<std::mutex> lock(mutex_);
      pages_.push_back(call);
      if (server_list_ == nullptr) return 0;
      auto* page = new DRX_ConfigObj("ActionsObj");
      if (!server_list_->GetActions(connection->GetId(), call.startPos, call.maxActions, page)) {
        delete page;
        return 0;
      }
      Answer(outputs, "ActionsObj", page);
      return 1;
    });
  }

  std::mutex mutex_;
  std::shared_ptr<DRX_ConfigObj> command_record_;    // guarded by mutex_
  tagDRX_SYNC_COMMAND_STATUS status_;                 // guarded by mutex_
  std::unique_ptr<DRX_SyncActionList> server_list_;  // guarded by mutex_
  std::vector<PageCall> pages_;                       // guarded by mutex_
  std::vector<u32> status_modes_;                     // guarded by mutex_
};

}  // namespace preview_test
