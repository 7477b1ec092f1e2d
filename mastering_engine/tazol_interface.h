// The C interface of the mastering engine, libtazol.so: the codes its exports
// take, the layout of the records they fill, and the export names with their
// signatures. The exports (tazol_exports.cpp) are checked against these
// signatures when they compile; the program's binding (Tazol) binds them by
// name at run time and calls them through these types. The parts of a TOC,
// which both engines exchange, are laid out in toc_structure.h. Texts are
// zero-terminated UTF-8; records are little-endian.
#pragma once

#include <cstddef>
#include <cstdint>

#include "native_common/toc_structure.h"

namespace sorvel {

// The file-system variants of InitISOFS; bit 0x10 adds the Joliet tree.
enum MasteringFileSystemConstants : int32_t {
  SORVEL_JISX0606_LEVEL1 = 0,
  SORVEL_JISX0606_DOS = 1,
  SORVEL_JISX0606_LEVEL2 = 2,
  SORVEL_JISX0606_ROMEO = 3,
  SORVEL_JISX0606_LEVEL4 = 4,
  SORVEL_JISX0606_JOLIET = 16,
  SORVEL_JISX0606_JOLIET2 = 17,
};

// The control bits of AddTrack and ResetTrack: the same bits as
// TrackControlFieldConstants.
enum MasteringTrackControlFieldConstants : int32_t {
  SORVEL_PREEMPHASIS = 1,
  SORVEL_COPYPERMITTED = 2,
};

// The record of FindISOFirstFile and FindISONextFile: two texts that are not
// terminated when they fill their room, then 32-bit values.
struct TazolFindRecord {
  static constexpr size_t kBytes = 2064;
  static constexpr size_t kName = 0;          // the entry's name
  static constexpr size_t kSourcePath = 1024;  // its host file's path; empty for a directory or dummy file
  static constexpr size_t kTextBytes = 1024;   // the room of each text
  static constexpr size_t kAttributes = 2048;
  static constexpr size_t kSize = 2052;
  static constexpr size_t kTime = 2056;  // time_t, its nearest end where 32 bits cannot hold it
  static constexpr size_t kIsDirectory = 2060;
};

// The record of FindISOFileIdentity: 64-bit values; the device and inode
// unsigned, the others signed.
struct TazolIdentityRecord {
  static constexpr size_t kBytes = 40;
  static constexpr size_t kDevice = 0;
  static constexpr size_t kInode = 8;
  static constexpr size_t kSize = 16;
  static constexpr size_t kModifiedSeconds = 24;
  static constexpr size_t kModifiedNanoseconds = 32;
};

// The record of GetTrackInformation: the WAV file's path (not terminated when
// it fills its room), then 32-bit values.
struct TazolTrackRecord {
  static constexpr size_t kBytes = 1040;
  static constexpr size_t kPath = 0;
  static constexpr size_t kPathBytes = 1024;
  static constexpr size_t kPregap = 1024;
  static constexpr size_t kPostgap = 1028;
  static constexpr size_t kControl = 1032;
  static constexpr size_t kLength = 1036;
};

// The exports: the engine handle comes first (but in GetEngineVersion and
// Initialize); truth values are 0 or 1.
namespace tazol_export {

using GetEngineVersion = int32_t();
using Initialize = intptr_t();
using Terminate = int32_t(intptr_t);
using InitISOFS = int32_t(intptr_t, int32_t variant);
using ClearISO = int32_t(intptr_t);
using IsISOEmpty = int32_t(intptr_t);
using AddISOFile = int32_t(intptr_t, const char* name, const char* source_path);
using AddISODummyFile = int32_t(intptr_t, const char* name, int32_t attributes, int32_t size, int32_t time);
using MakeISODirectory = int32_t(intptr_t, const char* name, int32_t attributes, int32_t time);
using GetISONewFileDirectoryName = int32_t(intptr_t, char* buffer, int32_t size);
using ChangeISODirectory = int32_t(intptr_t, const char* path);
using RemoveISOFile = int32_t(intptr_t, const char* name);
using RenameISOFile = int32_t(intptr_t, const char* name, const char* new_name);
using ChangeISOProperties = int32_t(intptr_t, const char* name, int32_t attributes, int32_t time);
using GetISOCurrentDirectory = int32_t(intptr_t, char* buffer, int32_t size);
using FindISOFirstFile = int32_t(intptr_t, void* find_record);
using FindISONextFile = int32_t(intptr_t, void* find_record);
using GetTOCStructure = int32_t(intptr_t, int32_t part, void* buffer, int32_t size);
using ClearTrack = int32_t(intptr_t);
using AddTrack = int32_t(intptr_t, const char* wav_path, int32_t pregap, int32_t postgap, int32_t control);
using ResetTrack = int32_t(intptr_t, int32_t index, const char* wav_path, int32_t pregap, int32_t postgap,
                           int32_t control);
using RemoveTrack = int32_t(intptr_t, int32_t index);
using GetTrackCount = int32_t(intptr_t);
using GetTrackInformation = int32_t(intptr_t, int32_t index, void* track_record);
using ReadStart = int32_t(intptr_t, const char* volume_label);
using Read = int32_t(intptr_t, uint8_t* buffer, int32_t raw);
using ReadEnd = int32_t(intptr_t);
using EnabledTrackText = int32_t(intptr_t, int32_t on);
using SetTrackText = int32_t(intptr_t, int32_t track, int32_t block, int32_t kind, const char* text);
using GetTrackText = int32_t(intptr_t, int32_t track, int32_t block, int32_t kind, char* buffer, int32_t size);
using FindISOFileIdentity = int32_t(intptr_t, void* identity_record);
using GetReadError = int32_t(intptr_t, char* path_buffer, int32_t size);

// Each export's index in the binding's table and its name.
enum Index : size_t {
  kGetEngineVersion, kInitialize, kTerminate, kInitISOFS, kClearISO, kIsISOEmpty, kAddISOFile, kAddISODummyFile,
  kMakeISODirectory, kGetISONewFileDirectoryName, kChangeISODirectory, kRemoveISOFile, kRenameISOFile,
  kChangeISOProperties, kGetISOCurrentDirectory, kFindISOFirstFile, kFindISONextFile, kGetTOCStructure,
  kClearTrack, kAddTrack, kResetTrack, kRemoveTrack, kGetTrackCount, kGetTrackInformation, kReadStart, kRead,
  kReadEnd, kEnabledTrackText, kSetTrackText, kGetTrackText, kFindISOFileIdentity, kGetReadError, kCount
};

inline constexpr const char* kNames[kCount] = {
    "GetEngineVersion", "Initialize", "Terminate", "InitISOFS", "ClearISO", "IsISOEmpty", "AddISOFile",
    "AddISODummyFile", "MakeISODirectory", "GetISONewFileDirectoryName", "ChangeISODirectory", "RemoveISOFile",
    "RenameISOFile", "ChangeISOProperties", "GetISOCurrentDirectory", "FindISOFirstFile", "FindISONextFile",
    "GetTOCStructure", "ClearTrack", "AddTrack", "ResetTrack", "RemoveTrack", "GetTrackCount",
    "GetTrackInformation", "ReadStart", "Read", "ReadEnd", "EnabledTrackText", "SetTrackText", "GetTrackText",
    "FindISOFileIdentity", "GetReadError"};

}  // namespace tazol_export
}  // namespace sorvel
