#include "gui/foundation/output_record.h"

#include <QList>

#include "gui/foundation/file.h"

namespace sorvel {

const QByteArray kOutputRecordHeader = QByteArrayLiteral("sorvel output set 1\n");

namespace {

QByteArray Field(const QByteArray& folder, const QByteArray& path) {
  if (path.isEmpty()) return QByteArrayLiteral("-");
  const QByteArray inside = path.mid(folder.size() + 1);
  const bool relative = path.startsWith(folder + '/') && !inside.isEmpty() && !inside.startsWith('/');
  // "-" is encoded too: a field of it alone is none.
  return (relative ? inside : path).toPercentEncoding("/", "-");
}

QByteArray PathOf(const QByteArray& folder, const QByteArray& field) {
  const QByteArray path = QByteArray::fromPercentEncoding(field);
  return field.isEmpty() || field == "-" ? QByteArray() : path.startsWith('/') ? path : folder + '/' + path;
}

QByteArray NameOf(const QByteArray& path) { return path.mid(path.lastIndexOf('/') + 1); }
QByteArray FolderPartOf(const QByteArray& path) { return path.left(path.lastIndexOf('/') + 1); }

}  // namespace

QByteArray TemporaryLine(const QByteArray& folder, const QByteArray& temporary) {
  return "new " + Field(folder, temporary) + '\n';
}

QByteArray PlanLines(const QByteArray& folder, const std::vector<OutputStep>& plan) {
  QByteArray text;
  for (const OutputStep& step : plan) {
    text += "step " + Field(folder, step.target) + ' ' + Field(folder, step.temporary) + ' ' +
            Field(folder, step.kept) + '\n';
  }
  return text + "commit\n";
}

bool ReadOutputRecord(const QByteArray& folder, const QByteArray& bytes, OutputRecord* record) {
  *record = OutputRecord{};
  if (!bytes.startsWith(kOutputRecordHeader)) return false;
  std::vector<OutputStep> plan;
  const QList<QByteArray> lines = bytes.mid(kOutputRecordHeader.size()).split('\n');
  for (qsizetype i = 0; i + 1 < lines.size(); ++i) {
    const QList<QByteArray> field = lines[i].split(' ');
    if (field[0] == "new" && field.size() == 2) record->temporaries.push_back(PathOf(folder, field[1]));
    if (field[0] == "step" && field.size() == 4) {
      plan.push_back(OutputStep{PathOf(folder, field[1]), PathOf(folder, field[2]), PathOf(folder, field[3])});
    }
    if (field[0] == "commit") record->plan = plan;
    record->back = record->back || field[0] == "back";
  }
  return true;
}

bool NamesOnlyItsOwnFiles(const QByteArray& record_path, const OutputRecord& record) {
  static const QByteArray kSetMark = QByteArrayLiteral(".sorvel~") + kSetFileMark;
  const QByteArray name = NameOf(record_path);
  const qsizetype at = name.lastIndexOf(kSetMark + '~');
  if (at <= 0) return false;
  const QByteArray set_mark = name.mid(at + kSetMark.size());  // "~HOST~PID~TOKEN"
  const auto own = [&set_mark](const QByteArray& path, const char* kind, const QByteArray& target) {
    const QByteArray mark = QByteArrayLiteral(".sorvel~") + kind + set_mark;
    const QByteArray hidden = NameOf(path);
    return hidden.startsWith('.') && hidden.size() > mark.size() + 1 && hidden.endsWith(mark) &&
           (target.isEmpty() || FolderPartOf(path) == FolderPartOf(target));
  };
  for (const QByteArray& temporary : record.temporaries) {
    if (!own(temporary, kNewFileMark, {})) return false;
  }
  for (const OutputStep& step : record.plan) {
    if (NameOf(step.target).isEmpty() || (!step.temporary.isEmpty() && !own(step.temporary, kNewFileMark, step.target)) ||
        (!step.kept.isEmpty() && !own(step.kept, kOldFileMark, step.target))) {
      return false;
    }
  }
  return true;
}

}  // namespace sorvel
