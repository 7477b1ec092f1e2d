/*
 * Exercises the CUE sheet writer and reader of TOCInformation against real files in a scratch
 * folder. Write tests build a model with TOCAdd, MCN, ISRCAdd and CDTextAdd, save it with
 * SaveCUEFile, and compare the sheet and the .cdt pack file byte for byte. Read tests write a
 * sheet beside an image of a chosen size, load it through LoadSheet, which also collects every
 * status message raised, and check the entries, the image path, the sector size and the single
 * message of a failure. A round trip saves, reloads and saves again, and a seeded random test
 * feeds the reader scraps of sheet text.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <QFileInfo>
#include <array>

#include "gui/model/model_test_util.h"
#include "gui/model/toc_information.h"
#include "testing/test_paths.h"

namespace sorvel {
namespace {

using testing::CrLf;
using testing::MakeSizedFile;
using testing::Q;
using testing::ReadFileBytes;
using testing::ScratchDir;
using testing::StatusRecorder;
using testing::WriteFileBytes;

// Saves disc.cue naming disc.img and disc.cdt in the same folder and returns the sheet's bytes; a
// failed save is recorded by EXPECT_TRUE, yet the bytes are still read, so the caller's comparison
// fails as well.
std::string SaveSheet(TOCInformation& toc, const ScratchDir& dir, int32_t sector_size = 2352) {
  EXPECT_TRUE(toc.SaveCUEFile(Q(dir / "disc.cue"), Q(dir / "disc.img"), Q(dir / "disc.cdt"), sector_size));
  return ReadFileBytes(dir / "disc.cue");
}

TEST(CueSheetWriteTest, OneDataTrackGivesThreeLines) {
  ScratchDir dir;
  TOCInformation toc;
  // The arguments are session, track, index, flags, sector mode, start LBA and end LBA; flags 4 on
  // a data track gives no FLAGS line, and the model has no CD-Text packs, so no pack file is
  // written.
  toc.TOCAdd(1, 1, 1, 4, 1, 0, 999);
  EXPECT_EQ(SaveSheet(toc, dir), CrLf({"FILE \"disc.img\" BINARY", "  TRACK 01 MODE1/2352", "    INDEX 01 00:00:00"}));
  EXPECT_FALSE(std::filesystem::exists(dir / "disc.cdt"));
}

// "DCP" stands for the copy-permitted bit, "PRE" for pre-emphasis of audio.
TEST(CueSheetWriteTest, FlagsLine) {
  // Flags bit 2 gives DCP; bit 1 gives PRE only while bit 4 is clear, so {5, 1} writes no FLAGS
  // line and {7, 2} writes DCP alone.
  struct Case {
    int32_t flags;
    int32_t mode;
    const char* line;  // "" when no FLAGS line is written
  };
  const Case cases[] = {
      {0, 0, ""}, {1, 0, "    FLAGS PRE"}, {2, 0, "    FLAGS DCP"}, {3, 0, "    FLAGS DCP PRE"}, {4, 1, ""},
      {5, 1, ""}, {6, 1, "    FLAGS DCP"}, {7, 2, "    FLAGS DCP"},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    TOCInformation toc;
    toc.TOCAdd(1, 1, 1, c.flags, c.mode, 0, 999);
    // The TRACK word depends only on the sector mode, since SaveSheet passes the default size of
    // 2352: mode 0 reads AUDIO, mode 1 MODE1/2352.
    std::vector<std::string> lines = {
        "FILE \"disc.img\" BINARY",
        c.mode == 0 ? "  TRACK 01 AUDIO" : "  TRACK 01 MODE" + std::to_string(c.mode) + "/2352"};
    // An empty expected line means the sheet must go straight from TRACK to INDEX.
    if (*c.line) lines.push_back(c.line);
    lines.push_back("    INDEX 01 00:00:00");
    EXPECT_EQ(SaveSheet(toc, dir), CrLf(lines)) << "flags " << c.flags;
  }
}

// Three audio tracks, the second with an index 0 at LBA 750 before its index 1 at 900, an MCN, an
// ISRC for track 2 only, and two 18-byte CD-Text packs; the ends of the entries are what a load
// would derive from the next start.
TOCInformation* FillThreeTrackDisc(TOCInformation& toc) {
  toc.TOCAdd(1, 1, 1, 2, 0, 0, 749);
  toc.TOCAdd(1, 2, 0, 1, 0, 750, 899);
  toc.TOCAdd(1, 2, 1, 1, 0, 900, 4574);
  toc.TOCAdd(1, 3, 1, 0, 0, 4575, 8999);
  toc.MCN(QStringLiteral("4988001234567"));
  toc.ISRCAdd(QString());
  toc.ISRCAdd(QStringLiteral("JPABC1234567"));
  std::array<uint8_t, 12> data{};
  data.fill(0x41);
  const std::array<uint8_t, 2> crc{0x12, 0x34};
  toc.CDTextAdd(0x80, 0, 0, 0, data, crc);
  data.fill(0x42);
  toc.CDTextAdd(0x80, 1, 1, 0, data, crc);
  return &toc;
}

// INDEX times are LBAs at 75 frames a second: 750 is 10 seconds, so 00:10:00; 900 is 00:12:00;
// 4575 is 61 seconds, so 01:01:00. Track 1's flags 2 give DCP, track 2's flags 1 give PRE, and
// track 3's flags 0 give no line.
TEST(CueSheetWriteTest, FullSheetAndPackFileAreByteExact) {
  ScratchDir dir;
  TOCInformation toc;
  FillThreeTrackDisc(toc);
  EXPECT_EQ(SaveSheet(toc, dir), CrLf({"CDTEXTFILE \"disc.cdt\"", "CATALOG 4988001234567", "FILE \"disc.img\" BINARY",
                                       "  TRACK 01 AUDIO", "    FLAGS DCP", "    INDEX 01 00:00:00", "  TRACK 02 AUDIO",
                                       "    ISRC JPABC1234567", "    FLAGS PRE", "    INDEX 00 00:10:00",
                                       "    INDEX 01 00:12:00", "  TRACK 03 AUDIO", "    INDEX 01 01:01:00"}));
  std::string packs;
  // Each pack is written as its type, track, packet number and flags bytes, then 12 data bytes and
  // the 2 CRC bytes, 18 bytes in all.
  packs += std::string("\x80\x00\x00\x00", 4) + std::string(12, 'A') + "\x12\x34";
  packs += std::string("\x80\x01\x01\x00", 4) + std::string(12, 'B') + "\x12\x34";
  EXPECT_EQ(ReadFileBytes(dir / "disc.cdt"), packs);
}

TEST(CueSheetWriteTest, PackFileIsReplacedAndNamedOnlyWhenWritten) {
  ScratchDir dir;
  TOCInformation toc;
  FillThreeTrackDisc(toc);
  // After the save the file is 36 bytes, two packs, so the old 1000 bytes are replaced whole, not
  // overwritten from the start with a tail left over.
  WriteFileBytes(dir / "disc.cdt", std::string(1000, 'x'));  // longer than the new packs
  SaveSheet(toc, dir);
  EXPECT_EQ(ReadFileBytes(dir / "disc.cdt").size(), 36u);

  // No pack file name: no pack file and no CDTEXTFILE line.
  ASSERT_TRUE(toc.SaveCUEFile(Q(dir / "b.cue"), Q(dir / "disc.img"), QString(), 2352));
  // rfind at position 0 checks that the sheet begins with CATALOG, so no CDTEXTFILE line came
  // before it.
  EXPECT_EQ(ReadFileBytes(dir / "b.cue").rfind("CATALOG", 0), 0u);
  // A pack file that cannot be written: the sheet is still written, without the line.
  ASSERT_TRUE(toc.SaveCUEFile(Q(dir / "c.cue"), Q(dir / "disc.img"), Q(dir / "missing" / "c.cdt"), 2352));
  // The pack path's folder does not exist, so its output check fails and the sheet is written
  // without the CDTEXTFILE line, and SaveCUEFile still returns true.
  EXPECT_EQ(ReadFileBytes(dir / "c.cue").find("CDTEXTFILE"), std::string::npos);
}

// Each case fails HasCUESheet, which runs before any file is touched: no entries, a last entry in
// session 2, a start before the image's first sector, and sector mode 3, which has no CUE mode.
TEST(CueSheetWriteTest, RefusedTocsWriteNothing) {
  struct Case {
    const char* name;
    void (*fill)(TOCInformation&);
  };
  const Case cases[] = {
      {"empty", [](TOCInformation&) {}},
      {"second session",
       [](TOCInformation& t) {
         t.TOCAdd(1, 1, 1, 4, 1, 0, 999);
         t.TOCAdd(2, 2, 1, 4, 1, 12400, 13000);
       }},
      {"before the image", [](TOCInformation& t) { t.TOCAdd(1, 1, 0, 0, 0, -150, -1); }},
      {"unknown sector mode", [](TOCInformation& t) { t.TOCAdd(1, 1, 1, 4, 3, 0, 99); }},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    TOCInformation toc;
    c.fill(toc);
    EXPECT_FALSE(toc.SaveCUEFile(Q(dir / "disc.cue"), Q(dir / "disc.img"), Q(dir / "disc.cdt"))) << c.name;
    EXPECT_FALSE(std::filesystem::exists(dir / "disc.cue")) << c.name;
  }
  // A sheet that cannot be written: no pack file either.
  TOCInformation toc;
  FillThreeTrackDisc(toc);
  ScratchDir dir;
  // The sheet's output check runs before the packs are built, so a sheet that cannot be written
  // leaves no pack file behind.
  EXPECT_FALSE(toc.SaveCUEFile(Q(dir / "no" / "disc.cue"), Q(dir / "disc.img"), Q(dir / "disc.cdt")));
  EXPECT_FALSE(std::filesystem::exists(dir / "disc.cdt"));
}

// MODE2/2336 comes from the entry's sector mode 2 and the sector size passed in, not from anything
// stored in the model.
TEST(CueSheetWriteTest, PlainSectorModesNameTheirSize) {
  ScratchDir dir;
  TOCInformation toc;
  toc.TOCAdd(1, 1, 1, 4, 2, 0, 99);
  EXPECT_EQ(SaveSheet(toc, dir, 2336),
            CrLf({"FILE \"disc.img\" BINARY", "  TRACK 01 MODE2/2336", "    INDEX 01 00:00:00"}));
}

struct Loaded {
  bool ok = false;
  QString image;
  int32_t sector_size = 0;
  QStringList messages;
};

// Loads a sheet while a StatusRecorder listens; besides returning the messages it requires the
// recorder's plain list to match them and every event to carry level 2, the level each failure of
// LoadCUEFile raises.
Loaded LoadSheet(TOCInformation& toc, const std::filesystem::path& sheet) {
  StatusRecorder recorder(toc);
  Loaded result;
  result.ok = toc.LoadCUEFile(Q(sheet), result.image, result.sector_size);
  result.messages = recorder.Texts();
  EXPECT_EQ(recorder.plain, result.messages);
  for (const auto& event : recorder.events) EXPECT_EQ(event.first, 2);
  return result;
}

TEST(CueSheetReadTest, OneDataTrackBesideItsImage) {
  ScratchDir dir;
  WriteFileBytes(dir / "disc.cue",
                 CrLf({"FILE \"disc.img\" BINARY", "  TRACK 01 MODE1/2352", "    INDEX 01 00:00:00"}));
  MakeSizedFile(dir / "disc.img", 2352000);
  TOCInformation toc;
  // 2352000 bytes are 1000 raw sectors, so the only entry ends at LBA 999; MODE1/2352 with no
  // FLAGS line gives flags 0 + 4 = 4.
  const Loaded loaded = LoadSheet(toc, dir / "disc.cue");
  ASSERT_TRUE(loaded.ok) << loaded.messages.join(QLatin1Char('\n')).toStdString();
  EXPECT_EQ(loaded.image, Q(dir / "disc.img"));
  EXPECT_EQ(loaded.sector_size, 2352);
  ASSERT_EQ(toc.TOCCount(), 1);
  const model::TOCTrack* track = toc.TOC(1);
  EXPECT_EQ(track->SessionNo, 1);
  EXPECT_EQ(track->Flags, 4);
  EXPECT_EQ(track->SectorMode, 1);
  EXPECT_EQ(track->StartLBA, 0);
  EXPECT_EQ(track->EndLBA, 999);
}

TEST(CueSheetReadTest, FlagsAndModes) {
  struct Case {
    const char* mode;
    const char* flags_line;  // nullptr: no FLAGS line
    int32_t flags;
    int32_t sector_mode;
    int32_t sector_size;
  };
  // The reader only looks for DCP and PRE anywhere in a FLAGS line, so 4CH is ignored and gives 1;
  // the 2048- and 2336-byte modes take no flags, so they always read 4, even with DCP PRE.
  const Case cases[] = {
      {"AUDIO", nullptr, 0, 0, 2352},
      {"AUDIO", "FLAGS DCP", 2, 0, 2352},
      {"AUDIO", "FLAGS PRE", 1, 0, 2352},
      {"AUDIO", "FLAGS DCP PRE", 3, 0, 2352},
      {"AUDIO", "FLAGS 4CH PRE", 1, 0, 2352},
      {"MODE1/2352", nullptr, 4, 1, 2352},
      {"MODE1/2352", "FLAGS DCP", 6, 1, 2352},
      {"MODE2/2352", "FLAGS DCP", 6, 2, 2352},
      {"MODE1/2048", "FLAGS DCP PRE", 4, 1, 2048},
      {"MODE2/2336", nullptr, 4, 2, 2336},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    std::vector<std::string> lines = {"FILE \"disc.img\" BINARY", std::string("  TRACK 01 ") + c.mode};
    if (c.flags_line) lines.push_back(std::string("    ") + c.flags_line);
    lines.push_back("    INDEX 01 00:00:00");
    WriteFileBytes(dir / "disc.cue", CrLf(lines));
    // Each image holds 100 sectors of the case's size, so the single entry ends at LBA 99 whatever
    // the mode.
    MakeSizedFile(dir / "disc.img", static_cast<uintmax_t>(c.sector_size) * 100);
    TOCInformation toc;
    const Loaded loaded = LoadSheet(toc, dir / "disc.cue");
    ASSERT_TRUE(loaded.ok) << c.mode;
    EXPECT_EQ(loaded.sector_size, c.sector_size) << c.mode;
    ASSERT_EQ(toc.TOCCount(), 1);
    EXPECT_EQ(toc.TOC(1)->Flags, c.flags) << c.mode << " " << (c.flags_line ? c.flags_line : "-");
    EXPECT_EQ(toc.TOC(1)->SectorMode, c.sector_mode) << c.mode;
    EXPECT_EQ(toc.TOC(1)->EndLBA, 99) << c.mode;
  }
}

TEST(CueSheetReadTest, IsrcOfALaterTrackPadsTheEarlierOnes) {
  ScratchDir dir;
  WriteFileBytes(dir / "disc.cue", CrLf({"FILE \"disc.img\" BINARY", "  TRACK 01 AUDIO", "    INDEX 01 00:00:00",
                                         "  TRACK 03 AUDIO", "    ISRC JPABC9900001", "    INDEX 01 00:10:00"}));
  // The ISRC of track 3 pads tracks 1 and 2 with empty entries, which read back as the no-ISRC
  // value; track 1 ends one sector before 00:10:00, LBA 750, so at 749, and track 2 at the image's
  // last sector, 999.
  MakeSizedFile(dir / "disc.img", 2352 * 1000);
  TOCInformation toc;
  ASSERT_TRUE(LoadSheet(toc, dir / "disc.cue").ok);
  ASSERT_EQ(toc.ISRCCount(), 3);
  EXPECT_EQ(toc.ISRC(1), QStringLiteral("000000000000"));
  EXPECT_EQ(toc.ISRC(2), QStringLiteral("000000000000"));
  EXPECT_EQ(toc.ISRC(3), QStringLiteral("JPABC9900001"));
  EXPECT_EQ(toc.TOC(1)->EndLBA, 749);
  EXPECT_EQ(toc.TOC(2)->EndLBA, 999);
}

TEST(CueSheetReadTest, FailuresReportOneMessageAndLeaveTheModelEmpty) {
  const std::string head = "FILE \"disc.img\" BINARY\r\n  TRACK 01 AUDIO\r\n    INDEX 01 00:00:00\r\n";
  struct Case {
    std::string sheet;
    const char* message;
  };
  // 00:60:00 has 60 seconds and 00:00:75 has 75 frames, both past their ranges; INDEX 02 at
  // 00:00:00 lies on the same sector as index 01 and is caught by the order check made after the
  // whole sheet is read, which names that entry's line.
  const Case cases[] = {
      {head + "FILE \"b.img\" BINARY\r\n", "CUEFileError: イメージファイルは複数指定できません"},
      // REM lines and blank lines are keywords the reader does not know,
      // wherever they stand; the message carries the line as read.
      {"REM made by hand\r\n" + head, "CUEFileError: Unknown keyword : REM made by hand"},
      {"REM\r\n" + head, "CUEFileError: Unknown keyword : REM"},
      {head + "    REM COMMENT \"take 2\"\r\n", "CUEFileError: Unknown keyword :     REM COMMENT \"take 2\""},
      {"REMARK made by hand\r\n" + head, "CUEFileError: Unknown keyword : REMARK made by hand"},
      {"rem made by hand\r\n" + head, "CUEFileError: Unknown keyword : rem made by hand"},
      {head + "\r\n", "CUEFileError: Unknown keyword : "},
      {"\r\n" + head, "CUEFileError: Unknown keyword : "},
      {"FILE \"disc.img\" BINARY\r\n\r\n  TRACK 01 AUDIO\r\n    INDEX 01 00:00:00\r\n",
       "CUEFileError: Unknown keyword : "},
      {head + "  \r\n", "CUEFileError: Unknown keyword :   "},
      {"FILE \"disc.img\" BINARY\n\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n", "CUEFileError: Unknown keyword : "},
      {head + "  track 02 AUDIO\r\n", "CUEFileError: Unknown keyword :   track 02 AUDIO"},
      {"FILE \"disc.wav\" WAVE\r\n", "CUEFileError: BINARY形式以外未サポート"},
      {"FILE \"disc.img\" BINARY\r\n  TRACK 01 CDG\r\n    INDEX 01 00:00:00\r\n",
       "CUEFileError: Unknown track mode : CDG"},
      {"FILE \"disc.img\" BINARY\r\n    INDEX 01 00:00:00\r\n", "CUEFileError: Unknown track mode : "},
      {"FILE \"disc.img\" BINARY\r\n  TRACK 00 AUDIO\r\n", "CUEFileError: Invalid track number :   TRACK 00 AUDIO"},
      {head + "  TRACK 100 AUDIO\r\n", "CUEFileError: Invalid track number :   TRACK 100 AUDIO"},
      {head + "  TRACK 01 AUDIO\r\n", "CUEFileError: Invalid track number :   TRACK 01 AUDIO"},
      {head + "  TRACK xx AUDIO\r\n", "CUEFileError: Invalid track number :   TRACK xx AUDIO"},
      {head + "    INDEX 100 00:10:00\r\n", "CUEFileError: Invalid index :     INDEX 100 00:10:00"},
      {head + "    INDEX 02 00:60:00\r\n", "CUEFileError: Invalid index :     INDEX 02 00:60:00"},
      {head + "    INDEX 02 00:00:75\r\n", "CUEFileError: Invalid index :     INDEX 02 00:00:75"},
      {head + "    INDEX 02 00:00:00\r\n", "CUEFileError: Invalid index :     INDEX 02 00:00:00"},
      {head + "    INDEX 02 0:0\r\n", "CUEFileError: Invalid index :     INDEX 02 0:0"},
      // Times whose frame count does not fit in 32 bits, or beyond what a CD
      // (or, for 2,048-byte sectors, any disc) can address.
      {"FILE \"disc.img\" BINARY\r\n  TRACK 01 AUDIO\r\n    INDEX 01 477219:00:00\r\n",
       "CUEFileError: Invalid index :     INDEX 01 477219:00:00"},
      {"FILE \"disc.img\" BINARY\r\n  TRACK 01 MODE1/2048\r\n    INDEX 01 477219:00:00\r\n",
       "CUEFileError: Invalid index :     INDEX 01 477219:00:00"},
      {head + "    INDEX 02 120:00:00\r\n", "CUEFileError: Invalid index :     INDEX 02 120:00:00"},
      {"FILE \"disc.img\" BINARY\r\n  TRACK 01 MODE1/2048\r\n    INDEX 01 20000:00:00\r\n",
       "CUEFileError: Invalid index :     INDEX 01 20000:00:00"},
      // Indexes out of order, and a track that never reaches index 1.
      {head + "    INDEX 03 00:01:00\r\n    INDEX 02 00:02:00\r\n", "CUEFileError: Invalid index :     INDEX 02 00:02:00"},
      {"FILE \"disc.img\" BINARY\r\n  TRACK 01 AUDIO\r\n    INDEX 00 00:00:00\r\n  TRACK 02 AUDIO\r\n"
       "    INDEX 01 00:02:00\r\n",
       "CUEFileError: Invalid index :     INDEX 01 00:02:00"},
      {"ISRC JPABC9900001\r\n" + head, "CUEFileError: Misplaced ISRC : ISRC JPABC9900001"},
      {"FILE \"disc.img\" BINARY\r\n  TRACK 01 AUDIO\r\n    ISRC JPABC9900001\r\n    ISRC JPABC9900002\r\n",
       "CUEFileError: Misplaced ISRC :     ISRC JPABC9900002"},
      {"FILE \"disc.img\" BINARY\r\n  TRACK 01 MODE1/2048\r\n    INDEX 01 00:00:00\r\n    INDEX 02 00:01:00\r\n",
       "CUEFileError: 非RAWセクタトラックが混在しています。"},
      {"FILE \"disc.img\" BINARY\r\n  TRACK 01 MODE1/2048\r\n    INDEX 01 00:00:00\r\n  TRACK 02 AUDIO\r\n"
       "    INDEX 01 00:01:00\r\n",
       "CUEFileError: 非RAWセクタトラックが混在しています。"},
  };
  // The same 1000-sector image serves every case, so a failure here comes from the sheet and not
  // from the image size check.
  for (const Case& c : cases) {
    ScratchDir dir;
    WriteFileBytes(dir / "disc.cue", c.sheet);
    MakeSizedFile(dir / "disc.img", 2352 * 1000);  // 00:13:25 of audio
    TOCInformation toc;
    const Loaded loaded = LoadSheet(toc, dir / "disc.cue");
    EXPECT_FALSE(loaded.ok) << c.sheet;
    EXPECT_EQ(loaded.messages, QStringList{QString::fromUtf8(c.message)}) << c.sheet;
    // A failed load clears the entries, ISRCs and CD-Text packs, and the MCN returns to its
    // default, even when the failing line came after a CATALOG, ISRC or CDTEXTFILE line had
    // already been read.
    EXPECT_EQ(toc.TOCCount() + toc.ISRCCount() + toc.CDTextCount(), 0) << c.sheet;
    EXPECT_EQ(toc.MCN(), QStringLiteral("0000000000000"));
  }
}

// An image that does not hold the sectors its sheet declares is refused
// with the sheet, the image and both sizes, before anything is written: a
// part of a sector over (a sheet of 2,336-byte sectors over a file of raw
// ones, once written whole as other sectors and found only by a
// verification), raw sectors under a sheet of 2,048- or 2,336-byte ones
// where the sizes fit both, and a last index at or past the image's end.
TEST(CueSheetReadTest, ImagesThatDoNotHoldTheDeclaredSectorsAreRefusedWithBothSizes) {
  // A raw sector that begins with a sync pattern, so that a file of them triggers the check in
  // SheetImageProblem for raw sectors under a sheet of smaller sectors.
  const std::string raw_sector = [] {
    std::string sector(2352, '\x5A');
    sector.replace(0, 12, std::string("\x00\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\x00", 12));
    return sector;
  }();
  auto raw = [&raw_sector](int sectors) {
    std::string bytes;
    for (int i = 0; i < sectors; ++i) bytes += raw_sector;
    return bytes;
  };
  struct Case {
    const char* name;
    std::string track;  // the TRACK and INDEX lines
    std::string image;
    const char* message;  // "" when it loads; %S the sheet, %I the image
  };
  const std::string one = "    INDEX 01 00:00:00\r\n";
  // raw(100) is 235200 bytes, 100.68 sectors of 2336, so the remainder check fires first; raw(146)
  // is 343392 bytes, exactly 147 sectors of 2336, so only the sync check can find it.
  const Case cases[] = {
      {"raw sectors and a part", "  TRACK 01 AUDIO\r\n" + one, std::string(2352 * 10 + 1200, 'a'),
       "CUEシート %S のイメージファイル %I (24720 バイト) は 2352 バイトのセクタの整数倍ではありません。"},
      {"Mode 2 sheet over raw sectors", "  TRACK 01 MODE2/2336\r\n" + one, raw(100),
       "CUEシート %S のイメージファイル %I (235200 バイト) は 2336 バイトのセクタの整数倍ではありません。"},
      {"raw sheet over 2,048-byte sectors", "  TRACK 01 MODE1/2352\r\n" + one, std::string(2048 * 100, 'u'),
       "CUEシート %S のイメージファイル %I (204800 バイト) は 2352 バイトのセクタの整数倍ではありません。"},
      {"smaller than a sector", "  TRACK 01 MODE1/2048\r\n" + one, std::string(100, 'u'),
       "CUEシート %S のイメージファイル %I (100 バイト) は 2048 バイトのセクタの整数倍ではありません。"},
      // 146 raw sectors are 147 of 2,336 bytes, 128 raw sectors 147 of 2,048 bytes.
      {"Mode 2 sheet over raw sectors of a size both fit", "  TRACK 01 MODE2/2336\r\n" + one, raw(146),
       "CUEシート %S のセクタは 2336 バイトですが、イメージファイル %I (343392 バイト) は 2352 バイトのセクタです。"},
      {"Mode 1 sheet over raw sectors of a size both fit", "  TRACK 01 MODE1/2048\r\n" + one, raw(128),
       "CUEシート %S のセクタは 2048 バイトですが、イメージファイル %I (301056 バイト) は 2352 バイトのセクタです。"},
      {"user data of a size both fit", "  TRACK 01 MODE1/2048\r\n" + one, std::string(2048 * 147, 'u'), ""},
      {"last index past the end", "  TRACK 01 AUDIO\r\n" + one + "    INDEX 02 00:20:00\r\n", raw(1000),
       "最終LBAが不正 - CUEシート %S のトラックには 3532704 バイト以上のイメージが必要ですが、イメージファイル %I は "
       "2352000 バイトです。"},
      {"last index on the last sector", "  TRACK 01 AUDIO\r\n" + one + "    INDEX 02 00:13:24\r\n", raw(1000),
       "最終LBAが不正 - CUEシート %S のトラックには 2354352 バイト以上のイメージが必要ですが、イメージファイル %I は "
       "2352000 バイトです。"},
      {"last index on the sector before", "  TRACK 01 AUDIO\r\n" + one + "    INDEX 02 00:13:23\r\n", raw(1000), ""},
      {"empty image", "  TRACK 01 AUDIO\r\n" + one, "", "イメージファイルが開けません - %I"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    WriteFileBytes(dir / "disc.cue", "FILE \"disc.img\" BINARY\r\n" + c.track);
    WriteFileBytes(dir / "disc.img", c.image);
    TOCInformation toc;
    const Loaded loaded = LoadSheet(toc, dir / "disc.cue");
    EXPECT_EQ(loaded.ok, *c.message == '\0');
    QStringList expected;
    if (*c.message != '\0') {
      expected << QStringLiteral("CUEFileError: ") + QString::fromUtf8(c.message)
                                                         .replace(QStringLiteral("%S"), Q(dir / "disc.cue"))
                                                         .replace(QStringLiteral("%I"), Q(dir / "disc.img"));
    }
    EXPECT_EQ(loaded.messages, expected);
    // A sheet that loads has one entry, or two when it carries an INDEX 02 line; a refused one has
    // none.
    EXPECT_EQ(toc.TOCCount(), loaded.ok ? 2 - (c.track.find("INDEX 02") == std::string::npos) : 0);
  }
}

// A raw image may run to 99:59:74 (LBA 449,849), the last address a CD has.
TEST(CueSheetReadTest, RawImageEndsWhereACdEnds) {
  ScratchDir dir;
  WriteFileBytes(dir / "disc.cue", "FILE \"disc.img\" BINARY\r\n  TRACK 01 AUDIO\r\n    INDEX 01 00:00:00\r\n");
  // 449850 sectors end at LBA 449849, the last a CD can address; one sector more moves the end out
  // of bounds and gives the short message with no sizes.
  for (const auto& [sectors, ok] : {std::pair<uintmax_t, bool>{449850, true}, {449851, false}}) {
    MakeSizedFile(dir / "disc.img", 2352 * sectors);
    TOCInformation toc;
    const Loaded loaded = LoadSheet(toc, dir / "disc.cue");
    EXPECT_EQ(loaded.ok, ok) << sectors;
    if (ok) {
      ASSERT_EQ(toc.TOCCount(), 1);
      EXPECT_EQ(toc.TOC(1)->EndLBA, 449849);
    } else {
      EXPECT_EQ(loaded.messages, QStringList{QStringLiteral("CUEFileError: 最終LBAが不正")});
    }
  }
}

TEST(CueSheetReadTest, ImageAndPackFileProblems) {
  ScratchDir dir;
  const std::string body = "FILE \"disc.img\" BINARY\r\n  TRACK 01 AUDIO\r\n    INDEX 01 00:00:00\r\n";
  WriteFileBytes(dir / "a.cue", body);
  TOCInformation toc;
  // No disc.img exists yet, which gives the same message as an empty image.
  Loaded loaded = LoadSheet(toc, dir / "a.cue");
  EXPECT_FALSE(loaded.ok);
  EXPECT_EQ(loaded.messages,
            QStringList{QStringLiteral("CUEFileError: イメージファイルが開けません - ") + Q(dir / "disc.img")});

  MakeSizedFile(dir / "disc.img", 2352 * 10);
  // The missing pack file fails the load with only its own message, although reading goes on; the
  // later image check is skipped once a failure is recorded, and the MCN read from CATALOG is
  // cleared again.
  WriteFileBytes(dir / "b.cue", "CDTEXTFILE \"none.cdt\"\r\nCATALOG 1234\r\n" + body);
  loaded = LoadSheet(toc, dir / "b.cue");
  EXPECT_FALSE(loaded.ok);
  EXPECT_EQ(loaded.messages,
            QStringList{QStringLiteral("CUEFileError: CDTextファイルが開けません - ") + Q(dir / "none.cdt")});
  EXPECT_EQ(toc.MCN(), QStringLiteral("0000000000000"));

  // A pack file far beyond eight blocks is refused instead of read whole.
  MakeSizedFile(dir / "huge.cdt", 64u << 20);
  WriteFileBytes(dir / "c.cue", "CDTEXTFILE \"huge.cdt\"\r\n" + body);
  EXPECT_FALSE(LoadSheet(toc, dir / "c.cue").ok);

  // An unreadable sheet returns false without a message.
  loaded = LoadSheet(toc, dir / "missing.cue");
  EXPECT_FALSE(loaded.ok);
  EXPECT_TRUE(loaded.messages.isEmpty());
}

// Names of a FIFO or a directory are refused without opening them: opening a
// FIFO for reading would wait for a writer forever.
TEST(CueSheetReadTest, SpecialFilesAreNeverOpened) {
  ScratchDir dir;
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
  std::filesystem::create_directories(dir / "folder.img");
  MakeSizedFile(dir / "disc.img", 2352 * 10);
  const std::string body = "  TRACK 01 AUDIO\r\n    INDEX 01 00:00:00\r\n";
  struct Case {
    std::string sheet;
    QString message;
  };
  const Case cases[] = {
      {"FILE \"fifo\" BINARY\r\n" + body,
       QStringLiteral("CUEFileError: イメージファイルが開けません - ") + Q(dir / "fifo")},
      {"FILE \"folder.img\" BINARY\r\n" + body,
       QStringLiteral("CUEFileError: イメージファイルが開けません - ") + Q(dir / "folder.img")},
      {"CDTEXTFILE \"fifo\"\r\nFILE \"disc.img\" BINARY\r\n" + body,
       QStringLiteral("CUEFileError: CDTextファイルが開けません - ") + Q(dir / "fifo")},
  };
  for (const Case& c : cases) {
    WriteFileBytes(dir / "disc.cue", c.sheet);
    TOCInformation toc;
    const Loaded loaded = LoadSheet(toc, dir / "disc.cue");
    EXPECT_FALSE(loaded.ok);
    EXPECT_EQ(loaded.messages, QStringList{c.message});
  }
  TOCInformation toc;
  QString image;
  int32_t size = 0;
  // The other loaders are also given the FIFO as their own file, and each must return instead of
  // waiting on it.
  EXPECT_FALSE(toc.LoadCUEFile(Q(dir / "fifo"), image, size));
  EXPECT_FALSE(toc.LoadCCDFile(Q(dir / "fifo")));
  EXPECT_FALSE(toc.LoadISOFile(Q(dir / "fifo"), size));
}

TEST(CueSheetReadTest, EmptySheetLoadsAsEmptyModel) {
  ScratchDir dir;
  WriteFileBytes(dir / "disc.cue", "");
  TOCInformation toc;
  // The entry added beforehand is removed by the Clear at the start of the load; with no lines
  // nothing fails, the image stays unnamed, and the sector size keeps its starting value of 2352.
  toc.TOCAdd(1, 1, 1, 0, 0, 0, 1);
  const Loaded loaded = LoadSheet(toc, dir / "disc.cue");
  EXPECT_TRUE(loaded.ok);
  EXPECT_TRUE(loaded.image.isEmpty());
  EXPECT_EQ(toc.TOCCount(), 0);
  EXPECT_EQ(loaded.sector_size, 2352);
}

TEST(CueSheetReadTest, NamesFromOtherSystemsAndLineEnds) {
  ScratchDir dir;
  std::filesystem::create_directories(dir / "sub");
  MakeSizedFile(dir / "sub" / "my disc.bin", 2352 * 10);
  struct Case {
    std::string sheet;
  };
  // Backslash separators, LF-only and CR-only line ends, a leading byte-order mark and an absolute
  // path all resolve to the same image under sub; the name with a blank needs its quotes.
  const Case cases[] = {
      {"FILE \"sub\\my disc.bin\" BINARY\r\n  TRACK 01 AUDIO\r\n    INDEX 01 00:00:00\r\n"},
      {"FILE \"sub/my disc.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n"},
      {"\xEF\xBB\xBF"
       "FILE \"sub/my disc.bin\" BINARY\r  TRACK 01 AUDIO\r    INDEX 01 00:00:00"},
      {"FILE \"" + (dir / "sub" / "my disc.bin").string() +
       "\" BINARY\r\n  TRACK 01 AUDIO\r\n    INDEX 01 00:00:00\r\n"},
  };
  for (const Case& c : cases) {
    WriteFileBytes(dir / "disc.cue", c.sheet);
    TOCInformation toc;
    const Loaded loaded = LoadSheet(toc, dir / "disc.cue");
    ASSERT_TRUE(loaded.ok) << c.sheet << loaded.messages.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(loaded.image, Q(dir / "sub" / "my disc.bin"));
    ASSERT_EQ(toc.TOCCount(), 1);
    EXPECT_EQ(toc.TOC(1)->EndLBA, 9);
  }
  // An unquoted name without blanks.
  MakeSizedFile(dir / "plain.img", 2352 * 10);
  // Unquoted, the name is the field after FILE and the rest, BINARY, is what follows it.
  WriteFileBytes(dir / "plain.cue", "FILE plain.img BINARY\r\n  TRACK 01 AUDIO\r\n    INDEX 01 00:00:00\r\n");
  TOCInformation toc;
  const Loaded loaded = LoadSheet(toc, dir / "plain.cue");
  ASSERT_TRUE(loaded.ok);
  EXPECT_EQ(loaded.image, Q(dir / "plain.img"));
}

// A sheet named without a folder resolves its image in the current folder.
TEST(CueSheetReadTest, SheetInTheCurrentFolder) {
  ScratchDir dir;
  MakeSizedFile(dir / "disc.img", 2352 * 10);
  WriteFileBytes(dir / "disc.cue", "FILE \"disc.img\" BINARY\r\n  TRACK 01 AUDIO\r\n    INDEX 01 00:00:00\r\n");
  const QString previous = QDir::currentPath();
  ASSERT_TRUE(QDir::setCurrent(Q(dir.path())));
  TOCInformation toc;
  // A sheet name with no folder resolves its image against the current folder; the folder is
  // restored before any ASSERT, which would return early and leave it changed for later tests.
  const Loaded loaded = LoadSheet(toc, "disc.cue");
  QDir::setCurrent(previous);
  ASSERT_TRUE(loaded.ok) << loaded.messages.join(QLatin1Char('\n')).toStdString();
  EXPECT_EQ(QFileInfo(loaded.image).absoluteFilePath(), Q(dir / "disc.img"));
  EXPECT_EQ(toc.TOC(1)->EndLBA, 9);
}

TEST(CueSheetRoundTripTest, NinetyNineTracksWithPacksSurvive) {
  ScratchDir dir;
  TOCInformation toc;
  int32_t lba = 0;
  // Every track after the first has a 150-sector index 0 before its 300-sector index 1, so lba
  // ends at 300 + 98 × 450 = 44400, and the image is sized to exactly that many sectors so the
  // last entry's end matches on load.
  for (int track = 1; track <= 99; ++track) {
    const int32_t flags = track % 4;  // every combination of PRE and DCP
    if (track > 1) {
      toc.TOCAdd(1, static_cast<uint8_t>(track), 0, flags, 0, lba, lba + 149);
      lba += 150;
    }
    toc.TOCAdd(1, static_cast<uint8_t>(track), 1, flags, 0, lba, lba + 299);
    lba += 300;
    toc.ISRCAdd(track % 3 == 0 ? QStringLiteral("JPXYZ99%1").arg(track, 5, 10, QLatin1Char('0')) : QString());
  }
  toc.MCN(QStringLiteral("4988001234567"));
  std::array<uint8_t, 12> data{};
  // 300 packs with varied types, track numbers and CRCs check that every byte of a pack survives
  // the .cdt file, not only the first few.
  for (int k = 0; k < 300; ++k) {
    data.fill(static_cast<uint8_t>(k));
    const std::array<uint8_t, 2> crc{static_cast<uint8_t>(k >> 8), static_cast<uint8_t>(k)};
    toc.CDTextAdd(0x80 + k % 16, static_cast<uint8_t>(k % 100), static_cast<uint8_t>(k), 0, data, crc);
  }
  MakeSizedFile(dir / "disc.img", static_cast<uintmax_t>(lba) * 2352);
  ASSERT_TRUE(toc.SaveCUEFile(Q(dir / "disc.cue"), Q(dir / "disc.img"), Q(dir / "disc.cdt")));

  TOCInformation back;
  const Loaded loaded = LoadSheet(back, dir / "disc.cue");
  ASSERT_TRUE(loaded.ok) << loaded.messages.join(QLatin1Char('\n')).toStdString();
  ASSERT_EQ(back.TOCCount(), toc.TOCCount());
  for (int i = 1; i <= toc.TOCCount(); ++i) {
    const model::TOCTrack* a = toc.TOC(i);
    const model::TOCTrack* b = back.TOC(i);
    EXPECT_EQ(b->SessionNo, a->SessionNo) << i;
    EXPECT_EQ(b->TrackNo, a->TrackNo) << i;
    EXPECT_EQ(b->IndexNo, a->IndexNo) << i;
    EXPECT_EQ(b->Flags, a->Flags) << i;
    EXPECT_EQ(b->SectorMode, a->SectorMode) << i;
    EXPECT_EQ(b->StartLBA, a->StartLBA) << i;
    EXPECT_EQ(b->EndLBA, a->EndLBA) << i;
  }
  EXPECT_EQ(back.MCN(), toc.MCN());
  ASSERT_EQ(back.ISRCCount(), 99);
  for (int track = 1; track <= 99; ++track) EXPECT_EQ(back.ISRC(track), toc.ISRC(track)) << track;
  ASSERT_EQ(back.CDTextCount(), 300);
  for (int k = 1; k <= 300; ++k) {
    EXPECT_EQ(back.CDText(k)->PackText(), toc.CDText(k)->PackText());
    EXPECT_EQ(back.CDText(k)->Crc, toc.CDText(k)->Crc);
  }
  // Saving the loaded model again gives the same sheet.
  const std::string first = ReadFileBytes(dir / "disc.cue");
  ASSERT_TRUE(back.SaveCUEFile(Q(dir / "disc.cue"), Q(dir / "disc.img"), Q(dir / "disc.cdt")));
  EXPECT_EQ(ReadFileBytes(dir / "disc.cue"), first);
}

TEST(CueSheetReadTest, HostileSheetsNeverCrash) {
  ScratchDir dir;
  MakeSizedFile(dir / "disc.img", 2352 * 100);
  const std::string pieces[] = {"FILE",       "\"",
                                "disc.img",   "BINARY",
                                "TRACK",      "99",
                                "AUDIO",      "INDEX",
                                "01",         "99999999:59:74",
                                "-1",         "ISRC",
                                "CATALOG",    "FLAGS",
                                "CDTEXTFILE", " ",
                                "  ",         "\r\n",
                                "\n",         "\r",
                                ":",          "MODE1/2048",
                                "\xFF\xFE",   std::string(1, '\0')};
  // A fixed seed with this linear congruential step gives the same 400 sheets on every run, of 1
  // to 40 pieces each, including blanks, line ends, stray quotes, huge times and a NUL byte.
  uint32_t seed = 12345;
  for (int round = 0; round < 400; ++round) {
    std::string sheet;
    const int count = 1 + round % 40;
    for (int i = 0; i < count; ++i) {
      seed = seed * 1103515245u + 12345u;
      sheet += pieces[(seed >> 16) % std::size(pieces)];
    }
    WriteFileBytes(dir / "h.cue", sheet);
    TOCInformation toc;
    QString image;
    int32_t size = 0;
    const bool ok = toc.LoadCUEFile(Q(dir / "h.cue"), image, size);
    // Only two things are required: the load returns without crashing, and a failed load leaves no
    // entries behind.
    if (!ok) {
      EXPECT_EQ(toc.TOCCount(), 0);
    }
  }
}

}  // namespace
}  // namespace sorvel
