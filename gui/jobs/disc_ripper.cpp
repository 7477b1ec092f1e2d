/*
 * Rips one track of the disc in the drive to a file: audio tracks become a 44.1 kHz 16-bit stereo
 * WAVE and data tracks become their user data. StartRead takes the track's LBA range and sector
 * mode from the TOC. FormatLine and FormOf then turn the media family and that mode into a status
 * line and the slice of each raw sector to keep. Sectors are read one by one and written to a
 * temporary name from OutputSet, which takes the real name only through Commit after a complete,
 * successful pass.
 */
#include "gui/jobs/disc_ripper.h"

#include <QByteArray>
#include <QCoreApplication>
#include <limits>
#include <span>

#include "gui/foundation/file_io.h"
#include "gui/foundation/modal_ui.h"
#include "gui/foundation/wave_header.h"
#include "gui/foundation/output_set.h"
#include "gui/model/public_enumerations.h"
#include "gui/model/toc_information.h"
#include "gui/model/trelin.h"

namespace sorvel {
namespace {

// Bytes in one raw CD sector; a WAVE's data size is counted in this unit, e.g. 250 sectors give
// 588000 bytes.
constexpr int kRawSector = 2352;

struct Form {
  int offset = 0;
  int size = 0;  // 0: nothing can be written
};

// CD Mode1 keeps the 2048 bytes after the 16-byte header, and any other non-audio CD mode keeps
// 2336 from the same offset. Audio keeps the whole raw sector; DVD, BD and HD DVD keep 2048 from
// offset 0. An unknown family gets size 0, so StartRead writes no sectors and returns false.
Form FormOf(int32_t family, int32_t sector_mode) {
  if (family == MFT_CDFAMILY) {
    if (sector_mode == SMC_MODE1) return {16, 2048};
    if (sector_mode != SMC_AUDIO) return {16, 2336};
    return {0, kRawSector};
  }
  if (family == MFT_DVDFAMILY || family == MFT_BDFAMILY || family == MFT_HDDVDFAMILY) return {0, 2048};
  return {};
}

// Gives the same case split as FormOf as text; an unknown family gives an empty string, which
// StartRead does not report.
QString FormatLine(int32_t family, int32_t sector_mode) {
  switch (family) {
    case MFT_CDFAMILY:
      if (sector_mode == SMC_MODE1) return QStringLiteral("CD-ROM Mode1 2048 byte/sector");
      if (sector_mode != SMC_AUDIO) return QStringLiteral("CD-ROM Mode2 2336 byte/sector");
      return QStringLiteral("CD-DA 2352 byte/sector");
    case MFT_DVDFAMILY: return QStringLiteral("DVD-ROM 2048 byte/sector");
    case MFT_BDFAMILY: return QStringLiteral("BD-ROM 2048 byte/sector");
    case MFT_HDDVDFAMILY: return QStringLiteral("HD DVD-ROM 2048 byte/sector");
    default: return {};
  }
}

}  // namespace

bool DiscRipper::StartRead(Trelin& objControl, const QString& strFileName, int intTrackNo, bool blnReadPregap) {
  RemoteWaitWatch waits(*this, objControl);
  RepairOutputFolder(strFileName);
  // The range comes from the TOC alone, so it does not depend on an open read pass.
  int32_t start = std::numeric_limits<int32_t>::max();
  int32_t end = std::numeric_limits<int32_t>::min();
  bool result = false;
  // The track is written under a temporary name and takes the file's name
  // only when whole: a failed or stopped rip leaves the file that stood
  // there (a write-protected one is refused) and removes only its own. Its
  // name comes from the track list, so a link there is refused.
  OutputSet outputs;
  const QString temporary = outputs.Add(strFileName, OutputSet::AtLink::kRefuse);
  FileIO output;
  if (temporary.isEmpty() || !output.OpenFile(temporary, kGenericWrite, kOpenExisting, 0)) {
    const QString text = temporary.isEmpty() ? outputs.ProblemText()
                                             : QStringLiteral("ファイル %1 が開けません。").arg(strFileName);
    CurrentModalUi().MessageBox(nullptr, text, 16, QCoreApplication::applicationName());
  } else {
    bool audio = false;
    int32_t sector_mode = SMC_AUDIO;
    // Several index entries can share the track number; the range is the union of the counted
    // ones, so a pregap at index 0 joins the index 1 sectors.
    if (std::unique_ptr<TOCInformation> toc = objControl.GetTOCStructure()) {
      for (int i = 1; i <= toc->TOCCount(); ++i) {
        const model::TOCTrack* e = toc->TOC(i);
        if (e->TrackNo != intTrackNo) continue;
        // Index 1 and later always count; index 0 counts only for an audio track when the pregap
        // was asked for, so a data track's pregap is never ripped.
        const bool counts = e->IndexNo >= 1 || (e->IndexNo == 0 && e->SectorMode == SMC_AUDIO && blnReadPregap);
        if (counts) {
          start = std::min(start, e->StartLBA);
          end = std::max(end, e->EndLBA);
          audio = e->SectorMode == SMC_AUDIO;
        }
        // The sector mode comes from index 1 whether or not that entry counted, so the format line
        // and FormOf follow the track's main part.
        if (e->IndexNo == 1) sector_mode = e->SectorMode;
      }
    }
    const bool found = start <= end;
    const int32_t family = objControl.GetMediaFamilyType();
    Report(kStatusInformation, QStringLiteral("Track %1 From %2 To %3")
                                   .arg(intTrackNo)
                                   .arg(found ? start : objControl.GetLastLBA())
                                   .arg(found ? end : objControl.GetFirstLBA()));
    const QString format = FormatLine(family, sector_mode);
    if (!format.isEmpty()) Report(kStatusInformation, format);
    const Form form = FormOf(family, sector_mode);
    bool header_ok = true;
    if (found && audio) {
      // Computed in 64 bits so a long range cannot overflow; a size past the 32-bit WAVE field
      // gives no header, which reports a write error and writes no sectors.
      const int64_t data_size = (int64_t{end} - start + 1) * kRawSector;
      const auto header = data_size <= std::numeric_limits<uint32_t>::max()
                              ? MakeWaveHeader(static_cast<uint32_t>(data_size), 44100, 16, true)
                              : std::nullopt;
      header_ok = header.has_value() &&
                  output.WriteFile({reinterpret_cast<const uint8_t*>(header->data()), static_cast<size_t>(header->size())}) ==
                      header->size();
      if (!header_ok) Report(kStatusError, QStringLiteral("ファイルに書き込めません。"));
    }
    if (found && header_ok && form.size > 0) {
      QByteArray buffer(Trelin::kSectorBufferSize + 1, '\0');
      // Set before the loop, so only a stop, a failed close or a failed Commit can make the rip
      // fail from here on.
      result = true;
      for (int32_t lba = start; lba <= end; ++lba) {
        // An unreadable sector is still written, as the dummy contents ReadLBADummy puts in the
        // buffer, so the file keeps its length and each later sector stays at its offset.
        if (!objControl.ReadLBA(buffer, lba)) {
          objControl.ReadLBADummy(buffer, lba);
          ReportReadFailure(objControl, lba);
        }
        const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(buffer.constData()) + form.offset,
                                             static_cast<size_t>(form.size));
        if (output.WriteFile(bytes) != form.size) {
          Report(kStatusError, QStringLiteral("ファイルに書き込めません。"));
          // A short write does not break the loop here; the rip ends unsuccessful only through the
          // ProgressAndPoll check below.
          RequestStop();
        }
        // Progress runs from 0 to end - start; for a 250-sector track the last call is (249, 249).
        // A true return ends the rip unsuccessful, so Commit is skipped and the temporary file
        // never takes the real name.
        if (ProgressAndPoll(lba - start, end - start)) {
          result = false;
          break;
        }
      }
    }
    // The file is closed on every path, but a close failure is reported only when nothing has
    // failed before it, so one failure gives one message.
    if (!output.CloseFile() && result) {
      Report(kStatusError, QStringLiteral("ファイルに書き込めません。"));
      result = false;
    }
    if (result && !outputs.Commit(SlowFlushReport())) {
      Report(kStatusError, outputs.ProblemText());
      result = false;
    }
  }
  // Cleared on every return, so a stop asked for during this rip does not end the next one.
  ClearCancel();
  return result;
}

}  // namespace sorvel
