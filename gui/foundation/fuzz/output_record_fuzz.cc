// Fuzz target: arbitrary bytes read as an output set's plan. Reading never
// fails on a plan with its header, every step it reads names a plain name,
// and what it read, written again, reads back the same.
#include <cstddef>
#include <cstdint>

#include "gui/foundation/output_record.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  sorvel::OutputRecord record;
  sorvel::PreviousRecord previous;
  sorvel::ReadPreviousRecord("/f", bytes, &previous);
  if (!sorvel::ReadOutputRecord(bytes, &record)) return 0;
  QByteArray again = sorvel::kOutputRecordHeader;
  if (!record.of.isEmpty()) again += sorvel::OfLine(record.of);
  for (const QByteArray& part : record.parts) again += sorvel::PartLine(part);
  again += sorvel::StepLines(record.steps);
  if (record.commit) again += "commit\n";
  if (record.back) again += "back\n";
  if (record.done) again += "done\n";
  sorvel::OutputRecord read;
  for (const sorvel::OutputStep& step : record.steps) {
    if (step.name.isEmpty() || step.name.contains('/') || step.name == ".." || step.name == ".") __builtin_trap();
  }
  if (!sorvel::ReadOutputRecord(again, &read) || read.of != record.of || read.parts != record.parts ||
      read.steps != record.steps || read.commit != record.commit || read.back != record.back ||
      read.done != record.done) {
    __builtin_trap();
  }
  return 0;
}
