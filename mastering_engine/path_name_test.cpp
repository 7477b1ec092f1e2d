/*
 * Tests how PathName splits a path into drive, directory, base name and extension, how its setters
 * check each part, and how it matches "|"-separated wildcard lists. It also tests that NameTable
 * keeps unique names in byte order whatever the order of adding.
 */
#include "mastering_engine/path_name.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mastering_engine/name_table.h"

namespace sorvel {
namespace {

struct ParseCase {
  std::string path, drive, directory, base, extension;
};

// Only the path is printed, so a failing parameterised case is named by its input.
std::ostream& operator<<(std::ostream& os, const ParseCase& c) { return os << "'" << c.path << "'"; }

class PathParse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(PathParse, SplitsIntoFourParts) {
  const ParseCase& c = GetParam();
  PathName p(c.path);
  EXPECT_EQ(p.Drive(), c.drive);
  EXPECT_EQ(p.Directory(), c.directory);
  EXPECT_EQ(p.BaseName(), c.base);
  EXPECT_EQ(p.Extension(), c.extension);
  // FullPath must equal the four parts joined, so the "." and ".." segments that the first and
  // fourth cases resolve do not come back.
  EXPECT_EQ(p.FullPath(), c.drive + c.directory + c.base + c.extension);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, PathParse,
    ::testing::Values(ParseCase{"C:\\dir\\..\\sub\\.\\name.tar.gz", "C:", "\\sub\\", "name.tar", ".gz"},
                      ParseCase{"notes", "", "", "notes", ""},
                      ParseCase{"dir.old\\file", "", "dir.old\\", "file", ""},
                      ParseCase{"/home/user/../data/./a.b", "", "/home/data/", "a", ".b"},
                      ParseCase{"../../x.txt", "", "../../", "x", ".txt"},
                      ParseCase{"\\\\server\\share\\f.iso", "", "\\\\server\\share\\", "f", ".iso"},
                      // ":" is an ordinary character on Linux except in a leading drive.
                      ParseCase{"/tmp/a:b.wav", "", "/tmp/", "a:b", ".wav"},
                      ParseCase{"/tmp/.bashrc", "", "/tmp/", "", ".bashrc"},
                      ParseCase{"/music/日本.wav", "", "/music/", "日本", ".wav"},
                      ParseCase{"", "", "", "", ""}));

TEST(PathName, SettersCheckTheirParts) {
  PathName p("C:\\a\\b.txt");
  // An extension must start with "."; an empty one is accepted and clears it.
  EXPECT_FALSE(p.SetExtension("txt"));
  EXPECT_EQ(p.Extension(), ".txt");
  EXPECT_TRUE(p.SetExtension(".wav"));
  EXPECT_TRUE(p.SetExtension(""));
  EXPECT_TRUE(p.SetExtension(".wav"));
  // A directory must end in a separator: "\dir" is refused and "/dir/" is accepted.
  EXPECT_FALSE(p.SetDirectory("\\dir"));
  EXPECT_TRUE(p.SetDirectory("/dir/"));
  // A drive must be a letter followed by ":"; "d:\more" is accepted, but only "d:" is kept, as the
  // FullPath below shows.
  EXPECT_FALSE(p.SetDrive("1:"));
  EXPECT_FALSE(p.SetDrive("D"));
  EXPECT_TRUE(p.SetDrive("d:\\more"));
  p.SetBaseName("song");
  EXPECT_EQ(p.FullPath(), "d:/dir/song.wav");
}

TEST(PathName, WildcardLists) {
  struct Case {
    std::string path, patterns;
    bool match;
  };
  // Matching is case-sensitive ("a.WAV" fails "*.wav"), and "|" separates alternatives. "*.*"
  // matches a name with no extension, "?" stands for exactly one character, a pattern with a
  // directory is held against the whole path, and an empty list matches nothing.
  const Case cases[] = {
      {"/m/a.wav", "*.wav", true},     {"/m/a.WAV", "*.wav", false},   {"/m/a.mp3", "*.wav|*.mp3", true},
      {"/m/a", "*.*", true},           {"/m/a", "*.wav", false},       {"/m/a.wav", "*", true},
      {"/m/ab.wav", "a?.wav", true},   {"/m/abc.wav", "a?.wav", false}, {"/m/a.wav", "/m/*.wav", true},
      {"/n/a.wav", "/m/*.wav", false}, {"/m/a.wav", "b*", false},      {"/m/a.wav", "", false},
  };
  for (const Case& c : cases) EXPECT_EQ(PathName(c.path).Matches(c.patterns), c.match) << c.path << " " << c.patterns;
}

TEST(NameTable, KeepsUniqueNamesInByteOrder) {
  NameTable t;
  EXPECT_TRUE(t.Add("B", 2));
  EXPECT_TRUE(t.Add("A", 1));
  EXPECT_TRUE(t.Add("a", 3));
  EXPECT_FALSE(t.Add("A", 9));
  EXPECT_EQ(t.Find("A"), 1u);
  EXPECT_FALSE(t.Find("C").has_value());
  std::string order;
  for (const auto& [name, value] : t.Entries()) order += name;
  // Byte order puts every upper-case letter before lower-case ones, so "a" comes after "B".
  EXPECT_EQ(order, "ABa");
  EXPECT_TRUE(t.Remove("A"));
  EXPECT_FALSE(t.Remove("A"));
  EXPECT_EQ(t.Count(), 2u);
}

// Names in ascending order go in without a search; any order keeps the table
// the same, and the last name is refused again like any other.
TEST(NameTable, AnyOrderOfAddingGivesTheSameTable) {
  // The orders are ascending (every Add takes the no-search path), descending, and two mixed ones;
  // all must give the same table.
  const std::vector<std::vector<std::string>> orders = {
      {"A", "AB", "B", "BA", "C"}, {"C", "BA", "B", "AB", "A"}, {"B", "C", "A", "BA", "AB"}, {"AB", "A", "C", "BA", "B"}};
  for (const auto& order : orders) {
    NameTable t;
    for (const std::string& name : order) {
      EXPECT_FALSE(t.Contains(name)) << name;
      EXPECT_TRUE(t.Add(name)) << name;
      EXPECT_TRUE(t.Contains(name)) << name;
      // Adding the current last name again must fail: it does not sort strictly after itself, so
      // it goes through the searching emplace, which refuses it.
      EXPECT_FALSE(t.Add(name)) << name;
    }
    // "D" sorts after everything, so Contains answers false without a search; "AA" sorts between
    // present names and needs the lookup.
    EXPECT_FALSE(t.Contains("D"));
    EXPECT_FALSE(t.Contains("AA"));
    std::string listed;
    for (const auto& [name, value] : t.Entries()) listed += std::string(name) + " ";
    EXPECT_EQ(listed, "A AB B BA C ") << order.front();
  }
}

}  // namespace
}  // namespace sorvel
