/*
 * Builds CD-Text as a run of packs, each ending in a two-byte CRC, from texts stored per entry.
 * Build tries each block through BuildBlock, which appends one stream of text packs per kind of
 * text present, followed by the block's size-information packs. Once all blocks are in place,
 * Build writes every kept block's last sequence number and language into each size-information
 * pack, then stamps each pack's CRC. A block with no text, or one that needs too many packs, is
 * skipped, so block numbers count only the blocks that are kept.
 */
#include "mastering_engine/cd_text_builder.h"

#include <array>
#include <cstdio>
#include <string>

#include "platform/crc_calculator.h"
#include "platform/cd_text_blocks.h"

namespace sorvel {

namespace {

constexpr uint8_t kLanguageCodes[2] = {0x09, 0x69};
constexpr uint8_t kCharacterCodes[2] = {0x00, 0x80};
constexpr uint8_t kDoubleByteFlag = 0x80;
constexpr uint8_t kSizeInfoType = 0x8F;
constexpr int kSizeInfoPacks = platform::kCdTextSizePacks;
constexpr int kDataBytes = platform::kCdTextPackData;

}  // namespace

// The CRC covers the 16 bytes that come before the CRC field, and Build stores it high byte first
// in bytes 16 and 17.
uint16_t CdTextPackCrc(const uint8_t* pack) {
  CrcCalculator crc;
  crc.Setup(0, false, 0, true);
  crc.Update(pack, 16);
  return static_cast<uint16_t>(crc.Result());
}

void CdTextBuilder::SetEntry(int entry, const TrackTextBlock& texts) {
  if (entry < 0) return;
  // Negative entries are dropped; a higher entry grows entries_, and any entries skipped in
  // between keep default texts.
  if (static_cast<size_t>(entry) >= entries_.size()) entries_.resize(static_cast<size_t>(entry) + 1);
  entries_[static_cast<size_t>(entry)] = texts;
}

void CdTextBuilder::Clear() {
  entries_.clear();
  packs_.clear();
}

bool CdTextBuilder::BuildBlock(int block, int block_number, int track_count) {
  // Block 0 is single-byte text with a space as its blank; any other block uses two bytes per
  // character, a two-byte blank and a two-zero-byte terminator.
  const int char_bytes = block == 0 ? 1 : 2;
  const std::string blank = block == 0 ? std::string(" ") : std::string("\x81\x40", 2);
  const std::string terminator(static_cast<size_t>(char_bytes), '\0');
  // Bit 7 marks block 1 as double-byte, and bits 4 to 6 hold the block's number among the kept
  // blocks. For example, block 1 kept second gives 0x80 | 1 << 4 = 0x90. Each text pack later ORs
  // its character position into the low nibble.
  const uint8_t flags = static_cast<uint8_t>((block == 1 ? kDoubleByteFlag : 0) | block_number << 4);

  // The block's texts in its character code, by entry and kind.
  std::vector<std::array<std::string, TrackTextBlock::kKinds>> texts(static_cast<size_t>(track_count) + 1);
  bool kind_present[TrackTextBlock::kKinds] = {};
  bool any = false;
  // Only entries 0 to track_count are read; texts of higher entries are ignored.
  for (size_t e = 0; e < texts.size() && e < entries_.size(); ++e) {
    for (int kind = 0; kind < TrackTextBlock::kKinds; ++kind) {
      const std::string& text = entries_[e].Get(block, kind);
      if (text.empty()) continue;
      texts[e][static_cast<size_t>(kind)] = platform::CdTextBlockBytes(block, text);
      kind_present[kind] = true;
      any = true;
    }
  }
  if (!any) return false;

  std::vector<uint8_t> out;
  int kind_packs[TrackTextBlock::kKinds] = {};
  int sequence = 0;
  for (int kind = 0; kind < TrackTextBlock::kKinds; ++kind) {
    if (!kind_present[kind]) continue;
    std::string stream;
    std::vector<uint8_t> entry_of;     // entry number of every stream byte
    std::vector<uint8_t> position_of;  // character position of every stream byte
    for (size_t e = 0; e < texts.size(); ++e) {
      // Every entry keeps a slot in each present kind's stream, so an entry without that text gets
      // one blank character plus the terminator.
      std::string text = texts[e][static_cast<size_t>(kind)];
      if (text.empty()) text = blank;
      text += terminator;
      for (size_t i = 0; i < text.size(); ++i) {
        entry_of.push_back(static_cast<uint8_t>(e));
        size_t position = i / static_cast<size_t>(char_bytes);
        // The position has to fit the low nibble of byte 3, so it saturates at 15.
        position_of.push_back(static_cast<uint8_t>(position < 15 ? position : 15));
      }
      stream += text;
    }
    // The stream is zero-padded to whole packs; with 12 data bytes per pack, a 25-byte stream
    // becomes 36 bytes in 3 packs. Each pack's offset stays below the unpadded size, so entry_of
    // and position_of always have a value for it.
    size_t padded = (stream.size() + kDataBytes - 1) / kDataBytes * kDataBytes;
    stream.resize(padded, '\0');
    for (size_t offset = 0; offset < stream.size(); offset += kDataBytes) {
      uint8_t pack[kPackSize] = {};
      pack[0] = static_cast<uint8_t>(0x80 + kind);
      // Bytes 1 and 3 name the entry and the character position of the pack's first data byte.
      pack[1] = entry_of[offset];
      // Sequence numbers run on across every kind of the block, starting at 0.
      pack[2] = static_cast<uint8_t>(sequence);
      pack[3] = static_cast<uint8_t>(flags | position_of[offset]);
      for (int i = 0; i < kDataBytes; ++i) pack[4 + i] = static_cast<uint8_t>(stream[offset + static_cast<size_t>(i)]);
      out.insert(out.end(), pack, pack + kPackSize);
      ++sequence;
      ++kind_packs[kind];
    }
  }
  // A burn refuses such texts before it starts (platform/cd_text_blocks.h);
  // packs numbered past 255 would only repeat the numbers of others.
  if (sequence + kSizeInfoPacks > kMaxPacksPerBlock) {
    std::printf("CD-Text block %d needs %d packs, more than %d: the block is left out.\n", block,
                sequence + kSizeInfoPacks, kMaxPacksPerBlock);
    return false;
  }

  // Size-information packs follow the text packs and continue their sequence numbers; Build fills
  // in the cross-block fields of indexes 1 and 2 later.
  for (int i = 0; i < kSizeInfoPacks; ++i) {
    uint8_t pack[kPackSize] = {};
    pack[0] = kSizeInfoType;
    pack[1] = static_cast<uint8_t>(i);
    pack[2] = static_cast<uint8_t>(sequence + i);
    pack[3] = flags;
    if (i == 0) {
      pack[4] = kCharacterCodes[block];
      pack[5] = 1;
      // Bytes 5 and 6 give the first and last track, 1 and track_count; from byte 8 on, each
      // kind's count of text packs follows.
      pack[6] = static_cast<uint8_t>(track_count);
      pack[7] = 0;
      for (int kind = 0; kind < TrackTextBlock::kKinds; ++kind) pack[8 + kind] = static_cast<uint8_t>(kind_packs[kind]);
    } else if (i == 1) {
      pack[4 + 7] = kSizeInfoPacks;
    }
    out.insert(out.end(), pack, pack + kPackSize);
  }
  // packs_ grows only for a block that succeeded, so a skipped block leaves nothing behind.
  packs_.insert(packs_.end(), out.begin(), out.end());
  return true;
}

bool CdTextBuilder::Build(int track_count) {
  packs_.clear();
  if (track_count < 0) track_count = 0;
  // Indexed by kept block, up to eight; unused slots stay 0.
  uint8_t last_sequence[8] = {};
  uint8_t languages[8] = {};
  int blocks = 0;
  for (int block = 0; block < TrackTextBlock::kBlocks; ++block) {
    size_t before = packs_.size();
    if (!BuildBlock(block, blocks, track_count)) continue;
    int count = static_cast<int>((packs_.size() - before) / kPackSize);
    // count - 1 is the block's last sequence number; for example, 40 text packs plus 3 size packs
    // give 42.
    last_sequence[blocks] = static_cast<uint8_t>(count - 1);
    languages[blocks] = kLanguageCodes[block];
    ++blocks;
  }
  if (packs_.empty()) return false;

  // Patching waits until every block is built, because each block's size-information packs list
  // the values of all blocks. The CRC is computed after the patch, so it covers the final bytes.
  for (size_t offset = 0; offset < packs_.size(); offset += kPackSize) {
    uint8_t* pack = &packs_[offset];
    if (pack[0] == kSizeInfoType && pack[1] == 1) {
      for (int b = 0; b < 4; ++b) pack[12 + b] = last_sequence[b];
    } else if (pack[0] == kSizeInfoType && pack[1] == 2) {
      for (int b = 0; b < 4; ++b) pack[4 + b] = last_sequence[4 + b];
      for (int b = 0; b < 8; ++b) pack[8 + b] = languages[b];
    }
    uint16_t crc = CdTextPackCrc(pack);
    pack[16] = static_cast<uint8_t>(crc >> 8);
    pack[17] = static_cast<uint8_t>(crc);
  }
  return true;
}

}  // namespace sorvel
