// The desktop programs' single-instance guard, for drx_singleinstance.h.
#include "libclient/drx_singleinstance.h"

#include <QByteArray>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <cinttypes>
#include <cstdio>
#include <utility>

#include "libbase/drx_errors.h"
#include "libbase/drx_fileinfo.h"
#include "libbase/drx_path.h"
#include "libbase/drx_peercred.h"
#include "libbase/drx_report.h"
#include "libbase/drx_system.h"
#include "libbase/drx_tickcount.h"

namespace drx_singleinstance {

// The one request and its answer, each a line.
constexpr const char kShowRequest[] = "show";
// The newline belongs to the answer because the second start compares it with an untrimmed
// readLine. The request constant has none, since ReadRequest trims the line before comparing.
constexpr const char kAnswer[] = "ok\n";
// A request longer than this is no request: the peer is dropped.
constexpr qint64 kMaxRequest = 64;
// A peer that says nothing is dropped after this long.
constexpr int kPeerDeadlineMs = 5000;
// A second start may find the lock taken by a first that does not listen yet.
constexpr u32 kConnectWindowMs = 3000;
// Serves both as the longest wait for one connection attempt and as the pause after a failed one,
// so a failed round takes roughly 100 to 200 ms and the 3000 ms window holds about 15 to 30
// rounds.
constexpr u32 kConnectRetryMs = 100;

// 1 when `path` is a directory (not a link) of the effective user with mode 0700.
int IsPrivateDir(const std::string& path, std::string* problem) {
  tagDRX_FILE_INFO info;
  u32 error = 0;
  if (!DRX_GetFileInfo(path.c_str(), DRX_FILEINFO_BASIC, &info, &error)) {
    *problem = path + ": " + DRX_GetErrorText(error);
    return 0;
  }
  // The first test that fails names the problem. The mask 07777 keeps the set-id and sticky bits
  // in the comparison, so 01700 is refused just as 0755 is.
  if (info.isLink) {
    *problem = path + ": a symbolic link";
  } else if (!info.isDirectory) {
    *problem = path + ": not a directory";
  } else if (info.uid != DRX_GetProcessUserId()) {
    *problem = DRX_Format("%s: owned by uid %" PRIu32, path.c_str(), info.uid);
  } else if ((info.mode & 07777) != 0700) {
    *problem = DRX_Format("%s: mode %04" PRIo32 ", not 0700", path.c_str(), info.mode & 07777);
  } else {
    return 1;
  }
  return 0;
}

// 1 when the process at the other end of the local socket runs as the effective user.
int IsOwnPeer(QLocalSocket* socket, u32* uid) {
  *uid = 0xFFFFFFFFu;
  // Both the kernel query and the comparison must succeed. The all-ones preset gives the callers'
  // reports a defined uid to print should the query leave it unset.
  return DRX_GetLocalSocketPeerUid(static_cast<int>(socket->socketDescriptor()), uid) &&
                 *uid == DRX_GetProcessUserId()
             ? 1
             : 0;
}

}  // namespace drx_singleinstance

int DRX_GetSingleInstanceDir(const char* tmpBase, std::string* dir, std::string* problem) {
  std::string why;
  std::string reasons;
  const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
  // An unset variable reads as an empty array and, like a relative path, goes straight to the
  // fallback without leaving a reason.
  if (runtime.startsWith('/')) {
    if (drx_singleinstance::IsPrivateDir(runtime.toStdString(), &why)) {
      *dir = runtime.toStdString();
      return 1;
    }
    // Kept so that, if the fallback fails too, the caller sees both reasons joined by "; ".
    reasons = why + "; ";
  }
  // For uid 1000 and no tmpBase this is "/tmp/corvantile-1000"; the uid keeps the users of a
  // shared directory apart.
  const std::string fallback = std::string(tmpBase != nullptr ? tmpBase : "/tmp") + "/corvantile-" +
                               std::to_string(DRX_GetProcessUserId());
  // Made when missing; whatever is there is judged by the check, which never follows a link.
  u32 error = 0;
  DRX_CreateDirectory(fallback.c_str(), 0700, &error);
  if (drx_singleinstance::IsPrivateDir(fallback, &why)) {
    *dir = fallback;
    return 1;
  }
  if (problem != nullptr) *problem = reasons + why;
  return 0;
}

DRX_SingleInstance::DRX_SingleInstance(QObject* parent) : QObject(parent) {}

DRX_SingleInstance::~DRX_SingleInstance() { Stop(); }

int DRX_SingleInstance::IsListening() const { return server_ != nullptr && server_->isListening() ? 1 : 0; }

// The socket goes before the lock. With the lock free first, a new start could already have put
// its own socket at this path, and closing here would remove that file. Calling this with nothing
// held does nothing.
void DRX_SingleInstance::Stop() {
  if (server_ != nullptr) {
    server_->close();  // also removes the socket's file
    delete server_;
    server_ = nullptr;
  }
  if (lock_ != nullptr) {
    lock_->unlock();
    lock_.reset();
  }
}

DRX_SingleInstance::Result DRX_SingleInstance::Start(const char* program, const char* tmpBase, u32 answerTimeoutMs,
                                                     int* answered) {
  if (answered != nullptr) *answered = 0;
  // Makes Start repeatable: a lock still held by this object would otherwise make the new attempt
  // for the same program look like another running copy.
  Stop();
  std::string dir, problem;
  if (!DRX_GetSingleInstanceDir(tmpBase, &dir, &problem)) {
    DRX_Report()(DRX_LEVEL_WARNING, "DRX_SingleInstance::Start: No private directory, starting without the "
                 "single-instance check - %s", problem.c_str());
    return kUnguarded;
  }
  const std::string name = program != nullptr && program[0] != '\0' ? program : "corvantile";
  // Set before the lock is tried, because AskFirst connects to this path when the lock is taken.
  socket_path_ = dir + "/" + name + ".socket";
  auto lock = std::make_unique<QLockFile>(QString::fromStdString(dir + "/" + name + ".lock"));
  // Never stale by age: only a lock whose process is gone may be taken over.
  lock->setStaleLockTime(0);
  // Does not wait. LockFailedError means another holder, which is then asked; other errors, such
  // as a missing permission, say nothing about a running copy, so the program goes on unguarded.
  if (!lock->tryLock(0)) {
    if (lock->error() == QLockFile::LockFailedError) return AskFirst(answerTimeoutMs, answered);
    DRX_Report()(DRX_LEVEL_WARNING, "DRX_SingleInstance::Start: Cannot take the lock in %s, starting without the "
                 "single-instance check", dir.c_str());
    return kUnguarded;
  }
  lock_ = std::move(lock);
  server_ = new QLocalServer(this);
  server_->setSocketOptions(QLocalServer::UserAccessOption);
  const QString path = QString::fromStdString(socket_path_);
  // Allowed only with the lock held: a running first start would hold it, so a file found here has
  // no listener to lose. Without the removal, listen would fail on the existing name.
  QLocalServer::removeServer(path);  // left by a start that ended without closing it
  if (!server_->listen(path)) {
    DRX_Report()(DRX_LEVEL_WARNING, "DRX_SingleInstance::Start: Cannot listen on %s, starting without the "
                 "single-instance check (%s)", socket_path_.c_str(), server_->errorString().toUtf8().constData());
    // Also releases the lock, so that later starts do not spend their connection window on a copy
    // that never listens.
    Stop();
    return kUnguarded;
  }
  // Requests are served from the event loop, so a second start gets its answer only once this
  // program's loop runs.
  connect(server_, &QLocalServer::newConnection, this, &DRX_SingleInstance::AcceptConnections);
  return kFirst;
}

// Runs with blocking waits, since a second start has no event loop yet. The lock is already known
// to be held by another, so what remains is to reach its socket, check who serves it, and ask.
DRX_SingleInstance::Result DRX_SingleInstance::AskFirst(u32 answerTimeoutMs, int* answered) {
  QLocalSocket socket;
  const u64 until = DRX_GetTickCount64() + drx_singleinstance::kConnectWindowMs;
  for (;;) {
    socket.connectToServer(QString::fromStdString(socket_path_));
    if (socket.waitForConnected(static_cast<int>(drx_singleinstance::kConnectRetryMs))) break;
    socket.abort();
    // Checked after a failed attempt, so at least one connection is tried.
    if (DRX_GetTickCount64() >= until) {
      DRX_Report()(DRX_LEVEL_WARNING, "DRX_SingleInstance::Start: The running copy does not listen on %s, starting "
                   "without the single-instance check", socket_path_.c_str());
      return kUnguarded;
    }
    DRX_Sleep(drx_singleinstance::kConnectRetryMs);
  }
  u32 uid = 0;
  // Checked before a byte is written, so a foreign listener receives no request and cannot make
  // this start end.
  if (!drx_singleinstance::IsOwnPeer(&socket, &uid)) {
    DRX_Report()(DRX_LEVEL_WARNING, "DRX_SingleInstance::Start: %s is not served by this user's program (uid %" PRIu32
                 "), starting without the single-instance check", socket_path_.c_str(), uid);
    return kUnguarded;
  }
  socket.write(drx_singleinstance::kShowRequest);
  socket.write("\n");
  socket.waitForBytesWritten(static_cast<int>(answerTimeoutMs));
  const u64 answerBy = DRX_GetTickCount64() + answerTimeoutMs;
  // The answer may arrive in pieces. The loop ends at a full line, at 64 bytes without one, at the
  // deadline, or when the wait fails, for instance on a disconnect.
  while (!socket.canReadLine() && socket.bytesAvailable() < drx_singleinstance::kMaxRequest) {
    const u64 now = DRX_GetTickCount64();
    // Waits only for the time left: 2500 ms into a 10000 ms limit, 7500 remain. Testing the
    // deadline first keeps the unsigned subtraction from wrapping.
    if (now >= answerBy || !socket.waitForReadyRead(static_cast<int>(answerBy - now))) break;
  }
  const int ok = socket.canReadLine() && socket.readLine(drx_singleinstance::kMaxRequest) == drx_singleinstance::kAnswer;
  if (answered != nullptr) *answered = ok;
  if (!ok) {
    DRX_Report()(DRX_LEVEL_WARNING, "DRX_SingleInstance::Start: The running copy did not answer the request to show "
                 "its window");
  }
  // Returned even without an answer: the lock and the peer's uid show that the user's copy runs,
  // and *answered tells the difference.
  return kOtherShown;
}

void DRX_SingleInstance::AcceptConnections() {
  // One signal may stand for several connections, hence the loop. The server is tested each round
  // because a slot of ShowRequested, run from ReadRequest below, may call Stop.
  while (server_ != nullptr && server_->hasPendingConnections()) {
    QLocalSocket* peer = server_->nextPendingConnection();
    if (peer == nullptr) break;
    // A pending connection is a child of the server; moved here, it outlives the server's deletion
    // in Stop and can still finish.
    peer->setParent(this);
    u32 uid = 0;
    if (!drx_singleinstance::IsOwnPeer(peer, &uid)) {
      DRX_Report()(DRX_LEVEL_WARNING, "DRX_SingleInstance: Refused a request from uid %" PRIu32, uid);
      peer->abort();
      peer->deleteLater();
      continue;
    }
    connect(peer, &QLocalSocket::readyRead, this, [this, peer] { ReadRequest(peer); });
    connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
    // The peer is often gone before the timer fires; the QPointer is then null and the timer does
    // nothing.
    QPointer<QLocalSocket> watched(peer);
    QTimer::singleShot(drx_singleinstance::kPeerDeadlineMs, this, [watched] {
      if (watched != nullptr) {
        watched->abort();
        watched->deleteLater();
      }
    });
    // Bytes that arrived before readyRead was connected would raise no new signal, so the buffer
    // is looked at once now.
    ReadRequest(peer);
  }
}

// May run several times for one peer. An incomplete line stays in the socket's buffer for the next
// readyRead, unless 64 bytes have gathered without a newline.
void DRX_SingleInstance::ReadRequest(QLocalSocket* peer) {
  if (!peer->canReadLine()) {
    if (peer->bytesAvailable() >= drx_singleinstance::kMaxRequest) {
      peer->abort();
      peer->deleteLater();
    }
    return;
  }
  const QByteArray request = peer->readLine(drx_singleinstance::kMaxRequest).trimmed();
  if (request == drx_singleinstance::kShowRequest) {
    // A slot in this thread runs to its end before the answer is written, so "ok" reaches the
    // second start after the window was handled.
    Q_EMIT ShowRequested();
    peer->write(drx_singleinstance::kAnswer);
    peer->flush();
  } else {
    DRX_Report()(DRX_LEVEL_WARNING, "DRX_SingleInstance: Unknown request ignored");
  }
  // Bytes still unsent go out before the socket closes; the disconnected signal then deletes the
  // peer.
  peer->disconnectFromServer();
}

int DRX_CheckSingleInstance(QObject* window, const char* program, const char* title, const std::function<void()>& show,
                            std::unique_ptr<DRX_SingleInstance>* guard) {
  auto started = std::make_unique<DRX_SingleInstance>();
  int answered = 0;
  switch (started->Start(program, "/tmp", DRX_SingleInstance::kAnswerTimeoutMs, &answered)) {
    case DRX_SingleInstance::kFirst:
      // With the window as context, the connection ends when the window is destroyed, so `show`
      // cannot run on a dead one.
      QObject::connect(started.get(), &DRX_SingleInstance::ShowRequested, window, show);
      *guard = std::move(started);
      return 0;
    case DRX_SingleInstance::kOtherShown:
      // A start from a terminal would otherwise end without a word.
      std::printf(answered ? "%s is already running: its window was shown.\n" : "%s is already running.\n", title);
      std::fflush(stdout);
      return 1;
    // *guard stays untouched and the unused guard object is destroyed on return; the caller sees
    // the same 0 as for a first start.
    case DRX_SingleInstance::kUnguarded:
      break;
  }
  return 0;
}
