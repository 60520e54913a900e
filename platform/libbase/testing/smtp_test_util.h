// Test helpers for mail: an SMTP server (testing/smtp_server.py on aiosmtpd) in a child
// process on a free port, with optional login, STARTTLS or implicit TLS under a test
// certificate, a failing login or a server that stops answering; a network namespace to run it
// away from loopback; and a small parser of the received messages (headers, parts).
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "libbase/drx_crypto.h"
#include "libbase/testing/fs_test_util.h"
#include "libbase/testing/process_test_util.h"

extern char** environ;

namespace drx_test {

// Runs argv[0] (looked up on PATH) with the arguments, its output dropped; its exit status,
// -1 when it could not run.
inline int RunArgv(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// A self-signed certificate for "localhost", 127.0.0.1 and the extra address, made by the
// openssl command into `dir` (cert.pem, key.pem). The certificate is its own CA file.
inline bool MakeTestCertificate(const std::string& dir, const std::string& extraIp = "") {
  std::string names = "subjectAltName=DNS:localhost,IP:127.0.0.1";
  if (!extraIp.empty()) names += ",IP:" + extraIp;
  return RunArgv({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                  "-keyout", dir + "/key.pem", "-out", dir + "/cert.pem", "-days", "2", "-subj", "/CN=localhost",
                  "-addext", names}) == 0;
}

struct SmtpServerOptions {
  enum class Tls { kNone, kStartTls, kStartTlsRequired, kImplicit };
  std::string host = "127.0.0.1";
  std::string user;      // non-empty: a login is required
  std::string password;
  bool failLogin = false;  // every login is refused (a login is required)
  Tls tls = Tls::kNone;
  bool hang = false;       // accepts connections and never answers
  bool hangOnData = false;  // answers until the message's data, then never again
  std::string netns;       // run inside this network namespace (ip netns exec)
};

// The server lives as long as this object. Ready() tells whether it listens.
class SmtpTestServer {
 public:
  explicit SmtpTestServer(const SmtpServerOptions& options = {}) : options_(options) {
    const std::string mail = tree_.Dir("mail");
    std::vector<std::string> argv;
    if (!options.netns.empty()) argv = {"ip", "netns", "exec", options.netns};
    argv.insert(argv.end(), {"/usr/bin/python3", std::string(CORVANTILE_SOURCE_DIR) +
                             "/platform/libbase/testing/smtp_server.py", "--host", options.host,
                             "--port-file", tree_.Path("port"), "--mail-dir", mail});
    if (!options.user.empty() || options.failLogin) {
      argv.insert(argv.end(), {"--user", options.user, "--password", options.password});
    }
    if (options.failLogin) argv.push_back("--fail-login");
    if (options.hang) argv.push_back("--hang");
    if (options.hangOnData) argv.push_back("--hang-data");
    if (options.tls != SmtpServerOptions::Tls::kNone) {
      if (!MakeTestCertificate(tree_.Root(), options.host)) return;
      argv.insert(argv.end(), {"--cert", CaFile(), "--key", tree_.Path("key.pem")});
      if (options.tls == SmtpServerOptions::Tls::kStartTlsRequired) argv.push_back("--starttls-required");
      if (options.tls == SmtpServerOptions::Tls::kImplicit) argv.push_back("--implicit-tls");
    }
    std::vector<char*> args;
    for (std::string& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, tree_.Path("server.log").c_str(), O_WRONLY | O_CREAT, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    if (posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    if (pid_ < 0) return;
    port_ = ReadPidFile(tree_.Path("port"), 20000);
  }
  ~SmtpTestServer() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int status;
    waitpid(pid_, &status, 0);
  }
  SmtpTestServer(const SmtpTestServer&) = delete;
  SmtpTestServer& operator=(const SmtpTestServer&) = delete;

  bool Ready() const { return port_ > 0; }
  u16 Port() const { return static_cast<u16>(port_); }
  const std::string& Host() const { return options_.host; }
  std::string CaFile() const { return tree_.Path("cert.pem"); }
  const TempTree& Tree() const { return tree_; }

  // The received messages in order of arrival, each with three lines first: the envelope
  // ("X-Envelope-From:", "X-Envelope-To:" with the recipients joined by ",") and whether it
  // came under TLS ("X-Received-Tls: yes" or "no").
  std::vector<std::string> Messages() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(tree_.Path("mail"))) {
      if (entry.path().extension() == ".eml") names.push_back(entry.path().string());
    }
    std::sort(names.begin(), names.end());
    std::vector<std::string> messages;
    for (const std::string& name : names) messages.push_back(ReadAll(name));
    return messages;
  }
  // What the server wrote to its standard output and error (Python's warnings, tracebacks).
  std::string Log() const { return ReadAll(tree_.Path("server.log")); }
  // One line per AUTH command ("AUTH PLAIN") and per checked login ("PLAIN user ok").
  std::string AuthLog() const { return ReadAll(tree_.Path("mail/auth.log")); }

 private:
  SmtpServerOptions options_;
  TempTree tree_;
  pid_t pid_ = -1;
  int port_ = -1;
};

// A network namespace joined to the root namespace by a veth pair with 10.x addresses,
// removed again with the object. Ready() is false when not root or `ip` failed.
class TestNetns {
 public:
  TestNetns() {
    if (geteuid() != 0) return;
    const int n = static_cast<int>(getpid()) % 16000;
    name_ = "drxsmtp" + std::to_string(n);
    const std::string outer = "drxo" + std::to_string(n), inner = "drxi" + std::to_string(n);
    const std::string net = "10." + std::to_string(100 + n / 250) + "." + std::to_string(n % 250) + ".";
    local_ = net + "1";
    remote_ = net + "2";
    const std::vector<std::vector<std::string>> steps = {
        {"ip", "netns", "add", name_},
        {"ip", "link", "add", outer, "type", "veth", "peer", "name", inner},
        {"ip", "link", "set", inner, "netns", name_},
        {"ip", "addr", "add", local_ + "/30", "dev", outer},
        {"ip", "link", "set", outer, "up"},
        {"ip", "netns", "exec", name_, "ip", "addr", "add", remote_ + "/30", "dev", inner},
        {"ip", "netns", "exec", name_, "ip", "link", "set", inner, "up"},
        {"ip", "netns", "exec", name_, "ip", "link", "set", "lo", "up"},
    };
    for (const auto& step : steps) {
      if (RunArgv(step) != 0) return;
      made_ = true;
    }
    ready_ = true;
  }
  ~TestNetns() {
    if (made_) RunArgv({"ip", "netns", "del", name_});  // takes the veth pair with it
  }
  TestNetns(const TestNetns&) = delete;
  TestNetns& operator=(const TestNetns&) = delete;

  bool Ready() const { return ready_; }
  const std::string& Name() const { return name_; }
  // The address of the namespace's end (where its server listens).
  const std::string& RemoteAddress() const { return remote_; }
  // The address of this side's end, where a client in the namespace finds this machine.
  const std::string& LocalAddress() const { return local_; }

  // Runs `work` on a thread that has entered the namespace (a client there reaches this
  // machine from RemoteAddress(), not from loopback); false when it could not enter.
  bool RunInside(const std::function<void()>& work) const {
    bool entered = false;
    std::thread([&] {
      const int fd = open(("/run/netns/" + name_).c_str(), O_RDONLY | O_CLOEXEC);
      entered = fd >= 0 && setns(fd, CLONE_NEWNET) == 0;
      if (fd >= 0) close(fd);
      if (entered) work();
    }).join();
    return entered;
  }

 private:
  std::string name_, local_, remote_;
  bool made_ = false, ready_ = false;
};

// A received message taken apart: headers (names in lower case, folded lines joined) and
// its parts, each with its own headers and the decoded body (base64 and quoted-printable).
struct ParsedMail {
  struct Part {
    std::map<std::string, std::string> headers;
    std::string body;
  };
  std::map<std::string, std::string> headers;
  std::vector<Part> parts;  // a single-part message has one
  std::string raw;
};

namespace mail_detail {

inline void SplitHeaders(const std::string& text, std::map<std::string, std::string>* headers, std::string* body) {
  size_t end = text.find("\r\n\r\n");
  const std::string head = text.substr(0, end);
  *body = end == std::string::npos ? "" : text.substr(end + 4);
  std::string name;
  size_t pos = 0;
  while (pos < head.size()) {
    size_t eol = head.find("\r\n", pos);
    if (eol == std::string::npos) eol = head.size();
    const std::string line = head.substr(pos, eol - pos);
    pos = eol + 2;
    if (!line.empty() && (line[0] == ' ' || line[0] == '\t')) {
      (*headers)[name] += line;  // a folded line: the break goes, the blank stays
      continue;
    }
    const size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    name = line.substr(0, colon);
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    size_t value = colon + 1;
    while (value < line.size() && line[value] == ' ') ++value;
    (*headers)[name] = line.substr(value);
  }
}

inline std::string DecodeBody(const std::string& encoding, const std::string& body) {
  if (encoding == "base64") {
    std::string compact, out;
    for (char c : body) {
      if (c != '\r' && c != '\n') compact += c;
    }
    return DRX_Base64Decode(compact.data(), compact.size(), &out) ? out : "<bad base64>";
  }
  if (encoding == "quoted-printable") {
    std::string out;
    for (size_t i = 0; i < body.size(); ++i) {
      if (body[i] != '=') {
        out += body[i];
      } else if (body.compare(i + 1, 2, "\r\n") == 0) {
        i += 2;  // soft line break
      } else if (i + 2 < body.size()) {
        out += static_cast<char>(std::stoi(body.substr(i + 1, 2), nullptr, 16));
        i += 2;
      }
    }
    return out;
  }
  return body;
}

}  // namespace mail_detail

inline ParsedMail ParseMail(const std::string& text) {
  ParsedMail mail;
  mail.raw = text;
  std::string body;
  mail_detail::SplitHeaders(text, &mail.headers, &body);
  const std::string type = mail.headers["content-type"];
  const size_t b = type.find("boundary=\"");
  if (b == std::string::npos) {
    mail.parts.push_back({mail.headers, mail_detail::DecodeBody(mail.headers["content-transfer-encoding"], body)});
    return mail;
  }
  const std::string boundary = "--" + type.substr(b + 10, type.find('"', b + 10) - b - 10);
  size_t pos = body.find(boundary);
  while (pos != std::string::npos && body.compare(pos + boundary.size(), 2, "--") != 0) {
    const size_t start = pos + boundary.size() + 2;
    const size_t next = body.find("\r\n" + boundary, start);
    if (next == std::string::npos) break;
    ParsedMail::Part part;
    std::string partBody;
    mail_detail::SplitHeaders(body.substr(start, next - start), &part.headers, &partBody);
    part.body = mail_detail::DecodeBody(part.headers["content-transfer-encoding"], partBody);
    mail.parts.push_back(std::move(part));
    pos = next + 2;
  }
  return mail;
}

// The text of a header made of RFC 2047 encoded words (UTF-8, B or Q) and plain text; the
// blanks between two encoded words go, as the standard says.
inline std::string DecodeHeaderWords(const std::string& value) {
  std::string out, pendingBlank;
  size_t pos = 0;
  bool lastEncoded = false;
  while (pos < value.size()) {
    if (value.compare(pos, 2, "=?") == 0) {
      const size_t q1 = value.find('?', pos + 2), q2 = value.find('?', q1 + 1), end = value.find("?=", q2 + 1);
      if (q1 != std::string::npos && q2 == q1 + 2 && end != std::string::npos) {
        const std::string text = value.substr(q2 + 1, end - q2 - 1);
        std::string decoded;
        if (std::toupper(static_cast<unsigned char>(value[q1 + 1])) == 'B') {
          if (!DRX_Base64Decode(text.data(), text.size(), &decoded)) decoded = "<bad base64>";
        } else {
          std::string qp = text;
          std::replace(qp.begin(), qp.end(), '_', ' ');
          decoded = mail_detail::DecodeBody("quoted-printable", qp);
        }
        if (!lastEncoded) out += pendingBlank;
        pendingBlank.clear();
        out += decoded;
        lastEncoded = true;
        pos = end + 2;
        continue;
      }
    }
    if (value[pos] == ' ' || value[pos] == '\t') {
      pendingBlank += value[pos++];
      continue;
    }
    out += pendingBlank;
    pendingBlank.clear();
    out += value[pos++];
    lastEncoded = false;
  }
  return out + pendingBlank;
}

}  // namespace drx_test
