#include "testing/fuse_folder.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ostream>
#include <string>

#include "testing/file_bytes.h"

namespace sorvel::testing {
namespace {

struct RigCase {
  FuseKind kind;
  int link_errno;            // what link() fails with; 0 where it makes a second name
  bool names_share_inode;    // where it does: whether both names show one inode number
  int no_replace_errno;      // what renameat2 with RENAME_NOREPLACE to a free name fails with; 0 where it works
  bool numbers_anew;         // whether a file is numbered anew once the kernel forgets it (ntfs-3g keeps its own numbers)
};

void PrintTo(const RigCase& c, std::ostream* out) { *out << FuseKindName(c.kind); }

class FuseFolderTest : public ::testing::TestWithParam<RigCase> {};

// Each kind shows the ways of its file system as a user's mount of it does
// (sshfs: no use_ino, so the two names of a file show two inode numbers);
// a cache drop renumbers a file where the file system numbers files itself, a second mount sees the same files with
// locks of its own, a replug shows another device with the files kept, and
// the rig leaves no mount and no process behind.
TEST_P(FuseFolderTest, BehavesAsItsFileSystemAndCleansUp) {
  const RigCase& c = GetParam();
  std::filesystem::path scratch;
  {
    FuseFolder fuse(c.kind);
    ASSERT_TRUE(fuse.mounted());
    scratch = fuse.path().parent_path();
    WriteFileBytes(fuse / "a", "bytes of a");
    EXPECT_EQ(ReadFileBytes(fuse / "a"), "bytes of a");

    const int linked = ::link((fuse / "a").c_str(), (fuse / "b").c_str());
    EXPECT_EQ(linked == 0 ? 0 : errno, c.link_errno);
    if (linked == 0) {
      struct stat a {}, b {};
      ASSERT_EQ(::stat((fuse / "a").c_str(), &a), 0);
      ASSERT_EQ(::stat((fuse / "b").c_str(), &b), 0);
      EXPECT_EQ(a.st_ino == b.st_ino, c.names_share_inode);
      EXPECT_EQ(ReadFileBytes(fuse / "b"), "bytes of a");
    }
    WriteFileBytes(fuse / "c", "bytes of c");
    const int renamed = ::renameat2(AT_FDCWD, (fuse / "c").c_str(), AT_FDCWD, (fuse / "d").c_str(), RENAME_NOREPLACE);
    EXPECT_EQ(renamed == 0 ? 0 : errno, c.no_replace_errno);

    if (c.numbers_anew) fuse.DropCaches(fuse / "a");
    EXPECT_EQ(ReadFileBytes(fuse / "a"), "bytes of a");

    const std::filesystem::path again = fuse.MountAgain();
    ASSERT_FALSE(again.empty());
    EXPECT_EQ(ReadFileBytes(again / "a"), "bytes of a");
    const int one = ::open((fuse / "a").c_str(), O_RDONLY | O_CLOEXEC);
    const int other = ::open((again / "a").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(one, 0);
    ASSERT_GE(other, 0);
    EXPECT_EQ(::flock(one, LOCK_EX | LOCK_NB), 0);
    EXPECT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0) << "a lock through one mount excluded one through the other";
    ::close(one);
    ::close(other);

    ASSERT_NO_FATAL_FAILURE(fuse.Replug());
    EXPECT_EQ(ReadFileBytes(fuse / "a"), "bytes of a");
  }
  EXPECT_FALSE(std::filesystem::exists(scratch));
  EXPECT_EQ(ReadFileBytes("/proc/self/mountinfo").find(scratch.string()), std::string::npos);
  errno = 0;
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD) << "a process the rig started was left";
}

INSTANTIATE_TEST_SUITE_P(FileSystems, FuseFolderTest,
                         ::testing::Values(RigCase{FuseKind::kExfat, EPERM, false, EINVAL, true},
                                           RigCase{FuseKind::kFat, EPERM, false, EINVAL, true},
                                           RigCase{FuseKind::kNtfs, 0, true, EINVAL, false},
                                           RigCase{FuseKind::kSshfs, 0, false, EINVAL, true}),
                         [](const auto& info) { return std::string(FuseKindName(info.param.kind)); });

}  // namespace
}  // namespace sorvel::testing
