// The text of an output set's plan, the file "plan" in each of its staging
// folders (output_set.cpp tells what it is for):
//   "sorvel output set 2"  the header: a file without it is no plan
//   "of PATH"              a staging folder that holds part of a set whose
//                          plan is in the staging folder PATH
//   "part PATH"            each such staging folder of the set
//   "step K NAME BEFORE MADE"  a target: NAME in the staging folder's folder,
//                          the file at it before the commit and the set's new
//                          file ("-": none), its temporary "nK", its earlier
//                          file kept as "oK"
//   "links"                earlier files are kept as second names (hard links)
//   "commit"               the set is going forward
//   "back"                 the set is going back
//   "done"                 every target is in its final state
//   "left"                 a repair went forward as far as it could: what
//                          stays is the user's, and nothing moves any more
// Paths and names are percent-encoded, so that any byte of a name survives; a
// file's identity is "DEVICE:INODE:SIZE:SECONDS:NANOSECONDS". A last line
// without its line end (cut off by a kill) counts as never written. Each
// append ends in a signature line (plan_key.h), read apart from this text.
#pragma once

#include <QByteArray>
#include <optional>
#include <vector>

#include "platform/source_identity.h"

namespace sorvel {

using FileIdentity = platform::SourceIdentity;

struct OutputStep {
  int index = 0;                        // its files in the staging folder: "nK", "oK"
  QByteArray name;                      // a plain name: never "", ".", ".." or with a "/"
  std::optional<FileIdentity> before;   // the file at the name before the commit
  std::optional<FileIdentity> made;     // the set's new file; none for a file that goes

  bool operator==(const OutputStep&) const = default;
};

struct OutputRecord {
  QByteArray of;                  // where the set's plan is; "" in the staging folder that holds it
  std::vector<QByteArray> parts;  // the set's other staging folders
  std::vector<OutputStep> steps;
  bool commit = false;
  bool back = false;
  bool done = false;
  bool left = false;
  bool links = false;
  bool unreadable = false;  // a line read as none of the above: the plan is not acted on
};

// The plan's first line.
extern const QByteArray kOutputRecordHeader;

QByteArray OfLine(const QByteArray& path);
QByteArray PartLine(const QByteArray& path);
QByteArray StepLines(const std::vector<OutputStep>& steps);

// What the plan `bytes` tells; false when it has no header. A step whose
// name is no plain name, or whose fields do not read, is no step, and any
// line that reads as nothing makes the plan unreadable: the plan is read from
// a disk anyone may have written.
bool ReadOutputRecord(const QByteArray& bytes, OutputRecord* record);

// The record of the previous format, ".NAME.sorvel~set~…" beside the first
// target: "new PATH" for each temporary, "step TARGET TEMPORARY KEPT", then
// "commit" and "back"; PATH relative to the record's folder `folder` where
// it lies in it. Such records name files without their identities: they are
// finished only where no file was moved yet, else left and named.
struct PreviousStep {
  QByteArray target, temporary, kept;
};
struct PreviousRecord {
  std::vector<QByteArray> temporaries;
  std::vector<PreviousStep> plan;
  bool commit = false;
};
bool ReadPreviousRecord(const QByteArray& folder, const QByteArray& bytes, PreviousRecord* record);

}  // namespace sorvel
