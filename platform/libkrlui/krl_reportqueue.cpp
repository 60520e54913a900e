// The report queue: a mutex-guarded list filled by any thread, drained by a queued call on
// the GUI thread (one posted call at a time, however many reports arrive meanwhile).
#include "libkrlui/krl_reportqueue.h"

#include <QMetaObject>

#include "libbase/drx_report.h"
#include "libkrl/krl_debuglog.h"

KRL_ReportQueue::KRL_ReportQueue(DRX_DebugLog* log, QObject* parent) : QObject(parent), log_(log) {}

KRL_ReportQueue::~KRL_ReportQueue() {
  // After the sink is replaced no report thread calls Push any more (the report function
  // calls its sink under its own lock); a posted drain dies with the object.
  if (installed_) DRX_SetReportSink(DRX_ReportSink());
}

void KRL_ReportQueue::Install() {
  DRX_SetReportSink([this](const DRX_ReportRecord& record) {
    Push(record.level, record.source, record.line, record.text);
  });
  installed_ = true;
}

void KRL_ReportQueue::Push(u32 level, const char* source, int line, const char* text) {
  if (level < 2 || level > 5) return;
  std::string where = source != nullptr ? source : "";
  if (line > 0) where += ":" + std::to_string(line);
  bool wake = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.push_back(Entry{level, std::move(where), text != nullptr ? text : ""});
    wake = !wake_pending_;
    wake_pending_ = true;
  }
  if (wake) QMetaObject::invokeMethod(this, &KRL_ReportQueue::OnWake, Qt::QueuedConnection);
}

u32 KRL_ReportQueue::Drain() {
  std::deque<Entry> batch;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    batch.swap(queue_);
    wake_pending_ = false;
  }
  for (const Entry& entry : batch) log_->AddMessage(entry.level, entry.source.c_str(), entry.text.c_str());
  return static_cast<u32>(batch.size());
}

void KRL_ReportQueue::OnWake() {
  if (Drain() > 0) Q_EMIT ReportsArrived();
}
