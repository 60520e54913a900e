// The GUI thread's wait for work on a thread of its own.
#include "libclient/drx_clientwait.h"

#include <QEventLoop>
#include <QMetaObject>
#include <QThread>

#include <atomic>
#include <memory>

int DRX_RunBesideEventLoop(const std::function<int()>& work) {
  QEventLoop loop;
  std::atomic<int> result{0};
  std::atomic<bool> done{false};
  std::unique_ptr<QThread> worker(QThread::create([&] {
    result.store(work());
    done.store(true);
    QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
  }));
  worker->start();
  if (!done.load()) loop.exec(QEventLoop::ExcludeUserInputEvents);
  worker->wait();
  return result.load();
}
