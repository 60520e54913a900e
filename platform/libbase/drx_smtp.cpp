// DRX_SmtpClient on libcurl's SMTP: checks addresses and texts, builds the MIME message (one
// builder for plain and attached mails) and runs every exchange on a multi handle that looks
// at the stop event between short waits, so a stop ends an exchange within a moment.
#include "libbase/drx_smtp.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <unistd.h>

#include <atomic>
#include <cinttypes>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "libbase/drx_crypto.h"
#include "libbase/drx_errors.h"
#include "libbase/drx_path.h"
#include "libbase/drx_report.h"
#include "libbase/drx_stringlist.h"
#include "libbase/drx_sync.h"

namespace {

constexpr u16 kImplicitTlsPort = 465;
constexpr int kPollMs = 50;        // the longest wait of the exchange loop
constexpr u32 kStopPollMs = 20;    // how often the stop watch looks at the stop event

struct EasyDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct MultiDeleter {
  void operator()(CURLM* h) const { curl_multi_cleanup(h); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;
using MultiHandle = std::unique_ptr<CURLM, MultiDeleter>;
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

void InitCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// MIME types by report format code (the codes of libkrl's DRX_REPORT_FORMAT_*).
struct FormatType {
  u32 format;
  const char* type;
  bool text;  // a text type: gets "; charset=UTF-8" and may be a body
};
constexpr FormatType kFormatTypes[] = {
    {0, "text/html", true},        {1, "text/plain", true},
    {2, "text/csv", true},         {5, "application/xml", true},
    {6, "application/pdf", false}, {9, "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet", false},
    {14, "application/json", true},
};

const FormatType* FindFormat(u32 format) {
  for (const FormatType& f : kFormatTypes) {
    if (f.format == format) return &f;
  }
  return nullptr;
}

// The Content-Type value of a body (a non-text format gives plain text) or an attachment.
std::string ContentType(u32 format, bool body) {
  const FormatType* f = FindFormat(format);
  if (body && (f == nullptr || !f->text)) f = FindFormat(1);
  if (f == nullptr) return "application/octet-stream";
  return f->text ? std::string(f->type) + "; charset=UTF-8" : f->type;
}

bool HasLineBreak(const char* text) { return text != nullptr && std::strpbrk(text, "\r\n") != nullptr; }

std::string Trim(const std::string& text) {
  const size_t begin = text.find_first_not_of(" \t");
  if (begin == std::string::npos) return "";
  return text.substr(begin, text.find_last_not_of(" \t") - begin + 1);
}

// Whether every byte is a letter, a digit or one of `extra`.
bool OnlyNameChars(const std::string& text, const char* extra) {
  for (unsigned char c : text) {
    if (!std::isalnum(c) && std::strchr(extra, c) == nullptr) return false;
  }
  return true;
}

// A plausible addr-spec: local@domain in printable ASCII without blanks, brackets, quotes or
// separators; the domain is dot-separated labels of letters, digits and hyphens.
bool PlausibleAddress(const std::string& address) {
  const size_t at = address.find('@');
  if (at == 0 || at == std::string::npos || address.find('@', at + 1) != std::string::npos) return false;
  for (unsigned char c : address.substr(0, at)) {
    if (c <= 0x20 || c >= 0x7f || std::strchr("<>()[]\\\",;:", c) != nullptr) return false;
  }
  const std::string domain = address.substr(at + 1);
  if (domain.empty() || domain.front() == '.' || domain.back() == '.' || domain.find("..") != std::string::npos) {
    return false;
  }
  return OnlyNameChars(domain, "-.");
}

// The addresses of a list separated by "," or ";"; empty items are skipped. Sets `bad` to the
// first item that is not a plausible address.
std::vector<std::string> SplitAddresses(const char* list, std::string* bad) {
  std::vector<std::string> addresses;
  const std::string text = list == nullptr ? "" : list;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find_first_of(",;", start);
    if (end == std::string::npos) end = text.size();
    const std::string item = Trim(text.substr(start, end - start));
    if (!item.empty()) {
      if (!PlausibleAddress(item) && bad->empty()) *bad = item;
      addresses.push_back(item);
    }
    start = end + 1;
  }
  return addresses;
}

// Base64 in lines of 76 characters, each ended by CRLF.
std::string Base64Lines(const std::string& data) {
  const std::string encoded = DRX_Base64Encode(data.data(), data.size());
  std::string out;
  for (size_t pos = 0; pos < encoded.size(); pos += 76) out += encoded.substr(pos, 76) + "\r\n";
  return out;
}

// A header value as it may stand: printable ASCII that fits a line stays; anything else
// becomes RFC 2047 encoded words (UTF-8, B), each at most 45 bytes of whole characters,
// folded onto lines of their own.
std::string EncodeHeaderText(const std::string& text) {
  bool plain = text.size() <= 900;
  for (unsigned char c : text) plain = plain && c >= 0x20 && c < 0x7f;
  if (plain) return text;
  std::string out;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = std::min(text.size(), pos + 45);
    while (end < text.size() && end > pos + 1 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    if (!out.empty()) out += "\r\n ";
    out += "=?UTF-8?B?" + DRX_Base64Encode(text.data() + pos, end - pos) + "?=";
    pos = end;
  }
  return out;
}

// A quoted MIME parameter value: quotes and backslashes escaped, control bytes replaced,
// non-ASCII text as encoded words.
std::string QuotedParameter(const std::string& value) {
  std::string clean;
  for (char c : value) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '_';
    if (c == '"' || c == '\\') clean += '\\';
    clean += c;
  }
  return "\"" + EncodeHeaderText(clean) + "\"";
}

std::string DateHeader(time_t now) {
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  struct tm t;
  gmtime_r(&now, &t);
  return DRX_Format("%s, %02d %s %04d %02d:%02d:%02d +0000", kDays[t.tm_wday], t.tm_mday, kMonths[t.tm_mon],
                    t.tm_year + 1900, t.tm_hour, t.tm_min, t.tm_sec);
}

std::string RandomHex(size_t bytes) {
  std::string raw(bytes, '\0'), hex;
  DRX_RandomBytes(raw.data(), raw.size());
  for (unsigned char c : raw) hex += DRX_Format("%02x", c);
  return hex;
}

// One MIME entity: its headers and its base64 content.
std::string MimePart(const std::string& type, const std::string& disposition, const std::string& content) {
  std::string part = "Content-Type: " + type + "\r\nContent-Transfer-Encoding: base64\r\n";
  if (!disposition.empty()) part += "Content-Disposition: " + disposition + "\r\n";
  return part + "\r\n" + Base64Lines(content);
}

struct Message {
  std::string from;
  std::vector<std::string> to;
  std::string subject;
  std::string body;
  u32 bodyFormat = 1;
  bool attached = false;
  std::string attachmentName;
  std::string attachment;
  u32 attachmentFormat = 0;
};

std::string BuildMessage(const Message& m) {
  std::string to;
  for (const std::string& a : m.to) to += (to.empty() ? "" : ", ") + a;
  std::string text = "Date: " + DateHeader(time(nullptr)) + "\r\nFrom: " + m.from + "\r\nTo: " + to +
                     "\r\nSubject: " + EncodeHeaderText(m.subject) + "\r\nMessage-ID: <" + RandomHex(16) + "@" +
                     m.from.substr(m.from.find('@') + 1) + ">\r\nMIME-Version: 1.0\r\n";
  const std::string body = MimePart(ContentType(m.bodyFormat, true), "", m.body);
  if (!m.attached) return text + body;
  const std::string boundary = "=_drx_" + RandomHex(12);
  const std::string name = QuotedParameter(m.attachmentName);
  text += "Content-Type: multipart/mixed; boundary=\"" + boundary + "\"\r\n\r\n";
  text += "--" + boundary + "\r\n" + body;
  text += "--" + boundary + "\r\n" +
          MimePart(ContentType(m.attachmentFormat, false) + "; name=" + name, "attachment; filename=" + name,
                   m.attachment);
  return text + "--" + boundary + "--\r\n";
}

// Whether every address of the host is a loopback address (127.0.0.0/8, ::1).
bool IsLoopbackHost(const std::string& host, std::vector<std::string>* addresses) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &list) != 0) return false;
  bool loopback = list != nullptr;
  for (addrinfo* a = list; a != nullptr; a = a->ai_next) {
    char text[INET6_ADDRSTRLEN] = "";
    if (a->ai_family == AF_INET) {
      const auto* in = reinterpret_cast<const sockaddr_in*>(a->ai_addr);
      loopback = loopback && (ntohl(in->sin_addr.s_addr) >> 24) == 127;
      inet_ntop(AF_INET, &in->sin_addr, text, sizeof(text));
    } else if (a->ai_family == AF_INET6) {
      const auto* in6 = reinterpret_cast<const sockaddr_in6*>(a->ai_addr);
      loopback = loopback && IN6_IS_ADDR_LOOPBACK(&in6->sin6_addr);
      inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof(text));
      addresses->push_back(std::string("[") + text + "]");
      continue;
    } else {
      loopback = false;
    }
    addresses->push_back(text);
  }
  freeaddrinfo(list);
  return loopback;
}

// A host name or address that can stand in a URL (no user, path or port parts).
bool PlausibleHost(const std::string& host) {
  return !host.empty() && OnlyNameChars(host, ".-:_");
}

// What a failed exchange means, by libcurl's code.
struct CurlFailure {
  CURLcode code;
  u32 error;
  const char* what;
};
constexpr CurlFailure kCurlFailures[] = {
    {CURLE_OPERATION_TIMEDOUT, DRX_ERR_TIMEOUT, "The mail server did not answer in time"},
    {CURLE_LOGIN_DENIED, DRX_ERR_MAIL_LOGIN, "The mail server refused the login"},
    {CURLE_AUTH_ERROR, DRX_ERR_MAIL_LOGIN, "The mail server refused the login"},
    {CURLE_USE_SSL_FAILED, DRX_ERR_MAIL_TLS, "The mail server does not offer a secure (TLS) connection"},
    {CURLE_PEER_FAILED_VERIFICATION, DRX_ERR_MAIL_TLS, "The mail server's certificate could not be verified"},
    {CURLE_SSL_CONNECT_ERROR, DRX_ERR_MAIL_TLS, "The secure (TLS) connection with the mail server failed"},
    {CURLE_SSL_CACERT_BADFILE, DRX_ERR_MAIL_TLS, "The CA file could not be read"},
    {CURLE_COULDNT_RESOLVE_HOST, DRX_ERR_MAIL_CONNECT, "The mail server's name could not be resolved"},
    {CURLE_COULDNT_CONNECT, DRX_ERR_MAIL_CONNECT, "The mail server could not be reached"},
};

// The sockets libcurl opened for one client, so that a stop can shut them down.
struct SocketSet {
  std::mutex mutex;
  std::set<curl_socket_t> open;  // guarded by mutex

  static curl_socket_t Open(void* self, curlsocktype, curl_sockaddr* a) {
    auto* set = static_cast<SocketSet*>(self);
    const curl_socket_t s = socket(a->family, a->socktype | SOCK_CLOEXEC, a->protocol);
    if (s == CURL_SOCKET_BAD) return s;
    std::lock_guard<std::mutex> lock(set->mutex);
    set->open.insert(s);
    return s;
  }
  static int Close(void* self, curl_socket_t s) {
    auto* set = static_cast<SocketSet*>(self);
    std::lock_guard<std::mutex> lock(set->mutex);
    set->open.erase(s);
    return close(s);
  }
  void ShutdownAll() {
    std::lock_guard<std::mutex> lock(mutex);
    for (curl_socket_t s : open) shutdown(s, SHUT_RDWR);
  }
};

// Watches the stop event while an exchange runs. Once it is set, the exchange's sockets are
// shut down, which wakes libcurl also where it waits blocking (the answer to a message's data).
class StopWatch {
 public:
  StopWatch(DRX_Event* stop, SocketSet* sockets) {
    if (stop == nullptr) return;
    thread_ = std::thread([this, stop, sockets] {
      while (!done_.load()) {
        if (stop->Wait(kStopPollMs) == DRX_WAIT_SIGNALED) {
          stopped_.store(true);
          sockets->ShutdownAll();
          return;
        }
      }
    });
  }
  ~StopWatch() {
    done_.store(true);
    if (thread_.joinable()) thread_.join();
  }
  StopWatch(const StopWatch&) = delete;
  StopWatch& operator=(const StopWatch&) = delete;

  bool Stopped() const { return stopped_.load(); }
  static int Progress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<StopWatch*>(self)->Stopped() ? 1 : 0;
  }

 private:
  std::atomic<bool> done_{false};
  std::atomic<bool> stopped_{false};
  std::thread thread_;
};

size_t DiscardWrite(char*, size_t size, size_t count, void*) { return size * count; }

struct Upload {
  const std::string* data;
  size_t pos = 0;
};

size_t ReadUpload(char* buffer, size_t size, size_t count, void* user) {
  auto* up = static_cast<Upload*>(user);
  const size_t n = std::min(size * count, up->data->size() - up->pos);
  std::memcpy(buffer, up->data->data() + up->pos, n);
  up->pos += n;
  return n;
}

}  // namespace

struct DRX_SmtpClient::Impl {
  // Settings.
  std::string ca_file;
  u32 timeout = DRX_SMTP_DEFAULT_TIMEOUT;
  DRX_Event* stop = nullptr;
  // The server and account kept by Connect.
  bool connected = false;
  std::string server;
  u16 port = 0;
  std::string user;
  std::string password;
  bool login = false;
  u32 mode = DRX_SMTP_TLS_IF_AVAILABLE;  // as DRX_SmtpConnectMode read it
  bool loopback = false;           // a server whose every address is loopback
  std::vector<std::string> pinned;  // the addresses the loopback check saw, used for the exchanges
  // The handles live from Connect to the destructor, so a send reuses the checked connection;
  // the socket set outlives them (libcurl closes the last connection when they go).
  SocketSet sockets;
  MultiHandle multi;
  EasyHandle easy;
  Slist resolve;                    // pins the names to `pinned` for libcurl
  char curl_error[CURL_ERROR_SIZE] = "";
  // The outcome of the last operation.
  u32 error = DRX_ERR_NONE;
  std::string error_text;

  int Fail(const char* operation, u32 code, const std::string& text) {
    error = code;
    error_text = Scrub(text);
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_SmtpClient::%s: %s", operation, error_text.c_str());
    return 0;
  }

  // The text without the password or its base64 forms (in case a server echoes them).
  std::string Scrub(std::string text) const {
    if (password.size() < 3) return text;
    const std::string plainAuth = std::string(1, '\0') + user + std::string(1, '\0') + password;
    for (const std::string& secret : {password, DRX_Base64Encode(password.data(), password.size()),
                                      DRX_Base64Encode(plainAuth.data(), plainAuth.size())}) {
      for (size_t pos; (pos = text.find(secret)) != std::string::npos;) text.replace(pos, secret.size(), "***");
    }
    return text;
  }

  // TLS is required by the modes that ask for it, and for a login unless the server is on
  // loopback.
  bool NeedsTls() const { return mode != DRX_SMTP_TLS_IF_AVAILABLE || (login && !loopback); }

  // Sets the options every exchange shares on a reset handle.
  void CommonOptions(CURL* h) {
    const bool smtps = mode == DRX_SMTP_SSL || (mode == DRX_SMTP_TLS && port == kImplicitTlsPort);
    const std::string host = server.find(':') != std::string::npos ? "[" + server + "]" : server;
    const std::string url = DRX_Format("%s://%s:%u", smtps ? "smtps" : "smtp", host.c_str(), static_cast<unsigned>(port));
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "smtp,smtps");
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_VERBOSE, 0L);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, curl_error);
    curl_easy_setopt(h, CURLOPT_USE_SSL, static_cast<long>(NeedsTls() ? CURLUSESSL_ALL : CURLUSESSL_TRY));
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!ca_file.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, ca_file.c_str());
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeout));
    const long seconds = static_cast<long>((timeout + 999) / 1000);
    curl_easy_setopt(h, CURLOPT_SERVER_RESPONSE_TIMEOUT, seconds);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, seconds);
    if (resolve) curl_easy_setopt(h, CURLOPT_RESOLVE, resolve.get());
    curl_easy_setopt(h, CURLOPT_PROXY, "");  // never a proxy from the environment
    if (login) {
      curl_easy_setopt(h, CURLOPT_USERNAME, user.c_str());
      curl_easy_setopt(h, CURLOPT_PASSWORD, password.c_str());
    }
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, DiscardWrite);
    curl_easy_setopt(h, CURLOPT_OPENSOCKETFUNCTION, SocketSet::Open);
    curl_easy_setopt(h, CURLOPT_OPENSOCKETDATA, &sockets);
    curl_easy_setopt(h, CURLOPT_CLOSESOCKETFUNCTION, SocketSet::Close);
    curl_easy_setopt(h, CURLOPT_CLOSESOCKETDATA, &sockets);
  }

  // Runs one exchange: the common options, then `setup`'s own, until done, failed or stopped.
  int Exchange(const char* operation, const std::function<void(CURL*)>& setup) {
    if (!multi) multi.reset(curl_multi_init());
    if (!easy) easy.reset(curl_easy_init());
    if (!multi || !easy) return Fail(operation, DRX_ERR_NO_OBJECT, "Cannot create the mail connection.");
    curl_error[0] = '\0';
    CommonOptions(easy.get());
    setup(easy.get());
    StopWatch watch(stop, &sockets);
    curl_easy_setopt(easy.get(), CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(easy.get(), CURLOPT_XFERINFOFUNCTION, StopWatch::Progress);
    curl_easy_setopt(easy.get(), CURLOPT_XFERINFODATA, &watch);
    curl_multi_add_handle(multi.get(), easy.get());
    CURLcode result = CURLE_OK;
    for (int running = 1; running != 0 && !watch.Stopped();) {
      if (curl_multi_perform(multi.get(), &running) != CURLM_OK) {
        result = CURLE_FAILED_INIT;
        break;
      }
      if (running != 0) curl_multi_poll(multi.get(), nullptr, 0, kPollMs, nullptr);
    }
    const bool stopped = watch.Stopped();
    int pending = 0;
    for (CURLMsg* msg; (msg = curl_multi_info_read(multi.get(), &pending)) != nullptr;) {
      if (msg->msg == CURLMSG_DONE) result = msg->data.result;
    }
    curl_multi_remove_handle(multi.get(), easy.get());
    curl_easy_reset(easy.get());  // no option points at the caller's data any more
    if (stopped) {
      easy.reset();  // the half-done exchange's connection goes with its handle
      return Fail(operation, DRX_ERR_STOPPED, "The mail exchange was stopped.");
    }
    if (result == CURLE_OK) {
      error = DRX_ERR_NONE;
      error_text.clear();
      return 1;
    }
    return Fail(operation, FailureCode(result), FailureText(result, curl_error));
  }

  static u32 FailureCode(CURLcode code) {
    for (const CurlFailure& f : kCurlFailures) {
      if (f.code == code) return f.error;
    }
    return DRX_ERR_MAIL_REFUSED;
  }

  std::string FailureText(CURLcode code, const char* detail) const {
    std::string what = "The mail exchange failed";
    for (const CurlFailure& f : kCurlFailures) {
      if (f.code == code) what = f.what;
    }
    // One sentence: libcurl's own detail may end with its period already.
    std::string cause = detail[0] != '\0' ? detail : curl_easy_strerror(code);
    while (!cause.empty() && (cause.back() == '.' || cause.back() == ' ')) cause.pop_back();
    std::string text =
        DRX_Format("%s (%s:%u): %s.", what.c_str(), server.c_str(), static_cast<unsigned>(port), cause.c_str());
    if (code == CURLE_USE_SSL_FAILED && mode == DRX_SMTP_TLS_IF_AVAILABLE) {
      text += " The password is sent over a plain connection only to a server on this computer.";
    }
    return text;
  }
};

u32 DRX_SmtpConnectMode(int secure, u32 mode) {
  if (secure == 0) return DRX_SMTP_TLS_IF_AVAILABLE;
  return mode == DRX_SMTP_SSL ? DRX_SMTP_SSL : DRX_SMTP_TLS;
}

DRX_SmtpClient::DRX_SmtpClient() : impl_(std::make_unique<Impl>()) { InitCurlOnce(); }
DRX_SmtpClient::~DRX_SmtpClient() = default;

void DRX_SmtpClient::SetCaFile(const char* path) { impl_->ca_file = path != nullptr ? path : ""; }
void DRX_SmtpClient::SetTimeout(u32 milliseconds) { impl_->timeout = milliseconds; }
void DRX_SmtpClient::SetStopEvent(DRX_Event* stop) { impl_->stop = stop; }

int DRX_SmtpClient::Connect(const char* server, u16 port, const char* user, const char* password, int login,
                            int secure, u32 mode) {
  Impl& d = *impl_;
  d.connected = false;
  d.easy.reset();  // a connection of earlier settings is not reused
  d.server = server != nullptr ? server : "";
  d.port = port;
  d.user = user != nullptr ? user : "";
  d.password = password != nullptr ? password : "";
  d.login = login != 0;
  d.mode = DRX_SmtpConnectMode(secure, mode);
  d.pinned.clear();
  if (!PlausibleHost(d.server) || port == 0) {
    return d.Fail("Connect", DRX_ERR_INVALID_ARGUMENT,
                  DRX_Format("The mail server \"%s\" port %u is not valid.", d.server.c_str(), static_cast<unsigned>(port)));
  }
  if (d.login && (HasLineBreak(user) || HasLineBreak(password) || d.user.empty())) {
    return d.Fail("Connect", DRX_ERR_INVALID_ARGUMENT, "The mail account is empty or contains a line break.");
  }
  // Only a login that may go in plain text asks whether the server is local; the exchanges
  // then use the addresses that were checked.
  d.loopback = d.login && d.mode == DRX_SMTP_TLS_IF_AVAILABLE && IsLoopbackHost(d.server, &d.pinned);
  d.resolve.reset();
  if (d.loopback && d.server.find(':') == std::string::npos) {
    std::string entry = DRX_Format("%s:%u:", d.server.c_str(), static_cast<unsigned>(port));
    for (size_t i = 0; i < d.pinned.size(); ++i) entry += (i ? "," : "") + d.pinned[i];
    d.resolve.reset(curl_slist_append(nullptr, entry.c_str()));
  }
  if (!d.Exchange("Connect", [](CURL* h) { curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, "NOOP"); })) return 0;
  d.connected = true;
  return 1;
}

int DRX_SmtpClient::SendMessageA(const char* from, const char* to, const char* subject, DRX_StringList* body,
                                 u32 bodyFormat, DRX_ProgressInterface* progress) {
  return SendMessageA(from, to, subject, body, bodyFormat, nullptr, 0, progress);
}

int DRX_SmtpClient::SendMessageA(const char* from, const char* to, const char* subject, DRX_StringList* body,
                                 u32 bodyFormat, const char* attachment, u32 attachmentFormat,
                                 DRX_ProgressInterface*) {
  Impl& d = *impl_;
  constexpr const char* kOp = "SendMessageA";
  if (!d.connected) return d.Fail(kOp, DRX_ERR_INVALID_ARGUMENT, "The mail client is not connected.");
  if (HasLineBreak(from) || HasLineBreak(to) || HasLineBreak(subject)) {
    return d.Fail(kOp, DRX_ERR_INVALID_ARGUMENT, "A mail subject or address contains a line break; not sent.");
  }
  Message m;
  std::string bad;
  const std::vector<std::string> sender = SplitAddresses(from, &bad);
  m.to = SplitAddresses(to, &bad);
  if (!bad.empty() || sender.size() != 1 || m.to.empty()) {
    return d.Fail(kOp, DRX_ERR_INVALID_ARGUMENT,
                  bad.empty() ? std::string("A mail needs one sender and at least one recipient; not sent.")
                              : "\"" + bad + "\" is not a valid mail address; not sent.");
  }
  m.from = sender[0];
  m.subject = subject != nullptr ? subject : "";
  for (auto* item = body != nullptr ? body->GetHead() : nullptr; item != nullptr; item = item->GetNext()) {
    m.body += std::string(item->GetData()) + "\r\n";
  }
  m.bodyFormat = bodyFormat;
  if (attachment != nullptr && attachment[0] != '\0') {
    std::ifstream in(attachment, std::ios::binary);
    m.attachment.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (!in.is_open() || in.bad()) {
      return d.Fail(kOp, DRX_ERR_IO, DRX_Format("Cannot read the attachment %s; not sent.", attachment));
    }
    m.attached = true;
    m.attachmentName = DRX_GetFileName(attachment);
    m.attachmentFormat = attachmentFormat;
  }
  const std::string text = BuildMessage(m);
  Upload upload{&text};
  Slist rcpt;
  for (const std::string& a : m.to) {
    curl_slist* grown = curl_slist_append(rcpt.get(), ("<" + a + ">").c_str());
    if (grown == nullptr) return d.Fail(kOp, DRX_ERR_NO_OBJECT, "Cannot build the recipient list.");
    rcpt.release();
    rcpt.reset(grown);
  }
  const std::string mailFrom = "<" + m.from + ">";
  return d.Exchange(kOp, [&](CURL* h) {
    curl_easy_setopt(h, CURLOPT_MAIL_FROM, mailFrom.c_str());
    curl_easy_setopt(h, CURLOPT_MAIL_RCPT, rcpt.get());
    curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(h, CURLOPT_READFUNCTION, ReadUpload);
    curl_easy_setopt(h, CURLOPT_READDATA, &upload);
    curl_easy_setopt(h, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(text.size()));
  });
}

u32 DRX_SmtpClient::GetLastError() const { return impl_->error; }
const char* DRX_SmtpClient::GetLastErrorText() const { return impl_->error_text.c_str(); }
