#include "testing/fuse_folder.h"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace sorvel::testing {
namespace {

// Runs `command` by the shell; its exit status and, in `out`, what it printed.
int Run(const std::string& command, std::string* out = nullptr) {
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return -1;
  std::string text;
  std::array<char, 256> buffer{};
  while (std::fgets(buffer.data(), buffer.size(), pipe) != nullptr) text += buffer.data();
  const int status = ::pclose(pipe);
  if (out != nullptr) *out = text;
  return status;
}

}  // namespace

const std::vector<FuseKind>& AllFuseKinds() {
  static const std::vector<FuseKind> kinds{FuseKind::kExfat, FuseKind::kFat, FuseKind::kNtfs};
  return kinds;
}

const char* FuseKindName(FuseKind kind) {
  switch (kind) {
    case FuseKind::kExfat: return "Exfat";
    case FuseKind::kFat: return "Fat";
    case FuseKind::kNtfs: return "Ntfs";
  }
  return "";
}

FuseFolder::FuseFolder(FuseKind kind, int megabytes) : kind_(kind), mount_point_(dir_ / "fuse") {
  const char* mkfs = kind == FuseKind::kExfat ? "mkfs.exfat" : kind == FuseKind::kFat ? "mkfs.vfat" : "mkntfs -F -Q";
  if (::geteuid() != 0) {
    ADD_FAILURE() << "a FUSE folder needs root, to attach a loop device and mount it";
    return;
  }
  if (::access("/dev/fuse", R_OK | W_OK) != 0) {
    ADD_FAILURE() << "a FUSE folder needs /dev/fuse";
    return;
  }
  const std::filesystem::path image = dir_ / "fs.img";
  std::filesystem::create_directory(mount_point_);
  {
    std::ofstream(image, std::ios::binary).close();
  }
  std::filesystem::resize_file(image, static_cast<uintmax_t>(megabytes) << 20);
  std::string out;
  if (Run(std::string(mkfs) + " '" + image.string() + "'", &out) != 0) {
    ADD_FAILURE() << mkfs << " failed: " << out;
    return;
  }
  if (Run("losetup -f --show '" + image.string() + "'", &out) != 0 || !out.starts_with("/dev/loop")) {
    ADD_FAILURE() << "no loop device: " << out;
    return;
  }
  loop_device_ = out.substr(0, out.find('\n'));
  mounted_ = Mount();
}

bool FuseFolder::Mount() {
  const char* mount = kind_ == FuseKind::kExfat ? "mount.exfat-fuse"
                      : kind_ == FuseKind::kFat ? "fusefat -o rw+"
                                                : "ntfs-3g";
  std::string out;
  if (Run(std::string(mount) + " '" + loop_device_ + "' '" + mount_point_.string() + "'", &out) != 0) {
    ADD_FAILURE() << mount << " failed: " << out;
    return false;
  }
  return true;
}

void FuseFolder::DropCaches(const std::filesystem::path& file) const {
  struct stat before {};
  ASSERT_EQ(::stat(file.c_str(), &before), 0) << file;
  for (int drop = 0; drop < 50; ++drop) {
    ::sync();
    // The inode and dentry caches only: files nothing holds open go with
    // their pages. A drop of the page cache as well takes the pages of files
    // that other tests hold open, and fusefat then reads the tail of such a
    // file wrong (seen: the last partial page of a 2 MiB file).
    std::ofstream caches("/proc/sys/vm/drop_caches");
    caches << "2\n";
    caches.close();
    ASSERT_TRUE(caches) << "the kernel's caches cannot be dropped (/proc/sys/vm/drop_caches needs root)";
    struct stat after {};
    ASSERT_EQ(::stat(file.c_str(), &after), 0) << file;
    if (after.st_ino != before.st_ino) return;
  }
  ADD_FAILURE() << "dropping the caches never renumbered " << file;
}

void FuseFolder::Replug() {
  ASSERT_TRUE(mounted_);
  struct stat before {};
  ASSERT_EQ(::stat(mount_point_.c_str(), &before), 0);
  if (::umount(mount_point_.c_str()) != 0) ::umount2(mount_point_.c_str(), MNT_DETACH);
  mounted_ = false;
  ::sync();  // what the old device held reaches the image before the new one reads it
  // The new loop device is taken while the old one is still attached, so
  // that it is another one.
  std::string out;
  const bool attached = Run("losetup -f --show '" + (dir_ / "fs.img").string() + "'", &out) == 0 &&
                        out.starts_with("/dev/loop");
  Run("losetup -d '" + loop_device_ + "'");
  loop_device_.clear();
  ASSERT_TRUE(attached) << "no loop device: " << out;
  loop_device_ = out.substr(0, out.find('\n'));
  // A FUSE file system that is no block device's shows the lowest free
  // anonymous device number, most likely the one it just gave back: small
  // file systems mounted meanwhile take numbers until it shows another.
  std::vector<std::filesystem::path> holders;
  for (int attempt = 0; attempt < 20; ++attempt) {
    mounted_ = Mount();
    struct stat after {};
    if (!mounted_ || ::stat(mount_point_.c_str(), &after) != 0 || after.st_dev != before.st_dev) break;
    ::umount(mount_point_.c_str());
    mounted_ = false;
    holders.push_back(dir_ / ("holder" + std::to_string(attempt)));
    std::filesystem::create_directory(holders.back());
    if (::mount("holder", holders.back().c_str(), "tmpfs", 0, "size=4k") != 0) break;
  }
  for (const auto& holder : holders) ::umount(holder.c_str());
  struct stat after {};
  ASSERT_TRUE(mounted_);
  ASSERT_EQ(::stat(mount_point_.c_str(), &after), 0);
  ASSERT_NE(after.st_dev, before.st_dev) << "the folder came back on the same device";
}

std::filesystem::path FuseFolder::MountAgain() {
  const std::filesystem::path again = dir_ / "again";
  std::filesystem::create_directory(again);
  std::string out;
  if (!mounted_ || Run("bindfs '" + mount_point_.string() + "' '" + again.string() + "'", &out) != 0) {
    ADD_FAILURE() << "bindfs failed: " << out;
    return {};
  }
  second_mount_ = again;
  return again;
}

FuseFolder::~FuseFolder() {
  if (!second_mount_.empty() && ::umount(second_mount_.c_str()) != 0) ::umount2(second_mount_.c_str(), MNT_DETACH);
  if (mounted_) {
    // A FUSE mount still in use unmounts lazily: the loop device goes once it is released.
    if (::umount(mount_point_.c_str()) != 0) ::umount2(mount_point_.c_str(), MNT_DETACH);
  }
  if (!loop_device_.empty()) Run("losetup -d '" + loop_device_ + "'");
}

}  // namespace sorvel::testing
