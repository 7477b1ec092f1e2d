#include "gui/foundation/output_set.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <gtest/gtest.h>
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
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "gui/foundation/file_io.h"
#include "gui/foundation/message_pump.h"
#include "gui/foundation/output_record.h"
#include "platform/text_encoding.h"
#include "testing/child_process.h"
#include "testing/fuse_folder.h"
#include "testing/file_bytes.h"
#include "testing/other_user.h"
#include "testing/stand_in_file.h"
#include "testing/test_paths.h"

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

// A temporary keeps the whole target name where the hidden name fits 255
// bytes; a longer one is cut at a character boundary and told apart by a
// hash, so that targets sharing their start (beyond where a cut falls) never
// share a hidden name, and each set still takes its names.
TEST(OutputSetTest, TemporariesOfLongNamesFitAndStayApart) {
  std::string japanese = "A";  // 215 bytes
  for (int i = 0; i < 70; ++i) japanese += "あ";
  std::string shared_japanese = "B";
  for (int i = 0; i < 75; ++i) shared_japanese += "い";
  const std::string shared(200, 's');
  struct Case {
    const char* name;
    std::vector<std::string> targets;
  };
  for (const Case& c : {Case{"short", {"x.img", "x.cue"}}, Case{"longest", {std::string(251, 'n') + ".img"}},
                        Case{"japanese", {japanese + ".img", japanese + ".cue"}},
                        Case{"shared start", {shared + " disc 1.img", shared + " disc 2.img"}},
                        Case{"shared japanese start", {shared_japanese + " 1.img", shared_japanese + " 2.img"}}}) {
    ScratchDir dir;
    OutputSet set;
    std::map<std::string, std::string> expected;
    std::set<std::string> hidden;
    for (const std::string& target : c.targets) {
      const QString temporary = set.Add(Q(dir / target));
      ASSERT_FALSE(temporary.isEmpty()) << c.name << " " << set.ProblemText().toStdString();
      const std::string name = std::filesystem::path(temporary.toStdString()).filename().string();
      EXPECT_LE(name.size(), 255u) << c.name;
      EXPECT_TRUE(platform::IsValidUtf8(name)) << c.name << " " << name;
      if (target == "x.img") {
        EXPECT_NE(name.find(".x.img.sorvel~new~"), std::string::npos) << name;
      }
      EXPECT_TRUE(hidden.insert(name).second) << c.name << " " << name;
      WriteFileBytes(temporary.toStdString(), target);
      expected[target] = target;
    }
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
  const auto before = Contents(dir.path());
  struct Case {
    const char* name;
    const char* text;
  };
  for (const Case& c : {Case{"kept.img", "が開けません。"}, Case{"fifo.cue", "は通常のファイルではありません。"},
                        Case{"zero.sub", "は通常のファイルではありません。"},
                        Case{"folder.tsn", "は通常のファイルではありません。"}, Case{"no/x.img", "が開けません。"}}) {
    for (bool replace : {false, true}) {
      OutputSet set;
      const bool taken = replace ? set.Replace(Q(dir / c.name)) : !set.Add(Q(dir / c.name)).isEmpty();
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
    EXPECT_EQ(set.ProblemText(), QStringLiteral("ファイル %1 は通常のファイルではありません。").arg(Q(dir / "s.cue")));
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

// A set finishes only what dead sets left: whether the next set runs in this
// process, another one, or another pid namespace (where this process's pid
// names another process or none), a live set's files stay and its commit
// succeeds. So do another user's dead set, and the user's own hidden files
// of any form, also names as older versions gave their temporaries and kept
// files, a file named like a record that is none, and what records someone
// else wrote name.
TEST(OutputSetTest, NextSetFinishesOnlyDeadSets) {
  for (testing::ChildKind next_in : {testing::ChildKind::kPlain, testing::ChildKind::kOwnPidNamespace}) {
    for (bool in_child : {false, true}) {
      ScratchDir dir;
      OutputSet live;
      WriteFileBytes(live.Add(Q(dir / "x.img")).toStdString(), "live image");
      WriteFileBytes(live.Add(Q(dir / "x.cue")).toStdString(), "live sheet");
      const auto live_files = Contents(dir.path());
      const std::set<std::string> dead = LeftByAnEndedProcess(dir.path(), {"x.img", "x.cue", "y.img"});
      ASSERT_EQ(dead.size(), 4u);  // three temporaries and the record
      const std::set<std::string> theirs = LeftByAnEndedProcess(dir.path(), {"x.img"});
      for (const std::string& name : theirs) {
        ASSERT_EQ(::chown((dir / name).c_str(), testing::kOtherUser, testing::kOtherUser), 0);
      }
      const std::map<std::string, std::string> users = {
          {".x.img.20231205", "user's dated copy"},
          {".x.img.sorvel~new~elsewhere~4242~AbCd1234", "an older version's temporary"},
          {".x.img.sorvel~old~vm~1~AbCd1234", "an older version's kept file"},
          {".x.img.sorvel~set~vm~1~AbCd1234", "not a record"}};
      for (const auto& [name, bytes] : users) WriteFileBytes(dir / name, bytes);
      // Records that came with the disk, written by someone else. One that
      // names a file without its mark stays as it is; one whose steps lie
      // in a folder where its set left nothing is finished without acting
      // there.
      ScratchDir outside;
      const std::string out = outside.path().string();
      for (const char* name : {"a.txt", "b.txt", "c.txt"}) WriteFileBytes(outside / name, name);
      const auto outside_files = Contents(outside.path());
      const QByteArray header = kOutputRecordHeader;
      WriteFileBytes(dir / ".f.sorvel~set~vm~2~Forged00",
                     (header + "new " + out.c_str() + "/a.txt\nstep x.img - .x.img.20231205\ncommit\n").toStdString());
      const std::map<std::string, std::string> believed = {
          {".g.sorvel~set~vm~2~Forged01",
           (header + "step " + out.c_str() + "/b.txt - " + out.c_str() + "/.b.txt.sorvel~old~vm~2~Forged01\ncommit\n")
               .toStdString()},
          {".h.sorvel~set~vm~2~Forged02",
           (header + "step " + out.c_str() + "/c.txt " + out.c_str() + "/.c.txt.sorvel~new~vm~2~Forged02 -\ncommit\nback\n")
               .toStdString()}};
      for (const auto& [name, bytes] : believed) WriteFileBytes(dir / name, bytes);
      auto expected = Contents(dir.path());
      for (const std::string& name : dead) expected.erase(name);
      for (const auto& [name, bytes] : believed) expected.erase(name);
      const auto next = [&] {
        OutputSet set;
        WriteFileBytes(set.Add(Q(dir / "x.img")).toStdString(), "next image");
        return set.Commit();
      };
      if (in_child) {
        EXPECT_EQ(testing::RunInChild(next_in, next), 0);
      } else if (next_in == testing::ChildKind::kPlain) {
        EXPECT_TRUE(next());
      } else {
        continue;  // this process is in no other namespace
      }
      expected["x.img"] = "next image";
      EXPECT_EQ(Contents(dir.path()), expected) << in_child;
      EXPECT_EQ(Contents(outside.path()), outside_files) << in_child;
      ASSERT_TRUE(live.Commit()) << live.ProblemText().toStdString();
      for (const auto& [name, bytes] : live_files) expected.erase(name);
      expected["x.img"] = "live image";
      expected["x.cue"] = "live sheet";
      EXPECT_EQ(Contents(dir.path()), expected) << in_child;
    }
  }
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
void Countdown() {
  if (g_calls_left-- <= 0) ::_exit(kKilled);
}
const OutputSet::FileSystemCalls kDyingCalls{
    [](const char* from, const char* to) {
      Countdown();
      if (!g_hard_links) return errno = EPERM, -1;
      return ::link(from, to);
    },
    [](const char* from, const char* to) { return Countdown(), ::rename(from, to); },
    [](const char* from, const char* to) {
      return Countdown(), ::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE);
    },
    [](const char* path) { return Countdown(), ::unlink(path); },
    [](int fd) { return Countdown(), ::flock(fd, LOCK_EX); },
    [](int fd) { return Countdown(), ::fdatasync(fd); },
};

// A commit killed after any of its file system calls, then a job into the
// same names that fails and one that succeeds: after each, the names hold
// one whole set, the earlier or the new one, and no hidden file is left;
// the last holds the job that succeeded. Also where the file system has no
// hard links, with no earlier set, for names that share their first 180
// bytes with the names the later jobs write, and for a set killed from its
// start, while it makes its record and its temporaries.
TEST(OutputSetTest, CommitKilledAtAnyPointLeavesOneWholeSet) {
  const std::string shared(180, 'd');
  struct Case {
    const char* name;
    bool hard_links;
    std::map<std::string, std::string> earlier;
    SetShape killed;
    SetShape later;
    bool from_its_start = false;  // killed while it makes its files as well
  };
  const SetShape read{{"x.img", "x.cue", "x.ccd", "x.tsn"}, {"x.sub", "x.cdt"}};
  const std::map<std::string, std::string> earlier{
      {"x.img", "A x.img"}, {"x.cue", "A x.cue"}, {"x.sub", "A x.sub"}, {"x.tsn", "A x.tsn"}};
  const SetShape disc2{{shared + " disc 2.img", shared + " disc 2.cue"}, {shared + " disc 2.sub"}};
  const SetShape disc1{{shared + " disc 1.img", shared + " disc 1.cue"}, {shared + " disc 1.sub"}};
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
       }) {
    int code = kKilled;
    for (int calls = 0; code == kKilled; ++calls) {
      ASSERT_LT(calls, 200) << c.name;
      ScratchDir dir;
      for (const auto& [name, bytes] : c.earlier) WriteFileBytes(dir / name, bytes);
      code = testing::RunInChild(testing::ChildKind::kPlain, [&] {
        g_calls_left = calls;
        g_hard_links = c.hard_links;
        if (c.from_its_start) OutputSet::SetFileSystemCallsForTesting(&kDyingCalls);
        OutputSet set;
        for (const std::string& name : c.killed.writes) WriteFileBytes(set.Add(Q(dir / name)).toStdString(), "B " + name);
        for (const std::string& name : c.killed.removes) set.Replace(Q(dir / name));
        OutputSet::SetFileSystemCallsForTesting(&kDyingCalls);
        return set.Commit();
      });
      ASSERT_TRUE(code == kKilled || code == 0) << c.name << " " << calls << " " << code;
      const std::string where = std::string(c.name) + ", killed before call " + std::to_string(calls);
      const auto whole = [&](const std::map<std::string, std::string>& now) {
        return now == c.earlier || now == Applied(c.earlier, c.killed, "B");
      };
      ASSERT_TRUE(WriteSet(dir.path(), c.later, "C", false)) << where;
      const auto after_failed = Contents(dir.path());
      EXPECT_TRUE(whole(after_failed)) << where << "\n" << ::testing::PrintToString(after_failed);
      if (code == 0) {
        EXPECT_EQ(after_failed, Applied(c.earlier, c.killed, "B")) << where;
      }
      ASSERT_TRUE(WriteSet(dir.path(), c.later, "C", true)) << where;
      EXPECT_EQ(Contents(dir.path()), Applied(after_failed, c.later, "C")) << where;
    }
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
  std::vector<std::string> rename_from;  // a rename of a name containing one of these fails (EIO)
  int links = 0;            // links asked for
  bool threads = true;      // false: no thread can be had (a process at its limit)
};
Refusals g_refusals;

const OutputSet::FileSystemCalls kRefusingCalls{
    [](const char* from, const char* to) {
      ++g_refusals.links;
      if (g_refusals.link) return errno = EPERM, -1;
      return ::link(from, to);
    },
    [](const char* from, const char* to) {
      for (const std::string& refused : g_refusals.rename_from) {
        if (std::string(from).find(refused) != std::string::npos) return errno = EIO, -1;
      }
      return ::rename(from, to);
    },
    [](const char* from, const char* to) {
      if (g_refusals.noreplace) return errno = EINVAL, -1;
      return ::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE);
    },
    ::unlink,
    [](int fd) {
      // NFS refuses the flock of a folder, opened for reading only.
      struct stat st {};
      if (g_refusals.folder_lock && ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) return errno = EBADF, -1;
      return ::flock(fd, LOCK_EX);
    },
    [](int fd) { return ::fdatasync(fd); },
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
// place by one rename, with no second name made.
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
  if (GetParam().refusals.threads) {
    ASSERT_TRUE(replace());
  } else {
    ASSERT_EQ(testing::RunInChild(testing::ChildKind::kNoThreads, replace), 0);
  }
  EXPECT_EQ(Contents(dir.path()), (std::map<std::string, std::string>{
                                      {"one.iso", "new"}, {"s.img", "image"}, {"s.cue", "sheet"}}));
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

// A commit that fails halfway puts the earlier set back whole.
TEST_P(OutputSetFallbackTest, FailedCommitPutsTheEarlierSetBack) {
  ScratchDir dir;
  Refusals refusals = GetParam().refusals;
  refusals.rename_from = {".z.cue.sorvel~new~"};
  const RefusingFileSystem file_system(refusals);
  for (const char* name : {"z.img", "z.cue", "z.pre"}) WriteFileBytes(dir / name, std::string("earlier ") + name);
  const auto before = Contents(dir.path());
  OutputSet set;
  WriteFileBytes(set.Add(Q(dir / "z.img")).toStdString(), "image");
  WriteFileBytes(set.Add(Q(dir / "z.cue")).toStdString(), "sheet");
  ASSERT_TRUE(set.Replace(Q(dir / "z.pre")));
  EXPECT_FALSE(set.Commit());
  EXPECT_EQ(set.ProblemText(), QStringLiteral("ファイル %1 が開けません。").arg(Q(dir / "z.cue")));
  EXPECT_EQ(Contents(dir.path()), before);
}

// An earlier file whose put-back failed keeps its second name, which the
// failure names, and which the next set does not sweep away.
TEST_P(OutputSetFallbackTest, EarlierFileThatCouldNotBePutBackIsKept) {
  ScratchDir dir;
  Refusals refusals = GetParam().refusals;
  refusals.rename_from = {".k.cue.sorvel~new~", "~old~"};  // the sheet's rename, and every put-back
  const RefusingFileSystem file_system(refusals);
  WriteFileBytes(dir / "k.img", "earlier k.img");
  WriteFileBytes(dir / "k.cue", "earlier k.cue");
  OutputSet set;
  WriteFileBytes(set.Add(Q(dir / "k.img")).toStdString(), "image");
  WriteFileBytes(set.Add(Q(dir / "k.cue")).toStdString(), "sheet");
  EXPECT_FALSE(set.Commit());
  QString expected = QStringLiteral("ファイル %1 が開けません。").arg(Q(dir / "k.cue"));
  std::vector<std::string> kept;
  for (const std::string target : {"k.img", "k.cue"}) {
    for (const auto& [name, bytes] : Contents(dir.path())) {
      if (bytes != "earlier " + target || name == target) continue;
      kept.push_back(name);
      expected += QStringLiteral("ファイル %1 の元の内容は %2 に残されています。").arg(Q(dir / target), Q(dir / name));
    }
  }
  ASSERT_FALSE(kept.empty());
  ASSERT_NE(ReadFileBytes(dir / "k.img"), "earlier k.img");  // so its only name is the kept one
  EXPECT_EQ(set.ProblemText(), expected);
  OutputSet next;
  ASSERT_FALSE(next.Add(Q(dir / "k.img")).isEmpty());
  for (const std::string& name : kept) EXPECT_TRUE(std::filesystem::exists(dir / name)) << name;
}

INSTANTIATE_TEST_SUITE_P(
    FileSystems, OutputSetFallbackTest,
    ::testing::Values(FallbackCase{"Everything", Refusals{false, false, false, {}, 0}},
                      FallbackCase{"NoHardLinks", Refusals{true, false, false, {}, 0}},
                      FallbackCase{"NoRenameNoReplace", Refusals{false, true, false, {}, 0}},
                      FallbackCase{"NoFolderLock", Refusals{false, false, true, {}, 0}},
                      FallbackCase{"NoneOfThem", Refusals{true, true, true, {}, 0}},
                      FallbackCase{"NoThread", Refusals{false, false, false, {}, 0, false}}),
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
      ::unlink, [](int fd) { return ::flock(fd, LOCK_EX); },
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
// file system cannot hold it) and two that share their first 180 bytes take
// their names; and a job killed (SIGKILL) in the middle of its commit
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
                                  shared + " disc 2.img"}) {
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
        ::unlink, [](int fd) { return ::flock(fd, LOCK_EX); }, ::fdatasync};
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

INSTANTIATE_TEST_SUITE_P(FileSystems, OutputSetOnFuseTest, ::testing::ValuesIn(testing::AllFuseKinds()),
                         [](const auto& info) { return std::string(testing::FuseKindName(info.param)); });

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
        EXPECT_TRUE(set.Commit());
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
