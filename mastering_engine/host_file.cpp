/*
 * Wraps one POSIX descriptor with its path and a writable flag, and answers path queries through
 * stat without any open file. Open or OpenSource closes any earlier descriptor first; reads,
 * writes and seeks then go straight to the descriptor, with interrupted calls retried, and Close
 * resets all three fields. CopyFrom, CopyBlock and RangeCrc work in 32 KiB chunks and put back the
 * position of the file they read from. The static queries each run one stat through Query and map
 * the result to a size, a time or an attribute word.
 */
#include "mastering_engine/host_file.h"

#include "platform/crc_calculator.h"
#include "platform/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <vector>

namespace sorvel {

namespace {

// Chunk size of 32768 bytes for CopyFrom, CopyBlock and RangeCrc; each call allocates its own
// buffer of this size.
constexpr size_t kCopyBuffer = 32 * 1024;

// Returns the last path component and ignores trailing slashes: "a/b//" gives "b" and "file" gives
// "file", while an empty path or one made only of slashes gives an empty view.
std::string_view BaseNameOf(std::string_view path) {
  size_t end = path.find_last_not_of('/');
  if (end == std::string_view::npos) return {};
  size_t start = path.find_last_of('/', end);
  return path.substr(start == std::string_view::npos ? 0 : start + 1,
                     end + 1 - (start == std::string_view::npos ? 0 : start + 1));
}

// Retries only a call that a signal interrupted; any other error, end of file or short count goes
// back to the caller.
ssize_t RetryRead(int fd, void* buffer, size_t n) {
  ssize_t r;
  do {
    r = ::read(fd, buffer, n);
  } while (r < 0 && errno == EINTR);
  return r;
}

// Same retry rule as RetryRead, for writes.
ssize_t RetryWrite(int fd, const void* buffer, size_t n) {
  ssize_t r;
  do {
    r = ::write(fd, buffer, n);
  } while (r < 0 && errno == EINTR);
  return r;
}

}  // namespace

HostFile::~HostFile() { Close(); }

// The source is left closed and empty, so its destructor cannot close the descriptor that this
// object now owns.
HostFile::HostFile(HostFile&& other) noexcept
    : fd_(other.fd_), path_(std::move(other.path_)), writable_(other.writable_) {
  other.fd_ = -1;
  other.path_.clear();
  other.writable_ = false;
}

HostFile& HostFile::operator=(HostFile&& other) noexcept {
  // Without the self check, a self move would close the very file it then kept.
  if (this != &other) {
    Close();
    fd_ = other.fd_;
    path_ = std::move(other.path_);
    writable_ = other.writable_;
    other.fd_ = -1;
    other.path_.clear();
    other.writable_ = false;
  }
  return *this;
}

bool HostFile::Open(const std::string& path, int mode, platform::FileProblem* problem) {
  // Reopening an object that is already open first closes the old descriptor, so it is not leaked.
  Close();
  int flags;
  // Modes are compared by range: any value from 4 up creates and empties, 2 and 3 open an existing
  // file for read and write, 1 writes without truncating, and 0 or any negative value reads.
  if (mode >= kCreate) {
    flags = O_RDWR | O_CREAT | O_TRUNC;
  } else if (mode >= kReadWrite) {
    flags = O_RDWR;
  } else if (mode == kWrite) {
    flags = O_WRONLY | O_CREAT;
  } else {
    flags = O_RDONLY;
  }
  // Never a FIFO or device put in place of the file: neither the open nor a
  // read or write may block on one.
  const int fd = platform::OpenRegularFile(path, flags, problem, 0644);
  if (fd < 0) return false;
  fd_ = fd;
  path_ = path;
  // Mode 1 and above can write; this flag gates Write, WriteText, Truncate, CopyFrom and
  // CopyBlock.
  writable_ = mode >= 1;
  return true;
}

bool HostFile::OpenSource(const std::string& path, struct stat* status, platform::FileProblem* problem) {
  Close();
  const int fd = platform::OpenFoundRegularFile(path, problem, status);
  if (fd < 0) return false;
  fd_ = fd;
  // writable_ stays false because Close reset it, so a source can only be read.
  path_ = path;
  return true;
}

bool HostFile::Close() {
  // Returns false only when nothing was open, so a second Close does nothing.
  if (fd_ < 0) return false;
  ::close(fd_);
  fd_ = -1;
  path_.clear();
  writable_ = false;
  return true;
}

size_t HostFile::Read(void* buffer, size_t n) {
  if (fd_ < 0 || buffer == nullptr) return 0;
  size_t done = 0;
  auto* out = static_cast<char*>(buffer);
  // read may return fewer bytes than asked, so this loops; it stops at end of file or on an error
  // and returns what it has, so a short count can mean either.
  while (done < n) {
    ssize_t r = RetryRead(fd_, out + done, n - done);
    if (r <= 0) break;
    done += static_cast<size_t>(r);
  }
  return done;
}

size_t HostFile::Write(const void* buffer, size_t n) {
  if (fd_ < 0 || !writable_ || buffer == nullptr) return 0;
  size_t done = 0;
  const auto* in = static_cast<const char*>(buffer);
  // Loops over partial writes; a failed write ends the loop with the bytes written so far.
  while (done < n) {
    ssize_t r = RetryWrite(fd_, in + done, n - done);
    if (r <= 0) break;
    done += static_cast<size_t>(r);
  }
  return done;
}

uint32_t HostFile::ReadByte() {
  uint8_t b;
  // 0xFFFF is not a byte value, so a caller can tell end of file or an error apart from a real
  // 0xFF.
  return Read(&b, 1) == 1 ? b : 0xFFFF;
}

bool HostFile::WriteByte(uint8_t value) { return Write(&value, 1) == 1; }

bool HostFile::WriteText(const std::string& text) {
  // With nothing to write, it reports only whether a write would be allowed and makes no system
  // call.
  if (text.empty()) return IsOpen() && writable_;
  return Write(text.data(), text.size()) == text.size();
}

// fsync pushes the data out to the storage device, not only to the kernel.
bool HostFile::Flush() { return fd_ >= 0 && ::fsync(fd_) == 0; }

bool HostFile::Seek(int64_t offset, int origin) {
  if (fd_ < 0) return false;
  // Any origin other than 1 or 2 counts as the beginning, so origin 5 seeks from the start.
  int whence = origin == 1 ? SEEK_CUR : origin == 2 ? SEEK_END : SEEK_SET;
  return ::lseek(fd_, static_cast<off_t>(offset), whence) >= 0;
}

int64_t HostFile::Position() const {
  // Returns 0 at the start of the file, and also when the file is closed or lseek fails.
  if (fd_ < 0) return 0;
  off_t pos = ::lseek(fd_, 0, SEEK_CUR);
  return pos < 0 ? 0 : static_cast<int64_t>(pos);
}

int64_t HostFile::Size() const {
  struct stat st;
  // Takes the size from the open descriptor, so renaming or replacing the path afterwards does not
  // change it.
  if (fd_ < 0 || ::fstat(fd_, &st) != 0) return 0;
  return static_cast<int64_t>(st.st_size);
}

bool HostFile::Truncate(int64_t size) {
  return fd_ >= 0 && writable_ && size >= 0 && ::ftruncate(fd_, static_cast<off_t>(size)) == 0;
}

int64_t HostFile::CopyFrom(HostFile& other, int64_t count) {
  if (fd_ < 0 || !writable_ || !other.IsOpen() || count <= 0) return 0;
  int64_t saved = other.Position();
  std::vector<char> buffer(kCopyBuffer);
  int64_t copied = 0;
  while (copied < count) {
    size_t want = static_cast<size_t>(std::min<int64_t>(count - copied, kCopyBuffer));
    size_t got = other.Read(buffer.data(), want);
    // Reaching the end of the source ends the copy early, and the count returned is then below
    // count.
    if (got == 0) break;
    size_t put = Write(buffer.data(), got);
    // Counts what was written, so after a short write the return value is the bytes that reached
    // this file.
    copied += static_cast<int64_t>(put);
    if (put != got) break;
  }
  // The source's position is put back even after a short copy; this file's position stays after
  // the last byte written.
  other.Seek(saved, 0);
  return copied;
}

bool HostFile::CopyBlock(int64_t from, int64_t to, int64_t count) {
  if (fd_ < 0 || !writable_ || from < 0 || to < 0 || count < 0) return false;
  int64_t saved = Position();
  std::vector<char> buffer(kCopyBuffer);
  bool ok = true;
  // Copy backwards when the target lies after the source so overlapping runs survive.
  bool backwards = to > from;
  int64_t done = 0;
  while (ok && done < count) {
    int64_t chunk = std::min<int64_t>(count - done, kCopyBuffer);
    // Example: count 70000 copied backwards reads at offsets 37232, then 4464, then 0 for 4464
    // bytes, so no chunk is read after its bytes were overwritten.
    int64_t offset = backwards ? count - done - chunk : done;
    ok = Seek(from + offset, 0) && Read(buffer.data(), static_cast<size_t>(chunk)) == static_cast<size_t>(chunk) &&
         Seek(to + offset, 0) && Write(buffer.data(), static_cast<size_t>(chunk)) == static_cast<size_t>(chunk);
    // done grows even after a failed chunk; the loop still ends because ok is false.
    done += chunk;
  }
  Seek(saved, 0);
  return ok;
}

// When fstat fails, Size gives 0 and the result is the CRC of no bytes.
bool HostFile::FileCrc(int kind, uint32_t* crc) { return RangeCrc(kind, 0, Size(), crc); }

bool HostFile::RangeCrc(int kind, int64_t offset, int64_t count, uint32_t* crc) {
  CrcCalculator calc;
  if (fd_ < 0 || crc == nullptr || offset < 0 || count < 0 || !calc.SetupStandard(kind)) return false;
  int64_t saved = Position();
  std::vector<char> buffer(kCopyBuffer);
  bool ok = Seek(offset, 0);
  int64_t done = 0;
  while (ok && done < count) {
    size_t want = static_cast<size_t>(std::min<int64_t>(count - done, kCopyBuffer));
    size_t got = Read(buffer.data(), want);
    // A short read still feeds its bytes to the calculator, but ok turns false and *crc is left
    // unwritten.
    calc.Update(buffer.data(), got);
    done += static_cast<int64_t>(got);
    ok = got == want;
  }
  Seek(saved, 0);
  if (ok) *crc = calc.Result();
  return ok;
}

bool HostFile::Query(const std::string& path, PathInfo* info) {
  struct stat st;
  // stat follows symbolic links, so a link reports its target.
  if (::stat(path.c_str(), &st) != 0) return false;
  info->regular = S_ISREG(st.st_mode);
  info->size = static_cast<int64_t>(st.st_size);
  info->modification_time = static_cast<int64_t>(st.st_mtime);
  info->identity = platform::IdentityOfStat(st);
  uint32_t attributes = 0;
  if ((st.st_mode & S_IWUSR) == 0) attributes |= kReadOnly;
  const std::string_view base = BaseNameOf(path);
  // Names such as ".profile" are hidden; "." and ".." are not.
  if (base.size() > 1 && base[0] == '.' && base != "..") attributes |= kHidden;
  // Every path found gets exactly one of kDirectory or kArchive, so a found path never reports 0.
  attributes |= S_ISDIR(st.st_mode) ? kDirectory : kArchive;
  info->attributes = attributes;
  return true;
}

bool HostFile::Exists(const std::string& path) {
  PathInfo info;
  return Query(path, &info);
}

int64_t HostFile::SizeOf(const std::string& path) {
  PathInfo info;
  return Query(path, &info) ? info.size : -1;
}

// Gives the same result as SizeOf.
int64_t HostFile::SizeOf64(const std::string& path) { return SizeOf(path); }

bool HostFile::IsRegularFile(const std::string& path) {
  PathInfo info;
  return Query(path, &info) && info.regular;
}

uint32_t HostFile::AttributesOf(const std::string& path) {
  PathInfo info;
  return Query(path, &info) ? info.attributes : 0;
}

bool HostFile::SetAttributes(const std::string& path, uint32_t attributes) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return false;
  // Keeps the permission, setuid, setgid and sticky bits and drops the file type bits.
  mode_t mode = st.st_mode & 07777;
  // Only kReadOnly is acted on: when set it clears every write bit, and when clear it restores
  // only the owner's.
  if (attributes & kReadOnly) {
    mode &= ~static_cast<mode_t>(S_IWUSR | S_IWGRP | S_IWOTH);
  } else {
    mode |= S_IWUSR;
  }
  return ::chmod(path.c_str(), mode) == 0;
}

int64_t HostFile::ModificationTimeOf(const std::string& path) {
  PathInfo info;
  return Query(path, &info) ? info.modification_time : 0;
}

bool HostFile::SetModificationTime(const std::string& path, int64_t time) {
  struct timespec times[2];
  // Access and modification times both get the given whole second with zero nanoseconds; flag 0
  // follows links.
  times[0].tv_sec = static_cast<time_t>(time);
  times[0].tv_nsec = 0;
  times[1] = times[0];
  return ::utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
}

bool HostFile::Rename(const std::string& old_path, const std::string& new_path) {
  return std::rename(old_path.c_str(), new_path.c_str()) == 0;
}

// unlink removes files and links, not directories.
bool HostFile::Remove(const std::string& path) { return ::unlink(path.c_str()) == 0; }

}  // namespace sorvel
