/*
 * Splits and joins paths of both separator kinds, and finds where the program and its settings
 * file live. SplitPath does all the cutting, at the last "/" or "\" and then at the name's last
 * "."; the four part getters each return a piece of its result. GetFullPath and SanitizeFileName
 * work on the strings alone. ProgramFolder, ProgramBaseName and SettingsFilePath all read the
 * program's file through ProgramFile, which SetProgramPathForTesting can replace until it is set
 * back to "".
 */
#include "gui/foundation/file_paths.h"

#include <unistd.h>

#include <QDir>
#include <QFile>
#include <algorithm>

#include "platform/executable_path.h"

namespace sorvel {
namespace {

// Empty means the real executable path is used.
QString g_program_override;

bool IsSeparator(QChar c) { return c == u'/' || c == u'\\'; }

QString ProgramFile() {
  if (!g_program_override.isEmpty()) return g_program_override;
  return QFile::decodeName(platform::ExecutablePath().c_str());
}

}  // namespace

void SplitPath(const QString& path, QString* drive, QString* dir, QString* name, QString* ext) {
  // With no separator lastIndexOf gives -1, so cut + 1 is 0: dir is empty and rest is the whole
  // path. Example: "a/b\c.tar.gz" gives cut 3, dir "a/b\", name "c.tar", ext ".gz".
  qsizetype cut = std::max(path.lastIndexOf(u'/'), path.lastIndexOf(u'\\'));
  QString rest = path.mid(cut + 1);
  qsizetype dot = rest.lastIndexOf(u'.');
  if (drive) drive->clear();
  if (dir) *dir = path.left(cut + 1);
  // A name such as ".hidden" has its dot at 0, so name is empty and ext is ".hidden".
  if (name) *name = dot < 0 ? rest : rest.left(dot);
  if (ext) *ext = dot < 0 ? QString() : rest.mid(dot);
}

QString GetDirectoryPart(const QString& path) {
  QString dir;
  SplitPath(path, nullptr, &dir, nullptr, nullptr);
  return dir;
}

QString RemoveExtension(const QString& path) {
  QString dir, name;
  SplitPath(path, nullptr, &dir, &name, nullptr);
  return dir + name;
}

QString GetExtension(const QString& path) {
  QString ext;
  SplitPath(path, nullptr, nullptr, nullptr, &ext);
  return ext;
}

QString GetFileNamePart(const QString& path) {
  QString name, ext;
  SplitPath(path, nullptr, nullptr, &name, &ext);
  return name + ext;
}

QString GetFullPath(const QString& path, const QString& base_directory) {
  if (!path.isEmpty() && IsSeparator(path[0])) return path;
  QString base = base_directory.isEmpty() ? ProgramFolder() : base_directory;
  // A "/" is added only when base lacks one: base "/opt/app" and path "x.ini" give
  // "/opt/app/x.ini".
  if (base.isEmpty() || !IsSeparator(base.back())) base.append(u'/');
  return base + path;
}

QString SanitizeFileName(const QString& name, const QString& extra) {
  static const QString kForbidden = QStringLiteral("\"*:/;<>?\\|");
  QString out = name;
  for (QChar& c : out) {
    if (kForbidden.contains(c) || extra.contains(c)) c = u'_';
  }
  return out;
}

QString ProgramFolder() {
  QString file = ProgramFile();
  qsizetype cut = file.lastIndexOf(u'/');
  // No "/" at all falls back to the working folder; a program at the root, such as "/prog", gives
  // "/".
  if (cut < 0) return QDir::currentPath();
  return cut == 0 ? QStringLiteral("/") : file.left(cut);
}

QString ProgramBaseName() {
  QString name = ProgramFile().section(u'/', -1);
  qsizetype dot = name.lastIndexOf(u'.');
  // dot > 0 keeps a leading dot, so ".prog" stays whole while "tool.bin" gives "tool".
  return dot > 0 ? name.left(dot) : name;
}

QString UserConfigFolder() {
  QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
  // Trailing slashes are trimmed, but a lone "/" is kept, so the result never ends in "//sorvel".
  if (config.isEmpty() || !config.startsWith(u'/')) config = GetFullPath(QStringLiteral(".config"), QDir::homePath());
  while (config.size() > 1 && config.endsWith(u'/')) config.chop(1);
  return config + QStringLiteral("/sorvel");
}

QString SettingsFilePath() {
  const QString file_name = ProgramBaseName() + QStringLiteral(".INI");
  const QString folder = ProgramFolder();
  // access checks write permission for the real user id; the per-user folder is used otherwise.
  if (::access(QFile::encodeName(folder).constData(), W_OK) == 0) return GetFullPath(file_name, folder);
  return UserConfigFolder() + u'/' + file_name;
}

void SetProgramPathForTesting(const QString& program_file) { g_program_override = program_file; }

}  // namespace sorvel
