// The secure channel of the command protocol: TLS 1.3 over one socket, with deadlines and
// a stop signal; the server's self-made certificate and the client's pin file (trust on
// first use). What travels inside is drx_netframe.h's; who talks is drx_nettransport.h's.
#pragma once

#include <openssl/types.h>

#include <memory>
#include <string>

#include "libbase/drx_netsocket.h"
#include "libbase/drx_types.h"

// The server's certificate and key inside the directory it is given.
inline constexpr const char* DRX_NET_CERT_FILE = "server-cert.pem";
inline constexpr const char* DRX_NET_KEY_FILE = "server-key.pem";
// Held (a write lock) while a server checks, makes and reads them: two servers of one data
// root that start at once share one identity.
inline constexpr const char* DRX_NET_IDENTITY_LOCK_FILE = "server-identity.lock";

struct DRX_NetTlsContextFree {
  void operator()(SSL_CTX* context) const;
};
using DRX_NetTlsContext = std::unique_ptr<SSL_CTX, DRX_NetTlsContextFree>;

// The server's context: loads "<dir>/server-cert.pem" and "<dir>/server-key.pem", or makes
// a self-signed ECDSA P-256 pair there at the first start (key file 0600). A certificate
// without its key, or a pair that does not belong together, is refused (DRX_ERR_NET_TLS)
// and left as it is. The steps run under the write lock of "<dir>/server-identity.lock", so
// that two servers of one directory starting at once share one pair. *fingerprint receives
// the certificate's SHA-256 (lowercase hex).
int DRX_NetServerContext(const std::string& dir, DRX_NetTlsContext* out, std::string* fingerprint, u32* error);
// The client's context: TLS 1.3, the server is trusted by its pinned fingerprint.
int DRX_NetClientContext(DRX_NetTlsContext* out, u32* error);

// Checks `fingerprint` against the line of `entry` ("host:port") in the pin file. An entry
// not yet there is added (the file written atomically, 0600) and reported once at level 3.
// A different fingerprint gives 0 with DRX_ERR_NET_PIN and *message naming the file, the
// entry and how to remove it.
int DRX_NetCheckPin(const std::string& pinFile, const std::string& entry, const std::string& fingerprint,
                    std::string* message, u32* error);

// One TLS connection. Every operation ends by its deadline (0: none) or when the stop
// descriptor (-1: none) is readable. Used by one thread at a time.
class DRX_NetChannel {
 public:
  DRX_NetChannel();
  ~DRX_NetChannel();
  DRX_NetChannel(const DRX_NetChannel&) = delete;
  DRX_NetChannel& operator=(const DRX_NetChannel&) = delete;

  // Runs the handshake on a connected socket as server or client; the channel owns the
  // socket from then on, also when the handshake fails. A client whose server closes the
  // connection before sending a byte fails with DRX_ERR_NET_UNANSWERED.
  int Accept(SSL_CTX* context, DRX_NetFd socket, int stopFd, u64 deadline, u32* error);
  int Connect(SSL_CTX* context, DRX_NetFd socket, int stopFd, u64 deadline, u32* error);

  // Writes all bytes.
  int Write(const void* data, size_t length, int stopFd, u64 deadline, u32* error);
  // Appends at least one and at most `most` bytes to *into.
  int Read(std::string* into, size_t most, int stopFd, u64 deadline, u32* error);
  // The same, for a reader that allows a frame `limit` ms from its first byte: *begun is
  // when that byte came (DRX_NetNowMs; 0: nothing of the frame yet) and is set here when a
  // TLS record begins to arrive; the wait ends by *begun + limit too (DRX_ERR_TIMEOUT).
  int Read(std::string* into, size_t most, int stopFd, u64 deadline, u64* begun, u32 limit, u32* error);

  // The peer certificate's SHA-256 (lowercase hex); empty when there is none.
  std::string PeerFingerprint() const;
  // 32 bytes of keying material bound to this connection under `label`.
  int ExportKeyingMaterial(const char* label, u8* out, size_t length) const;
  // This end's own address as "host:port"; empty when the channel has no socket.
  std::string LocalAddress() const;

  bool IsOpen() const;
  // The peer has closed its end (or the connection broke); what it sent may still be unread.
  bool PeerClosed() const;
  void Close();

 private:
  int Handshake(SSL_CTX* context, DRX_NetFd socket, bool server, int stopFd, u64 deadline, u32* error);

  struct Ssl;
  std::unique_ptr<Ssl> ssl_;
  DRX_NetFd fd_;
};
