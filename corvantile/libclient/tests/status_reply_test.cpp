// A status reply of many commands: how large a command status list the client takes, and what
// it reports when a reply breaks one of its limits.
#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "libbase/drx_configobj.h"
#include "libbase/drx_nettransport.h"
#include "libbase/testing/report_capture.h"
#include "libcore/protocol/testing/test_agent.h"

namespace status_reply_test {

// A command status list of `count` rows as a server builds it.
void FillRows(DRX_ConfigObj* list, u32 count) {
  for (u32 id = 1; id <= count; ++id) {
    DRX_ConfigObj* row = list->AddConfigObj(std::to_string(id).c_str());
    row->AddField("Id", id);
    row->AddField("Name", ("Nightly copy of /srv/projects/department-" + std::to_string(id)).c_str());
    row->AddField("LastSync", "2026-12-16 10:00:00");
    row->AddField("Data", "1234 Files\n56.78 MB");
    row->AddField("Status", 10u);
    row->AddField("Performance", "NA");
    row->AddField("StatusCode", 50u);
    row->AddField("StatusString", "Next Sync 2026/12/17 10:00:00");
  }
}

// A scripted server whose status reply lists `rows` commands.
class StatusReply : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.script.SetAnswer("GetStatusEx2", [this](DRX_ConfigObj*, DRX_ConfigObj* outputs, DRX_NetServerAgent*) {
      {
        std::unique_lock<std::mutex> lock(mutex_);
        released_.wait(lock, [this] { return !held_; });
      }
      DRX_ConfigObj* list = nullptr;
      if (!outputs->GetField("CommandsStatus", &list)) return 0;
      list->Clear();
      FillRows(list, rows_);
      return 1;
    });
    ASSERT_EQ(server_.Start(), 1);
  }
  // Asks for the status; the number of command rows that arrived, or -1 when the call failed.
  int Ask(DRX_CorvantileInterface* client) {
    DRX_ConfigObj* server = nullptr;
    DRX_ConfigObj* commands = nullptr;
    DRX_ConfigObj* monitors = nullptr;
    const int ok = client->GetStatusEx2(&server, &commands, &monitors);
    const std::unique_ptr<DRX_ConfigObj> held[] = {std::unique_ptr<DRX_ConfigObj>(server),
                                                    std::unique_ptr<DRX_ConfigObj>(commands),
                                                    std::unique_ptr<DRX_ConfigObj>(monitors)};
    return ok && commands != nullptr ? static_cast<int>(commands->GetFieldCount()) : -1;
  }

  // Lets a held reply go.
  void Release() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      held_ = false;
    }
    released_.notify_all();
  }

  drx_test::ProtocolServer server_;
  u32 rows_ = 0;  // set before a call, read by the agent's thread during it
  std::mutex mutex_;
  std::condition_variable released_;
  bool held_ = false;  // guarded by mutex_: the agent answers only once it is false
};

TEST_F(StatusReply, FiftyThousandCommandsArriveWhole) {
  auto client = server_.Connect();
  ASSERT_NE(client, nullptr);
  rows_ = 50000;
  EXPECT_EQ(Ask(client.get()), 50000);
}

TEST_F(StatusReply, AReplyOverTheReplyTimeOutIsReportedWithTheLimitAndTheRequest) {
  // The network manager polls with a short reply time-out: a list that takes longer to
  // build and send than that is refused and told.
  auto client = server_.Connect(100);
  ASSERT_NE(client, nullptr);
  rows_ = 10;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    held_ = true;  // the reply comes only after the client gave up
  }
  DRX_ReportCapture reports;
  EXPECT_EQ(Ask(client.get()), -1);
  Release();
  EXPECT_TRUE(reports.Contains(4, "DRX_CorvantileClient: the reply of GetStatusEx2 from 127.0.0.1:" ))
      << testing::PrintToString(reports.Texts());
  EXPECT_TRUE(reports.Contains(4, " exceeds the reply time-out of 100 ms")) << testing::PrintToString(reports.Texts());
}

TEST_F(StatusReply, AReplyOverTheClientsLimitIsReportedWithTheLimitAndTheRequest) {
  auto client = server_.Connect();
  ASSERT_NE(client, nullptr);
  client->GetNetTransport()->SetMaxBodySize(256 * 1024);
  rows_ = 5000;  // about 1 MB
  DRX_ReportCapture reports;
  EXPECT_EQ(Ask(client.get()), -1);
  EXPECT_FALSE(client->GetNetTransport()->IsConnected());
  std::string said;
  for (const DRX_ReportCapture::Record& record : reports.Records()) {
    if (record.first == 5) said += record.second + "\n";
  }
  EXPECT_NE(said.find("the reply of GetStatusEx2 ("), std::string::npos) << said;
  EXPECT_NE(said.find(" bytes) exceeds the limit of 262144 bytes per message"), std::string::npos) << said;
  // The call fails as too large, never taken for a malformed reply, and nothing of it is kept.
  EXPECT_EQ(client->DescribeLastFailure(), "a reply larger than this client takes (the connection is closed)");
}

}  // namespace status_reply_test
