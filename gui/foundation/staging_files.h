// The file-level steps on staging folders that both the staging folder
// itself and the repair of dead sets take: telling a staging folder's name,
// listing and emptying a folder, and opening or removing a plan by the
// rule of its lock (see output_set.cpp). For those two files only.
#pragma once

#include <QByteArray>
#include <vector>

namespace sorvel {

bool Exists(const QByteArray& path);
// Whether `name` is one a staging folder has: the prefix and eight letters
// or digits.
bool IsStagingName(const QByteArray& name);
// Whether `name` is a staging folder's name that this user's program made.
bool IsOwnStagingName(const QByteArray& name);
// The names in the folder `path`, "." and ".." left out; with `hidden`,
// only those that begin with a dot.
std::vector<QByteArray> NamesIn(const QByteArray& path, bool hidden = false);
// The names in `path` but a FUSE file system's names of files unlinked
// while open (".fuse_hidden…").
std::vector<QByteArray> LastingNamesIn(const QByteArray& path);
// Removes the folder `path` once its files went (`had`: the names it held
// before), waiting briefly for a FUSE file system's late-close names.
void RemoveEmptied(const QByteArray& path, const std::vector<QByteArray>& had);
// Removes the plan at `path`, open and locked in `fd` (or -1), then closes it.
void RemovePlan(const QByteArray& path, int fd);
// Whether the plan or record at `path` is a dead set's: then it is left open
// and locked in `*fd`, read into `bytes`; `*unknown` when its lock cannot be
// taken, so that whether it is a live set's cannot be told.
bool OpenDead(const QByteArray& path, int* fd, QByteArray* bytes, bool* unknown);

}  // namespace sorvel
