// The HTTP server on loopback with a server that echoes what each request carries of its
// connection: the local identity taken at the accept (this root process, a process of uid
// 65534, a peer in another network namespace), over HTTP and HTTPS, and the origin rule's
// scheme on both; the bounds of request bodies, decided from the head, their deadline, heads that
// do not tell where the body ends or whose lines or chunks are not framed strictly, chunk sizes
// past the bound, requests sent together on one connection, and the refusal reports, which name
// paths only. The web interface's host, origin and connection rules
// through its pages are tested in corvans/tests/web_access_test.cpp.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cinttypes>
#include <string>
#include <vector>

#include "libbase/drx_nettls.h"
#include "libbase/drx_report.h"
#include "libbase/testing/fs_test_util.h"
#include "libbase/testing/net_test_util.h"
#include "libbase/testing/process_test_util.h"
#include "libbase/testing/report_capture.h"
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
    std::string posted;
    const std::string text = request->form.GetField("a", &posted) ? DRX_Format(" a=%zu", posted.size()) : "";
    response->data.SetData(DRX_Format("identity=%d uid=%" PRIu32 " from=%s%s\n", request->localIdentity,
                                      request->localUid, request->remoteAddress.c_str(), text.c_str()));
    return 1;
  }
  // "/large" takes bodies of up to 1 MiB.
  size_t BodyLimit(const DRX_HttpRequest& head) override {
    return head.url == "/large" ? 1u << 20 : DRX_HttpServer::BodyLimit(head);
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

namespace {

// Raw requests, so that a body can be left out, cut short or sent in chunks: plain HTTP (the
// stream under TLS counts and times the same bytes).
class HttpBodyTest : public HttpServerTest {
 protected:
  // The head of a multipart form post to `path`, with `fields` after the Host line.
  static std::string Head(const std::string& path, const std::string& fields) {
    return "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: multipart/form-data; boundary=b\r\n" +
           fields + "\r\n";
  }
  // A multipart form whose field "a" holds `value`.
  static std::string Form(const std::string& value) {
    return "--b\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n" + value + "\r\n--b--\r\n";
  }
  static std::string Sized(size_t length) { return "Content-Length: " + std::to_string(length) + "\r\n"; }
  static std::string Chunk(const std::string& data) {
    return DRX_Format("%zx\r\n", data.size()) + data + "\r\n";
  }
};

TEST_P(HttpBodyTest, TheBodyIsBoundedFromItsHeadAndCountedAsItArrives) {
  Start("127.0.0.1");
  const std::string form = Form(std::string(DRX_HTTP_FORM_MAX_BODY - Form("").size(), 'x'));
  const std::string larger = Form(std::string(200000, 'z'));
  std::string chunks;
  for (size_t sent = 0; sent < DRX_HTTP_FORM_MAX_BODY + 4096; sent += 4096) chunks += Chunk(std::string(4096, 'y'));
  const struct {
    const char* what;
    std::string bytes;  // all that is sent; the connection stays open after them
    const char* answer; // how the answer begins
  } cases[] = {
      {"a form of the bound", Head("/", Sized(form.size()) + "Connection: close\r\n") + form,
       "HTTP/1.1 200 OK"},
      {"a length over the bound, no body byte sent", Head("/", Sized(form.size() + 1)), "HTTP/1.1 413"},
      {"a length over every bound", Head("/large", Sized(DRX_HTTP_MAX_BODY + 1)), "HTTP/1.1 413"},
      {"a larger body where the server allows it",
       Head("/large", Sized(larger.size()) + "Connection: close\r\n") + larger,
       "HTTP/1.1 200 OK"},
      {"chunks past the bound, never ended", Head("/", "Transfer-Encoding: chunked\r\n") + chunks, "HTTP/1.1 413"},
      {"a few chunks", Head("/", "Transfer-Encoding: chunked\r\nConnection: close\r\n") +
                           Chunk(Form("xyz").substr(0, 20)) + Chunk(Form("xyz").substr(20)) + "0\r\n\r\n",
       "HTTP/1.1 200 OK"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    drx_test::RawTcpClient client("127.0.0.1", server_.GetPort());
    ASSERT_TRUE(client.Send(c.bytes));
    std::string answer;
    EXPECT_TRUE(client.WaitClosed(30000, &answer)) << "the connection stayed open: " << answer;
    EXPECT_EQ(answer.rfind(c.answer, 0), 0u) << answer;
    if (answer.rfind("HTTP/1.1 200", 0) == 0) {
      EXPECT_NE(answer.find(" a="), std::string::npos) << "the handler did not see the whole form: " << answer;
    } else {
      EXPECT_NE(answer.find("Request body too large"), std::string::npos) << answer;
    }
  }
}

// A head that does not tell for sure where its body ends, a head line that cpp-httplib would
// read otherwise than a proxy in front (white space or another byte that is no token's before
// a colon, a folded line, a bare LF, a NUL) and a chunked body whose framing is not strict are
// answered 400 at once, a head over its bound 431, a chunk size past the body's bound 413, and
// the connection closed, so nothing that follows is taken for a request (nor after an error
// cpp-httplib answers by itself); well-formed heads are served. The refusals are reported by
// path: the session ids of the targets stay out.
TEST_P(HttpBodyTest, HeadsThatDoNotTellTheBodysLengthAreRefusedAtOnce) {
  settings_.bodyTimeout = 120000;  // a head held for its body would outlast the wait below
  Start("127.0.0.1");
  DRX_ReportCapture reports;
  const std::string get = "GET /form?sid=SECRET HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  const std::string post =
      "POST /form?sid=SECRET HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/x-www-form-urlencoded\r\n";
  const std::string close = "Connection: close\r\n\r\n";
  const std::string chunked = post + "Transfer-Encoding: chunked\r\n" + close;
  const std::string keptChunked = post + "Transfer-Encoding: chunked\r\n\r\n";  // the connection kept alive
  const std::string next = "GET /next HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  const std::string nextLength = std::to_string(next.size());
  const char* const unclear = "Bad request: the head does not tell where the body ends.";
  const char* const malformed = "Bad request: the head is malformed.";
  const char* const chunks = "Bad request: the body's chunks are malformed.";
  const char* const tooLarge = "Request body too large: at most 65536 bytes.";
  // `count` field lines of `size` bytes each, their CRLF included.
  const auto Lines = [](int count, size_t size) {
    std::string lines;
    for (int i = 0; i < count; ++i) {
      lines += "X-" + std::to_string(i) + ": " + std::string(size - 6 - std::to_string(i).size(), 'a') + "\r\n";
    }
    return lines;
  };
  const struct {
    const char* what;
    std::string bytes;
    int status;
    const char* says;  // of a 400
  } cases[] = {
      {"a negative length", post + "Content-Length: -1\r\n\r\na=1", 400, unclear},
      {"a length of 20 digits", post + "Content-Length: 99999999999999999999\r\n\r\n", 400, unclear},
      {"a length of 2^63", post + "Content-Length: 9223372036854775808\r\n\r\n", 400, unclear},
      {"two lengths", post + "Content-Length: 3\r\nContent-Length: 30\r\n\r\na=1", 400, unclear},
      {"one length twice", post + "Content-Length: 3\r\nContent-Length: 3\r\n\r\na=1" + next, 400, unclear},
      {"a list of lengths", post + "Content-Length: 3, 3\r\n\r\na=1", 400, unclear},
      {"a hexadecimal length", post + "Content-Length: 0x3\r\n\r\na=1", 400, unclear},
      {"a signed length", post + "Content-Length: +3\r\n\r\na=1", 400, unclear},
      {"a length and chunks", post + "Content-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n" + next, 400,
       unclear},
      {"a coding other than chunked", post + "Transfer-Encoding: gzip, chunked\r\n\r\n0\r\n\r\n", 400, unclear},
      {"chunked twice", post + "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 400,
       unclear},
      {"a body on a GET", get + "Content-Length: " + nextLength + "\r\n\r\n" + next, 400, unclear},
      {"a blank before the colon", post + "Content-Length : " + nextLength + "\r\n\r\n" + next, 400, malformed},
      {"a tab before the colon", post + "Transfer-Encoding\t: chunked\r\n\r\n0\r\n\r\n" + next, 400, malformed},
      {"a folded line", post + "Transfer-Encoding:\r\n chunked\r\n\r\n0\r\n\r\n" + next, 400, malformed},
      {"a line that starts with a tab", post + "Content-Length: 3\r\n\tx: y\r\n\r\na=1" + next, 400, malformed},
      {"a line ended by LF alone", post + "Transfer-Encoding: chunked\n\r\n0\r\n\r\n" + next, 400, malformed},
      {"a control character before the colon", post + "Content-Length\v: " + nextLength + "\r\n\r\n" + next, 400,
       malformed},
      {"a NUL in a name", post + std::string("Content-Length\0: ", 17) + nextLength + "\r\n\r\n" + next, 400,
       malformed},
      {"a name of other bytes", post + "Content-L\xC3\xA9ngth: " + nextLength + "\r\n\r\n" + next, 400, malformed},
      {"a line without a name", post + ": x\r\n" + close, 400, malformed},
      {"a line without a colon", post + "Transfer-Encoding chunked\r\n\r\n0\r\n\r\n" + next, 400, malformed},
      {"a NUL in a value", post + std::string("X-A: a\0b\r\n", 11) + close, 400, malformed},
      {"a head over 64 KiB", get + Lines(9, 8000) + close, 431, "Request header fields too large: at most 65536 bytes."},
      {"a size with 0x", chunked + "0x3\r\na=1\r\n0\r\n\r\n", 400, chunks},
      {"a size with a sign", chunked + "+3\r\na=1\r\n0\r\n\r\n", 400, chunks},
      {"a negative size", chunked + "-3\r\na=1\r\n0\r\n\r\n", 400, chunks},
      {"a size after a blank", chunked + " 3\r\na=1\r\n0\r\n\r\n", 400, chunks},
      {"a size of 17 digits", chunked + "00000000000000003\r\na=1\r\n0\r\n\r\n", 400, chunks},
      {"a size line over 4 KiB", chunked + "3;" + std::string(4095, 'x') + "\r\na=1\r\n0\r\n\r\n", 400, chunks},
      {"a chunk longer than its size", chunked + "3\r\na=1" + next, 400, chunks},
      {"a field after the last chunk", chunked + "3\r\na=1\r\n0\r\nX: 1\r\n\r\n" + next, 400, chunks},
      // A size (or the sizes so far) past the bound is refused at the digit that passes it,
      // before any chunk data is awaited, and nothing after it is read as a request.
      {"a size of 2^64 - 1", keptChunked + "ffffffffffffffff\r\n" + next, 413, tooLarge},
      {"a size of 2^64 - 1 in capitals", keptChunked + "FFFFFFFFFFFFFFFF\r\n" + next, 413, tooLarge},
      {"a size of 2^63 + 1", keptChunked + "8000000000000001\r\n" + next, 413, tooLarge},
      {"a size one byte over the bound", keptChunked + "10001\r\n", 413, tooLarge},
      {"sizes that pass the bound together", keptChunked + "3\r\na=1\r\nfffe\r\n", 413, tooLarge},
      // Bytes cpp-httplib answers by itself (a request line it cannot read) close the
      // connection as well.
      {"a request line cpp-httplib refuses, then a request", "GET\r\nHost: 127.0.0.1\r\n\r\n" + next, 400,
       nullptr},
      {"a form cpp-httplib cannot read, then a request",
       "POST /form HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: multipart/form-data; boundary=b\r\n" + Sized(4) +
           "\r\nxx\r\n" + next,
       400, nullptr},
      {"the largest length, over the bound", post + "Content-Length: 9223372036854775807\r\n\r\n", 413, nullptr},
      {"a length", post + "Content-Length: 3\r\n" + close + "a=1", 200, nullptr},
      {"a length with leading zeros", post + "Content-Length: 0003\r\n" + close + "a=1", 200, nullptr},
      {"a blank after the colon", post + "Content-Length:\t 3 \r\n" + close + "a=1", 200, nullptr},
      {"chunks", post + "Transfer-Encoding: Chunked\r\n" + close + "3\r\na=1\r\n0\r\n\r\n", 200, nullptr},
      {"sizes of 16 digits, with blanks and extensions",
       chunked + "0000000000000003 \t;a=\"b;c\"\r\na=1\r\n0000000000000000;x\r\n\r\n", 200, nullptr},
      {"a size line of 4 KiB", chunked + "3;" + std::string(4094, 'x') + "\r\na=1\r\n0\r\n\r\n", 200, nullptr},
      // An HTTP/1.0 message with chunks is served once and its connection closed after it,
      // keep-alive or not (RFC 9112 section 6.1): what follows is never taken for a request.
      {"chunks in HTTP/1.0, then a request",
       "POST /form?sid=SECRET HTTP/1.0\r\nHost: 127.0.0.1\r\nContent-Type: application/x-www-form-urlencoded\r\n"
       "Transfer-Encoding: chunked\r\nConnection: keep-alive\r\n\r\n3\r\na=1\r\n0\r\n\r\n" + next,
       200, nullptr},
      {"a post without a body", post + close, 200, nullptr},
      {"a get", get + close, 200, nullptr},
      {"a get with an empty length", get + "Content-Length: 0\r\n" + close, 200, nullptr},
      {"names of every token character, a value of other bytes",
       get + "!#$%&'*+-.^_`|~09azAZ: \x01\x7F\xFF\"(),/:;<=>?@[\\]{}\r\n" + close, 200, nullptr},
      {"a head of 64 KiB",
       get + Lines(8, 8000) + Lines(1, 65536 - get.size() - 8 * 8000 - close.size()) + close, 200, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    drx_test::RawTcpClient client("127.0.0.1", server_.GetPort());
    ASSERT_TRUE(client.Send(c.bytes));
    std::string answer;
    ASSERT_TRUE(client.WaitClosed(60000, &answer)) << "the connection stayed open: " << answer;
    EXPECT_EQ(answer.rfind("HTTP/1.1 " + std::to_string(c.status), 0), 0u) << answer;
    EXPECT_EQ(answer.find("HTTP/1.1", 1), std::string::npos) << "more than one answer: " << answer;
    EXPECT_EQ(answer.find("identity=") != std::string::npos, c.status == 200) << "served: " << answer;
    if (c.status != 200) {
      EXPECT_NE(answer.find("\r\nConnection: close\r\n"), std::string::npos)
          << "a refusal that does not say its connection ends: " << answer;
    }
    if (c.says != nullptr) {
      EXPECT_NE(answer.find(c.says), std::string::npos) << answer;
    }
  }
  server_.StopAll();  // reports every count at once
  EXPECT_TRUE(reports.Contains(DRX_LEVEL_WARNING,
                               "request(s) refused: the head does not tell where the body ends (last: /form from "
                               "127.0.0.1)"));
  EXPECT_TRUE(reports.Contains(DRX_LEVEL_WARNING, "request(s) refused: the body is larger than allowed (last: /form from"));
  EXPECT_TRUE(reports.Contains(DRX_LEVEL_WARNING, "request(s) refused: the head is malformed (last: from 127.0.0.1)"));
  EXPECT_TRUE(
      reports.Contains(DRX_LEVEL_WARNING, "request(s) refused: the head is larger than allowed (last: from 127.0.0.1)"));
  EXPECT_TRUE(reports.Contains(DRX_LEVEL_WARNING,
                               "request(s) refused: the body's chunks are malformed (last: /form from 127.0.0.1)"));
  for (const std::string& text : reports.Texts()) EXPECT_EQ(text.find("SECRET"), std::string::npos) << text;
}

// Requests sent together on one connection are each answered, in order, however the bytes
// arrive; the connection closes after the one that asks for it.
TEST_P(HttpBodyTest, PipelinedRequestsAreAnsweredInOrder) {
  Start("127.0.0.1");
  const std::string get = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  const auto post = [](const std::string& value, const std::string& fields) {
    const std::string body = "a=" + value;
    return "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/x-www-form-urlencoded\r\n"
           "Content-Length: " + std::to_string(body.size()) + "\r\n" + fields + "\r\n" + body;
  };
  const std::string chunked =
      "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/x-www-form-urlencoded\r\n"
      "Transfer-Encoding: chunked\r\n\r\n4\r\na=xx\r\n0\r\n\r\n";
  const std::string all = get + post("x", "") + chunked + get + post("xxx", "Connection: close\r\n");
  const struct {
    const char* what;
    std::vector<std::string> writes;
    std::vector<std::string> forms;  // what each answer, in order, says of its form
  } cases[] = {
      {"in one write", {all}, {"", "a=1", "a=2", "", "a=3"}},
      {"a request and the start of the next in one write",
       {get + get.substr(0, 10), get.substr(10) + post("xxx", "Connection: close\r\n")},
       {"", "", "a=3"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    drx_test::RawTcpClient client("127.0.0.1", server_.GetPort());
    for (const std::string& bytes : c.writes) ASSERT_TRUE(client.Send(bytes));
    std::string answer;
    ASSERT_TRUE(client.WaitClosed(30000, &answer)) << "the connection stayed open: " << answer;
    std::vector<std::string> forms;
    for (size_t at = answer.find("HTTP/1.1 "); at != std::string::npos; at = answer.find("HTTP/1.1 ", at + 1)) {
      EXPECT_EQ(answer.compare(at, 12, "HTTP/1.1 200"), 0) << answer.substr(at);
      const size_t line = answer.find("identity=", at);
      ASSERT_NE(line, std::string::npos) << answer.substr(at);
      const size_t end = answer.find('\n', line);
      const size_t form = answer.find(" a=", line);
      forms.push_back(form < end ? answer.substr(form + 1, end - form - 1) : "");
    }
    EXPECT_EQ(forms, c.forms) << answer;
  }
}

TEST_P(HttpBodyTest, TheBodyMustArriveWholeInTime) {
  settings_.bodyTimeout = 300;
  Start("127.0.0.1");
  drx_test::RawTcpClient late("127.0.0.1", server_.GetPort());
  const auto sent = std::chrono::steady_clock::now();
  DRX_ReportCapture reports;
  ASSERT_TRUE(late.Send(Head("/late?sid=SECRET", Sized(1000)) + "--b\r\n"));
  // A byte now and then does not stretch the deadline.
  std::string answer;
  bool closed = false;
  for (int i = 0; i < 100 && !closed; ++i) {
    closed = late.WaitClosed(100, &answer);
    if (!closed) late.Send("3");
  }
  const auto lasted = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - sent);
  EXPECT_TRUE(closed) << "a body dribbled for " << lasted.count() << " ms was not closed";
  EXPECT_GE(lasted.count(), 300);
  EXPECT_EQ(answer, "") << "a late body was answered";
  server_.StopAll();
  EXPECT_TRUE(reports.Contains(DRX_LEVEL_WARNING,
                               "1 request(s) closed: the body did not arrive in time (last: /late from 127.0.0.1)"));
  for (const std::string& text : reports.Texts()) EXPECT_EQ(text.find("SECRET"), std::string::npos) << text;
}

INSTANTIATE_TEST_SUITE_P(HttpServer, HttpBodyTest, ::testing::Values(false),
                         [](const ::testing::TestParamInfo<bool>&) { return "Plain"; });

}  // namespace

