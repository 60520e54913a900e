// The HTTP server on cpp-httplib: translating its requests into DRX_HttpRequest and the
// page, data and file answers back, escaping helpers, message boxes and form tokens.

#include "libkrl/krl_http.h"

#include <httplib.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>

#include "libbase/drx_crypto.h"
#include "libbase/drx_errors.h"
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

int ReadWholeFile(const char* path, std::string* out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return 0;
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return 0;
  *out = std::move(data);
  return 1;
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
  std::string head = "<!DOCTYPE html>\n<html><head><meta charset='utf-8'><title>" + DRX_HtmlText(title_) + "</title>";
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
  if (!ReadWholeFile(path, &data)) return 0;
  contentType = GuessContentType(path);
  return 1;
}

int DRX_HttpData::SetData(std::string text) {
  data = std::move(text);
  return 1;
}

// ---- server ----

DRX_HttpServer::DRX_HttpServer(KRL_Config* config) : config_(config) {
  DRX_RandomBytes(token_key_, sizeof(token_key_));
}

DRX_HttpServer::~DRX_HttpServer() {
  StopAll();
  DRX_Cleanse(token_key_, sizeof(token_key_));
}

int DRX_HttpServer::StartProcess(u16 port, const DRX_HttpServerSettings& settings, u32* error) {
  std::lock_guard<std::mutex> lock(lifecycle_mutex_);
  if (server_ != nullptr) {
    *error = DRX_ERR_THREAD_RUNNING;
    return 0;
  }
  std::unique_ptr<httplib::Server> server;
  if (!settings.certFile.empty() && !settings.keyFile.empty()) {
    auto secure = std::make_unique<httplib::SSLServer>(settings.certFile.c_str(), settings.keyFile.c_str());
    if (!secure->is_valid()) {
      *error = DRX_ERR_NET_TLS;
      return 0;
    }
    server = std::move(secure);
  } else {
    server = std::make_unique<httplib::Server>();
  }
  server->set_payload_max_length(DRX_HTTP_MAX_BODY);
  server->set_tcp_nodelay(true);  // no wait for the peer's delayed acknowledgement on small answers
  server->set_read_timeout(30, 0);
  server->set_write_timeout(30, 0);
  const auto handler = [this](const httplib::Request& in, httplib::Response& out) { Answer(in, &out); };
  server->Get(".*", handler);
  server->Post(".*", handler);
  server->Put(".*", handler);
  server->Delete(".*", handler);
  server->Patch(".*", handler);
  server->Options(".*", handler);
  int bound = 0;
  if (port == 0) {
    bound = server->bind_to_any_port(settings.bindAddress.c_str());
    if (bound <= 0) bound = 0;
  } else if (server->bind_to_port(settings.bindAddress.c_str(), port)) {
    bound = port;
  }
  if (bound == 0) {
    *error = DRX_ERR_IO;
    return 0;
  }
  port_.store(static_cast<u16>(bound));
  httplib::Server* raw = server.get();
  server_ = std::move(server);
  running_.store(1);
  thread_ = std::thread([raw] { raw->listen_after_bind(); });
  *error = DRX_ERR_NONE;
  return 1;
}

int DRX_HttpServer::StopAll() {
  std::lock_guard<std::mutex> lock(lifecycle_mutex_);
  if (server_ == nullptr) return 1;
  server_->stop();
  if (thread_.joinable()) thread_.join();
  server_.reset();
  running_.store(0);
  port_.store(0);
  return 1;
}

void DRX_HttpServer::Answer(const httplib::Request& in, httplib::Response* out) {
  DRX_HttpRequest request;
  request.method = in.method == "GET" ? DRX_HTTP_GET : in.method == "POST" ? DRX_HTTP_POST : DRX_HTTP_OTHER;
  request.url = in.target;
  request.host = HeaderOr(in, "Host");
  request.userAgent = HeaderOr(in, "User-Agent");
  request.referer = HeaderOr(in, "Referer");
  request.contentType = HeaderOr(in, "Content-Type");
  request.remoteAddress = in.remote_addr;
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
  out->set_header("Referrer-Policy", "no-referrer");
  out->set_header("Cache-Control", "no-store");
  out->set_header("X-Content-Type-Options", "nosniff");
  out->set_header("X-Frame-Options", "DENY");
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
      if (!ReadWholeFile(response.filePath.c_str(), &data)) {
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
