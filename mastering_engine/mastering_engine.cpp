/*
 * Runs the find enumeration over the data area's current directory and copies TOC parts out for
 * the exports. FindISOFirstFile anchors a cursor on the current directory and records the tree's
 * generation. Each later step hands out ".", then "..", then the directory's entries in key order.
 * FoundFileIdentity reads the node the last step returned. Any change of generation ends both the
 * enumeration and the identity answer, because the cursor's directory, iterator and node may no
 * longer exist.
 */
#include "mastering_engine/mastering_engine.h"

namespace sorvel {

namespace {

void Fill(const IsoNode& node, IsoFindEntry* entry) {
  entry->name = node.name;
  entry->source = node.source;
  entry->attributes = node.attributes;
  // A directory always reports size 0; a file's size is narrowed to 32 bits, which is the width of
  // the find record's size field.
  entry->size = node.is_directory ? 0 : static_cast<uint32_t>(node.size);
  entry->time = node.time;
  entry->is_directory = node.is_directory;
}

}  // namespace

bool MasteringEngine::FindISOFirstFile(IsoFindEntry* entry) {
  // The cursor restarts at "." of whatever directory is current now, and the generation taken here
  // is the one every later step and identity lookup is checked against.
  find_dir_ = &Current();
  find_fixed_ = 0;
  find_generation_ = Generation();
  return FillFromCursor(entry);
}

bool MasteringEngine::FindISONextFile(IsoFindEntry* entry) { return FillFromCursor(entry); }

bool MasteringEngine::FillFromCursor(IsoFindEntry* entry) {
  // Cleared before any check, so a step that returns false also leaves FoundFileIdentity with
  // nothing to report.
  find_last_ = nullptr;
  // A changed tree may have freed the directory or the entry under the cursor.
  if (find_dir_ == nullptr || find_generation_ != Generation() || entry == nullptr) {
    // Nulling the directory ends the enumeration for good: later steps keep failing until
    // FindISOFirstFile starts a new one.
    find_dir_ = nullptr;
    return false;
  }
  if (find_fixed_ == 0) {
    find_last_ = &find_dir_->dot;
    find_fixed_ = 1;
  } else if (find_fixed_ == 1) {
    find_last_ = &find_dir_->dotdot;
    find_fixed_ = 2;
    // The iterator is taken only once ".." has been handed out, so the entries step always starts
    // at the first key.
    find_it_ = find_dir_->entries.begin();
  } else {
    // Past the end the entry is left untouched and the cursor stays put, so repeated calls keep
    // returning false.
    if (find_it_ == find_dir_->entries.end()) return false;
    find_last_ = find_it_->second.get();
    ++find_it_;
  }
  Fill(*find_last_, entry);
  return true;
}

bool MasteringEngine::FoundFileIdentity(platform::SourceIdentity* identity) const {
  // Only a real host file has an identity: directories and dummy entries have no source to
  // compare.
  if (find_last_ == nullptr || find_generation_ != Generation() || find_last_->is_directory ||
      find_last_->IsDummy()) {
    return false;
  }
  *identity = find_last_->identity;
  return true;
}

int32_t MasteringEngine::GetTOCStructure(int32_t part, void* buffer, int32_t size) const {
  if (buffer == nullptr) return 0;
  if (part == TST_CDTEXT) {
    // A CD-Text part is only handed out with at least its count and two bytes.
    int64_t full = 2 + static_cast<int64_t>(tracks_.Toc().Count(TST_CDTEXT)) * TOCCDText::kSize;
    // Copies are refused below 4 bytes: the smaller of the buffer and the part's full size must
    // reach 4. With no CD-Text packs, full is 2, so the answer is 0 for any buffer; a 3-byte
    // buffer is refused whatever the count.
    if ((size < full ? size : full) < 4) return 0;
  }
  return tracks_.Toc().GetPart(part, buffer, size);
}

}  // namespace sorvel
