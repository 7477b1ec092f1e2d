/*
 * Wraps the mastering engine library, loaded through EngineBinding, so the GUI can build an ISO
 * 9660 tree, a track list and CD-TEXT, and read the resulting image sector by sector. The engine
 * calls pass handle_ and return zero on failure. Records the engine fills are decoded from fixed
 * little-endian offsets with Le32/Le64, and texts from zero-terminated buffers with
 * TextFromBuffer. State shared between methods is a cached directory count, one source identity
 * per audio track, and the CD-TEXT switch. Changes to the tree emit ChangeISOFile and
 * ChangeISOFileSize, and changes to the tracks emit ChangeTrack.
 */
#include "gui/model/tazol.h"

#include <sys/stat.h>

#include <QFile>
#include <QStringList>
#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <vector>

#include "gui/foundation/host_path.h"
#include "gui/foundation/host_tree_walk.h"
#include "gui/model/engine_text.h"
#include "gui/model/toc_parts.h"
#include "mastering_engine/tazol_interface.h"
#include "platform/cd_text_blocks.h"

namespace sorvel {
namespace {

using enum tazol_export::Index;

// Buffer size for names, the current directory and track text; WholeTrackText starts at this size
// and doubles it.
constexpr int kTextSize = 1024;
// Room for any host path the engine opens (PATH_MAX with its zero byte).
constexpr int kPathSize = 4096;
// Number of CD-TEXT information kinds per entry; the loops use indices 0 to 5.
constexpr int kInformationCount = 6;

// Builds the value byte by byte, so host byte order and alignment do not matter: bytes 01 00 00 80
// give 0x80000001, which is negative as int32_t.
int32_t Le32(const char* p) {
  const auto* b = reinterpret_cast<const uint8_t*>(p);
  return static_cast<int32_t>(uint32_t{b[0]} | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16 | uint32_t{b[3]} << 24);
}

// The low half goes through uint32_t so it is not sign-extended: a low word of -1 contributes
// 0xFFFFFFFF, not all 64 bits set.
uint64_t Le64(const char* p) {
  return static_cast<uint32_t>(Le32(p)) | uint64_t{static_cast<uint32_t>(Le32(p + 4))} << 32;
}

}  // namespace

Tazol::Tazol(QObject* parent)
    : QObject(parent),
      EngineBinding("libtazol.so", tazol_export::kNames, kInitialize,
                    QStringLiteral("像盤組成機構－Tazol－が異常若しくは見つかりません。")) {}

// Ends the engine session held by handle_.
Tazol::~Tazol() { Call<tazol_export::Terminate>(kTerminate, 0, handle_); }

QDateTime Tazol::TimeToDate(int32_t seconds) { return QDateTime::fromSecsSinceEpoch(seconds); }

// An invalid date becomes 0.
int32_t Tazol::DateToTime(const QDateTime& date) {
  if (!date.isValid()) return 0;
  // A date the 32-bit time cannot carry becomes its nearest end (the engine
  // reports such stamps the same way), never an unrelated 1970.
  const qint64 seconds = date.toSecsSinceEpoch();
  // Example: 2040-01-01 is 2208988800 seconds, which clamps to 2147483647.
  return static_cast<int32_t>(std::clamp<qint64>(seconds, std::numeric_limits<int32_t>::min(),
                                                  std::numeric_limits<int32_t>::max()));
}

int32_t Tazol::GetEngineVersion() const {
  // The export is looked up directly, so a library without it yields 0.
  auto* version = reinterpret_cast<tazol_export::GetEngineVersion*>(library_->Export(kGetEngineVersion));
  return version != nullptr ? version() : 0;
}

std::unique_ptr<TOCInformation> Tazol::GetTOCStructure() {
  // ReadTocParts asks for each part through this lambda, and the engine's GetTOCStructure fills
  // the given buffer.
  return ReadTocParts([this](int32_t part, void* buffer, int32_t size) {
    return Call<tazol_export::GetTOCStructure>(kGetTOCStructure, 0, handle_, part, buffer, size);
  });
}

void Tazol::RaiseDataChanged() {
  emit ChangeISOFile();
  emit ChangeISOFileSize();
}

// file_system_ changes only on success; a fresh tree counts just the root directory.
bool Tazol::InitISOFS(int32_t file_system) {
  if (Call<tazol_export::InitISOFS>(kInitISOFS, 0, handle_, file_system) == 0) return false;
  file_system_ = file_system;
  directories_ = 1;
  RaiseDataChanged();
  return true;
}

// The engine's result is not checked; the count goes back to the root alone either way.
void Tazol::ClearISO() {
  Call<tazol_export::ClearISO>(kClearISO, 0, handle_);
  directories_ = 1;
  RaiseDataChanged();
}

bool Tazol::IsISOEmpty() { return Call<tazol_export::IsISOEmpty>(kIsISOEmpty, 0, handle_) != 0; }

// The engine fills fixed-size buffers; they live on the stack, as these calls
// come once per entry of a whole layout.
QString Tazol::NewFileDirectoryName() {
  // The buffer is zeroed, so a buffer the engine leaves untouched reads as empty text.
  std::array<char, kTextSize> buffer{};
  Call<tazol_export::GetISONewFileDirectoryName>(kGetISONewFileDirectoryName, 0, handle_, buffer.data(), kTextSize);
  return TextFromBuffer(buffer.data(), kTextSize);
}

// Common tail for calls that create or rename an entry: on success it overwrites name with the
// name the engine reports for the new entry.
bool Tazol::Added(int32_t result, QString& name) {
  if (result == 0) return false;
  name = NewFileDirectoryName();
  RaiseDataChanged();
  return true;
}

bool Tazol::AddISOFile(QString& name, const QString& original_file_name) {
  return AddISOFile(name, EngineText(original_file_name));
}

bool Tazol::AddISOFile(QString& name, const QByteArray& source_path) {
  return Added(CallAddISOFile(name, source_path), name);
}

// Unlike AddISOFile, this leaves the caller's name as given and does not read the engine's name
// back.
bool Tazol::AddISOFileAsEngineFound(const QString& name, const QByteArray& source_path) {
  return AddISOFileAsEngineFound(EngineText(name).constData(), source_path);
}

bool Tazol::AddISOFileAsEngineFound(const char* utf8_name, const QByteArray& source_path) {
  if (CallAddISOFile(utf8_name, source_path) == 0) return false;
  RaiseDataChanged();
  return true;
}

int32_t Tazol::CallAddISOFile(const QString& name, const QByteArray& source_path) {
  return CallAddISOFile(EngineText(name).constData(), source_path);
}

int32_t Tazol::CallAddISOFile(const char* utf8_name, const QByteArray& source_path) {
  // The export reads the bytes up to the first zero byte as they are.
  return Call<tazol_export::AddISOFile>(kAddISOFile, 0, handle_, utf8_name,
                                                           source_path.constData());
}

bool Tazol::AddISODummyFile(QString& name, int64_t size, const QDateTime& time_stamp) {
  // Sizes outside 0..kMaxFileBytes are refused before the engine is called.
  if (size < 0 || size > kMaxFileBytes) return false;
  const QByteArray entry = EngineText(name);
  // A dummy entry is a plain visible file.
  constexpr int32_t kAttributes = 0;
  // The size travels as its 32-bit pattern: 3000000000 is passed as -1294967296.
  return Added(Call<int32_t(intptr_t, const char*, int32_t, int32_t, int32_t)>(
                   kAddISODummyFile, 0, handle_, entry.constData(), kAttributes,
                   static_cast<int32_t>(static_cast<uint32_t>(size)), DateToTime(time_stamp)),
               name);
}

bool Tazol::MakeISODirectory(QString& name, int16_t attribute, const QDateTime& time_stamp) {
  const QByteArray entry = EngineText(name);
  const int32_t result =
      Call<tazol_export::MakeISODirectory>(kMakeISODirectory, 0, handle_, entry.constData(), int32_t{attribute}, DateToTime(time_stamp));
  // The count moves only while it is known; an unknown count is left for DirectoriesFull to
  // recount.
  if (result != 0 && directories_) ++*directories_;
  return Added(result, name);
}

bool Tazol::DirectoriesFull() {
  // After a removal the count is unknown, so it is recounted once and then cached.
  if (!directories_) directories_ = CountDirectories();
  return *directories_ >= kMaxDirectories;
}

QString Tazol::DirectoryRefusedText(const QString& name) {
  const QString text = QStringLiteral("ディレクトリ ") + name + QStringLiteral(" は作成できません。");
  // The limit text is added only when the limit is reached, so another cause of refusal gets the
  // plain text.
  return DirectoriesFull() ? text + DirectoryLimitText() : text;
}

QString Tazol::FileRefusedText(const QByteArray& path) {
  const QString text = QStringLiteral("ファイル ") + HostNameText(path) + QStringLiteral(" は追加できません。");
  struct stat status {};
  // If stat fails or the file fits, the plain text is returned; only a file over the limit gets
  // its size appended after CRLF.
  if (::stat(path.constData(), &status) != 0 || status.st_size <= kMaxFileBytes) return text;
  return text + QStringLiteral("\r\n") + FileLimitText(status.st_size);
}

QString Tazol::FileLimitText(int64_t size) {
  return QStringLiteral("ISO 9660 のファイルは %1 バイト (4 GiB - 1 バイト) までですが、このファイルは %2 バイトです。")
      .arg(kMaxFileBytes)
      .arg(size);
}

QString Tazol::DirectoryLimitText() {
  return QStringLiteral("ISO 9660 のディレクトリはルートを含めて %1 個までです。").arg(kMaxDirectories);
}

// Counts directories by walking the engine's tree from the root, moving the engine's current
// directory, then going back to where it was.
int32_t Tazol::CountDirectories() {
  const QString home = GetISOCurrentDirectory();
  auto change = [this](const QString& path) {
    const QByteArray bytes = EngineText(path);
    return Call<tazol_export::ChangeISODirectory>(kChangeISODirectory, 0, handle_, bytes.constData()) != 0;
  };
  auto subdirectories = [this] {
    QStringList names;
    // Undated finds skip the QDateTime conversion; "." and ".." are left out so the walk does not
    // loop.
    for (auto entry = FindISOFirstFile(false); entry; entry = FindISONextFile(false)) {
      if (entry->IsDirectory && entry->Name != QLatin1String(".") && entry->Name != QLatin1String(".."))
        names << entry->Name;
    }
    return names;
  };
  // Depth first without recursion (a chain of directories may be as deep as
  // there are directories): one list of subdirectories still to enter for
  // each level of the walk's path.
  int32_t count = 1;
  std::vector<QStringList> pending;
  // If the root cannot be entered, the count stays at 1 for the root.
  if (change(QStringLiteral("\\"))) pending.push_back(subdirectories());
  while (!pending.empty()) {
    // An exhausted level is dropped and the walk steps up to its parent; after the root's list
    // there is nowhere to go up to.
    if (pending.back().isEmpty()) {
      pending.pop_back();
      if (!pending.empty()) change(QStringLiteral(".."));
      continue;
    }
    const QString name = pending.back().takeLast();
    // A directory that cannot be entered pushes no level, so no ".." is owed for it.
    if (!change(name)) continue;
    ++count;
    // Example: root holds A, and A holds B. Entering A (2) and then B (3) leaves three levels
    // whose lists are empty; the first two pops each go up with "..", the last does not, and the
    // result is 3.
    pending.push_back(subdirectories());
  }
  // Restores the directory the caller was in.
  change(home);
  return count;
}

bool Tazol::ChangeISODirectory(const QString& name) {
  const QByteArray path = EngineText(name);
  if (Call<tazol_export::ChangeISODirectory>(kChangeISODirectory, 0, handle_, path.constData()) == 0) return false;
  // Only ChangeISOFile is emitted; changing directory does not change the size.
  emit ChangeISOFile();
  return true;
}

bool Tazol::RemoveISOFile(const QString& name) {
  const QByteArray entry = EngineText(name);
  if (Call<tazol_export::RemoveISOFile>(kRemoveISOFile, 0, handle_, entry.constData()) == 0) return false;
  // A removal may take any number of directories, so the cache is dropped.
  directories_.reset();
  RaiseDataChanged();
  return true;
}

bool Tazol::RenameISOFile(const QString& name, QString& new_name) {
  const QByteArray entry = EngineText(name);
  const QByteArray renamed = EngineText(new_name);
  // On success Added writes the engine's final name back into new_name.
  return Added(Call<tazol_export::RenameISOFile>(kRenameISOFile, 0, handle_, entry.constData(),
                                                                renamed.constData()),
               new_name);
}

bool Tazol::ChangeISOProperties(const QString& name, int16_t attribute, const QDateTime& date_time) {
  const QByteArray entry = EngineText(name);
  // No signal is emitted for a property change.
  return Call<tazol_export::ChangeISOProperties>(kChangeISOProperties, 0, handle_, entry.constData(), int32_t{attribute},
                              DateToTime(date_time)) != 0;
}

QString Tazol::GetISOCurrentDirectory() {
  std::array<char, kTextSize> buffer{};
  Call<tazol_export::GetISOCurrentDirectory>(kGetISOCurrentDirectory, 0, handle_, buffer.data(), kTextSize);
  return TextFromBuffer(buffer.data(), kTextSize);
}

std::unique_ptr<ISOFindFile> Tazol::FindStep(size_t export_index, bool dated) {
  using R = TazolFindRecord;
  std::array<char, R::kBytes> record{};
  // One routine serves both find exports; export_index chooses which, and both are called with the
  // FindISOFirstFile signature.
  if (Call<tazol_export::FindISOFirstFile>(export_index, 0, handle_, record.data()) == 0) return nullptr;
  const char* p = record.data();
  auto entry = std::make_unique<ISOFindFile>();
  entry->Name = TextFromBuffer(p + R::kName, R::kTextBytes);
  entry->OriginalFileName = TextFromBuffer(p + R::kSourcePath, R::kTextBytes);
  // The same source-path field is also kept as raw bytes, which preserve a host name that may not
  // decode as text.
  entry->SourcePath =
      QByteArray(p + R::kSourcePath, static_cast<qsizetype>(strnlen(p + R::kSourcePath, R::kTextBytes)));
  entry->FileAttribute = static_cast<int16_t>(Le32(p + R::kAttributes) & 0xFFFF);
  // Read as unsigned, so sizes up to 4294967295 stay positive.
  entry->Size = static_cast<uint32_t>(Le32(p + R::kSize));
  entry->Time = static_cast<int32_t>(Le32(p + R::kTime));
  if (dated) entry->TimeStamp = TimeToDate(entry->Time);
  entry->IsDirectory = Le32(p + R::kIsDirectory) != 0;
  return entry;
}

std::unique_ptr<ISOFindFile> Tazol::FindISOFirstFile(bool dated) { return FindStep(kFindISOFirstFile, dated); }

std::unique_ptr<ISOFindFile> Tazol::FindISONextFile(bool dated) { return FindStep(kFindISONextFile, dated); }

void Tazol::ClearTrack() {
  Call<tazol_export::ClearTrack>(kClearTrack, 0, handle_);
  // Clearing the tracks also drops every recorded identity and the CD-TEXT switch.
  wave_identities_.clear();
  cd_text_enabled_ = false;
  RaiseDataChanged();
  emit ChangeTrack();
}

bool Tazol::AddTrack(const QString& wave_file_name, int32_t pregap, int32_t postgap, int32_t flag) {
  // The engine opens the file by these bytes: a name Qt could not decode
  // is found back on the disk.
  const QByteArray path = HostBytesOf(wave_file_name);
  if (Call<tazol_export::AddTrack>(kAddTrack, 0, handle_, path.constData(), pregap, postgap, flag) == 0) return false;
  // A new track is appended, so its number is the track count.
  RecordWave(GetTrackCount());
  emit ChangeTrack();
  return true;
}

bool Tazol::ResetTrack(int32_t track_no, const QString& wave_file_name, int32_t pregap, int32_t postgap,
                       int32_t flag) {
  // The engine opens the file by these bytes: a name Qt could not decode
  // is found back on the disk.
  const QByteArray path = HostBytesOf(wave_file_name);
  // Read before the reset, so the old path is still there to compare with.
  const auto before = GetTrackInformation(track_no);
  const bool done = IsTrackNo(track_no) &&
                    Call<int32_t(intptr_t, int32_t, const char*, int32_t, int32_t, int32_t)>(
                        kResetTrack, 0, handle_, track_no - 1, path.constData(), pregap, postgap, flag) != 0;
  // The engine takes the file anew only when the path is another one.
  if (done && (!before || HostBytesOf(before->WaveFileName) != path)) RecordWave(track_no);
  // ChangeTrack is emitted even when the reset fails.
  emit ChangeTrack();
  return done;
}

bool Tazol::RemoveTrack(int32_t track_no) {
  // Taken before the removal, because AudioIndex looks at track 1, which may be the track being
  // removed.
  const int32_t audio = IsTrackNo(track_no) ? AudioIndex(track_no) : -1;
  if (!IsTrackNo(track_no) || Call<tazol_export::RemoveTrack>(kRemoveTrack, 0, handle_, track_no - 1) == 0) {
    return false;
  }
  if (audio < 0) {
    directories_ = 1;  // the data track goes with the whole data area
  } else if (static_cast<size_t>(audio) < wave_identities_.size()) {
    wave_identities_.erase(wave_identities_.begin() + audio);
  }
  emit ChangeTrack();
  return true;
}

// A first track without a wave file counts as the data track. With a data track and three audio
// tracks, track 3 gives 3-1-1 = 1; without one it gives 2. The data track itself gives -1.
int32_t Tazol::AudioIndex(int32_t track_no) {
  const auto first = GetTrackInformation(1);
  const int32_t data_tracks = first && first->WaveFileName.isEmpty() ? 1 : 0;
  return track_no - 1 - data_tracks;
}

std::optional<platform::SourceIdentity> Tazol::AddedWaveIdentity(int32_t track_no) {
  if (!IsTrackNo(track_no) || track_no > GetTrackCount()) return std::nullopt;
  const int32_t audio = AudioIndex(track_no);
  if (audio < 0 || static_cast<size_t>(audio) >= wave_identities_.size()) return std::nullopt;
  return wave_identities_[static_cast<size_t>(audio)];
}

void Tazol::RecordWave(int32_t track_no) {
  const auto track = GetTrackInformation(track_no);
  const int32_t audio = AudioIndex(track_no);
  if (!track || audio < 0) return;
  // The vector grows to hold the slot; skipped slots stay empty.
  if (wave_identities_.size() <= static_cast<size_t>(audio)) wave_identities_.resize(static_cast<size_t>(audio) + 1);
  // The engine has just opened and checked the file.
  platform::SourceIdentity identity;
  auto& slot = wave_identities_[static_cast<size_t>(audio)];
  if (platform::IdentifySource(HostBytesOf(track->WaveFileName).toStdString(), true, &identity)) {
    slot = identity;
  } else {
    // A failed identification clears the slot, so an older identity is not reported for the new
    // file.
    slot.reset();
  }
}

std::optional<platform::SourceIdentity> Tazol::FoundFileIdentity() {
  using R = TazolIdentityRecord;
  std::array<char, R::kBytes> record{};
  if (Call<tazol_export::FindISOFileIdentity>(kFindISOFileIdentity, 0, handle_, record.data()) == 0) return std::nullopt;
  const char* p = record.data();
  platform::SourceIdentity identity;
  // Each field is a little-endian 64-bit value at a fixed offset of the engine's record.
  identity.device = Le64(p + R::kDevice);
  identity.inode = Le64(p + R::kInode);
  identity.size = static_cast<int64_t>(Le64(p + R::kSize));
  identity.modified.seconds = static_cast<int64_t>(Le64(p + R::kModifiedSeconds));
  identity.modified.nanoseconds = static_cast<int64_t>(Le64(p + R::kModifiedNanoseconds));
  return identity;
}

platform::SourceFailure Tazol::ReadFailure(QByteArray* source_path) {
  std::vector<char> path(kPathSize, '\0');
  const int32_t why = Call<tazol_export::GetReadError>(kGetReadError, 0, handle_, path.data(), kPathSize);
  *source_path = QByteArray(path.data(), static_cast<qsizetype>(strnlen(path.data(), path.size())));
  // A reason outside 0..kUnreadable, or an empty path, counts as no failure.
  if (why < 0 || why > static_cast<int32_t>(platform::SourceFailure::kUnreadable) || source_path->isEmpty()) {
    return platform::SourceFailure::kNone;
  }
  return static_cast<platform::SourceFailure>(why);
}

int32_t Tazol::GetTrackCount() { return Call<tazol_export::GetTrackCount>(kGetTrackCount, 0, handle_); }

std::unique_ptr<ISOTrackData> Tazol::GetTrackInformation(int32_t track_no) {
  // Out-of-range numbers return nullptr without calling the engine.
  if (!IsTrackNo(track_no) || track_no > GetTrackCount()) return nullptr;
  using R = TazolTrackRecord;
  QByteArray record(R::kBytes, '\0');
  Call<tazol_export::GetTrackInformation>(kGetTrackInformation, 0, handle_, track_no - 1, record.data());
  const char* p = record.constData();
  auto track = std::make_unique<ISOTrackData>();
  track->WaveFileName = TextFromBuffer(p + R::kPath, R::kPathBytes);
  track->PregapLBA = Le32(p + R::kPregap);
  track->PostgapLBA = Le32(p + R::kPostgap);
  track->TrackControlFlag = Le32(p + R::kControl);
  // The length field becomes DataLBA.
  track->DataLBA = Le32(p + R::kLength);
  return track;
}

int32_t Tazol::ReadStart() {
  const QByteArray label = EngineText(VolumeLabel);
  return Call<tazol_export::ReadStart>(kReadStart, 0, handle_, label.constData());
}

bool Tazol::Read(QByteArray& data, bool raw_mode) {
  // Buffers shorter than kSectorSize are refused before the engine writes into them.
  if (data.size() < kSectorSize) return false;
  return Read(reinterpret_cast<uint8_t*>(data.data()), raw_mode);
}

bool Tazol::Read(uint8_t* sector, bool raw_mode) {
  if (sector == nullptr) return false;
  return Call<tazol_export::Read>(kRead, 0, handle_, sector, raw_mode ? 1 : 0) != 0;
}

void Tazol::ReadEnd() { Call<tazol_export::ReadEnd>(kReadEnd, 0, handle_); }

void Tazol::SetEnabledTrackText(bool enabled) {
  // Keeps what the engine reports, not what was asked for.
  cd_text_enabled_ = Call<tazol_export::EnabledTrackText>(kEnabledTrackText, 0, handle_, enabled ? 1 : 0) != 0;
}

void Tazol::SetTrackText(int32_t track_no, int32_t language, int32_t information, const QString& text) {
  const QByteArray bytes = EngineText(text);
  Call<tazol_export::SetTrackText>(kSetTrackText, 0, handle_, track_no, language,
                                                                  information, bytes.constData());
}

QString Tazol::GetTrackText(int32_t track_no, int32_t language, int32_t information) {
  QByteArray buffer(kTextSize, '\0');
  Call<tazol_export::GetTrackText>(kGetTrackText, 0, handle_, track_no, language,
                                                                     information, buffer.data(), kTextSize);
  return TextFromBuffer(buffer.constData(), kTextSize);
}

QString Tazol::WholeTrackText(int32_t track_no, int32_t language, int32_t information) {
  // A text that fills the buffer may go on: read again with twice the room.
  constexpr int kMostBytes = 1 << 24;
  // Sizes go 1024, 2048 and so on up to 16777216; the loop stops when a zero byte falls inside the
  // buffer, or at the cap even if the text is still cut.
  for (int size = kTextSize;; size *= 2) {
    QByteArray buffer(size, '\0');
    Call<tazol_export::GetTrackText>(kGetTrackText, 0, handle_, track_no, language,
                                                                       information, buffer.data(), size);
    if (strnlen(buffer.constData(), static_cast<size_t>(size)) < static_cast<size_t>(size) || size >= kMostBytes) {
      return TextFromBuffer(buffer.constData(), size);
    }
  }
}

int32_t Tazol::CdTextPacks(int32_t language) {
  return platform::CdTextPacksOfBlock(language, GetTrackCount(), [&](int entry, int kind) {
    return WholeTrackText(entry, language, kind).toStdString();
  });
}

std::vector<std::pair<int32_t, int32_t>> Tazol::CdTextLosses(int32_t language) {
  std::vector<std::pair<int32_t, int32_t>> losses;
  const int32_t count = GetTrackCount();
  // Entry 0 is checked as well as tracks 1 to count.
  for (int32_t entry = 0; entry <= count; ++entry) {
    for (int32_t kind = 0; kind < kInformationCount; ++kind) {
      if (platform::CdTextBlockLoses(language, WholeTrackText(entry, language, kind).toStdString()))
        losses.emplace_back(entry, kind);
    }
  }
  return losses;
}

void Tazol::SetTrackTextEx(int32_t track_no, int32_t language, const ISOTrackText& text) {
  // Texts are written first because disabling a kind afterwards blanks it for every entry; in the
  // other order, the disabled texts would be written back.
  for (int i = 0; i < kInformationCount; ++i) SetTrackText(track_no, language, i, text.Text(i));
  for (int i = 0; i < kInformationCount; ++i) SetTrackTextEnabled(language, i, text.Enabled(i));
}

std::unique_ptr<ISOTrackText> Tazol::GetTrackTextEx(int32_t track_no, int32_t language) {
  auto text = std::make_unique<ISOTrackText>();
  for (int i = 0; i < kInformationCount; ++i) text->Text(i) = GetTrackText(track_no, language, i);
  // Enabled is not stored: a kind counts as enabled when any entry has text for it.
  for (int i = 0; i < kInformationCount; ++i) text->Enabled(i) = GetTrackTextEnabled(language, i);
  return text;
}

void Tazol::SetTrackTextEnabled(int32_t language, int32_t information, bool enabled) {
  // Enabling does nothing by itself; disabling blanks that kind for entries 0 to count.
  if (enabled) return;
  const int32_t count = GetTrackCount();
  for (int32_t track = 0; track <= count; ++track) SetTrackText(track, language, information, QString());
}

bool Tazol::GetTrackTextEnabled(int32_t language, int32_t information) {
  const int32_t count = GetTrackCount();
  for (int32_t track = 0; track <= count; ++track) {
    if (!GetTrackText(track, language, information).isEmpty()) return true;
  }
  return false;
}

}  // namespace sorvel
