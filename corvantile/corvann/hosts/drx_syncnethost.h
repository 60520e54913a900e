// DRX_SyncNetHost: one server of the network manager's host list - the connection settings
// the user entered, the client interface while connected, and the counters of the server's
// last status. Every field is guarded by the manager's host lock (DRX_SyncNetManager); the
// few a view reads without it (Status and the counters) are atomics, read whole.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "libbase/drx_configobj.h"
#include "libbase/drx_object.h"
#include "libbase/drx_types.h"

class DRX_CorvantileInterface;

// Host status values.
inline constexpr u32 DRX_NETHOST_CONNECTED = 1;
inline constexpr u32 DRX_NETHOST_DISCONNECTED = 10;

class DRX_SyncNetHost : public DRX_Object {
 public:
  // Disconnected, AutoConnect 1, HostId all bits set, empty texts, port 0.
  DRX_SyncNetHost();
  // Disconnects.
  ~DRX_SyncNetHost() override;
  DRX_SyncNetHost(const DRX_SyncNetHost&) = delete;
  DRX_SyncNetHost& operator=(const DRX_SyncNetHost&) = delete;

  // The reply time-out of the requests the poller makes (Connect's login and server info,
  // UpdateStatus), set on the interface before each of them, so that one hung server holds a
  // pass for at most this long. 0: the interface's default (DRX_CORVANTILE_REPLY_TIMEOUT).
  void SetPollReplyTimeout(u32 ms) { poll_reply_timeout_ = ms; }
  u32 GetPollReplyTimeout() const { return poll_reply_timeout_; }
  // The interface for a GUI action: its reply time-out back to the actions' own
  // (DRX_CORVANTILE_REPLY_TIMEOUT); null while disconnected. The poller sets its own again
  // before its next request. The host counts as taken by the action from then until
  // ReleaseAction: a pass made while the action holds the lock leaves its interface alone, and
  // a disconnect keeps that interface (closed) for the action instead of deleting it.
  DRX_CorvantileInterface* GetActionInterface();
  // A pass may read it beside the action's thread: only the action's thread changes it, and
  // only while no pass runs (GetActionInterface of a host already taken writes nothing).
  int IsTaken() const { return taken_ ? 1 : 0; }
  // The action has ended: the host is no longer taken and the interfaces it kept go.
  void ReleaseAction();

  // Probes (UDP, 500 ms), connects (TCP 200 ms; the TLS handshake and the opening exchange
  // within the poll reply time-out), logs in and reads the server info. 1 when connected. A
  // refused login ("Cannot login to Corvantile Server @ %s as %s") or server info clears
  // AutoConnect, so the poller does not try again.
  int Connect();
  // Why the last Connect failed: the probe's or the transport's error code (DRX_ERR_NONE when
  // the connection stood and the login or server info was refused: IsLoginRefused) and the
  // transport's text. Read and written under the host lock.
  u32 GetConnectError() const { return connect_error_; }
  bool IsLoginRefused() const { return login_refused_; }
  const std::string& GetConnectErrorText() const { return connect_error_text_; }
  // One poll: while disconnected, Connect on every sixth poll (PollCount 0, 6, 12 ...) when
  // AutoConnect is set; while connected, GetStatusEx and its five values (ChangeCount moves on
  // when one differs). 1 when a status was read.
  int UpdateStatus();
  // Drops the connection; countChange moves ChangeCount on. 1. The interface of a taken host
  // is closed and kept until ReleaseAction (the window drops a taken host whose connection it
  // finds down this way, on the action's thread, so that the passes connect it again).
  int Disconnect(int countChange);
  // The UDP probe: 1 when a server of product type 112 or 138 answers within timeoutMs;
  // *error (may be null) says why not.
  static int IsServerRunning(const char* host, u16 port, u32 timeoutMs, u32* productType, u32* error = nullptr);
  // Field "Name" of the command's entry in the last command status record. 0 without one.
  int GetCommandName(u32 commandId, std::string* name) const;

  // The host record of the host list: HostId, HostName, UserName, Password (sealed with the
  // machine key, krl_secret.h), PortNumber.
  int Serialize(DRX_ConfigObj* record) const;
  // Reads what is present (missing fields keep their values). A sealed password that does not
  // open here is held unopened: the password reads empty and the sealed text is written back
  // unchanged until SetPassword. 0 (reported) for a name of 260 bytes or more.
  int Deserialize(DRX_ConfigObj* record);

  u32 GetHostId() const { return host_id_; }
  void SetHostId(u32 id) { host_id_ = id; }
  // The texts are UTF-8 of at most 259 bytes; the setters refuse a longer one (reported
  // without the text, value unchanged, 0).
  const std::string& GetHostName() const { return host_name_; }
  int SetHostName(const char* name);
  const std::string& GetUserName() const { return user_name_; }
  int SetUserName(const char* name);
  const std::string& GetPassword() const { return password_; }
  int SetPassword(const char* password);
  // 1 while the stored password is a sealed text this machine cannot open (ask for it again).
  int IsPasswordUnopened() const { return sealed_password_.empty() ? 0 : 1; }
  u16 GetPortNumber() const { return port_; }
  void SetPortNumber(u16 port) { port_ = port; }

  u32 GetStatus() const { return status_.load(); }
  int IsConnected() const { return status_.load() != DRX_NETHOST_DISCONNECTED && interface_ != nullptr ? 1 : 0; }
  u32 GetChangeCount() const { return change_count_.load(); }
  u32 GetCommandsStatusId() const { return commands_status_id_.load(); }
  int GetAutoConnect() const { return auto_connect_; }
  void SetAutoConnect(int value) { auto_connect_ = value != 0 ? 1 : 0; }
  u32 GetPollCount() const { return poll_count_; }
  void SetPollCount(u32 count) { poll_count_ = count; }
  u32 GetCommandCount() const { return command_count_.load(); }
  u32 GetRunningTasks() const { return running_tasks_.load(); }
  u32 GetErrorTasks() const { return error_tasks_.load(); }
  u32 GetErrorMessages() const { return error_messages_.load(); }
  u32 GetClientUserId() const { return client_user_id_; }
  u32 GetPermissions() const { return permissions_; }
  u32 GetServerProductType() const { return server_product_type_; }
  const std::string& GetProductName() const { return product_name_; }
  const std::string& GetServerVersion() const { return server_version_; }
  DRX_CorvantileInterface* GetInterface() const { return interface_.get(); }
  // The last "CommandsStatus" record; null while disconnected.
  DRX_ConfigObj* GetCommandStatus() const { return command_status_.get(); }

 private:
  // The poller's reply time-out onto the interface.
  void UsePollReplyTimeout();

  // All guarded by the manager's host lock; the atomics may also be read without it.
  u32 host_id_ = 0xFFFFFFFFu;
  std::string host_name_;
  std::string user_name_;
  std::string password_;
  u16 port_ = 0;
  std::atomic<u32> status_{DRX_NETHOST_DISCONNECTED};
  std::atomic<u32> change_count_{0};
  std::atomic<u32> commands_status_id_{0};
  int auto_connect_ = 1;
  u32 poll_count_ = 0;
  std::atomic<u32> command_count_{0};
  std::atomic<u32> running_tasks_{0};
  std::atomic<u32> error_tasks_{0};
  std::atomic<u32> error_messages_{0};
  u32 client_user_id_ = 0;
  u32 permissions_ = 0;
  u32 server_product_type_ = 0;
  std::string product_name_;
  std::string server_version_;
  std::string sealed_password_;  // the sealed text read and not opened ("" when none)
  u32 poll_reply_timeout_ = 0;
  u32 connect_error_ = 0;            // guarded by the host lock
  bool login_refused_ = false;       // guarded by the host lock
  std::string connect_error_text_;   // guarded by the host lock
  std::unique_ptr<DRX_CorvantileInterface> interface_;
  std::unique_ptr<DRX_ConfigObj> command_status_;
  bool taken_ = false;  // guarded by the host lock: a GUI action took the interface
  // Guarded by the host lock: interfaces dropped while taken, closed, kept for the action.
  std::vector<std::unique_ptr<DRX_CorvantileInterface>> retired_;
};
