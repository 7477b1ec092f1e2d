/*
 * Checks the name rules through IsoTree rather than by calling ConvertIsoNameRule directly. Each
 * parameter case sets up a fresh tree of one variant and adds one entry, then compares the name
 * the tree reports as last converted; a refused name shows up as a failed add and an empty name.
 * Separate tests cover: invalid variant codes, "~n" numbers reused after a removal, and number
 * width as counts grow. They also cover unique Joliet 8.3 second names and the CP932 cut and
 * UTF-16 count helpers.
 */
#include "mastering_engine/iso_name.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "mastering_engine/iso_tree.h"

namespace sorvel {
namespace {

// Conversion of one name in a fresh directory of the given variant.
struct NameCase {
  // A code passed to InitISOFS: 0 to 4, 16 or 17 are accepted (see IsValidIsoVariant).
  int variant;
  bool directory;
  std::string name;
  // Empty means the add must fail, because the add's result is compared with !expected.empty().
  std::string expected;  // empty: refused
};

// Lets gtest print a failing parameter as its variant, kind and name instead of raw bytes.
std::ostream& operator<<(std::ostream& os, const NameCase& c) {
  return os << "variant " << c.variant << (c.directory ? " dir '" : " file '") << c.name << "'";
}

class NameRuleTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(NameRuleTest, ConvertsAsTheVariantRules) {
  const NameCase& c = GetParam();
  IsoTree tree;
  ASSERT_TRUE(tree.InitISOFS(c.variant));
  // Dummy files and directories need no host file, so only the name rule decides the result.
  bool added = c.directory ? tree.MakeISODirectory(c.name, 0, 0) : tree.AddISODummyFile(c.name, 0, 0, 0);
  EXPECT_EQ(added, !c.expected.empty());
  EXPECT_EQ(tree.GetISONewFileDirectoryName(), c.expected);
}

std::string Repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// 219 bytes is the longest name Level 4 accepts; the case with one more "a" is refused.
const std::string kA219 = Repeat("a", 219);

// Example: "My Document.text" gives "MY_DOCUMENT", which is over 8 characters. It keeps 6
// characters and adds "~1", becoming "MY_DOC~1", and the extension is cut to "TEX". Extra dots
// become "_" so only the last one separates. Directories lose the extension, and ".profile" keeps
// an empty base before "~1".
INSTANTIATE_TEST_SUITE_P(
    Level1, NameRuleTest,
    ::testing::Values(NameCase{0, false, "notes.txt", "NOTES.TXT"}, NameCase{0, false, "My Document.text", "MY_DOC~1.TEX"},
                      NameCase{0, false, "a.b.c", "A_B.C"}, NameCase{0, true, "backup.old", "BACKUP"},
                      NameCase{0, true, "a.b.c", "A_B"}, NameCase{0, false, "  spaced.txt  ", "SPACED.TXT"},
                      NameCase{0, false, "a;b*c.t", "A_B_C.T"}, NameCase{0, false, "tab\tnam", "TAB_NAM"},
                      NameCase{0, false, "日本.txt", ""}, NameCase{0, false, "   ", ""}, NameCase{2, true, "", ""},
                      NameCase{0, false, ".profile", "~1.PRO"}, NameCase{0, false, "abcdefgh.long", "ABCDEF~1.LON"}));

// Six bytes of base room hold "日本語" exactly (3 x 2 bytes). For "a日本語", "A"+"日本" is 5 bytes; "語"
// would need 7 bytes, so the cut stops at 5.
INSTANTIATE_TEST_SUITE_P(DosCompatible, NameRuleTest,
                         ::testing::Values(NameCase{1, true, "backup.old", "BACKUP.OLD"},
                                           NameCase{1, false, "日本.txt", "日本.TXT"},
                                           // The trail byte of ソ (0x83 0x5C) is no backslash.
                                           NameCase{1, false, "ソース.c", "ソース.C"},
                                           NameCase{1, false, "abcdefghi.txt", "ABCDEF~1.TXT"},
                                           NameCase{1, false, "日本語テキスト.txt", "日本語~1.TXT"},
                                           // Six bytes of room never split a double-byte character.
                                           NameCase{1, false, "a日本語テキスト.txt", "A日本~1.TXT"},
                                           NameCase{1, false, "x[1]=y.z", "X_1__Y.Z"}));

// The limit is 31 characters in all: 25 + "~1" + ".DOC" and 29 + "~1" are both 31. A name already
// ending in "~" plus digits is kept. "~0" and "~x1" are not such endings, so they get a new
// suffix.
INSTANTIATE_TEST_SUITE_P(Level2, NameRuleTest,
                         ::testing::Values(NameCase{2, false, "longfilename.txt", "LONGFILENAME~1.TXT"},
                                           NameCase{2, false, "short.txt", "SHORT.TXT"},
                                           NameCase{2, true, "a.b.c", "A_B"},
                                           NameCase{2, false, Repeat("x", 40) + ".doc", Repeat("X", 25) + "~1.DOC"},
                                           NameCase{2, true, Repeat("d", 40), Repeat("D", 29) + "~1"},
                                           NameCase{2, false, "データ.txt", ""},
                                           // A name the rule made, given again (a project loaded), stays.
                                           NameCase{2, false, "LONGFILENAME~1.TXT", "LONGFILENAME~1.TXT"},
                                           NameCase{2, true, "TQMENUBARREE~12", "TQMENUBARREE~12"},
                                           NameCase{2, true, "longname~0", "LONGNAME~0~1"},
                                           NameCase{2, true, "longname~x1", "LONGNAME~X1~1"}));

// Romeo keeps spaces and upper-cases; 128 bytes pass, 129 are refused.
INSTANTIATE_TEST_SUITE_P(Romeo, NameRuleTest,
                         ::testing::Values(NameCase{3, false, "Mixed Case.txt", "MIXED CASE.TXT"},
                                           NameCase{3, false, Repeat("b", 128), Repeat("B", 128)},
                                           NameCase{3, false, Repeat("b", 129), ""}, NameCase{3, false, "a:b", "A_B"},
                                           NameCase{3, false, "..", ""}));

// Level 4 keeps case. The 219-byte cap counts CP932 bytes, not characters.
INSTANTIATE_TEST_SUITE_P(
    Level4, NameRuleTest,
    ::testing::Values(NameCase{4, false, "a:b", "a_b"}, NameCase{4, false, kA219, kA219},
                      NameCase{4, false, kA219 + "a", ""}, NameCase{4, false, "Keep Case.Txt", "Keep Case.Txt"},
                      // 109 double-byte characters are 218 CP932 bytes; 110 are 220.
                      NameCase{4, false, Repeat("あ", 109), Repeat("あ", 109)},
                      NameCase{4, false, Repeat("あ", 110), ""}, NameCase{4, false, ".", ""},
                      NameCase{4, false, "", ""}, NameCase{4, false, "q\"u|o<t>e?", "q_u_o_t_e_"},
                      NameCase{4, false, "bell\x07", "bell_"}));

// Variant 16 allows 64 UTF-16 units and variant 17 allows 107. A four-byte UTF-8 character becomes
// a single "_", and so does an invalid byte.
INSTANTIATE_TEST_SUITE_P(Joliet, NameRuleTest,
                         ::testing::Values(NameCase{16, false, Repeat("漢", 64), Repeat("漢", 64)},
                                           NameCase{16, false, Repeat("漢", 65), ""},
                                           NameCase{16, true, "Data Files", "Data Files"},
                                           NameCase{16, false, "a:b", "a_b"},
                                           NameCase{16, false, "\xF0\x9F\x98\x80.txt", "_.txt"},
                                           NameCase{16, false, "bad\xFFutf8", "bad_utf8"},
                                           NameCase{17, false, Repeat("z", 107), Repeat("z", 107)},
                                           NameCase{17, false, Repeat("z", 108), ""},
                                           // Spaces at the ends go; DEL, C1 controls and a tab become "_".
                                           NameCase{16, false, "  spaced name.txt  ", "spaced name.txt"},
                                           NameCase{16, false, "del\x7F.txt", "del_.txt"},
                                           NameCase{16, false, " \xC2\x85" "c1\t.txt", "_c1_.txt"},
                                           NameCase{16, false, "\xC3\xA9t\xC3\xA9 ", "\xC3\xA9t\xC3\xA9"},
                                           NameCase{16, false, "   ", ""}));

// Each invalid code leaves both the variant and the entries as they were. Only a valid InitISOFS
// call empties the tree.
TEST(NameRule, UnknownVariantIsRefusedAndChangesNothing) {
  IsoTree tree;
  ASSERT_TRUE(tree.InitISOFS(0));
  ASSERT_TRUE(tree.AddISODummyFile("a.txt", 0, 0, 0));
  for (int v : {5, 15, 18, -1, 32}) EXPECT_FALSE(tree.InitISOFS(v)) << v;
  EXPECT_EQ(tree.Variant(), 0);
  EXPECT_FALSE(tree.IsISOEmpty());
  EXPECT_TRUE(tree.InitISOFS(16));
  EXPECT_TRUE(tree.IsISOEmpty());
}

// The second add takes "~2" because "~1" is taken. Removing it clears the hints, so the third add
// finds "~1" free again instead of going on to "~3".
TEST(NameRule, TildeNumbersCountUpAndAreReusedAfterRemoval) {
  IsoTree tree;
  ASSERT_TRUE(tree.InitISOFS(0));
  ASSERT_TRUE(tree.AddISODummyFile("My Document.text", 0, 0, 0));
  ASSERT_TRUE(tree.AddISODummyFile("My Documents.text", 0, 0, 0));
  EXPECT_EQ(tree.GetISONewFileDirectoryName(), "MY_DOC~2.TEX");
  ASSERT_TRUE(tree.RemoveISOFile("MY_DOC~1.TEX"));
  ASSERT_TRUE(tree.AddISODummyFile("My Document again.text", 0, 0, 0));
  EXPECT_EQ(tree.GetISONewFileDirectoryName(), "MY_DOC~1.TEX");
}

// The base shrinks as the number widens, keeping 8 characters: SIMILA~1, SIMIL~10, SIMI~100,
// SIM~1000. 1200 distinct results show the hints neither skip into duplicates nor stop.
TEST(NameRule, ManySimilarNamesGetDistinctNumbers) {
  IsoTree tree;
  ASSERT_TRUE(tree.InitISOFS(0));
  std::set<std::string> names;
  for (int i = 0; i < 1200; ++i) {
    ASSERT_TRUE(tree.AddISODummyFile("similarname" + std::to_string(i) + ".dat", 0, 0, 0)) << i;
    names.insert(tree.GetISONewFileDirectoryName());
  }
  EXPECT_EQ(names.size(), 1200u);
  EXPECT_TRUE(names.count("SIMILA~1.DAT"));
  EXPECT_TRUE(names.count("SIMIL~10.DAT"));
  EXPECT_TRUE(names.count("SIMI~100.DAT"));
  EXPECT_TRUE(names.count("SIM~1000.DAT"));
  for (const std::string& n : names) EXPECT_LE(n.size(), 12u) << n;
}

// Joliet keys are the names upper-cased in ASCII only. "A B.TXT" sorts before "A_B.TXT" because a
// space (0x20) is below "_" (0x5F), so first and second names line up in the order shown.
TEST(NameRule, SecondNamesAreUniqueInTheDirectory) {
  IsoTree tree;
  ASSERT_TRUE(tree.InitISOFS(16));
  ASSERT_TRUE(tree.AddISODummyFile("a b.txt", 0, 0, 0));
  ASSERT_TRUE(tree.AddISODummyFile("a_b.txt", 0, 0, 0));
  ASSERT_TRUE(tree.MakeISODirectory("Data Files", 0, 0));
  ASSERT_TRUE(tree.MakeISODirectory("Data Folders", 0, 0));
  std::vector<std::string> first, second;
  for (const auto& [key, node] : tree.Current().entries) {
    first.push_back(node->name);
    second.push_back(node->short_name);
  }
  EXPECT_EQ(first, (std::vector<std::string>{"a b.txt", "a_b.txt", "Data Files", "Data Folders"}));
  // "a_b.txt" collides with the "A_B.TXT" made from "a b.txt", so it gets "~1". "DATA_FILES" is
  // over 8 characters, so both directories take "DATA_F~" with consecutive numbers.
  EXPECT_EQ(second, (std::vector<std::string>{"A_B.TXT", "A_B~1.TXT", "DATA_F~1", "DATA_F~2"}));
}

// The 8.3 second name of one entry of a fresh Joliet directory: the DOS
// characters replaced (never the trail byte of a double-byte character, as in
// "ソ", 0x83 0x5C), upper-cased, spaces at the ends cut, controls as "_".
TEST(NameRule, SecondNamesFollowTheDosRule) {
  struct Case {
    std::string name;
    std::string second;
  };
  // In the last case each "é" becomes one "_" and the ASCII "t" is upper-cased.
  const Case cases[] = {
      {"notes.txt", "NOTES.TXT"},         {"x[1]=y.dat", "X_1__Y.DAT"}, {"ソース.c", "ソース.C"},
      {"del\x7F.txt", "DEL_.TXT"},        {"  a.b.c  ", "A_B.C"},       {"Mixed Case", "MIXED_~1"},
      {"longer name.text", "LONGER~1.TEX"}, {"\xC3\xA9t\xC3\xA9.txt", "_T_.TXT"},
  };
  // A fresh tree for each case means no number is taken by an earlier case. The size check makes
  // begin() the entry just added.
  for (const Case& c : cases) {
    IsoTree tree;
    ASSERT_TRUE(tree.InitISOFS(16));
    ASSERT_TRUE(tree.AddISODummyFile(c.name, 0, 0, 0)) << c.name;
    ASSERT_EQ(tree.Current().entries.size(), 1u);
    EXPECT_EQ(tree.Current().entries.begin()->second->short_name, c.second) << c.name;
  }
}

TEST(NameRule, Cp932CutNeverSplitsACharacter) {
  std::string cp = NameToCp932("aあい");  // 61 82 A0 82 A2
  ASSERT_EQ(cp.size(), 5u);
  // The byte pair 82 A0 would end at byte 3, past the limit of 2, so only "a" fits.
  EXPECT_EQ(Cp932CutLength(cp, 2), 1u);
  EXPECT_EQ(Cp932CutLength(cp, 3), 3u);
  // Four bytes of room would split 82 A2 at byte 4, so the cut stays at 3.
  EXPECT_EQ(Cp932CutLength(cp, 4), 3u);
  EXPECT_EQ(Cp932CutLength(cp, 9), 5u);
  // Only the single-byte "a" and "b" change; both bytes of "ソ" stay as they are.
  EXPECT_EQ(UpperCp932(NameToCp932("aソb")), NameToCp932("AソB"));
  // "a" and "漢" are one unit each, and the four-byte character is a surrogate pair of two: 1+1+2 =
  // 4.
  EXPECT_EQ(Utf16Length("a漢\xF0\x9F\x98\x80"), 4u);
}

}  // namespace
}  // namespace sorvel
