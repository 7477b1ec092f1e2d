/*
 * Makes three kinds of change to a source file under a test: a twin with the old times renamed
 * over it, a rewrite in place with the times put back, and a plain write in place. Each function
 * stops at its first failed gtest assertion.
 */
#include "testing/source_changes.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "testing/file_bytes.h"

namespace sorvel::testing {
namespace {

// The file's access and modification times, for utimensat.
bool TimesOf(const std::filesystem::path& path, timespec (&times)[2]) {
  // stat gives both times to the nanosecond, so utimensat can set them back exactly; false when
  // the path cannot be stat'ed.
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return false;
  times[0] = status.st_atim;
  times[1] = status.st_mtim;
  return true;
}

}  // namespace

void SwapKeepingSizeAndTime(const std::filesystem::path& path, const std::string& bytes) {
  ASSERT_EQ(std::filesystem::file_size(path), bytes.size());
  timespec times[2];
  ASSERT_TRUE(TimesOf(path, times));
  // The twin sits in the same folder, so the rename stays on one file system and replaces the file
  // in one step.
  std::filesystem::path twin = path;
  twin += ".twin";
  WriteFileBytes(twin, bytes);
  ASSERT_EQ(::utimensat(AT_FDCWD, twin.c_str(), times, 0), 0);
  ASSERT_EQ(::rename(twin.c_str(), path.c_str()), 0);
}

void RewriteKeepingTime(const std::filesystem::path& path, const std::string& bytes) {
  ASSERT_EQ(std::filesystem::file_size(path), bytes.size());
  timespec times[2];
  ASSERT_TRUE(TimesOf(path, times));
  // Written without truncating it first: a reader never sees it shorter.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  const ssize_t written = ::pwrite(fd, bytes.data(), bytes.size(), 0);
  ::close(fd);
  ASSERT_EQ(written, static_cast<ssize_t>(bytes.size()));
  // The write moved the modification time; putting it back leaves only the change time moved.
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

void WriteInPlace(const std::filesystem::path& path, uint64_t offset, const std::string& bytes) {
  ASSERT_LE(offset + bytes.size(), std::filesystem::file_size(path));
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  const ssize_t written = ::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset));
  ::close(fd);
  ASSERT_EQ(written, static_cast<ssize_t>(bytes.size()));
}

}  // namespace sorvel::testing
