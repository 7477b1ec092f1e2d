/*
 * Writes and reads a line-based record of a save's outputs: a header, "new" lines naming
 * temporaries, "step" lines of target, temporary and kept paths, then "commit". Paths under the
 * folder are stored relative and percent-encoded, so a space never splits a field.
 */
#include "gui/jobs/output_record.h"

#include <QList>

namespace sorvel {

const QByteArray kOutputRecordHeader = QByteArrayLiteral("sorvel output set 1\n");

namespace {

QByteArray Field(const QByteArray& folder, const QByteArray& path) {
  // An empty path is written as a lone "-" and read back as empty.
  if (path.isEmpty()) return QByteArrayLiteral("-");
  // For folder "/a" and path "/a/b c" the field is "b%20c"; "/a/" stays whole.
  const QByteArray inside = path.mid(folder.size() + 1);
  // "-" is encoded too: a field of it alone is none.
  return (path.startsWith(folder + '/') && !inside.isEmpty() ? inside : path).toPercentEncoding("/", "-");
}

QByteArray PathOf(const QByteArray& folder, const QByteArray& field) {
  const QByteArray path = QByteArray::fromPercentEncoding(field);
  return field.isEmpty() || field == "-" ? QByteArray() : path.startsWith('/') ? path : folder + '/' + path;
}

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
  // The piece after the last newline is skipped, so an unterminated final line is ignored.
  for (qsizetype i = 0; i + 1 < lines.size(); ++i) {
    const QList<QByteArray> field = lines[i].split(' ');
    if (field[0] == "new" && field.size() == 2) record->temporaries.push_back(PathOf(folder, field[1]));
    if (field[0] == "step" && field.size() == 4) {
      plan.push_back(OutputStep{PathOf(folder, field[1]), PathOf(folder, field[2]), PathOf(folder, field[3])});
    }
    // The steps take effect only once a "commit" line is read.
    if (field[0] == "commit") record->plan = plan;
    record->back = record->back || field[0] == "back";
  }
  return true;
}

}  // namespace sorvel
