#include "testing/fuse_folder.h"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <fstream>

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
  struct Tools {
    const char* mkfs;
    const char* mount;
  };
  const Tools tools = kind == FuseKind::kExfat ? Tools{"mkfs.exfat", "mount.exfat-fuse"}
                      : kind == FuseKind::kFat ? Tools{"mkfs.vfat", "fusefat -o rw+"}
                                               : Tools{"mkntfs -F -Q", "ntfs-3g"};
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
  if (Run(std::string(tools.mkfs) + " '" + image.string() + "'", &out) != 0) {
    ADD_FAILURE() << tools.mkfs << " failed: " << out;
    return;
  }
  if (Run("losetup -f --show '" + image.string() + "'", &out) != 0 || !out.starts_with("/dev/loop")) {
    ADD_FAILURE() << "no loop device: " << out;
    return;
  }
  loop_device_ = out.substr(0, out.find('\n'));
  if (Run(std::string(tools.mount) + " '" + loop_device_ + "' '" + mount_point_.string() + "'", &out) != 0) {
    ADD_FAILURE() << tools.mount << " failed: " << out;
    return;
  }
  mounted_ = true;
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
