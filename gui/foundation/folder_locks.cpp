#include "gui/foundation/folder_locks.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>

namespace sorvel {
namespace {

std::mutex& ProcessLock() {
  static std::mutex lock;
  return lock;
}

}  // namespace

FolderLocks::FolderLocks(std::vector<QByteArray> folders, int (*lock)(int fd), int (*flush)(int fd))
    : process_lock_(ProcessLock()), flush_(flush) {
  std::sort(folders.begin(), folders.end());
  folders.erase(std::unique(folders.begin(), folders.end()), folders.end());
  for (const QByteArray& folder : folders) {
    const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) continue;  // what is done in it will tell
    lock(fd);              // where it fails, the process lock alone serialises
    fds_.push_back(fd);
  }
}

FolderLocks::~FolderLocks() {
  for (int fd : fds_) ::close(fd);
}

void FolderLocks::Sync() const {
  for (int fd : fds_) flush_(fd);
}

}  // namespace sorvel
