// How an output set is put in place, and how the next job repairs one that
// was killed at any moment.
//
// Staging. Everything a set makes lives in a hidden staging folder of its
// own, ".sorvel~TOKEN", beside its targets (on their file system, so that a
// rename out of it is atomic): its plan "plan", the temporary "nK" of its
// target K and "oK", the earlier file kept for the way back. A target is a
// plain name of the folder that holds the staging folder. Where a link takes
// a target into another folder, the set has a staging folder there too,
// whose plan says it is "of" the first; the first lists it as a "part".
//
// Live or dead. The set holds an exclusive flock on each of its plans while
// it lives: the lock goes with the process however that ends, in any pid
// namespace. A repair tries the lock of every plan in a folder without
// waiting: one it gets is a dead set's; one it cannot get for another reason
// than a live holder (ENOLCK: NFS without its lock daemon) is left, and
// named in the job's message with the earlier files it holds. A plan is
// removed only by whoever holds its lock, before it lets go: so a plan at
// its name that a repair can lock is no live set's (a set that made one and
// finds it locked or gone before it locked it makes another folder).
//
// Signed plans. Each append to a plan ends in a signature line, an HMAC of
// the plan so far with a key of this user's (plan_key.h), and a staging
// folder's name carries a short signature of its token. A repair acts only
// on what a valid signature covers: a plan from a disk, an archive, another
// user or machine moves and deletes nothing and is named; an empty plan a
// kill left goes only from a folder whose name this user's program signed.
//
// Commit. One file: flush it, rename it over its target. Several:
//  1. flush every temporary;
//  2. append to each plan whether its folder keeps earlier files as hard
//     links ("links", found by making one), its steps: each target's name,
//     the identity of the file at it before and of the set's new file
//     (output_record.h), and "commit" to the first plan last; flush the
//     plans and the folders;
//  3. step by step, keep the earlier file (a hard link where the plan says
//     so, else moved there) and rename the new one over the target, with
//     the time the plan records (FAT by FUSE dates it anew); a file that
//     goes is moved in;
//  4. flush the folders; check that every target holds the set's own file;
//  5. append "done" to each plan; the kept files, the plans and the
//     folders go (a folder that a FUSE file system holds a moment longer,
//     as it learns of the plan's close late, is waited for, briefly).
// Where a step fails, or a file of the set was taken, "back" is appended and
// the steps go back. Where the plan itself is gone (a job through another
// mount of the folder, whose locks are its own, took the set for a dead one
// and finished it), the set moves nothing more, lets go of what it made of
// a target since, and fails. The set succeeds only when its files stand at
// their names.
//
// Identity. Whether a name holds a file (the one the plan recorded, the
// set's open one, the plan itself) is told by the identity its file system
// keeps (source_identity.h): the inode number only where the file system
// keeps it, so sshfs, which shows a second name under another number, and
// FAT, exFAT and CIFS, which number files anew, are judged by device, size
// and time. Two names showing one number at once are one file anywhere;
// otherwise a kept file is a second name of the target's only where the
// plan says the set keeps hard links, else the only copy. A step moves a
// file onto a target or off it only while the target holds what the plan
// recorded there, on the device the staging folder shows now (a stick
// plugged in again). A repair deletes nothing outside a staging folder and
// moves only regular files out of one.
//
// Repair runs when a job names a target in a folder (RepairFolderOf, before
// it touches a drive; the set the job then makes does not list the folder
// again) and when a set first meets a folder. What it does with a dead set,
// by its signed plan's last mark (output_repair.cpp, RepairStaging):
//
//   plan                     targets                 repair
//   no valid signature       -                       nothing moves; named
//   a line it cannot read    -                       nothing moves; named
//   "commit", none known     (a folder copied whole) nothing moves; named
//   (none)                   as before the commit    temporaries go
//   "commit"                 each holds what the     forward; the folder goes
//                            plan recorded
//   "commit"                 one holds another file  "back" appended; back
//                                                    around it; both named
//   "back"                   -                       back; kept files that
//                                                    cannot go back are named
//   "done"                   -                       nothing moves; files go
//   "left"                   -                       nothing moves; named kept
//                                                    files stay
//
// A part is repaired with its set, or, where its set's plan is gone, only
// emptied of what is plainly the set's. Records of the previous format
// (".NAME.sorvel~set~…") are finished where their set moved nothing yet,
// else left and named.
#include "gui/foundation/output_set.h"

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
#include "gui/foundation/live_outputs.h"
#include "gui/foundation/message_pump.h"
#include "gui/foundation/output_repair.h"

namespace sorvel {
namespace {

using Direction = StagingFolder::Direction;

QByteArray Native(const QString& path) { return QFile::encodeName(path); }

QString WriteFailedText(const QString& shown) { return QStringLiteral("ファイル %1 に書き込めません。").arg(shown); }
QString FolderWriteFailedText(const QByteArray& folder) {
  return QStringLiteral("フォルダ %1 に書き込めません。").arg(QFile::decodeName(folder));
}
QString TakenText(const QString& shown) {
  return QStringLiteral("ファイル %1 の一時ファイルが他の処理に消されました。").arg(shown);
}
QString ReplacedText(const QString& shown) {
  return QStringLiteral("ファイル %1 は他の処理に置き換えられました。").arg(shown);
}

// The folders the last RepairFolderOf on this thread repaired, for the next
// set made on it.
thread_local std::vector<QByteArray> t_repaired;

}  // namespace

OutputSet::OutputSet(Mode mode) : mode_(mode), prepared_(std::move(t_repaired)) { t_repaired.clear(); }

OutputSet::~OutputSet() { Discard(); }

OutputSet::Member* OutputSet::Find(const QString& shown) {
  const auto member = std::find_if(members_.begin(), members_.end(), [&](const Member& m) { return m.shown == shown; });
  return member == members_.end() ? nullptr : &*member;
}

void OutputSet::RemoveTemporary(Member& member) {
  // Closed first: a file still open would stay under another name on some
  // FUSE file systems.
  if (member.fd >= 0) {
    ReleaseWrittenFile(member.fd);
    ::close(member.fd);
  }
  member.fd = -1;
  if (!member.temporary.isEmpty()) OutputCalls().unlink(Native(member.temporary).constData());
  member.temporary.clear();
}

void OutputSet::Refuse(const QString& shown, FileProblem problem) {
  problem_ = problem;
  own_text_ = problem.kind == FileProblem::kNotRegular || problem.kind == FileProblem::kLink;
  problem_text_ = own_text_ ? FileProblemText(shown, problem) : QStringLiteral("ファイル %1 が開けません。").arg(shown);
}

void OutputSet::Refuse(const QString& text, int error_number) {
  problem_ = FileProblem{FileProblem::kCannotOpen, error_number != 0 ? error_number : EIO};
  own_text_ = true;
  problem_text_ = text;
}

QString OutputSet::ProblemText(const QString& cannot_open) const {
  return (own_text_ || problem_text_.isEmpty() ? problem_text_ : cannot_open) + kept_text_;
}

bool OutputSet::Check(const QString& shown, QByteArray* target, bool renamed_over, AtLink at_link) {
  *target = Native(shown);
  FileProblem problem;
  if (!CheckOutputTarget(target, renamed_over, &problem)) {
    Refuse(shown, problem);
    return false;
  }
  struct stat st {};
  if (at_link == AtLink::kRefuse && ::lstat(Native(shown).constData(), &st) == 0 && S_ISLNK(st.st_mode)) {
    Refuse(shown, FileProblem{FileProblem::kLink, ELOOP});
    return false;
  }
  return true;
}

void OutputSet::Prepare(const QByteArray& path) {
  const QByteArray folder = CanonicalFolder(FolderOf(path));
  if (std::find(prepared_.begin(), prepared_.end(), folder) != prepared_.end()) return;
  prepared_.push_back(folder);
  RepairFolder(folder);  // what it could not put right, the job was told when it started
}

QString OutputSet::RepairFolderOf(const QString& target) {
  QByteArray resolved = Native(target);
  int error_number = 0;
  const QByteArray folder = CanonicalFolder(FolderOf(resolved));
  QString left = RepairFolder(folder);
  t_repaired = {folder};
  if (ResolveOutputName(&resolved, &error_number) && CanonicalFolder(FolderOf(resolved)) != folder) {
    t_repaired.push_back(CanonicalFolder(FolderOf(resolved)));
    left += RepairFolder(t_repaired.back());
  }
  return left;
}

StagingFolder* OutputSet::StagingIn(const QByteArray& named, const QString& shown) {
  const QByteArray folder = CanonicalFolder(named);
  for (const auto& staging : staging_) {
    if (staging->Folder() == folder) return staging.get();
  }
  std::unique_ptr<StagingFolder> made =
      StagingFolder::Make(folder, staging_.empty() ? QByteArray() : staging_.front()->Path());
  if (!made) {
    Refuse(shown, FileProblem{FileProblem::kCannotOpen, errno});
    return nullptr;
  }
  if (!staging_.empty() && !staging_.front()->Append(PartLine(made->Path()))) {
    Refuse(WriteFailedText(shown), errno);
    made->Remove({}, Direction::kFinished);
    return nullptr;
  }
  staging_.push_back(std::move(made));
  return staging_.back().get();
}

QString OutputSet::Add(const QString& target, AtLink at_link) {
  Member* member = Find(target);
  if (member != nullptr && !member->temporary.isEmpty()) return member->temporary;
  QByteArray resolved;
  if (!Check(target, &resolved, true, at_link)) return {};
  Prepare(Native(target));
  Prepare(resolved);
  StagingFolder* staging = StagingIn(FolderOf(resolved), target);
  if (staging == nullptr) return {};
  const int index = member != nullptr ? member->index : static_cast<int>(members_.size());
  const QByteArray temporary = staging->Temporary(index);
  // A name the file system cannot hold is refused now, not after the job.
  const int fd = !staging->TakesName(NameOf(resolved))
                     ? -1
                     : ::open(temporary.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  struct stat st {};
  const bool replaces = ::stat(resolved.constData(), &st) == 0;
  if (fd < 0 || !ApplyFileMode(fd, ReplacementMode(replaces ? &st : nullptr))) {
    const int error_number = errno;
    if (fd >= 0) OutputCalls().unlink(temporary.constData()), ::close(fd);
    Refuse(target, FileProblem{FileProblem::kCannotOpen, error_number});
    return {};
  }
  HoldWrittenFile(fd);
  // Until the commit, a second signal that ends the program removes them.
  KeepLiveOutput(this, staging->Path(), true);
  KeepLiveOutput(this, temporary, false);
  if (member == nullptr) member = &members_.emplace_back(Member{target, {}, index, nullptr, {}, -1});
  member->target = staging->Target(NameOf(resolved));
  member->staging = staging;
  member->temporary = QFile::decodeName(temporary);
  member->fd = fd;
  return member->temporary;
}

bool OutputSet::Replace(const QString& target, AtLink at_link) {
  if (Find(target) != nullptr) return true;
  QByteArray resolved;
  // A file that goes is removed by its name: a link there, not its file.
  if (!Check(target, &resolved, false, at_link)) return false;
  Prepare(Native(target));
  members_.push_back(Member{target, Native(target), static_cast<int>(members_.size()), nullptr, {}, -1});
  return true;
}

void OutputSet::Drop(const QString& target) {
  if (Member* member = Find(target)) {
    ForgetLiveOutput(this, Native(member->temporary));
    RemoveTemporary(*member);
    member->target = Native(target);
    member->staging = nullptr;
  }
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
  ForgetLiveOutputs(this);
  for (Member& member : members_) RemoveTemporary(member);
  members_.clear();
  // The parts first: the plan that names them goes last.
  for (auto staging = staging_.rbegin(); staging != staging_.rend(); ++staging) {
    (*staging)->Remove({}, Direction::kFinished);
  }
  staging_.clear();
  prepared_.clear();
}

bool OutputSet::Flush(const std::function<void()>& slow_flush) {
  // The data reach the disk before a rename can put a file in place, so a
  // power cut never leaves a replaced file empty or short. A large image's
  // flush takes long on a slow disk: the window system works meanwhile.
  size_t failed = 0;
  int error_number = 0;
  const auto flush = [this, &failed, &error_number] {
    for (; failed < members_.size(); ++failed) {
      if (members_[failed].fd >= 0 && OutputCalls().flush(members_[failed].fd) != 0) return void(error_number = errno);
    }
  };
  RunBesideWindow(flush, slow_flush);
  if (failed == members_.size()) return true;
  Refuse(WriteFailedText(members_[failed].shown), error_number);
  return false;
}

bool OutputSet::Plan(std::vector<OutputStep>* steps, std::vector<Member*>* planned) {
  // The files the set does not write belong to an earlier set only when that
  // set's principal file is there.
  const bool earlier_set = !members_.empty() && IdentityAt(Native(members_.front().shown));
  for (Member& member : members_) {
    const bool writes = !member.temporary.isEmpty();
    OutputStep step{member.index, NameOf(member.target), IdentityAt(member.target), std::nullopt};
    if (!writes && !(step.before && earlier_set)) continue;
    // The world may have changed while the job ran: checked again.
    QByteArray resolved;
    if (step.before && mode_ == Mode::kNew && writes) {
      Refuse(member.shown, {FileProblem::kCannotOpen, EEXIST});
      return false;
    }
    if ((writes || step.before) && !Check(member.shown, &resolved, writes)) return false;
    if (writes) {
      struct stat st {};
      // sshfs answers a stat of an open file by its name: ENOENT once
      // another mount removed the temporary.
      if (::fstat(member.fd, &st) != 0) {
        Refuse(errno == ENOENT ? TakenText(member.shown) : WriteFailedText(member.shown), errno);
        return false;
      }
      step.made = platform::IdentityOfStat(st);
      if (!Names(Native(member.temporary), member.fd)) {
        Refuse(TakenText(member.shown), ENOENT);
        return false;
      }
    } else if ((member.staging = StagingIn(FolderOf(member.target), member.shown)) == nullptr) {
      return false;
    }
    steps->push_back(step);
    planned->push_back(&member);
  }
  return true;
}

std::vector<OutputStep> OutputSet::StepsIn(const StagingFolder* staging, const std::vector<OutputStep>& steps,
                                           const std::vector<Member*>& planned) {
  std::vector<OutputStep> its;
  for (size_t i = 0; i < steps.size(); ++i) {
    if (planned[i]->staging == staging) its.push_back(steps[i]);
  }
  return its;
}

bool OutputSet::PutInPlace(const std::vector<OutputStep>& steps, const std::vector<Member*>& planned,
                           const FolderLocks& lock) {
  // Each plan gets its steps, the first one "commit" last, and each reaches
  // the disk before any file is moved.
  for (auto staging = staging_.rbegin(); staging != staging_.rend(); ++staging) {
    const std::vector<OutputStep> its = StepsIn(staging->get(), steps, planned);
    const bool first = staging->get() == staging_.front().get();
    const QByteArray links = (*staging)->ProbeLinks() ? "links\n" : "";
    bool folder_failed = false;
    if (!(*staging)->Append(links + StepLines(its) + (first ? "commit\n" : "")) || !(*staging)->Flush(&folder_failed)) {
      Refuse(folder_failed ? FolderWriteFailedText((*staging)->Folder()) : WriteFailedText(planned.front()->shown),
             errno);
      return false;
    }
    if (!(*staging)->StillStands()) {
      Refuse(TakenText(planned.front()->shown), ENOENT);
      return false;
    }
  }
  size_t at = 0;
  while (at < steps.size() && planned[at]->staging->Settle(steps[at], Direction::kForward, planned[at]->fd, true)) {
    ++at;
  }
  std::vector<int> files;
  for (const Member* member : planned) files.push_back(member->fd);
  if (at == steps.size() && !lock.Sync(files)) {
    Refuse(FolderWriteFailedText(lock.FailedFolder()), errno);
  } else if (at == steps.size()) {
    // Every target holds the set's own file, unless another mount's job took it.
    while (at > 0 && planned[at - 1]->staging->Reached(steps[at - 1], planned[at - 1]->fd)) --at;
    if (at == 0) return true;
    Refuse(ReplacedText(planned[--at]->shown), errno);
  } else if (errno == ENOENT && steps[at].made) {
    Refuse(TakenText(planned[at]->shown), ENOENT);
  } else {
    Refuse(planned[at]->shown, FileProblem{FileProblem::kCannotOpen, errno});
  }
  // A job through another mount of the folder, whose lock is not this one's,
  // took the set for a dead one and repaired it: what stands at the names is
  // its doing, and this set moves nothing more (going back now would take
  // files from the set it put in place).
  if (!staging_.front()->StillStands()) {
    taken_ = true;
    Refuse(TakenText(planned[std::min(at, steps.size() - 1)]->shown), ENOENT);
    return false;
  }
  if (staging_.front()->Append("back\n")) staging_.front()->Flush();
  for (size_t i = steps.size(); i-- > 0;) planned[i]->staging->Settle(steps[i], Direction::kBack, planned[i]->fd, true);
  return false;
}

bool OutputSet::Commit(const std::function<void()>& slow_flush) {
  // From here on, what a signal leaves is the next job's repair's.
  ForgetLiveOutputs(this);
  kept_text_.clear();
  problem_text_.clear();
  taken_ = false;
  bool ok = Flush(slow_flush);
  std::vector<QByteArray> folders;
  for (const Member& member : members_) folders.push_back(CanonicalFolder(FolderOf(member.target)));
  const FolderLocks lock(std::move(folders), OutputCalls().lock, OutputCalls().flush, OutputCalls().sync_file_system);
  std::vector<OutputStep> steps;
  std::vector<Member*> planned;
  ok = ok && Plan(&steps, &planned);
  Direction direction = ok ? Direction::kFinished : Direction::kNone;
  if (ok && steps.size() == 1 && steps[0].made) {
    // One file put in place needs no way back: its rename is atomic.
    const Member& member = *planned[0];
    const QByteArray from = Native(member.temporary);
    ok = mode_ == Mode::kNew || !steps[0].before ? RenameToNewName(from.constData(), member.target.constData())
                                                  : OutputCalls().rename(from.constData(), member.target.constData()) == 0;
    if (!ok) Refuse(member.shown, FileProblem{FileProblem::kCannotOpen, errno});
    if (ok && !lock.Sync({member.fd})) {
      Refuse(FolderWriteFailedText(lock.FailedFolder()), errno);
      ok = false;
    }
    if (ok && !member.staging->Reached(steps[0], member.fd)) {
      Refuse(ReplacedText(member.shown), errno);
      ok = false;
    }
  } else if (ok && !steps.empty()) {
    ok = PutInPlace(steps, planned, lock);
    if (!ok) {
      direction = Direction::kBack;
      lock.Sync();
    }
  }
  // The temporaries are closed: each was moved in place, or goes with its
  // staging folder below.
  for (Member& member : members_) {
    member.temporary.clear();
    RemoveTemporary(member);
  }
  // A set that went in place marks every plan "done", so that what a kill
  // leaves of any of its staging folders goes with the next job there; the
  // first goes first. Else the parts go first: the plan that names them
  // goes last.
  if (direction == Direction::kFinished) {
    for (const auto& staging : staging_) staging->Append("done\n");
  } else {
    std::reverse(staging_.begin(), staging_.end());
  }
  // The staging folders of a set another job took and finished are let go.
  for (const auto& staging : staging_) {
    const std::vector<OutputStep> its = StepsIn(staging.get(), steps, planned);
    kept_text_ += taken_ ? staging->Release(its) : staging->Remove(its, direction);
  }
  staging_.clear();
  Discard();
  if (ok) {
    problem_ = FileProblem{};
    problem_text_.clear();
    own_text_ = false;
  }
  return ok;
}

}  // namespace sorvel
