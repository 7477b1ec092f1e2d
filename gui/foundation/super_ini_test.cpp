/*
 * Checks SuperINI against real files in a scratch folder. The tests cover byte-exact load/save
 * round trips, case-insensitive reads, writes and removals, the cursor walk, failure cases, where
 * relative names resolve, and that saves reach the disk. The program defines fsync and fdatasync
 * itself, counting each call before passing it to the kernel through syscall, so a test can see
 * that a save flushed. Tests that set the program path reset it at the end so later tests see the
 * default.
 */
#include "gui/foundation/super_ini.h"

#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <fstream>

#include "gui/foundation/file_paths.h"
#include "testing/file_bytes.h"
#include "testing/scoped_current_dir.h"
#include "testing/test_paths.h"

// Every fsync and fdatasync of this test program, counted before the
// kernel's own call (the program's definitions take the place of the C
// library's for the libraries too).
std::atomic<int> g_fsync_calls{0};
extern "C" int fsync(int fd) {
  ++g_fsync_calls;
  return static_cast<int>(::syscall(SYS_fsync, fd));
}
extern "C" int fdatasync(int fd) {
  ++g_fsync_calls;
  return static_cast<int>(::syscall(SYS_fdatasync, fd));
}

namespace sorvel {
namespace {

using sorvel::testing::ReadFileBytes;
using sorvel::testing::WriteFileBytes;

QString Q(const std::filesystem::path& p) { return QString::fromStdString(p.string()); }

class SuperIniTest : public ::testing::Test {
 protected:
  // Loads `text` (lines joined with CR LF) and saves it again; the saved bytes.
  std::string RoundTrip(const std::string& text) {
    WriteFileBytes(dir_ / "in.ini", text);
    // The name contains '/', so it is used as given and the files stay in the scratch folder.
    EXPECT_TRUE(ini_.LoadINI(Q(dir_ / "in.ini")));
    EXPECT_TRUE(ini_.SaveINI(Q(dir_ / "out.ini")));
    return ReadFileBytes(dir_ / "out.ini");
  }

  sorvel::testing::ScratchDir dir_;
  SuperINI ini_;
};

TEST_F(SuperIniTest, LoadingKeepsWhatTheFormatHoldsAndSavesItByteExact) {
  struct Case {
    const char* name;
    std::string in, out;
  };
  // Every output uses CR LF line ends and closes each section with a blank line. "K=V" and "[A]"
  // are too short to count, so X1=1 lands in [AB]. In "[A=B]" the line is both a section name and
  // the key "[A" with value "B]".
  const Case cases[] = {
      {"plain", "[PATH]\r\nTEMP=C:\\Tmp\r\n", "[PATH]\r\nTEMP=C:\\Tmp\r\n\r\n"},
      {"case duplicates stay", "[PATH]\r\nTEMP=a\r\ntemp=b\r\n", "[PATH]\r\nTEMP=a\r\ntemp=b\r\n\r\n"},
      {"repeat takes last value", "[SE]\nKK=1\nKK=2\n", "[SE]\r\nKK=2\r\n\r\n"},
      {"sections merge", "[SE]\nA1=1\n[TT]\nB1=2\n[SE]\nC1=3\n", "[SE]\r\nA1=1\r\nC1=3\r\n\r\n[TT]\r\nB1=2\r\n\r\n"},
      {"keys before a section dropped", "K1=1\n[SE]\nK2=2\n", "[SE]\r\nK2=2\r\n\r\n"},
      {"blanks trimmed, value kept", "[SE]\r\n  KEY = value  \r\n", "[SE]\r\nKEY= value\r\n\r\n"},
      {"short lines ignored", "[AB]\nK=V\nK=VV\n[A]\nX1=1\n", "[AB]\r\nK=VV\r\nX1=1\r\n\r\n"},
      {"comments are keys", "[SE]\n; note\n;c=1\n\nA12=\n==xx\n", "[SE]\r\n;c=1\r\nA12=\r\n\r\n"},
      {"section line with =", "[A=B]\n", "[A=B]\r\n[A=B]\r\n\r\n"},
      {"section without keys not kept", "[EE]\n[FF]\nFF=1\n", "[FF]\r\nFF=1\r\n\r\n"},
      {"empty document", "", ""},
      {"cp932 text", "[SE]\r\nK1=\x8A\xBF\x8E\x9A\r\n", "[SE]\r\nK1=漢字\r\n\r\n"},
  };
  // The case name labels any mismatch.
  for (const Case& c : cases) EXPECT_EQ(RoundTrip(c.in), c.out) << c.name;
}

TEST_F(SuperIniTest, ReadsWritesAndRemovalsIgnoreLetterCaseAndKeepTheStoredSpelling) {
  // TEMP and temp both load as separate keys of PATH.
  RoundTrip("[PATH]\r\nTEMP=C:\\Tmp\r\ntemp=D:\\x\r\n[network]\r\nport=1\r\n");
  EXPECT_EQ(ini_.SectionKey("[PATH]TEMP"), "C:\\Tmp");
  EXPECT_EQ(ini_.SectionKey("path", "temp"), "C:\\Tmp");
  EXPECT_EQ(ini_.SectionKey(" [NETWORK]PORT "), "1");
  // Neither a bracketed section without a key nor an empty key resolves, so both read as empty.
  EXPECT_EQ(ini_.SectionKey("[NETWORK]"), "");
  EXPECT_EQ(ini_.SectionKey("NETWORK", ""), "");
  // The whole "[Section]Key" may come in the section argument, with the key argument empty.
  ini_.SetSectionKey("[NETWORK]PORT", "", "8801");
  EXPECT_EQ(ini_.SectionKey("network", "port"), "8801");
  ini_.SetSectionKey("Path", "TEMP", "E:\\y");
  // An empty key after "[NETWORK]" does not resolve, so nothing is written.
  ini_.SetSectionKey("[NETWORK]", "", "ignored");
  EXPECT_EQ(ini_.SectionKey("[PATH]TEMP"), "E:\\y");
  ini_.SetSectionKey("path", "new", "n");
  ini_.SetSectionKey("OTHER", "K", "v");
  // The five keys are TEMP, temp, new, port and K. The write to "path" joined the existing PATH
  // section instead of making a new one, and only OTHER is new.
  EXPECT_EQ(ini_.Count(), 5);
  EXPECT_EQ(ini_.ToLines(), QStringList({"[PATH]", "TEMP=E:\\y", "temp=D:\\x", "new=n", "", "[network]", "port=8801",
                                         "", "[OTHER]", "K=v", ""}));
  // Removing TEMP moves the last key, new, into its slot, which leaves temp as the first
  // case-insensitive match.
  EXPECT_TRUE(ini_.Remove("[path]TEMP"));
  EXPECT_EQ(ini_.SectionKey("[PATH]TEMP"), "D:\\x");  // the next match shows through
  EXPECT_FALSE(ini_.Remove("[PATH]missing"));
  // A name with no key does not resolve, so nothing is removed.
  EXPECT_FALSE(ini_.Remove("[PATH]"));
}

TEST_F(SuperIniTest, RemovingMovesTheLastKeyIntoThePlace) {
  ini_.SetSectionKey("S", "A", "1");
  ini_.SetSectionKey("S", "B", "2");
  ini_.SetSectionKey("S", "C", "3");
  EXPECT_TRUE(ini_.Remove("S", "A"));
  // C took A's slot.
  EXPECT_EQ(ini_.ToLines(), QStringList({"[S]", "C=3", "B=2", ""}));
  EXPECT_TRUE(ini_.Remove("S", "B"));
  EXPECT_TRUE(ini_.Remove("S", "C"));
  // The emptied section still writes its name and blank line.
  EXPECT_EQ(ini_.ToLines(), QStringList({"[S]", ""}));
  ini_.SetSectionKey("S", "C", "4");  // removed keys can come back
  EXPECT_EQ(ini_.SectionKey("S", "C"), "4");
  EXPECT_EQ(ini_.Count(), 1);
}

TEST_F(SuperIniTest, CursorWalksEveryKeyInDocumentOrder) {
  // EE has no keys, so loading never creates it and the walk sees three entries.
  RoundTrip("[AA]\nK1=1\nK2=2\n[EE]\n[BB]\nK3=3\n");
  EXPECT_EQ(ini_.Count(), 3);
  QStringList seen;
  // The loop ends once MoveNext steps past the last key.
  for (bool ok = ini_.MoveFirst(); !ini_.Eof(); ok = ini_.MoveNext()) {
    EXPECT_TRUE(ok);
    seen.append(ini_.Section() + "/" + ini_.Key() + "=" + ini_.Value());
  }
  EXPECT_EQ(seen, QStringList({"AA/K1=1", "AA/K2=2", "BB/K3=3"}));
  // Past the end, MoveNext fails and the cursor stays cleared.
  EXPECT_FALSE(ini_.MoveNext());
  EXPECT_EQ(ini_.Key(), "");
  EXPECT_TRUE(ini_.MoveLast());
  EXPECT_EQ(ini_.Key(), "K3");
  ini_.Clear();
  EXPECT_FALSE(ini_.MoveFirst());
  EXPECT_TRUE(ini_.Eof());
  EXPECT_EQ(ini_.Count(), 0);
}

TEST_F(SuperIniTest, MissingFileAndUnwritableTargetAreFailures) {
  ini_.SetSectionKey("S", "K", "v");
  // The failed load also clears the key set just before it.
  EXPECT_FALSE(ini_.LoadINI(Q(dir_ / "missing.ini")));
  EXPECT_EQ(ini_.Count(), 0);
  ini_.SetSectionKey("S", "K", "v");
  EXPECT_FALSE(ini_.SaveINI(Q(dir_ / "no" / "such" / "folder.ini")));
  std::filesystem::create_directory(dir_ / "adir");
  // Saving onto a directory fails as well.
  EXPECT_FALSE(ini_.SaveINI(Q(dir_ / "adir")));
}

TEST_F(SuperIniTest, NamesWithoutAFolderLieBesideTheSettingsFile) {
  // With the program at dir/sorvel, the settings file is expected at dir/sorvel.INI.
  SetProgramPathForTesting(Q(dir_ / "sorvel"));
  EXPECT_EQ(SuperINI::ResolveFileName(""), Q(dir_ / "sorvel.INI"));
  EXPECT_EQ(SuperINI::ResolveFileName("  "), Q(dir_ / "sorvel.INI"));
  EXPECT_EQ(SuperINI::ResolveFileName("other.ini"), Q(dir_ / "other.ini"));
  EXPECT_EQ(SuperINI::ResolveFileName("/abs/x.ccd"), "/abs/x.ccd");
  ini_.SetSectionKey("[MAIN]KEY", "", "v");
  EXPECT_TRUE(ini_.SaveINI(""));
  EXPECT_EQ(ReadFileBytes(dir_ / "sorvel.INI"), "[MAIN]\r\nKEY=v\r\n\r\n");
  SuperINI again;
  EXPECT_TRUE(again.LoadINI(""));
  EXPECT_EQ(again.SectionKey("[main]key"), "v");
  // Reset so later tests see the default program path.
  SetProgramPathForTesting(QString());
}

// Documents the user names are read and written where the name says, a
// relative name in the current folder; only the settings files' names are
// taken to lie beside the program.
TEST_F(SuperIniTest, UserDocumentsStayWhereTheirNameSays) {
  std::filesystem::create_directories(dir_ / "program");
  std::filesystem::create_directories(dir_ / "here");
  SetProgramPathForTesting(Q(dir_ / "program" / "sorvel"));
  WriteFileBytes(dir_ / "program" / "sorvel.INI", "[MAIN]\r\nKEY=settings\r\n");
  ini_.SetSectionKey("Disc", "TocEntries", "3");
  {
    // Relative names below resolve against the "here" folder.
    sorvel::testing::ScopedCurrentDir here(dir_ / "here");
    EXPECT_TRUE(ini_.SaveFile("disc.ccd"));
    SuperINI back;
    EXPECT_TRUE(back.LoadFile("disc.ccd"));
    EXPECT_EQ(back.SectionKey("[DISC]TOCENTRIES"), "3");
    // An empty or missing name opens nothing: never the settings file.
    EXPECT_FALSE(back.LoadFile(""));
    EXPECT_EQ(back.Count(), 0);
    EXPECT_FALSE(ini_.SaveFile(""));
    // sorvel.INI exists only beside the program, and LoadFile looks only in the current folder.
    EXPECT_FALSE(back.LoadFile("sorvel.INI"));
    // The settings files keep their rule.
    EXPECT_TRUE(back.LoadINI(""));
    EXPECT_EQ(back.SectionKey("[MAIN]KEY"), "settings");
  }
  SetProgramPathForTesting(QString());
  // The file keeps the spellings Disc and TocEntries, although the read used DISC and TOCENTRIES.
  EXPECT_EQ(ReadFileBytes(dir_ / "here" / "disc.ccd"), "[Disc]\r\nTocEntries=3\r\n\r\n");
  EXPECT_FALSE(std::filesystem::exists(dir_ / "program" / "disc.ccd"));
  EXPECT_EQ(ReadFileBytes(dir_ / "program" / "sorvel.INI"), "[MAIN]\r\nKEY=settings\r\n");
}

// A settings file and an image descriptor saved alone (as a bus client
// saves a sheet) reach the disk before they replace the old ones: once, a
// descriptor was renamed over the user's with nothing flushed.
TEST_F(SuperIniTest, SavedFilesReachTheDiskBeforeTheyReplaceTheOldOnes) {
  ini_.SetSectionKey("MAIN", "KEY", "1");
  // The second disc.ccd save replaces a file that already exists.
  for (const auto& [name, settings] : {std::pair{"s.INI", true}, std::pair{"disc.ccd", false}, std::pair{"disc.ccd", false}}) {
    const int before = g_fsync_calls;
    EXPECT_TRUE(settings ? ini_.SaveINI(Q(dir_ / name)) : ini_.SaveFile(Q(dir_ / name)));
    // Each save must make at least one fsync or fdatasync call.
    EXPECT_GE(g_fsync_calls - before, 1) << name;
    EXPECT_EQ(ReadFileBytes(dir_ / name), "[MAIN]\r\nKEY=1\r\n\r\n") << name;
  }
}

// Loading uses StoreExact's exact-spelling indexes instead of Find, so 100000 keys in one section
// load without a scan per key.
TEST_F(SuperIniTest, ManyKeysLoadQuickly) {
  std::string text = "[BIG]\r\n";
  for (int i = 0; i < 100000; ++i) text += "Key" + std::to_string(i) + "=" + std::to_string(i) + "\r\n";
  const std::string saved = RoundTrip(text);
  EXPECT_EQ(ini_.Count(), 100000);
  // The saved bytes are the input plus the section's closing blank line.
  EXPECT_EQ(saved, text + "\r\n");
  // This lookup goes through Find's case-insensitive scan up to the last of the keys.
  EXPECT_EQ(ini_.SectionKey("[big]key99999"), "99999");
}

}  // namespace
}  // namespace sorvel
