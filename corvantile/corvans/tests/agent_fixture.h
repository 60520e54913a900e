// Test fixture of the connection agent: the task fixture's configurations and started task
// manager, a fake controller, and a protocol server on a loopback port whose connections get
// real agents; tests talk to it through a connected client.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "corvans/cluster/clustermgr.h"
#include "corvans/agent/corvantileagent.h"
#include "corvans/service/commandservice.h"
#include "corvans/tests/task_fixture.h"
#include "libbase/testing/report_capture.h"
#include "libcore/protocol/testing/test_agent.h"
#include "libkrl/krl_debuglog.h"

// An id that names no command, monitor or report of the agent tests.
inline constexpr u32 kBad = 4242;

class DRX_FakeAgentHost : public DRX_AgentHost {
 public:
  DRX_CommandService* GetCommandService() override { return service.get(); }
  DRX_SyncTaskManager* GetTaskManager() override { return manager; }
  DRX_Event* GetStopServerEvent() override { return &stop; }
  u32 GetConnectedAgents() override { return factory != nullptr ? static_cast<u32>(factory->AgentCount()) : 0; }
  int GetSystemSamples(DRX_AgentSystemSamples* out) override {
    if (!monitor_active) return 0;
    *out = samples;
    return 1;
  }
  void PostRequest(DRX_AgentRequest request) override {
    std::lock_guard<std::mutex> lock(mutex);
    requests.push_back(request);
  }
  DRX_SyncReportIndex* GetReportIndex() override { return report_index; }
  int SendStatusReport(const char* address, const char*, u32) override {
    std::lock_guard<std::mutex> lock(mutex);
    status_report_to = address;
    return 1;
  }
  int WithClusterConfig(const std::function<int(DRX_SyncClusterConfig*)>& use) override {
    std::lock_guard<std::mutex> lock(cluster_mutex);
    return cluster != nullptr ? use(cluster) : 0;
  }
  int GetClusterState(DRX_ClusterState* state) override {
    std::lock_guard<std::mutex> lock(cluster_mutex);
    if (!cluster_running) return 0;
    *state = cluster_state;
    return 1;
  }

  DRX_SyncConfigList* GetConfigList() override { return config_list; }
  int LoadConfiguration(const char* name) override { return service->LoadSavedConfiguration(name); }

  std::unique_ptr<DRX_CommandService> service;  // made before the first connection
  DRX_SyncTaskManager* manager = nullptr;
  DRX_SyncConfigList* config_list = nullptr;  // set before the first connection
  drx_test::TestAgentFactory* factory = nullptr;
  DRX_Event stop{1, 0};
  std::atomic<bool> monitor_active{false};
  DRX_AgentSystemSamples samples;  // set before monitor_active
  DRX_SyncReportIndex* report_index = nullptr;  // set before the first connection
  // Written by the agents' connection threads, read by the test.
  std::mutex mutex;
  std::vector<DRX_AgentRequest> requests;  // guarded by mutex
  std::string status_report_to;            // guarded by mutex
  // The cluster settings (set before the first connection) and the manager's state.
  std::mutex cluster_mutex;
  DRX_SyncClusterConfig* cluster = nullptr;  // the object: guarded by cluster_mutex
  bool cluster_running = false;              // guarded by cluster_mutex
  DRX_ClusterState cluster_state;            // guarded by cluster_mutex
};

// One row of a table of operations: the call, its result and the report it gives.
struct DRX_AgentCase {
  const char* what;
  std::function<int()> call;
  int result;
  u32 level;
  const char* report;  // null: only the result is checked
};

// A record handed out by the client, destroyed with the test.
using DRX_RecordHolder = std::unique_ptr<DRX_ConfigObj>;

class DRX_AgentFixture : public DRX_TaskFixture {
 protected:
  // The command's record as the client gets it, with one field replaced.
  DRX_RecordHolder EditedRecord(u32 id, const char* field, const std::string& value) {
    DRX_ConfigObj* raw = nullptr;
    EXPECT_TRUE(client_->GetCommandObj(id, &raw));
    DRX_RecordHolder record(raw);
    if (record != nullptr) {
      record->DeleteField(field);
      record->AddField(field, value);
    }
    return record;
  }

  // Runs each row; a record a call leaves in *out is destroyed. `each` (optional) sees the
  // reports of every row.
  template <size_t N>
  static void RunCases(const DRX_AgentCase (&cases)[N], DRX_ConfigObj** out,
                       const std::function<void(DRX_ReportCapture&)>& each = nullptr) {
    for (const DRX_AgentCase& c : cases) {
      SCOPED_TRACE(c.what);
      DRX_ReportCapture reports;
      *out = nullptr;
      EXPECT_EQ(c.call(), c.result);
      if (*out != nullptr) (*out)->Destroy();
      if (c.report != nullptr) {
        EXPECT_TRUE(reports.Has(c.level, c.report)) << ::testing::PrintToString(reports.Texts());
      }
      if (each) each(reports);
    }
  }

  void SetUp() override {
    DRX_TaskFixture::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(manager_->Start());
    agent_host_.manager = manager_.get();
    agent_host_.factory = &server_.factory;
    config_list_ = std::make_unique<DRX_SyncConfigList>(&config_, user_.get(), nullptr);
    ASSERT_TRUE(config_list_->Load());
    agent_host_.config_list = config_list_.get();
    agent_host_.service =
        std::make_unique<DRX_CommandService>(&config_, user_.get(), manager_.get(), config_list_.get());
    server_.factory.SetMaker([this](drx_test::AgentScript*, DRX_NetServerAgent* connection) {
      auto agent = std::make_unique<DRX_CorvantileAgent>(&debug_log_, &agent_host_, connection);
      agent->SetAgentId(connection->GetId());
      return std::unique_ptr<DRX_CorvantileVirtual>(std::move(agent));
    });
    ASSERT_TRUE(server_.Start());
    client_ = server_.Connect();
    ASSERT_NE(client_, nullptr);
    // The server makes the agent on its own thread: a later ConnectWith must not change the
    // mask this one is made with.
    WaitFor([&] { return server_.factory.AgentCount() == 1; });
  }
  void TearDown() override {
    client_.reset();
    server_.Stop();
    agent_host_.service.reset();
    config_list_.reset();
    DRX_TaskFixture::TearDown();
  }

  // A second client whose login granted only `permissions`.
  std::unique_ptr<DRX_CorvantileInterface> ConnectWith(u32 permissions) {
    const size_t before = server_.factory.AgentCount();
    server_.factory.autoPermissions = permissions;
    auto client = server_.Connect();
    // The server makes the agent on its own thread: keep the mask until it has.
    WaitFor([&] { return server_.factory.AgentCount() > before; });
    server_.factory.autoPermissions = 0xFFFFFFFFu;
    return client;
  }

  // The names of a record's fields, in order.
  static std::vector<std::string> FieldNames(DRX_ConfigObj* record) {
    std::vector<std::string> names;
    for (u32 i = 0; i < record->GetFieldCount(); ++i) {
      DRX_Field* field = nullptr;
      if (record->GetFieldByIndex(i, &field)) names.emplace_back(field->GetName());
    }
    return names;
  }
  static std::string Text(DRX_ConfigObj* record, const char* name) {
    std::string value = "(missing)";
    record->GetField(name, &value);
    return value;
  }
  static u32 Number(DRX_ConfigObj* record, const char* name) {
    u32 value = 0xDEADBEEF;
    record->GetField(name, &value);
    return value;
  }

  drx_test::ProtocolServer server_;
  std::unique_ptr<DRX_SyncConfigList> config_list_;
  DRX_FakeAgentHost agent_host_;
  DRX_DebugLog debug_log_;
  std::unique_ptr<DRX_CorvantileInterface> client_;
};


