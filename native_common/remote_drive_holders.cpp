#include "native_common/remote_drive_holders.h"

#include <poll.h>

#include <cerrno>
#include <chrono>

namespace sorvel {

namespace {

// Whether the peer of a connection closed or reset it. A link's descriptor
// stays open until its session has given its drive back, so it names the
// same socket while it is in the table.
bool LinkGone(int fd) {
  if (fd < 0) return false;
  pollfd p{fd, POLLRDHUP, 0};
  int ready;
  do {
    ready = ::poll(&p, 1, 0);
  } while (ready < 0 && errno == EINTR);
  return ready > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

}  // namespace

bool DriveHolders::Take(char letter, const void* holder, int link_fd, long wait_ms) {
  std::unique_lock<std::mutex> lock(mutex_);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms > 0 ? wait_ms : 0);
  for (;;) {
    auto it = held_.find(letter);
    if (it == held_.end() || it->second.holder == holder) break;
    if (!LinkGone(it->second.link_fd)) return false;
    const void* gone = it->second.holder;
    ++waiting_;
    const bool released = released_.wait_until(lock, deadline, [&] {
      auto now = held_.find(letter);
      return now == held_.end() || now->second.holder != gone;
    });
    --waiting_;
    if (!released) return false;
  }
  held_[letter] = Entry{holder, link_fd};
  return true;
}

void DriveHolders::Release(char letter, const void* holder) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = held_.find(letter);
    if (it == held_.end() || it->second.holder != holder) return;
    held_.erase(it);
  }
  released_.notify_all();
}

size_t DriveHolders::waiting() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return waiting_;
}

}  // namespace sorvel
