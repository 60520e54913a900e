// File transfer over the command protocol, against a real server on loopback: round trips,
// who and which paths are refused, and transfers that break off or go wrong half way, which
// must leave neither a file under the real name nor a temporary behind.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <set>
#include <thread>

#include "libbase/drx_crypto.h"
#include "libbase/drx_errors.h"
#include "libbase/drx_faults.h"
#include "libbase/drx_netfile.h"
#include "libbase/drx_netserver.h"
#include "libbase/drx_progress.h"
#include "libbase/testing/fs_test_util.h"
#include "libbase/testing/report_capture.h"

namespace {

namespace fs = std::filesystem;
using drx_test::ReadAll;
using drx_test::TempTree;
using drx_test::TemporariesIn;

std::string RandomBytes(size_t size, unsigned seed) {
  std::mt19937 generator(seed);
  std::string out(size, '\0');
  for (char& c : out) c = static_cast<char>(generator());
  return out;
}

// The replies of several steps, run in order (a braced list is evaluated left to right).
std::string Joined(std::initializer_list<std::string> replies) {
  std::string out;
  for (const std::string& reply : replies) out += reply;
  return out;
}

using drx_test::Eventually;

// Echoes "Echo"; every connection gets the login state the test sets.
class TransferServer : public DRX_VirtualCmdServer {
 public:
  explicit TransferServer(const DRX_NetServerSettings& settings, u32* error)
      : DRX_VirtualCmdServer("18.4.16", 0, error, settings) {}
  ~TransferServer() override { StopAll(); }

  int DoCommand(DRX_NetServerAgent*, DRX_NetMessage* request, DRX_NetMessage* reply) override {
    if (std::string("Echo") != request->GetCommandName()) return 0;
    reply->Init("OK");
    return 1;
  }
  int ConnectEvent(DRX_NetServerAgent* agent) override {
    agent->SetAuthenticated(authenticated.load());
    agent->SetPermissions(permissions.load());
    return 1;
  }
  int DisconnectEvent(DRX_NetServerAgent*) override { return 1; }
  u32 GetServerLoginMode() override { return 2; }

  std::atomic<int> authenticated{1};
  std::atomic<u32> permissions{0xFFFFFFFFu};
};

// A progress object that runs the test's action when a piece has gone.
class StepProgress : public DRX_ProgressObjEx {
 public:
  std::function<void(u32)> onStep;
  void SetProgress(u32 progress) override {
    DRX_ProgressObjEx::SetProgress(progress);
    if (onStep && progress > 0) onStep(progress);
  }
};

class NetTransferTest : public ::testing::Test {
 protected:
  void SetUp() override {
    state = tree.Dir("server/state");
    configs = tree.Dir("server/configs");
    local = tree.Dir("client");
    outside = tree.Dir("outside");
  }

  std::unique_ptr<TransferServer> Start(std::vector<std::string> roots) {
    DRX_NetServerSettings settings;
    settings.certDir = tree.Dir("server/cert");
    settings.transferRoots = std::move(roots);
    u32 error = 0;
    auto server = std::make_unique<TransferServer>(settings, &error);
    EXPECT_TRUE(server->IsValid()) << DRX_GetErrorText(error);
    EXPECT_TRUE(server->Lock(nullptr));
    return server;
  }
  std::unique_ptr<TransferServer> Start() { return Start({state, configs}); }

  std::unique_ptr<DRX_NetTransport> Client(const TransferServer& server) {
    auto client = std::make_unique<DRX_NetTransport>();
    client->SetPinFile(tree.Path("user/known_servers"));
    u32 error = 0;
    EXPECT_TRUE(client->Connect("127.0.0.1", server.GetPort(), 5000, &error)) << DRX_GetErrorText(error);
    return client;
  }

  static bool Echoes(DRX_NetTransport* client) {
    DRX_NetMessage request, reply;
    request.Init("Echo");
    reply.Init("ERR");
    return client->Call(&request, &reply, 5000, nullptr) && std::string("OK") == reply.GetCommandName();
  }

  // One transfer message by hand; the reply's name, and its Error into *error.
  static std::string Send(DRX_NetTransport* client, const char* name, const std::function<void(DRX_ConfigObj*)>& fill,
                          u32* error = nullptr) {
    DRX_NetMessage request, reply;
    request.Init(name);
    if (fill) fill(request.GetData());
    reply.Init("ERR");
    if (!client->Call(&request, &reply, 5000, nullptr)) return "(no reply)";
    if (error) reply.GetData()->GetField("Error", error);
    return reply.GetCommandName();
  }

  TempTree tree;
  std::string state, configs, local, outside;
};

TEST_F(NetTransferTest, FilesOfEverySizeRoundTripIntact) {
  auto server = Start();
  auto client = Client(*server);
  // A directory and name that together pass 260 bytes: no path is cut anywhere.
  std::string deep = tree.Dir("server/configs/" + std::string(200, 'd'));
  struct Case {
    const char* what;
    size_t size;
    std::string serverPath;
  } cases[] = {
      {"empty", 0, state + "/0001_0001_last_state.bin"},
      {"small", 1000, state + "/0001_0002_last_state.bin"},
      {"exactly one piece", DRX_NET_FILE_CHUNK, state + "/one.bin"},
      {"pieces and a remainder", 2 * DRX_NET_FILE_CHUNK + 12345, deep + "/" + std::string(120, 'n') + ".bin"},
  };
  unsigned seed = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string content = RandomBytes(c.size, seed++);
    std::string source = tree.File("client/up.bin", content);
    DRX_ProgressObjEx progress;
    u32 error = 0;
    ASSERT_TRUE(client->UploadFile(source.c_str(), c.serverPath.c_str(), 1, &error, &progress))
        << DRX_GetErrorText(error);
    EXPECT_EQ(content, ReadAll(c.serverPath));
    EXPECT_EQ(1u, progress.GetProcessStatus());
    EXPECT_EQ(100u, progress.GetProgress());

    std::string back = local + "/down.bin";
    tree.File("client/down.bin", "an older copy is replaced");
    ASSERT_TRUE(client->DownloadFile(c.serverPath.c_str(), back.c_str(), 1, &error, nullptr))
        << DRX_GetErrorText(error);
    EXPECT_EQ(content, ReadAll(back));
    struct stat st {};
    ASSERT_EQ(0, stat(c.serverPath.c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 0777);
    EXPECT_TRUE(TemporariesIn(fs::path(c.serverPath).parent_path()).empty());
    EXPECT_TRUE(TemporariesIn(local).empty());
  }
  EXPECT_TRUE(Echoes(client.get()));
}

TEST_F(NetTransferTest, RefusedTransfersTouchNothingAndKeepTheConnection) {
  auto server = Start({state, configs, tree.Path("server/gone")});
  std::string secret = tree.File("outside/secret", "outside the roots");
  tree.File("server/state/present.bin", "state");
  tree.Link("server/state/file-link", secret);
  tree.Link("server/state/dir-link", outside);
  std::string before = ReadAll(secret);
  std::string upload = tree.File("client/upload.bin", "replacement");
  struct Case {
    const char* what;
    int authenticated;
    u32 permissions;
    std::string path;
    u32 error;
  } cases[] = {
      {"not logged in", 0, 0xFFFFFFFFu, state + "/present.bin", DRX_ERR_XFER_DENIED},
      {"without permission 32", 1, ~DRX_NET_FILE_PERMISSION, state + "/present.bin", DRX_ERR_XFER_DENIED},
      {"outside the roots", 1, 32, secret, DRX_ERR_XFER_PATH},
      {"through ..", 1, 32, state + "/../../outside/secret", DRX_ERR_XFER_PATH},
      {"relative", 1, 32, "server/state/present.bin", DRX_ERR_XFER_PATH},
      {"the root itself", 1, 32, state, DRX_ERR_XFER_PATH},
      {"a link to a file", 1, 32, state + "/file-link", DRX_ERR_PATH_LINK},
      {"through a directory link", 1, 32, state + "/dir-link/secret", DRX_ERR_PATH_LINK},
      {"a missing directory", 1, 32, state + "/missing/present.bin", DRX_ERR_NOT_FOUND},
      {"a missing root", 1, 32, tree.Path("server/gone/present.bin"), DRX_ERR_NOT_FOUND},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    server->authenticated = c.authenticated;
    server->permissions = c.permissions;
    auto client = Client(*server);
    DRX_ReportCapture reports;
    std::string target = local + "/download.bin";
    u32 error = 0;
    EXPECT_FALSE(client->DownloadFile(c.path.c_str(), target.c_str(), 1, &error, nullptr));
    EXPECT_EQ(c.error, error) << DRX_GetErrorText(error);
    EXPECT_FALSE(fs::exists(target));
    error = 0;
    EXPECT_FALSE(client->UploadFile(upload.c_str(), c.path.c_str(), 1, &error, nullptr));
    EXPECT_EQ(c.error, error) << DRX_GetErrorText(error);
    EXPECT_TRUE(reports.Contains(DRX_LEVEL_WARNING, "file transfer #FilePut"));
    EXPECT_TRUE(Echoes(client.get()));
  }
  EXPECT_EQ(before, ReadAll(secret));
  EXPECT_EQ("state", ReadAll(state + "/present.bin"));
  EXPECT_TRUE(TemporariesIn(state).empty());
  EXPECT_TRUE(TemporariesIn(local).empty());

  // A server without transfer directories serves no file at all.
  server.reset();
  server = Start({});
  auto client = Client(*server);
  u32 error = 0;
  EXPECT_FALSE(client->DownloadFile((state + "/present.bin").c_str(), (local + "/x").c_str(), 1, &error, nullptr));
  EXPECT_EQ(DRX_ERR_XFER_PATH, error);
}

TEST_F(NetTransferTest, UploadOutOfStepOrWithWrongChecksLeavesNoFile) {
  auto server = Start();
  auto client = Client(*server);
  std::string target = state + "/target.bin";
  std::string data = "twelve bytes";
  std::string sha;
  ASSERT_TRUE(DRX_CalcSHA256Hex(data.data(), data.size(), &sha));
  auto put = [&](u64 size) {
    return Send(client.get(), DRX_NET_FILE_PUT, [&](DRX_ConfigObj* r) {
      r->AddField("Path", target);
      r->AddField("Size", size);
    });
  };
  auto write = [&](u64 offset, u32* error = nullptr) {
    return Send(
        client.get(), DRX_NET_FILE_WRITE,
        [&](DRX_ConfigObj* r) {
          r->AddField("Offset", offset);
          r->AddField("Data", data);
        },
        error);
  };
  auto end = [&](const std::string& hash, u32* error) {
    return Send(client.get(), DRX_NET_FILE_END, [&](DRX_ConfigObj* r) { r->AddField("Sha256", hash); }, error);
  };
  struct Case {
    const char* what;
    std::function<std::string(u32*)> run;
    u32 error;
  } cases[] = {
      {"a wrong checksum",
       [&](u32* e) { return Joined({put(data.size()), write(0), end(std::string(64, '0'), e)}); }, DRX_ERR_XFER_CHECK},
      {"fewer bytes than announced", [&](u32* e) { return Joined({put(2 * data.size()), write(0), end(sha, e)}); },
       DRX_ERR_XFER_CHECK},
      {"more bytes than announced", [&](u32* e) { return Joined({put(data.size()), write(0), write(data.size(), e)}); },
       DRX_ERR_XFER_ORDER},
      {"a piece at the wrong offset", [&](u32* e) { return Joined({put(2 * data.size()), write(5, e)}); },
       DRX_ERR_XFER_ORDER},
      {"data with no transfer open", [&](u32* e) { return write(0, e); }, DRX_ERR_XFER_ORDER},
      {"an unknown transfer message", [&](u32* e) { return Send(client.get(), "#FileMove", nullptr, e); },
       DRX_ERR_XFER_ORDER},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    u32 error = 0;
    std::string replies = c.run(&error);
    EXPECT_TRUE(replies.size() >= 3 && replies.substr(replies.size() - 3) == "ERR") << replies;
    EXPECT_EQ(c.error, error) << DRX_GetErrorText(error);
    EXPECT_FALSE(fs::exists(target));
    EXPECT_TRUE(TemporariesIn(state).empty());
  }

  // An ordinary request in the middle of an upload drops it, and so does the end of the
  // connection; either way the temporary goes.
  EXPECT_EQ("OKOK", Joined({put(2 * data.size()), write(0)}));
  EXPECT_EQ(1u, TemporariesIn(state).size());
  EXPECT_TRUE(Echoes(client.get()));
  EXPECT_TRUE(TemporariesIn(state).empty());
  u32 error = 0;
  EXPECT_EQ("ERR", write(data.size(), &error));
  EXPECT_EQ("OKOK", Joined({put(2 * data.size()), write(0)}));
  client->Close();
  EXPECT_TRUE(Eventually([&] { return TemporariesIn(state).empty(); }));
  EXPECT_FALSE(fs::exists(target));
}

TEST_F(NetTransferTest, TransfersBrokenHalfWayLeaveNoFileOnEitherSide) {
  std::string big = RandomBytes(2 * DRX_NET_FILE_CHUNK + 7, 9);
  std::string remote = state + "/big.bin";
  std::string mine = local + "/big.bin";
  // How a connection the server closed looks to the client: gone, or cut inside TLS.
  const std::set<u32> kGone = {DRX_ERR_NET_CLOSED, DRX_ERR_NET_TLS};
  struct Case {
    const char* what;
    bool download;
    // Run after the first piece: breaks the transfer.
    std::function<void(TransferServer*, StepProgress*)> breakIt;
    std::set<u32> errors;
  } cases[] = {
      {"download, server stopped", true, [](TransferServer* s, StepProgress*) { s->StopAll(); }, kGone},
      {"upload, server stopped", false, [](TransferServer* s, StepProgress*) { s->StopAll(); }, kGone},
      {"download, canceled", true, [](TransferServer*, StepProgress* p) { p->SetProcessStatus(17); },
       {DRX_ERR_STOPPED}},
      {"download, file rewritten on the server", true,
       [&](TransferServer*, StepProgress*) {
         std::ofstream(remote, std::ios::binary | std::ios::in) << "changed";
       },
       {DRX_ERR_SOURCE_CHANGED}},
      {"upload, server disk full", false,
       [](TransferServer*, StepProgress*) { DRX_ArmFault(DRX_FaultPoint::kWrite, ENOSPC); }, {ENOSPC}},
      {"download, local disk full", true,
       [](TransferServer*, StepProgress*) { DRX_ArmFault(DRX_FaultPoint::kWrite, ENOSPC); }, {ENOSPC}},
      {"upload, local file cut short", false,
       [&](TransferServer*, StepProgress*) { fs::resize_file(mine, DRX_NET_FILE_CHUNK + 1); },
       {DRX_ERR_SOURCE_CHANGED}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(remote);
    fs::remove(mine);
    tree.File(c.download ? "server/state/big.bin" : "client/big.bin", big);
    auto server = Start();
    auto client = Client(*server);
    StepProgress progress;
    bool broken = false;
    progress.onStep = [&](u32) {
      if (!broken) c.breakIt(server.get(), &progress);
      broken = true;
    };
    u32 error = 0;
    std::string to = c.download ? mine : remote;
    EXPECT_FALSE(c.download ? client->DownloadFile(remote.c_str(), mine.c_str(), 1, &error, &progress)
                            : client->UploadFile(mine.c_str(), remote.c_str(), 1, &error, &progress));
    DRX_DisarmFaults();
    EXPECT_EQ(1u, c.errors.count(error)) << DRX_GetErrorText(error);
    EXPECT_FALSE(fs::exists(to));
    server.reset();  // every connection has ended: its temporaries are gone
    EXPECT_TRUE(TemporariesIn(state).empty());
    EXPECT_TRUE(TemporariesIn(local).empty());
  }
}

}  // namespace
