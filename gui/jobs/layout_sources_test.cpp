// The check of a layout's sources before a burn, with the real engine: what
// each data file was when it was added, as the engine recorded it (however
// the file was added), against what it is now.
#include "gui/jobs/layout_sources.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QString>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

#include "gui/foundation/wave_header.h"
#include "gui/model/tazol.h"
#include "testing/file_bytes.h"
#include "testing/fuse_folder.h"
#include "testing/gui/built_engines.h"
#include "testing/test_paths.h"

namespace sorvel {
namespace {

QString Q(const std::filesystem::path& path) { return QString::fromStdString(path.string()); }
QByteArray B(const std::filesystem::path& path) { return QByteArray::fromStdString(path.string()); }

// A file of `size` bytes dated long ago, to the nanosecond: a write now moves
// its time on any clock.
void WriteOld(const std::filesystem::path& path, size_t size, char fill) {
  testing::WriteFileBytes(path, std::string(size, fill));
  const timespec times[2] = {{0, UTIME_OMIT}, {1000000000, 123456789}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// How a file is added: by its path's bytes (as the main window's walk and a
// project's lines add it), by its path as text, or without the name the
// engine gave it read back (as the automation class adds a walked folder's files).
enum class Way { kByBytes, kByText, kAsEngineFound };

class LayoutSourcesTest : public ::testing::Test {
 protected:
  void Add(const std::filesystem::path& path, const char* name, Way way) {
    QString entry = QString::fromLatin1(name);
    switch (way) {
      case Way::kByBytes:
        ASSERT_TRUE(image_.AddISOFile(entry, B(path)));
        break;
      case Way::kByText:
        ASSERT_TRUE(image_.AddISOFile(entry, Q(path)));
        break;
      case Way::kAsEngineFound:
        ASSERT_TRUE(image_.AddISOFileAsEngineFound(entry, B(path)));
        break;
    }
  }
  void Add(const std::filesystem::path& path, const char* name, bool by_bytes) {
    Add(path, name, by_bytes ? Way::kByBytes : Way::kByText);
  }
  QString Changed(const std::filesystem::path& path) const {
    return QStringLiteral("ファイル ") + Q(path) + QStringLiteral(" は追加した時から変更されています。");
  }
  QString Shrunk(const std::filesystem::path& path) const {
    return QStringLiteral("ファイル ") + Q(path) + QStringLiteral(" は追加した時より小さくなっています。");
  }

  testing::BuiltEngines engines_;
  testing::ScratchDir dir_;
  Tazol image_;
};

TEST_F(LayoutSourcesTest, DataFilesAreComparedWithWhatTheyWereWhenAdded) {
  const std::filesystem::path a = dir_ / "a.bin";
  const std::filesystem::path other = dir_ / "other.bin";
  enum Change { kNone, kRewritten, kReplaced, kShrunk, kRetimed, kNudged };
  const struct {
    const char* name;
    Way first;
    std::optional<Way> second;  // the path added again under a second name
    Change change;
    bool changed_between;  // rewritten between the two adds
  } cases[] = {
      {"by bytes, unchanged", Way::kByBytes, {}, kNone, false},
      {"by text, unchanged", Way::kByText, {}, kNone, false},
      {"as the engine found it, unchanged", Way::kAsEngineFound, {}, kNone, false},
      {"by bytes, rewritten", Way::kByBytes, {}, kRewritten, false},
      {"by text, rewritten", Way::kByText, {}, kRewritten, false},
      {"as the engine found it, rewritten", Way::kAsEngineFound, {}, kRewritten, false},
      {"by bytes, replaced", Way::kByBytes, {}, kReplaced, false},
      {"by text, replaced", Way::kByText, {}, kReplaced, false},
      // Another file of the same size and time to the nanosecond (a restore,
      // cp -p, rsync -t): only its inode tells.
      {"as the engine found it, replaced", Way::kAsEngineFound, {}, kReplaced, false},
      {"as the engine found it, shrunk", Way::kAsEngineFound, {}, kShrunk, false},
      // Only its time moved, by whole seconds.
      {"as the engine found it, time set back", Way::kAsEngineFound, {}, kRetimed, false},
      {"as the engine found it, time moved by a nanosecond", Way::kAsEngineFound, {}, kNudged, false},
      {"added twice, unchanged", Way::kByBytes, Way::kByText, kNone, false},
      {"added twice, rewritten after", Way::kByText, Way::kByBytes, kRewritten, false},
      {"added twice as the engine found it, rewritten after", Way::kAsEngineFound, Way::kAsEngineFound, kRewritten, false},
      // The first entry was laid out from the file as it was before.
      {"added twice, rewritten between", Way::kByBytes, Way::kByText, kNone, true},
      {"added twice as the engine found it, rewritten between", Way::kAsEngineFound, Way::kAsEngineFound, kNone, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(image_.InitISOFS(4));
    WriteOld(a, 5000, 'a');
    Add(a, "A.BIN", c.first);
    if (c.changed_between) testing::WriteFileBytes(a, std::string(5000, 'b'));
    if (c.second) Add(a, "B.BIN", *c.second);
    switch (c.change) {
      case kNone:
        break;
      case kRewritten:
        testing::WriteFileBytes(a, std::string(5000, 'c'));
        break;
      case kReplaced:
        WriteOld(other, 5000, 'a');
        std::filesystem::rename(other, a);
        break;
      case kShrunk:
        WriteOld(a, 4999, 'a');
        break;
      case kRetimed:
      case kNudged: {
        const timespec times[2] = {{0, UTIME_OMIT}, c.change == kRetimed ? timespec{999999999, 0}
                                                                          : timespec{1000000000, 123456790}};
        ASSERT_EQ(utimensat(AT_FDCWD, a.c_str(), times, 0), 0);
        break;
      }
    }
    const QString expected = c.change == kShrunk ? Shrunk(a)
                             : c.change != kNone || c.changed_between ? Changed(a)
                                                                       : QString();
    EXPECT_EQ(ChangedLayoutSource(image_), expected);
  }
}

// Sources on a file system that makes a file's inode number up each time it
// brings the file in (exFAT and FAT through FUSE, as USB sticks are mounted),
// added each way, with a WAV track: the kernel drops them from its cache (as
// memory pressure does) and renumbers them, and nothing is told, since
// nothing changed (once every one was "changed since it was added"). What
// the file system keeps still tells: a file made anew with another size, and
// the stick plugged in again on another port (another device).
class LayoutSourcesOnFuseTest : public LayoutSourcesTest, public ::testing::WithParamInterface<testing::FuseKind> {};

TEST_P(LayoutSourcesOnFuseTest, FilesNobodyTouchedAreTheSameAfterTheirInodesAreDropped) {
  enum Change { kNone, kRemade, kReplugged };
  const struct {
    const char* name;
    Change change;
  } cases[] = {{"dropped", kNone}, {"made anew with another size", kRemade}, {"plugged in again", kReplugged}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::FuseFolder stick(GetParam());
    ASSERT_TRUE(stick.mounted());
    ASSERT_TRUE(image_.InitISOFS(4));
    const Way ways[] = {Way::kByBytes, Way::kByText, Way::kAsEngineFound};
    for (size_t i = 0; i < std::size(ways); ++i) {
      const std::string number = std::to_string(i);
      testing::WriteFileBytes(stick / std::string("file").append(number), std::string(3000 + i, 'a'));
      Add(stick / std::string("file").append(number), std::string("F").append(number).c_str(), ways[i]);
    }
    const auto header = MakeWaveHeader(2352 * 4, 44100, 16, true);
    ASSERT_TRUE(header.has_value());
    testing::WriteFileBytes(stick / "track.wav",
                            std::string(header->data(), WaveHeader::size()) + std::string(2352 * 4, 's'));
    ASSERT_TRUE(image_.AddTrack(Q(stick / "track.wav"), 150, 0, 0));
    ASSERT_EQ(image_.GetTrackCount(), 2);
    switch (c.change) {
      case kNone:
        break;
      case kRemade:
        // A new file, since fusefat writes no file that already has clusters.
        std::filesystem::remove(stick / "file2");
        testing::WriteFileBytes(stick / "file2", std::string(4000, 'a'));
        break;
      case kReplugged:
        ASSERT_NO_FATAL_FAILURE(stick.Replug());
        break;
    }
    for (const char* probe : {"file0", "file2", "track.wav"}) stick.DropCaches(stick / probe);
    const QString told = ChangedLayoutSource(image_);
    EXPECT_EQ(told, c.change == kNone ? QString() : Changed(stick / (c.change == kRemade ? "file2" : "file0")));
    image_.ClearTrack();
  }
}

INSTANTIATE_TEST_SUITE_P(FileSystems, LayoutSourcesOnFuseTest,
                         ::testing::Values(testing::FuseKind::kExfat, testing::FuseKind::kFat),
                         [](const auto& info) { return std::string(testing::FuseKindName(info.param)); });

// "f<i>" (the host file) or "F<i>" (its entry).
std::string Numbered(char first, int i) {
  char name[16];
  std::snprintf(name, sizeof name, "%c%d", first, i);
  return name;
}

// Files added after a check are found by the next one.
TEST_F(LayoutSourcesTest, FilesAddedAfterACheckAreChecked) {
  ASSERT_TRUE(image_.InitISOFS(4));
  for (int i = 0; i < 50; ++i) WriteOld(dir_ / Numbered('f', i), static_cast<size_t>(i % 7), 'x');
  for (int i = 0; i < 25; ++i) Add(dir_ / Numbered('f', i), Numbered('F', i).c_str(), i % 2 == 0);
  EXPECT_EQ(ChangedLayoutSource(image_), QString());
  for (int i = 25; i < 50; ++i) Add(dir_ / Numbered('f', i), Numbered('F', i).c_str(), i % 2 == 0);
  EXPECT_EQ(ChangedLayoutSource(image_), QString());
  testing::WriteFileBytes(dir_ / "f40", std::string(40 % 7, 'y'));
  EXPECT_EQ(ChangedLayoutSource(image_), Changed(dir_ / "f40"));
  // Emptied and added again, the file is compared with what it is now.
  image_.ClearISO();
  Add(dir_ / "f40", "F40", Way::kAsEngineFound);
  EXPECT_EQ(ChangedLayoutSource(image_), QString());
}

// A layout large enough to be stated by several threads names the first
// changed file in its order, whichever thread stated it.
TEST_F(LayoutSourcesTest, ALargeLayoutNamesItsFirstChangedFile) {
  ASSERT_TRUE(image_.InitISOFS(4));
  constexpr int kFiles = 3 * 4096 + 1;
  for (int i = 0; i < kFiles; ++i) {
    WriteOld(dir_ / Numbered('f', i), static_cast<size_t>(i % 3), 'x');
    Add(dir_ / Numbered('f', i), Numbered('F', i).c_str(), i % 3 == 0 ? Way::kAsEngineFound : Way::kByBytes);
  }
  EXPECT_EQ(ChangedLayoutSource(image_), QString());
  // In the layout's order (of names), F9000 comes after F5001, and F5001 after F12287.
  testing::WriteFileBytes(dir_ / "f9000", "changed");
  EXPECT_EQ(ChangedLayoutSource(image_), Changed(dir_ / "f9000"));
  std::filesystem::remove(dir_ / "f5001");
  EXPECT_EQ(ChangedLayoutSource(image_), QStringLiteral("ファイル ") + Q(dir_ / "f5001") +
                                             QStringLiteral(" が見つからないか、通常のファイルではありません。"));
  testing::WriteFileBytes(dir_ / "f12287", "");
  EXPECT_EQ(ChangedLayoutSource(image_), Shrunk(dir_ / "f12287"));
}

}  // namespace
}  // namespace sorvel
