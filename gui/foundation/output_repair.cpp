// The repair of dead output sets: each staging folder in a folder whose
// plan no live set holds is put right by its signed plan's last mark, as
// the table in output_set.cpp says (RepairStaging), and the records of the
// previous format are finished where their set moved nothing yet.
#include "gui/foundation/output_repair.h"

#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <set>
#include <vector>

#include "gui/foundation/file.h"
#include "gui/foundation/folder_locks.h"
#include "gui/foundation/output_record.h"
#include "gui/foundation/plan_key.h"
#include "gui/foundation/staging_files.h"
#include "gui/foundation/staging_folder.h"

namespace sorvel {

namespace {

// The lines naming what the staging folder `path`, whose set may be live,
// holds of the user's: its kept earlier files.
QString UnknownLines(const QByteArray& path, const QByteArray& bytes) {
  QString left = QStringLiteral("作業フォルダ %1 は使用中か確かめられないため、そのまま残しています。")
                     .arg(QFile::decodeName(path));
  OutputRecord record;
  ReadOutputRecord(bytes, &record);
  for (const OutputStep& step : record.steps) {
    const QByteArray kept = path + "/o" + QByteArray::number(step.index);
    if (Exists(kept)) left += KeptLine(QFile::decodeName(FolderOf(path) + '/' + step.name), kept);
  }
  return left;
}

// The files a plan names lie beside its staging folder, on the file system
// the folder is on, whose device `device` is now. Where that file system
// shows another device than when the plan was written (a stick plugged in
// again, on another port or machine, a share mounted anew), the plan's
// identities take the new one: else the repair knew none of its files.
void TakeDevice(OutputRecord* record, uint64_t device) {
  std::set<uint64_t> devices;
  for (const OutputStep& step : record->steps) {
    for (const auto& identity : {step.before, step.made}) {
      if (identity) devices.insert(identity->device);
    }
  }
  if (devices.size() != 1 || *devices.begin() == device) return;
  for (OutputStep& step : record->steps) {
    for (auto* identity : {&step.before, &step.made}) {
      if (*identity) (*identity)->device = device;
    }
  }
}

// The line naming a staging folder left as it stands, and why.
QString LeftLine(const QByteArray& path, const QString& why) {
  return QStringLiteral("作業フォルダ %1 は%2ため、そのまま残しています。").arg(QFile::decodeName(path), why);
}

// The staging folder `path` when it is a dead set's whose plan this user's
// program wrote, with its plan; null otherwise, with the lines to tell of one
// that cannot be judged or acted on in `left`.
std::unique_ptr<StagingFolder> OpenDeadStaging(const QByteArray& path, OutputRecord* record, QString* left) {
  // Only a folder named as staging folders are; another user's set is
  // theirs to repair.
  struct stat st {};
  if (!IsStagingName(NameOf(path)) || ::lstat(path.constData(), &st) != 0 || !S_ISDIR(st.st_mode) ||
      st.st_uid != FileSystemUser()) {
    return nullptr;
  }
  int fd = -1;
  bool unknown = false;
  QByteArray bytes;
  if (!OpenDead(path + "/plan", &fd, &bytes, &unknown)) {
    // Made by a set killed before its plan, or a finished set's emptied: an
    // empty folder goes; one with anything else in it is no set's.
    if (fd < 0 && !unknown && !Exists(path + "/plan")) RemoveEmptied(path, LastingNamesIn(path));
    if (unknown) *left += UnknownLines(path, bytes);
    return nullptr;
  }
  QByteArray text;
  qsizetype signed_size = 0;
  if (!SignedPart(bytes, &text, &signed_size)) {
    // A set killed before its first signed line (its header) made the
    // folder under a name that carries its signature: its empty plan goes,
    // and the folder once the file system lets go of the plan. Any other
    // plan without a valid signature came from elsewhere (a disk, an
    // archive, another user or machine), and nothing of it moves.
    const qsizetype line_end = bytes.indexOf('\n', kOutputRecordHeader.size());
    const bool cut = bytes.size() <= kOutputRecordHeader.size() ? kOutputRecordHeader.startsWith(bytes)
                                                               : bytes.startsWith(kOutputRecordHeader) && line_end < 0;
    if (cut && IsOwnStagingName(NameOf(path))) {
      const std::vector<QByteArray> had = NamesIn(path);
      RemovePlan(path + "/plan", fd);
      RemoveEmptied(path, had);
    } else {
      ::close(fd);
      *left += LeftLine(path, QStringLiteral("このユーザーのプログラムが書いた記録を持たない"));
    }
    return nullptr;
  }
  // What a kill cut off after the last signature is dropped, so that what
  // the repair appends is read as it is signed.
  if (bytes.size() > signed_size && ::ftruncate(fd, signed_size) == 0) bytes.truncate(signed_size);
  if (!ReadOutputRecord(text, record) || record->unreadable) {
    ::close(fd);
    *left += LeftLine(path, QStringLiteral("読めない記録を持つ"));
    return nullptr;
  }
  std::unique_ptr<StagingFolder> staging(new StagingFolder(FolderOf(path), path, fd, bytes));
  staging->SetLinks(record->links);
  TakeDevice(record, st.st_dev);
  return staging;
}

// The lines naming the targets of a set that hold another file than its
// plan recorded (the user's own), where the set goes back for them.
QString ChangedLines(const QByteArray& path, const std::vector<QByteArray>& changed) {
  QString lines;
  for (const QByteArray& target : changed) {
    lines += QStringLiteral("ファイル %1 が書き込み後に変更されていたため、作業フォルダ %2 の書き込みを元に戻しました。")
                 .arg(QFile::decodeName(target), QFile::decodeName(path));
  }
  return lines;
}

// Repairs the dead set whose staging folder is `path`, and its other staging
// folders; the lines of what it left. `seen`: the staging folders already
// opened, so that none is opened twice. `of_part`: `path` is named by a
// part as its set's plan, and is repaired only where it is one: a plan that
// is itself a part is no set's, so no chain of them (which a disk may hold
// by the hundred thousand) is followed.
QString RepairStaging(const QByteArray& path, std::set<QByteArray>* seen, bool of_part = false) {
  using Direction = StagingFolder::Direction;
  if (!seen->insert(path).second) return {};
  QString left;
  OutputRecord record;
  std::unique_ptr<StagingFolder> staging = OpenDeadStaging(path, &record, &left);
  if (!staging) return left;
  if (!record.of.isEmpty() && of_part) return seen->erase(path), left;
  if (!record.of.isEmpty()) {
    // A part of a set whose plan is elsewhere: repaired with its set where
    // that plan still stands and names this part (it is opened again there).
    if (!seen->count(record.of) && Exists(record.of + "/plan")) {
      staging.reset();
      seen->erase(path);
      left += RepairStaging(record.of, seen, true);
      if (seen->count(path)) return left;
      if (!(staging = OpenDeadStaging(path, &record, &left))) return left;
      seen->insert(path);
    }
    // Else, unless the set finished, no one can tell which way it went:
    // each target stays as it is, and only what is plainly the set's goes;
    // so does the set's first folder, emptied by a kill before it went.
    if (IsStagingName(NameOf(record.of))) OutputCalls().rmdir(record.of.constData());
    return left + staging->Remove(record.steps, record.done ? Direction::kFinished : Direction::kNone);
  }
  Direction direction = record.done     ? Direction::kFinished
                        : record.left   ? Direction::kNone
                        : record.back   ? Direction::kBack
                        : record.commit ? Direction::kForward
                                        : Direction::kNone;
  std::vector<std::pair<std::unique_ptr<StagingFolder>, OutputRecord>> parts;
  for (const QByteArray& part : record.parts) {
    OutputRecord part_record;
    if (!seen->insert(part).second) continue;
    std::unique_ptr<StagingFolder> opened = OpenDeadStaging(part, &part_record, &left);
    // Only a folder whose plan says it is this set's part.
    if (!opened || part_record.of != path) {
      seen->erase(part);
      continue;
    }
    parts.emplace_back(std::move(opened), std::move(part_record));
  }
  // Every staging folder of the set with its steps, the plan's own last.
  std::vector<std::pair<StagingFolder*, const std::vector<OutputStep>*>> all;
  for (const auto& [part, part_record] : parts) all.emplace_back(part.get(), &part_record.steps);
  all.emplace_back(staging.get(), &record.steps);
  if (direction == Direction::kForward || direction == Direction::kBack) {
    // A folder copied whole (cp -a) holds a plan that knows none of its
    // files, though the staging folder holds some: nothing of it is touched.
    // The set goes forward only where every target holds what its plan
    // recorded; where one holds the user's own file, it goes back, and the
    // user's file stays. (A set already going back is not judged so: FAT
    // by FUSE dates an earlier file anew when it is put back.)
    bool knows = false, holds = false;
    std::vector<QByteArray> changed;
    for (const auto& [folder, its] : all) {
      for (const OutputStep& step : *its) {
        holds = holds || Exists(folder->Temporary(step.index)) || Exists(folder->Kept(step.index));
        knows = knows || folder->KnowsAny(step);
        if (direction == Direction::kForward && !folder->Fits(step)) changed.push_back(folder->Target(step.name));
      }
    }
    if (holds && !knows) return left + LeftLine(path, QStringLiteral("このフォルダのファイルと合わない記録を持つ"));
    const auto settle_all = [&](Direction way) {
      bool settled = true;
      for (const auto& [folder, its] : all) {
        for (const OutputStep& step : *its) settled = folder->Settle(step, way) && settled;
      }
      return settled;
    };
    const auto turn_back = [&] {
      direction = Direction::kBack;
      if (staging->Append("back\n")) staging->Flush();
    };
    if (!changed.empty()) {
      left += ChangedLines(path, changed);
      turn_back();
    }
    if (!settle_all(direction) && direction == Direction::kForward) {
      // A move that failed (a disk error, a name taken meanwhile) turns the
      // set back rather than leave it half forward.
      turn_back();
      settle_all(direction);
    }
  }
  for (const auto& [part, part_record] : parts) left += part->Remove(part_record.steps, direction);
  return left + staging->Remove(record.steps, direction);
}

// A record of the previous format (see output_record.h) at `path` in
// `folder`, when its set is dead: where the set moved no file yet, its
// temporaries (each with the record's own mark, in the folder) and the
// record go; else it stays, and the earlier files it kept are named.
QString FinishPreviousRecord(const QByteArray& folder, const QByteArray& path) {
  int fd = -1;
  bool unknown = false;
  QByteArray bytes;
  PreviousRecord record;
  if (!OpenDead(path, &fd, &bytes, &unknown)) return {};
  QString left;
  const QByteArray name = NameOf(path);
  const QByteArray mark = ".sorvel~new" + name.mid(name.lastIndexOf(".sorvel~set~") + 11);
  if (ReadPreviousRecord(folder, bytes, &record) && !record.commit) {
    for (const QByteArray& temporary : record.temporaries) {
      if (FolderOf(temporary) == folder && NameOf(temporary).startsWith('.') && temporary.endsWith(mark)) {
        OutputCalls().unlink(temporary.constData());
      }
    }
    OutputCalls().unlink(path.constData());
  } else if (record.commit) {
    // Only a kept file that bears the record's own mark: any other is the user's.
    const QByteArray kept_mark = ".sorvel~old" + mark.mid(11);
    for (const PreviousStep& step : record.plan) {
      if (FolderOf(step.kept) == folder && step.kept.endsWith(kept_mark) && Exists(step.kept)) {
        left += KeptLine(QFile::decodeName(step.target), step.kept);
      }
    }
  }
  ::close(fd);
  return left;
}

}  // namespace

QString RepairFolder(const QByteArray& named) {
  const QByteArray folder = CanonicalFolder(named);
  std::vector<QByteArray> staging, previous;
  const FolderLocks lock({folder}, OutputCalls().lock, OutputCalls().flush);
  for (const QByteArray& name : NamesIn(folder, true)) {
    if (IsStagingName(name)) {
      staging.push_back(folder + '/' + name);
    } else if (name.contains(".sorvel~set~")) {
      previous.push_back(folder + '/' + name);
    }
  }
  QString left;
  std::set<QByteArray> seen;
  for (const QByteArray& path : staging) left += RepairStaging(path, &seen);
  for (const QByteArray& path : previous) left += FinishPreviousRecord(folder, path);
  return left;
}

}  // namespace sorvel
