// The C interface of the device engine, libtrelin.so: the codes its exports
// take and give, the layout of the records they fill, and the export names
// with their signatures. The exports (trelin_exports.cpp) are checked against
// these signatures when they compile; the program's binding (Trelin) binds
// them by name at run time and calls them through these types. The parts of
// a TOC, which both engines exchange, are laid out in toc_structure.h; the
// codes of GetLinkError, which the remote client sets, in remote_link_error.h.
// Every code travels as a plain int32_t: an export takes any 32-bit value
// where one of these types is expected.
#pragma once

#include <cstddef>
#include <cstdint>

#include "native_common/remote_link_error.h"
#include "native_common/toc_structure.h"

namespace sorvel {

enum MediaFamilyTypeConstants : int32_t {
  MFT_OTHER = 0,  // what the engine answers for a profile of no family below
  MFT_CDFAMILY = 1,
  MFT_DVDFAMILY = 2,
  MFT_BDFAMILY = 3,
  MFT_HDDVDFAMILY = 4,
  MFT_UNKNOWN = 255,
};

// MMC current profile numbers.
enum MediaTypeConstants : int32_t {
  MTC_CD_ROM = 8,
  MTC_CD_R = 9,
  MTC_CD_RW = 10,
  MTC_DVD_ROM = 16,
  MTC_DVD_R = 17,
  MTC_DVD_RAM = 18,
  MTC_DVD_RW_OW = 19,
  MTC_DVD_RW = 20,
  MTC_DVD_R_DL = 21,
  MTC_DVD_R_DL_JR = 22,
  MTC_DVD_RW_DL = 23,
  MTC_DVD_DDR = 24,
  MTC_PC_RW = 26,
  MTC_PC_R = 27,
  MTC_PC_RW_DL = 42,
  MTC_PC_R_DL = 43,
  MTC_BD_ROM = 64,
  MTC_BD_R = 65,
  MTC_BD_R_RR = 66,
  MTC_BD_RE = 67,
  MTC_HDDVD_ROM = 80,
  MTC_HDDVD_R = 81,
  MTC_HDDVD_RAM = 82,
  MTC_HDDVD_RW = 83,
  MTC_HDDVD_R_DL = 88,
  MTC_HDDVD_RW_DL = 90,
  MTC_ERROR = 65535,
};

// Read command of a read pass (the ReadCd read type on CD).
enum CDReadCommandConstants : int32_t {
  CCC_DATA = 0,   // 2,048 bytes of user data (DVD family only)
  CCC_RAW = 1,    // 2,352 bytes of main channel
  CCC_RAW16 = 2,  // 2,352 + 96 bytes, P and Q filled
  CCC_RAW96 = 3,  // 2,352 + 96 bytes, P to W
};

// Write mode of a write pass (the sector form sent to the drive).
enum CDWriteCommandConstants : int32_t {
  CCC_SAO = 0,        // session at once: CD 2,352 bytes, DVD family 2,048
  CCC_SAO_RAW = 1,    // session at once, 2,352 bytes of raw main channel
  CCC_SAO_RAW96 = 2,  // session at once, raw + 96 bytes of P-W subchannel (no public name)
  CCC_DAO_RAW16 = 3,  // raw from the lead-in, + 16 bytes of P-Q
  CCC_DAO_RAW96 = 4,  // raw from the lead-in, + 96 bytes of interleaved P-W
};

// Flag bits of ReadStart and WriteStart, combined by OR.
enum CDDiscDataConstants : int32_t {
  CDD_MAINDATA = 0,
  CDD_FIRSTPREGAP = 0x4,          // CD read: search the first pregap backwards from LBA -1
  CDD_NOPREGAP = 0x4000,          // CD read: no pregap search for later tracks
  CDD_FIRSTSESSIONONLY = 0x8000,  // CD read: only session 1 gives TOC entries
  CDD_OPCOFF = 0x40000,           // write: no optimum power calibration
  CDD_OVERBURN = 0x80000,         // write, CD raw modes: no capacity check
  CDD_COLLECTSUBPQ = 0x800000,    // correct P and regenerate bad Q of every sector
};

// Data type of WriteLBA.
enum CDSectorDataConstants : int32_t {
  CSD_SECTORONLY = 0,      // CD: audio 2,352 / Mode 1 2,048 / Mode 2 2,336 bytes to encode; DVD family 2,048
  CSD_MAINCHANNEL = 1,     // 2,352 bytes of main channel
  CSD_MAINSUBCHANNEL = 2,  // 2,352 bytes of main channel + 96 bytes of channel-separated subchannel
  CSD_GENERATED = 4,       // no data: an empty sector is generated (no public name)
  CSD_ERRORDATA = 0x8000,  // no data: CD writes a sector marked unreadable
};

// Results of ReadStart and WriteStart.
enum CDBIOSReturnConstants : int32_t {
  CBR_OK = 0,
  CBR_ALREADYRUNNING = 1,
  CBR_UNKNOWNMEDIA = 2,
  CBR_IGNOREDATAASSORTMENT = 3,
  CBR_IGNOREREADCOMMAND = 4,
  CBR_IGNOREWRITECOMMAND = 5,
  CBR_TOCREADERROR = 6,
  CBR_NOTEMPTY = 7,
  CBR_RWFORMATERROR = 8,
  CBR_OVERCAPACITY = 9,
};

// Bits of GetDeviceName, combined by OR.
enum DeviceNameConstants : int32_t {
  DNC_VENDOR = 1,
  DNC_NAME = 2,
  DNC_VENDORNAME = 3,
  DNC_REVISION = 4,
  DNC_ALL = 7,
};

// One entry of GetWriteSpeed's array.
struct WriteSpeedEntry {
  uint8_t reserved;  // not written by GetWriteSpeed's GET PERFORMANCE step
  uint8_t rotation;  // 0 CLV, non-zero CAV
  uint16_t speed;    // kB/s, host order
};
static_assert(sizeof(WriteSpeedEntry) == 4);

// The exports: the engine handle comes first (but in GetEngineVersion and
// Initialize); truth values are 0 or 1.
namespace trelin_export {

using GetEngineVersion = int32_t();
using Initialize = intptr_t();
using Terminate = void(intptr_t);
using GetRemoteHosts = int32_t(intptr_t, const char* targets, int32_t port, char* buffer, int32_t size,
                               int32_t timeout_ms);
using Open = int32_t(intptr_t, int32_t drive_index);
using OpenEx = int32_t(intptr_t, const char* device_name);
using Close = int32_t(intptr_t);
using GetDeviceName = int32_t(intptr_t, int32_t name_bits, char* buffer, int32_t size);
using ClearTOCStructure = int32_t(intptr_t);
using GetTOCStructure = int32_t(intptr_t, int32_t part, void* buffer, int32_t size);
using SetTOCStructure = int32_t(intptr_t, int32_t part, const void* buffer, int32_t size);
using GetFirstLBA = int32_t(intptr_t);
using GetLastLBA = int32_t(intptr_t);
using SetBufferingBlockLength = void(intptr_t, int32_t sectors);
using ReadStart = int32_t(intptr_t, int32_t read_command, int32_t flags);
using ReadLBA = int32_t(intptr_t, void* buffer, int32_t lba);
using ReadLBADummy = int32_t(intptr_t, void* buffer, int32_t lba);
using ReadEnd = int32_t(intptr_t);
using WriteStart = int32_t(intptr_t, int32_t write_command, int32_t flags);
using WriteLBA = int32_t(intptr_t, int32_t data_type, const void* buffer, int32_t lba);
using WriteFlush = int32_t(intptr_t, int32_t abort);
using WriteEnd = int32_t(intptr_t, int32_t abort);
using GetLastWroteLBA = int32_t(intptr_t);
using LoadTray = int32_t(intptr_t, int32_t load);
using IsReady = int32_t(intptr_t);
using GetMediaType = int32_t(intptr_t);
using GetMediaFamilyType = int32_t(intptr_t);
using LockUnlock = int32_t(intptr_t, int32_t lock);
using Erase = int32_t(intptr_t, int32_t quick);
using IsSupportMedia = int32_t(intptr_t, int32_t profile);
using IsReadSupport = int32_t(intptr_t, int32_t families);
using IsWriteSupport = int32_t(intptr_t, int32_t families);
using IsDiscEmpty = int32_t(intptr_t);
using ResetSense = int32_t(intptr_t);
using SetECCMode = int32_t(intptr_t, int32_t enable, int32_t retry_count);
using SetReadSpeed = int32_t(intptr_t, int32_t speed, int32_t cav);
using SetWriteSpeed = int32_t(intptr_t, int32_t speed, int32_t cav);
using GetWriteSpeed = int32_t(intptr_t, void* entries, int32_t room);  // WriteSpeedEntry[room]
using CheckWriteMode = int32_t(intptr_t, int32_t write_command, int32_t test_write, int32_t family);
using GetSCSIErrorStatus = int32_t(intptr_t);
using SetWriteCacheBufferSize = int32_t(intptr_t, int32_t bytes);
using GetUsedWriteCacheBufferSize = int32_t(intptr_t);
using WaitCallback = int32_t(void* context);
using SetWaitCallback = int32_t(intptr_t, WaitCallback* callback, void* context);
// A RemoteLinkConstants code; the drive's "\\host:port\X:" is copied into
// `buffer` when it fits with its terminating zero.
using GetLinkError = int32_t(intptr_t, char* buffer, int32_t size);

// Each export's index in the binding's table and its name.
enum Index : size_t {
  kGetEngineVersion, kInitialize, kTerminate, kGetRemoteHosts, kOpen, kOpenEx, kClose, kGetDeviceName,
  kClearTOCStructure, kGetTOCStructure, kSetTOCStructure, kGetFirstLBA, kGetLastLBA, kSetBufferingBlockLength,
  kReadStart, kReadLBA, kReadLBADummy, kReadEnd, kWriteStart, kWriteLBA, kWriteFlush, kWriteEnd,
  kGetLastWroteLBA, kLoadTray, kIsReady, kGetMediaType, kGetMediaFamilyType, kLockUnlock, kErase,
  kIsSupportMedia, kIsReadSupport, kIsWriteSupport, kIsDiscEmpty, kResetSense, kSetECCMode, kSetReadSpeed,
  kSetWriteSpeed, kGetWriteSpeed, kCheckWriteMode, kGetSCSIErrorStatus, kSetWriteCacheBufferSize,
  kGetUsedWriteCacheBufferSize, kSetWaitCallback, kGetLinkError, kCount
};

inline constexpr const char* kNames[kCount] = {
    "GetEngineVersion", "Initialize", "Terminate", "GetRemoteHosts", "Open", "OpenEx", "Close", "GetDeviceName",
    "ClearTOCStructure", "GetTOCStructure", "SetTOCStructure", "GetFirstLBA", "GetLastLBA",
    "SetBufferingBlockLength", "ReadStart", "ReadLBA", "ReadLBADummy", "ReadEnd", "WriteStart", "WriteLBA",
    "WriteFlush", "WriteEnd", "GetLastWroteLBA", "LoadTray", "IsReady", "GetMediaType", "GetMediaFamilyType",
    "LockUnlock", "Erase", "IsSupportMedia", "IsReadSupport", "IsWriteSupport", "IsDiscEmpty", "ResetSense",
    "SetECCMode", "SetReadSpeed", "SetWriteSpeed", "GetWriteSpeed", "CheckWriteMode", "GetSCSIErrorStatus",
    "SetWriteCacheBufferSize", "GetUsedWriteCacheBufferSize", "SetWaitCallback", "GetLinkError"};

}  // namespace trelin_export
}  // namespace sorvel
