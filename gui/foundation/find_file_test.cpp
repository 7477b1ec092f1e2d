/*
 * Tests FindFile's mask search, the bytes NativeName returns, MatchesWildcard on its own, and the
 * byte order ListHostFolder returns. Each test makes its files in a ScratchDir and checks
 * table-driven cases. Each case gives a mask or pattern and the exact names expected, in order.
 */
#include "gui/foundation/find_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "testing/test_paths.h"

namespace sorvel {
namespace {

// fromStdString reads the path's bytes as UTF-8.
QString Q(const std::filesystem::path& p) { return QString::fromStdString(p.string()); }

QStringList FindAll(const QString& mask) {
  FindFile find;
  QStringList names;
  for (QString name = find.FindFirst(mask); !name.isEmpty(); name = find.FindNext()) names.append(name);
  // Once FindNext has given "" the search state is cleared, so a further call stays "".
  EXPECT_EQ(find.FindNext(), "");
  return names;
}

TEST(FindFileTest, MasksSelectNamesInByteOrder) {
  sorvel::testing::ScratchDir dir;
  // "曲.wav" is UTF-8 with bytes from 0x80 up, so in byte order it comes after every ASCII name.
  for (const char* name : {"b.wav", "a.wav", "c.mp3", "noext", ".hidden", "曲.wav"})
    std::ofstream(dir / name) << "x";
  std::filesystem::create_directory(dir / "sub.dir");
  const QString base = Q(dir.path());
  struct Case {
    QString mask;
    QStringList names;
  };
  // "*.*" lists everything, "noext" included, because MatchesWildcard takes that pattern as
  // matching any name; "." and ".." come from the listing itself. "?" matches "曲" since it is one
  // UTF-16 unit. "*a*" selects "曲.wav" through the "a" of ".wav". A mask ending in "/" has an
  // empty pattern and finds nothing, and "\" works as a separator.
  const Case cases[] = {
      {base + "/*.wav", {"a.wav", "b.wav", "曲.wav"}},
      {base + "/*.*", {".", "..", ".hidden", "a.wav", "b.wav", "c.mp3", "noext", "sub.dir", "曲.wav"}},
      {base + "/*", {".", "..", ".hidden", "a.wav", "b.wav", "c.mp3", "noext", "sub.dir", "曲.wav"}},
      {base + "/?.wav", {"a.wav", "b.wav", "曲.wav"}},
      {base + "/noext", {"noext"}},
      {base + "\\*.mp3", {"c.mp3"}},
      {base + "/*.none", {}},
      {base + "/", {}},
      {base + "/missing/*", {}},
      {base + "/*a*", {"a.wav", "b.wav", "曲.wav"}},
  };
  for (const Case& c : cases) EXPECT_EQ(FindAll(c.mask), c.names) << c.mask.toStdString();
}

// Each name comes with its bytes, which open it where it is not UTF-8; a
// name without wildcards is looked up alone, so only an entry of exactly
// those bytes answers it.
TEST(FindFileTest, NamesComeWithTheirBytesAndLiteralNamesAnswerAlone) {
  sorvel::testing::ScratchDir dir;
  for (const char* name : {"a.txt", "\xFF.txt"}) std::ofstream(dir / name) << "x";
  std::filesystem::create_directory(dir / "sub");
  std::filesystem::create_symlink(dir / "missing", dir / "dangling");
  const QString base = Q(dir.path());
  const QString odd = QString::fromUtf8("\xFF.txt");  // decodes to U+FFFD ".txt"
  struct Case {
    QString mask;
    QStringList names;
    std::vector<QByteArray> natives;
  };
  // Literal masks go through lstat, so a dangling link is found and "sub/.." answers as "..". The
  // decoded odd name encodes back to the bytes of U+FFFD, not 0xFF, so it finds nothing. A name
  // with a zero character is refused, and "a.txt/x" fails because a.txt is no folder.
  const Case cases[] = {
      {base + "/*.txt", {"a.txt", odd}, {"a.txt", "\xFF.txt"}},
      {base + "/a.txt", {"a.txt"}, {"a.txt"}},
      {base + "/dangling", {"dangling"}, {"dangling"}},  // listed like any entry
      {base + "/sub/..", {".."}, {".."}},
      {base + "\\sub", {"sub"}, {"sub"}},
      {base + "/" + odd, {}, {}},  // no entry has the bytes of U+FFFD
      {base + "/a.txt" + QChar(0), {}, {}},
      {base + "/a.txt/x", {}, {}},
      {base + "/missing", {}, {}},
  };
  for (const Case& c : cases) {
    FindFile find;
    QStringList names;
    std::vector<QByteArray> natives;
    for (QString name = find.FindFirst(c.mask); !name.isEmpty(); name = find.FindNext()) {
      names << name;
      natives.push_back(find.NativeName());
    }
    EXPECT_EQ(names, c.names) << c.mask.toStdString();
    EXPECT_EQ(natives, c.natives) << c.mask.toStdString();
    // After the last name the lists are cleared and next_ is 0, so NativeName is empty.
    EXPECT_TRUE(find.NativeName().isEmpty());
  }
}

TEST(FindFileTest, NextWithoutASearchIsEmpty) {
  FindFile find;
  EXPECT_EQ(find.FindNext(), "");
  // Opening a missing folder fails, so FindFirst gives "" and leaves no search behind.
  EXPECT_EQ(find.FindFirst("/nonexistent-folder/*"), "");
  EXPECT_EQ(find.FindNext(), "");
}

TEST(FindFileTest, WildcardMatching) {
  struct Case {
    const char* pattern;
    const char* name;
    bool match;
  };
  const Case cases[] = {
      {"*", "", true},        {"*", "abc", true},     {"a*c", "abbbc", true}, {"a*c", "abcd", false},
      {"*.*", "noext", true}, {"*.wav", "x.WAV", false}, {"??", "ab", true},  {"??", "abc", false},
      {"a*b*c", "aXbYbZc", true}, {"*x", "xxxxxxxxxxxxxxxxxxxxxxxy", false},
  };
  for (const Case& c : cases) EXPECT_EQ(MatchesWildcard(c.pattern, c.name), c.match) << c.pattern << " " << c.name;
}

// A folder's listing comes in the byte order of the names (bytes as unsigned
// numbers): names that agree in their first eight bytes or more, names that
// begin others, names shorter than eight bytes and bytes from 0x80 up.
TEST(ListHostFolderTest, EntriesComeInTheByteOrderOfTheirNames) {
  sorvel::testing::ScratchDir dir;
  // "abcdefgh" and "abcdefgh\xE3\x81\x82" share their first eight bytes, so their order is decided
  // by the bytes after them; "abcdefg\xE3" differs within the first eight. "d", "D" and "0" are
  // shorter than eight bytes and compared with zero padding.
  std::vector<std::string> names = {"document number 10.txt", "document number 1.txt", "document number 2.txt",
                                    "document", "documents", "documen", "d", "D", "\xFF", "\x80\x01",
                                    "abcdefgh", "abcdefgh\xE3\x81\x82", "abcdefg\xE3", "~", "_", "0"};
  // The fixed seed gives the same 400 names on every run. The alphabet mixes bytes below and from
  // 0x80 up, which a signed comparison would put in another order. "." and ".." cannot be created
  // as files and are added after the files are made, since the listing holds them.
  std::mt19937 random(73);
  const std::string alphabet = "aA0_.\x7F\x80\xC3\xFF";
  while (names.size() < 400) {
    std::string name(1 + random() % 12, 'a');
    for (char& c : name) c = alphabet[random() % alphabet.size()];
    if (name != "." && name != ".." && std::find(names.begin(), names.end(), name) == names.end())
      names.push_back(name);
  }
  for (const std::string& name : names) std::ofstream(dir / name) << "x";
  names.push_back(".");
  names.push_back("..");
  // The expected order compares bytes as unsigned numbers, the order ListHostFolder promises.
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                        [](char x, char y) { return static_cast<uint8_t>(x) < static_cast<uint8_t>(y); });
  });
  const int fd = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  std::vector<HostFolderEntry> entries;
  ASSERT_TRUE(ListHostFolder(fd, &entries));
  ::close(fd);
  std::vector<std::string> listed;
  // The explicit size keeps each name's bytes exactly as listed.
  for (const HostFolderEntry& entry : entries) listed.emplace_back(entry.name.constData(), entry.name.size());
  EXPECT_EQ(listed, names);
}

}  // namespace
}  // namespace sorvel
