#include "gui/foundation/folder_locks.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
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

FolderLocks::FolderLocks(std::vector<QByteArray> folders, int (*lock)(int fd, int operation), int (*flush)(int fd),
                         int (*sync_file_system)(int fd))
    : process_lock_(ProcessLock()), flush_(flush), sync_file_system_(sync_file_system) {
  std::sort(folders.begin(), folders.end());
  folders.erase(std::unique(folders.begin(), folders.end()), folders.end());
  for (const QByteArray& folder : folders) {
    const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    struct stat st {};
    if (fd < 0 && errno == EACCES && ::stat(folder.constData(), &st) == 0) write_only_.emplace_back(folder, st.st_dev);
    if (fd < 0) continue;  // what is done in it will tell
    // A commit holds it for a few renames: a holder that keeps it longer
    // (a process stopped, a hung network file system) is not waited for
    // beyond a few seconds; the commit then relies on the identities it
    // checks. Where locks fail, the process lock alone serialises.
    for (int tries = 0; tries < 500 && lock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK; ++tries) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    opened_.emplace_back(folder, fd);
  }
}

FolderLocks::~FolderLocks() {
  for (const auto& [folder, fd] : opened_) ::close(fd);
}

bool FolderLocks::Sync(const std::vector<int>& files) const {
  failed_.clear();
  int error_number = 0;
  const auto fail = [&](const QByteArray& folder) {
    if (failed_.isEmpty()) failed_ = folder, error_number = errno;
  };
  for (const auto& [folder, fd] : opened_) {
    if (flush_(fd) != 0) fail(folder);
  }
  for (const auto& [folder, device] : write_only_) {
    const auto on_it = std::find_if(files.begin(), files.end(), [device = device](int fd) {
      struct stat st {};
      return ::fstat(fd, &st) == 0 && st.st_dev == device;
    });
    if (on_it == files.end()) {
      errno = EACCES;
      fail(folder);
    } else if (sync_file_system_(*on_it) != 0) {
      fail(folder);
    }
  }
  if (failed_.isEmpty()) return true;
  errno = error_number;
  return false;
}

}  // namespace sorvel
