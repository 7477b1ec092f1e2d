// The lock of a commit into some folders: a lock of the process, so that
// the commits of its threads never mix, and an exclusive flock on each
// folder, taken in name order so that two commits never wait on each other,
// for other processes. Where a folder cannot be locked (NFS answers EBADF),
// the process lock alone serialises; a folder lock another process holds is
// waited for a while, never for ever.
#pragma once

#include <QByteArray>
#include <mutex>
#include <vector>

namespace sorvel {

class FolderLocks {
 public:
  // `lock` (flock's) and `flush` are the calls that lock and flush a folder
  // (tests give their own).
  FolderLocks(std::vector<QByteArray> folders, int (*lock)(int fd, int operation), int (*flush)(int fd));
  ~FolderLocks();
  FolderLocks(const FolderLocks&) = delete;
  FolderLocks& operator=(const FolderLocks&) = delete;

  // Flushes the folders' entries (renames, links, removals) to the disk;
  // false, errno set, when a flush failed.
  bool Sync() const;

 private:
  std::lock_guard<std::mutex> process_lock_;
  std::vector<int> fds_;
  int (*flush_)(int fd);
};

}  // namespace sorvel
