#include "gui/foundation/staging_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <stdlib.h>
#include <unistd.h>

#include <QFile>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <set>
#include <thread>
#include <vector>

#include "gui/foundation/file.h"
#include "gui/foundation/plan_key.h"
#include "gui/foundation/staging_files.h"

namespace sorvel {
namespace {

constexpr char kStagingPrefix[] = ".sorvel~";
constexpr qsizetype kPlanLimit = 1 << 20;

int RenameNoReplace(const char* from, const char* to) {
  return ::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE);
}
int Flock(int fd, int operation) {
  int rc;
  while ((rc = ::flock(fd, operation)) != 0 && errno == EINTR) {
  }
  return rc;
}
constexpr OutputFileCalls kSystemCalls{::link,      ::rename, RenameNoReplace, ::unlink, Flock,
                                       ::fdatasync, ::mkdir,  ::rmdir,         ::syncfs};
OutputFileCalls g_calls = kSystemCalls;

// A staging folder's token: four random letters and their signature, so
// that a folder this user's program made is known as such even where a kill
// left its plan empty.
constexpr int kTokenHalf = 4;
QByteArray NewToken() {
  const QByteArray random = RandomToken().left(kTokenHalf);
  return random + TokenSignature(random, kTokenHalf);
}

// Whether `path` is a regular file. Only such a file goes from a staging
// folder to a user's name: a link, FIFO or folder that a plan which came with
// a disk put there would take a name the user chose as free, and the next job
// into it would write through the link into a file elsewhere.
bool IsRegular(const QByteArray& path) {
  struct stat st {};
  return ::lstat(path.constData(), &st) == 0 && S_ISREG(st.st_mode);
}

// Gives the file open in `fd` the modification time `time` where it shows
// another: FAT by FUSE dates a file anew when it is renamed. Its access time
// is given as it stands (fusefat ignores a change that omits it).
void KeepTime(int fd, const platform::FileTime& time) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || (st.st_mtim.tv_sec == time.seconds && st.st_mtim.tv_nsec == time.nanoseconds)) return;
  const struct timespec times[2] = {st.st_atim,
                                    {static_cast<time_t>(time.seconds), static_cast<long>(time.nanoseconds)}};
  ::futimens(fd, times);
}

// Whether `a` and `b` show one inode number at once: then they are two
// names of one file on any file system (one that makes numbers up gives
// two files that stand at once two numbers). Two numbers say nothing where
// the file system does not keep them (sshfs shows a file's second name
// under a number of its own).
bool SameInode(const QByteArray& a, const QByteArray& b) {
  struct stat sa {}, sb {};
  return ::lstat(a.constData(), &sa) == 0 && ::lstat(b.constData(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

// The plan at `path`, open, when it is a regular file small enough to be one.
int OpenPlan(const QByteArray& path, QByteArray* bytes) {
  const int fd = ::open(path.constData(), O_RDWR | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  struct stat st {};
  if (fd >= 0 && (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != FileSystemUser() ||
                  st.st_size > kPlanLimit)) {
    ::close(fd);
    return -1;
  }
  if (fd >= 0 && bytes != nullptr) {
    bytes->resize(st.st_size);
    bytes->truncate(std::max<ssize_t>(::pread(fd, bytes->data(), static_cast<size_t>(st.st_size), 0), 0));
  }
  return fd;
}

}  // namespace

bool Exists(const QByteArray& path) {
  struct stat st {};
  return ::lstat(path.constData(), &st) == 0;
}

bool IsStagingName(const QByteArray& name) {
  const QByteArray token = name.mid(sizeof kStagingPrefix - 1);
  return name.startsWith(kStagingPrefix) && token.size() == 8 &&
         std::all_of(token.begin(), token.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)); });
}

bool IsOwnStagingName(const QByteArray& name) {
  const QByteArray token = name.mid(sizeof kStagingPrefix - 1);
  return IsStagingName(name) && token.mid(kTokenHalf) == TokenSignature(token.left(kTokenHalf), kTokenHalf);
}

std::vector<QByteArray> NamesIn(const QByteArray& path, bool hidden) {
  std::vector<QByteArray> names;
  if (DIR* dir = ::opendir(path.constData())) {
    while (const dirent* entry = ::readdir(dir)) {
      if (hidden && entry->d_name[0] != '.') continue;
      const QByteArray name(entry->d_name);
      if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(dir);
  }
  return names;
}

// Removes the staging folder `path` once its files went; `had`: the names
// it held before they did. A FUSE file system that is no block device's
// (fusefat, sshfs) is told of a close after the close returns: a file
// unlinked while it still counts it open (the plan just closed, a temporary
// just written, or a file a killed job held) stays under a name of its own
// until it is told, and then goes. While only such names, ones that
// appeared as the files went, hold the folder, it is waited for, three
// seconds at most; anything else in it is no file of the set's, and the
// folder stays (the next job into the folder removes it once it is empty).
void RemoveEmptied(const QByteArray& path, const std::vector<QByteArray>& had) {
  const auto only_new_names = [&] {
    const std::vector<QByteArray> now = NamesIn(path);
    return std::none_of(now.begin(), now.end(), [&](const QByteArray& name) {
      return std::find(had.begin(), had.end(), name) != had.end();
    });
  };
  auto pause = std::chrono::milliseconds(1);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  while (g_calls.rmdir(path.constData()) != 0 && std::chrono::steady_clock::now() < until && only_new_names()) {
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::milliseconds(50));
  }
}

// Removes the plan at `path`, open and locked in `fd` (or -1), then closes
// it. A plan goes while its lock is held: a repair that took the lock
// between the close and the removal would find a plan at its name, locked
// by nobody, and take it for a dead set's, though it may be one that a set
// just made in a folder this repair is emptying and locked meanwhile. On a
// FUSE file system the plan then stays under a name of its own until it is
// closed, which RemoveEmptied waits for.
void RemovePlan(const QByteArray& path, int fd) {
  g_calls.unlink(path.constData());
  if (fd >= 0) ::close(fd);
}

std::vector<QByteArray> LastingNamesIn(const QByteArray& path) {
  std::vector<QByteArray> names = NamesIn(path);
  std::erase_if(names, [](const QByteArray& name) { return name.startsWith(".fuse_hidden"); });
  return names;
}

bool OpenDead(const QByteArray& path, int* fd, QByteArray* bytes, bool* unknown) {
  *unknown = false;
  *fd = OpenPlan(path, bytes);
  if (*fd < 0) return false;
  if (g_calls.lock(*fd, LOCK_EX | LOCK_NB) != 0) {
    *unknown = errno != EWOULDBLOCK;
  } else if (Names(path, *fd)) {
    // A finished set removed its plan before it let go of the lock: one
    // still at its name, and locked here, is a dead set's.
    return true;
  }
  ::close(*fd);
  *fd = -1;
  return false;
}

const OutputFileCalls& OutputCalls() { return g_calls; }

// A file's move to the name `to` that nothing may stand at. Where the file
// system refuses RENAME_NOREPLACE (NFS, FUSE: EINVAL) a hard link takes the
// name instead (failing on an existing one as well); without hard links,
// the name is checked under the commit lock and then renamed to.
bool RenameToNewName(const char* from, const char* to) {
  if (g_calls.rename_noreplace(from, to) == 0) return true;
  if (errno != EINVAL) return false;
  if (g_calls.link(from, to) == 0) return g_calls.unlink(from), true;
  if (errno == EEXIST) return false;
  if (Exists(to)) return errno = EEXIST, false;
  return g_calls.rename(from, to) == 0;
}

QByteArray NameOf(const QByteArray& path) { return path.mid(path.lastIndexOf('/') + 1); }

QByteArray FolderOf(const QByteArray& path) {
  const qsizetype slash = path.lastIndexOf('/');
  return slash < 0 ? QByteArrayLiteral(".") : slash == 0 ? QByteArrayLiteral("/") : path.left(slash);
}

void SetOutputCallsForTesting(const OutputFileCalls* calls) {
  g_calls = kSystemCalls;
  if (calls == nullptr) return;
  // Members left null are the system's own calls.
  const auto take = [](auto& call, auto given) {
    if (given != nullptr) call = given;
  };
  take(g_calls.link, calls->link);
  take(g_calls.rename, calls->rename);
  take(g_calls.rename_noreplace, calls->rename_noreplace);
  take(g_calls.unlink, calls->unlink);
  take(g_calls.lock, calls->lock);
  take(g_calls.flush, calls->flush);
  take(g_calls.mkdir, calls->mkdir);
  take(g_calls.rmdir, calls->rmdir);
  take(g_calls.sync_file_system, calls->sync_file_system);
}

std::optional<FileIdentity> IdentityAt(const QByteArray& path) {
  struct stat st {};
  if (::lstat(path.constData(), &st) != 0 || S_ISDIR(st.st_mode)) return std::nullopt;
  return platform::IdentityOfStat(st);
}

bool Holds(const QByteArray& path, const std::optional<FileIdentity>& identity) {
  const std::optional<FileIdentity> now = IdentityAt(path);
  if (!identity || !now) return !identity && !Exists(path);
  return platform::CompareSource(*identity, *now, platform::FileSystemOf{-1, path.constData()}) ==
         platform::SourceChange::kNone;
}

bool Names(const QByteArray& path, int fd) {
  struct stat opened {}, named {};
  if (::fstat(fd, &opened) != 0 || ::lstat(path.constData(), &named) != 0 || !S_ISREG(named.st_mode)) return false;
  return platform::CompareSource(platform::IdentityOfStat(opened), platform::IdentityOfStat(named),
                                 platform::FileSystemOf{fd}) == platform::SourceChange::kNone;
}

QString KeptLine(const QString& target, const QByteArray& kept) {
  return QStringLiteral("ファイル %1 の元の内容は %2 に残されています。").arg(target, QFile::decodeName(kept));
}

StagingFolder::StagingFolder(QByteArray folder, QByteArray path, int fd, QByteArray plan)
    : folder_(std::move(folder)), path_(std::move(path)), fd_(fd), plan_(std::move(plan)) {}

StagingFolder::~StagingFolder() {
  if (fd_ >= 0) ::close(fd_);
}

std::unique_ptr<StagingFolder> StagingFolder::Make(const QByteArray& folder, const QByteArray& primary) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    const QByteArray path = folder + '/' + kStagingPrefix + NewToken();
    if (g_calls.mkdir(path.constData(), 0700) != 0) {
      if (errno == EEXIST) continue;
      return nullptr;
    }
    const QByteArray plan = path + "/plan";
    const int fd = ::open(plan.constData(), O_RDWR | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == ENOENT) continue;  // a repair took the empty folder for a dead set's
      const int error_number = errno;
      g_calls.rmdir(path.constData());
      return errno = error_number, nullptr;
    }
    // Until the set holds its lock, a repair may take the new plan, still
    // without its header, for a set killed at this point and remove it: then
    // this set makes another folder, without waiting for the repair (which
    // may be stopped, or stuck on a network). Where the lock cannot be had
    // at all, no repair can take the set for a dead one either.
    if ((g_calls.lock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) || !Names(plan, fd)) {
      ::close(fd);
      continue;
    }
    std::unique_ptr<StagingFolder> staging(new StagingFolder(folder, path, fd));
    if (staging->Append(kOutputRecordHeader + (primary.isEmpty() ? QByteArray() : OfLine(primary)))) return staging;
    const int error_number = errno;
    g_calls.unlink(plan.constData());
    g_calls.rmdir(path.constData());
    return errno = error_number, nullptr;
  }
  return errno = EEXIST, nullptr;
}

bool StagingFolder::Append(const QByteArray& text) {
  const QByteArray signed_text = text + SignatureLine(plan_, text);
  if (!WriteAllBytes(fd_, signed_text)) return false;
  plan_ += signed_text;
  return true;
}

bool StagingFolder::ProbeLinks() {
  const QByteArray probe = path_ + "/l", second = path_ + "/m";
  const int fd = ::open(probe.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return links_ = false;
  ::close(fd);
  links_ = g_calls.link(probe.constData(), second.constData()) == 0;
  if (links_) g_calls.unlink(second.constData());
  g_calls.unlink(probe.constData());
  return links_;
}

bool StagingFolder::Flush(bool* folder_failed) const {
  if (folder_failed != nullptr) *folder_failed = false;
  if (g_calls.flush(fd_) != 0) return false;
  for (const QByteArray& folder : {path_, folder_}) {
    const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const bool flushed = fd >= 0                ? g_calls.flush(fd) == 0
                         : errno == EACCES ? g_calls.sync_file_system(fd_) == 0
                                                : false;
    const int error_number = errno;
    if (fd >= 0) ::close(fd);
    if (!flushed && folder_failed != nullptr) *folder_failed = true;
    if (!flushed) return errno = error_number, false;
  }
  return true;
}

bool StagingFolder::StillStands() const {
  // Opened anew: a network file system (sshfs) answers an open from the
  // server, where a stat may come from what this mount saw before another
  // mount removed the plan.
  const int fd = ::open((path_ + "/plan").constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat held {}, opened {};
  const bool same = ::fstat(fd_, &held) == 0 && ::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) &&
                    platform::CompareSource(platform::IdentityOfStat(held), platform::IdentityOfStat(opened),
                                            platform::FileSystemOf{fd}) == platform::SourceChange::kNone;
  ::close(fd);
  return same;
}

bool StagingFolder::Settle(const OutputStep& step, Direction direction, int made_fd, bool own) const {
  // What stands in the staging folder tells what was done, where identities
  // cannot (a file system without inode numbers tells two files of one size
  // and second apart by nothing, and FAT by FUSE dates a file anew when it
  // is renamed): the new file was moved onto its target once "nK" is gone,
  // and the earlier file kept once "oK" stands beside it, as a second name
  // of it (a hard link, where the plan says the set keeps them so) or moved
  // there. The targets, the user's names, are judged by identity.
  const QByteArray target = Target(step.name), made = Temporary(step.index), kept = Kept(step.index);
  const bool moved_in = step.made && !Exists(made);
  const bool at_target = Exists(target);
  const auto put_back = [&] {
    return (own || IsRegular(kept)) && RenameToNewName(kept.constData(), target.constData());
  };
  // The set's new file onto the target (`over` what stands there), with the
  // time its plan records: a later repair knows it by that. A repair, which
  // has no descriptor of it, opens it at its new name.
  const auto put_in = [&](bool over) {
    const bool moved = over ? g_calls.rename(made.constData(), target.constData()) == 0
                            : RenameToNewName(made.constData(), target.constData());
    const int fd = !moved || made_fd >= 0 ? made_fd
                                          : ::open(target.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) KeepTime(fd, step.made->modified);
    if (fd >= 0 && fd != made_fd) ::close(fd);
    return moved;
  };
  errno = EEXIST;  // where another file stands in the way
  if (direction == Direction::kForward) {
    if (!step.made) {
      // A file that goes: moved into the folder while its target holds it.
      if (!at_target || Exists(kept) || !Holds(target, step.before)) return true;
      return g_calls.rename(target.constData(), kept.constData()) == 0;
    }
    if (moved_in) return HoldsMade(step, made_fd) || (errno = ENOENT, false);  // else taken
    if (!IsRegular(made)) return errno = ENOENT, false;
    if (!step.before) {
      // Where a file system without RENAME_NOREPLACE gave the new file its
      // name by a hard link, the temporary's name is all that is left to go.
      if (at_target && HoldsMade(step, made_fd)) return g_calls.unlink(made.constData()) == 0;
      return !at_target && put_in(false);
    }
    if (at_target && Holds(target, step.before)) {
      // The earlier file is kept first, for the way back: a second name
      // where the file system has hard links, else moved there.
      if (!Exists(kept) && (links_ ? g_calls.link(target.constData(), kept.constData())
                                   : g_calls.rename(target.constData(), kept.constData())) != 0) {
        return false;
      }
      return put_in(Exists(target));
    }
    return !at_target && Exists(kept) && put_in(false);
  }
  if (direction != Direction::kBack) return true;
  if (!moved_in) {
    // The new file never took the target's place: a second name it got
    // there goes, and an earlier file moved aside goes back to a free name.
    if (!step.before) return !at_target || !HoldsMade(step, made_fd) || g_calls.unlink(target.constData()) == 0;
    if (!Exists(kept) || KeptIsSecondName(step)) return true;
    return !at_target && put_back();
  }
  // It did: the earlier file goes back over it, or, where none was, it goes
  // back into the folder.
  if (step.before && !Exists(kept)) return true;  // put back already
  if (HoldsMade(step, made_fd)) {
    return step.before ? (own || IsRegular(kept)) && g_calls.rename(kept.constData(), target.constData()) == 0
                       : g_calls.rename(target.constData(), made.constData()) == 0;
  }
  // Another file at the target, or none.
  return !step.before || (!at_target && put_back());
}

bool StagingFolder::HoldsMade(const OutputStep& step, int made_fd) const {
  // The set's own file, while it is open, by the identity of what is open:
  // a file system may date it anew when it is renamed (FAT by FUSE); else by
  // the identity its plan records, which the set gave it back once it was
  // renamed.
  const QByteArray target = Target(step.name);
  return made_fd >= 0 ? Names(target, made_fd) : Holds(target, step.made);
}

bool StagingFolder::KeptIsSecondName(const OutputStep& step) const {
  // One inode number shown at once is one file anywhere. Else, where the set
  // keeps earlier files as second names, both names holding the earlier file
  // by its identity are two names of it; where it moves them, or where the
  // target holds another file, the kept file is the only copy.
  const QByteArray target = Target(step.name), kept = Kept(step.index);
  if (SameInode(target, kept)) return true;
  return links_ && step.before && Holds(target, step.before) && Holds(kept, step.before);
}

bool StagingFolder::Reached(const OutputStep& step, int made_fd) const {
  const QByteArray target = Target(step.name), kept = Kept(step.index);
  if (!step.made) return !Holds(target, step.before) || (Exists(kept) && !KeptIsSecondName(step));
  return !Exists(Temporary(step.index)) && HoldsMade(step, made_fd);
}

bool StagingFolder::Fits(const OutputStep& step) const {
  // A free target fits where nothing stood, where the file goes, or where
  // the earlier file was moved aside and the new one is still to come.
  const QByteArray target = Target(step.name);
  if (!Exists(target)) {
    return !step.before || !step.made || Exists(Kept(step.index));
  }
  return (step.before && Holds(target, step.before)) || (step.made && Holds(target, step.made));
}

bool StagingFolder::KnowsAny(const OutputStep& step) const {
  const QByteArray target = Target(step.name);
  return (step.before && (Holds(target, step.before) || Holds(Kept(step.index), step.before))) ||
         (step.made && (Holds(target, step.made) || Holds(Temporary(step.index), step.made)));
}

bool StagingFolder::TakesName(const QByteArray& name) const {
  // A name of the folder's own files is plain ASCII, which every file system takes.
  const bool own = name == "plan" || (name.size() > 1 && (name[0] == 'n' || name[0] == 'o') &&
                                      std::all_of(name.begin() + 1, name.end(), [](char c) { return c >= '0' && c <= '9'; }));
  if (own) return true;
  const QByteArray probe = path_ + '/' + name;
  const int fd = ::open(probe.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  // A name that stands already is one the file system takes: where it folds
  // case, "PLAN" is the plan's own name.
  if (fd < 0) return errno == EEXIST;
  ::close(fd);
  g_calls.unlink(probe.constData());
  return true;
}

QString StagingFolder::Remove(const std::vector<OutputStep>& steps, Direction direction) {
  QString left;
  std::set<QByteArray> stays;
  for (const OutputStep& step : steps) {
    const QByteArray target = Target(step.name), kept = Kept(step.index);
    // An earlier file kept goes where the set finished, where it is a second
    // name of the target's file, or where the set went forward and moved its
    // new file in.
    const bool goes = direction == Direction::kFinished || !Exists(kept) || KeptIsSecondName(step) ||
                      (direction == Direction::kForward && (!step.made || !Exists(Temporary(step.index))));
    if (goes) continue;
    stays.insert(NameOf(kept));
    left += KeptLine(QFile::decodeName(target), kept);
  }
  // A repair that went forward tells a step done by its temporary gone:
  // before the temporaries of steps whose earlier files stay go, the plan
  // says that nothing moves any more, so that no later repair takes those
  // files for ones the set replaced.
  if (!stays.empty() && direction == Direction::kForward && !(Append("left\n") && g_calls.flush(fd_) == 0)) {
    return left;
  }
  // Whatever else is in it is the set's: its temporaries, the earlier files
  // that go, a name it tried.
  const std::vector<QByteArray> names = NamesIn(path_);
  for (const QByteArray& name : names) {
    if (name != "plan" && !stays.count(name)) g_calls.unlink((path_ + '/' + name).constData());
  }
  if (stays.empty()) {
    RemovePlan(path_ + "/plan", fd_);
    fd_ = -1;
    RemoveEmptied(path_, names);
  }
  return left;
}

QString StagingFolder::Release(const std::vector<OutputStep>& steps) {
  QString left;
  for (const OutputStep& step : steps) {
    const QByteArray target = Target(step.name), kept = Kept(step.index);
    if (!Exists(kept)) continue;
    const std::optional<FileIdentity> at_target = IdentityAt(target);
    const bool second = at_target && (SameInode(target, kept) || (links_ && Holds(kept, at_target)));
    if (second ? g_calls.unlink(kept.constData()) == 0
               : !at_target && IsRegular(kept) && RenameToNewName(kept.constData(), target.constData())) {
      continue;
    }
    left += KeptLine(QFile::decodeName(target), kept);
  }
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (left.isEmpty()) RemoveEmptied(path_, LastingNamesIn(path_));
  return left;
}

QByteArray CanonicalFolder(const QByteArray& folder) {
  char* resolved = ::realpath(folder.constData(), nullptr);
  if (resolved == nullptr) return folder;
  const QByteArray canonical(resolved);
  ::free(resolved);
  return canonical;
}

}  // namespace sorvel
