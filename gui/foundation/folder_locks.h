// The lock of a commit into some folders: a lock of the process, so that
// the commits of its threads never mix, and an exclusive flock on each
// folder, taken in name order so that two commits never wait on each other,
// for other processes. Where a folder cannot be locked (NFS answers EBADF),
// the process lock alone serialises; a folder lock another process holds is
// waited for a while, never for ever. A folder this user may write but not
// read (mode 0333) can be neither opened nor locked: its entries reach the
// disk by a flush of the whole file system it is on.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <QByteArray>
#include <mutex>
#include <utility>
#include <vector>

namespace sorvel {

class FolderLocks {
 public:
  // `lock` (flock's) and `flush` are the calls that lock and flush a folder,
  // `sync_file_system` (syncfs) the one that flushes the file system of an
  // open file (tests give their own).
  FolderLocks(std::vector<QByteArray> folders, int (*lock)(int fd, int operation), int (*flush)(int fd),
              int (*sync_file_system)(int fd) = ::syncfs);
  ~FolderLocks();
  FolderLocks(const FolderLocks&) = delete;
  FolderLocks& operator=(const FolderLocks&) = delete;

  // Flushes the folders' entries (renames, links, removals) to the disk; a
  // folder that cannot be opened for reading, by the file system of the one
  // of `files` (open files of the commit) that lies on it. False, errno set,
  // when a flush failed or no such file was given: FailedFolder names the
  // folder.
  bool Sync(const std::vector<int>& files = {}) const;
  const QByteArray& FailedFolder() const { return failed_; }

 private:
  std::lock_guard<std::mutex> process_lock_;
  std::vector<std::pair<QByteArray, int>> opened_;       // each folder opened, with its descriptor
  std::vector<std::pair<QByteArray, dev_t>> write_only_;  // each that cannot be read, with its device
  int (*flush_)(int fd);
  int (*sync_file_system_)(int fd);
  mutable QByteArray failed_;
};

}  // namespace sorvel
