#include "gui/foundation/folder_locks.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>

namespace sorvel {
namespace {

std::mutex& ProcessLock() {
  static std::mutex lock;
  return lock;
}

}  // namespace

FolderLocks::FolderLocks(std::vector<QByteArray> folders, int (*lock)(int fd, int operation), int (*flush)(int fd))
    : process_lock_(ProcessLock()), flush_(flush) {
  std::sort(folders.begin(), folders.end());
  folders.erase(std::unique(folders.begin(), folders.end()), folders.end());
  for (const QByteArray& folder : folders) {
    const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) continue;  // what is done in it will tell
    // A commit holds it for a few renames: a holder that keeps it longer
    // (a process stopped, a hung network file system) is not waited for
    // beyond a few seconds; the commit then relies on the identities it
    // checks. Where locks fail, the process lock alone serialises.
    for (int tries = 0; tries < 500 && lock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK; ++tries) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    fds_.push_back(fd);
  }
}

FolderLocks::~FolderLocks() {
  for (int fd : fds_) ::close(fd);
}

bool FolderLocks::Sync() const {
  bool synced = true;
  for (int fd : fds_) synced = flush_(fd) == 0 && synced;
  return synced;
}

}  // namespace sorvel
