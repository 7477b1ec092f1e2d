// Ends a TCP connection as a broken path or a crashed peer does: the other
// end sees it reset, not closed.
#pragma once

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace sorvel::testing {

// Resets the connection of `fd` and leaves a descriptor of /dev/null at its
// number, which its owner closes as ever. No shutdown comes first: it would
// send an orderly close before the reset.
inline void ResetConnection(int fd) {
  linger abort{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
  const int stand_in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (stand_in < 0) return;
  ::dup2(stand_in, fd);  // the socket's last descriptor goes: the reset is sent
  ::close(stand_in);
}

}  // namespace sorvel::testing
