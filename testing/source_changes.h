// Changes to a source file while a job holds or reads it: those that keep its
// size and modification time, as a restore, `cp -p` or `rsync -t` leave them
// (only its inode, or only its change time, tells the file from what was
// added), and a plain rewrite in place.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace sorvel::testing {

// Puts another file of the same size and modification time (to the
// nanosecond) at `path` by a rename, as `cp`, `touch -r` and `mv` do: a new
// inode holding `bytes`, which must be as many as the file holds.
void SwapKeepingSizeAndTime(const std::filesystem::path& path, const std::string& bytes);

// Writes `bytes` over the file in place from its start (same inode and size;
// they must be as many as the file holds) and puts its modification time
// back, as `touch -d` to the old time does: only the change time moves.
void RewriteKeepingTime(const std::filesystem::path& path, const std::string& bytes);

// Writes `bytes` over the file at `offset` in place (same inode and size), as
// `dd conv=notrunc` does: its modification and change times move.
void WriteInPlace(const std::filesystem::path& path, uint64_t offset, const std::string& bytes);

}  // namespace sorvel::testing
