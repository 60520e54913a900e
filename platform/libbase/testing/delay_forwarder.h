// Test helper: a TCP forwarder on the loopback address that hands every chunk on to a target
// port after a fixed delay, each way: a slow link (a round trip of twice the delay) for tests
// of what a connect or a request may cost. Chunks keep their order; the delay of one does not
// add to the next (they travel as through a pipe of that length).
#pragma once

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "libbase/testing/net_test_util.h"

namespace drx_test {

class DelayForwarder {
 public:
  DelayForwarder(uint16_t targetPort, int delayMs) : target_(targetPort), delay_(delayMs) {
    listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = LoopbackAddress(0);
    socklen_t length = sizeof(address);
    if (listen_fd_ < 0 || bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        listen(listen_fd_, 16) != 0 || getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      return;
    }
    port_ = ntohs(address.sin_port);
    accept_ = std::thread([this] { AcceptLoop(); });
  }
  ~DelayForwarder() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
      for (int fd : fds_) shutdown(fd, SHUT_RDWR);
      for (const auto& pipe : pipes_) pipe->wake.notify_all();
    }
    if (listen_fd_ >= 0) shutdown(listen_fd_, SHUT_RDWR);
    if (accept_.joinable()) accept_.join();
    // Nothing adds to the lists any more.
    for (std::thread& thread : threads_) thread.join();
    for (int fd : fds_) close(fd);
    if (listen_fd_ >= 0) close(listen_fd_);
  }
  DelayForwarder(const DelayForwarder&) = delete;
  DelayForwarder& operator=(const DelayForwarder&) = delete;

  // 0 when the forwarder could not listen.
  uint16_t port() const { return port_; }

 private:
  using Clock = std::chrono::steady_clock;
  // One direction of one connection: what was read, each chunk with the time it is due.
  struct Pipe {
    std::condition_variable wake;
    std::deque<std::pair<Clock::time_point, std::string>> chunks;  // guarded by mutex_
    bool ended = false;                                            // guarded by mutex_
  };

  void AcceptLoop() {
    for (;;) {
      const int client = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) return;
      const int server = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      const sockaddr_in address = LoopbackAddress(target_);
      std::lock_guard<std::mutex> lock(mutex_);
      fds_.push_back(client);
      if (server >= 0) fds_.push_back(server);
      if (stopping_ || server < 0 || connect(server, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        shutdown(client, SHUT_RDWR);
        continue;
      }
      Forward(client, server);
      Forward(server, client);
    }
  }

  // Called under mutex_: a reader and a writer for the direction from -> to.
  void Forward(int from, int to) {
    pipes_.push_back(std::make_unique<Pipe>());
    Pipe* pipe = pipes_.back().get();
    threads_.emplace_back([this, from, pipe] {
      char buffer[16384];
      for (;;) {
        const ssize_t got = read(from, buffer, sizeof buffer);
        std::lock_guard<std::mutex> lock(mutex_);
        if (got <= 0) {
          pipe->ended = true;
          pipe->wake.notify_all();
          return;
        }
        pipe->chunks.emplace_back(Clock::now() + std::chrono::milliseconds(delay_),
                                  std::string(buffer, static_cast<size_t>(got)));
        pipe->wake.notify_all();
      }
    });
    threads_.emplace_back([this, to, pipe] {
      std::unique_lock<std::mutex> lock(mutex_);
      for (;;) {
        if (stopping_) return;
        if (pipe->chunks.empty()) {
          if (pipe->ended) {
            shutdown(to, SHUT_WR);
            return;
          }
          pipe->wake.wait(lock);
          continue;
        }
        const Clock::time_point due = pipe->chunks.front().first;
        if (Clock::now() < due) {
          pipe->wake.wait_until(lock, due);
          continue;
        }
        const std::string chunk = std::move(pipe->chunks.front().second);
        pipe->chunks.pop_front();
        lock.unlock();
        size_t done = 0;
        while (done < chunk.size()) {
          const ssize_t put = send(to, chunk.data() + done, chunk.size() - done, MSG_NOSIGNAL);
          if (put <= 0) break;
          done += static_cast<size_t>(put);
        }
        lock.lock();
      }
    });
  }

  const uint16_t target_;
  const int delay_;
  int listen_fd_ = -1;
  uint16_t port_ = 0;
  std::mutex mutex_;
  bool stopping_ = false;                      // guarded by mutex_
  std::vector<int> fds_;                       // guarded by mutex_
  std::vector<std::unique_ptr<Pipe>> pipes_;   // guarded by mutex_
  std::thread accept_;
  std::vector<std::thread> threads_;           // guarded by mutex_ (joined once accept_ has ended)
};

}  // namespace drx_test
