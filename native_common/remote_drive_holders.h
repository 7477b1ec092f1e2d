// The drives that the connections of one REMOTESCSI server hold, by letter.
// A drive is held by one connection at a time: an "Open" of a drive that
// another connection holds is refused as in use, except when that
// connection's link is gone already (its peer closed or reset it) and only
// its session has not ended yet, busy with a command or not yet scheduled:
// then the "Open" waits, bounded, for that session to give the drive back,
// which it does as it ends. So a client may open a drive right after the
// link that held it was dropped without a "Close".
#pragma once

#include <condition_variable>
#include <cstddef>
#include <map>
#include <mutex>

namespace sorvel {

class DriveHolders {
 public:
  // How long an "Open" waits for the drive of a gone link.
  static constexpr long kReleaseWaitMs = 3000;

  // Takes `letter` for the connection `holder`, whose socket is `link_fd`
  // (-1: a link never taken for gone). False when another connection holds
  // it and its link is alive, or when the drive of a gone link was not given
  // back within `wait_ms`.
  bool Take(char letter, const void* holder, int link_fd, long wait_ms = kReleaseWaitMs);
  // Gives `letter` back, when `holder` holds it.
  void Release(char letter, const void* holder);
  // "Open"s waiting now for a drive to be given back.
  size_t waiting() const;

 private:
  struct Entry {
    const void* holder;
    int link_fd;
  };

  mutable std::mutex mutex_;
  std::condition_variable released_;
  std::map<char, Entry> held_;
  size_t waiting_ = 0;
};

}  // namespace sorvel
