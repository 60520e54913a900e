// DRX_SingleInstance: one running copy of a desktop program per user. The first start takes a
// lock file and listens on a local socket in a directory only the user can enter; a second
// start finds the lock taken, asks the first over that socket to show its window ("show") and
// waits for its answer, and the program then ends. Both ends take the other's identity from
// the kernel (SO_PEERCRED), never from the other. When no safe directory exists, or what
// answers is not the user's own process, the program starts without the guard (level-4
// report): a stranger's socket can neither stop nor drive it.
#pragma once

#include <QObject>

#include <functional>
#include <memory>
#include <string>

#include "libbase/drx_types.h"

class QLocalServer;
class QLocalSocket;
class QLockFile;

// The directory of the guard's socket and lock: $XDG_RUNTIME_DIR, else "<tmpBase>/corvantile-
// <euid>" (made 0700 when missing). Either must be a directory, not a link, owned by the
// effective user and of mode 0700. 0 with the reason in *problem when neither is.
int DRX_GetSingleInstanceDir(const char* tmpBase, std::string* dir, std::string* problem);

class DRX_SingleInstance : public QObject {
  Q_OBJECT
 public:
  enum Result {
    kFirst,       // this is the first start: the guard listens
    kOtherShown,  // another start of the user runs and was asked to show its window
    kUnguarded,   // no guard (reported): the program goes on without it
  };

  // How long a second start waits for the first to answer, and what the guard's socket is
  // called in its directory ("<program>.socket", lock "<program>.lock").
  static constexpr u32 kAnswerTimeoutMs = 10000;

  explicit DRX_SingleInstance(QObject* parent = nullptr);
  ~DRX_SingleInstance() override;
  DRX_SingleInstance(const DRX_SingleInstance&) = delete;
  DRX_SingleInstance& operator=(const DRX_SingleInstance&) = delete;

  // Takes the guard for `program` (a plain name such as "corvanc") in DRX_GetSingleInstanceDir
  // (tmpBase "/tmp" unless given). *answered (optional) is 1 when kOtherShown came with the
  // first start's answer, 0 when it did not answer within answerTimeoutMs.
  Result Start(const char* program, const char* tmpBase = "/tmp", u32 answerTimeoutMs = kAnswerTimeoutMs,
               int* answered = nullptr);
  // Gives the guard up (the next start becomes the first). Also done by the destructor.
  void Stop();
  int IsListening() const;
  const std::string& GetSocketPath() const { return socket_path_; }

 Q_SIGNALS:
  // A second start of the same user asked for the window (emitted before it is answered).
  void ShowRequested();

 private Q_SLOTS:
  void AcceptConnections();

 private:
  Result AskFirst(u32 answerTimeoutMs, int* answered);
  void ReadRequest(QLocalSocket* peer);

  std::unique_ptr<QLockFile> lock_;  // held while this start is the first
  QLocalServer* server_ = nullptr;   // child of this object; listening while the lock is held
  std::string socket_path_;
};

// The single-instance switch of a program's start, for the guard of `program` (tmpBase "/tmp").
// 1 when another start of the user runs: it was asked to show its window, the terminal is
// told "<title> is already running" (and whether its window was shown), and the program ends.
// 0 when the start goes on: as the first, *guard holds the guard and `show` runs (on the
// window's thread) whenever a later start asks for the window; or without a guard.
int DRX_CheckSingleInstance(QObject* window, const char* program, const char* title, const std::function<void()>& show,
                            std::unique_ptr<DRX_SingleInstance>* guard);
