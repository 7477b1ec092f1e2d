/*
 * Turns a TOC into an MMC cue sheet for one session, then produces the P, Q and R-W subchannel and
 * the whole raw sector for any LBA of that session. BuildCueSheet resets all state and stores the
 * TOC. It prepares the catalogue number, ISRCs and CD-Text packs with their CRCs, fills the cue
 * entries, and then builds the lead-in descriptor tables, which the TOC's raw descriptors for the
 * session replace when it has any. Every later call reads those entries: EntryAt finds the entry
 * covering an LBA, and that entry decides the sector type and the Q contents. BuildSector joins
 * the main channel, a given or regenerated subchannel and the tail the write mode asks for. It
 * also keeps subchannel_offset_ from the last valid position Q it was given, so regenerated
 * subchannel follows that Q's clock.
 */
#include "device_engine/cue_subcode_builder.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>

#include "device_engine/subchannel_interleave.h"
#include "platform/msf_time.h"

namespace sorvel {

namespace {

// Track numbers used in Q and in the cue sheet for the lead-in and the lead-out.
constexpr uint8_t kLeadInTno = 0x00;
constexpr uint8_t kLeadOutTno = 0xAA;
constexpr uint8_t kAdrPosition = 1;
constexpr uint8_t kAdrCatalogue = 2;
constexpr uint8_t kAdrIsrc = 3;
constexpr uint8_t kDataTrackBit = 0x04;
// Cue-entry data forms: bits 4-5 are what SectorType reads (0x00 audio, 0x10 Mode 1, 0x20 Mode 2),
// and the Generated forms go only on the lead-in and lead-out entries.
constexpr uint8_t kFormAudio = 0x00;
constexpr uint8_t kFormAudioGenerated = 0x01;
constexpr uint8_t kFormMode1 = 0x11;
constexpr uint8_t kFormMode2 = 0x21;
constexpr uint8_t kFormMode1Generated = 0x14;
constexpr uint8_t kFormMode2Generated = 0x24;
// ORed into track entries for raw 96-byte writing; outside plain SAO, CopyCueSheet keeps only bits
// 6-7 of program-area forms.
constexpr uint8_t kFormRawPw = 0x40;
constexpr uint8_t kFormSubchannelBits = 0xC0;
// Pregaps are 150 sectors long, and the first track of session 1 always has its pregap at LBA
// -150.
constexpr int32_t kPregapLength = 150;
constexpr int32_t kFirstPregapLba = -150;
constexpr int kCdTextPackSize = 18;
constexpr int kPMajority = 48;  // of the 96 bits of P

// Rounds toward minus infinity, so offsets before the lead-in start still fall in the right group:
// FloorDiv(-1, 6) is -1, where C++ division gives 0.
int64_t FloorDiv(int64_t a, int64_t b) {
  int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// Gives a result in 0..b-1 for positive b: FloorMod(-1, 6) is 5.
int64_t FloorMod(int64_t a, int64_t b) {
  const int64_t r = a % b;
  return r < 0 ? r + b : r;
}

// A frame count (0 or more) as BCD minute, second and frame.
void StoreBcdDuration(uint8_t* out, int64_t frames) {
  // Negative durations show as zero, and longer ones wrap at kMsfFrameRange.
  if (frames < 0) frames = 0;
  frames %= kMsfFrameRange;
  out[0] = ToBcd(static_cast<uint8_t>(frames / kFramesPerMinute));
  out[1] = ToBcd(static_cast<uint8_t>((frames / kFramesPerSecond) % 60));
  out[2] = ToBcd(static_cast<uint8_t>(frames % kFramesPerSecond));
}

void StoreBcdAbsolute(uint8_t* out, int64_t lba) {
  const MsfTime msf = MsfTime::FromLba(lba);
  out[0] = ToBcd(msf.minute);
  out[1] = ToBcd(msf.second);
  out[2] = ToBcd(msf.frame);
}

// A code of digits (or ISRC characters) counts as present unless every byte is
// 0 or the digit '0'.
template <size_t N>
bool CodePresent(const std::array<char, N>& code) {
  return std::any_of(code.begin(), code.end(), [](char c) { return c != 0 && c != '0'; });
}

// Sums are done in 64 bits, and this narrowing wraps modulo 2^32, which C++20 (already needed for
// std::popcount) defines.
int32_t WrapLba(int64_t lba) { return static_cast<int32_t>(lba); }

}  // namespace

// The one CRC object serves both the CD-Text packs and Q; each result is stored high byte first
// after the covered bytes.
CueSubcodeBuilder::CueSubcodeBuilder() { crc_.Setup(0, false, 0, true); }

// Stores control/ADR, track, index, form, a zero byte and the MSF of lba in plain binary, and
// keeps lba for lookups. A full table returns false, which BuildCueSheet turns into refusing the
// sheet.
bool CueSubcodeBuilder::AddCueEntry(uint8_t control_adr, uint8_t tno, uint8_t index, uint8_t data_form,
                                    int32_t lba) {
  if (cue_count_ >= kMaxCueEntries) return false;
  const MsfTime msf = MsfTime::FromLba(lba);
  cue_[cue_count_++] = CueEntry{{control_adr, tno, index, data_form, 0, msf.minute, msf.second, msf.frame}, lba};
  return true;
}

// Everything is reset first, so a refused build leaves no entries. It returns false for a track
// number outside 1..99, too many entries, or a session without entries.
bool CueSubcodeBuilder::BuildCueSheet(const TocStructure& toc, int32_t write_mode, int32_t start_lba, int session) {
  write_mode_ = write_mode;
  start_lba_ = start_lba;
  cue_count_ = 0;
  table1_count_ = 0;
  table2_count_ = 0;
  subchannel_offset_ = 0;
  toc_ = toc;
  PrepareDiscCodes();

  // Entries past the limit would be dropped from the disc: such a TOC is refused whole.
  const int entries = toc.Count(TST_TOC);
  bool fits = entries <= kMaxTocEntries;
  bool valid = true;
  bool have_previous = false;
  TOCTrack previous;   // the TOC entry before the current one
  TOCTrack last_added;  // the last entry of the session taken
  for (int i = 0; i < entries && fits && valid; ++i) {
    const TOCTrack e = toc.Track(i);
    // Entries of earlier sessions are skipped. The first entry of a later session ends the scan,
    // but only once this session has given entries.
    if (e.SessionNo > session && cue_count_ > 0) break;
    if (e.SessionNo == session) {
      if (e.TrackNo < 1 || e.TrackNo > 99) {
        valid = false;
        break;
      }
      const bool data = (e.Flags & kDataTrackBit) != 0;
      // The TOC flags' low nibble becomes the control in the high nibble, with ADR 1 below it; for
      // example, flags 0x04 give 0x41.
      const auto control_adr = static_cast<uint8_t>((e.Flags & 0x0F) << 4 | kAdrPosition);
      // The session's first entry is preceded by a lead-in entry at start_lba, with the generated
      // form of that track's type.
      if (cue_count_ == 0) {
        const uint8_t form =
            data ? (e.SectorMode == SMC_MODE2 ? kFormMode2Generated : kFormMode1Generated) : kFormAudioGenerated;
        fits = AddCueEntry(control_adr, kLeadInTno, 0, form, start_lba);
      }
      auto form = static_cast<uint8_t>(data ? (e.SectorMode == SMC_MODE2 ? kFormMode2 : kFormMode1) : kFormAudio);
      if (write_mode == kModeSaoRaw96) form |= kFormRawPw;
      const bool first_track = session == 1 && e.TrackNo == 1;
      // An index 1 needs an index 0 entry before it after the lead-in, or when its data bit
      // differs from the TOC entry before. It gets none when the entry just before is already this
      // track's index 0.
      if (fits && e.IndexNo == 1) {
        const CueEntry& before = cue_[cue_count_ - 1];
        const bool after_lead_in = before.bytes[1] == kLeadInTno;
        const bool data_changes = have_previous && ((previous.Flags ^ e.Flags) & kDataTrackBit) != 0;
        const bool own_pregap = before.bytes[1] == e.TrackNo && before.bytes[2] == 0;
        // For example, a data track starting at 20,000 after an audio track gets index 0 at
        // 19,850.
        const int32_t lba = first_track ? kFirstPregapLba : WrapLba(int64_t{e.StartLBA} - kPregapLength);
        // A pregap may not reach back over the start of the entry before it
        // (a track shorter than the pregap): the sheet's times never decrease
        // and that track keeps its sectors, so such a track gets no pregap.
        const bool room = first_track || (after_lead_in ? lba >= before.lba : lba > before.lba);
        if ((after_lead_in || data_changes) && !own_pregap && room) {
          fits = AddCueEntry(control_adr, e.TrackNo, 0, form, lba);
        }
      }
      if (fits) {
        // Track 1's own index 0 in session 1 also goes to -150, whatever the TOC says.
        const int32_t lba = (first_track && e.IndexNo == 0) ? kFirstPregapLba : e.StartLBA;
        fits = AddCueEntry(control_adr, e.TrackNo, e.IndexNo, form, lba);
      }
      // The lead-out is placed one past the EndLBA of the last entry taken.
      last_added = e;
    }
    // previous is set for every TOC entry, including other sessions, so the data-change test also
    // sees the last track of the session before.
    previous = e;
    have_previous = true;
  }
  if (fits && valid && cue_count_ > 0) {
    // The lead-out entry has control 0 and ADR 1.
    fits = AddCueEntry(kAdrPosition, kLeadOutTno, 1, kFormAudioGenerated, WrapLba(int64_t{last_added.EndLBA} + 1));
  }
  if (!fits || !valid || cue_count_ == 0) {
    std::printf("MMC CUE SHEET session %d: %s\n", session,
                !valid ? "bad track number" : !fits ? "too many entries" : "no entries");
    cue_count_ = 0;
    return false;
  }

  std::printf("MMC CUE SHEET session %d\n", session);
  for (int i = 0; i < cue_count_; ++i) {
    const auto& b = cue_[i].bytes;
    std::printf("%02X %02X %02X %02X %02X %02X %02X %02X\n", b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7]);
  }

  // Tables are first made from the sheet and printed, then replaced by the TOC's raw descriptors
  // when it has some for this session.
  BuildLeadInTables(session);
  PrintLeadInTables("raw toc table:\n");
  RebuildLeadInTablesFromRawToc(session);
  return true;
}

// Table 1 gets one ADR 1 descriptor per track number in the sheet, in rising order, with the index
// 1 time as its P time. Then come A0 (first track), A1 (last track) and A2 (lead-out start). Table
// 2 stays empty. Each track's control comes from its first cue entry.
void CueSubcodeBuilder::BuildLeadInTables(int session) {
  std::array<bool, 100> present{};
  std::array<uint8_t, 100> control{};
  std::array<const CueEntry*, 100> index1{};
  int first = 0;
  int last = 0;
  for (int i = 0; i < cue_count_; ++i) {
    const CueEntry& e = cue_[i];
    const int t = e.bytes[1];
    if (t < 1 || t > 99) continue;
    if (!present[t]) {
      present[t] = true;
      control[t] = static_cast<uint8_t>(e.bytes[0] >> 4);
      if (first == 0 || t < first) first = t;
      last = std::max(last, t);
    }
    if (e.bytes[2] == 1 && index1[t] == nullptr) index1[t] = &e;
  }
  table1_count_ = 0;
  table2_count_ = 0;
  // When there are no tracks, both tables stay empty and lead-in Q carries nothing but its CRC.
  if (first == 0) return;
  const auto s = static_cast<uint8_t>(session);
  for (int t = first; t <= last; ++t) {
    if (!present[t]) continue;
    TOCRawTrack slot;
    slot.SessionNo = s;
    slot.AdrControl = static_cast<uint8_t>(kAdrPosition << 4 | control[t]);
    slot.Point = ToBcd(static_cast<uint8_t>(t));
    if (index1[t] != nullptr) {
      // Cue bytes 5-7 hold binary MSF from AddCueEntry, so they are BCD-coded here.
      slot.PMinute = ToBcd(index1[t]->bytes[5]);
      slot.PSecond = ToBcd(index1[t]->bytes[6]);
      slot.PFrame = ToBcd(index1[t]->bytes[7]);
    }
    table1_[table1_count_++] = slot;
  }
  const auto adr_control = static_cast<uint8_t>(kAdrPosition << 4 | control[first]);
  TOCRawTrack a0;
  a0.SessionNo = s;
  a0.AdrControl = adr_control;
  a0.Point = 0xA0;
  a0.PMinute = ToBcd(static_cast<uint8_t>(first));
  // cue_[0] is the lead-in entry, so this gives 0x20 only for its Mode 2 form (0x24), and 0x00 for
  // 0x14 or 0x01.
  a0.PSecond = (cue_[0].bytes[3] & 0x3F) >= 0x20 ? 0x20 : 0x00;
  table1_[table1_count_++] = a0;
  TOCRawTrack a1 = a0;
  a1.Point = 0xA1;
  a1.PMinute = ToBcd(static_cast<uint8_t>(last));
  a1.PSecond = 0;
  table1_[table1_count_++] = a1;
  TOCRawTrack a2 = a1;
  a2.Point = 0xA2;
  // The lead-out is always the last entry BuildCueSheet adds.
  const CueEntry& lead_out = cue_[cue_count_ - 1];
  a2.PMinute = ToBcd(lead_out.bytes[5]);
  a2.PSecond = ToBcd(lead_out.bytes[6]);
  a2.PFrame = ToBcd(lead_out.bytes[7]);
  table1_[table1_count_++] = a2;
}

// ADR 1 descriptors go to table 1 and all others to table 2, in TOC order. Fields are BCD-coded,
// but points of 100 and up (A0, B0 and so on) stay as given; for example, point 12 becomes 0x12.
void CueSubcodeBuilder::RebuildLeadInTablesFromRawToc(int session) {
  const int n = toc_.Count(TST_RAWTOC);
  bool any = false;
  for (int i = 0; i < n && !any; ++i) any = toc_.RawTrack(i).SessionNo == session;
  // Without descriptors of this session the tables made from the cue sheet stay.
  if (!any) return;
  table1_count_ = 0;
  table2_count_ = 0;
  for (int i = 0; i < n; ++i) {
    const TOCRawTrack r = toc_.RawTrack(i);
    if (r.SessionNo != session) continue;
    TOCRawTrack slot = r;
    slot.Track = ToBcd(r.Track);
    if (r.Point < 100) slot.Point = ToBcd(r.Point);
    slot.Minute = ToBcd(r.Minute);
    slot.Second = ToBcd(r.Second);
    slot.Frame = ToBcd(r.Frame);
    slot.PMinute = ToBcd(r.PMinute);
    // A0 carries the disc type and A1 nothing in these two bytes.
    if (r.Point != 0xA0 && r.Point != 0xA1) {
      slot.PSecond = ToBcd(r.PSecond);
      slot.PFrame = ToBcd(r.PFrame);
    }
    if ((r.AdrControl >> 4) == kAdrPosition) {
      table1_[table1_count_++] = slot;
    } else {
      table2_[table2_count_++] = slot;
    }
  }
  PrintLeadInTables("raw toc table ex:\n");
}

void CueSubcodeBuilder::PrintLeadInTables(const char* title) const {
  std::fputs(title, stdout);
  auto print = [](const TOCRawTrack& r) {
    std::printf("%02X%02X%02X%02X%02X%02X%02X%02X%02X%02X%02X\n", r.SessionNo, r.AdrControl, r.Track,
                r.Point, r.Minute, r.Second, r.Frame, r.Zero, r.PMinute, r.PSecond, r.PFrame);
  };
  for (int i = 0; i < table1_count_; ++i) print(table1_[i]);
  for (int i = 0; i < table2_count_; ++i) print(table2_[i]);
  std::fputs("=== end ===\n", stdout);
}

// Each MCN character becomes the low four bits of its value minus '0', and each CD-Text pack gets
// a CRC over its first 16 bytes in bytes 16-17. The TOC keeps the updated pack.
void CueSubcodeBuilder::PrepareDiscCodes() {
  const McnCode mcn = toc_.Mcn();
  has_mcn_ = CodePresent(mcn);
  for (size_t i = 0; i < mcn.size(); ++i) mcn_digits_[i] = static_cast<uint8_t>((mcn[i] - '0') & 0x0F);

  has_isrc_.fill(false);
  // Index 0 is unused, so the TOC's ISRC i belongs to track i + 1; at most 99 are taken.
  const int isrcs = std::min(toc_.Count(TST_ISRC), 99);
  for (int i = 0; i < isrcs; ++i) {
    const IsrcCode code = toc_.Isrc(i);
    has_isrc_[i + 1] = CodePresent(code);
    std::memcpy(isrc_[i + 1].data(), code.data(), code.size());
  }

  const int packs = toc_.Count(TST_CDTEXT);
  cd_text_.assign(static_cast<size_t>(packs) * kCdTextPackSize, 0);
  for (int i = 0; i < packs; ++i) {
    uint8_t* pack = cd_text_.data() + static_cast<size_t>(i) * kCdTextPackSize;
    toc_.CdText(i).Store(pack);
    crc_.Start();
    crc_.Update(pack, 16);
    const uint32_t crc = crc_.Result();
    pack[16] = static_cast<uint8_t>(crc >> 8);
    pack[17] = static_cast<uint8_t>(crc);
    toc_.SetCdText(i, TOCCDText::Load(pack));
  }
}

// Always returns the full size, one kCueEntrySize entry per cue entry, but copies only min(room,
// size) bytes. A null buffer or a room of 0 therefore only asks for the size; for example, room 20
// with size 48 copies 20 and returns 48.
int32_t CueSubcodeBuilder::CopyCueSheet(void* buffer, int32_t room) const {
  const int32_t size = cue_count_ * kCueEntrySize;
  std::array<uint8_t, kMaxCueSheetSize> sheet{};
  for (int i = 0; i < cue_count_; ++i) {
    uint8_t* b = sheet.data() + i * kCueEntrySize;
    std::memcpy(b, cue_[i].bytes.data(), kCueEntrySize);
    // The drive's own main data forms only apply to cooked writing; the
    // subchannel form bits stay so the drive still takes the 96 extra bytes.
    if (write_mode_ != kModeSao && b[1] >= 1 && b[1] <= 99) b[3] &= kFormSubchannelBits;
  }
  // The lead-in entry's time is sent as 00:00:00, whatever start_lba was.
  if (cue_count_ > 0) sheet[5] = sheet[6] = sheet[7] = 0;
  const int32_t n = std::clamp<int32_t>(room, 0, size);
  if (buffer != nullptr && n > 0) std::memcpy(buffer, sheet.data(), static_cast<size_t>(n));
  return size;
}

// Searches from the end for the last entry whose lba is at or below lba, which relies on the
// entries being in lba order. An lba before every entry maps to entry 0, and -1 comes only from an
// empty sheet.
int CueSubcodeBuilder::EntryAt(int32_t lba) const {
  for (int i = cue_count_ - 1; i >= 0; --i) {
    if (cue_[i].lba <= lba) return i;
  }
  return cue_count_ > 0 ? 0 : -1;
}

int CueSubcodeBuilder::SectorType(int32_t lba) const {
  int i = EntryAt(lba);
  if (i < 0) return kAudio;
  // The lead-out's form is audio, so sectors past the end take the type of the entry before it.
  if (cue_[i].bytes[1] == kLeadOutTno && i > 0) --i;
  switch (cue_[i].bytes[3] & 0x30) {
    case 0x00:
      return kAudio;
    case 0x10:
      return kMode1;
    default:
      return kMode2;
  }
}

// Audio and non-user data are copied whole. User data goes into a zeroed sector at offset 16
// (2,048 bytes for Mode 1, 2,336 for Mode 2) before encoding. Without data, audio is silence, Mode
// 1 is an encoded zero sector, and Mode 2 gets only EncodeMode2Header.
int32_t CueSubcodeBuilder::BuildMainChannel(int sector_type, int32_t lba, uint8_t* out, const uint8_t* data,
                                            bool user_data) const {
  if (sector_type == kAudio) {
    if (data != nullptr) {
      std::memcpy(out, data, kSectorSize);
    } else {
      std::memset(out, 0, kSectorSize);
    }
  } else if (data != nullptr && !user_data) {
    std::memcpy(out, data, kSectorSize);
  } else if (sector_type == kMode1) {
    std::memset(out, 0, kSectorSize);
    if (data != nullptr) std::memcpy(out + 16, data, 2048);
    encoder_.EncodeMode1(out, lba);
  } else {
    std::memset(out, 0, kSectorSize);
    if (data != nullptr) {
      std::memcpy(out + 16, data, 2336);
      encoder_.EncodeMode2(out, lba);
    } else {
      encoder_.EncodeMode2Header(out, lba);
    }
  }
  return kSectorSize;
}

// Any P that is not all clear or all set is replaced by the majority of its 96 bits, with 48
// counting as set; for example, 50 set bits give all 0xFF. Returns whether P changed.
bool CueSubcodeBuilder::CorrectP(uint8_t* p, int32_t lba, int32_t sub_lba) {
  const bool all_clear = std::all_of(p, p + 12, [](uint8_t b) { return b == 0x00; });
  const bool all_set = std::all_of(p, p + 12, [](uint8_t b) { return b == 0xFF; });
  if (all_clear || all_set) return false;
  int bits = 0;
  for (int j = 0; j < 12; ++j) bits += std::popcount(p[j]);
  std::memset(p, bits >= kPMajority ? 0xFF : 0x00, 12);
  std::printf("corrected SUB-P in %ld (SubLBA=%ld).\n", static_cast<long>(lba), static_cast<long>(sub_lba));
  return true;
}

// The CRC covers Q bytes 0-9 and sits in bytes 10-11, high byte first, as SetQCrc writes it.
bool CueSubcodeBuilder::IsQCrcValid(const uint8_t* q) const {
  crc_.Start();
  crc_.Update(q, 10);
  const uint32_t crc = crc_.Result();
  return q[10] == static_cast<uint8_t>(crc >> 8) && q[11] == static_cast<uint8_t>(crc);
}

void CueSubcodeBuilder::SetQCrc(uint8_t* q) const {
  crc_.Start();
  crc_.Update(q, 10);
  const uint32_t crc = crc_.Result();
  q[10] = static_cast<uint8_t>(crc >> 8);
  q[11] = static_cast<uint8_t>(crc);
}

// Each lead-in sector takes four packs starting at pack 4*d modulo the pack count, so the packs
// cycle. For example, with 10 packs, d = 3 takes packs 2, 3, 4 and 5. Bits are ORed in, so rw must
// start zeroed, as BuildSubchannel leaves it.
void CueSubcodeBuilder::FillCdText(int64_t d, uint8_t* rw) const {
  const auto n = static_cast<int64_t>(cd_text_.size() / kCdTextPackSize);
  if (n == 0) return;
  uint8_t packs[4 * kCdTextPackSize];
  for (int j = 0; j < 4; ++j) {
    const int64_t index = FloorMod(4 * d + j, n);
    std::memcpy(packs + j * kCdTextPackSize, cd_text_.data() + index * kCdTextPackSize, kCdTextPackSize);
  }
  // 72 bytes = 96 six-bit symbols, first bit highest; symbol bit 5 goes to R,
  // bit 0 to W, at bit position `symbol` of each channel.
  for (int symbol = 0; symbol < 96; ++symbol) {
    int value = 0;
    for (int b = 0; b < 6; ++b) {
      const int bit = symbol * 6 + b;
      value = value << 1 | ((packs[bit / 8] >> (7 - bit % 8)) & 1);
    }
    for (int channel = 0; channel < 6; ++channel) {
      // For example, symbol 10 with bit 5 set ORs 0x20 into rw[1] of the R channel.
      if (value & (0x20 >> channel)) rw[channel * 12 + symbol / 8] |= static_cast<uint8_t>(0x80 >> (symbol % 8));
    }
  }
}

// d counts sectors from the lead-in start. With both tables, each six-sector group shows a table 1
// descriptor three times, then a table 2 descriptor three times, chosen by the group number. With
// 5 and 4 descriptors, d = 17 gives table2[2] and d = 20 gives table1[3]. With one table, each
// descriptor repeats three times.
void CueSubcodeBuilder::GenerateLeadInQ(int32_t lba, uint8_t* q, uint8_t* rw) const {
  const int64_t d = int64_t{lba} - start_lba_;
  const TOCRawTrack* slot = nullptr;
  if (table1_count_ > 0 && table2_count_ > 0) {
    const int64_t group = FloorDiv(d, 6);
    slot = FloorMod(d, 6) < 3 ? &table1_[FloorMod(group, table1_count_)] : &table2_[FloorMod(group, table2_count_)];
  } else if (table1_count_ > 0) {
    slot = &table1_[FloorMod(FloorDiv(d, 3), table1_count_)];
  } else if (table2_count_ > 0) {
    slot = &table2_[FloorMod(FloorDiv(d, 3), table2_count_)];
  }
  if (slot != nullptr) {
    // AdrControl holds ADR high and control low, while Q byte 0 wants them swapped; for example,
    // 0x14 becomes 0x41.
    q[0] = static_cast<uint8_t>(slot->AdrControl << 4 | slot->AdrControl >> 4);
    q[1] = slot->Track;
    q[2] = slot->Point;
    // Position descriptors of tracks and A0-AF run the lead-in clock; other
    // descriptors (B0, C0, skip intervals) carry their own times.
    if ((slot->AdrControl >> 4) == kAdrPosition && slot->Point < 0xB0) {
      StoreBcdAbsolute(q + 3, lba);
    } else {
      q[3] = slot->Minute;
      q[4] = slot->Second;
      q[5] = slot->Frame;
    }
    q[6] = slot->Zero;
    q[7] = slot->PMinute;
    q[8] = slot->PSecond;
    q[9] = slot->PFrame;
  }
  if (rw != nullptr) FillCdText(d, rw);
}

// P and Q are cleared first and the CRC always goes last, so with no entries Q is zero apart from
// its CRC.
void CueSubcodeBuilder::GenerateQ(int32_t lba, uint8_t* p, uint8_t* q, uint8_t* rw) const {
  std::memset(p, 0, 12);
  std::memset(q, 0, 12);
  const int i = EntryAt(lba);
  if (i >= 0) {
    const CueEntry& e = cue_[i];
    const uint8_t tno = e.bytes[1];
    if (tno == kLeadInTno) {
      GenerateLeadInQ(lba, q, rw);
    } else if (tno == kLeadOutTno) {
      q[0] = e.bytes[0];
      q[1] = kLeadOutTno;
      q[2] = 0x01;
      StoreBcdDuration(q + 3, int64_t{lba} - e.lba);
      StoreBcdAbsolute(q + 7, lba);
    } else {
      const uint8_t index = e.bytes[2];
      const CueEntry* next = i + 1 < cue_count_ ? &cue_[i + 1] : nullptr;
      int64_t relative = int64_t{lba} - e.lba;
      // In index 0 the relative time counts down to the next entry, showing 150 at 150 sectors
      // before it and 1 at the last sector.
      if (index == 0) relative = next != nullptr ? int64_t{next->lba} - lba : 0;
      q[0] = e.bytes[0];
      q[1] = ToBcd(tno);
      q[2] = ToBcd(index);
      StoreBcdDuration(q + 3, relative);
      StoreBcdAbsolute(q + 7, lba);
      // In one sector of every 100, counted from cue_[2]'s lba, Q gives way to the MCN (k = 24) or
      // the track's ISRC (k = 74). For example, with cue_[2] at 0, lba 124 carries the MCN.
      if (index >= 1 && cue_count_ >= 3) {
        const int64_t k = FloorMod(int64_t{lba} - cue_[2].lba, 100);
        const auto control = static_cast<uint8_t>(e.bytes[0] & 0xF0);
        if (has_mcn_ && k == 24) {
          q[0] = control | kAdrCatalogue;
          // The thirteen digits are packed two per byte into bytes 1-7, with the last digit in
          // byte 7's high nibble.
          for (int j = 0; j < 6; ++j) q[1 + j] = static_cast<uint8_t>(mcn_digits_[2 * j] << 4 | mcn_digits_[2 * j + 1]);
          q[7] = static_cast<uint8_t>(mcn_digits_[12] << 4);
          q[8] = 0;
        } else if (has_isrc_[tno] && k == 74) {
          const auto& isrc = isrc_[tno];
          q[0] = control | kAdrIsrc;
          uint32_t codes = 0;
          // The first five ISRC characters become 6-bit codes (character minus 0x30), and those 30
          // bits are shifted left by 2 into bytes 1-4. The last seven characters become BCD pairs
          // in bytes 5-8, with the final low nibble zero.
          for (int j = 0; j < 5; ++j) codes = codes << 6 | ((isrc[j] - 0x30) & 0x3F);
          codes <<= 2;
          q[1] = static_cast<uint8_t>(codes >> 24);
          q[2] = static_cast<uint8_t>(codes >> 16);
          q[3] = static_cast<uint8_t>(codes >> 8);
          q[4] = static_cast<uint8_t>(codes);
          uint8_t digits[8] = {};
          for (int j = 0; j < 7; ++j) digits[j] = static_cast<uint8_t>((isrc[5 + j] - '0') & 0x0F);
          for (int j = 0; j < 4; ++j) q[5 + j] = static_cast<uint8_t>(digits[2 * j] << 4 | digits[2 * j + 1]);
        }
      }
      // P is set on the 149 sectors before an entry that is index 1 and on that entry's first
      // sector.
      const bool before_track = next != nullptr && next->bytes[2] == 1 && int64_t{lba} > int64_t{next->lba} - 150;
      const bool track_start = index == 1 && lba == e.lba;
      if (before_track || track_start) std::memset(p, 0xFF, 12);
    }
  }
  SetQCrc(q);
}

// out must hold kSubchannelSize bytes: P at 0, Q at 12 and R-W at 24, all zeroed first. The return
// is lba's sector type.
int CueSubcodeBuilder::BuildSubchannel(uint8_t* out, int32_t lba) const {
  std::memset(out, 0, kSubchannelSize);
  GenerateQ(lba, out, out + 12, out + 24);
  return SectorType(lba);
}

// The 16-byte block is Q, three zero bytes, then 0x80 in byte 15 when the first P byte is set.
void CueSubcodeBuilder::BuildPqBlock(uint8_t* out, int32_t lba) const {
  uint8_t p[12];
  GenerateQ(lba, p, out, nullptr);
  out[12] = out[13] = out[14] = 0;
  out[15] = p[0] != 0 ? 0x80 : 0x00;
}

// An index out of range gives a default descriptor.
TOCRawTrack CueSubcodeBuilder::LeadInSlot1(int index) const {
  return index >= 0 && index < table1_count_ ? table1_[index] : TOCRawTrack{};
}

TOCRawTrack CueSubcodeBuilder::LeadInSlot2(int index) const {
  return index >= 0 && index < table2_count_ ? table2_[index] : TOCRawTrack{};
}

// Returns the bytes produced: kSectorSize alone, or followed by the 16-byte PQ block or the full
// subchannel, depending on write_mode.
int32_t CueSubcodeBuilder::BuildSector(uint8_t* out, const uint8_t* data, const uint8_t* subchannel,
                                       int32_t write_mode, int32_t lba, bool user_data, bool correct) {
  if (subchannel != nullptr) {
    const uint8_t* q = subchannel + 12;
    // A valid position Q resets the offset to its absolute time minus lba, and the offset holds
    // until the next valid one. For example, a Q decoding to LBA 152 at lba 150 makes later
    // regenerated Q use lba + 2.
    if ((q[0] & 0x0F) == kAdrPosition && IsQCrcValid(q)) {
      const int32_t absolute = MsfToLba(FromBcd(q[7]), FromBcd(q[8]), FromBcd(q[9]));
      subchannel_offset_ = WrapLba(int64_t{absolute} - lba);
    }
  }
  const int32_t sub_lba = WrapLba(int64_t{lba} + subchannel_offset_);
  uint8_t reference[kSubchannelSize];
  BuildSubchannel(reference, sub_lba);

  // With user_data, data has only user bytes, so any given subchannel is ignored and the
  // regenerated one is used.
  const uint8_t* given = user_data ? nullptr : subchannel;
  const int type = SectorType(lba);
  BuildMainChannel(type, lba, out, data, user_data);

  uint8_t sub[kSubchannelSize];
  if (given != nullptr) {
    std::memcpy(sub, given, kSubchannelSize);
    // With correct, P is forced to its majority, and a Q with a bad CRC is replaced by the
    // regenerated Q.
    if (correct) {
      CorrectP(sub, lba, sub_lba);
      if (!IsQCrcValid(sub + 12)) {
        std::memcpy(sub + 12, reference + 12, 12);
        std::printf("corrected SUB-Q in %ld (SubLBA=%ld).\n", static_cast<long>(lba), static_cast<long>(sub_lba));
      }
    }
  } else {
    std::memcpy(sub, reference, kSubchannelSize);
  }

  // Outside plain SAO, data sectors and every sector before cue_[1], the first entry after the
  // lead-in, are scrambled once the main channel is built.
  const bool before_program = cue_count_ >= 2 && lba < cue_[1].lba;
  if (write_mode != kModeSao && (type != kAudio || before_program)) {
    std::fputs("*\r", stdout);
    scrambler_.Scramble(out);
  }

  uint8_t* tail = out + kSectorSize;
  switch (write_mode) {
    case kModeSaoRaw96:
      std::memcpy(tail, sub, kSubchannelSize);
      return kSectorSize + kSubchannelSize;
    case kModeRaw16:
      std::memcpy(tail, sub + 12, 12);
      tail[12] = tail[13] = tail[14] = 0;
      if (given != nullptr) {
        // For a given subchannel the flag needs both of the first two P bytes set; for regenerated
        // P the first one is enough.
        tail[15] = (sub[0] != 0 && sub[1] != 0) ? 0x80 : 0x00;
      } else {
        tail[15] = sub[0] != 0 ? 0x80 : 0x00;
      }
      return kSectorSize + kPqBlockSize;
    case kModeRaw96:
      // Here the subchannel goes through SubchannelChannelsToPw, while kModeSaoRaw96 copies it as
      // built.
      SubchannelChannelsToPw(sub, tail);
      return kSectorSize + kSubchannelSize;
    default:
      return kSectorSize;
  }
}

}  // namespace sorvel
