/*
 * Keeps unique names in a byte-ordered map; Add puts a name that sorts after all present ones
 * straight at the end, skipping the search.
 */
#include "mastering_engine/name_table.h"

namespace sorvel {

bool NameTable::Add(std::string_view name, uint32_t value) {
  if (SortsLast(name)) {
    entries_.emplace_hint(entries_.end(), name, value);
    return true;
  }
  // A duplicate is refused: emplace returns false and leaves the stored value unchanged.
  return entries_.emplace(name, value).second;
}

bool NameTable::Remove(std::string_view name) {
  auto it = entries_.find(name);
  if (it == entries_.end()) return false;
  entries_.erase(it);
  return true;
}

std::optional<uint32_t> NameTable::Find(std::string_view name) const {
  auto it = entries_.find(name);
  if (it == entries_.end()) return std::nullopt;
  return it->second;
}

}  // namespace sorvel
