// One staging folder of an output set, and the repair of those that dead
// sets left (output_set.cpp tells the design).
#pragma once

#include <sys/types.h>

#include <QByteArray>
#include <QString>
#include <memory>
#include <optional>
#include <vector>

#include "gui/foundation/output_record.h"

namespace sorvel {

// The file system calls that change what a commit or a repair leaves, to make
// them fail as some file systems do, or to stop the process between any two
// of them. A null member is the system's own call.
struct OutputFileCalls {
  int (*link)(const char* from, const char* to) = nullptr;
  int (*rename)(const char* from, const char* to) = nullptr;
  int (*rename_noreplace)(const char* from, const char* to) = nullptr;
  int (*unlink)(const char* path) = nullptr;
  int (*lock)(int fd, int operation) = nullptr;  // flock, on a plan or a folder
  int (*flush)(int fd) = nullptr;  // a file's data or a folder's entries to the disk
  int (*mkdir)(const char* path, mode_t mode) = nullptr;
  int (*rmdir)(const char* path) = nullptr;
  int (*sync_file_system)(int fd) = nullptr;  // syncfs: a folder's entries where it cannot be opened
};
// The calls in force (the system's, or a test's).
const OutputFileCalls& OutputCalls();
void SetOutputCallsForTesting(const OutputFileCalls* calls);

// The folder of `path` ("." for a bare name) and its last component.
QByteArray FolderOf(const QByteArray& path);
QByteArray NameOf(const QByteArray& path);

// A file's move to the name `to` that nothing may stand at, also where the
// file system lacks RENAME_NOREPLACE; false with errno (EEXIST where a file
// stands there).
bool RenameToNewName(const char* from, const char* to);

// What stands at `path` (not following a link), or none.
std::optional<FileIdentity> IdentityAt(const QByteArray& path);
// Whether `path` holds the file `identity`, by the identity its file system
// keeps; for none, whether nothing stands there.
bool Holds(const QByteArray& path, const std::optional<FileIdentity>& identity);
// Whether `path` names the file open in `fd`, by the same rule.
bool Names(const QByteArray& path, int fd);

// The line that names an earlier file left under its kept name.
QString KeptLine(const QString& target, const QByteArray& kept);

class StagingFolder {
 public:
  enum class Direction {
    kForward,  // each target to the set's new file (a file that goes: gone)
    kBack,     // each target to its earlier file
    kNone,     // nothing moved: each target is left where it stands
    kFinished, // the set finished: nothing moves, and every file of it goes
  };

  // Makes a staging folder in `folder`, its plan made, locked and begun,
  // with "of `primary`" for one that holds part of a set whose plan is in
  // the staging folder `primary`; null, errno set, when it cannot be made.
  static std::unique_ptr<StagingFolder> Make(const QByteArray& folder, const QByteArray& primary = {});
  // The staging folder `path` in `folder`, its plan open and locked in `fd`
  // and holding `plan` (signatures included).
  StagingFolder(QByteArray folder, QByteArray path, int fd, QByteArray plan = {});
  // Closes the plan, and with it lets go of its lock; removes nothing.
  ~StagingFolder();
  StagingFolder(const StagingFolder&) = delete;
  StagingFolder& operator=(const StagingFolder&) = delete;

  const QByteArray& Path() const { return path_; }
  const QByteArray& Folder() const { return folder_; }
  QByteArray Target(const QByteArray& name) const { return folder_ + '/' + name; }
  QByteArray Temporary(int index) const { return path_ + "/n" + QByteArray::number(index); }
  QByteArray Kept(int index) const { return path_ + "/o" + QByteArray::number(index); }

  // Appends `text` to the plan, signed (plan_key.h) in the same write;
  // false, errno set, when not all of it was written.
  bool Append(const QByteArray& text);
  // Whether the folder's file system has hard links, found by making one of
  // a file of its own; the plan says so ("links"), so that a repair knows a
  // kept earlier file for a second name of it where the file system shows
  // two names of one file with two inode numbers (sshfs).
  bool ProbeLinks();
  // Whether earlier files are kept as second names (hard links).
  bool Links() const { return links_; }
  void SetLinks(bool links) { links_ = links; }
  // Whether what stands at the names of `step` is what its plan recorded
  // there: the earlier file (or none), kept or in place, or the set's new
  // one. A repair goes forward only where every step fits.
  bool Fits(const OutputStep& step) const;
  // Whether any file of `step` (at its target, its temporary or its kept
  // name) is one its plan recorded: a copied folder's plan knows none.
  bool KnowsAny(const OutputStep& step) const;
  // Flushes the plan and the folder's entries (the staging folder, the plan,
  // the temporaries) to the disk: a folder this user may write but not read
  // (mode 0333), by a flush of the file system the plan is on. False, errno
  // set, on a failure; `folder_failed` tells whether a folder's flush failed.
  bool Flush(bool* folder_failed = nullptr) const;
  // Whether the plan still stands at its name: another mount of the same
  // disk, whose lock this one's does not exclude, may have taken it for a
  // dead set's and removed it.
  bool StillStands() const;

  // Moves `step` towards `direction` (kForward or kBack) where what stands
  // at its names lets it: a target is renamed onto or away only while it
  // holds the file the step recorded there (or the set's own: the file open
  // in `made_fd`, where the set still has it open), and an earlier file
  // goes back only to a free name. Only a regular file leaves the staging
  // folder for a target, unless the set that moved it there is the caller
  // (`own`): a repair leaves an earlier link and names it. True when the
  // step is at its end; false with
  // errno: ENOENT where the set's new file is gone, EEXIST where another
  // file stands in the way, else that of a call that failed.
  bool Settle(const OutputStep& step, Direction direction, int made_fd = -1, bool own = false) const;
  // Whether `step` went forward (moving nothing): the set's new file is at
  // its target, or the file that goes is gone from it.
  bool Reached(const OutputStep& step, int made_fd = -1) const;
  // Removes the set's files and then the folder itself, but for the earlier
  // files that a repair could not put back (their targets hold files that
  // are not the set's), which stay with the plan; the lines naming them.
  QString Remove(const std::vector<OutputStep>& steps, Direction direction);
  // Lets go of a staging folder whose plan another job took and removed (a
  // repair through another mount of the folder, which finished the set and
  // removed its kept files): what this set made of a target's file since (a
  // second name of it, or the file itself moved off the target) goes back,
  // and the folder goes once empty. The lines naming a file that stays.
  QString Release(const std::vector<OutputStep>& steps);
  // Whether the folder's file system takes `name` (FAT takes no Japanese):
  // a file of that name is made in the staging folder and removed again.
  bool TakesName(const QByteArray& name) const;

 private:
  // Whether the step's target holds the set's new file.
  bool HoldsMade(const OutputStep& step, int made_fd) const;
  // Whether the kept earlier file is a second name of the target's file.
  bool KeptIsSecondName(const OutputStep& step) const;

  QByteArray folder_;  // the folder its targets lie in
  QByteArray path_;
  int fd_;             // the plan, open and locked
  QByteArray plan_;    // the plan's bytes, which each signature covers
  bool links_ = false;
};

// `folder` as the file system spells it: absolute, without links; itself
// where that cannot be told.
QByteArray CanonicalFolder(const QByteArray& folder);

}  // namespace sorvel
