// A folder on a file system mounted through FUSE, for tests of files written
// where a disk file system's guarantees are missing: exFAT (exfat-fuse: no
// hard links, no RENAME_NOREPLACE, no owners), FAT (fusefat: no chmod
// either, and only ASCII names) and NTFS (ntfs-3g: hard links, but no
// RENAME_NOREPLACE). An image file is made with the file system's mkfs,
// attached to a loop device and mounted for the rig's life, then always
// unmounted and detached. It needs root, /dev/fuse, a free loop device and
// the tools (exfat-fuse and exfatprogs, fusefat and dosfstools, ntfs-3g,
// bindfs for a second mount); without any of them the rig fails the test.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "testing/test_paths.h"

namespace sorvel::testing {

enum class FuseKind { kExfat, kFat, kNtfs };

// Every kind, for tests that run on each; and a kind's name for test names.
const std::vector<FuseKind>& AllFuseKinds();
const char* FuseKindName(FuseKind kind);

class FuseFolder {
 public:
  // `megabytes`: the file system's size.
  explicit FuseFolder(FuseKind kind = FuseKind::kExfat, int megabytes = 64);
  ~FuseFolder();
  FuseFolder(const FuseFolder&) = delete;
  FuseFolder& operator=(const FuseFolder&) = delete;

  // Whether the folder is mounted; when not, the test has failed already.
  bool mounted() const { return mounted_; }
  FuseKind kind() const { return kind_; }
  const std::filesystem::path& path() const { return mount_point_; }
  std::filesystem::path operator/(const std::string& name) const { return mount_point_ / name; }
  // The folder mounted a second time, by bindfs, as another machine's mount
  // of a shared folder sees it: the same files, but locks of its own (a
  // flock taken through one mount does not exclude one through the other).
  // Empty, with the test failed, where it cannot be mounted.
  std::filesystem::path MountAgain();

 private:
  FuseKind kind_;
  ScratchDir dir_;
  std::filesystem::path mount_point_;
  std::string loop_device_;
  bool mounted_ = false;
  std::filesystem::path second_mount_;
};

}  // namespace sorvel::testing
