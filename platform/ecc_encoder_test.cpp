/*
 * Tests EccEncoder against reference arithmetic written without tables: a bit-serial EDC, and
 * GF(2^8) syndromes taken straight from powers of alpha over every P and Q codeword. Sectors are
 * filled from seeded generators so runs repeat. The encoding tests check sync, BCD header,
 * unchanged user data and the stored EDC. Where parity is written, they also require zero
 * syndromes over all 138 codewords, and several flip a byte to show the check notices. The Mode 2
 * tests cover the choice between header-only, Form 1 and Form 2, and how the direct Form calls
 * repair the subheader.
 */
#include "platform/ecc_encoder.h"
#include "platform/msf_time.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <random>
#include <vector>

namespace sorvel {
namespace {

using Sector = std::array<uint8_t, EccEncoder::kSectorSize>;

// --- Independent reference arithmetic (no tables) ---------------------------

// GF(2^8) product with the field polynomial x^8 + x^4 + x^3 + x^2 + 1.
uint8_t GfMul(uint8_t a, uint8_t b) {
  // Shift and add: for each set bit of b, add the current a, then double a, reducing by 0x1D when
  // bit 7 overflows.
  uint8_t p = 0;
  while (b) {
    if (b & 1) p ^= a;
    a = static_cast<uint8_t>((a << 1) ^ ((a & 0x80) ? 0x1D : 0));
    b >>= 1;
  }
  return p;
}

uint8_t GfPow(uint8_t base, int n) {
  uint8_t r = 1;
  // Plain repeated multiplication; exponents reach at most 44, for the first byte of a 45-byte Q
  // codeword.
  for (int i = 0; i < n; ++i) r = GfMul(r, base);
  return r;
}

// Syndromes s0 = sum v_i and s1 = sum v_i * alpha^(n-1-i) of one codeword.
std::pair<uint8_t, uint8_t> Syndromes(const std::vector<uint8_t>& v) {
  // A codeword is valid exactly when both syndromes are zero; the second weights the last byte by
  // alpha^0.
  uint8_t s0 = 0, s1 = 0;
  const int n = static_cast<int>(v.size());
  for (int i = 0; i < n; ++i) {
    s0 ^= v[i];
    s1 ^= GfMul(v[i], GfPow(2, n - 1 - i));
  }
  return {s0, s1};
}

// The bytes from the header on, as 16-bit words: word w = bytes 12 + 2w (h = 0)
// and 13 + 2w (h = 1). 1,032 data words, 86 P words, 52 Q words.
uint8_t WordByte(const Sector& s, int word, int h) { return s[12 + 2 * word + h]; }

// P codewords: 43 word columns x 2 bytes, 26 words each (24 data + 2 parity), stride 43 words.
std::vector<uint8_t> PCodeword(const Sector& s, int column, int h) {
  std::vector<uint8_t> v;
  // Row r, column c is word 43r + c. Rows 24 and 25 are the P parity at words 1032..1117.
  for (int row = 0; row < 26; ++row) v.push_back(WordByte(s, 43 * row + column, h));
  return v;
}

// Q codewords: 26 diagonals x 2 bytes, word (44 * m + 43 * n) mod 1118 for m = 0..42,
// then the parity words 1118 + n and 1144 + n.
std::vector<uint8_t> QCodeword(const Sector& s, int diagonal, int h) {
  std::vector<uint8_t> v;
  // For diagonal 1, m = 0 gives word 43 (row 1, column 0) and m = 1 gives 87 (row 2, column 1).
  // The modulus wraps the diagonal through the P parity rows as well.
  for (int m = 0; m < 43; ++m) v.push_back(WordByte(s, (44 * m + 43 * diagonal) % 1118, h));
  // Word 1118 starts at byte 12 + 2236 = 2248, the first Q parity byte. The second parity word of
  // each diagonal is 26 words later.
  v.push_back(WordByte(s, 1118 + diagonal, h));
  v.push_back(WordByte(s, 1144 + diagonal, h));
  return v;
}

int NonZeroSyndromes(const Sector& s) {
  // Counts failing codewords over both byte halves, from 0 up to 2 × (43 + 26) = 138.
  int bad = 0;
  for (int h = 0; h < 2; ++h) {
    for (int c = 0; c < 43; ++c) {
      auto [s0, s1] = Syndromes(PCodeword(s, c, h));
      bad += (s0 != 0 || s1 != 0);
    }
    for (int d = 0; d < 26; ++d) {
      auto [s0, s1] = Syndromes(QCodeword(s, d, h));
      bad += (s0 != 0 || s1 != 0);
    }
  }
  return bad;
}

// EDC bit by bit: x^32 + x^31 + x^16 + x^15 + x^4 + x^3 + x + 1, least significant bit first.
uint32_t BitwiseEdc(const uint8_t* data, size_t length) {
  uint32_t r = 0;
  for (size_t i = 0; i < length; ++i) {
    for (int bit = 0; bit < 8; ++bit) {
      const uint32_t in = (data[i] >> bit) & 1u;
      const uint32_t fb = (r ^ in) & 1u;
      // Right-shifting register with the reflected polynomial: input bits enter least significant
      // first, with no initial value and no inversion.
      r = (r >> 1) ^ (fb ? 0xD8018001u : 0u);
    }
  }
  return r;
}

// The cast on the top byte keeps p[3] << 24 from overflowing a signed int.
uint32_t LoadLe32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }

Sector RandomSector(std::mt19937& rng) {
  Sector s;
  for (auto& b : s) b = static_cast<uint8_t>(rng());
  return s;
}

// The 12-byte sync pattern: zero, ten 0xFF bytes, zero.
const uint8_t kSync[12] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};

// --- Tests -------------------------------------------------------------------

TEST(EccEncoderTest, EdcCheckValue) {
  const char* text = "123456789";
  const auto* bytes = reinterpret_cast<const uint8_t*>(text);
  // The table path and the bitwise model must give the same check value.
  EXPECT_EQ(EccEncoder::ComputeEdc(bytes, 9), 0x6EC2EDC4u);
  EXPECT_EQ(BitwiseEdc(bytes, 9), 0x6EC2EDC4u);
  // A running value continues across pieces.
  EXPECT_EQ(EccEncoder::ComputeEdc(bytes + 4, 5, EccEncoder::ComputeEdc(bytes, 4)), 0x6EC2EDC4u);
}

TEST(EccEncoderTest, EdcMatchesBitwiseDefinition) {
  std::mt19937 rng(7);
  for (int round = 0; round < 20; ++round) {
    // Lengths up to 2399 pass the 64-byte threshold at which ComputeEdc can switch to carry-less
    // folding on x86-64.
    std::vector<uint8_t> data(rng() % 2400);
    for (auto& b : data) b = static_cast<uint8_t>(rng());
    EXPECT_EQ(EccEncoder::ComputeEdc(data.data(), data.size()), BitwiseEdc(data.data(), data.size()));
  }
  // Every length across the 16-byte steps of long inputs, from an odd
  // address, continuing a running value.
  std::vector<uint8_t> data(2400);
  for (auto& b : data) b = static_cast<uint8_t>(rng());
  for (size_t length = 0; length <= 200; ++length) {
    const uint8_t* p = data.data() + 1;
    EXPECT_EQ(EccEncoder::ComputeEdc(p, length), BitwiseEdc(p, length)) << length;
    // For length 100, the pieces are 33 and 67 bytes, so the split points fall both inside and
    // outside 16-byte steps.
    const size_t head = length / 3;
    EXPECT_EQ(EccEncoder::ComputeEdc(p + head, length - head, EccEncoder::ComputeEdc(p, head)),
              BitwiseEdc(p, length))
        << length;
  }
  // The exact spans used by Mode 1, Form 1 and Form 2, read from a misaligned address.
  for (size_t length : {2056, 2064, 2332}) {
    EXPECT_EQ(EccEncoder::ComputeEdc(data.data() + 3, length), BitwiseEdc(data.data() + 3, length)) << length;
  }
}

TEST(EccEncoderTest, ZeroMode1SectorAtLbaZero) {
  Sector s{};
  // An all-zero sector still gets a nonzero header, EDC and parity.
  EccEncoder().EncodeMode1(s.data(), 0);
  EXPECT_EQ(std::memcmp(s.data(), kSync, 12), 0);
  const uint8_t header[4] = {0x00, 0x02, 0x00, 0x01};
  EXPECT_EQ(std::memcmp(s.data() + 12, header, 4), 0);
  const uint8_t edc[4] = {0xC5, 0x13, 0x68, 0x2B};
  EXPECT_EQ(std::memcmp(s.data() + 2064, edc, 4), 0);
  // The EDC is stored little-endian and must also match the bitwise model.
  EXPECT_EQ(LoadLe32(s.data() + 2064), BitwiseEdc(s.data(), 2064));
  // The eight bytes between the EDC and the P parity are always zeroed.
  for (int i = 2068; i < 2076; ++i) EXPECT_EQ(s[i], 0) << i;
  EXPECT_EQ(NonZeroSyndromes(s), 0);
}

struct LbaCase {
  int32_t lba;
  uint8_t m, s, f;  // BCD header
};

class Mode1Test : public ::testing::TestWithParam<LbaCase> {};

TEST_P(Mode1Test, RandomDataEncodesToValidSector) {
  const LbaCase& c = GetParam();
  // Seeding from the LBA gives each case different data.
  std::mt19937 rng(static_cast<uint32_t>(c.lba) * 31u + 1u);
  Sector s = RandomSector(rng);
  const Sector before = s;
  EccEncoder().EncodeMode1(s.data(), c.lba);

  EXPECT_EQ(std::memcmp(s.data(), kSync, 12), 0);
  EXPECT_EQ(s[12], c.m);
  EXPECT_EQ(s[13], c.s);
  EXPECT_EQ(s[14], c.f);
  EXPECT_EQ(s[15], 1);
  // The 2048 bytes from 16 to 2063 are the Mode 1 user data.
  EXPECT_EQ(std::memcmp(s.data() + 16, before.data() + 16, 2048), 0) << "user data changed";
  EXPECT_EQ(LoadLe32(s.data() + 2064), BitwiseEdc(s.data(), 2064));
  for (int i = 2068; i < 2076; ++i) ASSERT_EQ(s[i], 0) << i;
  EXPECT_EQ(NonZeroSyndromes(s), 0);

  // Any single corrupted byte of the protected area breaks a codeword.
  for (int k = 0; k < 20; ++k) {
    Sector bad = s;
    // Sync bytes 0..11 lie outside every codeword, so positions start at 12. The XOR value is
    // 1..255, so the byte always changes.
    const size_t pos = 12 + rng() % (EccEncoder::kSectorSize - 12);
    bad[pos] ^= static_cast<uint8_t>(1 + rng() % 255);
    EXPECT_GT(NonZeroSyndromes(bad), 0) << "byte " << pos;
  }
}

INSTANTIATE_TEST_SUITE_P(Lbas, Mode1Test,
                         ::testing::Values(LbaCase{0, 0x00, 0x02, 0x00}, LbaCase{16, 0x00, 0x02, 0x16},
                                           LbaCase{-150, 0x00, 0x00, 0x00}, LbaCase{-151, 0x99, 0x59, 0x74},
                                           LbaCase{4350, 0x01, 0x00, 0x00}, LbaCase{333000, 0x74, 0x02, 0x00},
                                           LbaCase{404849, 0x89, 0x59, 0x74}));

TEST(EccEncoderTest, Mode2HeaderOnlyWhenSubheaderCopiesDiffer) {
  std::mt19937 rng(3);
  Sector s = RandomSector(rng);
  // Different first bytes make the two subheader copies differ.
  s[16] = 1;
  s[20] = 2;
  const Sector before = s;
  EccEncoder().EncodeMode2(s.data(), 1000);
  EXPECT_EQ(std::memcmp(s.data(), kSync, 12), 0);
  const uint8_t header[4] = {0x00, 0x15, 0x25, 0x02};  // LBA 1000 = 00:15:25
  EXPECT_EQ(std::memcmp(s.data() + 12, header, 4), 0);
  EXPECT_EQ(std::memcmp(s.data() + 16, before.data() + 16, 2336), 0);

  Sector h = before;
  EccEncoder().EncodeMode2Header(h.data(), 1000);
  // EncodeMode2 on a mismatched subheader must give exactly what EncodeMode2Header gives.
  EXPECT_EQ(h, s);
}

TEST(EccEncoderTest, Mode2Form1) {
  std::mt19937 rng(11);
  for (int32_t lba : {0, 150, 22500, -200}) {
    Sector s = RandomSector(rng);
    // Submode 0x08 lacks the 0x20 bit, so EncodeMode2 takes the Form 1 path.
    const uint8_t subheader[4] = {0x01, 0x02, 0x08, 0x00};
    std::memcpy(s.data() + 16, subheader, 4);
    std::memcpy(s.data() + 20, subheader, 4);
    const Sector before = s;
    EccEncoder().EncodeMode2(s.data(), lba);

    const MsfTime msf = MsfTime::FromLba(lba);
    EXPECT_EQ(std::memcmp(s.data(), kSync, 12), 0);
    EXPECT_EQ(s[12], ToBcd(msf.minute));
    EXPECT_EQ(s[13], ToBcd(msf.second));
    EXPECT_EQ(s[14], ToBcd(msf.frame));
    EXPECT_EQ(s[15], 2);
    EXPECT_EQ(std::memcmp(s.data() + 16, before.data() + 16, 2056), 0) << "subheader or data changed";
    EXPECT_EQ(LoadLe32(s.data() + 2072), BitwiseEdc(s.data() + 16, 2056));
    // The parity covers a zero header.
    EXPECT_GT(NonZeroSyndromes(s), 0);
    Sector zero_header = s;
    std::memset(zero_header.data() + 12, 0, 4);
    EXPECT_EQ(NonZeroSyndromes(zero_header), 0) << lba;
    // A flipped data byte must still break a codeword once the header is zeroed.
    zero_header[100] ^= 0x40;
    EXPECT_GT(NonZeroSyndromes(zero_header), 0);
  }
}

TEST(EccEncoderTest, Mode2Form1ParityDoesNotDependOnTheAddress) {
  std::mt19937 rng(5);
  Sector a = RandomSector(rng);
  // Zeroing the subheader makes both copies equal with no Form 2 bit, which selects Form 1.
  std::memset(a.data() + 16, 0, 8);
  Sector b = a;
  EccEncoder encoder;
  encoder.EncodeMode2(a.data(), 0);
  encoder.EncodeMode2(b.data(), 123456);
  // Only the three MSF bytes are compared, since the mode byte is 2 in both sectors.
  EXPECT_NE(std::memcmp(a.data() + 12, b.data() + 12, 3), 0);
  EXPECT_EQ(std::memcmp(a.data() + 16, b.data() + 16, 2352 - 16), 0);
}

TEST(EccEncoderTest, Mode2Form1DirectClearsForm2BitOrZeroesBadSubheader) {
  std::mt19937 rng(9);
  EccEncoder encoder;
  Sector s = RandomSector(rng);
  const uint8_t subheader[4] = {0x00, 0x00, 0x28, 0x00};
  std::memcpy(s.data() + 16, subheader, 4);
  std::memcpy(s.data() + 20, subheader, 4);
  encoder.EncodeMode2Form1(s.data(), 0);
  // 0x28 with the 0x20 bit cleared leaves 0x08 in both copies.
  EXPECT_EQ(s[18], 0x08);
  EXPECT_EQ(s[22], 0x08);

  Sector t = RandomSector(rng);
  t[16] = 1;
  t[20] = 2;
  encoder.EncodeMode2Form1(t.data(), 0);
  // Mismatched copies are replaced by eight zero bytes before the EDC is taken.
  for (int i = 16; i < 24; ++i) EXPECT_EQ(t[i], 0) << i;
  EXPECT_EQ(LoadLe32(t.data() + 2072), BitwiseEdc(t.data() + 16, 2056));
  // Form 1 parity is computed over a zero header, so zeroing it again must leave every syndrome
  // zero.
  std::memset(t.data() + 12, 0, 4);
  EXPECT_EQ(NonZeroSyndromes(t), 0);
}

TEST(EccEncoderTest, Mode2Form2) {
  std::mt19937 rng(13);
  EccEncoder encoder;
  Sector s = RandomSector(rng);
  // Submode 0x64 has the 0x20 bit set, so EncodeMode2 picks Form 2.
  const uint8_t subheader[4] = {0x01, 0x01, 0x64, 0x0F};
  std::memcpy(s.data() + 16, subheader, 4);
  std::memcpy(s.data() + 20, subheader, 4);
  const Sector before = s;
  encoder.EncodeMode2(s.data(), 300);
  EXPECT_EQ(std::memcmp(s.data(), kSync, 12), 0);
  const uint8_t header[4] = {0x00, 0x06, 0x00, 0x02};  // LBA 300 = 00:06:00
  EXPECT_EQ(std::memcmp(s.data() + 12, header, 4), 0);
  // Form 2 keeps the 2332 bytes from 16 to 2347 as given.
  EXPECT_EQ(std::memcmp(s.data() + 16, before.data() + 16, 2332), 0);
  EXPECT_EQ(LoadLe32(s.data() + 2348), BitwiseEdc(s.data() + 16, 2332));

  // Called directly: the Form-2 bit is set, or a bad subheader is replaced.
  Sector t = RandomSector(rng);
  // A zero subheader gives equal copies, so the direct call only sets the Form 2 bit.
  std::memset(t.data() + 16, 0, 8);
  encoder.EncodeMode2Form2(t.data(), 0);
  EXPECT_EQ(t[18], 0x20);
  EXPECT_EQ(t[22], 0x20);
  Sector u = RandomSector(rng);
  u[16] = 1;
  u[20] = 2;
  encoder.EncodeMode2Form2(u.data(), 0);
  const uint8_t default_subheader[8] = {0, 0, 0x20, 0, 0, 0, 0x20, 0};
  EXPECT_EQ(std::memcmp(u.data() + 16, default_subheader, 8), 0);
  EXPECT_EQ(LoadLe32(u.data() + 2348), BitwiseEdc(u.data() + 16, 2332));
}

TEST(EccEncoderTest, SectorEdcLeavesZeroResidue) {
  // A CRC without inversion over the data followed by its little-endian value is zero.
  std::mt19937 rng(17);
  Sector s = RandomSector(rng);
  EccEncoder().EncodeMode1(s.data(), 777);
  // 2068 is the 2064 covered bytes plus the 4 EDC bytes that follow them.
  EXPECT_EQ(EccEncoder::ComputeEdc(s.data(), 2068), 0u);
}

}  // namespace
}  // namespace sorvel
