// TLS 1.3 channel on OpenSSL 3, the server's certificate store and the client's pin file.

#include "libbase/drx_nettls.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <fcntl.h>
#include <openssl/x509.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>

#include "libbase/drx_crypto.h"
#include "libbase/drx_errors.h"
#include "libbase/drx_fsutil.h"
#include "libbase/drx_path.h"
#include "libbase/drx_record_file.h"
#include "libbase/drx_report.h"
#include "libbase/drx_system.h"

namespace {

int Fail(u32* error, u32 code) {
  if (error) *error = code;
  return 0;
}

// The last OpenSSL error as text, and the queue emptied.
std::string TlsErrorText() {
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return "no detail";
  char text[256];
  ERR_error_string_n(code, text, sizeof(text));
  return text;
}

std::string Fingerprint(X509* cert) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (cert == nullptr || !X509_digest(cert, EVP_sha256(), digest, &length)) return "";
  return DRX_HexEncode(digest, length);
}

struct BioFree {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
struct KeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertFree {
  void operator()(X509* cert) const { X509_free(cert); }
};

std::string BioText(BIO* bio) {
  char* data = nullptr;
  long length = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<size_t>(length));
}

// Makes a self-signed P-256 certificate for this host and writes key (0600) and
// certificate; the key first, so a certificate never exists without its key.
int MakeIdentity(const std::string& keyPath, const std::string& certPath, u32* error) {
  std::unique_ptr<EVP_PKEY, KeyFree> key(EVP_EC_gen("P-256"));
  std::unique_ptr<X509, CertFree> cert(X509_new());
  if (!key || !cert) return Fail(error, DRX_ERR_NET_TLS);
  u8 serial[16];
  DRX_RandomBytes(serial, sizeof(serial));
  serial[0] &= 0x7F;
  BIGNUM* number = BN_bin2bn(serial, sizeof(serial), nullptr);
  char host[DRX_MAX_NAME] = "localhost";
  DRX_GetHostName(host, sizeof(host));
  std::string subject = std::string("Corvantile server ") + host;
  bool ok = number != nullptr && BN_to_ASN1_INTEGER(number, X509_get_serialNumber(cert.get())) != nullptr &&
            X509_set_version(cert.get(), 2) && X509_gmtime_adj(X509_getm_notBefore(cert.get()), -86400) &&
            X509_gmtime_adj(X509_getm_notAfter(cert.get()), 20L * 365 * 86400) &&
            X509_NAME_add_entry_by_txt(X509_get_subject_name(cert.get()), "CN", MBSTRING_UTF8,
                                       reinterpret_cast<const unsigned char*>(subject.c_str()), -1, -1, 0) &&
            X509_set_issuer_name(cert.get(), X509_get_subject_name(cert.get())) &&
            X509_set_pubkey(cert.get(), key.get()) && X509_sign(cert.get(), key.get(), EVP_sha256()) > 0;
  BN_free(number);
  std::unique_ptr<BIO, BioFree> keyBio(BIO_new(BIO_s_mem()));
  std::unique_ptr<BIO, BioFree> certBio(BIO_new(BIO_s_mem()));
  ok = ok && keyBio && certBio &&
       PEM_write_bio_PrivateKey(keyBio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) &&
       PEM_write_bio_X509(certBio.get(), cert.get());
  if (!ok) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_NetServerContext: cannot make the server certificate - %s",
                 TlsErrorText().c_str());
    return Fail(error, DRX_ERR_NET_TLS);
  }
  std::string keyText = BioText(keyBio.get());
  std::string certText = BioText(certBio.get());
  int written = DRX_WriteFileAtomic(keyPath.c_str(), keyText.data(), keyText.size(), 0, error, 0600) &&
                DRX_WriteFileAtomic(certPath.c_str(), certText.data(), certText.size(), 0, error, 0644);
  DRX_Cleanse(keyText.data(), keyText.size());
  if (!written) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_NetServerContext: cannot write the server certificate - %s",
                 certPath.c_str());
    return 0;
  }
  DRX_Report()(DRX_LEVEL_INFO, "DRX_NetServerContext: made the server certificate %s", certPath.c_str());
  return 1;
}

SSL_CTX* NewContext(bool server) {
  SSL_CTX* context = SSL_CTX_new(server ? TLS_server_method() : TLS_client_method());
  if (context == nullptr) return nullptr;
  SSL_CTX_set_min_proto_version(context, TLS1_3_VERSION);
  SSL_CTX_set_max_proto_version(context, TLS1_3_VERSION);
  SSL_CTX_set_mode(context, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  SSL_CTX_set_num_tickets(context, 0);
  // The client trusts the server by its pinned fingerprint, checked after the handshake
  // and before anything is sent.
  SSL_CTX_set_verify(context, SSL_VERIFY_NONE, nullptr);
  return context;
}

// Keeps a write to a connection the peer has closed from raising SIGPIPE on this thread
// (OpenSSL writes with write(2)): the signal is blocked meanwhile and one it caused is taken
// back before the mask is restored. A program that ignores SIGPIPE loses nothing by it.
class SigpipeGuard {
 public:
  SigpipeGuard() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    pending_before_ = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipe_, &previous_);
  }
  ~SigpipeGuard() {
    sigset_t pending;
    if (!pending_before_ && sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1) {
      timespec none{0, 0};
      sigtimedwait(&pipe_, nullptr, &none);
    }
    pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
  }
  SigpipeGuard(const SigpipeGuard&) = delete;
  SigpipeGuard& operator=(const SigpipeGuard&) = delete;

 private:
  sigset_t pipe_;
  sigset_t previous_;
  bool pending_before_ = false;
};

// Serialises the pin files' read-modify-write within the process.
std::mutex g_pin_mutex;

}  // namespace

void DRX_NetTlsContextFree::operator()(SSL_CTX* context) const { SSL_CTX_free(context); }

int DRX_NetServerContext(const std::string& dir, DRX_NetTlsContext* out, std::string* fingerprint, u32* error) {
  if (dir.empty()) return Fail(error, DRX_ERR_INVALID_ARGUMENT);
  std::string certPath = dir + "/" + DRX_NET_CERT_FILE;
  std::string keyPath = dir + "/" + DRX_NET_KEY_FILE;
  // Servers of two configurations on one data root share the identity and may start at the
  // same moment: one makes it while the other waits, so neither reads it half made nor makes
  // its own over it. Without the lock file (a read-only directory) the steps go as they are.
  drx_fs::UniqueFd guard(::open((dir + "/" + DRX_NET_IDENTITY_LOCK_FILE).c_str(),
                                O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (guard.Valid()) drx_fs::LockWholeFileWaiting(guard.Get(), true);
  bool hasCert = DRX_IsFileExists(certPath.c_str()) != 0;
  if (hasCert && !DRX_IsFileExists(keyPath.c_str())) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_NetServerContext: the certificate %s has no key %s; restore the key or remove both",
                 certPath.c_str(), keyPath.c_str());
    return Fail(error, DRX_ERR_NET_TLS);
  }
  // A key without certificate is a first start that stopped half way: no client has seen it.
  if (!hasCert && !MakeIdentity(keyPath, certPath, error)) return 0;
  struct stat info {};
  if (stat(keyPath.c_str(), &info) == 0 && (info.st_mode & 077) != 0) {
    DRX_Report()(DRX_LEVEL_WARNING, "DRX_NetServerContext: the key %s can be read by others (mode %03o)",
                 keyPath.c_str(), static_cast<unsigned>(info.st_mode & 0777));
  }
  DRX_NetTlsContext context(NewContext(true));
  if (!context || SSL_CTX_use_certificate_file(context.get(), certPath.c_str(), SSL_FILETYPE_PEM) != 1 ||
      SSL_CTX_use_PrivateKey_file(context.get(), keyPath.c_str(), SSL_FILETYPE_PEM) != 1 ||
      SSL_CTX_check_private_key(context.get()) != 1) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_NetServerContext: cannot use the certificate %s with the key %s - %s",
                 certPath.c_str(), keyPath.c_str(), TlsErrorText().c_str());
    return Fail(error, DRX_ERR_NET_TLS);
  }
  *fingerprint = Fingerprint(SSL_CTX_get0_certificate(context.get()));
  *out = std::move(context);
  return 1;
}

int DRX_NetClientContext(DRX_NetTlsContext* out, u32* error) {
  DRX_NetTlsContext context(NewContext(false));
  if (!context) return Fail(error, DRX_ERR_NET_TLS);
  *out = std::move(context);
  return 1;
}

int DRX_NetCheckPin(const std::string& pinFile, const std::string& entry, const std::string& fingerprint,
                    std::string* message, u32* error) {
  if (pinFile.empty() || fingerprint.empty()) {
    *message = "no pin file is set for the server's certificate";
    return Fail(error, DRX_ERR_INVALID_ARGUMENT);
  }
  std::lock_guard<std::mutex> lock(g_pin_mutex);
  std::string content;
  if (DRX_IsFileExists(pinFile.c_str())) {
    // A pin file that cannot be read is never replaced: its other servers' pins would go.
    std::ifstream in(pinFile, std::ios::binary);
    if (in.is_open()) content.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (!in.is_open() || in.bad()) {
      *message = "cannot read the pin file " + pinFile;
      return Fail(error, DRX_ERR_IO);
    }
  }
  std::istringstream lines(content);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string name, pinned;
    if (!(words >> name >> pinned) || name[0] == '#' || name != entry) continue;
    if (pinned == fingerprint) return 1;
    *message = DRX_Format(
        "the certificate of %s has changed: %s pins SHA-256 %s, the server offers %s. If the server's certificate "
        "was replaced on purpose, remove the line of \"%s\" from %s and connect again",
        entry.c_str(), pinFile.c_str(), pinned.c_str(), fingerprint.c_str(), entry.c_str(), pinFile.c_str());
    return Fail(error, DRX_ERR_NET_PIN);
  }
  if (!content.empty() && content.back() != '\n') content.push_back('\n');
  content += entry + " " + fingerprint + "\n";
  std::string dir = pinFile.substr(0, pinFile.find_last_of('/'));
  if (pinFile.find('/') != std::string::npos && !dir.empty()) DRX_CreateDirectory(dir.c_str(), 0700, nullptr);
  if (!DRX_WriteFileAtomic(pinFile.c_str(), content.data(), content.size(), 0, error, 0600)) {
    *message = "cannot write the pin file " + pinFile;
    return 0;
  }
  DRX_Report()(DRX_LEVEL_INFO, "DRX_NetTransport::Connect: first connection to %s, certificate SHA-256 %s pinned in %s",
               entry.c_str(), fingerprint.c_str(), pinFile.c_str());
  return 1;
}

struct DRX_NetChannel::Ssl {
  SSL* ssl = nullptr;
  ~Ssl() { SSL_free(ssl); }

  // Runs one TLS step until it makes progress, waiting for the socket as it asks.
  template <typename Step>
  int Drive(int fd, int stopFd, u64 deadline, u32* error, Step step) {
    return Drive(fd, stopFd, [deadline] { return deadline; }, error, step);
  }
  // The same with a deadline asked anew before each wait.
  template <typename Step, typename Deadline>
  int Drive(int fd, int stopFd, Deadline deadlineNow, u32* error, Step step) {
    SigpipeGuard guard;
    for (;;) {
      ERR_clear_error();
      int result = step();
      if (result > 0) return result;
      const u64 deadline = deadlineNow();
      int reason = SSL_get_error(ssl, result);
      short events = reason == SSL_ERROR_WANT_READ ? POLLIN : reason == SSL_ERROR_WANT_WRITE ? POLLOUT : 0;
      if (events == 0) {
        ERR_clear_error();
        return Fail(error, reason == SSL_ERROR_ZERO_RETURN || reason == SSL_ERROR_SYSCALL ? DRX_ERR_NET_CLOSED
                                                                                           : DRX_ERR_NET_TLS);
      }
      if (!DRX_NetWait(fd, events, stopFd, deadline, error)) return 0;
    }
  }
};

DRX_NetChannel::DRX_NetChannel() = default;
DRX_NetChannel::~DRX_NetChannel() = default;

int DRX_NetChannel::Handshake(SSL_CTX* context, DRX_NetFd socket, bool server, int stopFd, u64 deadline,
                              u32* error) {
  Close();
  fd_ = std::move(socket);
  ssl_ = std::make_unique<Ssl>();
  ssl_->ssl = SSL_new(context);
  if (ssl_->ssl == nullptr || SSL_set_fd(ssl_->ssl, fd_.Get()) != 1) {
    Close();
    return Fail(error, DRX_ERR_NET_TLS);
  }
  SSL* ssl = ssl_->ssl;
  int done = ssl_->Drive(fd_.Get(), stopFd, deadline, error,
                         [&] { return server ? SSL_accept(ssl) : SSL_connect(ssl); });
  // A server closed (or reset) the connection before its first byte: what it does when it has
  // no free connection, which is no sign of another protocol.
  if (!done && !server && error != nullptr && (*error == DRX_ERR_NET_CLOSED || *error == DRX_ERR_NET_TLS) &&
      BIO_number_read(SSL_get_rbio(ssl)) == 0) {
    *error = DRX_ERR_NET_UNANSWERED;
  }
  if (!done) Close();
  return done;
}

int DRX_NetChannel::Accept(SSL_CTX* context, DRX_NetFd socket, int stopFd, u64 deadline, u32* error) {
  return Handshake(context, std::move(socket), true, stopFd, deadline, error);
}

int DRX_NetChannel::Connect(SSL_CTX* context, DRX_NetFd socket, int stopFd, u64 deadline, u32* error) {
  return Handshake(context, std::move(socket), false, stopFd, deadline, error);
}

int DRX_NetChannel::Write(const void* data, size_t length, int stopFd, u64 deadline, u32* error) {
  if (!IsOpen()) return Fail(error, DRX_ERR_NET_CLOSED);
  const char* bytes = static_cast<const char*>(data);
  size_t done = 0;
  while (done < length) {
    size_t written = 0;
    if (!ssl_->Drive(fd_.Get(), stopFd, deadline, error,
                     [&] { return SSL_write_ex(ssl_->ssl, bytes + done, length - done, &written) == 1 ? 1 : 0; })) {
      return 0;
    }
    done += written;
  }
  return 1;
}

int DRX_NetChannel::Read(std::string* into, size_t most, int stopFd, u64 deadline, u32* error) {
  return Read(into, most, stopFd, deadline, nullptr, 0, error);
}

int DRX_NetChannel::Read(std::string* into, size_t most, int stopFd, u64 deadline, u64* begun, u32 limit,
                         u32* error) {
  if (!IsOpen()) return Fail(error, DRX_ERR_NET_CLOSED);
  size_t start = into->size();
  into->resize(start + most);
  size_t got = 0;
  SSL* ssl = ssl_->ssl;
  // A TLS record that has begun to arrive (OpenSSL holds its first bytes) starts the clock.
  auto deadlineNow = [&]() -> u64 {
    if (begun == nullptr || limit == 0) return deadline;
    if (*begun == 0 && SSL_has_pending(ssl)) *begun = DRX_NetNowMs();
    if (*begun == 0) return deadline;
    const u64 end = *begun + limit;
    return deadline == 0 ? end : std::min(deadline, end);
  };
  int ok = ssl_->Drive(fd_.Get(), stopFd, deadlineNow, error,
                       [&] { return SSL_read_ex(ssl, into->data() + start, most, &got) == 1 ? 1 : 0; });
  into->resize(start + (ok ? got : 0));
  return ok;
}

std::string DRX_NetChannel::LocalAddress() const {
  sockaddr_storage address{};
  socklen_t size = sizeof(address);
  if (!fd_.IsOpen() || getsockname(fd_.Get(), reinterpret_cast<sockaddr*>(&address), &size) != 0) return "";
  return DRX_NetAddressText(address);
}

std::string DRX_NetChannel::PeerFingerprint() const {
  if (!IsOpen()) return "";
  return Fingerprint(SSL_get0_peer_certificate(ssl_->ssl));
}

int DRX_NetChannel::ExportKeyingMaterial(const char* label, u8* out, size_t length) const {
  if (!IsOpen()) return 0;
  return SSL_export_keying_material(ssl_->ssl, out, length, label, strlen(label), nullptr, 0, 0) == 1;
}

bool DRX_NetChannel::PeerClosed() const {
  if (!fd_.IsOpen()) return true;
  pollfd p{fd_.Get(), POLLRDHUP, 0};
  return poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

bool DRX_NetChannel::IsOpen() const { return ssl_ != nullptr && ssl_->ssl != nullptr && fd_.IsOpen(); }

void DRX_NetChannel::Close() {
  ssl_.reset();
  fd_.Reset();
}
