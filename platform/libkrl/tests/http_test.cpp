// The HTTP server on loopback with a server that echoes what each request carries of its
// connection: the local identity taken at the accept (this root process, a process of uid
// 65534, a peer in another network namespace), over HTTP and HTTPS, and the origin rule's
// scheme on both. The web interface's host, origin and connection rules through its pages are
// tested in corvans/tests/web_access_test.cpp.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cinttypes>
#include <string>

#include "libbase/drx_nettls.h"
#include "libbase/drx_report.h"
#include "libbase/testing/fs_test_util.h"
#include "libbase/testing/process_test_util.h"
#include "libbase/testing/smtp_test_util.h"
#include "libkrl/krl_http.h"

namespace {

class EchoServer : public DRX_HttpServer {
 public:
  EchoServer() : DRX_HttpServer(nullptr) {}
  ~EchoServer() override { StopAll(); }

  int ProcessRequest(DRX_HttpRequest* request, DRX_HttpResponse* response) override {
    response->kind = DRX_HTTP_ANSWER_DATA;
    response->data.contentType = "text/plain";
    response->data.SetData(DRX_Format("identity=%d uid=%" PRIu32 " from=%s\n", request->localIdentity,
                                      request->localUid, request->remoteAddress.c_str()));
    return 1;
  }
};

class HttpServerTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    if (GetParam()) {
      DRX_NetTlsContext context;
      std::string fingerprint;
      u32 error = 0;
      ASSERT_TRUE(DRX_NetServerContext(tree_.Root(), &context, &fingerprint, &error)) << error;
      settings_.certFile = tree_.Path(DRX_NET_CERT_FILE);
      settings_.keyFile = tree_.Path(DRX_NET_KEY_FILE);
    }
  }
  void Start(const std::string& bindAddress) {
    settings_.bindAddress = bindAddress;
    u32 error = 0;
    ASSERT_TRUE(server_.StartProcess(0, settings_, &error)) << error;
  }
  std::string Url(const std::string& host) const {
    return std::string(GetParam() ? "https://" : "http://") + host + ":" + std::to_string(server_.GetPort()) + "/";
  }
  // curl's answer (with -k: the test certificate is self-signed), run through `prefix`.
  static std::string Curl(const std::string& prefix, const std::string& arguments) {
    return drx_test::CommandOutput(prefix + " curl -s -k --max-time 30 " + arguments);
  }

  drx_test::TempTree tree_;
  DRX_HttpServerSettings settings_;
  EchoServer server_;
};

// The owner of the peer's socket, from the kernel: root for this process's client, 65534 for
// one run as that user, none for a peer on another machine (a network namespace). Two requests
// on one connection carry the same identity.
TEST_P(HttpServerTest, RequestsCarryTheLocalIdentityOfTheirConnection) {
  Start("0.0.0.0");
  const std::string url = Url("127.0.0.1");
  EXPECT_EQ(Curl("", url + " " + url), "identity=1 uid=0 from=127.0.0.1\nidentity=1 uid=0 from=127.0.0.1\n");
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run a client as another user and a network namespace";
  EXPECT_EQ(Curl("setpriv --reuid=65534 --regid=65534 --clear-groups", url),
            "identity=1 uid=65534 from=127.0.0.1\n");
  drx_test::TestNetns netns;
  ASSERT_TRUE(netns.Ready()) << "cannot make a network namespace";
  EXPECT_EQ(Curl("ip netns exec " + netns.Name(), Url(netns.LocalAddress())),
            "identity=0 uid=0 from=" + netns.RemoteAddress() + "\n");
}

// A form post's Origin must name the request's own scheme, host and port.
TEST_P(HttpServerTest, OriginMustMatchTheSchemeHostAndPort) {
  Start("127.0.0.1");
  const std::string url = Url("127.0.0.1");
  const std::string own = url.substr(0, url.size() - 1);
  const std::string other = std::string(GetParam() ? "http://" : "https://") + own.substr(own.find("://") + 3);
  const struct {
    std::string origin;
    bool served;
  } cases[] = {{own, true}, {other, false}, {own + "0", false}, {"null", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.origin);
    const std::string answer = Curl("", "-d a=1 -H 'Origin: " + c.origin + "' " + url);
    EXPECT_EQ(answer.rfind("identity=1", 0) == 0, c.served) << answer;
    if (!c.served) {
      EXPECT_EQ(answer, "Forbidden: the form was not sent by a page of this server.\n");
    }
  }
}

INSTANTIATE_TEST_SUITE_P(HttpServer, HttpServerTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Tls" : "Plain"; });

}  // namespace
