/*
 * Binds the device engine library to the program's types through the Trelin class. Most methods
 * forward to one export through EngineBinding's Call or CallVoid with handle_, turning bools into
 * 1/0 and texts into EngineText or TextFromBuffer, and reading nonzero answers as success.
 * OpenDevice and OpenDeviceEx go through AfterOpen, which records the device name and resets the
 * per-drive flags; CloseDevice restores error correction and speeds before the engine closes. The
 * read speed lists, media names, default CD write command and writability are worked out here from
 * fixed tables and engine queries. The wait handler lives in the object and its address is handed
 * to the engine, so registration must end before the object does.
 */
#include "gui/model/trelin.h"

#include <QStringList>
#include <algorithm>
#include <array>
#include <cstring>

#include "gui/model/engine_text.h"
#include "gui/model/remote_link_text.h"
#include "gui/model/sense_text.h"
#include "gui/model/toc_parts.h"
#include "device_engine/trelin_interface.h"
#include "platform/toc_extents.h"

namespace sorvel {
namespace {

using enum trelin_export::Index;

// Maps a bool to the 1 or 0 the exports take for their flag arguments.
constexpr int32_t Truth(bool value) { return value ? 1 : 0; }

// Room given to the engine for a device name and for a link path; GetDeviceName and GetLinkError
// both pass this size.
constexpr int kDeviceNameSize = 256;
// First room offered for the host list; a longer list is asked for again with the room the engine
// reports.
constexpr int kHostListSize = 1024;
// A host list longer than this is not fetched again.
constexpr int kHostListLimit = 1 << 20;
// Most write-speed entries read in one call; a larger count from the engine is cut to this so the
// loop stays inside the buffer.
constexpr int kWriteSpeedRoom = 255;
// Drive indexes: A: to Z:.
constexpr int32_t kLastDriveIndex = 25;
// GetRemoteHosts answers empty for a port outside 0..65535 and does not call the engine.
constexpr int32_t kLastPort = 65535;

// An LBA some medium can name: from the lead-in's 90:00:00 to the end of the
// largest disc. No other number reaches the engine.
constexpr bool IsAddress(int32_t lba) { return lba >= -45150 && lba <= platform::kAnyDiscBounds.last_lba; }
// Stride of one entry in GetWriteSpeed's buffer: entry i starts at byte i * kWriteSpeedEntrySize.
constexpr int kWriteSpeedEntrySize = sizeof(WriteSpeedEntry);

}  // namespace

// Hands the base class the library file, the export name table, the initialize export's index and
// the text shown when the library cannot be used.
Trelin::Trelin()
    : EngineBinding("libtrelin.so", trelin_export::kNames, kInitialize,
                    QStringLiteral("光盤中継機構－Trelin－が異常若しくは見つかりません。")) {}

namespace {


// Trampoline registered by SetWaitHandler: `context` is the address of wait_handler_, and the
// handler's answer goes back to the engine as 1 or 0. It is registered only while the handler is
// non-empty.
int32_t AskWaitHandler(void* context) { return (*static_cast<std::function<bool()>*>(context))() ? 1 : 0; }

}  // namespace

// Unregisters the handler before Terminate, since the engine was given the address of
// wait_handler_, a member destroyed with this object.
Trelin::~Trelin() {
  if (wait_handler_) SetWaitHandler({});
  CallVoid<trelin_export::Terminate>(kTerminate, handle_);
}

void Trelin::SetWaitHandler(std::function<bool()> waiting) {
  // The engine lets go of the old handler before it changes.
  Call<trelin_export::SetWaitCallback>(kSetWaitCallback, 0, handle_, nullptr, nullptr);
  // Replaced only after the old registration is dropped, so the function the engine points at is
  // never swapped under it.
  wait_handler_ = std::move(waiting);
  // The engine gets the member's address, not `waiting`'s, so the pointer stays valid as long as
  // the object; an empty function leaves nothing registered.
  if (wait_handler_) Call<trelin_export::SetWaitCallback>(kSetWaitCallback, 0, handle_, &AskWaitHandler, &wait_handler_);
}

int32_t Trelin::GetEngineVersion() const {
  // Looked up directly: a library without this export answers 0.
  auto* version = reinterpret_cast<trelin_export::GetEngineVersion*>(library_->Export(kGetEngineVersion));
  return version != nullptr ? version() : 0;
}

QString Trelin::GetRemoteHosts(const QString& broadcast_ips, int32_t port, int32_t timeout_ms) {
  // An out-of-range port returns empty without any engine call.
  if (port < 0 || port > kLastPort) return {};
  const QByteArray targets = EngineText(broadcast_ips);
  // Zero-filled, so the text ends at the first unused byte.
  QByteArray buffer(kHostListSize, '\0');
  int32_t needed = Call<trelin_export::GetRemoteHosts>(kGetRemoteHosts, 0, handle_, targets.constData(), port, buffer.data(),
                            static_cast<int32_t>(buffer.size()), timeout_ms);
  // Zero or less means no host answered or the call failed; the caller gets an empty text.
  if (needed <= 0) return {};
  // The export answers with the length the whole list needs; a cut list is
  // asked for again with that much room.
  if (needed > buffer.size() && needed <= kHostListLimit) {
    // fill with a size both grows the buffer to `needed` and zeroes it. Example: needed 3000 >
    // 1024, so 3000 bytes are offered on the second call. A needed above 1 << 20 skips this and
    // keeps the cut 1024-byte list.
    buffer.fill('\0', needed);
    needed = Call<trelin_export::GetRemoteHosts>(kGetRemoteHosts, 0, handle_, targets.constData(), port, buffer.data(),
                      static_cast<int32_t>(buffer.size()), timeout_ms);
    if (needed <= 0) return {};
  }
  QString hosts = TextFromBuffer(buffer.constData(), static_cast<size_t>(buffer.size()));
  // Still cut (the answers changed in between): keep the whole names only.
  if (needed > buffer.size()) hosts.truncate(std::max<qsizetype>(hosts.lastIndexOf(QLatin1Char('|')), 0));
  return hosts;
}

// Runs after every open attempt. Only success records the device name (the open marker tested by
// the open methods) and resets the block length; both flags are cleared either way, so a failed
// open leaves them false.
bool Trelin::AfterOpen(bool opened) {
  if (opened) {
    device_name_ = GetDeviceName(DNC_ALL);
    block_length_ = kMaxBlockLength;
  }
  ecc_changed_ = false;
  remote_ = false;
  return opened;
}

bool Trelin::OpenDevice(int32_t drive) {
  // A drive still open is closed first, which also restores its error correction and speeds.
  if (!device_name_.isEmpty()) CloseDevice();
  const bool letter = drive >= 0 && drive <= kLastDriveIndex;
  // The && short-circuits, so an index outside 0..25 fails without calling the engine.
  return AfterOpen(letter && Call<trelin_export::Open>(kOpen, 0, handle_, drive) != 0);
}

bool Trelin::OpenDeviceEx(const QString& device_name) {
  if (!device_name_.isEmpty()) CloseDevice();
  const QByteArray name = EngineText(device_name);
  const bool opened =
      AfterOpen(Call<trelin_export::OpenEx>(kOpenEx, 0, handle_, name.constData()) != 0);
  remote_ = !device_name.contains(QLatin1String("\\\\.\\"));
  return opened;
}

bool Trelin::CloseDevice() {
  // Error correction goes back on with 0 retries only if SetECCMode succeeded since opening. That
  // call sets ecc_changed_ again, which is why the flag is cleared after it.
  if (ecc_changed_) SetECCMode(true, 0);
  // -1 asks the drive for its maximum again.
  SetReadSpeed(-1, false);
  SetWriteSpeed(-1, false);
  ResetSense();
  ecc_changed_ = false;
  remote_ = false;
  const bool closed = Call<trelin_export::Close>(kClose, 0, handle_) != 0;
  // Only a successful close clears the name, so after a failed close the object still counts as
  // open and the next open closes again.
  if (closed) device_name_.clear();
  return closed;
}

QString Trelin::GetDeviceName(int32_t name_type) {
  // Zeroed, so a name shorter than the buffer ends at its first unused byte.
  char buffer[kDeviceNameSize] = {};
  if (Call<trelin_export::GetDeviceName>(kGetDeviceName, 0, handle_, name_type, buffer,
                                                      kDeviceNameSize) == 0) {
    // The export's 0 answer becomes an empty text.
    return {};
  }
  return TextFromBuffer(buffer, sizeof buffer);
}

void Trelin::ClearTOCStructure() { Call<trelin_export::ClearTOCStructure>(kClearTOCStructure, 0, handle_); }

std::unique_ptr<TOCInformation> Trelin::GetTOCStructure() {
  // ReadTocParts drives the part-by-part reading; the lambda only forwards one part's number,
  // buffer and size to the export.
  return ReadTocParts([this](int32_t part, void* buffer, int32_t size) {
    return Call<trelin_export::GetTOCStructure>(kGetTOCStructure, 0, handle_, part, buffer, size);
  });
}

bool Trelin::SetTOCStructure(const TOCInformation& toc) {
  // A list the engine's parts cannot hold whole is refused; the engine's TOC
  // is emptied all the same, so no earlier TOC is written in its place.
  ClearTOCStructure();
  return WriteTocParts(toc, [this](int32_t part, const void* buffer, int32_t size) {
    // The export's answer is dropped here; WriteTocParts alone decides the result.
    Call<trelin_export::SetTOCStructure>(kSetTOCStructure, 0, handle_, part, buffer, size);
  });
}

int32_t Trelin::GetTOCStructureRaw(int32_t part, QByteArray& data, int32_t size) {
  // Clamped to the array so the engine never writes past it. Example: data holds 100 bytes and
  // size is 500, so 100 is used; a size of 0 or less returns 0 with no call.
  size = std::clamp<int32_t>(size, 0, static_cast<int32_t>(data.size()));
  if (size == 0) return 0;
  return Call<trelin_export::GetTOCStructure>(kGetTOCStructure, 0, handle_, part, data.data(), size);
}

int32_t Trelin::SetTOCStructureRaw(int32_t part, const QByteArray& data, int32_t size) {
  // Same clamp as the read: the engine never reads past `data`, and an empty request makes no
  // call.
  size = std::clamp<int32_t>(size, 0, static_cast<int32_t>(data.size()));
  if (size == 0) return 0;
  return Call<trelin_export::SetTOCStructure>(kSetTOCStructure, 0, handle_, part,
                                                               data.constData(), size);
}

int32_t Trelin::GetFirstLBA() { return Call<trelin_export::GetFirstLBA>(kGetFirstLBA, 0, handle_); }

int32_t Trelin::GetLastLBA() { return Call<trelin_export::GetLastLBA>(kGetLastLBA, 0, handle_); }

void Trelin::SetBufferingBlockLength(int32_t block_length) {
  // The clamped value is both stored and sent. Example: 0 becomes 1 and 40 becomes 26.
  block_length_ = std::clamp<int32_t>(block_length, 1, kMaxBlockLength);
  CallVoid<trelin_export::SetBufferingBlockLength>(kSetBufferingBlockLength, handle_, block_length_);
}

int32_t Trelin::ReadStart(int32_t read_command, int32_t read_flag) {
  return Call<trelin_export::ReadStart>(kReadStart, CBR_UNKNOWNMEDIA, handle_, read_command, read_flag);
}

bool Trelin::ReadLBA(QByteArray& data, int32_t lba) {
  // Checks the room and defers to the pointer overload, which also checks the address.
  if (data.size() < kSectorBufferSize) return false;
  return ReadLBA(reinterpret_cast<uint8_t*>(data.data()), lba);
}

bool Trelin::ReadLBADummy(QByteArray& data, int32_t lba) {
  if (data.size() < kSectorBufferSize) return false;
  return ReadLBADummy(reinterpret_cast<uint8_t*>(data.data()), lba);
}

bool Trelin::ReadLBA(uint8_t* data, int32_t lba) {
  // A null buffer or an LBA outside IsAddress's range fails before the engine is called.
  if (data == nullptr || !IsAddress(lba)) return false;
  return Call<trelin_export::ReadLBA>(kReadLBA, 0, handle_, data, lba) != 0;
}

bool Trelin::ReadLBADummy(uint8_t* data, int32_t lba) {
  if (data == nullptr || !IsAddress(lba)) return false;
  return Call<trelin_export::ReadLBADummy>(kReadLBADummy, 0, handle_, data, lba) != 0;
}

bool Trelin::ReadEnd() { return Call<trelin_export::ReadEnd>(kReadEnd, 0, handle_) != 0; }

int32_t Trelin::WriteStart(int32_t write_command, int32_t write_flag) {
  return Call<trelin_export::WriteStart>(kWriteStart, CBR_UNKNOWNMEDIA, handle_, write_command, write_flag);
}

bool Trelin::WriteLBA(int32_t data_type, const QByteArray& data, int32_t lba) {
  if (!IsAddress(lba)) return false;
  const char* bytes = data.constData();
  // The engine is always handed kSectorBufferSize bytes. Example: a 2048-byte sector is copied
  // into padded_ followed by 400 zero bytes. fill also resizes padded_, which is reused across
  // calls; longer data goes over as it is.
  if (data.size() < kSectorBufferSize) {
    padded_.fill('\0', kSectorBufferSize);
    std::memcpy(padded_.data(), data.constData(), static_cast<size_t>(data.size()));
    bytes = padded_.constData();
  }
  return Call<trelin_export::WriteLBA>(kWriteLBA, 0, handle_, data_type, bytes, lba) != 0;
}

bool Trelin::WriteEnd(bool abort) { return Call<trelin_export::WriteEnd>(kWriteEnd, 0, handle_, Truth(abort)) != 0; }

bool Trelin::WriteFlush(bool abort) { return Call<trelin_export::WriteFlush>(kWriteFlush, 0, handle_, Truth(abort)) != 0; }

int32_t Trelin::GetLastWroteLBA() { return Call<trelin_export::GetLastWroteLBA>(kGetLastWroteLBA, 0, handle_); }

bool Trelin::LoadTray(bool load) { return Call<trelin_export::LoadTray>(kLoadTray, 0, handle_, Truth(load)) != 0; }

bool Trelin::IsReady() { return Call<trelin_export::IsReady>(kIsReady, 0, handle_) != 0; }

int32_t Trelin::GetMediaType() { return Call<trelin_export::GetMediaType>(kGetMediaType, 0, handle_); }

int32_t Trelin::GetMediaFamilyType() { return Call<trelin_export::GetMediaFamilyType>(kGetMediaFamilyType, 0, handle_); }

bool Trelin::LockUnlock(bool lock) { return Call<trelin_export::LockUnlock>(kLockUnlock, 0, handle_, Truth(lock)) != 0; }

bool Trelin::EraseMedia(bool quickly) { return Call<trelin_export::Erase>(kErase, 0, handle_, Truth(quickly)) != 0; }

bool Trelin::IsSupportMedia(int32_t media_type) {
  return Call<trelin_export::IsSupportMedia>(kIsSupportMedia, 0, handle_, media_type) != 0;
}

bool Trelin::IsReadSupport(int32_t media_family) {
  return Call<trelin_export::IsReadSupport>(kIsReadSupport, 0, handle_, media_family) != 0;
}

bool Trelin::IsWriteSupport(int32_t media_family) {
  return Call<trelin_export::IsWriteSupport>(kIsWriteSupport, 0, handle_, media_family) != 0;
}

bool Trelin::IsDiscEmpty() { return Call<trelin_export::IsDiscEmpty>(kIsDiscEmpty, 0, handle_) != 0; }

void Trelin::ResetSense() { Call<trelin_export::ResetSense>(kResetSense, 0, handle_); }

bool Trelin::SetECCMode(bool enabled, int32_t retry_count) {
  // Only a successful change sets ecc_changed_. Nothing here clears it; CloseDevice reads it to
  // decide whether to restore.
  const bool done = Call<trelin_export::SetECCMode>(kSetECCMode, 0, handle_, Truth(enabled), retry_count) != 0;
  if (done) ecc_changed_ = true;
  return done;
}

bool Trelin::SetReadSpeed(int32_t speed, bool cav) {
  // Speeds of 0 or less become -1, the engine's value for the drive's maximum.
  return Call<trelin_export::SetReadSpeed>(kSetReadSpeed, 0, handle_, speed > 0 ? speed : -1, Truth(cav)) != 0;
}

bool Trelin::SetWriteSpeed(int32_t speed, bool cav) {
  return Call<trelin_export::SetWriteSpeed>(kSetWriteSpeed, 0, handle_, speed > 0 ? speed : -1, Truth(cav)) != 0;
}

std::unique_ptr<TLNSpeeds> Trelin::ReadSpeedList(int32_t media_family, int32_t media_type) {
  // Each table is added in its own order, one Add(false, speed) per entry.
  static constexpr int32_t kCd[] = {8467, 7056, 5645, 4234, 3528, 2822, 2117, 1764, 1411, 706, 352, 176};
  static constexpr int32_t kDvdRam[] = {22160, 16620, 11080, 8310, 6925, 4155, 2770};
  static constexpr int32_t kDvdPlus[] = {22160, 16620, 11080, 8310, 5540, 3324};
  static constexpr int32_t kDvd[] = {22160, 16620, 11080, 8310, 5540, 2770, 1385};
  static constexpr int32_t kBd[] = {4500, 6750, 9000, 18000, 27000, 36000};
  auto speeds = std::make_unique<TLNSpeeds>();
  std::span<const int32_t> list;
  // An unknown family gets the CD list. A family matching no branch leaves `list` empty, so the
  // result has no entries.
  if (media_family == MFT_CDFAMILY || media_family == MFT_UNKNOWN) {
    list = kCd;
  } else if (media_family == MFT_DVDFAMILY) {
    // By GetMediaTypeName, 18 is DVD-RAM and 26, 27, 42 and 43 are the PC types. Example: DVD
    // family with type 20 (DVD-RW) gets kDvd, 7 entries.
    if (media_type == 18) list = kDvdRam;
    else if (media_type == 26 || media_type == 27 || media_type == 42 || media_type == 43) list = kDvdPlus;
    else list = kDvd;
  } else if (media_family == MFT_BDFAMILY || media_family == MFT_HDDVDFAMILY) {
    list = kBd;
  }
  for (int32_t speed : list) speeds->Add(false, speed);
  return speeds;
}

std::unique_ptr<TLNSpeeds> Trelin::GetReadSpeed() {
  const int32_t family = GetMediaFamilyType();
  // The media type is only asked for DVD media; other families pass 0, which no branch of
  // ReadSpeedList looks at.
  return ReadSpeedList(family, family == MFT_DVDFAMILY ? GetMediaType() : 0);
}

std::unique_ptr<TLNSpeeds> Trelin::GetWriteSpeed() {
  uint8_t entries[kWriteSpeedRoom * kWriteSpeedEntrySize] = {};
  // The count is cut to the buffer's 255 entries.
  const int32_t count = std::min(
      Call<trelin_export::GetWriteSpeed>(kGetWriteSpeed, 0, handle_, entries, kWriteSpeedRoom),
      kWriteSpeedRoom);
  // Zero entries or a failure (negative) falls back to the read speed list.
  if (count < 1) return GetReadSpeed();
  auto speeds = std::make_unique<TLNSpeeds>();
  for (int32_t i = 0; i < count; ++i) {
    const uint8_t* e = entries + i * kWriteSpeedEntrySize;
    // Byte 1 becomes the flag and bytes 2 and 3 a little-endian speed. Example: e[2] = 0x10 and
    // e[3] = 0x2B give 0x2B10 = 11024.
    speeds->Add(e[1] != 0, e[2] | e[3] << 8);
  }
  return speeds;
}

bool Trelin::CheckWriteMode(int32_t write_command, bool test_mode, int32_t media_family) {
  return Call<trelin_export::CheckWriteMode>(kCheckWriteMode, 0, handle_, write_command, Truth(test_mode), media_family) != 0;
}

int32_t Trelin::GetSCSIErrorStatus() { return Call<trelin_export::GetSCSIErrorStatus>(kGetSCSIErrorStatus, 0, handle_); }

QString Trelin::GetSCSIErrorDescription() {
  const int32_t status = GetSCSIErrorStatus();
  // A remote drive that does not answer: what went wrong with its link.
  if ((status & 0xFFFFFF) == 0xFFFFFF) {
    const QString link = GetLinkErrorDescription();
    if (!link.isEmpty()) return link;
  }
  return SenseDescription(status);
}

int32_t Trelin::GetLinkError(QString* path) {
  char buffer[kDeviceNameSize] = {};
  const int32_t code = Call<trelin_export::GetLinkError>(kGetLinkError, RLC_NONE, handle_, buffer, kDeviceNameSize);
  // The buffer is zeroed, so the path is empty when the engine writes nothing into it.
  if (path != nullptr) *path = TextFromBuffer(buffer, sizeof buffer);
  return code;
}

QString Trelin::GetLinkErrorDescription() {
  QString path;
  const int32_t code = GetLinkError(&path);
  return RemoteLinkText(code, path);
}

void Trelin::SetWriteCacheBufferSize(int32_t size) { Call<trelin_export::SetWriteCacheBufferSize>(kSetWriteCacheBufferSize, 0, handle_, size); }

int32_t Trelin::GetUsedWriteCacheBufferSize() { return Call<trelin_export::GetUsedWriteCacheBufferSize>(kGetUsedWriteCacheBufferSize, 0, handle_); }

QString Trelin::GetMediaTypeName(int32_t media_type) {
  switch (media_type) {
    case 8: return QStringLiteral("CD-ROM");
    case 9: return QStringLiteral("CD-R");
    case 10: return QStringLiteral("CD-RW");
    case 16: return QStringLiteral("DVD-ROM");
    case 17: return QStringLiteral("DVD-R");
    case 18: return QStringLiteral("DVD-RAM");
    case 19: return QStringLiteral("DVD-RW(OW)");
    case 20: return QStringLiteral("DVD-RW");
    case 21: return QStringLiteral("DVD-R DL");
    case 22: return QStringLiteral("DVD-R DL(OW)");
    case 23: return QStringLiteral("DVD-RW DL");
    case 24: return QStringLiteral("DVD-Download");
    case 26: return QStringLiteral("PC-RW");
    case 27: return QStringLiteral("PC-R");
    case 42: return QStringLiteral("PC-RW DL");
    case 43: return QStringLiteral("PC-R DL");
    case 64: return QStringLiteral("BD-ROM");
    case 65: return QStringLiteral("BD-R");
    case 66: return QStringLiteral("BD-R(OW)");
    case 67: return QStringLiteral("BD-RW");
    case 80: return QStringLiteral("HDDVD-ROM");
    case 81: return QStringLiteral("HDDVD-R");
    case 82: return QStringLiteral("HDDVD-RAM");
    case 83: return QStringLiteral("HDDVD-RW");
    case 88: return QStringLiteral("HDDVD-R DL");
    case 90: return QStringLiteral("HDDVD-RW DL");
    default: return QStringLiteral("UNKNOWN MEDIA");
  }
}

int32_t Trelin::GetDefaultCDWriteCommand() {
  // Each candidate is checked and the last supported one in list order wins. Example: a local
  // drive supporting SAO and DAO_RAW16 gets DAO_RAW16; reversed for a remote drive, the same
  // support ends on SAO. SAO is the answer when none pass.
  std::array<int32_t, 4> candidates = {CCC_SAO, CCC_SAO_RAW, CCC_DAO_RAW16, CCC_DAO_RAW96};
  // A local drive ends on its richest supported mode, a remote one on its
  // leanest (less data on the wire). Every candidate is tried.
  if (remote_) std::reverse(candidates.begin(), candidates.end());
  int32_t chosen = CCC_SAO;
  for (int32_t candidate : candidates) {
    if (CheckWriteMode(candidate, false, MFT_CDFAMILY)) chosen = candidate;
  }
  return chosen;
}

bool Trelin::IsMediaWritable() {
  if (!IsReady()) return false;
  // By GetMediaTypeName, the first group is the write-once types (writable only while empty) and
  // the second the rewritable and RAM types. ROM types, DVD-Download and unknown types are not
  // writable.
  switch (GetMediaType()) {
    case 9: case 17: case 21: case 22: case 27: case 43: case 65: case 66: case 81: case 88:
      return IsDiscEmpty();
    case 10: case 18: case 19: case 20: case 23: case 26: case 42: case 67: case 82: case 83: case 90:
      return true;
    default:
      return false;
  }
}

}  // namespace sorvel
