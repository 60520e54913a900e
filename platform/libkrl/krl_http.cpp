// The HTTP server: the listener, its workers and connections (cpp-httplib reads each request
// from our connection stream and writes its answer), the host and origin rules, translating
// requests into DRX_HttpRequest and the page, data and file answers back, escaping helpers,
// message boxes and form tokens.

#include "libkrl/krl_http.h"

#include <httplib.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cinttypes>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <iterator>
#include <list>
#include <map>
#include <sstream>
#include <system_error>
#include <thread>

#include "libbase/drx_burstreport.h"
#include "libbase/drx_crypto.h"
#include "libbase/drx_errors.h"
#include "libbase/drx_file.h"
#include "libbase/drx_netsocket.h"
#include "libbase/drx_nettls.h"
#include "libbase/drx_peercred.h"
#include "libbase/drx_report.h"
#include "libbase/drx_text.h"

namespace {

// Content types by extension (upper case); the rest are sent as octet streams.
struct ContentTypeRow {
  const char* extension;
  const char* type;
};
constexpr ContentTypeRow kContentTypes[] = {
    {"CSS", "text/css"},        {"JS", "text/javascript"}, {"HTML", "text/html"}, {"HTM", "text/html"},
    {"PNG", "image/png"},       {"GIF", "image/gif"},      {"JPG", "image/jpeg"}, {"JPEG", "image/jpeg"},
    {"ICO", "image/x-icon"},    {"SVG", "image/svg+xml"},  {"TXT", "text/plain"}, {"XML", "text/xml"},
    {"JSON", "application/json"},
};

std::string UpperExtension(std::string_view path) {
  const size_t slash = path.find_last_of('/');
  const size_t dot = path.find_last_of('.');
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return {};
  std::string extension(path.substr(dot + 1));
  for (char& c : extension) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return extension;
}

const char* GuessContentType(std::string_view path) {
  const std::string extension = UpperExtension(path);
  for (const ContentTypeRow& row : kContentTypes) {
    if (extension == row.extension) return row.type;
  }
  return "application/octet-stream";
}

// Splits "a=1&b=2" into decoded pairs; pieces that do not decode are dropped.
void ParseFormBody(const std::string& body, DRX_ConfigObj* form) {
  size_t start = 0;
  while (start <= body.size()) {
    size_t end = body.find('&', start);
    if (end == std::string::npos) end = body.size();
    const std::string_view piece(body.data() + start, end - start);
    const size_t equal = piece.find('=');
    std::string name, value;
    if (!piece.empty() && DRX_UrlDecode(piece.substr(0, equal), &name) &&
        DRX_UrlDecode(equal == std::string_view::npos ? std::string_view() : piece.substr(equal + 1), &value) &&
        !name.empty()) {
      form->AddField(name.c_str(), value);
    }
    start = end + 1;
  }
}

// The answer's body without a copy (what set_content does, with a move).
void SetBody(httplib::Response* out, std::string body, const char* contentType) {
  out->body = std::move(body);
  out->set_header("Content-Type", contentType);
}

const char* HeaderOr(const httplib::Request& in, const char* name) {
  static const std::string empty;
  auto found = in.headers.find(name);
  return found == in.headers.end() ? empty.c_str() : found->second.c_str();
}

}  // namespace

// ---- escaping ----

std::string DRX_HtmlText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string DRX_HtmlAttr(std::string_view text) {
  // The same set as text: both quote characters, so either quoting of the attribute holds.
  return DRX_HtmlText(text);
}

std::string DRX_XmlText(std::string_view text) { return DRX_FormatXmlString(text); }

std::string DRX_UrlEncode(std::string_view text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

int DRX_UrlDecode(std::string_view text, std::string* out) {
  std::string result;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+') {
      result += ' ';
    } else if (c == '%') {
      if (i + 2 >= text.size()) return 0;
      const auto nibble = [](char h) -> int {
        if (h >= '0' && h <= '9') return h - '0';
        if (h >= 'a' && h <= 'f') return h - 'a' + 10;
        if (h >= 'A' && h <= 'F') return h - 'A' + 10;
        return -1;
      };
      const int high = nibble(text[i + 1]);
      const int low = nibble(text[i + 2]);
      if (high < 0 || low < 0) return 0;
      result += static_cast<char>(high * 16 + low);
      i += 2;
    } else {
      result += c;
    }
  }
  *out = std::move(result);
  return 1;
}

int DRX_IsWebUrl(std::string_view url) {
  const auto startsWith = [&](std::string_view prefix) {
    if (url.size() <= prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
      if (std::tolower(static_cast<unsigned char>(url[i])) != prefix[i]) return false;
    }
    return true;
  };
  if (!startsWith("http://") && !startsWith("https://")) return 0;
  for (unsigned char c : url) {
    if (c <= ' ' || c == 0x7F) return 0;
  }
  return 1;
}

// ---- page and data ----

int DRX_HttpPage::OpenPage(const char* title) {
  if (title != nullptr && title[0] != '\0') title_ = title;
  content_.reserve(64 * 1024);
  open_ = 1;
  return 1;
}

int DRX_HttpPage::AddString(const char* format, ...) {
  va_list args;
  va_start(args, format);
  content_ += DRX_FormatV(format, args);
  va_end(args);
  return 1;
}

int DRX_HttpPage::AddText(std::string_view text) {
  content_.append(text);
  return 1;
}

int DRX_HttpPage::RedirectTo(const char* format, ...) {
  va_list args;
  va_start(args, format);
  redirect_ = DRX_FormatV(format, args);
  va_end(args);
  return 1;
}

std::string DRX_HttpPage::Render() const {
  std::string head = "<!DOCTYPE html>\n<html><head><meta charset='utf-8'>";
  for (const auto& [name, content] : metas_) {
    head += "<meta name='" + DRX_HtmlAttr(name) + "' content='" + DRX_HtmlAttr(content) + "'>";
  }
  head += "<title>" + DRX_HtmlText(title_) + "</title>";
  for (const auto& [path, media] : styles_) {
    head += "<link rel='stylesheet' type='text/css' href='" + DRX_HtmlAttr(path) + "' media='" + DRX_HtmlAttr(media) +
            "'>";
  }
  for (const auto& [path, type] : scripts_) {
    head += "<script type='" + DRX_HtmlAttr(type) + "' src='" + DRX_HtmlAttr(path) + "'></script>";
  }
  head += "</head><body";
  if (!body_attributes_.empty()) head += " " + body_attributes_;
  head += ">";
  static constexpr std::string_view kTail = "</body></html>\n";
  std::string html;
  html.reserve(head.size() + content_.size() + kTail.size());
  html += head;
  html += content_;
  html += kTail;
  return html;
}

int DRX_HttpData::LoadFile(const char* path) {
  if (!DRX_ReadWholeFile(path, &data)) return 0;
  contentType = GuessContentType(path);
  return 1;
}

int DRX_HttpData::SetData(std::string text) {
  data = std::move(text);
  return 1;
}

// ---- server ----

namespace {

// Workers idle for this long end, down to kKeptWorkers.
constexpr auto kWorkerLinger = std::chrono::seconds(60);
constexpr size_t kKeptWorkers = 8;
// One read from a connection takes at most this much into its buffer.
constexpr size_t kReadChunk = 16 * 1024;
// How often the accept loop wakes to report the counts of refusals whose time has come (ms).
constexpr u64 kHousekeeping = 500;
// After a refused body, what the peer still sends is read and dropped for at most this long
// (ms) and this much, so that the close does not reset the connection under the answer.
constexpr u64 kLingerTime = 1000;
constexpr size_t kLingerBytes = 256 * 1024;

// What a connection knows of itself from its accept on, for every request it carries.
struct ConnectionFacts {
  std::string peerHost;  // the peer's address (an IPv4 address mapped into IPv6 reads as IPv4)
  u16 peerPort = 0;
  std::string localHost;
  u16 localPort = 0;
  int localIdentity = 0;
  u32 localUid = 0;
  std::string group;  // DRX_PeerGroup of the address and the local identity
  u64 acceptedMs = 0;
};

// The facts of the connection this thread is serving (set by Serve around its requests):
// cpp-httplib hands the request handler no more than the request.
thread_local const ConnectionFacts* t_connection = nullptr;

// Threads that serve connections: a job (one connection) goes to an idle thread or to a new
// one, at most `most` at once; a thread idle for a minute ends while more than kKeptWorkers
// are left.
class WorkerPool {
 public:
  explicit WorkerPool(size_t most) : most_(most) {}
  ~WorkerPool() { Stop(); }
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // 0 when the pool stops or all `most` threads are busy.
  int Run(std::function<void()> job) {
    std::vector<std::thread> ended;
    int taken = 0;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      TakeEnded(&ended);
      if (stopping_) {
        taken = 0;
      } else if (idle_ > jobs_.size()) {
        jobs_.push_back(std::move(job));
        wake_.notify_one();
        taken = 1;
      } else if (live_ < most_) {
        Worker* worker = &workers_.emplace_back();
        try {
          worker->thread = std::thread([this, worker] { Work(worker); });
          jobs_.push_back(std::move(job));
          ++live_;
          taken = 1;
        } catch (const std::system_error&) {
          workers_.pop_back();  // no thread could be made (the system's limit): the job is refused
        }
      }
    }
    for (std::thread& thread : ended) thread.join();
    return taken;
  }

  // Refuses new jobs and waits for every running one to end.
  void Stop() {
    std::vector<std::thread> threads;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
      for (Worker& worker : workers_) threads.push_back(std::move(worker.thread));
    }
    wake_.notify_all();
    for (std::thread& thread : threads) {
      if (thread.joinable()) thread.join();
    }
    // Only now: each worker marks its own entry as it ends.
    std::lock_guard<std::mutex> lock(mutex_);
    workers_.clear();
  }

 private:
  struct Worker {
    std::thread thread;
    bool done = false;  // guarded by mutex_: the thread has left Work
  };

  void Work(Worker* self) {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      while (!jobs_.empty()) {
        std::function<void()> job = std::move(jobs_.front());
        jobs_.pop_front();
        lock.unlock();
        job();
        job = nullptr;  // what the job holds goes before the lock is taken again
        lock.lock();
      }
      if (stopping_) break;
      ++idle_;
      const bool woken = wake_.wait_for(lock, kWorkerLinger, [this] { return stopping_ || !jobs_.empty(); });
      --idle_;
      if (!woken && live_ > kKeptWorkers) break;
    }
    --live_;
    self->done = true;
  }

  // Caller holds mutex_: the threads of workers that have ended, to be joined.
  void TakeEnded(std::vector<std::thread>* ended) {
    for (auto it = workers_.begin(); it != workers_.end();) {
      if (!it->done) {
        ++it;
        continue;
      }
      ended->push_back(std::move(it->thread));
      it = workers_.erase(it);
    }
  }

  const size_t most_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;  // guarded by mutex_
  std::list<Worker> workers_;               // guarded by mutex_
  size_t idle_ = 0;                         // guarded by mutex_: threads waiting for a job
  size_t live_ = 0;                         // guarded by mutex_: threads not yet ended
  bool stopping_ = false;                   // guarded by mutex_
};

// The bytes of a request head and of a chunked body, checked as they pass to cpp-httplib and
// before it reads them (RFC 9112 sections 2.2, 5.1, 5.2 and 7.1). cpp-httplib drops a header
// line that does not end with CRLF, takes a folded line or a name with white space before its
// colon for no header at all, and reads a chunk size with strtoul ("0x4", "+4", " 4", "-4"):
// a proxy in front that reads any of these otherwise would let one request hide another. So,
// after the request line (which cpp-httplib judges itself), a head line that starts with a
// space or a tab, white space between a field name and its colon, and a line end other than
// CRLF are refused, and so are a field name that is not a token (a control, a NUL or a byte
// over 0x7F before the colon, which cpp-httplib keeps in the name, so that "Content-Length\v"
// is no length to it), a line without a name or without a colon, and a NUL in a value (RFC
// 9110 section 5.5); in a chunked body, a chunk size that is not 1 to 16 hexadecimal digits
// (optionally followed by white space and ";" extensions), a chunk-size line over 4 KiB, chunk
// data not followed by CRLF and anything but CRLF after the last chunk (cpp-httplib takes no
// trailer fields). A chunk size that, added to the sizes before it, passes the body's bound is
// refused at the digit that passes it (kTooLarge), before any of its data is awaited: so no
// size can overflow, nor hold a connection open for data that could never be taken. The
// refusal comes at the first byte that breaks the rule, before cpp-httplib has the line it is
// in. The connection's thread only.
class FramingCheck {
 public:
  enum class Fault { kNone, kHead, kChunks, kTooLarge };

  void CheckHead() { Begin(kRequestLine, Fault::kHead); }
  // The chunks of a body of at most `bound` bytes of data.
  void CheckChunks(u64 bound) {
    Begin(kSizeDigits, Fault::kChunks);
    bound_ = bound;
  }
  void CheckNothing() { Begin(kOff, Fault::kNone); }

  // How many of the `size` bytes at `data` may pass; fewer when a byte breaks the framing
  // (GetFault says how), and all of them while nothing is checked.
  size_t Pass(const char* data, size_t size) {
    size_t passed = 0;
    while (passed < size && fault_ == Fault::kNone) {
      if (state_ == kOff) return size;
      if (state_ == kData) {
        const size_t part = static_cast<size_t>(std::min<u64>(data_left_, size - passed));
        passed += part;
        data_left_ -= part;
        if (data_left_ == 0) state_ = kDataCR;
        continue;
      }
      if (!Step(static_cast<unsigned char>(data[passed]))) break;
      ++passed;
    }
    return passed;
  }
  Fault GetFault() const { return fault_; }

 private:
  // The longest chunk-size line, its extensions included, without its CRLF.
  static constexpr size_t kMaxSizeLine = 4096;
  static constexpr int kMaxSizeDigits = 16;

  enum State {
    kOff,
    // the head (and the line states of its field lines)
    kRequestLine, kLineStart, kName, kValue, kLineCR, kEndCR,
    // a chunked body
    kSizeDigits, kSizeSpace, kSizeExtension, kSizeCR, kData, kDataCR, kDataLF, kLastCR, kLastLF,
  };

  void Begin(State state, Fault kind) {
    state_ = state;
    kind_ = kind;
    fault_ = Fault::kNone;
    line_ = 0;
    digits_ = 0;
    chunk_ = 0;
    sum_ = 0;
  }
  bool Refuse(Fault fault) {
    fault_ = fault;
    return false;
  }
  bool Refuse() { return Refuse(kind_); }
  // The one byte the framing allows here, then `next`.
  bool Expect(unsigned char c, char wanted, State next) {
    if (c != static_cast<unsigned char>(wanted)) return Refuse();
    state_ = next;
    return true;
  }
  static bool IsBlank(unsigned char c) { return c == ' ' || c == '\t'; }
  // A byte of a field name (RFC 9110 section 5.6.2, tchar).
  static bool IsTokenByte(unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
           (c != 0 && std::strchr("!#$%&'*+-.^_`|~", c) != nullptr);
  }
  static int HexValue(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  // One byte; false when it breaks the framing.
  bool Step(unsigned char c) {
    switch (state_) {
      case kRequestLine:
        if (c == '\n') state_ = kLineStart;
        return true;
      case kLineStart:
        if (c == '\r') return state_ = kEndCR, true;
        // a folded line, a bare LF, a line without a name
        return IsTokenByte(c) ? (state_ = kName, true) : Refuse();
      case kName:
        if (c == ':') return state_ = kValue, true;
        return IsTokenByte(c) || Refuse();  // white space, a control, a line without a colon
      case kValue:
        if (c == '\n' || c == '\0') return Refuse();
        if (c == '\r') state_ = kLineCR;
        return true;
      case kLineCR:
        return Expect(c, '\n', kLineStart);
      case kEndCR:
        return Expect(c, '\n', kOff);  // the head is whole; what follows is decided from it
      case kSizeDigits: {
        if (c != '\r' && ++line_ > kMaxSizeLine) return Refuse();
        const int value = HexValue(c);
        if (value >= 0) {
          if (++digits_ > kMaxSizeDigits) return Refuse();
          // Both stay within the bound (at most 64 MiB) before the shift: no overflow.
          chunk_ = chunk_ << 4 | static_cast<u64>(value);
          if (chunk_ > bound_ - sum_) return Refuse(Fault::kTooLarge);
          return true;
        }
        if (digits_ == 0) return Refuse();
        if (IsBlank(c)) return state_ = kSizeSpace, true;
        if (c == ';') return state_ = kSizeExtension, true;
        if (c == '\r') return state_ = kSizeCR, true;
        return Refuse();
      }
      case kSizeSpace:
        if (c != '\r' && ++line_ > kMaxSizeLine) return Refuse();
        if (IsBlank(c)) return true;
        if (c == ';') return state_ = kSizeExtension, true;
        if (c == '\r') return state_ = kSizeCR, true;
        return Refuse();
      case kSizeExtension:
        if ((c != '\r' && ++line_ > kMaxSizeLine) || c == '\n') return Refuse();
        if (c == '\r') state_ = kSizeCR;
        return true;
      case kSizeCR:
        if (!Expect(c, '\n', chunk_ == 0 ? kLastCR : kData)) return false;
        data_left_ = chunk_;
        sum_ += chunk_;
        line_ = 0;
        digits_ = 0;
        chunk_ = 0;
        return true;
      case kDataCR:
        return Expect(c, '\r', kDataLF);
      case kDataLF:
        return Expect(c, '\n', kSizeDigits);
      case kLastCR:
        return Expect(c, '\r', kLastLF);
      case kLastLF:
        return Expect(c, '\n', kOff);
      case kOff:
      case kData:
        return true;
    }
    return true;
  }

  State state_ = kOff;
  Fault kind_ = Fault::kNone;   // what a refusal in this part is
  Fault fault_ = Fault::kNone;  // set at the first byte that broke the framing
  size_t line_ = 0;             // bytes of the chunk-size line so far
  int digits_ = 0;              // its hexadecimal digits
  u64 chunk_ = 0;               // the size they give
  u64 bound_ = 0;               // of the body's data: what the sizes may add up to
  u64 sum_ = 0;                 // the sizes of the chunks before this one
  u64 data_left_ = 0;           // of the current chunk's data
};

// One connection as cpp-httplib reads and writes it: a buffer over the socket (or its TLS
// channel), whose reads end at the head deadline while a request head is read and at the body
// deadline once it is whole. A body is counted as cpp-httplib takes it: past its bound the
// stream answers 413 itself. The head and a chunked body pass FramingCheck on their way: a
// byte that breaks their framing is answered 400 by the stream itself. Once a deadline has
// passed, the body is refused, or the server stops, the stream is dead: no more is read and
// nothing is written. Used by the connection's thread.
class ConnectionStream final : public httplib::Stream {
 public:
  ConnectionStream(DRX_NetFd fd, int stopFd, const ConnectionFacts* facts)
      : fd_(std::move(fd)), raw_fd_(fd_.Get()), stop_fd_(stopFd), facts_(facts) {}

  // The TLS handshake, within the head deadline of the first request.
  int StartTls(SSL_CTX* context, u64 deadline) {
    u32 error = 0;
    secure_ = true;
    return tls_.Accept(context, std::move(fd_), stop_fd_, deadline, &error);
  }
  void BeginHead(u64 deadline) {
    head_deadline_ = deadline;
    head_left_ = DRX_HTTP_MAX_HEAD;
    in_head_ = true;
    in_body_ = false;
    empty_body_ = false;
    handled_ = false;
    framing_.CheckHead();
  }
  // The head is whole: what follows is the body, at most `bound` bytes by `deadline`.
  void EndHead(size_t bound, u64 deadline) {
    in_head_ = false;
    in_body_ = true;
    body_bound_ = bound;
    body_left_ = bound;
    body_deadline_ = deadline;
    framing_.CheckNothing();
  }
  // The head says the body comes in chunks: their framing and sizes are checked as they pass.
  void ChunkedBody() { framing_.CheckChunks(body_bound_); }
  // The head says the body has no bytes (a request without Content-Length or
  // Transfer-Encoding): a read of the body finds its end at once.
  void EmptyBody() {
    body_left_ = 0;
    empty_body_ = true;
  }
  // Answers `status` ("400 Bad Request") with `text` at once and ends the connection: no byte
  // more is taken into a request, and what the peer still sends is dropped for a moment
  // (kLingerTime) before the close.
  void Refuse(const char* status, const std::string& text) {
    const std::string answer = DRX_Format(
        "HTTP/1.1 %s\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: %zu\r\n"
        "Connection: close\r\n\r\n",
        status, text.size()) + text;
    write(answer.data(), answer.size());
    dead_ = true;
    refused_ = true;
    shutdown(raw_fd_, SHUT_WR);
    const u64 until = DRX_NetDeadline(kLingerTime);
    char sink[4096];
    size_t got = 0;
    for (size_t dropped = 0; dropped < kLingerBytes; dropped += got) {
      u32 error = 0;
      if (!DRX_NetRecv(raw_fd_, sink, sizeof(sink), stop_fd_, until, &got, &error)) break;
    }
  }
  // 413 for a body over `bound`.
  void RefuseBody(size_t bound) {
    Refuse("413 Payload Too Large", DRX_Format("Request body too large: at most %zu bytes.\n", bound));
  }
  int BodyRefused() const { return body_refused_; }
  // The head was refused for its size.
  bool HeadTooLarge() const { return head_too_large_; }
  // What broke the framing of the head or the body (the request was refused), or kNone.
  FramingCheck::Fault FramingFault() const { return framing_.GetFault(); }
  // The request was answered with a refusal by the stream itself (nothing else may answer it).
  bool Refused() const { return refused_; }
  // The request reached the server's own handler: its head and body were read whole, as
  // framed. Any other answer (a refusal, or an error cpp-httplib answers by itself) leaves
  // unknown where the next request would begin, so the connection ends with it.
  void MarkHandled() { handled_ = true; }
  bool Handled() const { return handled_; }
  // The body's deadline passed before it was whole.
  bool BodyLate() const { return body_late_; }
  // 1 when the next request has begun to arrive before the head deadline.
  int WaitForRequest() { return taken_ < buffer_.size() || Fill(); }

  bool is_readable() const override {
    if (dead_) return false;
    if (taken_ < buffer_.size()) return true;
    return DRX_NetWait(raw_fd_, POLLIN, stop_fd_, ReadDeadline(), nullptr) != 0;
  }
  bool is_writable() const override { return !dead_; }

  ssize_t read(char* ptr, size_t size) override {
    if (dead_) return closed_ ? 0 : -1;
    if (in_body_ && empty_body_) return 0;
    if (in_body_ && body_left_ == 0) {
      // More than the bound: cpp-httplib asks on only for a body without a length.
      body_refused_ = 1;
      RefuseBody(body_bound_);
      return -1;
    }
    if (in_head_ && head_left_ == 0) {
      // A head is held whole before it is answered: past its bound, nothing more is taken.
      head_too_large_ = true;
      Refuse("431 Request Header Fields Too Large",
             DRX_Format("Request header fields too large: at most %zu bytes.\n", DRX_HTTP_MAX_HEAD));
      return -1;
    }
    if (taken_ == buffer_.size() && !Fill()) return closed_ ? 0 : -1;
    size_t count = std::min(size, buffer_.size() - taken_);
    if (in_body_) count = std::min(count, body_left_);
    if (in_head_) count = std::min(count, head_left_);
    count = framing_.Pass(buffer_.data() + taken_, count);
    if (count == 0 && framing_.GetFault() == FramingCheck::Fault::kTooLarge) {
      body_refused_ = 1;
      RefuseBody(body_bound_);
      return -1;
    }
    if (count == 0 && framing_.GetFault() != FramingCheck::Fault::kNone) {
      Refuse("400 Bad Request", framing_.GetFault() == FramingCheck::Fault::kHead
                                    ? "Bad request: the head is malformed.\n"
                                    : "Bad request: the body's chunks are malformed.\n");
      return -1;
    }
    if (in_body_) body_left_ -= count;
    if (in_head_) head_left_ -= count;
    memcpy(ptr, buffer_.data() + taken_, count);
    taken_ += count;
    return static_cast<ssize_t>(count);
  }

  ssize_t write(const char* ptr, size_t size) override {
    if (dead_) return -1;
    u32 error = 0;
    const u64 deadline = DRX_NetDeadline(DRX_HTTP_IO_TIMEOUT);
    const int written = secure_ ? tls_.Write(ptr, size, stop_fd_, deadline, &error)
                                : DRX_NetSendAll(raw_fd_, ptr, size, stop_fd_, deadline, &error);
    if (!written) {
      dead_ = true;
      return -1;
    }
    return static_cast<ssize_t>(size);
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    ip = facts_->peerHost;
    port = facts_->peerPort;
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    ip = facts_->localHost;
    port = facts_->localPort;
  }
  socket_t socket() const override { return raw_fd_; }

 private:
  u64 ReadDeadline() const { return in_head_ ? head_deadline_ : body_deadline_; }

  // Reads what has arrived (at least one byte) into the emptied buffer; 0 when the deadline
  // passes, the peer closes or the server stops first (the stream is dead then).
  int Fill() {
    if (dead_) return 0;
    buffer_.clear();
    taken_ = 0;
    u32 error = 0;
    int read = 0;
    if (secure_) {
      read = tls_.Read(&buffer_, kReadChunk, stop_fd_, ReadDeadline(), &error);
    } else {
      buffer_.resize(kReadChunk);
      size_t got = 0;
      read = DRX_NetRecv(raw_fd_, buffer_.data(), buffer_.size(), stop_fd_, ReadDeadline(), &got, &error);
      buffer_.resize(read ? got : 0);
    }
    if (!read) {
      dead_ = true;
      closed_ = error == DRX_ERR_NET_CLOSED;
      body_late_ = in_body_ && error == DRX_ERR_TIMEOUT;
    }
    return read;
  }

  DRX_NetFd fd_;  // the plain socket; the TLS channel owns it after StartTls
  DRX_NetChannel tls_;
  const int raw_fd_;
  const int stop_fd_;
  const ConnectionFacts* const facts_;
  bool secure_ = false;
  std::string buffer_;
  size_t taken_ = 0;
  u64 head_deadline_ = 0;
  size_t head_left_ = DRX_HTTP_MAX_HEAD;  // of the current head, what it may still take
  bool head_too_large_ = false;
  bool in_head_ = true;
  bool in_body_ = false;
  size_t body_bound_ = 0;  // what the current request's body may take
  size_t body_left_ = 0;   // of it, what is left
  u64 body_deadline_ = 0;
  bool empty_body_ = false;  // the current request has no body
  FramingCheck framing_;     // of the current head, or of its body when chunked
  int body_refused_ = 0;
  bool body_late_ = false;
  bool refused_ = false;
  bool handled_ = false;  // the current request reached the handler
  bool dead_ = false;
  bool closed_ = false;  // the peer closed (a read then answers 0, an end of input)
};

// The connection stream this thread is serving (set by Serve around its requests).
thread_local ConnectionStream* t_stream = nullptr;

// cpp-httplib as our request reader and writer: the connection loop hands it a stream, and it
// parses one request, calls the handler and writes the answer.
class RequestReader : public httplib::Server {
 public:
  bool Serve(httplib::Stream& stream, bool closeConnection, bool& connectionClosed,
             const std::function<void(httplib::Request&)>& setup) {
    return process_request(stream, closeConnection, connectionClosed, setup);
  }
};

// A host as a request or a setting names it: lower case, without port or trailing dot;
// address literals in their one text form.
struct HostName {
  std::string text;
  int literal = 0;   // AF_INET or AF_INET6 for an address literal
  int loopback = 0;  // localhost, *.localhost, 127.0.0.0/8 or ::1
};

bool IsPort(std::string_view text) {
  if (text.empty() || text.size() > 5) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return std::stoul(std::string(text)) <= 0xFFFF;
}

// Reads a Host header's value: a name, a dotted IPv4 address or a bracketed IPv6 address, each
// with an optional port; with `bareIpv6` also an IPv6 address without brackets (and so
// without port), as settings write them. 0 for any other form.
int ParseHostName(std::string_view value, int bareIpv6, HostName* out) {
  std::string host;
  if (!value.empty() && value.front() == '[') {
    const size_t close = value.find(']');
    if (close == std::string_view::npos) return 0;
    const std::string_view rest = value.substr(close + 1);
    if (!rest.empty() && (rest.front() != ':' || !IsPort(rest.substr(1)))) return 0;
    host = value.substr(1, close - 1);
    int family = 0;
    if (!DRX_NetCanonicalAddress(host, &out->text, &family, &out->loopback) || family != AF_INET6) return 0;
    out->literal = family;
    return 1;
  }
  const size_t colon = value.find(':');
  if (bareIpv6 && colon != std::string_view::npos && value.find(':', colon + 1) != std::string_view::npos) {
    int family = 0;
    if (!DRX_NetCanonicalAddress(std::string(value), &out->text, &family, &out->loopback)) return 0;
    out->literal = family;
    return 1;
  }
  if (colon != std::string_view::npos && !IsPort(value.substr(colon + 1))) return 0;
  host = value.substr(0, colon);
  for (char& c : host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (!host.empty() && host.back() == '.') host.pop_back();
  if (host.empty()) return 0;
  for (unsigned char c : host) {
    if (!std::isalnum(c) && c != '-' && c != '.' && c != '_') return 0;
  }
  int family = 0;
  if (DRX_NetCanonicalAddress(host, &out->text, &family, &out->loopback)) {
    out->literal = family;
    return 1;
  }
  out->text = host;
  out->literal = 0;
  const std::string_view suffix = ".localhost";
  out->loopback = host == "localhost" ||
                  (host.size() > suffix.size() && host.compare(host.size() - suffix.size(), suffix.size(), suffix) == 0);
  return 1;
}

// Which hosts requests may name (see DRX_HttpServer). Thread-safe.
class HostRule {
 public:
  explicit HostRule(const DRX_HttpServerSettings& settings) {
    HostName bind;
    const std::string& address = settings.bindAddress;
    if (ParseHostName(address, 1, &bind)) {
      loopback_only_ = bind.loopback;
      // The wildcard addresses stand for every local address, which are allowed anyway.
      if (bind.text != "0.0.0.0" && bind.text != "::") bind_ = bind.text;
    }
    size_t start = 0;
    while (start <= settings.allowedHosts.size()) {
      size_t end = settings.allowedHosts.find(',', start);
      if (end == std::string::npos) end = settings.allowedHosts.size();
      std::string_view entry(settings.allowedHosts.data() + start, end - start);
      while (!entry.empty() && std::isspace(static_cast<unsigned char>(entry.front()))) entry.remove_prefix(1);
      while (!entry.empty() && std::isspace(static_cast<unsigned char>(entry.back()))) entry.remove_suffix(1);
      HostName name;
      if (ParseHostName(entry, 1, &name)) {
        allowed_.push_back(name.text);
      } else if (!entry.empty()) {
        DRX_Report()(DRX_LEVEL_WARNING, "DRX_HttpServer: \"WebAllowedHosts\": not a host name - %s",
                     DRX_FormatPrintable(entry).c_str());
      }
      start = end + 1;
    }
  }

  int Allows(std::string_view hostHeader) {
    HostName host;
    if (!ParseHostName(hostHeader, 0, &host)) return 0;
    if (host.loopback || std::find(allowed_.begin(), allowed_.end(), host.text) != allowed_.end()) return 1;
    if (loopback_only_) return 0;
    if (!bind_.empty() && host.text == bind_) return 1;
    if (host.literal) {
      std::vector<std::string> addresses;
      return DRX_NetLocalAddresses(&addresses, nullptr) &&
             std::find(addresses.begin(), addresses.end(), host.text) != addresses.end();
    }
    return IsOwnName(host.text);
  }

 private:
  // The machine's names are asked of the resolver at most once a minute.
  int IsOwnName(const std::string& name) {
    std::lock_guard<std::mutex> lock(names_mutex_);
    const u64 now = DRX_NetNowMs();
    if (names_read_ == 0 || now - names_read_ >= 60000) {
      DRX_NetHostNames(&names_);
      names_read_ = now;
    }
    return std::find(names_.begin(), names_.end(), name) != names_.end();
  }

  int loopback_only_ = 0;
  std::string bind_;  // the bind address unless it is a wildcard
  std::vector<std::string> allowed_;
  std::mutex names_mutex_;
  std::vector<std::string> names_;  // guarded by names_mutex_
  u64 names_read_ = 0;              // guarded by names_mutex_
};

bool SameTextIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// A POST from a page of this server: see DRX_HttpServer.
bool IsSameOriginPost(const httplib::Request& in, bool secure) {
  if (in.get_header_value_count("Origin") > 1) return false;
  if (in.has_header("Origin")) {
    const std::string origin = in.get_header_value("Origin");
    return origin != "null" && SameTextIgnoringCase(origin, (secure ? "https://" : "http://") + in.get_header_value("Host"));
  }
  if (!in.has_header("Sec-Fetch-Site")) return true;
  const std::string site = in.get_header_value("Sec-Fetch-Site");
  return site == "same-origin" || site == "none";
}

// The part of a request target or header value a report may name: the text before any query
// (which may carry a session id or other secrets) or fragment.
std::string WithoutQuery(std::string_view text) { return std::string(text.substr(0, text.find_first_of("?#"))); }

// What a refusal report names of a request: its path, the value of the header that was refused
// (when one was), and the peer's address.
std::string RefusalDetail(const httplib::Request& in, const std::string& peer, const char* header = nullptr) {
  std::string text = WithoutQuery(in.target);
  if (header != nullptr) text = std::string(header) + ": " + WithoutQuery(in.get_header_value(header)) + ", " + text;
  return text + " from " + peer;
}

// How a request's head says where its body ends (RFC 9112 section 6.3).
enum class BodyFraming { kNone, kLength, kChunked, kUnclear };

// kUnclear for two Content-Length fields, one that is not a decimal number of at most 63
// bits, Content-Length with Transfer-Encoding, or a Transfer-Encoding other than one "chunked":
// a server that cannot tell a message's length for sure must refuse it.
BodyFraming ReadBodyFraming(const httplib::Request& in, u64* length) {
  const size_t lengths = in.get_header_value_count("Content-Length");
  const size_t codings = in.get_header_value_count("Transfer-Encoding");
  *length = 0;
  if (lengths > 1 || codings > 1 || (lengths == 1 && codings == 1)) return BodyFraming::kUnclear;
  if (codings == 1) {
    return SameTextIgnoringCase(in.get_header_value("Transfer-Encoding"), "chunked") ? BodyFraming::kChunked
                                                                                      : BodyFraming::kUnclear;
  }
  if (lengths == 0) return BodyFraming::kNone;
  constexpr u64 kMost = 0x7FFFFFFFFFFFFFFFull;
  u64 value = 0;
  if (!DRX_ParseU64(in.get_header_value("Content-Length"), &value) || value > kMost) return BodyFraming::kUnclear;
  *length = value;
  return BodyFraming::kLength;
}

// The methods whose body cpp-httplib reads; a body sent with another would be taken for the
// next request.
bool ReadsBody(const std::string& method) {
  return method == "POST" || method == "PUT" || method == "PATCH" || method == "DELETE" || method == "PRI";
}

// Refusals of each kind, reported in counts (DRX_BurstReport). Thread-safe.
class RefusalReports {
 public:
  enum Kind {
    kSourceFull,
    kServerFull,
    kHost,
    kOrigin,
    kBodyTooLarge,
    kBadHead,
    kUnclearLength,
    kBadChunks,
    kBodyLate,
    kHeadTooLarge,
    kKindCount
  };

  RefusalReports() {
    static const char* const kTexts[kKindCount] = {
        "connection(s) refused: the source has the most open connections allowed",
        "connection(s) refused: the server has the most open connections allowed",
        "request(s) refused: the Host does not name this server",
        "form post(s) refused: not sent by a page of this server",
        "request(s) refused: the body is larger than allowed",
        "request(s) refused: the head is malformed",
        "request(s) refused: the head does not tell where the body ends",
        "request(s) refused: the body's chunks are malformed",
        "request(s) closed: the body did not arrive in time",
        "request(s) refused: the head is larger than allowed",
    };
    for (const char* text : kTexts) rows_.emplace_back(DRX_LEVEL_WARNING, "DRX_HttpServer", text);
  }

  // `detail` names the peer and what it sent (RefusalDetail: never a query).
  void Note(Kind kind, const std::string& detail) {
    std::lock_guard<std::mutex> lock(mutex_);
    rows_[kind].Note(detail, DRX_NetNowMs());
  }
  // Reports the counts whose time has come; `all`: every count now (the server stops).
  void Flush(bool all = false) {
    std::lock_guard<std::mutex> lock(mutex_);
    const u64 now = DRX_NetNowMs() + (all ? 24 * 3600 * 1000ull : 0);
    for (DRX_BurstReport& row : rows_) row.Flush(now);
  }

 private:
  std::mutex mutex_;
  std::vector<DRX_BurstReport> rows_;  // guarded by mutex_
};

void SetCommonHeaders(httplib::Response* out) {
  // same-origin: the pages' own form posts carry their Origin (with no-referrer a browser
  // sends "Origin: null", which the origin rule refuses).
  out->set_header("Referrer-Policy", "same-origin");
  out->set_header("Cache-Control", "no-store");
  out->set_header("X-Content-Type-Options", "nosniff");
  out->set_header("X-Frame-Options", "DENY");
}

void Forbid(httplib::Response* out, const char* text) {
  out->status = 403;
  out->set_content(text, "text/plain; charset=utf-8");
}

}  // namespace

// The listening socket, its accept thread, the workers and the connections they serve.
// Locking: the members below mutex_ are shared by the accept thread and the workers; the
// rest is written before the accept thread starts and read-only afterwards.
class DRX_HttpServer::Listener {
 public:
  Listener(DRX_HttpServer* owner, const DRX_HttpServerSettings& settings)
      : owner_(owner), hosts_(settings), body_timeout_(settings.bodyTimeout), workers_(DRX_HTTP_MAX_CONNECTIONS) {
    // The bound of each request is the stream's (decided from its head); this one only stops
    // cpp-httplib from reading past the largest.
    reader_.set_payload_max_length(DRX_HTTP_MAX_BODY);
    const auto handler = [this](const httplib::Request& in, httplib::Response& out) { Answer(in, &out); };
    reader_.Get(".*", handler);
    reader_.Post(".*", handler);
    reader_.Put(".*", handler);
    reader_.Delete(".*", handler);
    reader_.Patch(".*", handler);
    reader_.Options(".*", handler);
    // An answer cpp-httplib makes by itself (a request it cannot read, a body it refuses) says
    // that the connection ends with it, as it does (Serve).
    reader_.set_error_handler(httplib::Server::HandlerWithResponse(
        [](const httplib::Request&, httplib::Response& out) {
          if (t_stream != nullptr && !t_stream->Handled()) out.set_header("Connection", "close");
          return httplib::Server::HandlerResponse::Unhandled;
        }));
  }
  ~Listener() { Stop(); }
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  int Start(u16 port, const DRX_HttpServerSettings& settings, u16* bound, u32* error) {
    if (!settings.certFile.empty() && !settings.keyFile.empty()) {
      tls_.reset(SSL_CTX_new(TLS_server_method()));
      if (tls_ == nullptr || SSL_CTX_set_min_proto_version(tls_.get(), TLS1_2_VERSION) != 1 ||
          SSL_CTX_use_certificate_chain_file(tls_.get(), settings.certFile.c_str()) != 1 ||
          SSL_CTX_use_PrivateKey_file(tls_.get(), settings.keyFile.c_str(), SSL_FILETYPE_PEM) != 1 ||
          SSL_CTX_check_private_key(tls_.get()) != 1) {
        ERR_clear_error();
        *error = DRX_ERR_NET_TLS;
        return 0;
      }
      SSL_CTX_set_options(tls_.get(), SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION);
    }
    if (!DRX_NetListen(settings.bindAddress.c_str(), port, &socket_, bound, error)) return 0;
    acceptor_ = std::thread([this] { AcceptLoop(); });
    *error = DRX_ERR_NONE;
    return 1;
  }

  void Stop() {
    stop_.Set();
    if (acceptor_.joinable()) acceptor_.join();
    workers_.Stop();
    socket_.Reset();
    refusals_.Flush(true);
  }

  u32 Connections() {
    std::lock_guard<std::mutex> lock(mutex_);
    return open_;
  }

 private:
  void AcceptLoop() {
    for (;;) {
      u32 code = DRX_ERR_NONE;
      const int ready = DRX_NetWait(socket_.Get(), POLLIN, stop_.Fd(), DRX_NetDeadline(kHousekeeping), &code);
      refusals_.Flush();
      if (!ready) {
        if (code == DRX_ERR_TIMEOUT) continue;
        return;
      }
      DRX_NetFd fd;
      sockaddr_storage peer{}, local{};
      if (!DRX_NetAccept(socket_.Get(), &fd, &peer, &local, &code)) {
        // Out of descriptors or another failure that waiting cannot clear: a short pause
        // instead of a loop on the readable socket.
        if (code != DRX_ERR_TIMEOUT) DRX_NetWait(stop_.Fd(), POLLIN, -1, DRX_NetDeadline(10), nullptr);
        continue;
      }
      auto facts = std::make_shared<ConnectionFacts>();
      facts->acceptedMs = DRX_NetNowMs();
      facts->peerHost = DRX_NetHostText(peer);
      facts->localHost = DRX_NetHostText(local);
      facts->peerPort = DRX_NetPort(peer);
      facts->localPort = DRX_NetPort(local);
      // The identity before any byte is read; it holds for the whole connection, and with the
      // address it makes the group the connection counts in.
      u32 uid = 0;
      if (DRX_GetTcpPeerUid(DRX_NetAddressText(local).c_str(), DRX_NetAddressText(peer).c_str(), &uid, nullptr)) {
        facts->localIdentity = 1;
        facts->localUid = uid;
      }
      facts->group = DRX_PeerGroup(facts->peerHost.c_str(), facts->localIdentity, facts->localUid);
      RefusalReports::Kind refusal = RefusalReports::kKindCount;
      if (!Enter(facts->group, &refusal)) {
        refusals_.Note(refusal, facts->peerHost + " (" + facts->group + ")");
        continue;  // closed without a byte read or written
      }
      DRX_NetSetKeepAlive(fd.Get());
      auto socket = std::make_shared<DRX_NetFd>(std::move(fd));
      if (!workers_.Run([this, facts, socket] { Serve(*facts, std::move(*socket)); })) {
        Leave(facts->group);
        refusals_.Note(RefusalReports::kServerFull, facts->peerHost);
      }
    }
  }

  // Counts a new connection of `group`; 0 (and the reason) when a limit is reached.
  int Enter(const std::string& group, RefusalReports::Kind* refusal) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (open_ >= DRX_HTTP_MAX_CONNECTIONS) {
      *refusal = RefusalReports::kServerFull;
      return 0;
    }
    u32& count = per_group_[group];
    if (count >= DRX_HTTP_MAX_PER_ADDRESS) {
      *refusal = RefusalReports::kSourceFull;
      return 0;
    }
    ++count;
    ++open_;
    return 1;
  }

  void Leave(const std::string& group) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = per_group_.find(group);
    if (found != per_group_.end() && --found->second == 0) per_group_.erase(found);
    --open_;
  }

  // The head is whole: the body's framing, bound and deadline. A head that does not tell where
  // the body ends for sure (or sends a body with a method whose body is not read) is answered
  // 400 at once, a Content-Length over the bound 413; either way the connection is closed.
  void StartBody(const httplib::Request& in, const ConnectionFacts& facts, ConnectionStream* stream) {
    DRX_HttpRequest head;
    DRX_HttpServer::ReadHead(in, facts.localIdentity, facts.localUid, &head);
    const size_t bound = std::min(owner_->BodyLimit(head), DRX_HTTP_MAX_BODY);
    stream->EndHead(bound, DRX_NetNowMs() + body_timeout_);
    u64 length = 0;
    const BodyFraming framing = ReadBodyFraming(in, &length);
    const bool hasBody = framing == BodyFraming::kChunked || (framing == BodyFraming::kLength && length > 0);
    if (framing == BodyFraming::kUnclear || (hasBody && !ReadsBody(in.method))) {
      refusals_.Note(RefusalReports::kUnclearLength, RefusalDetail(in, facts.peerHost));
      stream->Refuse("400 Bad Request", "Bad request: the head does not tell where the body ends.\n");
    } else if (framing == BodyFraming::kNone) {
      stream->EmptyBody();
    } else if (framing == BodyFraming::kLength && length > bound) {
      refusals_.Note(RefusalReports::kBodyTooLarge, RefusalDetail(in, facts.peerHost));
      stream->RefuseBody(bound);
    } else if (framing == BodyFraming::kChunked) {
      stream->ChunkedBody();
    }
  }

  // One connection's requests, on a worker: each request head within DRX_HTTP_HEAD_TIMEOUT
  // of the accept or the previous answer; closed at the first failure or refusal.
  void Serve(const ConnectionFacts& facts, DRX_NetFd fd) {
    t_connection = &facts;
    {
      ConnectionStream stream(std::move(fd), stop_.Fd(), &facts);
      t_stream = &stream;
      if (tls_ == nullptr || stream.StartTls(tls_.get(), facts.acceptedMs + DRX_HTTP_HEAD_TIMEOUT)) {
        for (u32 served = 0; served < DRX_HTTP_MAX_REQUESTS; ++served) {
          stream.BeginHead((served == 0 ? facts.acceptedMs : DRX_NetNowMs()) + DRX_HTTP_HEAD_TIMEOUT);
          if (!stream.WaitForRequest()) break;
          const bool last = served + 1 == DRX_HTTP_MAX_REQUESTS || stop_.IsSet();
          bool closed = false;
          bool headRead = false;
          std::string detail;  // what reports name of this request
          // The head is whole once cpp-httplib asks to set the request up; the body follows.
          const bool answered = reader_.Serve(stream, last, closed, [&](httplib::Request& in) {
            headRead = true;
            detail = RefusalDetail(in, facts.peerHost);
            StartBody(in, facts, &stream);
          });
          if (stream.BodyRefused()) refusals_.Note(RefusalReports::kBodyTooLarge, detail);
          if (stream.BodyLate()) refusals_.Note(RefusalReports::kBodyLate, detail);
          const FramingCheck::Fault framing = stream.FramingFault();
          if (framing == FramingCheck::Fault::kChunks) refusals_.Note(RefusalReports::kBadChunks, detail);
          // A head the stream or cpp-httplib refused was answered (400) before it was set up;
          // where the next request would begin is not known.
          if (stream.HeadTooLarge()) {
            refusals_.Note(RefusalReports::kHeadTooLarge, "from " + facts.peerHost);
          } else if (framing == FramingCheck::Fault::kHead || (answered && !headRead)) {
            refusals_.Note(RefusalReports::kBadHead, "from " + facts.peerHost);
          }
          // Only a request the handler had, read whole as framed, keeps the connection: after
          // any other answer nothing more is read as a request.
          if (!answered || closed || last || !stream.Handled()) break;
        }
      }
      t_stream = nullptr;
    }  // the socket is closed here
    t_connection = nullptr;
    Leave(facts.group);
  }

  // The host and origin rules, then the owner's answer.
  void Answer(const httplib::Request& in, httplib::Response* out) {
    SetCommonHeaders(out);
    const ConnectionFacts* facts = t_connection;
    // Refused from its head (the stream answered it): nothing else may answer.
    if (t_stream != nullptr && t_stream->Refused()) return;
    if (t_stream != nullptr) t_stream->MarkHandled();
    if (in.get_header_value_count("Host") != 1 || !hosts_.Allows(in.get_header_value("Host"))) {
      refusals_.Note(RefusalReports::kHost, RefusalDetail(in, in.remote_addr, "Host"));
      Forbid(out, "Forbidden: this server does not answer for that host name.\n");
      return;
    }
    if (in.method == "POST" && !IsSameOriginPost(in, tls_ != nullptr)) {
      refusals_.Note(RefusalReports::kOrigin, RefusalDetail(in, in.remote_addr, "Origin"));
      Forbid(out, "Forbidden: the form was not sent by a page of this server.\n");
      return;
    }
    owner_->Answer(in, out, facts != nullptr ? facts->localIdentity : 0, facts != nullptr ? facts->localUid : 0);
  }

  DRX_HttpServer* const owner_;
  HostRule hosts_;
  const u32 body_timeout_;
  RequestReader reader_;
  DRX_NetTlsContext tls_;  // null for plain HTTP
  DRX_NetFd socket_;
  DRX_NetStopSignal stop_;
  RefusalReports refusals_;  // locks itself
  WorkerPool workers_;       // locks itself
  std::thread acceptor_;     // started by Start, joined by Stop (the owner's lifecycle thread)
  std::mutex mutex_;
  std::map<std::string, u32> per_group_;  // guarded by mutex_: open connections by peer group
  u32 open_ = 0;                            // guarded by mutex_
};

DRX_HttpServer::DRX_HttpServer(KRL_Config* config) : config_(config) {
  DRX_RandomBytes(token_key_, sizeof(token_key_));
}

void DRX_HttpServer::SetTokenKey(const u8* key) { std::memcpy(token_key_, key, sizeof(token_key_)); }

DRX_HttpServer::~DRX_HttpServer() {
  StopAll();
  DRX_Cleanse(token_key_, sizeof(token_key_));
}

int DRX_HttpServer::StartProcess(u16 port, const DRX_HttpServerSettings& settings, u32* error) {
  std::lock_guard<std::mutex> lock(lifecycle_mutex_);
  if (listener_ != nullptr) {
    *error = DRX_ERR_THREAD_RUNNING;
    return 0;
  }
  auto listener = std::make_unique<Listener>(this, settings);
  u16 bound = 0;
  if (!listener->Start(port, settings, &bound, error)) return 0;
  port_.store(bound);
  listener_ = std::move(listener);
  running_.store(1);
  return 1;
}

int DRX_HttpServer::StopAll() {
  std::lock_guard<std::mutex> lock(lifecycle_mutex_);
  if (listener_ == nullptr) return 1;
  listener_.reset();
  running_.store(0);
  port_.store(0);
  return 1;
}

u32 DRX_HttpServer::GetConnectionCount() {
  std::lock_guard<std::mutex> lock(lifecycle_mutex_);
  return listener_ == nullptr ? 0 : listener_->Connections();
}

size_t DRX_HttpServer::BodyLimit(const DRX_HttpRequest& /*head*/) { return DRX_HTTP_FORM_MAX_BODY; }

void DRX_HttpServer::ReadHead(const httplib::Request& in, int localIdentity, u32 localUid, DRX_HttpRequest* request) {
  request->method = in.method == "GET" ? DRX_HTTP_GET : in.method == "POST" ? DRX_HTTP_POST : DRX_HTTP_OTHER;
  request->url = in.target;
  request->host = HeaderOr(in, "Host");
  request->userAgent = HeaderOr(in, "User-Agent");
  request->referer = HeaderOr(in, "Referer");
  request->contentType = HeaderOr(in, "Content-Type");
  request->remoteAddress = in.remote_addr;
  request->localIdentity = localIdentity;
  request->localUid = localUid;
}

void DRX_HttpServer::Answer(const httplib::Request& in, httplib::Response* out, int localIdentity, u32 localUid) {
  DRX_HttpRequest request;
  ReadHead(in, localIdentity, localUid, &request);
  if (in.is_multipart_form_data()) {
    const size_t at = request.contentType.find("boundary=");
    if (at != std::string::npos) request.boundary = request.contentType.substr(at + 9);
    for (const auto& [name, file] : in.files) {
      if (file.filename.empty()) request.form.AddField(name.c_str(), file.content);
      request.parts.push_back({name, file.filename, file.content_type, file.content});
    }
  } else if (request.contentType.rfind("application/x-www-form-urlencoded", 0) == 0) {
    ParseFormBody(in.body, &request.form);
  }

  DRX_HttpResponse response;
  if (!ProcessRequest(&request, &response)) {
    out->status = 404;
    out->set_content("<!DOCTYPE html>\n<html><body><p>Not Found</p></body></html>\n", "text/html; charset=utf-8");
    return;
  }
  switch (response.kind) {
    case DRX_HTTP_ANSWER_DATA:
      if (!response.data.contentDisposition.empty()) {
        out->set_header("Content-Disposition", response.data.contentDisposition);
      }
      SetBody(out, std::move(response.data.data),
              response.data.contentType.empty() ? "application/octet-stream" : response.data.contentType.c_str());
      return;
    case DRX_HTTP_ANSWER_FILE: {
      std::string data;
      if (!DRX_ReadWholeFile(response.filePath.c_str(), &data)) {
        out->status = 404;
        return;
      }
      SetBody(out, std::move(data), GuessContentType(response.filePath));
      return;
    }
    default:
      if (!response.page.GetRedirect().empty()) {
        out->set_redirect(response.page.GetRedirect(), 302);
        return;
      }
      SetBody(out, response.page.Render(), "text/html; charset=utf-8");
  }
}

int DRX_HttpServer::AddBox(DRX_HttpPage* page, u32 top, const char* cssClass, const char* button,
                           const std::string& text) {
  return page->AddString("<div class='%s' style='margin-top: %" PRIu32 "px;'><p>%s</p>%s</div>", cssClass, top,
                         text.c_str(), button);
}

int DRX_HttpServer::AddBackBox(DRX_HttpPage* page, u32 top, u32 flag, const char* cssClass, const char* format,
                               va_list args) {
  return AddBox(page, top, cssClass, flag ? "<input type='button' value='Back' onClick=\"history.go(-1);\">" : "",
                DRX_FormatV(format, args));
}

int DRX_HttpServer::AddErrorMessage(DRX_HttpPage* page, u32 top, u32 flag, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int added = AddBackBox(page, top, flag, "error_message", format, args);
  va_end(args);
  return added;
}

int DRX_HttpServer::AddInfoMessage(DRX_HttpPage* page, u32 top, u32 flag, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int added = AddBackBox(page, top, flag, "info_message", format, args);
  va_end(args);
  return added;
}

int DRX_HttpServer::AddMessage(DRX_HttpPage* page, u32 top, const char* cssClass, const char* url,
                               const char* format, ...) {
  va_list args;
  va_start(args, format);
  const std::string text = DRX_FormatV(format, args);
  va_end(args);
  const std::string button =
      "<input type='button' value='OK' onClick=\"window.location = '" + DRX_HtmlAttr(url) + "';\">";
  return AddBox(page, top, cssClass, button.c_str(), text);
}

int DRX_HttpServer::BuildPostToken(const DRX_HttpRequest& request, const char* extra, std::string* token) const {
  const std::string text = request.remoteAddress + '\n' + request.userAgent + '\n' + (extra ? extra : "");
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (HMAC(EVP_sha256(), token_key_, sizeof(token_key_), reinterpret_cast<const unsigned char*>(text.data()),
           text.size(), digest, &length) == nullptr) {
    return 0;
  }
  *token = DRX_HexEncode(digest, length);
  return 1;
}
