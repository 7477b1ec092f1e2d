/*
 * Tests WaveReader against WAV files built in memory and written to a scratch directory. A table
 * of cases covers valid files with unusual chunk layouts, sizes and formats, and broken files that
 * Open must refuse as changed. Separate tests cover missing paths and directories, reading that
 * stops at the data chunk's end, reopening and closing, and a file rewritten in place while it is
 * read.
 */
#include "mastering_engine/wave_reader.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "mastering_engine/wave_test_files.h"
#include "testing/test_paths.h"

namespace sorvel {
namespace {

using testing::Chunk;
using testing::FmtChunk;
using testing::Pcm;
using testing::Riff;

struct WaveCase {
  const char* name;
  std::string bytes;
  bool valid;
  bool cd_audio;
  // What DataBytes must report: the bytes of samples the file actually holds, even where the
  // header claims more.
  uint64_t data_bytes;
  std::string expected_pcm;  // the bytes Read hands out
};

std::vector<WaveCase> Cases() {
  const std::string pcm = Pcm(1000);
  // The data chunk's size field claims far more than the 1000 bytes that follow, yet the case
  // expects DataBytes of 1000, so the reader is held to what the file holds.
  std::string oversized = Riff(FmtChunk() + "data");
  testing::PutLe32(oversized, 0x7FFFFFF0u);
  oversized += pcm;
  // Cut at 30 bytes, inside the header chunks, so Open must fail.
  std::string truncated_header = Riff(FmtChunk()).substr(0, 30);
  std::string no_data = Riff(FmtChunk() + Chunk("LIST", "abc"));
  // Cut inside the fmt chunk, so that chunk's declared size runs past the file's end.
  std::string truncated_fmt = Riff(FmtChunk()).substr(0, 12 + 8 + 10);
  std::string cut_chunk = Riff(FmtChunk() + "LIST");  // a chunk header cut short
  // The LIST header declares 100 bytes but only two follow, so the walk over chunks runs past the
  // end.
  testing::PutLe32(cut_chunk, 100);
  cut_chunk += "xy";
  // Invalid cases expect zero data and empty samples only as filler: the test returns before
  // checking those fields.
  return {
      {"plain", testing::CdWave(pcm), true, true, 1000, pcm},
      {"fmt18", Riff(FmtChunk(18) + Chunk("data", pcm)), true, true, 1000, pcm},
      {"fmt40", Riff(FmtChunk(40) + Chunk("data", pcm)), true, true, 1000, pcm},
      {"fmt_odd_size", Riff(FmtChunk(17) + Chunk("data", pcm)), true, true, 1000, pcm},
      {"odd_list_before_data", Riff(FmtChunk() + Chunk("LIST", "INFOabcde") + Chunk("data", pcm)), true, true,
       1000, pcm},
      {"junk_before_fmt", Riff(Chunk("JUNK", std::string(27, 'j')) + FmtChunk() + Chunk("data", pcm)), true, true,
       1000, pcm},
      {"odd_data_then_chunk", Riff(FmtChunk() + Chunk("data", pcm.substr(0, 999)) + Chunk("LIST", "zz")), true,
       true, 999, pcm.substr(0, 999)},
      {"oversized_data", oversized, true, true, 1000, pcm},
      {"truncated_data", testing::CdWave(pcm).substr(0, 44 + 500), true, true, 500, pcm.substr(0, 500)},
      {"empty_data", testing::CdWave(""), true, true, 0, ""},
      {"mono", Riff(FmtChunk(16, 1, 1) + Chunk("data", pcm)), true, false, 1000, pcm},
      {"rate48000", Riff(FmtChunk(16, 1, 2, 48000) + Chunk("data", pcm)), true, false, 1000, pcm},
      {"bits8", Riff(FmtChunk(16, 1, 2, 44100, 8) + Chunk("data", pcm)), true, false, 1000, pcm},
      {"float", Riff(FmtChunk(16, 3) + Chunk("data", pcm)), true, false, 1000, pcm},
      {"fmt_too_small", Riff(Chunk("fmt ", std::string(14, '\0')) + Chunk("data", pcm)), false, false, 0, ""},
      {"data_before_fmt", Riff(Chunk("data", pcm) + FmtChunk()), false, false, 0, ""},
      {"no_data_chunk", no_data, false, false, 0, ""},
      {"no_fmt_chunk", Riff(Chunk("data", pcm)), false, false, 0, ""},
      {"truncated_header", truncated_header, false, false, 0, ""},
      {"truncated_fmt", truncated_fmt, false, false, 0, ""},
      {"chunk_past_end", cut_chunk, false, false, 0, ""},
      {"not_riff", "RIFX" + testing::CdWave(pcm).substr(4), false, false, 0, ""},
      {"not_wave", testing::CdWave(pcm).substr(0, 8) + "AVI " + testing::CdWave(pcm).substr(12), false, false, 0,
       ""},
      {"text_file", "This is not a WAV file at all, just text.\n", false, false, 0, ""},
      {"empty_file", "", false, false, 0, ""},
  };
}

// Lets gtest print a case by its name in failure messages instead of dumping its bytes.
void PrintTo(const WaveCase& c, std::ostream* os) { *os << c.name; }

class WaveReaderCases : public ::testing::TestWithParam<WaveCase> {};

TEST_P(WaveReaderCases, ParsesAsExpected) {
  const WaveCase& c = GetParam();
  testing::ScratchDir dir;
  auto path = dir / "in.wav";
  testing::WriteFile(path, c.bytes);
  WaveReader reader;
  ASSERT_EQ(reader.Open(path.string()), c.valid);
  EXPECT_EQ(reader.IsOpen(), c.valid);
  // A file there that does not read as a WAV file is not the one a track took.
  EXPECT_EQ(reader.Failure(), c.valid ? platform::SourceFailure::kNone : platform::SourceFailure::kChanged);
  if (!c.valid) return;
  EXPECT_EQ(reader.Format().IsCdAudio(), c.cd_audio);
  EXPECT_EQ(reader.DataBytes(), c.data_bytes);
  std::string got;
  uint8_t buffer[333];
  // Reads in 333-byte pieces, which do not divide 1000: a 1000-byte case takes three full reads,
  // one of 1 byte, then 0. The 100-round cap ends the loop even if Read never returns 0.
  for (int i = 0; i < 100; ++i) {
    int64_t n = reader.Read(buffer, sizeof buffer);
    ASSERT_GE(n, 0);
    if (n == 0) break;
    got.append(reinterpret_cast<char*>(buffer), static_cast<size_t>(n));
  }
  EXPECT_EQ(got, c.expected_pcm);
  // After the data is read to its end, nothing may be left to hand out.
  EXPECT_EQ(reader.BytesLeft(), 0u);
}

// Each case's name becomes its test name, so names must be unique and valid gtest identifiers.
INSTANTIATE_TEST_SUITE_P(Files, WaveReaderCases, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<WaveCase>& info) { return std::string(info.param.name); });

TEST(WaveReader, RefusesMissingFilesAndDirectories) {
  testing::ScratchDir dir;
  WaveReader reader;
  EXPECT_FALSE(reader.Open((dir / "missing.wav").string()));
  EXPECT_EQ(reader.Failure(), platform::SourceFailure::kMissing);
  // A directory path fails with the same kMissing as an absent file.
  EXPECT_FALSE(reader.Open(dir.path().string()));
  EXPECT_EQ(reader.Failure(), platform::SourceFailure::kMissing);
  EXPECT_FALSE(reader.IsOpen());
  uint8_t b[4];
  // Read on a reader that is not open returns -1.
  EXPECT_EQ(reader.Read(b, 4), -1);
}

TEST(WaveReader, ReadsNoMoreThanTheDataChunkAndReopens) {
  testing::ScratchDir dir;
  auto path = dir / "a.wav";
  std::string pcm = Pcm(10);
  testing::WriteFile(path, Riff(FmtChunk() + Chunk("data", pcm) + Chunk("LIST", "trailing")));
  WaveReader reader;
  ASSERT_TRUE(reader.Open(path.string()));
  uint8_t buffer[64];
  EXPECT_EQ(reader.Read(buffer, sizeof buffer), 10);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 10), pcm);
  // Read returns 0 after the 10 data bytes even though a LIST chunk follows in the file.
  EXPECT_EQ(reader.Read(buffer, sizeof buffer), 0);
  // Opening an already-used reader starts over at the beginning of the data chunk.
  ASSERT_TRUE(reader.Open(path.string()));
  EXPECT_EQ(reader.BytesLeft(), 10u);
  reader.Close();
  EXPECT_TRUE(reader.Path().empty());
}

// A WAV file rewritten in place while its samples are read (same size, its
// modification time moved) fails at its last samples: the track would be
// part old, part new. Once, the read ended as if nothing had happened.
TEST(WaveReader, FileRewrittenWhileReadFailsAtItsEnd) {
  testing::ScratchDir dir;
  auto path = dir / "a.wav";
  const std::string pcm = Pcm(100);
  const std::string bytes = Riff(FmtChunk() + Chunk("data", pcm));
  testing::WriteFile(path, bytes);
  // An old modification time: the rewrite's own time differs from it on any clock.
  const timespec times[2] = {{0, UTIME_OMIT}, {1000000000, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  WaveReader reader;
  ASSERT_TRUE(reader.Open(path.string()));
  uint8_t buffer[64];
  // Reads 40 of the 100 data bytes before the rewrite.
  ASSERT_EQ(reader.Read(buffer, 40), 40);
  {
    std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
    // Overwrites the last 10 bytes of the data chunk in place, so the file size stays the same.
    file.seekp(static_cast<std::streamoff>(bytes.size() - 10));
    file.write("0123456789", 10);
  }
  // Bytes 40 to 79 still read with no failure shown. The next read, which reaches the data's end
  // and covers the rewritten bytes, returns -1 with kChanged.
  EXPECT_EQ(reader.Read(buffer, 40), 40);
  EXPECT_EQ(reader.Failure(), platform::SourceFailure::kNone);
  EXPECT_EQ(reader.Read(buffer, 40), -1);
  EXPECT_EQ(reader.Failure(), platform::SourceFailure::kChanged);
}

}  // namespace
}  // namespace sorvel
