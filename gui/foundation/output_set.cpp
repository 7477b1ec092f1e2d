// How an output set is put in place, and how the next set finishes one that
// was killed at any moment.
//
// Files. Each output is written under a hidden temporary beside its target,
// named with the set's token (file.h, HiddenName); nothing the set did not
// make is truncated or deleted. The set's record, ".NAME.sorvel~set~…"
// beside its first target, lists each temporary before it is made, and the
// set holds an exclusive flock on it while it lives. That lock, not a name,
// tells a live set from a dead one: it goes with the process however that
// ends, in any pid namespace, and across machines where locks do (NFS).
//
// Commit. One file: flush it, rename it over its target. Several:
//  1. flush every temporary;
//  2. append the plan to the record, "commit" last, and flush it: each
//     target, its temporary (none for an earlier file that goes) and the
//     name its earlier file is kept under;
//  3. keep every earlier file at its kept name: a hard link, else (no hard
//     links) the file renamed there; a file that goes is renamed there;
//  4. rename every temporary over its target;
//  5. flush the folders, remove the kept files, then the record.
// Where step 3 or 4 fails, "back" is appended and each kept file renamed
// back over its target, each new file that had no earlier one removed. Each
// step looks at what stands before it acts, so the steps run again from any
// point reach the same end.
//
// Recovery. Before a set makes anything in a folder it takes, under the
// commit lock (folder_locks.h), the lock of every other record there: one it
// gets is a dead set's. One without its header goes (a set makes its
// record, locks it, checks that it still stands at its name, and only then
// writes the header). Without "commit" its temporaries go; with it steps 3
// to 5 run again, unless it was going back or a step fails: then the way
// back. A kept file that cannot be put back keeps its name, which the next
// set names in its refusal; the record goes last either way. A record is
// only believed where every file it names has its set's mark and lies beside
// its target, and a step in another folder only where one of its hidden
// files is there: a record can come with a disk anyone may have written.
#include "gui/foundation/output_set.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <algorithm>
#include <cerrno>

#include "gui/foundation/file.h"
#include "gui/foundation/folder_locks.h"
#include "gui/foundation/message_pump.h"
#include "gui/foundation/output_record.h"

namespace sorvel {
namespace {

QByteArray Native(const QString& path) { return QFile::encodeName(path); }

QByteArray FolderOf(const QByteArray& path) {
  const qsizetype slash = path.lastIndexOf('/');
  return slash < 0 ? QByteArrayLiteral(".") : slash == 0 ? QByteArrayLiteral("/") : path.left(slash);
}

bool Exists(const QByteArray& path, struct stat* st = nullptr) {
  struct stat own {};
  return !path.isEmpty() && ::lstat(path.constData(), st != nullptr ? st : &own) == 0;
}

bool SameInode(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

bool SameFile(const QByteArray& a, const QByteArray& b) {
  struct stat sa {}, sb {};
  return Exists(a, &sa) && Exists(b, &sb) && SameInode(sa, sb);
}

// Whether `path` still names the file open in `fd`.
bool Names(const QByteArray& path, int fd) {
  struct stat opened {}, named {};
  return ::fstat(fd, &opened) == 0 && Exists(path, &named) && SameInode(opened, named);
}

int RenameNoReplace(const char* from, const char* to) {
  return ::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE);
}
int FlockExclusive(int fd) {
  int rc;
  while ((rc = ::flock(fd, LOCK_EX)) != 0 && errno == EINTR) {
  }
  return rc;
}
constexpr OutputSet::FileSystemCalls kSystemCalls{::link,   ::rename,       RenameNoReplace,
                                                  ::unlink, FlockExclusive, ::fdatasync};
const OutputSet::FileSystemCalls* g_calls = &kSystemCalls;

// A new file's rename to the name `to` that nothing may stand at. Where the
// file system refuses RENAME_NOREPLACE (NFS, FUSE: EINVAL) a hard link takes
// the name instead (failing on an existing one as well); without hard links,
// the name is checked under the commit lock and then renamed to.
bool RenameToNewName(const char* from, const char* to) {
  if (g_calls->rename_noreplace(from, to) == 0) return true;
  if (errno != EINVAL) return false;
  if (g_calls->link(from, to) == 0) return g_calls->unlink(from), true;
  if (errno == EEXIST) return false;
  if (Exists(to)) return errno = EEXIST, false;
  return g_calls->rename(from, to) == 0;
}

// OutputSteps 3 and 4: false at the first that fails, `failed` naming it.
bool PutInPlace(const std::vector<OutputStep>& plan, size_t* failed) {
  for (*failed = 0; *failed < plan.size(); ++*failed) {
    const OutputStep& step = plan[*failed];
    // Kept already, nothing to keep, or done: the new file stands at the name.
    if (step.kept.isEmpty() || Exists(step.kept) || !Exists(step.target)) continue;
    if (!step.temporary.isEmpty() && !Exists(step.temporary)) continue;
    const char* target = step.target.constData();
    if ((step.temporary.isEmpty() || g_calls->link(target, step.kept.constData()) != 0) &&
        g_calls->rename(target, step.kept.constData()) != 0) {
      return false;
    }
  }
  for (*failed = 0; *failed < plan.size(); ++*failed) {
    const OutputStep& step = plan[*failed];
    if (Exists(step.temporary) && g_calls->rename(step.temporary.constData(), step.target.constData()) != 0) {
      return false;
    }
  }
  return true;
}

// The way back; the steps whose earlier file could not be put back (it
// keeps its kept name) are added to `left`, in the plan's order.
void PutBack(const std::vector<OutputStep>& plan, std::vector<size_t>* left) {
  for (size_t i = plan.size(); i-- > 0;) {
    const OutputStep& step = plan[i];
    if (SameFile(step.kept, step.target)) {
      g_calls->unlink(step.kept.constData());  // a hard link of the file still at its name
    } else if (Exists(step.kept) && g_calls->rename(step.kept.constData(), step.target.constData()) != 0) {
      left->insert(left->begin(), i);
    } else if (step.kept.isEmpty() && !step.temporary.isEmpty() && !Exists(step.temporary)) {
      g_calls->unlink(step.target.constData());  // the new file, where none stood
    }
    if (Exists(step.temporary)) g_calls->unlink(step.temporary.constData());
  }
}

// OutputSteps 3 to 5, or the way back (see the top), with `record` open. True when
// the plan went forward; else `failed` names the step forward failed at
// (the plan's size when it was going back already), with errno.
bool Settle(const std::vector<OutputStep>& plan, int record, bool back, const FolderLocks& lock, size_t* failed,
            std::vector<size_t>* left) {
  *failed = plan.size();
  if (!back && PutInPlace(plan, failed)) {
    lock.Sync();
    for (const OutputStep& step : plan) {
      if (Exists(step.kept)) g_calls->unlink(step.kept.constData());
    }
    return true;
  }
  const int error_number = errno;
  if (!back && WriteAllBytes(record, "back\n")) g_calls->flush(record);
  PutBack(plan, left);
  lock.Sync();
  errno = error_number;
  return false;
}

QString KeptLine(const QString& target, const QByteArray& kept) {
  return QStringLiteral("ファイル %1 の元の内容は %2 に残されています。").arg(target, QFile::decodeName(kept));
}

// Whether the record `path` is a dead set's (its lock taken, left open in
// `fd`), and then its whole text in `bytes`: a live set holds the lock, and a
// finished one removed the record before it let go of it, so one still at
// its name is dead.
bool DeadRecord(const QByteArray& path, int* fd, QByteArray* bytes) {
  *fd = ::open(path.constData(), O_RDWR | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  struct stat opened {};
  if (*fd < 0 || ::fstat(*fd, &opened) != 0 || !S_ISREG(opened.st_mode) || opened.st_uid != FileSystemUser() ||
      opened.st_size > (1 << 20) || ::flock(*fd, LOCK_EX | LOCK_NB) != 0 || !Names(path, *fd)) {
    return false;
  }
  bytes->resize(opened.st_size);
  bytes->truncate(std::max<ssize_t>(::pread(*fd, bytes->data(), static_cast<size_t>(bytes->size()), 0), 0));
  return true;
}

// Finishes the commit of every dead set whose record is in `folder` (see the
// top); the lines naming earlier files left under their kept names.
QString FinishDeadSets(const QByteArray& folder) {
  std::vector<QByteArray> records;
  const FolderLocks lock({folder}, g_calls->lock, g_calls->flush);
  if (DIR* dir = ::opendir(folder.constData())) {
    while (const dirent* entry = ::readdir(dir)) {
      if (QByteArray(entry->d_name).contains(".sorvel~set~")) records.push_back(folder + '/' + entry->d_name);
    }
    ::closedir(dir);
  }
  QString kept;
  for (const QByteArray& path : records) {
    int fd = -1;
    QByteArray bytes;
    OutputRecord record;
    const bool dead = DeadRecord(path, &fd, &bytes);
    if (dead && kOutputRecordHeader.startsWith(bytes)) {
      g_calls->unlink(path.constData());  // made by a set killed before it wrote its header
    } else if (dead && ReadOutputRecord(folder, bytes, &record) && NamesOnlyItsOwnFiles(path, record)) {
      // In another folder a step is the set's only where one of its hidden
      // files is there: who wrote the record may have no right to that folder.
      std::erase_if(record.plan, [&folder](const OutputStep& step) {
        return FolderOf(step.target) != folder && !Exists(step.temporary) && !Exists(step.kept);
      });
      std::vector<size_t> left;
      size_t failed = 0;
      if (!record.plan.empty()) Settle(record.plan, fd, record.back, lock, &failed, &left);
      for (const QByteArray& temporary : record.temporaries) {
        if (Exists(temporary)) g_calls->unlink(temporary.constData());
      }
      for (size_t i : left) kept += KeptLine(QFile::decodeName(record.plan[i].target), record.plan[i].kept);
      g_calls->unlink(path.constData());
    }
    if (fd >= 0) ::close(fd);
  }
  return kept;
}

}  // namespace

OutputSet::~OutputSet() { Discard(); }

OutputSet::Member* OutputSet::Find(const QString& shown) {
  const auto member = std::find_if(members_.begin(), members_.end(), [&](const Member& m) { return m.shown == shown; });
  return member == members_.end() ? nullptr : &*member;
}

void OutputSet::RemoveTemporary(Member& member) {
  if (!member.temporary.isEmpty()) g_calls->unlink(Native(member.temporary).constData());
  if (member.fd >= 0) {
    ReleaseWrittenFile(member.fd);
    ::close(member.fd);
  }
  member.fd = -1;
  member.temporary.clear();
}

void OutputSet::Refuse(const QString& shown, FileProblem problem) {
  problem_ = problem;
  problem_text_ = problem.kind == FileProblem::kNotRegular
                      ? FileProblemText(shown, problem)
                      : QStringLiteral("ファイル %1 が開けません。").arg(shown);
}

QString OutputSet::ProblemText(const QString& cannot_open) const {
  const bool own = problem_.kind == FileProblem::kNotRegular || problem_text_.isEmpty();
  return (own ? problem_text_ : cannot_open) + kept_text_;
}

bool OutputSet::Check(const QString& shown, QString* target, bool renamed_over) {
  QByteArray native = Native(shown);
  FileProblem problem;
  if (!CheckOutputTarget(&native, renamed_over, &problem)) return Refuse(shown, problem), false;
  *target = QFile::decodeName(native);
  return true;
}

bool OutputSet::Prepare(const QByteArray& path) {
  const QByteArray folder = FolderOf(path);
  if (std::find(prepared_.begin(), prepared_.end(), folder) != prepared_.end()) return true;
  prepared_.push_back(folder);
  kept_text_ = FinishDeadSets(folder);
  if (kept_text_.isEmpty()) return true;
  problem_ = FileProblem{FileProblem::kCannotOpen, EEXIST};
  problem_text_.clear();
  return false;
}

bool OutputSet::MakeRecord(const QString& shown, const QByteArray& path) {
  if (record_fd_ >= 0) return true;
  int fd = -1;
  for (int attempt = 0; fd < 0 && attempt < 100 && (attempt == 0 || errno == EEXIST); ++attempt) {
    token_ = RandomToken();
    record_ = HiddenName(path, kSetFileMark, token_);
    fd = ::open(record_.constData(), O_RDWR | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    // Until the set holds its lock, the next set takes the new record, still
    // without its header, for a set killed at this point and removes it:
    // then this set makes another. Where the file system has no flock at
    // all, no one can take the lock, so no one takes the set for dead either.
    if (fd >= 0 && (g_calls->lock(fd), !Names(record_, fd))) {
      ::close(fd);
      fd = -1;
      errno = EEXIST;
    }
  }
  if (fd >= 0 && WriteAllBytes(fd, kOutputRecordHeader)) {
    record_fd_ = fd;
    return true;
  }
  const int error_number = errno;
  if (fd >= 0) ::unlink(record_.constData()), ::close(fd);
  record_.clear();
  Refuse(shown, FileProblem{FileProblem::kCannotOpen, error_number});
  return false;
}

QString OutputSet::Add(const QString& target) {
  if (Member* member = Find(target); member && !member->temporary.isEmpty()) return member->temporary;
  QString resolved;
  if (!Check(target, &resolved, true)) return {};
  const QByteArray native = Native(resolved);
  if (!Prepare(native) || !MakeRecord(target, native)) return {};
  const QByteArray temporary = HiddenName(native, kNewFileMark, token_);
  WriteAllBytes(record_fd_, TemporaryLine(FolderOf(record_), temporary));
  const int fd = ::open(temporary.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  struct stat st {};
  const bool replaces = ::stat(native.constData(), &st) == 0;
  if (fd < 0 || !ApplyFileMode(fd, ReplacementMode(replaces ? &st : nullptr))) {
    const int error_number = errno;
    if (fd >= 0) ::unlink(temporary.constData()), ::close(fd);
    Refuse(target, FileProblem{FileProblem::kCannotOpen, error_number});
    return {};
  }
  HoldWrittenFile(fd);
  Member* member = Find(target);
  if (member == nullptr) member = &members_.emplace_back(Member{target, resolved, QString()});
  member->target = resolved;
  member->temporary = QFile::decodeName(temporary);
  member->fd = fd;
  return member->temporary;
}

bool OutputSet::Replace(const QString& target) {
  if (Find(target) != nullptr) return true;
  QString resolved;
  // A file that goes is removed by its name: a link there, not its file.
  if (!Check(target, &resolved, false) || !Prepare(Native(target))) return false;
  members_.push_back(Member{target, resolved, QString()});
  return true;
}

void OutputSet::Drop(const QString& target) {
  if (Member* member = Find(target)) RemoveTemporary(*member);
}

QString OutputSet::TemporaryOf(const QString& target) const {
  for (const Member& member : members_) {
    if (member.shown == target) return member.temporary;
  }
  return {};
}

QString OutputSet::ShownText(QString text) const {
  for (const Member& member : members_) {
    if (!member.temporary.isEmpty()) text.replace(member.temporary, member.shown);
  }
  return text;
}

void OutputSet::Discard() {
  for (Member& member : members_) RemoveTemporary(member);
  members_.clear();
  if (record_fd_ >= 0) {
    g_calls->unlink(record_.constData());
    ::close(record_fd_);  // and with it the lock, once the record is gone
  }
  record_fd_ = -1;
  record_.clear();
  prepared_.clear();
}

void OutputSet::SetFileSystemCallsForTesting(const FileSystemCalls* calls) {
  g_calls = calls != nullptr ? calls : &kSystemCalls;
}

bool OutputSet::Flush(const std::function<void()>& slow_flush) {
  // The data reach the disk before a rename can put a file in place, so a
  // power cut never leaves a replaced file empty or short. A large image's
  // flush takes long on a slow disk: the window system works meanwhile.
  size_t failed = 0;
  int error_number = 0;
  const auto flush = [this, &failed, &error_number] {
    for (; failed < members_.size(); ++failed) {
      if (members_[failed].fd >= 0 && g_calls->flush(members_[failed].fd) != 0) return void(error_number = errno);
    }
  };
  RunBesideWindow(flush, slow_flush);
  if (failed < members_.size()) Refuse(members_[failed].shown, FileProblem{FileProblem::kCannotOpen, error_number});
  return failed == members_.size();
}

bool OutputSet::Commit(const std::function<void()>& slow_flush) {
  kept_text_.clear();
  // A file of the earlier set that this one does not write goes by its name:
  // a link there, not the file it names.
  const auto acted_on = [](const Member& member) { return Native(member.temporary.isEmpty() ? member.shown : member.target); };
  std::vector<QByteArray> folders;
  for (const Member& member : members_) folders.push_back(FolderOf(acted_on(member)));
  bool ok = Flush(slow_flush);
  const FolderLocks lock(std::move(folders), g_calls->lock, g_calls->flush);
  // The files the set does not write belong to an earlier set only when that
  // set's principal file is there.
  const bool earlier_set = !members_.empty() && Exists(Native(members_.front().shown));
  std::vector<OutputStep> plan;
  std::vector<const Member*> planned;
  for (const Member& member : members_) {
    OutputStep step{acted_on(member), Native(member.temporary), {}};
    const bool existed = Exists(step.target) && (earlier_set || !step.temporary.isEmpty());
    if (!existed && step.temporary.isEmpty()) continue;
    // The world may have changed while the job ran: checked again.
    QString resolved;
    const bool writes = !step.temporary.isEmpty();
    if (ok && existed && mode_ == Mode::kNew && writes) Refuse(member.shown, {FileProblem::kCannotOpen, EEXIST});
    ok = ok && !(existed && (mode_ == Mode::kNew ? writes : !Check(member.shown, &resolved, writes)));
    if (existed) step.kept = HiddenName(step.target, kOldFileMark, token_);
    plan.push_back(step);
    planned.push_back(&member);
  }
  if (ok && plan.size() == 1 && !plan[0].temporary.isEmpty()) {
    // One file put in place needs no way back: its rename is atomic.
    const char* from = plan[0].temporary.constData();
    const char* to = plan[0].target.constData();
    ok = mode_ == Mode::kNew ? RenameToNewName(from, to) : g_calls->rename(from, to) == 0;
    if (!ok) Refuse(planned[0]->shown, FileProblem{FileProblem::kCannotOpen, errno});
    lock.Sync();
  } else if (ok && !plan.empty()) {
    // A set that only removes files has no record yet.
    ok = MakeRecord(planned[0]->shown, plan[0].target);
    if (ok && !(WriteAllBytes(record_fd_, PlanLines(FolderOf(record_), plan)) && g_calls->flush(record_fd_) == 0)) {
      Refuse(planned[0]->shown, FileProblem{FileProblem::kCannotOpen, errno});
      ok = false;
    }
    std::vector<size_t> left;
    size_t failed = 0;
    if (ok && !Settle(plan, record_fd_, false, lock, &failed, &left)) {
      Refuse(planned[failed]->shown, FileProblem{FileProblem::kCannotOpen, errno});
      for (size_t i : left) kept_text_ += KeptLine(planned[i]->shown, plan[i].kept);
      ok = false;
    }
  }
  if (ok) {
    for (Member& member : members_) member.temporary.clear();  // renamed into place
  }
  Discard();
  if (ok) problem_ = FileProblem{}, problem_text_.clear();
  return ok;
}

}  // namespace sorvel
