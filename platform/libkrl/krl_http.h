// The product platform's HTTP server on cpp-httplib: the parsed request, the page, data and
// file answers, message boxes, form tokens and the escaping of inserted text. A derived
// server answers every request in ProcessRequest on the connection's thread.
#pragma once

#include <atomic>
#include <cstdarg>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "libbase/drx_configobj.h"
#include "libbase/drx_types.h"

namespace httplib {
class Server;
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

// The largest request body the server reads (a restored configuration is the largest).
inline constexpr size_t DRX_HTTP_MAX_BODY = 64u << 20;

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
  std::string bindAddress = "127.0.0.1";
  // Both set: the server speaks TLS with this certificate and key (PEM files).
  std::string certFile;
  std::string keyFile;
};

// The HTTP server: StartProcess listens and serves on a thread of its own (cpp-httplib runs
// every connection on its worker threads); StopAll ends listening and every connection.
// Locking: the server object and its thread are created and joined by the thread that calls
// StartProcess and StopAll (lifecycle_mutex_); the token key is written at construction only.
class DRX_HttpServer {
 public:
  explicit DRX_HttpServer(KRL_Config* config);
  virtual ~DRX_HttpServer();
  DRX_HttpServer(const DRX_HttpServer&) = delete;
  DRX_HttpServer& operator=(const DRX_HttpServer&) = delete;

  // Listens on the port (0: any free one) of the settings' address. 1 when it does; 0 with
  // *error set (DRX_ERR_*) otherwise.
  int StartProcess(u16 port, const DRX_HttpServerSettings& settings, u32* error);
  int StopAll();
  int IsRunning() const { return running_.load(); }
  u16 GetPort() const { return port_.load(); }

  // The request slot: 1 when the response was filled, 0 to leave it unanswered (404).
  virtual int ProcessRequest(DRX_HttpRequest* request, DRX_HttpResponse* response) = 0;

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
  KRL_Config* const config_;

 private:
  void Answer(const httplib::Request& in, httplib::Response* out);
  static int AddBox(DRX_HttpPage* page, u32 top, const char* cssClass, const char* button, const std::string& text);
  static int AddBackBox(DRX_HttpPage* page, u32 top, u32 flag, const char* cssClass, const char* format, va_list args)
      __attribute__((format(printf, 5, 0)));

  u8 token_key_[32] = {};
  std::mutex lifecycle_mutex_;
  std::unique_ptr<httplib::Server> server_;  // guarded by lifecycle_mutex_
  std::thread thread_;                       // guarded by lifecycle_mutex_
  std::atomic<int> running_{0};
  std::atomic<u16> port_{0};
};
