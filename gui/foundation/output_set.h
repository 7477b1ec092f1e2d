// OutputSet: the files one job writes, put in place together and whole (the
// design, with its commit and recovery, is told at the top of output_set.cpp).
//
// A target is refused before anything is written when something other than
// a regular file stands at its name (a FIFO, device or folder: the open would
// block or write elsewhere), or when it is a write-protected file: the user
// protected the earlier result, so it is kept rather than renamed over. So is
// another user's file in a sticky folder, which this user may not rename over.
// A symbolic link at a name the set writes is kept and its file replaced;
// one at a name of the earlier set that this set does not write is removed,
// its file left alone. A link at a name the job derived from the one the user
// chose (a side file beside an image, a track file) is refused: the user
// chose no file elsewhere, and a link that came with a disk or folder would
// turn the job's write onto any file of the user's. Another user's link in a shared sticky folder is
// refused, as the kernel's protected-link rule would refuse to follow it.
// A temporary takes the permission bits of the file it replaces only when
// that file belongs to this user, never its set-ID or sticky bits; otherwise
// the user's default.
#pragma once

#include <QByteArray>
#include <QString>
#include <functional>
#include <memory>
#include <vector>

#include "gui/foundation/regular_file.h"
#include "gui/foundation/staging_folder.h"

namespace sorvel {

class FolderLocks;

class OutputSet {
 public:
  enum class Mode {
    kReplace,  // the set replaces what stands at its targets
    kNew,      // a target that exists by the commit is never replaced: the commit fails
  };

  // What a symbolic link at a name the set may write makes of it.
  enum class AtLink {
    kFollow,  // the user chose the name: the link is kept and its file replaced
    kRefuse,  // the job derived the name: the target is refused
  };

  // The folders that RepairFolderOf repaired last on this thread are taken
  // as repaired: a job repairs its output folder when it starts, and the set
  // it then makes does not list the folder again.
  explicit OutputSet(Mode mode = Mode::kReplace);
  // Removes the temporaries of a set not committed.
  ~OutputSet();
  OutputSet(const OutputSet&) = delete;
  OutputSet& operator=(const OutputSet&) = delete;

  // Takes `target` into the set and creates the empty temporary file the job
  // writes it under; its path, or "" when the target is refused or the
  // temporary cannot be made (ProblemText tells the user why).
  QString Add(const QString& target, AtLink at_link = AtLink::kFollow);
  // A file of the previous set that this set replaces but may not write (a
  // ".sub" of an earlier read with subchannel, a ".cdt" of a disc with
  // CD-Text): checked as Add checks, and removed at the commit unless a
  // temporary of the set is renamed over it, so that no side file of another
  // disc is left beside the new ones. Such files belong to an earlier set
  // only when its principal file (the first target the set took, the image)
  // exists at the commit: otherwise they are the user's and stay. A link
  // there is removed, its file left alone; AtLink::kRefuse refuses one at a
  // name the job may yet Add after all. False when refused.
  bool Replace(const QString& target, AtLink at_link = AtLink::kFollow);
  // The temporary of `target` is not needed after all (the job found it need
  // not write that file): it is removed and the target is handled as Replace.
  void Drop(const QString& target);
  // The temporary `target` is written under; "" when it has none.
  QString TemporaryOf(const QString& target) const;
  // `text` with each temporary of the set named by its target, for messages
  // of code that wrote a temporary: the user is told of the files they named.
  QString ShownText(QString text) const;

  // Flushes every temporary to the disk and puts the set in place: the
  // earlier files it replaces or removes go, and nothing else. The flush runs
  // on a thread of its own (on the calling thread where none can be had)
  // while the calling thread lets its window system work; `slow_flush` is
  // called when it takes long (so that the job can say the files are being
  // written out). True only when every file of the set stands at its name.
  // False when the set could not be put in place: the earlier set is then
  // back whole, and ProblemText tells why and names an earlier file that
  // could not be put back.
  bool Commit(const std::function<void()>& slow_flush = {});
  // Removes every temporary of this set; the targets are left as they are.
  void Discard();

  // What the user is told of the last refusal: "ファイル PATH は通常のファイル
  // ではありません。" for a FIFO, device or folder, "ファイル PATH はシンボリッ
  // クリンクのため書き込めません。" for a link at a derived name, "ファイル
  // PATH に書き込めません。" for a write that failed, "フォルダ PATH に書き込め
  // ません。" for a folder whose entries could not be flushed, the lines of
  // a set whose files another job took, else "ファイル PATH が開けません。";
  // followed by "ファイル PATH の元の内容は KEPT に残されています。" for each
  // earlier file left under a kept name.
  QString ProblemText() const { return problem_text_ + kept_text_; }
  // The same with `cannot_open`, a caller's own line, in place of the set's
  // "ファイル PATH が開けません。".
  QString ProblemText(const QString& cannot_open) const;
  const FileProblem& Problem() const { return problem_; }

  // Repairs, before a job touches a drive, what jobs killed while they put
  // their files in place left in the folder of `target` (and in the folder
  // of the file a link there names); the lines telling the user what it
  // could not put right or could not judge ("" when nothing). The next set
  // made on this thread takes those folders as repaired.
  static QString RepairFolderOf(const QString& target);

  // Tests: the file system calls that change what a commit leaves, to make
  // them fail as some file systems do, or to stop the process between any
  // two of them (null restores the system's own).
  using FileSystemCalls = OutputFileCalls;
  static void SetFileSystemCallsForTesting(const FileSystemCalls* calls) { SetOutputCallsForTesting(calls); }

 private:
  struct Member {
    QString shown;        // the target as the caller named it
    QByteArray target;    // the file replaced (a symbolic link's file), or removed (the name itself)
    int index = 0;        // its files in the staging folder
    StagingFolder* staging = nullptr;  // where its temporary is; null for a file that goes
    QString temporary;
    int fd = -1;          // the temporary, open
  };

  Member* Find(const QString& shown);
  // Closes the temporary of `member` and removes it when it still has one.
  static void RemoveTemporary(Member& member);
  // `renamed_over`: a temporary is to be renamed over the target, so this
  // user must be allowed to (the sticky folder rule).
  bool Check(const QString& shown, QByteArray* target, bool renamed_over, AtLink at_link = AtLink::kFollow);
  void Refuse(const QString& shown, FileProblem problem);
  // A text of the set's own, which the caller's line never replaces, and the
  // error that caused it (0: EIO).
  void Refuse(const QString& text, int error_number);
  // Repairs the folder of `path` the first time the set meets it.
  void Prepare(const QByteArray& path);
  // The set's staging folder in `folder`, made the first time; null with the
  // problem set for `shown`.
  StagingFolder* StagingIn(const QByteArray& folder, const QString& shown);
  // Flushes the temporaries (see Commit); false with the problem set.
  bool Flush(const std::function<void()>& slow_flush);
  // The steps of the commit, each with its member; false with the problem set.
  bool Plan(std::vector<OutputStep>* steps, std::vector<Member*>* planned);
  // Puts the planned steps in place, or the earlier files back; false with
  // the problem set.
  bool PutInPlace(const std::vector<OutputStep>& steps, const std::vector<Member*>& planned, const FolderLocks& lock);
  // The steps of `steps` whose member's file lies in `staging`.
  static std::vector<OutputStep> StepsIn(const StagingFolder* staging, const std::vector<OutputStep>& steps,
                                         const std::vector<Member*>& planned);

  Mode mode_;
  std::vector<Member> members_;
  std::vector<std::unique_ptr<StagingFolder>> staging_;  // the first holds the plan
  std::vector<QByteArray> prepared_;                     // the folders repaired
  FileProblem problem_;
  bool own_text_ = false;  // the problem text is the set's own
  bool taken_ = false;     // another mount's job took the committing set for a dead one
  QString problem_text_;
  QString kept_text_;
};

}  // namespace sorvel
