/*
 * Turns file metadata into the identities and content stamps a burn compares, and walks RIFF
 * chunks for a WAV file's format and sample range. IdentifySource and ReadSourceIdentity build an
 * identity from one stat, plus the chunk walk for WAV files. CompareSource then judges a source
 * against what was added. When only the inode number differs, it asks the file system through
 * FileSystemOf, which consults and fills a FileSystemAnswers cache per device. FailureOfOpen and
 * FailureOfChange turn open problems and comparison results into the SourceFailure codes reported
 * outward.
 */
#include "platform/source_identity.h"

#include <fcntl.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "platform/regular_file.h"

namespace sorvel::platform {
namespace {

constexpr uint64_t kRiffHeaderSize = 12;  // "RIFF", size, "WAVE"
constexpr uint64_t kChunkHeaderSize = 8;  // identifier, little-endian size
constexpr uint32_t kFmtSize = 16;         // the PCM part of "fmt "

// Assembles the bytes explicitly, so the result does not depend on the host's byte order.
uint32_t Le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

// Loops until all `size` bytes are in; end of file (a zero-byte read) counts as failure, so a
// short file never leaves the buffer partly filled.
bool ReadAt(int fd, uint64_t offset, void* buffer, size_t size) {
  auto* out = static_cast<uint8_t*>(buffer);
  size_t done = 0;
  while (done < size) {
    const ssize_t n = ::pread(fd, out + done, size - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

FileTime TimeOf(const struct timespec& time) {
  return FileTime{static_cast<int64_t>(time.tv_sec), static_cast<int64_t>(time.tv_nsec)};
}

// What the file system behind `where` says; nothing when it cannot be asked.
std::optional<bool> AskKeepsInodeNumbers(const FileSystemOf& where) {
  struct statfs info {};
  int rc = -1;
  // The descriptor is asked first and the path only without one; with neither, `rc` stays -1 and
  // the answer is nullopt.
  if (where.fd >= 0) {
    rc = ::fstatfs(where.fd, &info);
  } else if (where.path != nullptr) {
    rc = ::statfs(where.path, &info);
  }
  if (rc != 0) return std::nullopt;
  return KeepsInodeNumbers(static_cast<int64_t>(info.f_type));
}

}  // namespace

bool ReadWaveLayout(int fd, uint64_t file_size, WaveLayout* layout) {
  uint8_t riff[kRiffHeaderSize];
  // Files shorter than the 12-byte RIFF header are refused before any read.
  if (file_size < kRiffHeaderSize || !ReadAt(fd, 0, riff, sizeof riff)) return false;
  if (std::memcmp(riff, "RIFF", 4) != 0 || std::memcmp(riff + 8, "WAVE", 4) != 0) return false;
  WaveLayout found;
  bool have_format = false;
  uint64_t position = kRiffHeaderSize;
  // Every chunk moves the position on by at least its 8-byte header, so the
  // walk ends at the end of the file.
  while (position + kChunkHeaderSize <= file_size) {
    uint8_t header[kChunkHeaderSize];
    if (!ReadAt(fd, position, header, sizeof header)) return false;
    position += kChunkHeaderSize;
    const uint32_t size = Le32(header + 4);
    if (std::memcmp(header, "data", 4) == 0) {
      if (!have_format) return false;
      // Worked example: a data chunk claiming 1000 bytes with only 600 left in the file records
      // 600 bytes.
      const uint64_t present = file_size - position;
      found.data_offset = position;
      found.data_bytes = size < present ? size : present;
      *layout = found;
      return true;
    }
    if (std::memcmp(header, "fmt ", 4) == 0) {
      uint8_t fmt[kFmtSize];
      // A "fmt " chunk longer than 16 bytes (one with an extension) is accepted: only its first 16
      // bytes are read, and the rest is skipped with the chunk.
      if (size < kFmtSize || !ReadAt(fd, position, fmt, sizeof fmt)) return false;
      found.format_tag = Le16(fmt);
      found.channels = Le16(fmt + 2);
      found.sample_rate = Le32(fmt + 4);
      // Bits per sample sits at offset 14; the byte rate and block alignment between are not kept.
      found.bits_per_sample = Le16(fmt + 14);
      have_format = true;
    }
    // An odd size 7 moves the position by 8. The sum is done in 64 bits, so a size near 4 GiB
    // cannot wrap the position.
    position += static_cast<uint64_t>(size) + (size & 1);  // chunks are padded to even sizes
    // A chunk ending exactly at the end of the file leaves the loop, which then returns false
    // unless it was the data chunk.
    if (position > file_size) return false;
  }
  return false;  // no "data" chunk
}

SourceIdentity IdentityOfStat(const struct stat& status) {
  SourceIdentity identity;
  identity.device = static_cast<uint64_t>(status.st_dev);
  identity.inode = static_cast<uint64_t>(status.st_ino);
  identity.size = static_cast<int64_t>(status.st_size);
  identity.modified = TimeOf(status.st_mtim);
  return identity;
}

ContentStamp StampOfStat(const struct stat& status) {
  // The stamp adds the change time, which the identity leaves out.
  return ContentStamp{static_cast<int64_t>(status.st_size), TimeOf(status.st_mtim), TimeOf(status.st_ctim)};
}

bool ReadSourceIdentity(int fd, bool wave, SourceIdentity* identity, ContentStamp* stamp) {
  *identity = SourceIdentity{};
  identity->wave = wave;
  if (stamp != nullptr) *stamp = ContentStamp{};
  struct stat status {};
  if (::fstat(fd, &status) != 0) return false;
  *identity = IdentityOfStat(status);
  // IdentityOfStat clears `wave`, so it is set again.
  identity->wave = wave;
  if (stamp != nullptr) *stamp = StampOfStat(status);
  // A WAV file of zero bytes fails; a data file succeeds on the stat alone.
  return !wave || (identity->size > 0 && ReadWaveLayout(fd, static_cast<uint64_t>(identity->size), &identity->layout));
}

bool SameContents(int fd, const ContentStamp& opened) {
  struct stat status {};
  return ::fstat(fd, &status) == 0 && StampOfStat(status) == opened;
}

bool IdentifyDataSource(const char* path, SourceIdentity* identity) {
  // Only the metadata: opening a FIFO would wait for a writer.
  struct stat status {};
  // stat follows symbolic links, so the identity is that of the target; on failure `identity` is
  // left untouched.
  if (::stat(path, &status) != 0 || !S_ISREG(status.st_mode)) return false;
  *identity = IdentityOfStat(status);
  return true;
}

bool IdentifySource(const std::string& path, bool wave, SourceIdentity* identity) {
  if (!wave) return IdentifyDataSource(path.c_str(), identity);
  const int fd = OpenRegularFile(path, O_RDONLY);
  if (fd < 0) return false;
  // The result is not checked: a WAV file that opens but whose chunks do not parse still returns
  // true, with a zero layout that CompareSource reports as changed.
  ReadSourceIdentity(fd, true, identity);
  ::close(fd);
  return true;
}

bool KeepsInodeNumbers(int64_t magic) {
  // Only the low 32 bits are compared, so the result does not depend on how wide or signed f_type
  // is on the platform.
  switch (static_cast<uint32_t>(magic)) {
    case 0x4d44:      // vfat, msdos
    case 0x2011bab0:  // exfat
    case 0x65735546:  // every FUSE file system (exfat-fuse, fusefat, ntfs-3g, sshfs, ...)
    case 0xff534d42:  // cifs
    case 0xfe534d42:  // smb2, smb3
    case 0x517b:      // smb
    case 0x786f4256:  // vboxsf
      return false;
    default:
      // A file system not listed counts as keeping its inode numbers.
      return true;
  }
}

std::optional<bool> FileSystemAnswers::KeepsInodeNumbers(uint64_t device) const {
  for (const auto& [known, keeps] : known_) {
    if (known == device) return keeps;
  }
  return std::nullopt;
}

void FileSystemAnswers::Keep(uint64_t device, bool keeps) {
  // A device already known keeps its first answer; later ones are dropped.
  if (!KeepsInodeNumbers(device)) known_.emplace_back(device, keeps);
}

bool FileSystemOf::KeepsInodeNumbers() const { return AskKeepsInodeNumbers(*this).value_or(true); }

bool FileSystemOf::KeepsInodeNumbers(uint64_t device) const {
  if (answers != nullptr) {
    if (const auto known = answers->KeepsInodeNumbers(device)) return *known;
  }
  const auto told = AskKeepsInodeNumbers(*this);
  // Only answers are cached; a failed statfs is asked again on the next call.
  if (told && answers != nullptr) answers->Keep(device, *told);
  return told.value_or(true);
}

SourceChange CompareSource(const SourceIdentity& added, const SourceIdentity& now, const FileSystemOf& where) {
  // Shrinking is tested first, so a shrunk file reports kShrunk even when other fields differ too.
  if (now.size < added.size) return SourceChange::kShrunk;
  if (added == now) return SourceChange::kNone;
  SourceIdentity renumbered = now;
  renumbered.inode = added.inode;
  // `now` with the added inode matches only when the inode alone differs, and only then is the
  // file system asked. Worked example: a vfat file with the same size and time but inode 12 now 57
  // gives kNone; on a file system outside the list it gives kChanged.
  return renumbered == added && !where.KeepsInodeNumbers(now.device) ? SourceChange::kNone : SourceChange::kChanged;
}

SourceFailure FailureOfOpen(const FileProblem& problem) {
  // A folder on the path that became something else hides the file as surely as its removal.
  const bool gone = problem.Missing() || (problem.kind == FileProblem::kCannotOpen && problem.error_number == ENOTDIR);
  // Something other than a regular file at the path counts as missing, like a removed file.
  return gone || problem.kind == FileProblem::kNotRegular ? SourceFailure::kMissing : SourceFailure::kCannotOpen;
}

SourceFailure FailureOfChange(SourceChange change) {
  switch (change) {
    case SourceChange::kNone:
      return SourceFailure::kNone;
    case SourceChange::kShrunk:
      return SourceFailure::kShrunk;
    case SourceChange::kChanged:
      // Falling out of the switch also maps a value outside the enum to kChanged.
      break;
  }
  return SourceFailure::kChanged;
}

}  // namespace sorvel::platform
