// The product platform's HTTP server: our own listener, connections and workers, with
// cpp-httplib parsing the requests; the host and origin rules and the connection limits; the
// parsed request, the page, data and file answers, message boxes, form tokens and the escaping
// of inserted text. A derived server answers every request in ProcessRequest on the
// connection's thread.
#pragma once

#include <atomic>
#include <cstdarg>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "libbase/drx_configobj.h"
#include "libbase/drx_types.h"

namespace httplib {
struct Request;
struct Response;
}  // namespace httplib

class KRL_Config;

inline constexpr u32 DRX_HTTP_GET = 0;
inline constexpr u32 DRX_HTTP_POST = 1;
inline constexpr u32 DRX_HTTP_OTHER = 2;

// What a response carries.
inline constexpr u32 DRX_HTTP_ANSWER_PAGE = 0;
inline constexpr u32 DRX_HTTP_ANSWER_DATA = 1;
inline constexpr u32 DRX_HTTP_ANSWER_FILE = 2;

// The largest request body the server reads: a restored configuration's, for a request a
// server allows it (DRX_HttpServer::BodyLimit).
inline constexpr size_t DRX_HTTP_MAX_BODY = 64u << 20;
// The body of every other request.
inline constexpr size_t DRX_HTTP_FORM_MAX_BODY = 64u << 10;
// The most bytes a request's head may have (request line and header lines, their line ends
// included); a larger one is answered 431 at once.
inline constexpr size_t DRX_HTTP_MAX_HEAD = 64u << 10;
// A request's whole head (request line and headers, and for the first request of a connection
// its TLS handshake) must arrive within this many ms of the accept or of the previous answer.
inline constexpr u32 DRX_HTTP_HEAD_TIMEOUT = 5000;
// A request body must arrive whole within this many ms of the end of its head.
inline constexpr u32 DRX_HTTP_BODY_TIMEOUT = 30000;
// How long one write of an answer may wait (ms).
inline constexpr u32 DRX_HTTP_IO_TIMEOUT = 30000;
// Open connections of one source (a peer group, DRX_PeerGroup: an IPv4 address, an IPv6 /64,
// on loopback the local user); one more is closed as soon as it is accepted.
inline constexpr u32 DRX_HTTP_MAX_PER_ADDRESS = 8;
// Open connections in all, each served on a worker thread of its own; one more is closed as
// soon as it is accepted.
inline constexpr u32 DRX_HTTP_MAX_CONNECTIONS = 256;
// Requests one connection may carry before the server closes it.
inline constexpr u32 DRX_HTTP_MAX_REQUESTS = 100;
// The size of the form tokens' key (HMAC-SHA-256).
inline constexpr size_t DRX_HTTP_TOKEN_KEY_SIZE = 32;

// ---- escaping of inserted text ----
std::string DRX_HtmlText(std::string_view text);  // element content
std::string DRX_HtmlAttr(std::string_view text);  // a quoted attribute value (' and " both)
std::string DRX_XmlText(std::string_view text);   // XML content and attribute values
std::string DRX_UrlEncode(std::string_view text); // one query value or path segment
// Decodes %XX and '+'; 0 for a broken escape (the text is then left as it was).
int DRX_UrlDecode(std::string_view text, std::string* out);
// 1 when `url` is an absolute http or https address (the only links taken from settings).
int DRX_IsWebUrl(std::string_view url);

// One part of a multipart form.
struct DRX_HttpPart {
  std::string name;
  std::string fileName;
  std::string contentType;
  std::string data;
};

class DRX_HttpRequest {
 public:
  u32 method = DRX_HTTP_GET;
  std::string url;  // the request target as sent: path and query, not decoded
  std::string host;
  std::string userAgent;
  std::string referer;
  std::string contentType;
  std::string boundary;
  std::string remoteAddress;
  // Who owns the peer's socket when the peer is on this machine, taken from the kernel once,
  // when the connection was accepted: 1 and the owner's uid, or 0 (another machine, or no
  // established socket of this connection was found). Never from what the peer sends.
  int localIdentity = 0;
  u32 localUid = 0;
  DRX_ConfigObj form{"PostData"};  // posted form fields (text, decoded)
  std::vector<DRX_HttpPart> parts;
};

// An HTML page under construction.
class DRX_HttpPage {
 public:
  // Starts the page; an empty title keeps the one set before. 1.
  int OpenPage(const char* title);
  // Appends formatted text as it stands: callers escape what they insert.
  int AddString(const char* format, ...) __attribute__((format(printf, 2, 3)));
  int AddText(std::string_view text);
  // Makes the answer a redirect (302) to the formatted location. 1.
  int RedirectTo(const char* format, ...) __attribute__((format(printf, 2, 3)));

  void SetTitle(std::string title) { title_ = std::move(title); }
  const std::string& GetTitle() const { return title_; }
  // A <meta name content> line of the document's head (such as the viewport).
  void AddMeta(std::string name, std::string content) { metas_.emplace_back(std::move(name), std::move(content)); }
  void AddStyleSheet(std::string path, std::string media) { styles_.emplace_back(std::move(path), std::move(media)); }
  void AddScript(std::string path, std::string type) { scripts_.emplace_back(std::move(path), std::move(type)); }
  void SetBodyAttributes(std::string attributes) { body_attributes_ = std::move(attributes); }
  int IsOpen() const { return open_; }
  const std::string& GetRedirect() const { return redirect_; }
  const std::string& GetContent() const { return content_; }
  // The whole document.
  std::string Render() const;

 private:
  int open_ = 0;
  std::string title_;
  std::string content_;
  std::string redirect_;
  std::string body_attributes_;
  std::vector<std::pair<std::string, std::string>> metas_;    // name, content
  std::vector<std::pair<std::string, std::string>> styles_;   // path, media
  std::vector<std::pair<std::string, std::string>> scripts_;  // path, type
};

// A data answer (a file's contents or generated text).
class DRX_HttpData {
 public:
  // Reads the whole file and guesses the content type from its extension. 0 when it
  // cannot be read.
  int LoadFile(const char* path);
  int SetData(std::string data);
  std::string data;
  std::string contentType;
  std::string contentDisposition;
  int xml = 0;  // an XML answer (set with the content type "text/xml")
};

class DRX_HttpResponse {
 public:
  u32 kind = DRX_HTTP_ANSWER_PAGE;
  DRX_HttpPage page;
  DRX_HttpData data;
  std::string filePath;  // kind 2: sent from disk
};

struct DRX_HttpServerSettings {
  // An address literal or a name; "0.0.0.0" or "::" listens on every address.
  std::string bindAddress = "127.0.0.1";
  // Both set: the server speaks TLS with this certificate and key (PEM files).
  std::string certFile;
  std::string keyFile;
  // More host names (and addresses) requests may name, comma-separated: DNS aliases and the
  // names reverse proxies pass on. A port after an entry is ignored.
  std::string allowedHosts;
  // A request body must arrive whole within this many ms of the end of its head.
  u32 bodyTimeout = DRX_HTTP_BODY_TIMEOUT;
};

// The HTTP server: StartProcess listens on a thread of its own and serves each connection on
// a worker of its own; StopAll ends listening and every connection.
//
// Rules every request passes before ProcessRequest sees it (refusals are answered 403 with a
// short text):
// - its Host header (without port, in any letter case, without a trailing dot) names this
//   server: a loopback name or address (localhost, *.localhost, 127.0.0.0/8, [::1]) or a name
//   of `allowedHosts`; unless the server listens on a loopback address, also this machine's
//   host names and addresses (read again at each check) and the bind address;
// - a POST comes from a page of this server: its Origin equals scheme://Host (port included;
//   "null" never does), or, without Origin, its Sec-Fetch-Site is absent, same-origin or none.
// - its body is no larger than BodyLimit allows, decided from the head before any byte of the
//   body is read: a larger Content-Length is answered 413 at once, and a body without one
//   (chunked) is counted as it arrives, its chunk framing included, and answered 413 when it
//   passes the bound, or at the digit of a chunk size that, with the sizes before it, passes
//   the bound; either way the connection is closed;
// - its head tells for sure where its body ends: at most one Content-Length, a decimal number
//   of at most 63 bits, and not with Transfer-Encoding; a Transfer-Encoding only as one
//   "chunked"; no body on a method whose body is not read (GET). Else 400 at once and the
//   connection is closed; a request with neither field has no body;
// - its body arrives whole within `bodyTimeout` of the end of its head, else the connection is
//   closed.
// Only a request that reaches ProcessRequest's side (read whole as framed) keeps its connection
// open; after any other answer (a refusal, or an error cpp-httplib answers by itself) the
// connection is closed at once and nothing more is read as a request. Requests sent together
// on one connection are answered each, in order.
// Refusals are reported in counts, naming the request's path (never its query) and the peer.
// A connection's local identity (who owns the peer's socket, when the peer is on this machine)
// is taken once, when it is accepted and before any byte of it is read, and carried on every
// request of the connection; the connections of one source are counted by the peer group
// that identity and the address make.
//
// Locking: the listener (its thread, workers and connections) is created and ended by the
// thread that calls StartProcess and StopAll (lifecycle_mutex_); the token key is written at
// construction only (SetTokenKey runs in a derived server's constructor).
class DRX_HttpServer {
 public:
  explicit DRX_HttpServer(KRL_Config* config);
  virtual ~DRX_HttpServer();
  DRX_HttpServer(const DRX_HttpServer&) = delete;
  DRX_HttpServer& operator=(const DRX_HttpServer&) = delete;

  // Listens on the port (0: any free one) of the settings' address. 1 when it does; 0 with
  // *error set (DRX_ERR_*) otherwise.
  int StartProcess(u16 port, const DRX_HttpServerSettings& settings, u32* error);
  // Not from a request's own thread: it waits for every connection to end.
  int StopAll();
  int IsRunning() const { return running_.load(); }
  u16 GetPort() const { return port_.load(); }
  // Connections accepted and not yet closed (0 when not running). Not from a request's thread.
  u32 GetConnectionCount();

  // The request slot: 1 when the response was filled, 0 to leave it unanswered (404).
  virtual int ProcessRequest(DRX_HttpRequest* request, DRX_HttpResponse* response) = 0;
  // The most bytes the body of a request may have, decided from its head alone (`head` holds
  // the method, the target, the headers' fields and the connection's facts; no form, no
  // parts). DRX_HTTP_FORM_MAX_BODY unless a server allows more (at most DRX_HTTP_MAX_BODY).
  virtual size_t BodyLimit(const DRX_HttpRequest& head);

  // Message boxes in the page: `top` is the box's distance from the top in pixels; flag 1
  // adds a "Back" button. The formatted text is inserted as it stands.
  static int AddErrorMessage(DRX_HttpPage* page, u32 top, u32 flag, const char* format, ...)
      __attribute__((format(printf, 4, 5)));
  static int AddInfoMessage(DRX_HttpPage* page, u32 top, u32 flag, const char* format, ...)
      __attribute__((format(printf, 4, 5)));
  // A box of the given CSS class whose "OK" button opens `url`.
  static int AddMessage(DRX_HttpPage* page, u32 top, const char* cssClass, const char* url, const char* format, ...)
      __attribute__((format(printf, 5, 6)));

  // The form token of this request: a keyed hash of the client's address, its user agent
  // and `extra` (the session id), so that the token of a form's GET equals the one of its
  // POST from the same browser in the same session and no other site can forge it.
  int BuildPostToken(const DRX_HttpRequest& request, const char* extra, std::string* token) const;

 protected:
  // Takes the form tokens' key (DRX_HTTP_TOKEN_KEY_SIZE bytes) in place of the one drawn for
  // this object, from a derived server's constructor: a server whose forms must stay valid
  // after it is replaced by a new object keeps the key elsewhere.
  void SetTokenKey(const u8* key);

  KRL_Config* const config_;

 private:
  class Listener;
  // The request's head as DRX_HttpRequest holds it (method, target, header fields, the
  // connection's address and local identity).
  static void ReadHead(const httplib::Request& in, int localIdentity, u32 localUid, DRX_HttpRequest* request);
  // Builds the request (with the connection's local identity) and answers it through
  // ProcessRequest; the host and origin rules have been checked.
  void Answer(const httplib::Request& in, httplib::Response* out, int localIdentity, u32 localUid);
  static int AddBox(DRX_HttpPage* page, u32 top, const char* cssClass, const char* button, const std::string& text);
  static int AddBackBox(DRX_HttpPage* page, u32 top, u32 flag, const char* cssClass, const char* format, va_list args)
      __attribute__((format(printf, 5, 0)));

  u8 token_key_[DRX_HTTP_TOKEN_KEY_SIZE] = {};
  std::mutex lifecycle_mutex_;
  std::unique_ptr<Listener> listener_;  // guarded by lifecycle_mutex_
  std::atomic<int> running_{0};
  std::atomic<u16> port_{0};
};
