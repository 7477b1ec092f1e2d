#include "gui/foundation/find_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

namespace sorvel {
namespace {

bool Match(QStringView pattern, QStringView name) {
  // Iterative matcher with one backtracking point for the last "*".
  qsizetype p = 0, n = 0, star = -1, resume = 0;
  while (n < name.size()) {
    if (p < pattern.size() && (pattern[p] == u'?' || pattern[p] == name[n])) {
      ++p;
      ++n;
    } else if (p < pattern.size() && pattern[p] == u'*') {
      star = p++;
      resume = n;
    } else if (star >= 0) {
      p = star + 1;
      n = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == u'*') ++p;
  return p == pattern.size();
}

bool HasWildcard(const QString& pattern) { return pattern.contains(u'*') || pattern.contains(u'?'); }

}  // namespace

bool MatchesWildcard(const QString& pattern, const QString& name) {
  if (pattern == QLatin1String("*.*")) return true;
  return Match(pattern, name);
}

namespace {

// The first eight bytes of `name` as a big-endian number (zeros after a
// shorter name's end): numbers order as the bytes do.
uint64_t Prefix(const QByteArray& name) {
  unsigned char bytes[8] = {};
  std::memcpy(bytes, name.constData(), std::min<size_t>(sizeof bytes, static_cast<size_t>(name.size())));
  uint64_t prefix = 0;
  for (unsigned char byte : bytes) prefix = prefix << 8 | byte;
  return prefix;
}

// Sorts by the names' bytes. Most names of a folder differ in their first
// eight bytes, so they are compared as numbers, the rest of the bytes only
// where those agree; the entries are then put in that order once.
void SortByNameBytes(std::vector<HostFolderEntry>* entries) {
  struct Key {
    uint64_t prefix;
    uint32_t index;
  };
  std::vector<Key> keys(entries->size());
  for (size_t i = 0; i < keys.size(); ++i) keys[i] = {Prefix((*entries)[i].name), static_cast<uint32_t>(i)};
  const auto bytes = [entries](uint32_t i) {
    const QByteArray& name = (*entries)[i].name;
    return std::string_view(name.constData(), static_cast<size_t>(name.size()));
  };
  std::sort(keys.begin(), keys.end(), [&bytes](const Key& a, const Key& b) {
    if (a.prefix != b.prefix) return a.prefix < b.prefix;
    return bytes(a.index) < bytes(b.index);
  });
  std::vector<HostFolderEntry> sorted;
  sorted.reserve(entries->size());
  for (const Key& key : keys) sorted.push_back(std::move((*entries)[key.index]));
  entries->swap(sorted);
}

}  // namespace

bool ListHostFolder(int folder_fd, std::vector<HostFolderEntry>* entries) {
  entries->clear();
  // Read straight from the descriptor: no second descriptor is needed, which
  // a walk that runs short of them could not get.
  if (::lseek(folder_fd, 0, SEEK_SET) < 0) return false;
  alignas(dirent64) char buffer[32768];
  for (;;) {
    const ssize_t got = ::getdents64(folder_fd, buffer, sizeof buffer);
    if (got < 0) {
      entries->clear();
      return false;
    }
    if (got == 0) break;
    for (ssize_t at = 0; at < got;) {
      const auto* entry = reinterpret_cast<const dirent64*>(buffer + at);
      entries->push_back({QByteArray(entry->d_name), entry->d_type});
      at += entry->d_reclen;
    }
  }
  SortByNameBytes(entries);
  return true;
}

QString FindFile::FindFirst(const QString& mask) {
  names_.clear();
  natives_.clear();
  next_ = 0;
  qsizetype cut = std::max(mask.lastIndexOf(u'/'), mask.lastIndexOf(u'\\'));
  QString folder = cut < 0 ? QStringLiteral(".") : cut == 0 ? QStringLiteral("/") : mask.left(cut);
  QString pattern = mask.mid(cut + 1);
  if (pattern.isEmpty()) return QString();
  const QByteArray native_folder = QFile::encodeName(folder);
  if (!HasWildcard(pattern)) {
    // Only the entry of that very name can match: ask for it alone. No
    // listing holds a name with a zero byte.
    const QByteArray name = QFile::encodeName(pattern);
    struct stat st {};
    if (name.contains('\0') || ::lstat((native_folder + '/' + name).constData(), &st) != 0) return QString();
    names_.append(pattern);
    natives_.push_back(name);
    return FindNext();
  }
  const int fd = ::open(native_folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return QString();
  std::vector<HostFolderEntry> entries;
  ListHostFolder(fd, &entries);
  ::close(fd);
  for (HostFolderEntry& entry : entries) {
    QString name = QFile::decodeName(entry.name);
    if (!MatchesWildcard(pattern, name)) continue;
    names_.append(std::move(name));
    natives_.push_back(std::move(entry.name));
  }
  return FindNext();
}

QString FindFile::FindNext() {
  if (next_ >= names_.size()) {
    names_.clear();
    natives_.clear();
    next_ = 0;
    return QString();
  }
  return names_[next_++];
}

QByteArray FindFile::NativeName() const {
  return next_ > 0 && next_ <= static_cast<qsizetype>(natives_.size()) ? natives_[static_cast<size_t>(next_ - 1)]
                                                                        : QByteArray();
}

}  // namespace sorvel
