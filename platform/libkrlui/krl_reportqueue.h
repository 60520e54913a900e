// KRL_ReportQueue: the GUI programs' report sink. Reports of levels 2 to 5 from any thread
// are queued and moved on the GUI thread into a DRX_DebugLog (the message console's log),
// in the order they were made. Installing it replaces the process's report sink until the
// queue is destroyed.
#pragma once

#include <QObject>

#include <deque>
#include <mutex>
#include <string>

#include "libbase/drx_types.h"

class DRX_DebugLog;

class KRL_ReportQueue : public QObject {
  Q_OBJECT

 public:
  // Feeds `log`, which outlives the queue. The queue lives on the thread that creates it
  // (the GUI thread).
  explicit KRL_ReportQueue(DRX_DebugLog* log, QObject* parent = nullptr);
  ~KRL_ReportQueue() override;
  KRL_ReportQueue(const KRL_ReportQueue&) = delete;
  KRL_ReportQueue& operator=(const KRL_ReportQueue&) = delete;

  // Becomes the process's report sink.
  void Install();
  // Queues one report; any thread. Levels outside 2..5 are dropped.
  void Push(u32 level, const char* source, int line, const char* text);
  // Moves the queued reports into the log; GUI thread. The number moved.
  u32 Drain();

 Q_SIGNALS:
  // Emitted on the GUI thread after reports reached the log.
  void ReportsArrived();

 private:
  struct Entry {
    u32 level;
    std::string source;
    std::string text;
  };
  void OnWake();

  DRX_DebugLog* const log_;  // GUI thread only
  bool installed_ = false;   // GUI thread only
  std::mutex mutex_;
  std::deque<Entry> queue_;    // guarded by mutex_
  bool wake_pending_ = false;  // guarded by mutex_: a drain is already posted
};
