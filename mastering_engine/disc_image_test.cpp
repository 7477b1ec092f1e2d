// The library as its callers see it: loaded with dlopen and driven through its
// exports only; the disc it streams is judged by independent CD and ISO tools.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <vector>

#include "mastering_engine/wave_test_files.h"
#include "platform/text_encoding.h"
#include "testing/test_paths.h"

namespace sorvel {
namespace {

using testing::Pcm;

// ExportsExactlyItsNames requires the library's defined dynamic symbols to be exactly this set,
// and Load requires every one of them to resolve, including the two that Tazol never binds.
const char* const kExportNames[] = {
    "GetEngineVersion", "Initialize",       "Terminate",          "GetTOCStructure",
    "InitISOFS",        "ClearISO",         "IsISOEmpty",         "AddISOFile",
    "AddISODummyFile",  "MakeISODirectory", "GetISONewFileDirectoryName",
    "ChangeISODirectory", "RemoveISOFile",  "RenameISOFile",      "ChangeISOProperties",
    "GetISOCurrentDirectory", "FindISOFirstFile", "FindISONextFile", "ClearTrack",
    "AddTrack",         "ResetTrack",       "RemoveTrack",        "GetTrackCount",
    "GetTrackInformation", "ReadStart",     "Read",               "ReadEnd",
    "EnabledTrackText", "SetTrackText",     "GetTrackText",
    // Beyond the thirty: what a source was when added, and which one a Read failed on.
    "FindISOFileIdentity", "GetReadError",
};

std::string LibraryPath() { return testing::BuiltLibraryPath("libtazol.so"); }

// The exports this test calls, bound by name like the program's binding does.
struct Tazol {
  // RTLD_NOW makes dlopen resolve all symbols at load time; the destructor closes the handle.
  void* lib = nullptr;
  int32_t (*GetEngineVersion)() = nullptr;
  intptr_t (*Initialize)() = nullptr;
  int32_t (*Terminate)(intptr_t) = nullptr;
  int32_t (*GetTOCStructure)(intptr_t, int32_t, void*, int32_t) = nullptr;
  int32_t (*InitISOFS)(intptr_t, int32_t) = nullptr;
  int32_t (*AddISOFile)(intptr_t, const char*, const char*) = nullptr;
  int32_t (*MakeISODirectory)(intptr_t, const char*, int32_t, int32_t) = nullptr;
  int32_t (*ChangeISODirectory)(intptr_t, const char*) = nullptr;
  int32_t (*AddTrack)(intptr_t, const char*, int32_t, int32_t, int32_t) = nullptr;
  int32_t (*GetTrackCount)(intptr_t) = nullptr;
  int32_t (*GetTrackInformation)(intptr_t, int32_t, void*) = nullptr;
  int32_t (*RemoveTrack)(intptr_t, int32_t) = nullptr;
  int32_t (*ReadStart)(intptr_t, const char*) = nullptr;
  int32_t (*Read)(intptr_t, uint8_t*, int32_t) = nullptr;
  int32_t (*ReadEnd)(intptr_t) = nullptr;
  int32_t (*EnabledTrackText)(intptr_t, int32_t) = nullptr;
  int32_t (*SetTrackText)(intptr_t, int32_t, int32_t, int32_t, const char*) = nullptr;
  int32_t (*GetTrackText)(intptr_t, int32_t, int32_t, int32_t, char*, int32_t) = nullptr;

  template <typename F>
  void Bind(F*& f, const char* name) {
    // ASSERT_NE only leaves Bind itself, so callers of Load check HasFatalFailure before using the
    // pointers.
    f = reinterpret_cast<F*>(dlsym(lib, name));
    ASSERT_NE(f, nullptr) << name;
  }
  void Load() {
    lib = dlopen(LibraryPath().c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    for (const char* name : kExportNames) ASSERT_NE(dlsym(lib, name), nullptr) << name;
    Bind(GetEngineVersion, "GetEngineVersion");
    Bind(Initialize, "Initialize");
    Bind(Terminate, "Terminate");
    Bind(GetTOCStructure, "GetTOCStructure");
    Bind(InitISOFS, "InitISOFS");
    Bind(AddISOFile, "AddISOFile");
    Bind(MakeISODirectory, "MakeISODirectory");
    Bind(ChangeISODirectory, "ChangeISODirectory");
    Bind(AddTrack, "AddTrack");
    Bind(GetTrackCount, "GetTrackCount");
    Bind(GetTrackInformation, "GetTrackInformation");
    Bind(RemoveTrack, "RemoveTrack");
    Bind(ReadStart, "ReadStart");
    Bind(Read, "Read");
    Bind(ReadEnd, "ReadEnd");
    Bind(EnabledTrackText, "EnabledTrackText");
    Bind(SetTrackText, "SetTrackText");
    Bind(GetTrackText, "GetTrackText");
  }
  ~Tazol() {
    if (lib) dlclose(lib);
  }
};

// Little-endian read; p[3] is widened to unsigned before the shift by 24 so the top bit never
// lands in a signed int.
int32_t Le32(const uint8_t* p) { return static_cast<int32_t>(p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24); }

// One 13-byte TOC record as GetTOCStructure part 0 lays it out.
struct Entry {
  int track, index, flags, mode;
  int32_t start, end;
};

std::vector<Entry> TocEntries(Tazol& t, intptr_t h) {
  // 3330 bytes hold the 2-byte count plus 256 records of 13 bytes.
  std::vector<uint8_t> part(3330);
  int32_t n = t.GetTOCStructure(h, 0, part.data(), static_cast<int32_t>(part.size()));
  std::vector<Entry> out;
  // Fewer than 2 bytes back means not even the count was written, so there are no entries.
  if (n < 2) return out;
  int count = part[0] | part[1] << 8;
  for (int i = 0; i < count; ++i) {
    // Each record is a 1 byte, then track, index, flags and mode, then start and end sectors as
    // little-endian 32-bit values.
    const uint8_t* e = part.data() + 2 + 13 * i;
    EXPECT_EQ(e[0], 1);
    out.push_back({e[1], e[2], e[3], e[4], Le32(e + 5), Le32(e + 9)});
  }
  return out;
}

// ---- independent checks of a CD-ROM Mode 1 sector (ECMA-130) ----

uint32_t Edc(const uint8_t* p, size_t n) {
  // Bit-serial, least significant bit first; ValidMode1 runs it over bytes 0 to 2063 and compares
  // the result with the little-endian word at 2064.
  uint32_t edc = 0;
  for (size_t i = 0; i < n; ++i) {
    edc ^= p[i];
    for (int b = 0; b < 8; ++b) edc = (edc >> 1) ^ ((edc & 1) ? 0xD8018001u : 0);
  }
  return edc;
}

// Log and exp tables of GF(2^8) with generator 2 and reduction polynomial 0x11D; log[0] is never
// used because MulAlphaPow returns 0 for a zero byte.
struct Gf256 {
  std::array<uint8_t, 512> exp{};
  std::array<int, 256> log{};
  Gf256() {
    int x = 1;
    for (int i = 0; i < 255; ++i) {
      exp[static_cast<size_t>(i)] = exp[static_cast<size_t>(i) + 255] = static_cast<uint8_t>(x);
      log[static_cast<size_t>(x)] = i;
      x <<= 1;
      if (x & 0x100) x ^= 0x11D;
    }
  }
  uint8_t MulAlphaPow(uint8_t v, int power) const {
    return v == 0 ? 0 : exp[static_cast<size_t>((log[v] + power) % 255)];
  }
  // True when c(x) = sum v_k x^(n-1-k) has the roots 1 and alpha.
  bool Codeword(const std::vector<uint8_t>& v) const {
    // s0 is c(1) and s1 is c(alpha), where byte k is weighted by alpha^(n-1-k); both must be zero
    // for the vector to be a codeword.
    uint8_t s0 = 0, s1 = 0;
    int n = static_cast<int>(v.size());
    for (int k = 0; k < n; ++k) {
      s0 ^= v[static_cast<size_t>(k)];
      s1 ^= MulAlphaPow(v[static_cast<size_t>(k)], n - 1 - k);
    }
    return s0 == 0 && s1 == 0;
  }
};

// Packs a two-digit value as BCD; for example, 42 becomes 0x42.
uint8_t Bcd(int v) { return static_cast<uint8_t>((v / 10) << 4 | v % 10); }

// Sync, header, EDC, zero bytes and every P and Q codeword of a Mode 1 sector.
::testing::AssertionResult ValidMode1(const uint8_t* s, int32_t lba) {
  static const Gf256 gf;
  static const uint8_t sync[12] = {0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0};
  if (std::memcmp(s, sync, 12) != 0) return ::testing::AssertionFailure() << "sync at " << lba;
  // The header address is the LBA plus 150 sectors, split into minutes (4500 sectors each),
  // seconds (75 sectors each) and frames. LBA 0 gives 00 02 00 and mode byte 1.
  int x = lba + 150;
  if (s[12] != Bcd(x / 4500) || s[13] != Bcd(x / 75 % 60) || s[14] != Bcd(x % 75) || s[15] != 1)
    return ::testing::AssertionFailure() << "header at " << lba;
  uint32_t edc = Edc(s, 2064);
  if (static_cast<uint32_t>(Le32(s + 2064)) != edc) return ::testing::AssertionFailure() << "EDC at " << lba;
  // A Mode 1 sector keeps bytes 2068 to 2075 zero between the EDC and the parity.
  for (int i = 2068; i < 2076; ++i)
    if (s[i] != 0) return ::testing::AssertionFailure() << "zero area at " << lba;
  // 86 P columns of 26 bytes each, taken with a stride of 86 from byte 12; the last two rows are P
  // parity, which ends at byte 2247.
  for (int c = 0; c < 86; ++c) {
    std::vector<uint8_t> v;
    for (int k = 0; k < 26; ++k) v.push_back(s[12 + c + 86 * k]);
    if (!gf.Codeword(v)) return ::testing::AssertionFailure() << "P column " << c << " at " << lba;
  }
  // 52 Q diagonals over the 2236 bytes from offset 12, P parity included. Each diagonal takes 43
  // bytes at steps of 88, wrapping modulo 2236, plus its two Q parity bytes at 2248 + d and 2300 +
  // d.
  for (int d = 0; d < 52; ++d) {
    std::vector<uint8_t> v;
    for (int k = 0; k < 43; ++k) v.push_back(s[12 + ((d >> 1) * 86 + (d & 1) + 88 * k) % 2236]);
    v.push_back(s[2248 + d]);
    v.push_back(s[2248 + 52 + d]);
    if (!gf.Codeword(v)) return ::testing::AssertionFailure() << "Q diagonal " << d << " at " << lba;
  }
  return ::testing::AssertionSuccess();
}

std::string Msf(int32_t lba) {
  char text[16];
  // No 150-sector offset is added here, so the result is a time from the start of the image, as
  // the CUE sheet needs; callers add 150 where a tool prints absolute times.
  std::snprintf(text, sizeof text, "%02d:%02d:%02d", lba / 4500, lba / 75 % 60, lba % 75);
  return text;
}

std::string RunTool(const std::string& command) {
  std::string out;
  // stderr is folded into the output, and a non-zero exit fails the test but still returns
  // whatever was printed.
  int status = testing::RunCommand(command + " 2>&1", &out);
  EXPECT_EQ(status, 0) << command << "\n" << out;
  return out;
}

TEST(TazolLibrary, ExportsExactlyItsNames) {
  if (!testing::RequireTool("nm")) return;
  std::string out = RunTool("nm -D --defined-only " + LibraryPath());
  std::set<std::string> names;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string address, type, name;
    // Only lines with address, type and name count as defined symbols.
    if (fields >> address >> type >> name) names.insert(name);
  }
  EXPECT_EQ(names, std::set<std::string>(std::begin(kExportNames), std::end(kExportNames)));
}

TEST(TazolLibrary, TocPartsTrackRecordsAndTextsThroughTheExports) {
  Tazol t;
  t.Load();
  if (::testing::Test::HasFatalFailure()) return;
  EXPECT_EQ(t.GetEngineVersion(), 10404);
  intptr_t h = t.Initialize();
  ASSERT_NE(h, 0);
  testing::ScratchDir dir;
  uint8_t buffer[64];
  // Before ReadStart there is no layout, so part 0 returns nothing even into a 3-byte buffer.
  EXPECT_EQ(t.GetTOCStructure(h, 0, buffer, 3), 0);  // no entries yet
  std::memset(buffer, 0x77, sizeof buffer);
  // Part 2 overwrites the 0x77 fill with 13 zero bytes; part 5 returns nothing.
  EXPECT_EQ(t.GetTOCStructure(h, 2, buffer, 20), 13);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 13), std::string(13, '\0'));
  EXPECT_EQ(t.GetTOCStructure(h, 5, buffer, 20), 0);
  EXPECT_EQ(t.GetTrackCount(h), 0);

  testing::WriteFile(dir / "a.txt", "hello");
  // The data area counts as a track as soon as it holds a file.
  ASSERT_EQ(t.AddISOFile(h, "a.txt", (dir / "a.txt").c_str()), 1);
  EXPECT_EQ(t.GetTrackCount(h), 1);
  std::string wav = (dir / "a.wav").string();
  testing::WriteFile(wav, testing::CdWave(Pcm(2352 * 10)));
  ASSERT_EQ(t.AddTrack(h, wav.c_str(), 0, 3, 2), 1);
  EXPECT_EQ(t.GetTrackCount(h), 2);

  uint8_t record[1040];
  std::memset(record, 0x5A, sizeof record);
  // Index 1 is the audio track, because the data track takes index 0; the path is zero-terminated,
  // followed by four little-endian values at offsets 1024 to 1036.
  t.GetTrackInformation(h, 1, record);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(record)), wav);
  EXPECT_EQ(record[wav.size() + 1], 0);
  EXPECT_EQ(Le32(record + 1024), 0);
  EXPECT_EQ(Le32(record + 1028), 3);
  EXPECT_EQ(Le32(record + 1032), 2);
  EXPECT_EQ(Le32(record + 1036), 300);
  std::memset(record, 0x5A, sizeof record);
  t.GetTrackInformation(h, 2, record);  // outside the layout: untouched
  EXPECT_EQ(record[0], 0x5A);
  EXPECT_EQ(record[1039], 0x5A);

  t.SetTrackText(h, 0, 0, 0, "Title");
  char text[8];
  std::memset(text, 0x5A, sizeof text);
  // A buffer exactly the text's length gets no terminator, while a larger one is zero-filled after
  // the text.
  t.GetTrackText(h, 0, 0, 0, text, 5);  // fills the buffer: not terminated
  EXPECT_EQ(std::string(text, 6), "Title\x5A");
  t.GetTrackText(h, 0, 0, 0, text, 8);
  EXPECT_EQ(std::string(text, 8), std::string("Title\0\0\0", 8));
  EXPECT_EQ(t.EnabledTrackText(h, 7), 1);

  ::testing::internal::CaptureStdout();
  // ReadStart lays the disc out and prints the TOC, which is captured here. The total of 603
  // matches the printed sectors: 0 to 299 for data and 300 to 602 for audio.
  int32_t total = t.ReadStart(h, "T");
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(total, 300 + 303);
  EXPECT_NE(out.find("==== TOC Information ====\n01 01 01 04 01      0    299\n01 02 01 02 00    300    602\n"),
            std::string::npos)
      << out;
  std::memset(buffer, 0, sizeof buffer);
  // Part 0 is copied partially: the 2-byte count and the first byte of the first record.
  EXPECT_EQ(t.GetTOCStructure(h, 0, buffer, 3), 3);  // the count and the first byte of entry 1
  EXPECT_EQ(buffer[0], 2);
  EXPECT_EQ(buffer[2], 1);
  // Part 4 yields nothing into 3 bytes but fills all 4 bytes of a 4-byte buffer.
  EXPECT_EQ(t.GetTOCStructure(h, 4, buffer, 3), 0);
  EXPECT_EQ(t.GetTOCStructure(h, 4, buffer, 4), 4);
  t.ReadEnd(h);
  t.Terminate(h);
  // Terminate is also called with a null handle, which has to return without harm.
  t.Terminate(0);
}

// The data track counts among the 99 tracks of a disc, whichever is added last.
TEST(TazolLibrary, DataAreaAndAudioTracksShareNinetyNineTracks) {
  Tazol t;
  t.Load();
  if (::testing::Test::HasFatalFailure()) return;
  testing::ScratchDir dir;
  std::string wav = (dir / "a.wav").string();
  testing::WriteFile(wav, testing::CdWave(Pcm(64)));
  testing::WriteFile(dir / "f.txt", "x");
  intptr_t h = t.Initialize();
  ASSERT_NE(h, 0);
  // 99 audio tracks fill the disc, so the data area is refused until one is removed; after that,
  // the total is back at 99 and no further audio track fits.
  for (int i = 0; i < 99; ++i) ASSERT_EQ(t.AddTrack(h, wav.c_str(), 0, 0, 0), 1) << i;
  EXPECT_EQ(t.AddISOFile(h, "f.txt", (dir / "f.txt").c_str()), 0);
  ASSERT_EQ(t.RemoveTrack(h, 98), 1);
  ASSERT_EQ(t.AddISOFile(h, "f.txt", (dir / "f.txt").c_str()), 1);
  EXPECT_EQ(t.GetTrackCount(h), 99);
  EXPECT_EQ(t.AddTrack(h, wav.c_str(), 0, 0, 0), 0);
  t.Terminate(h);
}

// A mixed disc: a data area (with a subdirectory) and two WAV tracks with pregaps
// and CD-Text, streamed raw into an image with a CUE sheet.
TEST(DiscImage, MixedDiscIsReadByIndependentTools) {
  for (const char* tool : {"cdrdao", "cd-info", "bchunk", "isoinfo", "cdrskin"}) {
    if (!testing::RequireTool(tool)) return;
  }
  Tazol t;
  t.Load();
  if (::testing::Test::HasFatalFailure()) return;
  testing::ScratchDir dir;
  // readme spans two 2048-byte sectors, and big.bin is 70001 bytes, which is not a whole number of
  // sectors.
  std::string readme(3000, '\0'), big = Pcm(70001, 7);
  for (size_t i = 0; i < readme.size(); ++i) readme[i] = static_cast<char>('a' + i % 26);
  testing::WriteFile(dir / "readme.txt", readme);
  testing::WriteFile(dir / "big.bin", big);
  // pcm1 is 310 sectors plus 1000 bytes, so its track takes 311 sectors with a zero-padded tail.
  // one.wav adds an 18-byte fmt chunk and a LIST chunk before data, so the reader must skip chunks
  // it does not use.
  std::string pcm1 = Pcm(2352 * 310 + 1000, 1), pcm2 = Pcm(2352 * 305, 2);
  testing::WriteFile(dir / "one.wav", testing::Riff(testing::FmtChunk(18) + testing::Chunk("LIST", "INFOx") +
                                                   testing::Chunk("data", pcm1)));
  testing::WriteFile(dir / "two.wav", testing::CdWave(pcm2));

  intptr_t h = t.Initialize();
  ASSERT_NE(h, 0);
  ASSERT_EQ(t.InitISOFS(h, 16), 1);
  ASSERT_EQ(t.AddISOFile(h, "readme.txt", (dir / "readme.txt").c_str()), 1);
  ASSERT_EQ(t.MakeISODirectory(h, "sub", 0, 1700000000), 1);
  ASSERT_EQ(t.ChangeISODirectory(h, "sub"), 1);
  ASSERT_EQ(t.AddISOFile(h, "big.bin", (dir / "big.bin").c_str()), 1);
  // A lone backslash returns to the root directory.
  ASSERT_EQ(t.ChangeISODirectory(h, "\\"), 1);
  // The TOC checks below show the second argument acting as the pregap in sectors (150 and 75) and
  // the third adding sectors after the audio (10); track 3's 2 shows up as its flags.
  ASSERT_EQ(t.AddTrack(h, (dir / "one.wav").c_str(), 150, 0, 0), 1);
  ASSERT_EQ(t.AddTrack(h, (dir / "two.wav").c_str(), 75, 10, 2), 1);
  ASSERT_EQ(t.GetTrackCount(h), 3);
  t.EnabledTrackText(h, 1);
  t.SetTrackText(h, 0, 0, 0, "Mixed Album");
  t.SetTrackText(h, 0, 0, 1, "The Band");
  t.SetTrackText(h, 1, 0, 0, "Data Files");
  t.SetTrackText(h, 2, 0, 0, "First Song");
  t.SetTrackText(h, 3, 0, 0, "Second Song");
  // Text for block 1, which cdrskin is expected to report in CP932 with the MS-JIS text code.
  t.SetTrackText(h, 0, 1, 0, "混合盤");

  // The disc streamed raw, and its data track streamed again, not raw: the ISO
  // image. Each layout stamps the time it was made into the descriptors, so the
  // two are made again (a few times at most) when a second ticked between them.
  int32_t total = 0;
  std::vector<Entry> toc;
  std::vector<uint8_t> image;
  std::string iso;
  for (int attempt = 0; attempt < 3; ++attempt) {
    ::testing::internal::CaptureStdout();
    total = t.ReadStart(h, "MIXED");
    toc = TocEntries(t, h);
    ASSERT_FALSE(toc.empty());
    iso.clear();
    std::vector<uint8_t> sector(2352);
    // The data track read with mode 0 gives 2048 bytes of user data per sector and leaves the rest
    // of the 2352-byte buffer zero.
    for (int32_t i = 0; i <= toc[0].end; ++i) {
      ASSERT_EQ(t.Read(h, sector.data(), 0), 1);
      EXPECT_TRUE(std::all_of(sector.begin() + 2048, sector.end(), [](uint8_t b) { return b == 0; }));
      iso.append(reinterpret_cast<char*>(sector.data()), 2048);
    }
    t.ReadEnd(h);
    ASSERT_EQ(t.ReadStart(h, "MIXED"), total);
    image.assign(static_cast<size_t>(total) * 2352, 0);
    int failures = 0;
    for (int32_t i = 0; i < total; ++i) failures += t.Read(h, image.data() + static_cast<size_t>(i) * 2352, 1) ? 0 : 1;
    uint8_t extra[2352];
    // One more raw Read after the last sector must return 0.
    int32_t past_end = t.Read(h, extra, 1);
    t.ReadEnd(h);
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(past_end, 0);
    bool same = true;
    for (size_t i = 0; same && i * 2048 < iso.size(); ++i) {
      // Each raw data sector's user data starts after its 16-byte sync and header.
      same = std::memcmp(iso.data() + i * 2048, image.data() + i * 2352 + 16, 2048) == 0;
    }
    if (same) break;
  }

  // The layout we intend: data track 1, then each audio track after its own pregap.
  ASSERT_EQ(toc.size(), 5u);
  const int32_t data_length = toc[0].end + 1;
  EXPECT_GE(data_length, 300);
  EXPECT_EQ(toc[0].track, 1);
  EXPECT_EQ(toc[0].flags, 4);
  EXPECT_EQ(toc[0].mode, 1);
  EXPECT_EQ(toc[0].start, 0);
  // For example, a 300-sector data track gives t2 = 450 after the 150-sector pregap, t3 = 450 +
  // 311 + 75 = 836, and a total of 836 + 305 + 10 = 1151.
  const int32_t t2 = data_length + 150, t3 = t2 + 311 + 75;
  EXPECT_EQ(toc[1].start, data_length);
  EXPECT_EQ(toc[1].index, 0);
  EXPECT_EQ(toc[2].start, t2);
  EXPECT_EQ(toc[2].end, t2 + 310);
  EXPECT_EQ(toc[3].start, t2 + 311);
  EXPECT_EQ(toc[4].start, t3);
  EXPECT_EQ(toc[4].flags, 2);
  EXPECT_EQ(toc[4].end, t3 + 305 + 10 - 1);
  EXPECT_EQ(total, t3 + 315);

  // Every data sector is a valid Mode 1 sector; audio sectors carry PCM untouched.
  for (int32_t lba = 0; lba < data_length; ++lba) {
    ::testing::AssertionResult valid = ValidMode1(image.data() + static_cast<size_t>(lba) * 2352, lba);
    if (!valid) {
      ADD_FAILURE() << valid.message();
      break;
    }
  }

  // CD-Text part: every pack's CRC, and cdrskin reads back the texts.
  std::vector<uint8_t> part4(9218);
  int32_t part4_size = t.GetTOCStructure(h, 4, part4.data(), static_cast<int32_t>(part4.size()));
  ASSERT_GT(part4_size, 2);
  int packs = part4[0] | part4[1] << 8;
  ASSERT_EQ(part4_size, 2 + packs * 18);
  for (int i = 0; i < packs; ++i) {
    const uint8_t* p = part4.data() + 2 + 18 * i;
    // CRC-CCITT with polynomial 0x1021, taken most significant bit first from an initial 0 and
    // inverted at the end, computed here without the library's CRC code.
    uint32_t crc = 0;
    for (int k = 0; k < 16; ++k)
      for (int bit = 7; bit >= 0; --bit) {
        uint32_t top = ((crc >> 15) ^ (p[k] >> bit)) & 1;
        crc = ((crc << 1) & 0xFFFF) ^ (top ? 0x1021 : 0);
      }
    crc ^= 0xFFFF;
    EXPECT_EQ(p[16] << 8 | p[17], static_cast<int>(crc)) << "pack " << i;
  }
  std::string cdt;
  // The CD-Text file starts with a big-endian length equal to the pack bytes plus 2, then two zero
  // bytes, then the packs.
  cdt.push_back(static_cast<char>((part4_size) >> 8));
  cdt.push_back(static_cast<char>(part4_size));
  cdt.append(2, '\0');
  cdt.append(reinterpret_cast<char*>(part4.data()) + 2, static_cast<size_t>(part4_size - 2));
  testing::WriteFile(dir / "disc.cdt", cdt);
  std::string sheet = RunTool("cdrskin textfile_to_v07t=" + (dir / "disc.cdt").string());
  // Entry 0 shows up as album fields, entries 1 to 3 as track titles, and block 1 as a second
  // album title in CP932.
  for (const std::string& line : std::vector<std::string>{std::string("Album Title         = Mixed Album"), std::string("Artist Name         = The Band"),
        std::string("Track 01 Title      = Data Files"), std::string("Track 02 Title      = First Song"),
        std::string("Track 03 Title      = Second Song"), std::string("Last Track Number   = 3"),
        std::string("Album Title         = ") + platform::Utf8ToCp932("混合盤"),
        std::string("Text Code           = MS-JIS")}) {
    EXPECT_NE(sheet.find(line), std::string::npos) << line << "\n" << sheet;
  }

  // The image and a CUE sheet for it.
  testing::WriteFile(dir / "disc.bin", std::string(image.begin(), image.end()));
  std::ostringstream cue;
  cue << "FILE \"disc.bin\" BINARY\r\n";
  // Only index 0 and 1 entries become INDEX lines; a TRACK line, and FLAGS DCP when flags bit 1 is
  // set, is written at each track's first entry.
  for (const Entry& e : toc) {
    if (e.index == 1 || e.index == 0) {
      // (&e)[-1] is the previous record, which is valid because e refers into toc and is not the
      // first element.
      bool first_entry_of_track = &e == &toc.front() || (&e)[-1].track != e.track;
      if (first_entry_of_track) {
        char line[64];
        std::snprintf(line, sizeof line, "  TRACK %02d %s\r\n", e.track, e.mode == 1 ? "MODE1/2352" : "AUDIO");
        cue << line;
        if (e.flags & 2) cue << "    FLAGS DCP\r\n";
      }
      cue << "    INDEX 0" << e.index << " " << Msf(e.start) << "\r\n";
    }
  }
  testing::WriteFile(dir / "disc.cue", cue.str());

  std::string toc_text = RunTool("cd " + dir.path().string() + " && cdrdao show-toc disc.cue");
  // cdrdao prints the sector count right-aligned in six columns, so the END line is padded to
  // match.
  for (const std::string& expected : std::vector<std::string>{std::string("TRACK  1  Mode MODE1_RAW:"), "START  00:00:00(     0)",
        "END    " + Msf(data_length) + "(" + std::string(6 - std::to_string(data_length).size(), ' ') +
            std::to_string(data_length) + ")",
        std::string("TRACK  2  Mode AUDIO:"), std::string("PREGAP 00:02:00(   150)"),
        std::string("TRACK  3  Mode AUDIO:"), std::string("PREGAP 00:01:00(    75)"),
        std::string("COPY PERMITTED")}) {
    EXPECT_NE(toc_text.find(expected), std::string::npos) << expected << "\n" << toc_text;
  }
  // read-test decodes every sector, and RunTool requires it to exit 0.
  RunTool("cd " + dir.path().string() + " && cdrdao read-test disc.cue");

  std::string info = RunTool("cd " + dir.path().string() + " && cd-info --no-device-info --cue-file disc.cue");
  auto lsn = [](int32_t v) {
    char text[16];
    std::snprintf(text, sizeof text, "%06d", static_cast<int>(v));
    return std::string(text);
  };
  // cd-info prints times with the 150-sector offset added and LSNs without it; the lead-out, 170,
  // lies at total.
  for (const std::string& expected : std::vector<std::string>{"  1: 00:02:00  000000 data", "  2: " + Msf(t2 + 150) + "  " + lsn(t2) + " audio",
        "  3: " + Msf(t3 + 150) + "  " + lsn(t3) + " audio", "170: " + Msf(total + 150) + "  " + lsn(total) + " leadout",
        std::string("ISO 9660"), std::string("MIXED")}) {
    EXPECT_NE(info.find(expected), std::string::npos) << expected << "\n" << info;
  }

  // bchunk splits the image: the ISO equals the non-raw stream, the WAV files
  // hold the sources' PCM followed by zeros up to the track's end.
  RunTool("cd " + dir.path().string() + " && bchunk -w disc.bin disc.cue out");
  std::string out_iso = testing::ReadFile(dir / "out01.iso");
  EXPECT_TRUE(out_iso == iso) << out_iso.size() << " bytes from bchunk, " << iso.size() << " streamed";
  std::string wav1 = testing::ReadFile(dir / "out02.wav"), wav2 = testing::ReadFile(dir / "out03.wav");
  ASSERT_GT(wav1.size(), 44u);
  ASSERT_GT(wav2.size(), 44u);
  // Track 2 runs from its index 1 to track 3's index 0, which is 311 sectors including the zero
  // tail; track 3 ends with its 10 added sectors of silence.
  EXPECT_TRUE(wav1.substr(44) == pcm1 + std::string(2352 * 311 - pcm1.size(), '\0')) << wav1.size();
  EXPECT_TRUE(wav2.substr(44) == pcm2 + std::string(2352 * 10, '\0')) << wav2.size();

  // The extracted ISO is a file system isoinfo reads, with our files in it.
  std::string pvd = RunTool("isoinfo -d -i " + (dir / "out01.iso").string());
  EXPECT_NE(pvd.find("Volume id: MIXED"), std::string::npos) << pvd;
  // The volume size in the primary descriptor has to equal the data track length.
  EXPECT_NE(pvd.find("Volume size is: " + std::to_string(data_length)), std::string::npos) << pvd;
  std::string got;
  // RunCommand does not check the exit status, so the extracted bytes alone decide; the ;1 suffix
  // is the ISO 9660 file version.
  testing::RunCommand("isoinfo -J -i " + (dir / "out01.iso").string() + " -x '/sub/big.bin;1'", &got);
  EXPECT_TRUE(got == big) << got.size() << "\n" << RunTool("isoinfo -J -l -i " + (dir / "out01.iso").string());
  got.clear();
  testing::RunCommand("isoinfo -J -i " + (dir / "out01.iso").string() + " -x '/readme.txt;1'", &got);
  EXPECT_TRUE(got == readme) << got.size();
  t.Terminate(h);
}

}  // namespace
}  // namespace sorvel
