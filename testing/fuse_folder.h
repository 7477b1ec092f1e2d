// A folder on a file system mounted through FUSE, for tests of files written
// where a disk file system's guarantees are missing: exFAT (exfat-fuse: no
// hard links, no RENAME_NOREPLACE, no owners), FAT (fusefat: no chmod
// either, and only ASCII names), NTFS (ntfs-3g: hard links, but no
// RENAME_NOREPLACE) and a folder of another machine by SFTP (sshfs: hard
// links whose two names show two inode numbers, no RENAME_NOREPLACE, and a
// close learnt of after it returned). For the disk file systems an image
// file is made with the file system's mkfs, attached to a loop device and
// mounted for the rig's life, then always unmounted and detached; sshfs
// mounts a folder of the rig's own through an SSH server of its own on
// 127.0.0.1, stopped with the rig. It needs root, /dev/fuse, a free loop
// device and the tools (exfat-fuse and exfatprogs, fusefat and dosfstools,
// ntfs-3g, bindfs for a second mount, sshfs with openssh-server and
// openssh-client); without any of them the rig fails the test.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "testing/loopback_sshd.h"
#include "testing/test_paths.h"

namespace sorvel::testing {

enum class FuseKind { kExfat, kFat, kNtfs, kSshfs };

// Every kind, for tests that run on each; and a kind's name for test names.
const std::vector<FuseKind>& AllFuseKinds();
const char* FuseKindName(FuseKind kind);

class FuseFolder {
 public:
  // `megabytes`: the file system's size (sshfs: the folder is on the
  // scratch folder's file system, whatever its size).
  explicit FuseFolder(FuseKind kind = FuseKind::kExfat, int megabytes = 64);
  ~FuseFolder();
  FuseFolder(const FuseFolder&) = delete;
  FuseFolder& operator=(const FuseFolder&) = delete;

  // Whether the folder is mounted; when not, the test has failed already.
  bool mounted() const { return mounted_; }
  // Writes everything out and drops the kernel's caches of every file system
  // (as memory pressure does on its own): the folder's files that nothing
  // holds open are brought in anew, under new inode numbers. A drop only
  // queues the file system's forgetting, which the next look-up may overtake,
  // so the caches are dropped until `file` shows another inode number than
  // before; the test fails when the caches cannot be dropped, or after 50
  // drops that never renumbered it (as on NTFS, whose ntfs-3g shows the file
  // system's own numbers: not for that kind).
  void DropCaches(const std::filesystem::path& file) const;
  // Mounts the same file system through another loop device (sshfs: by
  // another connection) at the same place, as a stick unplugged and plugged
  // in again on another port: its files show another device. Fails the test
  // where that cannot be done.
  void Replug();
  FuseKind kind() const { return kind_; }
  const std::filesystem::path& path() const { return mount_point_; }
  std::filesystem::path operator/(const std::string& name) const { return mount_point_ / name; }
  // The folder mounted a second time, by bindfs (sshfs: by a second sshfs
  // of the same remote folder), as another machine's mount
  // of a shared folder sees it: the same files, but locks of its own (a
  // flock taken through one mount does not exclude one through the other).
  // Empty, with the test failed, where it cannot be mounted.
  std::filesystem::path MountAgain();

 private:
  // Mounts the loop device (sshfs: the remote folder) at the mount point.
  bool Mount();
  // Unmounts the mount point; lazily where it is still in use.
  void Unmount();
  // Mounts the remote folder at `at` by sshfs, run as a child of the test
  // program: its process id, or -1 with the test failed.
  pid_t MountSshfs(const std::filesystem::path& at);

  FuseKind kind_;
  ScratchDir dir_;
  std::filesystem::path mount_point_;
  std::string loop_device_;
  std::unique_ptr<LoopbackSshd> sshd_;
  pid_t sshfs_ = -1;
  bool mounted_ = false;
  std::filesystem::path second_mount_;
  pid_t second_sshfs_ = -1;
};

}  // namespace sorvel::testing
