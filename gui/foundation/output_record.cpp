/*
 * Writes the plan lines of an output set and reads plans back, in the current format and the
 * previous one. OfLine, PartLine and StepLines build lines to be appended after
 * kOutputRecordHeader. ReadOutputRecord percent-decodes paths and names, checks each step's index,
 * name and identities, and sets `unreadable` for any line it cannot place. ReadPreviousRecord
 * reads the older format, resolving relative paths against the record's folder. Both readers take
 * only whole lines.
 */
#include "gui/foundation/output_record.h"

#include <QList>
#include <charconv>

namespace sorvel {

const QByteArray kOutputRecordHeader = QByteArrayLiteral("sorvel output set 2\n");

namespace {

const QByteArray kPreviousHeader = QByteArrayLiteral("sorvel output set 1\n");

// "-" is encoded too: a field of it alone is none.
QByteArray Encoded(const QByteArray& bytes) { return bytes.toPercentEncoding("/", "-"); }

// Five numbers joined by ":"; e.g. device 2049, inode 131074, size 7, 1797151674 s, 0 ns gives
// "2049:131074:7:1797151674:0".
QByteArray IdentityField(const std::optional<FileIdentity>& identity) {
  if (!identity) return QByteArrayLiteral("-");
  return QByteArray::number(static_cast<qulonglong>(identity->device)) + ':' +
         QByteArray::number(static_cast<qulonglong>(identity->inode)) + ':' + QByteArray::number(identity->size) +
         ':' + QByteArray::number(identity->modified.seconds) + ':' +
         QByteArray::number(identity->modified.nanoseconds);
}

template <typename T>
bool Number(const QByteArray& field, T* value) {
  const char* end = field.constData() + field.size();
  // from_chars must consume the whole field, so "12x" fails at the `stop == end` check and an
  // out-of-range value fails on `error`.
  const auto [stop, error] = std::from_chars(field.constData(), end, *value);
  return !field.isEmpty() && error == std::errc() && stop == end;
}

// Whether `field` reads as an identity or none, into `identity`.
bool ReadIdentity(const QByteArray& field, std::optional<FileIdentity>* identity) {
  // Reset first, so a field that fails to read leaves none rather than part of an identity.
  identity->reset();
  if (field == "-") return true;
  const QList<QByteArray> parts = field.split(':');
  FileIdentity read;
  if (parts.size() != 5 || !Number(parts[0], &read.device) || !Number(parts[1], &read.inode) ||
      !Number(parts[2], &read.size) || !Number(parts[3], &read.modified.seconds) ||
      !Number(parts[4], &read.modified.nanoseconds) || read.size < 0 || read.modified.nanoseconds < 0 ||
      read.modified.nanoseconds > 999999999) {
    return false;
  }
  *identity = read;
  return true;
}

bool PlainName(const QByteArray& name) {
  // Rejects any name that could step outside the staging folder's folder or cut the path short.
  return !name.isEmpty() && name != "." && name != ".." && !name.contains('/') && !name.contains('\0');
}

// The whole lines of `bytes` after `header`: a last line without its line
// end was cut off by a kill.
QList<QByteArray> Lines(const QByteArray& bytes, const QByteArray& header) {
  // Splitting leaves a last piece after the final "\n": "" when the text ends with a line end, or
  // a cut line otherwise. Either is dropped; "a\nb" keeps only "a".
  QList<QByteArray> lines = bytes.mid(header.size()).split('\n');
  lines.removeLast();
  return lines;
}

}  // namespace

QByteArray OfLine(const QByteArray& path) { return "of " + Encoded(path) + '\n'; }
QByteArray PartLine(const QByteArray& path) { return "part " + Encoded(path) + '\n'; }

QByteArray StepLines(const std::vector<OutputStep>& steps) {
  QByteArray text;
  for (const OutputStep& step : steps) {
    text += "step " + QByteArray::number(step.index) + ' ' + Encoded(step.name) + ' ' + IdentityField(step.before) +
            ' ' + IdentityField(step.made) + '\n';
  }
  return text;
}

bool ReadOutputRecord(const QByteArray& bytes, OutputRecord* record) {
  *record = OutputRecord{};
  if (!bytes.startsWith(kOutputRecordHeader)) return false;
  for (const QByteArray& line : Lines(bytes, kOutputRecordHeader)) {
    const QList<QByteArray> field = line.split(' ');
    // A path is taken only from a line of exactly two fields; otherwise it stays empty and fails
    // the "/" test.
    const QByteArray path = field.size() == 2 ? QByteArray::fromPercentEncoding(field[1]) : QByteArray();
    OutputStep step;
    if (field[0] == "of" && path.startsWith('/')) {
      record->of = path;
    } else if (field[0] == "part" && path.startsWith('/')) {
      record->parts.push_back(path);
    } else if (field[0] == "step" && field.size() == 5 && Number(field[1], &step.index) && step.index >= 0 &&
               ReadIdentity(field[3], &step.before) && ReadIdentity(field[4], &step.made) &&
               PlainName(step.name = QByteArray::fromPercentEncoding(field[2]))) {
      record->steps.push_back(step);
    } else if (field.size() != 1) {
      record->unreadable = true;
    } else {
      // A single word that is no mark, including an empty line or a bare "of", marks the plan
      // unreadable.
      bool* mark = line == "commit" ? &record->commit
                   : line == "back" ? &record->back
                   : line == "done" ? &record->done
                   : line == "left" ? &record->left
                   : line == "links" ? &record->links
                                     : &record->unreadable;
      *mark = true;
    }
  }
  // True even when `unreadable` is set; callers must check that flag.
  return true;
}

bool ReadPreviousRecord(const QByteArray& folder, const QByteArray& bytes, PreviousRecord* record) {
  *record = PreviousRecord{};
  if (!bytes.startsWith(kPreviousHeader)) return false;
  const auto path_of = [&folder](const QByteArray& field) {
    const QByteArray path = QByteArray::fromPercentEncoding(field);
    // "-" gives an empty path, and a relative one is joined to `folder`: "x.img" in "/mnt" gives
    // "/mnt/x.img".
    return field == "-" ? QByteArray() : path.startsWith('/') ? path : folder + '/' + path;
  };
  for (const QByteArray& line : Lines(bytes, kPreviousHeader)) {
    const QList<QByteArray> field = line.split(' ');
    // Lines of any other shape are skipped silently here.
    if (field[0] == "new" && field.size() == 2) record->temporaries.push_back(path_of(field[1]));
    if (field[0] == "step" && field.size() == 4) {
      record->plan.push_back(PreviousStep{path_of(field[1]), path_of(field[2]), path_of(field[3])});
    }
    record->commit = record->commit || field[0] == "commit";
  }
  return true;
}

}  // namespace sorvel
