#include "gui/foundation/output_set.h"
#include "gui/foundation/plan_key.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QFile>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstring>
#include <map>
#include <functional>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "gui/foundation/file.h"
#include "gui/foundation/file_io.h"
#include "gui/foundation/live_outputs.h"
#include "gui/foundation/message_pump.h"
#include "gui/foundation/output_record.h"
#include "platform/text_encoding.h"
#include "testing/child_process.h"
#include "testing/fuse_folder.h"
#include "testing/file_size_limit.h"
#include "testing/file_bytes.h"
#include "testing/other_user.h"
#include "testing/scoped_env.h"
#include "testing/stand_in_file.h"
#include "testing/test_paths.h"
#include "testing/wait_until.h"

inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }

namespace sorvel {
namespace {

QString Q(const std::filesystem::path& path) { return QString::fromStdString(path.string()); }
using testing::ReadFileBytes;
using testing::ScratchDir;
using testing::WriteFileBytes;

std::map<std::string, std::string> Contents(const std::filesystem::path& dir) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    files[entry.path().filename().string()] =
        entry.is_regular_file() && !entry.is_symlink() ? ReadFileBytes(entry.path()) : "(other)";
  }
  return files;
}

TEST(OutputSetTest, CommitPutsTheWholeSetInPlaceAndDiscardLeavesTheTargets) {
  ScratchDir dir;
  WriteFileBytes(dir / "a.img", "old image");
  WriteFileBytes(dir / "a.sub", "old sub");
  std::filesystem::permissions(dir / "a.img", std::filesystem::perms(0640));
  const mode_t mask = ::umask(0);
  ::umask(mask);
  for (bool commit : {false, true}) {
    OutputSet set;
    const QString image = set.Add(Q(dir / "a.img"));
    const QString sheet = set.Add(Q(dir / "a.cue"));
    ASSERT_FALSE(image.isEmpty());
    ASSERT_FALSE(sheet.isEmpty());
    EXPECT_NE(image, sheet);
    EXPECT_EQ(set.Add(Q(dir / "a.img")), image);  // one temporary a target
    ASSERT_TRUE(set.Replace(Q(dir / "a.sub")));
    WriteFileBytes(image.toStdString(), "new image");
    WriteFileBytes(sheet.toStdString(), "new sheet");
    if (!commit) {
      set.Discard();
      EXPECT_EQ(Contents(dir.path()), (std::map<std::string, std::string>{{"a.img", "old image"}, {"a.sub", "old sub"}}));
      continue;
    }
    ASSERT_TRUE(set.Commit());
    EXPECT_EQ(Contents(dir.path()), (std::map<std::string, std::string>{{"a.img", "new image"}, {"a.cue", "new sheet"}}));
    // The replaced file's permissions are kept; a new one gets the user's.
    EXPECT_EQ(std::filesystem::status(dir / "a.img").permissions(), std::filesystem::perms(0640));
    EXPECT_EQ(std::filesystem::status(dir / "a.cue").permissions(), std::filesystem::perms(0666 & ~mask));
  }
}

TEST(OutputSetTest, TemporariesAreNamedForOneSetOnly) {
  ScratchDir dir;
  OutputSet first;
  OutputSet second;
  const QString a = first.Add(Q(dir / "x.wav"));
  const QString b = second.Add(Q(dir / "x.wav"));
  ASSERT_FALSE(a.isEmpty());
  ASSERT_FALSE(b.isEmpty());
  EXPECT_NE(a, b);
  second.Discard();
  EXPECT_TRUE(std::filesystem::exists(a.toStdString()));
}

// Whatever the targets' names (as long as a name can be, Japanese, sharing
// their start), a set's temporaries lie in one hidden staging folder of its
// own beside them, under short names of their own, and nothing of the set
// stays once it is in place.
TEST(OutputSetTest, TemporariesLieInTheSetsStagingFolder) {
  std::string japanese = "A";  // 215 bytes
  for (int i = 0; i < 70; ++i) japanese += "あ";
  const std::string shared(200, 's');
  struct Case {
    const char* name;
    std::vector<std::string> targets;
  };
  for (const Case& c : {Case{"short", {"x.img", "x.cue"}}, Case{"longest", {std::string(251, 'n') + ".img"}},
                        Case{"japanese", {japanese + ".img", japanese + ".cue"}},
                        Case{"shared start", {shared + " disc 1.img", shared + " disc 2.img"}}}) {
    ScratchDir dir;
    OutputSet set;
    std::map<std::string, std::string> expected;
    std::set<std::string> folders;
    for (const std::string& target : c.targets) {
      const QString temporary = set.Add(Q(dir / target));
      ASSERT_FALSE(temporary.isEmpty()) << c.name << " " << set.ProblemText().toStdString();
      const std::filesystem::path path = temporary.toStdString();
      EXPECT_EQ(path.parent_path().parent_path(), dir.path()) << c.name;
      folders.insert(path.parent_path().filename().string());
      EXPECT_LE(path.filename().string().size(), 4u) << c.name;
      WriteFileBytes(path, target);
      expected[target] = target;
    }
    ASSERT_EQ(folders.size(), 1u) << c.name;
    EXPECT_TRUE(folders.begin()->starts_with(".sorvel~")) << *folders.begin();
    ASSERT_TRUE(set.Commit()) << c.name << " " << set.ProblemText().toStdString();
    EXPECT_EQ(Contents(dir.path()), expected) << c.name;
  }
}

// A write-protected earlier file, or a FIFO, device or folder at a name:
// refused at once with the user's text, and nothing is touched.
TEST(OutputSetTest, RefusedTargetsAreToldAndLeftAlone) {
  ScratchDir dir;
  WriteFileBytes(dir / "kept.img", "kept");
  std::filesystem::permissions(dir / "kept.img", std::filesystem::perms(0444));
  testing::StandInFile fifo(dir / "fifo.cue", testing::StandIn::kFifo);
  testing::StandInFile device(dir / "zero.sub", testing::StandIn::kZeroDevice);
  std::filesystem::create_directory(dir / "folder.tsn");
  // A link at a name the job derived (a side file beside the image the user
  // named) is never written through: it may have come with the folder.
  WriteFileBytes(dir / "important.txt", "important");
  std::filesystem::create_symlink("important.txt", dir / "linked.cue");
  const auto before = Contents(dir.path());
  struct Case {
    const char* name;
    const char* text;
    OutputSet::AtLink at_link = OutputSet::AtLink::kFollow;
  };
  for (const Case& c : {Case{"kept.img", "が開けません。"}, Case{"fifo.cue", "は通常のファイルではありません。"},
                        Case{"zero.sub", "は通常のファイルではありません。"},
                        Case{"folder.tsn", "は通常のファイルではありません。"}, Case{"no/x.img", "が開けません。"},
                        Case{"linked.cue", "はシンボリックリンクのため書き込めません。", OutputSet::AtLink::kRefuse}}) {
    for (bool replace : {false, true}) {
      OutputSet set;
      const bool taken =
          replace ? set.Replace(Q(dir / c.name), c.at_link) : !set.Add(Q(dir / c.name), c.at_link).isEmpty();
      EXPECT_EQ(taken, replace && std::string(c.name) == "no/x.img") << c.name;
      if (!taken) {
        EXPECT_EQ(set.ProblemText(), QStringLiteral("ファイル %1 %2").arg(Q(dir / c.name), QString::fromUtf8(c.text)));
      }
    }
  }
  EXPECT_FALSE(fifo.Blocked());
  EXPECT_EQ(Contents(dir.path()), before);
}

// A symbolic link stays: the file it names is replaced.
TEST(OutputSetTest, LinkedTargetKeepsItsLink) {
  ScratchDir dir;
  std::filesystem::create_directory(dir / "real");
  WriteFileBytes(dir / "real" / "a.cue", "old");
  std::filesystem::create_symlink("real/a.cue", dir / "a.cue");
  OutputSet set;
  const QString temporary = set.Add(Q(dir / "a.cue"));
  ASSERT_FALSE(temporary.isEmpty());
  WriteFileBytes(temporary.toStdString(), "new");
  // A linked file of the earlier set that this one does not write: the link goes, its file stays.
  WriteFileBytes(dir / "real" / "a.cdt", "packs");
  std::filesystem::create_symlink("real/a.cdt", dir / "a.cdt");
  ASSERT_TRUE(set.Replace(Q(dir / "a.cdt")));
  ASSERT_TRUE(set.Commit());
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "a.cue"));
  EXPECT_EQ(ReadFileBytes(dir / "real" / "a.cue"), "new");
  EXPECT_FALSE(std::filesystem::is_symlink(dir / "a.cdt"));
  EXPECT_EQ(ReadFileBytes(dir / "real" / "a.cdt"), "packs");
}

// A link is followed only where the kernel's protected-link rule would
// follow it: another user's link in a shared sticky folder (directly or at
// the end of this user's own link) is refused, and the file it names, this
// user's file elsewhere, is left alone.
TEST(OutputSetTest, OtherUsersLinkInAStickyFolderIsNotFollowed) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to own a link for another user";
  struct Case {
    const char* name;
    uid_t owner;
    mode_t folder_mode;
    bool through_own_link;
    bool followed;
  };
  for (const Case& c : {Case{"theirs-sticky", testing::kOtherUser, 01777, false, false},
                        Case{"theirs-behind-mine", testing::kOtherUser, 01777, true, false},
                        Case{"mine-sticky", ::geteuid(), 01777, false, true},
                        Case{"theirs-open", testing::kOtherUser, 0777, false, true}}) {
    ScratchDir dir;
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    std::filesystem::create_directory(dir / "shared");
    ASSERT_EQ(::chmod((dir / "shared").c_str(), c.folder_mode), 0);
    WriteFileBytes(dir / "own.img", "own file");
    std::filesystem::create_symlink(dir / "own.img", dir / "shared" / "u.img");
    ASSERT_EQ(::lchown((dir / "shared" / "u.img").c_str(), c.owner, c.owner), 0);
    std::filesystem::path name = dir / "shared" / "u.img";
    if (c.through_own_link) {
      name = dir / "mine.img";
      std::filesystem::create_symlink(dir / "shared" / "u.img", name);
    }
    for (bool replace : {false, true}) {
      OutputSet set;
      const bool taken = replace ? set.Replace(Q(name)) : !set.Add(Q(name)).isEmpty();
      EXPECT_EQ(taken, c.followed) << c.name << replace;
      if (!taken) {
        EXPECT_EQ(set.ProblemText(), QStringLiteral("ファイル %1 が開けません。").arg(Q(name)));
      }
      if (taken && !replace) {
        WriteFileBytes(set.TemporaryOf(Q(name)).toStdString(), "disc");
        ASSERT_TRUE(set.Commit()) << c.name;
        EXPECT_EQ(ReadFileBytes(dir / "own.img"), "disc") << c.name;
      }
    }
    if (!c.followed) {
      EXPECT_EQ(ReadFileBytes(dir / "own.img"), "own file") << c.name;
    }
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "shared" / "u.img")) << c.name;
  }
}

// A set of new files never replaces one that appeared while it was written;
// one whose target turned into a folder puts nothing in place.
TEST(OutputSetTest, CommitThatCannotCompleteLeavesTheTargetsAsTheyWere) {
  ScratchDir dir;
  {
    OutputSet set(OutputSet::Mode::kNew);
    const QString temporary = set.Add(Q(dir / "d.wav"));
    WriteFileBytes(temporary.toStdString(), "mine");
    WriteFileBytes(dir / "d.wav", "theirs");
    EXPECT_FALSE(set.Commit());
    EXPECT_EQ(Contents(dir.path()), (std::map<std::string, std::string>{{"d.wav", "theirs"}}));
  }
  {
    WriteFileBytes(dir / "s.img", "old image");
    WriteFileBytes(dir / "s.cue", "old sheet");
    OutputSet set;
    WriteFileBytes(set.Add(Q(dir / "s.img")).toStdString(), "new image");
    WriteFileBytes(set.Add(Q(dir / "s.cue")).toStdString(), "new sheet");
    std::filesystem::remove(dir / "s.cue");
    std::filesystem::create_directory(dir / "s.cue");
    EXPECT_FALSE(set.Commit());
    EXPECT_EQ(set.ProblemText().toStdString(),
              QStringLiteral("ファイル %1 は通常のファイルではありません。").arg(Q(dir / "s.cue")).toStdString());
    EXPECT_EQ(Contents(dir.path()),
              (std::map<std::string, std::string>{{"d.wav", "theirs"}, {"s.img", "old image"}, {"s.cue", "(other)"}}));
  }
}

// A new file takes the permission bits of the file it replaces only when
// that file was this user's, and never set-ID or sticky bits: in a shared
// sticky folder, another user's file of mode 6777 gives a file of the
// user's default mode, not a set-ID file with the other user's bits.
TEST(OutputSetTest, ReplacedFileLendsItsModeOnlyToItsOwnUser) {
  if (!testing::AsOtherUser::Possible()) GTEST_SKIP() << "needs root and user 65534, to own files for another user";
  ScratchDir dir;
  std::filesystem::create_directory(dir / "shared");
  ASSERT_EQ(::chmod((dir / "shared").c_str(), 01777), 0);
  const mode_t mask = ::umask(0);
  ::umask(mask);
  struct Case {
    const char* name;
    uid_t owner;
    mode_t mode;
    mode_t expected;
  };
  for (const Case& c : {Case{"mine.img", ::geteuid(), 0640, 0640}, Case{"mine-set-id.img", ::geteuid(), 06755, 0755},
                        Case{"sticky.img", ::geteuid(), 01600, 0600},
                        Case{"theirs.img", testing::kOtherUser, 06777, 0666 & ~mask},
                        Case{"theirs-plain.img", testing::kOtherUser, 0600, 0666 & ~mask}}) {
    const std::filesystem::path target = dir / "shared" / c.name;
    WriteFileBytes(target, "theirs");
    ASSERT_EQ(::chown(target.c_str(), c.owner, c.owner), 0);
    ASSERT_EQ(::chmod(target.c_str(), c.mode), 0);
    OutputSet set;
    const QString temporary = set.Add(Q(target));
    ASSERT_FALSE(temporary.isEmpty()) << c.name;
    WriteFileBytes(temporary.toStdString(), "disc");
    ASSERT_TRUE(set.Commit()) << c.name;
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.expected) << c.name;
    EXPECT_EQ(st.st_uid, ::geteuid()) << c.name;
    EXPECT_EQ(ReadFileBytes(target), "disc");
  }
}

// Files at the names of side files belong to an earlier set only when its
// image is there: without one they are the user's and are kept.
TEST(OutputSetTest, SideFilesGoOnlyWithAnEarlierImage) {
  for (bool earlier_image : {false, true}) {
    ScratchDir dir;
    std::map<std::string, std::string> before{{"movie.pre", "mine"}, {"movie.cdt", "mine too"}, {"movie.sub", "subtitles"}};
    if (earlier_image) before["movie.img"] = "earlier image";
    for (const auto& [name, bytes] : before) WriteFileBytes(dir / name, bytes);
    OutputSet set;
    WriteFileBytes(set.Add(Q(dir / "movie.img")).toStdString(), "image");
    WriteFileBytes(set.Add(Q(dir / "movie.cue")).toStdString(), "sheet");
    for (const char* side : {"movie.pre", "movie.cdt", "movie.sub"}) ASSERT_TRUE(set.Replace(Q(dir / side)));
    ASSERT_TRUE(set.Commit());
    std::map<std::string, std::string> after{{"movie.img", "image"}, {"movie.cue", "sheet"}};
    if (!earlier_image) {
      for (const char* side : {"movie.pre", "movie.cdt", "movie.sub"}) after[side] = before[side];
    }
    EXPECT_EQ(Contents(dir.path()), after) << earlier_image;
  }
}

// A side file of the earlier set that this user cannot remove (another
// user's, in a sticky folder) fails the commit before anything is put in
// place: the earlier set stays whole and no hidden name is left.
TEST(OutputSetTest, SideFileThatCannotGoFailsTheCommitFirst) {
  if (!testing::AsOtherUser::Possible()) GTEST_SKIP() << "needs root and user 65534, to act as another user";
  ScratchDir dir;
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  std::filesystem::create_directory(dir / "shared");
  ASSERT_EQ(::chmod((dir / "shared").c_str(), 01777), 0);
  WriteFileBytes(dir / "shared" / "x.pre", "stale pregap");  // root's, writable by all
  ASSERT_EQ(::chmod((dir / "shared" / "x.pre").c_str(), 0666), 0);
  {
    testing::AsOtherUser other;
    WriteFileBytes(dir / "shared" / "x.img", "earlier image");
    WriteFileBytes(dir / "shared" / "x.cue", "earlier sheet");
  }
  const auto before = Contents(dir / "shared");
  testing::AsOtherUser other;
  OutputSet set;
  WriteFileBytes(set.Add(Q(dir / "shared" / "x.img")).toStdString(), "image");
  WriteFileBytes(set.Add(Q(dir / "shared" / "x.cue")).toStdString(), "sheet");
  ASSERT_TRUE(set.Replace(Q(dir / "shared" / "x.pre")));
  EXPECT_FALSE(set.Commit());
  EXPECT_EQ(set.ProblemText(), QStringLiteral("ファイル %1 が開けません。").arg(Q(dir / "shared" / "x.pre")));
  EXPECT_EQ(Contents(dir / "shared"), before);
}

// Another user's file in a sticky folder, which this user may write but not
// rename over, is refused when the set takes its name; one that appears
// while the set is written fails the commit. Either way it is left as it was
// and no hidden name stays (a second name of another user's file could not
// be removed there).
TEST(OutputSetTest, OtherUsersFileInAStickyFolderIsNotRenamedOver) {
  if (!testing::AsOtherUser::Possible()) GTEST_SKIP() << "needs root and user 65534, to act as another user";
  for (bool appears_later : {false, true}) {
    ScratchDir dir;
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    std::filesystem::create_directory(dir / "shared");
    ASSERT_EQ(::chmod((dir / "shared").c_str(), 01777), 0);
    const std::filesystem::path target = dir / "shared" / "z.img";
    auto theirs = [&] {  // root's, writable by all
      WriteFileBytes(target, "their image");
      ASSERT_EQ(::chmod(target.c_str(), 0666), 0);
    };
    if (!appears_later) theirs();
    std::optional<testing::AsOtherUser> other(std::in_place);
    OutputSet set;
    const QString temporary = set.Add(Q(target));
    if (appears_later) {
      ASSERT_FALSE(temporary.isEmpty());
      WriteFileBytes(temporary.toStdString(), "image");
      other.reset();
      theirs();
      other.emplace();
      EXPECT_FALSE(set.Commit());
    } else {
      EXPECT_TRUE(temporary.isEmpty());
    }
    EXPECT_EQ(set.ProblemText(), QStringLiteral("ファイル %1 が開けません。").arg(Q(target))) << appears_later;
    other.reset();
    EXPECT_EQ(Contents(dir / "shared"), (std::map<std::string, std::string>{{"z.img", "their image"}})) << appears_later;
  }
}

// The hidden files a set that a process of its own made for `targets` left
// when it ended without cleaning up (as a killed job ends).
std::set<std::string> LeftByAnEndedProcess(const std::filesystem::path& dir, const std::vector<std::string>& targets) {
  std::set<std::string> before;
  for (const auto& [name, bytes] : Contents(dir)) before.insert(name);
  testing::RunInChild(testing::ChildKind::kPlain, [&] {
    auto* set = new OutputSet;  // never destroyed: the process ends as if killed
    for (const std::string& target : targets) WriteFileBytes(set->Add(Q(dir / target)).toStdString(), "dead");
    return true;
  });
  std::set<std::string> left;
  for (const auto& [name, bytes] : Contents(dir)) {
    if (!before.count(name)) left.insert(name);
  }
  return left;
}

// The identity of the file at `path` as a plan records it; with `off`, one
// that differs from it by that many bytes of size.
std::string IdentityText(const std::filesystem::path& path, int off = 0) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) + ":" + std::to_string(st.st_size + off) + ":" +
         std::to_string(st.st_mtim.tv_sec) + ":" + std::to_string(st.st_mtim.tv_nsec);
}

// A staging folder as someone may put one on a disk: its files, then its
// plan, whose text `plan` makes of the folder's path; `signed_here`: signed
// with this user's key, as if this user's program had written it.
void Plant(const std::filesystem::path& folder, const std::map<std::string, std::string>& files,
           const std::function<std::string(const std::filesystem::path&)>& plan, bool signed_here = false) {
  std::filesystem::create_directory(folder);
  for (const auto& [name, bytes] : files) WriteFileBytes(folder / name, bytes);
  const QByteArray text = kOutputRecordHeader + QByteArray::fromStdString(plan(folder));
  WriteFileBytes(folder / "plan", (signed_here ? text + SignatureLine({}, text) : text).toStdString());
}

// The line a repair gives a staging folder whose plan this user's program
// did not write.
QString UnsignedLine(const std::filesystem::path& folder) {
  return QStringLiteral("作業フォルダ %1 はこのユーザーのプログラムが書いた記録を持たないため、そのまま残しています。")
      .arg(Q(folder));
}

std::string Encoded(const std::string& text) { return QByteArray::fromStdString(text).toPercentEncoding("/").toStdString(); }

// A set finishes only what dead sets left: whether the next set runs in this
// process, another one, or another pid namespace (where this process's pid
// names another process or none), a live set's files stay and its commit
// succeeds. So do another user's dead set, and the user's own hidden files
// of any form: names as older versions gave their temporaries and kept
// files, a file named like a record that is none, an empty one. What came
// with a disk, written by someone else, moves or removes none of the user's
// files, here, in a sibling folder or elsewhere: plans whose steps name a
// user's file as it no longer is, "..", absolute paths, a sibling folder's
// file through a part, look-alike staging folders (a link to one, a file,
// a name of another length), records of the previous format, links and
// FIFOs that a plan would move to a free name (the next job would write
// through the link into the user's file elsewhere), a file recorded exactly
// as it stands (one that came with the disk), an empty plan. None of those
// plans carries this user's signature: each stays as it is, and is named.
// A signed plan with a line that reads as nothing stays too.
TEST(OutputSetTest, NextSetFinishesOnlyDeadSets) {
  for (testing::ChildKind next_in : {testing::ChildKind::kPlain, testing::ChildKind::kOwnPidNamespace}) {
    for (bool in_child : {false, true}) {
      if (!in_child && next_in != testing::ChildKind::kPlain) continue;  // this process is in no other namespace
      ScratchDir dir, sibling, outside;
      OutputSet live;
      WriteFileBytes(live.Add(Q(dir / "x.img")).toStdString(), "live image");
      WriteFileBytes(live.Add(Q(dir / "x.cue")).toStdString(), "live sheet");
      const auto live_files = Contents(dir.path());
      const std::set<std::string> dead = LeftByAnEndedProcess(dir.path(), {"x.img", "x.cue", "y.img"});
      ASSERT_EQ(dead.size(), 1u);  // one staging folder
      const std::set<std::string> theirs = LeftByAnEndedProcess(dir.path(), {"x.img"});
      for (const std::string& name : theirs) {
        for (const auto& entry : std::filesystem::recursive_directory_iterator(dir / name)) {
          ASSERT_EQ(::chown(entry.path().c_str(), testing::kOtherUser, testing::kOtherUser), 0);
        }
        ASSERT_EQ(::chown((dir / name).c_str(), testing::kOtherUser, testing::kOtherUser), 0);
      }
      const std::map<std::string, std::string> users = {
          {"thesis.doc", "user's thesis"},
          {"notes.txt", "user's notes"},
          {"letter.txt", "user's letter"},
          {"stick.txt", "came with the stick"},
          {"empty.sorvel~set~mine", ""},
          {".x.img.20231205", "user's dated copy"},
          {".x.img.sorvel~new~elsewhere~4242~AbCd1234", "an older version's temporary"},
          {".x.img.sorvel~old~vm~1~AbCd1234", "an older version's kept file"},
          {".x.img.sorvel~set~vm~1~AbCd1234", "not a record"}};
      for (const auto& [name, bytes] : users) WriteFileBytes(dir / name, bytes);
      WriteFileBytes(sibling / "victim.txt", "user's victim");
      for (const char* name : {"a.txt", "b.txt", "c.txt"}) WriteFileBytes(outside / name, name);
      const std::string here = dir.path().string();
      const std::string out = outside.path().string();
      const auto step = [](int index, const std::string& name, const std::string& before, const std::string& made) {
        return "step " + std::to_string(index) + " " + Encoded(name) + " " + before + " " + made + "\n";
      };
      // Each would move a user's file if it were believed.
      Plant(dir / ".sorvel~Forged01", {{"n0", "planted"}}, [&](const auto& f) {
        return step(0, "thesis.doc", IdentityText(dir / "thesis.doc", 1), IdentityText(f / "n0")) + "commit\n";
      });
      Plant(dir / ".sorvel~Forged02", {{"n0", "planted"}, {"n1", "planted"}, {"n2", "planted"}, {"n3", "planted"}},
            [&](const auto& f) {
              return step(0, "../" + sibling.path().filename().string() + "/victim.txt", "-", IdentityText(f / "n0")) +
                     step(1, out + "/a.txt", IdentityText(outside / "a.txt"), IdentityText(f / "n1")) +
                     step(2, "..", "-", IdentityText(f / "n2")) +
                     step(3, "notes.txt", IdentityText(dir / "notes.txt", -1), IdentityText(f / "n3")) + "commit\n";
            });
      Plant(sibling / ".sorvel~Forged04", {{"n0", "planted"}}, [&](const auto& f) {
        return "of " + here + "/.sorvel~Forged03\n" +
               step(0, "victim.txt", IdentityText(sibling / "victim.txt", 2), IdentityText(f / "n0"));
      });
      Plant(dir / ".sorvel~Forged03", {}, [&](const auto&) {
        return "part " + sibling.path().string() + "/.sorvel~Forged04\ncommit\n";
      });
      Plant(dir / ".sorvel~Forged05", {{"o0", "planted letter"}}, [&](const auto& f) {
        return step(0, "letter.txt", IdentityText(f / "o0"), IdentityText(dir / "letter.txt", 3)) + "commit\nback\n";
      });
      Plant(dir / ".sorvel~Empty006", {}, [](const auto&) { return std::string(); });
      std::filesystem::resize_file(dir / ".sorvel~Empty006" / "plan", 0);
      Plant(dir / ".sorvel~Exact007", {{"n0", "planted stick"}}, [&](const auto& f) {
        return step(0, "stick.txt", IdentityText(dir / "stick.txt"), IdentityText(f / "n0")) + "commit\n";
      });
      // Links and FIFOs moved to names where nothing stands: the next job into
      // such a name, which the user chose as free, would write through the
      // link into the user's file elsewhere, or be refused.
      std::filesystem::create_directory(dir / ".sorvel~Linked08");
      std::filesystem::create_symlink(outside / "a.txt", dir / ".sorvel~Linked08" / "n0");
      ASSERT_EQ(::mkfifo((dir / ".sorvel~Linked08" / "n1").c_str(), 0600), 0);
      Plant(dir / ".sorvel~Linked08", {}, [&](const auto& f) {
        return step(0, "x.img", "-", IdentityText(f / "n0")) + step(1, "w.img", "-", IdentityText(f / "n1")) +
               "commit\n";
      });
      std::filesystem::create_directory(dir / ".sorvel~Linked09");
      std::filesystem::create_symlink(outside / "b.txt", dir / ".sorvel~Linked09" / "o0");
      Plant(dir / ".sorvel~Linked09", {}, [&](const auto& f) {
        return step(0, "z.img", IdentityText(f / "o0"), "-") + "commit\nback\n";
      });
      // Signed here, but with a line that reads as nothing: going forward
      // over it would delete the only copy of the earlier file.
      Plant(dir / ".sorvel~Unread10", {{"o0", "earlier notes"}}, [&](const auto& f) {
        return step(0, "notes.txt", IdentityText(f / "o0"), "-") + "commit\nstep 1 ../x - -\n";
      }, true);
      // Look-alikes, each with a plan that names the thesis exactly.
      const auto exact = [&](const auto& f) {
        return step(0, "thesis.doc", IdentityText(dir / "thesis.doc"), IdentityText(f / "n0")) + "commit\n";
      };
      Plant(dir / ".sorvel~Short", {{"n0", "planted"}}, exact);
      Plant(outside / ".sorvel~LinkLink", {{"n0", "planted"}}, exact);
      std::filesystem::create_directory_symlink(outside / ".sorvel~LinkLink", dir / ".sorvel~LinkLink");
      WriteFileBytes(dir / ".sorvel~FileFile", "a file");
      // Records of the previous format.
      const std::string header = "sorvel output set 1\n";
      WriteFileBytes(dir / ".f.sorvel~set~vm~2~Forged00",
                     header + "new " + out + "/a.txt\nstep x.img - .x.img.20231205\ncommit\n");
      WriteFileBytes(dir / ".g.sorvel~set~vm~2~Forged01",
                     header + "step " + out + "/b.txt - " + out + "/.b.txt.sorvel~old~vm~2~Forged01\ncommit\n");
      WriteFileBytes(dir / ".h.sorvel~set~vm~2~Forged02", header + "new " + out + "/c.txt\nnew .x.img.20231205\n");
      auto expected = Contents(dir.path());
      expected.erase(".h.sorvel~set~vm~2~Forged02");
      for (const std::string& name : dead) expected.erase(name);
      expected["x.img"] = "next image";
      const auto sibling_expected = Contents(sibling.path());
      const auto outside_files = Contents(outside.path());
      QString told;
      const auto next = [&] {
        told = OutputSet::RepairFolderOf(Q(dir / "x.img"));
        OutputSet set;
        WriteFileBytes(set.Add(Q(dir / "x.img")).toStdString(), "next image");
        return set.Commit();
      };
      if (in_child) {
        EXPECT_EQ(testing::RunInChild(next_in, next), 0);
      } else {
        EXPECT_TRUE(next());
        for (const char* planted : {".sorvel~Forged01", ".sorvel~Forged02", ".sorvel~Forged03", ".sorvel~Forged05",
                                    ".sorvel~Empty006", ".sorvel~Exact007", ".sorvel~Linked08", ".sorvel~Linked09"}) {
          EXPECT_TRUE(told.contains(UnsignedLine(dir / planted))) << planted << " " << told.toStdString();
        }
        EXPECT_TRUE(told.contains(QStringLiteral("作業フォルダ %1 は読めない記録を持つため、そのまま残しています。")
                                      .arg(Q(dir / ".sorvel~Unread10"))))
            << told.toStdString();
      }
      EXPECT_EQ(Contents(dir.path()), expected) << in_child;
      EXPECT_EQ(Contents(sibling.path()), sibling_expected) << in_child;
      EXPECT_EQ(Contents(outside.path()), outside_files) << in_child;
      EXPECT_EQ(Contents(outside / ".sorvel~LinkLink").size(), 2u);
      ASSERT_TRUE(live.Commit()) << live.ProblemText().toStdString();
      for (const auto& [name, bytes] : live_files) expected.erase(name);
      expected["x.img"] = "live image";
      expected["x.cue"] = "live sheet";
      EXPECT_EQ(Contents(dir.path()), expected) << in_child;
    }
  }
}

// Staging folders that came with a disk, each a part of the next: the repair
// follows no such chain (a part's set's plan is never itself a part), so
// one of any length neither exhausts the stack nor takes long. Once, 100,000
// of them ended the job's process; here the stack is made small instead.
TEST(OutputSetTest, ChainOfPlantedPartsIsNotFollowed) {
  ScratchDir dir;
  constexpr int kChain = 5000;
  const auto staging = [&](int i) {
    char name[32];
    std::snprintf(name, sizeof name, ".sorvel~%08d", i);
    return dir / name;
  };
  for (int i = 0; i < kChain; ++i) {
    Plant(staging(i), {{"n0", "planted"}}, [&](const auto& f) {
      return "of " + staging(i + 1).string() + "\nstep 0 x.img - " + IdentityText(f / "n0") + "\ncommit\n";
    }, true);
  }
  const int code = testing::RunInChild(testing::ChildKind::kPlain, [&] {
    const rlimit small{256 << 10, 256 << 10};
    return ::setrlimit(RLIMIT_STACK, &small) == 0 && OutputSet::RepairFolderOf(Q(dir / "x.img")).isEmpty();
  });
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(Contents(dir.path()).empty()) << Contents(dir.path()).size();
}

// A set, as a job writes it: the files it writes and the earlier ones it
// replaces without writing them.
struct SetShape {
  std::vector<std::string> writes;
  std::vector<std::string> removes;
};

// What a folder holds once `shape` is in place over `before`, its files
// holding `tag` and their name.
std::map<std::string, std::string> Applied(std::map<std::string, std::string> before, const SetShape& shape,
                                           const std::string& tag) {
  const bool earlier_set = before.count(shape.writes.front()) > 0;
  for (const std::string& name : shape.removes) {
    if (earlier_set) before.erase(name);
  }
  for (const std::string& name : shape.writes) before[name] = tag + " " + name;
  return before;
}

// Writes `shape` tagged `tag` into `dir` and commits it (or discards it).
bool WriteSet(const std::filesystem::path& dir, const SetShape& shape, const std::string& tag, bool commit) {
  OutputSet set;
  for (const std::string& name : shape.writes) {
    const QString temporary = set.Add(Q(dir / name));
    if (temporary.isEmpty()) return false;
    WriteFileBytes(temporary.toStdString(), tag + " " + name);
  }
  for (const std::string& name : shape.removes) {
    if (!set.Replace(Q(dir / name))) return false;
  }
  return commit ? set.Commit() : (set.Discard(), true);
}

// The file system calls of a commit, each of which may be the last: the
// process ends (as killed) when the count runs out before a call.
constexpr int kKilled = 42;
int g_calls_left = 0;
bool g_hard_links = true;
std::string g_failing;  // a move of the file of this name fails (EIO), so that the set goes back
void Countdown() {
  if (g_calls_left-- <= 0) ::_exit(kKilled);
}
bool Failing(const char* from) { return !g_failing.empty() && std::filesystem::path(from).filename() == g_failing; }
const OutputSet::FileSystemCalls kDyingCalls{
    [](const char* from, const char* to) {
      Countdown();
      if (!g_hard_links) return errno = EPERM, -1;
      return Failing(from) ? (errno = EIO, -1) : ::link(from, to);
    },
    [](const char* from, const char* to) { return Countdown(), Failing(from) ? (errno = EIO, -1) : ::rename(from, to); },
    [](const char* from, const char* to) {
      Countdown();
      return Failing(from) ? (errno = EIO, -1) : ::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE);
    },
    [](const char* path) { return Countdown(), ::unlink(path); },
    [](int fd, int operation) { return Countdown(), ::flock(fd, operation); },
    [](int fd) { return Countdown(), ::fdatasync(fd); },
    [](const char* path, mode_t mode) { return Countdown(), ::mkdir(path, mode); },
    [](const char* path) { return Countdown(), ::rmdir(path); },
};

// What the user does in the folder between a kill and the next job.
enum class UserChange {
  kNone,
  kRestores,  // puts back a file of the earlier set that the set removes
  kEdits,     // edits a file of the earlier set in place (same file, new bytes)
  kNewFile,   // saves a file of their own at a name where nothing stood
};

// A commit killed after any of its file system calls, then a job that fails
// at its start (it only repairs the folder) and one that succeeds: after
// each, the names hold one whole set, the earlier or the new one, and no
// hidden file is left; the last holds the job that succeeded. Also where the
// file system has no hard links, with no earlier set, for names that share
// their first 180 bytes with the names the later jobs write, for a set
// killed from its start (while it makes its staging folder and its
// temporaries), for one file replaced whole (a sheet saved over the bus, a
// project, a log), where the user changed a name of the set before the
// next job: their file stays as they left it, the other names hold one
// whole set, and an earlier file kept for it is named; and for a set whose
// rename of its sheet fails, so that it goes back, killed on its way back;
// and for a set killed in the middle of its renames whose repair is killed
// at any point in turn.
TEST(OutputSetTest, CommitKilledAtAnyPointLeavesOneWholeSet) {
  const std::string shared(180, 'd');
  struct Case {
    const char* name;
    bool hard_links;
    std::map<std::string, std::string> earlier;
    SetShape killed;
    SetShape later;
    bool from_its_start = false;  // killed while it makes its files as well
    UserChange change = UserChange::kNone;
    std::string changed = {};     // the name the user changes
    bool replace_contents = false;  // the killed job is one ReplaceFileContents
    std::string failing = {};       // a move of this file of the set fails: it goes back, and fails
    int commit_killed = -1;         // >=0: the commit is killed before this call, and its repair at any
  };
  const SetShape read{{"x.img", "x.cue", "x.ccd", "x.tsn"}, {"x.sub", "x.cdt"}};
  const std::map<std::string, std::string> earlier{
      {"x.img", "A x.img"}, {"x.cue", "A x.cue"}, {"x.sub", "A x.sub"}, {"x.tsn", "A x.tsn"}};
  const SetShape disc2{{shared + " disc 2.img", shared + " disc 2.cue"}, {shared + " disc 2.sub"}};
  const SetShape disc1{{shared + " disc 1.img", shared + " disc 1.cue"}, {shared + " disc 1.sub"}};
  const SetShape other{{"y.img"}, {}};
  for (const Case& c : {
           Case{"replaces", true, earlier, read, read},
           Case{"no hard links", false, earlier, read, read},
           Case{"no earlier set", true, {}, read, read},
           Case{"shared start", false,
                {{shared + " disc 2.img", "A " + shared + " disc 2.img"},
                 {shared + " disc 2.sub", "A " + shared + " disc 2.sub"},
                 {shared + " disc 1.img", "A " + shared + " disc 1.img"},
                 {shared + " disc 1.sub", "A " + shared + " disc 1.sub"}},
                disc2, disc1},
           Case{"killed from its start", true, earlier, read, read, true},
           Case{"one file replaced whole", true, {{"x.cue", "A x.cue"}}, {{"x.cue"}, {}}, {{"x.cue"}, {}}, true,
                UserChange::kNone, "", true},
           Case{"a removed file restored", true, earlier, read, other, false, UserChange::kRestores, "x.sub"},
           Case{"a sheet edited", true, earlier, read, other, false, UserChange::kEdits, "x.cue"},
           Case{"a sheet edited, no hard links", false, earlier, read, other, false, UserChange::kEdits, "x.tsn"},
           Case{"a new file where none stood", true, earlier, read, other, false, UserChange::kNewFile, "x.ccd"},
           Case{"a new file where none stood, no earlier set", true, {}, read, other, false, UserChange::kNewFile,
                "x.img"},
           Case{"a new file where the earlier one was moved aside", false, earlier, read, other, false,
                UserChange::kNewFile, "x.cue"},
           Case{"killed on its way back", true, earlier, read, read, false, UserChange::kNone, "", false, "n1"},
           Case{"killed on its way back, no hard links", false, earlier, read, read, false, UserChange::kNone, "",
                false, "n1"},
           Case{"its repair killed", true, earlier, read, read, false, UserChange::kNone, "", false, "", 15},
           Case{"its repair killed, no hard links", false, earlier, read, read, false, UserChange::kNone, "", false,
                "", 14},
       }) {
    int code = kKilled;
    for (int calls = 0; code == kKilled; ++calls) {
      ASSERT_LT(calls, 300) << c.name;
      ScratchDir dir;
      for (const auto& [name, bytes] : c.earlier) WriteFileBytes(dir / name, bytes);
      code = testing::RunInChild(testing::ChildKind::kPlain, [&] {
        g_calls_left = calls;
        g_hard_links = c.hard_links;
        g_failing = c.failing;
        if (c.from_its_start) OutputSet::SetFileSystemCallsForTesting(&kDyingCalls);
        if (c.replace_contents) return ReplaceFileContents(Q(dir / c.killed.writes.front()), "B x.cue");
        OutputSet set;
        for (const std::string& name : c.killed.writes) WriteFileBytes(set.Add(Q(dir / name)).toStdString(), "B " + name);
        for (const std::string& name : c.killed.removes) set.Replace(Q(dir / name));
        OutputSet::SetFileSystemCallsForTesting(&kDyingCalls);
        if (c.commit_killed >= 0) g_calls_left = c.commit_killed;
        return set.Commit();
      });
      if (c.commit_killed >= 0) {
        // Killed in the middle of its renames (the names hold a mix); then the
        // repair of a job into the folder, killed too.
        ASSERT_EQ(code, kKilled) << c.name;
        ASSERT_EQ(ReadFileBytes(dir / "x.img") + ", " + ReadFileBytes(dir / "x.tsn"), "B x.img, A x.tsn") << c.name;
        code = testing::RunInChild(testing::ChildKind::kPlain, [&] {
          g_calls_left = calls;
          g_hard_links = c.hard_links;
          OutputSet::SetFileSystemCallsForTesting(&kDyingCalls);
          return OutputSet::RepairFolderOf(Q(dir / c.later.writes.front())).isEmpty();
        });
      }
      // A set that goes back ends failing (1), once no kill stops it.
      ASSERT_TRUE(code == kKilled || code == (c.failing.empty() ? 0 : 1)) << c.name << " " << calls << " " << code;
      const std::string where = std::string(c.name) + ", killed before call " + std::to_string(calls);
      // The user's change, made where it can be: a name the set removes was
      // removed, one they edit stands, one where nothing stood is free.
      const std::filesystem::path changed = dir / c.changed;
      const bool exists = std::filesystem::exists(changed);
      const bool changes = c.change == UserChange::kRestores   ? !exists
                           : c.change == UserChange::kEdits    ? exists
                           : c.change == UserChange::kNewFile ? !exists
                                                              : false;
      // How far the killed set went: its plan, or, once the plan went, its
      // files in place.
      std::string plan;
      auto shown = Contents(dir.path());
      for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        if (!entry.path().filename().string().starts_with(".sorvel~")) continue;
        if (std::filesystem::exists(entry.path() / "plan")) plan += ReadFileBytes(entry.path() / "plan");
        shown.erase(entry.path().filename().string());
      }
      const bool committed = plan.find("\ncommit\n") != std::string::npos;
      const bool finished = code == 0 || plan.find("\ndone\n") != std::string::npos ||
                            (plan.empty() && shown == Applied(c.earlier, c.killed, "B"));
      if (changes) WriteFileBytes(changed, "user's " + c.changed);
      // Where the user changed a name of a set that did not finish, the set
      // goes back, whole, around the user's file.
      const auto whole = [&](std::map<std::string, std::string> now) {
        std::map<std::string, std::string> a = c.earlier, b = Applied(c.earlier, c.killed, "B");
        if (changes) {
          if (now[c.changed] != "user's " + c.changed) return false;
          for (auto* set : {&now, &a, &b}) set->erase(c.changed);
          return now == a || (finished && now == b);
        }
        return now == a || now == b;
      };
      // A job that fails at its start: it repairs, and it names every
      // earlier file it leaves (where the user's file is in its way).
      const QString told = OutputSet::RepairFolderOf(Q(dir / c.later.writes.front()));
      auto after_failed = Contents(dir.path());
      for (auto entry = after_failed.begin(); entry != after_failed.end();) {
        if (!entry->first.starts_with(".sorvel~") || !changes) {
          ++entry;
          continue;
        }
        for (const auto& kept : std::filesystem::directory_iterator(dir / entry->first)) {
          const std::string name = kept.path().filename().string();
          if (name == "plan") continue;
          EXPECT_EQ(name[0], 'o') << where;
          EXPECT_TRUE(told.contains(Q(kept.path()))) << where << " " << told.toStdString();
        }
        entry = after_failed.erase(entry);
      }
      EXPECT_TRUE(whole(after_failed)) << where << "\n" << ::testing::PrintToString(after_failed);
      if (changes && committed && !finished) {
        EXPECT_TRUE(told.contains(QStringLiteral("ファイル %1 が書き込み後に変更されていた").arg(Q(changed)))) << where << " " << told.toStdString();
      }
      if (code == 0 && !changes) {
        EXPECT_EQ(after_failed, Applied(c.earlier, c.killed, "B")) << where;
      }
      if (code == 1) {
        EXPECT_EQ(after_failed, c.earlier) << where;
      }
      const auto before_later = Contents(dir.path());
      ASSERT_TRUE(WriteSet(dir.path(), c.later, "C", true)) << where;
      EXPECT_EQ(Contents(dir.path()), Applied(before_later, c.later, "C")) << where;
    }
  }
}

// A set killed in the middle of its renames, whose staging folder then is
// not this user's program's to repair: the folder copied whole (cp -a: its
// plan knows none of the copy's files), or read where another machine's
// program, which signs with another key, left it. The job into the folder
// moves and deletes nothing of it, and names it.
TEST(OutputSetTest, DeadSetThatIsNotThisFoldersOrThisKeysIsLeftAndNamed) {
  enum class Seen { kCopied, kOtherKey };
  for (const Seen seen : {Seen::kCopied, Seen::kOtherKey}) {
    ScratchDir dir, copy, other_config;
    const SetShape read{{"x.img", "x.cue", "x.ccd", "x.tsn"}, {"x.sub"}};
    for (const char* name : {"x.img", "x.cue", "x.sub", "x.tsn"}) WriteFileBytes(dir / name, std::string("A ") + name);
    const int code = testing::RunInChild(testing::ChildKind::kPlain, [&] {
      g_hard_links = true;
      OutputSet set;
      for (const std::string& name : read.writes) WriteFileBytes(set.Add(Q(dir / name)).toStdString(), "B " + name);
      for (const std::string& name : read.removes) set.Replace(Q(dir / name));
      OutputSet::SetFileSystemCallsForTesting(&kDyingCalls);
      g_calls_left = 15;
      return set.Commit();
    });
    ASSERT_EQ(code, kKilled);
    std::filesystem::path folder = dir.path();
    std::optional<testing::ScopedEnv> config;
    if (seen == Seen::kCopied) {
      folder = copy / "x";
      ASSERT_EQ(std::system(("cp -a " + dir.path().string() + " " + folder.string()).c_str()), 0);
    } else {
      config.emplace("XDG_CONFIG_HOME", other_config.path().string());
    }
    std::filesystem::path staging;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      if (entry.path().filename().string().starts_with(".sorvel~")) staging = entry.path();
    }
    ASSERT_FALSE(staging.empty());
    const auto names = Contents(folder), staged = Contents(staging);
    const QString told = OutputSet::RepairFolderOf(Q(folder / "x.img"));
    EXPECT_EQ(Contents(folder), names);
    EXPECT_EQ(Contents(staging), staged);
    const QString why = seen == Seen::kCopied ? QStringLiteral("このフォルダのファイルと合わない記録を持つ")
                                              : QStringLiteral("このユーザーのプログラムが書いた記録を持たない");
    EXPECT_EQ(told, QStringLiteral("作業フォルダ %1 は%2ため、そのまま残しています。").arg(Q(staging), why))
        << told.toStdString();
  }
}

// A set whose image is a link into another folder has a staging folder in
// each: killed after any of its calls, a job that names another file of the
// link's folder (it fails at its start) leaves the set whole, the image in
// the other folder included, and nothing of it in either folder.
TEST(OutputSetTest, LinkedSetKilledAtAnyPointIsRepairedFromTheLinksFolder) {
  int code = kKilled;
  for (int calls = 0; code == kKilled; ++calls) {
    ASSERT_LT(calls, 100);
    ScratchDir dir;
    std::filesystem::create_directory(dir / "real");
    WriteFileBytes(dir / "real" / "x.img", "A x.img");
    std::filesystem::create_symlink("real/x.img", dir / "x.img");
    WriteFileBytes(dir / "x.cue", "A x.cue");
    code = testing::RunInChild(testing::ChildKind::kPlain, [&] {
      g_calls_left = calls;
      g_hard_links = true;
      OutputSet set;
      for (const char* name : {"x.img", "x.cue"}) WriteFileBytes(set.Add(Q(dir / name)).toStdString(), std::string("B ") + name);
      OutputSet::SetFileSystemCallsForTesting(&kDyingCalls);
      return set.Commit();
    });
    ASSERT_TRUE(code == kKilled || code == 0) << calls << " " << code;
    EXPECT_TRUE(OutputSet::RepairFolderOf(Q(dir / "y.img")).isEmpty()) << calls;
    const std::string image = ReadFileBytes(dir / "real" / "x.img");
    EXPECT_EQ(ReadFileBytes(dir / "x.cue"), image.substr(0, 2) + "x.cue") << calls;
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "x.img")) << calls;
    EXPECT_EQ(Contents(dir.path()).size(), 3u) << calls << ::testing::PrintToString(Contents(dir.path()));
    EXPECT_EQ(Contents(dir / "real").size(), 1u) << calls << ::testing::PrintToString(Contents(dir / "real"));
  }
}

// A repair that meets a set's new plan before the set locked it takes it for
// a set killed there: the set then makes another staging folder. Rows:
//  - the repair holds the plan until the set is done: the set does not wait
//    for the repair, which may be stopped or stuck on a network for ever
//    (bounded: a set that hangs is ended, and fails the test). Once, the set
//    waited for the lock;
//  - the repair removes the plan it took, in the set's lock call: it does so
//    while it holds the lock. Once, it let go of the lock first, so that a set
//    locking the plan in between went on with a plan the repair then removed,
//    and failed its commit as taken (seen with three sets at once).
TEST(OutputSetTest, NewPlanThatARepairTakesIsLeftToIt) {
  for (bool repair_removes : {false, true}) {
    SCOPED_TRACE(repair_removes);
    ScratchDir dir;
    const int code = testing::RunInChild(testing::ChildKind::kPlain, [&] {
      ::alarm(60);
      static int held = -1;  // the repair's plan, or 0 once the repair ran
      static bool removes = false, unlocked_removal = false;
      static QString target;
      removes = repair_removes;
      target = Q(dir / "x.img");
      OutputSet::FileSystemCalls calls;
      calls.lock = [](int fd, int operation) {
        struct stat st {};
        if (held < 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
          if (removes) {
            held = 0;
            OutputSet::RepairFolderOf(target);
          } else {
            held = ::open(("/proc/self/fd/" + std::to_string(fd)).c_str(), O_RDONLY | O_CLOEXEC);
            if (held < 0 || ::flock(held, LOCK_EX | LOCK_NB) != 0) ::_exit(3);
          }
        }
        return ::flock(fd, operation);
      };
      calls.unlink = [](const char* path) {
        if (std::filesystem::path(path).filename() == "plan") {
          const int probe = ::open(path, O_RDONLY | O_CLOEXEC);
          if (probe >= 0 && ::flock(probe, LOCK_EX | LOCK_NB) == 0) unlocked_removal = true;
          if (probe >= 0) ::close(probe);
        }
        return ::unlink(path);
      };
      OutputSet::SetFileSystemCallsForTesting(&calls);
      OutputSet set;
      const QString temporary = set.Add(target);
      if (temporary.isEmpty()) return false;
      WriteFileBytes(temporary.toStdString(), "image");
      return held >= 0 && set.Commit() && !unlocked_removal;
    });
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(OutputSet::RepairFolderOf(Q(dir / "x.img")).isEmpty());
    EXPECT_EQ(Contents(dir.path()), (std::map<std::string, std::string>{{"x.img", "image"}}));
  }
}

// The set holds no lock of its own on a temporary, so its writer may lock it
// in either family: flock (as FileIO does) and a byte-range lock (what NFS
// turns a flock into), on a descriptor of its own.
TEST(OutputSetTest, WriterLocksItsTemporaryInEitherFamily) {
  ScratchDir dir;
  OutputSet set;
  const QString temporary = set.Add(Q(dir / "l.iso"));
  ASSERT_FALSE(temporary.isEmpty());
  FileIO writer;
  ASSERT_TRUE(writer.OpenFile(temporary, kGenericWrite, kOpenExisting, 0));
  const int fd = ::open(QFile::encodeName(temporary).constData(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  struct flock range {};
  range.l_type = F_WRLCK;
  range.l_whence = SEEK_SET;
  EXPECT_EQ(::fcntl(fd, F_OFD_SETLK, &range), 0) << std::strerror(errno);
  ::close(fd);
  writer.CloseFile();
  WriteFileBytes(temporary.toStdString(), "image");
  EXPECT_TRUE(set.Commit());
  EXPECT_EQ(ReadFileBytes(dir / "l.iso"), "image");
}

// File system calls that fail as on file systems without hard links
// (exFAT, vfat, some FUSE ones: EPERM), without RENAME_NOREPLACE (NFS, FUSE:
// EINVAL) and without folder locks (NFS: EBADF), and a rename that fails on
// the names chosen.
struct Refusals {
  bool link = false;
  bool noreplace = false;
  bool folder_lock = false;
  std::vector<std::string> rename_from = {};  // a rename of a file of these names fails (EIO)
  int links = 0;            // links asked for
  bool threads = true;      // false: no thread can be had (a process at its limit)
  bool every_lock = false;  // no lock can be had at all (ENOLCK)
  bool folder_flush = false;  // a folder's flush fails (EIO)
  bool file_flush = false;    // a file's flush fails (EIO)
  // The file system is told of a close after it returns (FUSE but for block
  // devices: fusefat, sshfs): an unlinked plan stays under a name of its own
  // until the first removal of its folder has failed.
  bool late_close = false;
  // The folder is write-only (mode 0333) to the set, which runs as another
  // user: it can be neither read nor opened to be flushed.
  bool write_only = false;
  bool file_system_flush = false;  // a file system's flush fails (EIO)
  int file_system_flushes = 0;     // file systems' flushes asked for
};
Refusals g_refusals;

// Whether a move of `from` fails: a rename of a file of those names, however made.
bool Refused(const char* from) {
  const std::string name = std::filesystem::path(from).filename().string();
  return std::find(g_refusals.rename_from.begin(), g_refusals.rename_from.end(), name) != g_refusals.rename_from.end();
}

const OutputSet::FileSystemCalls kRefusingCalls{
    [](const char* from, const char* to) {
      ++g_refusals.links;
      if (g_refusals.link) return errno = EPERM, -1;
      if (Refused(from)) return errno = EIO, -1;
      return ::link(from, to);
    },
    [](const char* from, const char* to) { return Refused(from) ? (errno = EIO, -1) : ::rename(from, to); },
    [](const char* from, const char* to) {
      if (g_refusals.noreplace) return errno = EINVAL, -1;
      if (Refused(from)) return errno = EIO, -1;
      return ::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE);
    },
    [](const char* path) {
      const std::filesystem::path file(path);
      if (!g_refusals.late_close || file.filename() != "plan") return ::unlink(path);
      static int hidden = 0;
      return ::rename(path, (file.parent_path() / (".fuse_hidden" + std::to_string(++hidden))).c_str());
    },
    [](int fd, int operation) {
      // NFS refuses the flock of a folder, opened for reading only; without
      // its lock daemon, every flock (ENOLCK).
      struct stat st {};
      if (g_refusals.every_lock) return errno = ENOLCK, -1;
      if (g_refusals.folder_lock && ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) return errno = EBADF, -1;
      return ::flock(fd, operation);
    },
    [](int fd) {
      struct stat st {};
      const bool folder = ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
      if (folder ? g_refusals.folder_flush : g_refusals.file_flush) return errno = EIO, -1;
      return ::fdatasync(fd);
    },
    nullptr,
    [](const char* path) {
      const int result = ::rmdir(path);
      const int error_number = errno;
      if (result != 0 && g_refusals.late_close) {
        for (const auto& entry : std::filesystem::directory_iterator(path)) {
          if (entry.path().filename().string().starts_with(".fuse_hidden")) std::filesystem::remove(entry.path());
        }
      }
      return errno = error_number, result;
    },
    [](int fd) {
      ++g_refusals.file_system_flushes;
      return g_refusals.file_system_flush ? (errno = EIO, -1) : ::syncfs(fd);
    },
};

// For its life, the folder `dir` is write-only (mode 0333) and the calling
// thread acts as another user, where `write_only`.
class WriteOnlyFolder {
 public:
  WriteOnlyFolder(const std::filesystem::path& dir, bool write_only) : dir_(dir) {
    if (!write_only) return;
    std::filesystem::permissions(dir_, std::filesystem::perms(0333));
    other_.emplace();
  }
  ~WriteOnlyFolder() {
    if (!other_) return;
    other_.reset();
    std::filesystem::permissions(dir_, std::filesystem::perms(0777));
  }

 private:
  std::filesystem::path dir_;
  std::optional<testing::AsOtherUser> other_;
};

class RefusingFileSystem {
 public:
  explicit RefusingFileSystem(Refusals refusals) {
    g_refusals = std::move(refusals);
    OutputSet::SetFileSystemCallsForTesting(&kRefusingCalls);
  }
  ~RefusingFileSystem() { OutputSet::SetFileSystemCallsForTesting(nullptr); }
};

struct FallbackCase {
  const char* name;
  Refusals refusals;
};

class OutputSetFallbackTest : public ::testing::TestWithParam<FallbackCase> {};

// Whatever the file system or the process lacks, a set replaces the
// earlier one whole and leaves no hidden name; a set of one file is put in
// place by one rename, with no second name made. In a folder the user may
// write but not read, the folder's entries reach the disk by a flush of its
// file system (once, a set of several files failed there, naming its image,
// and one of one file went without any flush of its folder). Once, where the file
// system learnt of the plan's close only after its folder's removal (FAT and
// sshfs by FUSE, on a busy machine), each set left its emptied staging folder.
TEST_P(OutputSetFallbackTest, SetReplacesTheEarlierOne) {
  ScratchDir dir;
  ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);  // for a child of another user
  const RefusingFileSystem file_system(GetParam().refusals);
  WriteFileBytes(dir / "one.iso", "earlier");
  for (const char* name : {"s.img", "s.cue", "s.sub"}) WriteFileBytes(dir / name, std::string("earlier ") + name);
  for (const auto& [name, bytes] : Contents(dir.path())) std::filesystem::permissions(dir / name, std::filesystem::perms(0666));
  const auto replace = [&] {
    OutputSet one;
    WriteFileBytes(one.Add(Q(dir / "one.iso")).toStdString(), "new");
    if (!one.Commit() || g_refusals.links != 0) return false;
    OutputSet set;
    WriteFileBytes(set.Add(Q(dir / "s.img")).toStdString(), "image");
    WriteFileBytes(set.Add(Q(dir / "s.cue")).toStdString(), "sheet");
    return set.Replace(Q(dir / "s.sub")) && set.Commit();
  };
  const bool write_only = GetParam().refusals.write_only;
  if (write_only && !testing::AsOtherUser::Possible()) GTEST_SKIP() << "needs root and user 65534, to act as another user";
  if (GetParam().refusals.threads) {
    const WriteOnlyFolder scope(dir.path(), write_only);
    ASSERT_TRUE(replace());
  } else {
    ASSERT_EQ(testing::RunInChild(testing::ChildKind::kNoThreads, replace), 0);
  }
  EXPECT_EQ(Contents(dir.path()), (std::map<std::string, std::string>{
                                      {"one.iso", "new"}, {"s.img", "image"}, {"s.cue", "sheet"}}));
  EXPECT_EQ(g_refusals.file_system_flushes > 0, write_only) << g_refusals.file_system_flushes;
}

// A set of new files never takes a name that appeared meanwhile, whatever
// the file system lacks.
TEST_P(OutputSetFallbackTest, NewFileNeverReplacesOneThatAppeared) {
  ScratchDir dir;
  const RefusingFileSystem file_system(GetParam().refusals);
  OutputSet set(OutputSet::Mode::kNew);
  WriteFileBytes(set.Add(Q(dir / "d.wav")).toStdString(), "mine");
  OutputSet other(OutputSet::Mode::kNew);
  WriteFileBytes(other.Add(Q(dir / "e.wav")).toStdString(), "mine");
  WriteFileBytes(dir / "d.wav", "theirs");
  EXPECT_FALSE(set.Commit());
  EXPECT_TRUE(other.Commit());
  EXPECT_EQ(Contents(dir.path()), (std::map<std::string, std::string>{{"d.wav", "theirs"}, {"e.wav", "mine"}}));
}

// A commit that fails halfway puts the earlier set back whole, a side file
// that is a link (which it moved away) included.
TEST_P(OutputSetFallbackTest, FailedCommitPutsTheEarlierSetBack) {
  ScratchDir dir;
  Refusals refusals = GetParam().refusals;
  refusals.rename_from = {"n2"};  // the sheet's temporary
  const RefusingFileSystem file_system(refusals);
  for (const char* name : {"z.img", "z.cue", "elsewhere.pre"}) WriteFileBytes(dir / name, std::string("earlier ") + name);
  std::filesystem::create_symlink("elsewhere.pre", dir / "z.pre");
  const auto before = Contents(dir.path());
  OutputSet set;
  WriteFileBytes(set.Add(Q(dir / "z.img")).toStdString(), "image");
  ASSERT_TRUE(set.Replace(Q(dir / "z.pre")));  // as a read replaces a ".sub" before it writes its sheet
  WriteFileBytes(set.Add(Q(dir / "z.cue")).toStdString(), "sheet");
  EXPECT_FALSE(set.Commit());
  EXPECT_EQ(set.ProblemText(), QStringLiteral("ファイル %1 が開けません。").arg(Q(dir / "z.cue")));
  EXPECT_EQ(Contents(dir.path()), before);
}

// An earlier file whose put-back failed keeps its kept name in the set's
// staging folder, which the failure names, and which the next set into the
// folder leaves while it cannot put it back either.
TEST_P(OutputSetFallbackTest, EarlierFileThatCouldNotBePutBackIsKept) {
  ScratchDir dir;
  Refusals refusals = GetParam().refusals;
  refusals.rename_from = {"n1", "o0", "o1"};  // the sheet's rename, and every put-back
  const RefusingFileSystem file_system(refusals);
  WriteFileBytes(dir / "k.img", "earlier k.img");
  WriteFileBytes(dir / "k.cue", "earlier k.cue");
  OutputSet set;
  WriteFileBytes(set.Add(Q(dir / "k.img")).toStdString(), "image");
  WriteFileBytes(set.Add(Q(dir / "k.cue")).toStdString(), "sheet");
  EXPECT_FALSE(set.Commit());
  // The image's earlier file is kept; so is the sheet's, where the file
  // system has no hard links and it was moved aside.
  QString kept_lines;
  std::vector<std::filesystem::path> kept;
  for (const std::string target : {"k.img", "k.cue"}) {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path())) {
      if (!entry.is_regular_file() || entry.path().parent_path() == dir.path()) continue;
      if (ReadFileBytes(entry.path()) != "earlier " + target) continue;
      kept.push_back(entry.path());
      kept_lines += QStringLiteral("ファイル %1 の元の内容は %2 に残されています。").arg(Q(dir / target), Q(entry.path()));
    }
  }
  ASSERT_EQ(kept.size(), GetParam().refusals.link ? 2u : 1u);
  ASSERT_NE(ReadFileBytes(dir / "k.img"), "earlier k.img");  // so its only name is the kept one
  EXPECT_EQ(set.ProblemText(), QStringLiteral("ファイル %1 が開けません。").arg(Q(dir / "k.cue")) + kept_lines);
  // A job into the folder names them too, as long as it cannot put them
  // back either (or, where no lock can be had, cannot tell whether the set
  // still lives).
  const QString unknown =
      GetParam().refusals.every_lock
          ? QStringLiteral("作業フォルダ %1 は使用中か確かめられないため、そのまま残しています。").arg(Q(kept[0].parent_path()))
          : QString();
  const QString repaired = OutputSet::RepairFolderOf(Q(dir / "k.img"));
  EXPECT_EQ(repaired, unknown + kept_lines) << repaired.toStdString();
  OutputSet next;
  ASSERT_FALSE(next.Add(Q(dir / "k.img")).isEmpty());
  for (const auto& path : kept) EXPECT_TRUE(std::filesystem::exists(path)) << path;
}

INSTANTIATE_TEST_SUITE_P(
    FileSystems, OutputSetFallbackTest,
    ::testing::Values(FallbackCase{"Everything", {}}, FallbackCase{"NoHardLinks", {.link = true}},
                      FallbackCase{"NoRenameNoReplace", {.noreplace = true}},
                      FallbackCase{"NoFolderLock", {.folder_lock = true}},
                      FallbackCase{"NoneOfThem", {.link = true, .noreplace = true, .folder_lock = true}},
                      FallbackCase{"NoThread", {.threads = false}}, FallbackCase{"NoLockAtAll", {.every_lock = true}},
                      FallbackCase{"LateClose", {.late_close = true}},
                      FallbackCase{"WriteOnlyFolder", {.write_only = true}}),
    [](const auto& info) { return std::string(info.param.name); });

// What a second signal removes before the program ends (RemoveLiveOutputs,
// from its handler): every file and staging folder of a set that has not
// begun its commit, a set in a linked folder's part included, and the
// earlier files left as they stand; nothing of a set that commits, which
// then goes in place whole. Once, a second signal left the staging folder
// with its partial image in the user's folder.
struct LiveCase {
  const char* name;
  bool committing;  // the removal comes while the set flushes its files
};

class OutputSetLiveTest : public ::testing::TestWithParam<LiveCase> {};

std::atomic<bool> g_removed_in_commit{false};

TEST_P(OutputSetLiveTest, SecondSignalRemovesOnlyWhatASetNotCommittingMade) {
  ScratchDir dir;
  std::filesystem::create_directory(dir / "real");
  WriteFileBytes(dir / "v.img", "earlier image");
  WriteFileBytes(dir / "real" / "v.cue", "earlier sheet");
  std::filesystem::create_symlink("real/v.cue", dir / "v.cue");
  const auto before = Contents(dir.path());
  const auto real_before = Contents(dir / "real");
  if (!GetParam().committing) {
    // In a process that then ends at once, as the signal's handler ends it.
    EXPECT_EQ(testing::RunInChild(testing::ChildKind::kPlain,
                                  [&] {
                                    // Never destroyed: the process ends with it live.
                                    OutputSet& set = *new OutputSet;
                                    WriteFileBytes(set.Add(Q(dir / "v.img")).toStdString(), "image");
                                    WriteFileBytes(set.Add(Q(dir / "v.cue")).toStdString(), "sheet");
                                    const bool made = Contents(dir.path()).size() == before.size() + 1 &&
                                                      Contents(dir / "real").size() == real_before.size() + 1;
                                    RemoveLiveOutputs();
                                    return made;
                                  }),
              0);
    EXPECT_EQ(Contents(dir.path()), before);
    EXPECT_EQ(Contents(dir / "real"), real_before);
    return;
  }
  OutputSet set;
  WriteFileBytes(set.Add(Q(dir / "v.img")).toStdString(), "image");
  WriteFileBytes(set.Add(Q(dir / "v.cue")).toStdString(), "sheet");
  const OutputSet::FileSystemCalls removing{
      nullptr, nullptr, nullptr, nullptr, nullptr, [](int fd) {
        if (!g_removed_in_commit.exchange(true)) RemoveLiveOutputs();
        return ::fdatasync(fd);
      }};
  OutputSet::SetFileSystemCallsForTesting(&removing);
  g_removed_in_commit = false;
  const bool committed = set.Commit();
  OutputSet::SetFileSystemCallsForTesting(nullptr);
  EXPECT_TRUE(g_removed_in_commit);
  ASSERT_TRUE(committed) << set.ProblemText().toStdString();
  EXPECT_EQ(ReadFileBytes(dir / "v.img"), "image");
  EXPECT_EQ(ReadFileBytes(dir / "real" / "v.cue"), "sheet");
  EXPECT_EQ(Contents(dir.path()).size(), before.size());
}

INSTANTIATE_TEST_SUITE_P(Moments, OutputSetLiveTest,
                         ::testing::Values(LiveCase{"BeforeTheCommit", false}, LiveCase{"InTheCommit", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A flush that takes long (a large image on a slow disk) runs beside the
// window system, which keeps getting its turns, and the job is told so that
// it can say the files are being written out.
std::atomic<int> g_pumps{0};
std::atomic<bool> g_told{false};

TEST(OutputSetTest, SlowFlushLetsTheWindowSystemWork) {
  ScratchDir dir;
  const OutputSet::FileSystemCalls slow{
      ::link, ::rename, [](const char* from, const char* to) {
        return ::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE);
      },
      ::unlink, [](int fd, int operation) { return ::flock(fd, operation); },
      [](int fd) {
        // Done once the window system had turns meanwhile and the job was told (bounded).
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while ((g_pumps < 3 || !g_told) && std::chrono::steady_clock::now() < end) {
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return ::fdatasync(fd);
      }};
  OutputSet::SetFileSystemCallsForTesting(&slow);
  g_pumps = 0;
  g_told = false;
  const auto previous = InstallMessagePump([] { ++g_pumps; });
  OutputSet set;
  WriteFileBytes(set.Add(Q(dir / "big.iso")).toStdString(), "image");
  const bool committed = set.Commit([] { g_told = true; });
  InstallMessagePump(previous);
  OutputSet::SetFileSystemCallsForTesting(nullptr);
  EXPECT_TRUE(committed);
  EXPECT_GE(g_pumps, 3);
  EXPECT_TRUE(g_told);
  EXPECT_EQ(ReadFileBytes(dir / "big.iso"), "image");
}

class OutputSetOnFuseTest : public ::testing::TestWithParam<testing::FuseKind> {};

// On FUSE file systems (exFAT: no hard links, no RENAME_NOREPLACE; FAT: no
// chmod, ASCII names only; NTFS: no RENAME_NOREPLACE) a set replaces the
// earlier one and the user's hidden files beside it stay; a name as long as
// a name can be, a long Japanese one (refused with the user's text where the
// file system cannot hold it), two that share their first 180 bytes and
// "PLAN" (the staging folder's plan where the file system folds case; once
// refused as a name it cannot hold) take their names; and a job killed (SIGKILL) in the middle of its commit
// leaves one whole set once the next job into the folder has run.
TEST_P(OutputSetOnFuseTest, SetsReplaceTheEarlierOnes) {
  testing::FuseFolder fuse(GetParam());
  ASSERT_TRUE(fuse.mounted());
  for (const char* name : {"x.iso", "s.img", "s.cue", "s.sub", ".x.iso.20231205", ".x.iso.original"}) {
    WriteFileBytes(fuse / name, std::string("earlier ") + name);
  }
  auto expected = Contents(fuse.path());
  {
    OutputSet set;
    WriteFileBytes(set.Add(Q(fuse / "x.iso")).toStdString(), "new");
    ASSERT_TRUE(set.Commit()) << set.ProblemText().toStdString();
  }
  {
    OutputSet set;
    WriteFileBytes(set.Add(Q(fuse / "s.img")).toStdString(), "image");
    WriteFileBytes(set.Add(Q(fuse / "s.cue")).toStdString(), "sheet");
    ASSERT_TRUE(set.Replace(Q(fuse / "s.sub")));
    ASSERT_TRUE(set.Commit()) << set.ProblemText().toStdString();
  }
  expected["x.iso"] = "new";
  expected["s.img"] = "image";
  expected["s.cue"] = "sheet";
  expected.erase("s.sub");
  EXPECT_EQ(Contents(fuse.path()), expected);

  std::string japanese = "A";
  for (int i = 0; i < 70; ++i) japanese += "あ";
  const std::string shared(180, 'd');
  for (const std::string& name : {std::string(251, 'n') + ".img", japanese + ".img", shared + " disc 1.img",
                                  shared + " disc 2.img", std::string("PLAN")}) {
    OutputSet set;
    const QString temporary = set.Add(Q(fuse / name));
    if (GetParam() == testing::FuseKind::kFat && name == japanese + ".img") {
      EXPECT_EQ(set.ProblemText(), QStringLiteral("ファイル %1 が開けません。").arg(Q(fuse / name)));
      continue;
    }
    ASSERT_FALSE(temporary.isEmpty()) << set.ProblemText().toStdString();
    WriteFileBytes(temporary.toStdString(), name);
    ASSERT_TRUE(set.Commit()) << set.ProblemText().toStdString();
    expected[name] = name;
  }
  EXPECT_EQ(Contents(fuse.path()), expected);

  // The commit of a read over an earlier one, killed at its second rename.
  const SetShape read{{"k.img", "k.cue", "k.ccd"}, {"k.sub"}};
  for (const char* name : {"k.img", "k.cue", "k.sub"}) expected[name] = std::string("A ") + name;
  for (const char* name : {"k.img", "k.cue", "k.sub"}) WriteFileBytes(fuse / name, expected[name]);
  int at_rename[2];
  ASSERT_EQ(::pipe(at_rename), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    static int renames_left = 2;
    static int signal_fd = at_rename[1];
    static const OutputSet::FileSystemCalls kStopping{
        ::link,
        [](const char* from, const char* to) {
          if (--renames_left == 0) {
            (void)!::write(signal_fd, "r", 1);
            for (;;) ::pause();  // until killed
          }
          return ::rename(from, to);
        },
        [](const char* from, const char* to) { return ::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE); },
        ::unlink, [](int fd, int operation) { return ::flock(fd, operation); }, ::fdatasync, ::mkdir, ::rmdir};
    OutputSet::SetFileSystemCallsForTesting(&kStopping);
    ::_exit(WriteSet(fuse.path(), read, "B", true) ? 0 : 1);
  }
  ::close(at_rename[1]);
  char byte = 0;
  ASSERT_EQ(::read(at_rename[0], &byte, 1), 1);
  ::close(at_rename[0]);
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  const auto killed = Contents(fuse.path());
  EXPECT_NE(killed, expected);  // a mix, or hidden files, until the next job
  ASSERT_TRUE(WriteSet(fuse.path(), {{"other.iso"}, {}}, "C", false));
  const auto after = Contents(fuse.path());
  EXPECT_TRUE(after == expected || after == Applied(expected, read, "B")) << ::testing::PrintToString(after);
}

// A set killed at any point of its commit, then followed by a job into the
// folder, leaves one whole set and nothing hidden: also where its files
// were written long before the commit (a large image's flush to a slow stick
// takes minutes) and its sheet cannot be renamed, so that it goes back, and
// where the stick is plugged in again (another port, another machine)
// before the next job, so that its files show another device. Once, FAT by
// FUSE, which dates a file anew when it is renamed, had a repair on the way
// back take the set's own image for another file and leave it beside the
// earlier sheet, the earlier image kept in a hidden folder; and after the
// stick was plugged in again, the repair knew none of the files its plan
// named and left the new side file beside the earlier image and sheet.
TEST_P(OutputSetOnFuseTest, SetKilledAtAnyPointLeavesOneWholeSet) {
  struct Case {
    const char* name;
    bool written_long_before;
    std::string failing;  // a move of this file of the set fails: it goes back, and fails
    bool plugged_in_again;
    bool sheet_edited = false;  // the user edits the sheet before the next job
    bool repair_killed = false;  // killed in the middle of its moves, then its repair killed at any point
  };
  testing::FuseFolder fuse(GetParam());
  ASSERT_TRUE(fuse.mounted());
  const SetShape read{{"k.img", "k.cue", "k.ccd"}, {"k.sub"}};
  // The commit into `dir`, killed before its call `calls` (never, where it
  // has fewer): kKilled, or 0 once it ran to its end as `c` expects.
  const auto commit = [&](const Case& c, const std::filesystem::path& dir, int calls) {
    return testing::RunInChild(testing::ChildKind::kPlain, [&] {
      OutputSet set;
      for (const std::string& name : read.writes) {
        const std::string temporary = set.Add(Q(dir / name)).toStdString();
        WriteFileBytes(temporary, "B " + name);
        const struct timespec hour_ago[2] = {{::time(nullptr) - 3600, 0}, {::time(nullptr) - 3600, 0}};
        if (c.written_long_before && ::utimensat(AT_FDCWD, temporary.c_str(), hour_ago, 0) != 0) ::_exit(3);
      }
      for (const std::string& name : read.removes) set.Replace(Q(dir / name));
      g_calls_left = calls;
      g_failing = c.failing;
      OutputSet::SetFileSystemCallsForTesting(&kDyingCalls);
      return set.Commit() == c.failing.empty();  // once no kill stops it
    });
  };
  const auto write_earlier = [](const std::filesystem::path& dir) {
    std::filesystem::create_directory(dir);
    for (const char* name : {"k.img", "k.cue", "k.sub"}) WriteFileBytes(dir / name, std::string("A ") + name);
  };
  for (const Case& c : {Case{"on its way back", true, "n1", false}, Case{"plugged in again", false, "", true},
                        Case{"sheet edited", false, "", false, true},
                        Case{"its repair killed", false, "", false, false, true}}) {
    // Where the repair is killed: after the commit's first kill that leaves
    // the image new and the sheet earlier.
    int mixed_at = -1;
    for (int calls = 0; c.repair_killed && mixed_at < 0; ++calls) {
      ASSERT_LT(calls, 100);
      const std::filesystem::path dir = fuse / ("mix " + std::to_string(calls));
      write_earlier(dir);
      ASSERT_EQ(commit(c, dir, calls), kKilled);
      if (ReadFileBytes(dir / "k.img") == "B k.img" && ReadFileBytes(dir / "k.cue") == "A k.cue") mixed_at = calls;
      std::filesystem::remove_all(dir);
    }
    int code = kKilled;
    int rounds = 0, whole = 0;
    for (int calls = 0; code == kKilled; ++calls) {
      ++rounds;
      ASSERT_LT(calls, 100) << c.name;
      const std::filesystem::path dir = fuse / (std::string(c.name) + " " + std::to_string(calls));
      write_earlier(dir);
      const auto earlier = Contents(dir);
      code = commit(c, dir, c.repair_killed ? mixed_at : calls);
      if (c.repair_killed) {
        ASSERT_EQ(code, kKilled);
        code = testing::RunInChild(testing::ChildKind::kPlain, [&] {
          g_calls_left = calls;
          OutputSet::SetFileSystemCallsForTesting(&kDyingCalls);
          return OutputSet::RepairFolderOf(Q(dir / "other.iso")).isEmpty();
        });
      }
      ASSERT_TRUE(code == kKilled || code == 0) << c.name << " " << calls << " " << code;
      if (c.plugged_in_again) {
        ASSERT_NO_FATAL_FAILURE(fuse.Replug());
      }
      // Where the user edited the sheet of a set that had not finished, the
      // set goes back around it.
      bool finished = code == 0, edited = false;
      if (c.sheet_edited) {
        auto shown = Contents(dir);
        std::string plan;
        for (const auto& entry : std::filesystem::directory_iterator(dir)) {
          if (!entry.path().filename().string().starts_with(".sorvel~")) continue;
          if (std::filesystem::exists(entry.path() / "plan")) plan += ReadFileBytes(entry.path() / "plan");
          shown.erase(entry.path().filename().string());
        }
        finished = finished || plan.find("\ndone\n") != std::string::npos ||
                   (plan.empty() && shown == Applied(earlier, read, "B"));
        edited = std::filesystem::exists(dir / "k.cue");
        if (edited) WriteFileBytes(dir / "k.cue", "user's k.cue");
      }
      const QString told = OutputSet::RepairFolderOf(Q(dir / "other.iso"));
      auto after = Contents(dir);
      if (edited) {
        EXPECT_EQ(after["k.cue"], "user's k.cue") << c.name << " " << calls;
        auto a = earlier, b = Applied(earlier, read, "B");
        for (auto* set : {&after, &a, &b}) set->erase("k.cue");
        for (auto entry = after.begin(); entry != after.end();) {
          entry = entry->first.starts_with(".sorvel~") ? after.erase(entry) : std::next(entry);
        }
        EXPECT_TRUE(after == a || (finished && after == b)) << c.name << " " << calls << ::testing::PrintToString(after);
        whole += after == a || (finished && after == b);
        continue;
      }
      EXPECT_EQ(told, QString()) << c.name << " " << calls;
      EXPECT_TRUE(after == earlier || after == Applied(earlier, read, "B"))
          << c.name << " " << calls << ::testing::PrintToString(after);
      whole += after == earlier || after == Applied(earlier, read, "B");
    }
    std::printf("%s, %s: %d rounds, %d whole\n", testing::FuseKindName(GetParam()), c.name, rounds, whole);
  }
}

// The same FUSE folder mounted twice, as two machines mount one shared
// folder: a flock through one mount does not exclude one through the other,
// so a job through the second takes a live set's staging folder for a dead
// one's and removes it. The live set then fails and says so, rather than
// report success with the earlier files at its names; and a set whose new
// file another job replaced after it was put in place fails too.
TEST_P(OutputSetOnFuseTest, SetWhoseFilesAnotherMountTookFailsAndSaysSo) {
  testing::FuseFolder fuse(GetParam());
  ASSERT_TRUE(fuse.mounted());
  const std::filesystem::path other = fuse.MountAgain();
  ASSERT_FALSE(other.empty());
  for (const char* name : {"x.img", "x.cue"}) WriteFileBytes(fuse / name, std::string("earlier ") + name);
  const auto before = Contents(fuse.path());
  OutputSet live;
  WriteFileBytes(live.Add(Q(fuse / "x.img")).toStdString(), "live image");
  WriteFileBytes(live.Add(Q(fuse / "x.cue")).toStdString(), "live sheet");
  ASSERT_TRUE(WriteSet(other, {{"y.iso"}, {}}, "other", true));  // repairs the folder through the other mount
  EXPECT_FALSE(live.Commit());
  EXPECT_EQ(live.ProblemText(), QStringLiteral("ファイル %1 の一時ファイルが他の処理に消されました。").arg(Q(fuse / "x.img")));
  auto expected = before;
  expected["y.iso"] = "other y.iso";
  EXPECT_EQ(Contents(fuse.path()), expected);

  // A job through the other mount whose repair meets a commit in the middle
  // of its moves (stopped at each in turn): once both ended and a job ran
  // through the first mount, the names hold one whole set, the other job's
  // file beside it, and nothing hidden is left.
  const SetShape read{{"k.img", "k.cue", "k.ccd", "k.tsn"}, {"k.sub"}};
  for (int pause_at = 1; pause_at <= 8; ++pause_at) {
    const std::filesystem::path dir = fuse / ("paused " + std::to_string(pause_at));
    std::filesystem::create_directory(dir);
    for (const char* name : {"k.img", "k.cue", "k.sub", "k.tsn"}) WriteFileBytes(dir / name, std::string("A ") + name);
    const auto earlier = Contents(dir);
    int paused[2], resume[2];
    ASSERT_EQ(::pipe(paused), 0);
    ASSERT_EQ(::pipe(resume), 0);
    const pid_t child = ::fork();
    if (child == 0) {
      static int moves_left = 0, paused_fd = -1, resume_fd = -1;
      moves_left = pause_at;
      paused_fd = paused[1];
      resume_fd = resume[0];
      const auto move = [] {
        if (--moves_left != 0) return;
        char byte = 0;
        (void)!::write(paused_fd, "p", 1);
        (void)!::read(resume_fd, &byte, 1);
      };
      static void (*s_move)() = +move;
      static const OutputSet::FileSystemCalls kPausing{
          [](const char* from, const char* to) { return s_move(), ::link(from, to); },
          [](const char* from, const char* to) { return s_move(), ::rename(from, to); },
          [](const char* from, const char* to) {
            return s_move(), ::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE);
          }};
      OutputSet set;
      for (const std::string& name : read.writes) WriteFileBytes(set.Add(Q(dir / name)).toStdString(), "B " + name);
      for (const std::string& name : read.removes) set.Replace(Q(dir / name));
      OutputSet::SetFileSystemCallsForTesting(&kPausing);
      const bool committed = set.Commit();
      (void)!::write(paused_fd, "e", 1);  // a commit that never paused says so too
      ::_exit(committed ? 0 : 1);
    }
    ::close(paused[1]);
    ::close(resume[0]);
    char byte = 0;
    ASSERT_EQ(::read(paused[0], &byte, 1), 1);
    ASSERT_TRUE(WriteSet(other / dir.filename(), {{"y.img"}, {}}, "other", true)) << pause_at;
    if (byte != 'e') (void)!::write(resume[1], "r", 1);  // a child that ended reads no more
    ::close(resume[1]);
    int status = 0;
    const bool ended = testing::WaitUntil([&] { return ::waitpid(child, &status, WNOHANG) == child; });
    if (!ended) testing::EndChild(child, SIGKILL, testing::kStateWait);
    ASSERT_TRUE(ended) << pause_at;
    ::close(paused[0]);
    ASSERT_TRUE(WIFEXITED(status)) << pause_at;
    EXPECT_EQ(OutputSet::RepairFolderOf(Q(dir / "z.img")), QString()) << pause_at;
    auto a = earlier, b = Applied(earlier, read, "B");
    a["y.img"] = b["y.img"] = "other y.img";
    const auto after = Contents(dir);
    EXPECT_TRUE(after == a || after == b) << pause_at << " " << WEXITSTATUS(status) << ::testing::PrintToString(after);
    if (WEXITSTATUS(status) == 0) {
      EXPECT_EQ(after, b) << pause_at;
    }
    if (byte == 'e') break;  // the commit ended before this move: every move was met
  }
}

INSTANTIATE_TEST_SUITE_P(FileSystems, OutputSetOnFuseTest, ::testing::ValuesIn(testing::AllFuseKinds()),
                         [](const auto& info) { return std::string(testing::FuseKindName(info.param)); });

struct WriteFailureCase {
  const char* name;
  Refusals refusals;
  bool one_file;     // a set of one file (a sheet, a project, a log)
  size_t full_disk;  // >0: files may grow only to this many bytes (the plan cannot be written)
  bool renamed = false;  // the one rename of a set of one file was done before the flush failed
  bool names_folder = false;  // the failure is the folder's, and names it
};

class OutputSetWriteFailureTest : public ::testing::TestWithParam<WriteFailureCase> {};

// A write or flush that fails anywhere (a temporary's data, the plan, the
// folders' entries before or after the renames) fails the set with
// "ファイル … に書き込めません。", naming the file it wrote: once, a write-back
// error of a temporary was told as a file that could not be opened, and a
// folder's flush or the plan's write failed unseen. The earlier set stays,
// or is put back, and nothing of the set is left; but for a set of one
// file, whose folder's flush fails after its one rename: that file is in
// place, and the set fails all the same, as it cannot tell it will stay. A
// folder's failure, the flush of a write-only folder's file system included,
// names the folder.
TEST_P(OutputSetWriteFailureTest, FailsTheSetAndLeavesTheEarlierOne) {
  const WriteFailureCase& c = GetParam();
  if (c.refusals.write_only && !testing::AsOtherUser::Possible()) {
    GTEST_SKIP() << "needs root and user 65534, to act as another user";
  }
  ScratchDir dir;
  for (const char* name : {"w.img", "w.cue"}) WriteFileBytes(dir / name, std::string("earlier ") + name);
  for (const char* name : {"w.img", "w.cue"}) std::filesystem::permissions(dir / name, std::filesystem::perms(0666));
  const auto before = Contents(dir.path());
  bool committed = false;
  QString told;
  {
    const WriteOnlyFolder scope(dir.path(), c.refusals.write_only);
    OutputSet set;
    for (const char* name : {"w.img", "w.cue"}) {
      if (c.one_file && std::string(name) != "w.img") continue;
      WriteFileBytes(set.Add(Q(dir / name)).toStdString(), std::string("new ") + name);
    }
    const RefusingFileSystem file_system(c.refusals);
    std::optional<testing::FileSizeLimit> full;
    if (c.full_disk > 0) full.emplace(c.full_disk);
    committed = set.Commit();
    told = set.ProblemText();
  }
  EXPECT_FALSE(committed);
  EXPECT_EQ(told, c.names_folder ? QStringLiteral("フォルダ %1 に書き込めません。").arg(Q(std::filesystem::canonical(dir.path())))
                                 : QStringLiteral("ファイル %1 に書き込めません。").arg(Q(dir / "w.img")));
  auto expected = before;
  if (c.renamed) expected["w.img"] = "new w.img";
  EXPECT_EQ(Contents(dir.path()), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Failures, OutputSetWriteFailureTest,
    ::testing::Values(WriteFailureCase{"TemporaryFlush", {.file_flush = true}, false, 0},
                      WriteFailureCase{"OneFilesFlush", {.file_flush = true}, true, 0},
                      WriteFailureCase{"FolderFlush", {.folder_flush = true}, false, 0, false, true},
                      WriteFailureCase{"OneFilesFolderFlush", {.folder_flush = true}, true, 0, true, true},
                      WriteFailureCase{"WriteOnlyFolder", {.write_only = true, .file_system_flush = true}, false, 0, false, true},
                      WriteFailureCase{"OneFilesWriteOnlyFolder", {.write_only = true, .file_system_flush = true}, true, 0, true, true},
                      WriteFailureCase{"PlanWrite", {}, false, 40}),
    [](const auto& info) { return std::string(info.param.name); });

// Sets committed into one folder at the same time never mix: after every
// round the files at the names are all of one set.
TEST(OutputSetTest, ConcurrentCommitsIntoOneFolderNeverMix) {
 for (bool folder_locks : {true, false}) {
  ScratchDir dir;
  Refusals refusals;
  refusals.folder_lock = !folder_locks;
  const RefusingFileSystem file_system(refusals);
  const QString names[] = {Q(dir / "m.img"), Q(dir / "m.sub"), Q(dir / "m.cue"), Q(dir / "m.ccd"), Q(dir / "m.tsn")};
  for (int round = 0; round < 100; ++round) {
    std::vector<std::thread> writers;
    for (const char* who : {"A", "B", "C"}) {
      writers.emplace_back([&, who] {
        OutputSet set;
        for (const QString& name : names) WriteFileBytes(set.Add(name).toStdString(), who);
        EXPECT_TRUE(set.Commit()) << set.ProblemText().toStdString();
      });
    }
    for (std::thread& writer : writers) writer.join();
    const std::string first = ReadFileBytes(names[0].toStdString());
    for (const QString& name : names) ASSERT_EQ(ReadFileBytes(name.toStdString()), first) << round;
    ASSERT_EQ(Contents(dir.path()).size(), std::size(names));
  }
 }
}

}  // namespace
}  // namespace sorvel
