#include "gui/jobs/layout_sources.h"

#include <QList>
#include <QSignalBlocker>
#include <algorithm>
#include <limits>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "gui/foundation/host_path.h"
#include "gui/model/engine_text.h"
#include "gui/model/tazol.h"
#include "platform/source_identity.h"

namespace sorvel {
namespace {

using platform::SourceFailure;
using platform::SourceIdentity;

const QString kRoot = QStringLiteral("\\");

// What the layout holds for a data entry: its size, and its time in the
// seconds of the engine's 32-bit time_t.
struct LaidOut {
  int64_t size = 0;
  int64_t seconds = 0;
};

// A file time's seconds as the engine's records carry them: cut to the
// 32-bit time_t's range, as the engine cuts them.
int64_t RecordSeconds(int64_t seconds) {
  return std::clamp<int64_t>(seconds, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max());
}

// What the user is told of the source `name` that `failure` refuses; "" for kNone.
QString SourceFailureText(const QString& name, SourceFailure failure) {
  switch (failure) {
    case SourceFailure::kNone:
      break;
    case SourceFailure::kMissing:
      return QStringLiteral("ファイル %1 が見つからないか、通常のファイルではありません。").arg(name);
    case SourceFailure::kCannotOpen:
      return QStringLiteral("ファイル %1 が開けません。").arg(name);
    case SourceFailure::kShrunk:
      return QStringLiteral("ファイル %1 は追加した時より小さくなっています。").arg(name);
    case SourceFailure::kChanged:
      return QStringLiteral("ファイル %1 は追加した時から変更されています。").arg(name);
    case SourceFailure::kUnreadable:
      return QStringLiteral("ファイル %1 が読み込めません。").arg(name);
  }
  return QString();
}

// What the source `name` shows is now (`now`, null where its path names no
// regular file), against what it was when added; from an engine that cannot
// tell that, against the size and time its find record holds (`laid_out`).
// `where`: where it lies, for its file system.
QString SourceProblem(const QString& name, const platform::FileSystemOf& where,
                      const std::optional<SourceIdentity>& now, const std::optional<SourceIdentity>& added,
                      std::optional<LaidOut> laid_out) {
  if (!now) return SourceFailureText(name, SourceFailure::kMissing);
  if (added) return SourceFailureText(name, platform::FailureOfChange(platform::CompareSource(*added, *now, where)));
  if (!laid_out) return {};
  // Compared as far as the record tells: the size, and the time to the second.
  SourceIdentity seen = *now;
  seen.modified = platform::FileTime{RecordSeconds(now->modified.seconds), 0};
  SourceIdentity then = seen;
  then.size = laid_out->size;
  then.modified.seconds = laid_out->seconds;
  return SourceFailureText(name, platform::FailureOfChange(platform::CompareSource(then, seen, where)));
}

// A data entry's source, as the check compares it.
struct DataSource {
  QString name;     // the host path as the layout shows it
  QByteArray path;  // the same as the host's bytes
  std::optional<SourceIdentity> added;
  LaidOut laid_out;
};

// Collects the data files below the current directory, depth first; the
// directory is the same again when the walk returns.
void CollectDataFiles(Tazol& image, std::vector<DataSource>* sources) {
  // Each entry with what its file was when added, asked right after the
  // find step that returned it.
  QList<std::pair<ISOFindFile, std::optional<SourceIdentity>>> entries;
  for (auto entry = image.FindISOFirstFile(false); entry; entry = image.FindISONextFile(false)) {
    if (entry->Name == QLatin1String(".") || entry->Name == QLatin1String("..")) continue;
    std::optional<SourceIdentity> added = entry->IsDirectory ? std::nullopt : image.FoundFileIdentity();
    entries.append({std::move(*entry), added});
  }
  for (auto& [entry, added] : entries) {
    if (entry.IsDirectory) {
      if (!image.ChangeISODirectory(entry.Name)) continue;
      CollectDataFiles(image, sources);
      image.ChangeISODirectory(QStringLiteral(".."));
    } else if (!entry.OriginalFileName.isEmpty()) {  // a dummy entry has no source
      QByteArray path = entry.SourcePath.isEmpty() ? HostBytesOf(entry.OriginalFileName) : entry.SourcePath;
      sources->push_back(DataSource{std::move(entry.OriginalFileName), std::move(path), added, {entry.Size, entry.Time}});
    }
  }
}

// The first data file, depth first, that is not what it was when added. A
// data file is only stated (opening a FIFO would wait for a writer), and the
// host path is taken as bytes, since a name that is not UTF-8 does not
// survive a round trip through text. A large layout's files are stated by a
// few threads at once: a stat costs a system call, which dominates the check.
// A file system is asked about its inode numbers once per device (`answers`).
QString ChangedDataFile(Tazol& image, platform::FileSystemAnswers* answers) {
  std::vector<DataSource> sources;
  CollectDataFiles(image, &sources);
  std::vector<std::optional<SourceIdentity>> now(sources.size());
  auto identify = [&sources, &now](size_t begin, size_t end) {
    for (size_t i = begin; i < end; ++i) {
      SourceIdentity identity;
      if (platform::IdentifyDataSource(sources[i].path.constData(), &identity)) now[i] = identity;
    }
  };
  constexpr size_t kFilesPerThread = 4096;
  const size_t threads = std::min<size_t>({4, std::max(1u, std::thread::hardware_concurrency()),
                                           (sources.size() + kFilesPerThread - 1) / kFilesPerThread});
  if (threads <= 1) {
    identify(0, sources.size());
  } else {
    std::vector<std::thread> helpers;
    const size_t share = (sources.size() + threads - 1) / threads;
    for (size_t t = 1; t < threads; ++t) {
      const size_t begin = std::min(sources.size(), t * share);
      const size_t end = std::min(sources.size(), (t + 1) * share);
      try {
        helpers.emplace_back(identify, begin, end);
      } catch (const std::system_error&) {
        identify(begin, end);  // no thread to be had: this one does it
      }
    }
    identify(0, std::min(sources.size(), share));
    for (std::thread& helper : helpers) helper.join();
  }
  for (size_t i = 0; i < sources.size(); ++i) {
    const platform::FileSystemOf where{-1, sources[i].path.constData(), answers};
    const QString problem = SourceProblem(sources[i].name, where, now[i], sources[i].added, sources[i].laid_out);
    if (!problem.isEmpty()) return problem;
  }
  return {};
}

}  // namespace

QString FailedLayoutSource(Tazol& image) {
  QByteArray path;
  const SourceFailure failure = image.ReadFailure(&path);
  // Named as the layout shows its sources.
  return SourceFailureText(TextFromBuffer(path.constData(), static_cast<size_t>(path.size())), failure);
}

QString ChangedLayoutSource(Tazol& image) {
  const QSignalBlocker quiet(&image);
  const QString home = image.GetISOCurrentDirectory();
  QString problem;
  platform::FileSystemAnswers answers;
  if (image.ChangeISODirectory(kRoot)) problem = ChangedDataFile(image, &answers);
  image.ChangeISODirectory(home);
  for (int32_t track = 1; problem.isEmpty() && track <= image.GetTrackCount(); ++track) {
    const auto data = image.GetTrackInformation(track);
    if (data && !data->WaveFileName.isEmpty()) {
      const auto added = image.AddedWaveIdentity(track);
      // A WAV file's chunks are read too.
      const QByteArray path = HostBytesOf(data->WaveFileName);
      SourceIdentity identity;
      std::optional<SourceIdentity> now;
      if (platform::IdentifySource(path.toStdString(), true, &identity)) now = identity;
      problem = SourceProblem(data->WaveFileName, platform::FileSystemOf{-1, path.constData(), &answers}, now, added,
                              std::nullopt);
    }
  }
  return problem;
}

}  // namespace sorvel
