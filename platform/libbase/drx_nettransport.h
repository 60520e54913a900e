// DRX_NetTransport: one connection of the command protocol, as client or as a server's
// agent. It carries DRX_NetMessage frames over the secure channel and pairs each reply with
// its request by sequence number, so a late reply is never taken for a newer call.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "libbase/drx_netframe.h"
#include "libbase/drx_netmessage.h"
#include "libbase/drx_nettls.h"
#include "libbase/drx_object.h"

class DRX_ProgressObj;

// The label of the keying material that the login step binds itself to the channel with.
inline constexpr const char* DRX_NET_LOGIN_LABEL = "corvantile login";
inline constexpr size_t DRX_NET_LOGIN_KEY_SIZE = 32;
// What a send with time-out 0 waits at most.
inline constexpr u32 DRX_NET_DEFAULT_SEND_TIMEOUT = 60000;

// What a connection is told and tells when it opens.
struct DRX_NetHelloTimes {
  u32 loginMode = 0;
  u64 serverStart = 0;
  u64 serverConnect = 0;
};

// What a server grants each request of a connection before the request's body is read
// (DRX_NetTransport::SetRequestGate): a limit chosen by the request's name, and room in the
// memory that the requests in flight may hold together.
class DRX_NetRequestGate {
 public:
  virtual ~DRX_NetRequestGate() = default;
  // The largest body a request of that name may have on this connection (an empty name for a
  // body too short to hold one). A larger request closes the connection, unless the
  // connection may not call it: a refusal needs no body, so then it is read past unseen.
  struct Limit {
    u32 bytes = 0;
    bool callable = true;
  };
  virtual Limit BodyLimit(const std::string& name) = 0;
  enum class Room { kTaken, kRefused, kClosing };
  // Takes `bytes` for the request about to be read, waiting for room when the memory is held
  // by others: kRefused when it cannot have it (the request is then skipped unread and
  // answered as refused), kClosing when the connection ends meanwhile.
  virtual Room Take(u64 bytes) = 0;
  // The request is decoded and holds `bytes` (never more than it took).
  virtual void Settle(u64 bytes) = 0;
  // The request has been answered: what it took is free again. Nothing when it holds none.
  virtual void Release() = 0;
};

class DRX_NetTransport : public DRX_Object {
 public:
  DRX_NetTransport();
  ~DRX_NetTransport() override;

  // ---- settings (before Connect) ----
  // The client's pin file of server certificates ("host:port fingerprint" lines). Connect
  // refuses to run without one.
  void SetPinFile(const std::string& path) { pin_file_ = path; }
  const std::string& GetPinFile() const { return pin_file_; }
  // The largest frame body accepted; a larger one closes the connection.
  void SetMaxBodySize(u32 bytes) { max_body_ = bytes; }
  // What SendMessageA with time-out 0 waits at most.
  void SetSendTimeout(u32 milliseconds) { send_timeout_ = milliseconds; }
  // How long a frame may take from its first byte (a TLS record begun counts) to its last
  // (ms; 0: no limit). A frame that does not arrive whole in time closes the connection.
  void SetFrameTimeout(u32 milliseconds) { frame_timeout_ = milliseconds; }

  // How long the TLS handshake and the opening exchange of a client's Connect may take once
  // the TCP connection stands (ms; 0: they share the connect's time-out with it).
  void SetHandshakeTimeout(u32 milliseconds) { handshake_timeout_ = milliseconds; }

  // ---- client ----
  // Opens the connection: TCP (IPv4 or IPv6) within `timeout` ms, keepalive on, then the TLS
  // handshake, the server's certificate checked against the pin file (first use pins it; a
  // changed one fails with DRX_ERR_NET_PIN and GetLastErrorText() saying what to do), and the
  // opening exchange that sets the login mode, the four times and the nonces. With a handshake
  // time-out `timeout` bounds the TCP connect alone, so that a slow link costs it only what it
  // bounds.
  int Connect(const char* host, u16 port, u32 timeout, u32* error);
  // Sends a request and waits for its own reply; replies of earlier calls are dropped.
  int Call(DRX_NetMessage* request, DRX_NetMessage* reply, u32 timeout, u32* error);
  // File transfer with the server (drx_netfile.h): the file travels in pieces, each its own
  // request and reply, and the receiver writes it under a temporary name in the
  // destination's directory, renamed over the real name only after its size and SHA-256
  // match the sender's. A failure leaves the destination's real name as it was. The server
  // serves only logged-in connections with the server-configuration permission, and only
  // paths inside its transfer directories. `flags` is 1 (a plain copy); progress may be null
  // (status 11 while running, 1 or 0 at the end; a watcher that sets 17 cancels). An upload
  // the server refused with a reason (its upload check) leaves the reason in
  // GetLastErrorText().
  int DownloadFile(const char* serverPath, const char* localPath, u32 flags, u32* error, DRX_ProgressObj* progress);
  int UploadFile(const char* localPath, const char* serverPath, u32 flags, u32* error, DRX_ProgressObj* progress);

  // ---- either side ----
  // The client sends a request (a new sequence number); the server sends the reply to the
  // last request it received. Time-out 0: the send time-out. A send that does not finish
  // closes the connection.
  int SendMessageA(u32 timeout, DRX_NetMessage* message, u32* error);
  // The client waits for the reply to its last request, discarding any other; the server
  // waits for the next request. 0 on time-out (DRX_ERR_TIMEOUT; the connection stays), on a
  // closed connection, or on a frame that breaks a limit or does not decode (that closes the
  // connection: DRX_ERR_NET_FRAME).
  int WaitForMessage(u32 timeout, DRX_NetMessage* message, u32* error);

  // Writes bytes on the secure channel as they are, outside the framing (DRX_NetAppendFrame
  // makes frames of any kind and number): for a peer that breaks the protocol on purpose, in
  // the tests of what the other end makes of a frame of the wrong kind or one cut short. The
  // system itself never calls it. A write that does not finish closes the connection.
  int SendRawBytes(const std::string& bytes, u32 timeout, u32* error);

  bool IsConnected() const { return channel_.IsOpen(); }
  // The peer has closed its end (a request it sent before may still be unread).
  bool PeerClosed() const { return channel_.PeerClosed(); }
  void Close();
  // Keying material of this connection for the login step (the same at both ends).
  int ExportLoginKey(u8 key[DRX_NET_LOGIN_KEY_SIZE]) const;
  const u8* GetServerNonce() const { return server_nonce_; }
  const u8* GetClientNonce() const { return client_nonce_; }
  const std::string& GetLastErrorText() const { return last_error_text_; }
  // The host as given to Connect; on a server, the peer's address.
  const char* GetHostName() const { return host_.c_str(); }
  // This end's own address, "host:port" (a server's: the address the peer reached).
  std::string GetLocalAddress() const { return channel_.LocalAddress(); }

  // ---- server side (the command server opens its connections with it) ----
  int AcceptConnection(SSL_CTX* context, DRX_NetFd socket, const DRX_NetHelloTimes& times, int stopFd, u64 deadline,
                       u32* error);
  void SetHostName(const std::string& host) { host_ = host; }
  // Asked for each request once its name has arrived, before the rest of it is read; null:
  // every request may take the transport's body limit and its decoding. The gate outlives
  // the transport's waits.
  void SetRequestGate(DRX_NetRequestGate* gate) { gate_ = gate; }
  // How the last request received was read: whole, or read past unseen (the message then
  // holds its name and an empty record) because the connection may not call it or because
  // it was refused room (DRX_NetRequestGate).
  enum class Skipped { kNone, kNotCallable, kNoRoom };
  Skipped RequestSkipped() const { return skipped_; }
  // The body of the last message sent, in bytes.
  size_t LastSentBytes() const { return last_sent_; }
  // Who may take the report of closing the connection for what the peer sent (a frame that
  // breaks a limit, a malformed header or message, a frame that does not arrive whole in
  // time): `reason` is what follows "closing the connection with <host>: "; true when it took
  // it. Otherwise (and without one, the default) the report function gets "DRX_NetTransport:
  // closing the connection with <host>: <reason>". A server counts those of peers that have
  // not logged in (DRX_VirtualCmdServer). Set before the connection's first wait; called on
  // the thread that waits.
  using ClosingReport = std::function<bool(u32 level, const std::string& reason)>;
  void SetClosingReport(ClosingReport report) { closing_report_ = std::move(report); }

  // ---- header values ----
  u32 GetServerLoginMode() const { return server_login_mode_; }
  void SetServerLoginMode(u32 mode) { server_login_mode_ = mode; }
  u64 GetServerStartTime() const { return server_start_time_; }
  void SetServerStartTime(u64 time) { server_start_time_ = time; }
  u64 GetServerConnectTime() const { return server_connect_time_; }
  void SetServerConnectTime(u64 time) { server_connect_time_ = time; }
  u64 GetClientStartTime() const { return client_start_time_; }
  void SetClientStartTime(u64 time) { client_start_time_ = time; }
  u64 GetClientConnectTime() const { return client_connect_time_; }
  void SetClientConnectTime(u64 time) { client_connect_time_ = time; }
  u32 GetMsgControlFlags() const { return msg_control_flags_; }
  void SetMsgControlFlags(u32 flags) { msg_control_flags_ = flags; }
  u32 GetBlockRetryCount() const { return block_retry_count_; }
  void SetBlockRetryCount(u32 count) { block_retry_count_ = count; }

 private:
  // Sends our hello, reads the peer's; fills the times and nonces.
  int ExchangeHello(const DRX_NetHello& mine, u64 deadline, u32* error);
  int Send(DRX_NetFrameKind kind, u32 sequence, const std::string& body, u64 deadline, u32* error);
  // Reads one whole frame; a partial one stays buffered across time-outs. With a gate, a
  // request's body waits for its room; one read past unseen sets *skipped.
  int Receive(DRX_NetFrameHeader* header, std::string* body, u64 deadline, u32* error, Skipped* skipped = nullptr);
  // Reads until the inbox holds `bytes` (a frame's clock runs meanwhile).
  int Fill(size_t bytes, u64 deadline, u32* error);
  // Server side: the gate's limit and room for the request whose header is in inbox_.
  int GateRequest(const DRX_NetFrameHeader& header, u64 deadline, u32* error, Skipped* skipped);
  // Reads past a refused request's body without keeping it.
  int Skip(size_t bytes, u64 deadline, u32* error);
  int SendMessageBy(u64 deadline, DRX_NetMessage* message, u32* error);
  int WaitForMessageBy(u64 deadline, DRX_NetMessage* message, u32* error);
  // Closes the connection and passes `code` on.
  int Drop(u32 code, u32* error);
  // Reports the frame header in inbox_ that was refused: one over the body limit at level 5
  // with the limit, its size and the request it answers; any other as malformed.
  void ReportRefusedHeader(const std::string& name = std::string(), u32 limit = 0) const;
  // Reports why the connection is closed for what the peer sent (see SetClosingReport).
  void ReportClosing(u32 level, const std::string& reason) const;
  // One step of a file transfer: an "ERR" reply fails with the server's Error code.
  int FileCall(DRX_NetMessage* request, DRX_NetMessage* reply, u32* error);
  // Tells the server to drop the open transfer (when still connected) and fails with `code`.
  int FileAbort(u32 code, u32* error);

  bool server_ = false;
  DRX_NetChannel channel_;
  int stop_fd_ = -1;
  std::string inbox_;         // received bytes that do not yet make a whole frame
  u64 frame_begun_ = 0;       // DRX_NetNowMs() when the first byte of the frame in inbox_ came; 0: none
  u32 frame_timeout_ = 0;
  u32 sequence_ = 0;          // client: of the last request sent; server: of the last request received
  bool awaiting_ = false;     // client: the last request has no reply yet
  std::string awaiting_name_; // the name of the last request (client: sent; server: received)
  std::string pin_file_;
  u32 max_body_ = DRX_NET_DEFAULT_MAX_BODY;
  u32 send_timeout_ = DRX_NET_DEFAULT_SEND_TIMEOUT;
  u32 handshake_timeout_ = 0;
  std::string host_;
  std::string last_error_text_;
  ClosingReport closing_report_;
  u8 server_nonce_[DRX_NET_NONCE_SIZE] = {};
  u8 client_nonce_[DRX_NET_NONCE_SIZE] = {};
  u32 server_login_mode_ = 0;
  u64 server_start_time_ = 0;
  u64 server_connect_time_ = 0;
  u64 client_start_time_ = 0;
  u64 client_connect_time_ = 0;
  u32 msg_control_flags_ = 0;
  u32 block_retry_count_ = 0;
  DRX_NetRequestGate* gate_ = nullptr;  // server side; set before the connection's thread starts
  Skipped skipped_ = Skipped::kNone;  // server: of the last request received
  size_t last_sent_ = 0;
  bool gated_ = false;     // server: the frame at the head of inbox_ has taken its room
  std::string gate_name_;  // server: the name of that frame's request
};
