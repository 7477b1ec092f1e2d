// What a file is, and what a mastering source was when it was added to a
// layout and what it is now. A layout is fixed when a file is added (its size decides the sectors
// it takes, a WAV file's format and samples decide its track), so a burn
// compares each source with what was added before the first sector and
// again when it opens the file: a file that grew, a link pointed at another
// file, a WAV file replaced by another all show, whatever their names say.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace sorvel::platform {

struct FileProblem;

// The format of a RIFF/WAVE file and where its samples lie.
struct WaveLayout {
  uint16_t format_tag = 0;
  uint16_t channels = 0;
  uint32_t sample_rate = 0;
  uint16_t bits_per_sample = 0;
  uint64_t data_offset = 0;  // the first byte of the "data" chunk's samples
  uint64_t data_bytes = 0;   // the chunk's size, cut to the bytes the file holds

  bool operator==(const WaveLayout&) const = default;
};

// Reads the chunks of the RIFF/WAVE file behind `fd`, `file_size` bytes
// long, by positional reads (the descriptor's position stays). False when the
// "RIFF"/"WAVE" marks are missing, a "fmt " chunk of at least 16 bytes does
// not come before the "data" chunk, a chunk reaches past the end, or there
// is no "data" chunk.
bool ReadWaveLayout(int fd, uint64_t file_size, WaveLayout* layout);

// A file time as the kernel keeps it: seconds and nanoseconds apart, so
// any date a file system holds compares without overflow.
struct FileTime {
  int64_t seconds = 0;      // since the epoch
  int64_t nanoseconds = 0;  // 0 .. 999,999,999

  bool operator==(const FileTime&) const = default;
};

struct SourceIdentity {
  uint64_t device = 0;
  uint64_t inode = 0;
  int64_t size = 0;
  FileTime modified;    // modification time
  bool wave = false;    // a WAV file: `layout` counts too
  WaveLayout layout;

  bool operator==(const SourceIdentity&) const = default;
};

// What an open file's contents were at one moment: a write to the file moves
// its modification and change times (the change time also when the
// modification time is put back), a cut or growth its size. Compared once
// a file is read to its end, it tells a file rewritten while it was read.
struct ContentStamp {
  int64_t size = 0;
  FileTime modified;
  FileTime changed;

  bool operator==(const ContentStamp&) const = default;
};

// The file part of an identity from a stat of the file.
SourceIdentity IdentityOfStat(const struct stat& status);
ContentStamp StampOfStat(const struct stat& status);

// What the file behind `fd` is now; with `wave`, its WAV layout too, and
// with `stamp`, its contents' stamp from the same stat. False when the
// descriptor cannot be stated, or `wave` and the chunks do not read as a WAV
// file: the identity then has a zero layout, which matches none that was
// added.
bool ReadSourceIdentity(int fd, bool wave, SourceIdentity* identity, ContentStamp* stamp = nullptr);

// True when the file behind `fd` still has the contents' stamp `opened`
// (one stat of the descriptor); false when it differs or cannot be stated.
bool SameContents(int fd, const ContentStamp& opened);

// The same by path: a data file by one stat, a WAV file opened (never
// waiting on a FIFO or device put there) to read its chunks. False when the
// path names no regular file or it cannot be opened.
bool IdentifySource(const std::string& path, bool wave, SourceIdentity* identity);
// The same for a data file (wave false), by the bytes of `path` up to its
// zero byte.
bool IdentifyDataSource(const char* path, SourceIdentity* identity);

enum class SourceChange : uint8_t {
  kNone,
  kShrunk,   // fewer bytes than when it was added
  kChanged,  // another file, another size, time or WAV layout
};

// A file's identity is what its file system keeps of it: its device, inode
// number, size and modification time to the nanosecond, and for a WAV file
// its layout. Some file systems make an inode number up each time they bring
// a file into the kernel's cache (vfat and exfat, every FUSE file system,
// CIFS without server inode numbers, VirtualBox shared folders), so the same
// untouched file shows another number once memory pressure drops it. There,
// the inode number is not part of the file's identity. The file system is
// asked only when two identities differ in nothing but the inode number, so
// the common case costs no call. The change time stands in for the inode
// number nowhere: a chmod, a new link or an extended attribute moves it
// without touching a byte (a file a share's other users or an indexer touch
// so would be refused, or fail a burn on a spent disc), and exfat-fuse and
// fusefat show the modification time as it, so it would tell nothing there.
//
// What file systems answered, by device, for one run of comparisons (one
// check of a layout, one stream of a data track): after a cache drop every
// file of a FUSE folder differs in its inode number, and a FUSE file system
// may take a fraction of a millisecond to answer (exfat-fuse counts its free
// clusters), so each device is asked once per run. A run is short enough
// that a device number does not come to stand for another file system. Only
// answers are kept, never a failure to ask. One thread at a time.
class FileSystemAnswers {
 public:
  std::optional<bool> KeepsInodeNumbers(uint64_t device) const;
  void Keep(uint64_t device, bool keeps);
  void Clear() { known_.clear(); }

 private:
  std::vector<std::pair<uint64_t, bool>> known_;  // a run meets few devices
};

// Where the file is now, to ask its file system: an open descriptor, else a
// path; with `answers`, what this run was told already.
struct FileSystemOf {
  int fd = -1;
  const char* path = nullptr;
  FileSystemAnswers* answers = nullptr;

  // Whether that file system keeps a file's inode number for the file's
  // whole life; true where it cannot be asked (a number that differs then
  // counts, as it always did).
  bool KeepsInodeNumbers() const;
  // The same for the file system of `device` (the file's own), from
  // `answers` when it was asked in this run.
  bool KeepsInodeNumbers(uint64_t device) const;
};

// Whether a file system of the type `magic` (statfs's f_type) keeps inode
// numbers.
bool KeepsInodeNumbers(int64_t magic);

// How the file `now` differs from what was `added`, with `where` the file
// system `now` was told on: the one comparison every check of a file makes.
SourceChange CompareSource(const SourceIdentity& added, const SourceIdentity& now, const FileSystemOf& where);

// Why a source could not be streamed as it was added. The values cross the
// mastering engine's exports (GetReadError) as they are.
enum class SourceFailure : int32_t {
  kNone = 0,
  kMissing = 1,     // no regular file at its path (gone, or something else there)
  kCannotOpen = 2,  // a regular file that could not be opened (no permission, ...)
  kShrunk = 3,      // fewer bytes than when it was added
  kChanged = 4,     // another file, size, time or WAV layout, or written while it was read
  kUnreadable = 5,  // a read of it failed
};

// The failure of a source whose open was refused with `problem`.
SourceFailure FailureOfOpen(const FileProblem& problem);
// The failure of a source that opened as `change` from what was added.
SourceFailure FailureOfChange(SourceChange change);

}  // namespace sorvel::platform
