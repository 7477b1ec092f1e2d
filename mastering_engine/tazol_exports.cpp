// The library's C interface: every export takes the engine handle first and
// calls one operation of the engine. Strings are UTF-8; nothing throws across.
// Each has the signature its binding calls it by, and fills its records as
// laid out there (tazol_interface.h).
#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <type_traits>

#include "mastering_engine/iso_node.h"
#include "mastering_engine/mastering_engine.h"
#include "mastering_engine/tazol_interface.h"
#include "native_common/handle_registry.h"

// extern "C" keeps the names unmangled so callers can find them with dlsym; default visibility
// exports them even when the rest of the library is built hidden.
#define TAZOL_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

using sorvel::IsoFindEntry;
using sorvel::MasteringEngine;
using sorvel::TazolFindRecord;
using sorvel::TazolIdentityRecord;
using sorvel::TazolTrackRecord;

// The engines issued and not yet terminated.
sorvel::HandleRegistry<MasteringEngine>& Engines() {
  // A function-local static is created on first use, and C++ makes that initialisation
  // thread-safe.
  static sorvel::HandleRegistry<MasteringEngine> engines;
  return engines;
}

// Every use lies inside Guard, so a handle that was never issued (or was
// terminated) becomes the export's failure value.
MasteringEngine* Engine(intptr_t handle) {
  // A handle the registry never issued, or has withdrawn, is never dereferenced; the throw is
  // turned into the export's 0 by Guard.
  MasteringEngine* engine = Engines().Find(handle);
  if (engine == nullptr) throw std::invalid_argument("unknown engine handle");
  return engine;
}

// Bounded copy: a string that fills the buffer is not terminated; a shorter one is zero-padded.
void CopyOut(const std::string& text, char* buffer, int32_t size) {
  if (buffer == nullptr || size <= 0) return;
  // For "Data Files" (10 bytes): size 4 copies "Data" with no terminator, and size 14 copies the
  // 10 bytes and zeroes the last 4.
  size_t n = std::min(text.size(), static_cast<size_t>(size));
  std::memcpy(buffer, text.data(), n);
  // When the text fills the buffer, n equals size and nothing is zeroed.
  std::memset(buffer + n, 0, static_cast<size_t>(size) - n);
}

void PutLe32(uint8_t* p, uint32_t v) {
  // Least significant byte first whatever the host's byte order: 0x10 is stored as 10 00 00 00.
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

void PutLe64(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

void PackFindRecord(const IsoFindEntry& entry, void* record) {
  auto* p = static_cast<uint8_t*>(record);
  // The whole record is zeroed first, so its padding and any field not written below read as 0.
  std::memset(p, 0, TazolFindRecord::kBytes);
  CopyOut(entry.name, reinterpret_cast<char*>(p + TazolFindRecord::kName), TazolFindRecord::kTextBytes);
  CopyOut(entry.source, reinterpret_cast<char*>(p + TazolFindRecord::kSourcePath), TazolFindRecord::kTextBytes);
  PutLe32(p + TazolFindRecord::kAttributes, entry.attributes);
  PutLe32(p + TazolFindRecord::kSize, entry.size);
  // The tests expect a host time beyond the 32-bit range to come out as the range's nearest end,
  // so the value ExportedTime returns is what decides the stored bits.
  PutLe32(p + TazolFindRecord::kTime, static_cast<uint32_t>(sorvel::ExportedTime(entry.time)));
  PutLe32(p + TazolFindRecord::kIsDirectory, entry.is_directory ? 1 : 0);
}

// Turns any exception into 0, so 0 means failure for the exports that return 1 on success and
// nothing at all for those that always return 0.
template <typename F>
int32_t Guard(F&& f) {
  try {
    return f();
  } catch (...) {
    return 0;
  }
}

// One step of a find enumeration into the caller's record, untouched on false.
int32_t FindStep(intptr_t h, void* record, bool (MasteringEngine::*step)(IsoFindEntry*)) {
  // A null record is refused before the handle is even looked up.
  if (record == nullptr) return 0;
  return Guard([&] {
    IsoFindEntry entry;
    // The step fills a local entry and the caller's record is written only after it succeeded, so
    // false leaves the record byte for byte as it was.
    if (!(Engine(h)->*step)(&entry)) return 0;
    PackFindRecord(entry, record);
    return 1;
  });
}

}  // namespace

// 10404 encodes 1.4.4 as 1 × 10000 + 4 × 100 + 4.
TAZOL_EXPORT int32_t GetEngineVersion() { return MasteringEngine::kVersion; }

TAZOL_EXPORT intptr_t Initialize() {
  try {
    // If creating or registering the engine throws, the caller gets 0, a handle every other export
    // refuses.
    return Engines().Issue(std::make_unique<MasteringEngine>());
  } catch (...) {
    return 0;
  }
}

TAZOL_EXPORT int32_t Terminate(intptr_t h) {
  try {
    // Withdrawing an unknown or already withdrawn handle is swallowed; the export always returns
    // 0.
    Engines().Withdraw(h);
  } catch (...) {
  }
  return 0;
}

TAZOL_EXPORT int32_t InitISOFS(intptr_t h, int32_t variant) {
  // A variant outside the accepted set is refused and the tree is kept.
  return Guard([&] { return Engine(h)->InitISOFS(variant) ? 1 : 0; });
}

TAZOL_EXPORT int32_t ClearISO(intptr_t h) {
  return Guard([&] {
    Engine(h)->ClearISO();
    // Always 0, whether it cleared or the handle was unknown.
    return 0;
  });
}

TAZOL_EXPORT int32_t IsISOEmpty(intptr_t h) {
  return Guard([&] { return Engine(h)->IsISOEmpty() ? 1 : 0; });
}

TAZOL_EXPORT int32_t AddISOFile(intptr_t h, const char* name, const char* source_path) {
  // Null strings are refused before the handle is looked up.
  if (name == nullptr || source_path == nullptr) return 0;
  return Guard([&] { return Engine(h)->AddISOFile(name, source_path) ? 1 : 0; });
}

TAZOL_EXPORT int32_t AddISODummyFile(intptr_t h, const char* name, int32_t attributes, int32_t size, int32_t time) {
  if (name == nullptr) return 0;
  return Guard([&] {
    // The signed arguments are reinterpreted as unsigned: a size of -1 becomes 0xFFFFFFFF (4 GiB -
    // 1). The time is widened to 64 bits with its sign.
    return Engine(h)->AddISODummyFile(name, static_cast<uint32_t>(attributes), static_cast<uint32_t>(size), time) ? 1
                                                                                                                  : 0;
  });
}

TAZOL_EXPORT int32_t MakeISODirectory(intptr_t h, const char* name, int32_t attributes, int32_t time) {
  if (name == nullptr) return 0;
  // Only the low 16 bits of the attributes are kept: 0x10010 becomes 0x10.
  return Guard([&] { return Engine(h)->MakeISODirectory(name, static_cast<uint32_t>(attributes) & 0xFFFF, time) ? 1 : 0; });
}

TAZOL_EXPORT int32_t GetISONewFileDirectoryName(intptr_t h, char* buffer, int32_t size) {
  return Guard([&] {
    // This is the name of the last conversion, so it is empty after a refused one, and the buffer
    // is filled even when the last call failed.
    CopyOut(Engine(h)->GetISONewFileDirectoryName(), buffer, size);
    return 0;
  });
}

TAZOL_EXPORT int32_t ChangeISODirectory(intptr_t h, const char* path) {
  if (path == nullptr) return 0;
  return Guard([&] { return Engine(h)->ChangeISODirectory(path) ? 1 : 0; });
}

TAZOL_EXPORT int32_t RemoveISOFile(intptr_t h, const char* name) {
  if (name == nullptr) return 0;
  // Removal needs the first name exactly as stored: "data files" does not remove "Data Files".
  return Guard([&] { return Engine(h)->RemoveISOFile(name) ? 1 : 0; });
}

TAZOL_EXPORT int32_t RenameISOFile(intptr_t h, const char* name, const char* new_name) {
  if (name == nullptr || new_name == nullptr) return 0;
  return Guard([&] { return Engine(h)->RenameISOFile(name, new_name) ? 1 : 0; });
}

TAZOL_EXPORT int32_t ChangeISOProperties(intptr_t h, const char* name, int32_t attributes, int32_t time) {
  if (name == nullptr) return 0;
  return Guard(
      [&] { return Engine(h)->ChangeISOProperties(name, static_cast<uint32_t>(attributes) & 0xFFFF, time) ? 1 : 0; });
}

TAZOL_EXPORT int32_t GetISOCurrentDirectory(intptr_t h, char* buffer, int32_t size) {
  return Guard([&] {
    // "\" for the root, else each directory between separators with a trailing "\".
    CopyOut(Engine(h)->GetISOCurrentDirectory(), buffer, size);
    return 0;
  });
}

TAZOL_EXPORT int32_t FindISOFirstFile(intptr_t h, void* record) {
  return FindStep(h, record, &MasteringEngine::FindISOFirstFile);
}

TAZOL_EXPORT int32_t FindISONextFile(intptr_t h, void* record) {
  return FindStep(h, record, &MasteringEngine::FindISONextFile);
}

// The identity record, filled with what the
// host file of the entry the last find step returned was when it was added;
// false (record untouched) for a directory, a dummy file, after a step that
// returned nothing, or once the tree changed.
TAZOL_EXPORT int32_t FindISOFileIdentity(intptr_t h, void* record) {
  // A null record is refused before the lookup; the record is not zeroed, and only the five 64-bit
  // fields are written.
  if (record == nullptr) return 0;
  return Guard([&] {
    sorvel::platform::SourceIdentity identity;
    // Asked before anything is written, so a refusal leaves the record untouched.
    if (!Engine(h)->FoundFileIdentity(&identity)) return 0;
    auto* p = static_cast<uint8_t*>(record);
    PutLe64(p + TazolIdentityRecord::kDevice, identity.device);
    PutLe64(p + TazolIdentityRecord::kInode, identity.inode);
    PutLe64(p + TazolIdentityRecord::kSize, static_cast<uint64_t>(identity.size));
    // The full 64-bit seconds are kept here, unlike the find record's 32-bit time.
    PutLe64(p + TazolIdentityRecord::kModifiedSeconds, static_cast<uint64_t>(identity.modified.seconds));
    PutLe64(p + TazolIdentityRecord::kModifiedNanoseconds, static_cast<uint64_t>(identity.modified.nanoseconds));
    return 1;
  });
}

// Tracks, texts, the disc stream and its TOC.

namespace {

void PackTrackRecord(const sorvel::TrackInfo& info, void* record) {
  auto* p = static_cast<uint8_t*>(record);
  // Zeroed first; the path is bounded by its own field size, with no terminator when it fills the
  // field.
  std::memset(p, 0, TazolTrackRecord::kBytes);
  CopyOut(info.path, reinterpret_cast<char*>(p + TazolTrackRecord::kPath), TazolTrackRecord::kPathBytes);
  // Signed values are stored as their two's complement bits.
  PutLe32(p + TazolTrackRecord::kPregap, static_cast<uint32_t>(info.pregap));
  PutLe32(p + TazolTrackRecord::kPostgap, static_cast<uint32_t>(info.postgap));
  PutLe32(p + TazolTrackRecord::kControl, static_cast<uint32_t>(info.control));
  PutLe32(p + TazolTrackRecord::kLength, static_cast<uint32_t>(info.length));
}

}  // namespace

TAZOL_EXPORT int32_t GetTOCStructure(intptr_t h, int32_t part, void* buffer, int32_t size) {
  // The engine refuses a null buffer, and refuses a CD-Text part when fewer than 4 bytes would be
  // copied.
  return Guard([&] { return Engine(h)->GetTOCStructure(part, buffer, size); });
}

TAZOL_EXPORT int32_t ClearTrack(intptr_t h) {
  return Guard([&] {
    Engine(h)->Tracks().ClearTrack();
    return 0;
  });
}

TAZOL_EXPORT int32_t AddTrack(intptr_t h, const char* wav_path, int32_t pregap, int32_t postgap, int32_t control) {
  if (wav_path == nullptr) return 0;
  return Guard([&] { return Engine(h)->Tracks().AddTrack(wav_path, pregap, postgap, control) ? 1 : 0; });
}

TAZOL_EXPORT int32_t ResetTrack(intptr_t h, int32_t index, const char* wav_path, int32_t pregap, int32_t postgap,
                                int32_t control) {
  if (wav_path == nullptr) return 0;
  return Guard([&] { return Engine(h)->Tracks().ResetTrack(index, wav_path, pregap, postgap, control) ? 1 : 0; });
}

TAZOL_EXPORT int32_t RemoveTrack(intptr_t h, int32_t index) {
  return Guard([&] { return Engine(h)->Tracks().RemoveTrack(index) ? 1 : 0; });
}

TAZOL_EXPORT int32_t GetTrackCount(intptr_t h) {
  // An unknown handle gives 0, the same as an engine with no tracks.
  return Guard([&] { return Engine(h)->Tracks().GetTrackCount(); });
}

TAZOL_EXPORT int32_t GetTrackInformation(intptr_t h, int32_t index, void* record) {
  if (record == nullptr) return 0;
  return Guard([&] {
    sorvel::TrackInfo info;
    // The record is written only when the lookup succeeds. The export returns 0 either way, so a
    // caller cannot tell a bad index from a good one by the result.
    if (Engine(h)->Tracks().GetTrackInformation(index, &info)) PackTrackRecord(info, record);
    return 0;
  });
}

TAZOL_EXPORT int32_t ReadStart(intptr_t h, const char* volume_label) {
  // A null label is passed on as an empty one; the result is what ReadStart returns, which the
  // tests use as the sector count.
  return Guard([&] { return Engine(h)->Tracks().ReadStart(volume_label == nullptr ? "" : volume_label); });
}

TAZOL_EXPORT int32_t Read(intptr_t h, uint8_t* buffer, int32_t raw) {
  if (buffer == nullptr) return 0;
  // Any non-zero raw flag counts as true.
  return Guard([&] { return Engine(h)->Tracks().Read(buffer, raw != 0) ? 1 : 0; });
}

// Why the last Read failed on a source (platform::SourceFailure: 1 missing, 2
// cannot be opened, 3 shrunk, 4 changed or written while read, 5 a read
// failed), with the source's host path copied out; 0 and an empty path after
// a Read that did not fail, or failed for no source.
TAZOL_EXPORT int32_t GetReadError(intptr_t h, char* buffer, int32_t size) {
  return Guard([&] {
    const sorvel::FailedSource& failure = Engine(h)->Tracks().ReadFailure();
    CopyOut(failure.path, buffer, size);
    // The failure reason goes back as the return value, and the path as a bounded copy.
    return static_cast<int32_t>(failure.why);
  });
}

TAZOL_EXPORT int32_t ReadEnd(intptr_t h) {
  return Guard([&] {
    Engine(h)->Tracks().ReadEnd();
    return 0;
  });
}

TAZOL_EXPORT int32_t EnabledTrackText(intptr_t h, int32_t on) {
  return Guard([&] { return Engine(h)->Tracks().EnableTrackText(on != 0) ? 1 : 0; });
}

TAZOL_EXPORT int32_t SetTrackText(intptr_t h, int32_t track, int32_t block, int32_t kind, const char* text) {
  if (text == nullptr) return 0;
  return Guard([&] {
    // The text is set without any result; a null text is refused before the lookup.
    Engine(h)->Tracks().SetTrackText(track, block, kind, text);
    return 0;
  });
}

TAZOL_EXPORT int32_t GetTrackText(intptr_t h, int32_t track, int32_t block, int32_t kind, char* buffer,
                                  int32_t size) {
  return Guard([&] {
    CopyOut(Engine(h)->Tracks().GetTrackText(track, block, kind), buffer, size);
    return 0;
  });
}

// Every export as the interface declares it, and no other.
static_assert(sorvel::tazol_export::kCount == 32);
// One assertion per export, 32 in all, matching kCount: a signature that drifts from the
// interface's declared type stops the build.
static_assert(std::is_same_v<decltype(GetEngineVersion), sorvel::tazol_export::GetEngineVersion>);
static_assert(std::is_same_v<decltype(Initialize), sorvel::tazol_export::Initialize>);
static_assert(std::is_same_v<decltype(Terminate), sorvel::tazol_export::Terminate>);
static_assert(std::is_same_v<decltype(InitISOFS), sorvel::tazol_export::InitISOFS>);
static_assert(std::is_same_v<decltype(ClearISO), sorvel::tazol_export::ClearISO>);
static_assert(std::is_same_v<decltype(IsISOEmpty), sorvel::tazol_export::IsISOEmpty>);
static_assert(std::is_same_v<decltype(AddISOFile), sorvel::tazol_export::AddISOFile>);
static_assert(std::is_same_v<decltype(AddISODummyFile), sorvel::tazol_export::AddISODummyFile>);
static_assert(std::is_same_v<decltype(MakeISODirectory), sorvel::tazol_export::MakeISODirectory>);
static_assert(std::is_same_v<decltype(GetISONewFileDirectoryName), sorvel::tazol_export::GetISONewFileDirectoryName>);
static_assert(std::is_same_v<decltype(ChangeISODirectory), sorvel::tazol_export::ChangeISODirectory>);
static_assert(std::is_same_v<decltype(RemoveISOFile), sorvel::tazol_export::RemoveISOFile>);
static_assert(std::is_same_v<decltype(RenameISOFile), sorvel::tazol_export::RenameISOFile>);
static_assert(std::is_same_v<decltype(ChangeISOProperties), sorvel::tazol_export::ChangeISOProperties>);
static_assert(std::is_same_v<decltype(GetISOCurrentDirectory), sorvel::tazol_export::GetISOCurrentDirectory>);
static_assert(std::is_same_v<decltype(FindISOFirstFile), sorvel::tazol_export::FindISOFirstFile>);
static_assert(std::is_same_v<decltype(FindISONextFile), sorvel::tazol_export::FindISONextFile>);
static_assert(std::is_same_v<decltype(FindISOFileIdentity), sorvel::tazol_export::FindISOFileIdentity>);
static_assert(std::is_same_v<decltype(GetTOCStructure), sorvel::tazol_export::GetTOCStructure>);
static_assert(std::is_same_v<decltype(ClearTrack), sorvel::tazol_export::ClearTrack>);
static_assert(std::is_same_v<decltype(AddTrack), sorvel::tazol_export::AddTrack>);
static_assert(std::is_same_v<decltype(ResetTrack), sorvel::tazol_export::ResetTrack>);
static_assert(std::is_same_v<decltype(RemoveTrack), sorvel::tazol_export::RemoveTrack>);
static_assert(std::is_same_v<decltype(GetTrackCount), sorvel::tazol_export::GetTrackCount>);
static_assert(std::is_same_v<decltype(GetTrackInformation), sorvel::tazol_export::GetTrackInformation>);
static_assert(std::is_same_v<decltype(ReadStart), sorvel::tazol_export::ReadStart>);
static_assert(std::is_same_v<decltype(Read), sorvel::tazol_export::Read>);
static_assert(std::is_same_v<decltype(GetReadError), sorvel::tazol_export::GetReadError>);
static_assert(std::is_same_v<decltype(ReadEnd), sorvel::tazol_export::ReadEnd>);
static_assert(std::is_same_v<decltype(EnabledTrackText), sorvel::tazol_export::EnabledTrackText>);
static_assert(std::is_same_v<decltype(SetTrackText), sorvel::tazol_export::SetTrackText>);
static_assert(std::is_same_v<decltype(GetTrackText), sorvel::tazol_export::GetTrackText>);
