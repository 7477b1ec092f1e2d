// The text of an output set's record (output_set.cpp tells what it is for):
// a header line, then "new PATH" for each temporary the set made, then its
// commit's plan, "step TARGET TEMPORARY KEPT" for each target and "commit",
// and "back" when it went back. Paths lie relative to the record's folder
// where they are in it (so a disk mounted elsewhere reads the same), and
// are percent-encoded, "-" for none, so that any byte of a name survives.
#pragma once

#include <QByteArray>
#include <vector>

namespace sorvel {

// One target of a commit's plan: its temporary ("" for an earlier file that
// goes) and the name its earlier file is kept under ("" where it had none).
struct OutputStep {
  QByteArray target, temporary, kept;

  bool operator==(const OutputStep&) const = default;
};

struct OutputRecord {
  std::vector<QByteArray> temporaries;
  std::vector<OutputStep> plan;  // empty until the plan's "commit" line
  bool back = false;
};

// The record's first line: a file without it is never taken for a record.
extern const QByteArray kOutputRecordHeader;

// The line that lists `temporary`, and the plan's lines, for a record in
// `folder`.
QByteArray TemporaryLine(const QByteArray& folder, const QByteArray& temporary);
QByteArray PlanLines(const QByteArray& folder, const std::vector<OutputStep>& plan);

// What the record `bytes` in `folder` tells; false when it has no header. A
// last line without its line end (cut off by a kill) counts as never written.
bool ReadOutputRecord(const QByteArray& folder, const QByteArray& bytes, OutputRecord* record);

// Whether each name `record` holds is one that the set whose record is at
// `record_path` made: each temporary and kept file a hidden name with the
// record's own mark, and each beside its target. A record is read from a
// disk anyone may have written; one that names any other file is no set's.
bool NamesOnlyItsOwnFiles(const QByteArray& record_path, const OutputRecord& record);

}  // namespace sorvel
