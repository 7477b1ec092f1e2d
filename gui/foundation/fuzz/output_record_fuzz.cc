// Fuzz target: arbitrary bytes read as an output set's record. Reading never
// fails on a record with its header, and what it read, written again, reads
// back the same.
#include <cstddef>
#include <cstdint>

#include "gui/foundation/output_record.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  const QByteArray folder = QByteArrayLiteral("/f");
  sorvel::OutputRecord record;
  if (!sorvel::ReadOutputRecord(folder, bytes, &record)) return 0;
  QByteArray again = sorvel::kOutputRecordHeader;
  for (const QByteArray& temporary : record.temporaries) again += sorvel::TemporaryLine(folder, temporary);
  if (!record.plan.empty()) again += sorvel::PlanLines(folder, record.plan);
  if (record.back) again += "back\n";
  sorvel::OutputRecord read;
  if (!sorvel::ReadOutputRecord(folder, again, &read) || read.temporaries != record.temporaries ||
      read.plan != record.plan || read.back != record.back) {
    __builtin_trap();
  }
  return 0;
}
