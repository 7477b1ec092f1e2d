/*
 * Keeps a 16-bit CRC for each LBA as sectors are handed over for writing, then checks the disc
 * against them. SetWriteData fills record_ through the shared crc_ object. StartVerify locks the
 * tray, starts a read session (ejecting and reloading once when the setting forces it or the first
 * start fails) and walks every TOC entry sector by sector. Where a CRC was recorded for a data
 * sector it compares the CRC of what is read back; elsewhere it only checks that the sector reads.
 * Errors, stops and boundary zones excluded by the settings decide the final result and messages.
 */
#include "gui/jobs/disc_verifier.h"

#include <memory>
#include <span>

#include "gui/foundation/form_services.h"
#include "gui/foundation/message_pump.h"
#include "gui/model/device_setting.h"
#include "gui/model/public_enumerations.h"
#include "gui/model/toc_information.h"
#include "gui/model/trelin.h"

namespace sorvel {
namespace {

// Marks an LBA with nothing to compare, so the verifier only checks that it reads.
constexpr int32_t kNoCrc = -1;
constexpr int kRawUserDataOffset = 16;
// Records grow past the highest LBA by this much, so sequential writes rarely reallocate.
constexpr int32_t kGrowth = 1000;

// Only Mode1 and Mode2 have a known user-data size; 0 means such sectors are only read during
// verification, never compared.
int SectorSizeOf(int32_t sector_mode) {
  switch (sector_mode) {
    case SMC_MODE1: return 2048;
    case SMC_MODE2: return 2336;
    default: return 0;
  }
}

std::span<const uint8_t> Span(const QByteArray& bytes) {
  return {reinterpret_cast<const uint8_t*>(bytes.constData()), static_cast<size_t>(bytes.size())};
}

}  // namespace

// Starts with one unrecorded entry, so RecordedCrc is defined for LBA 0 before any write.
DiscVerifier::DiscVerifier(QObject* parent) : DiscJob(parent), record_(1, kNoCrc) { crc_.Initialize(0); }

void DiscVerifier::SetWriteData(int32_t lngInputData, const QByteArray& bytData, int32_t lngLBA,
                                int16_t intSectorMode) {
  if (lngLBA < 0) return;
  int32_t value = kNoCrc;
  // Only these three input kinds carry a sector's data; any other kind overwrites the LBA with
  // kNoCrc.
  if (lngInputData == CSD_SECTORONLY || lngInputData == CSD_MAINCHANNEL || lngInputData == CSD_MAINSUBCHANNEL) {
    crc_.Clear();
    // Sector-only data starts with the user data; raw main-channel data has a 16-byte header
    // before it.
    const int offset = lngInputData == CSD_SECTORONLY ? 0 : kRawUserDataOffset;
    const int size = SectorSizeOf(intSectorMode);
    // A sector shorter than its user data records no CRC rather than a wrong one.
    if (size == 0 || crc_.CalcBlock(Span(bytData), offset, size)) value = static_cast<int32_t>(crc_.GetCRC() & 0xFFFF);
  }
  if (static_cast<size_t>(lngLBA) >= record_.size()) record_.resize(static_cast<size_t>(lngLBA) + kGrowth + 1, kNoCrc);
  record_[static_cast<size_t>(lngLBA)] = value;
}

// LBAs past the recorded range, or negative ones, answer kNoCrc, so verification falls back to
// reading them.
int32_t DiscVerifier::RecordedCrc(int32_t lba) const {
  if (lba < 0 || static_cast<size_t>(lba) >= record_.size()) return kNoCrc;
  return record_[static_cast<size_t>(lba)];
}

// CDs are read raw, which is why CD user data sits at offset 16 during comparison; other known
// families read plain data, and an unknown family cannot start.
bool DiscVerifier::StartSession(Trelin& drive) {
  switch (drive.GetMediaFamilyType()) {
    case MFT_CDFAMILY: return drive.ReadStart(CCC_RAW, 0) == CBR_OK;
    case MFT_DVDFAMILY:
    case MFT_BDFAMILY:
    case MFT_HDDVDFAMILY: return drive.ReadStart(CCC_DATA, 0) == CBR_OK;
    default: return false;
  }
}

bool DiscVerifier::StartVerify(Trelin& objControl, const TOCInformation* objOriginalTOC) {
  ClearCancel();
  RemoteWaitWatch waits(*this, objControl);
  LogStart();
  int errors = 0;
  DeviceSetting setting;
  setting.LoadSetting(objControl);
  objControl.ResetSense();
  objControl.SetECCMode(true, 0);
  Report(kStatusInformation, QStringLiteral("読み取り検査を行います。"));
  objControl.LockUnlock(true);
  Report(kStatusInformation, QStringLiteral("扉を閉鎖しました。"));

  bool state = false;
  bool reloaded = false;
  bool started = false;
  // At most two starts are tried: with ForceEject the first start is skipped so the disc is always
  // reloaded once, and a failure after the reload ends the loop with an error.
  while (true) {
    if (!setting.ForceEject || reloaded) started = StartSession(objControl);
    if (started) break;
    if (reloaded) {
      Report(kStatusError, QStringLiteral("ディスクが認識できません。ただのコースターのようです。"));
      break;
    }
    Report(kStatusInformation, QStringLiteral("ディスクを再挿入します。そのままお待ち下さい。"));
    objControl.LockUnlock(false);
    Report(kStatusInformation, QStringLiteral("扉を開放しました。"));
    objControl.LoadTray(false);
    objControl.LoadTray(true);
    // A false return from the ready form abandons verification; started stays false and only the
    // cleanup below runs.
    if (!ShowIsReadyForm(objControl, false)) {
      Report(kStatusInformation, QStringLiteral("検証を中止しました。"));
      break;
    }
    objControl.LockUnlock(true);
    Report(kStatusInformation, QStringLiteral("扉を閉鎖しました。"));
    PumpMessages();
    reloaded = true;
  }

  if (started) {
    Report(kStatusInformation,
           QStringLiteral("From %1 to %2").arg(objControl.GetFirstLBA()).arg(objControl.GetLastLBA()));
    std::unique_ptr<TOCInformation> own;
    const TOCInformation* toc = objOriginalTOC;
    if (toc == nullptr) {
      own = objControl.GetTOCStructure();
      toc = own.get();
    }
    // The result starts true only when a TOC exists, and any read error, mismatch or stop clears
    // it; an empty TOC reads nothing and reports a sound disc.
    state = toc != nullptr;
    const int count = toc != nullptr ? toc->TOCCount() : 0;
    // The last entry's end LBA serves as the progress total for the whole pass.
    const int32_t total = count > 0 ? toc->TOC(count)->EndLBA : 0;
    const int user_offset = objControl.GetMediaFamilyType() == MFT_CDFAMILY ? kRawUserDataOffset : 0;
    QByteArray buffer(Trelin::kSectorBufferSize, '\0');
    enum class Kind { kNone, kCompare, kRead } kind = Kind::kNone;
    bool stopped = false;
    for (int e = 1; e <= count && !stopped; ++e) {
      const model::TOCTrack entry = *toc->TOC(e);
      const model::TOCTrack* next = e < count ? toc->TOC(e + 1) : nullptr;
      const model::TOCTrack* previous = e > 1 ? toc->TOC(e - 1) : nullptr;
      TrackLine(entry);
      const int size = SectorSizeOf(entry.SectorMode);
      for (int32_t j = entry.StartLBA; j <= entry.EndLBA; ++j) {
        // Exclusion applies only beside an entry of a different sector mode. Since j never exceeds
        // EndLBA, only a negative VerifyPassFrom excludes tail sectors: with -2 and EndLBA 299,
        // LBAs 298 and 299 are skipped. At the head, VerifyPassTo 2 with StartLBA 300 skips 300
        // and 301.
        const bool excluded =
            (next != nullptr && next->SectorMode != entry.SectorMode && j > entry.EndLBA + setting.VerifyPassFrom) ||
            (previous != nullptr && previous->SectorMode != entry.SectorMode &&
             j < entry.StartLBA + setting.VerifyPassTo);
        if (excluded) {
          Report(kStatusInformation, QStringLiteral("セクタ %1 検査外領域").arg(j));
        } else {
          const int32_t recorded = RecordedCrc(j);
          // A sector is compared only when it is data of known size and a CRC was recorded for it;
          // otherwise it is only checked for readability.
          const Kind wanted =
              entry.SectorMode != SMC_AUDIO && size > 0 && recorded != kNoCrc ? Kind::kCompare : Kind::kRead;
          // The kind is reported only when it changes, with the first LBA of the new stretch.
          if (wanted != kind) {
            kind = wanted;
            Report(kStatusInformation, QStringLiteral("検証種別：%1 (%2-)")
                                           .arg(kind == Kind::kCompare ? QStringLiteral("比較検査")
                                                                       : QStringLiteral("読取検査"))
                                           .arg(j));
          }
          if (!objControl.ReadLBA(buffer, j)) {
            // A vanished drive asks for a stop, but the sector is still counted as an error.
            if (objControl.GetSCSIErrorStatus() == kDriveGone) {
              Report(kStatusError, objControl.GetSCSIErrorDescription());
              RequestStop();
            }
            Report(kStatusWarning, QStringLiteral("セクタ %1 読み取りエラー").arg(j));
            ++errors;
            state = false;
          } else if (kind == Kind::kCompare) {
            crc_.Clear();
            crc_.CalcBlock(Span(buffer), user_offset, size);
            if (static_cast<int32_t>(crc_.GetCRC() & 0xFFFF) != recorded) {
              Report(kStatusWarning, QStringLiteral("セクタ %1 のデータが異なります。").arg(j));
              ++errors;
              state = false;
            }
          }
        }
        // Checked after every sector, because the return of ProgressAndPoll below is not used to
        // end the pass.
        if (cancelled()) {
          Report(kStatusInformation, QStringLiteral("検証を中止しました。"));
          state = false;  // a stopped pass verified nothing whole
          stopped = true;
          break;
        }
        ProgressAndPoll(j, total);
      }
    }
    // A stop asked for during the very last sector is seen only here, and it still voids the
    // result.
    if (!stopped && cancelled()) {  // asked to stop after the last sector
      Report(kStatusInformation, QStringLiteral("検証を中止しました。"));
      state = false;
      stopped = true;
    }
    if (!stopped) {
      if (errors == 0) {
        Report(kStatusInformation, QStringLiteral("ディスクは正常です。"));
      } else {
        Report(kStatusWarning, QStringLiteral("%1 個のエラーセクタが見つかりました。").arg(errors));
      }
    }
  }
  // Runs on every path, including a start that failed, so the read session ends and the tray is
  // unlocked.
  objControl.ReadEnd();
  objControl.LockUnlock(false);
  Report(kStatusInformation, QStringLiteral("扉を開放しました。"));
  LogEnd(state);
  ClearCancel();
  return state;
}

}  // namespace sorvel
