#include "testing/fuse_folder.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "testing/child_process.h"
#include "testing/file_bytes.h"
#include "testing/wait_until.h"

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

constexpr long kFuseMagic = 0x65735546;

bool IsFuseMount(const std::filesystem::path& path) {
  struct statfs fs {};
  return ::statfs(path.c_str(), &fs) == 0 && fs.f_type == kFuseMagic;
}

// Unmounts `at`, mounted by `sshfs`, a child of the test program, and waits
// for it to end. A mount still in use is retried for a while, then
// unmounted lazily; an sshfs that still serves a holder then is killed, and
// the holder's calls fail.
void UnmountSshfs(const std::filesystem::path& at, pid_t sshfs) {
  if (!WaitUntil([&] { return ::umount(at.c_str()) == 0 || errno != EBUSY; }, std::chrono::milliseconds(5000))) {
    ::umount2(at.c_str(), MNT_DETACH);
  }
  EndChild(sshfs, 0, kStateWait);
}

}  // namespace

const std::vector<FuseKind>& AllFuseKinds() {
  static const std::vector<FuseKind> kinds{FuseKind::kExfat, FuseKind::kFat, FuseKind::kNtfs, FuseKind::kSshfs};
  return kinds;
}

const char* FuseKindName(FuseKind kind) {
  switch (kind) {
    case FuseKind::kExfat: return "Exfat";
    case FuseKind::kFat: return "Fat";
    case FuseKind::kNtfs: return "Ntfs";
    case FuseKind::kSshfs: return "Sshfs";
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
  std::filesystem::create_directory(mount_point_);
  if (kind == FuseKind::kSshfs) {
    if (!RequireTool("sshfs")) return;
    std::filesystem::create_directory(dir_ / "remote");
    sshd_ = std::make_unique<LoopbackSshd>(dir_ / "ssh");
    mounted_ = sshd_->running() && Mount();
    return;
  }
  const std::filesystem::path image = dir_ / "fs.img";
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

pid_t FuseFolder::MountSshfs(const std::filesystem::path& at) {
  // As a user would mount it: no options that change what the files show
  // (no use_ino), the host taken as it is, and no configuration of the
  // machine's or agent's keys in the way.
  const std::string options = "port=" + std::to_string(sshd_->port()) + ",IdentityFile=" + sshd_->identity().string() +
                              ",IdentitiesOnly=yes,StrictHostKeyChecking=no,UserKnownHostsFile=/dev/null"
                              ",BatchMode=yes,LogLevel=ERROR";
  const std::string remote = "root@127.0.0.1:" + (dir_ / "remote").string();
  const std::string log = (dir_ / "sshfs.log").string();
  const char* argv[] = {"sshfs", "-f", "-F", "/dev/null", "-o", options.c_str(), remote.c_str(), at.c_str(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  // It lives as long as the mount: it holds none of the test's descriptors.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  pid_t sshfs = -1;
  const int error =
      ::posix_spawnp(&sshfs, "sshfs", &actions, nullptr, const_cast<char* const*>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) {
    ADD_FAILURE() << "sshfs cannot be started: " << std::strerror(error);
    return -1;
  }
  pid_t ended = 0;
  WaitUntil([&] {
    ended = ::waitpid(sshfs, nullptr, WNOHANG);
    return ended != 0 || IsFuseMount(at);
  });
  if (ended == 0 && IsFuseMount(at)) return sshfs;
  if (ended == 0) EndChild(sshfs, SIGTERM, kStateWait);
  ADD_FAILURE() << "sshfs did not mount " << at << ": " << ReadFileBytes(log);
  return -1;
}

void FuseFolder::Unmount() {
  if (kind_ == FuseKind::kSshfs) {
    UnmountSshfs(mount_point_, sshfs_);
    sshfs_ = -1;
  } else if (::umount(mount_point_.c_str()) != 0) {
    // A FUSE mount still in use unmounts lazily: the loop device goes once it is released.
    ::umount2(mount_point_.c_str(), MNT_DETACH);
  }
  mounted_ = false;
}

bool FuseFolder::Mount() {
  if (kind_ == FuseKind::kSshfs) {
    sshfs_ = MountSshfs(mount_point_);
    return sshfs_ > 0;
  }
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
  Unmount();
  if (kind_ != FuseKind::kSshfs) {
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
  }
  // A FUSE file system that is no block device's shows the lowest free
  // anonymous device number, most likely the one it just gave back: small
  // file systems mounted meanwhile take numbers until it shows another.
  std::vector<std::filesystem::path> holders;
  for (int attempt = 0; attempt < 20; ++attempt) {
    mounted_ = Mount();
    struct stat after {};
    if (!mounted_ || ::stat(mount_point_.c_str(), &after) != 0 || after.st_dev != before.st_dev) break;
    Unmount();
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
  if (kind_ == FuseKind::kSshfs) {
    if (mounted_) second_sshfs_ = MountSshfs(again);
    if (second_sshfs_ < 0) return {};
    second_mount_ = again;
    return again;
  }
  std::string out;
  if (!mounted_ || Run("bindfs '" + mount_point_.string() + "' '" + again.string() + "'", &out) != 0) {
    ADD_FAILURE() << "bindfs failed: " << out;
    return {};
  }
  second_mount_ = again;
  return again;
}

FuseFolder::~FuseFolder() {
  if (second_sshfs_ > 0) {
    UnmountSshfs(second_mount_, second_sshfs_);
  } else if (!second_mount_.empty() && ::umount(second_mount_.c_str()) != 0) {
    ::umount2(second_mount_.c_str(), MNT_DETACH);
  }
  if (mounted_) Unmount();
  if (!loop_device_.empty()) Run("losetup -d '" + loop_device_ + "'");
  sshd_.reset();  // after the mounts, whose connections it serves
}

}  // namespace sorvel::testing
