// The command protocol's transport: messages and frames, a real TLS server on loopback
// (round trips, late replies, hostile peers, pinning, limits, stopping) and UDP discovery.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <functional>
#include <latch>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "libbase/drx_errors.h"
#include "libbase/drx_netframe.h"
#include "libbase/drx_netserver.h"
#include "libbase/drx_nettls.h"
#include "libbase/drx_netudp.h"
#include "libbase/drx_record_codec.h"
#include "libbase/testing/fs_test_util.h"
#include "libbase/testing/report_capture.h"
#include "libbase/testing/smtp_test_util.h"

namespace {

using drx_test::TempTree;

using drx_test::Eventually;
using drx_test::ReadAll;

// A record with a value of every kind the system stores, binary text and nesting.
void FillEveryKind(DRX_ConfigObj* record) {
  record->AddField("U32", static_cast<u32>(4000000000u));
  record->AddField("U64", static_cast<u64>(18000000000000000000ull));
  record->AddField("I32", -7);
  record->AddField("Double", 0.1);
  record->AddField("Text", std::string("a\0b\xff", 4));
  record->AddField("Empty", "");
  DRX_ConfigObj* child = record->AddConfigObj("Child");
  child->AddField("Name", "inner");
  child->AddConfigObj("Grandchild")->AddField("Deep", static_cast<u32>(3));
  record->AddConfigObj("EmptyChild");
}

// ---- messages and frames ----

TEST(NetMessageTest, NameIsBoundedAndCopyIsIndependent) {
  DRX_NetMessage message;
  std::string name63(63, 'n');
  message.Init(name63.c_str());
  EXPECT_EQ(name63, message.GetCommandName());
  message.SetCommandName(std::string(64, 'm').c_str());
  EXPECT_EQ(std::string(63, 'm'), message.GetCommandName());

  message.Init("GetStatus");
  message.SetControlCode(5);
  message.SetControlFlags(9);
  message.GetData()->AddField("A", static_cast<u32>(1));
  DRX_NetMessage copy(message);
  copy.GetData()->AddField("B", static_cast<u32>(2));
  EXPECT_STREQ("GetStatus", copy.GetCommandName());
  EXPECT_EQ(5u, copy.GetControlCode());
  EXPECT_EQ(9u, copy.GetControlFlags());
  EXPECT_EQ(1u, message.GetData()->GetFieldCount());
  EXPECT_EQ(2u, copy.GetData()->GetFieldCount());

  message.Init("ERR");
  EXPECT_EQ(0u, message.GetData()->GetFieldCount());
}

TEST(NetFrameTest, MessageRoundTripKeepsEveryKindOfField) {
  DRX_NetMessage message;
  message.Init(std::string(63, 'x').c_str());
  message.SetControlCode(0xDEADBEEF);
  message.SetControlFlags(3);
  FillEveryKind(message.GetData());
  std::string body;
  ASSERT_TRUE(DRX_NetEncodeMessage(message, &body, nullptr));

  DRX_NetMessage decoded;
  ASSERT_TRUE(DRX_NetDecodeMessage(body.data(), body.size(), &decoded, nullptr));
  EXPECT_STREQ(message.GetCommandName(), decoded.GetCommandName());
  EXPECT_EQ(0xDEADBEEFu, decoded.GetControlCode());
  EXPECT_EQ(3u, decoded.GetControlFlags());
  EXPECT_TRUE(decoded.GetData()->Compare(message.GetData()));
  u64 big = 0;
  EXPECT_TRUE(decoded.GetData()->GetField("U64", &big));
  EXPECT_EQ(18000000000000000000ull, big);
}

// Message bodies built by hand: name length, name, code, flags, record.
std::string Body(u8 nameLength, const std::string& name, const std::string& record) {
  return std::string(1, static_cast<char>(nameLength)) + name + std::string(8, '\0') + record;
}

std::string EmptyRecord() {
  DRX_ConfigObj record("R");
  std::string out;
  DRX_EncodeRecordTree(record, &out, nullptr);
  return out;
}

// `depth` records inside each other, built as bytes (the encoder would refuse them).
std::string NestedRecord(u32 depth) {
  std::string out;
  for (u32 i = 0; i < depth; ++i) out += std::string("\x02\x01r") + (i + 1 < depth ? '\x01' : '\x00');
  return out;
}

TEST(NetFrameTest, MalformedBodiesAreRefused) {
  std::string record = EmptyRecord();
  struct Case {
    const char* what;
    std::string body;
  } cases[] = {
      {"empty", ""},
      {"name of 64 bytes", Body(64, std::string(64, 'n'), record)},
      {"name longer than the body", Body(20, "short", "")},
      {"NUL inside the name", Body(3, std::string("a\0b", 3), record)},
      {"record cut off", Body(1, "n", record.substr(0, record.size() - 1))},
      {"bytes after the record", Body(1, "n", record + "x")},
      {"nesting past the limit", Body(1, "n", NestedRecord(DRX_RECORD_MAX_DEPTH + 1))},
  };
  for (const Case& c : cases) {
    DRX_NetMessage message;
    message.Init("Kept");
    u32 error = 0;
    EXPECT_FALSE(DRX_NetDecodeMessage(c.body.data(), c.body.size(), &message, &error)) << c.what;
    EXPECT_EQ(DRX_ERR_NET_FRAME, error) << c.what;
    EXPECT_STREQ("Kept", message.GetCommandName()) << c.what;
  }
  std::string deepest = Body(1, "n", NestedRecord(DRX_RECORD_MAX_DEPTH));
  DRX_NetMessage message;
  EXPECT_TRUE(DRX_NetDecodeMessage(deepest.data(), deepest.size(), &message, nullptr));
}

// A record of N nodes built as bytes: `node` N times under an unnamed root.
std::string RecordOf(u32 count, const std::string& node) {
  std::string out(1, '\x82');
  DRX_AppendVarint(&out, count);
  for (u32 i = 0; i < count; ++i) out += node;
  return out;
}

// A message's record may cost the receiver a stated multiple of its bytes: a body of tiny
// nodes (the cheapest on the wire, the dearest to hold) is refused by its cost, one of the
// same size in ordinary fields is taken, and any small body is taken.
TEST(NetFrameTest, DecodingCostsAtMostTheBudgetOfTheBodysLength) {
  struct Case {
    const char* what;
    std::string body;
    bool taken;
  } cases[] = {
      {"100,000 empty unnamed fields", Body(1, "n", RecordOf(100000, std::string("\x81\x00", 2))), false},
      {"100,000 empty named records", Body(1, "n", RecordOf(100000, std::string("\x02\x01r\x00", 4))), false},
      {"20,000 fields of a name and a value", Body(1, "n", RecordOf(20000, std::string("\x01\x05" "field" "\x01\x05" "value"))),
       true},
      {"nesting to the limit", Body(1, "n", NestedRecord(DRX_RECORD_MAX_DEPTH)), true},
  };
  for (const Case& c : cases) {
    DRX_NetMessage message;
    message.Init("Kept");
    u32 error = 0;
    u64 cost = 0;
    const int decoded = DRX_NetDecodeMessage(c.body.data(), c.body.size(), &message, &error,
                                             DRX_NetDecodeBudget(c.body.size()), &cost);
    EXPECT_EQ(c.taken, decoded == 1) << c.what;
    EXPECT_LE(cost, DRX_NetDecodeBudget(c.body.size())) << c.what;
    if (!c.taken) {
      EXPECT_EQ(DRX_ERR_RECORD_TOO_LARGE, error) << c.what;
      EXPECT_STREQ("Kept", message.GetCommandName()) << c.what;
    }
  }
}

TEST(NetFrameTest, HeaderChecksMagicKindFlagsAndLength) {
  std::string good;
  DRX_NetAppendFrame(DRX_NetFrameKind::kReply, 77, "", &good);
  DRX_NetFrameHeader header;
  ASSERT_TRUE(DRX_NetParseHeader(good.data(), 100, &header, nullptr));
  EXPECT_EQ(DRX_NetFrameKind::kReply, header.kind);
  EXPECT_EQ(77u, header.sequence);

  struct Case {
    const char* what;
    size_t offset;
    char value;
  } cases[] = {{"magic", 0, 'X'}, {"kind 0", 4, 0}, {"kind 5", 4, 5}, {"flags", 5, 1}, {"reserved", 7, 1},
               {"length past the limit", 12, 101}};
  for (const Case& c : cases) {
    std::string frame = good;
    frame[c.offset] = c.value;
    u32 error = 0;
    EXPECT_FALSE(DRX_NetParseHeader(frame.data(), 100, &header, &error)) << c.what;
    EXPECT_EQ(DRX_ERR_NET_FRAME, error) << c.what;
  }
}

// ---- a real server on loopback ----

// Answers "Echo" with the request's record, "Slow" after the request's Delay ms, "Hold" once
// the test opens the gate; any other name keeps the reply "ERR". "Login" logs the connection
// in (with an Account field as that account, an administrator's with Admin 1) and "Logout"
// out again (as a refused second login does). Limits by name are set in `limits`.
class TestServer : public DRX_VirtualCmdServer {
 public:
  TestServer(const DRX_NetServerSettings& settings, u16 port = 0, u32* error = nullptr)
      : DRX_VirtualCmdServer("18.4.16", port, error, settings) {}
  ~TestServer() override { StopAll(); }

  int DoCommand(DRX_NetServerAgent* agent, DRX_NetMessage* request, DRX_NetMessage* reply) override {
    std::string name = request->GetCommandName();
    u32 delay = 0;
    std::string account;
    if (name == "Login") {
      u32 admin = 0;
      request->GetData()->GetField("Admin", &admin);
      if (request->GetData()->GetField("Account", &account) && !agent->AdmitLogin(account, admin != 0, &account)) {
        return 0;
      }
      agent->SetAuthenticated(1);
    } else if (name == "Logout") {
      agent->SetAuthenticated(0);
    } else if (name == "Big") {
      // A reply just over what a client takes.
      reply->Init("OK");
      for (u32 i = 0; i < DRX_NET_MAX_REPLY_BODY / DRX_RECORD_MAX_VALUE; ++i) {
        reply->GetData()->AddField("Part", std::string(DRX_RECORD_MAX_VALUE, 'b'));
      }
      return 1;
    } else if (name == "Hold") {
      std::unique_lock<std::mutex> lock(mutex);
      ++holding;
      opened.wait(lock, [this] { return open; });
      --holding;
    } else if (name == "Slow" && request->GetData()->GetField("Delay", &delay)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    } else if (name != "Echo") {
      return 0;
    }
    reply->Init("OK");
    reply->SetControlCode(request->GetControlCode());
    reply->GetData()->CopyFrom(request->GetData());
    return 1;
  }
  int ConnectEvent(DRX_NetServerAgent* agent) override {
    std::lock_guard<std::mutex> lock(mutex);
    ids.insert(agent->GetId());
    ++connects;
    DRX_NetTransport* t = agent->GetTransport();
    times = {t->GetServerStartTime(), t->GetServerConnectTime(), t->GetClientStartTime(), t->GetClientConnectTime()};
    t->ExportLoginKey(key);
    std::memcpy(clientNonce, t->GetClientNonce(), sizeof(clientNonce));
    return 1;
  }
  int DisconnectEvent(DRX_NetServerAgent*) override {
    ++disconnects;
    return 1;
  }
  u32 GetServerLoginMode() override { return 2; }
  DRX_NetRequestGate::Limit RequestLimit(DRX_NetServerAgent* agent, const std::string& name) override {
    const auto it = limits.find(name);
    return it != limits.end() ? it->second : DRX_VirtualCmdServer::RequestLimit(agent, name);
  }
  void Open() {
    {
      std::lock_guard<std::mutex> lock(mutex);
      open = true;
    }
    opened.notify_all();
  }

  std::map<std::string, DRX_NetRequestGate::Limit> limits;  // set before the first connection
  std::condition_variable opened;
  bool open = false;                 // guarded by mutex
  int holding = 0;                   // guarded by mutex
  std::mutex mutex;
  std::set<u32> ids;                 // guarded by mutex
  int connects = 0;                  // guarded by mutex
  std::vector<u64> times;            // guarded by mutex
  u8 key[DRX_NET_LOGIN_KEY_SIZE] = {};  // guarded by mutex
  u8 clientNonce[DRX_NET_NONCE_SIZE] = {};  // guarded by mutex
  std::atomic<int> disconnects{0};
};

class NetServerTest : public ::testing::Test {
 protected:
  std::unique_ptr<TestServer> Start(DRX_NetServerSettings settings = {}, const std::string& certDir = "server",
                                    u16 port = 0, std::map<std::string, DRX_NetRequestGate::Limit> limits = {}) {
    settings.certDir = tree.Dir(certDir);
    u32 error = 0;
    auto server = std::make_unique<TestServer>(settings, port, &error);
    server->limits = std::move(limits);
    EXPECT_TRUE(server->IsValid()) << DRX_GetErrorText(error);
    EXPECT_TRUE(server->Lock(nullptr));
    return server;
  }

  std::unique_ptr<DRX_NetTransport> Client(const TestServer& server, u32* error = nullptr) {
    auto client = std::make_unique<DRX_NetTransport>();
    client->SetPinFile(PinFile());
    u32 code = 0;
    if (!client->Connect("127.0.0.1", server.GetPort(), 5000, &code)) {
      if (error) *error = code;
      return nullptr;
    }
    return client;
  }

  std::string PinFile() const { return tree.Path("user/known_servers"); }

  // Logs the connection in (the test server's "Login" marks it authenticated), or out.
  static bool LogIn(DRX_NetTransport* client, const char* name = "Login") {
    DRX_NetMessage request, reply;
    request.Init(name);
    reply.Init("ERR");
    return client->Call(&request, &reply, 5000, nullptr) && std::string("OK") == reply.GetCommandName();
  }
  static bool LogOut(DRX_NetTransport* client) { return LogIn(client, "Logout"); }

  // Logs the connection in as `account`, an administrator's when `admin`.
  static bool LogInAs(DRX_NetTransport* client, const char* account, bool admin) {
    DRX_NetMessage request, reply;
    request.Init("Login");
    request.GetData()->AddField("Account", account);
    request.GetData()->AddField("Admin", admin ? 1u : 0u);
    reply.Init("ERR");
    return client->Call(&request, &reply, 5000, nullptr) && std::string("OK") == reply.GetCommandName();
  }

  // Calls "Echo" with a number and says whether the same number came back.
  static bool Echoes(DRX_NetTransport* client, u32 id) {
    DRX_NetMessage request, reply;
    request.Init("Echo");
    request.GetData()->AddField("Id", id);
    reply.Init("ERR");
    u32 back = 0;
    return client->Call(&request, &reply, 5000, nullptr) && std::string("OK") == reply.GetCommandName() &&
           reply.GetData()->GetField("Id", &back) && back == id;
  }

  TempTree tree;
};

TEST_F(NetServerTest, RoundTripAndOpeningExchangeAgreeAtBothEnds) {
  auto server = Start();
  auto client = Client(*server);
  ASSERT_NE(nullptr, client);

  DRX_NetMessage request, reply;
  request.Init("Echo");
  request.SetControlCode(42);
  FillEveryKind(request.GetData());
  reply.Init("ERR");
  ASSERT_TRUE(client->Call(&request, &reply, 5000, nullptr));
  EXPECT_STREQ("OK", reply.GetCommandName());
  EXPECT_EQ(42u, reply.GetControlCode());
  EXPECT_TRUE(reply.GetData()->Compare(request.GetData()));

  // An unknown request keeps its reply "ERR" and the connection.
  request.Init("Nothing");
  ASSERT_TRUE(client->Call(&request, &reply, 5000, nullptr));
  EXPECT_STREQ("ERR", reply.GetCommandName());
  EXPECT_TRUE(Echoes(client.get(), 1));

  EXPECT_EQ(2u, client->GetServerLoginMode());
  u8 key[DRX_NET_LOGIN_KEY_SIZE];
  ASSERT_TRUE(client->ExportLoginKey(key));
  std::lock_guard<std::mutex> lock(server->mutex);
  EXPECT_EQ((std::vector<u64>{client->GetServerStartTime(), client->GetServerConnectTime(),
                              client->GetClientStartTime(), client->GetClientConnectTime()}),
            server->times);
  EXPECT_NE(0u, client->GetServerStartTime());
  EXPECT_EQ(0, std::memcmp(key, server->key, sizeof(key)));
  EXPECT_EQ(0, std::memcmp(client->GetClientNonce(), server->clientNonce, DRX_NET_NONCE_SIZE));
  EXPECT_NE(0, std::memcmp(client->GetClientNonce(), client->GetServerNonce(), DRX_NET_NONCE_SIZE));
}

TEST_F(NetServerTest, LateReplyIsNeverTakenByTheNextCall) {
  auto server = Start();
  auto client = Client(*server);
  ASSERT_NE(nullptr, client);
  DRX_NetMessage request, reply;
  request.Init("Slow");
  request.GetData()->AddField("Delay", static_cast<u32>(300));
  request.GetData()->AddField("Id", static_cast<u32>(1));
  reply.Init("ERR");
  u32 error = 0;
  EXPECT_FALSE(client->Call(&request, &reply, 50, &error));
  EXPECT_EQ(DRX_ERR_TIMEOUT, error);
  EXPECT_TRUE(client->IsConnected());
  // The slow reply arrives while this call waits; it is dropped and this call's taken.
  EXPECT_TRUE(Echoes(client.get(), 2));
  EXPECT_TRUE(Echoes(client.get(), 3));
}

// A client that speaks the channel and frames by hand.
class RawPeer {
 public:
  // TCP only (`tls` false), or TLS too, or TLS and the opening exchange.
  bool Open(u16 port, bool tls, bool hello) {
    if (!DRX_NetConnect("127.0.0.1", port, 5000, &socket_, nullptr)) return false;
    if (!tls) return true;
    raw_.Reset(dup(socket_.Get()));
    DRX_NetTlsContext context;
    if (!DRX_NetClientContext(&context, nullptr) ||
        !channel_.Connect(context.get(), std::move(socket_), -1, DRX_NetDeadline(5000), nullptr)) {
      return false;
    }
    if (!hello) return true;
    std::string body, frame;
    DRX_NetEncodeHello(DRX_NetHello{}, &body);
    DRX_NetAppendFrame(DRX_NetFrameKind::kClientHello, 0, body, &frame);
    std::string in;
    return Send(frame) && channel_.Read(&in, DRX_NET_HEADER_SIZE + DRX_NET_HELLO_SIZE, -1, DRX_NetDeadline(5000),
                                        nullptr);
  }
  bool Send(const std::string& bytes) {
    if (socket_.IsOpen()) return send(socket_.Get(), bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
    return channel_.Write(bytes.data(), bytes.size(), -1, DRX_NetDeadline(5000), nullptr);
  }
  // Bytes straight onto the socket, below TLS (after a TLS Open).
  bool SendRaw(const std::string& bytes) {
    return send(raw_.Get(), bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
  }
  // The server ended the connection (rather than leaving it open).
  bool ClosedByServer() {
    if (socket_.IsOpen()) {
      pollfd p{socket_.Get(), POLLIN, 0};
      char byte;
      return poll(&p, 1, 10000) == 1 && read(socket_.Get(), &byte, 1) <= 0;
    }
    std::string in;
    u32 error = 0;
    while (channel_.Read(&in, 4096, -1, DRX_NetDeadline(10000), &error)) {
    }
    return error != DRX_ERR_TIMEOUT;
  }

 private:
  DRX_NetFd socket_;
  DRX_NetFd raw_;  // the TLS connection's socket, for bytes below TLS
  DRX_NetChannel channel_;
};

std::string Frame(DRX_NetFrameKind kind, const std::string& body) {
  std::string frame;
  DRX_NetAppendFrame(kind, 1, body, &frame);
  return frame;
}

TEST_F(NetServerTest, HostilePeerLosesItsConnectionAndOthersAreServed) {
  auto server = Start();
  auto client = Client(*server);
  ASSERT_NE(nullptr, client);
  std::string record = EmptyRecord();
  std::string oversized = Frame(DRX_NetFrameKind::kRequest, "");
  u32 tooLong = DRX_NET_DEFAULT_MAX_BODY + 1;
  std::memcpy(&oversized[12], &tooLong, 4);
  struct Case {
    const char* what;
    bool tls, hello;
    std::string bytes;
  } cases[] = {
      {"garbage instead of TLS", false, false, std::string(64, 'G')},
      {"garbage instead of the opening exchange", true, false, std::string(64, 'G')},
      {"wrong magic", true, true, "XXXX" + Frame(DRX_NetFrameKind::kRequest, Body(1, "n", record)).substr(4)},
      {"oversized length", true, true, oversized},
      {"truncated body", true, true, Frame(DRX_NetFrameKind::kRequest, Body(1, "n", record.substr(0, 2)))},
      {"deep nesting", true, true, Frame(DRX_NetFrameKind::kRequest, Body(1, "n", NestedRecord(200)))},
      {"name of 64 bytes", true, true, Frame(DRX_NetFrameKind::kRequest, Body(64, std::string(64, 'n'), record))},
      {"a reply sent to the server", true, true, Frame(DRX_NetFrameKind::kReply, Body(1, "n", record))},
  };
  for (const Case& c : cases) {
    RawPeer peer;
    ASSERT_TRUE(peer.Open(server->GetPort(), c.tls, c.hello)) << c.what;
    ASSERT_TRUE(peer.Send(c.bytes)) << c.what;
    EXPECT_TRUE(peer.ClosedByServer()) << c.what;
    EXPECT_TRUE(Echoes(client.get(), 7)) << c.what;
  }
}

TEST_F(NetServerTest, FirstConnectPinsAndChangedCertificateIsRefused) {
  auto server = Start();
  {
    DRX_ReportCapture reports;
    ASSERT_NE(nullptr, Client(*server));
    ASSERT_NE(nullptr, Client(*server));
    int pinned = 0;
    for (const auto& r : reports.Records()) pinned += r.first == DRX_LEVEL_INFO && r.second.find("pinned") != std::string::npos;
    EXPECT_EQ(1, pinned);
  }
  std::string entry = "127.0.0.1:" + std::to_string(server->GetPort());
  EXPECT_EQ(entry + " " + server->GetFingerprint() + "\n", ReadAll(PinFile()));
  struct stat info {};
  ASSERT_EQ(0, stat(PinFile().c_str(), &info));
  EXPECT_EQ(0600u, info.st_mode & 0777);

  // Another certificate on the same address.
  u16 port = server->GetPort();
  server.reset();
  auto impostor = Start({}, "other", port);
  DRX_NetTransport client;
  client.SetPinFile(PinFile());
  u32 error = 0;
  DRX_ReportCapture reports;
  EXPECT_FALSE(client.Connect("127.0.0.1", port, 5000, &error));
  EXPECT_EQ(DRX_ERR_NET_PIN, error);
  const std::string& text = client.GetLastErrorText();
  EXPECT_NE(std::string::npos, text.find(PinFile())) << text;
  EXPECT_NE(std::string::npos, text.find("\"" + entry + "\"")) << text;
  EXPECT_NE(std::string::npos, text.find("remove")) << text;
  EXPECT_TRUE(reports.Contains(DRX_LEVEL_ERROR, text));
  EXPECT_EQ(0u, impostor->GetAgentCount());

  // A pin file that cannot be read is neither trusted around nor replaced.
  std::string pins = ReadAll(PinFile());
  ASSERT_EQ(0, chmod(PinFile().c_str(), 0));
  {
    drx_test::CapabilityDrop drop(drx_test::DacCapabilities());
    DRX_NetTransport other;
    other.SetPinFile(PinFile());
    EXPECT_FALSE(other.Connect("127.0.0.1", port, 5000, &error));
    EXPECT_EQ(DRX_ERR_IO, error);
  }
  ASSERT_EQ(0, chmod(PinFile().c_str(), 0600));
  EXPECT_EQ(pins, ReadAll(PinFile()));
}

TEST_F(NetServerTest, IdentityIsMadeOnceAndKeptPrivate) {
  std::string first = Start()->GetFingerprint();
  EXPECT_EQ(64u, first.size());
  EXPECT_EQ(first, Start()->GetFingerprint());
  struct stat info {};
  ASSERT_EQ(0, stat(tree.Path(std::string("server/") + DRX_NET_KEY_FILE).c_str(), &info));
  EXPECT_EQ(0600u, info.st_mode & 0777);

  // A certificate whose key is gone is not replaced: the server refuses to start.
  ASSERT_EQ(0, unlink(tree.Path(std::string("server/") + DRX_NET_KEY_FILE).c_str()));
  DRX_NetServerSettings settings;
  settings.certDir = tree.Path("server");
  u32 error = 0;
  TestServer server(settings, 0, &error);
  EXPECT_FALSE(server.IsValid());
  EXPECT_EQ(DRX_ERR_NET_TLS, error);
  EXPECT_FALSE(server.Lock(nullptr));
}

// Servers of two configurations share the data root and so the identity; started at once on
// a fresh root, they make one pair between them and both serve it (made side by side, one
// took the other's key with its own certificate and refused to serve).
TEST_F(NetServerTest, ServersStartingAtOnceShareOneIdentity) {
  constexpr int kServers = 4;
  for (int round = 0; round < 8; ++round) {
    SCOPED_TRACE(round);
    const std::string dir = tree.Dir("fresh" + std::to_string(round));
    std::latch ready(kServers);
    std::string fingerprints[kServers];
    u32 errors[kServers] = {};
    std::vector<std::thread> servers;
    for (int i = 0; i < kServers; ++i) {
      servers.emplace_back([&, i] {
        ready.arrive_and_wait();
        DRX_NetTlsContext context;
        DRX_NetServerContext(dir, &context, &fingerprints[i], &errors[i]);
      });
    }
    for (std::thread& server : servers) server.join();
    for (int i = 0; i < kServers; ++i) {
      EXPECT_EQ(errors[i], DRX_ERR_NONE) << DRX_GetErrorText(errors[i]);
      EXPECT_EQ(fingerprints[i], fingerprints[0]);
    }
    EXPECT_EQ(fingerprints[0].size(), 64u);
  }
}

TEST_F(NetServerTest, ConnectionLimitIsEnforced) {
  DRX_NetServerSettings settings;
  settings.maxConnections = 2;
  auto server = Start(settings);
  auto first = Client(*server);
  auto second = Client(*server);
  ASSERT_NE(nullptr, first);
  ASSERT_NE(nullptr, second);
  // Logged in, neither makes room for a newcomer (see WaitingConnectionsMakeRoom).
  ASSERT_TRUE(LogIn(first.get()));
  ASSERT_TRUE(LogIn(second.get()));
  ASSERT_TRUE(Eventually([&] { return server->GetAgentCount() == 2; }));
  {
    std::lock_guard<std::mutex> lock(server->mutex);
    EXPECT_EQ(2u, server->ids.size());
  }
  // Closed before a byte: the client says so, not that the peer speaks another protocol.
  u32 error = 0;
  EXPECT_EQ(nullptr, Client(*server, &error));
  EXPECT_EQ(DRX_ERR_NET_UNANSWERED, error) << DRX_GetErrorText(error);

  first.reset();
  ASSERT_TRUE(Eventually([&] { return server->GetConnectionCount() == 1; }));
  auto third = Client(*server);
  ASSERT_NE(nullptr, third);
  EXPECT_TRUE(Echoes(third.get(), 3));
  EXPECT_TRUE(Echoes(second.get(), 4));
}

// Record text of `bytes` bytes in a request frame's body.
std::string RequestOfSize(size_t bytes) {
  DRX_ConfigObj record("R");
  record.AddField("Text", std::string(bytes, 't'));
  std::string encoded;
  DRX_EncodeRecordTree(record, &encoded, nullptr);
  return Frame(DRX_NetFrameKind::kRequest, Body(4, "Echo", encoded));
}

TEST_F(NetServerTest, BeforeLoginFramesAreSmallAndTheLoginHasADeadline) {
  DRX_NetServerSettings settings;
  settings.preLoginMaxBody = 4096;
  settings.loginDeadline = 1000;
  auto server = Start(settings);
  auto member = Client(*server);
  ASSERT_NE(nullptr, member);
  ASSERT_TRUE(LogIn(member.get()));

  // Before login a body over the bound closes the connection at its header.
  RawPeer large, small;
  ASSERT_TRUE(large.Open(server->GetPort(), true, true));
  ASSERT_TRUE(large.Send(RequestOfSize(5000)));
  EXPECT_TRUE(large.ClosedByServer());

  // Logged in, the same and much larger bodies pass.
  DRX_NetMessage request, reply;
  request.Init("Echo");
  request.GetData()->AddField("Text", std::string(200000, 'x'));
  reply.Init("ERR");
  ASSERT_TRUE(member->Call(&request, &reply, 5000, nullptr));
  EXPECT_STREQ("OK", reply.GetCommandName());

  // A connection that does not log in is closed after the deadline, even while it talks; the
  // logged-in one stays.
  auto idle = Client(*server);
  ASSERT_NE(nullptr, idle);
  EXPECT_TRUE(Echoes(idle.get(), 1));
  ASSERT_TRUE(small.Open(server->GetPort(), true, true));
  EXPECT_TRUE(small.ClosedByServer());
  EXPECT_TRUE(Eventually([&] { return !Echoes(idle.get(), 2); }));
  EXPECT_TRUE(Echoes(member.get(), 3));
}

// Each request has the limit the server chooses by its name: over it, a request the
// connection may call closes the connection; one it may not call is read past unseen and
// refused, and the connection goes on.
TEST_F(NetServerTest, EachRequestHasTheLimitOfItsName) {
  auto server = Start({}, "server", 0, {{"Small", {4096, true}}, {"Hidden", {4096, false}}});
  struct Case {
    const char* name;
    size_t bytes;
    const char* reply;  // null: the connection is closed
  } cases[] = {
      {"Small", 3000, "ERR"},      // within its limit, and the test server knows no "Small"
      {"Small", 5000, nullptr},
      {"Hidden", 300000, "ERR"},
      {"Echo", 300000, "OK"},
  };
  for (const Case& c : cases) {
    const std::string what = std::string(c.name) + " of " + std::to_string(c.bytes) + " bytes";
    auto client = Client(*server);
    ASSERT_NE(nullptr, client) << what;
    ASSERT_TRUE(LogIn(client.get())) << what;
    DRX_NetMessage request, reply;
    request.Init(c.name);
    request.GetData()->AddField("Text", std::string(c.bytes, 't'));
    reply.Init("None");
    const bool answered = client->Call(&request, &reply, 5000, nullptr) != 0;
    EXPECT_EQ(c.reply != nullptr, answered) << what;
    if (c.reply == nullptr) {
      EXPECT_FALSE(Echoes(client.get(), 1)) << what;
      continue;
    }
    EXPECT_STREQ(c.reply, reply.GetCommandName()) << what;
    EXPECT_TRUE(Echoes(client.get(), 2)) << what;
  }

  // A reply larger than a client takes is never sent, nor cut short: the request is refused.
  auto client = Client(*server);
  ASSERT_NE(nullptr, client);
  ASSERT_TRUE(LogIn(client.get()));
  DRX_NetMessage request, reply;
  request.Init("Big");
  reply.Init("None");
  // Building and measuring 64 MiB takes seconds under the sanitizers on two busy cores: the
  // bound only catches a reply that never comes.
  ASSERT_TRUE(client->Call(&request, &reply, 120000, nullptr));
  EXPECT_STREQ("ERR", reply.GetCommandName());
  std::string reason;
  EXPECT_TRUE(reply.GetData()->GetField(DRX_NET_REFUSAL_REASON, &reason));
  EXPECT_NE(std::string::npos, reason.find("The reply of Big would be")) << reason;
  EXPECT_TRUE(Echoes(client.get(), 3));
}

// The requests in flight hold at most the bound together, one account half of it, counted as
// the decoder counts them: requests past an account's half, or past the bound, wait unread for
// room while an administrator's are served, one that could never fit is refused, and a login
// takes no room at all.
TEST_F(NetServerTest, RequestsInFlightShareABoundedMemory) {
  DRX_NetMessage held;
  held.Init("Hold");
  for (u32 i = 0; i < 2000; ++i) held.GetData()->AddField("field", "value");
  std::string body;
  ASSERT_TRUE(DRX_NetEncodeMessage(held, &body, nullptr));
  DRX_NetMessage decoded;
  u64 cost = 0;
  ASSERT_TRUE(DRX_NetDecodeMessage(body.data(), body.size(), &decoded, nullptr, ~0ull, &cost));
  const u64 taken = body.size() + DRX_NetDecodeBudget(body.size());
  // Half the bound holds one request decoded and one being read, so an account has two at
  // once; the bound holds three decoded and one being read, so four in all.
  DRX_NetServerSettings settings;
  settings.requestMemory = 2 * (cost + taken);
  ASSERT_GT(4 * cost + taken, settings.requestMemory);
  auto server = Start(settings);
  // A failed check leaves no request held, or the server's stop would wait for it.
  struct Opener {
    TestServer* server;
    ~Opener() { server->Open(); }
  } opener{server.get()};
  DRX_NetRequestMemory& memory = server->GetRequestMemory();
  const auto holding = [&] {
    std::lock_guard<std::mutex> lock(server->mutex);
    return server->holding;
  };
  std::vector<std::unique_ptr<DRX_NetTransport>> holders;
  const auto send = [&](const char* account) {
    holders.push_back(Client(*server));
    ASSERT_NE(nullptr, holders.back());
    ASSERT_TRUE(LogInAs(holders.back().get(), account, false));
    ASSERT_TRUE(holders.back()->SendMessageA(0, &held, nullptr));
  };
  for (const char* account : {"a", "a", "a", "b", "b", "b"}) send(account);
  ASSERT_TRUE(Eventually([&] { return holding() == 4 && memory.Waiting() == 2; }))
      << holding() << " held, " << memory.Waiting() << " waiting";
  EXPECT_EQ(2 * cost, memory.HeldBy("a"));
  EXPECT_EQ(2 * cost, memory.HeldBy("b"));
  // An account that holds nothing waits too once the bound is held.
  send("c");
  ASSERT_TRUE(Eventually([&] { return memory.Waiting() == 3; }));
  EXPECT_EQ(4, holding());
  EXPECT_EQ(0u, memory.HeldBy("c"));

  // The rest of the bound taken as well: nothing is freed while the pool is held full, so
  // whatever is answered from now on took no room in it. A login is answered, an account's
  // and an administrator's alike (a request before login is bounded by the limits before
  // login alone); the account's next request waits.
  DRX_NetRequestMemory::Hold rest;
  ASSERT_EQ(DRX_NetRequestMemory::Outcome::kTaken,
            memory.Take("rest", true, memory.Bound() - memory.Held(), nullptr, &rest));
  const auto full = [&] { return memory.Held() == memory.Bound() && holding() == 4; };
  auto late = Client(*server);
  ASSERT_NE(nullptr, late);
  ASSERT_TRUE(LogInAs(late.get(), "e", false)) << "a login waited for room in the full pool";
  DRX_NetMessage small;
  small.Init("Echo");
  small.GetData()->AddField("Id", 8u);
  ASSERT_TRUE(late->SendMessageA(0, &small, nullptr));
  ASSERT_TRUE(Eventually([&] { return memory.Waiting() == 4; })) << memory.Waiting() << " waiting";
  EXPECT_TRUE(full());

  // An administrator's request is served meanwhile.
  DRX_NetMessage echo, reply;
  echo.Init("Echo");
  echo.GetData()->CopyFrom(held.GetData());
  auto admin = Client(*server);
  ASSERT_NE(nullptr, admin);
  ASSERT_TRUE(LogInAs(admin.get(), "root", true)) << "an administrator's login waited for room in the full pool";
  EXPECT_TRUE(full());
  reply.Init("ERR");
  ASSERT_TRUE(admin->Call(&echo, &reply, 5000, nullptr));
  EXPECT_STREQ("OK", reply.GetCommandName());
  // A request that could never have room is refused with its reason at once, and its
  // connection stays.
  auto greedy = Client(*server);
  ASSERT_NE(nullptr, greedy);
  ASSERT_TRUE(LogInAs(greedy.get(), "d", false));
  echo.GetData()->AddField("Text", std::string(settings.requestMemory / DRX_NET_DECODE_FACTOR / 2, 't'));
  reply.Init("None");
  ASSERT_TRUE(greedy->Call(&echo, &reply, 5000, nullptr));
  EXPECT_STREQ("ERR", reply.GetCommandName());
  std::string reason;
  EXPECT_TRUE(reply.GetData()->GetField(DRX_NET_REFUSAL_REASON, &reason));
  EXPECT_NE(std::string::npos, reason.find("larger than the server takes")) << reason;
  EXPECT_TRUE(full());
  // Room again: the waiting small request is served, and so is the next one.
  memory.Release(&rest);
  reply.Init("ERR");
  ASSERT_TRUE(late->WaitForMessage(5000, &reply, nullptr));
  EXPECT_STREQ("OK", reply.GetCommandName());
  EXPECT_TRUE(Echoes(greedy.get(), 7));

  server->Open();
  for (auto& client : holders) {
    reply.Init("ERR");
    ASSERT_TRUE(client->WaitForMessage(5000, &reply, nullptr));
    EXPECT_STREQ("OK", reply.GetCommandName());
  }
  EXPECT_TRUE(Eventually([&] { return memory.Held() == 0; }));
  for (const char* account : {"a", "b", "c", "d"}) EXPECT_LE(memory.PeakOf(account), settings.requestMemory / 2);
}

TEST_F(NetServerTest, AFrameMustArriveWholeInTime) {
  DRX_NetServerSettings settings;
  settings.frameDeadline = 500;
  auto server = Start(settings);
  auto idle = Client(*server);
  ASSERT_NE(nullptr, idle);
  ASSERT_TRUE(LogIn(idle.get()));
  // Half a frame header, and (below TLS) the first bytes of a TLS record that never ends.
  const std::string frame = RequestOfSize(10);
  RawPeer halfHeader, halfRecord;
  ASSERT_TRUE(halfHeader.Open(server->GetPort(), true, true));
  ASSERT_TRUE(halfRecord.Open(server->GetPort(), true, true));
  ASSERT_TRUE(halfHeader.Send(frame.substr(0, 8)));
  ASSERT_TRUE(halfRecord.SendRaw(std::string("\x17\x03\x03\x00\x40", 5) + std::string(10, 'r')));
  EXPECT_TRUE(halfHeader.ClosedByServer());
  EXPECT_TRUE(halfRecord.ClosedByServer());
  // Silence between frames is no frame: the idle connection stays.
  EXPECT_TRUE(Echoes(idle.get(), 4));
}

TEST_F(NetServerTest, WaitingConnectionsMakeRoom) {
  // The group's limit (2), or the connection limit (3) with room in the group.
  const struct {
    const char* what;
    u32 perGroup, maxConnections;
  } cases[] = {{"group limit", 2, 64}, {"connection limit", 16, 3}};
  for (const auto& c : cases) {
    DRX_NetServerSettings settings;
    settings.preLoginPerGroup = c.perGroup;
    settings.maxConnections = c.maxConnections;
    auto server = Start(settings);
    auto member = Client(*server);
    ASSERT_NE(nullptr, member) << c.what;
    ASSERT_TRUE(LogIn(member.get())) << c.what;
    // Two of this group wait; a third closes one of them, chosen at random, never the one
    // that logged in.
    auto first = Client(*server);
    auto second = Client(*server);
    ASSERT_NE(nullptr, first) << c.what;
    ASSERT_NE(nullptr, second) << c.what;
    auto third = Client(*server);
    ASSERT_NE(nullptr, third) << c.what;
    // The server closes it at the newcomer's accept; the test waits until one is seen closed.
    const auto closed = [&] { return !Echoes(first.get(), 1) + !Echoes(second.get(), 2); };
    EXPECT_TRUE(Eventually([&] { return closed() == 1; })) << c.what << ": " << closed() << " closed";
    EXPECT_TRUE(Echoes(third.get(), 3)) << c.what;
    for (u32 i = 0; i < 4; ++i) {
      auto next = Client(*server);
      ASSERT_NE(nullptr, next) << c.what << i;
      EXPECT_TRUE(Echoes(next.get(), 10 + i)) << c.what << i;
      EXPECT_TRUE(Echoes(member.get(), 20 + i)) << c.what << i;
    }
  }
}

// A connection that was logged in and no longer is (logged out, or a later login refused) is
// one that has not logged in: closed at the login deadline, closed to make room for a newcomer
// when every connection is taken, and counted in its group's limit when it returns to waiting,
// where it makes room as a newcomer does.
TEST_F(NetServerTest, ALoggedOutConnectionIsUnderEveryRuleBeforeLogin) {
  enum class Rule { kDeadline, kEveryConnectionTaken, kGroupLimit };
  const struct {
    const char* what;
    Rule rule;
  } cases[] = {
      {"the deadline", Rule::kDeadline},
      {"every connection taken", Rule::kEveryConnectionTaken},
      {"the group's limit", Rule::kGroupLimit},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    DRX_NetServerSettings settings;
    settings.loginDeadline = c.rule == Rule::kDeadline ? 1000 : 0;
    if (c.rule == Rule::kEveryConnectionTaken) settings.maxConnections = 2;
    if (c.rule == Rule::kGroupLimit) settings.preLoginPerGroup = 1;
    auto server = Start(settings);
    auto first = Client(*server);
    ASSERT_NE(nullptr, first);
    ASSERT_TRUE(LogIn(first.get()));
    // Another connection: logged in and out as well where every connection is to be taken,
    // else waiting (it does not count in the group's limit while the first is logged in).
    auto second = Client(*server);
    ASSERT_NE(nullptr, second);
    if (c.rule == Rule::kEveryConnectionTaken) {
      ASSERT_TRUE(LogIn(second.get()));
      ASSERT_TRUE(LogOut(second.get()));
    }
    ASSERT_TRUE(LogOut(first.get()));
    switch (c.rule) {
      case Rule::kDeadline:
        EXPECT_TRUE(Eventually([&] { return !Echoes(first.get(), 1); })) << "never closed after its logout";
        break;
      case Rule::kGroupLimit:
        // Returning to waiting took the group's one place: the connection that waited went.
        EXPECT_TRUE(Eventually([&] { return !Echoes(second.get(), 2); })) << "the waiting connection was never closed";
        EXPECT_TRUE(Echoes(first.get(), 3));
        break;
      case Rule::kEveryConnectionTaken: {
        // Both are logged out: a newcomer closes one of them.
        auto third = Client(*server);
        ASSERT_NE(nullptr, third) << "refused while logged-out connections took every place";
        EXPECT_TRUE(Echoes(third.get(), 4));
        const auto closed = [&] { return !Echoes(first.get(), 5) + !Echoes(second.get(), 6); };
        EXPECT_TRUE(Eventually([&] { return closed() == 1; })) << closed() << " of the two closed";
        break;
      }
    }
  }
}

TEST_F(NetServerTest, AFullPoolMakesRoomInTheGroupThatHoldsTheMost) {
  drx_test::TestNetns netns;
  if (!netns.Ready()) GTEST_SKIP() << "needs root for a network namespace";
  DRX_NetServerSettings settings;
  settings.preLoginPool = 3;
  auto server = Start(settings);
  std::vector<std::unique_ptr<DRX_NetTransport>> local;
  for (u32 i = 0; i < 3; ++i) {
    local.push_back(Client(*server));
    ASSERT_NE(nullptr, local.back());
  }
  // A client of another group (another address) while the pool is full.
  bool served = false;
  ASSERT_TRUE(netns.RunInside([&] {
    DRX_NetTransport client;
    client.SetPinFile(PinFile());
    served = client.Connect(netns.LocalAddress().c_str(), server->GetPort(), 5000, nullptr) && Echoes(&client, 9);
  }));
  EXPECT_TRUE(served);
  const auto closed = [&] {
    u32 count = 0;
    for (u32 i = 0; i < 3; ++i) count += !Echoes(local[i].get(), i);
    return count;
  };
  EXPECT_TRUE(Eventually([&] { return closed() == 1; })) << closed() << " of the three closed";
}

TEST_F(NetServerTest, ABurstOfEvictionsIsReportedOnceWithItsWholeCount) {
  DRX_NetServerSettings settings;
  settings.preLoginPerGroup = 2;
  DRX_ReportCapture reports;
  auto server = Start(settings);
  // Eleven connections of one group at once: each one past the second closes a waiting one.
  std::vector<RawPeer> peers(11);
  for (RawPeer& peer : peers) ASSERT_TRUE(peer.Open(server->GetPort(), false, false));
  const std::string what = " connection(s) that had not logged in closed to make room";
  const auto counts = [&] {
    std::vector<u32> found;
    for (const std::string& text : reports.Texts()) {
      const size_t at = text.find(what);
      if (at != std::string::npos) found.push_back(static_cast<u32>(std::stoul(text.substr(text.rfind(' ', at - 1)))));
    }
    return found;
  };
  // Nothing follows the burst: the count is still reported, whole and once.
  EXPECT_TRUE(Eventually([&] { return !counts().empty(); }));
  EXPECT_EQ(counts(), std::vector<u32>{9});
}

// What peers cause before they log in is counted by their group as the evictions are: thirty
// connections of one group, each closed for what it sent (a record that costs more than its
// decoding may take, a header over the limit before login, a malformed header), write one line
// a burst with the whole count, never a line each. A logged-in client closed for the same
// still gets its own line.
TEST_F(NetServerTest, ConnectionsClosedBeforeLoginAreReportedInBurstsOfTheirGroup) {
  DRX_ReportCapture reports;
  auto server = Start();
  const std::string costly =
      Frame(DRX_NetFrameKind::kRequest, Body(1, "n", RecordOf(20000, std::string("\x81\x00", 2))));
  std::string oversized = Frame(DRX_NetFrameKind::kRequest, "");
  const u32 tooLong = DRX_NET_PRELOGIN_MAX_BODY + 1;
  std::memcpy(&oversized[12], &tooLong, 4);
  const std::string frames[] = {costly, oversized, std::string(DRX_NET_HEADER_SIZE, 'X')};
  constexpr u32 kPeers = 30;
  for (u32 i = 0; i < kPeers; ++i) {
    RawPeer peer;
    ASSERT_TRUE(peer.Open(server->GetPort(), true, true)) << i;
    ASSERT_TRUE(peer.Send(frames[i % 3])) << i;
    ASSERT_TRUE(peer.ClosedByServer()) << i;
  }
  auto client = Client(*server);
  ASSERT_NE(nullptr, client);
  ASSERT_TRUE(LogIn(client.get()));
  ASSERT_TRUE(client->SendRawBytes(costly, 0, nullptr));
  EXPECT_FALSE(Echoes(client.get(), 1));
  server->StopAll();  // what is counted and not yet reported is reported now
  const std::string what = " connection(s) that had not logged in closed for what they sent from ";
  u32 counted = 0, lines = 0, own = 0;
  for (const std::string& text : reports.Texts()) {
    const size_t at = text.find(what);
    if (at != std::string::npos) {
      counted += static_cast<u32>(std::stoul(text.substr(text.rfind(' ', at - 1))));
      ++lines;
    }
    own += text.find("DRX_NetTransport: closing the connection with") != std::string::npos ? 1 : 0;
  }
  EXPECT_EQ(counted, kPeers) << ::testing::PrintToString(reports.Texts());
  EXPECT_LE(lines, 2u) << "one burst, then the rest in one count: " << ::testing::PrintToString(reports.Texts());
  EXPECT_EQ(own, 1u) << "only the logged-in client's close is a line of its own: "
                     << ::testing::PrintToString(reports.Texts());
}

TEST_F(NetServerTest, PeerThatDoesNotOpenInTimeIsDropped) {
  DRX_NetServerSettings settings;
  // The time-out bounds the TLS handshake as well as the hello: long enough for the mute peer's handshake to
  // finish on a loaded machine under the sanitizers, short enough that the test waits only for it.
  settings.handshakeTimeout = 3000;
  auto server = Start(settings);
  // One opens TCP and says nothing; one finishes TLS but never sends its hello.
  RawPeer silent, mute;
  ASSERT_TRUE(silent.Open(server->GetPort(), false, false));
  ASSERT_TRUE(mute.Open(server->GetPort(), true, false)) << "the TLS handshake did not finish within the server's time-out";
  EXPECT_TRUE(silent.ClosedByServer());
  EXPECT_TRUE(mute.ClosedByServer());
  EXPECT_TRUE(Eventually([&] { return server->GetConnectionCount() == 0; }));
  EXPECT_EQ(0, server->disconnects.load());
}

TEST_F(NetServerTest, StopAllEndsEveryConnectionAndDeletesAgents) {
  auto server = Start();
  auto idle = Client(*server);
  auto busy = Client(*server);
  ASSERT_NE(nullptr, idle);
  ASSERT_NE(nullptr, busy);
  DRX_NetMessage request, reply;
  request.Init("Slow");
  request.GetData()->AddField("Delay", static_cast<u32>(200));
  ASSERT_TRUE(busy->SendMessageA(0, &request, nullptr));
  ASSERT_TRUE(Eventually([&] { return server->GetAgentCount() == 2; }));

  server->StopAll();
  EXPECT_EQ(2, server->disconnects.load());
  EXPECT_EQ(0u, server->GetAgentCount());
  u32 error = 0;
  EXPECT_FALSE(Echoes(idle.get(), 1));
  DRX_NetTransport late;
  late.SetPinFile(PinFile());
  EXPECT_FALSE(late.Connect("127.0.0.1", server->GetPort(), 1000, &error));
  EXPECT_FALSE(server->Lock(&error));
  EXPECT_EQ(DRX_ERR_THREAD_RUNNING, error);
}

TEST_F(NetServerTest, ClientRefusesWithoutPinFileOrServer) {
  auto server = Start();
  DRX_NetTransport client;
  u32 error = 0;
  EXPECT_FALSE(client.Connect("127.0.0.1", server->GetPort(), 5000, &error));
  EXPECT_EQ(DRX_ERR_INVALID_ARGUMENT, error);
  EXPECT_FALSE(client.IsConnected());

  client.SetPinFile(PinFile());
  EXPECT_FALSE(client.Connect("no-such-host.invalid", server->GetPort(), 5000, &error));
  EXPECT_EQ(DRX_ERR_NET_HOST, error);
  DRX_NetMessage message;
  EXPECT_FALSE(client.SendMessageA(0, &message, &error));
  EXPECT_EQ(DRX_ERR_NET_CLOSED, error);
}

TEST_F(NetServerTest, ServesIpv6AndPinsItsBracketedAddress) {
  DRX_NetFd probe(socket(AF_INET6, SOCK_STREAM, 0));
  sockaddr_in6 loopback{};
  loopback.sin6_family = AF_INET6;
  loopback.sin6_addr = in6addr_loopback;
  if (!probe.IsOpen() || bind(probe.Get(), reinterpret_cast<sockaddr*>(&loopback), sizeof(loopback)) != 0) {
    GTEST_SKIP() << "no IPv6 loopback here";
  }
  auto server = Start();
  DRX_NetTransport client;
  client.SetPinFile(PinFile());
  ASSERT_TRUE(client.Connect("::1", server->GetPort(), 5000, nullptr));
  EXPECT_TRUE(Echoes(&client, 6));
  EXPECT_EQ("[::1]:" + std::to_string(server->GetPort()) + " " + server->GetFingerprint() + "\n", ReadAll(PinFile()));
}

// ---- UDP discovery ----

int AnswerInfo(tagDRX_UDP_SERVER_CMD_DATA* data) {
  data->reply->AddField("ProductType", static_cast<u32>(112));
  data->reply->AddField("ProductVersion", "18.4.16");
  data->answer = 1;
  ++*static_cast<std::atomic<int>*>(data->context);
  return 1;
}

class UdpTest : public ::testing::Test {
 protected:
  std::unique_ptr<DRX_UdpServer> StartServer(const DRX_UdpServerSettings& settings = {}) {
    auto server = std::make_unique<DRX_UdpServer>(DRX_UDP_PROTOCOL_DISCOVERY, 0, AnswerInfo, &asked, nullptr, settings);
    EXPECT_TRUE(server->IsValid());
    EXPECT_TRUE(server->Start(nullptr));
    return server;
  }
  // Probes the port once; the product type answered, or 0.
  static u32 Probe(u16 port, u32 command = DRX_UDP_CMD_SERVER_INFO, u32 timeout = 2000, u32* error = nullptr,
                   const char* host = "127.0.0.1") {
    DRX_UdpClient client(DRX_UDP_PROTOCOL_DISCOVERY);
    DRX_ConfigObj reply(DRX_UDP_SERVER_INFO);
    u32 type = 0;
    if (!client.Connect(host, port, error) || !client.SendCommand(command, timeout, error, nullptr, &reply) ||
        std::string(DRX_UDP_SERVER_INFO) != reply.GetName() || !reply.GetField("ProductType", &type)) {
      return 0;
    }
    return type;
  }

  std::atomic<int> asked{0};
};

TEST_F(UdpTest, ServerAnswersOnlyWellFormedServerInfoRequests) {
  auto server = StartServer();
  EXPECT_EQ(112u, Probe(server->GetPort()));
  u32 error = 0;
  EXPECT_EQ(0u, Probe(server->GetPort(), 2, 200, &error));
  EXPECT_EQ(DRX_ERR_TIMEOUT, error);

  // Short, long and foreign datagrams reach no callback.
  DRX_UdpHeader header;
  header.protocol = DRX_UDP_PROTOCOL_DISCOVERY;
  header.kind = 1;
  header.command = DRX_UDP_CMD_SERVER_INFO;
  std::string good;
  DRX_UdpEncodeHeader(header, &good);
  header.protocol = 20150526;
  std::string foreign;
  DRX_UdpEncodeHeader(header, &foreign);
  DRX_NetFd fd(socket(AF_INET, SOCK_DGRAM, 0));
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(server->GetPort());
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  for (const std::string& bad : {good.substr(0, 27), good + "x", foreign, std::string()}) {
    sendto(fd.Get(), bad.data(), bad.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));
  }
  EXPECT_EQ(112u, Probe(server->GetPort()));
  EXPECT_EQ(2, asked.load());
}

// The client takes answers only from the address it asked: the server answers from the address
// a request was sent to, whichever of the machine's addresses that is.
TEST_F(UdpTest, AnswersLeaveFromTheAddressAsked) {
  auto server = StartServer();
  for (const char* host : {"127.0.0.1", "127.0.0.2", "127.1.2.3"}) {
    u32 error = 0;
    EXPECT_EQ(112u, Probe(server->GetPort(), DRX_UDP_CMD_SERVER_INFO, 2000, &error, host)) << host << ": " << error;
  }
}

TEST_F(UdpTest, AnswersAreRateLimitedPerSource) {
  DRX_UdpServerSettings settings;
  settings.burst = 3;
  settings.refillMs = 600000;
  auto server = StartServer(settings);
  // The allowance is answered however slowly; past it nothing is answered, nor asked of the
  // callback.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(112u, Probe(server->GetPort(), DRX_UDP_CMD_SERVER_INFO, 10000)) << i;
  for (int i = 3; i < 5; ++i) EXPECT_EQ(0u, Probe(server->GetPort(), DRX_UDP_CMD_SERVER_INFO, 300)) << i;
  EXPECT_EQ(3, asked.load());
}

// The allowance counts peer groups, on a clock of the test's own: a flood from 5,000 IPv4
// groups (more than the table holds) and from thousands of loopback addresses leaves a new
// group answered at once, keeps each flooding group within its allowance, and takes only the
// loopback group's own allowance; an IPv6 /64 and a mapped IPv4 address count as their group.
TEST(UdpLimiterTest, CountsPeerGroupsAndAlwaysAdmitsANewOne) {
  const DRX_UdpServerSettings settings;  // 10 at once, one more every 200 ms, 4,096 groups
  const int burst = static_cast<int>(settings.burst);
  const int tracked = static_cast<int>(settings.maxGroups);
  DRX_UdpLimiter limiter(settings);
  const u64 t = 1000000;
  const auto allowed = [&](const std::string& address, int times, u64 now) {
    int count = 0;
    for (int i = 0; i < times; ++i) count += limiter.Allow(address, now);
    return count;
  };
  const auto host = [](int i) { return "10.0." + std::to_string(i / 256) + "." + std::to_string(i % 256); };
  const auto flooder = [&](int i) { return host(i) + ":4000"; };
  constexpr int kGroups = 5000;
  int flood = 0;
  for (int i = 0; i < kGroups; ++i) flood += allowed(flooder(i), burst + 5, t);
  EXPECT_EQ(flood, tracked * burst + burst)
      << "the groups the table holds get their allowance; the ones past it share one allowance";
  EXPECT_EQ(limiter.GroupCount(), settings.maxGroups);

  int local = 0;
  for (int i = 0; i < 3000; ++i) local += limiter.Allow("127.0." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1), t);
  EXPECT_EQ(local, burst) << "every loopback address is one group";
  EXPECT_EQ(allowed("[::1]:9", 1, t), 0);
  EXPECT_EQ(allowed("[::ffff:127.3.2.1]:9", 1, t), 0);
  EXPECT_EQ(limiter.GroupCount(), settings.maxGroups) << "the loopback group takes no place in the table";
  EXPECT_EQ(allowed(flooder(kGroups - 1), 1, t), 0) << "a recent flooder keeps its spent allowance";
  EXPECT_EQ(allowed("[::ffff:" + host(kGroups - 2) + "]:1", 1, t), 0) << "a mapped IPv4 address is its IPv4 group";

  // Cycling through more groups than the table holds, every datagram from a group just
  // forgotten, wins nothing more.
  int churn = 0;
  for (int round = 0; round < 5; ++round) {
    for (int i = 0; i < kGroups; ++i) churn += allowed(flooder(i), 1, t);
  }
  EXPECT_EQ(churn, 0) << "a flood cycling through forgotten groups is answered like one group";

  // Within one refill period a new group is answered, the loopback group and a spent flooder
  // get one answer again.
  const u64 later = t + settings.refillMs;
  EXPECT_EQ(allowed("192.0.2.1:5", 1, later), 1) << "a new group is answered while the table is full";
  EXPECT_EQ(allowed("127.0.0.1:9", 2, later), 1);
  EXPECT_EQ(allowed(flooder(kGroups - 1), 2, later), 1);

  // Once the flood has stopped long enough for its groups to have their allowance back,
  // forgetting one gives nothing away: a new group gets a whole allowance of its own.
  const u64 quiet = t + settings.refillMs * (settings.burst + 1);
  EXPECT_EQ(allowed("198.51.100.7:5", burst + 1, quiet), burst);
  EXPECT_EQ(allowed("198.51.100.8:5", burst + 1, quiet), burst);
}

TEST(UdpLimiterTest, AnIpv6Slash64IsOneGroup) {
  DRX_UdpLimiter limiter(DRX_UdpServerSettings{});
  int answered = 0;
  for (int i = 0; i < 6; ++i) {
    answered += limiter.Allow("[2001:db8:1:2::1]:1", 5) + limiter.Allow("[2001:db8:1:2:ffff::9]:2", 5);
  }
  EXPECT_EQ(answered, 10);
  EXPECT_TRUE(limiter.Allow("[2001:db8:1:3::1]:1", 5)) << "the next /64 is another group";
}

TEST(UdpLimiterTest, TheLoopbackGroupHasAnAllowanceOfItsOwn) {
  DRX_UdpServerSettings settings;
  settings.burst = 2;
  settings.loopbackBurst = 5;
  settings.loopbackRefillMs = 50;
  settings.maxGroups = 1;
  DRX_UdpLimiter limiter(settings);
  int local = 0, remote = 0;
  for (int i = 0; i < 10; ++i) {
    local += limiter.Allow("127.0.0." + std::to_string(i + 1), 7);
    remote += limiter.Allow("192.0.2.9", 7);
  }
  EXPECT_EQ(local, 5);
  EXPECT_EQ(remote, 2);
  EXPECT_TRUE(limiter.Allow("::1", 57));
  EXPECT_FALSE(limiter.Allow("::1", 57));
}

TEST_F(UdpTest, ClientTakesOnlyTheAnswerToItsOwnRequest) {
  DRX_NetFd fake;
  u16 port = 0;
  ASSERT_TRUE(DRX_NetBind(SOCK_DGRAM, 0, &fake, &port, nullptr));
  std::thread responder([&] {
    u8 buffer[64];
    sockaddr_storage from{};
    socklen_t length = sizeof(from);
    pollfd p{fake.Get(), POLLIN, 0};
    if (poll(&p, 1, 5000) != 1) return;
    ssize_t n = recvfrom(fake.Get(), buffer, sizeof(buffer), 0, reinterpret_cast<sockaddr*>(&from), &length);
    DRX_UdpHeader header;
    if (n != DRX_UDP_HEADER_SIZE || !DRX_UdpDecodeHeader(buffer, n, &header)) return;
    header.kind = 2;
    auto answer = [&](const DRX_UdpHeader& h, u32 type) {
      DRX_ConfigObj record(DRX_UDP_SERVER_INFO);
      record.AddField("ProductType", type);
      std::string datagram;
      DRX_UdpEncodeHeader(h, &datagram);
      DRX_EncodeRecordTree(record, &datagram, nullptr);
      sendto(fake.Get(), datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&from), length);
    };
    DRX_UdpHeader wrong = header;
    wrong.id[0] ^= 1;
    answer(wrong, 1);
    sendto(fake.Get(), buffer, 10, 0, reinterpret_cast<sockaddr*>(&from), length);
    answer(header, 138);
  });
  EXPECT_EQ(138u, Probe(port));
  responder.join();
}

}  // namespace
